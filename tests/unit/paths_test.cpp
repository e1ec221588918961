// Splitting, absolute paths, wildcard expansion (with the -R loop guard), regular-file
// tests and sizes, removal of the base path.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "diskfile.h"
#include "testutil.h"

namespace {

typedef std::list<std::string> Names;

std::string CurrentDirectory() {
  std::vector<char> buffer(65536);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) throw std::runtime_error("getcwd failed");
  return buffer.data();
}

// Changes the working directory for the life of the object, then goes back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) : saved_(CurrentDirectory()) {
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed: " + path);
  }
  ~WorkingDirectory() {
    if (chdir(saved_.c_str()) != 0) std::abort();
  }

 private:
  std::string saved_;
};

void MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed: " + path);
}

void MakeSymlink(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink failed: " + path);
}

Names Sorted(Names names) {
  names.sort();
  return names;
}

// Replaces every "$W" by w and every "$P" by p.
std::string Expand(std::string text, const std::string& w, const std::string& p) {
  for (std::string::size_type at; (at = text.find("$W")) != std::string::npos;) text.replace(at, 2, w);
  for (std::string::size_type at; (at = text.find("$P")) != std::string::npos;) text.replace(at, 2, p);
  return text;
}

// ---------------------------------------------------------------------------------------------
// SplitPathName

TEST(SplitPathName, Table) {
  struct Case { const char* path; const char* directory; const char* name; } cases[] = {
      {"a/b/c.txt", "a/b/", "c.txt"},
      {"c.txt", "./", "c.txt"},
      {"/x", "/", "x"},
      {"a/", "a/", ""},
      {"dir\\x", "dir\\", "x"},
      {"a/b\\c", "a/", "b\\c"},       // a slash anywhere wins over a later backslash
      {"a\\b/c", "a\\b/", "c"},
      {"a\\b\\c", "a\\b\\", "c"},     // the last backslash
      {"", "./", ""},
      {"/", "/", ""},
      {"./x", "./", "x"},
      {"//x", "//", "x"},
  };
  for (const auto& c : cases) {
    std::string directory = "junk", name = "junk";
    DiskFile::SplitPathName(c.path, directory, name);
    EXPECT_EQ(directory, c.directory) << "path \"" << c.path << "\"";
    EXPECT_EQ(name, c.name) << "path \"" << c.path << "\"";
  }
}

// ---------------------------------------------------------------------------------------------
// MakeAbsolutePath

struct AbsoluteCase { const char* path; const char* expected; };

void CheckAbsolute(const std::vector<AbsoluteCase>& cases, const std::string& w, const std::string& p,
                   const char* where) {
  for (const auto& c : cases) {
    EXPECT_EQ(DiskFile::MakeAbsolutePath(c.path), Expand(c.expected, w, p))
        << "path \"" << c.path << "\" in " << where;
  }
}

TEST(MakeAbsolutePath, InAScratchDirectory) {
  ScratchDir scratch;
  MakeDirectory(scratch / "home");
  MakeDirectory(scratch / "home/u");
  WorkingDirectory cwd(scratch / "home/u");
  const std::string w = CurrentDirectory();  // as the platform names it (symlinks resolved)
  const std::string p = w.substr(0, w.find_last_of('/'));
  ASSERT_FALSE(p.empty());

  CheckAbsolute({
      {"x", "$W/x"},
      {"./x", "$W/x"},
      {"../x", "$P/x"},
      {"a/./b/../c", "$W/a/c"},
      {"a/..", "$W/a/.."},          // a final /.. stays
      {"a/.", "$W/a/."},            // a final /. stays
      {"a//b", "$W/a//b"},          // a double slash stays
      {"a/././b", "$W/a/b"},        // a run of /./ folds completely
      {"a/b/../../c", "$W/c"},
      {"a/../../x", "$P/x"},
      {".", "$W/."},
      {"..", "$W/.."},
      {"a/.../b", "$W/a/.../b"},    // three points are a name
      {"a/.b/..c/x", "$W/a/.b/..c/x"},
      {"a\\..\\b", "$W/a\\..\\b"},  // a backslash is no separator here
      {"/tmp/../x", "/tmp/../x"},   // an absolute path is returned unchanged
      {"/", "/"},
      {"", ""},
  }, w, p, w.c_str());
}

TEST(MakeAbsolutePath, AtTheRoot) {
  WorkingDirectory cwd("/");
  CheckAbsolute({
      {"x", "/x"},
      {"../../x", "/x"},  // two points never climb above the root
      {"./x", "/x"},
      {"a/../b", "/b"},
      {"a/b/../../../x", "/x"},
      {"..", "/.."},
      {"", ""},
  }, "/", "/", "/");
}

TEST(MakeAbsolutePath, WorkingDirectoryTooLongForTheBufferGivesThePathUnchanged) {
  ScratchDir scratch;
  WorkingDirectory cwd(scratch.Path());
  const std::string component(250, 'd');
  const int levels = 18;  // well over 4096 characters
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(mkdir(component.c_str(), 0755), 0);
    ASSERT_EQ(chdir(component.c_str()), 0);
  }
  EXPECT_EQ(DiskFile::MakeAbsolutePath("x"), "x");
  EXPECT_EQ(DiskFile::MakeAbsolutePath("../x"), "../x");
  // Climb back out, removing the directories (the scratch clean-up cannot name them whole).
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(component.c_str()), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// ExpandWildcard

// What the merge rule gives, built on the test's own reading of every directory listing (the
// platform's order) and on std::list::merge for the merge of each sublist.
Names Model(const std::string& directory_in, const std::string& pattern, bool recursive) {
  std::string directory = directory_in;
  if (directory.back() != '/') directory += '/';
  Names result;
  auto take = [&](const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      result.push_back(path);
    } else if (S_ISDIR(st.st_mode) && recursive) {
      Names sub = Model(path, "*", true);
      result.merge(sub);
    }
  };
  std::string::size_type w = pattern.find('*');
  if (w == std::string::npos) w = pattern.find('?');
  if (w == std::string::npos) {
    take(directory + pattern);
    return result;
  }
  DIR* dir = opendir(directory.c_str());
  if (!dir) return result;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool match;
    if (pattern[w] == '*') {
      std::string prefix = pattern.substr(0, w), suffix = pattern.substr(w + 1);
      match = name.size() >= pattern.size() && name.substr(0, prefix.size()) == prefix &&
              name.substr(name.size() - suffix.size()) == suffix;
    } else {
      match = name.size() == pattern.size();
      for (size_t i = 0; match && i < name.size(); i++) match = pattern[i] == '?' || pattern[i] == name[i];
    }
    if (match) take(directory + name);
  }
  closedir(dir);
  return result;
}

class ExpandWildcardTest : public ::testing::Test {
 protected:
  void SetUp() override { base = scratch.Path() + "/"; }
  void File(const std::string& name, const std::string& content = "data") { WriteFile(base + name, content); }
  void Dir(const std::string& name) { MakeDirectory(base + name); }
  // The expansion's names with the scratch directory taken off, in the expansion's order.
  Names Relative(const Names& names) {
    Names out;
    for (const auto& n : names) {
      EXPECT_EQ(n.compare(0, base.size(), base), 0) << n;
      out.push_back(n.substr(base.size()));
    }
    return out;
  }
  Names Run(const std::string& pattern, bool recursive) {
    return Relative(DiskFile::ExpandWildcard(scratch.Path(), pattern, recursive));
  }

  ScratchDir scratch;
  std::string base;
};

TEST_F(ExpandWildcardTest, StarAndQuestionMarkMatching) {
  for (const char* name : {"a.txt", ".txt", "b.TXT", "file1.dat", "fileA.dat", "file10.dat",
                           "file.dat", "axb*c", "axbyc", "?a.txt", "xa.txt", ".hidden", "f", "fab",
                           "fa"})
    File(name);
  Dir("sub.txt");
  File("sub.txt/inner");

  struct Case { const char* pattern; Names expected; } cases[] = {
      // '.txt' is too short for the '*', 'b.TXT' differs in case, the directory is not entered.
      {"*.txt", {"?a.txt", "a.txt", "xa.txt"}},
      {"file?.dat", {"file1.dat", "fileA.dat"}},
      {"a*b*c", {"axb*c"}},          // only the first '*' is a wildcard
      {"?*.txt", {"?a.txt"}},        // with a '*' present, '?' is an ordinary character
      {"f??", {"fab"}},              // every '?' stands for exactly one character
      {"f?", {"fa"}},
      {"*", {".hidden", ".txt", "?a.txt", "a.txt", "axb*c", "axbyc", "b.TXT", "f", "fa", "fab",
             "file.dat", "file1.dat", "file10.dat", "fileA.dat", "xa.txt"}},
      {"*f", {}},                    // '*' stands for one or more characters: "f" is too short
      {"f*", {"fa", "fab", "file.dat", "file1.dat", "file10.dat", "fileA.dat"}},
      {"*.TXT", {"b.TXT"}},
      {"nomatch*", {}},
      {"?", {"f"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sorted(Run(c.pattern, false)), Sorted(c.expected)) << "pattern " << c.pattern;
  }
}

TEST_F(ExpandWildcardTest, PlainNames) {
  File("a.txt");
  Dir("d");
  File("d/x");
  MakeSymlink("a.txt", base + "link");
  MakeSymlink("missing", base + "dangling");
  ASSERT_EQ(mkfifo((base + "fifo").c_str(), 0644), 0);

  struct Case { const char* pattern; bool recursive; Names expected; } cases[] = {
      {"a.txt", false, {"a.txt"}},
      {"a.txt", true, {"a.txt"}},
      {"link", false, {"link"}},     // the status follows the link
      {"d", false, {}},              // a directory without recursion adds nothing
      {"d", true, {"d/x"}},          // with recursion every file under it
      {"missing", false, {}},
      {"missing", true, {}},
      {"dangling", false, {}},
      {"fifo", false, {}},           // another type adds nothing
      {"d/x", false, {"d/x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.pattern, c.recursive), c.expected)
        << "pattern " << c.pattern << (c.recursive ? " recursive" : "");
  }
}

TEST_F(ExpandWildcardTest, OnlyRegularFilesAreListed) {
  File("r.txt");
  Dir("d.txt");
  MakeSymlink("r.txt", base + "l.txt");
  MakeSymlink("nowhere", base + "x.txt");
  ASSERT_EQ(mkfifo((base + "p.txt").c_str(), 0644), 0);
  EXPECT_EQ(Sorted(Run("*.txt", false)), (Names{"l.txt", "r.txt"}));
}

TEST_F(ExpandWildcardTest, TheDirectoryGetsOneSlash) {
  File("a");
  EXPECT_EQ(DiskFile::ExpandWildcard(scratch.Path(), "a", false), Names{scratch / "a"});
  EXPECT_EQ(DiskFile::ExpandWildcard(scratch.Path() + "/", "a", false), Names{scratch / "a"});
  EXPECT_EQ(DiskFile::ExpandWildcard(scratch.Path() + "/", "*", false), Names{scratch / "a"});
  // A directory that ends in a backslash gets a slash after it (here "d\" is a name).
  Dir("d\\");
  File("d\\/f");
  EXPECT_EQ(DiskFile::ExpandWildcard(scratch / "d\\", "*", false), Names{scratch / "d\\/f"});
  EXPECT_EQ(DiskFile::ExpandWildcard(scratch / "d\\", "f", false), Names{scratch / "d\\/f"});
}

TEST_F(ExpandWildcardTest, DirectoryThatCannotBeOpenedGivesAnEmptyList) {
  File("plain");
  struct Case { std::string directory; const char* pattern; } cases[] = {
      {scratch / "missing", "*"},
      {scratch / "missing", "?"},
      {scratch / "plain", "*"},     // a regular file is no directory
      {scratch / "missing", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DiskFile::ExpandWildcard(c.directory, c.pattern, true).empty()) << c.directory;
    EXPECT_TRUE(DiskFile::ExpandWildcard(c.directory, c.pattern, false).empty()) << c.directory;
  }
}

TEST_F(ExpandWildcardTest, RecursionFollowsTheMergeRule) {
  for (const char* name : {"a.txt", ".txt", "b.TXT", "z.txt", "m.txt", "c"}) File(name);
  Dir("sub.txt");
  for (const char* name : {"k", "b", "y", "a.txt"}) File(std::string("sub.txt/") + name);
  Dir("sub.txt/deeper");
  for (const char* name : {"q", "0", "zz"}) File(std::string("sub.txt/deeper/") + name);
  Dir("sub.txt/empty");
  Dir("n.txt");
  File("n.txt/only");
  Dir("other");  // does not match *.txt
  File("other/x.txt");

  // The names, whatever the listing order.
  EXPECT_EQ(Sorted(Run("*.txt", true)),
            (Names{"a.txt", "m.txt", "n.txt/only", "sub.txt/a.txt", "sub.txt/b", "sub.txt/deeper/0",
                   "sub.txt/deeper/q", "sub.txt/deeper/zz", "sub.txt/k", "sub.txt/y", "z.txt"}));
  EXPECT_EQ(Sorted(Run("*.txt", false)), (Names{"a.txt", "m.txt", "z.txt"}));

  // The order: the platform's listing order, with every sublist merged in
  // walking order (each name before the first list name that orders after it).
  struct Case { const char* pattern; bool recursive; } cases[] = {
      {"*.txt", true}, {"*", true}, {"*", false}, {"sub.txt", true}, {"?.txt", true}, {"s*", true},
  };
  for (const auto& c : cases) {
    Names got = DiskFile::ExpandWildcard(scratch.Path(), c.pattern, c.recursive);
    EXPECT_EQ(got, Model(scratch.Path(), c.pattern, c.recursive)) << "pattern " << c.pattern;
  }
}

TEST_F(ExpandWildcardTest, MergeOrderIndependentOfListingWhenEachLevelHasOneName) {
  // The listing order cannot change these results: a directory's names either all precede
  // the regular file of its parent or the merge puts them there.
  File("m");
  Dir("d");
  File("d/x");
  Dir("d/e");
  File("d/e/y");
  EXPECT_EQ(Run("*", true), (Names{"d/e/y", "d/x", "m"}));
}

TEST_F(ExpandWildcardTest, MergeKeepsSublistOrderAndInterleaves) {
  // One regular file "b" and a directory "a" whose names come in the platform's order: they
  // are all inserted before "b", in their own (possibly unsorted) order.
  File("b");
  Dir("a");
  for (const char* name : {"3", "1", "2", "5", "4"}) File(std::string("a/") + name);
  Names expected = Relative(DiskFile::ExpandWildcard(scratch / "a", "*", false));  // a/'s order
  ASSERT_EQ(expected.size(), 5u);
  expected.push_back("b");
  EXPECT_EQ(Run("*", true), expected);
}

TEST_F(ExpandWildcardTest, SymbolicLinkLoopsTerminateAndListEachFileOnce) {
  // root/a.txt, root/self -> ., root/sub/b.txt, root/sub/up -> .., root/sub/deep/c.txt,
  // root/sub/deep/top -> ../.., root/sub/deep/here -> ../deep
  File("a.txt");
  MakeSymlink(".", base + "self");
  Dir("sub");
  File("sub/b.txt");
  MakeSymlink("..", base + "sub/up");
  Dir("sub/deep");
  File("sub/deep/c.txt");
  MakeSymlink("../..", base + "sub/deep/top");
  MakeSymlink("../deep", base + "sub/deep/here");

  const Names expected{"a.txt", "sub/b.txt", "sub/deep/c.txt"};
  for (const char* pattern : {"*", "*.txt", "s*"}) {
    Names got = Run(pattern, true);
    Names unique = Sorted(got);
    unique.unique();
    EXPECT_EQ(unique.size(), got.size()) << "a file listed twice with " << pattern;
    if (std::string(pattern) == "*") {
      EXPECT_EQ(Sorted(got), expected);
    }
  }
  // Entering through the plain name: the loop back up lists the files above once, then stops.
  Names got = Run("sub", true);
  Names unique = Sorted(got);
  unique.unique();
  EXPECT_EQ(unique.size(), got.size());
  EXPECT_NE(std::find(got.begin(), got.end(), "sub/b.txt"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "sub/deep/c.txt"), got.end());
  // A directory that is a link to itself.
  MakeSymlink("loop", base + "loop");  // ELOOP: no status, adds nothing
  EXPECT_EQ(Sorted(Run("*", true)), expected);
  // Without recursion a link to a directory is simply not listed.
  EXPECT_EQ(Sorted(Run("*", false)), Names{"a.txt"});
}

TEST_F(ExpandWildcardTest, TheSameDirectoryOnTwoSeparateDescentsIsListedOnEach) {
  // The loop guard only stops re-entry on the current descent; a second path to a directory that is
  // not an ancestor is an ordinary directory.
  Dir("real");
  File("real/f");
  MakeSymlink("real", base + "alias");
  EXPECT_EQ(Sorted(Run("*", true)), (Names{"alias/f", "real/f"}));
}

// ---------------------------------------------------------------------------------------------
// IsRegularFile and RegularFileSize

TEST(RegularFile, TestsAndSizes) {
  ScratchDir scratch;
  WriteFile(scratch / "five", "12345");
  WriteFile(scratch / "empty", "");
  MakeDirectory(scratch / "dir");
  MakeSymlink("five", scratch / "link");
  MakeSymlink("nothing", scratch / "dangling");
  ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0644), 0);
  // A file beyond 4 GiB, sparse: its size must come through whole on a 32-bit build.
  const u64 big = 5ull * 1024 * 1024 * 1024 + 3;
  WriteFile(scratch / "big", "");
  ASSERT_EQ(truncate((scratch / "big").c_str(), off_t(big)), 0);
  // A socket's type is 0xC000: the regular-file bit alone is set in it, so it passes the test.
  const std::string socketpath = scratch / "sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketpath.size(), sizeof(address.sun_path));
  std::copy(socketpath.begin(), socketpath.end(), address.sun_path);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(fd);

  struct Case { std::string path; bool regular; u64 size; } cases[] = {
      {scratch / "five", true, 5},
      {scratch / "empty", true, 0},     // an empty file is a regular file of size 0
      {scratch / "dir", false, 0},
      {scratch / "missing", false, 0},
      {scratch / "link", true, 5},      // the status follows the link
      {scratch / "dangling", false, 0},
      {scratch / "fifo", false, 0},
      {scratch / "big", true, big},
      {socketpath, true, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiskFile::IsRegularFile(c.path), c.regular) << c.path;
    EXPECT_EQ(DiskFile::RegularFileSize(c.path), c.size) << c.path;
  }
}

// ---------------------------------------------------------------------------------------------
// ResolvesBelow

TEST(ResolvesBelow, SymbolicLinksAreFollowedInTheExistingPart) {
  ScratchDir scratch;
  const std::string base = scratch / "base";
  MakeDirectory(base);
  MakeDirectory(base + "/sub");
  MakeDirectory(scratch / "outside");
  MakeDirectory(scratch / "base2");
  MakeSymlink("sub", base + "/in");
  MakeSymlink("../outside", base + "/out");
  MakeSymlink(scratch / "outside", base + "/absout");
  MakeSymlink("..", base + "/up");
  MakeSymlink("nowhere", base + "/dangling");
  MakeSymlink("base", scratch / "baselink");
  WriteFile(base + "/file", "f");

  struct Case { std::string path; std::string basepath; bool below; } cases[] = {
      {base + "/x", base + "/", true},
      {base + "/sub/x", base + "/", true},
      {base + "/new/deeper/x", base + "/", true},   // directories still to be made
      {base + "/in/x", base + "/", true},           // a link that stays below
      {base + "/in/new/x", base + "/", true},
      {base + "//abs/x", base + "/", true},
      {base + "/file/x", base + "/", true},         // a file in the way: creating it fails later
      {base + "/dangling/x", base + "/", true},     // nothing can be made through it
      {base + "/out/x", base + "/", false},
      {base + "/out/new/x", base + "/", false},
      {base + "/absout/x", base + "/", false},
      {base + "/up/x", base + "/", false},
      {base + "/up/base/x", base + "/", true},      // up and back in again
      {scratch / "base2/x", base + "/", false},     // a common prefix is no directory
      {scratch / "outside/x", base + "/", false},
      {base + "/x", scratch / "baselink/", true},   // the base path resolved alike
      {scratch / "baselink/out/x", scratch / "baselink/", false},
      {scratch / "nobase/a/x", scratch / "nobase/", true},
      {scratch / "outside/x", "/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiskFile::ResolvesBelow(c.path, c.basepath), c.below) << c.path << " below " << c.basepath;
  }
}

// ---------------------------------------------------------------------------------------------
// StripBasePath

TEST(StripBasePath, Table) {
  struct Case { const char* filename; const char* basepath; const char* expected; } cases[] = {
      {"/data/set/f.bin", "/data/", "set/f.bin"},
      {"/data", "/data/", ""},         // shorter than the base path
      {"/dat", "/data/", ""},
      {"/data/", "/data/", ""},
      {"/data/x", "/data/", "x"},
      {"/other/x", "/data/", "/x"},    // the front is not compared
      {"f.bin", "", "f.bin"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripBasePath(c.filename, c.basepath), c.expected)
        << c.filename << " less " << c.basepath;
  }
}

}  // namespace
