// A throwaway certificate authority and a server certificate for 127.0.0.1, made in memory,
// and the TLS side of the loopback test server. For the HTTPS tests of the client.
#pragma once

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "../../support/http_test_server.h"

namespace zentu::testing {

// Owns the keys, certificates and server context it creates, and frees them in the destructor.
// Copying is deleted so that each one is freed exactly once.
struct TestPKI {
  EVP_PKEY* caKey = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* leafKey = nullptr;
  X509* leaf = nullptr;
  SSL_CTX* server = nullptr;

  TestPKI() {
    caKey = EVP_EC_gen("P-256");
    // The CA is self-signed: it has no issuer and is signed with its own key.
    ca = makeCert(caKey, "zentu test CA", nullptr, caKey, true);
    leafKey = EVP_EC_gen("P-256");
    leaf = makeCert(leafKey, "127.0.0.1", ca, caKey, false);
    server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(server, leaf);
    SSL_CTX_use_PrivateKey(server, leafKey);
    // SSL_CTX_add_extra_chain_cert takes over the reference it is given. An extra reference is
    // taken first so that ca stays owned by this object too.
    X509_up_ref(ca);
    SSL_CTX_add_extra_chain_cert(server, ca);  // presented after the leaf
  }
  ~TestPKI() {
    SSL_CTX_free(server);
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(leafKey);
    EVP_PKEY_free(caKey);
  }
  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;

  static std::string der(X509* x) {
    unsigned char* buf = nullptr;
    int n = i2d_X509(x, &buf);
    // i2d_X509 allocates buf because it starts out null. The bytes are copied out before the
    // buffer is freed.
    std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    return out;
  }
  std::string caPEM() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, ca);
    char* p = nullptr;
    // The memory BIO's data is copied out before BIO_free releases it.
    long n = BIO_get_mem_data(b, &p);
    std::string out(p, static_cast<size_t>(n));
    BIO_free(b);
    return out;
  }

  HttpTestServer::Wrap wrap() const {
    SSL_CTX* ctx = server;
    // The lambda holds the raw context pointer, so this TestPKI must outlive the server. A stream
    // whose handshake failed is dropped by returning null.
    return [ctx](int fd) -> std::unique_ptr<ServerStream> {
      auto s = std::make_unique<TLSStream>(ctx, fd);
      if (!s->ok) return nullptr;
      return s;
    };
  }

 private:
  struct TLSStream : ServerStream {
    SSL* ssl;
    bool ok;
    TLSStream(SSL_CTX* ctx, int fd) : ssl(SSL_new(ctx)) {
      SSL_set_fd(ssl, fd);
      // The handshake runs in the constructor, and ok records whether it completed.
      ok = SSL_accept(ssl) == 1;
    }
    ~TLSStream() override { SSL_free(ssl); }
    long read(char* buf, size_t n) override { return SSL_read(ssl, buf, static_cast<int>(n)); }
    bool write(const std::string& data) override {
      // A write counts only when SSL_write takes the whole string. An empty write succeeds without
      // calling SSL_write.
      return data.empty() || SSL_write(ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    }
  };

  static void addExt(X509* x, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is set in the context so that the authority key identifier can take the issuer's
    // subject key identifier.
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }

  static X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* signer, bool isCA) {
    // Serial numbers count up across every certificate made in the process, so the CA and the leaf
    // never share one.
    static long serial = 1;
    X509* x = X509_new();
    // Version value 2 means X.509 v3, which is needed for the extensions below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Valid from an hour ago until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
    // A self-signed CA serves as its own issuer in the extension context.
    X509* ctxIssuer = issuer ? issuer : x;
    if (isCA) {
      addExt(x, ctxIssuer, NID_basic_constraints, "critical,CA:TRUE");
      addExt(x, ctxIssuer, NID_key_usage, "critical,keyCertSign,cRLSign");
      addExt(x, ctxIssuer, NID_subject_key_identifier, "hash");
    } else {
      addExt(x, ctxIssuer, NID_basic_constraints, "CA:FALSE");
      addExt(x, ctxIssuer, NID_subject_alt_name, "IP:127.0.0.1");
      addExt(x, ctxIssuer, NID_ext_key_usage, "serverAuth");
      addExt(x, ctxIssuer, NID_authority_key_identifier, "keyid");
    }
    X509_sign(x, signer, EVP_sha256());
    return x;
  }
};

}  // namespace zentu::testing
