// libcurl, opened with dlopen the first time a web transfer or a cookie jar needs it.
//
// libcurl is the HTTP client, but linking it makes every start of the process load and relocate
// it and the thirty-odd libraries it brings (TLS, HTTP/2, IDN, Kerberos, LDAP, ...), which cost
// more than the rest of an empty run's start together. A run that reads only local files (a
// package from disk, `keel pack`) never opens it; a run that fetches pays the same loading at
// its first request instead of at start. The functions below are libcurl's own, called through
// the addresses found in the opened library.
//
// Threads: the first call opens the library (once, under the C++ static initialisation lock);
// after that the table is read-only, from any thread.
#pragma once

#include <curl/curl.h>

namespace engine::io {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
};

// The opened library. A libcurl that cannot be opened (or lacks one of these functions) ends
// the process with the reason on stderr, as the dynamic loader would have at start.
const CurlLibrary& Curl();

// Whether Curl() has opened the library in this process (tests).
bool IsCurlLoaded();

}  // namespace engine::io
