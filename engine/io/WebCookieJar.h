// A cookie store shared by the web requests that carry it: cookies set by any reply are sent
// with later requests to matching addresses, as a browser session would. Requests without a
// jar keep no cookies at all.
//
// The store lives in libcurl's share interface and is only touched by the web worker thread
// (created there at the first request that uses it); the owner just holds the jar.
#pragma once

#include <memory>

namespace engine {

class WebCookieJar {
 public:
  WebCookieJar() = default;
  ~WebCookieJar();
  WebCookieJar(const WebCookieJar&) = delete;
  WebCookieJar& operator=(const WebCookieJar&) = delete;

  // The libcurl share handle (CURLSH*), created on first call. Web worker thread only.
  void* Handle();

 private:
  void* share_ = nullptr;
};

}  // namespace engine
