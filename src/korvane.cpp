// korvane: create, verify and repair PAR2 recovery sets. main parses the command line and hands
// it to exactly one engine.
#include <iostream>
#include <memory>
#include <new>

#include "commandline.h"
#include "par1repairer.h"
#include "par2creator.h"
#include "par2repairer.h"

namespace {

// Each engine is reached through one of these: it is constructed, its driver runs once, it is
// destroyed, and the driver's result is returned unchanged.
// Par2Creator::CreateRecoveryFiles.
ResultCode RunPar2Creator(const CommandLine& commandline) {
  std::unique_ptr<Par2Creator> creator(new Par2Creator);
  ResultCode result = creator->CreateRecoveryFiles(commandline);
  creator.reset();
  return result;
}

// Par2Repairer::VerifyAndRepair.
ResultCode RunPar2Repairer(const CommandLine& commandline, bool dorepair) {
  std::unique_ptr<Par2Repairer> repairer(new Par2Repairer);
  ResultCode result = repairer->VerifyAndRepair(commandline, dorepair);
  repairer.reset();
  return result;
}

// Par1Repairer::VerifyAndRepair.
ResultCode RunPar1Repairer(const CommandLine& commandline, bool dorepair) {
  std::unique_ptr<Par1Repairer> repairer(new Par1Repairer);
  ResultCode result = repairer->VerifyAndRepair(commandline, dorepair);
  repairer.reset();
  return result;
}

ResultCode Dispatch(const CommandLine& commandline) {
  switch (commandline.operation) {
    case CommandLine::opNone:
      return eSuccess;
    case CommandLine::opCreate:
      return RunPar2Creator(commandline);
    case CommandLine::opVerify:
    case CommandLine::opRepair: {
      const bool dorepair = commandline.operation == CommandLine::opRepair;
      if (commandline.version == CommandLine::verPar1) return RunPar1Repairer(commandline, dorepair);
      KORVANE_ASSERT(commandline.version == CommandLine::verPar2);
      return RunPar2Repairer(commandline, dorepair);
    }
    default:
      KORVANE_ASSERT(!"unknown operation");
      return eInternalError;
  }
}

}  // namespace

// The engines end their own runs when an allocation fails; this catches the failures of the
// command line, of building an engine and of destroying it.
int main(int argc, char* argv[]) {
  try {
    std::unique_ptr<CommandLine> commandline(new CommandLine);
    if (!commandline->Parse(argc, argv)) return eBadArguments;
    ResultCode result = Dispatch(*commandline);
    commandline.reset();
    return result;
  } catch (const std::bad_alloc&) {
    std::cerr << "Could not allocate buffer memory." << std::endl;
    return eOutOfMemory;
  }
}
