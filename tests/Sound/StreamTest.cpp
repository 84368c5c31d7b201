#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>

#include "Engine/Sound/SoundStream.h"
#include "SoundTestFiles.h"
#include "SoundTestSupport.h"

using namespace wavecapture;

namespace {

bool WaitUntil(const std::function<bool()> &done, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    SleepMs(10);
  }
  return done();
}

std::string WriteToneWave(const std::string &name, double seconds) {
  std::string path = TestHomeDir() + name;
  WriteWholeFile(path, MonoWaveBytes(Tone(44100, seconds, 440, 9000), 44100));
  return path;
}

class StreamTest : public SoundDeviceTest {};

TEST_F(StreamTest, RingReportsFreeSpaceAndWrapsWrites) {
  DirectSoundStream ring;
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_FALSE(ring.Create(nullptr, f));
  ASSERT_TRUE(ring.Create(g_pDS, f));
  EXPECT_EQ(ring.GetAvailableSize(), 529200u);  // play cursor on the write position: all free
  std::vector<BYTE> data(300000, 0);
  ASSERT_TRUE(ring.AddSoundData(data.data(), 300000));
  EXPECT_EQ(ring.GetAvailableSize(), 229200u);
  EXPECT_FALSE(ring.AddSoundData(data.data(), 300000));
  EXPECT_TRUE(LogContains("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"));
  ASSERT_TRUE(ring.Play());
  SleepMs(1000);
  ASSERT_GT(ring.GetAvailableSize(), 300000u);
  ASSERT_TRUE(ring.AddSoundData(data.data(), 300000));  // passes the end of the ring
  EXPECT_EQ(ring.GetTotalWritten(), 600000u);
  EXPECT_TRUE(ring.IsPlaying());
  EXPECT_TRUE(ring.Stop());
  EXPECT_FALSE(ring.Stop());
  EXPECT_EQ(ring.GetAvailableSize(), 529200u);
}

TEST_F(StreamTest, RingStopsItselfWhenEverythingWasPlayed) {
  DirectSoundStream ring;
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  ASSERT_TRUE(ring.Create(g_pDS, f));
  std::vector<BYTE> data(44100, 0);  // a quarter of a second
  ASSERT_TRUE(ring.AddSoundData(data.data(), 44100));
  ASSERT_TRUE(ring.Play());
  EXPECT_FALSE(ring.IsFinished());
  ASSERT_TRUE(WaitUntil([&] { return ring.IsFinished(); }, 3000));
  EXPECT_FALSE(ring.IsPlaying());
}

TEST_F(StreamTest, OggTrackPlaysToItsEnd) {
  {
    COggStream ogg;
    ASSERT_TRUE(ogg.Init());
    ASSERT_TRUE(ogg.Open(0, "short_stereo.ogg"));
    ASSERT_TRUE(ogg.Play(false));
    EXPECT_TRUE(ogg.IsPlaying());  // the two pre-filled chunks hold the whole track
    ASSERT_TRUE(WaitUntil([&] { return !ogg.IsPlaying(); }, 3000));
    EXPECT_EQ(ogg.GetState(), COggStream::kStopped);
  }
  Capture cap = FinishCapture();
  EXPECT_NEAR(LoudSeconds(cap.left, cap.rate, 1000), 0.3, 0.06);
}

TEST_F(StreamTest, LoopedOggTrackHasNoGapBetweenLoops) {
  {
    COggStream ogg;
    ASSERT_TRUE(ogg.Init());
    ASSERT_TRUE(ogg.Open(0, "short_stereo.ogg"));
    ASSERT_TRUE(ogg.Play(true));
    SleepMs(1500);
    EXPECT_TRUE(ogg.IsPlaying());
    EXPECT_EQ(ogg.GetState(), COggStream::kLooping);
    ASSERT_TRUE(ogg.Stop());
    EXPECT_FALSE(ogg.IsPlaying());
    SleepMs(100);
  }
  Capture cap = FinishCapture();
  auto bursts = BurstRanges(BlockLevels(cap.left, cap.rate), 1000);
  ASSERT_EQ(bursts.size(), 1u);  // one continuous sound: no silence at the loop points
  EXPECT_NEAR(static_cast<double>(bursts[0].second - bursts[0].first) / 100.0, 1.5, 0.15);
}

TEST_F(StreamTest, LongTrackRestartsWhenPlayedAgain) {
  COggStream ogg;
  ASSERT_TRUE(ogg.Init());
  ASSERT_TRUE(ogg.Open(0, "long_stereo.ogg"));
  EXPECT_NEAR(ogg.GetDuration(), 2.0, 1e-6);
  ASSERT_TRUE(ogg.Play(false));
  SleepMs(1500);
  ASSERT_TRUE(ogg.IsPlaying());
  // Played again near its end, the 2 s track starts over: a second later it
  // still plays, where the first play would have ended.
  ASSERT_TRUE(ogg.Play(false));
  SleepMs(1000);
  EXPECT_TRUE(ogg.IsPlaying());
  ASSERT_TRUE(WaitUntil([&] { return !ogg.IsPlaying(); }, 3000));
}

// The decoder runs up to the ring's three seconds ahead of the speakers; the
// position is what has been heard, never more than the time since Play.
TEST_F(StreamTest, OggPositionIsWhatHasBeenHeard) {
  COggStream ogg;
  ASSERT_TRUE(ogg.Init());
  ASSERT_TRUE(ogg.Open(0, "long_stereo.ogg"));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ogg.Play(false));
  auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  SleepMs(100);
  double before = since();
  double position = ogg.GetPosition();
  EXPECT_LE(position, since() + 0.02);
  EXPECT_GE(position, before - 0.2);
  SleepMs(600);
  before = since();
  position = ogg.GetPosition();
  EXPECT_LE(position, since() + 0.02);
  EXPECT_GE(position, std::min(before, 2.0) - 0.2);
  ASSERT_TRUE(WaitUntil([&] { return !ogg.IsPlaying(); }, 4000));
}

TEST_F(StreamTest, PlayWithoutReaderFailsAndLeavesTheLockFree) {
  COggStream ogg;
  ASSERT_TRUE(ogg.Init());
  EXPECT_FALSE(ogg.Open(0, "no-such-track.ogg"));
  EXPECT_TRUE(LogContains("m_pOggStream->Open FAILED: 80004005\n"));
  EXPECT_FALSE(ogg.Play(false));
  auto other = std::async(std::launch::async, [&] { return ogg.Stop(); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

TEST_F(StreamTest, LoopedTrackKeepsPlayingAfterHours) {
  COggStream ogg;
  ASSERT_TRUE(ogg.Init());
  ASSERT_TRUE(ogg.Open(0, "long_stereo.ogg"));
  ASSERT_TRUE(ogg.Play(true));
  SleepMs(200);
  ogg.GetSoundStream()->SimulatePlayedTime(2 * 3600.0);
  SleepMs(300);
  EXPECT_TRUE(ogg.IsPlaying());
  EXPECT_TRUE(ogg.GetSoundStream()->IsPlaying());
  ogg.GetSoundStream()->SimulatePlayedTime(6 * 3600.0);  // past 4 GB of PCM written
  SleepMs(300);
  EXPECT_GT(ogg.GetSoundStream()->GetTotalWritten(), 0x100000000ull);
  EXPECT_TRUE(ogg.IsPlaying());
  EXPECT_TRUE(ogg.GetSoundStream()->IsPlaying());
}

TEST_F(StreamTest, DirectShowPlaysWaveAndOggFiles) {
  std::string wave = WriteToneWave("tone.wav", 0.3);
  DirectShowObject ds;
  ASSERT_TRUE(ds.Init());
  ASSERT_TRUE(ds.Open(wave.c_str()));
  EXPECT_NEAR(ds.GetDuration(), 0.3f, 1e-3);
  ASSERT_TRUE(ds.SetVolume(50));
  EXPECT_EQ(ds.GetVolume(), 50u);
  ASSERT_TRUE(ds.Play(false));
  EXPECT_TRUE(ds.IsPlaying());
  ASSERT_TRUE(WaitUntil([&] { return !ds.IsPlaying(); }, 3000));  // stopped and parked at the end
  EXPECT_NEAR(ds.GetCurrentPosition(), 0.0f, 1e-3);

  std::string text = TestHomeDir() + "notes.mp3";
  WriteWholeFile(text, "not a sound at all");
  DirectShowObject bad;
  ASSERT_TRUE(bad.Init());
  EXPECT_FALSE(bad.Open(text.c_str()));
  EXPECT_TRUE(LogContains("m_pGraphBuilder->RenderFile FAILED: 80040265\n"));
}

// The media graph checks what a header says before it sizes anything from
// it (at 2^31-1 samples a second each 50 ms chunk would take 400 MB): a file
// beyond the bounds is refused with one line naming it and why, whichever
// decoder reads it (its own for 8- and 16-bit WAVE of one or two channels,
// libsndfile for other WAVE files, libvorbisfile for Ogg).
TEST_F(StreamTest, MediaGraphRefusesFormatsBeyondTheBounds) {
  const std::string stereo = ResourceBytes("short_stereo.ogg"), mono = ResourceBytes("tone_mono22k.ogg");
  const std::string pcm(7200, '\0');
  const struct {
    const char *name;
    std::string bytes;
    const char *problem;  // null: played
  } cases[] = {
      {"rate.wav", PcmWave(2, 0x7FFFFFFF, 16, pcm),
       "a sample rate of 2147483647 Hz (1 Hz to 384 kHz are read)"},
      {"rate24.wav", PcmWave(2, 400000, 24, pcm), "a sample rate of 400000 Hz (1 Hz to 384 kHz are read)"},
      {"channels.wav", PcmWave(9, 44100, 16, pcm), "9 channels (1 to 8 are read)"},
      {"rate.ogg", OggWithHeader(stereo, 2, 0x7FFFFFFF),
       "a sample rate of 2147483647 Hz (1 Hz to 384 kHz are read)"},
      {"channels.ogg", OggWithHeader(mono, 9, 22050), "9 channels (1 to 8 are read)"},
      {"surround.ogg", OggWithHeader(mono, 6, 22050), "6 channels (1 or 2 are played from Ogg Vorbis)"},
      {"text.mp3", "not a sound at all", "no sound format that it reads"},
      {"fast.wav", PcmWave(2, 384000, 16, pcm), nullptr},
      {"six.wav", PcmWave(6, 48000, 16, pcm), nullptr},
      {"slow.wav", PcmWave(1, 1, 8, pcm), nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TestHomeDir() + c.name;
    WriteWholeFile(path, c.bytes);
    const size_t before = GlobalLog.GetText().size();
    DirectShowObject ds;
    ASSERT_TRUE(ds.Init());
    if (!c.problem) {
      EXPECT_TRUE(ds.Open(path.c_str())) << GlobalLog.GetText().substr(before);
      continue;
    }
    EXPECT_FALSE(ds.Open(path.c_str()));
    EXPECT_NE(
        GlobalLog.GetText().find("Media graph: \"" + path + "\" is not played: " + c.problem + "\n", before),
        std::string::npos)
        << GlobalLog.GetText().substr(before);
  }
}

// At 10 samples a second a 50 ms chunk is less than a sample: the graph
// decodes a sample at a time, and the track is heard for its 2 s.
TEST_F(StreamTest, MediaGraphPlaysATrackOfTenSamplesASecond) {
  const std::string path = TestHomeDir() + "slow.wav";
  std::string square;
  for (int i = 0; i < 20; ++i) square += static_cast<char>(i % 2 ? 0xE0 : 0x20);
  WriteWholeFile(path, PcmWave(1, 10, 8, square));
  {
    DirectShowObject ds;
    ASSERT_TRUE(ds.Init());
    ASSERT_TRUE(ds.Open(path.c_str()));
    EXPECT_NEAR(ds.GetDuration(), 2.0f, 1e-3);
    ASSERT_TRUE(ds.Play(false));
    ASSERT_TRUE(WaitUntil([&] { return !ds.IsPlaying(); }, 10000)) << "the track did not end";
  }
  Capture cap = FinishCapture();
  EXPECT_NEAR(LoudSeconds(cap.left, cap.rate, 1000), 2.0, 0.3);
}

// The fault at its size: a 2 GB sparse WAVE file whose header claims 2^31-1
// samples a second, given to the media graph in a child that may hold only
// 256 MB more than it has. It is refused before anything is sized from the
// header (50 ms at that rate would be 400 MB a chunk), and not played.
TEST(MediaGraphMemory, HugeRateFileIsRefusedWithinAMemoryLimit) {
  const std::string path = MakeTestDir("sparse") + "huge.wav";
  WriteWholeFile(path,
                 Riff("WAVE", Chunk("fmt ", FmtBody(1, 2, 0x7FFFFFFF, 16)) + Chunk("data", "", 0x7FFFFFD4)));
  ASSERT_EQ(truncate(path.c_str(), 1ll << 31), 0);
  int status = 0;
  ASSERT_TRUE(RunInBoundedChild(
      256ull << 20,
      [&] {
        wavecapture::UseWaveOutput();
        DirectShowObject ds;
        if (!ds.Init()) return 3;
        if (!ds.Open(path.c_str())) return 0;
        if (!ds.Play(false)) return 4;
        for (int i = 0; i < 2000 && ds.IsPlaying(); ++i) SleepMs(10);
        return 1;
      },
      status));
  unlink(path.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                            : "signal " + std::to_string(WTERMSIG(status)))
      << " (1: played, 42: out of memory)";
}

// A program of Debian's on PATH.
bool HaveProgram(const char *name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The pitch of the loud 10 ms blocks of a channel, from their zero crossings.
double LoudPitch(const std::vector<int16_t> &samples, int rate) {
  const size_t block = static_cast<size_t>(rate / 100);
  const std::vector<double> levels = BlockLevels(samples, rate);
  size_t crossings = 0, loud = 0;
  for (size_t b = 0; b < levels.size(); ++b) {
    if (levels[b] < 1000) continue;
    loud += block;
    for (size_t i = b * block + 1; i < (b + 1) * block && i < samples.size(); ++i)
      if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return loud ? crossings / 2.0 / (static_cast<double>(loud) / rate) : 0.0;
}

// MP3 and FLAC tracks, made here by Debian's encoders from a 440 Hz tone,
// play through the media graph like the WAVE and Ogg ones: their length, and
// the tone heard in full.
TEST_F(StreamTest, DirectShowPlaysMp3AndFlacTracks) {
  if (!HaveProgram("lame") || !HaveProgram("flac"))
    GTEST_SKIP() << "the lame and flac encoders are not installed";
  const std::string wave = WriteToneWave("encode.wav", 1.0);
  const std::string mp3 = TestHomeDir() + "tone.mp3", flac = TestHomeDir() + "tone.flac";
  ASSERT_EQ(std::system(("lame --quiet -b 192 '" + wave + "' '" + mp3 + "'").c_str()), 0);
  ASSERT_EQ(std::system(("flac --silent --force -o '" + flac + "' '" + wave + "'").c_str()), 0);
  for (const std::string &track : {mp3, flac}) {
    SCOPED_TRACE(track);
    DirectShowObject ds;
    ASSERT_TRUE(ds.Init());
    ASSERT_TRUE(ds.Open(track.c_str()));
    EXPECT_NEAR(ds.GetDuration(), 1.0f, 0.06f);
    ASSERT_TRUE(ds.Play(false));
    ASSERT_TRUE(WaitUntil([&] { return !ds.IsPlaying(); }, 10000)) << "the track did not end";
    SleepMs(200);  // a quiet gap between the two
  }
  Capture cap = FinishCapture();
  std::vector<double> bursts = Bursts(BlockLevels(cap.left, cap.rate), 1000);
  EXPECT_EQ(bursts.size(), 2u) << "one tone per track";
  EXPECT_NEAR(LoudSeconds(cap.left, cap.rate, 1000), 2.0, 0.15);
  EXPECT_NEAR(LoudPitch(cap.left, cap.rate), 440.0, 15.0);
}

TEST_F(StreamTest, LoopedDirectShowTrackRestartsAtEachEnd) {
  std::string wave = WriteToneWave("loop.wav", 0.25);
  {
    DirectShowObject ds;
    ASSERT_TRUE(ds.Init());
    ASSERT_TRUE(ds.Open(wave.c_str()));
    ASSERT_TRUE(ds.Play(true));
    SleepMs(900);
    EXPECT_TRUE(ds.IsPlaying());
    ASSERT_TRUE(ds.Play(true));  // a running graph is stopped and rewound first
    SleepMs(300);
    ASSERT_TRUE(ds.Stop());
    EXPECT_FALSE(ds.IsPlaying());
  }
  Capture cap = FinishCapture();
  EXPECT_GT(LoudSeconds(cap.left, cap.rate, 1000), 0.7);  // about 1.2 s, less the short gaps at the restarts
}

}  // namespace
