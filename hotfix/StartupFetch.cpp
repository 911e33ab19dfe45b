/*
 * Sends the start-up's blocking requests and sorts failed ones by their error text and status
 * code.
 */
#include "hotfix/StartupFetch.h"

#include "engine/io/WebRequest.h"
#include "hotfix/HotFixSettings.h"

namespace hotfix {

std::shared_ptr<engine::WebRequest> FetchBlocking(const std::string& url, uint64_t maxBytes) {
  auto request = engine::WebRequest::Get(url);
  request->SetTimeout(RequestTimeout());
  request->SetMaxBodyBytes(maxBytes);
  return request->SendAndWait();
}

// The test is a prefix match at position 0, so rewording the web layer's message would make this
// false.
bool IsTooLarge(const engine::WebRequest& request) {
  // The web layer's own wording of that failure (WebRequest::SetMaxBodyBytes).
  return request.IsNetworkError() && request.Error().rfind("reply body larger than", 0) == 0;
}

bool IsStalled(const engine::WebRequest& request) {
  // The web layer's own wording (WebRequest::SetStallLimit).
  return request.IsNetworkError() && request.Error().rfind("Request stalled", 0) == 0;
}

bool MeansAbsent(const engine::WebRequest& request) {
  const long code = request.ResponseCode();
  // The code counts only with an HTTP error: 404 gives true, 500 gives false.
  return request.IsHttpError() && (code == 404 || code == 403 || code == 410);
}

}  // namespace hotfix
