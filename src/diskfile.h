// One file on disk behind a stdio handle with 64-bit offsets, the repairers' map of open files,
// and the path operations used throughout the program.
#ifndef KORVANE_DISKFILE_H
#define KORVANE_DISKFILE_H

#include <sys/stat.h>

#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "korvane.h"

class DiskFile {
 public:
  DiskFile();
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  // Moving hands the handle over, so files can be kept in a vector.
  DiskFile(DiskFile&& other) noexcept;
  DiskFile& operator=(DiskFile&& other) noexcept;

  // Creates the file at its full size and leaves it open for writing.
  bool Create(const std::string& filename, u64 filesize);
  // Opens an existing file for reading; the caller states its size.
  bool Open(const std::string& filename, u64 filesize);
  // Opens an existing file for reading at the size it has now.
  bool OpenExisting(const std::string& filename);
  // Reads the whole of a file of filesize bytes, which the caller found to be a regular file,
  // into buffer, and closes it again: one open, status query, read and close, no stream.
  // Refuses what Open refuses, and says what Read says when the read fails.
  bool ReadOnce(const std::string& filename, u64 filesize, void* buffer);
  bool Reopen();
  void Close();

  bool Read(u64 offset, void* buffer, size_t length);
  bool Write(u64 offset, const void* buffer, size_t length);

  // These require the file to be closed.
  bool Rename(const std::string& newname);
  bool RenameToBackup();
  bool Delete();

  const std::string& FileName() const { return filename; }
  u64 FileSize() const { return filesize; }
  bool IsOpen() const { return file != 0; }
  // The device and inode of the file last opened for reading.
  std::pair<dev_t, ino_t> Identity() const { return identity; }

  static bool MakeParentDirectories(const std::string& path);
  // The local relative form of a name read from a recovery file.
  static std::string SanitiseStoredName(const std::string& name);

  // Path operations; none of them prints anything.
  static void SplitPathName(const std::string& path, std::string& directory, std::string& name);
  static std::string MakeAbsolutePath(const std::string& path);
  // The same against the given working directory; an empty one, unknown, leaves path as it is.
  static std::string MakeAbsolutePath(const std::string& path, const std::string& workingdirectory);
  // The working directory, or empty when it cannot be had.
  static std::string WorkingDirectory();
  static std::list<std::string> ExpandWildcard(const std::string& directory,
                                               const std::string& pattern, bool recursive);
  static bool IsRegularFile(const std::string& path);
  // True when the directory that holds path, with every symbolic link in its existing part
  // resolved, is basepath or lies below it, resolved alike.
  static bool ResolvesBelow(const std::string& path, const std::string& basepath);
  static u64 RegularFileSize(const std::string& path);
  // True when path names a regular file; size then receives its size. One status query.
  static bool StatRegular(const std::string& path, u64& size);

 private:
  bool OpenStated(const std::string& filename, u64 filesize, bool stated, const struct stat& st);
  bool ReadFailed(u64 at, size_t length, bool witherror) const;
  bool WriteFailed(u64 at, size_t length, bool witherror) const;

  std::string filename;
  u64 filesize;
  FILE* file;
  u64 offset;
  // False after a failed transfer, when the stream's position is unknown: the next access seeks.
  bool positionknown;
  std::pair<dev_t, ino_t> identity;
  // The buffer of a stream open for reading; streams open for writing have none.
  std::unique_ptr<char[]> streambuffer;
};

// The file name without as many leading characters as the base path has.
std::string StripBasePath(const std::string& filename, const std::string& basepath);

// Every file a repairer opens during one run, by name. Owns the files it holds.
class DiskFileMap {
 public:
  DiskFileMap() = default;
  ~DiskFileMap();
  DiskFileMap(const DiskFileMap&) = delete;
  DiskFileMap& operator=(const DiskFileMap&) = delete;

  bool Insert(DiskFile* diskfile);
  DiskFile* Find(const std::string& filename) const;
  // The names held, each made absolute.
  std::set<std::string> AbsoluteNames() const;
  void Remove(DiskFile* diskfile);

 private:
  std::map<std::string, DiskFile*> diskfilemap;
};

#endif
