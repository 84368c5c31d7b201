// The scene's sounds in the loading sequence and the frame: the sound share of
// the loading-progress total, and the dog's bark fired by its jaw animation,
// heard from the side the dog is on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "AppTestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Sound/SoundObject.h"
#include "TestSupport.h"
#include "WaveCapture.h"

namespace {

class CSoundsApp : public CAppUnderTest {
 public:
  explicit CSoundsApp(const std::string &commandLine) : CAppUnderTest(commandLine) {}
  using CFrostmereApp::m_nDogBarks;
  using CFrostmereApp::m_pDogSound;
  using CScreensaverApp::m_nLoadingProgress;

  int m_iDisableSound = 0;
  bool m_bLoadUnits = false;
  void InitDefaultSettings() override {
    CAppUnderTest::InitDefaultSettings();
    m_Settings.Get("DisableSound") = Node::TEntry(m_iDisableSound);
  }
  // The dog comes with the units pack, which this test loads itself.
  void InitSounds() override {
    if (m_bLoadUnits && m_pMainScene && !m_pMainScene->GetObject("Dog_standJaw", Object::TYPE_OBJECT))
      m_pMainScene->Load("Units.sss", nullptr);
    CFrostmereApp::InitSounds();
  }
  void SetSoundsVolume(int percent) override { CScreensaverApp::SetSoundsVolume(percent); }
};

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

// Keeps the scene's animations and the sound listener stepping for `seconds`
// of real time.
void Play(CSoundsApp &app, double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point last = Clock::now();
  while (Clock::now() < end) {
    // The testing mode's clock moves with the frames: here with real time.
    const Clock::time_point now = Clock::now();
    app.m_pGlobalTimer->SetTime(static_cast<float>(app.m_pGlobalTimer->GetTime() +
                                                   std::chrono::duration<double>(now - last).count()));
    last = now;
    app.m_pMainScene->GetRoot()->UpdateTransforms();
    app.UpdateSoundListener();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// The jaw animation's events bark through the 3D buffer at the dog: with the
// camera looking along +X the dog is on the left, looking along -X on the
// right, and the recorded channels say so.
TEST(AppSounds, DogBarksOnItsJawEventsFromTheSideItIsOn) {
  std::string dir = MakeTestDir("dogbark");
  int rc = RunInChild(dir, [] {
    wavecapture::UseWaveOutput();
    CSoundsApp app(kOneShot);
    app.m_bLoadUnits = true;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    Scene *scene = app.m_pMainScene;
    if (!app.m_bSoundReady || !app.m_pDogSound || !app.m_pDogSound->GetSoundBuffer()) return 20;
    Object *dummy = scene->GetObject("Dummy_Dog_stand", Object::TYPE_OBJECT);
    Object *jaw = scene->GetObject("Dog_standJaw", Object::TYPE_OBJECT);
    if (!dummy || !jaw || !scene->GetGeomObject("Dog_stand")) return 21;
    app.m_Settings.Get("SoundsVolumePercentage") = Node::TEntry(100);
    app.SetSoundsVolume(100);
    Camera *camera = scene->GetActiveCamera();
    if (!camera) return 22;
    scene->GetRoot()->UpdateTransforms();
    const D3DXMATRIX &at = dummy->GetWorldMatrix();
    const D3DXVECTOR3 dogAt(at._41, at._42, at._43);
    const D3DXVECTOR3 eye = dogAt + D3DXVECTOR3(0, -10, 0);
    Play(app, 0.3);
    int barks = 0;
    for (int side = 0; side < 2; ++side) {
      camera->SetPosition(eye);
      camera->SetTargetPoint(eye + D3DXVECTOR3(side == 0 ? 10.0f : -10.0f, 0, 0));
      scene->GetRoot()->UpdateTransforms();
      camera->UpdateViewMatrix();
      Play(app, 0.2);
      // As a script would: the jaw's animation from just before its first
      // event (14 s) to its end.
      jaw->StartMatrixAnimation(0, jaw->GetAnimationEnd(), 13800.0f, 1.0f, 1, false, false);
      Play(app, 2.0);
      barks += 3;
      if (app.m_nDogBarks != barks) return 30 + side;
      Play(app, 0.8);
    }
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const wavecapture::Capture cap = wavecapture::ReadCapture();
  ASSERT_GT(cap.rate, 0);
  const std::vector<wavecapture::StereoBurst> bursts = wavecapture::StereoBursts(cap, 30);
  ASSERT_GE(bursts.size(), 2u) << "the barks are heard";
  // Left-dominant bursts first, then right-dominant ones, each by a clear margin.
  size_t split = 0;
  while (split < bursts.size() && bursts[split].left > 1.5 * bursts[split].right) ++split;
  EXPECT_GE(split, 1u) << "a bark from the left";
  EXPECT_LT(split, bursts.size()) << "a bark from the right";
  for (size_t i = split; i < bursts.size(); ++i)
    EXPECT_GT(bursts[i].right, 1.5 * bursts[i].left) << "burst " << i << " of " << bursts.size();
}

// The sounds outlive the scene: after a second load the dog sound follows
// the new scene's dog, and its jaw barks once per event again.
TEST(AppSounds, DogSoundFollowsTheDogOfANewScene) {
  std::string dir = MakeTestDir("dogreload");
  int rc = RunInChild(dir, [] {
    wavecapture::UseWaveOutput();
    CSoundsApp app(kOneShot);
    app.m_bLoadUnits = true;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    if (!app.m_bSoundReady || !app.m_pDogSound) return 20;
    SoundObject *dogSound = app.m_pDogSound;
    app.LoadScene();
    Scene *scene = app.m_pMainScene;
    Object *dummy = scene->GetObject("Dummy_Dog_stand", Object::TYPE_OBJECT);
    Object *jaw = scene->GetObject("Dog_standJaw", Object::TYPE_OBJECT);
    if (!dummy || !jaw) return 21;
    if (app.m_pDogSound != dogSound || dogSound->GetAttachedObject() != dummy) return 22;
    jaw->StartMatrixAnimation(0, jaw->GetAnimationEnd(), 13800.0f, 1.0f, 1, false, false);
    Play(app, 2.0);
    if (app.m_nDogBarks != 3) return 23;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}
