#include "packager/ProgressBar.h"

#include <unistd.h>

#include <algorithm>

namespace packager {

ProgressBar::ProgressBar(std::FILE* out, bool force)
    : out_(out), enabled_(out && (force || ::isatty(::fileno(out)))) {}

ProgressBar::~ProgressBar() {
  if (open_) Finish();
}

void ProgressBar::Start(int total) {
  total_ = std::max(total, 0);
  Update(0, "");
}

std::string ProgressBar::Render(int done, int total, const std::string& item, int width) {
  done = std::clamp(done, 0, std::max(total, 0));
  const int filled =
      total > 0 ? static_cast<int>(static_cast<long long>(done) * width / total) : width;
  std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(width - filled), '.') + "] ";
  const std::string count = std::to_string(done) + "/" + std::to_string(total);
  const size_t countWidth = 2 * std::to_string(total).size() + 1;
  line += std::string(countWidth > count.size() ? countWidth - count.size() : 0, ' ') + count;
  if (!item.empty()) {
    // Long names keep their end, which is the part that tells bundles apart.
    constexpr size_t kMaxItem = 48;
    line +=
        "  " + (item.size() > kMaxItem ? "..." + item.substr(item.size() - kMaxItem + 3) : item);
  }
  return line;
}

void ProgressBar::Update(int done, const std::string& item) {
  if (!enabled_) return;
  open_ = true;
  // \r back to the start, then clear to the end of the line: the old text may be longer.
  std::fprintf(out_, "\r%s\x1b[K", Render(done, total_, item).c_str());
  std::fflush(out_);
}

void ProgressBar::Finish() {
  if (!enabled_) return;
  if (!open_) Update(total_, "");
  std::fprintf(out_, "\r%s\x1b[K\n", Render(total_, total_, "").c_str());
  std::fflush(out_);
  open_ = false;
}

}  // namespace packager
