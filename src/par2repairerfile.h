// One file of a PAR2 set as the repairer sees it: its packets, where its blocks were found and
// where they belong, and the state of its target file.
#ifndef KORVANE_PAR2REPAIRERFILE_H
#define KORVANE_PAR2REPAIRERFILE_H

#include <string>

#include "datablock.h"
#include "descriptionpacket.h"
#include "diskfile.h"
#include "verificationpacket.h"

class Par2RepairerFile {
 public:
  // A record starts with the packet it was created for; the other one is attached later.
  explicit Par2RepairerFile(DescriptionPacket* packet) : descriptionpacket(packet) {}
  explicit Par2RepairerFile(VerificationPacket* packet) : verificationpacket(packet) {}
  ~Par2RepairerFile();
  Par2RepairerFile(const Par2RepairerFile&) = delete;
  Par2RepairerFile& operator=(const Par2RepairerFile&) = delete;

  // targetname = basepath followed by the stored name in its local, sanitised form.
  void SetTargetName(const std::string& basepath);

  DescriptionPacket* descriptionpacket = 0;    // owned
  VerificationPacket* verificationpacket = 0;  // owned
  u32 blockcount = 0;
  DataBlock* sourceblocks = 0;  // first entry in the repairer's sourcelocations, or none
  DataBlock* targetblocks = 0;  // first entry in the repairer's targetlocations, or none
  bool targetpresent = false;
  DiskFile* targetdiskfile = 0;  // borrowed from the repairer's file map
  DiskFile* intactcopy = 0;      // borrowed: a file that holds this file's complete data
  std::string targetname;
};

#endif
