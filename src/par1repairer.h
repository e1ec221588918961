// Verification and repair of files against a PAR1 set: an index volume (.par) and recovery
// volumes (.p01, .p02, ...), each recovery volume holding one Reed-Solomon block over GF(2^8)
// as long as the largest file of the set.
#ifndef KORVANE_PAR1REPAIRER_H
#define KORVANE_PAR1REPAIRER_H

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commandline.h"
#include "datablock.h"
#include "diskfile.h"
#include "galois.h"
#include "inputgroup.h"
#include "par1fileformat.h"
#include "par1sourcefile.h"
#include "reedsolomon.h"

class Par1Repairer {
 public:
  Par1Repairer();
  ~Par1Repairer();
  Par1Repairer(const Par1Repairer&) = delete;
  Par1Repairer& operator=(const Par1Repairer&) = delete;

  // The whole run: load the set, verify, and repair when asked and needed. Called once.
  ResultCode VerifyAndRepair(const CommandLine& commandline, bool dorepair);

  // Reads one volume into the set; damaged, foreign and repeated volumes are skipped without a
  // message. Always true.
  bool LoadRecoveryFile(const std::string& filename);

 private:
  // The driver's work; VerifyAndRepair adds the road of a failed allocation.
  ResultCode RunVerifyAndRepair(const CommandLine& commandline, bool dorepair);
  // Whether the name's extension is that of a PAR1 volume: par or p followed by two digits.
  static bool IsVolumeName(const std::string& filename);
  void LoadSetVolumes(const std::string& name);
  bool LoadVolume(DiskFile* diskfile, u32& key);
  bool AcceptFileList(DiskFile* diskfile, const PAR1FILEHEADER& header);
  bool ParseFileList(const std::vector<u8>& list, u64 numberoffiles);

  bool VerifySourceFiles();
  bool VerifyExtraFiles(const std::list<CommandLine::ExtraFile>& extrafiles);
  bool MatchDataFile(DiskFile* diskfile, Par1SourceFile* expected);
  bool PrintNoDataFound(const std::string& name) const;
  void CountFileStates();
  // Prints the summary; false when there are too few recovery volumes for the repair.
  bool PrintSummary();

  ResultCode Repair(const CommandLine& commandline);
  bool RenameTargetFiles();
  bool MoveToBackup(DiskFile* diskfile);
  bool IsTargetName(const std::string& filename) const;
  bool CreateTargetFiles();
  bool ComputeRSMatrix();
  bool AllocateBuffers(u32 memorylimit);
  void FreeBuffers();
  bool ProcessData();
  // Counts one step of length bytes for each of outputs outputs, printing the line at every step
  // that changes it.
  void CountRepaired(size_t length, size_t outputs);
  bool VerifyTargetFiles();
  bool DeletePartialTargets();
  void PurgeFiles();
  bool IsLoud(CommandLine::NoiseLevel level) const { return noiselevel >= level; }

  CommandLine::NoiseLevel noiselevel;
  std::string setdirectory;
  DiskFileMap diskfilemap;
  std::map<u32, DataBlock*> recoveryblocks;  // keyed by volume number - 1
  std::vector<u8> filelist;  // the set's raw file list; empty until a volume's list parsed
  u64 largestfilesize;
  u64 chunklength;
  std::vector<Par1SourceFile*> sourcefiles;  // the protected files, in list order
  std::vector<Par1SourceFile*> otherfiles;   // listed but not covered by the recovery data
  u32 filesok;
  u32 fileswrongname;
  u32 filesdamaged;
  u32 filesmissing;
  std::list<Par1SourceFile*> createdtargets;
  std::list<DiskFile*> backupfiles;
  std::list<std::string> volumelist;   // every volume file opened, in loading order
  std::set<std::string> setvolumes;    // those whose header, hash and file list are the set's
  size_t namedvolumecount;             // how many of volumelist were found by name
  std::vector<DataBlock*> inputlocations;
  std::vector<DataBlock*> outputlocations;
  ReedSolomon<Galois8> rsengine;
  u64 processedbytes;
  u64 processtotal;
  InputGroup readbuffer;  // the chunks of a group of inputs
  size_t rebuildstride;  // distance between two outputs' chunks in rebuildbuffer
  u32 outputspersweep;   // the outputs that rebuildbuffer holds
  u8* rebuildbuffer;
  bool skiphash16k;
  bool bufferfailed;  // a hash buffer could not be had: the run ends with OutOfMemory
};

#endif
