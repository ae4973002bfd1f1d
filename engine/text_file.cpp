#include "engine/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/errors.h"

namespace orvel {

namespace {

// Beyond this much gathered text a line end also flushes, so memory stays small.
constexpr std::size_t flush_threshold = 64 * 1024;

std::string reason(int error = errno) {
  return std::strerror(error);
}

file_identity identity(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Closes on scope exit unless released.
class descriptor_guard {
 public:
  explicit descriptor_guard(int descriptor) : descriptor_(descriptor) {}
  ~descriptor_guard() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  descriptor_guard(const descriptor_guard&) = delete;
  descriptor_guard& operator=(const descriptor_guard&) = delete;
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

void refuse_identity(const std::filesystem::path& path, const file_identity& identity,
                     std::span<const input_file> inputs) {
  for (const input_file& input : inputs) {
    if (input.identity != identity) continue;
    if (input.path == path) {
      throw file_error(path.string() + ": an input of the run is never overwritten");
    }
    throw file_error(path.string() + " is the same file as " + input.path.string() +
                     ": an input of the run is never overwritten");
  }
}

}  // namespace

void refuse_to_overwrite(const std::filesystem::path& path, std::span<const input_file> inputs) {
  if (auto existing = identity_of(path)) refuse_identity(path, *existing, inputs);
}

std::optional<file_identity> identity_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity(status);
}

text_file_reader::text_file_reader(const std::filesystem::path& path) {
  file_.path = path;
  // Non-blocking, so that opening a FIFO returns at once; it is refused below.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) throw file_error(path.string() + ": cannot open for reading: " + reason());
  descriptor_guard guard(descriptor);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    throw file_error(path.string() + ": cannot read: " + reason());
  }
  if (!S_ISREG(status.st_mode)) {
    throw file_error(path.string() + ": cannot read: it is " + kind_of(status.st_mode) +
                     ", not a regular file");
  }
  file_.identity = identity(status);
  descriptor_ = guard.release();
}

text_file_reader::~text_file_reader() {
  ::close(descriptor_);
}

std::size_t text_file_reader::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(descriptor_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw file_error(file_.path.string() + ": cannot read: " + reason());
  }
}

std::string read_text_file(const std::filesystem::path& path) {
  text_file_reader file(path);
  std::string content;
  char buffer[65536];
  while (const std::size_t n = file.read(buffer, sizeof buffer)) content.append(buffer, n);
  return content;
}

text_file_writer::text_file_writer(const std::filesystem::path& path,
                                   std::span<const input_file> inputs)
    : path_(path) {
  // Checked before opening too, so that a read-only input gets this message rather than a refusal
  // of access.
  refuse_to_overwrite(path, inputs);
  // Not truncated on opening: another run may hold the file, and an input must stay whole.
  // Non-blocking, so that a FIFO nobody reads fails instead of hanging.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (descriptor < 0 && errno == ENXIO) {
    throw file_error(path.string() + ": cannot write: it is a FIFO that no program reads");
  }
  if (descriptor < 0) throw file_error(path.string() + ": cannot create: " + reason());
  descriptor_guard guard(descriptor);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 ||
      ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    throw file_error(path.string() + ": cannot create: " + reason());
  }
  refuse_identity(path, identity(status), inputs);
  regular_ = S_ISREG(status.st_mode);
  if (regular_) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      // Where the file system cannot lock at all, the file is written unlocked.
      if (errno == EWOULDBLOCK) {
        throw file_error(path.string() + " is being written by another run");
      }
      if (errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        throw file_error(path.string() + ": cannot lock: " + reason());
      }
    }
    if (::ftruncate(descriptor, 0) != 0) {
      throw file_error(path.string() + ": cannot create: " + reason());
    }
  }
  descriptor_ = guard.release();
}

text_file_writer::~text_file_writer() {
  try {
    close();
  } catch (const orvel_error&) {
  }
}

void text_file_writer::write(std::string_view text) {
  if (descriptor_ < 0) throw file_error(path_.string() + ": write after close");
  pending_ += text;
}

void text_file_writer::write_line(std::string_view text) {
  write(text);
  pending_ += "\r\n";
  if (pending_.size() >= flush_threshold) flush();
}

void text_file_writer::flush() {
  if (descriptor_ < 0) throw file_error(path_.string() + ": write after close");
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(descriptor_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      const int error = n < 0 ? errno : EIO;
      pending_.clear();
      // Whatever part of the piece reached the file goes again; the file keeps whole pieces.
      if (regular_ && done > 0) {
        if (::ftruncate(descriptor_, static_cast<off_t>(flushed_)) == 0) {
          ::lseek(descriptor_, static_cast<off_t>(flushed_), SEEK_SET);
        }
      }
      throw file_error(path_.string() + ": cannot write: " + reason(error));
    }
  }
  flushed_ += done;
  pending_.clear();
}

void text_file_writer::close() {
  if (descriptor_ < 0) return;
  const int descriptor = descriptor_;
  try {
    flush();
  } catch (...) {
    descriptor_ = -1;
    ::close(descriptor);
    throw;
  }
  descriptor_ = -1;
  if (::close(descriptor) != 0 && errno != EINTR) {
    throw file_error(path_.string() + ": cannot write: " + reason());
  }
}

}  // namespace orvel
