// Sticky subdomains: the subdomain a target (remote, protocol, local address) last received,
// kept in targets.json beside the configuration file, so a service keeps its public address
// from run to run. Failures are silent: the server then assigns a fresh name.
#pragma once

#include <string>

namespace zentu::client {

std::string StickyGet(const std::string& key);
void StickySet(const std::string& key, const std::string& subdomain);
void StickyDel(const std::string& key);
// The first label of a public URL's host ("quiet-river-42" of https://quiet-river-42.example.dev/).
std::string SubdomainOfURL(const std::string& url);

// Path of targets.json.
std::string stickyPath();

}  // namespace zentu::client
