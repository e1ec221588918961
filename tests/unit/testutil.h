// Helpers shared by the unit tests: a scratch directory removed at the end of each test, and
// small file utilities.
#ifndef KORVANE_TESTUTIL_H
#define KORVANE_TESTUTIL_H

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "crc.h"
#include "md5.h"

// A fresh directory under the system's temporary directory, deleted with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-test-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
  }
  ~ScratchDir() {
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory's absolute path, without a final slash.
  const std::string& Path() const { return path_; }
  // name joined to the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reproducible pseudo-random bytes.
inline std::string RandomBytes(size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The MD5 digest and the CRC-32 of a whole string, computed in one go.
inline MD5Hash Md5Of(const std::string& data) {
  MD5Hasher hasher;
  hasher.Update(data.data(), data.size());
  MD5Hash digest;
  hasher.Finish(digest);
  return digest;
}

inline u32 Crc32Of(const std::string& data) {
  return ~UpdateCrc32(0xFFFFFFFFu, data.size(), data.data());
}

#endif
