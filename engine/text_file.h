// Input and output of 8-bit text files, with errors that name the file.
//
// Inputs must be regular files: a FIFO would block for ever and a device such as /dev/zero never
// ends. An output is locked against other runs for as long as it is written, is never one of the
// files its run reads, and only ever holds what was flushed whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel {

// Which file a path leads to: two paths name the same file exactly when their identities agree,
// whatever links or "./" and ".." they go through.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The identity of the file `path` leads to (following symbolic links); nullopt when there is none.
std::optional<file_identity> identity_of(const std::filesystem::path& path);

// A file a run reads, which none of its outputs may be.
struct input_file {
  std::filesystem::path path;
  file_identity identity;
};

// Throws file_error "<path> is the same file as <input>: an input of the run is never
// overwritten" (without the second name when the names agree) when `path` leads to one of
// `inputs`; a path that leads nowhere yet passes.
void refuse_to_overwrite(const std::filesystem::path& path, std::span<const input_file> inputs);

// A regular file opened for reading, a piece at a time.
class text_file_reader {
 public:
  // Throws file_error "<path>: cannot open for reading: <reason>", or "<path>: cannot read: it is
  // a FIFO" (a directory, a device) without waiting for a FIFO's writer.
  explicit text_file_reader(const std::filesystem::path& path);
  ~text_file_reader();
  text_file_reader(const text_file_reader&) = delete;
  text_file_reader& operator=(const text_file_reader&) = delete;

  // Reads up to `size` bytes into `buffer`; 0 at the end of the file. Throws file_error.
  std::size_t read(char* buffer, std::size_t size);

  const input_file& file() const { return file_; }

 private:
  input_file file_;
  int descriptor_ = -1;
};

// The file's bytes, read as by text_file_reader.
std::string read_text_file(const std::filesystem::path& path);

// Writes a text file. Lines are collected and handed to the file in whole pieces: at every
// flush(), and whenever a good amount has gathered after a line. A piece that cannot be written
// is cut off again, so the file ends where a flush ended, never inside it.
class text_file_writer {
 public:
  // Opens or creates `path`, locks it for the writer's life and empties it. Throws file_error,
  // before anything in the file changes, when it cannot be created, when another writer holds its
  // lock ("<path> is being written by another run") or when it is one of `inputs` ("<path> is the
  // same file as <input>: ..."). A path that is no regular file (/dev/null, a pipe) is written
  // as it is, neither locked nor emptied.
  explicit text_file_writer(const std::filesystem::path& path,
                            std::span<const input_file> inputs = {});
  ~text_file_writer();
  text_file_writer(const text_file_writer&) = delete;
  text_file_writer& operator=(const text_file_writer&) = delete;

  void write(std::string_view text);
  // Writes `text` followed by CR LF.
  void write_line(std::string_view text);
  // Hands everything written since the last flush to the file in one piece. Throws file_error.
  void flush();
  // Flushes and closes, which ends the lock; throws when the data could not be written. Also
  // called by the destructor, which swallows the error (an exception is then already on its way).
  void close();

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
  bool regular_ = false;
  std::string pending_;
  std::uint64_t flushed_ = 0;  // bytes of the file that hold whole flushed pieces
};

}  // namespace orvel
