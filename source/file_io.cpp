// Bounded whole-file reads and checked, replace-on-success writes, on the POSIX file calls
// (the standard streams hide the reason of a failed write).
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "thread_parts.h"

namespace {

std::string systemText(int code) { return std::strerror(code); }

std::string limitText(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Numbers the temporary files of this process, so that two writers never pick the same name.
std::atomic<unsigned> temporaryCount{0};

// The temporary files open now, for a signal handler, which may only unlink: a slot is free
// (0), being filled (1) or holds a name (2). Every slot taken only means that an interruption
// would leave that one file behind.
constexpr size_t kPendingSlots = 16;
struct PendingSlot {
  std::atomic<int> state{0};
  char path[4096];
};
PendingSlot pendingSlots[kPendingSlots];

void notePending(const std::string& path) {
  if (path.size() >= sizeof pendingSlots[0].path) return;
  for (PendingSlot& slot : pendingSlots) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return;
  }
}

void forgetPending(const std::string& path) {
  for (PendingSlot& slot : pendingSlots)
    if (slot.state.load() == 2 && path == slot.path) {
      slot.state.store(0);
      return;
    }
}

extern "C" void removePendingAndRaise(int signal) {
  for (PendingSlot& slot : pendingSlots)
    if (slot.state.load() == 2) ::unlink(slot.path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The system's own folders: a name there stands for a device or another process's file (an
// open descriptor), never for a file of ours to replace.
bool throughDescriptor(const std::string& path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Expected<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
  auto refused = [&](const std::string& reason) {
    return ReadError{path, "", reason, path + ": " + reason};
  };
  std::string text;
  // Without O_NONBLOCK opening a FIFO would wait for a writer; the type is checked at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refused("cannot open the file: " + systemText(errno));
  struct stat info {};
  std::string problem;
  if (::fstat(fd, &info) != 0)
    problem = systemText(errno);
  else if (S_ISDIR(info.st_mode))
    problem = "it is a directory";
  else if (!S_ISREG(info.st_mode))
    problem = "it is not a regular file";
  else if (static_cast<unsigned long long>(info.st_size) > maxBytes)
    problem = "it is larger than the limit of " + limitText(maxBytes);
  if (problem.empty()) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The size is only a hint: the file may change while it is read, so the bound is kept on
    // what arrives (one byte past it says the file grew beyond it).
    text.resize(static_cast<size_t>(info.st_size) + 1);
    size_t got = 0;
    for (;;) {
      if (got == text.size()) {
        if (text.size() > maxBytes) break;
        text.resize(std::min(maxBytes + 1, text.size() * 2 + 4096));
      }
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = systemText(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (problem.empty() && got > maxBytes)
      problem = "it is larger than the limit of " + limitText(maxBytes);
  }
  ::close(fd);
  if (problem.empty()) return text;
  return refused("cannot read the file: " + problem);
}

ReplacingFileWriter::~ReplacingFileWriter() { Abandon(); }

bool ReplacingFileWriter::fail(const std::string& reason) {
  error = "cannot write " + target + ": " + reason;
  Abandon();
  return false;
}

void ReplacingFileWriter::Abandon() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (!temporary.empty()) {
    ::unlink(temporary.c_str());
    forgetPending(temporary);
  }
  temporary.clear();
}

bool ReplacingFileWriter::Open(const std::string& path) {
  Abandon();
  target = path;
  finalPath = path;
  targetExisted = false;
  error.clear();
  if (path.empty()) return fail("no file name given");

  mode_t mode = 0666;  // a new file: the umask decides, as for any other program's output
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return fail(systemText(EISDIR));
    // A device or a FIFO cannot be replaced, and must not be: write into it as it is. Nor may
    // a file reached through a descriptor (/dev/stdout, /dev/fd/N): it is someone's open file,
    // such as the log a shell redirected there, so what is written goes after what it holds.
    if (!S_ISREG(info.st_mode) || throughDescriptor(path)) {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) return fail(systemText(errno));
      return true;
    }
    mode = info.st_mode & 07777;
    targetExisted = true;
    // Replace the file a link names, not the link.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      finalPath = real;
      std::free(real);
    }
  } else if (errno != ENOENT) {
    return fail(systemText(errno));
  }

  const std::string stem =
      directoryOf(finalPath) + "/." + baseOf(finalPath) + ".tmp" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(temporaryCount++);
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      temporary = name;
      notePending(temporary);
      // An existing file keeps its permissions whatever the umask says.
      if (mode != 0666) ::fchmod(fd, mode);
      return true;
    }
    if (errno != EEXIST) return fail(systemText(errno));
  }
  return fail(systemText(EEXIST));
}

bool ReplacingFileWriter::Write(const void* data, size_t size) {
  if (fd < 0) {
    if (error.empty()) error = "cannot write " + target + ": the file is not open";
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, std::min<size_t>(size, size_t{1} << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemText(errno));
    if (n == 0) return fail(systemText(EIO));
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Renaming over an existing file makes ext4 (and others guarding against zero-length files after
// a crash) start writing the new file's data out at once, inside the rename: tens of
// milliseconds for a large model. Swapping the two names is as atomic for readers of the
// target, costs no write-out, and leaves the old file under the temporary name to be removed.
// False when the swap cannot be made (no such call, no target any more): a plain rename follows.
bool ReplacingFileWriter::exchangeWithTarget() {
#if defined(RENAME_EXCHANGE)
  if (!targetExisted) return false;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_EXCHANGE) != 0)
    return false;
  if (::unlink(temporary.c_str()) == 0) return true;
  // Something other than a file took the target's place meanwhile: put it back and let the
  // rename decide, as it would have without the swap.
  ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_EXCHANGE);
#endif
  return false;
}

bool ReplacingFileWriter::Commit() {
  if (fd < 0) {
    if (error.empty()) error = "cannot write " + target + ": the file is not open";
    return false;
  }
  // Every byte is with the system once Write returned: a full disk or quota shows there (the
  // local file systems reserve the space at write time) and a network file system reports
  // what it could not store at the close. No fsync: it guards against a power loss, not a
  // failed write, and waiting for the disk took a third of a small model's conversion.
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(systemText(errno));
  if (temporary.empty()) return true;
  if (!exchangeWithTarget() && ::rename(temporary.c_str(), finalPath.c_str()) != 0)
    return fail(systemText(errno));
  forgetPending(temporary);
  temporary.clear();
  return true;
}

void RemoveTemporaryFilesOnSignal() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removePendingAndRaise);
}

bool WriteFileReplacing(const std::string& path, std::string_view data, std::string& error) {
  ReplacingFileWriter writer;
  const bool ok = writer.Open(path) && writer.Write(data) && writer.Commit();
  if (!ok) error = writer.Error();
  return ok;
}

FileReadBuffer::~FileReadBuffer() {
  if (fd >= 0) ::close(fd);
}

bool FileReadBuffer::Open(const std::string& path) {
  if (fd >= 0) ::close(fd);
  bufferStart = 0;
  bytes.clear();
  setg(nullptr, nullptr, nullptr);
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    fd = -1;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  bytes.resize(size_t{1} << 20);
  setg(bytes.data(), bytes.data(), bytes.data());
  return true;
}

long long FileReadBuffer::fileSize() const {
  struct stat info {};
  return fd >= 0 && ::fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

size_t FileReadBuffer::readAt(char* to, size_t n, long long at) const {
  auto readPart = [this](char* into, size_t want, long long from) {
    size_t got = 0;
    while (got < want) {
      const ssize_t r = ::pread(fd, into + got, want - got, static_cast<off_t>(from + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  };
  constexpr size_t kMinPart = size_t{8} << 20;
  const size_t parts =
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, n / kMinPart});
  if (parts <= 1) return readPart(to, n, at);
  std::vector<size_t> begin(parts + 1), got(parts, 0);
  for (size_t p = 0; p <= parts; ++p) begin[p] = n * p / parts;
  RunParts(parts, [&](size_t p) {
    got[p] =
        readPart(to + begin[p], begin[p + 1] - begin[p], at + static_cast<long long>(begin[p]));
  });
  // What was read is the run of whole parts up to the first that came up short.
  size_t total = 0;
  for (size_t p = 0; p < parts; ++p) {
    total += got[p];
    if (got[p] < begin[p + 1] - begin[p]) break;
  }
  return total;
}

FileReadBuffer::int_type FileReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd < 0) return traits_type::eof();
  bufferStart = position();
  const size_t got = readAt(bytes.data(), bytes.size(), bufferStart);
  setg(bytes.data(), bytes.data(), bytes.data() + got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::streamsize FileReadBuffer::xsgetn(char_type* s, std::streamsize n) {
  if (n <= 0) return 0;
  const std::streamsize buffered = std::min<std::streamsize>(egptr() - gptr(), n);
  if (buffered > 0) {
    std::memcpy(s, gptr(), static_cast<size_t>(buffered));
    gbump(static_cast<int>(buffered));
  }
  const std::streamsize rest = n - buffered;
  if (rest == 0) return n;
  if (fd < 0) return buffered;
  if (static_cast<size_t>(rest) < bytes.size())
    return buffered + std::streambuf::xsgetn(s + buffered, rest);
  const long long at = position();
  const size_t got = readAt(s + buffered, static_cast<size_t>(rest), at);
  bufferStart = at + static_cast<long long>(got);
  setg(bytes.data(), bytes.data(), bytes.data());
  return buffered + static_cast<std::streamsize>(got);
}

std::streamsize FileReadBuffer::showmanyc() {
  const long long size = fileSize();
  const long long left = size - position();
  return left > 0 ? static_cast<std::streamsize>(left) : -1;
}

FileReadBuffer::pos_type FileReadBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode which) {
  if (fd < 0 || !(which & std::ios_base::in)) return pos_type(off_type(-1));
  long long base = 0;
  if (dir == std::ios_base::cur) base = position();
  if (dir == std::ios_base::end) base = fileSize();
  if (base < 0) return pos_type(off_type(-1));
  const long long target = base + static_cast<long long>(off);
  if (target < 0) return pos_type(off_type(-1));
  if (target >= bufferStart && target <= bufferStart + (egptr() - eback())) {
    setg(eback(), eback() + (target - bufferStart), egptr());
  } else {
    bufferStart = target;
    setg(bytes.data(), bytes.data(), bytes.data());
  }
  return pos_type(off_type(target));
}

FileReadBuffer::pos_type FileReadBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}
