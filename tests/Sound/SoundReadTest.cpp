/*
 * Tests the two CSoundRead readers, CWaveSoundRead for RIFF/WAVE and COggSoundRead for Ogg Vorbis,
 * on files written into the test home folder and on built-in resources. Each test opens a source,
 * checks the WAVEFORMATEX and the GetSize byte counts, then reads in chunks, rewinds with Reset
 * and compares the bytes or, for Ogg, fits the decoded samples to the encoded sine. Failures are
 * checked through the exact line each reader appends to GlobalLog, searched only in text logged
 * after the call. Header bounds, non-regular paths, the in-memory Ogg callbacks and seeded byte
 * mutations cover malformed input.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Utils/Log.h"
#include "Engine/Sound/SoundRead.h"
#include "SoundTestFiles.h"
#include "TestSupport.h"

namespace {

// Samples 0, 1, 2, ... as 16-bit values.
std::string Ramp(size_t samples) {
  // 2500 samples give 5000 bytes. Rising values make any lost, doubled or shifted chunk show up in
  // a byte comparison.
  std::string s;
  for (size_t i = 0; i < samples; ++i) Put16(s, static_cast<uint16_t>(i));
  return s;
}

// Each call with the same name overwrites that file, so the loops below reuse one path.
std::string WriteTemp(const std::string &name, const std::string &bytes) {
  std::string path = TestHomeDir() + name;
  WriteWholeFile(path, bytes);
  return path;
}

// Reads until Read fails or returns 0 bytes. The guard caps the loop, so a reader that never
// reports an end fails the comparison instead of hanging.
std::string ReadAll(CSoundRead &r, DWORD chunk = 1000) {
  std::string out;
  std::vector<BYTE> buf(chunk);
  for (int guard = 0; guard < 100000; ++guard) {
    DWORD n = 0;
    if (FAILED(r.Read(chunk, buf.data(), &n)) || n == 0) break;
    out.append(reinterpret_cast<char *>(buf.data()), n);
  }
  return out;
}

TEST(WaveSoundRead, ReadsPcmWrittenHere) {
  std::string data = Ramp(2500);
  // The LIST chunk sits between fmt and data, so the reader must skip it while searching for the
  // data chunk.
  std::string path = WriteTemp("ramp.wav", Riff("WAVE", Chunk("fmt ", FmtBody(1, 1, 22050, 16)) +
                                                            Chunk("LIST", "INFOjunk") + Chunk("data", data)));
  CWaveSoundRead r;
  ASSERT_EQ(r.Open(0, path.c_str()), S_OK);
  WAVEFORMATEX f = r.GetFormat();
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 1);
  EXPECT_EQ(f.nSamplesPerSec, 22050u);
  EXPECT_EQ(f.nBlockAlign, 2);
  EXPECT_EQ(f.cbSize, 0);
  // GetSize reports the bytes still to read: 5000 at first, 4000 after 1000 are read, and 5000
  // again after Reset.
  EXPECT_EQ(r.GetSize(), 5000u);
  EXPECT_EQ(r.GetRemaining(), 0u);  // only zero / non-zero matters, and WAVE says zero

  std::vector<BYTE> buf(1000);
  DWORD n = 0;
  ASSERT_EQ(r.Read(1000, buf.data(), &n), S_OK);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(r.GetSize(), 4000u);
  ASSERT_EQ(r.Reset(), S_OK);
  EXPECT_EQ(r.GetSize(), 5000u);
  EXPECT_EQ(ReadAll(r, 3000), data);  // across many 8 KB I/O buffers
}

// A non-PCM tag (2) carries cbSize extra format bytes, here 2, which the reader keeps; for PCM the
// test above sees cbSize 0.
TEST(WaveSoundRead, NonPcmFormatKeepsItsExtraBytes) {
  std::string path = WriteTemp("adpcm.wav", Riff("WAVE", Chunk("fmt ", FmtBody(2, 1, 22050, 4, 2)) +
                                                             Chunk("data", std::string(100, '\1'))));
  CWaveSoundRead r;
  ASSERT_EQ(r.Open(0, path.c_str()), S_OK);
  WAVEFORMATEX f = r.GetFormat();
  EXPECT_EQ(f.wFormatTag, 2);
  EXPECT_EQ(f.cbSize, 2);
}

// Each case is a file that breaks at one step of parsing, paired with the log line that step
// writes.
TEST(WaveSoundRead, MalformedFilesFailWithTheirLogLine) {
  std::string good = Riff("WAVE", Chunk("fmt ", FmtBody(1, 1, 44100, 16)) + Chunk("data", Ramp(10)));
  // In "fmt cut short", 30 bytes minus 12 of RIFF header and 8 of chunk header leave 10 of the
  // 16-byte PCMWAVEFORMAT, so the read falls short. In "extra bytes missing", the fmt chunk states
  // a size of 20, larger than its body, so the reader looks for a cbSize word that is not there.
  struct Case {
    const char *name;
    std::string bytes;
    const char *line;
  } cases[] = {
      {"avi", Riff("AVI ", Chunk("fmt ", FmtBody(1, 1, 44100, 16))),
       "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"empty", "", "  ReadMMIO error: mmioDescend returned"},
      {"short fmt", Riff("WAVE", Chunk("fmt ", std::string(10, '\0'))),
       "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
      {"no fmt", Riff("WAVE", Chunk("data", Ramp(10))),
       "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned"},
      {"fmt cut short", good.substr(0, 30), "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n"},
      {"extra bytes missing", Riff("WAVE", Chunk("fmt ", FmtBody(2, 1, 22050, 4), 20)),
       "  ReadMMIO error: mmioRead returned != size of WORD\n"},
      {"no data", Riff("WAVE", Chunk("fmt ", FmtBody(1, 1, 44100, 16))),
       "  WaveStartDataRead error: mmioDescend returned"},
  };
  for (const Case &c : cases) {
    std::string path = WriteTemp("bad.wav", c.bytes);
    // Only log text written after this point is searched, so a line left by an earlier case cannot
    // satisfy this one.
    size_t before = GlobalLog.GetText().size();
    CWaveSoundRead r;
    EXPECT_EQ(r.Open(0, path.c_str()), E_FAIL) << c.name;
    EXPECT_NE(GlobalLog.GetText().find(c.line, before), std::string::npos) << c.name;
  }
  // A missing path already fails at mmioOpen.
  CWaveSoundRead r;
  EXPECT_EQ(r.Open(0, (TestHomeDir() + "missing.wav").c_str()), E_FAIL);
  EXPECT_NE(GlobalLog.GetText().find("  WaveOpenFile error: mmioOpen returned NULL\n"), std::string::npos);
}

// The data chunk states 0x7FFFFFF0 bytes but holds 200. The reader must size itself from what the
// file holds: 100 samples of 2 bytes.
TEST(WaveSoundRead, DataChunkLongerThanTheFileReadsWhatIsThere) {
  std::string path = WriteTemp("cut.wav", Riff("WAVE", Chunk("fmt ", FmtBody(1, 1, 44100, 16)) +
                                                           Chunk("data", Ramp(100), 0x7FFFFFF0)));
  CWaveSoundRead r;
  ASSERT_EQ(r.Open(0, path.c_str()), S_OK);
  EXPECT_EQ(r.GetSize(), 200u);
  EXPECT_EQ(ReadAll(r), Ramp(100));
}

// The current folder gets a real beep.wav at 8000 Hz, yet opening BEEP.WAV by name yields the
// built-in 44100 Hz resource of 22050 bytes, the same data id 7 opens. The upper-case name still
// finds the resource.
TEST(WaveSoundRead, ResourceWinsOverAFileOfTheSameName) {
  std::string dir = MakeTestDir("cwd");
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof(old)));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  WriteWholeFile("beep.wav", Riff("WAVE", Chunk("fmt ", FmtBody(1, 2, 8000, 8)) + Chunk("data", "abcd")));
  CWaveSoundRead byName, byId;
  HRESULT hr = byName.Open(0, "BEEP.WAV");
  HRESULT hrId = byId.Open(7, nullptr);
  // The old folder is restored before any assertion can return early, so later tests do not run in
  // the temporary folder.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(byName.GetFormat().nSamplesPerSec, 44100u);
  EXPECT_EQ(byName.GetSize(), 22050u);
  ASSERT_EQ(hrId, S_OK);
  EXPECT_EQ(byId.GetSize(), 22050u);
}

// After Close, Read fails and sets the count to 0, though it came in as 5.
TEST(WaveSoundRead, ReadAfterCloseFails) {
  CWaveSoundRead r;
  ASSERT_EQ(r.Open(0, "beep.wav"), S_OK);
  r.Close();
  std::vector<BYTE> buf(10);
  DWORD n = 5;
  EXPECT_EQ(r.Read(10, buf.data(), &n), E_FAIL);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(r.GetFormat().nSamplesPerSec, 44100u);  // the format stays
}

// What has the name of a sound but is no regular file is refused at once by
// both readers: a FIFO is not waited on (nothing may ever write to it), a
// device is not read, a socket and a folder are not opened. A link to a file
// is followed.
TEST(SoundReaders, OnlyRegularFilesAreOpened) {
  // CNoRegularFiles creates the entries that are not regular files; a symlink to a real file of
  // each kind is added to the list and must open.
  const std::string dir = MakeTestDir("no_regular_files");
  const CNoRegularFiles odd(dir);
  WriteWholeFile(dir + "tone.wav", PcmWave(1, 8000, 16, Ramp(800)));
  WriteWholeFile(dir + "tone.ogg", ResourceBytes("short_stereo.ogg"));
  // Each kind runs its own reader over every entry. The WAVE reader only reports the generic
  // mmioOpen failure, while the Ogg reader names the path and the reason.
  for (const std::string kind : {"wav", "ogg"}) {
    const std::string link = dir + "link." + kind;
    ASSERT_EQ(symlink((dir + "tone." + kind).c_str(), link.c_str()), 0);
    std::vector<std::string> names = odd.All();
    names.push_back(link);
    for (const std::string &path : names) {
      SCOPED_TRACE(path + " read as " + kind);
      std::unique_ptr<CSoundRead> reader;
      if (kind == "ogg")
        reader = std::make_unique<COggSoundRead>();
      else
        reader = std::make_unique<CWaveSoundRead>();
      const size_t before = GlobalLog.GetText().size();
      HRESULT hr = S_OK;
      // EndsWithinDespiteFifo runs the open with a limit of 60 and reports whether it returned, so
      // a reader blocked on the FIFO fails here instead of hanging the run.
      EXPECT_TRUE(EndsWithinDespiteFifo(odd.fifo, 60, [&] { hr = reader->Open(0, path.c_str()); }))
          << "the open waited";
      if (path == link) {
        EXPECT_EQ(hr, S_OK);
        continue;
      }
      EXPECT_EQ(hr, E_FAIL);
      const std::string line =
          kind == "ogg" ? "  CCOggSoundRead::Open error: \"" + path + "\" is not read: not a regular file\n"
                        : "  WaveOpenFile error: mmioOpen returned NULL\n";
      EXPECT_NE(GlobalLog.GetText().find(line, before), std::string::npos)
          << GlobalLog.GetText().substr(before);
    }
  }
}

// Opens `path` with a `Reader`: with no `refusal`, its format is read as
// `channels` at `rate`; with one, the open fails and the log gets that line.
template <class Reader>
void ExpectReadOrRefused(const std::string &path, unsigned channels, unsigned rate,
                         const std::string &refusal) {
  // An empty refusal means the open must succeed; a non-empty one must appear in the log written
  // during this call.
  const size_t before = GlobalLog.GetText().size();
  Reader r;
  if (refusal.empty()) {
    ASSERT_EQ(r.Open(0, path.c_str()), S_OK);
    EXPECT_EQ(r.GetFormat().nChannels, channels);
    EXPECT_EQ(r.GetFormat().nSamplesPerSec, rate);
    return;
  }
  EXPECT_EQ(r.Open(0, path.c_str()), E_FAIL);
  EXPECT_NE(GlobalLog.GetText().find(refusal, before), std::string::npos)
      << GlobalLog.GetText().substr(before);
}

// A header's channel count and sample rate are checked before anything is
// sized from them (1 to 8 channels, 1 Hz to 384 kHz), whatever the format.
TEST(WaveSoundRead, FormatBeyondTheBoundsIsRefused) {
  // Refused values lie just outside the bounds, including 0 and very large ones. The accepted rows
  // are the extremes, 8 channels at 384000 Hz and 1 channel at 1 Hz, plus a non-PCM tag inside the
  // bounds.
  const struct {
    uint16_t tag, channels;
    uint32_t rate;
    const char *problem;  // null: read
  } cases[] = {
      {1, 2, 0x7FFFFFFF, "a sample rate of 2147483647 Hz (1 Hz to 384 kHz are read)"},
      {1, 1, 384001, "a sample rate of 384001 Hz (1 Hz to 384 kHz are read)"},
      {1, 1, 0, "a sample rate of 0 Hz (1 Hz to 384 kHz are read)"},
      {1, 0, 44100, "0 channels (1 to 8 are read)"},
      {1, 9, 44100, "9 channels (1 to 8 are read)"},
      {2, 300, 22050, "300 channels (1 to 8 are read)"},
      {1, 8, 384000, nullptr},
      {1, 1, 1, nullptr},
      {2, 2, 22050, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate) + " Hz");
    const std::string path =
        WriteTemp("bounds.wav",
                  Riff("WAVE", Chunk("fmt ", FmtBody(c.tag, c.channels, c.rate, 16, c.tag == 1 ? -1 : 0)) +
                                   Chunk("data", Ramp(64))));
    ExpectReadOrRefused<CWaveSoundRead>(
        path, c.channels, c.rate, c.problem ? std::string("  ReadMMIO error: ") + c.problem + "\n" : "");
  }
}

// The same bounds for an Ogg Vorbis stream, whose header may say up to 255
// channels and 2^32-1 samples a second.
TEST(OggSoundRead, FormatBeyondTheBoundsIsRefused) {
  // Each case rewrites the header of this valid mono file with its own channel count and rate, so
  // only the checked fields differ.
  const std::string mono = ResourceBytes("tone_mono22k.ogg");
  ASSERT_FALSE(mono.empty());
  const struct {
    uint8_t channels;
    uint32_t rate;
    const char *problem;  // null: read
  } cases[] = {
      {1, 0x7FFFFFFF, "a sample rate of 2147483647 Hz (1 Hz to 384 kHz are read)"},
      {1, 0xFFFFFFFF, "a sample rate of 4294967295 Hz (1 Hz to 384 kHz are read)"},
      {1, 384001, "a sample rate of 384001 Hz (1 Hz to 384 kHz are read)"},
      {9, 22050, "9 channels (1 to 8 are read)"},
      {255, 22050, "255 channels (1 to 8 are read)"},
      {8, 384000, nullptr},
      {1, 1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate) + " Hz");
    const std::string path = WriteTemp("bounds.ogg", OggWithHeader(mono, c.channels, c.rate));
    ExpectReadOrRefused<COggSoundRead>(
        path, c.channels, c.rate,
        c.problem ? "  CCOggSoundRead::Open error: \"" + path + "\" is not read: " + c.problem + "\n" : "");
  }
}

// The decoded tone must match the signal oggenc was given.
void ExpectSine(const std::string &pcm, int channels, int channel, double rate, double hz, double amplitude) {
  // dot/sqrt(norm·ref) is the cosine between decoded and expected samples, so above 0.995 the
  // shape and phase match. sqrt(norm/ref) is their RMS ratio, so within 5 % the amplitude matches.
  // The expected sine starts at phase 0 on the first frame, and channel selects one of the
  // interleaved channels.
  const int16_t *s = reinterpret_cast<const int16_t *>(pcm.data());
  size_t frames = pcm.size() / 2 / static_cast<size_t>(channels);
  double dot = 0, norm = 0, ref = 0;
  for (size_t i = 0; i < frames; ++i) {
    double want = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    double got = s[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    dot += want * got;
    norm += got * got;
    ref += want * want;
  }
  EXPECT_GT(dot / std::sqrt(norm * ref), 0.995);
  EXPECT_NEAR(std::sqrt(norm / ref), 1.0, 0.05);
}

// One second of 22050 Hz mono 16-bit sound is 22050 × 2 = 44100 bytes, which is also
// nAvgBytesPerSec.
TEST(OggSoundRead, DecodesAnOggencFileToTheExpectedPcm) {
  COggSoundRead r;
  ASSERT_EQ(r.Open(0, "tone_mono22k.ogg"), S_OK);
  WAVEFORMATEX f = r.GetFormat();
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 1);
  EXPECT_EQ(f.nSamplesPerSec, 22050u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.nBlockAlign, 2);
  EXPECT_EQ(f.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(r.GetSize(), 44100u);  // exactly the 22050 samples given to the encoder
  EXPECT_NEAR(r.GetTotalTime(), 1.0, 1e-6);
  std::string pcm = ReadAll(r, 4000);
  EXPECT_EQ(pcm.size(), 44100u);
  ExpectSine(pcm, 1, 0, 22050, 440, 10000);
  EXPECT_EQ(r.GetRemaining(), 0u);
}

// 352800 bytes is 2 s of 44100 Hz 16-bit stereo at 176400 bytes a second. Two full 40960-byte
// reads leave 352800 - 81920 = 270880 for ReadAll. After that, Read still returns S_OK with 0
// bytes, and Reset brings back the same first 4096 bytes.
TEST(OggSoundRead, StereoChunksEndAndRewind) {
  COggSoundRead r;
  ASSERT_EQ(r.Open(0, "long_stereo.ogg"), S_OK);
  EXPECT_EQ(r.GetSize(), 352800u);
  std::vector<BYTE> buf(40960);
  DWORD n = 0;
  ASSERT_EQ(r.Read(40960, buf.data(), &n), S_OK);
  std::string first(reinterpret_cast<char *>(buf.data()), 4096);
  ASSERT_EQ(r.Read(40960, buf.data(), &n), S_OK);
  EXPECT_EQ(n, 40960u);  // mid-stream reads are exact
  EXPECT_NE(r.GetRemaining(), 0u);
  std::string rest = ReadAll(r, 40960);
  EXPECT_EQ(rest.size(), 352800u - 2 * 40960u);
  ASSERT_EQ(r.Read(40960, buf.data(), &n), S_OK);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(r.Reset(), S_OK);
  ASSERT_EQ(r.Read(4096, buf.data(), &n), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), n), first);
  r.Reset();
  std::string all = ReadAll(r, 40960);
  // The left channel carries 440 Hz and the right 660 Hz, so swapped or mixed channels fail.
  ExpectSine(all, 2, 0, 44100, 440, 8000);
  ExpectSine(all, 2, 1, 44100, 660, 8000);
}

// The resource's bytes are copied to a file, so the file path and the in-memory path decode the
// same stream.
TEST(OggSoundRead, FileAndResourceDecodeAlike) {
  std::string bytes;
  {
    HRSRC res = FindResourceA(nullptr, "short_stereo.ogg", RT_RCDATA);
    ASSERT_TRUE(res);
    const char *p = static_cast<const char *>(LockResource(LoadResource(nullptr, res)));
    bytes.assign(p, SizeofResource(nullptr, res));
  }
  std::string path = WriteTemp("copy.ogg", bytes);
  COggSoundRead fromFile, fromResource;
  ASSERT_EQ(fromFile.Open(0, path.c_str()), S_OK);
  ASSERT_EQ(fromResource.Open(0, "short_stereo.ogg"), S_OK);
  EXPECT_EQ(ReadAll(fromFile), ReadAll(fromResource));
}

// One reader goes through three failing opens and holds no stream afterwards, so Read must fail
// and zero the count, and GetRemaining must be 0.
TEST(OggSoundRead, BadSourcesFailWithTheirLogLine) {
  COggSoundRead r;
  size_t before = GlobalLog.GetText().size();
  EXPECT_EQ(r.Open(0, (TestHomeDir() + "missing.ogg").c_str()), E_FAIL);
  EXPECT_NE(GlobalLog.GetText().find("  CCOggSoundRead::Open error: fopen call failed\n", before),
            std::string::npos);
  // An empty name fails as well.
  EXPECT_EQ(r.Open(0, ""), E_FAIL);
  std::string path = WriteTemp("text.ogg", "This is not an Ogg stream at all, only some text.");
  before = GlobalLog.GetText().size();
  EXPECT_EQ(r.Open(0, path.c_str()), E_FAIL);
  EXPECT_NE(GlobalLog.GetText().find("  CCOggSoundRead::Open error: ov_open returned -", before),
            std::string::npos);
  std::vector<BYTE> buf(100);
  DWORD n = 1;
  EXPECT_NE(r.Read(100, buf.data(), &n), S_OK);  // never opened
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(r.GetRemaining(), 0u);
}

// TMemSource holds data, size and position. Traced: 40 from start gives 40, +10 gives 50, -20
// gives 30, end gives 100, end-1 gives 99. End+1, -1 from start and -100 from 99 are refused and
// keep 99. Start gives 0, and then 101 and the unknown origin 7 are refused and keep 0. The
// position may equal the size but never pass it or fall below 0.
TEST(OggSoundRead, MemorySeekHonoursOriginAndRefusesOutsidePositions) {
  unsigned char data[100] = {};
  COggSoundRead::TMemSource src{data, sizeof(data), 0};
  struct Case {
    ogg_int64_t offset;
    int whence;
    int result;
    long position;
  } cases[] = {
      {40, SEEK_SET, 0, 40}, {10, SEEK_CUR, 0, 50},  {-20, SEEK_CUR, 0, 30}, {0, SEEK_END, 0, 100},
      {-1, SEEK_END, 0, 99}, {1, SEEK_END, -1, 99},  {-1, SEEK_SET, -1, 99}, {-100, SEEK_CUR, -1, 99},
      {0, SEEK_SET, 0, 0},   {101, SEEK_SET, -1, 0}, {0, 7, -1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OggMemSeek(&src, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
    EXPECT_EQ(OggMemTell(&src), c.position) << c.offset << " " << c.whence;
  }
  unsigned char out[64];
  // From position 90 only 10 of the 64 requested bytes remain; at the end a read returns 0.
  src.nPos = 90;
  EXPECT_EQ(OggMemRead(out, 1, 64, &src), 10u);
  EXPECT_EQ(OggMemRead(out, 1, 64, &src), 0u);
}

// Deterministic byte mutations of valid files: each must open and read, or
// fail, without crashing or reading without end.
struct Mutator {
  // A linear congruential generator, so a fixed salt gives the same mutations on every run. Next
  // drops the low 8 bits, which repeat with a short period in this kind of generator.
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // Applies 1 to 8 edits, each one of four: replace a byte, flip one bit, cut the string at that
  // byte, or set up to 4 bytes to 0xFF, fewer near the end. A cut can empty the string, which ends
  // the edits because the next position would be taken modulo zero.
  std::string Mutate(std::string s) {
    if (s.empty()) return s;
    int edits = 1 + static_cast<int>(Next() % 8);
    for (int i = 0; i < edits; ++i) {
      size_t at = Next() % s.size();
      switch (Next() % 4) {
        case 0:
          s[at] = static_cast<char>(Next());
          break;
        case 1:
          s[at] ^= static_cast<char>(1 << (Next() % 8));
          break;
        case 2:
          s.resize(at);
          break;
        default:
          std::memset(&s[at], 0xFF, std::min<size_t>(4, s.size() - at));
          break;
      }
      if (s.empty()) break;
    }
    return s;
  }
};

// One reader is reused for every round, so Close after each round must leave it ready for the next
// Open. An opened file is read in at most 200 chunks of 100000 bytes, then Reset checks rewinding
// a damaged stream.
void Fuzz(CSoundRead &reader, const std::string &seed, const char *name, int rounds, uint32_t salt) {
  Mutator m{salt};
  for (int i = 0; i < rounds; ++i) {
    std::string path = WriteTemp(name, m.Mutate(seed));
    if (SUCCEEDED(reader.Open(0, path.c_str()))) {
      std::vector<BYTE> buf(100000);
      uint64_t total = 0;
      for (int k = 0; k < 200; ++k) {
        DWORD n = 0;
        if (FAILED(reader.Read(100000, buf.data(), &n)) || n == 0) break;
        total += n;
      }
      EXPECT_LE(total, 64u << 20);
      reader.Reset();
    }
    reader.Close();
  }
}

// After 400 mutated files, each truncation to fewer than 60 bytes is opened; any that opens must
// not yield more bytes than the whole file.
TEST(SoundReadFuzz, MutatedWaveFiles) {
  std::string seed = Riff("WAVE", Chunk("fmt ", FmtBody(1, 2, 44100, 16)) + Chunk("LIST", "INFOabcd") +
                                      Chunk("data", Ramp(3000)));
  CWaveSoundRead r;
  Fuzz(r, seed, "fuzz.wav", 400, 1);
  for (size_t cut = 0; cut < 60; ++cut) {
    std::string path = WriteTemp("cut.wav", seed.substr(0, cut));
    CWaveSoundRead c;
    if (SUCCEEDED(c.Open(0, path.c_str()))) {
      EXPECT_LE(ReadAll(c).size(), seed.size());
    }
  }
}

// The Ogg seed is the built-in short_stereo.ogg; salt 2 gives a different mutation sequence from
// the WAVE test.
TEST(SoundReadFuzz, MutatedOggFiles) {
  HRSRC res = FindResourceA(nullptr, "short_stereo.ogg", RT_RCDATA);
  ASSERT_TRUE(res);
  std::string seed(static_cast<const char *>(LockResource(LoadResource(nullptr, res))),
                   SizeofResource(nullptr, res));
  COggSoundRead r;
  Fuzz(r, seed, "fuzz.ogg", 300, 2);
}

}  // namespace
