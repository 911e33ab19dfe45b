#include "engine/io/WebCookieJar.h"

#include <curl/curl.h>

namespace engine {

WebCookieJar::~WebCookieJar() {
  // Every easy handle that used the share is gone by now: each running transfer holds the jar.
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

void* WebCookieJar::Handle() {
  if (!share_) {
    CURLSH* share = curl_share_init();
    if (share) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    share_ = share;
  }
  return share_;
}

}  // namespace engine
