// The exceptions the engine and the result writers throw. Each message is complete and says what
// failed and where (file, line, token), so callers show it as it is and add nothing.
#pragma once

#include <stdexcept>
#include <string>

namespace orvel {

class orvel_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened, created, read or written.
class file_error : public orvel_error {
 public:
  using orvel_error::orvel_error;
};

// Text that does not follow its format: a token that is not a number, a file that ends too soon,
// a node table whose content breaks its rules.
class format_error : public orvel_error {
 public:
  using orvel_error::orvel_error;
};

// A value or a count beyond what a double, a 32-bit integer or a fixed capacity holds.
class range_error : public orvel_error {
 public:
  using orvel_error::orvel_error;
};

// Division by zero, an invalid operation (such as the square root of a negative) or an overflow.
class arithmetic_error : public orvel_error {
 public:
  using orvel_error::orvel_error;
};

}  // namespace orvel
