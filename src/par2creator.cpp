#include "par2creator.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <new>
#include <set>
#include <utility>

namespace {

const u64 kMaxRecoveryBlocks = 65536;
const u64 kMaxExponent = 65535;
// The most bytes of consecutive packets written in one call.
const size_t kGatherBytes = 1 << 20;
// Longest name a volume may get; longer ones are cut.
const size_t kMaxVolumeNameLength = 4094;

u32 BitLength(u64 value) {
  u32 bits = 0;
  for (; value != 0; value >>= 1) bits++;
  return bits;
}

u32 DecimalDigits(u64 value) {
  u32 digits = 1;
  for (; value >= 10; value /= 10) digits++;
  return digits;
}

std::string ZeroPadded(u64 value, u32 width) {
  std::string digits = std::to_string(value);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

u64 CeilDivide(u64 value, u64 divisor) { return value / divisor + (value % divisor != 0); }

// done / total in tenths of a percent, without overflowing for any 64-bit total.
u32 Tenths(u64 done, u64 total) {
  const u64 limit = std::numeric_limits<u64>::max() / 1000;
  u64 tenths = total <= limit ? done * 1000 / total : done / (total / 1000);
  return static_cast<u32>(std::min<u64>(tenths, 1000));
}

// The number of blocks the files make at a block size of 4 x units, from their sizes in units
// of 4 bytes.
u64 BlocksAtUnits(const std::vector<u64>& units, u64 blockunits) {
  u64 blocks = 0;
  for (u64 u : units) blocks += CeilDivide(u, blockunits);
  return blocks;
}

// A buffer of length bytes, or null when the memory cannot be had.
std::unique_ptr<u8[]> AllocateBuffer(u64 length) {
  if (length > std::numeric_limits<size_t>::max()) return nullptr;
  return std::unique_ptr<u8[]>(new (std::nothrow) u8[static_cast<size_t>(length)]);
}

}  // namespace

Par2Creator::Par2Creator()
    : noiselevel(CommandLine::nlUnset),
      blocksize(0),
      chunksize(0),
      outputspersweep(0),
      sourcefilecount(0),
      sourceblockcount(0),
      largestfilesize(0),
      recoveryfilescheme(CommandLine::scUnset),
      recoveryfilecount(0),
      recoveryblockcount(0),
      firstblock(0),
      processedbytes(0),
      processtotal(0),
      hashduringprocessing(false),
      lastprogress(1001) {}

Par2Creator::~Par2Creator() = default;

// An allocation that fails anywhere else than in the tested buffers ends the run on their road:
// the recovery files made so far are removed, and the result is OutOfMemory.
ResultCode Par2Creator::CreateRecoveryFiles(const CommandLine& commandline) {
  try {
    return RunCreation(commandline);
  } catch (const std::bad_alloc&) {
    DeleteOutputFiles();
    std::cerr << "Could not allocate buffer memory." << std::endl;
    return eOutOfMemory;
  }
}

ResultCode Par2Creator::RunCreation(const CommandLine& commandline) {
  const ResultCode result = PrepareSourceFiles(commandline);
  return result == eSuccess ? MakeRecoveryFiles(commandline) : result;
}

ResultCode Par2Creator::PrepareSourceFiles(const CommandLine& commandline) {
  CopySettings(commandline);
  if (!ComputeBlockSize(commandline)) return eBadArguments;
  if ((commandline.redundancy != 0 || commandline.redundancysize != 0) &&
      !ComputeRecoveryBlockCount(commandline))
    return eBadArguments;
  ChooseChunkSize(commandline.memorylimit);
  if (!ComputeRecoveryFileCount()) return eBadArguments;
  if (noiselevel >= CommandLine::nlNormal) PrintSettings(commandline.redundancy);

  return OpenSourceFiles(commandline, KeepBudget(commandline.memorylimit));
}

ResultCode Par2Creator::MakeRecoveryFiles(const CommandLine& commandline) {
  BuildSetPackets();
  BuildSourceBlocks();

  ResultCode result = eFileError;
  if (InitialiseOutputFiles(commandline.parfilename)) {
    result = ComputeRecoveryData(commandline.memorylimit);
    if (result == eSuccess && !WriteCriticalPackets()) result = eFileError;
  }
  if (result != eSuccess) {
    DeleteOutputFiles();
    return result;
  }
  if (noiselevel >= CommandLine::nlQuiet) std::cout << "Done" << std::endl;
  return eSuccess;
}

void Par2Creator::CopySettings(const CommandLine& commandline) {
  noiselevel = commandline.noiselevel;
  blocksize = commandline.blocksize;
  sourceblockcount = commandline.blockcount;
  sourcefilecount = static_cast<u32>(commandline.extrafiles.size());
  recoveryblockcount = commandline.recoveryblockcount;
  recoveryfilecount = commandline.recoveryfilecount;
  firstblock = commandline.firstblock;
  recoveryfilescheme = commandline.recoveryfilescheme;
  largestfilesize = commandline.largestsourcesize;
}

// Fixes blocksize and sourceblockcount: from a given block size, or as the smallest block size
// (a multiple of 4) at which the files make no more blocks than the block count asks for.
bool Par2Creator::ComputeBlockSize(const CommandLine& commandline) {
  if (blocksize != 0) {
    u64 blocks = 0;
    for (const CommandLine::ExtraFile& file : commandline.extrafiles)
      blocks += CeilDivide(file.FileSize(), blocksize);
    if (blocks > kMaxSourceBlockTotal) {
      std::cerr << "Block size is too small. It would require " << blocks << "blocks."
                << std::endl;
      return false;
    }
    sourceblockcount = static_cast<u32>(blocks);
    return true;
  }

  const u64 count = sourceblockcount;
  if (count < sourcefilecount) {
    std::cerr << "Block count (" << count << ") cannot be smaller than the number of files("
              << sourcefilecount << "). " << std::endl;
    return false;
  }
  if (count == sourcefilecount) {
    blocksize = (largestfilesize + 3) & ~u64(3);
    return true;
  }

  std::vector<u64> units;
  units.reserve(commandline.extrafiles.size());
  u64 totalunits = 0;
  for (const CommandLine::ExtraFile& file : commandline.extrafiles) {
    units.push_back(CeilDivide(file.FileSize(), 4));
    totalunits += units.back();
  }
  if (totalunits < count) {
    blocksize = 4;
    sourceblockcount = static_cast<u32>(totalunits);
    return true;
  }

  // Binary search for the smallest unit count whose block count fits; the upper end always does.
  u64 lower = totalunits / count;
  u64 upper = CeilDivide(totalunits, count - sourcefilecount);
  u64 blocks;
  for (;;) {
    u64 mid = (lower + upper) / 2;
    blocks = BlocksAtUnits(units, mid);
    if (blocks <= count) {
      if (lower == mid) break;
      upper = mid;
    } else {
      lower = mid + 1;
      if (upper <= lower) {
        blocks = BlocksAtUnits(units, lower);
        break;
      }
    }
  }
  blocksize = 4 * lower;
  sourceblockcount = static_cast<u32>(blocks);
  return true;
}

// The recovery block count from a percentage or a target size of the recovery data.
bool Par2Creator::ComputeRecoveryBlockCount(const CommandLine& commandline) {
  u64 count;
  if (commandline.redundancy != 0) {
    count = (sourceblockcount * commandline.redundancy + 50) / 100;
    if (count == 0) count = 1;
  } else {
    count = TargetSizeBlockCount(commandline.redundancysize);
    if (recoveryfilecount == 0) {
      // Once more with the file count that this count gives. Without a given file count this
      // cannot fail, so its result is of no interest here. The count goes in whole (a limited
      // scheme's file count follows it); only one beyond 32 bits is held at the largest u32.
      recoveryblockcount =
          static_cast<u32>(std::min<u64>(count, std::numeric_limits<u32>::max()));
      ComputeRecoveryFileCount();
      count = TargetSizeBlockCount(commandline.redundancysize);
    }
  }
  if (count > kMaxRecoveryBlocks) {
    std::cerr << "Too many recovery blocks requested." << std::endl;
    return false;
  }
  recoveryblockcount = static_cast<u32>(count);
  if (u64(recoveryblockcount) + firstblock > kMaxExponent) {
    std::cerr << "First recovery block number is too high." << std::endl;
    return false;
  }
  std::cout << std::endl;
  return true;
}

// How many recovery blocks fit in the target size once the estimated packet overhead is taken.
u64 Par2Creator::TargetSizeBlockCount(u64 redundancysize) const {
  u64 files = recoveryfilecount != 0 ? u64(recoveryfilecount) + 1 : 15;
  u64 overhead = 21 * u64(sourceblockcount) * files;
  if (redundancysize < overhead) return 1;
  return (redundancysize - overhead) / (blocksize + 70);
}

// One pass over whole blocks when every recovery block fits the memory limit; then the source
// files are hashed during that pass. Otherwise the limit is shared among the recovery blocks.
void Par2Creator::ChooseChunkSize(u32 memorylimit) {
  if (recoveryblockcount == 0) {
    hashduringprocessing = false;
  } else {
    chunksize =
        static_cast<u32>(InputGroup::ChunkLength(memorylimit, blocksize, recoveryblockcount));
    hashduringprocessing = u64(recoveryblockcount) * blocksize <= memorylimit;
  }
}

void Par2Creator::PrintSettings(u32 redundancy) const {
  std::cout << "Block size: " << blocksize << std::endl;
  std::cout << "Source file count: " << sourcefilecount << std::endl;
  std::cout << "Source block count: " << sourceblockcount << std::endl;
  if (redundancy != 0 || recoveryblockcount == 0)
    std::cout << "Redundancy: " << redundancy << '%' << std::endl;
  std::cout << "Recovery block count: " << recoveryblockcount << std::endl;
  std::cout << "Recovery file count: " << recoveryfilecount << std::endl;
  std::cout << std::endl;
}

// What the memory limit leaves beside the buffers of the processing pass when the source files
// are hashed during it: the bytes of small files read whole at their opening are held there for
// the pass, which then need not open them again.
u64 Par2Creator::KeepBudget(u32 memorylimit) const {
  if (!hashduringprocessing) return 0;
  return InputGroup::Budget(memorylimit,
                            InputGroup::BytesBeside(memorylimit, chunksize, chunksize,
                                                    recoveryblockcount, LeastPiece()));
}

ResultCode Par2Creator::OpenSourceFiles(const CommandLine& commandline, u64 keepbytes) {
  for (const CommandLine::ExtraFile& file : commandline.extrafiles) {
    std::unique_ptr<Par2CreatorSourceFile> sourcefile(new Par2CreatorSourceFile);
    if (noiselevel >= CommandLine::nlQuiet)
      // Not flushed line by line: a set of many small files would pay a write call for each.
      std::cout << "Opening: " << StripBasePath(file.FileName(), commandline.basepath) << '\n';
    if (!sourcefile->OpenAndHash(noiselevel, file, blocksize, hashduringprocessing,
                                 commandline.basepath, &keepbytes))
      return eFileError;
    criticalpackets.push_back(sourcefile->GetDescriptionPacket());
    criticalpackets.push_back(sourcefile->GetVerificationPacket());
    sourcefile->GetDiskFile()->Close();
    sourcefiles.push_back(std::move(sourcefile));
  }
  return eSuccess;
}

// The main packet over the files in file-id order fixes the set id; the creator packet carries it.
void Par2Creator::BuildSetPackets() {
  mainpacket.reset(new MainPacket);
  criticalpackets.push_back(mainpacket.get());
  std::sort(sourcefiles.begin(), sourcefiles.end(),
            [](const std::unique_ptr<Par2CreatorSourceFile>& a,
               const std::unique_ptr<Par2CreatorSourceFile>& b) {
              return CompareSourceFileIds(a.get(), b.get());
            });
  std::vector<MD5Hash> fileids;
  fileids.reserve(sourcefiles.size());
  for (const auto& sourcefile : sourcefiles)
    fileids.push_back(sourcefile->GetDescriptionPacket()->FileId());
  mainpacket->Build(blocksize, fileids);
  creatorpacket.reset(new CreatorPacket);
  creatorpacket->Build(mainpacket->SetId());
}

// Source block k, Reed-Solomon input k: the blocks of the files in file-id order.
void Par2Creator::BuildSourceBlocks() {
  sourceblocks.reserve(sourceblockcount);
  blockfiles.reserve(sourceblockcount);
  for (const auto& sourcefile : sourcefiles) {
    blockfiles.insert(blockfiles.end(), sourcefile->BlockCount(), sourcefile.get());
    for (u32 i = 0; i < sourcefile->BlockCount(); i++) {
      DataBlock block;
      block.diskfile = sourcefile->GetDiskFile();
      block.offset = u64(i) * blocksize;
      block.length = std::min(blocksize, sourcefile->FileSize() - block.offset);
      sourceblocks.push_back(block);
    }
  }
}

bool Par2Creator::ComputeRecoveryFileCount() {
  if (recoveryblockcount == 0) {
    recoveryfilecount = 0;
    return true;
  }
  switch (recoveryfilescheme) {
    case CommandLine::scVariable:
    case CommandLine::scUniform:
      if (recoveryfilecount == 0) recoveryfilecount = BitLength(recoveryblockcount);
      if (recoveryblockcount < recoveryfilecount) {
        std::cerr << "Too many recovery files specified." << std::endl;
        return false;
      }
      return true;
    case CommandLine::scLimited: {
      u64 largestblocks = CeilDivide(largestfilesize, blocksize);
      u64 fullfiles = recoveryblockcount / largestblocks;
      recoveryfilecount = fullfiles != 0 ? static_cast<u32>(fullfiles - 1) : 0;
      u64 rest = recoveryblockcount - largestblocks * recoveryfilecount;
      recoveryfilecount += BitLength(rest);
      return true;
    }
    default:
      KORVANE_ASSERT(false);
      return false;
  }
}

// The first count volumes get runs of blocks from exponent on, of size, twice that, and so on,
// until the blocks run out; returns the exponent after the last block given out.
u32 Par2Creator::FillDoubling(std::vector<OutputFile>& files, u32 count, u32 exponent,
                              u64 blocks, u64 size) {
  for (u32 i = 0; i < count; i++) {
    u32 taken = static_cast<u32>(std::min(blocks, size));
    files[i].firstexponent = exponent;
    files[i].blockcount = taken;
    exponent += taken;
    blocks -= taken;
    size = std::min(size * 2, kMaxRecoveryBlocks);
  }
  return exponent;
}

// Doubling sizes from a first size that lets the volumes hold every block.
u32 Par2Creator::FillVariableScheme(std::vector<OutputFile>& files) const {
  u64 firstsize = 1;
  if (recoveryfilecount < 32) {
    u64 capacity = (u64(1) << recoveryfilecount) - 1;
    for (; recoveryblockcount > capacity; capacity *= 2) firstsize *= 2;
  }
  return FillDoubling(files, recoveryfilecount, firstblock, recoveryblockcount, firstsize);
}

// Volumes of as many blocks as the largest file has at the end, doubling ones before them.
u32 Par2Creator::FillLimitedScheme(std::vector<OutputFile>& files) const {
  const u64 largestblocks = CeilDivide(largestfilesize, blocksize);
  u64 blocks = recoveryblockcount;
  u32 filenumber = recoveryfilecount;
  while (blocks >= 2 * largestblocks && filenumber > 0) {
    filenumber--;
    files[filenumber].blockcount = static_cast<u32>(largestblocks);
    files[filenumber].firstexponent = static_cast<u32>(firstblock + blocks - largestblocks);
    blocks -= largestblocks;
  }
  KORVANE_ASSERT(blocks > 0 && filenumber > 0);
  return FillDoubling(files, filenumber, firstblock, blocks, 1);
}

// Equal sizes, the first volumes one block more when the count does not divide.
u32 Par2Creator::FillUniformScheme(std::vector<OutputFile>& files) const {
  const u32 share = recoveryblockcount / recoveryfilecount;
  const u32 remainder = recoveryblockcount % recoveryfilecount;
  u32 exponent = firstblock;
  for (u32 i = 0; i < recoveryfilecount; i++) {
    files[i].firstexponent = exponent;
    files[i].blockcount = share + (i < remainder ? 1 : 0);
    exponent += files[i].blockcount;
  }
  return exponent;
}

// The exponent after the run of volumes that the scheme fills from firstblock.
u32 Par2Creator::FillScheme(std::vector<OutputFile>& files) const {
  if (recoveryfilecount == 0) return firstblock;
  switch (recoveryfilescheme) {
    case CommandLine::scVariable:
      return FillVariableScheme(files);
    case CommandLine::scLimited:
      return FillLimitedScheme(files);
    case CommandLine::scUniform:
      return FillUniformScheme(files);
    default:
      KORVANE_ASSERT(false);
      return 0;
  }
}

// Volume names carry the first exponent and the block count, each zero-padded to the width of
// the largest among all files, the index file included.
void Par2Creator::NameOutputFiles(std::vector<OutputFile>& files,
                                  const std::string& basename) const {
  u32 largestexponent = 0;
  u32 largestcount = 0;
  for (const OutputFile& file : files) {
    largestexponent = std::max(largestexponent, file.firstexponent);
    largestcount = std::max(largestcount, file.blockcount);
  }
  const u32 exponentwidth = DecimalDigits(largestexponent);
  const u32 countwidth = DecimalDigits(largestcount);
  for (u32 i = 0; i < recoveryfilecount; i++) {
    files[i].name = basename + ".vol" + ZeroPadded(files[i].firstexponent, exponentwidth) + "+" +
                    ZeroPadded(files[i].blockcount, countwidth) + ".par2";
    if (files[i].name.size() > kMaxVolumeNameLength) files[i].name.resize(kMaxVolumeNameLength);
  }
  files.back().name = basename + ".par2";
}

bool Par2Creator::InitialiseOutputFiles(const std::string& basename) {
  recoverypackets.resize(recoveryblockcount);

  // The volumes, then the index file, which holds no recovery block; its exponent counts for the
  // name widths.
  std::vector<OutputFile> files(recoveryfilecount + 1);
  files.back().blockcount = 0;
  files.back().firstexponent = FillScheme(files);
  NameOutputFiles(files, basename);

  // Volumes left without blocks all share one name and one layout: that file is made once.
  auto duplicate = [](const OutputFile& a, const OutputFile& b) {
    return a.blockcount == 0 && b.blockcount == 0 && a.name == b.name;
  };
  files.erase(std::unique(files.begin(), files.end() - 1, duplicate), files.end() - 1);

  if (NamesCollide(files) || OutputOverwritesSource(files)) return false;

  recoveryfiles.resize(files.size());
  packetplacements.reserve(static_cast<size_t>(PlacementCount(files)));
  auto nextrecoverypacket = recoverypackets.begin();
  for (size_t j = 0; j < files.size(); j++) {
    u64 filesize = LayOutFile(recoveryfiles[j], files[j].firstexponent, files[j].blockcount,
                              nextrecoverypacket);
    if (!recoveryfiles[j].Create(files[j].name, filesize)) return false;
  }
  return true;
}

// A recovery file is created with truncation, so none may stand where a source file lies.
// Names cut to their longest length can meet: a second volume would then be created over the
// first one, and the set would be written corrupt. Such a set is refused before any file is made.
bool Par2Creator::NamesCollide(const std::vector<OutputFile>& files) {
  std::set<std::string> names;
  for (const OutputFile& file : files) {
    if (!names.insert(file.name).second) {
      std::cerr << "Could not create " << file.name
                << ": the recovery file names are too long to tell apart." << std::endl;
      return true;
    }
  }
  return false;
}

// The source files are known by the device and inode they were read from.
bool Par2Creator::OutputOverwritesSource(const std::vector<OutputFile>& files) const {
  std::vector<std::pair<dev_t, ino_t>> sources;
  sources.reserve(sourcefiles.size());
  for (const auto& sourcefile : sourcefiles)
    sources.push_back(sourcefile->GetDiskFile()->Identity());
  std::sort(sources.begin(), sources.end());
  struct stat status;
  for (const OutputFile& file : files) {
    if (stat(file.name.c_str(), &status) == 0 &&
        std::binary_search(sources.begin(), sources.end(),
                           std::make_pair(status.st_dev, status.st_ino))) {
      std::cerr << "Could not create " << file.name << ": it is one of the source files."
                << std::endl;
      return true;
    }
  }
  return false;
}

// The copies of critical packets that LayOutFile places in the files, the creator packets included.
u64 Par2Creator::PlacementCount(const std::vector<OutputFile>& files) const {
  u64 count = 0;
  for (const OutputFile& file : files)
    count += criticalpackets.size() * (file.blockcount == 0 ? 1 : BitLength(file.blockcount)) + 1;
  return count;
}

// Places the recovery packets of one file with the critical packets spread evenly between them
// (each bit_length(blockcount) times, cycling in list order), or, without recovery packets, every
// critical packet once; the creator packet comes last. Returns the file's size.
u64 Par2Creator::LayOutFile(DiskFile& diskfile, u32 firstexponent, u32 blockcount,
                            std::vector<RecoverySlicePacket>::iterator& nextrecoverypacket) {
  u64 offset = 0;
  if (blockcount == 0) {
    for (CriticalPacket* packet : criticalpackets) PlacePacket(packet, diskfile, offset);
  } else {
    const u64 copies = BitLength(blockcount);
    const u64 packetcount = criticalpackets.size();
    auto nextcritical = criticalpackets.begin();
    u64 acc = 0;
    for (u32 e = 0; e < blockcount; e++) {
      (nextrecoverypacket++)
          ->Build(diskfile, offset, blocksize, mainpacket->SetId(), firstexponent + e);
      offset += blocksize + kRecoverySliceDataOffset;
      for (acc += packetcount * copies; acc >= blockcount; acc -= blockcount) {
        PlacePacket(*nextcritical, diskfile, offset);
        if (++nextcritical == criticalpackets.end()) nextcritical = criticalpackets.begin();
      }
    }
  }
  PlacePacket(creatorpacket.get(), diskfile, offset);
  return offset;
}

void Par2Creator::PlacePacket(CriticalPacket* packet, DiskFile& diskfile, u64& offset) {
  CriticalPacketEntry entry;
  entry.packet = packet;
  entry.diskfile = &diskfile;
  entry.offset = offset;
  packetplacements.push_back(entry);
  offset += packet->PacketLength();
}

ResultCode Par2Creator::ComputeRecoveryData(u32 memorylimit) {
  if (recoveryblockcount == 0) return eSuccess;
  if (!AllocateBuffers(memorylimit)) {
    std::cerr << "Could not allocate buffer memory." << std::endl;
    return eOutOfMemory;
  }
  if (!SetUpReedSolomon()) return eInternalError;

  processedbytes = 0;
  processtotal = u64(sourceblockcount) * recoveryblockcount * blocksize;
  for (u64 blockoffset = 0; blockoffset < blocksize;) {
    size_t blocklength = static_cast<size_t>(std::min<u64>(chunksize, blocksize - blockoffset));
    if (!ProcessData(blockoffset, blocklength)) return eFileError;
    blockoffset += blocklength;
  }
  // The packets written next are gathered in memory of their own.
  outputbuffer.reset();
  inputbuffer = InputGroup();

  if (noiselevel >= CommandLine::nlNormal) std::cout << "Writing recovery packets" << std::endl;
  if (!WriteRecoveryPacketHeaders()) return eFileError;
  if (hashduringprocessing)
    for (const auto& sourcefile : sourcefiles) sourcefile->FinishHashes();
  return eSuccess;
}

// Hashing during the pass takes the blocks in order.
u64 Par2Creator::LeastPiece() const { return hashduringprocessing ? 0 : 1; }

bool Par2Creator::AllocateBuffers(u32 memorylimit) {
  if (!inputbuffer.AllocateBeside(memorylimit, chunksize, chunksize, recoveryblockcount,
                                  LeastPiece(), outputspersweep))
    return false;
  outputbuffer = AllocateBuffer(inputbuffer.Window() * outputspersweep);
  return bool(outputbuffer);
}

// Every source block an input, every recovery block a wanted output of its exponent.
bool Par2Creator::SetUpReedSolomon() {
  if (!rsengine.DeclareAllInputs(sourceblockcount)) return false;
  for (u32 j = 0; j < recoveryblockcount; j++)
    rsengine.DeclareOutput(false, static_cast<u16>(firstblock + j));
  return rsengine.ComputeMatrix(noiselevel);
}

// The recovery blocks are made in sweeps over the source blocks, outputspersweep at a time; the
// first sweep hashes the source blocks when that is done during processing.
bool Par2Creator::ProcessData(u64 blockoffset, size_t blocklength) {
  DiskFile* openfile = nullptr;
  auto sourcefile = sourcefiles.begin();
  u32 blocknumber = 0;
  Par2CreatorSourceFile::BlockHashes blockhashes;
  bool hashing = hashduringprocessing;
  u32 sweepoutputs = 0;
  auto read = [&](u32 i, size_t start, size_t length, u8* chunk) {
    DataBlock& block = sourceblocks[i];
    // A file is opened again unless its bytes are held; its size is checked against the one it
    // had when it was hashed. Held bytes are read without fail.
    const u8* held = blockfiles[i]->Contents();
    if (held == nullptr && block.diskfile != openfile) {
      if (openfile != nullptr) openfile->Close();
      openfile = block.diskfile;
      if (!ReopenUnchanged(openfile, blockfiles[i]->FileSize())) return false;
    }
    if (!block.ReadData(blockoffset + start, length, chunk, held)) {
      openfile->Close();
      return false;
    }
    if (hashing) {
      KORVANE_ASSERT(blockoffset == 0 && blocklength == blocksize);
      KORVANE_ASSERT(sourcefile != sourcefiles.end() && sourcefile->get() == blockfiles[i]);
      (*sourcefile)->UpdateHashes(blocknumber, blocksize, start, chunk, length, blockhashes);
    }
    return true;
  };
  // The block counts as processed once it is read: what remains for it cannot fail.
  auto done = [&](u32) {
    if (noiselevel >= CommandLine::nlNormal) UpdateProcessingProgress(sweepoutputs, blocklength);
    if (hashing && ++blocknumber == (*sourcefile)->BlockCount()) {
      ++sourcefile;
      blocknumber = 0;
    }
  };
  u32 first = 0;
  // Bytes start .. start + length - 1 of the sweep's recovery blocks, hashed and written.
  auto write = [&](size_t start, size_t length) {
    if (noiselevel >= CommandLine::nlNormal && first + sweepoutputs == recoveryblockcount &&
        start + length == blocklength)
      std::cout << "Writing recovery packets\r" << std::flush;
    for (u32 k = 0; k < sweepoutputs; k++) {
      const u8* chunk = outputbuffer.get() + size_t(k) * size_t(inputbuffer.Window());
      RecoverySlicePacket& packet = recoverypackets[first + k];
      packet.hasher->Update(chunk, length);
      size_t wrote;
      if (!packet.datablock.WriteData(blockoffset + start, length, chunk, wrote)) return false;
    }
    return true;
  };
  for (; first < recoveryblockcount; first += sweepoutputs) {
    sweepoutputs = std::min(outputspersweep, recoveryblockcount - first);
    const bool made =
        inputbuffer.ReadAndMultiplyInWindows(rsengine, u32(sourceblocks.size()), blocklength,
                                             read, done, write, outputbuffer.get(), sweepoutputs,
                                             first);
    if (openfile != nullptr) openfile->Close();
    openfile = nullptr;
    if (!made) return false;
    hashing = false;
  }
  if (noiselevel >= CommandLine::nlNormal)
    std::cout << "Wrote " << u64(recoveryblockcount) * blocklength << " bytes to disk" << std::endl;
  return true;
}

// A source file that changed since it was hashed would get recovery data that its hashes do not
// describe: its size is checked every time it is read again.
bool Par2Creator::ReopenUnchanged(DiskFile* diskfile, u64 hashedsize) {
  if (!diskfile->Reopen()) {
    std::cerr << "Could not open " << diskfile->FileName() << std::endl;
    return false;
  }
  if (diskfile->FileSize() == hashedsize) return true;
  diskfile->Close();
  std::cerr << "The size of " << diskfile->FileName() << " changed after it was hashed."
            << std::endl;
  return false;
}

void Par2Creator::UpdateProcessingProgress(u32 steps, size_t blocklength) {
  // The value only grows: when it is still the one printed last after every step, no step
  // between showed another.
  const u64 end = processedbytes + u64(steps) * blocklength;
  if (Tenths(end, processtotal) == lastprogress) {
    processedbytes = end;
    return;
  }
  for (u32 step = 0; step < steps; step++) {
    processedbytes += blocklength;
    u32 tenths = Tenths(processedbytes, processtotal);
    if (tenths != lastprogress) {
      PrintCreationProgress("Processing: ", tenths);
      lastprogress = tenths;
    }
  }
}

// The packet hash of each recovery packet is complete now that all its data has been fed.
bool Par2Creator::WriteRecoveryPacketHeaders() {
  for (RecoverySlicePacket& packet : recoverypackets)
    if (!packet.WriteHeader()) return false;
  return true;
}

// Finishes every critical packet with the set id (after the hashes taken during processing are
// in), writes each placed copy and closes the recovery files.
bool Par2Creator::WriteCriticalPackets() {
  const MD5Hash setid = mainpacket->SetId();
  for (CriticalPacket* packet : criticalpackets) packet->FinishPacket(setid);
  if (noiselevel >= CommandLine::nlNormal) std::cout << "Writing verification packets" << std::endl;
  if (!WriteGathered()) return false;
  // Every write was flushed as it was made, so closing cannot lose a refused byte.
  for (DiskFile& file : recoveryfiles) file.Close();
  return true;
}

// Packets placed one right after another in a file go out in one write of up to kGatherBytes:
// a set for many small files holds hundreds of thousands of them. A failed write names the run
// of bytes it was given, and the creation fails there.
bool Par2Creator::WriteGathered() const {
  std::vector<u8> gathered;
  gathered.reserve(kGatherBytes);
  DiskFile* file = nullptr;
  u64 start = 0;
  auto flush = [&]() {
    const bool written = gathered.empty() || file->Write(start, gathered.data(), gathered.size());
    gathered.clear();
    return written;
  };
  for (const CriticalPacketEntry& entry : packetplacements) {
    const size_t length = entry.packet->PacketLength();
    if (entry.diskfile != file || entry.offset != start + gathered.size() ||
        gathered.size() + length > kGatherBytes) {
      if (!flush()) return false;
      file = entry.diskfile;
      start = entry.offset;
    }
    const u8* bytes = entry.packet->PacketData();
    gathered.insert(gathered.end(), bytes, bytes + length);
  }
  return flush();
}

void Par2Creator::DeleteOutputFiles() {
  for (DiskFile& file : recoveryfiles) {
    if (file.IsOpen()) {
      file.Close();
      file.Delete();
    }
  }
}
