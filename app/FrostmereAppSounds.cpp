// The scene's sounds: the ambient loop, the dog's bark on its jaw animation,
// the built-in music track or the user's playlist, and the "Sounds." values.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/SystemUtils.h"
#include "FrostmereApp.h"

namespace {

const float kJawFrames[] = {420.0f, 436.0f, 452.0f};
const char kAmbientSoundFile[] = "ambient01.ogg";
const char kDogSoundFile[] = "Dog_Barking_mono.ogg";

bool EndsWithOgg(const std::string &path) {
  return path.size() >= 3 && path.compare(path.size() - 3, 3, "ogg") == 0;
}

// Counts the progress steps the scene's sounds report while they load and
// passes each on to the loading screen.
class CSoundStepCounter : public SoundObject::CLoadingProgressHandler {
 public:
  CSoundStepCounter() : m_pNext(g_pSoundLoadingHandler) { g_pSoundLoadingHandler = this; }
  ~CSoundStepCounter() { g_pSoundLoadingHandler = m_pNext; }
  int OnLoadingProgress(DWORD index, DWORD total) override {
    ++m_nSteps;
    return m_pNext ? m_pNext->OnLoadingProgress(index, total) : 0;
  }
  unsigned GetSteps() const { return m_nSteps; }

 private:
  SoundObject::CLoadingProgressHandler *m_pNext;
  unsigned m_nSteps = 0;
};

}  // namespace

void CFrostmereApp::InitSounds() {
  CScreensaverApp::InitSounds();
  // Once per set of shell sounds: a later call (the shell's own, or a new
  // load) would load the sounds again and add a second set of jaw events.
  const bool first = !m_bSceneSoundsLoaded;
  m_bSceneSoundsLoaded = true;
  unsigned loadedSteps = 0;
  if (first && m_bSoundReady) {
    CSoundStepCounter counter;
    m_pAmbientSound = LoadSound(kAmbientSoundFile, false, false);
    m_pDogSound = LoadSound(kDogSoundFile, true, false);
    loadedSteps = counter.GetSteps();
  }
  // The sounds outlive a scene: each new main scene gets the dog again.
  if (m_pDogSound && !m_bSceneSoundsAttached) AttachSceneSounds();
  if (first && m_bSoundReady) ReadSoundSettings();
  // The loading total counted the sounds' steps before it was known whether
  // they would load (no sound device, a file that fails): it takes the steps
  // they did report instead.
  if (loadedSteps != m_nSoundLoadingSteps) {
    LogPrintf(GlobalLog, "Scene sounds reported %u of %u loading steps\n", loadedSteps, m_nSoundLoadingSteps);
    m_nLoadingTotal = m_nLoadingTotal >= m_nSoundLoadingSteps ? m_nLoadingTotal - m_nSoundLoadingSteps : 0;
    m_nLoadingTotal += loadedSteps;
  }
  m_nSoundLoadingSteps = 0;
  if (!first) return;

  if (m_bMusicReady && m_pMusicPlayer) {
    if (m_Settings.Get("UsePlaylist").GetInt() != 0) {
      std::string text;
      RegReadString(HKEY_LOCAL_MACHINE, ("Software\\Orvane\\" + m_strScreensaverName).c_str(), "PlayList",
                    text, true);
      CFileList list;
      list.ParseText(text, std::string());
      for (size_t i = 0; i < list.GetCount(); ++i) {
        const std::string path = list.GetItem(i);
        m_pMusicPlayer->AddTrack(path.c_str(),
                                 EndsWithOgg(path) ? CMusicTrack::kOgg : CMusicTrack::kDirectShow, 0, 100);
      }
      return;
    }
    m_pMusicPlayer->AddTrack("Music01.ogg", CMusicTrack::kOgg, 0, 100);
    if (CMusicTrack *track = m_pMusicPlayer->GetTrack(0))
      track->SetVolumeRange(0, static_cast<UINT>(m_TuningControl.GetValueRef("Sounds.Music.MaxVolume")));
  }
}

void CFrostmereApp::AttachSceneSounds() {
  m_bSceneSoundsAttached = true;
  Object *dummy = m_pMainScene ? m_pMainScene->GetObject("Dummy_Dog_stand", Object::TYPE_OBJECT) : nullptr;
  if (dummy) {
    m_pDogSound->AttachObject(dummy);
    m_pDogSound->Update();
  }
  GeomObject *dog = m_pMainScene ? m_pMainScene->GetGeomObject("Dog_stand") : nullptr;
  Object *jaw = m_pMainScene ? m_pMainScene->GetObject("Dog_standJaw", Object::TYPE_OBJECT) : nullptr;
  // Both dog objects or no bark: the handler needs the visible dog.
  if (dog && jaw) {
    // The key-frame step is in milliseconds; animation events in seconds.
    const float frame = jaw->GetFrameStep() > 0.0f ? jaw->GetFrameStep() * 0.001f : 1.0f / 30.0f;
    for (float at : kJawFrames)
      jaw->AddAnimationEvent(frame * at, [this, dog](int, Object *, float) { OnDogJawEvent(dog); });
  }
}

void CFrostmereApp::DetachSceneSounds() {
  // The objects the sounds follow go with the scene.
  if (m_pDogSound) m_pDogSound->DetachObject();
  if (m_pAmbientSound) m_pAmbientSound->DetachObject();
  m_bSceneSoundsAttached = false;
}

unsigned CFrostmereApp::GetSoundLoadingSteps() {
  return SoundObject::CountLoadingSteps(kAmbientSoundFile) + SoundObject::CountLoadingSteps(kDogSoundFile);
}

void CFrostmereApp::ReadSoundSettings() {
  if (m_pAmbientSound) {
    m_pAmbientSound->SetMaxVolume(static_cast<UINT>(m_TuningControl.GetValueRef("Sounds.Ambient.MaxVolume")));
  }
  if (m_pDogSound)
    m_pDogSound->SetObjectProperties(m_TuningControl.GetValueRef("Sounds.BarkingDog.MinDistance"),
                                     m_TuningControl.GetValueRef("Sounds.BarkingDog.MaxDistance"));
  SetRolloffFactor(m_TuningControl.GetValue("Sounds.RolloffFactor", 1.0f));
}

void CFrostmereApp::OnDogJawEvent(GeomObject *dog) {
  if (!m_pDogSound || !dog || !dog->IsVisible()) return;
  m_pDogSound->PlayBuffer(false);
  ++m_nDogBarks;
}

void CFrostmereApp::StartAmbientSounds() {
  static bool s_bStarted = false;
  if (!m_bSoundReady || !m_pAmbientSound || s_bStarted) return;
  s_bStarted = true;
  m_pAmbientSound->PlayBuffer(true);
}

void CFrostmereApp::ReleaseSounds() {
  // The shell deletes the sound objects.
  m_pAmbientSound = nullptr;
  m_pDogSound = nullptr;
  m_bSceneSoundsLoaded = false;
  m_bSceneSoundsAttached = false;
  CScreensaverApp::ReleaseSounds();
}
