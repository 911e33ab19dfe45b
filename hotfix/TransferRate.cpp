/*
 * Estimates download speed from a sliding window of samples: Add appends and trims, BytesPerSecond
 * divides the bytes between the oldest and newest by their time span, and SecondsFor and TimeText
 * turn that into a remaining time.
 */
#include "hotfix/TransferRate.h"

#include <fmt/format.h>

#include <cmath>

namespace hotfix {

void TransferRate::Add(Clock::time_point now, uint64_t done) {
  // A smaller total means the download restarted; with the old samples kept, the unsigned
  // subtraction in BytesPerSecond could wrap to a huge rate.
  if (!samples_.empty() && done < samples_.back().second) samples_.clear();
  samples_.emplace_back(now, done);
  // Keep one sample at or beyond the window's start, so the span stays the window's.
  const auto start =
      now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window_));
  while (samples_.size() > 2 && samples_[1].first <= start) samples_.pop_front();
}

double TransferRate::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const auto& [t0, b0] = samples_.front();
  const auto& [t1, b1] = samples_.back();
  const double span = std::chrono::duration<double>(t1 - t0).count();
  if (span < 0.1) return 0;
  return static_cast<double>(b1 - b0) / span;
}

double TransferRate::SecondsFor(uint64_t left) const {
  const double rate = BytesPerSecond();
  if (rate <= 0) return -1;
  return static_cast<double>(left) / rate;
}

std::string TransferRate::TimeText(double seconds) {
  if (!(seconds >= 0)) return "";
  // Rounding up comes before the unit is chosen: 59.2 becomes 60 and shows as "1分00秒".
  const auto s = static_cast<int64_t>(std::ceil(seconds));
  if (s < 60) return fmt::format("{}秒", s);
  if (s < 3600) return fmt::format("{}分{:02}秒", s / 60, s % 60);
  return fmt::format("{}小时{:02}分", s / 3600, (s % 3600) / 60);
}

}  // namespace hotfix
