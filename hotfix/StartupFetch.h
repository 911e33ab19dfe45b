// The blocking requests of the start-up (the server list, the progress screen's texts and
// pictures, the packaged module list) and the cap on the small files the update reads whole
// into memory. Every one has the start-up's time limit (hotfix.request_timeout_s); the lists
// and texts also have the size cap (hotfix.list_max_kb), so that a wrong or hostile reply of
// hundreds of megabytes is refused as it starts instead of being held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace engine {
class WebRequest;
}

namespace hotfix {

// A GET of `url`, sent and waited for (blocking the main thread); `maxBytes` caps the reply
// (0 = no cap).
std::shared_ptr<engine::WebRequest> FetchBlocking(const std::string& url, uint64_t maxBytes = 0);

// Whether `request` ended because its reply was larger than the cap it was given.
bool IsTooLarge(const engine::WebRequest& request);
// Whether `request` ended because data stopped coming (its stall limit).
bool IsStalled(const engine::WebRequest& request);
// Whether the server said it does not have the file (404, 403 or 410): a server or bucket
// without an optional file says one of these, and that is no failure.
bool MeansAbsent(const engine::WebRequest& request);

}  // namespace hotfix
