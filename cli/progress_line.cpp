#include "cli/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace orvel::cli {

namespace {
constexpr auto redraw_interval = std::chrono::milliseconds(100);
}

progress_line::progress_line(std::string unit)
    : unit_(std::move(unit)), enabled_(isatty(STDERR_FILENO) == 1) {}

progress_line::~progress_line() {
  // The line is left as it stands, and the next message starts on a line of its own.
  if (shown_) std::fputs("\n", stderr);
}

void progress_line::show(std::size_t done, std::optional<std::size_t> total) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool last = total && done >= *total;
  if (shown_ && !last && now - last_drawn_ < redraw_interval) return;
  last_drawn_ = now;
  shown_ = true;
  std::string text(1, '\r');
  text += std::to_string(done);
  if (total) {
    text += " of " + std::to_string(*total) + ' ' + unit_;
    if (*total > 0) text += " (" + std::to_string(done * 100 / *total) + " %)";
  } else {
    text += ' ' + unit_;
  }
  text += "\x1b[K";  // clears what a longer earlier line left
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace orvel::cli
