// Whole-file reading with a size bound, and writing that never leaves a half-written file:
// the bytes go to a temporary file beside the target, every write and the close are checked,
// and only then does it take the target's place.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"

// Reads the whole of a regular file of at most maxBytes. A FIFO, a device, a directory or a
// file over the limit is refused when it is opened (nothing is read from it, nothing blocks).
// The error's text is "PATH: reason", its rule the reason ("cannot open the file: ...",
// "cannot read the file: ...").
Expected<std::string> ReadRegularFile(const std::string& path, size_t maxBytes);

// Writes one file as a whole. Open makes the temporary file (beside the target, so the rename
// stays on one file system); Write appends, each write checked; Commit closes it (checked: a
// network file system reports late failures there) and renames it over the target. A writer
// destroyed or failed before Commit removes its temporary file and leaves the target as it was. An
// existing target that is no regular file (a device such as /dev/null, a FIFO), or any file named
// through /dev or /proc (/dev/stdout redirected to a file), is written in place after what it
// holds, every write checked. Symbolic links are followed: the file they name is replaced, the link
// stays. Every failure sets Error() to "cannot write PATH: reason" (the reason is the system's
// text).
class ReplacingFileWriter {
 public:
  ReplacingFileWriter() = default;
  ~ReplacingFileWriter();
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

  bool Open(const std::string& path);
  bool Write(const void* data, size_t size);
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  bool Commit();
  // Removes the temporary file; the target stays as it was. Harmless when nothing is open.
  void Abandon();
  const std::string& Error() const { return error; }

 private:
  bool fail(const std::string& reason);
  bool exchangeWithTarget();

  std::string target;          // the file to replace, as given
  std::string finalPath;       // the file the rename replaces (links followed)
  std::string temporary;       // empty when the target is written in place
  bool targetExisted = false;  // a regular file stood at finalPath when the writer opened
  int fd = -1;
  std::string error;
};

// Writes data as the whole content of path through a ReplacingFileWriter; on failure returns
// false with error set as Error() says, and path is as it was.
bool WriteFileReplacing(const std::string& path, std::string_view data, std::string& error);

// A read-only stream buffer over a regular file, for reading a record back whole: small reads
// come from a buffer, and a read larger than the buffer (a mesh's triangle list) goes straight
// into place, in parts read side by side on a few threads (copying tens of megabytes out of the
// system's cache divides across them). Seeks keep what is buffered when they land inside it,
// and in_avail() tells the bytes left in the file, so that list counts are checked without
// seeking.
class FileReadBuffer : public std::streambuf {
 public:
  FileReadBuffer() = default;
  ~FileReadBuffer() override;
  FileReadBuffer(const FileReadBuffer&) = delete;
  FileReadBuffer& operator=(const FileReadBuffer&) = delete;
  // Regular files only: a FIFO, a device or a directory is refused without blocking.
  bool Open(const std::string& path);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* s, std::streamsize n) override;
  std::streamsize showmanyc() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  long long position() const { return bufferStart + (gptr() - eback()); }
  long long fileSize() const;
  // Up to n bytes from offset at; fewer only at the end of the file or on a failed read.
  size_t readAt(char* to, size_t n, long long at) const;

  int fd = -1;
  long long bufferStart = 0;  // the file offset of the buffer's first byte
  std::vector<char> bytes;
};

// Interrupted (SIGINT, SIGTERM, SIGHUP) while writers are open, the process removes their
// temporary files and then ends as the signal would have ended it.
void RemoveTemporaryFilesOnSignal();
