#include "results/soil_list_reader.h"

#include <algorithm>

#include "engine/errors.h"

namespace orvel {

namespace {

constexpr char end_of_file_mark = 26;  // Ctrl-Z

bool is_separator(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string trimmed(const std::string& text) {
  auto first = std::find_if_not(text.begin(), text.end(), is_separator);
  auto last = std::find_if_not(text.rbegin(), text.rend(), is_separator).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

soil_list_reader::soil_list_reader(std::string content, std::string file_name)
    : text_(std::move(content)), file_name_(std::move(file_name)) {
  if (auto mark = text_.find(end_of_file_mark); mark != std::string::npos) text_.resize(mark);
}

soil_entry soil_list_reader::next_soil() {
  soil_entry soil;
  soil.sand = read_number("the sand %");
  soil.where = position();
  soil.loam = read_number("the loam %");
  soil.clay = read_number("the clay %");
  soil.om = read_number("the Om %");
  soil.rock = read_number("the rock %");
  soil.code = trimmed(read_code());
  skip_line_end();
  return soil;
}

bool soil_list_reader::at_end() const {
  return std::all_of(text_.begin() + pos_, text_.end(), is_separator);
}

std::optional<std::size_t> soil_list_reader::count_soils() const {
  soil_list_reader counter(text_, file_name_);
  std::size_t soils = 0;
  try {
    do {
      counter.next_soil();
      ++soils;
    } while (!counter.at_end());
  } catch (const orvel_error&) {
    return std::nullopt;
  }
  return soils;
}

double soil_list_reader::read_number(const char* what) {
  if (pos_ == text_.size()) {
    throw format_error(describe(position()) + ": the file ends where " + what + " is expected");
  }
  while (pos_ < text_.size() && is_separator(text_[pos_])) advance();
  if (pos_ == text_.size()) return 0;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !is_separator(text_[pos_])) ++pos_;
  return parse_number(std::string_view(text_).substr(start, pos_ - start), position());
}

std::string soil_list_reader::read_code() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
  return text_.substr(start, pos_ - start);
}

void soil_list_reader::skip_line_end() {
  if (pos_ < text_.size()) advance();
}

// Counts a line at LF, at CR LF (taken as one) and at a CR alone.
void soil_list_reader::advance() {
  const char c = text_[pos_++];
  if (c == '\n') {
    ++line_;
  } else if (c == '\r') {
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    ++line_;
  }
}

}  // namespace orvel
