/*
 * Fills a table with the addresses of libcurl's functions on the first Curl() call and hands out
 * that same table afterwards. A failed step ends the process through Fail, so a returned table has
 * no null entry. curl_global_init is only looked up here, not called.
 */
#include "engine/io/CurlLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace engine::io {
namespace {

// The soname of the libcurl ABI the headers describe (libcurl4).
constexpr const char* kCurlLibrary = "libcurl.so.4";

// Atomic because IsCurlLoaded may be asked on one thread while another is inside Open.
std::atomic<bool> gLoaded{false};

[[noreturn]] void Fail(const char* what, const char* why) {
  std::fprintf(stderr, "keel: cannot use %s: %s: %s\n", kCurlLibrary, what, why ? why : "unknown");
  std::abort();
}

// F is deduced from the table field, so the cast gives the type declared in curl's header. The
// compiler cannot check that the name string matches the field.
template <class F>
void Find(void* library, const char* name, F& out) {
  void* address = dlsym(library, name);
  if (!address) Fail(name, dlerror());
  out = reinterpret_cast<F>(address);
}

CurlLibrary Open() {
  // Kept for the rest of the process: transfers and cookie jars may live until its end.
  void* library = dlopen(kCurlLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (!library) Fail("dlopen", dlerror());
  // Starts with null pointers; a field added to CurlLibrary stays null until it gets its own Find
  // line here.
  CurlLibrary c{};
  Find(library, "curl_global_init", c.global_init);
  Find(library, "curl_easy_init", c.easy_init);
  Find(library, "curl_easy_setopt", c.easy_setopt);
  Find(library, "curl_easy_getinfo", c.easy_getinfo);
  Find(library, "curl_easy_strerror", c.easy_strerror);
  Find(library, "curl_easy_cleanup", c.easy_cleanup);
  Find(library, "curl_multi_init", c.multi_init);
  Find(library, "curl_multi_add_handle", c.multi_add_handle);
  Find(library, "curl_multi_remove_handle", c.multi_remove_handle);
  Find(library, "curl_multi_perform", c.multi_perform);
  Find(library, "curl_multi_poll", c.multi_poll);
  Find(library, "curl_multi_wakeup", c.multi_wakeup);
  Find(library, "curl_multi_info_read", c.multi_info_read);
  Find(library, "curl_multi_cleanup", c.multi_cleanup);
  Find(library, "curl_slist_append", c.slist_append);
  Find(library, "curl_slist_free_all", c.slist_free_all);
  Find(library, "curl_share_init", c.share_init);
  Find(library, "curl_share_setopt", c.share_setopt);
  Find(library, "curl_share_cleanup", c.share_cleanup);
  // Set after the last lookup, so true means that the whole table was filled.
  gLoaded.store(true);
  return c;
}

}  // namespace

const CurlLibrary& Curl() {
  static const CurlLibrary library = Open();
  return library;
}

bool IsCurlLoaded() {
  return gLoaded.load();
}

}  // namespace engine::io
