/*
 * Releases the packets a record owns, either possibly null, and names its target, which needs the
 * description packet.
 */
#include "par2repairerfile.h"

Par2RepairerFile::~Par2RepairerFile() {
  delete descriptionpacket;
  delete verificationpacket;
}

void Par2RepairerFile::SetTargetName(const std::string& basepath) {
  targetname = basepath + DiskFile::SanitiseStoredName(descriptionpacket->FileName());
}
