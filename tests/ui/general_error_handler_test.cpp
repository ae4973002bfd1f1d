// The general error handler and the start of external programs.
#include <QTest>
#include <QWidget>
#include <stdexcept>

#include "engine/errors.h"
#include "tests/ui/window_test.h"
#include "ui/command_guard.h"
#include "ui/external_program.h"
#include "ui/qt_user_interaction.h"

namespace orvel::testing {
namespace {

using error_handler_test = window_test;

// The command body throws at once, so `after_error` stays false, and the whole error text must
// arrive as a single message. Because nothing here catches the exception, the test also fails if
// `run_command` lets it through.
TEST_F(error_handler_test, ShowsTheTextOfAnErrorThatEndsACommand) {
  bool after_error = false;
  run_command(user, nullptr, [&] {
    throw format_error("cold-dg.nod, line 3: 'x' is not a number");
    after_error = true;
  });
  EXPECT_FALSE(after_error);
  EXPECT_EQ(user.messages, std::vector<QString>{"cold-dg.nod, line 3: 'x' is not a number"});
}

// Throwing an int covers exceptions that do not derive from `std::exception` and so carry no text.
// That is why the message is merely required to be non-empty.
TEST_F(error_handler_test, ShowsAnyExceptionAndLetsTheNextCommandRun) {
  run_command(user, nullptr, [] { throw 42; });
  // Stops the test here if no message came, since the next line reads element 0.
  ASSERT_EQ(user.messages.size(), 1u);
  EXPECT_FALSE(user.messages[0].isEmpty());
  bool ran = false;
  run_command(user, nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  // The count stays at one, so the second command ran without repeating the earlier error.
  EXPECT_EQ(user.messages.size(), 1u);
}

TEST_F(error_handler_test, ShowsNothingWhenTheCommandSucceeds) {
  run_command(user, nullptr, [] {});
  EXPECT_TRUE(user.messages.empty());
}

using external_program_test = window_test;

// `platform_program_start` maps the name "notepad.exe" to the viewer of the platform, and another
// name such as "other" passes through unchanged. The file name keeps its blank as one argument on
// every platform; macOS puts the option `-t` in front of it.
TEST_F(external_program_test, TheTextViewerStandsForThePlatformsViewer) {
  const program_start start = platform_program_start("notepad.exe", {"a b.txt"});
#if defined(Q_OS_WIN)
  EXPECT_EQ(start.program, "notepad.exe");
  EXPECT_EQ(start.arguments, QStringList{"a b.txt"});
#elif defined(Q_OS_MACOS)
  EXPECT_EQ(start.program, "open");
  EXPECT_EQ(start.arguments, (QStringList{"-t", "a b.txt"}));
#else
  EXPECT_EQ(start.program, "xdg-open");
  EXPECT_EQ(start.arguments, QStringList{"a b.txt"});
#endif
  EXPECT_EQ(platform_program_start("other", {"x"}).program, "other");
}

// Blanks and tabs around the program name are trimmed and the empty second extra is dropped, so "
// tool\t", "-a", "" and the file give `tool` with two arguments. The final `true` keeps "my
// report.txt" whole.
TEST_F(external_program_test, AQuotedFileIsOneArgumentAfterTheNonEmptyExtras) {
  run_external_program(user, nullptr, " tool\t", "-a", "", "my report.txt", true);
  ASSERT_EQ(user.started.size(), 1u);
  EXPECT_EQ(user.started[0].program, "tool");
  EXPECT_EQ(user.started[0].arguments, (QStringList{"-a", "my report.txt"}));
}

// With `false` the file text is treated as plain command line text: "my report.txt" becomes the
// two arguments "my" and "report.txt". The two empty extras add nothing.
TEST_F(external_program_test, AnUnquotedFileIsSplitAtBlanks) {
  run_external_program(user, nullptr, "tool", "", "", "my report.txt", false);
  ASSERT_EQ(user.started.size(), 1u);
  EXPECT_EQ(user.started[0].arguments, (QStringList{"my", "report.txt"}));
}

TEST_F(external_program_test, StartsAProgramNamedWithADirectoryFromThereAndComesBack) {
  const std::string start = current_directory_text();
  std::filesystem::create_directory(in_directory("tools"));
  // The name contains a directory, so the program is expected to start with `tools` as its current
  // directory and under its full path, which does not depend on that change.
  run_external_program(user, nullptr, "tools/viewer", "", "", "K_output_file.txt", true);
  ASSERT_EQ(user.started.size(), 1u);
  EXPECT_EQ(user.started[0].program, QString::fromStdString(in_directory("tools/viewer").string()));
  // The current directory is reported with symbolic links resolved, while the test directory may
  // be reached through one, so the expected side is made canonical before comparing.
  EXPECT_EQ(std::filesystem::path(user.started[0].directory),
            std::filesystem::canonical(in_directory("tools")));
  EXPECT_EQ(current_directory_text(), start);
}

TEST_F(external_program_test, AProgramThatCannotStartIsAnErrorAndTheDirectoryIsRestored) {
  const std::string start = current_directory_text();
  // Makes the recorded start fail, so the call has to leave by an exception after it may already
  // have changed into `tools`.
  user.programs_start = false;
  std::filesystem::create_directory(in_directory("tools"));
  EXPECT_THROW(run_external_program(user, nullptr, "tools/viewer", "", "", "a.txt", true),
               orvel_error);
  // The directory belongs to the whole process; if it stayed changed, later relative file names
  // would resolve in `tools`.
  EXPECT_EQ(current_directory_text(), start);
}

#ifdef Q_OS_UNIX
// One way for a started program to fail: `script` is run by `sh -c`, and `what_happened` is the
// exact text the callback must receive.
struct program_end_case {
  const char* name;
  const char* script;
  const char* what_happened;
};

class program_that_fails_after_its_start : public window_test,
                                           public ::testing::WithParamInterface<program_end_case> {
};

TEST_P(program_that_fails_after_its_start, IsReportedByThePlatformLater) {
  qt_user_interaction platform;
  std::optional<QString> reported;
  // The start itself succeeds because `sh` exists; the failure of the script comes afterwards and
  // can be told through the callback alone.
  ASSERT_TRUE(platform.start_detached("sh", {"-c", GetParam().script},
                                      [&](const QString& what) { reported = what; }));
  EXPECT_FALSE(reported) << "reported before the event loop ran";
  // Runs the event loop for up to ten seconds, since the end of the process is delivered through
  // it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 10000));
  EXPECT_EQ(*reported, GetParam().what_happened);
}

// "exit 3" ends normally with a code, which the text repeats. In the second script `$$` is the
// shell's own process id, so the shell kills itself and there is no exit code to report.
INSTANTIATE_TEST_SUITE_P(
    , program_that_fails_after_its_start,
    ::testing::Values(program_end_case{"EndingWithACode", "exit 3", "it ended with exit code 3"},
                      program_end_case{"Killed", "kill -KILL $$", "it ended abnormally"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(external_program_test, ThePlatformReportsNothingForAProgramThatEndsWell) {
  qt_user_interaction platform;
  bool reported = false;
  ASSERT_TRUE(platform.start_detached("sh", {"-c", "echo > ended"},
                                      [&](const QString&) { reported = true; }));
  // The script creates `ended` in its current directory, so the file shows that the program really
  // ran.
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(in_directory("ended")); }));
  // The file appears slightly before the shell has ended. The extra 200 ms keep the event loop
  // running so that a wrong report would still arrive in time to be seen.
  QTest::qWait(200);
  EXPECT_FALSE(reported);
}

// A missing program is told by the return value at once; the callback is reserved for failures
// after a successful start, so calling it fails the test.
TEST_F(external_program_test, ThePlatformCannotStartAProgramThatDoesNotExist) {
  qt_user_interaction platform;
  EXPECT_FALSE(platform.start_detached("orvel-no-such-program", {}, [](const QString&) {
    ADD_FAILURE() << "reported as a later failure";
  }));
}
#endif

}  // namespace
}  // namespace orvel::testing
