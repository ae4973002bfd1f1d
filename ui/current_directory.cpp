#include "ui/current_directory.h"

#include <system_error>

namespace orvel {

std::string current_directory_text() {
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::current_path(error);
  return error ? std::string() : directory.string();
}

current_directory_guard::current_directory_guard() {
  std::error_code error;
  saved_ = std::filesystem::current_path(error);
}

current_directory_guard::~current_directory_guard() {
  if (saved_.empty()) return;
  std::error_code error;
  std::filesystem::current_path(saved_, error);
}

void current_directory_guard::change_to(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::current_path(directory, error);
}

}  // namespace orvel
