/*
 * Tests the DirectSound layer that plays through OpenAL Soft, either through the fixture or, for
 * device creation and the output limiter, in child processes. The fixture creates the device at
 * priority level with a 3D primary buffer and its listener. MakeBuffer and Get3D record what they
 * create in m_extra, and ReleaseAll releases it before the listener, the primary and the device.
 * Tests that judge sound play buffers, wait until they stop and pause so bursts stay apart, then
 * call ReleaseAll before reading and measuring the capture. ReleaseAll nulls each pointer, so
 * TearDown can call it again.
 */
#include <dsound.h>
#include <gtest/gtest.h>
#include <platform/dsound_test.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "WaveCapture.h"

using namespace wavecapture;

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// nBlockAlign and nAvgBytesPerSec are derived from the other fields: 2 channels of 16 bits give 4
// bytes per frame and 176400 bytes per second at 44100 Hz; cbSize stays 0.
WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

class DirectSoundTest : public testing::Test {
 protected:
  void SetUp() override {
    UseWaveOutput();
    ASSERT_EQ(DirectSoundCreate8(nullptr, &m_ds, nullptr), DS_OK);
    // Priority level is needed so that the primary buffer's SetFormat succeeds.
    ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    // The primary buffer is created with 3D control so that it can hand out the listener
    // interface.
    ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &m_primary, nullptr), DS_OK);
    ASSERT_EQ(m_primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void **>(&m_listener)),
              DS_OK);
  }
  void TearDown() override { ReleaseAll(); }

  // Releases in order of dependency: buffers and their 3D interfaces, then the listener, the
  // primary buffer and last the device. Each pointer is nulled, so a second call does nothing.
  void ReleaseAll() {
    for (IUnknown *&p : m_extra)
      if (p) p->Release(), p = nullptr;
    if (m_listener) m_listener->Release(), m_listener = nullptr;
    if (m_primary) m_primary->Release(), m_primary = nullptr;
    if (m_ds) m_ds->Release(), m_ds = nullptr;
  }

  // A mono 16-bit buffer holding `samples`, released at tear-down.
  IDirectSoundBuffer *MakeBuffer(const std::vector<int16_t> &samples, DWORD flags) {
    // The buffer holds exactly the given samples (2 bytes each); creating it fails the test if
    // DirectSound refuses, and null is returned.
    WAVEFORMATEX f = Pcm(1, 44100, 16);
    DSBUFFERDESC desc{};
    desc.dwSize = 36;
    desc.dwFlags = flags;
    desc.dwBufferBytes = static_cast<DWORD>(samples.size() * 2);
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer *b = nullptr;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    if (!b) return nullptr;
    void *p1, *p2;
    DWORD n1, n2;
    // Locking from 0 for the full size gets everything in the first part, so one memcpy of n1
    // bytes fills the buffer.
    EXPECT_EQ(b->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, samples.data(), n1);
    b->Unlock(p1, n1, p2, n2);
    // Kept in m_extra so that ReleaseAll releases it.
    m_extra.push_back(b);
    return b;
  }

  IDirectSound3DBuffer *Get3D(IDirectSoundBuffer *b) {
    IDirectSound3DBuffer *p = nullptr;
    EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void **>(&p)), DS_OK);
    // Recorded even when null; ReleaseAll skips null entries.
    m_extra.push_back(p);
    return p;
  }

  // Polls every 10 ms, ms/10 times (300 for 3000), and returns false if the buffer is still
  // playing at the end.
  bool WaitStopped(IDirectSoundBuffer *b, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      DWORD s = 0;
      b->GetStatus(&s);
      if (!(s & DSBSTATUS_PLAYING)) return true;
      SleepMs(10);
    }
    return false;
  }

  IDirectSound8 *m_ds = nullptr;
  IDirectSoundBuffer *m_primary = nullptr;
  IDirectSound3DListener8 *m_listener = nullptr;
  std::vector<IUnknown *> m_extra;
};

TEST(DirectSoundDevice, NoOutputDeviceFailsLikeNoSoundCard) {
  // The threadsafe style runs the death test in a freshly started child, so the environment change
  // below stays out of this process.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The child points OpenAL Soft at a backend that does not exist; creation must then return
  // DSERR_NODRIVER and clear the output pointer, which starts as a non-null dummy so that clearing
  // it can be seen.
  EXPECT_EXIT(
      {
        setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
        IDirectSound8 *ds = reinterpret_cast<IDirectSound8 *>(1);
        HRESULT hr = DirectSoundCreate8(nullptr, &ds, nullptr);
        std::exit(hr == DSERR_NODRIVER && ds == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Plays a tone of 20000 through a device in a process whose OpenAL Soft
// configuration turns the output limiter off; 0 when it was heard at its own
// level, unclipped.
int PlayWithoutALimiter() {
  // Each failing stage returns its own code (2 to 5), so the exit code shows where it stopped.
  UseWaveOutput(false);
  IDirectSound8 *ds = nullptr;
  if (DirectSoundCreate8(nullptr, &ds, nullptr) != DS_OK ||
      ds->SetCooperativeLevel(nullptr, DSSCL_NORMAL) != DS_OK)
    return 2;
  const std::vector<int16_t> tone = Tone(44100, 0.3, 440, 20000);
  WAVEFORMATEX f = Pcm(1, 44100, 16);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwBufferBytes = static_cast<DWORD>(tone.size() * 2);
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer *b = nullptr;
  void *p1, *p2;
  DWORD n1, n2, status = DSBSTATUS_PLAYING;
  if (ds->CreateSoundBuffer(&desc, &b, nullptr) != DS_OK ||
      b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER) != DS_OK)
    return 3;
  std::memcpy(p1, tone.data(), n1);
  b->Unlock(p1, n1, p2, n2);
  b->Play(0, 0, 0);
  for (int waited = 0; waited < 5000 && (status & DSBSTATUS_PLAYING); waited += 10) {
    SleepMs(10);
    b->GetStatus(&status);
  }
  SleepMs(150);
  b->Release();
  ds->Release();
  const Capture cap = ReadCapture();
  const std::vector<double> bursts = Bursts(BlockLevels(cap.left, cap.rate), 50);
  // The single tone must give exactly one burst.
  if (bursts.size() != 1) return 4;
  std::fprintf(stderr, "level %.0f, clipped %zu\n", bursts[0], cap.clipped);
  // The level must be within 6% of the tone's own RMS, 20000/sqrt 2, about 14142, so the output
  // gain was not applied, and no sample may have clipped.
  const bool own = std::fabs(bursts[0] / (20000 / std::sqrt(2.0)) - 1.0) < 0.06;
  return own && cap.clipped == 0 ? 0 : 5;
}

// A user's configuration can turn OpenAL Soft's output limiter off: the mix
// is then played at the buffers' own level, so that nothing clips, and the
// log says why.
TEST(DirectSoundDevice, WithoutAnOutputLimiterTheMixIsNotRaised) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The child's stderr must contain the log line that says the output has no limiter.
  EXPECT_EXIT(std::exit(PlayWithoutALimiter()), testing::ExitedWithCode(0),
              "DirectSound: the sound output has no limiter");
}

TEST_F(DirectSoundTest, EnumeratesTheOutputDevice) {
  std::vector<std::string> names;
  // Stores each device description and returns TRUE so that enumeration goes on to the next
  // device.
  auto cb = [](LPGUID, LPCSTR desc, LPCSTR, LPVOID ctx) -> BOOL {
    static_cast<std::vector<std::string> *>(ctx)->push_back(desc);
    return TRUE;
  };
  ASSERT_EQ(DirectSoundEnumerateA(cb, &names), DS_OK);
  // The primary driver entry comes first, followed by at least one real device.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "Primary Sound Driver");
}

TEST_F(DirectSoundTest, CapsAndSpeakerConfig) {
  DSCAPS caps{};
  caps.dwSize = 96;
  ASSERT_EQ(m_ds->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_SECONDARY16BIT);
  DWORD config = 0;
  ASSERT_EQ(m_ds->GetSpeakerConfig(&config), DS_OK);
  EXPECT_EQ(DSSPEAKER_CONFIG(config), DSSPEAKER_STEREO);
  // A dwSize that is too small is rejected instead of writing past the caller's struct.
  caps.dwSize = 10;
  EXPECT_EQ(m_ds->GetCaps(&caps), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, CreateSoundBufferChecksItsDescription) {
  struct Case {
    const char *what;
    WORD channels, bits;
    DWORD rate, bytes, flags;
    HRESULT expected;
  } cases[] = {
      {"mono 16-bit", 1, 16, 44100, 4410, DSBCAPS_CTRLVOLUME, DS_OK},
      {"stereo 8-bit", 2, 8, 22050, 1000, 0, DS_OK},
      {"3D stereo", 2, 16, 44100, 4000, DSBCAPS_CTRL3D, DSERR_INVALIDPARAM},
      {"3D mono", 1, 16, 44100, 4000, DSBCAPS_CTRL3D, DS_OK},
      {"24-bit", 1, 24, 44100, 3000, 0, DSERR_INVALIDPARAM},
      {"six channels", 6, 16, 44100, 1200, 0, DSERR_INVALIDPARAM},
      {"rate too low", 1, 16, 50, 1000, 0, DSERR_INVALIDPARAM},
      {"empty", 1, 16, 44100, 0, 0, DSERR_INVALIDPARAM},
      {"hardware", 1, 16, 44100, 1000, DSBCAPS_LOCHARDWARE, DSERR_INVALIDCALL},
  };
  // Each case states whether creation should succeed; the output pointer must be set exactly when
  // it does, and is released right away.
  for (const Case &c : cases) {
    WAVEFORMATEX f = Pcm(c.channels, c.rate, c.bits);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = c.flags;
    desc.dwBufferBytes = c.bytes;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer *b = nullptr;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << c.what;
    EXPECT_EQ(b != nullptr, c.expected == DS_OK) << c.what;
    if (b) b->Release();
  }
  WAVEFORMATEX f = Pcm(1, 44100, 16);
  // Format tag 2 is not PCM, so the format itself is refused.
  f.wFormatTag = 2;
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0, 1000, 0, &f, {}};
  IDirectSoundBuffer *b = nullptr;
  EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), DSERR_BADFORMAT);
  // A bad dwSize or a null description is refused before the format is looked at.
  desc.dwSize = 12;
  EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(m_ds->CreateSoundBuffer(nullptr, &b, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, LockSplitsAWriteAtTheEndOfTheBuffer) {
  // 500 silent samples make a 1000-byte buffer.
  IDirectSoundBuffer *b = MakeBuffer(std::vector<int16_t>(500), DSBCAPS_CTRLVOLUME);
  ASSERT_TRUE(b);
  void *p1, *p2;
  DWORD n1, n2;
  // 300 bytes from offset 900 run past the end: 100 bytes to the end, then 200 from the start.
  ASSERT_EQ(b->Lock(900, 300, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 100u);
  EXPECT_EQ(n2, 200u);
  // The second part begins at the start of the buffer, 900 bytes before the first part.
  EXPECT_EQ(static_cast<BYTE *>(p1) - static_cast<BYTE *>(p2), 900);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Lock(100, 200, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 200u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n2, 0u);
  // An offset equal to the size, or more bytes than the buffer holds, is refused.
  EXPECT_EQ(b->Lock(1000, 10, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  // With DSBLOCK_ENTIREBUFFER the offset and size are ignored and the whole 1000 bytes are
  // returned.
  ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(n1, 1000u);
}

TEST_F(DirectSoundTest, OneShotPlayEndsAndRewinds) {
  // 0.15 s at 44100 Hz, 2 bytes per sample, is 13230 bytes, the bound checked for the cursor
  // below.
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.15, 440, 8000), DSBCAPS_CTRLVOLUME);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  DWORD status = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), DWORD(DSBSTATUS_PLAYING));
  // The mixer thread moves the cursor; on a loaded machine it may start late.
  DWORD play = 0, write = 0;
  for (int waited = 0; waited < 3000 && play == 0; waited += 10) {
    SleepMs(10);
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  }
  EXPECT_GT(play, 0u);
  EXPECT_LT(play, 13230u);
  ASSERT_TRUE(WaitStopped(b, 3000));
  b->GetCurrentPosition(&play, nullptr);
  // After a one-shot ends, the play cursor goes back to 0.
  EXPECT_EQ(play, 0u);
}

TEST_F(DirectSoundTest, LoopedPlayKeepsGoingUntilStopped) {
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.1, 440, 8000), DSBCAPS_CTRLVOLUME);
  ASSERT_TRUE(b);
  // A 0.1 s buffer that loops must keep sounding until Stop.
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  SleepMs(350);
  DWORD status = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  ASSERT_EQ(b->Stop(), DS_OK);
  b->GetStatus(&status);
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
  SleepMs(100);
  ReleaseAll();
  Capture cap = ReadCapture();
  ASSERT_EQ(cap.rate, 44100);
  // 0.1 s of data looped for 0.35 s.
  double loud = LoudSeconds(cap.left, cap.rate, 1000);
  // 0.35 s of playing minus scheduling slack: more than 0.28 s loud shows the loop went on past
  // one pass, less than 0.5 s that Stop held.
  EXPECT_GT(loud, 0.28);
  EXPECT_LT(loud, 0.5);
}

// A machine with every core busy, and a caller that keeps using the buffers,
// must not be heard: the looped tone has no silent stretch.
TEST_F(DirectSoundTest, ALoadedMachineLeavesNoSilentGap) {
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.5, 440, 8000), DSBCAPS_CTRLVOLUME);
  // A second, silent buffer that is never played; it is only queried and changed, as a caller's
  // other buffers would be.
  IDirectSoundBuffer *other = MakeBuffer(std::vector<int16_t>(44100), DSBCAPS_CTRLVOLUME);
  ASSERT_TRUE(b && other);
  std::atomic<bool> stop{false};
  std::vector<std::thread> hogs;
  // At least four spinning threads, twice the core count, so every core stays busy.
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < 2 * cores; ++i)
    hogs.emplace_back([&stop] {
      // volatile keeps the loop from being optimised away; relaxed loads are enough because stop
      // only ends the loop.
      volatile unsigned long spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The caller asks about the buffers a thousand times a second, as a busy
  // frame loop might.
  while (std::chrono::steady_clock::now() < end) {
    DWORD play = 0;
    // Position queries and volume changes on both buffers must not stall the mixer.
    other->GetCurrentPosition(&play, nullptr);
    other->SetVolume(-100);
    b->GetCurrentPosition(&play, nullptr);
    SleepMs(1);
  }
  ASSERT_EQ(b->Stop(), DS_OK);
  stop = true;
  for (std::thread &t : hogs) t.join();
  ReleaseAll();
  Capture cap = ReadCapture();
  ASSERT_EQ(cap.rate, 44100);
  // BlockLevels gives one level per 10 ms block, which is how the counts below are turned into
  // milliseconds.
  const std::vector<double> levels = BlockLevels(cap.left, cap.rate);
  // Quiet blocks before the tone started and after it stopped are trimmed, so only the playing
  // span is searched for gaps.
  size_t first = 0, last = levels.size();
  while (first < levels.size() && levels[first] <= 1000) ++first;
  while (last > first && levels[last - 1] <= 1000) --last;
  // More than 250 blocks (2.5 s) of the 3 s tone must be inside the span.
  ASSERT_GT(last - first, 250u) << "about 3 s of tone expected, heard " << (last - first) * 10 << " ms";
  // run counts consecutive quiet blocks, gaps counts quiet stretches, quiet counts all quiet
  // blocks; for levels loud, quiet, quiet, loud, quiet this gives gaps 2, quiet 3, longest 2.
  size_t gaps = 0, quiet = 0, longest = 0, run = 0, firstGap = 0;
  for (size_t i = first; i < last; ++i) {
    if (levels[i] > 1000) {
      run = 0;
      continue;
    }
    ++quiet;
    // A stretch starts when run goes from 0 to 1; only the first stretch sets firstGap.
    if (run++ == 0 && gaps++ == 0) firstGap = i - first;
    longest = std::max(longest, run);
  }
  EXPECT_EQ(gaps, 0u) << quiet * 10 << " ms silent in " << gaps << " stretches, the longest " << longest * 10
                      << " ms, the first " << firstGap * 10 << " ms after the tone began";
}

// A streaming caller writes just ahead of the play cursor, into what the
// layer has already queued for OpenAL: the new bytes are what is heard.
TEST_F(DirectSoundTest, AWriteAheadOfThePlayCursorIsHeard) {
  // 4 s of silence is 352800 bytes, looped, so only the tone written later can be heard.
  IDirectSoundBuffer *b = MakeBuffer(std::vector<int16_t>(4 * 44100), DSBCAPS_CTRLVOLUME);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD play = 0;
  for (int waited = 0; waited < 5000 && play == 0; waited += 10) {
    SleepMs(10);
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  }
  ASSERT_GT(play, 0u) << "the play cursor never moved";
  // A cursor within the first 176400 bytes leaves room for the 0.2 s lead and 0.5 s of tone before
  // the end, so the lock does not wrap.
  ASSERT_LT(play, 2u * 88200) << "the play cursor should be in the buffer's first two seconds";
  // Half a second of tone from 0.2 s ahead of the cursor.
  const std::vector<int16_t> tone = Tone(44100, 0.5, 440, 8000);
  // 17640 bytes is 0.2 s at 88200 bytes per second; subtracting play % 2 keeps the offset on a
  // sample boundary.
  const DWORD at = play + 17640 - play % 2, bytes = static_cast<DWORD>(tone.size() * 2);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(at, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
  // The whole tone must land in the first part, as the room checked above allows.
  ASSERT_EQ(n1, bytes);
  std::memcpy(p1, tone.data(), n1);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  bool past = false;
  for (int waited = 0; waited < 10000 && !past; waited += 10) {
    SleepMs(10);
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    // The cursor must pass the tone's end plus 8820 bytes (0.1 s) so that all of it has played
    // before Stop.
    past = play > at + bytes + 8820;
  }
  ASSERT_TRUE(past) << "the play cursor never passed the written tone";
  ASSERT_EQ(b->Stop(), DS_OK);
  ReleaseAll();
  Capture cap = ReadCapture();
  ASSERT_EQ(cap.rate, 44100);
  EXPECT_NEAR(LoudSeconds(cap.left, cap.rate, 1000), 0.5, 0.06);
}

TEST_F(DirectSoundTest, SetCurrentPositionMovesTheCursor) {
  IDirectSoundBuffer *b = MakeBuffer(std::vector<int16_t>(4410), 0);
  ASSERT_TRUE(b);
  // 4410 samples make 8820 bytes; 4001 is not on a 2-byte sample boundary.
  ASSERT_EQ(b->SetCurrentPosition(4001), DS_OK);
  DWORD play = 0;
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 4000u);  // block aligned
  // A position equal to the size lies past the last byte.
  EXPECT_EQ(b->SetCurrentPosition(8820), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, VolumeIsHundredthsOfADecibel) {
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.25, 440, 10000), DSBCAPS_CTRLVOLUME);
  ASSERT_TRUE(b);
  // Volumes above 0 or below -10000 are out of range.
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  // DSBVOLUME_MIN is silence, so only the first three volumes give bursts.
  const LONG volumes[] = {0, -600, -2000, DSBVOLUME_MIN};
  for (LONG v : volumes) {
    ASSERT_EQ(b->SetVolume(v), DS_OK);
    LONG back = 1;
    b->GetVolume(&back);
    EXPECT_EQ(back, v);
    b->Play(0, 0, 0);
    ASSERT_TRUE(WaitStopped(b, 3000));
    SleepMs(150);
  }
  ReleaseAll();
  Capture cap = ReadCapture();
  std::vector<double> bursts = Bursts(BlockLevels(cap.left, cap.rate), 50);
  ASSERT_EQ(bursts.size(), 3u) << "-10000 must be silent";
  // -600 hundredths of a decibel is -6 dB, 10^(-600/2000), about 0.501; -2000 is -20 dB, 0.1.
  EXPECT_NEAR(bursts[1] / bursts[0], std::pow(10.0, -600 / 2000.0), 0.03);
  EXPECT_NEAR(bursts[2] / bursts[0], 0.1, 0.01);
}

// A buffer at full volume is heard at its own level (raised by the device's
// output gain), as DirectSound plays it: a mono buffer at the centre in both
// channels, a stereo buffer's channels each on its own side.
TEST_F(DirectSoundTest, FullVolumeKeepsTheBuffersLevel) {
  IDirectSoundBuffer *mono = MakeBuffer(Tone(44100, 0.3, 440, 10000), DSBCAPS_CTRLVOLUME);
  ASSERT_TRUE(mono);
  WAVEFORMATEX f = Pcm(2, 44100, 16);
  // The stereo buffer has the tone in the left channel only, like the music file in the DirectShow
  // tests.
  std::vector<int16_t> left = Tone(44100, 0.3, 440, 10000), frames(left.size() * 2, 0);
  for (size_t i = 0; i < left.size(); ++i) frames[2 * i] = left[i];
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_CTRLVOLUME;
  desc.dwBufferBytes = static_cast<DWORD>(frames.size() * 2);
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer *stereo = nullptr;
  ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &stereo, nullptr), DS_OK);
  m_extra.push_back(stereo);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(stereo->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
  std::memcpy(p1, frames.data(), n1);
  stereo->Unlock(p1, n1, p2, n2);
  // Played one after the other with a pause, so the capture holds a mono burst and then a stereo
  // burst.
  for (IDirectSoundBuffer *b : {mono, stereo}) {
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    ASSERT_TRUE(WaitStopped(b, 3000));
    SleepMs(150);
  }
  ReleaseAll();
  const std::vector<StereoBurst> bursts = StereoBursts(ReadCapture(), 50);
  ASSERT_EQ(bursts.size(), 2u);
  // 10000/sqrt 2, about 7071, is the tone's RMS; both buffers must reach that times the output
  // gain.
  const double full = 10000 / std::sqrt(2.0) * kOutputGain;
  EXPECT_NEAR(bursts[0].left / full, 1.0, 0.06) << "mono, left";
  EXPECT_NEAR(bursts[0].right / full, 1.0, 0.06) << "mono, right";
  EXPECT_NEAR(bursts[1].left / full, 1.0, 0.06) << "stereo, its left channel";
  EXPECT_LT(bursts[1].right / full, 0.06) << "stereo, nothing of the left channel on the right";
}

TEST_F(DirectSoundTest, ControlsNeedTheirCreationFlags) {
  IDirectSoundBuffer *b = MakeBuffer(std::vector<int16_t>(100), 0);
  ASSERT_TRUE(b);
  // A buffer created without DSBCAPS_CTRLVOLUME or DSBCAPS_CTRLFREQUENCY refuses those calls.
  EXPECT_EQ(b->SetVolume(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(b->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
  IDirectSound3DBuffer *p3d = nullptr;
  // Without DSBCAPS_CTRL3D the buffer has no 3D interface.
  EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void **>(&p3d)), E_NOINTERFACE);
  IDirectSoundBuffer *f = MakeBuffer(std::vector<int16_t>(100), DSBCAPS_CTRLFREQUENCY);
  EXPECT_EQ(f->SetFrequency(22050), DS_OK);
  DWORD hz = 0;
  f->GetFrequency(&hz);
  EXPECT_EQ(hz, 22050u);
  // Frequency 0 restores the format's own rate, 44100.
  EXPECT_EQ(f->SetFrequency(0), DS_OK);
  f->GetFrequency(&hz);
  EXPECT_EQ(hz, 44100u);
}

TEST_F(DirectSoundTest, ThreeDSoundToTheRightIsLouderOnTheRight) {
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.25, 440, 10000), DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
  ASSERT_TRUE(b);
  IDirectSound3DBuffer *p3d = Get3D(b);
  ASSERT_TRUE(p3d);
  // Listener looks along +z with +y up: +x is to its right.
  ASSERT_EQ(p3d->SetPosition(5, 0, 0, DS3D_IMMEDIATE), DS_OK);
  b->Play(0, 0, 0);
  ASSERT_TRUE(WaitStopped(b, 3000));
  SleepMs(150);
  ASSERT_EQ(p3d->SetPosition(-5, 0, 0, DS3D_IMMEDIATE), DS_OK);
  b->Play(0, 0, 0);
  ASSERT_TRUE(WaitStopped(b, 3000));
  SleepMs(150);
  ReleaseAll();
  Capture cap = ReadCapture();
  std::vector<StereoBurst> bursts = StereoBursts(cap, 30);
  ASSERT_EQ(bursts.size(), 2u);
  // The near ear must be more than three times louder than the far one.
  EXPECT_GT(bursts[0].right, 3 * bursts[0].left);
  EXPECT_GT(bursts[1].left, 3 * bursts[1].right);
}

TEST_F(DirectSoundTest, ListenerOrientationTurnsTheScene) {
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.25, 440, 10000), DSBCAPS_CTRL3D);
  IDirectSound3DBuffer *p3d = Get3D(b);
  ASSERT_TRUE(p3d);
  // Source ahead on +z; the listener turns to face -x, so +z is on its right.
  p3d->SetPosition(0, 0, 5, DS3D_IMMEDIATE);
  ASSERT_EQ(m_listener->SetOrientation(-1, 0, 0, 0, 1, 0, DS3D_IMMEDIATE), DS_OK);
  b->Play(0, 0, 0);
  ASSERT_TRUE(WaitStopped(b, 3000));
  SleepMs(100);
  ReleaseAll();
  Capture cap = ReadCapture();
  std::vector<StereoBurst> bursts = StereoBursts(cap, 30);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_GT(bursts[0].right, 3 * bursts[0].left);
}

TEST_F(DirectSoundTest, DistanceAttenuationFollowsMinimumDistanceAndRolloff) {
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.25, 440, 12000), DSBCAPS_CTRL3D);
  IDirectSound3DBuffer *p3d = Get3D(b);
  ASSERT_TRUE(p3d);
  // The first step, at the minimum distance, is the reference level; the later ratios match (min /
  // min(d, max))^rolloff: 2/4 = 0.5, (2/8)^2 = 1/16, 2/20 = 0.1.
  struct Step {
    float distance, rolloff;
  } steps[] = {{2, 1}, {4, 1}, {8, 2}, {100, 1}};
  ASSERT_EQ(p3d->SetMinDistance(2, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(p3d->SetMaxDistance(20, DS3D_IMMEDIATE), DS_OK);
  for (const Step &s : steps) {
    // The roll-off factor belongs to the listener and stays set until changed, so each step sets
    // it again before playing.
    ASSERT_EQ(m_listener->SetRolloffFactor(s.rolloff, DS3D_IMMEDIATE), DS_OK);
    p3d->SetPosition(0, 0, s.distance, DS3D_IMMEDIATE);
    b->Play(0, 0, 0);
    ASSERT_TRUE(WaitStopped(b, 3000));
    SleepMs(150);
  }
  ReleaseAll();
  Capture cap = ReadCapture();
  std::vector<double> bursts = Bursts(BlockLevels(cap.left, cap.rate), 20);
  ASSERT_EQ(bursts.size(), 4u);
  EXPECT_NEAR(bursts[1] / bursts[0], 0.5, 0.03);       // twice the minimum distance: -6 dB
  EXPECT_NEAR(bursts[2] / bursts[0], 1.0 / 16, 0.01);  // 4x with roll-off 2: (1/4)^2
  EXPECT_NEAR(bursts[3] / bursts[0], 0.1, 0.01);       // clamped at the maximum distance 20
}

TEST_F(DirectSoundTest, ListenerParametersRoundTripAndAreChecked) {
  DS3DLISTENER p{};
  p.dwSize = sizeof(p);
  ASSERT_EQ(m_listener->GetAllParameters(&p), DS_OK);
  // Defaults: distance and roll-off factors 1, facing +z with +y up.
  EXPECT_FLOAT_EQ(p.flDistanceFactor, 1.0f);
  EXPECT_FLOAT_EQ(p.flRolloffFactor, 1.0f);
  EXPECT_FLOAT_EQ(p.vOrientFront.z, 1.0f);
  EXPECT_FLOAT_EQ(p.vOrientTop.y, 1.0f);
  p.vPosition = D3DVECTOR{1, 2, 3};
  // The struct round-trips, so a Doppler factor of 0 is a valid value.
  p.flDopplerFactor = 0;
  ASSERT_EQ(m_listener->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
  D3DVECTOR v{};
  m_listener->GetPosition(&v);
  EXPECT_FLOAT_EQ(v.z, 3.0f);
  // A roll-off factor of 11 and a distance factor of 0 are out of range.
  EXPECT_EQ(m_listener->SetRolloffFactor(11, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(m_listener->SetDistanceFactor(0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  p.dwSize = 20;
  EXPECT_EQ(m_listener->GetAllParameters(&p), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, PrimaryVolumeScalesEverything) {
  // The buffer has no volume control; only the primary buffer's volume changes between the three
  // plays.
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.25, 440, 10000), 0);
  LONG v = 1;
  ASSERT_EQ(m_primary->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, 0);
  b->Play(0, 0, 0);
  ASSERT_TRUE(WaitStopped(b, 3000));
  SleepMs(150);
  ASSERT_EQ(m_primary->SetVolume(-2000), DS_OK);
  b->Play(0, 0, 0);
  ASSERT_TRUE(WaitStopped(b, 3000));
  SleepMs(150);
  ASSERT_EQ(m_primary->SetVolume(DSBVOLUME_MIN), DS_OK);
  b->Play(0, 0, 0);
  ASSERT_TRUE(WaitStopped(b, 3000));
  SleepMs(100);
  ReleaseAll();
  Capture cap = ReadCapture();
  std::vector<double> bursts = Bursts(BlockLevels(cap.left, cap.rate), 50);
  // DSBVOLUME_MIN on the primary silences the third play, so only two bursts remain.
  ASSERT_EQ(bursts.size(), 2u);
  // At primary volume 0 the level is the tone's RMS raised by the output gain.
  EXPECT_NEAR(bursts[0] / (10000 / std::sqrt(2.0) * kOutputGain), 1.0, 0.06) << "the device's output gain";
  EXPECT_NEAR(bursts[1] / bursts[0], 0.1, 0.01);
}

TEST_F(DirectSoundTest, PrimaryFormatNeedsPriorityLevel) {
  WAVEFORMATEX f = Pcm(2, 44100, 16);
  // Allowed because SetUp set priority level.
  EXPECT_EQ(m_primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX back{};
  ASSERT_EQ(m_primary->GetFormat(&back, sizeof(back), nullptr), DS_OK);
  EXPECT_EQ(back.nSamplesPerSec, 44100u);
  EXPECT_EQ(back.nBlockAlign, 4);
  // After dropping to normal level, a new primary buffer cannot set the format.
  ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  DSBUFFERDESC desc{sizeof(desc), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  IDirectSoundBuffer *normal = nullptr;
  ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &normal, nullptr), DS_OK);
  EXPECT_EQ(normal->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
  IDirectSound3DListener *l = nullptr;
  // This primary buffer was created without DSBCAPS_CTRL3D, so it has no listener.
  EXPECT_EQ(normal->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void **>(&l)), E_NOINTERFACE);
  normal->Release();
}

TEST_F(DirectSoundTest, LostBufferNeedsRestoreAndLosesItsData) {
  IDirectSoundBuffer *b = MakeBuffer(std::vector<int16_t>(100, 1234), 0);
  ASSERT_TRUE(b);
  // The test then expects Play, Lock and two Restore calls to fail with DSERR_BUFFERLOST before
  // the third Restore succeeds.
  PlatformDSoundTestLoseBuffer(b, 2);
  DWORD status = 0;
  b->GetStatus(&status);
  EXPECT_TRUE(status & DSBSTATUS_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
  void *p1, *p2;
  DWORD n1, n2;
  EXPECT_EQ(b->Lock(0, 200, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DS_OK);
  ASSERT_EQ(b->Lock(0, 200, &p1, &n1, &p2, &n2, 0), DS_OK);
  // The samples were 1234 before the loss; after Restore the data reads as zero.
  EXPECT_EQ(static_cast<int16_t *>(p1)[10], 0);
  b->Unlock(p1, n1, p2, n2);
}

TEST_F(DirectSoundTest, BuffersOutliveTheDeviceObject) {
  IDirectSoundBuffer *b = MakeBuffer(Tone(44100, 0.05, 440, 8000), 0);
  ASSERT_TRUE(b);
  // m_ds is nulled so that ReleaseAll skips it, while the buffer stays in m_extra.
  m_ds->Release();
  m_ds = nullptr;
  // The buffer must still play to its end with the device object already released.
  EXPECT_EQ(b->Play(0, 0, 0), DS_OK);
  EXPECT_TRUE(WaitStopped(b, 3000));
}

}  // namespace
