/*
 * Decodes one raw file-list entry into size, hashes and a path, reducing the stored name to a
 * single component before joining it to the set directory.
 */
#include "par1sourcefile.h"

#include "par1fileformat.h"

Par1SourceFile::Par1SourceFile(const u8* entry, const std::string& setdirectory) {
  PAR1FILEENTRY fields;
  fields.Decode(entry);
  // The name length below is the difference, so it is at least 1.
  KORVANE_ASSERT(fields.entrysize > PAR1_ENTRY_FIXED_SIZE);
  filename = setdirectory +
             LocalName(entry + PAR1_ENTRY_FIXED_SIZE, fields.entrysize - PAR1_ENTRY_FIXED_SIZE);
  filesize = fields.filesize;
  hashfull = fields.hashfull;
  hash16k = fields.hash16k;
}

std::string Par1SourceFile::LocalName(const u8* units, u64 length) {
  std::string name;
  // An odd last byte is ignored: length 5 yields two units.
  for (u64 i = 0; i + 1 < length; i += 2) {
    u8 low = units[i];
    u8 high = units[i + 1];
    // A unit below 256 is one byte; a wider one keeps both of its bytes, low byte first.
    name += char(low);
    if (high != 0) name += char(high);
  }
  std::string local = DiskFile::SanitiseStoredName(name);
  std::string::size_type slash = local.rfind('/');
  return slash == std::string::npos ? local : local.substr(slash + 1);
}
