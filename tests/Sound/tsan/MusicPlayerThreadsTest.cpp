// The music player with its streaming back-ends on real worker threads, built
// with ThreadSanitizer: a play list with fades in, between and out, stops,
// mutes and restarts while the workers fill and watch their buffers.
#include <memory>
#include <set>

#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Utils/TimerTesting.h"
#include "SoundTestSupport.h"

// OpenAL Soft is not instrumented: its own lock-free mixing shows up as races
// between its memory calls. Only its accesses are left out.
extern "C" const char *__tsan_default_suppressions() { return "called_from_lib:libopenal.so.1\n"; }

namespace {

class MusicPlayerThreads : public SoundDeviceTest {
 protected:
  void SetUp() override {
    SoundDeviceTest::SetUp();
    ResetTimersForTesting();  // the real clock
  }
  void TearDown() override {
    ResetTimersForTesting();
    SoundDeviceTest::TearDown();
  }
  // Runs frames of about 10 ms for `seconds`, calling `each` after every update.
  template <class F>
  void RunFrames(CMusicPlayer &p, double seconds, F each) {
    for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
      GetGlobalRealTimer()->Update();
      p.Update();
      each();
      SleepMs(10);
    }
  }
};

TEST_F(MusicPlayerThreads, PlaylistWithFadesRunsOnWorkerThreads) {
  CMusicPlayer p;
  ASSERT_TRUE(p.AddTrack("short_stereo.ogg", CMusicTrack::kOgg, 0, 100));
  ASSERT_TRUE(p.AddTrack("long_stereo.ogg", CMusicTrack::kOgg, 0, 100));
  p.SetFadeInTime(0.5f);
  p.SetFadeOutTime(0.5f);
  p.Play(false, true);
  std::set<int> played;
  std::set<UINT> volumes[2];
  RunFrames(p, 5.0, [&] {
    int t = p.GetPlayingTrack();
    if (t >= 0) {
      played.insert(t);
      volumes[t].insert(p.GetTrack(static_cast<size_t>(t))->GetVolume());
    }
  });
  EXPECT_EQ(played, (std::set<int>{0, 1}));
  for (const auto &v : volumes) {
    ASSERT_FALSE(v.empty());
    EXPECT_TRUE(v.count(0));    // faded from silence
    EXPECT_TRUE(v.count(100));  // to full volume
    bool between = false;
    for (UINT x : v) between |= x > 0 && x < 100;
    EXPECT_TRUE(between);  // in steps
  }
  // The player goes with its tracks still playing: every worker is joined.
}

TEST_F(MusicPlayerThreads, ControlsWhileWorkersRun) {
  CMusicPlayer p;
  ASSERT_TRUE(p.AddTrack("long_stereo.ogg", CMusicTrack::kOgg, 0, 100));
  ASSERT_TRUE(p.AddTrack("short_stereo.ogg", CMusicTrack::kOgg, 0, 100));
  p.Play(true, false);
  RunFrames(p, 0.3, [] {});
  p.ToggleMute();
  RunFrames(p, 0.2, [] {});
  p.ToggleMute();
  p.NextTrack(true, false);
  RunFrames(p, 0.3, [] {});
  EXPECT_EQ(p.GetPlayingTrack(), 1);
  EXPECT_TRUE(p.GetTrack(1)->IsPlaying());
  EXPECT_FALSE(p.GetTrack(0)->IsPlaying());
  p.Play(true, false);  // restart while playing
  RunFrames(p, 0.3, [] {});
  p.StopImmediately();
  EXPECT_TRUE(p.GetTrack(1)->IsPlaying());  // a finished looped sequence is not stopped
}

TEST_F(MusicPlayerThreads, LoopedTrackRunsForSimulatedHours) {
  COggStream ogg;
  ASSERT_TRUE(ogg.Init());
  ASSERT_TRUE(ogg.Open(0, "long_stereo.ogg"));
  ASSERT_TRUE(ogg.Play(true));
  for (int hour = 0; hour < 8; ++hour) {
    SleepMs(100);
    ogg.GetSoundStream()->SimulatePlayedTime(3600.0);
  }
  SleepMs(300);
  EXPECT_TRUE(ogg.IsPlaying());
  EXPECT_TRUE(ogg.GetSoundStream()->IsPlaying());
}

TEST_F(MusicPlayerThreads, DestroyingPlayingStreamsJoinsTheirThreads) {
  for (int i = 0; i < 5; ++i) {
    auto ogg = std::make_unique<COggStream>();
    ASSERT_TRUE(ogg->Init());
    ASSERT_TRUE(ogg->Open(0, i % 2 ? "short_stereo.ogg" : "long_stereo.ogg"));
    ASSERT_TRUE(ogg->Play(i % 2 == 0));
    SleepMs(20 * i);
  }
}

}  // namespace
