// libcurl, loaded on the first HTTP call instead of at start. A tunnel run that never makes
// an HTTP call then does not carry curl and the two dozen libraries it pulls in (about
// 4 MiB resident). Used only inside the net module.
#pragma once

#include <curl/curl.h>

#include "base/result.h"

namespace zentu::net {

// The curl functions the module calls.
struct CurlAPI {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Loads the library and runs its global set-up, once per process; later calls give the same
// answer. The error names the library and the loader's reason.
Result<const CurlAPI*> LoadCurl();

// The loaded functions; only after LoadCurl succeeded.
const CurlAPI& Curl();

}  // namespace zentu::net
