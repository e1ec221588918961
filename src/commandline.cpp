// The command line of korvane: parsing into the CommandLine record, the choice of the recovery
// file, and the usage and version texts.
#include "commandline.h"

#include <sys/stat.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "diskfile.h"

namespace {

const char kVersionLine[] = "korvane version 0.7.2\n";

// The -VV notice: a blank line, four copyright lines, a blank line, a one-line warranty
// disclaimer, a blank line, a four-line licence paragraph, a blank line.
const char kNotice[] =
    "\n"
    "Copyright (C) 2026 the korvane developers: the korvane program.\n"
    "Copyright (C) 2026 the korvane developers: the PAR2 and PAR1 formats.\n"
    "Copyright (C) 2026 the korvane developers: the Galois field and Reed-Solomon code.\n"
    "Copyright (C) 2026 the korvane developers: the MD5 and CRC-32 code.\n"
    "\n"
    "korvane comes with no warranty of any kind, as far as the law allows.\n"
    "\n"
    "You may run, copy, study and change korvane, and pass it on to others\n"
    "as it is or changed, for any purpose. Keep these lines with every copy\n"
    "you pass on, and mark a changed copy as changed, so that those who get\n"
    "it know where it came from and that these same terms apply to it.\n"
    "\n";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// True when name is longer than suffix and ends in it, in any case.
bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() &&
         EqualsNoCase(name.substr(name.size() - suffix.size()), suffix);
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The digits from the third character on, read while the value so far is at most
// bound. Returns the value; charactersleft tells whether reading stopped before the end.
u64 ReadBounded(const std::string& argument, u64 bound, bool& charactersleft) {
  u64 value = 0;
  size_t i = 2;
  while (i < argument.size() && IsDigit(argument[i]) && value <= bound) {
    value = value * 10 + static_cast<u64>(argument[i] - '0');
    i++;
  }
  charactersleft = i < argument.size();
  return value;
}

// Every character from position start on must be a digit. The value saturates just above
// limit, so that no run of digits can wrap around to a small number.
bool ReadDigitsOnly(const std::string& argument, size_t start, u64 limit, u64& value) {
  value = 0;
  for (size_t i = start; i < argument.size(); i++) {
    if (!IsDigit(argument[i])) return false;
    if (value <= limit) value = value * 10 + static_cast<u64>(argument[i] - '0');
  }
  return true;
}

// The digits from position start up to the first non-digit, as a 64-bit number (the -r size
// forms; what follows the digits is ignored). False when the number does not fit 64 bits.
bool ReadLeadingDigits(const std::string& argument, size_t start, u64& value) {
  value = 0;
  for (size_t i = start; i < argument.size() && IsDigit(argument[i]); i++) {
    const u64 digit = static_cast<u64>(argument[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Refuse(const std::string& message) {
  std::cerr << message << std::endl;
  return false;
}

// The program name, without its directory and without a final ".exe".
std::string ProgramName(const char* path) {
  std::string directory, name;
  DiskFile::SplitPathName(path, directory, name);
  if (EndsWithNoCase(name, ".exe")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

void PrintUsage() {
  std::cout << "Usage:\n"
               "  korvane -h  : show this help\n"
               "  korvane -V  : show version\n"
               "  korvane -VV : show version and copyright\n"
               "\n"
               "  korvane c(reate) [options] <PAR2 file> [files] : Create PAR2 files\n"
               "  korvane v(erify) [options] <PAR2 file> [files] : Verify files using PAR2 file\n"
               "  korvane r(epair) [options] <PAR2 file> [files] : Repair files using PAR2 files\n"
               "\n"
               "You may also leave out the \"c\", \"v\", and \"r\" commands by using \"korvanecreate\",\n"
               "\"korvaneverify\", or \"korvanerepair\" instead.\n"
               "\n"
               "Options:\n"
               "\n"
               "  -a<file> : Set the main PAR2 archive name\n"
               "  -b<n>    : Set the Block-Count\n"
               "  -s<n>    : Set the Block-Size (don't use both -b and -s)\n"
               "  -r<n>    : Level of redundancy (%%)\n"
               "  -r<c><n> : Redundancy target size, <c>=g(iga),m(ega),k(ilo) bytes\n"
               "  -c<n>    : Recovery block count (Don't use both -r and -c)\n"
               "  -f<n>    : First Recovery-Block-Number\n"
               "  -u       : Uniform recovery file sizes\n"
               "  -l       : Limit size of recovery files (don't use both -u and -l)\n"
               "  -n<n>    : Number of recovery files (don't use both -n and -l)\n"
               "  -m<n>    : Memory (in MB) to use\n"
               "  -v [-v]  : Be more verbose\n"
               "  -q [-q]  : Be more quiet (-q -q gives silence)\n"
               "  -p       : Purge backup files and par files on successful recovery or\n"
               "             when no recovery is needed\n"
               "  -R       : Recurse into subdirectories (only useful on create)\n"
               "  -N       : data skipping (find badly mispositioned data blocks)\n"
               "  -S<n>    : Skip leaway (distance +/- from expected block position)\n"
               "  -B<path> : Set the basepath to use as reference for the datafiles\n"
               "  --       : Treat all following arguments as filenames\n"
               "\n";
  std::cout.flush();
}

bool CommandLine::ChooseMainParFile(const std::string& name) {
  if (HasWildcard(name)) return Refuse("par2 file must not have a wildcard in it.");

  if (operation == opCreate) {
    parfilename = DiskFile::MakeAbsolutePath(name);
    version = verPar2;
    return true;
  }

  bool result = false;
  bool versionset = false;
  size_t point = name.rfind('.');
  if (point != std::string::npos) {
    std::string extension = name.substr(point + 1);
    if (EqualsNoCase(extension, "par2")) {
      parfilename = name;
      version = verPar2;
      versionset = true;
    } else if (EqualsNoCase(extension, "par") ||
               (extension.size() == 3 && Lower(extension[0]) == 'p' && IsDigit(extension[1]) &&
                IsDigit(extension[2]))) {
      parfilename = name;
      version = verPar1;
      versionset = true;
    }
    result = DiskFile::IsRegularFile(name);
  }
  if (versionset) return result;

  static const struct {
    const char* extension;
    u32 version;
  } candidates[] = {{".par2", verPar2}, {".PAR2", verPar2}, {".par", verPar1}, {".PAR", verPar1}};
  for (const auto& candidate : candidates) {
    std::string filename = name + candidate.extension;
    if (DiskFile::IsRegularFile(filename)) {
      parfilename = filename;
      version = candidate.version;
      return true;
    }
  }
  return result;
}

bool CommandLine::Parse(int argc, const char* const* argv) {
  // Without even a program name there is nothing to parse and nothing to say.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return false;

  const std::string programname = ProgramName(argv[0]);
  if (AnswerRequest(argc, argv)) return true;

  int next;
  if (!ChooseOperation(programname, argc, argv, next)) return false;

  std::vector<std::string> filenames;  // collected file names, in collection order
  workingdirectory = DiskFile::WorkingDirectory();
  if (!ParseArguments(argc, argv, next, filenames)) return false;
  if (parfilename.empty()) return Refuse("You must specify a Recovery file.");

  SetBasePath();
  AcceptFiles(filenames);
  return ApplyDefaults();
}

// A version or help request is honoured only as the first argument, and before any check of
// the operation, so that it works whatever name the program is called by.
bool CommandLine::AnswerRequest(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] != '-' || argv[1][1] == '\0') return false;
  const char* first = argv[1];
  switch (first[1]) {
    case 'V':
      std::cout << kVersionLine;
      if (first[2] == 'V') std::cout << kNotice;
      std::cout.flush();
      break;
    case 'h':
      PrintUsage();
      break;
    case '-':
      if (!EqualsNoCase(first, "--help")) return false;
      PrintUsage();
      break;
    default:
      return false;
  }
  operation = opNone;
  return true;
}

// The operation comes from the program name when it is called as korvanecreate, korvaneverify
// or korvanerepair, and otherwise from the first argument, a whole word or its first letter.
// next is set to the index of the first argument after the operation.
bool CommandLine::ChooseOperation(const std::string& programname, int argc,
                                  const char* const* argv, int& next) {
  static const struct {
    const char* word;
    u32 operation;
  } words[] = {{"create", opCreate}, {"verify", opVerify}, {"repair", opRepair}};

  for (const auto& w : words) {
    if (EqualsNoCase(programname, std::string("korvane") + w.word)) {
      operation = w.operation;
      next = 1;
      return true;
    }
  }

  if (argc < 3) return Refuse("Not enough command line arguments.");
  std::string word = argv[1] != nullptr ? argv[1] : "";
  for (const auto& w : words) {
    if (!word.empty() && Lower(word[0]) == w.word[0] &&
        (word.size() == 1 || EqualsNoCase(word, w.word))) {
      operation = w.operation;
    }
  }
  if (operation == opNone) return Refuse("Invalid operation specified: " + word);
  next = 2;
  return true;
}

// Options are read until "--" or the first non-option argument; every argument after that is
// a file name. A null entry ends the vector early, and empty arguments are passed over.
bool CommandLine::ParseArguments(int argc, const char* const* argv, int next,
                                 std::vector<std::string>& filenames) {
  bool options = true;
  for (int index = next; index < argc; index++) {
    if (argv[index] == nullptr) break;
    const std::string argument = argv[index];
    if (argument.empty()) continue;

    if (options && argument[0] == '-') {
      if (!ParseOption(argument, argc, argv, index, options)) return false;
      continue;
    }

    options = false;
    if (!TakeFileArgument(argument, filenames)) return false;
  }
  return true;
}

// One option argument. index is moved on past a value given as the next argument; options is
// cleared by "--".
bool CommandLine::ParseOption(const std::string& argument, int argc, const char* const* argv,
                              int& index, bool& options) {
  const char option = argument.size() > 1 ? argument[1] : '\0';
  switch (option) {
    case 'a':
      return ParseMainParFileOption(argument, argc, argv, index);
    case 'b':
      return ParseBlockCount(argument);
    case 's':
      return ParseBlockSize(argument);
    case 'r':
      return ParseRedundancy(argument);
    case 'c':
      return ParseRecoveryBlockCount(argument);
    case 'f':
      return ParseFirstBlock(argument);
    case 'u':
    case 'l':
      return ParseFileScheme(argument);
    case 'n':
      return ParseRecoveryFileCount(argument);
    case 'm':
      return ParseMemoryLimit(argument);
    case 'v':
    case 'q':
      return ParseNoiseLevel(argument);
    case 'p':
      return ParsePurge();
    case 'R':
      ParseRecursive();
      return true;
    case 'N':
      return ParseDataSkipping();
    case 'S':
      return ParseSkipLeaway(argument);
    case 'B':
      return ParseBasePathOption(argument, argc, argv, index);
    case 'h':
      // Help asked for among the options shows the usage and runs nothing.
      PrintUsage();
      return false;
    case '-':
      options = false;
      return true;
    default:
      return Refuse("Invalid option specified: " + argument);
  }
}

// The options that only make sense when creating share this refusal; what names the setting.
bool CommandLine::RequireCreate(const char* what) const {
  if (operation == opCreate) return true;
  return Refuse(std::string("Cannot specify ") + what + " unless creating.");
}

// The value of -a or -B: joined to the option ("-Bpath") or, for the bare option, the next
// argument, which is then consumed. Never reads past the last argument.
bool CommandLine::OptionValue(const std::string& argument, int argc, const char* const* argv,
                              int& index, const char* missing, std::string& value) {
  if (argument.size() > 2) {
    value = argument.substr(2);
    return true;
  }
  if (index + 1 >= argc || argv[index + 1] == nullptr) return Refuse(missing);
  value = argv[++index];
  return true;
}

// -a names the recovery file when creating; the other operations ignore it, and do not consume
// a following argument for it.
bool CommandLine::ParseMainParFileOption(const std::string& argument, int argc,
                                         const char* const* argv, int& index) {
  if (operation != opCreate) return true;
  std::string name;
  if (!OptionValue(argument, argc, argv, index, "You must give a file name after -a.", name))
    return false;
  if (!ChooseMainParFile(name)) return Refuse("failed to set the main par file");
  return true;
}

bool CommandLine::ParseBlockCount(const std::string& argument) {
  if (!RequireCreate("block count")) return false;
  if (blockcount != 0) return Refuse("Cannot specify block count twice.");
  if (blocksize != 0) return Refuse("Cannot specify both block count and block size.");
  bool charactersleft = false;
  u64 value = ReadBounded(argument, 3276, charactersleft);
  if (value < 1 || value > 32768 || charactersleft)
    return Refuse("Invalid block count option: " + argument);
  blockcount = static_cast<u32>(value);
  return true;
}

bool CommandLine::ParseBlockSize(const std::string& argument) {
  if (!RequireCreate("block size")) return false;
  if (blocksize != 0) return Refuse("Cannot specify block size twice.");
  if (blockcount != 0) return Refuse("Cannot specify both block count and block size.");
  bool charactersleft = false;
  u64 value = ReadBounded(argument, 429496729, charactersleft);
  if (value == 0 || charactersleft) return Refuse("Invalid block size option: " + argument);
  if (value % 4 != 0) return Refuse("Block size must be a multiple of 4.");
  blocksize = value;
  return true;
}

// -r gives either a percentage or, after k, m or g, a target size in bytes.
bool CommandLine::ParseRedundancy(const std::string& argument) {
  if (!RequireCreate("redundancy")) return false;
  if (redundancygiven) return Refuse("Cannot specify redundancy twice.");
  if (recoveryblockcountgiven)
    return Refuse("Cannot specify both redundancy and recovery block count.");
  const char unit = argument.size() > 2 ? argument[2] : '\0';
  const bool read = (unit == 'k' || unit == 'm' || unit == 'g')
                        ? ReadRedundancySize(argument, unit)
                        : ReadRedundancyPercent(argument);
  if (!read) return false;
  redundancygiven = true;
  return true;
}

// A size that does not fit 64 bits would wrap to a wrong target: refuse it.
bool CommandLine::ReadRedundancySize(const std::string& argument, char unit) {
  u64 value;
  bool fits = ReadLeadingDigits(argument, 3, value);
  int times = unit == 'k' ? 1 : unit == 'm' ? 2 : 3;
  for (int i = 0; i < times; i++) {
    fits = fits && value <= UINT64_MAX / 1024;
    value *= 1024;
  }
  if (!fits) return Refuse("Invalid redundancy option: " + argument);
  redundancysize = value;
  return true;
}

bool CommandLine::ReadRedundancyPercent(const std::string& argument) {
  bool charactersleft = false;
  u64 value = ReadBounded(argument, 10, charactersleft);
  if (value > 100 || charactersleft) return Refuse("Invalid redundancy option: " + argument);
  if (value == 0 && recoveryfilecount != 0)
    return Refuse("Cannot set redundancy to 0 and file count > 0");
  redundancy = static_cast<u32>(value);
  return true;
}

bool CommandLine::ParseRecoveryBlockCount(const std::string& argument) {
  if (!RequireCreate("recovery block count")) return false;
  if (recoveryblockcountgiven) return Refuse("Cannot specify recovery block count twice.");
  if (redundancygiven) return Refuse("Cannot specify both recovery block count and redundancy.");
  u64 value;
  if (!ReadDigitsOnly(argument, 2, 32768, value) || value > 32768)
    return Refuse("Invalid recoveryblockcount option: " + argument);
  if (value == 0 && recoveryfilecount != 0)
    return Refuse("Cannot set recoveryblockcount to 0 and file count > 0");
  recoveryblockcount = static_cast<u32>(value);
  recoveryblockcountgiven = true;
  return true;
}

bool CommandLine::ParseFirstBlock(const std::string& argument) {
  if (!RequireCreate("first block number")) return false;
  if (firstblock != 0) return Refuse("Cannot specify first block twice.");
  bool charactersleft = false;
  u64 value = ReadBounded(argument, 3276, charactersleft);
  if (value > 32768 || charactersleft) return Refuse("Invalid first block option: " + argument);
  firstblock = static_cast<u32>(value);
  return true;
}

// -u (uniform) and -l (limited) are the two size schemes that may be chosen, at most one of
// them; -l also excludes a file count.
bool CommandLine::ParseFileScheme(const std::string& argument) {
  const bool limited = argument[1] == 'l';
  if (!RequireCreate(limited ? "limit files" : "uniform files")) return false;
  if (argument.size() > 2) return Refuse("Invalid option: " + argument);
  if (recoveryfilescheme != scUnset)
    return Refuse("Cannot specify two recovery file size schemes.");
  if (limited && recoveryfilecount != 0)
    return Refuse("Cannot specify limited size and number of files at the same time.");
  recoveryfilescheme = limited ? scLimited : scUniform;
  return true;
}

bool CommandLine::ParseRecoveryFileCount(const std::string& argument) {
  if (!RequireCreate("recovery file count")) return false;
  if (recoveryfilecount != 0) return Refuse("Cannot specify recovery file count twice.");
  if (recoveryblockcountgiven && recoveryblockcount == 0)
    return Refuse("Cannot set file count when recovery block count is set to 0.");
  if (recoveryfilescheme == scLimited)
    return Refuse("Cannot specify limited size and number of files at the same time.");
  // Digits beyond 32 bits are refused rather than wrapped.
  u64 value;
  if (!ReadDigitsOnly(argument, 2, 0xFFFFFFFFu, value) || value == 0 || value > 0xFFFFFFFFu)
    return Refuse("Invalid recovery file count option: " + argument);
  recoveryfilecount = static_cast<u32>(value);
  return true;
}

bool CommandLine::ParseMemoryLimit(const std::string& argument) {
  if (memorylimit != 0) return Refuse("Cannot specify memory limit twice.");
  // The limit is held in bytes in 32 bits, so 4096 megabytes and above are refused.
  u64 value;
  if (!ReadDigitsOnly(argument, 2, 4095, value) || value == 0 || value > 4095)
    return Refuse("Invalid memory limit option: " + argument);
  memorylimit = static_cast<u32>(value);
  return true;
}

// -v and -q move the noise level in opposite directions and cannot be mixed. The first one
// moves it one level, or two when doubled ("-vv", "-qq"); any further one goes to the far end.
bool CommandLine::ParseNoiseLevel(const std::string& argument) {
  const bool louder = argument[1] == 'v';
  const bool opposite =
      louder ? (noiselevel == nlSilent || noiselevel == nlQuiet)
             : (noiselevel == nlVerbose || noiselevel == nlDebug);
  if (opposite) return Refuse("Cannot use both -v and -q.");
  const NoiseLevel farthest = louder ? nlDebug : nlSilent;
  if (noiselevel == nlUnset) {
    const bool doubled = argument.size() > 2 && argument[2] == argument[1];
    noiselevel = doubled ? farthest : louder ? nlVerbose : nlQuiet;
  } else {
    noiselevel = farthest;
  }
  return true;
}

bool CommandLine::ParsePurge() {
  if (operation != opVerify && operation != opRepair)
    return Refuse("Cannot specify purge unless repairing or verifying.");
  purgefiles = true;
  return true;
}

// Recursion only matters for the expansion of source files, so elsewhere it is only noted.
void CommandLine::ParseRecursive() {
  if (operation == opCreate) {
    recursive = true;
  } else {
    std::cerr << "Recursive has no impact except on creating." << std::endl;
  }
}

bool CommandLine::ParseDataSkipping() {
  if (operation == opCreate)
    return Refuse("Cannot specify Data Skipping unless reparing or verifying.");
  skipdata = true;
  return true;
}

bool CommandLine::ParseSkipLeaway(const std::string& argument) {
  if (operation == opCreate) return Refuse("Cannot specify skip leaway when creating.");
  // A second -S would read its digits on from the value already held: refused.
  if (skipleaway != 0) return Refuse("Cannot specify skip leaway twice.");
  if (!skipdata) return Refuse("Cannot specify skip leaway and no skipping.");
  bool charactersleft = false;
  u64 value = ReadBounded(argument, 429496729, charactersleft);
  if (value == 0 || charactersleft) return Refuse("Invalid skipleaway option: " + argument);
  skipleaway = value;
  return true;
}

bool CommandLine::ParseBasePathOption(const std::string& argument, int argc,
                                      const char* const* argv, int& index) {
  std::string path;
  if (!OptionValue(argument, argc, argv, index, "You must give a path after -B.", path))
    return false;
  // Made absolute with its separator, so that a final "." or ".." is folded like any other.
  const char last = path.empty() ? '/' : path[path.size() - 1];
  basepath = DiskFile::MakeAbsolutePath(last == '/' || last == '\\' ? path : path + "/");
  return true;
}

// The first non-option argument is the recovery file (unless -a named it); the rest are file
// patterns.
bool CommandLine::TakeFileArgument(const std::string& argument,
                                   std::vector<std::string>& filenames) {
  if (parfilename.empty()) {
    if (!ChooseMainParFile(argument)) return Refuse("failed to set the main par file");
    return true;
  }
  CollectFiles(argument, filenames);
  return true;
}

// The files a pattern names, made absolute and added to filenames; they are tested only once
// the base path is known.
void CommandLine::CollectFiles(const std::string& argument,
                               std::vector<std::string>& filenames) const {
  std::string patterndirectory, pattern;
  DiskFile::SplitPathName(argument, patterndirectory, pattern);
  // Without -R a plain name is listed whatever it names, and only the accepting tests look at
  // it; with -R it may name a directory to descend into.
  std::list<std::string> listed;
  if (HasWildcard(pattern) || recursive)
    listed = DiskFile::ExpandWildcard(patterndirectory, pattern, recursive);
  if (listed.empty() && !HasWildcard(pattern)) {
    // A plain name that names no regular file is reported by the accepting tests
    // ("Ignoring non-existent source file: "), under the name the expansion looks at.
    // A directory expanded with -R that holds no file is no such name.
    std::string looked = patterndirectory;
    if (looked.empty() || looked[looked.size() - 1] != '/') looked += '/';
    looked += pattern;
    if (!(recursive && IsDirectory(looked))) listed.push_back(looked);
  }
  for (const std::string& path : listed)
    filenames.push_back(DiskFile::MakeAbsolutePath(path, workingdirectory));
}

// Without -B the base path is the directory of the recovery file; either way it is absolute
// and ends in a separator, so that a prefix test tells which files lie under it.
void CommandLine::SetBasePath() {
  if (basepath.empty()) {
    if (noiselevel >= nlDebug) std::cout << "[DEBUG] parfilename: " << parfilename << "\n";
    std::string pardirectory, parname;
    DiskFile::SplitPathName(parfilename, pardirectory, parname);
    basepath = DiskFile::MakeAbsolutePath(pardirectory);
  }
  const char last = basepath.empty() ? '\0' : basepath[basepath.size() - 1];
  if (last != '/' && last != '\\') basepath += '/';
  if (noiselevel >= nlDebug) std::cout << "[DEBUG] basepath: " << basepath << "\n";
}

// A name below the base path that verification would store differently: a control byte or a
// backslash in the part that is stored.
bool CommandLine::HasUnsafeStoredName(const std::string& name) const {
  for (std::string::size_type i = basepath.size(); i < name.size(); i++) {
    if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == '\\') return true;
  }
  return false;
}

// Each collected name becomes a source file unless it is missing, outside the base path,
// empty or already taken; each one passed over is named on standard output.
void CommandLine::AcceptFiles(const std::vector<std::string>& filenames) {
  std::set<std::string> accepted;
  for (const std::string& name : filenames) {
    u64 size;
    if (!DiskFile::StatRegular(name, size)) {
      std::cout << "Ignoring non-existent source file: " << name << "\n";
      continue;
    }
    if (name.compare(0, basepath.size(), basepath) != 0) {
      std::cout << "Ignoring out of basepath source file: " << name << "\n";
      continue;
    }
    if (operation == opCreate && HasUnsafeStoredName(name)) {
      std::cout << "Ignoring source file with an unsafe name: " << name << "\n";
      continue;
    }
    if (size == 0) {
      std::cout << "Skipping 0 byte file: " << name << "\n";
      continue;
    }
    if (!accepted.insert(name).second) {
      std::cout << "Skipping duplicate filename: " << name << "\n";
      continue;
    }
    extrafiles.emplace_back(name, size);
    if (size > largestsourcesize) largestsourcesize = size;
  }
  std::cout.flush();
}

// The settings not given on the command line; the memory limit turns from megabytes to bytes.
bool CommandLine::ApplyDefaults() {
  if (noiselevel == nlUnset) noiselevel = nlNormal;

  if (operation == opCreate) {
    if (!ApplyCreateDefaults()) return false;
  } else {
    if (skipdata && skipleaway == 0) skipleaway = 64;
  }

  if (memorylimit == 0) memorylimit = 16;
  memorylimit *= 1048576;
  return true;
}

// Creation needs source files; the recovery file's name loses a final ".par2", since the
// volume names are made from it.
bool CommandLine::ApplyCreateDefaults() {
  if (recoveryfilescheme == scUnset) recoveryfilescheme = scVariable;
  if (blockcount == 0 && blocksize == 0) blockcount = 2000;
  if (extrafiles.empty() && !TakeParFileAsSource()) return false;
  if (EndsWithNoCase(parfilename, ".par2")) parfilename.resize(parfilename.size() - 5);
  if (!redundancygiven && !recoveryblockcountgiven) redundancy = 5;
  return true;
}

// Creating with no source file listed falls back to the file named as the recovery file, when
// that is no .par2 name and a regular file that is not empty; as the only source file it must
// pass the base-path test too.
bool CommandLine::TakeParFileAsSource() {
  const char nofiles[] = "You must specify a list of files when creating.";
  if (EndsWithNoCase(parfilename, ".par2")) return Refuse(nofiles);
  u64 size = DiskFile::RegularFileSize(parfilename);
  if (size == 0) return Refuse(nofiles);
  if (parfilename.compare(0, basepath.size(), basepath) != 0) {
    std::cout << "Ignoring out of basepath source file: " << parfilename << std::endl;
    return Refuse(nofiles);
  }
  if (HasUnsafeStoredName(parfilename)) {
    std::cout << "Ignoring source file with an unsafe name: " << parfilename << std::endl;
    return Refuse(nofiles);
  }
  extrafiles.emplace_back(parfilename, size);
  largestsourcesize = size;
  return true;
}
