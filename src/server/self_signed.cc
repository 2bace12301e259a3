/*
 * Generates an EC P-256 key and a self-signed X.509 v3 certificate, returned as PEM texts plus the
 * DER bytes. OpenSSL objects are held in unique_ptrs with Deleter, so every early return frees
 * them. The steps run in order: key, serial, validity, subject (reused as issuer), extensions,
 * signature, encoding; the signature must come after every field it covers.
 */
#include "self_signed.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace zentu::server {
namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // Points data at the BIO's own buffer and returns its length; the bytes are copied into the
  // string before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

Error sslError(const char* what) { return Error(std::string("self-signed certificate: ") + what); }

}  // namespace

Result<CertPair> SelfSigned(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ips, int days) {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) return sslError("key generation failed");
  Cert cert(X509_new());
  if (!cert) return sslError("out of memory");
  // Version values count from zero, so 2 means X.509 v3, which is required for extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // 16 random bytes with the top bit cleared, so the serial is a positive DER integer.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // notBefore is set 60 s in the past, which tolerates small clock differences between hosts.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  // Computed as long seconds: 365 days gives 31,536,000.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());

  // The common name comes from the first DNS name, else the first IP, else a fixed label.
  std::string cn = !dnsNames.empty() ? dnsNames.front() : !ips.empty() ? ips.front() : "zentu-devserver";
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Issuer equals subject, which is what makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);

  std::string san;
  for (const auto& d : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // The certificate is both issuer and subject in the extension context.
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, std::string("critical,CA:FALSE")},
                            std::pair{NID_ext_key_usage, std::string("serverAuth")}}) {
    // The SAN extension is skipped when neither list has entries.
    if (value.empty()) continue;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    if (!ext) return sslError("bad extension");
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext stores its own copy, so the extension made here is freed.
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return sslError("signing failed");

  CertPair out;
  Bio certBio(BIO_new(BIO_s_mem())), keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return sslError("encoding failed");
  out.CertPEM = bioText(certBio.get());
  out.KeyPEM = bioText(keyBio.get());
  // The first call only measures the encoding; the second writes it and advances p.
  int n = i2d_X509(cert.get(), nullptr);
  out.DER.resize(static_cast<size_t>(n));
  unsigned char* p = out.DER.data();
  i2d_X509(cert.get(), &p);
  return out;
}

}  // namespace zentu::server
