// Public names of HTTP tunnels: readable generated subdomains (word-word-NN), the rules a
// requested subdomain must follow, and the host part of a Host header or requested URL.
// The registration code and the HTTP front use them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace zentu::server {

// "quiet-river-42": an adjective, a noun and two digits.
std::string GenerateName(std::mt19937_64& rng);

// A DNS label: 1 to 63 of a-z, 0-9 and '-', not starting or ending with '-'.
bool ValidSubdomain(std::string_view s);

// The host of a Host header ("Quiet-River-42.localhost:8080" → "quiet-river-42.localhost",
// "[::1]:80" → "::1"), in lower case; empty when it is malformed.
std::string HostOfHeader(std::string_view host);

// The host of an absolute http(s) URL ("https://a.example.com:8443/x" → "a.example.com");
// empty when the text is not such a URL.
std::string HostOfURL(std::string_view url);

// True for a host name made of valid labels (what a custom domain must look like).
bool ValidHostName(std::string_view s);

}  // namespace zentu::server
