/*
 * Checks SoundObject and the module-wide sound functions against the platform's DirectSound layer.
 * Pure calculations and the no-device paths run without a fixture. Tests on SoundDeviceTest find
 * the device already initialised, play sounds, then judge what FinishCapture recorded by counting
 * loud bursts and comparing their levels or their left and right channels. Sound objects live in
 * an inner block so they are destroyed before the capture is finished. The last test runs in a
 * child process so its missing-driver setting and the global state it changes stay out of the
 * other tests.
 */
#include <platform/dsound_test.h>

#include <memory>

#include "Engine/Sound/SoundObject.h"
#include "Engine/Sound/SoundStream.h"
#include "SceneStandIn.h"
#include "SoundTestSupport.h"

using namespace wavecapture;

namespace {

// The table follows 5000·log10(percent/100) in hundredths of a decibel, rounded: 50 % gives
// 5000·(-0.301) = -1505 and 10 % gives -5000. 1 % reaches the -10000 floor, which converts back to
// 0 rather than 1, so the floor reads as silence.
TEST(VolumeCurve, PercentAndAttenuationFollowTheCurve) {
  struct Case {
    UINT percent;
    LONG attenuation;
    UINT back;
  } cases[] = {
      {100, 0, 100},   {80, -485, 80},  {60, -1109, 60}, {50, -1505, 50}, {30, -2614, 30},
      {25, -3010, 25}, {10, -5000, 10}, {1, -10000, 0},  {0, -10000, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PercentToAttenuation(c.percent), c.attenuation) << c.percent;
    EXPECT_EQ(AttenuationToPercent(c.attenuation), c.back) << c.percent;
  }
  EXPECT_EQ(PercentToAttenuation(150), 0);  // never above full volume
}

// No fixture here, so no device was initialised: these calls return E_FAIL and log which interface
// is missing, and the speaker query falls back to a fixed text.
TEST(SoundObjectWithoutDevice, StaysSilentAndSaysWhy) {
  SoundObject s;
  EXPECT_EQ(s.Create(0, "beep.wav", 0, false, false), E_FAIL);
  EXPECT_TRUE(LogContains("  SoundObject error: No DirectSound interface\n"));
  EXPECT_EQ(s.CreateStaticBuffer(0, "beep.wav", 0, false, false), E_FAIL);
  EXPECT_TRUE(LogContains("  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n"));
  EXPECT_EQ(s.PlayBuffer(false), E_FAIL);
  EXPECT_EQ(s.SetVolume(50), E_FAIL);
  EXPECT_FALSE(s.IsPlaying());
  EXPECT_EQ(GetSoundDeviceSpeakerConfig(), "unknown speaker config");
  EXPECT_EQ(SetRolloffFactor(2), E_FAIL);
}

// GetAll lists live objects in creation order. A destructor removes its own entry, so the
// survivors close up without a gap and later whole-registry calls see only them.
TEST(SoundRegistry, DestroyedObjectsLeaveIt) {
  size_t before = SoundObject::GetAll().size();
  auto a = std::make_unique<SoundObject>();
  auto b = std::make_unique<SoundObject>();
  auto c = std::make_unique<SoundObject>();
  ASSERT_EQ(SoundObject::GetAll().size(), before + 3);
  b.reset();
  ASSERT_EQ(SoundObject::GetAll().size(), before + 2);
  EXPECT_EQ(SoundObject::GetAll()[before], a.get());
  EXPECT_EQ(SoundObject::GetAll()[before + 1], c.get());
  // ToggleMuteAll returns how many objects it toggled, here every registered one.
  EXPECT_EQ(SoundObject::ToggleMuteAll(), static_cast<int>(before + 2));
  SoundObject::UpdateAll();  // must not touch the destroyed object
  Object o;
  // FindByObject looks up the sound attached to a scene object; once that sound is destroyed the
  // lookup yields null, not the freed pointer.
  c->AttachObject(&o);
  EXPECT_EQ(SoundObject::FindByObject(&o), c.get());
  c.reset();
  EXPECT_EQ(SoundObject::FindByObject(&o), nullptr);
}

class SoundObjectTest : public SoundDeviceTest {};

// The fixture's initialisation has already run, so only its log output and the globals it set are
// checked.
TEST_F(SoundObjectTest, InitLogsTheDevice) {
  EXPECT_TRUE(LogContains(" Sound device: Primary Sound Driver\n"));
  EXPECT_TRUE(LogContains(" Sound device parameters:\n"));
  // This lower bound is the 100 Hz that SetFrequency(1) is raised to in the next test.
  EXPECT_TRUE(LogContains("  supports sample rates from 100 Hz to 200000 Hz\n"));
  EXPECT_EQ(
      GetSoundDeviceSpeakerConfig(),
      "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 20 degrees.");
  EXPECT_TRUE(LogContains("The speakers are directed over an arc of 20 degrees.\n"));
  EXPECT_EQ(GetDirectSound(), g_pDS);
  EXPECT_FLOAT_EQ(g_ListenerParams.flRolloffFactor, 1.0f);
  // 64 bytes is the size of DS3DLISTENER: its DWORD size field, four three-float vectors and three
  // floats.
  EXPECT_EQ(g_ListenerParams.dwSize, 64u);
}

TEST_F(SoundObjectTest, CreateNamesAndMeasuresTheSound) {
  SoundObject byId, byName;
  // With an empty name the sound comes from id 7 and its name is built from the id; its 0.25 s at
  // 44100 Hz matches beep.wav.
  ASSERT_EQ(byId.Create(7, "", 0, false, false), S_OK);
  EXPECT_EQ(byId.GetName(), "Sound id 7");
  EXPECT_NEAR(byId.GetDuration(), 0.25f, 1e-6);
  EXPECT_EQ(byId.GetOriginalFrequency(), 44100u);
  EXPECT_FALSE(byId.Is3D());
  EXPECT_TRUE(byId.IsSoftwareBuffer());
  // The third argument is 0 for .wav and 1 for .ogg sounds throughout these tests; the fourth
  // makes the buffer 3D, as Is3D shows.
  ASSERT_EQ(byName.Create(0, "tone_mono22k.ogg", 1, true, true), S_OK);
  EXPECT_EQ(byName.GetName(), "tone_mono22k.ogg");
  EXPECT_TRUE(byName.Is3D());
  EXPECT_NEAR(byName.GetDuration(), 1.0f, 1e-6);
  byName.SetFrequency(1);  // clamped to the device's minimum
  EXPECT_EQ(byName.GetFrequency(), 100u);
  SoundObject missing;
  // A missing file makes Create fail and leaves an object that reports not playing.
  EXPECT_NE(missing.Create(0, "no-such-sound.ogg", 1, false, false), S_OK);
  EXPECT_FALSE(missing.IsPlaying());
}

// SetVolume takes a percent of the object's maximum: with the maximum at 60, 50 becomes 50·60/100
// = 30, whose attenuation is -2614. While muted the buffer stays at -10000 and a new volume is
// only stored, returning E_FAIL. Unmuting applies the stored 100, which the maximum turns into 60.
TEST_F(SoundObjectTest, VolumeGoesThroughRangeAndMute) {
  SoundObject s;
  ASSERT_EQ(s.Create(0, "beep.wav", 0, false, false), S_OK);
  ASSERT_EQ(s.SetVolume(50), S_OK);
  // Seeded with a value that differs from the expected one, so a call that writes nothing cannot
  // pass.
  LONG a = 1;
  s.GetSoundBuffer()->GetVolume(&a);
  EXPECT_EQ(a, -1505);
  s.SetMaxVolume(60);  // 50 now means 30
  s.GetSoundBuffer()->GetVolume(&a);
  EXPECT_EQ(a, -2614);
  EXPECT_EQ(s.GetVolume(), 30u);
  ASSERT_EQ(s.ToggleMute(), S_OK);
  EXPECT_EQ(s.GetVolume(), 0u);
  EXPECT_EQ(s.SetVolume(100), E_FAIL);  // remembered, not applied
  s.GetSoundBuffer()->GetVolume(&a);
  EXPECT_EQ(a, -10000);
  ASSERT_EQ(s.ToggleMute(), S_OK);
  s.GetSoundBuffer()->GetVolume(&a);
  EXPECT_EQ(a, PercentToAttenuation(60));
  // Volume 0 maps to the -10000 floor even when not muted.
  s.SetVolume(0);
  s.GetSoundBuffer()->GetVolume(&a);
  EXPECT_EQ(a, -10000);
}

// ToggleMuteAll flips each object's own state rather than setting one state for all: b, muted
// first, ends unmuted.
TEST_F(SoundObjectTest, ToggleMuteAllInvertsEachObject) {
  SoundObject a, b, c;
  for (SoundObject *s : {&a, &b, &c}) ASSERT_EQ(s->Create(0, "beep.wav", 0, false, false), S_OK);
  b.ToggleMute();
  SoundObject::ToggleMuteAll();
  EXPECT_TRUE(a.IsMuted());
  EXPECT_FALSE(b.IsMuted());
  EXPECT_TRUE(c.IsMuted());
}

// Three beeps at 100, 50 and 25 %. Amplitude scales by 10^(attenuation/2000), so the later bursts
// should measure 10^-0.7525 ≈ 0.177 and 10^-1.505 ≈ 0.031 of the first.
TEST_F(SoundObjectTest, VolumePercentIsHeardOnTheCurve) {
  {
    SoundObject s;
    ASSERT_EQ(s.Create(0, "beep.wav", 0, false, false), S_OK);
    for (UINT v : {100u, 50u, 25u}) {
      s.SetVolume(v);
      ASSERT_EQ(s.PlayBuffer(false), S_OK);
      // 400 ms lets the 0.25 s beep finish and leaves a quiet gap, so the three plays count as
      // separate bursts.
      SleepMs(400);
    }
  }
  Capture cap = FinishCapture();
  std::vector<double> bursts = Bursts(BlockLevels(cap.left, cap.rate), 30);
  ASSERT_EQ(bursts.size(), 3u);
  EXPECT_NEAR(bursts[1] / bursts[0], std::pow(10.0, -1505 / 2000.0), 0.02);
  EXPECT_NEAR(bursts[2] / bursts[0], std::pow(10.0, -3010 / 2000.0), 0.01);
}

// The loud time adds up the 700 ms before and the 300 ms after the rewind; only a loop could
// stretch 0.25 s of data that far.
TEST_F(SoundObjectTest, LoopedSoundLoopsAndPlayRewinds) {
  {
    SoundObject s;
    ASSERT_EQ(s.Create(0, "beep.wav", 0, false, false), S_OK);
    ASSERT_EQ(s.PlayBuffer(true), S_OK);
    SleepMs(700);
    EXPECT_TRUE(s.IsPlaying());
    ASSERT_EQ(s.PlayBuffer(false), S_OK);  // rewinds, keeps looping
    DWORD status = 0;
    s.GetSoundBuffer()->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_LOOPING);
    SleepMs(300);
    ASSERT_EQ(s.Stop(), S_OK);
    EXPECT_FALSE(s.IsPlaying());
    SleepMs(100);
  }
  Capture cap = FinishCapture();
  EXPECT_GT(LoudSeconds(cap.left, cap.rate, 1000), 0.85);  // 0.25 s of data heard for about a second
}

// PlayBufferCount(3) is completed through UpdateAll calls: three plays, then updates with nothing
// left to play, then one more play from PlayBufferCount(1), so four bursts in all.
TEST_F(SoundObjectTest, PlayBufferCountPlaysThatManyTimes) {
  {
    SoundObject s;
    ASSERT_EQ(s.Create(0, "beep.wav", 0, false, false), S_OK);
    ASSERT_EQ(s.PlayBufferCount(3), S_OK);
    for (int i = 0; i < 8; ++i) {
      SleepMs(400);  // each play ends before the next update
      SoundObject::UpdateAll();
    }
    ASSERT_EQ(s.PlayBufferCount(1), S_OK);
    SleepMs(400);
    SoundObject::UpdateAll();
    SleepMs(400);
    SoundObject::UpdateAll();
  }
  Capture cap = FinishCapture();
  EXPECT_EQ(Bursts(BlockLevels(cap.left, cap.rate), 30).size(), 4u);
}

// Both sounds loop; after 400 ms they are muted but keep playing, so the capture holds one loud
// stretch of about 0.4 s and nothing after the mute.
TEST_F(SoundObjectTest, ToggleMuteAllSilences) {
  {
    SoundObject a, b;
    ASSERT_EQ(a.Create(0, "beep.wav", 0, false, false), S_OK);
    ASSERT_EQ(b.Create(0, "short_stereo.ogg", 1, false, false), S_OK);
    a.PlayBuffer(true);
    b.PlayBuffer(true);
    SleepMs(400);
    EXPECT_EQ(SoundObject::ToggleMuteAll(), static_cast<int>(SoundObject::GetAll().size()));
    SleepMs(600);
    EXPECT_TRUE(a.IsPlaying());
    EXPECT_TRUE(b.IsPlaying());
  }
  Capture cap = FinishCapture();
  std::vector<double> levels = BlockLevels(cap.left, cap.rate);
  auto bursts = BurstRanges(levels, 30);
  ASSERT_EQ(bursts.size(), 1u);
  // The burst range is counted in level blocks; dividing by 100 gives the seconds compared with
  // 0.4.
  EXPECT_NEAR(static_cast<double>(bursts[0].second - bursts[0].first) / 100.0, 0.4, 0.1);
}

// The scene is z-up and DirectSound is y-up, so positions reach the 3D buffer with y and z
// exchanged. The dog at y = -5 must sound on the right and, after moving to y = +5 and an update,
// on the left, each time at more than three times the other channel's level.
TEST_F(SoundObjectTest, SoundFollowsItsObjectInSceneAxes) {
  Object dog;
  dog.m_vWorldPosition[1] = -5;  // scene: z up; the listener faces +x, so -y is on its right
  {
    SoundObject s;
    ASSERT_EQ(s.Create(0, "beep.wav", 0, true, false), S_OK);
    s.AttachObject(&dog);
    EXPECT_EQ(s.GetAttachedObject(), &dog);
    D3DVECTOR p = s.GetPosition();
    EXPECT_FLOAT_EQ(p.y, -5.0f);
    D3DVECTOR ds{};
    IDirectSound3DBuffer *b3d = nullptr;
    ASSERT_EQ(s.GetSoundBuffer()->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void **>(&b3d)),
              S_OK);
    b3d->GetPosition(&ds);
    b3d->Release();
    EXPECT_FLOAT_EQ(ds.z, -5.0f);  // y and z exchanged
    // SetListenerParameters converts its front and top vectors in place to DirectSound axes, so
    // top (0,0,1) comes back as (0,1,0).
    D3DVECTOR front{1, 0, 0}, top{0, 0, 1};
    g_vListenerPosition = D3DVECTOR{0, 0, 0};
    g_vListenerVelocity = D3DVECTOR{0, 0, 0};
    ASSERT_EQ(SetListenerParameters(front, top, 0), S_OK);
    EXPECT_FLOAT_EQ(front.x, 1.0f);
    EXPECT_FLOAT_EQ(top.y, 1.0f);
    ASSERT_EQ(s.SetObjectProperties(0, 50), S_OK);  // a zero minimum is raised, not refused
    DS3DBUFFER params{};
    params.dwSize = sizeof(params);
    ASSERT_EQ(s.GetSoundBuffer()->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void **>(&b3d)),
              S_OK);
    b3d->GetAllParameters(&params);
    b3d->Release();
    // The raised minimum is FLT_EPSILON, 1.1920929e-7.
    EXPECT_FLOAT_EQ(params.flMinDistance, 1.1920929e-7f);
    EXPECT_FLOAT_EQ(params.flMaxDistance, 50.0f);
    // A minimum of 1 and a maximum of 50 for the panning check; the UpdateAll before each play
    // carries the dog's current position to the buffer.
    ASSERT_EQ(s.SetObjectProperties(1, 50), S_OK);
    SoundObject::UpdateAll();
    s.PlayBuffer(false);
    SleepMs(400);
    dog.m_vWorldPosition[1] = 5;
    SoundObject::UpdateAll();
    s.PlayBuffer(false);
    SleepMs(400);
  }
  Capture cap = FinishCapture();
  std::vector<StereoBurst> bursts = StereoBursts(cap, 20);
  ASSERT_EQ(bursts.size(), 2u);
  EXPECT_GT(bursts[0].right, 3 * bursts[0].left);
  EXPECT_GT(bursts[1].left, 3 * bursts[1].right);
}

// The buffer is marked lost (argument 3) before the first play. PlayBuffer must restore it and
// write the sound data again, and the loud burst shows the data came back.
TEST_F(SoundObjectTest, LostBufferIsRestoredAndRefilled) {
  {
    SoundObject s;
    ASSERT_EQ(s.Create(0, "beep.wav", 0, false, false), S_OK);
    PlatformDSoundTestLoseBuffer(s.GetSoundBuffer(), 3);
    ASSERT_EQ(s.PlayBuffer(false), S_OK);
    SleepMs(400);
  }
  Capture cap = FinishCapture();
  std::vector<double> bursts = Bursts(BlockLevels(cap.left, cap.rate), 30);
  ASSERT_EQ(bursts.size(), 1u);  // the refilled data was heard
  EXPECT_GT(bursts[0], 3000);
}

// With -1 the buffer never comes back: PlayBuffer gives up with DSERR_BUFFERLOST and logs the
// failed Restore with the sound's name, rather than retrying without end.
TEST_F(SoundObjectTest, BufferThatStaysLostFailsInTime) {
  SoundObject s;
  ASSERT_EQ(s.Create(0, "tone_mono22k.ogg", 1, false, false), S_OK);
  PlatformDSoundTestLoseBuffer(s.GetSoundBuffer(), -1);
  EXPECT_EQ(s.PlayBuffer(false), DSERR_BUFFERLOST);
  EXPECT_TRUE(
      LogContains("  SoundObject::RestoreBuffers error: m_pDSBuffer->Restore for tone_mono22k.ogg returned "
                  "DSERR_BUFFERLOST\n"));
}

// Master mute drops the primary buffer to -10000; ReleaseDirectSound clears the mute flag and the
// device pointer and logs the release of the primary buffer.
TEST_F(SoundObjectTest, MasterMuteAndRelease) {
  ToggleMasterMute();
  EXPECT_TRUE(g_bPrimaryMuted);
  LONG v = 0;
  g_pDSBPrimary->GetVolume(&v);
  EXPECT_EQ(v, -10000);
  ReleaseDirectSound();
  EXPECT_FALSE(g_bPrimaryMuted);
  EXPECT_EQ(g_pDS, nullptr);
  EXPECT_TRUE(LogContains(" Release g_pDSBPrimary\n"));
}

}  // namespace

namespace {

// Without a sound device the program runs silent: every piece fails cleanly.
TEST(SoundWithoutDevice, EverythingFailsCleanly) {
  // The threadsafe style re-runs the test binary for the child instead of forking the current
  // process.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The block runs in a child process, and only its exit code reaches the parent, so all checks
  // are folded into one flag. With ALSOFT_DRIVERS naming no real OpenAL Soft backend,
  // initialisation must return DSERR_NODRIVER and log it as running without sound, not as an
  // error. SoundObject and COggStream must then fail rather than crash, and the release must still
  // succeed.
  EXPECT_EXIT(
      {
        setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
        bool ok = InitDirectSound(nullptr) == DSERR_NODRIVER;
        ok = ok && LogContains("No sound device: running without sound\n");
        ok = ok && !LogContains("InitDirectSound error");
        ok = ok && GetDirectSound() == nullptr;
        SoundObject s;
        ok = ok && FAILED(s.Create(0, "beep.wav", 0, true, false));
        COggStream ogg;
        ok = ok && ogg.Init() && !ogg.Open(0, "short_stereo.ogg") && !ogg.Play(false);
        ok = ok && ReleaseDirectSound() == S_OK;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
