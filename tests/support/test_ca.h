// A throwaway three-level PKI made in memory (root, intermediate, server certificate), as
// PEM text: tests that need a "public" authority install the root through SSL_CERT_FILE for
// the test only and serve the leaf with the intermediate behind it.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>

namespace zentu::testing {

struct TestCA {
  std::string RootPEM;
  std::string ChainPEM;  // the leaf, then the intermediate
  std::string KeyPEM;    // the leaf's key
  std::string LeafDER;

  // `san` in the configuration syntax, e.g. "DNS:localhost".
  explicit TestCA(const std::string& san) {
    EVP_PKEY* rootKey = EVP_EC_gen("P-256");
    EVP_PKEY* midKey = EVP_EC_gen("P-256");
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    X509* root = make(rootKey, "zentu test root", nullptr, rootKey, "");
    X509* mid = make(midKey, "zentu test intermediate", root, rootKey, "");
    X509* leaf = make(leafKey, "zentu test server", mid, midKey, san);
    RootPEM = pem(root);
    ChainPEM = pem(leaf) + pem(mid);
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, leafKey, nullptr, nullptr, 0, nullptr, nullptr);
    KeyPEM = text(b);
    unsigned char* der = nullptr;
    int n = i2d_X509(leaf, &der);
    LeafDER.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    for (X509* x : {root, mid, leaf}) X509_free(x);
    for (EVP_PKEY* k : {rootKey, midKey, leafKey}) EVP_PKEY_free(k);
  }

 private:
  static std::string text(BIO* b) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string out(p, static_cast<size_t>(n));
    BIO_free(b);
    return out;
  }
  static std::string pem(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    return text(b);
  }
  static void ext(X509* x, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  // A CA certificate when `san` is empty, else a server certificate for it.
  static X509* make(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* signer, const std::string& san) {
    static long serial = 1;
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* by = issuer ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(by));
    ext(x, by, NID_subject_key_identifier, "hash");
    if (san.empty()) {
      ext(x, by, NID_basic_constraints, "critical,CA:TRUE");
      ext(x, by, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      ext(x, by, NID_basic_constraints, "CA:FALSE");
      ext(x, by, NID_subject_alt_name, san);
      ext(x, by, NID_ext_key_usage, "serverAuth");
    }
    if (issuer) ext(x, by, NID_authority_key_identifier, "keyid");
    X509_sign(x, signer, EVP_sha256());
    return x;
  }
};

}  // namespace zentu::testing
