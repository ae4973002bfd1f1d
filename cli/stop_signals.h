// SIGINT and SIGTERM as a request to stop a long run at its next safe point, instead of ending
// the process in the middle of a write.
#pragma once

namespace orvel::cli {

// While one lives, the first SIGINT or SIGTERM only records itself; a second one of the same kind
// ends the process as usual. The earlier handlers come back when it ends.
class stop_signals {
 public:
  stop_signals();
  ~stop_signals();
  stop_signals(const stop_signals&) = delete;
  stop_signals& operator=(const stop_signals&) = delete;

  // The signal received, 0 while none has come. Safe to call from any thread.
  int received() const;
};

// "SIGINT", "SIGTERM".
const char* signal_name(int signal);

}  // namespace orvel::cli
