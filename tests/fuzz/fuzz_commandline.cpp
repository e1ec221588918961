// The command-line parser: the input is the argument vector, its arguments cut at NUL bytes, the
// first being the program's name. It runs in a scratch directory holding a few files; arguments
// that would name anything outside it (absolute paths, "..") are not tried.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commandline.h"
#include "fuzz_support.h"

namespace {

// What the wildcards, -R and the set's file names can find.
void PrepareFiles() {
  const ScratchDirectory& scratch = ScratchDirectory::Get();
  const uint8_t bytes[] = "some data";
  for (const char* name : {"a.bin", "b.bin", "set.par2", "set.vol0+1.par2", "set.par"}) {
    scratch.Write(name, bytes, sizeof bytes);
  }
  scratch.Write("empty", bytes, 0);
  if (mkdir((scratch.Path() + "/sub").c_str(), 0755) != 0) abort();
  scratch.Write("sub/c.bin", bytes, sizeof bytes);
  if (chdir(scratch.Path().c_str()) != 0) abort();
}

// An argument, or an option's value glued to it ("-B/x"), that leaves the working directory.
bool LeavesDirectory(const std::string& argument) {
  if (argument.find("..") != std::string::npos) return true;
  if (!argument.empty() && argument[0] == '/') return true;
  return argument.size() > 2 && argument[0] == '-' && argument[2] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> arguments = SplitAtNul(data, size);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    if (LeavesDirectory(argument)) return 0;
    argv.push_back(argument.c_str());
  }
  argv.push_back(nullptr);
  CommandLine commandline;
  commandline.Parse(static_cast<int>(arguments.size()), argv.data());
  return 0;
}
