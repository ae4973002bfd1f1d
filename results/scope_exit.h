// Runs a function when the scope it guards is left, however it is left: for state that must be
// put back (batch flags, the working directory).
#pragma once

#include <utility>

namespace orvel {

template <class Restore>
class scope_exit {
 public:
  explicit scope_exit(Restore restore) : restore_(std::move(restore)) {}
  ~scope_exit() { restore_(); }
  scope_exit(const scope_exit&) = delete;
  scope_exit& operator=(const scope_exit&) = delete;

 private:
  Restore restore_;
};

}  // namespace orvel
