// korvane: create, verify and repair PAR2 recovery sets. main parses the command line and hands
// it to exactly one engine.
#include <iostream>
#include <memory>

#include "commandline.h"
#include "par2creator.h"
#include "par2repairer.h"

namespace {

// Each engine is reached through one of these; an engine that is not built yet says so on
// standard error and ends with InternalError. When an engine lands, its function constructs it,
// runs its driver once, destroys it and returns the driver's result unchanged.
ResultCode NotAvailable(const char* what) {
  std::cerr << what << " is not available yet." << std::endl;
  return eInternalError;
}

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
  (void)commandline;
  return NotAvailable(dorepair ? "Repairing with PAR1 recovery sets"
                               : "Verifying PAR1 recovery sets");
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

int main(int argc, char* argv[]) {
  std::unique_ptr<CommandLine> commandline(new CommandLine);
  if (!commandline->Parse(argc, argv)) return eBadArguments;
  ResultCode result = Dispatch(*commandline);
  commandline.reset();
  return result;
}
