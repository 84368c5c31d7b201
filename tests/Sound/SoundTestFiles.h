#pragma once
// Files for the reader tests: RIFF/WAVE chunks built byte by byte, Ogg Vorbis
// files whose identification header says something else, and names held by
// what is no regular file.
#include <windows.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A raw-data resource of the test program; empty when there is none.
inline std::string ResourceBytes(const char *name) {
  HRSRC res = FindResourceA(nullptr, name, RT_RCDATA);
  if (!res) return std::string();
  return std::string(static_cast<const char *>(LockResource(LoadResource(nullptr, res))),
                     SizeofResource(nullptr, res));
}

inline void Put16(std::string &s, uint16_t v) { s.append(reinterpret_cast<const char *>(&v), 2); }
inline void Put32(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }

inline std::string Chunk(const char *id, const std::string &body, uint32_t declared = 0xFFFFFFFF) {
  std::string s(id, 4);
  Put32(s, declared == 0xFFFFFFFF ? static_cast<uint32_t>(body.size()) : declared);
  s += body;
  if (body.size() & 1) s += '\0';
  return s;
}

inline std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int extra = -1) {
  std::string f;
  uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  Put16(f, tag);
  Put16(f, channels);
  Put32(f, rate);
  Put32(f, rate * align);
  Put16(f, align);
  Put16(f, bits);
  if (extra >= 0) {
    Put16(f, static_cast<uint16_t>(extra));
    f.append(static_cast<size_t>(extra), '\x5A');
  }
  return f;
}

inline std::string Riff(const std::string &form, const std::string &chunks) {
  std::string s = "RIFF";
  Put32(s, static_cast<uint32_t>(4 + chunks.size()));
  return s + form + chunks;
}

// A PCM WAVE file of `channels` x `bits` at `rate` holding `data`.
inline std::string PcmWave(uint16_t channels, uint32_t rate, uint16_t bits, const std::string &data) {
  return Riff("WAVE", Chunk("fmt ", FmtBody(1, channels, rate, bits)) + Chunk("data", data));
}

// The CRC of an Ogg page (polynomial 0x04c11db7, not reflected, from 0).
inline uint32_t OggPageCrc(const std::string &page) {
  uint32_t crc = 0;
  for (unsigned char byte : page) {
    crc ^= static_cast<uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

// An Ogg Vorbis file with the channel count and sample rate of its
// identification header (the first page's packet) replaced, and that page's
// CRC made again. Only the header changes: a mono file's setup header reads
// the same for any channel count.
inline std::string OggWithHeader(std::string ogg, uint8_t channels, uint32_t rate) {
  const size_t segments = static_cast<unsigned char>(ogg[26]);
  size_t length = 27 + segments;
  for (size_t i = 0; i < segments; ++i) length += static_cast<unsigned char>(ogg[27 + i]);
  const size_t packet = 27 + segments;  // 0x01 "vorbis", version, channels, rate
  ogg[packet + 11] = static_cast<char>(channels);
  for (int i = 0; i < 4; ++i) ogg[packet + 12 + i] = static_cast<char>(rate >> (8 * i));
  for (int i = 0; i < 4; ++i) ogg[22 + i] = 0;
  const uint32_t crc = OggPageCrc(ogg.substr(0, length));
  for (int i = 0; i < 4; ++i) ogg[22 + i] = static_cast<char>(crc >> (8 * i));
  return ogg;
}

// In `dir` (with a trailing '/'), names that are no regular file: a FIFO
// nobody writes to, a link to a device that never ends, a link to a listening
// socket (made in a short folder of its own: a socket's path is short) and a
// folder. The socket goes with the object.
class CNoRegularFiles {
 public:
  explicit CNoRegularFiles(const std::string &dir)
      : fifo(dir + "pipe"), device(dir + "zero"), socket(dir + "socket"), folder(dir + "folder") {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(symlink("/dev/zero", device.c_str()), 0);
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    char pattern[] = "/tmp/frostmere-socket-XXXXXX";
    EXPECT_TRUE(mkdtemp(pattern));
    m_sSocketDir = pattern;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string bound = m_sSocketDir + "/s";
    std::strncpy(address.sun_path, bound.c_str(), sizeof(address.sun_path) - 1);
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(m_socket, 1), 0);
    EXPECT_EQ(symlink(bound.c_str(), socket.c_str()), 0);
  }
  ~CNoRegularFiles() {
    if (m_socket >= 0) close(m_socket);
    if (m_sSocketDir.find("XXXXXX") != std::string::npos) return;
    unlink((m_sSocketDir + "/s").c_str());
    rmdir(m_sSocketDir.c_str());
  }
  std::vector<std::string> All() const { return {fifo, device, socket, folder}; }

  const std::string fifo, device, socket, folder;

 private:
  std::string m_sSocketDir;
  int m_socket = -1;
};
