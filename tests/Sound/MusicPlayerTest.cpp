#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Utils/TimerTesting.h"
#include "SoundTestFiles.h"
#include "SoundTestSupport.h"

#include <chrono>

namespace {

// The player's fades follow the global clock; here it is the fixed-step clock.
class MusicPlayerTest : public SoundDeviceTest {
 protected:
  void SetUp() override {
    SoundDeviceTest::SetUp();
    ResetTimersForTesting();
    SetDebugTimerMode();
    At(0);
  }
  void TearDown() override {
    m_pPlayer.reset();
    ResetTimersForTesting();
    SoundDeviceTest::TearDown();
  }
  void At(float seconds) { GetGlobalRealTimer()->SetTime(seconds); }
  CMusicPlayer &Player(int beeps) {
    m_pPlayer = std::make_unique<CMusicPlayer>();
    for (int i = 0; i < beeps; ++i) EXPECT_TRUE(m_pPlayer->AddTrack("beep.wav", CMusicTrack::kWave, 0, 100));
    return *m_pPlayer;
  }
  UINT Volume(CMusicPlayer &p, size_t track) { return p.GetTrack(track)->GetVolume(); }

  std::unique_ptr<CMusicPlayer> m_pPlayer;
};

TEST_F(MusicPlayerTest, TracksStartSilentAndNothingRunsBeforePlay) {
  CMusicPlayer &p = Player(1);
  EXPECT_FALSE(p.UsesBass());
  // No external audio library exists here: nothing to say about it.
  EXPECT_FALSE(LogContains("bass library"));
  EXPECT_EQ(Volume(p, 0), 0u);
  EXPECT_EQ(p.GetCurrentTrack(), -1);
  p.Update();
  EXPECT_EQ(p.GetState(), 0);
  EXPECT_FALSE(p.AddTrack("no-such.wav", CMusicTrack::kWave, 0, 100));
  EXPECT_EQ(p.GetTrackCount(), 1u);
}

TEST_F(MusicPlayerTest, LoopedPlayWithoutFadeRunsInOneUpdate) {
  CMusicPlayer &p = Player(1);
  p.Play(true, false);
  EXPECT_EQ(p.GetState(), CMusicPlayer::kIdle);
  EXPECT_EQ(p.GetQueueLength(), 0u);
  EXPECT_EQ(p.GetPlayingTrack(), 0);
  EXPECT_EQ(Volume(p, 0), 100u);
  EXPECT_TRUE(p.GetTrack(0)->IsPlaying());
  p.Stop(true);  // idle after a looped start: nothing happens
  EXPECT_EQ(p.GetQueueLength(), 0u);
  EXPECT_TRUE(p.GetTrack(0)->IsPlaying());
}

TEST_F(MusicPlayerTest, PlaylistFadesInBetweenAndOut) {
  CMusicPlayer &p = Player(2);
  p.Play(false, true);
  EXPECT_EQ(p.GetState(), CMusicPlayer::kFadeIn);
  EXPECT_EQ(p.GetPlayingTrack(), 0);
  At(0.5f);
  p.Update();
  EXPECT_EQ(Volume(p, 0), 50u);
  At(1.0f);
  p.Update();  // the fade-in ends
  EXPECT_EQ(p.GetState(), CMusicPlayer::kIdle);
  p.Update();  // full volume; the track is shorter than the fade-out, so the wait ends at once
  EXPECT_EQ(Volume(p, 0), 100u);
  p.Update();
  EXPECT_EQ(p.GetState(), CMusicPlayer::kFadeOut);
  At(1.5f);
  p.Update();
  EXPECT_EQ(Volume(p, 0), 75u);
  At(2.5f);
  p.Update();
  EXPECT_EQ(Volume(p, 0), 25u);
  At(3.0f);
  p.Update();  // the fade-out ends
  p.Update();  // low volume, stop, next track
  EXPECT_EQ(Volume(p, 0), 0u);
  EXPECT_FALSE(p.GetTrack(0)->IsPlaying());
  EXPECT_EQ(p.GetCurrentTrack(), 1);
  EXPECT_EQ(p.GetPlayingTrack(), 1);
  EXPECT_EQ(p.GetState(), CMusicPlayer::kFadeIn);
  At(3.25f);
  p.Update();
  EXPECT_EQ(Volume(p, 1), 25u);
  for (float t = 3.5f; t <= 8.0f; t += 0.5f) {
    At(t);
    p.Update();
    p.Update();
  }
  EXPECT_EQ(p.GetPlayingTrack(), 0);  // after the last track the first follows
}

TEST_F(MusicPlayerTest, StopWithFadeWhileWaitingForTheEnd) {
  CMusicPlayer &p = Player(1);
  p.Play(false, false);
  ASSERT_EQ(p.GetState(), CMusicPlayer::kWaitEnd);
  p.Stop(true);
  EXPECT_EQ(p.GetState(), CMusicPlayer::kFadeOut);
  EXPECT_EQ(p.GetQueueLength(), 2u);  // low volume and stop; the rest of the sequence is gone
  At(2.5f);
  p.Update();
  p.Update();
  EXPECT_EQ(p.GetState(), CMusicPlayer::kIdle);
  EXPECT_EQ(p.GetPlayingTrack(), -1);
  EXPECT_EQ(p.GetQueueLength(), 0u);
  EXPECT_FALSE(p.GetTrack(0)->IsPlaying());
}

TEST_F(MusicPlayerTest, WaitEndsWhenTheTrackStops) {
  CMusicPlayer &p = Player(2);
  p.Play(false, false);
  ASSERT_EQ(p.GetState(), CMusicPlayer::kWaitEnd);
  SleepMs(400);  // the 0.25 s track ends
  p.Update();
  p.Update();
  EXPECT_EQ(p.GetPlayingTrack(), 1);
  EXPECT_EQ(p.GetState(), CMusicPlayer::kWaitEnd);
}

TEST_F(MusicPlayerTest, VolumeChangeDuringFadeInIsTheNewTarget) {
  CMusicPlayer &p = Player(1);
  p.Play(true, true);
  At(0.5f);
  p.SetVolume(60);
  p.Update();
  EXPECT_EQ(Volume(p, 0), 30u);
}

TEST_F(MusicPlayerTest, PlayingAnotherTrackStopsTheOneBefore) {
  CMusicPlayer &p = Player(2);
  p.Play(true, false);
  ASSERT_TRUE(p.GetTrack(0)->IsPlaying());
  p.NextTrack(true, false);
  EXPECT_FALSE(p.GetTrack(0)->IsPlaying());
  EXPECT_TRUE(p.GetTrack(1)->IsPlaying());
  EXPECT_EQ(p.GetPlayingTrack(), 1);
  p.Play(true, false);  // the same track again: restarted, still one playing
  EXPECT_FALSE(p.GetTrack(0)->IsPlaying());
  EXPECT_TRUE(p.GetTrack(1)->IsPlaying());
}

TEST_F(MusicPlayerTest, MuteReachesEveryTrack) {
  CMusicPlayer &p = Player(2);
  p.Play(true, false);
  p.ToggleMute();
  EXPECT_TRUE(p.GetTrack(0)->m_pSound->IsMuted());
  EXPECT_TRUE(p.GetTrack(1)->m_pSound->IsMuted());
  p.ToggleMute();
  EXPECT_FALSE(p.GetTrack(0)->m_pSound->IsMuted());
}

TEST_F(MusicPlayerTest, TrackVolumeRangeMapsThePlayersVolume) {
  CMusicPlayer &p = Player(0);
  CMusicPlayer::TTrackDesc desc;
  desc.strName = "beep.wav";
  desc.dwKind = CMusicTrack::kWave;
  desc.uMinVolume = 20;
  desc.uMaxVolume = 70;
  ASSERT_TRUE(p.AddTrack(desc));
  EXPECT_EQ(Volume(p, 0), 20u);  // silent means the bottom of the range
  p.Play(true, false);
  EXPECT_EQ(Volume(p, 0), 70u);
  p.SetVolume(50);
  EXPECT_EQ(Volume(p, 0), 45u);
}

// --- play lists -----------------------------------------------------------------------------

std::string Touch(const std::string &path, const std::string &bytes = "x") {
  WriteWholeFile(path, bytes);
  return path;
}

TEST(FileList, ParseTextKeepsExistingPathsInOrder) {
  std::string dir = MakeTestDir("list");
  Touch(dir + "a.ogg");
  Touch(dir + "b.mp3");
  CFileList list;
  EXPECT_TRUE(list.ParseText("a.ogg\n# a comment\n\nmissing.ogg\nb.mp3\n#b.mp3", dir));
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.GetItem(0), dir + "a.ogg");
  EXPECT_EQ(list.GetItem(1), dir + "b.mp3");
  EXPECT_EQ(list.GetText(), dir + "a.ogg\n" + dir + "b.mp3\n");
  CFileList none;
  EXPECT_FALSE(none.ParseText("# nothing\n\n", dir));
}

TEST(FileList, LoadFileLooksBesideTheListThenInTheWorkingFolder) {
  std::string dir = MakeTestDir("music");
  std::string cwd = MakeTestDir("cwd");
  Touch(dir + "x.ogg");
  Touch(cwd + "y.ogg");
  Touch(dir + "list.txt", "x.ogg\r\ny.ogg\r\nz.ogg\r\n");
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof(old)));
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  CFileList list;
  bool ok = list.LoadFile((dir + "list.txt").c_str());
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(ok);
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.GetItem(0), dir + "x.ogg");
  EXPECT_EQ(list.GetItem(1), "y.ogg");
  CFileList missing;
  EXPECT_FALSE(missing.LoadFile((dir + "nothing.txt").c_str()));
}

// A list file that is no regular file is not read: a FIFO is not waited on,
// a device that never ends is not read to its end (in a child that may hold
// only 64 MB more, so a reader without an end fails there).
TEST(FileList, ListThatIsNoRegularFileReadsAsEmpty) {
  const std::string dir = MakeTestDir("odd_list");
  const CNoRegularFiles odd(dir);
  for (const std::string &path : odd.All()) {
    int status = 0;
    ASSERT_TRUE(RunInBoundedChild(
        64ull << 20,
        [&] {
          CFileList list;
          bool loaded = true;
          if (!EndsWithinDespiteFifo(odd.fifo, 30, [&] { loaded = list.LoadFile(path.c_str()); })) return 2;
          return loaded ? 1 : 0;
        },
        status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << path << ": "
        << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status)))
        << " (1: read as a list, 2: waited on, 42: out of memory)";
  }
}

TEST(FileList, LongLinesAndPathsAreKeptWhole) {
  std::string dir = MakeTestDir("deep");
  std::string path = dir;
  for (int i = 0; i < 12; ++i) {
    path += std::string(200, static_cast<char>('a' + i)) + "/";
    mkdir(path.c_str(), 0755);
  }
  path += "track.ogg";
  Touch(path);
  ASSERT_GT(path.size(), 2400u);
  Touch(dir + "list.txt", path + "\n");
  CFileList list;
  EXPECT_TRUE(list.LoadFile((dir + "list.txt").c_str()));
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.GetItem(0), path);
}

TEST_F(MusicPlayerTest, LoadPlaylistChoosesTheBackEndByExtension) {
  std::string dir = MakeTestDir("playlist");
  HRSRC res = FindResourceA(nullptr, "short_stereo.ogg", RT_RCDATA);
  ASSERT_TRUE(res);
  std::string ogg(static_cast<const char *>(LockResource(LoadResource(nullptr, res))),
                  SizeofResource(nullptr, res));
  res = FindResourceA(nullptr, "beep.wav", RT_RCDATA);
  std::string wav(static_cast<const char *>(LockResource(LoadResource(nullptr, res))),
                  SizeofResource(nullptr, res));
  Touch(dir + "a.ogg", ogg);
  Touch(dir + "b.mp3", wav);  // rendered by its content
  Touch(dir + "c.OGG", ogg);
  Touch(dir + "list.txt", "a.ogg\nb.mp3\nc.OGG\n");
  CMusicPlayer &p = Player(0);
  ASSERT_TRUE(p.LoadPlaylist((dir + "list.txt").c_str(), 0, 100));
  ASSERT_EQ(p.GetTrackCount(), 3u);
  EXPECT_TRUE(p.GetTrack(0)->m_pOggStream);
  EXPECT_TRUE(p.GetTrack(1)->m_pDirectShow);
  EXPECT_TRUE(p.GetTrack(2)->m_pDirectShow);
}

// A playlist may name anything. What is no regular file (a FIFO nobody
// writes to, a device, a socket, a folder, each named as an Ogg track and as
// one for the media graph) and a file whose header claims 2^31-1 samples a
// second are left out at once, each with one line naming it; the files
// after them are the playlist, and playing starts with the first of them.
TEST_F(MusicPlayerTest, PlaylistLeavesOutWhatCannotBePlayedAndGoesOn) {
  const std::string dir = MakeTestDir("odd_playlist");
  const CNoRegularFiles odd(dir);
  std::vector<std::string> refused;
  for (const std::string &path : odd.All())
    for (const char *extension : {".ogg", ".mp3"}) {
      ASSERT_EQ(symlink(path.c_str(), (path + extension).c_str()), 0);
      refused.push_back(path + extension);
    }
  refused.push_back(Touch(dir + "huge.wav", PcmWave(2, 0x7FFFFFFF, 16, std::string(4000, '\0'))));
  refused.push_back(Touch(dir + "huge.ogg", OggWithHeader(ResourceBytes("short_stereo.ogg"), 2, 0x7FFFFFFF)));
  Touch(dir + "good.ogg", ResourceBytes("short_stereo.ogg"));
  Touch(dir + "good.mp3", ResourceBytes("beep.wav"));  // rendered by its content
  std::string list;
  for (const std::string &path : refused) list += path + "\n";
  Touch(dir + "list.txt", list + "good.ogg\ngood.mp3\n");

  CMusicPlayer &p = Player(0);
  const size_t before = GlobalLog.GetText().size();
  bool loaded = false;
  ASSERT_TRUE(EndsWithinDespiteFifo(odd.fifo, 60, [&] {
    loaded = p.LoadPlaylist((dir + "list.txt").c_str(), 0, 100);
  })) << "an entry was waited on";
  EXPECT_TRUE(loaded);
  const std::string log = GlobalLog.GetText().substr(before);
  for (const std::string &path : refused) {
    size_t lines = 0;
    for (size_t at = log.find("\"" + path + "\""); at != std::string::npos;
         at = log.find("\"" + path + "\"", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << path << " is not named once in:\n" << log;
  }
  ASSERT_EQ(p.GetTrackCount(), 2u);
  EXPECT_TRUE(p.GetTrack(0)->m_pOggStream);
  EXPECT_TRUE(p.GetTrack(1)->m_pDirectShow);
  p.Play(false, false);
  EXPECT_EQ(p.GetPlayingTrack(), 0);
  EXPECT_TRUE(p.GetTrack(0)->IsPlaying());
}

// On the real clock: a 2 s track with a 0.5 s fade-out is heard to its last
// half second. The fade starts when the speakers (not the decoder, which runs
// ahead by the ring's fill) reach 1.5 s.
class MusicPlayerRealTimeTest : public SoundDeviceTest {
 protected:
  void SetUp() override {
    SoundDeviceTest::SetUp();
    ResetTimersForTesting();
  }
  void TearDown() override {
    ResetTimersForTesting();
    SoundDeviceTest::TearDown();
  }
};

TEST_F(MusicPlayerRealTimeTest, LastSecondsOfATrackAreHeard) {
  double fadeOutAt = -1.0;
  {
    CMusicPlayer player;
    ASSERT_TRUE(player.AddTrack("long_stereo.ogg", CMusicTrack::kOgg, 0, 100));
    player.SetFadeInTime(0.2f);
    player.SetFadeOutTime(0.5f);
    auto start = std::chrono::steady_clock::now();
    player.Play(false, true);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
      GetGlobalRealTimer()->Update();  // the frame clock the fades follow
      player.Update();
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (fadeOutAt < 0 && player.GetState() == CMusicPlayer::kFadeOut) fadeOutAt = t;
      if (fadeOutAt >= 0 && !player.GetTrack(0)->IsPlaying()) break;
      SleepMs(10);
    }
  }
  ASSERT_GE(fadeOutAt, 0.0) << "the fade-out never started";
  EXPECT_GE(fadeOutAt, 1.5 - 0.1);
  wavecapture::Capture cap = FinishCapture();
  EXPECT_GE(wavecapture::LoudSeconds(cap.left, cap.rate, 1000), 1.6);
}

}  // namespace
