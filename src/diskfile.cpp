// Path operations (Part 1.102); DiskFile and DiskFileMap (Part 1.104) follow.
#include "diskfile.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <set>
#include <utility>

namespace {

// The mode's type field and its two values that matter here, and the single regular-file bit.
const unsigned kTypeMask = 0xF000;
const unsigned kTypeDirectory = 0x4000;
const unsigned kTypeRegular = 0x8000;
const unsigned kRegularBit = 0x8000;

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
// that leads back up never makes the recursion enter a directory a second time (the -R mend).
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
  if (dir == 0) return matches;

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

std::string DiskFile::MakeAbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;

  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer)) == 0) return path;

  std::string joined = buffer;
  if (joined.empty() || joined[joined.size() - 1] != '/') joined += '/';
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
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & kRegularBit) != 0;
}

u64 DiskFile::RegularFileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & kRegularBit) != 0) return u64(st.st_size);
  return 0;
}

std::string StripBasePath(const std::string& filename, const std::string& basepath) {
  if (filename.size() <= basepath.size()) return std::string();
  return filename.substr(basepath.size());
}
