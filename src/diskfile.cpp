// Path operations, DiskFile and DiskFileMap.
#include "diskfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <set>
#include <utility>

namespace {

// Sizes and offsets from this value on are refused: they do not fit the signed off_t.
const u64 kTooLarge = u64(1) << 63;

// A file that could not be opened, read or written for want of memory (the stream's buffer, a
// directory's) is a failed allocation: it takes the run's road for those, not that of a missing
// or unreadable file.
void FailIfOutOfMemory() {
  if (errno == ENOMEM) throw std::bad_alloc();
}

// A transfer of this length or more away from the stream's position gains nothing from the
// stream: it goes straight to the descriptor at its offset, in one call and without a seek (and,
// when reading, without the stream's reads of the rest of its first and last buffer's length).
// The stream's position and buffer stay as they were, so a transfer that goes on from them
// needs no seek either.
const size_t kDirectBytes = 16384;

// Moves length bytes between buffer and the descriptor at the offset, in as many calls of
// transfer (pread or pwrite) as the system needs; false with errno set, or 0 when the file ended.
template <typename Byte, typename Transfer>
bool TransferAt(int descriptor, Byte* buffer, size_t length, u64 offset, Transfer transfer) {
  for (size_t done = 0; done < length;) {
    errno = 0;
    const ssize_t n = transfer(descriptor, buffer + done, length - done, off_t(offset + done));
    if (n > 0) {
      done += size_t(n);
    } else if (n == 0 || errno != EINTR) {
      if (n == 0) errno = 0;
      return false;
    }
  }
  return true;
}

// The longest backup name RenameToBackup uses.
const int kMaxBackupPathLength = 4095;

// The mode's type field and its two values that matter here, and the single regular-file bit.
const unsigned kTypeMask = 0xF000;
const unsigned kTypeDirectory = 0x4000;
const unsigned kTypeRegular = 0x8000;
const unsigned kRegularBit = 0x8000;

const char* ErrorText() { return std::strerror(errno); }

// Closes a descriptor that no stream came to own; a file the open created or emptied is not left
// behind. errno is kept.
void Discard(int descriptor, const std::string& path, int flags) {
  const int error = errno;
  close(descriptor);
  if (flags & O_CREAT) unlink(path.c_str());
  errno = error;
}

// Opens without waiting: a FIFO would block an ordinary open until its other end is opened.
// With opened given, only a regular file is taken, and opened receives its status. The
// descriptor keeps O_NONBLOCK; -1 on failure, with errno telling why.
int OpenWithoutWaiting(const std::string& path, int flags, struct stat* opened) {
  const int descriptor = open(path.c_str(), flags | O_NONBLOCK, 0666);
  if (descriptor < 0) return -1;
  if (opened == 0 || (fstat(descriptor, opened) == 0 && S_ISREG(opened->st_mode)))
    return descriptor;
  Discard(descriptor, path, flags);
  return -1;
}

// O_NONBLOCK is the only status flag the open set, so setting the given flags clears it; the
// descriptor then blocks as usual.
bool ClearNonBlocking(int descriptor, int flags) { return fcntl(descriptor, F_SETFL, flags) == 0; }

// OpenWithoutWaiting with a stream of the given mode on the descriptor, which blocks as usual.
// Null on failure.
FILE* OpenStream(const std::string& path, int flags, const char* mode, struct stat* opened) {
  const int descriptor = OpenWithoutWaiting(path, flags, opened);
  if (descriptor < 0) return 0;
  FILE* stream = ClearNonBlocking(descriptor, flags) ? fdopen(descriptor, mode) : 0;
  if (stream == 0) Discard(descriptor, path, flags);
  return stream;
}

// The path with every symbolic link in its existing leading part resolved; the parts that do
// not exist (or cannot be passed) follow as they are, empty and "." ones left out.
std::string ResolveExisting(const std::string& path) {
  std::string existing = path;
  std::string rest;
  for (;;) {
    char resolved[PATH_MAX];
    if (realpath(existing.empty() ? "/" : existing.c_str(), resolved) != 0) {
      const std::string head = resolved;
      return head == "/" && !rest.empty() ? rest : head + rest;
    }
    if (existing == ".") return existing + rest;
    const std::string::size_type slash = existing.find_last_of('/');
    const std::string part = existing.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!part.empty() && part != ".") rest = "/" + part + rest;
    existing = slash == std::string::npos ? std::string(".") : existing.substr(0, slash);
  }
}

// Merges sublist into list: each name of sublist, in its order, goes before the first name at or
// after the walking position that orders after it; the walking position stays on that name. What
// is left when the list's end is reached is appended in order (std::list::merge does the same).
void MergeInto(std::list<std::string>& list, const std::list<std::string>& sublist) {
  std::list<std::string>::iterator position = list.begin();
  for (const std::string& name : sublist) {
    while (position != list.end() && !(name < *position)) ++position;
    list.insert(position, name);
  }
}

// The directories entered on the current descent, by device and inode, so that a symbolic link
// that leads back up never makes the recursion enter a directory a second time (-R).
typedef std::set<std::pair<dev_t, ino_t>> Descent;

std::list<std::string> Expand(const std::string& directory_in, const std::string& pattern,
                              bool recursive, Descent& descent) {
  std::string directory = directory_in;
  if (directory.empty() || directory[directory.size() - 1] != '/') directory += '/';

  std::list<std::string> matches;

  std::string::size_type wildcard = pattern.find('*');
  if (wildcard == std::string::npos) wildcard = pattern.find('?');

  if (wildcard == std::string::npos) {
    // A plain name.
    std::string path = directory + pattern;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      if ((st.st_mode & kTypeMask) == kTypeRegular) {
        matches.push_back(path);
      } else if ((st.st_mode & kTypeMask) == kTypeDirectory && recursive) {
        MergeInto(matches, Expand(path, "*", true, descent));
      }
    }
    return matches;
  }

  const bool star = pattern[wildcard] == '*';
  const std::string prefix = pattern.substr(0, wildcard);
  const std::string suffix = pattern.substr(wildcard + 1);

  DIR* dir = opendir(directory.c_str());
  if (dir == 0) {
    FailIfOutOfMemory();
    return matches;
  }

  // Enter this directory on the current descent; a directory already on it is not entered again.
  std::pair<dev_t, ino_t> key;
  bool keyed = false;
  struct stat dirst;
  if (fstat(dirfd(dir), &dirst) == 0) {
    key = std::make_pair(dirst.st_dev, dirst.st_ino);
    if (!descent.insert(key).second) {
      closedir(dir);
      return matches;
    }
    keyed = true;
  }

  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;

    bool match;
    if (star) {
      match = name.size() >= pattern.size() && name.compare(0, prefix.size(), prefix) == 0 &&
              name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    } else {
      match = name.size() == pattern.size();
      for (std::string::size_type i = 0; match && i < pattern.size(); i++) {
        if (pattern[i] != '?' && pattern[i] != name[i]) match = false;
      }
    }
    if (!match) continue;

    std::string path = directory + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if ((st.st_mode & kTypeMask) == kTypeRegular) {
      matches.push_back(path);
    } else if ((st.st_mode & kTypeMask) == kTypeDirectory && recursive) {
      MergeInto(matches, Expand(path, "*", true, descent));
    }
  }
  closedir(dir);

  if (keyed) descent.erase(key);
  return matches;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Path operations

void DiskFile::SplitPathName(const std::string& path, std::string& directory, std::string& name) {
  std::string::size_type where = path.find_last_of('/');
  if (where == std::string::npos) where = path.find_last_of('\\');

  if (where != std::string::npos) {
    directory = path.substr(0, where + 1);
    name = path.substr(where + 1);
  } else {
    directory = "./";
    name = path;
  }
}

std::string DiskFile::WorkingDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof(buffer)) != 0 ? std::string(buffer) : std::string();
}

std::string DiskFile::MakeAbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return MakeAbsolutePath(path, WorkingDirectory());
}

std::string DiskFile::MakeAbsolutePath(const std::string& path,
                                       const std::string& workingdirectory) {
  if (path.empty() || path[0] == '/' || workingdirectory.empty()) return path;

  std::string joined = workingdirectory;
  if (joined[joined.size() - 1] != '/') joined += '/';
  joined += path;

  // One pass, left to right, with a read position (in) and a write position (the result's end).
  std::string result;
  result.reserve(joined.size());
  std::string::size_type in = 0;
  const std::string::size_type end = joined.size();
  while (in < end) {
    if (joined[in] == '/') {
      if (in + 2 < end && joined[in + 1] == '.' && joined[in + 2] == '/') {
        // "/./": skip the slash and the point; the next slash is treated next.
        in += 2;
        continue;
      }
      if (in + 3 < end && joined[in + 1] == '.' && joined[in + 2] == '.' && joined[in + 3] == '/') {
        // "/../": skip the slash and the two points, drop the previous component.
        in += 3;
        std::string::size_type slash = result.find_last_of('/');
        result.resize(slash == std::string::npos ? 0 : slash);
        continue;
      }
    }
    result += joined[in++];
  }
  return result;
}

std::list<std::string> DiskFile::ExpandWildcard(const std::string& directory,
                                                const std::string& pattern, bool recursive) {
  Descent descent;
  return Expand(directory, pattern, recursive, descent);
}

bool DiskFile::IsRegularFile(const std::string& path) {
  u64 size;
  return StatRegular(path, size);
}

bool DiskFile::StatRegular(const std::string& path, u64& size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & kRegularBit) == 0) return false;
  size = u64(st.st_size);
  return true;
}

bool DiskFile::ResolvesBelow(const std::string& path, const std::string& basepath) {
  std::string::size_type slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string resolved = ResolveExisting(directory);
  const std::string base = ResolveExisting(basepath);
  if (base == "/") return true;
  return resolved.compare(0, base.size(), base) == 0 &&
         (resolved.size() == base.size() || resolved[base.size()] == '/');
}

u64 DiskFile::RegularFileSize(const std::string& path) {
  u64 size;
  return StatRegular(path, size) ? size : 0;
}

std::string StripBasePath(const std::string& filename, const std::string& basepath) {
  if (filename.size() <= basepath.size()) return std::string();
  return filename.substr(basepath.size());
}

// ---------------------------------------------------------------------------------------------
// DiskFile

DiskFile::DiskFile() : filesize(0), file(0), offset(0), positionknown(true), identity() {}

DiskFile::~DiskFile() { Close(); }

DiskFile::DiskFile(DiskFile&& other) noexcept
    : filename(std::move(other.filename)),
      filesize(other.filesize),
      file(other.file),
      offset(other.offset),
      positionknown(other.positionknown),
      identity(other.identity),
      streambuffer(std::move(other.streambuffer)) {
  other.filesize = 0;
  other.file = 0;
  other.offset = 0;
  other.positionknown = true;
}

DiskFile& DiskFile::operator=(DiskFile&& other) noexcept {
  if (this != &other) {
    Close();
    filename = std::move(other.filename);
    filesize = other.filesize;
    file = other.file;
    offset = other.offset;
    positionknown = other.positionknown;
    identity = other.identity;
    streambuffer = std::move(other.streambuffer);
    other.filesize = 0;
    other.file = 0;
    other.offset = 0;
    other.positionknown = true;
  }
  return *this;
}

bool DiskFile::Create(const std::string& _filename, u64 _filesize) {
  KORVANE_ASSERT(file == 0);

  filename = _filename;
  filesize = _filesize;

  if (!MakeParentDirectories(filename)) return false;

  file = OpenStream(filename, O_WRONLY | O_CREAT | O_TRUNC, "wb", 0);
  if (file == 0) {
    FailIfOutOfMemory();
    std::cerr << "Could not create " << filename << ": " << ErrorText() << std::endl;
    return false;
  }
  // Every write is flushed at once anyway: unbuffered, each is one call however long.
  std::setvbuf(file, 0, _IONBF, 0);

  if (filesize >= kTooLarge) {
    std::cerr << "Requested file size for " << filename << " is too large." << std::endl;
    std::fclose(file);
    file = 0;
    std::remove(filename.c_str());
    return false;
  }

  if (filesize > 0) {
    // One seek and a one-byte write (the low 8 bits of the size) give the file its full size.
    // The byte is flushed at once, so that a write the system refuses is seen here.
    unsigned char last = static_cast<unsigned char>(filesize & 0xFF);
    errno = 0;
    if (fseeko(file, off_t(filesize - 1), SEEK_SET) != 0 || std::fwrite(&last, 1, 1, file) != 1 ||
        std::fflush(file) != 0) {
      const bool outofmemory = errno == ENOMEM;
      if (!outofmemory)
        std::cerr << "Could not set end of file of " << filename << ": " << ErrorText() << std::endl;
      std::fclose(file);
      file = 0;
      std::remove(filename.c_str());
      if (outofmemory) throw std::bad_alloc();
      return false;
    }
  }

  offset = filesize;
  positionknown = true;
  return true;
}

bool DiskFile::Open(const std::string& _filename, u64 _filesize) {
  struct stat st;
  const bool stated = stat(_filename.c_str(), &st) == 0;
  return OpenStated(_filename, _filesize, stated, st);
}

bool DiskFile::OpenExisting(const std::string& _filename) {
  struct stat st;
  const bool stated = stat(_filename.c_str(), &st) == 0;
  const bool regular = stated && (st.st_mode & kRegularBit) != 0;
  return OpenStated(_filename, regular ? u64(st.st_size) : 0, stated, st);
}

bool DiskFile::OpenStated(const std::string& _filename, u64 _filesize, bool stated,
                          const struct stat& st) {
  KORVANE_ASSERT(file == 0);

  filename = _filename;
  filesize = _filesize;

  if (filesize >= kTooLarge) {
    std::cerr << "File size for " << filename << " is too large." << std::endl;
    return false;
  }

  // Only a regular file is read; anything else is refused as a missing file is. The type is
  // tested before the open, so nothing else is ever opened, and again on the open descriptor,
  // so that nothing put in the file's place meanwhile is read or waited for.
  if (!stated || !S_ISREG(st.st_mode)) {
    FailIfOutOfMemory();
    return false;
  }
  // The stream's buffer is given to it, of the size the library would choose, so that the
  // library need not ask the file's status for it once more.
  const size_t buffersize = st.st_blksize > 0 ? size_t(st.st_blksize) : BUFSIZ;
  streambuffer.reset(new char[buffersize]);
  struct stat opened;
  file = OpenStream(filename, O_RDONLY, "rb", &opened);
  if (file == 0) {
    streambuffer.reset();
    FailIfOutOfMemory();
    return false;
  }
  std::setvbuf(file, streambuffer.get(), _IOFBF, buffersize);

  identity = std::make_pair(opened.st_dev, opened.st_ino);
  offset = 0;
  positionknown = true;
  return true;
}

bool DiskFile::ReadOnce(const std::string& _filename, u64 _filesize, void* buffer) {
  KORVANE_ASSERT(file == 0);

  filename = _filename;
  filesize = _filesize;

  // Without a type test just before, the open must not make a terminal the controlling one.
  const int flags = O_RDONLY | O_NOCTTY;
  struct stat opened;
  const int descriptor = OpenWithoutWaiting(filename, flags, &opened);
  if (descriptor < 0) {
    FailIfOutOfMemory();
    return false;
  }
  identity = std::make_pair(opened.st_dev, opened.st_ino);
  // The few regular files that honour O_NONBLOCK (some of procfs, one under a mandatory lock)
  // refuse a read that would wait: the flag goes then, and the read waits.
  auto read = [flags](int at, u8* into, size_t count, off_t position) {
    const ssize_t n = pread(at, into, count, position);
    if (n < 0 && errno == EAGAIN && ClearNonBlocking(at, flags))
      return pread(at, into, count, position);
    return n;
  };
  const size_t length = static_cast<size_t>(filesize);
  const bool whole = TransferAt(descriptor, static_cast<u8*>(buffer), length, 0, read);
  const int error = errno;
  close(descriptor);
  errno = error;
  if (whole) return true;
  FailIfOutOfMemory();
  return ReadFailed(0, length, true);
}

bool DiskFile::Reopen() {
  const std::string name = filename;
  return OpenExisting(name);
}

void DiskFile::Close() {
  if (file != 0) {
    std::fclose(file);
    file = 0;
  }
  streambuffer.reset();
}

bool DiskFile::Read(u64 _offset, void* buffer, size_t length) {
  KORVANE_ASSERT(file != 0);

  // Nothing to transfer: no seek, and nothing changes.
  if (length == 0) return true;

  if (_offset != offset || !positionknown) {
    if (_offset >= kTooLarge) return ReadFailed(_offset, length, false);
    if (length >= kDirectBytes) {
      auto read = [](int descriptor, u8* at, size_t count, off_t position) {
        return pread(descriptor, at, count, position);
      };
      if (TransferAt(fileno(file), static_cast<u8*>(buffer), length, _offset, read)) return true;
      FailIfOutOfMemory();
      return ReadFailed(_offset, length, true);
    }
    if (fseeko(file, off_t(_offset), SEEK_SET) != 0) return ReadFailed(_offset, length, true);
    offset = _offset;
    positionknown = true;
  }

  errno = 0;
  if (std::fread(buffer, length, 1, file) != 1) {
    FailIfOutOfMemory();
    ReadFailed(_offset, length, true);
    // The stream stands somewhere in the range now; the next access seeks again.
    std::clearerr(file);
    positionknown = false;
    return false;
  }

  offset += length;
  return true;
}

// Says which read failed, with the error's text when it has one; false.
bool DiskFile::ReadFailed(u64 at, size_t length, bool witherror) const {
  const std::string error = witherror ? std::string(": ") + ErrorText() : std::string();
  std::cerr << "Could not read " << length << " bytes from " << filename << " at offset " << at
            << error << std::endl;
  return false;
}

bool DiskFile::Write(u64 _offset, const void* buffer, size_t length) {
  KORVANE_ASSERT(file != 0);

  // Nothing to transfer: no seek, and nothing changes.
  if (length == 0) return true;

  if (_offset != offset || !positionknown) {
    if (_offset >= kTooLarge) return WriteFailed(_offset, length, false);
    if (length >= kDirectBytes) {
      auto write = [](int descriptor, const u8* at, size_t count, off_t position) {
        return pwrite(descriptor, at, count, position);
      };
      if (!TransferAt(fileno(file), static_cast<const u8*>(buffer), length, _offset, write)) {
        FailIfOutOfMemory();
        return WriteFailed(_offset, length, true);
      }
      filesize = std::max(filesize, _offset + length);
      return true;
    }
    if (fseeko(file, off_t(_offset), SEEK_SET) != 0) return WriteFailed(_offset, length, true);
    offset = _offset;
    positionknown = true;
  }

  // Flushed at once: a full disk must fail this write, not go unnoticed at Close.
  errno = 0;
  if (std::fwrite(buffer, length, 1, file) != 1 || std::fflush(file) != 0) {
    FailIfOutOfMemory();
    WriteFailed(_offset, length, true);
    std::clearerr(file);
    positionknown = false;
    return false;
  }

  offset += length;
  if (offset > filesize) filesize = offset;
  return true;
}

// Says which write failed, with the error's text when it has one; false.
bool DiskFile::WriteFailed(u64 at, size_t length, bool witherror) const {
  const std::string error = witherror ? std::string(": ") + ErrorText() : std::string();
  std::cerr << "Could not write " << length << " bytes to " << filename << " at offset " << at
            << error << std::endl;
  return false;
}

bool DiskFile::Rename(const std::string& newname) {
  KORVANE_ASSERT(file == 0);

  if (std::rename(filename.c_str(), newname.c_str()) != 0) {
    std::cerr << filename << " cannot be renamed to " << newname << std::endl;
    return false;
  }

  filename = newname;
  return true;
}

bool DiskFile::RenameToBackup() {
  KORVANE_ASSERT(file == 0);

  char candidate[kMaxBackupPathLength + 1];
  for (int index = 1;; index++) {
    int length = std::snprintf(candidate, sizeof(candidate), "%s.%d", filename.c_str(), index);
    if (length < 0) {
      std::cerr << filename << " cannot be renamed." << std::endl;
      return false;
    }
    if (length > kMaxBackupPathLength) {
      std::cerr << filename << " pathlength is more than " << kMaxBackupPathLength << "."
                << std::endl;
      return false;
    }

    struct stat st;
    if (stat(candidate, &st) != 0) return Rename(candidate);
  }
}

bool DiskFile::Delete() {
  KORVANE_ASSERT(file == 0);

  if (filename.empty() || unlink(filename.c_str()) != 0) {
    std::cerr << "Cannot delete " << filename << std::endl;
    return false;
  }
  return true;
}

bool DiskFile::MakeParentDirectories(const std::string& path) {
  std::string::size_type where = path.find_last_of('/');
  if (where == std::string::npos) where = path.find_last_of('\\');
  if (where == std::string::npos) return true;

  const std::string directory = path.substr(0, where);
  if (directory.empty()) return true;

  struct stat st;
  if (stat(directory.c_str(), &st) == 0) return true;

  if (!MakeParentDirectories(directory)) return false;

  // A name with a doubled or final separator names a directory made just before: it counts as
  // made.
  if (mkdir(directory.c_str(), 0755) != 0 &&
      !(errno == EEXIST && stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    std::cerr << "Could not create the " << directory << " directory: " << ErrorText()
              << std::endl;
    return false;
  }
  return true;
}

std::string DiskFile::SanitiseStoredName(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";

  std::string local;
  local.reserve(name.size());
  for (char ch : name) {
    unsigned char byte = static_cast<unsigned char>(ch);
    if (byte < 0x20) {
      local += char('0' + (byte >> 4));
      local += hex[byte & 0x0F];
    } else if (byte == '\\') {
      local += '/';
    } else {
      local += ch;
    }
  }

  // Leave out every component that is "..", "." or empty, with one '/' next to it, so that the
  // result never leads above the directory it is joined to and names each directory one way
  // only. A leading '/' stays: joined to the base path it only doubles the separator.
  std::string result;
  result.reserve(local.size());
  bool first = true;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type slash = local.find('/', start);
    std::string::size_type stop = slash == std::string::npos ? local.size() : slash;
    const std::string part = local.substr(start, stop - start);
    if (part != ".." && part != "." && (!part.empty() || start == 0)) {
      if (!first) result += '/';
      result += part;
      first = false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// DiskFileMap

DiskFileMap::~DiskFileMap() {
  for (auto& entry : diskfilemap) delete entry.second;
}

bool DiskFileMap::Insert(DiskFile* diskfile) {
  const std::string& filename = diskfile->FileName();
  KORVANE_ASSERT(filename.length() != 0);

  return diskfilemap.insert(std::make_pair(filename, diskfile)).second;
}

DiskFile* DiskFileMap::Find(const std::string& filename) const {
  KORVANE_ASSERT(filename.length() != 0);

  std::map<std::string, DiskFile*>::const_iterator f = diskfilemap.find(filename);
  return f != diskfilemap.end() ? f->second : 0;
}

std::set<std::string> DiskFileMap::AbsoluteNames() const {
  std::set<std::string> names;
  for (const auto& entry : diskfilemap) names.insert(DiskFile::MakeAbsolutePath(entry.first));
  return names;
}

void DiskFileMap::Remove(DiskFile* diskfile) {
  const std::string& filename = diskfile->FileName();
  KORVANE_ASSERT(filename.length() != 0);

  diskfilemap.erase(filename);
}
