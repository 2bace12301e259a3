/*
 * Pins are base64 of the SHA-256 of a certificate's DER SubjectPublicKeyInfo, so a renewed
 * certificate with the same key keeps its pin. PinSet normalises user pins into that form,
 * PinCheck accepts a chain when any certificate's pin is in the set, and PinLine formats a pin
 * with its subject for display.
 */
#include "client/connect/spki_pin.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "base/base64.h"
#include "base/strings.h"

namespace zentu::client {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parseDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace

// Any failure yields "", which cannot match a set built by PinSet, since PinSet drops empty items.
std::string SPKIPin(std::string_view derCert) {
  X509Ptr x = parseDER(derCert);
  if (!x) return "";
  unsigned char* spki = nullptr;
  // With a null output pointer, i2d allocates the buffer, which is freed once the digest is done.
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x.get()), &spki);
  if (n <= 0) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = EVP_Digest(spki, static_cast<size_t>(n), digest, &len, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(spki);
  if (!ok) return "";
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::set<std::string> PinSet(const std::vector<std::string>& pins) {
  std::set<std::string> out;
  for (const auto& p : pins) {
    std::string_view v = TrimSpace(p);
    // "  sha256/abc " becomes "abc"; a bare "sha256/" trims to nothing and is dropped.
    if (v.starts_with("sha256/")) v.remove_prefix(7);
    if (!v.empty()) out.emplace(v);
  }
  return out;
}

net::ChainCheck PinCheck(std::set<std::string> pins, std::string api) {
  // Each DER certificate in the chain is hashed; the first match accepts, whatever its position.
  return [pins = std::move(pins), api = std::move(api)](const std::vector<std::string>& chain) -> Status {
    for (const auto& der : chain)
      if (pins.count(SPKIPin(der))) return {};
    return Error("SPKI pin không khớp: chuỗi chứng chỉ của " + api +
                 " không chứa khóa công khai đã ghim (có thể bị MITM hoặc chứng chỉ đã đổi khóa)");
  };
}

std::string PinLine(std::string_view derCert) {
  X509Ptr x = parseDER(derCert);
  std::string subject;
  if (x) {
    BIO* b = BIO_new(BIO_s_mem());
    // Clearing ASN1_STRFLGS_ESC_MSB prints non-ASCII bytes as they are, so UTF-8 names stay
    // readable. Unparsable bytes leave the subject empty, giving "sha256/  # ".
    X509_NAME_print_ex(b, X509_get_subject_name(x.get()), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    subject.assign(p, static_cast<size_t>(n));
    BIO_free(b);
  }
  return "sha256/" + SPKIPin(derCert) + "  # " + subject;
}

}  // namespace zentu::client
