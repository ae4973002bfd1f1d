#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/errors.h"
#include "engine/text_file.h"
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

}  // namespace
