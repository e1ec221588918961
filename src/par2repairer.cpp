#include "par2repairer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <set>

#include "crc.h"
#include "filechecksummer.h"
#include "par2fileformat.h"

namespace {

// Buffers for loading packets and for hashing whole files hold at most this much.
const u64 kMaxBufferSize = 1048576;
const u64 kHash16kSize = 16384;
// The progress line shows names of at most this length whole.
const size_t kShortNameLength = 56;
// Half of kShortNameLength. A name of 57 characters is shown as its first 28, three points and its
// last 28, 59 in all, so a name just over the limit comes out slightly longer than it was.
const size_t kShortNameHalf = 28;

const char kBufferMessage[] = "Could not allocate buffer memory.";

void ReportBufferFailure() { std::cerr << kBufferMessage << std::endl; }

// done x 1000 / total, in tenths of a percent, without overflow.
u64 Permille(u64 done, u64 total) {
  // An empty total has no meaningful share, and the divisions below would fail on it.
  if (total == 0) return 0;
  // The product is taken first while it fits in 64 bits, which keeps the rounding exact: 1 of 3
  // gives 1000 / 3 = 333, shown as 33.3%.
  if (done <= UINT64_MAX / 1000) return done * 1000 / total;
  // Here done is above about 1.8e16. Callers keep done no greater than total, so total / 1000
  // cannot be zero; with a small total this division would fail.
  return done / (total / 1000);
}

// The first offset whose progress value is above value: values change only there, so the scan
// needs no division at each byte.
u64 NextProgressOffset(u64 value, u64 total) {
  // This is (value + 1) * total / 1000 rounded up, split into quotient and remainder so that the
  // product cannot overflow for large files. For value 0 and total 2500 it gives 2 + (500 + 999) /
  // 1000 = 3: offset 2 still has Permille 0 and offset 3 has 1. For value 1000 the result lies
  // past the end, so no further line is due.
  return (value + 1) * (total / 1000) + ((value + 1) * (total % 1000) + 999) / 1000;
}

// The text may stand anywhere in the name, so "a.par2.bak" counts as well, but a mixed case such
// as ".Par2" does not. Loading and extra-file scanning share this test, so an extra file is taken
// either for its packets or for its data, not both.
bool IsPar2Name(const std::string& name) {
  return name.find(".par2") != std::string::npos || name.find(".PAR2") != std::string::npos;
}

// True when the extension is cut as a volume's: "vol" (any case), digits, then optionally a
// sign and digits; the extension may end anywhere in that pattern.
bool IsVolumeExtension(const std::string& extension) {
  size_t i = 0;
  for (char letter : {'v', 'o', 'l'}) {
    // Running out of characters inside the letters is a match too: "", "v" and "vo" are accepted
    // as cut volume extensions. An empty extension therefore lets SetBaseName remove a trailing
    // point.
    if (i == extension.size()) return true;
    if (std::tolower(static_cast<unsigned char>(extension[i])) != letter) return false;
    i++;
  }
  while (i < extension.size() && std::isdigit(static_cast<unsigned char>(extension[i]))) i++;
  if (i < extension.size() && (extension[i] == '+' || extension[i] == '-')) {
    i++;
    while (i < extension.size() && std::isdigit(static_cast<unsigned char>(extension[i]))) i++;
  }
  // Whatever is left over after the pattern makes it an ordinary extension: "vol003+04" and
  // "vol3-" are accepted, "vol3x" is not.
  return i == extension.size();
}

// Only a is lowered, so b has to be given in lower case or nothing with letters can match.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// The base name the set's other files share: the name without its .par2 extension (and any
// extension after it) and without a volume extension.
std::string SetBaseName(std::string name) {
  // Extensions are cut from the right until "par2" has been cut or no point is left.
  // "data.vol003+04.par2.bak" loses "bak", then "par2", and the volume test below then cuts it to
  // "data". A name without a par2 extension loses all its extensions, so "a.b.c" becomes "a".
  for (;;) {
    std::string::size_type point = name.rfind('.');
    if (point == std::string::npos) break;
    const std::string extension = name.substr(point + 1);
    name.erase(point);
    if (EqualsIgnoringCase(extension, "par2")) break;
  }
  std::string::size_type point = name.rfind('.');
  if (point != std::string::npos && IsVolumeExtension(name.substr(point + 1))) name.erase(point);
  return name;
}

void Md5Of(const u8* data, size_t length, MD5Hash& digest) {
  MD5Hasher hasher;
  hasher.Update(data, length);
  hasher.Finish(digest);
}

// The standard CRC-32 of length bytes followed by padding zero bytes.
u32 PaddedCrc32(const u8* data, size_t length, u64 padding) {
  // The CRC register stays uncomplemented between the two steps and is inverted once at the end,
  // so the zeros continue the same checksum. Feeding a zero byte leaves only the table step, at a
  // cost of one step for each byte of padding.
  u32 crc = UpdateCrc32(0xFFFFFFFFu, length, data);
  for (u64 i = 0; i < padding; i++) crc = Crc32Table[crc & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow a link, so a dangling symbolic link counts as existing. With stat it
  // would look like a free name, and creating a file there would write through the link.
  return lstat(path.c_str(), &st) == 0;
}

std::string NameOnly(const std::string& path) {
  std::string directory, name;
  DiskFile::SplitPathName(path, directory, name);
  return name;
}

// Calls visit for every packet of the open file that passes the magic, length and hash tests, in
// file order, and goes on after the packet; visit returns false to end the walk. A packet that
// fails a test is passed over one byte at a time, so that a packet inside it is still found.
// progress, when given, is called with each position examined.
void WalkPackets(DiskFile& file, const std::function<bool(const PACKET_HEADER&, u64)>& visit,
                 const std::function<void(u64)>& progress) {
  const u64 filesize = file.FileSize();
  if (filesize < kPacketHeaderSize) return;
  // The size is at least one packet header, because smaller files have returned above. The search
  // below needs that to make progress.
  const size_t buffersize = static_cast<size_t>(std::min(filesize, kMaxBufferSize));
  std::unique_ptr<u8[]> buffer(new u8[buffersize]);

  u64 p = 0;
  while (p + kPacketHeaderSize <= filesize) {
    if (progress) progress(p);

    // The header is read by itself first, so a file of packets lying back to back is walked
    // without filling the search buffer for each one.
    u8 headerbytes[kPacketHeaderSize];
    if (!file.Read(p, headerbytes, sizeof(headerbytes))) return;
    PACKET_HEADER header;
    header.Read(headerbytes);

    if (!header.HasMagic()) {
      // Search on; successive reads overlap by one header less one byte.
      p++;
      for (;;) {
        if (p + kPacketHeaderSize > filesize) return;
        const size_t n = static_cast<size_t>(std::min(filesize - p, u64(buffersize)));
        if (!file.Read(p, buffer.get(), n)) return;
        size_t i = 0;
        // A candidate counts only when its whole header lies in the buffer, so the header can be
        // copied from there. A magic nearer to the end of the buffer is left to the next read,
        // which starts early enough to hold it.
        while (i + kPacketHeaderSize <= n &&
               std::memcmp(buffer.get() + i, kPacketMagic, sizeof(kPacketMagic)) != 0) {
          i++;
        }
        if (i + kPacketHeaderSize <= n) {
          p += i;
          std::memcpy(headerbytes, buffer.get() + i, sizeof(headerbytes));
          header.Read(headerbytes);
          break;
        }
        // Positions 0 to n - 64 have been tested, so the search goes on at n - 63. With a full
        // buffer of 1048576 bytes that is a move of 1048513. As n is at least 64, the move is at
        // least one byte and the loop ends.
        p += n - (kPacketHeaderSize - 1);
      }
    }

    // The length comes from the file and drives the hashing loop below, so it is tested before
    // use. It must cover the header, be a multiple of 4 and stay inside the file.
    if (!header.LengthFits(filesize - p)) {
      p++;
      continue;
    }

    MD5Hasher hasher;
    // The packet hash covers the bytes from the set id on, so the 32 header bytes at offsets 32 to
    // 63 go in first and the body follows in pieces. The magic, length and hash fields are outside
    // it.
    hasher.Update(headerbytes + kHeaderSetIdOffset, kPacketHeaderSize - kHeaderSetIdOffset);
    bool readable = true;
    for (u64 done = kPacketHeaderSize; done < header.length && readable;) {
      const size_t n = static_cast<size_t>(std::min(header.length - done, u64(buffersize)));
      readable = file.Read(p + done, buffer.get(), n);
      // After a failed read this hashes stale buffer contents. That does no harm, since the loop
      // then ends and the readable flag rejects the packet whatever the digest is.
      hasher.Update(buffer.get(), n);
      done += n;
    }
    MD5Hash hash;
    hasher.Finish(hash);
    if (!readable || hash != header.hash) {
      p++;
      continue;
    }

    if (!visit(header, p)) return;
    // An accepted packet is stepped over whole, so bytes inside it that look like a packet are not
    // examined.
    p += header.length;
  }
}

// Keeps the packet in its record: a new record, or the record's empty place; false when the
// record already has such a packet.
template <class Packet>
bool AttachToRecord(std::map<MD5Hash, Par2RepairerFile*>& records, const MD5Hash& fileid,
                    Packet* packet, Packet* Par2RepairerFile::*place) {
  // The place argument is a pointer to member that selects the description or the verification
  // packet, so one function serves both. The two kinds may arrive in either order and from
  // different files; the first to come creates the record. True means that the record now owns the
  // packet and the caller must release it; on false the caller still owns it and drops it.
  std::map<MD5Hash, Par2RepairerFile*>::iterator found = records.find(fileid);
  if (found == records.end()) {
    records[fileid] = new Par2RepairerFile(packet);
    return true;
  }
  if (found->second->*place != 0) return false;
  found->second->*place = packet;
  return true;
}

// False, after a message, when a symbolic link would take a file written under this name
// outside the base path.
bool StaysBelowBasePath(const std::string& filename, const std::string& basepath) {
  if (DiskFile::ResolvesBelow(filename, basepath)) return true;
  std::cerr << "Will not write " << filename << ": a symbolic link leads it outside the base path."
            << std::endl;
  return false;
}

// Opens a closed file again; one that cannot be opened is named on standard error, so a run
// that fails there never ends without a word.
bool ReopenOrSay(DiskFile* file) {
  if (file->Reopen()) return true;
  std::cerr << "Could not open " << file->FileName() << std::endl;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and loading

Par2Repairer::Par2Repairer()
    : noiselevel(CommandLine::nlNormal),
      skipdata(false),
      skipleaway(0),
      setidpending(true),
      setid(),
      mainpacket(0),
      creatorpacket(0),
      blocksize(0),
      chunklength(0),
      datablocktotal(0),
      datablocksfound(0),
      datablocksmissing(0),
      locationsready(false),
      windowtable(),
      windowmask(0),
      hasblockentries(false),
      filesok(0),
      fileswrongname(0),
      filesdamaged(0),
      filesmissing(0),
      rebuildbuffer(0),
      outputspersweep(0),
      processedbytes(0),
      processtotal(0),
      bufferfailed(false) {}

// Records, recovery slices and the main and creator packets are owned through plain pointers and
// freed here. The slots, candidates, created targets and backup list only borrow records or files,
// so they need no deletion. The rebuild buffer may still be null, which delete accepts.
Par2Repairer::~Par2Repairer() {
  delete[] rebuildbuffer;
  for (auto& slice : slicesbyexponent) delete slice.second;
  for (auto& record : recordsbyfileid) delete record.second;
  delete mainpacket;
  delete creatorpacket;
}

// The result is true on every path: a file that is already loaded, cannot be opened or holds
// nothing new is no error. Whether enough was loaded is judged later, from the main packet and the
// counts.
bool Par2Repairer::LoadPacketsFromFile(const std::string& filename) {
  if (diskfilemap.Find(filename) != 0) return true;

  std::unique_ptr<DiskFile> diskfile(new DiskFile);
  if (!diskfile->OpenExisting(filename)) return true;

  if (Shows(CommandLine::nlQuiet)) std::cout << "Loading \"" << NameOnly(filename) << "\"." << std::endl;

  u32 newpackets = 0;
  u32 recoveryblocks = 0;
  const u64 filesize = diskfile->FileSize();
  u64 lastprogress = 0;
  DiskFile& file = *diskfile;

  // Takes one verified packet. A packet is held by a unique_ptr until its container has accepted
  // it, so one that fails to load or is a duplicate is freed on the way out. The walk goes on in
  // every case, as one file may hold packets of several kinds and sets.
  auto keep = [&](const PACKET_HEADER& header, u64 p) {
    // The first verified packet of the whole run fixes the set id, and packets of other sets are
    // ignored from then on. This is why the file named by the user is loaded before its neighbours
    // and the extra files.
    if (setidpending) {
      setid = header.setid;
      setidpending = false;
    }
    if (header.setid != setid) return true;

    if (header.type == kRecoverySlicePacketType) {
      std::unique_ptr<RecoverySlicePacket> packet(new RecoverySlicePacket);
      // The exponent is the key, and insert leaves an existing entry alone. The same recovery
      // block found in a second file is therefore not counted again, which would make a repair
      // look possible when it is not.
      if (packet->Load(file, p, header) &&
          slicesbyexponent.insert(std::make_pair(packet->exponent, packet.get())).second) {
        packet.release();
        newpackets++;
        recoveryblocks++;
      }
    } else if (header.type == kVerificationPacketType) {
      std::unique_ptr<VerificationPacket> packet(new VerificationPacket);
      if (packet->Load(file, p, header) &&
          AttachToRecord(recordsbyfileid, packet->FileId(), packet.get(),
                         &Par2RepairerFile::verificationpacket)) {
        packet.release();
        newpackets++;
      }
    } else if (header.type == kDescriptionPacketType) {
      std::unique_ptr<DescriptionPacket> packet(new DescriptionPacket);
      if (packet->Load(file, p, header) &&
          AttachToRecord(recordsbyfileid, packet->FileId(), packet.get(),
                         &Par2RepairerFile::descriptionpacket)) {
        packet.release();
        newpackets++;
      }
    } else if (header.type == kMainPacketType) {
      if (mainpacket == 0) {
        std::unique_ptr<MainPacket> packet(new MainPacket);
        if (packet->Load(file, p, header)) {
          mainpacket = packet.release();
          newpackets++;
        }
      }
    } else if (header.type == kCreatorPacketType) {
      if (creatorpacket == 0) {
        std::unique_ptr<CreatorPacket> packet(new CreatorPacket);
        if (packet->Load(file, p, header)) {
          creatorpacket = packet.release();
          newpackets++;
        }
      }
    }
    return true;
  };
  auto progress = [&](u64 p) {
    if (Shows(CommandLine::nlNormal)) Progress("Loading: ", p, filesize, lastprogress);
  };
  WalkPackets(file, keep, progress);
  file.Close();

  if (newpackets > 0) {
    if (Shows(CommandLine::nlNormal)) {
      std::cout << "Loaded " << newpackets << " new packets";
      if (recoveryblocks > 0) std::cout << " including " << recoveryblocks << " recovery blocks";
      std::cout << std::endl;
    }
    // Only a file that gave a new packet is kept in the map. Recovery blocks are read again
    // through their disk file during repair, so that object must outlive this call; it is closed
    // above and reopened when needed. A file that gave nothing is freed with its unique_ptr.
    bool success = diskfilemap.Insert(diskfile.release());
    KORVANE_ASSERT(success);
  } else if (Shows(CommandLine::nlNormal)) {
    std::cout << "No new packets found" << std::endl;
  }
  return true;
}

void Par2Repairer::Progress(const char* label, u64 done, u64 total, u64& lastvalue) const {
  const u64 value = Permille(done, total);
  // Printing only on a change keeps the output small. The caller holds lastvalue and starts it at
  // zero, so no line appears for 0.0%. The carriage return lets the next line overwrite this one.
  if (value == lastvalue) return;
  lastvalue = value;
  std::cout << label << value / 10 << '.' << value % 10 << "%\r" << std::flush;
}

// ---------------------------------------------------------------------------------------------
// Set preparation

void Par2Repairer::LoadSetFiles(const std::string& parfilename) {
  std::string name;
  DiskFile::SplitPathName(parfilename, setdirectory, name);
  setfilenames.push_back(parfilename);
  // Loaded under the directory and bare name, the spelling used for the wildcard search. The loop
  // at the end may meet the same file again; one already in the map is then not read twice.
  LoadPacketsFromFile(setdirectory + name);

  const std::string base = SetBaseName(name);
  for (const char* extension : {".par2", ".PAR2"}) {
    // For the base "data" the patterns are "data.*.par2" and "data.*.PAR2". An empty base, as from
    // a file called ".par2", would give a pattern starting with a point, so every name with the
    // extension is taken instead; packets of other sets are dropped by their set id.
    const std::string pattern = base.empty() ? std::string("*") + extension
                                             : base + ".*" + extension;
    std::list<std::string> found = DiskFile::ExpandWildcard(setdirectory, pattern, false);
    setfilenames.merge(found);
  }
  for (const std::string& filename : setfilenames) LoadPacketsFromFile(filename);
}

void Par2Repairer::LoadExtraPar2Files(const ExtraFiles& extrafiles) {
  for (const CommandLine::ExtraFile& extra : extrafiles) {
    if (IsPar2Name(extra.FileName())) LoadPacketsFromFile(extra.FileName());
  }
}

void Par2Repairer::CheckPacketsAgainstMain() {
  for (auto slice = slicesbyexponent.begin(); slice != slicesbyexponent.end();) {
    // The data of a recovery packet is what remains after its first 68 bytes. With a block size of
    // 4096 the packet length has to be 4164. A slice of another size cannot be combined with the
    // source blocks, and counting it would overstate what can be repaired.
    if (slice->second->header.length - kRecoverySliceDataOffset != blocksize) {
      std::cerr << "Incorrect sized recovery block for exponent " << slice->first << " discarded"
                << std::endl;
      delete slice->second;
      slice = slicesbyexponent.erase(slice);
    } else {
      ++slice;
    }
  }

  for (auto entry = recordsbyfileid.begin(); entry != recordsbyfileid.end();) {
    Par2RepairerFile* record = entry->second;
    // Without a description packet the name, size and hashes of the file are unknown, so the
    // record is dropped even if its block checksums were loaded. Its slot then stays null in
    // FillSourceSlots.
    bool keep = record->descriptionpacket != 0;
    if (keep) {
      const u64 filesize = record->descriptionpacket->FileSize();
      // Rounded up without adding to filesize, so a size near the 64-bit limit cannot wrap. A file
      // of 10000 bytes with blocks of 4096 gives 2 + 1 = 3.
      const u64 blocks = filesize / blocksize + (filesize % blocksize != 0 ? 1 : 0);
      record->blockcount = static_cast<u32>(blocks);
      // Compared with the 64-bit count, not the narrowed blockcount. BuildBlockHashTable later
      // steps through sourceblocks by the verification packet's count, so the two must agree or it
      // would run past the file's entries.
      if (record->verificationpacket != 0 && record->verificationpacket->BlockCount() != blocks) {
        std::cerr << "Incorrectly sized verification packet for \""
                  << record->descriptionpacket->FileName() << "\" discarded" << std::endl;
        keep = false;
      }
    }
    if (keep) {
      ++entry;
    } else {
      delete record;
      entry = recordsbyfileid.erase(entry);
    }
  }

  if (Shows(CommandLine::nlNormal)) {
    const u32 recoverable = mainpacket->RecoverableFileCount();
    std::cout << "There are " << recoverable << " recoverable files and "
              << mainpacket->TotalFileCount() - recoverable << " other files." << std::endl;
    std::cout << "The block size used was " << blocksize << " bytes." << std::endl;
  }
}

// Slot i stands for file i of the main packet, the recoverable files first. This order decides the
// global number of each data block and with it the columns of the Reed-Solomon matrix, so slots
// must not be sorted or closed up. A file without a usable record keeps a null slot.
void Par2Repairer::FillSourceSlots() {
  const u32 total = mainpacket->TotalFileCount();
  for (u32 i = 0; i < total; i++) {
    auto found = recordsbyfileid.find(mainpacket->FileId(i));
    Par2RepairerFile* record = found != recordsbyfileid.end() ? found->second : 0;
    if (record != 0) record->SetTargetName(basepath);
    sourceslots.push_back(record);
  }
}

ResultCode Par2Repairer::LayOutBlockArrays() {
  const u32 recoverable = mainpacket->RecoverableFileCount();
  // Summed in 64 bits from the file lengths, so that a hostile length cannot wrap the count.
  u64 total = 0;
  for (u32 i = 0; i < recoverable; i++) {
    const Par2RepairerFile* record = sourceslots[i];
    if (record == 0) continue;
    const u64 filesize = record->descriptionpacket->FileSize();
    total += filesize / blocksize + (filesize % blocksize != 0 ? 1 : 0);
  }
  if (total > UINT32_MAX || total > SIZE_MAX / sizeof(DataBlock)) {
    ReportBufferFailure();
    return eOutOfMemory;
  }
  // No set can hold more; the arrays would follow what the packets claim, not what they hold.
  if (total > kMaxSourceBlockTotal) {
    std::cerr << "The recovery set claims " << total << " data blocks, more than the "
              << kMaxSourceBlockTotal << " a set can hold." << std::endl;
    return eFileError;
  }
  datablocktotal = static_cast<u32>(total);
  // A set of empty files has no data blocks. The arrays stay empty and locationsready stays false,
  // which keeps CompareWholeFile from filling in locations.
  if (datablocktotal == 0) return eSuccess;

  try {
    // Records, hash entries and the repair lists keep pointers into these arrays, so they are
    // sized once here and must not grow afterwards. Equal indexes mean the same block: where it
    // was found, and where it belongs.
    sourcelocations.resize(datablocktotal);
    targetlocations.resize(datablocktotal);
  } catch (const std::bad_alloc&) {
    ReportBufferFailure();
    return eOutOfMemory;
  }

  u32 k = 0;
  u64 totalsize = 0;
  for (u32 i = 0; i < recoverable; i++) {
    Par2RepairerFile* record = sourceslots[i];
    if (record == 0) continue;
    const u64 filesize = record->descriptionpacket->FileSize();
    totalsize += filesize;
    // An empty file owns no entries, so it gets no location pointer.
    if (record->blockcount == 0) continue;
    record->sourceblocks = &sourcelocations[k];
    record->targetblocks = &targetlocations[k];
    for (u32 j = 0; j < record->blockcount; j++) {
      DataBlock& block = sourcelocations[k + j];
      // All but the last block of a file have the full size. For 10000 bytes and blocks of 4096
      // the lengths are 4096, 4096 and 1808. The scan relies on the true length to tell where the
      // data of a last block ends.
      block.length = std::min(blocksize, filesize - u64(j) * blocksize);
      block.expectedfilesize = filesize;
    }
    k += record->blockcount;
  }
  locationsready = true;

  if (Shows(CommandLine::nlNormal)) {
    std::cout << "There are a total of " << datablocktotal << " data blocks." << std::endl;
    std::cout << "The total size of the data files is " << totalsize << " bytes." << std::endl;
  }
  return eSuccess;
}

// ---------------------------------------------------------------------------------------------
// The driver

// An allocation that fails anywhere else than in the tested buffers ends the run on their road:
// the targets created are deleted, and the result is OutOfMemory.
ResultCode Par2Repairer::VerifyAndRepair(const CommandLine& commandline, bool dorepair) {
  try {
    // The members already hold whatever was done when an allocation throws, so the handler can
    // find the created targets and remove them. If none were created yet, the cleanup has nothing
    // to do.
    return RunVerifyAndRepair(commandline, dorepair);
  } catch (const std::bad_alloc&) {
    DeletePartialTargets();
    ReportBufferFailure();
    return eOutOfMemory;
  }
}

ResultCode Par2Repairer::RunVerifyAndRepair(const CommandLine& commandline, bool dorepair) {
  noiselevel = commandline.noiselevel;
  skipdata = commandline.skipdata;
  skipleaway = commandline.skipleaway;
  basepath = commandline.basepath;
  // A copy, because VerifySourceFiles removes the entries that turn out to be target files.
  ExtraFiles extrafiles = commandline.extrafiles;

  LoadSetFiles(commandline.parfilename);
  LoadExtraPar2Files(extrafiles);

  if (Shows(CommandLine::nlNormal)) std::cout << std::endl;
  if (mainpacket == 0) {
    std::cerr << "Main packet not found." << std::endl;
    return eMainPacketMissing;
  }

  blocksize = mainpacket->BlockSize();
  CheckPacketsAgainstMain();
  // A block size whose scan buffer cannot even be addressed is refused before any file is
  // touched.
  if (!FileCheckSummer::CanBuffer(blocksize)) return eOutOfMemory;
  FillSourceSlots();
  const ResultCode laidout = LayOutBlockArrays();
  if (laidout != eSuccess) return laidout;

  // This needs the slots and the sourceblocks pointers set just before, since every hash entry
  // points at its location.
  if (!BuildBlockHashTable()) {
    ReportBufferFailure();
    return eOutOfMemory;
  }
  if (Shows(CommandLine::nlDebug)) std::cout << "[DEBUG] compute window table" << std::endl;
  if (hasblockentries) windowmask = ComputeWindowTable(blocksize, windowtable);

  if (!VerifySourceFiles(basepath, extrafiles)) return bufferfailed ? eOutOfMemory : eFileError;
  const u32 recoverable = mainpacket->RecoverableFileCount();
  // Extra files are read only when some recoverable file is not complete under its own name, as
  // they could add nothing otherwise.
  if (filesok < recoverable) {
    VerifyExtraFiles(extrafiles, basepath);
    if (bufferfailed) return eOutOfMemory;
  }

  TallyVerificationResults();
  if (Shows(CommandLine::nlQuiet)) std::cout << std::endl;
  // An impossible repair is reported even when only a verification was asked for, so that result
  // takes precedence over eRepairNeeded.
  if (!ReportVerificationSummary()) return eRepairImpossible;

  if (filesok >= recoverable) {
    if (commandline.purgefiles) Purge();
    return eSuccess;
  }
  if (!dorepair) return eRepairNeeded;
  return Repair(commandline.memorylimit, commandline.purgefiles);
}

// ---------------------------------------------------------------------------------------------
// Verification

bool Par2Repairer::BuildBlockHashTable() {
  if (Shows(CommandLine::nlDebug)) std::cout << "[DEBUG] Prepare verification hashtable" << std::endl;
  if (!blockhashtable.SetLimit(datablocktotal)) return false;

  const u32 recoverable = mainpacket->RecoverableFileCount();
  for (u32 i = 0; i < sourceslots.size(); i++) {
    Par2RepairerFile* record = sourceslots[i];
    if (record == 0) continue;
    // These files cannot be found block by block, either because they take no part in the recovery
    // or because their block checksums are absent. They are recognised only by the size and
    // digests of a whole file.
    if (i >= recoverable || record->verificationpacket == 0) {
      wholefilecandidates.push_back(record);
      continue;
    }
    BlockHashEntry* previous = 0;
    const u32 count = record->verificationpacket->BlockCount();
    for (u32 j = 0; j < count; j++) {
      const FILEVERIFICATIONENTRY checksums = record->verificationpacket->VerificationEntry(j);
      // The entries of one file are chained through nextblock in block order, which lets a scan
      // predict the next match. The last entry keeps a null nextblock, and MatchesExpected uses
      // that to know that it must handle padding.
      BlockHashEntry* entry = new (std::nothrow)
          BlockHashEntry(record, record->sourceblocks + j, j == 0, checksums.crc, checksums.hash);
      if (entry == 0) return false;
      blockhashtable.Insert(entry);
      if (previous != 0) previous->nextblock = entry;
      previous = entry;
    }
    hasblockentries = true;
  }
  return true;
}

bool CompareTargetNames(const Par2RepairerFile* a, const Par2RepairerFile* b) {
  return a->targetname < b->targetname;
}

bool Par2Repairer::VerifySourceFiles(const std::string& basepath, ExtraFiles& extrafiles) {
  if (Shows(CommandLine::nlNormal)) std::cout << std::endl << "Verifying source files:" << std::endl << std::endl;

  bool result = true;
  const u32 recoverable = mainpacket->RecoverableFileCount();
  std::vector<Par2RepairerFile*> records;
  for (u32 i = 0; i < sourceslots.size(); i++) {
    if (sourceslots[i] != 0) {
      records.push_back(sourceslots[i]);
    } else if (i < recoverable) {
      // The result turns false but the loop goes on, so that every gap is reported. A missing
      // recoverable record leaves its blocks out of the layout, so the block numbering would be
      // wrong and the run must not reach repair. A missing non-recoverable one affects no block
      // and only gives a message.
      std::cerr << "No details available for recoverable file number " << i + 1 << "." << std::endl
                << "Recovery will not be possible." << std::endl;
      result = false;
    } else {
      std::cerr << "No details available for non-recoverable file number " << i - recoverable + 1
                << std::endl;
    }
  }
  std::sort(records.begin(), records.end(), CompareTargetNames);

  // The set's files, by the absolute forms of their names: a relative recovery file name must
  // still meet a target name that is the same file.
  const std::set<std::string> setfiles = diskfilemap.AbsoluteNames();
  for (Par2RepairerFile* record : records) {
    const std::string name = StripBasePath(record->targetname, basepath);
    const std::string absolute = DiskFile::MakeAbsolutePath(record->targetname);
    if (Shows(CommandLine::nlDebug)) {
      std::cout << "[DEBUG] VerifySourceFiles ----" << std::endl
                << "[DEBUG] file: " << record->targetname << std::endl
                << "[DEBUG] name: " << name << std::endl
                << "[DEBUG] targ: " << absolute << std::endl
                << "[DEBUG] ----------------------" << std::endl;
    }
    for (auto extra = extrafiles.begin(); extra != extrafiles.end(); ++extra) {
      if (extra->FileName() == absolute) {
        // A target that was also named as an extra file is scanned here once and must not be
        // scanned again as a stranger.
        extrafiles.erase(extra);
        break;
      }
    }
    if (diskfilemap.Find(record->targetname) != 0 || setfiles.count(absolute) != 0) {
      std::cerr << "Source file " << name << " is a duplicate." << std::endl;
      result = false;
      continue;
    }

    std::unique_ptr<DiskFile> diskfile(new DiskFile);
    if (!diskfile->OpenExisting(record->targetname)) {
      // A missing target is an ordinary finding, not a failure: targetpresent stays false and the
      // tally counts it.
      if (Shows(CommandLine::nlQuiet)) std::cout << "Target: \"" << name << "\" - missing." << std::endl;
      continue;
    }
    DiskFile* file = diskfile.release();
    // This pointer is compared with intactcopy later: if they are the same object, the file is
    // complete under its right name. The file is closed after the scan but stays in the map, so
    // the pointer remains usable and repair can reopen it.
    record->targetdiskfile = file;
    record->targetpresent = true;
    bool success = diskfilemap.Insert(file);
    KORVANE_ASSERT(success);
    if (!ScanFileForBlocks(file, record, basepath)) result = false;
    file->Close();
  }

  TallyVerificationResults();
  return result;
}

bool Par2Repairer::VerifyExtraFiles(const ExtraFiles& extrafiles, const std::string& basepath) {
  if (Shows(CommandLine::nlNormal)) std::cout << std::endl << "Scanning extra files:" << std::endl << std::endl;

  for (const CommandLine::ExtraFile& extra : extrafiles) {
    if (IsPar2Name(extra.FileName())) continue;
    const std::string absolute = DiskFile::MakeAbsolutePath(extra.FileName());
    if (diskfilemap.Find(absolute) != 0) continue;
    std::unique_ptr<DiskFile> diskfile(new DiskFile);
    if (!diskfile->OpenExisting(absolute)) continue;
    DiskFile* file = diskfile.release();
    bool success = diskfilemap.Insert(file);
    KORVANE_ASSERT(success);
    // The result is dropped, because an extra file that cannot be read only means fewer blocks
    // found. A failed buffer is the exception and ends the loop through bufferfailed.
    ScanFileForBlocks(file, 0, basepath);
    file->Close();
    if (bufferfailed) break;
  }

  TallyVerificationResults();
  return true;
}

void Par2Repairer::TallyVerificationResults() {
  // Everything is counted afresh from the records, so the function can run after each stage
  // without adding up old results.
  filesok = fileswrongname = filesdamaged = filesmissing = 0;
  datablocksfound = 0;
  const u32 recoverable = mainpacket->RecoverableFileCount();
  for (u32 i = 0; i < recoverable; i++) {
    const Par2RepairerFile* record = sourceslots[i];
    if (record == 0) {
      filesmissing++;
    } else if (record->intactcopy != 0) {
      if (record->intactcopy == record->targetdiskfile) {
        filesok++;
      } else {
        fileswrongname++;
      }
      datablocksfound += record->blockcount;
    } else {
      for (u32 j = 0; j < record->blockcount; j++) {
        if (record->sourceblocks[j].IsLocated()) datablocksfound++;
      }
      if (record->targetpresent) {
        filesdamaged++;
      } else {
        filesmissing++;
      }
    }
  }
  datablocksmissing = datablocktotal - datablocksfound;
}

bool Par2Repairer::ReportVerificationSummary() const {
  const u32 recoverable = mainpacket->RecoverableFileCount();
  const u64 available = slicesbyexponent.size();
  if (filesok >= recoverable && fileswrongname == 0 && filesdamaged == 0 && filesmissing == 0) {
    if (Shows(CommandLine::nlQuiet)) std::cout << "All files are correct, repair is not required." << std::endl;
    return true;
  }
  if (Shows(CommandLine::nlQuiet)) std::cout << "Repair is required." << std::endl;
  if (Shows(CommandLine::nlNormal)) {
    if (fileswrongname > 0) std::cout << fileswrongname << " file(s) have the wrong name." << std::endl;
    if (filesmissing > 0) std::cout << filesmissing << " file(s) are missing." << std::endl;
    if (filesdamaged > 0) std::cout << filesdamaged << " file(s) exist but are damaged." << std::endl;
    if (filesok > 0) std::cout << filesok << " file(s) are ok." << std::endl;
    std::cout << "You have " << datablocksfound << " out of " << datablocktotal
              << " data blocks available." << std::endl;
    if (available > 0) std::cout << "You have " << available << " recovery blocks available." << std::endl;
  }
  // One recovery block replaces one missing block, whichever it is. With 3 missing and 2 available
  // the message asks for 1 more; the unsigned subtraction is done only on this side, where it
  // cannot wrap. With 0 missing a repair is possible without recovery blocks, for instance when
  // only names are wrong.
  if (available < datablocksmissing) {
    if (Shows(CommandLine::nlQuiet)) {
      std::cout << "Repair is not possible." << std::endl
                << "You need " << datablocksmissing - available
                << " more recovery blocks to be able to repair." << std::endl;
    }
    return false;
  }
  if (Shows(CommandLine::nlQuiet)) std::cout << "Repair is possible." << std::endl;
  if (Shows(CommandLine::nlNormal)) {
    if (available > datablocksmissing) {
      std::cout << "You have an excess of " << available - datablocksmissing << " recovery blocks."
                << std::endl;
    }
    if (datablocksmissing > 0) {
      std::cout << datablocksmissing << " recovery blocks will be used to repair." << std::endl;
    } else if (available > 0) {
      std::cout << "None of the recovery blocks will be used for the repair." << std::endl;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Scanning a file for blocks

namespace {

// The MD5 of the window's blocksize bytes, taken at most once per position. The zeros past the
// end of the file are hashed as a count: the checksummer need not hold them.
class WindowHash {
 public:
  // One object belongs to one window position. It is made anew in each round of the scan and must
  // not be used after the window has moved, since the digest is kept from the first request.
  explicit WindowHash(FileCheckSummer& summer) : summer(summer) {}
  const MD5Hash& Get() {
    if (!taken) {
      summer.WindowDigest(hash);
      taken = true;
    }
    return hash;
  }

 private:
  FileCheckSummer& summer;
  bool taken = false;
  MD5Hash hash;
};

// Whether the window is the expected entry: a block followed by another must be found where it
// is not located yet; a file's last block is compared over its length, padded with zeros.
bool MatchesExpected(const BlockHashEntry* expected, const FileCheckSummer& summer, u64 blocksize,
                     WindowHash& windowhash) {
  if (expected->nextblock != 0) {
    // The tests run from cheap to dear: the location flag, the rolling checksum, then the MD5. The
    // digest is computed only when the CRC already agrees, and Probe reuses it for the same
    // position.
    return !expected->block->IsLocated() && summer.Checksum() == expected->crc &&
           windowhash.Get() == expected->hash;
  }
  // Past the window's data its bytes are zeros, which need not be held.
  const u64 length = std::min(expected->block->length, summer.WindowLength());
  const u8* window = summer.OutPointer();
  if (PaddedCrc32(window, static_cast<size_t>(length), blocksize - length) != expected->crc) {
    return false;
  }
  MD5Hasher hasher;
  hasher.Update(window, static_cast<size_t>(length));
  UpdateZeros(hasher, blocksize - length);
  MD5Hash hash;
  hasher.Finish(hash);
  return hash == expected->hash;
}

bool FitsWindow(const BlockHashEntry* entry, const FileCheckSummer& summer) {
  // Padding hides the length: a last block of 100 bytes and one of 101 that ends in an extra zero
  // have the same padded checksums. Near the end of the file the real length decides between them.
  // A full window passes with any entry.
  return !summer.IsShortWindow() || summer.WindowLength() == entry->block->length;
}

// The entry the window is, among those of its key, or none.
const BlockHashEntry* ChooseEntry(const BlockHashTable& table, const BlockHashEntry* found,
                                  const BlockHashEntry* expected,
                                  const Par2RepairerFile* currentrecord,
                                  const FileCheckSummer& summer, const DiskFile* diskfile) {
  if (found->samekey == 0) {
    if (found->filerecord->intactcopy != 0) return 0;
    if (!FitsWindow(found, summer)) return 0;
    // A first block at offset 0 is taken even when it is already located elsewhere, because this
    // may be the start of a complete copy.
    if (found->isfirstblock && summer.CurrentOffset() == 0) return found;
    // An entry out of sequence is useful only when not yet found. One that continues the sequence
    // may be taken again if its location is in another file, so a complete copy can still be
    // followed to its end after a damaged file gave some of the same blocks. Within this file a
    // second find is refused.
    if (found != expected) return found->block->IsLocated() ? 0 : found;
    const bool locatedhere = found->block->IsLocated() && found->block->diskfile == diskfile;
    return locatedhere ? 0 : found;
  }
  // Members already located are passed over at once. A full window fits every block: the first
  // member not located of the current record, else the first of any.
  if (!summer.IsShortWindow()) {
    // Several entries share this checksum pair, as with repeated identical blocks. Preferring the
    // current record keeps a sequence within one file, so equal blocks in different files do not
    // break up a complete match.
    const BlockHashEntry* first = table.FirstUnlocated(found);
    if (first == 0 || first->filerecord == currentrecord) return first;
    const BlockHashEntry* own = table.FirstUnlocatedOf(found, currentrecord);
    return own != 0 ? own : first;
  }
  const BlockHashEntry* first = 0;
  for (const BlockHashEntry* entry = table.FirstUnlocated(found); entry != 0;
       entry = entry->samekey) {
    // Later members of the chain may be located already or have another length, so both are tested
    // for each one. The first fit of any record is remembered in case the current record has none.
    if (entry->block->IsLocated() || !FitsWindow(entry, summer)) continue;
    if (entry->filerecord == currentrecord) return entry;
    if (first == 0) first = entry;
  }
  return first;
}

// The entry the window is, found by its CRC and then its MD5, or none. The MD5 is taken only when
// some entry of the window's CRC could be taken here, so a hole of blocks already found (zeros,
// say) costs no more than a hole of noise.
const BlockHashEntry* Probe(const BlockHashTable& table, const BlockHashEntry* expected,
                            const Par2RepairerFile* currentrecord, const FileCheckSummer& summer,
                            const DiskFile* diskfile, WindowHash& windowhash) {
  const u32 crc = summer.Checksum();
  if (table.Filter().RulesOut(crc)) return 0;
  const BlockHashEntry* node = table.FindCrc(crc);
  if (node == 0) return 0;
  bool takeable = false;
  BlockHashTable::ForEachKeyOfCrc(node, [&](const BlockHashEntry* head) {
    if (!takeable) {
      takeable = ChooseEntry(table, head, expected, currentrecord, summer, diskfile) != 0;
    }
  });
  if (!takeable) return 0;
  // The trial above looked at every key with this CRC, but only the MD5 tells which key the window
  // has. The choice is therefore made again for that key alone, and may still come out as none.
  const BlockHashEntry* found = BlockHashTable::Find(node, crc, windowhash.Get());
  return found != 0 ? ChooseEntry(table, found, expected, currentrecord, summer, diskfile) : 0;
}

std::string ShortName(const std::string& name) {
  if (name.size() <= kShortNameLength) return name;
  return name.substr(0, kShortNameHalf) + "..." + name.substr(name.size() - kShortNameHalf);
}

std::string ScanProgressLabel(const std::string& name) {
  return "Scanning: \"" + ShortName(name) + "\": ";
}

void PrintSkipLines(u64 skipped) {
  if (skipped == 0) return;
  std::cout << skipped << " bytes of data were skipped whilst scanning." << std::endl
            << "If there are not enough blocks found to repair: try again with the -N option."
            << std::endl;
}

}  // namespace

bool Par2Repairer::ScanFileForBlocks(DiskFile* diskfile, Par2RepairerFile* target,
                                     const std::string& basepath) {
  if (!hasblockentries) {
    MD5Hash hashfull, hash16k;
    if (wholefilecandidates.empty()) return true;
    if (!ReadWholeFileDigests(diskfile, hashfull, hash16k)) return false;
    return CompareWholeFile(diskfile, hashfull, hash16k);
  }

  const std::string name = StripBasePath(diskfile->FileName(), basepath);
  const u64 filesize = diskfile->FileSize();
  const bool quiet = Shows(CommandLine::nlQuiet);
  const bool verbose = Shows(CommandLine::nlVerbose);
  const char* label = target != 0 ? "Target: \"" : "File: \"";

  if (filesize == 0) {
    if (quiet) std::cout << label << name << "\" - empty." << std::endl;
    MD5Hash empty;
    Md5Of(0, 0, empty);
    return CompareWholeFile(diskfile, empty, empty);
  }

  const std::string progresslabel = ScanProgressLabel(name);
  FileCheckSummer summer(diskfile, blocksize, windowtable, windowmask);
  if (!summer.BufferAllocated()) {
    bufferfailed = true;
    return false;
  }
  if (!summer.LoadFirstWindow()) return false;
  // Locations may have changed since the last scan (a repair resets and rewrites them).
  blockhashtable.ForgetLocations();
  const CrcFilter filter = blockhashtable.Filter();

  const BlockHashEntry* expected = 0;
  Par2RepairerFile* currentrecord = target;
  Par2RepairerFile* firstrecord = 0;
  u32 matchcount = 0;
  bool fullcopychance = true;
  bool severalrecords = false;
  u64 endoflastmatch = 0;
  u64 skipped = 0;
  const u64 skipwindow = skipleaway >= blocksize / 2 ? blocksize : std::min(2 * skipleaway, blocksize);
  const u64 skipdistance = skipdata ? blocksize - skipwindow : 0;
  u64 skipcounter = skipwindow / 2;
  u64 progressvalue = 0;
  u64 nextprogress = NextProgressOffset(0, filesize);
  bool progressopen = false;
  const bool normal = Shows(CommandLine::nlNormal);

  auto reportgap = [&](u64 until) {
    if (until <= endoflastmatch || !verbose) return;
    if (progressopen) std::cout << std::endl;
    std::cout << "No data found between offset " << endoflastmatch << " and " << until << std::endl;
    progressopen = false;
  };

  // Once the file can no longer be a complete copy of a target, its digests matter only when a
  // file without block entries has its size.
  const bool wholefilesize =
      std::any_of(wholefilecandidates.begin(), wholefilecandidates.end(),
                  [&](const Par2RepairerFile* record) {
                    return record->intactcopy == 0 && record->descriptionpacket->FileSize() == filesize;
                  });

  while (summer.CurrentOffset() < filesize) {
    const u64 offset = summer.CurrentOffset();
    if (!fullcopychance && !wholefilesize && summer.HashesFile()) summer.StopFileDigests();
    if (normal && offset >= nextprogress) {
      Progress(progresslabel.c_str(), offset, filesize, progressvalue);
      progressopen = true;
      nextprogress = NextProgressOffset(progressvalue, filesize);
    }

    WindowHash windowhash(summer);
    const BlockHashEntry* match = 0;
    if (expected != 0 && MatchesExpected(expected, summer, blocksize, windowhash)) match = expected;
    if (match == 0) match = Probe(blockhashtable, expected, currentrecord, summer, diskfile, windowhash);

    if (match != 0) {
      reportgap(offset);
      if (matchcount == 0) {
        firstrecord = currentrecord = match->filerecord;
        if (!(match->isfirstblock && offset == 0)) fullcopychance = false;
      } else {
        if (match != expected) fullcopychance = false;
        if (match->filerecord != firstrecord) severalrecords = true;
      }
      const bool waslocated = match->block->IsLocated();
      match->block->diskfile = diskfile;
      match->block->offset = offset;
      // A file's last block, found where this file ends inside it, is no longer located: what
      // the table remembers as located must be forgotten.
      if (waslocated && !match->block->IsLocated()) blockhashtable.ForgetLocations();
      matchcount++;
      expected = match->nextblock;
      if (!summer.Jump(match->block->length)) return false;
      endoflastmatch = summer.CurrentOffset();
      skipcounter = skipwindow / 2;
      continue;
    }

    // No match: step on, and on over every position whose CRC the filter rules out (no entry,
    // so no match there either), as far as the next progress line or data skip allows.
    u64 limit = ~u64(0);
    if (normal) limit = nextprogress > offset ? nextprogress - offset : 1;
    if (skipdistance != 0) {
      limit = std::min(limit, skipwindow > skipcounter ? skipwindow - skipcounter : 1);
    }
    u64 steps = 0;
    if (!summer.StepWhileRuledOut(filter, limit, steps)) return false;
    fullcopychance = false;
    expected = 0;
    skipcounter += steps;
    if (skipdistance != 0 && skipcounter >= skipwindow && summer.CurrentOffset() < filesize) {
      const u64 before = summer.CurrentOffset();
      if (!summer.Jump(skipdistance)) return false;
      skipped += summer.CurrentOffset() - before;
      skipcounter = 0;
    }
  }

  reportgap(filesize);
  // Left as zeros when the digests were stopped: then no comparison below reaches them.
  MD5Hash hashfull{}, hash16k{};
  if (summer.HashesFile()) summer.TakeFileDigests(hashfull, hash16k);
  if (Shows(CommandLine::nlDebug)) std::cout << "[DEBUG] matchcount: " << matchcount << std::endl;

  if (matchcount == 0) {
    if (quiet) std::cout << "File: \"" << name << "\" - no data found." << std::endl;
    if (quiet) PrintSkipLines(skipped);
    return CompareWholeFile(diskfile, hashfull, hash16k);
  }

  const std::string other = StripBasePath(firstrecord->targetname, basepath);
  const u32 blocks = firstrecord->verificationpacket->BlockCount();
  const DescriptionPacket* description = firstrecord->descriptionpacket;
  if (fullcopychance && matchcount == blocks && filesize == description->FileSize() &&
      hashfull == description->HashFull() && hash16k == description->Hash16k()) {
    if (quiet) {
      if (firstrecord == target) {
        std::cout << "Target: \"" << name << "\" - found." << std::endl;
      } else {
        std::cout << label << name << "\" - is a match for \"" << other << "\"." << std::endl;
      }
    }
    firstrecord->intactcopy = diskfile;
    return true;
  }

  if (quiet) {
    if (severalrecords) {
      std::cout << label << name << "\" - " << (target != 0 ? "damaged, found " : "found ")
                << matchcount << " data blocks from several target files." << std::endl;
    } else if (firstrecord == target) {
      std::cout << "Target: \"" << name << "\" - damaged. Found " << matchcount << " of " << blocks
                << " data blocks." << std::endl;
    } else if (target != 0) {
      std::cout << "Target: \"" << name << "\" - damaged. Found " << matchcount << " of " << blocks
                << " data blocks from \"" << other << "\"." << std::endl;
    } else {
      std::cout << "File: \"" << name << "\" - found " << matchcount << " of " << blocks
                << " data blocks from \"" << other << "\"." << std::endl;
    }
    PrintSkipLines(skipped);
  }
  return true;
}

bool Par2Repairer::ReadWholeFileDigests(DiskFile* diskfile, MD5Hash& hashfull, MD5Hash& hash16k) {
  const u64 filesize = diskfile->FileSize();
  const size_t buffersize =
      static_cast<size_t>(std::min(std::min(blocksize, filesize), kMaxBufferSize));
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[buffersize == 0 ? 1 : buffersize]);
  if (!buffer) {
    ReportBufferFailure();
    bufferfailed = true;
    return false;
  }
  MD5Hasher hasher;
  for (u64 offset = 0; offset < filesize;) {
    const size_t n = static_cast<size_t>(std::min(filesize - offset, u64(buffersize)));
    if (!diskfile->Read(offset, buffer.get(), n)) return false;
    // The first-16 KiB digest is a copy of the state taken exactly at that offset.
    size_t before = 0;
    // This runs for the one piece that reaches offset 16384. With a buffer of 10000 bytes the
    // second piece starts at 10000, so 6384 bytes are hashed, the state is copied and finished,
    // and the remaining 3616 follow below. The running hasher itself is not finished here.
    if (offset < kHash16kSize && offset + n >= kHash16kSize) {
      before = static_cast<size_t>(kHash16kSize - offset);
      hasher.Update(buffer.get(), before);
      MD5Hasher prefix = hasher;
      prefix.Finish(hash16k);
    }
    hasher.Update(buffer.get() + before, n - before);
    offset += n;
  }
  hasher.Finish(hashfull);
  if (filesize < kHash16kSize) hash16k = hashfull;
  return true;
}

bool Par2Repairer::CompareWholeFile(DiskFile* diskfile, const MD5Hash& hashfull,
                                    const MD5Hash& hash16k) {
  const u64 filesize = diskfile->FileSize();
  for (Par2RepairerFile* record : wholefilecandidates) {
    // A record that already has a copy is passed over, so two identical files in the set can each
    // claim a file of their own.
    if (record->intactcopy != 0) continue;
    const DescriptionPacket* description = record->descriptionpacket;
    if (description->FileSize() != filesize || description->Hash16k() != hash16k ||
        description->HashFull() != hashfull) {
      continue;
    }
    if (Shows(CommandLine::nlQuiet)) {
      std::cout << diskfile->FileName() << " is a perfect match for " << description->FileName()
                << std::endl;
    }
    record->intactcopy = diskfile;
    // The whole file is proven, so block positions follow from arithmetic and no scan is needed.
    // They make the data available as input when other files are rebuilt. Files that take no part
    // in the recovery have no locations to fill.
    if (locationsready && record->sourceblocks != 0) {
      for (u32 i = 0; i < record->blockcount; i++) {
        DataBlock& block = record->sourceblocks[i];
        block.diskfile = diskfile;
        block.offset = u64(i) * blocksize;
        block.length = std::min(blocksize, filesize - block.offset);
      }
    }
    return true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Repair

ResultCode Par2Repairer::Repair(u32 memorylimit, bool purgefiles) {
  const u32 recoverable = mainpacket->RecoverableFileCount();
  if (Shows(CommandLine::nlQuiet)) std::cout << std::endl;
  // Every target name that is renamed or created below is tested first, so that nothing is
  // written through a link that leads outside the base path.
  for (u32 i = 0; i < recoverable; i++) {
    const Par2RepairerFile* record = sourceslots[i];
    const bool complete = record == 0 || (record->targetpresent &&
                                          record->intactcopy == record->targetdiskfile);
    if (!complete && !StaysBelowBasePath(record->targetname, basepath)) return eFileError;
  }
  if (!RenameTargetFiles()) return eFileError;

  if (filesok >= recoverable) {
    if (Shows(CommandLine::nlQuiet)) std::cout << std::endl << "Repair complete." << std::endl;
    if (purgefiles) Purge();
    return eSuccess;
  }

  // A failure after the first target was created deletes every target this run created.
  if (!CreateTargetFiles() || !SetUpMatrix()) {
    DeletePartialTargets();
    return eFileError;
  }
  if (Shows(CommandLine::nlQuiet)) std::cout << std::endl;
  if (!AllocateBuffers(memorylimit)) {
    ReportBufferFailure();
    DeletePartialTargets();
    return eOutOfMemory;
  }

  processedbytes = 0;
  processtotal = blocksize * datablocktotal * (datablocksmissing != 0 ? datablocksmissing : 1);
  u64 lastvalue = 0;
  for (u64 offset = 0; offset < blocksize;) {
    const u64 length = std::min(blocksize - offset, chunklength);
    if (!RebuildPass(offset, length, lastvalue)) {
      DeletePartialTargets();
      return eFileError;
    }
    offset += length;
  }
  // The verification that follows takes memory of its own.
  FreeBuffers();

  if (!VerifyRepairedFiles()) {
    const ResultCode result = bufferfailed ? eOutOfMemory : eFileError;
    DeletePartialTargets();
    return result;
  }
  if (filesok < recoverable) {
    std::cerr << "Repair Failed." << std::endl;
    return eRepairFailed;
  }
  if (Shows(CommandLine::nlQuiet)) std::cout << std::endl << "Repair complete." << std::endl;
  if (purgefiles) Purge();
  return eSuccess;
}

bool Par2Repairer::RenameTargetFiles() {
  const u32 recoverable = mainpacket->RecoverableFileCount();
  // All damaged or misnamed targets are moved aside before any file gets its final name. If "a"
  // and "b" have been swapped, each blocks the name the other needs; with both moved to backup
  // names, the second loop can give each its own.
  for (u32 i = 0; i < recoverable; i++) {
    Par2RepairerFile* record = sourceslots[i];
    if (record == 0 || !record->targetpresent || record->intactcopy == record->targetdiskfile) {
      continue;
    }
    DiskFile* file = record->targetdiskfile;
    // The map finds files by name, so a file is taken out before its name changes and put back
    // afterwards. Renaming it inside the map would leave it under the old key.
    diskfilemap.Remove(file);
    const bool renamed = MoveToBackup(file);
    // Kept in the map under whatever name it has now, so that the map owns it either way.
    bool success = diskfilemap.Insert(file);
    KORVANE_ASSERT(success);
    if (!renamed) return false;
    backupfiles.push_back(file);
    record->targetpresent = false;
    record->targetdiskfile = 0;
  }

  for (u32 i = 0; i < recoverable; i++) {
    Par2RepairerFile* record = sourceslots[i];
    if (record == 0 || record->targetdiskfile != 0 || record->intactcopy == 0) continue;
    if (!TargetNameFree(*record)) return false;
    DiskFile* file = record->intactcopy;
    diskfilemap.Remove(file);
    const bool renamed = file->Rename(record->targetname);
    bool success = diskfilemap.Insert(file);
    KORVANE_ASSERT(success);
    if (!renamed) return false;
    // A backup that is now another file's complete copy is no backup any more: never purged.
    backupfiles.erase(std::remove(backupfiles.begin(), backupfiles.end(), file), backupfiles.end());
    record->targetpresent = true;
    record->targetdiskfile = file;
    // Counted here because Repair tests filesok directly after this call, without a new tally.
    filesok++;
  }
  return true;
}

// A backup name that is another file's target name (a set holding "a" and "a.1") is moved on
// again, so that renaming or creating that target later never meets the backup.
bool Par2Repairer::MoveToBackup(DiskFile* file) {
  do {
    if (!file->RenameToBackup()) return false;
  } while (IsTargetName(file->FileName()));
  return true;
}

bool Par2Repairer::IsTargetName(const std::string& filename) const {
  // The comparison is on the exact name and covers the slots of non-recoverable files too, so a
  // backup does not take one of their names either.
  for (const Par2RepairerFile* record : sourceslots) {
    if (record != 0 && record->targetname == filename) return true;
  }
  return false;
}

bool Par2Repairer::TargetNameFree(const Par2RepairerFile& record) {
  // Whatever lies under a target name without having been verified as that target (a file that
  // could not be opened, a dangling link, a backup this run just made) is never replaced.
  if (!PathExists(record.targetname)) return true;
  std::cerr << "Will not overwrite " << record.targetname
            << ": it exists and was not verified as this target." << std::endl;
  return false;
}

bool Par2Repairer::CreateTargetFiles() {
  const u32 recoverable = mainpacket->RecoverableFileCount();
  // A created file is listed before anything else can fail, so that it is always deleted again.
  createdtargets.reserve(recoverable);
  for (u32 i = 0; i < recoverable; i++) {
    Par2RepairerFile* record = sourceslots[i];
    // What still lacks a target at this point has no complete copy anywhere: renaming has given
    // the others their files.
    if (record == 0 || record->targetpresent) continue;
    if (!TargetNameFree(*record)) return false;
    const u64 filesize = record->descriptionpacket->FileSize();
    std::unique_ptr<DiskFile> diskfile(new DiskFile);
    if (!diskfile->Create(record->targetname, filesize)) return false;
    DiskFile* file = diskfile.release();
    record->targetpresent = true;
    record->targetdiskfile = file;
    createdtargets.push_back(record);
    bool success = diskfilemap.Insert(file);
    KORVANE_ASSERT(success);

    // Only created files get target locations. For a file that was already complete they stay
    // unset, and RebuildPass takes that as the sign that its blocks serve as input but need not be
    // written.
    for (u32 j = 0; j < record->blockcount; j++) {
      DataBlock& block = record->targetblocks[j];
      block.diskfile = file;
      block.offset = u64(j) * blocksize;
      block.length = std::min(blocksize, filesize - block.offset);
    }
  }
  return true;
}

bool Par2Repairer::DeletePartialTargets() {
  for (Par2RepairerFile* record : createdtargets) {
    // The flag is cleared below, so calling this a second time, as the handler in VerifyAndRepair
    // may do after a failed repair, does not touch a freed file.
    if (!record->targetpresent) continue;
    DiskFile* file = record->targetdiskfile;
    file->Close();
    file->Delete();
    // Removed from the map while the object still exists, since the map must not be left with a
    // pointer to a deleted file.
    diskfilemap.Remove(file);
    delete file;
    record->targetpresent = false;
    record->targetdiskfile = 0;
  }
  return true;
}

bool Par2Repairer::SetUpMatrix() {
  inputlocations.clear();
  copylocations.clear();
  outputlocations.clear();
  std::vector<bool> present(datablocktotal);
  for (u32 k = 0; k < datablocktotal; k++) {
    present[k] = sourcelocations[k].IsLocated();
    // Found blocks become inputs in set order, with copylocations running parallel to them;
    // missing ones become outputs in the same order. ReadAndMultiply works with these positions,
    // so the lists must match the order in which the inputs and outputs were declared to rs.
    if (present[k]) {
      inputlocations.push_back(&sourcelocations[k]);
      copylocations.push_back(&targetlocations[k]);
    } else {
      outputlocations.push_back(&targetlocations[k]);
    }
  }
  if (!rs.DeclareInputs(present)) return false;

  // The recovery blocks of the lowest exponents, as many as blocks are missing.
  for (auto slice = slicesbyexponent.begin();
       slice != slicesbyexponent.end() && inputlocations.size() < datablocktotal; ++slice) {
    inputlocations.push_back(&slice->second->datablock);
    rs.DeclareOutput(true, static_cast<u16>(slice->first));
  }
  return datablocksmissing == 0 || rs.ComputeMatrix(noiselevel);
}

bool Par2Repairer::AllocateBuffers(u32 memorylimit) {
  chunklength = InputGroup::ChunkLength(memorylimit, blocksize, datablocksmissing);
  // With nothing to rebuild, the found blocks are copied in order; else each piece of a found
  // block is also a write of its copy, so pieces are longer.
  if (chunklength > SIZE_MAX ||
      !readbuffer.AllocateBeside(memorylimit, chunklength, chunklength, datablocksmissing,
                                 datablocksmissing == 0 ? 0 : 16384, outputspersweep))
    return false;
  const u64 rebuildsize = readbuffer.Window() * outputspersweep;
  if (rebuildsize > SIZE_MAX) return false;
  rebuildbuffer = new (std::nothrow) u8[static_cast<size_t>(rebuildsize == 0 ? 1 : rebuildsize)];
  return rebuildbuffer != 0;
}

void Par2Repairer::FreeBuffers() {
  delete[] rebuildbuffer;
  rebuildbuffer = 0;
  readbuffer = InputGroup();
}

bool Par2Repairer::SwitchInput(DiskFile* file, DiskFile*& openinput) {
  // Only one input file is open at a time. Neighbouring blocks often lie in the same file, and
  // then nothing is closed or opened.
  if (file == openinput) return true;
  if (openinput != 0) openinput->Close();
  // Cleared before the reopen, so that after a failure the caller does not close the previous file
  // again.
  openinput = 0;
  if (!ReopenOrSay(file)) return false;
  openinput = file;
  return true;
}

// The missing blocks are rebuilt in sweeps over the inputs, outputspersweep at a time; the first
// sweep copies the found blocks.
bool Par2Repairer::RebuildPass(u64 offset, u64 length, u64& lastvalue) {
  const size_t size = static_cast<size_t>(length);
  u64 written = 0;
  DiskFile* openinput = 0;
  const bool normal = Shows(CommandLine::nlNormal);
  bool copying = true;
  u32 sweepoutputs = datablocksmissing;

  // Bytes start .. start + count - 1 of input i's chunk, copied to where its block belongs when
  // it is a found block.
  auto copyinput = [&](u32 i, size_t start, size_t count, u8* chunk) {
    if (!SwitchInput(inputlocations[i]->diskfile, openinput)) return false;
    if (!inputlocations[i]->ReadData(offset + start, count, chunk)) return false;
    if (copying && i < copylocations.size() && copylocations[i]->IsLocated()) {
      size_t wrote = 0;
      if (!copylocations[i]->WriteData(offset + start, count, chunk, wrote)) return false;
      written += wrote;
    }
    return true;
  };
  auto fail = [&]() {
    if (openinput != 0) openinput->Close();
    return false;
  };

  // Counts one step of length bytes for every missing block of the sweep, printing the line at
  // every step that changes it. The value only grows: when it is still the last one after every
  // step, no step between changed it.
  auto countrepaired = [&]() {
    const u64 end = processedbytes + u64(sweepoutputs) * length;
    if (Permille(end, processtotal) == lastvalue) {
      processedbytes = end;
      return;
    }
    for (u32 j = 0; j < sweepoutputs; j++) {
      processedbytes += length;
      Progress("Repairing: ", processedbytes, processtotal, lastvalue);
    }
  };

  if (datablocksmissing == 0) {
    const size_t piece = readbuffer.PieceLength();
    for (u32 i = 0; i < copylocations.size(); i++) {
      for (size_t start = 0; start < size && copylocations[i]->IsLocated(); start += piece)
        if (!copyinput(i, start, std::min(piece, size - start), readbuffer.Chunk(0)))
          return fail();
      if (normal) {
        processedbytes += length;
        Progress("Processing: ", processedbytes, processtotal, lastvalue);
      }
    }
    if (openinput != 0) openinput->Close();
    if (normal) std::cout << "Writing recovered data\r" << std::flush;
  }
  // The input counts as processed once it is read: what remains for it cannot fail.
  auto done = [&](u32) {
    if (normal) countrepaired();
  };
  u32 first = 0;
  // Bytes start .. start + count - 1 of the sweep's missing blocks, written where they belong.
  auto writeoutputs = [&](size_t start, size_t count) {
    if (normal && first + sweepoutputs == datablocksmissing && start + count == size)
      std::cout << "Writing recovered data\r" << std::flush;
    return WriteBlocks(&outputlocations[first], sweepoutputs, offset + start, count,
                       rebuildbuffer, size_t(readbuffer.Window()), written);
  };
  for (; first < datablocksmissing; first += sweepoutputs) {
    sweepoutputs = std::min(outputspersweep, datablocksmissing - first);
    if (!readbuffer.ReadAndMultiplyInWindows(rs, u32(inputlocations.size()), size, copyinput, done,
                                             writeoutputs, rebuildbuffer, sweepoutputs, first))
      return fail();
    if (openinput != 0) openinput->Close();
    openinput = 0;
    copying = false;
  }
  if (normal) std::cout << "Wrote " << written << " bytes to disk" << std::endl;
  return true;
}

bool Par2Repairer::VerifyRepairedFiles() {
  if (Shows(CommandLine::nlQuiet)) {
    std::cout << std::endl << "Verifying repaired files:" << std::endl << std::endl;
  }
  std::sort(createdtargets.begin(), createdtargets.end(), CompareTargetNames);
  bool ok = true;
  for (Par2RepairerFile* record : createdtargets) {
    DiskFile* file = record->targetdiskfile;
    file->Close();
    for (u32 j = 0; j < record->blockcount; j++) {
      record->sourceblocks[j].diskfile = 0;
      record->sourceblocks[j].offset = 0;
    }
    record->intactcopy = 0;
    if (!ReopenOrSay(file)) {
      ok = false;
      continue;
    }
    if (!VerifyRebuiltFile(file, record)) ok = false;
    file->Close();
    if (bufferfailed) break;
  }
  TallyVerificationResults();
  return ok;
}

// A rebuilt file is first read for its two whole-file digests alone, through the checksummer's
// reads and jumps a block at a time, as the scan of a complete file makes them, each block's CRC
// compared with its own. When the digests are the description's, the scan would find every block
// in turn where it belongs: its lines and the blocks' locations are given without it, and the
// blocks are not hashed again. A read that fails has failed as in the scan, after the lines the
// scan shows up to there. Any other file is scanned, from the first block whose CRC differs on.
bool Par2Repairer::VerifyRebuiltFile(DiskFile* file, Par2RepairerFile* record) {
  const DescriptionPacket* description = record->descriptionpacket;
  const u64 filesize = file->FileSize();
  if (!hasblockentries || record->verificationpacket == 0 || filesize == 0 ||
      filesize != description->FileSize()) {
    return ScanFileForBlocks(file, record, basepath);
  }
  const std::string name = StripBasePath(file->FileName(), basepath);
  const std::string progresslabel = ScanProgressLabel(name);
  u64 progressvalue = 0;
  // The scan's progress line at each block's start, before the jump over the block.
  auto showprogress = [&](u64 until) {
    if (!Shows(CommandLine::nlNormal)) return;
    for (u64 offset = 0; offset <= until; offset += blocksize) {
      Progress(progresslabel.c_str(), offset, filesize, progressvalue);
    }
  };
  enum Outcome { kComplete, kOther, kFailed };
  const Outcome outcome = [&]() {
    FileCheckSummer summer(file, blocksize, windowtable, windowmask);
    if (!summer.BufferAllocated()) {
      bufferfailed = true;
      return kFailed;
    }
    if (!summer.LoadFirstWindow()) return kFailed;
    for (u32 j = 0; summer.CurrentOffset() < filesize; j++) {
      const u64 offset = summer.CurrentOffset();
      if (summer.Checksum() != record->verificationpacket->VerificationEntry(j).crc) return kOther;
      if (!summer.Jump(std::min(blocksize, filesize - offset))) {
        showprogress(offset);
        return kFailed;
      }
    }
    MD5Hash hashfull, hash16k;
    summer.TakeFileDigests(hashfull, hash16k);
    const bool same = hashfull == description->HashFull() && hash16k == description->Hash16k();
    return same ? kComplete : kOther;
  }();
  if (outcome == kFailed) return false;
  if (outcome == kOther) return ScanFileForBlocks(file, record, basepath);

  showprogress(filesize - 1);
  for (u32 j = 0; j < record->blockcount; j++) {
    record->sourceblocks[j].diskfile = file;
    record->sourceblocks[j].offset = u64(j) * blocksize;
  }
  if (Shows(CommandLine::nlDebug)) {
    std::cout << "[DEBUG] matchcount: " << record->blockcount << std::endl;
  }
  if (Shows(CommandLine::nlQuiet)) std::cout << "Target: \"" << name << "\" - found." << std::endl;
  record->intactcopy = file;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Purge

bool Par2Repairer::IsSetFile(const std::string& filename) {
  DiskFile file;
  // A file that is already gone gives false. Purge relies on this when the same file is listed
  // twice: the second entry is skipped after the first has been deleted.
  if (!file.OpenExisting(filename)) return false;
  bool found = false;
  WalkPackets(file,
              [&](const PACKET_HEADER& header, u64) {
                found = header.setid == setid;
                // One verified packet of this set settles the question, so the walk ends there. A
                // file of another set is read to its end.
                return !found;
              },
              std::function<void(u64)>());
  file.Close();
  return found;
}

// Called only when all recoverable files are in order, because it removes both the old data and
// the means to repair it. The files in setfilenames come from the name given by the user and the
// search beside it; recovery files passed as extra files are not in that list and stay.
void Par2Repairer::Purge() {
  const bool quiet = Shows(CommandLine::nlQuiet);
  if (!backupfiles.empty()) {
    if (quiet) std::cout << std::endl << "Purge backup files." << std::endl;
    for (DiskFile* file : backupfiles) {
      if (quiet) std::cout << "Remove \"" << NameOnly(file->FileName()) << "\"." << std::endl;
      file->Close();
      file->Delete();
    }
  }
  if (!setfilenames.empty()) {
    if (quiet) std::cout << std::endl << "Purge par files." << std::endl;
    for (const std::string& filename : setfilenames) {
      // Only files that hold a packet of this set: another set's files may share the base name.
      if (!IsSetFile(filename)) continue;
      if (quiet) std::cout << "Remove \"" << NameOnly(filename) << "\"." << std::endl;
      DiskFile file;
      // This object is new and has no name yet; opening gives it the file to delete, and it is
      // closed again before the deletion.
      file.OpenExisting(filename);
      file.Close();
      file.Delete();
    }
  }
}
