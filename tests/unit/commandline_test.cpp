// CommandLine::Parse and CommandLine::ChooseMainParFile: the fields after parsing, the defaults,
// the names and base paths, the [DEBUG] lines, program names the binary cannot be given, and
// that nothing past the last argument is read.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commandline.h"
#include "testutil.h"

namespace {

// Returns the working directory as a string. getcwd fills the buffer and ends the path with a NUL,
// where the conversion to std::string stops. A path that does not fit makes getcwd return null,
// and this throws instead of handing back a cut-off path.
std::string CurrentDirectory() {
  std::vector<char> buffer(65536);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) throw std::runtime_error("getcwd failed");
  return buffer.data();
}

// Replaces each occurrence of from, left to right. from must not be empty, because an empty string
// is found at every position and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // Stepping over the inserted text keeps it from being searched again, so a replacement that
  // contains from cannot loop. With "{dir}" replaced by "/t", "{dir}/a:{dir}/b" becomes
  // "/t/a:{dir}/b", the search goes on from 2, finds the next match at 5 and ends with
  // "/t/a:/t/b".
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Redirects std::cout and std::cerr into strings for the life of the object.
class CapturedStreams {
 public:
  // rdbuf(new) installs the new buffer and returns the previous one, which is kept for the
  // destructor.
  CapturedStreams() : out_(std::cout.rdbuf(outbuffer_.rdbuf())), err_(std::cerr.rdbuf(errbuffer_.rdbuf())) {}
  // The old buffers go back before the string buffers are destroyed with the members. Otherwise
  // std::cout and std::cerr would be left pointing at dead objects.
  ~CapturedStreams() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  // Returns a copy of what has been written so far, so it can be called while the capture is still
  // running and the text outlives the object.
  std::string Out() const { return outbuffer_.str(); }
  std::string Err() const { return errbuffer_.str(); }

 private:
  // These must stay declared before out_ and err_: members are initialised in declaration order,
  // and the initialisers of out_ and err_ already use these buffers.
  std::ostringstream outbuffer_, errbuffer_;
  std::streambuf* out_;
  std::streambuf* err_;
};

// The fields of a parsed command line as text, by name.
std::map<std::string, std::string> Fields(const CommandLine& c) {
  // The accepted files become "name:size" entries joined by commas, in the order the command line
  // object holds them, for example "{dir}/sub/b.bin:7,{dir}/a.bin:6" with the directory filled in.
  // No files give an empty string.
  std::string extrafiles;
  for (const auto& f : c.extrafiles)
    extrafiles += (extrafiles.empty() ? "" : ",") + f.FileName() + ":" + std::to_string(f.FileSize());
  // The keys are the names the case tables may use; a name missing here makes ExpectFields fail.
  // Numbers and flags become decimal text, so the tables write flags as 0 or 1.
  return {
      {"operation", std::to_string(c.operation)},
      {"version", std::to_string(c.version)},
      {"noiselevel", std::to_string(c.noiselevel)},
      {"blockcount", std::to_string(c.blockcount)},
      {"blocksize", std::to_string(c.blocksize)},
      {"firstblock", std::to_string(c.firstblock)},
      {"recoveryfilescheme", std::to_string(c.recoveryfilescheme)},
      {"recoveryfilecount", std::to_string(c.recoveryfilecount)},
      {"recoveryblockcount", std::to_string(c.recoveryblockcount)},
      {"recoveryblockcountgiven", std::to_string(c.recoveryblockcountgiven)},
      {"redundancy", std::to_string(c.redundancy)},
      {"redundancysize", std::to_string(c.redundancysize)},
      {"redundancygiven", std::to_string(c.redundancygiven)},
      {"parfilename", c.parfilename},
      {"basepath", c.basepath},
      {"extrafiles", extrafiles},
      {"largestsourcesize", std::to_string(c.largestsourcesize)},
      {"memorylimit", std::to_string(c.memorylimit)},
      {"purgefiles", std::to_string(c.purgefiles)},
      {"recursive", std::to_string(c.recursive)},
      {"skipdata", std::to_string(c.skipdata)},
      {"skipleaway", std::to_string(c.skipleaway)},
  };
}

// Every test runs in a scratch directory holding a few files; "{dir}" in arguments and
// expectations stands for its absolute path.
class CommandLineTest : public testing::Test {
 protected:
  // Builds the files the case tables refer to. A fatal failure here makes GoogleTest skip the test
  // body but still run TearDown.
  void SetUp() override {
    // realpath resolves symbolic links, as the system does for the working directory. Without it,
    // a temporary directory reached through a link would make "{dir}" differ from paths built from
    // getcwd.
    char* real = realpath(scratch_.Path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    dir_ = real;
    // Given a null buffer, realpath allocates the result with malloc, so the caller has to free it
    // once dir_ has its copy.
    free(real);
    // Must be read before the chdir below, since TearDown returns to this directory.
    saved_ = CurrentDirectory();
    // From here on relative names mean the scratch directory, so this has to come before the files
    // and subdirectories are made.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    WriteFile("set.par2", "recovery\n");
    // The upper-case extension is deliberate test data: the bare name "archive" is expected to
    // lead to this file, with version 1.
    WriteFile("archive.PAR", "par1\n");
    WriteFile("old.p07", "par1\n");
    WriteFile("notes.txt", "text\n");
    // The lengths of the contents are part of the expectations: "alpha\n" is 6 bytes, "data\n" 5,
    // "beta 2\n" 7 and "gamma\n" 6. Changing a text changes the sizes expected in extrafiles and
    // largestsourcesize.
    WriteFile("a.bin", "alpha\n");
    WriteFile("data.bin", "data\n");
    // Has no bytes, for the "Skipping 0 byte file" message.
    WriteFile("empty.bin", "");
    WriteFile("sub/b.bin", "beta 2\n");
    // A second set.par2 below the first lets the tests see that the base path follows the
    // directory of the recovery file.
    WriteFile("sub/set.par2", "inner\n");
    // This directory is the match for "sub/d*" in the recursive case, where the file inside it is
    // expected, not the directory itself.
    ASSERT_EQ(mkdir("sub/deeper", 0755), 0);
    WriteFile("sub/deeper/c.bin", "gamma\n");
  }
  // Leaves the scratch directory before scratch_ is destroyed, which happens after TearDown
  // together with the fixture, and gives the next test the directory this one started in.
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

  // Fills in the scratch directory's path; text without "{dir}" comes back unchanged.
  std::string Dir(const std::string& text) const { return ReplaceAll(text, "{dir}", dir_); }

  // Parses program + args; returns the result and fills out and err.
  bool Parse(const std::string& program, const std::vector<std::string>& args) {
    // strings owns the characters and argv only points into them. All strings are added before the
    // first c_str() is taken, because growth of the vector can move them and leave earlier
    // pointers dangling.
    std::vector<std::string> strings{program};
    for (const auto& a : args) strings.push_back(Dir(a));
    std::vector<const char*> argv;
    for (const auto& s : strings) argv.push_back(s.c_str());
    // Ends the array with a null pointer as main's argv does. It is not counted in the argc passed
    // below, which is strings.size().
    argv.push_back(nullptr);
    // Covers the call to Parse and ends on return, so messages printed by the test itself are not
    // captured.
    CapturedStreams captured;
    bool ok = commandline_.Parse(static_cast<int>(strings.size()), argv.data());
    out_ = captured.Out();
    err_ = captured.Err();
    return ok;
  }
  // "korvane" selects no operation by itself, so args must begin with the operation word, such as
  // "c" or "v", or with a request such as "-h".
  bool Parse(const std::vector<std::string>& args) { return Parse("korvane", args); }

  // Checks "name=value; name=value" against the parsed fields.
  void ExpectFields(const std::string& expectation, const std::string& context) {
    // Only the fields named in the expectation are compared; the others may hold anything. An
    // ASSERT that fails here leaves this function, not the calling test, whose loop goes on with
    // the next case.
    const auto fields = Fields(commandline_);
    std::stringstream items(expectation);
    // Splitting happens before "{dir}" is filled in, so a semicolon or equals sign in the scratch
    // path does no harm. The expected values themselves cannot contain a semicolon.
    for (std::string item; std::getline(items, item, ';');) {
      // Drops the space after a semicolon. An item of spaces alone is erased completely and then
      // fails the check for "=".
      item.erase(0, item.find_first_not_of(' '));
      size_t equals = item.find('=');
      ASSERT_NE(equals, std::string::npos) << item;
      const std::string name = item.substr(0, equals);
      // Reports a misspelt name with its text; without this check, at() below would throw.
      ASSERT_EQ(fields.count(name), 1u) << "no field " << name;
      // The value is everything after the first "=", so "extrafiles=" expects an empty string.
      EXPECT_EQ(fields.at(name), Dir(item.substr(equals + 1))) << name << " after " << context;
    }
  }

  ScratchDir scratch_;
  std::string dir_, saved_;
  // Each case in the loops assigns a fresh CommandLine here first; otherwise options from one case
  // would still be set in the next.
  CommandLine commandline_;
  std::string out_, err_;
};

// Joins the arguments with spaces for failure messages, with "{dir}" left as the table writes it.
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// One command line without the program name, and the fields it must set in the form ExpectFields
// reads.
struct FieldCase {
  std::vector<std::string> args;
  const char* fields;
};

// Every accepted command line of this table prints nothing and sets the listed fields.
const FieldCase kFieldCases[] = {
    // Create: the defaults.
    {{"c", "set.par2", "a.bin"},
     "operation=1; version=2; noiselevel=3; blockcount=2000; blocksize=0; firstblock=0; "
     "recoveryfilescheme=1; recoveryfilecount=0; recoveryblockcount=0; recoveryblockcountgiven=0; "
     "redundancy=5; redundancysize=0; redundancygiven=0; parfilename={dir}/set; basepath={dir}/; "
     "extrafiles={dir}/a.bin:6; largestsourcesize=6; memorylimit=16777216; purgefiles=0; "
     "recursive=0; skipdata=0; skipleaway=0"},
    // Block count and size: 2000 only when neither is given.
    {{"c", "-b5", "set.par2", "a.bin"}, "blockcount=5; blocksize=0"},
    {{"c", "-b32768", "set.par2", "a.bin"}, "blockcount=32768"},
    {{"c", "-b00001", "set.par2", "a.bin"}, "blockcount=1"},
    {{"c", "-s1024", "set.par2", "a.bin"}, "blockcount=0; blocksize=1024"},
    {{"c", "-s4294967296", "set.par2", "a.bin"}, "blockcount=0; blocksize=4294967296"},
    // Redundancy and recovery block count: 5 percent only when neither is given.
    {{"c", "-r0", "set.par2", "a.bin"}, "redundancy=0; redundancygiven=1; recoveryblockcountgiven=0"},
    {{"c", "-r", "set.par2", "a.bin"}, "redundancy=0; redundancygiven=1"},
    {{"c", "-r100", "set.par2", "a.bin"}, "redundancy=100; redundancysize=0"},
    {{"c", "-rk10x", "set.par2", "a.bin"}, "redundancy=0; redundancysize=10240; redundancygiven=1"},
    {{"c", "-rm3", "set.par2", "a.bin"}, "redundancysize=3145728"},
    {{"c", "-rg2", "set.par2", "a.bin"}, "redundancysize=2147483648"},
    {{"c", "-rg", "set.par2", "a.bin"}, "redundancy=0; redundancysize=0; redundancygiven=1"},
    {{"c", "-c0", "set.par2", "a.bin"}, "recoveryblockcount=0; recoveryblockcountgiven=1; redundancy=0"},
    {{"c", "-c", "set.par2", "a.bin"}, "recoveryblockcount=0; recoveryblockcountgiven=1"},
    {{"c", "-c32768", "set.par2", "a.bin"}, "recoveryblockcount=32768; redundancy=0"},
    {{"c", "-r0", "-n3", "set.par2", "a.bin"}, "redundancy=0; recoveryfilecount=3"},
    {{"c", "-c5", "-n3", "set.par2", "a.bin"}, "recoveryblockcount=5; recoveryfilecount=3"},
    {{"c", "-n4294967295", "set.par2", "a.bin"}, "recoveryfilecount=4294967295"},
    // First block, schemes.
    {{"c", "-f0", "set.par2", "a.bin"}, "firstblock=0"},
    {{"c", "-f0", "-f32768", "set.par2", "a.bin"}, "firstblock=32768"},
    {{"c", "-u", "set.par2", "a.bin"}, "recoveryfilescheme=3"},
    {{"c", "-l", "set.par2", "a.bin"}, "recoveryfilescheme=2"},
    {{"c", "-u", "-n2", "set.par2", "a.bin"}, "recoveryfilescheme=3; recoveryfilecount=2"},
    // Memory limit: megabytes given, bytes held.
    {{"c", "-m4095", "set.par2", "a.bin"}, "memorylimit=4293918720"},
    {{"c", "-m1", "set.par2", "a.bin"}, "memorylimit=1048576"},
    {{"v", "-m0016", "set.par2"}, "memorylimit=16777216"},
    // Noise levels.
    {{"c", "-q", "set.par2", "a.bin"}, "noiselevel=2"},
    {{"c", "-qx", "set.par2", "a.bin"}, "noiselevel=2"},
    {{"c", "-qq", "set.par2", "a.bin"}, "noiselevel=1"},
    {{"c", "-q", "-q", "set.par2", "a.bin"}, "noiselevel=1"},
    {{"c", "-q", "-q", "-q", "set.par2", "a.bin"}, "noiselevel=1"},
    {{"v", "-v", "set.par2"}, "noiselevel=4"},
    {{"v", "-vx", "set.par2"}, "noiselevel=4"},
    {{"v", "-vqq", "set.par2"}, "noiselevel=4"},
    // Recursion when creating.
    {{"c", "-R", "set.par2", "a.bin"}, "recursive=1"},
    {{"c", "-Rxyz", "set.par2", "a.bin"}, "recursive=1"},
    // Verify and repair: no create defaults, the leeway default only with -N.
    {{"v", "set.par2"},
     "operation=2; version=2; noiselevel=3; blockcount=0; blocksize=0; recoveryfilescheme=0; "
     "redundancy=0; parfilename=set.par2; basepath={dir}/; extrafiles=; largestsourcesize=0; "
     "memorylimit=16777216; purgefiles=0; recursive=0; skipdata=0; skipleaway=0"},
    {{"r", "old.p07"}, "operation=3; version=1; parfilename=old.p07"},
    {{"v", "-N", "set.par2"}, "skipdata=1; skipleaway=64"},
    {{"v", "-Nxyz", "set.par2"}, "skipdata=1; skipleaway=64"},
    {{"r", "-N", "-S100", "set.par2"}, "skipdata=1; skipleaway=100"},
    {{"v", "-N", "-S4294967299", "set.par2"}, "skipleaway=4294967299"},
    {{"v", "-N", "-S01", "set.par2"}, "skipleaway=1"},
    {{"v", "-p", "set.par2"}, "purgefiles=1"},
    {{"r", "-pq", "set.par2"}, "purgefiles=1; noiselevel=3"},
    {{"v", "-a", "set.par2"}, "parfilename=set.par2; version=2"},
};

// Sizes are multiplied out: "-rk10x" stops at the x and gives 10 * 1024 = 10240, "-rm3" gives 3 *
// 1048576 = 3145728, and "-m4095" gives 4095 * 1048576 = 4293918720. The default limit of 16777216
// is 16 megabytes by the same rule.
TEST_F(CommandLineTest, FieldsAfterParsing) {
  for (const auto& c : kFieldCases) {
    commandline_ = CommandLine();
    // Stops the whole test at the first refused line, since its fields would say nothing useful.
    ASSERT_TRUE(Parse(c.args)) << Joined(c.args) << ": " << err_;
    EXPECT_EQ(out_, "") << Joined(c.args);
    EXPECT_EQ(err_, "") << Joined(c.args);
    ExpectFields(c.fields, Joined(c.args));
  }
}

// The recovery file's name, the base path and the accepted files.
const FieldCase kNameCases[] = {
    {{"c", "Set.PAR2", "a.bin"}, "parfilename={dir}/Set; basepath={dir}/"},
    {{"c", "x.par2.par2", "a.bin"}, "parfilename={dir}/x.par2"},
    {{"c", "new", "a.bin"}, "parfilename={dir}/new"},
    {{"c", "sub/../new.par2", "a.bin"}, "parfilename={dir}/new"},
    {{"c", "-aalt.par2", "a.bin"}, "parfilename={dir}/alt; extrafiles={dir}/a.bin:6"},
    {{"c", "-a", "first.par2", "-asecond.par2", "a.bin"}, "parfilename={dir}/second"},
    {{"c", "data.bin"}, "parfilename={dir}/data.bin; extrafiles={dir}/data.bin:5; largestsourcesize=5"},
    {{"c", "-B{dir}", "data.bin"}, "extrafiles={dir}/data.bin:5; basepath={dir}/"},
    {{"c", "set.par2", "sub/b.bin", "a.bin"},
     "extrafiles={dir}/sub/b.bin:7,{dir}/a.bin:6; largestsourcesize=7"},
    {{"c", "-R", "set.par2", "sub/d*"}, "recursive=1; extrafiles={dir}/sub/deeper/c.bin:6"},
    {{"v", "sub/set.par2"}, "parfilename=sub/set.par2; basepath={dir}/sub/"},
    {{"v", "{dir}/sub/set.par2"}, "parfilename={dir}/sub/set.par2; basepath={dir}/sub/"},
    {{"v", "archive"}, "parfilename=archive.PAR; version=1"},
    {{"v", "notes.txt", "set.par2"}, "parfilename=set.par2; version=2"},
    {{"v", "-B{dir}/sub", "set.par2"}, "basepath={dir}/sub/"},
    {{"v", "-B{dir}/sub/", "set.par2"}, "basepath={dir}/sub/"},
    {{"v", "-B", "sub", "set.par2"}, "basepath={dir}/sub/"},
    {{"v", "-B/", "set.par2"}, "basepath=/"},
    {{"v", "-B{dir}/x\\", "set.par2"}, "basepath={dir}/x\\"},
    {{"v", "-B", "", "sub/set.par2"}, "basepath={dir}/sub/"},
    {{"v", "-Bsub", "-B{dir}", "set.par2"}, "basepath={dir}/"},
    // A final "." or ".." folds once the separator is added.
    {{"v", "-B.", "set.par2"}, "basepath={dir}/"},
    {{"v", "-Bsub/.", "set.par2"}, "basepath={dir}/sub/"},
    {{"v", "-Bsub/..", "set.par2"}, "basepath={dir}/"},
    {{"v", "-Bsub/deeper/..", "set.par2", "sub/b.bin"}, "basepath={dir}/sub/; extrafiles={dir}/sub/b.bin:7"},
    {{"v", "set.par2", "sub/b.bin"}, "extrafiles={dir}/sub/b.bin:7"},
};

// Files keep the order of the command line, and largestsourcesize is the maximum: "sub/b.bin" with
// 7 bytes and "a.bin" with 6 give 7. Text on std::cerr is only shown on failure here, not
// compared.
TEST_F(CommandLineTest, NamesAndBasePath) {
  for (const auto& c : kNameCases) {
    commandline_ = CommandLine();
    ASSERT_TRUE(Parse(c.args)) << Joined(c.args) << ": " << err_;
    EXPECT_EQ(out_, "") << Joined(c.args);
    ExpectFields(c.fields, Joined(c.args));
    const std::string& basepath = commandline_.basepath;
    // Guards back() below, which is undefined for an empty string.
    ASSERT_FALSE(basepath.empty());
    // Whatever way the base path was found, it must end in a separator. A backslash counts too:
    // "{dir}/x\" is expected back without a slash added.
    EXPECT_TRUE(basepath.back() == '/' || basepath.back() == '\\') << basepath;
  }
}

// A null out means the printed text is not compared, as for the long usage text. err is always
// compared and so must not be null.
struct OutputCase {
  std::vector<std::string> args;
  bool ok;
  const char* out;
  const char* err;
};

// What Parse prints: the [DEBUG] lines at -vv, the accepting messages at every level.
const OutputCase kOutputCases[] = {
    {{"v", "-vv", "set.par2"}, true, "[DEBUG] parfilename: set.par2\n[DEBUG] basepath: {dir}/\n", ""},
    {{"v", "-v", "-v", "sub/set.par2"}, true,
     "[DEBUG] parfilename: sub/set.par2\n[DEBUG] basepath: {dir}/sub/\n", ""},
    {{"v", "-v", "-v", "-v", "set.par2"}, true,
     "[DEBUG] parfilename: set.par2\n[DEBUG] basepath: {dir}/\n", ""},
    {{"v", "-v", "set.par2"}, true, "", ""},
    {{"v", "set.par2"}, true, "", ""},
    {{"c", "-vv", "set.par2", "a.bin"}, true,
     "[DEBUG] parfilename: {dir}/set.par2\n[DEBUG] basepath: {dir}/\n", ""},
    {{"v", "-vv", "-B{dir}/sub", "set.par2"}, true, "[DEBUG] basepath: {dir}/sub/\n", ""},
    {{"v", "-vv", "archive"}, true, "[DEBUG] parfilename: archive.PAR\n[DEBUG] basepath: {dir}/\n", ""},
    {{"v", "-q", "-q", "set.par2", "empty.bin", "a.bin", "./a.bin", "gone.bin", "sub/b.bin"}, true,
     "Skipping 0 byte file: {dir}/empty.bin\n"
     "Skipping duplicate filename: {dir}/a.bin\n"
     "Ignoring non-existent source file: {dir}/gone.bin\n",
     ""},
    {{"v", "sub/set.par2", "a.bin"}, true, "Ignoring out of basepath source file: {dir}/a.bin\n", ""},
    // Refusals print their message and leave the rest to main.
    {{"c", "-vv", "x.par2"}, false, "[DEBUG] parfilename: {dir}/x.par2\n[DEBUG] basepath: {dir}/\n",
     "You must specify a list of files when creating.\n"},
    {{"c", "-Bsub", "data.bin"}, false, "Ignoring out of basepath source file: {dir}/data.bin\n",
     "You must specify a list of files when creating.\n"},
    {{"v", "-h"}, false, nullptr, ""},
};

// For "c -vv set.par2 a.bin" the [DEBUG] line still shows "{dir}/set.par2", while
// FieldsAfterParsing expects the finished field to be "{dir}/set". The "./a.bin" case shows that
// duplicates are found by full path, not by the spelling given.
TEST_F(CommandLineTest, PrintedLines) {
  for (const auto& c : kOutputCases) {
    commandline_ = CommandLine();
    // EXPECT, not ASSERT, so that the printed text is still compared when the result is wrong.
    EXPECT_EQ(Parse(c.args), c.ok) << Joined(c.args);
    // Dir takes a std::string, which must not be built from a null pointer.
    if (c.out != nullptr) {
      EXPECT_EQ(out_, Dir(c.out)) << Joined(c.args);
    }
    EXPECT_EQ(err_, Dir(c.err)) << Joined(c.args);
  }
}

// A leading request succeeds whatever follows it: "-Vx c x" still leaves the operation at opNone.
// The text only has to be non-empty here.
TEST_F(CommandLineTest, RequestsSucceedWithOperationNone) {
  const std::vector<std::string> requests[] = {{"-V"}, {"-VV"}, {"-h"}, {"--HELP"}, {"-Vx", "c", "x"}};
  for (const auto& args : requests) {
    commandline_ = CommandLine();
    EXPECT_TRUE(Parse(args)) << Joined(args);
    EXPECT_EQ(commandline_.operation, CommandLine::opNone) << Joined(args);
    EXPECT_NE(out_, "") << Joined(args);
    EXPECT_EQ(err_, "") << Joined(args);
  }
  // -h among the options prints the same usage text, and fails.
  commandline_ = CommandLine();
  ASSERT_TRUE(Parse({"-h"}));
  // Copied because the next Parse overwrites out_.
  const std::string usage = out_;
  commandline_ = CommandLine();
  EXPECT_FALSE(Parse({"c", "-h"}));
  EXPECT_EQ(out_, usage);
  // This is a plain substring search, so both percent signs have to be in the printed text.
  EXPECT_NE(usage.find("  -r<n>    : Level of redundancy (%%)\n"), std::string::npos);
}

// Program names as argv[0] holds them: directories of either separator, ".exe" in any case.
TEST_F(CommandLineTest, ProgramNames) {
  // Only one ".exe" is removed, so "korvanecreate.exe.exe" selects nothing. Nor does
  // "dir/sub\korvanecreate", where both separators occur: after the slash, "sub\korvanecreate" is
  // left.
  struct Case {
    const char* program;
    u32 operation;  // opNone: the name selects nothing, so the first argument is taken as the operation word
  } cases[] = {
      {"korvanecreate", CommandLine::opCreate},
      {"/usr/bin/KorvaneVerify", CommandLine::opVerify},
      {"C:\\bin\\korvanerepair.EXE", CommandLine::opRepair},
      {"bin\\korvanecreate.exe", CommandLine::opCreate},
      {"dir/sub\\korvanecreate", CommandLine::opNone},
      {"korvanecreate.exe.exe", CommandLine::opNone},
      {".exe", CommandLine::opNone},
      {"", CommandLine::opNone},
      {"korvane", CommandLine::opNone},
  };
  for (const auto& c : cases) {
    commandline_ = CommandLine();
    // No operation word is passed. A program name that selects an operation makes set.par2 the
    // recovery file; otherwise set.par2 is read as the operation and refused by the message below.
    bool ok = Parse(c.program, {"set.par2", "a.bin"});
    if (c.operation == CommandLine::opNone) {
      EXPECT_FALSE(ok) << c.program;
      EXPECT_EQ(err_, "Invalid operation specified: set.par2\n") << c.program;
    } else {
      EXPECT_TRUE(ok) << c.program << ": " << err_;
      EXPECT_EQ(commandline_.operation, c.operation) << c.program;
    }
  }
}

// Calls Parse directly, because the fixture's helper always passes at least the program name and
// so cannot produce an argc of 0.
TEST_F(CommandLineTest, EmptyArgumentVectorFailsSilently) {
  const char* argv[] = {nullptr};
  CapturedStreams captured;
  EXPECT_FALSE(commandline_.Parse(0, argv));
  EXPECT_EQ(captured.Out(), "");
  EXPECT_EQ(captured.Err(), "");
}

// The element after the last argument holds a name that would be accepted: it must never be read.
TEST_F(CommandLineTest, NothingPastTheLastArgumentIsRead) {
  struct Case {
    std::vector<const char*> argv;  // the last element lies beyond argc
    const char* err;
  } cases[] = {
      {{"korvane", "c", "-a", "set.par2"}, "You must give a file name after -a.\n"},
      {{"korvane", "v", "-B", "{dir}"}, "You must give a path after -B.\n"},
      {{"korvanecreate", "-b5", "-a", "set.par2"}, "You must give a file name after -a.\n"},
      {{"korvane", "v", "set.par2"}, "Not enough command line arguments.\n"},
  };
  // For "korvane c -a set.par2" argc is 3, so "-a" is the last argument and its file name lies
  // just outside. Reading on would accept set.par2 instead of failing.
  for (const auto& c : cases) {
    commandline_ = CommandLine();
    // c is const, so its data() would give pointers to const elements; the copy provides a plain
    // const char** for the call.
    std::vector<const char*> argv = c.argv;
    CapturedStreams captured;
    // One less than the size hides the last element from Parse while keeping it in valid memory,
    // so a read too far shows up as a wrong result.
    EXPECT_FALSE(commandline_.Parse(static_cast<int>(argv.size()) - 1, argv.data())) << c.err;
    EXPECT_EQ(captured.Err(), c.err);
    EXPECT_EQ(commandline_.parfilename, "");
  }
}

// ChooseMainParFile alone: the version from the extension, the extensions tried, and the names
// that exist but are no recovery file.
TEST_F(CommandLineTest, ChooseMainParFile) {
  // The accepted form is p and two digits in either case. The next three files miss it by a letter
  // for a digit, by another first letter and by a missing digit.
  WriteFile("x.P12", "par1\n");
  WriteFile("x.p1a", "?\n");
  WriteFile("x.q12", "?\n");
  WriteFile("x.p1", "?\n");
  // Together with both.PAR this fixes the order of the search: the bare name "both" must give
  // both.par2 and version 2.
  WriteFile("both.par2", "par2\n");
  WriteFile("both.PAR", "par1\n");
  WriteFile("upper.PAR2", "par2\n");
  WriteFile("lower.par", "par1\n");
  // A directory with a fitting name must not be taken, neither as "dir.par2" nor through the bare
  // name "dir".
  ASSERT_EQ(mkdir("dir.par2", 0755), 0);
  // result and parfilename are separate answers. An existing file that is no recovery file gives
  // true with an empty name and version 0, while a fitting extension fills in name and version
  // even when the file is missing and the result is false.
  struct Case {
    u32 operation;
    const char* name;
    bool result;
    const char* parfilename;
    u32 version;
  } cases[] = {
      {CommandLine::opVerify, "set.par2", true, "set.par2", 2},
      {CommandLine::opVerify, "SET.PAR2", false, "SET.PAR2", 2},
      {CommandLine::opVerify, "x.P12", true, "x.P12", 1},
      {CommandLine::opVerify, "archive.PAR", true, "archive.PAR", 1},
      {CommandLine::opVerify, "missing.p99", false, "missing.p99", 1},
      {CommandLine::opVerify, "dir.par2", false, "dir.par2", 2},
      {CommandLine::opVerify, "x.p1a", true, "", 0},
      {CommandLine::opVerify, "x.q12", true, "", 0},
      {CommandLine::opVerify, "x.p1", true, "", 0},
      {CommandLine::opVerify, "notes.txt", true, "", 0},
      {CommandLine::opVerify, "missing.txt", false, "", 0},
      {CommandLine::opVerify, "missing", false, "", 0},
      {CommandLine::opVerify, "both", true, "both.par2", 2},
      {CommandLine::opVerify, "upper", true, "upper.PAR2", 2},
      {CommandLine::opVerify, "lower", true, "lower.par", 1},
      {CommandLine::opVerify, "archive", true, "archive.PAR", 1},
      {CommandLine::opVerify, "dir", false, "", 0},
      {CommandLine::opRepair, "sub/set", true, "sub/set.par2", 2},
      {CommandLine::opVerify, "*.par2", false, "", 0},
      {CommandLine::opRepair, "se?", false, "", 0},
      {CommandLine::opCreate, "new.par2", true, "{dir}/new.par2", 2},
      {CommandLine::opCreate, "sub/./x", true, "{dir}/sub/x", 2},
      {CommandLine::opCreate, "x*", false, "", 0},
  };
  for (const auto& c : cases) {
    commandline_ = CommandLine();
    // Set by hand because Parse does not run here. The operation decides the outcome: creating
    // accepts "new.par2" without such a file and makes the path absolute, while verifying needs an
    // existing file and keeps the name as given.
    commandline_.operation = c.operation;
    CapturedStreams captured;
    EXPECT_EQ(commandline_.ChooseMainParFile(c.name), c.result) << c.name;
    EXPECT_EQ(commandline_.parfilename, Dir(c.parfilename)) << c.name;
    EXPECT_EQ(commandline_.version, c.version) << c.name;
    // Only a wildcard prints an error; a name that is merely missing returns false silently.
    const bool wildcard = std::string(c.name).find_first_of("*?") != std::string::npos;
    EXPECT_EQ(captured.Err(), wildcard ? "par2 file must not have a wildcard in it.\n" : "") << c.name;
  }
}

}  // namespace
