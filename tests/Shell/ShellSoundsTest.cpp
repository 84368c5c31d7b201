// The shell's sounds through OpenAL Soft's wave-file output: set-up with
// sound or music disabled, loading by name, volumes, release and the monitor
// power volumes.
#include <gtest/gtest.h>

#include <algorithm>

#include "Engine/Scene/Scene.h"
#include "Engine/Shell/UserSettings.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundObject.h"
#include "LogMark.h"
#include "ShellTestApp.h"
#include "StubD3D9.h"
#include "TestSupport.h"
#include "WaveCapture.h"

namespace {

class CSoundsApp : public CShellTestApp {
 public:
  using CScreensaverApp::m_bMusicReady;
  using CScreensaverApp::m_bSoundReady;
  using CScreensaverApp::m_pMusicPlayer;
  using CScreensaverApp::m_Sounds;
  using CShellTestApp::CShellTestApp;
  void ShellInitSounds() { CScreensaverApp::InitSounds(); }
  ~CSoundsApp() override {
    m_pd3dDevice = nullptr;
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

// Muted as the M key and the tray mute: the flag set and the buffer silent.
bool Muted(SoundObject *sound) {
  LONG attenuation = 0;
  sound->GetSoundBuffer()->GetVolume(&attenuation);
  EXPECT_EQ(sound->IsMuted(), attenuation == DSBVOLUME_MIN) << sound->GetName();
  return sound->IsMuted();
}

// The music streams as the program's does (Ogg Vorbis); its volume is 60.
bool Muted(CMusicTrack *track) {
  const UINT volume = track->m_pOggStream->GetSoundStream()->GetVolume();
  EXPECT_TRUE(volume == 0 || volume == 60) << volume;
  return volume == 0;
}

// An application with one scene sound and one music track, both playing.
struct TPlaying {
  SoundObject *sound = nullptr;
  CMusicTrack *track = nullptr;
};

TPlaying LoadAndPlay(CSoundsApp &app) {
  TPlaying playing;
  app.ShellInitSounds();
  EXPECT_TRUE(app.m_bSoundReady);
  EXPECT_TRUE(app.m_bMusicReady);
  playing.sound = app.LoadSound(WriteTone("tone.wav"), false, false);
  playing.sound->PlayBuffer(true);
  if (app.m_pMusicPlayer->AddTrack("short_stereo.ogg", CMusicTrack::kOgg, 0, 100)) {
    app.m_pMusicPlayer->SetVolume(60);
    app.m_pMusicPlayer->Play(true, false);
    playing.track = app.m_pMusicPlayer->GetTrack(0);
  }
  return playing;
}

bool Loaded(const TPlaying &playing) {
  return playing.sound->GetSoundBuffer() && playing.track && playing.track->m_pOggStream &&
         playing.track->m_pOggStream->GetSoundStream();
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

// M mutes the scene's sounds and the music and brings both back; the
// screensaver goes on.
TEST(ShellSounds, TheMKeyMutesTheSoundsAndTheMusic) {
  wavecapture::UseWaveOutput();
  StubDirect3DDevice9 device;
  CSoundsApp app;
  app.ReadSettings();
  TPlaying playing = LoadAndPlay(app);
  ASSERT_TRUE(Loaded(playing));
  app.m_pd3dDevice = &device;
  app.m_bActive = TRUE;
  app.m_bFrameDrawn = true;
  app.InstallKeyBindings();
  ASSERT_FALSE(Muted(playing.sound));
  ASSERT_FALSE(Muted(playing.track));
  app.MsgProc(nullptr, WM_KEYDOWN, 'M', 0);
  EXPECT_TRUE(Muted(playing.sound));
  EXPECT_TRUE(Muted(playing.track));
  EXPECT_TRUE(app.m_bActive);
  app.MsgProc(nullptr, WM_KEYDOWN, 'M', 0);
  EXPECT_FALSE(Muted(playing.sound));
  EXPECT_FALSE(Muted(playing.track));
  EXPECT_EQ(playing.sound->GetVolume(), 80u) << "the volume it had";
}

// The tray's "Stop" mutes what plays in the wallpaper and "Start" brings it
// back; what the settings keep out of the wallpaper is left as it is.
TEST(ShellSounds, TheTraysStopMutesWhatPlaysInTheWallpaper) {
  wavecapture::UseWaveOutput();
  const struct { int sounds, music; } cases[] = {{1, 1}, {1, 0}, {0, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "sounds " << c.sounds << ", music " << c.music);
    StubDirect3DDevice9 device;
    CSoundsApp app("\"/usr/bin/frostmere\" /w");
    app.ReadSettings();
    app.m_Settings.Get("SoundsInWallpaper") = Node::TEntry(c.sounds);
    app.m_Settings.Get("MusicInWallpaper") = Node::TEntry(c.music);
    TPlaying playing = LoadAndPlay(app);
    ASSERT_TRUE(Loaded(playing));
    app.m_pd3dDevice = &device;
    app.m_bWallpaperOutputActive = true;
    app.m_bActive = TRUE;

    app.MsgProc(nullptr, WM_COMMAND, 1003, 0);  // Stop
    EXPECT_FALSE(app.m_bActive);
    EXPECT_EQ(Muted(playing.sound), c.sounds == 1);
    EXPECT_EQ(Muted(playing.track), c.music == 1);
    app.MsgProc(nullptr, WM_COMMAND, 1002, 0);  // Start
    EXPECT_TRUE(app.m_bActive);
    EXPECT_FALSE(Muted(playing.sound));
    EXPECT_FALSE(Muted(playing.track));
  }
}

// The tray's sound items mute or unmute at once while the wallpaper runs,
// and are stored; while it is stopped they change no sound, and "Start" then
// follows the choice.
TEST(ShellSounds, TheTraysSoundItemsActAtOnceOnlyWhileTheWallpaperRuns) {
  wavecapture::UseWaveOutput();
  StubDirect3DDevice9 device;
  CSoundsApp app("\"/usr/bin/frostmere\" /w");
  app.ReadSettings();
  app.m_Settings.Get("SoundsInWallpaper") = Node::TEntry(1);
  app.m_Settings.Get("MusicInWallpaper") = Node::TEntry(1);
  TPlaying playing = LoadAndPlay(app);
  ASSERT_TRUE(Loaded(playing));
  app.m_pd3dDevice = &device;
  app.m_bWallpaperOutputActive = true;
  app.m_bActive = TRUE;
  auto stored = [](const char *name) {
    std::string text;
    RegReadString(HKEY_CURRENT_USER, GetSettingsKeyPath("Frostmere 3D Screensaver").c_str(), name, text,
                  false);
    return text;
  };

  app.MsgProc(nullptr, WM_COMMAND, 1008, 0);  // Enable sounds: off
  EXPECT_TRUE(Muted(playing.sound));
  EXPECT_FALSE(Muted(playing.track));
  EXPECT_EQ(stored("SoundsInWallpaper"), "2: 0");
  app.MsgProc(nullptr, WM_COMMAND, 1009, 0);  // Enable music: off
  EXPECT_TRUE(Muted(playing.track));
  EXPECT_EQ(stored("MusicInWallpaper"), "2: 0");

  app.MsgProc(nullptr, WM_COMMAND, 1003, 0);  // Stop
  app.MsgProc(nullptr, WM_COMMAND, 1008, 0);  // Enable sounds: on, while stopped
  EXPECT_TRUE(Muted(playing.sound));
  EXPECT_EQ(stored("SoundsInWallpaper"), "2: 1");
  app.MsgProc(nullptr, WM_COMMAND, 1002, 0);  // Start
  EXPECT_FALSE(Muted(playing.sound));
  EXPECT_TRUE(Muted(playing.track)) << "the music stays off";
}

// With the monitor off the sounds and the music are silent; when it comes
// back on they play at the volumes they had.
TEST(ShellSounds, TheMonitorOffSilencesTheSoundsAndTheMusic) {
  wavecapture::UseWaveOutput();
  CSoundsApp app;
  app.ReadSettings();
  TPlaying playing = LoadAndPlay(app);
  ASSERT_TRUE(Loaded(playing));
  CMusicTrack *track = playing.track;
  app.OnMonitorPowerChanged(nullptr, WM_USER, 1, 0);
  EXPECT_EQ(playing.sound->GetVolume(), 0u);
  EXPECT_EQ(track->GetVolume(), 0u);
  EXPECT_EQ(track->m_pOggStream->GetSoundStream()->GetVolume(), 0u);
  app.OnMonitorPowerChanged(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(playing.sound->GetVolume(), 80u);
  EXPECT_EQ(track->GetVolume(), 60u);
  EXPECT_EQ(track->m_pOggStream->GetSoundStream()->GetVolume(), 60u);
}

// The two markers one metre apart give DirectSound its metres: the factor is
// one over their distance in scene units. Without them it stays at 1.
TEST(ShellSounds, TheMetreMarkersSetTheDistanceFactor) {
  wavecapture::UseWaveOutput();
  {
    CSoundsApp app;
    Scene scene;
    app.m_pMainScene = &scene;
    app.ShellInitSounds();
    app.m_pMainScene = nullptr;
    ASSERT_TRUE(app.m_bSoundReady);
    EXPECT_FLOAT_EQ(GetDistanceFactor(), 1.0f);
  }
  CSoundsApp app;
  Scene scene;
  D3DXMATRIX at;
  const D3DXVECTOR3 positions[] = {{1.0f, 2.0f, 3.0f}, {3.0f, 4.0f, 4.0f}};  // 3 units apart
  const char *names[] = {"Dummy_meter01", "Dummy_meter02"};
  for (int i = 0; i < 2; ++i) {
    Object *marker = new Object(names[i]);
    marker->SetWorldMatrix(*D3DXMatrixTranslation(&at, positions[i].x, positions[i].y, positions[i].z));
    ASSERT_TRUE(scene.AddObject(marker));
  }
  LogMark log;
  app.m_pMainScene = &scene;
  app.ShellInitSounds();
  app.m_pMainScene = nullptr;
  ASSERT_TRUE(app.m_bSoundReady);
  EXPECT_NEAR(GetDistanceFactor(), 1.0f / 3.0f, 1e-6f);
  EXPECT_EQ(log.Count(" SetDistanceFactor: 0.333333\n"), 1u) << log.Text();
}
