// A progress line on stderr ("123 of 1000 soils"), redrawn in place, shown only when stderr is a
// terminal so that logs and pipes get nothing but the messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace orvel::cli {

class progress_line {
 public:
  explicit progress_line(std::string unit);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // Redraws at most a few times a second, and always for the last item.
  void show(std::size_t done, std::optional<std::size_t> total);

 private:
  std::string unit_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_drawn_;
};

}  // namespace orvel::cli
