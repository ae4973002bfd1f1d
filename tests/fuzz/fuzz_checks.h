// What the fuzz targets share: a failed check ends the process with a message, so that libFuzzer
// saves the input that broke it.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvel::fuzz {

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

// A folder of this process's own for the files a target writes, removed at exit.
inline const std::filesystem::path& scratch_folder() {
  static const struct folder {
    std::filesystem::path path;
    folder()
        : path(std::filesystem::temp_directory_path() /
               ("orvel-fuzz-" + std::to_string(::getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } scratch;
  return scratch.path;
}

}  // namespace orvel::fuzz
