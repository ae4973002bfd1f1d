// Reading a soil list: per soil five numbers (sand, loam, clay, Om and rock %, separated by any
// blanks, TABs or line ends) and the rest of the line as its code. A Ctrl-Z ends the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/number_text.h"

namespace orvel {

struct soil_entry {
  double sand = 0;
  double loam = 0;
  double clay = 0;
  double om = 0;
  double rock = 0;
  std::string code;     // trimmed of blanks and control characters at both ends
  text_position where;  // the line its first number stands on
};

class soil_list_reader {
 public:
  // `file_name` is used in messages only.
  soil_list_reader(std::string content, std::string file_name);

  // Reads one soil and moves past its line end. A number due where only blanks remain reads as
  // 0; one due at the very end of the file, or a token that is not a number, throws format_error
  // naming the file and the line.
  soil_entry next_soil();

  // Nothing but blanks and control characters is left: the list is done.
  bool at_end() const;

  // The soils in the whole list, read apart from this reader's place; nullopt when the list
  // breaks off with an error.
  std::optional<std::size_t> count_soils() const;

 private:
  double read_number(const char* what);
  std::string read_code();
  void skip_line_end();
  void advance();
  text_position position() const { return {file_name_, line_}; }

  std::string text_;
  std::string file_name_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace orvel
