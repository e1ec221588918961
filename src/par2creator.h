// The engine behind the create operation: turns the settings into a block size and block counts,
// hashes the source files, lays out and creates the recovery files, computes the Reed-Solomon
// recovery data over GF(2^16) in passes that fit the memory limit, and writes every packet.
#ifndef KORVANE_PAR2CREATOR_H
#define KORVANE_PAR2CREATOR_H

#include <memory>
#include <string>
#include <vector>

#include "commandline.h"
#include "creatorpacket.h"
#include "criticalpacket.h"
#include "criticalpacketentry.h"
#include "datablock.h"
#include "diskfile.h"
#include "galois.h"
#include "inputgroup.h"
#include "mainpacket.h"
#include "par2creatorsourcefile.h"
#include "recoveryslicepacket.h"
#include "reedsolomon.h"

class Par2Creator {
 public:
  Par2Creator();
  ~Par2Creator();
  Par2Creator(const Par2Creator&) = delete;
  Par2Creator& operator=(const Par2Creator&) = delete;

  // Runs the whole creation once; the result is the exit code.
  ResultCode CreateRecoveryFiles(const CommandLine& commandline);

  // Sets recoveryfilecount from the recovery block count and the scheme; false after a message
  // when more volumes were asked for than there are recovery blocks.
  bool ComputeRecoveryFileCount();
  // Names and lays out every recovery file and creates each at its full size.
  bool InitialiseOutputFiles(const std::string& basename);
  // One pass: the chunk [blockoffset, blockoffset + blocklength) of every recovery block.
  bool ProcessData(u64 blockoffset, size_t blocklength);
  bool ReopenUnchanged(DiskFile* diskfile, u64 hashedsize);

 protected:
  // The creation's work; CreateRecoveryFiles adds the road of a failed allocation.
  ResultCode RunCreation(const CommandLine& commandline);
  // Its two halves: the settings and the source files opened and hashed; then the set made.
  ResultCode PrepareSourceFiles(const CommandLine& commandline);
  ResultCode MakeRecoveryFiles(const CommandLine& commandline);

  // One recovery file while the layout is made.
  struct OutputFile {
    std::string name;
    u32 firstexponent;
    u32 blockcount;
  };

  void CopySettings(const CommandLine& commandline);
  bool ComputeBlockSize(const CommandLine& commandline);
  bool ComputeRecoveryBlockCount(const CommandLine& commandline);
  u64 TargetSizeBlockCount(u64 redundancysize) const;
  void ChooseChunkSize(u32 memorylimit);
  void PrintSettings(u32 redundancy) const;
  u64 KeepBudget(u32 memorylimit) const;
  // Opens and hashes every source file, holding the bytes of small ones in up to keepbytes.
  ResultCode OpenSourceFiles(const CommandLine& commandline, u64 keepbytes);
  void BuildSetPackets();
  void BuildSourceBlocks();
  ResultCode ComputeRecoveryData(u32 memorylimit);
  // The least piece of the processing pass's group (InputGroup::AllocateBeside).
  u64 LeastPiece() const;
  bool AllocateBuffers(u32 memorylimit);
  bool SetUpReedSolomon();
  bool WriteRecoveryPacketHeaders();
  bool WriteCriticalPackets();
  bool WriteGathered() const;
  // Removes the recovery files of this run after a failure, so none is left looking complete.
  void DeleteOutputFiles();

  // Each fills the block counts and first exponents of the volumes and returns the exponent
  // after the run it filled from firstblock.
  u32 FillScheme(std::vector<OutputFile>& files) const;
  u32 FillVariableScheme(std::vector<OutputFile>& files) const;
  u32 FillLimitedScheme(std::vector<OutputFile>& files) const;
  u32 FillUniformScheme(std::vector<OutputFile>& files) const;
  static u32 FillDoubling(std::vector<OutputFile>& files, u32 count, u32 exponent, u64 blocks,
                          u64 size);
  void NameOutputFiles(std::vector<OutputFile>& files, const std::string& basename) const;
  static bool NamesCollide(const std::vector<OutputFile>& files);
  bool OutputOverwritesSource(const std::vector<OutputFile>& files) const;
  u64 PlacementCount(const std::vector<OutputFile>& files) const;
  u64 LayOutFile(DiskFile& diskfile, u32 firstexponent, u32 blockcount,
                 std::vector<RecoverySlicePacket>::iterator& nextrecoverypacket);
  void PlacePacket(CriticalPacket* packet, DiskFile& diskfile, u64& offset);
  // Counts steps of blocklength bytes, printing the progress line at every step that changes it.
  void UpdateProcessingProgress(u32 steps, size_t blocklength);

  CommandLine::NoiseLevel noiselevel;
  u64 blocksize;
  u32 chunksize;
  InputGroup inputbuffer;  // the chunks of a group of source blocks
  std::unique_ptr<u8[]> outputbuffer;  // the chunks of the recovery blocks of one sweep
  u32 outputspersweep;
  u32 sourcefilecount;
  u32 sourceblockcount;
  u64 largestfilesize;
  u32 recoveryfilescheme;
  u32 recoveryfilecount;
  u32 recoveryblockcount;
  u32 firstblock;
  std::unique_ptr<MainPacket> mainpacket;
  std::unique_ptr<CreatorPacket> creatorpacket;
  std::vector<std::unique_ptr<Par2CreatorSourceFile>> sourcefiles;
  std::vector<DataBlock> sourceblocks;
  std::vector<const Par2CreatorSourceFile*> blockfiles;  // the file of each source block
  std::vector<DiskFile> recoveryfiles;
  std::vector<RecoverySlicePacket> recoverypackets;
  std::vector<CriticalPacket*> criticalpackets;
  std::vector<CriticalPacketEntry> packetplacements;
  ReedSolomon<Galois16> rsengine;
  u64 processedbytes;
  u64 processtotal;
  bool hashduringprocessing;
  // The last value of the "Processing: " line, or above 1000 while none was printed.
  u32 lastprogress;
};

#endif
