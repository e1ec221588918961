/*
 * Checks the protected files of a PAR1 set against their listed sizes and MD5 hashes and, when
 * asked, rebuilds the lost ones from recovery volumes. The volumes are loaded first, because the
 * file list they carry fills sourcefiles and largestfilesize, on which the later stages depend.
 * MatchDataFile then ties files on disk to list entries through intactcopy and sourceblock, and
 * CountFileStates turns those links into the counts that decide between success, refusal and
 * repair. A repair renames files, creates the missing targets, chooses inputs and outputs,
 * computes the data chunk by chunk and finally runs MatchDataFile again on what it wrote. An open
 * file's DiskFile is registered in diskfilemap, which keeps one file from being examined twice.
 * bufferfailed tells a failed hash buffer apart from a read error.
 */
#include "par1repairer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include "md5.h"

namespace {

// The largest piece read at once while hashing. It must not fall below PAR1_HASH16K_LENGTH,
// because MatchDataFile reads the first 16 KiB into a buffer capped at this size.
const size_t MAX_HASH_BUFFER = 1048576;

std::string NameWithoutDirectory(const std::string& path) {
  std::string directory, name;
  DiskFile::SplitPathName(path, directory, name);
  return name;
}

// done x 1000 / total, without overflowing for very large totals.
u64 Permille(u64 done, u64 total) {
  if (total == 0) return 0;
  // Multiplying first is exact but fits 64 bits only up to UINT64_MAX / 1000: 2000 of 3000 gives
  // 666. Beyond that the total is divided first, which costs almost no precision at such sizes.
  if (done <= UINT64_MAX / 1000) return done * 1000 / total;
  return done / (total / 1000);
}

// A permille of 666 prints as 66.6%. The carriage return lets the next output overwrite the line,
// and the flush is needed because no newline follows.
void PrintProgress(const std::string& label, u64 permille) {
  std::cout << label << permille / 10 << '.' << permille % 10 << "%\r" << std::flush;
}

// A buffer whose size follows the data; null when it cannot be had.
u8* AllocateBytes(u64 length) {
  // Where size_t is 32 bits wide, the cast below would cut a larger length down to a small buffer
  // that later reads overrun. A length of 0 still yields a non-null pointer, so an empty file is
  // not mistaken for a failed allocation.
  if (length > SIZE_MAX) return 0;
  return new (std::nothrow) u8[size_t(length)];
}

// False, after a message, when something lies under a target's name that was not verified as
// that target (a file that could not be opened, a dangling link): it is never replaced.
bool TargetNameFree(const std::string& filename) {
  struct stat st;
  // lstat looks at the name itself; stat would follow a dangling link and report that nothing is
  // there.
  if (lstat(filename.c_str(), &st) != 0) return true;
  std::cerr << "Will not overwrite " << filename
            << ": it exists and was not verified as this target." << std::endl;
  return false;
}

// Opens a closed file again; a failure is reported, so that a repair never stops without a word.
bool ReopenInput(DiskFile* diskfile) {
  if (diskfile->IsOpen() || diskfile->Reopen()) return true;
  std::cerr << "Could not open " << diskfile->FileName() << std::endl;
  return false;
}

// Checks the ranges a volume claims before anything is read or allocated from them. The data range
// is examined only when datasize is not 0, so a volume without recovery data passes whatever its
// data offset.
bool HeaderFieldsValid(const PAR1FILEHEADER& header, u64 filesize) {
  if (header.volumenumber > PAR1_MAX_VOLUME_NUMBER) return false;
  if (header.numberoffiles == 0) return false;
  if (header.filelistoffset < PAR1_HEADER_SIZE) return false;
  if (header.filelistsize == 0) return false;
  // The size is compared with what remains after the offset, since offset + size could wrap
  // around. In a file of 1000 bytes with the list at 96, a size of 904 passes and 905 does not.
  if (header.filelistoffset > filesize || header.filelistsize > filesize - header.filelistoffset)
    return false;
  if (header.datasize != 0) {
    if (header.dataoffset < PAR1_HEADER_SIZE) return false;
    if (header.dataoffset > filesize || header.datasize > filesize - header.dataoffset)
      return false;
    // Both ranges lie within the file, so their ends cannot overflow.
    u64 listend = header.filelistoffset + header.filelistsize;
    u64 dataend = header.dataoffset + header.datasize;
    // Two half-open ranges overlap exactly when one starts inside the other, so both starts are
    // tested. With a list at 96 to 296, data may start at 296 but not at 295.
    if (header.dataoffset >= header.filelistoffset && header.dataoffset < listend) return false;
    if (header.filelistoffset >= header.dataoffset && header.filelistoffset < dataend)
      return false;
  }
  return header.filelistsize <= PAR1_MAX_FILELIST_SIZE;
}

// The MD5 of the file from offset 32 to its end, read through buffer.
bool HashVolume(DiskFile* diskfile, std::vector<u8>& buffer, MD5Hash& hash) {
  // The buffer must not be empty, or the loop would never advance. LoadVolume ensures this by
  // first refusing files shorter than the header.
  MD5Hasher hasher;
  u64 size = diskfile->FileSize();
  for (u64 offset = PAR1_HASHED_FROM; offset < size;) {
    size_t length = size_t(std::min<u64>(size - offset, buffer.size()));
    if (!diskfile->Read(offset, buffer.data(), length)) return false;
    hasher.Update(buffer.data(), length);
    offset += length;
  }
  hasher.Finish(hash);
  return true;
}

}  // namespace

Par1Repairer::Par1Repairer()
    : noiselevel(CommandLine::nlNormal),
      largestfilesize(0),
      chunklength(0),
      filesok(0),
      fileswrongname(0),
      filesdamaged(0),
      filesmissing(0),
      namedvolumecount(0),
      processedbytes(0),
      processtotal(0),
      rebuildstride(0),
      outputspersweep(0),
      rebuildbuffer(0),
      skiphash16k(false),
      bufferfailed(false) {}

Par1Repairer::~Par1Repairer() {
  // The blocks and source files belong to this object. The DiskFile objects they point to are not
  // deleted here, as several of these may refer to the same one. rebuildbuffer is null unless a
  // repair is interrupted between allocating and freeing it.
  delete[] rebuildbuffer;
  for (auto& entry : recoveryblocks) delete entry.second;
  for (Par1SourceFile* sourcefile : sourcefiles) delete sourcefile;
  for (Par1SourceFile* sourcefile : otherfiles) delete sourcefile;
}

bool Par1Repairer::IsVolumeName(const std::string& filename) {
  std::string::size_type dot = filename.rfind('.');
  // The last dot must be followed by exactly three characters: "set.p01" has 7 characters and its
  // dot at 3, which leaves 4. Accepted are .par and .p00 to .p99 in either case.
  if (dot == std::string::npos || filename.size() - dot != 4) return false;
  char p = filename[dot + 1], a = filename[dot + 2], b = filename[dot + 3];
  if (p != 'p' && p != 'P') return false;
  bool par = (a == 'a' || a == 'A') && (b == 'r' || b == 'R');
  bool digits = a >= '0' && a <= '9' && b >= '0' && b <= '9';
  return par || digits;
}

// An allocation that fails anywhere else than in the tested buffers ends the run on their road:
// the targets created are deleted, and the result is OutOfMemory.
ResultCode Par1Repairer::VerifyAndRepair(const CommandLine& commandline, bool dorepair) {
  try {
    return RunVerifyAndRepair(commandline, dorepair);
  } catch (const std::bad_alloc&) {
    // This also works after Repair has cleaned up by itself, because a deleted target has
    // targetpresent cleared and is skipped.
    DeletePartialTargets();
    std::cerr << "Could not allocate buffer memory." << std::endl;
    return eOutOfMemory;
  }
}

ResultCode Par1Repairer::RunVerifyAndRepair(const CommandLine& commandline, bool dorepair) {
  noiselevel = commandline.noiselevel;
  std::string name;
  // setdirectory has to be known before the first volume is loaded: parsing the file list passes
  // it to each source file.
  DiskFile::SplitPathName(commandline.parfilename, setdirectory, name);
  LoadRecoveryFile(setdirectory + name);
  LoadSetVolumes(name);
  // Marks where the volumes found by name end in volumelist. Those appended below come from the
  // command line's extra files, and PurgeFiles stops at this mark.
  namedvolumecount = volumelist.size();
  for (const CommandLine::ExtraFile& extrafile : commandline.extrafiles) {
    if (IsVolumeName(extrafile.FileName())) LoadRecoveryFile(extrafile.FileName());
  }

  // Without a file list nothing can be verified, and nothing may be called correct.
  if (filelist.empty()) {
    std::cerr << "No valid file list was found in the recovery files." << std::endl;
    return eMainPacketMissing;
  }

  if (!VerifySourceFiles()) return bufferfailed ? eOutOfMemory : eFileError;
  // A complete copy under a wrong name does not count as ok, so the extra files are searched
  // whenever a target lacks its own data. An extra file that cannot be read is no reason to stop;
  // only a failed buffer is.
  if (filesok < sourcefiles.size()) {
    VerifyExtraFiles(commandline.extrafiles);
    if (bufferfailed) return eOutOfMemory;
  }
  // The count must be repeated here: VerifySourceFiles does not recount after a missing file, so
  // with every target missing filesmissing would still be 0.
  CountFileStates();
  if (IsLoud(CommandLine::nlQuiet)) std::cout << std::endl;
  if (!PrintSummary()) return eRepairImpossible;

  if (filesok == sourcefiles.size()) {
    if (commandline.purgefiles) PurgeFiles();
    return eSuccess;
  }
  if (!dorepair) return eRepairNeeded;
  return Repair(commandline);
}

// The other volumes of the set: the same base name with any three-character volume extension.
void Par1Repairer::LoadSetVolumes(const std::string& name) {
  std::string base = name.substr(0, name.rfind('.'));
  std::list<std::string> found = DiskFile::ExpandWildcard(setdirectory, base + ".???", false);
  for (const std::string& filename : found) {
    if (IsVolumeName(filename)) LoadRecoveryFile(filename);
  }
}

// The result is true in every case: an absent or rejected volume is not an error, only one source
// of data less. Whether enough was found is decided later from filelist and recoveryblocks.
bool Par1Repairer::LoadRecoveryFile(const std::string& filename) {
  if (diskfilemap.Find(filename) != 0) return true;

  DiskFile* diskfile = new DiskFile;
  if (!diskfile->OpenExisting(filename)) {
    delete diskfile;
    return true;
  }
  if (IsLoud(CommandLine::nlQuiet))
    std::cout << "Loading \"" << NameWithoutDirectory(filename) << "\"." << std::endl;
  // Every file that opens is listed, in loading order, even if its contents are then refused;
  // setvolumes records which ones belong to the set.
  volumelist.push_back(filename);

  u32 key = 0;
  bool loaded = LoadVolume(diskfile, key);
  // Volumes do not stay open during verification. ComputeRSMatrix opens again just those it uses.
  diskfile->Close();

  if (IsLoud(CommandLine::nlNormal)) {
    if (loaded)
      std::cout << "Loaded recovery volume " << key << std::endl;
    else
      std::cout << "No new recovery volumes found" << std::endl;
  }

  // A rejected volume is registered too, so it is not read again and a target of the same name is
  // recognised as a clash. The DiskFile must stay alive, since a recovery block may point to it.
  bool success = diskfilemap.Insert(diskfile);
  KORVANE_ASSERT(success);
  return true;
}

// Examines one opened volume; true when its recovery data was taken, under key.
bool Par1Repairer::LoadVolume(DiskFile* diskfile, u32& key) {
  // A false result does not mean the volume was useless: an index volume supplies the file list
  // and still returns false, as it has no recovery data.
  u64 filesize = diskfile->FileSize();
  if (filesize < PAR1_HEADER_SIZE) return false;

  std::vector<u8> buffer(size_t(std::min<u64>(filesize, MAX_HASH_BUFFER)));
  if (!diskfile->Read(0, buffer.data(), PAR1_HEADER_SIZE)) return false;
  PAR1FILEHEADER header;
  header.Decode(buffer.data());
  if (!header.HasMagic() || header.fileversion != PAR1_FILE_VERSION) return false;
  skiphash16k = header.programversion == PAR1_SKIPHASH16K_CREATOR;

  MD5Hash hash;
  // The hash comes before the other header fields are used, because it covers the offsets and
  // sizes from byte 32 on. The stored hash occupies bytes 16 to 31, just outside the range it
  // covers.
  if (!HashVolume(diskfile, buffer, hash) || hash != header.controlhash) return false;
  if (!HeaderFieldsValid(header, filesize)) return false;
  // This has to precede the test of datasize below: for the first accepted volume it is the call
  // that sets largestfilesize.
  if (!AcceptFileList(diskfile, header)) return false;
  // Entered before the recovery data is judged, so that index volumes and duplicates of the set
  // are purged as well.
  setvolumes.insert(diskfile->FileName());

  if (header.volumenumber == 0 || header.dataoffset == 0 || header.datasize != largestfilesize)
    return false;
  // Volume numbers 1 to 255 become keys 0 to 254; HeaderFieldsValid has excluded larger ones, so
  // the later conversion to u16 loses nothing.
  key = u32(header.volumenumber - 1);
  // A second volume with the same number adds no information. Counting it would make a repair look
  // possible when it is not.
  if (recoveryblocks.count(key) != 0) return false;
  DataBlock* block = new DataBlock;
  block->diskfile = diskfile;
  block->offset = header.dataoffset;
  block->length = largestfilesize;
  recoveryblocks[key] = block;
  return true;
}

// The first list that parses becomes the set's; every later volume must carry the same bytes.
bool Par1Repairer::AcceptFileList(DiskFile* diskfile, const PAR1FILEHEADER& header) {
  // The header test has capped the list size at PAR1_MAX_FILELIST_SIZE.
  std::vector<u8> list(size_t(header.filelistsize));
  if (!diskfile->Read(header.filelistoffset, list.data(), list.size())) return false;
  // An accepted list is never empty, since a filelistsize of 0 was refused, so empty means that no
  // list has been taken yet. Returning here also keeps the same entries from being parsed into
  // sourcefiles twice.
  if (!filelist.empty()) return list == filelist;
  if (!ParseFileList(list, header.numberoffiles)) return false;
  // Kept only after it has parsed completely; until then filelist stays empty and the next volume
  // may supply the list.
  filelist.swap(list);
  return true;
}

// Walks the entries by their own lengths. An entry of 76 bytes has 56 fixed ones and a name of 10
// UTF-16 code units, and the next entry starts 76 bytes further on. The list is accepted only if
// all numberoffiles entries are found.
bool Par1Repairer::ParseFileList(const std::vector<u8>& list, u64 numberoffiles) {
  size_t position = 0;
  u64 parsed = 0;
  while (position < list.size() && parsed < numberoffiles) {
    size_t remaining = list.size() - position;
    if (remaining < PAR1_ENTRY_FIXED_SIZE) break;
    PAR1FILEENTRY entry;
    entry.Decode(&list[position]);
    // An entry needs a name and must end within the list. This bound also keeps position from
    // passing the end and makes the conversion of entrysize to size_t lossless.
    if (entry.entrysize <= PAR1_ENTRY_FIXED_SIZE || entry.entrysize > remaining) break;

    largestfilesize = std::max(largestfilesize, entry.filesize);
    Par1SourceFile* sourcefile = new Par1SourceFile(&list[position], setdirectory);
    if (entry.status & PAR1_STATUS_PROTECTED)
      sourcefiles.push_back(sourcefile);
    else
      otherfiles.push_back(sourcefile);
    position += size_t(entry.entrysize);
    ++parsed;
  }
  if (parsed == numberoffiles) return true;

  // The entries of a refused list are dropped, so that they do not mix with those of the next list
  // tried.
  for (Par1SourceFile* sourcefile : sourcefiles) delete sourcefile;
  for (Par1SourceFile* sourcefile : otherfiles) delete sourcefile;
  sourcefiles.clear();
  otherfiles.clear();
  return false;
}

// False stands for a duplicate name, a read error or a failed buffer. Missing and damaged files
// are normal findings, left to CountFileStates.
bool Par1Repairer::VerifySourceFiles() {
  if (IsLoud(CommandLine::nlNormal))
    std::cout << std::endl << "Verifying source files:" << std::endl << std::endl;

  bool result = true;
  // The volumes, by the absolute forms of their names: one named on the command line must still
  // meet a target name that is the same file.
  const std::set<std::string> volumes = diskfilemap.AbsoluteNames();
  for (Par1SourceFile* sourcefile : sourcefiles) {
    if (diskfilemap.Find(sourcefile->filename) != 0 ||
        volumes.count(DiskFile::MakeAbsolutePath(sourcefile->filename)) != 0) {
      std::cerr << "Source file " << sourcefile->filename << " is a duplicate." << std::endl;
      result = false;
      continue;
    }
    DiskFile* diskfile = new DiskFile;
    if (!diskfile->OpenExisting(sourcefile->filename)) {
      delete diskfile;
      if (IsLoud(CommandLine::nlQuiet))
        std::cout << "Target: \"" << NameWithoutDirectory(sourcefile->filename) << "\" - missing."
                  << std::endl;
      continue;
    }
    // Set before matching, because the comparison of intactcopy with targetdiskfile is what tells
    // a correct file from a misnamed one. If nothing matches, targetpresent alone marks the target
    // as damaged.
    sourcefile->targetdiskfile = diskfile;
    sourcefile->targetpresent = true;
    bool success = diskfilemap.Insert(diskfile);
    KORVANE_ASSERT(success);
    if (!MatchDataFile(diskfile, sourcefile)) result = false;
    diskfile->Close();
    CountFileStates();
    if (bufferfailed) break;
  }
  return result;
}

bool Par1Repairer::VerifyExtraFiles(const std::list<CommandLine::ExtraFile>& extrafiles) {
  if (IsLoud(CommandLine::nlNormal))
    std::cout << std::endl << "Scanning extra files:" << std::endl << std::endl;

  // A target is never scanned a second time under another form of its path.
  std::set<std::string> targets;
  for (const Par1SourceFile* sourcefile : sourcefiles)
    targets.insert(DiskFile::MakeAbsolutePath(sourcefile->filename));

  for (const CommandLine::ExtraFile& extrafile : extrafiles) {
    if (filesok >= sourcefiles.size()) break;
    if (IsVolumeName(extrafile.FileName())) continue;
    std::string filename = DiskFile::MakeAbsolutePath(extrafile.FileName());
    if (diskfilemap.Find(filename) != 0 || targets.count(filename) != 0) continue;

    DiskFile* diskfile = new DiskFile;
    if (!diskfile->OpenExisting(filename)) {
      delete diskfile;
      continue;
    }
    bool success = diskfilemap.Insert(diskfile);
    KORVANE_ASSERT(success);
    // With no expected entry, the file may serve any listed file that still lacks a complete copy.
    // The result is ignored, since an unreadable extra file merely contributes nothing.
    MatchDataFile(diskfile, 0);
    diskfile->Close();
    CountFileStates();
    if (bufferfailed) break;
  }
  return true;
}

// Narrows the listed files by size, then by the hash of the first 16 KiB, then by the full hash,
// so that most of a large file is read only while a candidate is left. Finding no match still
// returns true; false means a read error or a failed buffer.
bool Par1Repairer::MatchDataFile(DiskFile* diskfile, Par1SourceFile* expected) {
  std::string name = NameWithoutDirectory(diskfile->FileName());
  u64 size = diskfile->FileSize();
  if (size == 0 && IsLoud(CommandLine::nlQuiet))
    std::cout << "Target: \"" << name << "\" - empty." << std::endl;

  std::vector<Par1SourceFile*> candidates;
  for (Par1SourceFile* sourcefile : sourcefiles) {
    if (sourcefile->filesize == size) candidates.push_back(sourcefile);
  }
  // An empty file can only be a listed file of size 0; when there is none, its line says all.
  if (candidates.empty()) {
    if (size != 0) PrintNoDataFound(name);
    return true;
  }

  // The hash buffer follows the file's size: it is allocated with a test.
  size_t bufferlength = size_t(std::min<u64>(size, MAX_HASH_BUFFER));
  std::unique_ptr<u8[]> buffer(AllocateBytes(bufferlength));
  if (!buffer) {
    std::cerr << "Could not allocate buffer memory." << std::endl;
    bufferfailed = true;
    return false;
  }
  // A file of 5000 bytes is read whole here and the loop below does not run; one of 100000 bytes
  // continues there at 16384. The buffer holds this piece in both cases.
  size_t first = size_t(std::min<u64>(size, PAR1_HASH16K_LENGTH));
  if (!diskfile->Read(0, buffer.get(), first)) return false;
  MD5Hasher hasher;
  hasher.Update(buffer.get(), first);
  // Finishing pads the state and ends that computation, so a copy is finished while hasher goes on
  // to the full hash without reading these bytes again.
  MD5Hasher prefix = hasher;
  MD5Hash hash16k;
  prefix.Finish(hash16k);

  if (!skiphash16k) {
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const Par1SourceFile* sourcefile) {
                                      return sourcefile->hash16k != hash16k;
                                    }),
                     candidates.end());
    if (candidates.empty()) return PrintNoDataFound(name);
  }

  u64 lastpermille = 0;
  for (u64 offset = first; offset < size;) {
    u64 permille = Permille(offset, size);
    if (IsLoud(CommandLine::nlNormal) && permille != lastpermille)
      PrintProgress("Scanning: \"" + name + "\": ", permille);
    lastpermille = permille;
    size_t length = size_t(std::min<u64>(size - offset, bufferlength));
    if (!diskfile->Read(offset, buffer.get(), length)) return false;
    hasher.Update(buffer.get(), length);
    offset += length;
  }
  MD5Hash hashfull;
  hasher.Finish(hashfull);

  // Every candidate has the size and, unless skipped, the first-16 KiB hash.
  auto matches = [&](const Par1SourceFile* sourcefile) {
    return std::find(candidates.begin(), candidates.end(), sourcefile) != candidates.end() &&
           sourcefile->hashfull == hashfull;
  };
  Par1SourceFile* chosen = 0;
  // The file's own entry comes first, even if a copy was already found elsewhere. Suppose target c
  // holds b's data and is scanned before b: b is first tied to c's file, then to its own once that
  // proves correct.
  if (expected != 0 && matches(expected)) {
    chosen = expected;
  } else {
    for (Par1SourceFile* sourcefile : candidates) {
      // Entries that already have a copy are passed over, so that when two listed files have equal
      // contents, two copies serve both of them.
      if (sourcefile->intactcopy == 0 && matches(sourcefile)) {
        chosen = sourcefile;
        break;
      }
    }
  }
  if (chosen == 0) return PrintNoDataFound(name);

  // Locating sourceblock makes the file an input of the reconstruction, while intactcopy drives
  // the counts and the renaming. Both must be set together.
  chosen->sourceblock.diskfile = diskfile;
  chosen->sourceblock.offset = 0;
  chosen->sourceblock.length = size;
  chosen->intactcopy = diskfile;
  if (IsLoud(CommandLine::nlQuiet)) {
    std::string other = NameWithoutDirectory(chosen->filename);
    if (chosen == expected)
      std::cout << "Target: \"" << name << "\" - found." << std::endl;
    else if (expected != 0)
      std::cout << "Target: \"" << name << "\" - is a match for \"" << other << "\"." << std::endl;
    else
      std::cout << "File: \"" << name << "\" - is a match for \"" << other << "\"." << std::endl;
  }
  return true;
}

bool Par1Repairer::PrintNoDataFound(const std::string& name) const {
  if (IsLoud(CommandLine::nlQuiet))
    std::cout << "File: \"" << name << "\" - no data found." << std::endl;
  return true;
}

void Par1Repairer::CountFileStates() {
  filesok = fileswrongname = filesdamaged = filesmissing = 0;
  for (const Par1SourceFile* sourcefile : sourcefiles) {
    // A complete copy outranks the state of the target: a damaged target whose data exists
    // elsewhere counts as misnamed and needs no recovery volume. Each source file falls into
    // exactly one of the four counts.
    if (sourcefile->intactcopy != 0) {
      if (sourcefile->intactcopy == sourcefile->targetdiskfile)
        ++filesok;
      else
        ++fileswrongname;
    } else if (sourcefile->targetpresent) {
      ++filesdamaged;
    } else {
      ++filesmissing;
    }
  }
}

bool Par1Repairer::PrintSummary() {
  bool required = filesok < sourcefiles.size() || fileswrongname != 0 || filesdamaged != 0 ||
                  filesmissing != 0;
  if (!required) {
    if (IsLoud(CommandLine::nlQuiet))
      std::cout << "All files are correct, repair is not required." << std::endl;
    return true;
  }

  if (IsLoud(CommandLine::nlQuiet)) std::cout << "Repair is required." << std::endl;
  if (IsLoud(CommandLine::nlNormal)) {
    const struct {
      u32 count;
      const char* text;
    } counts[] = {{fileswrongname, " file(s) have the wrong name."},
                  {filesmissing, " file(s) are missing."},
                  {filesdamaged, " file(s) exist but are damaged."},
                  {filesok, " file(s) are ok."}};
    for (const auto& line : counts) {
      if (line.count != 0) std::cout << line.count << line.text << std::endl;
    }
  }

  u32 available = u32(recoveryblocks.size());
  // Each lost file takes one recovery volume; misnamed files take none. With 2 damaged and 1
  // missing, 3 are needed, and 2 volumes leave the set one short.
  u32 needed = filesdamaged + filesmissing;
  if (available < needed) {
    if (IsLoud(CommandLine::nlQuiet))
      std::cout << "Repair is not possible." << std::endl
                << "You need " << needed - available
                << " more recovery files to be able to repair." << std::endl;
    return false;
  }
  if (IsLoud(CommandLine::nlQuiet)) std::cout << "Repair is possible." << std::endl;
  if (IsLoud(CommandLine::nlNormal)) {
    if (available > needed)
      std::cout << "You have an excess of " << available - needed << " recovery files."
                << std::endl;
    if (needed != 0)
      std::cout << needed << " recovery files will be used to repair." << std::endl;
    else if (available != 0)
      std::cout << "None of the recovery files will be used for the repair." << std::endl;
  }
  return true;
}

ResultCode Par1Repairer::Repair(const CommandLine& commandline) {
  if (IsLoud(CommandLine::nlQuiet)) std::cout << std::endl;
  // Renaming comes first because it frees the target names that CreateTargetFiles needs. Nothing
  // has been created yet, so a failure here has no targets to delete.
  if (!RenameTargetFiles()) return eFileError;

  // When misnamed files were the only trouble, renaming has completed the set. Otherwise at least
  // one file has no copy, which gives AllocateBuffers the output it asserts.
  if (filesok < sourcefiles.size()) {
    if (!CreateTargetFiles() || !ComputeRSMatrix()) {
      DeletePartialTargets();
      return eFileError;
    }
    if (!AllocateBuffers(commandline.memorylimit)) {
      std::cerr << "Could not allocate buffer memory." << std::endl;
      DeletePartialTargets();
      return eOutOfMemory;
    }
    if (IsLoud(CommandLine::nlQuiet)) std::cout << std::endl;
    const bool rebuilt = ProcessData();
    // The verification that follows takes memory of its own.
    FreeBuffers();
    if (!rebuilt || !VerifyTargetFiles()) {
      DeletePartialTargets();
      return bufferfailed ? eOutOfMemory : eFileError;
    }
    // Everything was read and written, but a rebuilt file does not have its listed hashes. Unlike
    // after the failures above, the created targets stay on disk.
    if (filesok < sourcefiles.size()) {
      std::cerr << "Repair Failed." << std::endl;
      return eRepairFailed;
    }
  }

  if (IsLoud(CommandLine::nlQuiet)) std::cout << std::endl << "Repair complete." << std::endl;
  if (commandline.purgefiles) PurgeFiles();
  return eSuccess;
}

bool Par1Repairer::RenameTargetFiles() {
  // Move aside every target that does not hold its own data.
  for (Par1SourceFile* sourcefile : sourcefiles) {
    // Moving all of these aside before any copy is put in place is what makes a swap work. If a
    // holds b's data and b holds a's, both become backups first, and then each is renamed to the
    // other's name.
    if (!sourcefile->targetpresent || sourcefile->targetdiskfile == sourcefile->intactcopy)
      continue;
    DiskFile* diskfile = sourcefile->targetdiskfile;
    // The map is searched by file name, so the entry is taken out before the name changes. It goes
    // back in even if the rename fails, under whatever name the file then has.
    diskfilemap.Remove(diskfile);
    bool renamed = MoveToBackup(diskfile);
    bool success = diskfilemap.Insert(diskfile);
    KORVANE_ASSERT(success);
    if (!renamed) return false;
    backupfiles.push_back(diskfile);
    sourcefile->targetpresent = false;
    sourcefile->targetdiskfile = 0;
  }

  // Put complete copies found under other names in place.
  for (Par1SourceFile* sourcefile : sourcefiles) {
    // Skips targets that are already right and those without any complete copy; the latter are
    // left to CreateTargetFiles.
    if (sourcefile->targetdiskfile != 0 || sourcefile->intactcopy == 0) continue;
    if (!TargetNameFree(sourcefile->filename)) return false;
    DiskFile* diskfile = sourcefile->intactcopy;
    diskfilemap.Remove(diskfile);
    bool renamed = diskfile->Rename(sourcefile->filename);
    bool success = diskfilemap.Insert(diskfile);
    KORVANE_ASSERT(success);
    if (!renamed) return false;
    // A backup that now holds another file's data is no backup any more: the purge keeps it.
    backupfiles.remove(diskfile);
    sourcefile->targetpresent = true;
    sourcefile->targetdiskfile = diskfile;
    ++filesok;
  }
  return true;
}

// Renames a file to its first free backup name, again while that name is the target of a
// protected file, so that no later rename or creation of that target can overwrite the backup.
bool Par1Repairer::MoveToBackup(DiskFile* diskfile) {
  do {
    if (!diskfile->RenameToBackup()) return false;
  } while (IsTargetName(diskfile->FileName()));
  return true;
}

bool Par1Repairer::IsTargetName(const std::string& filename) const {
  for (const Par1SourceFile* sourcefile : sourcefiles) {
    if (sourcefile->filename == filename) return true;
  }
  return false;
}

bool Par1Repairer::CreateTargetFiles() {
  for (Par1SourceFile* sourcefile : sourcefiles) {
    if (sourcefile->targetpresent) continue;
    if (!TargetNameFree(sourcefile->filename)) return false;
    // Listed before it is created, so that the file is deleted again whatever fails next.
    createdtargets.push_back(sourcefile);
    DiskFile* diskfile = new DiskFile;
    if (!diskfile->Create(sourcefile->filename, sourcefile->filesize)) {
      delete diskfile;
      return false;
    }
    // Recorded before the map insertion, so that DeletePartialTargets still finds the file if the
    // insertion runs out of memory.
    sourcefile->targetpresent = true;
    sourcefile->targetdiskfile = diskfile;
    bool success = diskfilemap.Insert(diskfile);
    KORVANE_ASSERT(success);
    sourcefile->targetblock.diskfile = diskfile;
    sourcefile->targetblock.offset = 0;
    sourcefile->targetblock.length = sourcefile->filesize;
  }
  return true;
}

// Every complete file is an input, every created one an output; the recovery volumes with the
// lowest numbers make up for the missing inputs, one each.
bool Par1Repairer::ComputeRSMatrix() {
  // Holds one flag for each source file in list order, unlike inputlocations, which has only the
  // located ones.
  std::vector<bool> present;
  for (Par1SourceFile* sourcefile : sourcefiles) {
    bool located = sourcefile->sourceblock.IsLocated();
    present.push_back(located);
    if (located) {
      DiskFile* diskfile = sourcefile->sourceblock.diskfile;
      if (!ReopenInput(diskfile)) return false;
      inputlocations.push_back(&sourcefile->sourceblock);
    } else {
      outputlocations.push_back(&sourcefile->targetblock);
    }
  }
  rsengine.DeclareInputs(present);

  for (auto& entry : recoveryblocks) {
    // With 5 files of which 2 are lost, 3 source files and 2 volumes make up the 5 inputs. The
    // volumes follow the source files, and ProcessData hands out inputs by their position in this
    // list.
    if (inputlocations.size() == sourcefiles.size()) break;
    DataBlock* block = entry.second;
    if (block->diskfile == 0) return false;
    if (!ReopenInput(block->diskfile)) return false;
    inputlocations.push_back(block);
    rsengine.DeclareOutput(true, u16(entry.first));
  }
  return rsengine.ComputeMatrix(noiselevel);
}

// Whole files when every output fits the memory limit, else an equal share of it per output.
bool Par1Repairer::AllocateBuffers(u32 memorylimit) {
  u64 outputs = outputlocations.size();
  KORVANE_ASSERT(outputs != 0);
  chunklength = InputGroup::ChunkLength(memorylimit, largestfilesize, outputs);
  // The length is rounded up to a multiple of 4: 10 becomes 12 and 12 stays 12. The call also
  // determines outputspersweep, so the rebuild buffer can be sized only after it.
  if (!readbuffer.AllocateBeside(memorylimit, chunklength, (chunklength + 3) & ~u64(3),
                                 u32(outputs), 1, outputspersweep))
    return false;
  rebuildstride = size_t(readbuffer.Window());
  // One row of rebuildstride bytes for each output of a sweep. The product is formed in 64 bits,
  // so AllocateBytes can refuse a size that does not fit size_t.
  rebuildbuffer = AllocateBytes(u64(outputspersweep) * rebuildstride);
  if (rebuildbuffer == 0) return false;

  processedbytes = 0;
  // Progress counts each input once for each output: 5 files, 2 outputs and 1000 bytes make 10000.
  processtotal = largestfilesize * sourcefiles.size() * outputs;
  return true;
}

void Par1Repairer::FreeBuffers() {
  delete[] rebuildbuffer;
  // Cleared so that the destructor does not free the buffer a second time.
  rebuildbuffer = 0;
  readbuffer = InputGroup();
}

// Each chunk of the outputs is made in sweeps over the inputs, outputspersweep at a time.
bool Par1Repairer::ProcessData() {
  const u32 outputs = u32(outputlocations.size());
  for (u64 offset = 0; offset < largestfilesize;) {
    // The last chunk may be shorter: 2500 bytes in chunks of 1000 give 1000, 1000 and 500.
    size_t length = size_t(std::min(chunklength, largestfilesize - offset));
    // The callbacks below capture this and first by reference, so both must hold the current
    // sweep's values whenever ReadAndMultiplyInWindows runs.
    u32 sweepoutputs = 0;
    auto read = [&](u32 input, size_t start, size_t count, u8* chunk) {
      return inputlocations[input]->ReadData(offset + start, count, chunk);
    };
    // The input counts as processed once it is read: what remains for it cannot fail.
    auto done = [&](u32) {
      if (IsLoud(CommandLine::nlNormal)) CountRepaired(length, sweepoutputs);
    };
    u64 written = 0;
    u32 first = 0;
    // Bytes start .. start + count - 1 of the sweep's files, written where they belong.
    auto write = [&](size_t start, size_t count) {
      if (IsLoud(CommandLine::nlNormal) && first + sweepoutputs == outputs &&
          start + count == length)
        std::cout << "Writing recovered data\r" << std::flush;
      return WriteBlocks(&outputlocations[first], sweepoutputs, offset + start, count,
                         rebuildbuffer, rebuildstride, written);
    };
    for (; first < outputs; first += sweepoutputs) {
      // 5 outputs at 2 per sweep take three sweeps of 2, 2 and 1, starting at outputs 0, 2 and 4.
      // Each sweep reads the same chunk of all inputs again, trading extra reading for less
      // memory.
      sweepoutputs = std::min(outputspersweep, outputs - first);
      if (!readbuffer.ReadAndMultiplyInWindows(rsengine, u32(inputlocations.size()), length,
                                               read, done, write, rebuildbuffer, sweepoutputs,
                                               first))
        return false;
    }
    if (IsLoud(CommandLine::nlNormal))
      std::cout << "Wrote " << written << " bytes to disk" << std::endl;
    offset += length;
  }
  return true;
}

void Par1Repairer::CountRepaired(size_t length, size_t outputs) {
  // The value only grows: when the last step leaves it where it was, no step between changed it.
  const u64 end = processedbytes + u64(outputs) * length;
  if (Permille(end, processtotal) == Permille(processedbytes, processtotal)) {
    processedbytes = end;
    return;
  }
  // Steps through the outputs one by one so that each change is shown. With a total of 10000, two
  // outputs of 1000 bytes print 10.0% and then 20.0%.
  for (size_t output = 0; output < outputs; ++output) {
    u64 before = Permille(processedbytes, processtotal);
    processedbytes += length;
    u64 after = Permille(processedbytes, processtotal);
    if (after != before) PrintProgress("Repairing: ", after);
  }
}

bool Par1Repairer::VerifyTargetFiles() {
  if (IsLoud(CommandLine::nlQuiet))
    std::cout << std::endl << "Verifying repaired files:" << std::endl << std::endl;

  bool result = true;
  for (Par1SourceFile* sourcefile : createdtargets) {
    DiskFile* diskfile = sourcefile->targetdiskfile;
    diskfile->Close();
    // Earlier findings are dropped, so that a rebuilt file counts as ok only through the data read
    // back now.
    sourcefile->intactcopy = 0;
    sourcefile->sourceblock = DataBlock();
    if (!ReopenInput(diskfile)) {
      result = false;
      continue;
    }
    // Wrong contents do not make this false. They leave filesok short of the number of source
    // files, which Repair reports as a failed repair rather than as a file error.
    if (!MatchDataFile(diskfile, sourcefile)) result = false;
    diskfile->Close();
    CountFileStates();
    if (bufferfailed) break;
  }
  return result;
}

bool Par1Repairer::DeletePartialTargets() {
  for (Par1SourceFile* sourcefile : createdtargets) {
    // Entries whose creation failed or that were already deleted are skipped. Files moved aside or
    // renamed into place are not in createdtargets and keep their new names.
    if (!sourcefile->targetpresent) continue;
    DiskFile* diskfile = sourcefile->targetdiskfile;
    diskfile->Close();
    diskfile->Delete();
    // The map entry goes before the object is freed, so that the map never holds a pointer to a
    // deleted DiskFile.
    diskfilemap.Remove(diskfile);
    delete diskfile;
    sourcefile->targetpresent = false;
    sourcefile->targetdiskfile = 0;
  }
  return true;
}

// Deletes the backups this run made and the set's own volumes found by name; volumes of
// another set and volumes named only as extra files stay.
void Par1Repairer::PurgeFiles() {
  if (!backupfiles.empty()) {
    if (IsLoud(CommandLine::nlQuiet)) std::cout << std::endl << "Purge backup files." << std::endl;
    for (DiskFile* diskfile : backupfiles) {
      if (IsLoud(CommandLine::nlQuiet))
        std::cout << "Remove \"" << NameWithoutDirectory(diskfile->FileName()) << "\"."
                  << std::endl;
      diskfile->Close();
      diskfile->Delete();
    }
  }

  std::list<std::string> purgelist;
  size_t index = 0;
  for (const std::string& filename : volumelist) {
    // With 4 volumes found by name and 2 given as extra files, positions 0 to 3 are considered and
    // the loop ends at 4.
    if (index++ == namedvolumecount) break;
    if (setvolumes.count(filename) != 0) purgelist.push_back(filename);
  }
  if (purgelist.empty()) return;
  if (IsLoud(CommandLine::nlQuiet)) std::cout << std::endl << "Purge par files." << std::endl;
  for (const std::string& filename : purgelist) {
    // A temporary object is opened on the name, apart from the one kept in diskfilemap. A volume
    // that no longer opens is passed over without a message.
    DiskFile diskfile;
    if (!diskfile.OpenExisting(filename)) continue;
    if (IsLoud(CommandLine::nlQuiet))
      std::cout << "Remove \"" << NameWithoutDirectory(filename) << "\"." << std::endl;
    diskfile.Close();
    diskfile.Delete();
  }
}
