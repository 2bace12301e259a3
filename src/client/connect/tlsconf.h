// Trust settings for connections to a tunnel server: which of the three modes a remote uses
// (insecure, pinned certificate, public CAs), the server name, certificate fingerprints and
// the pin comparison. Session set-up, the probe and the certificate fetch share them; the
// Asio side that applies them to a handshake is tls_client.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/config/config.h"

namespace zentu::client {

// The protocol offered to tunnel servers in ALPN.
inline constexpr std::string_view kALPN = "zentu/1";

enum class TrustMode {
  Insecure,   // any certificate is accepted
  Pinned,     // only the leaf certificate's SHA-256 must equal the pin
  PublicCAs,  // chain against the system roots, and the host name (or IP address)
};

struct TLSSettings {
  TrustMode Mode = TrustMode::PublicCAs;
  // Host part of the server address (the whole address when it has no port).
  std::string ServerName;
  // An IP literal is not sent as server name (SNI carries host names only); in public-CA
  // mode the certificate's IP addresses are checked instead.
  bool ServerIsIP = false;
  std::string Pin;  // normalised (normFP); pinned mode only
  // Offered in ALPN, most preferred first; nothing is offered when empty.
  std::vector<std::string> ALPN{std::string(kALPN)};
  // Tunnel servers speak TLS 1.3 only; a web server may still speak no more than 1.2.
  bool TLS13Only = true;
};

// Reads Server, Fingerprint and Insecure of the remote; the insecure flag wins over a pin.
TLSSettings TLSConfig(const Remote& remote);

// "sha256:" and the 64 lower-case hex digits of the SHA-256 of the DER bytes.
std::string FingerprintOf(std::span<const uint8_t> der);
// Pins compare in this form: trimmed, lower case, without a "sha256:" prefix, no colons.
std::string normFP(std::string_view text);

// The handshake's error when pinned mode gets no certificate at all.
inline constexpr std::string_view kNoServerCert = "server không gửi chứng chỉ";
// Empty when the leaf certificate's fingerprint equals the pin (both normalised), else the
// mismatch text the handshake fails with.
std::string CheckPin(std::span<const uint8_t> leafDER, std::string_view pin);

}  // namespace zentu::client
