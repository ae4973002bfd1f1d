#include "engine/text_file.h"

#include <cerrno>
#include <cstring>

#include "engine/errors.h"

namespace orvel {

namespace {
std::string reason() {
  return std::strerror(errno);
}
}  // namespace

std::string read_text_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw file_error(path.string() + ": cannot open for reading: " + reason());
  std::string content;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) throw file_error(path.string() + ": cannot read: " + reason());
  return content;
}

text_file_writer::text_file_writer(const std::filesystem::path& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw file_error(path.string() + ": cannot create: " + reason());
}

text_file_writer::~text_file_writer() {
  try {
    close();
  } catch (const orvel_error&) {
  }
}

void text_file_writer::write(std::string_view text) {
  if (!file_) throw file_error(path_.string() + ": write after close");
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    throw file_error(path_.string() + ": cannot write: " + reason());
  }
}

void text_file_writer::write_line(std::string_view text) {
  write(text);
  write("\r\n");
}

void text_file_writer::close() {
  if (!file_) return;
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) throw file_error(path_.string() + ": cannot write: " + reason());
}

}  // namespace orvel
