#include "tests/cli/cli_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace orvel::testing {

cli_process::cli_process(const std::filesystem::path& working_directory,
                         const std::vector<std::string>& arguments, const cli_options& options)
    : options_(options), deadline_(std::chrono::steady_clock::now() + options.time_limit) {
  const std::string out_file =
      options.stdout_file.empty() ? (capture_ / "stdout").string() : options.stdout_file.string();
  const std::string err_file = (capture_ / "stderr").string();
  std::vector<char*> argv;
  std::string program = ORVEL_CLI;
  argv.push_back(program.data());
  std::vector<std::string> args = arguments;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  child_ = fork();
  if (child_ == 0) {
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(working_directory.c_str()) != 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
}

cli_process::~cli_process() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
}

void cli_process::send(int signal) {
  if (child_ > 0) kill(child_, signal);
}

cli_run cli_process::finish() {
  cli_run run;
  int status = 0;
  while (waitpid(child_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline_) {
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child_ = -1;
  run.exit_code = WIFEXITED(status) && !run.timed_out ? WEXITSTATUS(status) : -1;
  if (options_.stdout_file.empty()) run.out = file_bytes(capture_ / "stdout");
  run.err = file_bytes(capture_ / "stderr");
  return run;
}

cli_run run_cli(const std::filesystem::path& working_directory,
                const std::vector<std::string>& arguments, const cli_options& options) {
  return cli_process(working_directory, arguments, options).finish();
}

}  // namespace orvel::testing
