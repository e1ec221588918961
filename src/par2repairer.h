// Verifies files against a PAR2 recovery set and repairs them from its recovery blocks.
#ifndef KORVANE_PAR2REPAIRER_H
#define KORVANE_PAR2REPAIRER_H

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blockhashtable.h"
#include "commandline.h"
#include "creatorpacket.h"
#include "datablock.h"
#include "diskfile.h"
#include "galois.h"
#include "inputgroup.h"
#include "mainpacket.h"
#include "md5.h"
#include "par2repairerfile.h"
#include "recoveryslicepacket.h"
#include "reedsolomon.h"

// The order of records by target name, byte by byte.
bool CompareTargetNames(const Par2RepairerFile* a, const Par2RepairerFile* b);

class Par2Repairer {
 public:
  Par2Repairer();
  ~Par2Repairer();
  Par2Repairer(const Par2Repairer&) = delete;
  Par2Repairer& operator=(const Par2Repairer&) = delete;

  // The driver: loads the set, verifies, and repairs when dorepair is set. Called once.
  ResultCode VerifyAndRepair(const CommandLine& commandline, bool dorepair);

  // Adds the packets of the set found in the file; a file already kept is not read again.
  // Always true: damaged, foreign and repeated data is passed over.
  bool LoadPacketsFromFile(const std::string& filename);

  // Read by the tests of the loader.
  const MainPacket* Main() const { return mainpacket; }
  const CreatorPacket* Creator() const { return creatorpacket; }
  const std::map<u32, RecoverySlicePacket*>& Slices() const { return slicesbyexponent; }
  const std::map<MD5Hash, Par2RepairerFile*>& Records() const { return recordsbyfileid; }
  bool SetIdPending() const { return setidpending; }
  const MD5Hash& SetId() const { return setid; }

 private:
  typedef std::list<CommandLine::ExtraFile> ExtraFiles;

  // The driver's work; VerifyAndRepair adds the road of a failed allocation.
  ResultCode RunVerifyAndRepair(const CommandLine& commandline, bool dorepair);

  // Set preparation.
  void LoadSetFiles(const std::string& parfilename);
  void LoadExtraPar2Files(const ExtraFiles& extrafiles);
  void CheckPacketsAgainstMain();
  void FillSourceSlots();
  ResultCode LayOutBlockArrays();

  // Verification.
  bool BuildBlockHashTable();
  bool VerifySourceFiles(const std::string& basepath, ExtraFiles& extrafiles);
  bool VerifyExtraFiles(const ExtraFiles& extrafiles, const std::string& basepath);
  void TallyVerificationResults();
  bool ReportVerificationSummary() const;
  bool ScanFileForBlocks(DiskFile* diskfile, Par2RepairerFile* target, const std::string& basepath);
  bool CompareWholeFile(DiskFile* diskfile, const MD5Hash& hashfull, const MD5Hash& hash16k);
  bool ReadWholeFileDigests(DiskFile* diskfile, MD5Hash& hashfull, MD5Hash& hash16k);

  // Repair.
  ResultCode Repair(u32 memorylimit, bool purgefiles);
  bool RenameTargetFiles();
  // Moves a file to its first free backup name that is no file's target name.
  bool MoveToBackup(DiskFile* file);
  bool IsTargetName(const std::string& filename) const;
  bool CreateTargetFiles();
  // False, after a message, when something is in the way under the record's target name.
  bool TargetNameFree(const Par2RepairerFile& record);
  bool DeletePartialTargets();
  bool SetUpMatrix();
  bool AllocateBuffers(u32 memorylimit);
  void FreeBuffers();
  bool RebuildPass(u64 offset, u64 length, u64& lastvalue);
  // Makes file the one open input, closing the one open before.
  bool SwitchInput(DiskFile* file, DiskFile*& openinput);
  bool VerifyRepairedFiles();
  // The verification of one rebuilt file: what ScanFileForBlocks does, the same lines and results.
  bool VerifyRebuiltFile(DiskFile* file, Par2RepairerFile* record);
  void Purge();
  bool IsSetFile(const std::string& filename);

  bool Shows(CommandLine::NoiseLevel level) const { return noiselevel >= level; }
  void Progress(const char* label, u64 done, u64 total, u64& lastvalue) const;

  CommandLine::NoiseLevel noiselevel;
  std::string setdirectory;
  std::string basepath;
  bool skipdata;
  u64 skipleaway;
  bool setidpending;
  MD5Hash setid;
  std::map<u32, RecoverySlicePacket*> slicesbyexponent;
  MainPacket* mainpacket;
  CreatorPacket* creatorpacket;
  DiskFileMap diskfilemap;
  std::map<MD5Hash, Par2RepairerFile*> recordsbyfileid;

  std::vector<Par2RepairerFile*> sourceslots;
  std::vector<Par2RepairerFile*> createdtargets;
  std::vector<DiskFile*> backupfiles;
  std::list<std::string> setfilenames;
  u64 blocksize;
  u64 chunklength;
  u32 datablocktotal;
  u32 datablocksfound;
  u32 datablocksmissing;
  bool locationsready;
  std::vector<DataBlock> sourcelocations;
  std::vector<DataBlock> targetlocations;
  u32 windowtable[256];
  u32 windowmask;
  bool hasblockentries;
  BlockHashTable blockhashtable;
  std::list<Par2RepairerFile*> wholefilecandidates;
  u32 filesok;
  u32 fileswrongname;
  u32 filesdamaged;
  u32 filesmissing;
  std::vector<DataBlock*> inputlocations;
  std::vector<DataBlock*> copylocations;
  std::vector<DataBlock*> outputlocations;
  ReedSolomon<Galois16> rs;
  InputGroup readbuffer;  // the chunks of a group of inputs
  u8* rebuildbuffer;       // the chunks of the missing blocks of one sweep
  u32 outputspersweep;
  u64 processedbytes;
  u64 processtotal;
  // Set when a scan could not have its buffers: the run then ends with OutOfMemory.
  bool bufferfailed;
};

#endif
