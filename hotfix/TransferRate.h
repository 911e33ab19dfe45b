// How fast a download goes and how long the rest will take: the bytes done over the last few
// seconds, so that the rate follows the network as it changes instead of averaging the whole
// download (a stall shows at once, and so does its end).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace hotfix {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TransferRate(double windowSeconds = 3) : window_(windowSeconds) {}

  // The bytes done at `now` (never fewer than at an earlier call, except after a restart).
  void Add(Clock::time_point now, uint64_t done);
  // Bytes a second over the window; 0 until the samples span a tenth of a second.
  double BytesPerSecond() const;
  // Seconds the `left` bytes take at that rate; negative while the rate is unknown or 0.
  double SecondsFor(uint64_t left) const;

  // "12秒", "3分05秒", "1小时02分": a time left as the progress screen shows it ("" for a
  // negative one).
  static std::string TimeText(double seconds);

 private:
  double window_;
  std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

}  // namespace hotfix
