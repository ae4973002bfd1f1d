// Bounding how long a test may wait for work that could block for ever (an open on a FIFO, a
// child process), so that a fault fails the test instead of hanging it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace orvel::testing {

// Runs `work` on a thread of its own and returns what it returns, or rethrows what it throws.
// Throws std::runtime_error when it is still running after `limit`; the thread is then left
// behind, blocked, and ends with the test program.
template <class Work>
auto within(std::chrono::seconds limit, Work work) -> decltype(work()) {
  using result = decltype(work());
  auto outcome = std::make_shared<std::promise<result>>();
  std::future<result> done = outcome->get_future();
  std::thread([outcome, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<result>) {
        work();
        outcome->set_value();
      } else {
        outcome->set_value(work());
      }
    } catch (...) {
      outcome->set_exception(std::current_exception());
    }
  }).detach();
  if (done.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("still running after " + std::to_string(limit.count()) + " s");
  }
  return done.get();
}

// Limits a child process runs under.
struct child_limits {
  std::optional<rlim_t> file_size;  // RLIMIT_FSIZE in bytes; SIGXFSZ is then ignored
  std::optional<rlim_t> data;       // RLIMIT_DATA in bytes
  std::chrono::seconds time{60};
};

// Runs `work` in a forked child process under `limits` and returns its result as the child's
// exit code (0..255); -1 when the child was killed at the time limit or ended by a signal. The
// child must not use test assertions: they would fail in the wrong process.
inline int run_in_child(const child_limits& limits, const std::function<int()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    if (limits.file_size) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*limits.file_size, *limits.file_size};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.data) {
      const rlimit limit{*limits.data, *limits.data};
      setrlimit(RLIMIT_DATA, &limit);
    }
    int code = 125;
    try {
      code = work();
    } catch (...) {
    }
    _exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvel::testing
