/*
 * Checks a RIFF reader on a memory block and on a disk file. Every test descends into chunks,
 * seeks, reads or walks the I/O buffer, then compares offsets and bytes with those built by
 * `Sample`. The fixture opens a handle before each test and closes it after, so each test starts
 * at offset 0. The free tests cover failed opens, a chunk size past the end of its data, and a
 * sparse file larger than 32-bit offsets can reach.
 */
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TestSupport.h"

namespace {

// Appends v's bytes in memory order, which is RIFF's little-endian size field only on a
// little-endian host.
void Put32(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }

std::string Chunk(const char *id, const std::string &body) {
  std::string s(id, 4);
  Put32(s, static_cast<uint32_t>(body.size()));
  s += body;
  // The size field keeps the odd length, and one pad byte follows: "abc" becomes 4 + 4 + 3 + 1 =
  // 12 bytes.
  if (body.size() & 1) s += '\0';
  return s;
}

// RIFF "TEST" holding an odd-sized "odd " chunk, a LIST "INFO" and "data".
std::string Sample() {
  std::string body = "TEST" + Chunk("odd ", "abc") + Chunk("LIST", "INFO" + Chunk("note", "hi")) +
                     Chunk("data", std::string(20000, 'd'));
  return Chunk("RIFF", body);
}

// The same navigation on a memory file and on a disk file.
class MmioTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_bytes = Sample();
    if (GetParam()) {
      MMIOINFO info{};
      info.fccIOProc = FOURCC_MEM;
      info.pchBuffer = m_bytes.data();
      info.cchBuffer = static_cast<LONG>(m_bytes.size());
      m_h = mmioOpenA(nullptr, &info, MMIO_READWRITE);
    } else {
      std::string path = TestHomeDir() + "sample.riff";
      WriteWholeFile(path, m_bytes);
      for (char &c : path)
        if (c == '/') c = '\\';  // read as '/'
      // A buffer is requested here, so the direct-buffer test also has one to walk on a disk file.
      m_h = mmioOpenA(path.data(), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    }
    ASSERT_TRUE(m_h);
  }
  void TearDown() override {
    if (m_h) {
      EXPECT_EQ(mmioClose(m_h, 0), 0u);
    }
  }
  std::string m_bytes;
  HMMIO m_h = nullptr;
};

TEST_P(MmioTest, DescendFindsChunksInsideTheirParent) {
  MMCKINFO riff{};
  ASSERT_EQ(mmioDescend(m_h, &riff, nullptr, 0), 0u);
  EXPECT_EQ(riff.ckid, FOURCC_RIFF);
  EXPECT_EQ(riff.fccType, mmioFOURCC('T', 'E', 'S', 'T'));
  // Eight bytes for id and size; the form type "TEST" counts as the first four data bytes.
  EXPECT_EQ(riff.dwDataOffset, 8u);
  // The RIFF size excludes its own 8-byte header.
  EXPECT_EQ(riff.cksize, m_bytes.size() - 8);

  MMCKINFO list{};
  list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
  ASSERT_EQ(mmioDescend(m_h, &list, &riff, MMIO_FINDLIST), 0u);  // skips the odd chunk and its pad byte
  MMCKINFO note{};
  note.ckid = mmioFOURCC('n', 'o', 't', 'e');
  ASSERT_EQ(mmioDescend(m_h, &note, &list, MMIO_FINDCHUNK), 0u);
  char text[2];
  EXPECT_EQ(mmioRead(m_h, text, 2), 2);
  EXPECT_EQ(std::string(text, 2), "hi");
  ASSERT_EQ(mmioAscend(m_h, &note, 0), 0u);
  ASSERT_EQ(mmioAscend(m_h, &list, 0), 0u);

  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(m_h, &data, &riff, MMIO_FINDCHUNK), 0u);
  EXPECT_EQ(data.cksize, 20000u);
  // Descending leaves the position at the first data byte.
  EXPECT_EQ(mmioSeek(m_h, 0, SEEK_CUR), static_cast<LONG>(data.dwDataOffset));

  // Offset 12 is just past the RIFF header and form type, so the search covers every top-level
  // chunk up to the RIFF end.
  ASSERT_EQ(mmioSeek(m_h, 12, SEEK_SET), 12);
  MMCKINFO missing{};
  missing.ckid = mmioFOURCC('n', 'o', 'n', 'e');
  EXPECT_EQ(mmioDescend(m_h, &missing, &riff, MMIO_FINDCHUNK), UINT(MMIOERR_CHUNKNOTFOUND));
}

TEST_P(MmioTest, SeekStaysInsideTheData) {
  LONG size = static_cast<LONG>(m_bytes.size());
  EXPECT_EQ(mmioSeek(m_h, 0, SEEK_END), size);
  EXPECT_EQ(mmioSeek(m_h, -4, SEEK_CUR), size - 4);
  // Seeking past the end, before the start, or from an unknown origin (9) each returns -1.
  EXPECT_EQ(mmioSeek(m_h, 1, SEEK_END), -1);
  EXPECT_EQ(mmioSeek(m_h, -1, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(m_h, 0, 9), -1);
  EXPECT_EQ(mmioSeek(m_h, 0, SEEK_CUR), size - 4);  // a refused seek leaves the place
  char tail[8];
  // Four bytes remain at size - 4, so a read of 8 returns 4, then 0.
  EXPECT_EQ(mmioRead(m_h, tail, 8), 4);
  EXPECT_EQ(mmioRead(m_h, tail, 8), 0);
}

TEST_P(MmioTest, DirectBufferAccessWalksTheWholeFile) {
  ASSERT_EQ(mmioSeek(m_h, 0, SEEK_SET), 0);
  MMIOINFO info;
  ASSERT_EQ(mmioGetInfo(m_h, &info, 0), 0u);
  std::string copy;
  // Steps of 777 bytes end partway through buffers, so refills start from partly used buffers. The
  // sample is 20054 bytes, about 26 steps, well under the guard of 1000.
  for (int guard = 0; guard < 1000 && copy.size() < m_bytes.size(); ++guard) {
    if (info.pchNext == info.pchEndRead) {
      ASSERT_EQ(mmioAdvance(m_h, &info, MMIO_READ), 0u);
      // An advance that adds no bytes means the end of the data.
      if (info.pchNext == info.pchEndRead) break;
    }
    size_t n = std::min<size_t>(static_cast<size_t>(info.pchEndRead - info.pchNext), 777);
    copy.append(info.pchNext, n);
    info.pchNext += n;
  }
  EXPECT_EQ(copy, m_bytes);
  ASSERT_EQ(mmioAdvance(m_h, &info, MMIO_READ), 0u);
  EXPECT_EQ(info.pchNext, info.pchEndRead);  // nothing after the end
  // Handing the info back moves the file position to where `pchNext` points.
  ASSERT_EQ(mmioSetInfo(m_h, &info, 0), 0u);
  EXPECT_EQ(mmioSeek(m_h, 0, SEEK_CUR), static_cast<LONG>(m_bytes.size()));
  MMIOINFO bad = info;
  // A pointer beyond the read end is refused.
  bad.pchNext = info.pchEndRead + 1;
  EXPECT_NE(mmioSetInfo(m_h, &bad, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, MmioTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "Memory" : "File"; });

TEST(Mmio, OpenFailuresSayWhy) {
  MMIOINFO info{};
  EXPECT_EQ(mmioOpenA(const_cast<LPSTR>("/no/such/file.wav"), &info, MMIO_READ), nullptr);
  // The reason for a failed open comes back in `wErrorRet`.
  EXPECT_EQ(info.wErrorRet, UINT(MMIOERR_FILENOTFOUND));
  info = MMIOINFO{};
  info.fccIOProc = FOURCC_MEM;
  EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr);  // no memory block
  EXPECT_EQ(mmioOpenA(const_cast<LPSTR>("x"), nullptr, MMIO_CREATE | MMIO_WRITE), nullptr);
  MMIOINFO out;
  EXPECT_NE(mmioGetInfo(nullptr, &out, 0), 0u);
  char b[4];
  EXPECT_EQ(mmioRead(nullptr, b, 4), -1);
}

TEST(Mmio, ChunkLargerThanItsFileStopsAtTheEnd) {
  std::string bytes = "RIFF";
  Put32(bytes, 1000000);
  bytes += "WAVE";
  bytes += "data";
  // The data chunk claims almost 2 GB, but only 4 bytes follow its header, which ends at offset
  // 20.
  Put32(bytes, 0x7FFFFFF0);
  bytes += "abcd";
  MMIOINFO info{};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = bytes.data();
  info.cchBuffer = static_cast<LONG>(bytes.size());
  HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
  ASSERT_TRUE(h);
  MMCKINFO riff{}, data{}, next{};
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), 0u);
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), 0u);
  EXPECT_EQ(mmioAscend(h, &data, 0), 0u);
  // Ascending stops at the real end (24 bytes), not at offset plus the claimed size.
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), static_cast<LONG>(bytes.size()));
  next.ckid = mmioFOURCC('m', 'o', 'r', 'e');
  EXPECT_EQ(mmioDescend(h, &next, &riff, MMIO_FINDCHUNK), UINT(MMIOERR_CHUNKNOTFOUND));
  mmioClose(h, 0);
}

// Offsets are 32-bit: a 3 GB file (sparse here) reads as its first 2 GB,
// where its chunks are found and every offset can be reached.
TEST(Mmio, FileOfMoreThan2GBIsReadToItsFirst2GB) {
  const std::string path = MakeTestDir("large") + "large.wav";
  std::string bytes = "RIFF";
  Put32(bytes, 0xFFFFFFF0);
  bytes += "WAVE";
  bytes += "data";
  Put32(bytes, 0xFFFFFFE0);
  WriteWholeFile(path, bytes);
  // Extending the file to 3 GiB adds zero bytes after the header.
  ASSERT_EQ(truncate(path.c_str(), 3ll << 30), 0);
  HMMIO h = mmioOpenA(const_cast<LPSTR>(path.c_str()), nullptr, MMIO_ALLOCBUF | MMIO_READ);
  ASSERT_TRUE(h);
  MMCKINFO riff{}, data{};
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), 0u);
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  EXPECT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), 0u);
  // The end is reported as 0x7FFFFFFF, the largest LONG.
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 0x7FFFFFFF);
  EXPECT_EQ(mmioSeek(h, 1 << 30, SEEK_SET), 1 << 30);
  // The buffer is preset to ones, so the read must overwrite it with the file's zeros.
  char zero[4] = {1, 1, 1, 1};
  EXPECT_EQ(mmioRead(h, zero, 4), 4);
  EXPECT_EQ(std::string(zero, 4), std::string(4, '\0'));
  mmioClose(h, 0);
  unlink(path.c_str());
}

}  // namespace
