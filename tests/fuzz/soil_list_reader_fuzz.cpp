// The soil list reader on any list: reading the file as a stream gives exactly what reading the
// same text in memory gives (soils, codes, lines, the error and the count), and every code is
// trimmed, on one line and within its length.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "engine/errors.h"
#include "results/soil_list_reader.h"
#include "tests/fuzz/fuzz_checks.h"

using namespace orvel;

namespace {

bool same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_code(const std::string& code) {
  fuzz::check(code.size() <= max_code_length, "a code keeps within its length");
  fuzz::check(code.find_first_of("\r\n") == std::string::npos, "a code is one line");
  if (!code.empty()) {
    fuzz::check(static_cast<unsigned char>(code.front()) > 32 &&
                    static_cast<unsigned char>(code.back()) > 32,
                "a code is trimmed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const auto path = fuzz::scratch_folder() / "soils.dat";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

  soil_list_reader in_memory(content, path.string());
  soil_list_reader from_file(path);
  std::size_t soils = 0;
  std::string memory_error;
  std::string file_error;
  for (bool done = false; !done;) {
    soil_entry a;
    soil_entry b;
    try {
      a = in_memory.next_soil();
    } catch (const orvel_error& e) {
      memory_error = e.what();
    }
    try {
      b = from_file.next_soil();
    } catch (const orvel_error& e) {
      file_error = e.what();
    }
    fuzz::check(memory_error == file_error, "the stream fails as the text in memory does");
    if (!memory_error.empty()) break;
    ++soils;
    fuzz::check(a.code == b.code && a.where.line == b.where.line, "the same code on the same line");
    fuzz::check(same(a.sand, b.sand) && same(a.loam, b.loam) && same(a.clay, b.clay) &&
                    same(a.om, b.om) && same(a.rock, b.rock),
                "the same numbers");
    check_code(a.code);
    done = in_memory.at_end();
    fuzz::check(done == from_file.at_end(), "the stream ends where the text in memory does");
  }
  const std::optional<std::size_t> expected =
      memory_error.empty() ? std::optional<std::size_t>(soils) : std::nullopt;
  fuzz::check(in_memory.count_soils() == expected, "the count of the text in memory");
  fuzz::check(from_file.count_soils() == expected, "the count of the stream");
  return 0;
}
