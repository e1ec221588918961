// DiskFile (create, open, read, write with the cached offset, rename, backups, delete,
// parent directories, stored names), its failure messages, and DiskFileMap.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diskfile.h"
#include "testutil.h"

// Every seek the code under test issues goes through here (the build uses the 64-bit interface,
// so the library calls fseeko64 on every target), and is counted; while failseeks is set, each
// one fails as on a pipe.
static int seekcount = 0;
static bool failseeks = false;

extern "C" int fseeko64(FILE* stream, __off64_t off, int whence) {
  typedef int (*Real)(FILE*, __off64_t, int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fseeko64"));
  seekcount++;
  if (failseeks) {
    errno = ESPIPE;
    return -1;
  }
  return real(stream, off, whence);
}

// While honournonblocking is set, every positioned read on a descriptor with O_NONBLOCK fails as
// a read that would wait does on a regular file that honours the flag.
static bool honournonblocking = false;

extern "C" ssize_t pread64(int descriptor, void* buffer, size_t count, __off64_t offset) {
  typedef ssize_t (*Real)(int, void*, size_t, __off64_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pread64"));
  if (honournonblocking && (fcntl(descriptor, F_GETFL) & O_NONBLOCK) != 0) {
    errno = EAGAIN;
    return -1;
  }
  return real(descriptor, buffer, count, offset);
}

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const u64 kTwoTo63 = u64(1) << 63;

std::string Text(int error) { return std::strerror(error); }

mode_t Mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Stops the test program, rather than letting it wait for ever, when a call blocks.
class Watchdog {
 public:
  Watchdog() { alarm(20); }
  ~Watchdog() { alarm(0); }
};

// In dir: a FIFO, a link to it, a directory and a link to a regular file "plain".
void MakeNode(const ScratchDir& dir) {
  if (mkfifo((dir / "fifo").c_str(), 0644) != 0 || symlink("fifo", (dir / "fifolink").c_str()) != 0 ||
      mkdir((dir / "dir").c_str(), 0755) != 0 || symlink("plain", (dir / "link").c_str()) != 0) {
    throw std::runtime_error("cannot make the nodes");
  }
}

// A pipe, reachable by name through /proc/self/fd: a file on which every seek fails.
class Pipe {
 public:
  Pipe() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string ReadEnd() const { return "/proc/self/fd/" + std::to_string(fds_[0]); }
  std::string WriteEnd() const { return "/proc/self/fd/" + std::to_string(fds_[1]); }
  void Put(const std::string& data) {
    if (write(fds_[1], data.data(), data.size()) != ssize_t(data.size())) throw std::runtime_error("write");
  }
  std::string Take(size_t length) {
    std::string data(length, '\0');
    if (read(fds_[0], &data[0], length) != ssize_t(length)) throw std::runtime_error("read");
    return data;
  }

 private:
  int fds_[2];
};

// Sets the umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }

 private:
  mode_t saved_;
};

// ---------------------------------------------------------------------------------------------
// Create

TEST(DiskFileCreate, FullSizeWithTheLowByteOfTheSizeLast) {
  ScratchDir scratch;
  const u64 sizes[] = {0, 1, 255, 256, 1000, 65537};
  for (u64 size : sizes) {
    const std::string name = scratch / ("f" + std::to_string(size));
    DiskFile file;
    seekcount = 0;
    ASSERT_TRUE(file.Create(name, size)) << size;
    EXPECT_EQ(seekcount, size == 0 ? 0 : 1) << "size " << size << ": one seek, none for 0";
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.FileName(), name);
    EXPECT_EQ(file.FileSize(), size);
    // The cached offset is the size: a write there needs no seek.
    ASSERT_TRUE(file.Write(size, "xyz", 3));
    EXPECT_EQ(seekcount, size == 0 ? 0 : 1) << "size " << size;
    EXPECT_EQ(file.FileSize(), size + 3);
    file.Close();
    EXPECT_FALSE(file.IsOpen());

    const std::string content = ReadFile(name);
    ASSERT_EQ(content.size(), size + 3);
    std::string expected(size, '\0');
    if (size > 0) expected[size - 1] = char(size & 0xFF);
    EXPECT_EQ(content, expected + "xyz") << "size " << size;
  }
}

TEST(DiskFileCreate, ThousandBytesEndInE8) {
  ScratchDir scratch;
  DiskFile file;
  ASSERT_TRUE(file.Create(scratch / "k", 1000));
  file.Close();
  const std::string content = ReadFile(scratch / "k");
  ASSERT_EQ(content.size(), 1000u);
  EXPECT_EQ(static_cast<unsigned char>(content[999]), 0xE8);
  EXPECT_EQ(content.substr(0, 999), std::string(999, '\0'));
}

TEST(DiskFileCreate, TruncatesAnExistingFile) {
  ScratchDir scratch;
  const std::string name = scratch / "t";
  struct Case { u64 size; std::string expected; } cases[] = {
      {0, ""},
      {10, std::string(9, '\0') + "\x0A"},
  };
  for (const auto& c : cases) {
    WriteFile(name, std::string(500, 'q'));
    DiskFile file;
    ASSERT_TRUE(file.Create(name, c.size));
    file.Close();
    EXPECT_EQ(ReadFile(name), c.expected) << "size " << c.size;
  }
}

TEST(DiskFileCreate, MakesTheMissingParentDirectoriesWithMode0755) {
  ScratchDir scratch;
  Umask mask(0);
  ASSERT_EQ(mkdir((scratch / "a").c_str(), 0700), 0);
  DiskFile file;
  ASSERT_TRUE(file.Create(scratch / "a/b/c/name", 5));
  file.Close();
  EXPECT_EQ(Mode(scratch / "a") & 07777, 0700u);  // an existing directory is left alone
  EXPECT_TRUE(S_ISDIR(Mode(scratch / "a/b")));
  EXPECT_EQ(Mode(scratch / "a/b") & 07777, 0755u);
  EXPECT_TRUE(S_ISDIR(Mode(scratch / "a/b/c")));
  EXPECT_EQ(Mode(scratch / "a/b/c") & 07777, 0755u);
  EXPECT_EQ(ReadFile(scratch / "a/b/c/name").size(), 5u);
}

TEST(DiskFileCreate, FailureMessages) {
  ScratchDir scratch;
  ASSERT_EQ(mkdir((scratch / "dir").c_str(), 0755), 0);
  WriteFile(scratch / "plain", "x");

  struct Case { std::string name; u64 size; std::string message; bool left; } cases[] = {
      // cannot open for writing: a directory of that name
      {scratch / "dir", 10, "Could not create " + (scratch / "dir") + ": " + Text(EISDIR) + "\n", true},
      // a directory that cannot be made: a regular file is in the way
      {scratch / "plain/sub/f", 10,
       "Could not create the " + (scratch / "plain/sub") + " directory: " + Text(ENOTDIR) + "\n", false},
      {scratch / "plain/f", 10, "Could not create " + (scratch / "plain/f") + ": " + Text(ENOTDIR) + "\n", false},
      // too large: the file is closed and removed
      {scratch / "huge", kTwoTo63, "Requested file size for " + (scratch / "huge") + " is too large.\n", false},
      {scratch / "huge", ~u64(0), "Requested file size for " + (scratch / "huge") + " is too large.\n", false},
  };
  for (const auto& c : cases) {
    DiskFile file;
    CaptureStderr();
    EXPECT_FALSE(file.Create(c.name, c.size));
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.FileName(), c.name);  // set before anything can fail
    EXPECT_EQ(file.FileSize(), c.size);
    EXPECT_EQ(Exists(c.name), c.left) << c.name;
  }
}

TEST(DiskFileCreate, EndOfFileThatCannotBeSet) {
  ScratchDir scratch;
  // The system refuses the byte at the end: the file-size limit of the process.
  {
    const std::string name = scratch / "limited";
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    limit.rlim_cur = 4096;
    void (*oldhandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    DiskFile file;
    CaptureStderr();
    bool created = file.Create(name, 1 << 20);
    std::string message = GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldhandler);
    EXPECT_FALSE(created);
    EXPECT_EQ(message, "Could not set end of file of " + name + ": " + Text(EFBIG) + "\n");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(Exists(name)) << "the file is removed";
  }
  // The seek fails: a pipe.
  {
    Pipe pipe;
    DiskFile file;
    CaptureStderr();
    EXPECT_FALSE(file.Create(pipe.WriteEnd(), 1000));
    EXPECT_EQ(GetCapturedStderr(),
              "Could not set end of file of " + pipe.WriteEnd() + ": " + Text(ESPIPE) + "\n");
    EXPECT_FALSE(file.IsOpen());
  }
  // A FIFO that nobody reads: the create fails at once instead of waiting for a reader.
  {
    ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0644), 0);
    DiskFile file;
    Watchdog watchdog;
    CaptureStderr();
    EXPECT_FALSE(file.Create(scratch / "fifo", 10));
    EXPECT_EQ(GetCapturedStderr(), "Could not create " + (scratch / "fifo") + ": " + Text(ENXIO) + "\n");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(S_ISFIFO(Mode(scratch / "fifo"))) << "the FIFO stays";
  }
  // Size 0 issues no seek, so it succeeds on the pipe.
  {
    Pipe pipe;
    DiskFile file;
    EXPECT_TRUE(file.Create(pipe.WriteEnd(), 0));
  }
}

// ---------------------------------------------------------------------------------------------
// Open, OpenExisting, Reopen, Close

TEST(DiskFileOpen, OpenStatesTheSizeAndStartsAtZero) {
  ScratchDir scratch;
  const std::string name = scratch / "o";
  WriteFile(name, "0123456789");
  DiskFile file;
  seekcount = 0;
  ASSERT_TRUE(file.Open(name, 7));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.FileSize(), 7u);  // the caller's size, not the size on disk
  char buffer[4];
  ASSERT_TRUE(file.Read(0, buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(seekcount, 0);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  file.Close();  // closing twice is harmless
  EXPECT_EQ(file.FileName(), name);
}

TEST(DiskFileOpen, FailuresAndSizes) {
  ScratchDir scratch;
  {
    DiskFile file;
    CaptureStderr();
    EXPECT_FALSE(file.Open(scratch / "missing", 5));
    EXPECT_EQ(GetCapturedStderr(), "") << "a missing file is reported by the caller";
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.FileName(), scratch / "missing");
    EXPECT_EQ(file.FileSize(), 5u);
  }
  WriteFile(scratch / "x", "abc");
  for (u64 size : {kTwoTo63, ~u64(0)}) {
    DiskFile file;
    CaptureStderr();
    EXPECT_FALSE(file.Open(scratch / "x", size));
    EXPECT_EQ(GetCapturedStderr(), "File size for " + (scratch / "x") + " is too large.\n");
    EXPECT_FALSE(file.IsOpen());
  }
  {
    DiskFile file;
    EXPECT_TRUE(file.Open(scratch / "x", kTwoTo63 - 1));  // just below the bound
  }
}

// Every kind of file by name, and whether each is a regular file to read: a plain file of
// "data" and the links and nodes of MakeNode in a scratch directory, devices, and the read end of
// a pipe holding "piped".
struct KindCase {
  std::string name;
  bool regular;
};
struct KindsOfFile {
  KindsOfFile() {
    WriteFile(scratch / "plain", "data");
    MakeNode(scratch);
    pipe.Put("piped");
  }
  std::vector<KindCase> Cases() const {
    return {
        {scratch / "plain", true},
        {scratch / "link", true},     // a link to a regular file is that file
        {scratch / "fifo", false},    // nobody writes to it: an open that waited would never end
        {scratch / "fifolink", false},
        {scratch / "dir", false},
        {scratch / "missing", false},
        {"/dev/null", false},
        {"/dev/zero", false},
        {pipe.ReadEnd(), false},
    };
  }
  ScratchDir scratch;
  Pipe pipe;
};

TEST(DiskFileOpen, OnlyRegularFilesAreOpenedForReading) {
  KindsOfFile kinds;
  Watchdog watchdog;
  for (const KindCase& c : kinds.Cases()) {
    for (bool existing : {false, true}) {
      DiskFile file;
      CaptureStderr();
      const bool opened = existing ? file.OpenExisting(c.name) : file.Open(c.name, 4);
      EXPECT_EQ(GetCapturedStderr(), "") << c.name;
      EXPECT_EQ(opened, c.regular) << c.name << (existing ? " (OpenExisting)" : " (Open)");
      EXPECT_EQ(file.IsOpen(), c.regular) << c.name;
      EXPECT_EQ(file.FileName(), c.name);
    }
  }
  EXPECT_EQ(kinds.pipe.Take(5), "piped") << "nothing was read from the pipe";
}

TEST(DiskFileOpen, OpenExistingAndReopenTakeTheSizeOnDisk) {
  ScratchDir scratch;
  const std::string name = scratch / "e";
  WriteFile(name, "12345");
  DiskFile file;
  ASSERT_TRUE(file.OpenExisting(name));
  EXPECT_EQ(file.FileSize(), 5u);
  file.Close();
  WriteFile(name, "123456789");
  ASSERT_TRUE(file.Reopen());
  EXPECT_EQ(file.FileSize(), 9u);
  EXPECT_EQ(file.FileName(), name);
  file.Close();

  DiskFile missing;
  CaptureStderr();
  EXPECT_FALSE(missing.OpenExisting(scratch / "nothing"));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(missing.FileSize(), 0u);
  EXPECT_FALSE(missing.IsOpen());
}

// ReadOnce reads only regular files, never waits on another kind, and reads nothing from it.
TEST(DiskFileReadOnce, OnlyRegularFilesAreRead) {
  KindsOfFile kinds;
  Watchdog watchdog;
  for (const KindCase& c : kinds.Cases()) {
    DiskFile file;
    std::string buffer(4, '-');
    CaptureStderr();
    EXPECT_EQ(file.ReadOnce(c.name, 4, &buffer[0]), c.regular) << c.name;
    EXPECT_EQ(GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(buffer, c.regular ? "data" : "----") << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
    EXPECT_EQ(file.FileName(), c.name);
    EXPECT_EQ(file.FileSize(), 4u);
  }
  EXPECT_EQ(kinds.pipe.Take(5), "piped") << "nothing was read from the pipe";
}

// A regular file that honours O_NONBLOCK is read all the same: the read waits.
TEST(DiskFileReadOnce, AFileThatHonoursNonBlockingIsWaitedFor) {
  ScratchDir scratch;
  WriteFile(scratch / "f", "data");
  DiskFile file;
  std::string buffer(4, '-');
  honournonblocking = true;
  CaptureStderr();
  const bool read = file.ReadOnce(scratch / "f", 4, &buffer[0]);
  honournonblocking = false;
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(read);
  EXPECT_EQ(buffer, "data");
}

// The stated size is read whatever the file has grown to; a file that has shrunk below it
// fails as a read at its end does, and the file read is known by its device and inode.
TEST(DiskFileReadOnce, ReadsTheStatedSize) {
  ScratchDir scratch;
  const std::string name = scratch / "f";
  WriteFile(name, "0123456789");
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  DiskFile file;
  std::string buffer(6, '-');
  ASSERT_TRUE(file.ReadOnce(name, 6, &buffer[0]));
  EXPECT_EQ(buffer, "012345");
  EXPECT_EQ(file.Identity(), std::make_pair(st.st_dev, st.st_ino));

  buffer.assign(12, '-');
  CaptureStderr();
  EXPECT_FALSE(file.ReadOnce(name, 12, &buffer[0]));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not read 12 bytes from " + name + " at offset 0: " + Text(0) + "\n");
  EXPECT_FALSE(file.IsOpen());
  // What Open and Read say of the same file.
  DiskFile opened;
  ASSERT_TRUE(opened.Open(name, 12));
  CaptureStderr();
  EXPECT_FALSE(opened.Read(0, &buffer[0], 12));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not read 12 bytes from " + name + " at offset 0: " + Text(0) + "\n");
}

// ---------------------------------------------------------------------------------------------
// Read and Write with the cached offset

TEST(DiskFileTransfer, SequentialReadsIssueNoSeek) {
  ScratchDir scratch;
  const std::string name = scratch / "r";
  const std::string data = RandomBytes(1000, 3);
  WriteFile(name, data);
  DiskFile file;
  ASSERT_TRUE(file.Open(name, data.size()));
  seekcount = 0;
  struct Step { u64 offset; size_t length; int seeks; } steps[] = {
      {0, 100, 0},    // right after Open the cached offset is 0
      {100, 100, 0},  // starts where the last ended
      {200, 0, 0},
      {200, 300, 0},
      {50, 10, 1},    // elsewhere: one seek
      {60, 10, 1},
      {0, 1000, 2},
      {1000, 0, 2},
      {999, 1, 3},
  };
  for (const auto& s : steps) {
    std::string buffer(s.length, '\0');
    ASSERT_TRUE(file.Read(s.offset, &buffer[0], s.length)) << s.offset;
    EXPECT_EQ(buffer, data.substr(s.offset, s.length)) << s.offset;
    EXPECT_EQ(seekcount, s.seeks) << "after reading at " << s.offset;
  }
}

TEST(DiskFileTransfer, NoSeekIsIssuedWhileTheAccessIsSequential) {
  // With every seek failing, as on a pipe, reads and writes that go on where the last ended
  // still work. Only a regular file is opened for reading, so the reads fail their seeks
  // through the hook; the writes go to a pipe.
  ScratchDir scratch;
  const std::string name = scratch / "sequential";
  WriteFile(name, "abcdefghij");
  DiskFile reader;
  ASSERT_TRUE(reader.Open(name, 10));
  failseeks = true;
  char buffer[5];
  bool first = reader.Read(0, buffer, 5);
  bool second = reader.Read(5, buffer, 5);
  CaptureStderr();
  bool elsewhere = reader.Read(3, buffer, 2);
  std::string message = GetCapturedStderr();
  failseeks = false;
  EXPECT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::string(buffer, 5), "fghij");
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(message, "Could not read 2 bytes from " + name + " at offset 3: " + Text(ESPIPE) + "\n");
  reader.Close();

  Pipe pipe;
  DiskFile writer;
  ASSERT_TRUE(writer.Create(pipe.WriteEnd(), 0));
  ASSERT_TRUE(writer.Write(0, "12345", 5));
  ASSERT_TRUE(writer.Write(5, "678", 3));
  EXPECT_EQ(writer.FileSize(), 8u);
  CaptureStderr();
  EXPECT_FALSE(writer.Write(2, "zz", 2));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not write 2 bytes to " + pipe.WriteEnd() + " at offset 2: " + Text(ESPIPE) + "\n");
  writer.Close();
  EXPECT_EQ(pipe.Take(8), "12345678");
}

TEST(DiskFileTransfer, WriteBeyondTheEndRaisesTheSize) {
  ScratchDir scratch;
  const std::string name = scratch / "w";
  DiskFile file;
  ASSERT_TRUE(file.Create(name, 400));
  const std::string hundred = RandomBytes(100, 9);
  seekcount = 0;
  ASSERT_TRUE(file.Write(500, hundred.data(), 100));
  EXPECT_EQ(seekcount, 1);
  EXPECT_EQ(file.FileSize(), 600u);
  ASSERT_TRUE(file.Write(0, "head", 4));  // inside the file: the size stays
  EXPECT_EQ(file.FileSize(), 600u);
  EXPECT_EQ(seekcount, 2);
  ASSERT_TRUE(file.Write(4, "more", 4));  // where the last ended: no seek
  EXPECT_EQ(seekcount, 2);
  ASSERT_TRUE(file.Write(600, "!", 1));
  EXPECT_EQ(file.FileSize(), 601u);
  file.Close();

  std::string expected(601, '\0');
  expected.replace(0, 8, "headmore");
  expected[399] = char(400 & 0xFF);
  expected.replace(500, 100, hundred);
  expected[600] = '!';
  EXPECT_EQ(ReadFile(name), expected);
}

TEST(DiskFileTransfer, ReadPastTheEndFailsAndTheNextReadSeeksAgain) {
  ScratchDir scratch;
  const std::string name = scratch / "short";
  WriteFile(name, std::string(50, 'a'));
  DiskFile file;
  ASSERT_TRUE(file.Open(name, 50));
  std::vector<char> buffer(100);
  CaptureStderr();
  EXPECT_FALSE(file.Read(0, buffer.data(), 100));
  // A short read sets no error number: the platform's text for 0.
  EXPECT_EQ(GetCapturedStderr(), "Could not read 100 bytes from " + name + " at offset 0: " + Text(0) + "\n");
  EXPECT_TRUE(file.IsOpen());
  // The stream's position is not known after a failed transfer; the next access seeks.
  seekcount = 0;
  ASSERT_TRUE(file.Read(0, buffer.data(), 50));
  EXPECT_EQ(seekcount, 1);
  EXPECT_EQ(std::string(buffer.data(), 50), std::string(50, 'a'));
  CaptureStderr();
  EXPECT_FALSE(file.Read(40, buffer.data(), 20));
  EXPECT_EQ(GetCapturedStderr(), "Could not read 20 bytes from " + name + " at offset 40: " + Text(0) + "\n");
}

// Transfers of 16 KiB and more away from the stream's position go straight to the descriptor:
// no seek, and the stream goes on from where it stood.

TEST(DiskFileTransfer, LongReadsAwayFromThePositionIssueNoSeek) {
  ScratchDir scratch;
  const std::string name = scratch / "long";
  const std::string data = RandomBytes(200000, 21);
  WriteFile(name, data);
  DiskFile file;
  ASSERT_TRUE(file.Open(name, data.size()));
  seekcount = 0;
  struct Step { u64 offset; size_t length; int seeks; } steps[] = {
      {0, 100, 0},
      {150001, 16384, 0},  // long and elsewhere: straight from the descriptor
      {100, 50, 0},        // the stream goes on where it stood
      {7, 65537, 0},
      {150, 16383, 0},     // one byte short of long, but where the stream stands anyway
      {3, 16383, 1},       // short and elsewhere: one seek
      {183616, 16384, 1},  // up to the end
      {16386, 20000, 1},   // long, where the stream stands: from the stream
      {36386, 1, 1},
  };
  for (const auto& s : steps) {
    std::string buffer(s.length, '\0');
    ASSERT_TRUE(file.Read(s.offset, &buffer[0], s.length)) << s.offset;
    EXPECT_TRUE(buffer == data.substr(s.offset, s.length)) << s.offset;
    EXPECT_EQ(seekcount, s.seeks) << "after reading at " << s.offset;
  }
  // Past the end: no error number, as for a short read from the stream; the stream stays usable.
  std::string buffer(16384, '\0');
  CaptureStderr();
  EXPECT_FALSE(file.Read(190000, &buffer[0], buffer.size()));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not read 16384 bytes from " + name + " at offset 190000: " + Text(0) + "\n");
  ASSERT_TRUE(file.Read(36387, &buffer[0], 10));
  EXPECT_EQ(buffer.substr(0, 10), data.substr(36387, 10));
  EXPECT_EQ(seekcount, 1);
}

TEST(DiskFileTransfer, LongWritesAwayFromThePositionIssueNoSeek) {
  ScratchDir scratch;
  const std::string name = scratch / "long";
  const std::string data = RandomBytes(100000, 22);
  DiskFile file;
  ASSERT_TRUE(file.Create(name, 0));
  seekcount = 0;
  std::string expected;
  struct Step { u64 offset; size_t length; u64 size; } steps[] = {
      {0, 100, 100},
      {50000, 16384, 66384},  // long and elsewhere: straight to the descriptor, the size raised
      {100, 16384, 66384},    // the stream goes on where it stood
      {20000, 20001, 66384},
      {16484, 10, 66384},
      {66384, 16384, 82768},  // long, at the end but away from the stream
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(file.Write(s.offset, data.data() + s.offset, s.length)) << s.offset;
    EXPECT_EQ(file.FileSize(), s.size) << s.offset;
    if (expected.size() < s.offset + s.length) expected.resize(s.offset + s.length, '\0');
    expected.replace(s.offset, s.length, data.substr(s.offset, s.length));
  }
  EXPECT_EQ(seekcount, 0);
  file.Close();
  EXPECT_TRUE(ReadFile(name) == expected);
}

TEST(DiskFileTransfer, LongWritesAwayFromThePositionFailWithTheSystemsReason) {
  const std::string block(16384, 'x');
  Pipe pipe;
  DiskFile piped;
  ASSERT_TRUE(piped.Create(pipe.WriteEnd(), 0));
  CaptureStderr();
  EXPECT_FALSE(piped.Write(5, block.data(), block.size()));
  EXPECT_EQ(GetCapturedStderr(), "Could not write 16384 bytes to " + pipe.WriteEnd() +
                                     " at offset 5: " + Text(ESPIPE) + "\n");
  DiskFile full;
  ASSERT_TRUE(full.Create("/dev/full", 0));
  CaptureStderr();
  EXPECT_FALSE(full.Write(1, block.data(), block.size()));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not write 16384 bytes to /dev/full at offset 1: " + Text(ENOSPC) + "\n");
}

TEST(DiskFileTransfer, LongTransfersBeyondFourGibibytes) {
  ScratchDir scratch;
  const std::string name = scratch / "sparse";
  const u64 where = 5ull * 1024 * 1024 * 1024;
  const std::string data = RandomBytes(16384, 23);
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(name, where + data.size()));
    seekcount = 0;
    ASSERT_TRUE(file.Write(where, data.data(), data.size()));
    EXPECT_EQ(seekcount, 0);
  }
  DiskFile file;
  ASSERT_TRUE(file.OpenExisting(name));
  std::string buffer(100 + data.size(), 'x');
  ASSERT_TRUE(file.Read(where - 100, &buffer[0], buffer.size()));
  EXPECT_EQ(seekcount, 0);
  EXPECT_TRUE(buffer == std::string(100, '\0') + data);
}

TEST(DiskFileTransfer, OffsetsOfTwoTo63AndMoreAreRefused) {
  ScratchDir scratch;
  const std::string name = scratch / "big";
  DiskFile file;
  ASSERT_TRUE(file.Create(name, 10));
  char buffer[8] = {};
  struct Case { u64 offset; const char* printed; } cases[] = {
      {kTwoTo63, "9223372036854775808"},
      {~u64(0), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    seekcount = 0;
    CaptureStderr();
    EXPECT_FALSE(file.Write(c.offset, buffer, 8));
    EXPECT_EQ(GetCapturedStderr(), "Could not write 8 bytes to " + name + " at offset " + c.printed + "\n");
    EXPECT_EQ(file.FileSize(), 10u);
    EXPECT_EQ(seekcount, 0);
  }
  file.Close();
  ASSERT_TRUE(file.Open(name, 10));
  for (const auto& c : cases) {
    CaptureStderr();
    EXPECT_FALSE(file.Read(c.offset, buffer, 8));
    EXPECT_EQ(GetCapturedStderr(), "Could not read 8 bytes from " + name + " at offset " + c.printed + "\n");
  }
  // Large offsets below the bound are printed whole too (also on 32-bit ARM).
  CaptureStderr();
  EXPECT_FALSE(file.Read(5000000000ull, buffer, 3));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not read 3 bytes from " + name + " at offset 5000000000: " + Text(0) + "\n");
}

TEST(DiskFileTransfer, WriteToAFileOpenedForReadingFails) {
  ScratchDir scratch;
  const std::string name = scratch / "ro";
  WriteFile(name, "abc");
  DiskFile file;
  ASSERT_TRUE(file.Open(name, 3));
  CaptureStderr();
  EXPECT_FALSE(file.Write(0, "xy", 2));
  EXPECT_EQ(GetCapturedStderr(), "Could not write 2 bytes to " + name + " at offset 0: " + Text(EBADF) + "\n");
  EXPECT_EQ(file.FileSize(), 3u);
}

TEST(DiskFileTransfer, AFullDiskFailsTheWriteItself) {
  // /dev/full takes the bytes into the stdio buffer and refuses them when they are flushed:
  // the write must report it, since nothing later would.
  DiskFile file;
  ASSERT_TRUE(file.Create("/dev/full", 0));
  CaptureStderr();
  EXPECT_FALSE(file.Write(0, "abc", 3));
  EXPECT_EQ(GetCapturedStderr(), "Could not write 3 bytes to /dev/full at offset 0: " + Text(ENOSPC) + "\n");
}

TEST(DiskFileTransfer, ReadsBeyondFourGibibytes) {
  ScratchDir scratch;
  const std::string name = scratch / "sparse";
  const u64 where = 5ull * 1024 * 1024 * 1024;
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(name, where + 4));
    ASSERT_TRUE(file.Write(where, "tail", 4));
    EXPECT_EQ(file.FileSize(), where + 4);
  }
  DiskFile file;
  ASSERT_TRUE(file.OpenExisting(name));
  EXPECT_EQ(file.FileSize(), where + 4);
  char buffer[5];
  ASSERT_TRUE(file.Read(where - 1, buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), std::string("\0tail", 5));
}

TEST(DiskFileMove, TheHandleMovesWithTheObject) {
  ScratchDir scratch;
  WriteFile(scratch / "m", "moved");
  std::vector<DiskFile> files;
  DiskFile original;
  ASSERT_TRUE(original.Open(scratch / "m", 5));
  files.push_back(std::move(original));
  EXPECT_FALSE(original.IsOpen());
  files.emplace_back();
  files.emplace_back();  // the vector grows and moves its elements
  ASSERT_TRUE(files[0].IsOpen());
  EXPECT_EQ(files[0].FileName(), scratch / "m");
  char buffer[5];
  ASSERT_TRUE(files[0].Read(0, buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "moved");
  DiskFile other;
  other = std::move(files[0]);
  EXPECT_TRUE(other.IsOpen());
  EXPECT_FALSE(files[0].IsOpen());
}

// ---------------------------------------------------------------------------------------------
// Rename, RenameToBackup, Delete

TEST(DiskFileRename, ReplacesAnExistingTarget) {
  ScratchDir scratch;
  WriteFile(scratch / "src", "source");
  WriteFile(scratch / "dst", "old target");
  DiskFile file;
  ASSERT_TRUE(file.OpenExisting(scratch / "src"));
  file.Close();
  ASSERT_TRUE(file.Rename(scratch / "dst"));
  EXPECT_EQ(file.FileName(), scratch / "dst");
  EXPECT_EQ(ReadFile(scratch / "dst"), "source");
  EXPECT_FALSE(Exists(scratch / "src"));
}

TEST(DiskFileRename, FailureMessages) {
  ScratchDir scratch;
  WriteFile(scratch / "src", "s");
  WriteFile(scratch / "plain", "p");
  struct Case { std::string from, to; } cases[] = {
      {scratch / "missing", scratch / "anything"},  // no source
      {scratch / "src", scratch / "plain/x"},       // the target path runs through a non-directory
      {scratch / "src", scratch / "nodir/x"},       // the target's directory does not exist
  };
  for (const auto& c : cases) {
    DiskFile file;
    file.Open(c.from, 1);
    file.Close();
    CaptureStderr();
    EXPECT_FALSE(file.Rename(c.to));
    EXPECT_EQ(GetCapturedStderr(), c.from + " cannot be renamed to " + c.to + "\n");
    EXPECT_EQ(file.FileName(), c.from);
  }
  EXPECT_EQ(ReadFile(scratch / "src"), "s");
}

TEST(DiskFileRenameToBackup, TakesTheFirstFreeNumber) {
  ScratchDir scratch;
  const std::string name = scratch / "data.bin";
  struct Case { std::vector<std::string> present; std::string expected; } cases[] = {
      {{}, name + ".1"},
      {{name + ".1", name + ".2"}, name + ".3"},
      {{name + ".2"}, name + ".1"},
      {{name + ".1", name + ".3"}, name + ".2"},
  };
  for (const auto& c : cases) {
    for (const auto& p : c.present) WriteFile(p, "older");
    WriteFile(name, "current");
    DiskFile file;
    file.OpenExisting(name);
    file.Close();
    ASSERT_TRUE(file.RenameToBackup());
    EXPECT_EQ(file.FileName(), c.expected);
    EXPECT_EQ(ReadFile(c.expected), "current");
    EXPECT_FALSE(Exists(name));
    for (const auto& p : c.present) EXPECT_EQ(ReadFile(p), "older");
    for (const auto& p : c.present) unlink(p.c_str());
    unlink(c.expected.c_str());
  }
  // Anything of that name counts as taken, a directory too.
  ASSERT_EQ(mkdir((name + ".1").c_str(), 0755), 0);
  WriteFile(name, "current");
  DiskFile file;
  file.OpenExisting(name);
  file.Close();
  ASSERT_TRUE(file.RenameToBackup());
  EXPECT_EQ(file.FileName(), name + ".2");
}

// A path of exactly the given length below the scratch directory, its directories made.
std::string PathOfLength(const ScratchDir& scratch, size_t length) {
  std::string path = scratch.Path();
  while (length - path.size() > 250) {
    path += "/" + std::string(200, 'd');
    if (!Exists(path) && mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir");
  }
  path += "/" + std::string(length - path.size() - 1, 'f');
  if (path.size() != length) throw std::runtime_error("length");
  return path;
}

TEST(DiskFileRenameToBackup, CandidatesUpTo4095CharactersAreUsedWhole) {
  ScratchDir scratch;
  // The candidate is the name and ".1": a name of 4093 characters gives 4095.
  const std::string name = PathOfLength(scratch, 4093);
  WriteFile(name, "long");
  DiskFile file;
  file.OpenExisting(name);
  file.Close();
  ASSERT_TRUE(file.RenameToBackup());
  EXPECT_EQ(file.FileName(), name + ".1");
  EXPECT_EQ(file.FileName().size(), 4095u);
  EXPECT_EQ(ReadFile(name + ".1"), "long");

  // 4096 characters are refused, before anything is looked up.
  const std::string longer = PathOfLength(scratch, 4094);
  DiskFile refused;
  refused.Open(longer, 0);
  CaptureStderr();
  EXPECT_FALSE(refused.RenameToBackup());
  EXPECT_EQ(GetCapturedStderr(), longer + " pathlength is more than 4095.\n");
  EXPECT_EQ(refused.FileName(), longer);
}

TEST(DiskFileRenameToBackup, AFailingRenameIsReported) {
  ScratchDir scratch;
  DiskFile file;
  file.Open(scratch / "gone", 0);
  CaptureStderr();
  EXPECT_FALSE(file.RenameToBackup());
  EXPECT_EQ(GetCapturedStderr(), (scratch / "gone") + " cannot be renamed to " + (scratch / "gone") + ".1\n");
}

TEST(DiskFileDelete, Cases) {
  ScratchDir scratch;
  WriteFile(scratch / "doomed", "x");
  {
    DiskFile file;
    file.OpenExisting(scratch / "doomed");
    file.Close();
    CaptureStderr();
    EXPECT_TRUE(file.Delete());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_FALSE(Exists(scratch / "doomed"));
  }
  {
    DiskFile file;
    CaptureStderr();
    EXPECT_FALSE(file.Delete());  // an empty name
    EXPECT_EQ(GetCapturedStderr(), "Cannot delete \n");
  }
  {
    DiskFile file;
    file.Open(scratch / "missing", 0);
    CaptureStderr();
    EXPECT_FALSE(file.Delete());
    EXPECT_EQ(GetCapturedStderr(), "Cannot delete " + (scratch / "missing") + "\n");
  }
}

// ---------------------------------------------------------------------------------------------
// MakeParentDirectories

TEST(MakeParentDirectories, Cases) {
  ScratchDir scratch;
  Umask mask(0);
  WriteFile(scratch / "plain", "p");
  // Nothing to make.
  EXPECT_TRUE(DiskFile::MakeParentDirectories("name"));
  EXPECT_TRUE(DiskFile::MakeParentDirectories("/name"));  // the parent is the root
  EXPECT_TRUE(DiskFile::MakeParentDirectories(scratch / "x"));
  EXPECT_TRUE(DiskFile::MakeParentDirectories(scratch / "plain/x"));  // anything of that name will do
  // Outermost first, each with mode 0755.
  EXPECT_TRUE(DiskFile::MakeParentDirectories(scratch / "p/q/r/file"));
  for (const char* dir : {"p", "p/q", "p/q/r"}) {
    EXPECT_TRUE(S_ISDIR(Mode(scratch / dir))) << dir;
    EXPECT_EQ(Mode(scratch / dir) & 07777, 0755u) << dir;
  }
  EXPECT_FALSE(Exists(scratch / "p/q/r/file"));
  // A path ending in a slash makes the directory itself.
  EXPECT_TRUE(DiskFile::MakeParentDirectories(scratch / "s/t/"));
  EXPECT_TRUE(S_ISDIR(Mode(scratch / "s/t")));
  // A doubled separator names the directory made just before it once more: it counts as made.
  EXPECT_TRUE(DiskFile::MakeParentDirectories(scratch / "u//v/file"));
  EXPECT_TRUE(S_ISDIR(Mode(scratch / "u/v")));
  EXPECT_TRUE(DiskFile::MakeParentDirectories(scratch / "w//file"));
  EXPECT_TRUE(S_ISDIR(Mode(scratch / "w")));
  // Without a slash the last backslash separates.
  {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
    bool made = DiskFile::MakeParentDirectories("back\\name");
    bool isdir = S_ISDIR(Mode(scratch / "back"));
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_TRUE(made);
    EXPECT_TRUE(isdir);
  }
  // A regular file in the way.
  CaptureStderr();
  EXPECT_FALSE(DiskFile::MakeParentDirectories(scratch / "plain/a/b/c"));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not create the " + (scratch / "plain/a") + " directory: " + Text(ENOTDIR) + "\n");
}

// ---------------------------------------------------------------------------------------------
// SanitiseStoredName

TEST(SanitiseStoredName, Table) {
  struct Case { std::string stored; std::string local; } cases[] = {
      {"dir\\sub\\a\t", "dir/sub/a09"},
      {"plain.bin", "plain.bin"},
      {std::string("a\0b", 3), "a00b"},
      {"\x01\x0A\x1F", "010A1F"},
      {"\x7F", "\x7F"},
      {"caf\xC3\xA9 \x80\xFF", "caf\xC3\xA9 \x80\xFF"},  // 0x80 and above are copied
      {"../x", "x"},
      {"..\\x", "x"},
      {"a/../b", "a/b"},
      {"a\\..\\b", "a/b"},
      {"../../etc/passwd", "etc/passwd"},
      {"..\\..\\..\\x", "x"},
      {"x/../../y", "x/y"},
      {"a/..", "a"},
      {"..", ""},
      {"../", ""},
      {"../..", ""},
      {"/../x", "/x"},
      {"...", "..."},          // only exactly ".." goes
      {"..a/b..", "..a/b.."},
      {". ./x", ". ./x"},
      {"./x", "x"},            // "." and empty components go too
      {"a//b", "a/b"},
      {"sub//x", "sub/x"},
      {"sub/./x", "sub/x"},
      {"sub\\.\\\\x", "sub/x"},
      {"a/", "a"},
      {"a/.", "a"},
      {".", ""},
      {"/./x", "/x"},
      {"//x", "/x"},
      {"/abs/x", "/abs/x"},    // the rule keeps a leading '/' (an empty first component)
      {"\\abs\\x", "/abs/x"},
      {"\x2E\x2E\x2Fx", "x"},
      {"\x01../x", "01../x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiskFile::SanitiseStoredName(c.stored), c.local) << "stored \"" << c.stored << "\"";
  }
}

// Folds a path lexically ("." and empty components dropped, ".." climbs).
std::vector<std::string> Fold(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      else parts.push_back("<above the root>");
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

TEST(SanitiseStoredName, HostileNamesStayBelowTheBase) {
  const std::string base = "/base/dir/";
  const std::vector<std::string> basefolded = Fold(base);
  const char* hostile[] = {
      "../x", "..\\x", "a/../b", "a\\..\\b", "/abs/x", "\\abs\\x", "../../../../etc/passwd",
      "..\\..\\..\\etc\\passwd", "a/../../b", "a/b/../../../c", "./../x", "//../x", "..//..//x",
      "..", "../", "/..", "/../..", "x/..", ".\\..\\x", "a/./../..", "....//x", "\x01/../x",
  };
  for (const char* name : hostile) {
    const std::string local = DiskFile::SanitiseStoredName(name);
    // No component is "..".
    EXPECT_EQ(("/" + local + "/").find("/../"), std::string::npos) << name << " gave " << local;
    // Joined to the base path as the repairer joins it, the name stays below the base.
    std::vector<std::string> folded = Fold(base + local);
    ASSERT_GE(folded.size(), basefolded.size()) << name << " gave " << local;
    EXPECT_TRUE(std::equal(basefolded.begin(), basefolded.end(), folded.begin()))
        << name << " gave " << local << ", joined " << base + local;
  }
  // A leading '/' passes through the rule; the join keeps it below the base all the same.
  EXPECT_EQ(base + DiskFile::SanitiseStoredName("/abs/x"), "/base/dir//abs/x");
}

// ---------------------------------------------------------------------------------------------
// DiskFileMap

TEST(DiskFileMap, InsertFindRemove) {
  ScratchDir scratch;
  DiskFileMap map;
  DiskFile* first = new DiskFile;
  first->Open(scratch / "one", 0);  // fails, but sets the name
  DiskFile* duplicate = new DiskFile;
  duplicate->Open(scratch / "one", 7);
  DiskFile* second = new DiskFile;
  WriteFile(scratch / "two", "22");
  ASSERT_TRUE(second->OpenExisting(scratch / "two"));  // held open: the map closes it

  EXPECT_TRUE(map.Insert(first));
  EXPECT_TRUE(map.Insert(second));
  EXPECT_FALSE(map.Insert(duplicate));  // the name is present: the first stays
  EXPECT_EQ(map.Find(scratch / "one"), first);
  EXPECT_EQ(map.Find(scratch / "two"), second);
  EXPECT_EQ(map.Find(scratch / "three"), nullptr);
  EXPECT_EQ(map.Find(scratch / "ONE"), nullptr);  // names are case-sensitive
  EXPECT_EQ(map.Find(scratch / "one/"), nullptr);
  delete duplicate;

  // Remove around a rename, as the repairers do, and insert under the new name.
  map.Remove(first);
  EXPECT_EQ(map.Find(scratch / "one"), nullptr);
  WriteFile(scratch / "one", "1");
  ASSERT_TRUE(first->Rename(scratch / "uno"));
  EXPECT_TRUE(map.Insert(first));
  EXPECT_EQ(map.Find(scratch / "uno"), first);
  // Remove does not delete the object.
  map.Remove(second);
  EXPECT_EQ(map.Find(scratch / "two"), nullptr);
  EXPECT_TRUE(second->IsOpen());
  delete second;
  // The map deletes what it still holds (the leak checker of the sanitizer build watches).
}

TEST(DiskFileMap, AbsoluteNames) {
  ScratchDir scratch;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
  DiskFileMap map;
  for (const std::string& name : {std::string("./rel"), std::string("sub/../other"), scratch / "abs"}) {
    DiskFile* file = new DiskFile;
    file->Open(name, 0);  // fails, but sets the name
    map.Insert(file);
  }
  const std::set<std::string> names = map.AbsoluteNames();
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(names, (std::set<std::string>{scratch / "rel", scratch / "other", scratch / "abs"}));
}

// ---------------------------------------------------------------------------------------------
// Assertions

TEST(DiskFileDeathTest, Assertions) {
  ScratchDir scratch;
  WriteFile(scratch / "f", "abc");
  EXPECT_DEATH(
      {
        DiskFile file;
        file.Open(scratch / "f", 3);
        file.Open(scratch / "f", 3);
      },
      "Assertion failed: file == 0");
  EXPECT_DEATH(
      {
        DiskFile file;
        file.Open(scratch / "f", 3);
        file.Create(scratch / "g", 3);
      },
      "Assertion failed: file == 0");
  EXPECT_DEATH(
      {
        DiskFile file;
        char buffer[1];
        file.Read(0, buffer, 1);
      },
      "Assertion failed: file != 0");
  EXPECT_DEATH(
      {
        DiskFile file;
        file.Write(0, "x", 1);
      },
      "Assertion failed: file != 0");
  EXPECT_DEATH(
      {
        DiskFile file;
        file.Open(scratch / "f", 3);
        file.Rename(scratch / "h");
      },
      "Assertion failed: file == 0");
  EXPECT_DEATH(
      {
        DiskFile file;
        file.Open(scratch / "f", 3);
        file.RenameToBackup();
      },
      "Assertion failed: file == 0");
  EXPECT_DEATH(
      {
        DiskFile file;
        file.Open(scratch / "f", 3);
        file.Delete();
      },
      "Assertion failed: file == 0");
  EXPECT_DEATH(
      {
        DiskFileMap map;
        DiskFile file;
        map.Insert(&file);
      },
      "Assertion failed: filename\\.length\\(\\) != 0");
  EXPECT_DEATH(
      {
        DiskFileMap map;
        map.Find("");
      },
      "Assertion failed: filename\\.length\\(\\) != 0");
  EXPECT_DEATH(
      {
        DiskFileMap map;
        DiskFile file;
        map.Remove(&file);
      },
      "Assertion failed: filename\\.length\\(\\) != 0");
}

}  // namespace
