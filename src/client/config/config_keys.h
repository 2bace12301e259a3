// The keys of the configuration file, one table per record. The reader, the writer and the
// manual page's list of keys all walk these tables, so a key is spelt in one place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/config/config.h"

namespace zentu::client {

// What the writer does with a key: IfSet leaves a zero value out (empty, 0, false, absent,
// no entries); Always writes it as it is.
enum class Write { IfSet, Always };

template <class R>
struct ConfigKey {
  std::string_view name;
  std::variant<std::string R::*, int R::*, bool R::*, std::optional<bool> R::*, std::vector<std::string> R::*,
               std::map<std::string, Remote> R::*, std::map<std::string, TunnelSpec> R::*, LogSettings R::*,
               SecuritySettings R::*>
      field;
  Write write = Write::IfSet;
};

// The table of each record, in the order the writer emits the keys.
template <class R>
const std::vector<ConfigKey<R>>& KeysOf();

// A key as the manual page lists it: its dotted path ("tunnels.<name>.remote_port") and the
// kind of value it takes ("text", "number", "true|false", "list").
struct ConfigKeyDoc {
  std::string path;
  std::string_view kind;
};
// Every scalar key of the file, in the writer's order.
std::vector<ConfigKeyDoc> ConfigKeyDocs();

}  // namespace zentu::client
