/*
 * Decodes the release manifest from JSON with case-insensitive field names, verifies Ed25519
 * signatures through OpenSSL, and reads the base64 release key. DecodeManifest walks the top-level
 * members with eachMember, hands each known field to readString or readInt64, and passes each
 * platform under assets to decodeAsset. Null values leave a field at its default. A wrong type
 * stops decoding with an error naming the dotted field path. The published time is parsed only
 * after the walk, once its last non-null value is known.
 */
#include "update/manifest.h"

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/format.h"
#include "base/json_parse.h"
#include "base/strings.h"
#include "i18n/i18n.h"

namespace zentu::update {
namespace {

using json = nlohmann::json;

Error typeError(std::string_view field, std::string_view want, const json& got) {
  return Errorf("%s: cannot use %s as %s", field, JSONKind(got), want);
}

// Calls `fn` for each member of `obj` (null counts as an empty object). Names that match the
// same field without regard to case all reach it; the last one read wins.
template <class Fn>
Status eachMember(const json& obj, std::string_view where, Fn&& fn) {
  if (obj.is_null()) return {};
  if (!obj.is_object()) return typeError(where, "object", obj);
  // The first failing callback stops the walk, and its error is returned unchanged.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (Status st = fn(it.key(), it.value()); !st) return st;
  return {};
}

Status readString(const json& v, std::string_view field, std::string* out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(field, "string", v);
  *out = v.get<std::string>();
  return {};
}

Status readInt64(const json& v, std::string_view field, int64_t* out) {
  if (v.is_null()) return {};
  // Signed and unsigned JSON integers are handled apart: an unsigned value above INT64_MAX, such
  // as 2^63, is refused instead of turning negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    *out = v.get<int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) {
    *out = static_cast<int64_t>(v.get<uint64_t>());
    return {};
  }
  // Floating values end here, so 1.5 fails as "not a 64-bit integer", while a string or object
  // gets a type error.
  if (v.is_number()) return Errorf("%s: %s is not a 64-bit integer", field, v.dump());
  return typeError(field, "integer", v);
}

Result<Asset> decodeAsset(const json& v, const std::string& platform) {
  Asset a;
  std::string where = "assets." + platform;
  Status st = eachMember(v, where, [&](const std::string& k, const json& val) -> Status {
    // Each key is compared to the field names without regard to case, so "URL" and "url" both fill
    // a.URL, and the one later in the object wins.
    if (EqualFoldASCII(k, "url")) return readString(val, where + ".url", &a.URL);
    if (EqualFoldASCII(k, "sha256")) return readString(val, where + ".sha256", &a.SHA256);
    if (EqualFoldASCII(k, "size")) return readInt64(val, where + ".size", &a.Size);
    return {};
  });
  if (!st) return st.error();
  return a;
}

}  // namespace

Result<std::string> ParsePublicKey(std::string_view text) {
  auto key = Base64Decode(TrimSpace(text));
  // A decoded key of any length but 32 bytes fails here.
  if (!key || key->size() != 32) return Error(i18n::N("khóa công khai phát hành không hợp lệ (cần Ed25519 32 byte, base64)"));
  return *key;
}

bool VerifyEd25519(std::string_view key, std::string_view message, std::string_view sig) {
  // Wrong lengths are refused before OpenSSL is called: an Ed25519 public key is 32 bytes and a
  // signature is 64.
  if (key.size() != 32 || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !md) return false;
  // No digest: Ed25519 in its pure form signs the message itself.
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<Manifest> DecodeManifest(std::string_view text) {
  auto doc = ParseJSON(text);
  if (!doc) return doc.error();
  if (!doc->is_object()) return Errorf("cannot use %s as the manifest object", JSONKind(*doc));
  Manifest m;
  std::string published;
  bool hasPublished = false;
  Status st = eachMember(*doc, "manifest", [&](const std::string& k, const json& v) -> Status {
    if (EqualFoldASCII(k, "version")) return readString(v, "version", &m.Version);
    if (EqualFoldASCII(k, "min_safe_version")) return readString(v, "min_safe_version", &m.MinSafe);
    if (EqualFoldASCII(k, "published")) {
      // Once a non-null published is seen the flag stays set, so a later null does not clear it.
      // readString then leaves the earlier text in place.
      hasPublished = !v.is_null() || hasPublished;
      return readString(v, "published", &published);
    }
    if (EqualFoldASCII(k, "assets")) {
      // A repeated assets member replaces the earlier map instead of merging with it.
      m.Assets.clear();
      return eachMember(v, "assets", [&](const std::string& platform, const json& a) -> Status {
        auto asset = decodeAsset(a, platform);
        if (!asset) return asset.error();
        m.Assets[platform] = std::move(*asset);
        return {};
      });
    }
    return {};
  });
  if (!st) return st.error();
  // Without a non-null published member, m.Published keeps its default value.
  if (hasPublished) {
    auto t = ParseRFC3339(published);
    if (!t) return Errorf("published: %w", t.error());
    m.Published = *t;
  }
  return m;
}

}  // namespace zentu::update
