#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/text_file.h"
#include "tests/common/time_limit.h"
#include "tests/engine/table_files.h"

namespace {

using TextFile = engine_test::table_directory_test;

TEST_F(TextFile, WritesLinesWithCrLfAndReadsBackEveryByte) {
  const auto path = directory_ / "out.txt";
  {
    orvel::text_file_writer writer(path);
    writer.write("a\tb");
    writer.write_line(" end");
    writer.write_line("");
    writer.write("\r\x01\xff");
    writer.close();
  }
  EXPECT_EQ(orvel::read_text_file(path), "a\tb end\r\n\r\n\r\x01\xff");
}

TEST_F(TextFile, ReplacesAnEarlierFile) {
  const auto path = directory_ / "out.txt";
  write_file("out.txt", "an older and longer content\r\n");
  {
    orvel::text_file_writer writer(path);
    writer.write_line("new");
  }
  EXPECT_EQ(orvel::read_text_file(path), "new\r\n");
}

TEST_F(TextFile, NamesTheFileItCannotOpenOrCreate) {
  try {
    orvel::read_text_file(directory_ / "missing-table.nod");
    ADD_FAILURE() << "no error";
  } catch (const orvel::file_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing-table.nod"), std::string::npos) << e.what();
  }
  try {
    orvel::text_file_writer writer(directory_ / "no-such-folder" / "report.txt");
    ADD_FAILURE() << "no error";
  } catch (const orvel::file_error& e) {
    EXPECT_NE(std::string(e.what()).find("report.txt"), std::string::npos) << e.what();
  }
}

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const orvel::file_error& e) {
    return e.what();
  }
  return "no error";
}

// Inputs that would block for ever or never end: each must be refused at once, naming the file.
struct not_regular_case {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path&)> make;
  const char* kind;
};

TEST_F(TextFile, RefusesToReadWhatIsNotARegularFileWithoutWaiting) {
  const not_regular_case cases[] = {
      {"a FIFO without a writer",
       [](const std::filesystem::path& d) {
         mkfifo((d / "fifo.nod").c_str(), 0600);
         return d / "fifo.nod";
       },
       "a FIFO"},
      {"an endless device", [](const std::filesystem::path&) { return "/dev/zero"; },
       "a character device"},
      {"a directory", [](const std::filesystem::path& d) { return d; }, "a directory"},
  };
  for (const not_regular_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = c.make(directory_);
    const std::string message = orvel::testing::within(std::chrono::seconds(10), [path] {
      return message_of([&] { orvel::read_text_file(path); });
    });
    EXPECT_EQ(message, path.string() + ": cannot read: it is " + c.kind + ", not a regular file");
  }
}

// Ways of naming the file that is being read; the writer must see through every one of them.
struct same_file_case {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& input)> output;
};

TEST_F(TextFile, NeverOverwritesAnInputWhateverTheNameItIsReachedBy) {
  const same_file_case cases[] = {
      {"the same name", [](const auto& input) { return input; }},
      {"a path through ./ and ..",
       [](const auto& input) {
         return input.parent_path() / "." / ".." / input.parent_path().filename() /
                input.filename();
       }},
      {"a hard link",
       [](const auto& input) {
         const auto link = input.parent_path() / "hard-link.txt";
         std::filesystem::create_hard_link(input, link);
         return link;
       }},
      {"a symbolic link",
       [](const auto& input) {
         const auto link = input.parent_path() / "symbolic-link.txt";
         std::filesystem::create_symlink(input.filename(), link);
         return link;
       }},
  };
  for (const same_file_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(directory_ / "hard-link.txt");
    std::filesystem::remove(directory_ / "symbolic-link.txt");
    write_file("soils.dat", "20 50 30 2 5 A1\r\n");
    const auto input = directory_ / "soils.dat";
    const std::vector<orvel::input_file> inputs = {{input, *orvel::identity_of(input)}};
    const auto output = c.output(input);
    const std::string message = message_of([&] { orvel::text_file_writer writer(output, inputs); });
    EXPECT_NE(message.find(output.string()), std::string::npos) << message;
    EXPECT_NE(message.find("an input of the run is never overwritten"), std::string::npos)
        << message;
    if (output != input) {
      EXPECT_NE(message.find(input.string()), std::string::npos) << message;
    }
    EXPECT_EQ(bytes_of(input), "20 50 30 2 5 A1\r\n");
  }
}

TEST_F(TextFile, LeavesAFileThatAnotherWriterHoldsAsItIs) {
  const auto path = directory_ / "result.xls";
  orvel::text_file_writer first(path);
  first.write_line("first run, row 1");
  first.flush();
  EXPECT_EQ(message_of([&] { orvel::text_file_writer second(path); }),
            path.string() + " is being written by another run");
  first.write_line("first run, row 2");
  first.close();
  EXPECT_EQ(bytes_of(path), "first run, row 1\r\nfirst run, row 2\r\n");
  // Once the first is done, the file is free again.
  orvel::text_file_writer third(path);
  third.close();
  EXPECT_EQ(bytes_of(path), "");
}

TEST_F(TextFile, KeepsOnlyWholeFlushedPiecesWhenAWriteFails) {
  const auto path = directory_ / "result.xls";
  const std::string row(99, 'r');  // 101 bytes with its line end
  // Three rows per piece under a limit of 1000 bytes: three pieces fit, the fourth does not.
  orvel::testing::child_limits limits;
  limits.file_size = 1000;
  const int code = orvel::testing::run_in_child(limits, [&] {
    orvel::text_file_writer writer(path);
    for (int piece = 0; piece < 10; ++piece) {
      for (int i = 0; i < 3; ++i) writer.write_line(row);
      try {
        writer.flush();
      } catch (const orvel::file_error& e) {
        return std::string(e.what()) == path.string() + ": cannot write: File too large" ? 0 : 2;
      }
    }
    return 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(bytes_of(path).size(), 9u * 101);
}

TEST_F(TextFile, RefusesAFifoThatNoProgramReadsWithoutWaiting) {
  const auto path = directory_ / "result.fifo";
  mkfifo(path.c_str(), 0600);
  const std::string message = orvel::testing::within(std::chrono::seconds(10), [path] {
    return message_of([&] { orvel::text_file_writer writer(path); });
  });
  EXPECT_EQ(message, path.string() + ": cannot write: it is a FIFO that no program reads");
}

TEST_F(TextFile, WritesToADeviceWithoutLockingOrEmptyingIt) {
  orvel::text_file_writer writer("/dev/null");
  writer.write_line("nothing to keep");
  writer.close();
}

}  // namespace
