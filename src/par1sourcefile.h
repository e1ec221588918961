// One entry of a PAR1 set's file list: where the file belongs, its size and hashes, and where
// verification found its data.
#ifndef KORVANE_PAR1SOURCEFILE_H
#define KORVANE_PAR1SOURCEFILE_H

#include <string>

#include "datablock.h"
#include "md5.h"

class Par1SourceFile {
 public:
  // entry holds one complete file-list entry: its fixed part and entrysize - 56 name bytes.
  Par1SourceFile(const u8* entry, const std::string& setdirectory);
  Par1SourceFile(const Par1SourceFile&) = delete;
  Par1SourceFile& operator=(const Par1SourceFile&) = delete;

  // The local form of a stored name: the UTF-16LE units as bytes, sanitised, last component only.
  static std::string LocalName(const u8* units, u64 length);

  std::string filename;  // setdirectory followed by the stored name
  u64 filesize;
  MD5Hash hashfull;
  MD5Hash hash16k;
  DataBlock sourceblock;  // where a complete copy of the data lies
  DataBlock targetblock;  // the target file, once the repair created it
  bool targetpresent = false;
  DiskFile* targetdiskfile = 0;  // borrowed from the repairer's file map
  DiskFile* intactcopy = 0;      // borrowed: the file found to hold the complete data
};

#endif
