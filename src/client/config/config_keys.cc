/*
 * Fills the key table of each configuration record and walks those tables to list every scalar key
 * for the manual page. Each KeysOf specialisation is a function-local static vector, built on its
 * first call and returned by reference. Each entry pairs a key name with a member pointer and a
 * write rule. ConfigKeyDocs starts at the Config table. listKeys gets the type of each entry's
 * member from its pointer, and the listValue overloads either emit a leaf with its kind or recurse
 * into the nested record's table.
 */
#include "client/config/config_keys.h"

#include <type_traits>
#include <utility>

namespace zentu::client {

// No key here is marked Always, so the writer leaves out each empty, zero or false field of a
// remote.
template <>
const std::vector<ConfigKey<Remote>>& KeysOf<Remote>() {
  static const std::vector<ConfigKey<Remote>> keys = {
      {"type", &Remote::Type},         {"server", &Remote::Server}, {"api", &Remote::API},
      {"api_pins", &Remote::APIPins},  {"node", &Remote::Node},     {"fingerprint", &Remote::Fingerprint},
      {"insecure", &Remote::Insecure},
  };
  return keys;
}

template <>
const std::vector<ConfigKey<TunnelSpec>>& KeysOf<TunnelSpec>() {
  // proto and addr are always written: an entry without them would not say what it forwards.
  static const std::vector<ConfigKey<TunnelSpec>> keys = {
      {"remote", &TunnelSpec::Remote},
      {"proto", &TunnelSpec::Proto, Write::Always},
      {"addr", &TunnelSpec::Addr, Write::Always},
      {"subdomain", &TunnelSpec::Subdomain},
      {"url", &TunnelSpec::URL},
      {"remote_port", &TunnelSpec::RemotePort},
      {"host_header", &TunnelSpec::HostHeader},
      {"tls_passthrough", &TunnelSpec::TLSPassthrough},
      {"auth", &TunnelSpec::BasicAuth},
      {"allow_ip", &TunnelSpec::AllowIPs},
      {"ip_policy", &TunnelSpec::IPPolicy},
      {"ttl", &TunnelSpec::TTL},
      {"custom_domain", &TunnelSpec::CustomDomain},
      {"global", &TunnelSpec::Global},
  };
  return keys;
}

// requests and mask_query_keys stay IfSet, so an absent requests is not written and the optional
// stays empty, which LogRequests reads as on.
template <>
const std::vector<ConfigKey<LogSettings>>& KeysOf<LogSettings>() {
  // The logger's settings are written whole, so that the file shows what the run uses.
  static const std::vector<ConfigKey<LogSettings>> keys = {
      {"file", &LogSettings::File, Write::Always},
      {"level", &LogSettings::Level, Write::Always},
      {"format", &LogSettings::Format, Write::Always},
      {"max_size_mb", &LogSettings::MaxSizeMB, Write::Always},
      {"max_files", &LogSettings::MaxFiles, Write::Always},
      {"max_age_days", &LogSettings::MaxAgeDays, Write::Always},
      {"compress", &LogSettings::Compress, Write::Always},
      {"stderr", &LogSettings::Stderr, Write::Always},
      {"requests", &LogSettings::Requests},
      {"mask_query_keys", &LogSettings::MaskQueryKeys},
  };
  return keys;
}

template <>
const std::vector<ConfigKey<SecuritySettings>>& KeysOf<SecuritySettings>() {
  static const std::vector<ConfigKey<SecuritySettings>> keys = {
      {"forward_local_only", &SecuritySettings::ForwardLocalOnly},
  };
  return keys;
}

// log and security are Always, so their sections are written even when every key in them is at
// zero; every other top-level key is IfSet.
template <>
const std::vector<ConfigKey<Config>>& KeysOf<Config>() {
  static const std::vector<ConfigKey<Config>> keys = {
      {"default_remote", &Config::DefaultRemote},
      {"remotes", &Config::Remotes},
      {"ui", &Config::UI},
      {"telemetry", &Config::Telemetry},
      {"log", &Config::Log, Write::Always},
      {"security", &Config::Security, Write::Always},
      {"tunnels", &Config::Tunnels},
      {"inspect", &Config::Inspect},
      {"inspect_body_limit", &Config::InspectBodyLimit},
      {"inspect_requests", &Config::InspectRequests},
      {"inspect_reveal", &Config::InspectReveal},
  };
  return keys;
}

namespace {

// A tag type, so that overloads can be chosen by a type without constructing a value of it.
template <class T>
using Of = std::type_identity<T>;

// Declared ahead because the map and section overloads of listValue below call back into it.
template <class R>
void listKeys(const std::string& prefix, std::vector<ConfigKeyDoc>& out);

// There is one overload for each leaf type of the ConfigKey variant; both bool forms report
// true|false because the file spells them the same way.
std::string_view kindOf(Of<std::string>) {
  return "text";
}
std::string_view kindOf(Of<int>) {
  return "number";
}
std::string_view kindOf(Of<bool>) {
  return "true|false";
}
std::string_view kindOf(Of<std::optional<bool>>) {
  return "true|false";
}
std::string_view kindOf(Of<std::vector<std::string>>) {
  return "list";
}

// This generic overload is for leaves. std::visit instantiates every variant alternative, so a new
// leaf type without a kindOf overload fails to compile here.
template <class T>
void listValue(const std::string& path, Of<T> type, std::vector<ConfigKeyDoc>& out) {
  out.push_back({path, kindOf(type)});
}
// Map members such as remotes and tunnels list their entries' keys under a placeholder: "tunnels"
// plus remote_port gives "tunnels.<name>.remote_port".
template <class T>
void listValue(const std::string& path, Of<std::map<std::string, T>>, std::vector<ConfigKeyDoc>& out) {
  listKeys<T>(path + ".<name>.", out);
}
// Sections are flattened without a placeholder, so "log" plus file gives "log.file"; the section
// itself gets no entry of its own.
void listValue(const std::string& path, Of<LogSettings>, std::vector<ConfigKeyDoc>& out) {
  listKeys<LogSettings>(path + ".", out);
}
void listValue(const std::string& path, Of<SecuritySettings>, std::vector<ConfigKeyDoc>& out) {
  listKeys<SecuritySettings>(path + ".", out);
}

template <class R>
void listKeys(const std::string& prefix, std::vector<ConfigKeyDoc>& out) {
  // Walks the table in order, so the listing follows the writer's order.
  for (const ConfigKey<R>& k : KeysOf<R>())
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(std::declval<R&>().*member)>;
          listValue(prefix + std::string(k.name), Of<T>{}, out);
        },
        k.field);
}

}  // namespace

// Yields leaves only: remotes and tunnels appear through their entries' keys, and log and security
// through their own keys.
std::vector<ConfigKeyDoc> ConfigKeyDocs() {
  std::vector<ConfigKeyDoc> out;
  listKeys<Config>("", out);
  return out;
}

}  // namespace zentu::client
