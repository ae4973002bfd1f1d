// Runs an action when the scope ends, also when an exception leaves it.
#pragma once

#include <utility>

namespace orvel {

template <typename Action>
class scope_exit {
 public:
  explicit scope_exit(Action action) : action_(std::move(action)) {}
  ~scope_exit() { action_(); }
  scope_exit(const scope_exit&) = delete;
  scope_exit& operator=(const scope_exit&) = delete;

 private:
  Action action_;
};

}  // namespace orvel
