// Bounded reads and replace-on-success writes: special files refused or written in place,
// every failure named with the system's reason, and a failed write never harms the target.
#include "file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder per test and process (test runs of other builds may share the folder for
// temporary files); lists what a writer left in it.
class FileIoTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(testing::TempDir()) /
          ("file_io_" + std::to_string(::getpid()) + "_" +
           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    fs::remove_all(dir);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A small file system of its own (root only): the place to run out of space.
  bool mountTiny(const char* size) {
    const std::string options = std::string("size=") + size;
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted;
  }

  fs::path dir;  // per test; parameterised tests get a folder each
  bool mounted = false;
};

TEST_F(FileIoTest, WriteCreatesReplacesAndLeavesNoTemporary) {
  std::string error;
  const std::string path = at("out.txt");
  ASSERT_TRUE(WriteFileReplacing(path, "first", error)) << error;
  EXPECT_EQ(slurp(path), "first");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(WriteFileReplacing(path, "second, longer", error)) << error;
  EXPECT_EQ(slurp(path), "second, longer");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "an existing file keeps its permissions";
  ASSERT_TRUE(WriteFileReplacing(path, "", error)) << error;
  EXPECT_EQ(slurp(path), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(FileIoTest, WriteThroughALinkReplacesTheFileItNames) {
  const std::string real = at("real.txt");
  const std::string link = at("link.txt");
  spit(real, "old");
  fs::create_symlink(real, link);
  std::string error;
  ASSERT_TRUE(WriteFileReplacing(link, "new", error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), "new");
}

struct FailedWriteCase {
  const char* label;
  std::string path;    // relative names are placed in the test's folder
  const char* reason;  // the system's text the message ends with
};
// Named by its label in test listings, not by its bytes.
void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.label; }

class FailedWrite : public FileIoTest, public testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWrite, IsOneLineNamingFileAndReason) {
  const FailedWriteCase& c = GetParam();
  fs::create_directories(dir / "a_directory");
  const std::string path = c.path.empty() || c.path[0] == '/' ? c.path : at(c.path);
  std::string error;
  EXPECT_FALSE(WriteFileReplacing(path, std::string(4096, 'x'), error));
  EXPECT_EQ(error, "cannot write " + path + ": " + c.reason);
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"a_directory"}) << "no temporary left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FailedWrite,
    testing::Values(FailedWriteCase{"full_device", "/dev/full", "No space left on device"},
                    FailedWriteCase{"missing_folder", "no/such/dir.txt",
                                    "No such file or directory"},
                    FailedWriteCase{"directory", "a_directory", "Is a directory"},
                    FailedWriteCase{"below_a_file", "/dev/null/x", "Not a directory"},
                    FailedWriteCase{"no_name", "", "no file name given"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileIoTest, DevicesAreWrittenInPlace) {
  std::string error;
  EXPECT_TRUE(WriteFileReplacing("/dev/null", "discarded", error)) << error;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// "--dump /dev/stdout > run.log": the log's file stays the one the shell opened, and the
// written text follows what the log already holds instead of replacing it.
TEST_F(FileIoTest, AFileOpenedByAnotherDescriptorIsAppendedTo) {
  const std::string log = at("run.log");
  spit(log, "log line\n");
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);
  std::string error;
  EXPECT_TRUE(WriteFileReplacing("/dev/fd/" + std::to_string(fd), "dump\n", error)) << error;
  ::close(fd);
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(slurp(log), "log line\ndump\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"run.log"});
}

TEST_F(FileIoTest, FullDiskKeepsTheOldFileWhole) {
  if (!mountTiny("64k")) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string path = at("state.jsonl");
  const std::string old(20000, 'o');
  std::string error;
  ASSERT_TRUE(WriteFileReplacing(path, old, error)) << error;
  EXPECT_FALSE(WriteFileReplacing(path, std::string(200000, 'n'), error));
  EXPECT_EQ(error, "cannot write " + path + ": No space left on device");
  EXPECT_EQ(slurp(path), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"state.jsonl"});
}

TEST_F(FileIoTest, AbandonedWriterLeavesTargetAsItWas) {
  const std::string path = at("keep.txt");
  spit(path, "kept");
  {
    ReplacingFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Write("lost"));
  }
  EXPECT_EQ(slurp(path), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.txt"});
  ReplacingFileWriter unopened;
  EXPECT_FALSE(unopened.Write("x"));
  EXPECT_FALSE(unopened.Commit());
}

// Interrupted in the middle of writing two files, the process leaves neither temporary file
// behind, and the targets as they were.
TEST_F(FileIoTest, AnInterruptedWriteLeavesNoTemporaryFile) {
  spit(at("a.txt"), "old a");
  for (int signal : {SIGINT, SIGTERM}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RemoveTemporaryFilesOnSignal();
      ReplacingFileWriter a, b;
      if (a.Open(at("a.txt")) && a.Write("new a") && b.Open(at("b.txt")) && b.Write("new b"))
        std::raise(signal);
      _exit(0);  // not reached when the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(slurp(at("a.txt")), "old a");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.txt"});
  }
}

struct RefusedReadCase {
  const char* label;
  std::string path;
  const char* problem;
};
// Named by its label in test listings, not by its bytes.
void PrintTo(const RefusedReadCase& c, std::ostream* os) { *os << c.label; }

class RefusedRead : public FileIoTest, public testing::WithParamInterface<RefusedReadCase> {};

// Each of these would block, read without end or read a made-up size if it were opened as a
// plain stream.
TEST_P(RefusedRead, AtOpenWithOneLine) {
  const RefusedReadCase& c = GetParam();
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  spit(at("big"), std::string(1001, 'b'));
  const std::string path = c.path[0] == '/' ? c.path : at(c.path);
  const auto text = ReadRegularFile(path, 1000);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text, path + ": " + c.problem);
  EXPECT_EQ(text.error().file, path);
  EXPECT_EQ(text.error().rule, c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RefusedRead,
    testing::Values(
        RefusedReadCase{"endless_device", "/dev/zero",
                        "cannot read the file: it is not a regular file"},
        RefusedReadCase{"fifo", "fifo", "cannot read the file: it is not a regular file"},
        RefusedReadCase{"directory", "/tmp", "cannot read the file: it is a directory"},
        RefusedReadCase{"over_the_limit", "big",
                        "cannot read the file: it is larger than the limit of 1000 bytes"},
        RefusedReadCase{"missing", "missing", "cannot open the file: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileIoTest, ReadGivesTheWholeFileUpToTheLimit) {
  const std::string bytes = std::string("a\r\n\0b", 5) + std::string(5000, 'z');
  spit(at("f"), bytes);
  spit(at("empty"), "");
  auto text = ReadRegularFile(at("f"), bytes.size());
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, bytes) << "bytes as they are, at exactly the limit";
  text = ReadRegularFile(at("empty"), 0);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, "");
  // A file whose size the directory entry does not tell (procfs says 0) is still read whole.
  text = ReadRegularFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_NE(text->find("Name:"), std::string::npos);
}

}  // namespace

// The read-back stream: what it gives at every place equals the file's bytes, through small
// reads, reads larger than its buffer (read in parts side by side), seeks within and outside
// what is buffered, and the end of the file.
TEST_F(FileIoTest, AFileReadBufferGivesTheFileAsAStreamWould) {
  const size_t size = (size_t{20} << 20) + 12345;  // large reads split into several parts
  std::string bytes(size, '\0');
  for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 2654435761u) >> 13);
  spit(at("f"), bytes);
  FileReadBuffer file;
  ASSERT_TRUE(file.Open(at("f")));
  std::istream in(&file);
  auto readAndCompare = [&](size_t n, const char* step) {
    const auto from = static_cast<size_t>(in.tellg());
    std::string got(n, '\0');
    in.read(got.data(), static_cast<std::streamsize>(n));
    const size_t expected = std::min(n, size - from);
    ASSERT_EQ(static_cast<size_t>(in.gcount()), expected) << step;
    got.resize(expected);
    EXPECT_TRUE(got == bytes.substr(from, expected)) << step << " from " << from;
  };
  struct Step {
    const char* label;
    std::streamoff seek;  // -1: no seek
    std::ios_base::seekdir dir;
    size_t read;
  };
  const Step steps[] = {
      {"small from the start", -1, std::ios::beg, 10},
      {"larger than the buffer", -1, std::ios::beg, size_t{17} << 20},
      {"back within the buffer", -5, std::ios::cur, 5},
      {"across the buffer's end", 3, std::ios::beg, (size_t{1} << 20) + 100},
      {"a byte at a time", 0, std::ios::cur, 1},
      {"outside the buffer, then small", 9999999, std::ios::beg, 300},
      {"large, to the end", 1 << 20, std::ios::beg, size},
  };
  for (const Step& s : steps) {
    in.clear();
    if (s.seek != -1) in.seekg(s.seek, s.dir);
    readAndCompare(s.read, s.label);
  }
  EXPECT_TRUE(in.eof());
  in.clear();
  EXPECT_EQ(in.seekg(0, std::ios::end).tellg(), static_cast<std::streamoff>(size));
  EXPECT_EQ(in.get(), EOF);
  in.clear();
  in.seekg(100);
  EXPECT_EQ(file.in_avail(), static_cast<std::streamsize>(size - 100));
  EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[100]));

  // Only regular files open, and a FIFO without blocking.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  for (const std::string& refused :
       {at("fifo"), dir.string(), at("missing"), std::string("/dev/zero")})
    EXPECT_FALSE(FileReadBuffer().Open(refused)) << refused;
}
