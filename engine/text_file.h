// Whole-file input and output of 8-bit text, with errors that name the file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvel {

// The file's bytes; throws file_error "<path>: cannot open for reading: <reason>".
std::string read_text_file(const std::filesystem::path& path);

// Creates (or replaces) a file and writes to it; every failure throws file_error naming the path.
class text_file_writer {
 public:
  explicit text_file_writer(const std::filesystem::path& path);
  ~text_file_writer();
  text_file_writer(const text_file_writer&) = delete;
  text_file_writer& operator=(const text_file_writer&) = delete;

  void write(std::string_view text);
  // Writes `text` followed by CR LF.
  void write_line(std::string_view text);
  // Flushes and closes; throws when the data could not be written. Also called by the destructor,
  // which swallows the error (an exception is then already on its way).
  void close();

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

}  // namespace orvel
