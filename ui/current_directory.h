// The process's current directory, against which node tables, the report and relative file names
// resolve: reading it as text, and a guard that puts it back.
#pragma once

#include <filesystem>
#include <string>

namespace orvel {

// The current directory as a path text; empty when it cannot be read.
std::string current_directory_text();

// Remembers the current directory and restores it when the guard ends. A change made through the
// guard that fails is ignored: the directory then stays where it was.
class current_directory_guard {
 public:
  current_directory_guard();
  ~current_directory_guard();
  current_directory_guard(const current_directory_guard&) = delete;
  current_directory_guard& operator=(const current_directory_guard&) = delete;

  void change_to(const std::filesystem::path& directory);

 private:
  std::filesystem::path saved_;
};

}  // namespace orvel
