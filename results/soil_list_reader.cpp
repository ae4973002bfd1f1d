#include "results/soil_list_reader.h"

#include <limits>

#include "engine/errors.h"

namespace orvel {

namespace {

constexpr char end_of_file_mark = 26;  // Ctrl-Z
constexpr std::size_t piece_size = 64 * 1024;

bool is_separator(int c) {
  return c <= 32;
}

}  // namespace

soil_list_reader::soil_list_reader(const std::filesystem::path& path)
    : path_(path), file_(std::make_unique<text_file_reader>(path)), file_name_(path.string()) {}

soil_list_reader::soil_list_reader(std::string content, std::string file_name)
    : file_name_(std::move(file_name)), buffer_(std::move(content)), ended_(true) {
  if (auto mark = buffer_.find(end_of_file_mark); mark != std::string::npos) buffer_.resize(mark);
}

soil_list_reader::~soil_list_reader() = default;

soil_entry soil_list_reader::next_soil() {
  soil_entry soil;
  soil.sand = read_number("the sand %");
  soil.where = position();
  soil.loam = read_number("the loam %");
  soil.clay = read_number("the clay %");
  soil.om = read_number("the Om %");
  soil.rock = read_number("the rock %");
  soil.code = read_code();
  if (peek() >= 0) advance();  // the line end
  return soil;
}

bool soil_list_reader::at_end() {
  while (peek() >= 0 && is_separator(peek())) advance();
  return peek() < 0;
}

std::optional<std::size_t> soil_list_reader::count_soils() const {
  std::size_t soils = 0;
  try {
    soil_list_reader counter =
        path_.empty() ? soil_list_reader(buffer_, file_name_) : soil_list_reader(path_);
    do {
      counter.next_soil();
      ++soils;
    } while (!counter.at_end());
  } catch (const orvel_error&) {
    return std::nullopt;
  }
  return soils;
}

std::optional<input_file> soil_list_reader::file() const {
  if (!file_) return std::nullopt;
  return file_->file();
}

int soil_list_reader::peek() {
  if (pos_ == buffer_.size()) {
    if (ended_) return -1;
    buffer_.resize(piece_size);
    buffer_.resize(file_->read(buffer_.data(), buffer_.size()));
    pos_ = 0;
    if (buffer_.empty()) {
      ended_ = true;
      return -1;
    }
  }
  const char c = buffer_[pos_];
  if (c == end_of_file_mark) {
    buffer_.resize(pos_);
    ended_ = true;
    return -1;
  }
  return static_cast<unsigned char>(c);
}

// Counts a line at LF, at CR LF (taken as one) and at a CR alone.
void soil_list_reader::advance() {
  const int c = peek();
  ++pos_;
  if (c == '\r' && peek() == '\n') ++pos_;
  if ((c == '\r' || c == '\n') && line_ < std::numeric_limits<int>::max()) ++line_;
}

double soil_list_reader::read_number(const char* what) {
  if (peek() < 0) {
    throw format_error(describe(position()) + ": the file ends where " + what + " is expected");
  }
  while (peek() >= 0 && is_separator(peek())) advance();
  if (peek() < 0) return 0;
  std::string token;
  for (int c = peek(); c >= 0 && !is_separator(c); c = peek()) {
    if (token.size() == max_number_length) {
      throw format_error(describe(position()) + ": " + quoted_token(token) +
                         " is too long for a number (more than " +
                         std::to_string(max_number_length) + " characters)");
    }
    token += static_cast<char>(c);
    ++pos_;
  }
  return parse_number(token, position());
}

// The rest of the line, trimmed as it is read: leading separators are skipped and trailing ones
// only kept once something follows them, so a line of endless blanks costs no memory.
std::string soil_list_reader::read_code() {
  std::string code;
  std::string gap;  // separators after the last other character
  bool gap_too_long = false;
  for (int c = peek(); c >= 0 && c != '\r' && c != '\n'; c = peek()) {
    ++pos_;
    if (is_separator(c)) {
      if (code.empty()) continue;
      if (code.size() + gap.size() < max_code_length) {
        gap += static_cast<char>(c);
      } else {
        gap_too_long = true;
      }
      continue;
    }
    if (gap_too_long || code.size() + gap.size() >= max_code_length) {
      throw format_error(describe(position()) + ": the soil code is longer than " +
                         std::to_string(max_code_length) + " characters");
    }
    code += gap;
    gap.clear();
    code += static_cast<char>(c);
  }
  return code;
}

}  // namespace orvel
