/*
 * Loads libcurl at run time, fills the file-wide table of function pointers by symbol name, then
 * runs curl's global set-up. LoadCurl does this once per process and keeps the outcome. Curl hands
 * out the table, which holds usable pointers only after that succeeded.
 */
#include "net/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace zentu::net {
namespace {

// The run-time name of libcurl 7.x and 8.x (the soname has stayed 4).
constexpr const char* kLibrary = "libcurl.so.4";

// Filled by load; Curl returns it whether loading worked or not.
CurlAPI api;

template <typename Fn>
bool bind(void* lib, Fn& fn, const char* name) {
  // dlsym gives a void*, and the cast to the function pointer type relies on POSIX allowing it.
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  return fn != nullptr;
}

Result<const CurlAPI*> load() {
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return Error(std::string("http: cannot load ") + kLibrary + ": " + (why ? why : "unknown reason"));
  }
  const char* missing = nullptr;
  // Binding stops at the first absent symbol, so the error names only that one.
  auto need = [&](auto& fn, const char* name) {
    if (!missing && !bind(lib, fn, name)) missing = name;
  };
  need(api.global_init, "curl_global_init");
  need(api.easy_init, "curl_easy_init");
  need(api.easy_cleanup, "curl_easy_cleanup");
  need(api.easy_setopt, "curl_easy_setopt");
  need(api.easy_getinfo, "curl_easy_getinfo");
  need(api.easy_strerror, "curl_easy_strerror");
  need(api.multi_init, "curl_multi_init");
  need(api.multi_cleanup, "curl_multi_cleanup");
  need(api.multi_add_handle, "curl_multi_add_handle");
  need(api.multi_remove_handle, "curl_multi_remove_handle");
  need(api.multi_perform, "curl_multi_perform");
  need(api.multi_poll, "curl_multi_poll");
  need(api.multi_info_read, "curl_multi_info_read");
  need(api.slist_append, "curl_slist_append");
  need(api.slist_free_all, "curl_slist_free_all");
  need(api.url, "curl_url");
  need(api.url_set, "curl_url_set");
  need(api.url_get, "curl_url_get");
  need(api.url_cleanup, "curl_url_cleanup");
  need(api.free, "curl_free");
  // The library stays loaded for the life of the process: its handles may outlive any caller.
  if (missing) return Error(std::string("http: ") + kLibrary + " has no " + missing + " (libcurl 7.66 or later is needed)");
  // Global set-up runs only once every symbol is bound.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Error("http: libcurl could not be initialised");
  return &api;
}

}  // namespace

Result<const CurlAPI*> LoadCurl() {
  static std::once_flag once;
  static Result<const CurlAPI*> loaded = Error("http: libcurl not loaded");
  // A failed load is kept as well: later calls get the same error and never try again.
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

const CurlAPI& Curl() { return api; }

}  // namespace zentu::net
