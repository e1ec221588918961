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

// "Read with bound B": digits from the third character on, while the value so far is at most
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
// forms; what follows the digits is ignored).
u64 ReadLeadingDigits(const std::string& argument, size_t start) {
  u64 value = 0;
  for (size_t i = start; i < argument.size() && IsDigit(argument[i]); i++) {
    value = value * 10 + static_cast<u64>(argument[i] - '0');
  }
  return value;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Refuse(const std::string& message) {
  std::cerr << message << std::endl;
  return false;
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
  // 1. No argument vector at all.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return false;

  // 2. The program name, without its directory and without a final ".exe".
  std::string directory, programname;
  DiskFile::SplitPathName(argv[0], directory, programname);
  if (EndsWithNoCase(programname, ".exe")) programname.resize(programname.size() - 4);

  // 3. Version and help requests as the first argument.
  if (argc > 1 && argv[1] != nullptr && argv[1][0] == '-' && argv[1][1] != '\0') {
    const char* first = argv[1];
    switch (first[1]) {
      case 'V':
        std::cout << kVersionLine;
        if (first[2] == 'V') std::cout << kNotice;
        std::cout.flush();
        operation = opNone;
        return true;
      case 'h':
        PrintUsage();
        operation = opNone;
        return true;
      case '-':
        if (EqualsNoCase(first, "--help")) {
          PrintUsage();
          operation = opNone;
          return true;
        }
        break;
      default:
        break;
    }
  }

  // 4. The operation, from the program name or from the operation word.
  int next;
  if (EqualsNoCase(programname, "korvanecreate")) {
    operation = opCreate;
    next = 1;
  } else if (EqualsNoCase(programname, "korvaneverify")) {
    operation = opVerify;
    next = 1;
  } else if (EqualsNoCase(programname, "korvanerepair")) {
    operation = opRepair;
    next = 1;
  } else {
    if (argc < 3) return Refuse("Not enough command line arguments.");
    std::string word = argv[1] != nullptr ? argv[1] : "";
    static const struct {
      const char* word;
      u32 operation;
    } words[] = {{"create", opCreate}, {"verify", opVerify}, {"repair", opRepair}};
    for (const auto& w : words) {
      if (!word.empty() && Lower(word[0]) == w.word[0] &&
          (word.size() == 1 || EqualsNoCase(word, w.word))) {
        operation = w.operation;
      }
    }
    if (operation == opNone) return Refuse("Invalid operation specified: " + word);
    next = 2;
  }

  // 5. The argument loop.
  std::vector<std::string> filenames;  // collected file names, in collection order
  bool options = true;
  for (int index = next; index < argc; index++) {
    if (argv[index] == nullptr) break;
    const std::string argument = argv[index];
    if (argument.empty()) continue;

    if (options && argument[0] == '-') {
      const char option = argument.size() > 1 ? argument[1] : '\0';
      bool charactersleft = false;
      switch (option) {
        case 'a': {
          if (operation != opCreate) break;
          std::string name;
          if (argument == "-a") {
            if (index + 1 >= argc || argv[index + 1] == nullptr)
              return Refuse("You must give a file name after -a.");
            name = argv[++index];
          } else {
            name = argument.substr(2);
          }
          if (!ChooseMainParFile(name)) return Refuse("failed to set the main par file");
          break;
        }

        case 'b': {
          if (operation != opCreate) return Refuse("Cannot specify block count unless creating.");
          if (blockcount != 0) return Refuse("Cannot specify block count twice.");
          if (blocksize != 0) return Refuse("Cannot specify both block count and block size.");
          u64 value = ReadBounded(argument, 3276, charactersleft);
          if (value < 1 || value > 32768 || charactersleft)
            return Refuse("Invalid block count option: " + argument);
          blockcount = static_cast<u32>(value);
          break;
        }

        case 's': {
          if (operation != opCreate) return Refuse("Cannot specify block size unless creating.");
          if (blocksize != 0) return Refuse("Cannot specify block size twice.");
          if (blockcount != 0) return Refuse("Cannot specify both block count and block size.");
          u64 value = ReadBounded(argument, 429496729, charactersleft);
          if (value == 0 || charactersleft) return Refuse("Invalid block size option: " + argument);
          if (value % 4 != 0) return Refuse("Block size must be a multiple of 4.");
          blocksize = value;
          break;
        }

        case 'r': {
          if (operation != opCreate) return Refuse("Cannot specify redundancy unless creating.");
          if (redundancygiven) return Refuse("Cannot specify redundancy twice.");
          if (recoveryblockcountgiven)
            return Refuse("Cannot specify both redundancy and recovery block count.");
          const char unit = argument.size() > 2 ? argument[2] : '\0';
          if (unit == 'k' || unit == 'm' || unit == 'g') {
            u64 value = ReadLeadingDigits(argument, 3);
            int times = unit == 'k' ? 1 : unit == 'm' ? 2 : 3;
            for (int i = 0; i < times; i++) value *= 1024;
            redundancysize = value;
          } else {
            u64 value = ReadBounded(argument, 10, charactersleft);
            if (value > 100 || charactersleft)
              return Refuse("Invalid redundancy option: " + argument);
            if (value == 0 && recoveryfilecount != 0)
              return Refuse("Cannot set redundancy to 0 and file count > 0");
            redundancy = static_cast<u32>(value);
          }
          redundancygiven = true;
          break;
        }

        case 'c': {
          if (operation != opCreate)
            return Refuse("Cannot specify recovery block count unless creating.");
          if (recoveryblockcountgiven) return Refuse("Cannot specify recovery block count twice.");
          if (redundancygiven)
            return Refuse("Cannot specify both recovery block count and redundancy.");
          u64 value;
          if (!ReadDigitsOnly(argument, 2, 32768, value) || value > 32768)
            return Refuse("Invalid recoveryblockcount option: " + argument);
          if (value == 0 && recoveryfilecount != 0)
            return Refuse("Cannot set recoveryblockcount to 0 and file count > 0");
          recoveryblockcount = static_cast<u32>(value);
          recoveryblockcountgiven = true;
          break;
        }

        case 'f': {
          if (operation != opCreate)
            return Refuse("Cannot specify first block number unless creating.");
          if (firstblock != 0) return Refuse("Cannot specify first block twice.");
          u64 value = ReadBounded(argument, 3276, charactersleft);
          if (value > 32768 || charactersleft)
            return Refuse("Invalid first block option: " + argument);
          firstblock = static_cast<u32>(value);
          break;
        }

        case 'u':
          if (operation != opCreate) return Refuse("Cannot specify uniform files unless creating.");
          if (argument.size() > 2) return Refuse("Invalid option: " + argument);
          if (recoveryfilescheme != scUnset)
            return Refuse("Cannot specify two recovery file size schemes.");
          recoveryfilescheme = scUniform;
          break;

        case 'l':
          if (operation != opCreate) return Refuse("Cannot specify limit files unless creating.");
          if (argument.size() > 2) return Refuse("Invalid option: " + argument);
          if (recoveryfilescheme != scUnset)
            return Refuse("Cannot specify two recovery file size schemes.");
          if (recoveryfilecount != 0)
            return Refuse("Cannot specify limited size and number of files at the same time.");
          recoveryfilescheme = scLimited;
          break;

        case 'n': {
          if (operation != opCreate)
            return Refuse("Cannot specify recovery file count unless creating.");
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
          break;
        }

        case 'm': {
          if (memorylimit != 0) return Refuse("Cannot specify memory limit twice.");
          // The limit is held in bytes in 32 bits, so 4096 megabytes and above are refused.
          u64 value;
          if (!ReadDigitsOnly(argument, 2, 4095, value) || value == 0 || value > 4095)
            return Refuse("Invalid memory limit option: " + argument);
          memorylimit = static_cast<u32>(value);
          break;
        }

        case 'v':
          switch (noiselevel) {
            case nlSilent:
            case nlQuiet:
              return Refuse("Cannot use both -v and -q.");
            case nlUnset:
              noiselevel = (argument.size() > 2 && argument[2] == 'v') ? nlDebug : nlVerbose;
              break;
            default:
              noiselevel = nlDebug;
              break;
          }
          break;

        case 'q':
          switch (noiselevel) {
            case nlVerbose:
            case nlDebug:
              return Refuse("Cannot use both -v and -q.");
            case nlUnset:
              noiselevel = (argument.size() > 2 && argument[2] == 'q') ? nlSilent : nlQuiet;
              break;
            default:
              noiselevel = nlSilent;
              break;
          }
          break;

        case 'p':
          if (operation != opVerify && operation != opRepair)
            return Refuse("Cannot specify purge unless repairing or verifying.");
          purgefiles = true;
          break;

        case 'R':
          if (operation == opCreate) {
            recursive = true;
          } else {
            std::cerr << "Recursive has no impact except on creating." << std::endl;
          }
          break;

        case 'N':
          if (operation == opCreate)
            return Refuse("Cannot specify Data Skipping unless reparing or verifying.");
          skipdata = true;
          break;

        case 'S': {
          if (operation == opCreate) return Refuse("Cannot specify skip leaway when creating.");
          // A second -S would read its digits on from the value already held: refused.
          if (skipleaway != 0) return Refuse("Cannot specify skip leaway twice.");
          if (!skipdata) return Refuse("Cannot specify skip leaway and no skipping.");
          u64 value = ReadBounded(argument, 429496729, charactersleft);
          if (value == 0 || charactersleft)
            return Refuse("Invalid skipleaway option: " + argument);
          skipleaway = value;
          break;
        }

        case 'B': {
          std::string path;
          if (argument == "-B") {
            if (index + 1 >= argc || argv[index + 1] == nullptr)
              return Refuse("You must give a path after -B.");
            path = argv[++index];
          } else {
            path = argument.substr(2);
          }
          basepath = DiskFile::MakeAbsolutePath(path);
          break;
        }

        case 'h':
          PrintUsage();
          return false;

        case '-':
          options = false;
          break;

        default:
          return Refuse("Invalid option specified: " + argument);
      }
      continue;
    }

    // A non-option argument: the recovery file, or a file pattern once that is set.
    options = false;
    if (parfilename.empty()) {
      if (!ChooseMainParFile(argument)) return Refuse("failed to set the main par file");
      continue;
    }
    std::string patterndirectory, pattern;
    DiskFile::SplitPathName(argument, patterndirectory, pattern);
    std::list<std::string> listed = DiskFile::ExpandWildcard(patterndirectory, pattern, recursive);
    if (listed.empty() && !HasWildcard(pattern)) {
      // A plain name that names no regular file is reported by the accepting tests
      // ("Ignoring non-existent source file: "), under the name the expansion looked at.
      // A directory expanded with -R that holds no file is no such name.
      std::string looked = patterndirectory;
      if (looked.empty() || looked[looked.size() - 1] != '/') looked += '/';
      looked += pattern;
      if (!(recursive && IsDirectory(looked))) listed.push_back(looked);
    }
    for (const std::string& path : listed) filenames.push_back(DiskFile::MakeAbsolutePath(path));
  }

  // 6. The recovery file must be known.
  if (parfilename.empty()) return Refuse("You must specify a Recovery file.");

  // 7. The base path, made absolute and ending in a separator.
  if (basepath.empty()) {
    if (noiselevel >= nlDebug) std::cout << "[DEBUG] parfilename: " << parfilename << "\n";
    std::string pardirectory, parname;
    DiskFile::SplitPathName(parfilename, pardirectory, parname);
    basepath = DiskFile::MakeAbsolutePath(pardirectory);
  }
  {
    const char last = basepath.empty() ? '\0' : basepath[basepath.size() - 1];
    if (last != '/' && last != '\\') basepath += '/';
  }
  if (noiselevel >= nlDebug) std::cout << "[DEBUG] basepath: " << basepath << "\n";

  // 8. Accepting the collected file names.
  std::set<std::string> accepted;
  for (const std::string& name : filenames) {
    if (!DiskFile::IsRegularFile(name)) {
      std::cout << "Ignoring non-existent source file: " << name << "\n";
      continue;
    }
    if (name.compare(0, basepath.size(), basepath) != 0) {
      std::cout << "Ignoring out of basepath source file: " << name << "\n";
      continue;
    }
    u64 size = DiskFile::RegularFileSize(name);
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

  // 9. Defaults.
  if (noiselevel == nlUnset) noiselevel = nlNormal;

  if (operation == opCreate) {
    if (recoveryfilescheme == scUnset) recoveryfilescheme = scVariable;
    if (blockcount == 0 && blocksize == 0) blockcount = 2000;
    if (extrafiles.empty()) {
      const char nofiles[] = "You must specify a list of files when creating.";
      if (EndsWithNoCase(parfilename, ".par2")) return Refuse(nofiles);
      u64 size = DiskFile::IsRegularFile(parfilename) ? DiskFile::RegularFileSize(parfilename) : 0;
      if (size == 0) return Refuse(nofiles);
      // The recovery file as the only source file passes the base-path test too.
      if (parfilename.compare(0, basepath.size(), basepath) != 0) {
        std::cout << "Ignoring out of basepath source file: " << parfilename << std::endl;
        return Refuse(nofiles);
      }
      extrafiles.emplace_back(parfilename, size);
      largestsourcesize = size;
    }
    if (EndsWithNoCase(parfilename, ".par2")) parfilename.resize(parfilename.size() - 5);
    if (!redundancygiven && !recoveryblockcountgiven) redundancy = 5;
  } else {
    if (skipdata && skipleaway == 0) skipleaway = 64;
  }

  if (memorylimit == 0) memorylimit = 16;
  memorylimit *= 1048576;
  return true;
}
