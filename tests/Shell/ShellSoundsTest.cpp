// The shell's sounds through OpenAL Soft's wave-file output: set-up with
// sound or music disabled, loading by name, volumes, release and the monitor
// power volumes.
#include <gtest/gtest.h>

#include <algorithm>

#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundObject.h"
#include "ShellTestApp.h"
#include "TestSupport.h"
#include "WaveCapture.h"

namespace {

class CSoundsApp : public CShellTestApp {
 public:
  using CScreensaverApp::m_bMusicReady;
  using CScreensaverApp::m_bSoundReady;
  using CScreensaverApp::m_pMusicPlayer;
  using CScreensaverApp::m_Sounds;
  void ShellInitSounds() { CScreensaverApp::InitSounds(); }
  ~CSoundsApp() override {
    ReleaseSounds();
    ReleaseDirectSound();
  }
};

// A short 16-bit mono WAVE file.
std::string WriteTone(const std::string &name) {
  const std::vector<int16_t> samples = wavecapture::Tone(22050, 0.2, 440.0, 8000.0);
  const std::string path = TestHomeDir() + name;
  WriteWholeFile(path, MonoWaveBytes(samples, 22050));
  return path;
}

bool InRegistry(SoundObject *sound) {
  const auto &all = SoundObject::GetAll();
  return std::find(all.begin(), all.end(), sound) != all.end();
}

}  // namespace

TEST(ShellSounds, LoadsByNameSetsVolumesAndReleasesFromTheRegistry) {
  wavecapture::UseWaveOutput();
  CSoundsApp app;
  app.m_Settings.Get("SoundsVolumePercentage") = Node::TEntry(80);
  app.ShellInitSounds();
  ASSERT_TRUE(app.m_bSoundReady);
  ASSERT_TRUE(app.m_bMusicReady);
  ASSERT_NE(app.m_pMusicPlayer, nullptr);

  // Only ".wav" and ".WAV" are read as WAVE; ".Wav" goes to the Ogg reader,
  // which refuses it, leaving a silent sound.
  const std::string tone = WriteTone("tone.wav");
  WriteWholeFile(TestHomeDir() + "tone.WAV", ReadWholeFile(tone));
  WriteWholeFile(TestHomeDir() + "tone.Wav", ReadWholeFile(tone));
  SoundObject *lower = app.LoadSound(tone, false, false);
  SoundObject *upper = app.LoadSound(TestHomeDir() + "tone.WAV", true, false);
  SoundObject *mixed = app.LoadSound(TestHomeDir() + "tone.Wav", false, false);
  ASSERT_EQ(app.m_Sounds.size(), 3u);
  EXPECT_NE(lower->GetSoundBuffer(), nullptr);
  EXPECT_NE(upper->GetSoundBuffer(), nullptr);
  EXPECT_EQ(mixed->GetSoundBuffer(), nullptr);
  EXPECT_EQ(lower->GetVolume(), 80u) << "loaded at the sounds percentage";

  const struct {
    int factor;
    bool onlyPositional;
    UINT lower, upper;
  } cases[] = {{50, false, 40, 40}, {100, false, 80, 80}, {25, true, 80, 20}, {0, false, 0, 0}};
  for (const auto &c : cases) {
    app.SetSoundsVolume(c.factor, c.onlyPositional);
    EXPECT_EQ(lower->GetVolume(), c.lower) << c.factor;
    EXPECT_EQ(upper->GetVolume(), c.upper) << c.factor;
  }

  // Monitor off and on: the volumes in force before come back, not the
  // global percentage.
  app.SetSoundsVolume(50, false);
  upper->SetVolume(10);
  app.OnMonitorPowerChanged(nullptr, 0, 1, 0);
  EXPECT_EQ(lower->GetVolume(), 0u);
  app.OnMonitorPowerChanged(nullptr, 0, 1, 0);
  app.OnMonitorPowerChanged(nullptr, 0, 0, 0);
  EXPECT_EQ(lower->GetVolume(), 40u);
  EXPECT_EQ(upper->GetVolume(), 10u);

  // Released sounds leave the registry the per-frame update walks.
  lower->PlayBuffer(true);
  app.ReleaseSounds();
  ASSERT_EQ(app.m_Sounds.size(), 3u);
  for (SoundObject *sound : app.m_Sounds) EXPECT_EQ(sound, nullptr);
  EXPECT_FALSE(InRegistry(lower));
  EXPECT_FALSE(InRegistry(upper));
  SoundObject::UpdateAll();
  SoundObject::ToggleMuteAll();
  EXPECT_EQ(app.m_pMusicPlayer, nullptr);
}

// With sounds disabled the music sets DirectSound up itself; a second call
// does nothing.
TEST(ShellSounds, MusicWithoutSoundsInitialisesOnce) {
  wavecapture::UseWaveOutput();
  CSoundsApp app;
  app.m_Settings.Get("DisableSound") = Node::TEntry(1);
  app.ShellInitSounds();
  EXPECT_FALSE(app.m_bSoundReady);
  EXPECT_TRUE(app.m_bMusicReady);
  CMusicPlayer *player = app.m_pMusicPlayer;
  ASSERT_NE(player, nullptr);
  SoundObject *silent = app.LoadSound("tone.wav", false, false);
  EXPECT_EQ(silent->GetSoundBuffer(), nullptr);
  app.ShellInitSounds();
  EXPECT_EQ(app.m_pMusicPlayer, player);
}
