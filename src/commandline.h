// The settings record that main fills from the arguments and every engine reads.
#ifndef KORVANE_COMMANDLINE_H
#define KORVANE_COMMANDLINE_H

#include <list>
#include <string>
#include <vector>

#include "korvane.h"

class CommandLine {
 public:
  enum Operation { opNone = 0, opCreate = 1, opVerify = 2, opRepair = 3 };
  enum Version { verUnknown = 0, verPar1 = 1, verPar2 = 2 };
  // The values are ordered, so levels can be compared with < and >. nlUnset sorts below nlSilent
  // and must be replaced before such a comparison means anything.
  enum NoiseLevel { nlUnset = 0, nlSilent = 1, nlQuiet = 2, nlNormal = 3, nlVerbose = 4, nlDebug = 5 };
  enum Scheme { scUnset = 0, scVariable = 1, scLimited = 2, scUniform = 3 };

  // A file named on the command line, made absolute, with its size (greater than 0).
  class ExtraFile {
   public:
    // In the initialiser list the name outside the parentheses is the member and the one inside is
    // the parameter. Nothing is checked here, so the caller must keep out a size of 0.
    ExtraFile(const std::string& filename, u64 filesize) : filename(filename), filesize(filesize) {}
    // The reference points into this object and is valid only while the object lives.
    const std::string& FileName() const { return filename; }
    u64 FileSize() const { return filesize; }

   private:
    std::string filename;
    u64 filesize;
  };

  // True when operation is to be run (opNone after a version or help request); false means
  // the command line is refused, and the message has been printed.
  bool Parse(int argc, const char* const* argv);
  bool ChooseMainParFile(const std::string& name);

  // Held as u32, not as Operation: enumerators convert to it implicitly, but the compiler does not
  // stop other numbers from being stored.
  u32 operation = opNone;
  u32 version = verUnknown;
  NoiseLevel noiselevel = nlUnset;
  u32 blockcount = 0;
  u64 blocksize = 0;
  u32 firstblock = 0;
  u32 recoveryfilescheme = scUnset;
  u32 recoveryfilecount = 0;
  u32 recoveryblockcount = 0;
  // Tells an explicit count of 0 from no count at all; recoveryblockcount is 0 in both cases.
  bool recoveryblockcountgiven = false;
  u32 redundancy = 0;
  u64 redundancysize = 0;
  bool redundancygiven = false;
  std::string parfilename;
  std::string basepath;
  std::list<ExtraFile> extrafiles;
  u64 largestsourcesize = 0;
  u32 memorylimit = 0;  // megabytes while parsing, bytes afterwards
  bool purgefiles = false;
  bool recursive = false;
  bool skipdata = false;
  u64 skipleaway = 0;

 private:
  // Taken once, for the many file names a command line may give.
  std::string workingdirectory;

  bool AnswerRequest(int argc, const char* const* argv);
  bool ChooseOperation(const std::string& programname, int argc, const char* const* argv,
                       int& next);
  bool ParseArguments(int argc, const char* const* argv, int next,
                      std::vector<std::string>& filenames);
  // index and options are references, so what one option changes in them still holds for the
  // arguments after it.
  bool ParseOption(const std::string& argument, int argc, const char* const* argv, int& index,
                   bool& options);
  bool RequireCreate(const char* what) const;
  // Being static, it cannot touch the settings: its results go back through value, index and the
  // return value.
  static bool OptionValue(const std::string& argument, int argc, const char* const* argv,
                          int& index, const char* missing, std::string& value);
  bool ParseMainParFileOption(const std::string& argument, int argc, const char* const* argv,
                              int& index);
  bool ParseBlockCount(const std::string& argument);
  bool ParseBlockSize(const std::string& argument);
  bool ParseRedundancy(const std::string& argument);
  bool ReadRedundancySize(const std::string& argument, char unit);
  bool ReadRedundancyPercent(const std::string& argument);
  bool ParseRecoveryBlockCount(const std::string& argument);
  bool ParseFirstBlock(const std::string& argument);
  bool ParseFileScheme(const std::string& argument);
  bool ParseRecoveryFileCount(const std::string& argument);
  bool ParseMemoryLimit(const std::string& argument);
  bool ParseNoiseLevel(const std::string& argument);
  bool ParsePurge();
  void ParseRecursive();
  bool ParseDataSkipping();
  bool ParseSkipLeaway(const std::string& argument);
  bool ParseBasePathOption(const std::string& argument, int argc, const char* const* argv,
                           int& index);
  bool TakeFileArgument(const std::string& argument, std::vector<std::string>& filenames);
  // As a const method it adds to the caller's vector and leaves the settings alone.
  void CollectFiles(const std::string& argument, std::vector<std::string>& filenames) const;
  void SetBasePath();
  void AcceptFiles(const std::vector<std::string>& filenames);
  bool HasUnsafeStoredName(const std::string& name) const;
  bool ApplyDefaults();
  bool ApplyCreateDefaults();
  bool TakeParFileAsSource();
};

// Writes the usage text to standard output.
void PrintUsage();

#endif
