#include "engine/io/WebCookieJar.h"

#include "engine/io/CurlLibrary.h"

namespace engine {

WebCookieJar::~WebCookieJar() {
  // Every easy handle that used the share is gone by now: each running transfer holds the jar.
  if (share_) io::Curl().share_cleanup(static_cast<CURLSH*>(share_));
}

void* WebCookieJar::Handle() {
  if (!share_) {
    CURLSH* share = io::Curl().share_init();
    if (share) io::Curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    share_ = share;
  }
  return share_;
}

}  // namespace engine
