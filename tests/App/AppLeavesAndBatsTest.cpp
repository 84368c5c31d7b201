// The leaves and the bat flock in the scene application: the leaves set up
// from "Leaves.txt" with the "Leaves.Fir." keys, their crowns swaying between
// two frames while everything else holds still; the flock off by default and,
// switched on by "Boids.Enable", created from "Bird01", taken out of the
// scene and moving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/Leaves.h"
#include "Engine/SceneEffects/LeavesController.h"
#include "Engine/Units/BoidArea.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

std::vector<int> ReadGreen(IDirect3DDevice9 *device, UINT *width, UINT *height) {
  std::vector<int> green;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  D3DSURFACE_DESC desc;
  if (FAILED(device->GetRenderTarget(0, &target)) || !target) return green;
  target->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
    *width = desc.Width, *height = desc.Height;
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        green.push_back((static_cast<const uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x] >> 8) & 255);
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  target->Release();
  return green;
}

void SetKey(CAppUnderTest &app, const std::string &key, float value) {
  app.m_TuningControl.GetValue(key, value) = value;
  app.m_TuningControl.NotifyLinks(key);
}

// Start-up at graphics quality 4 with the fixed step given, the loading
// picture faded out.
bool StartAt4(CAppUnderTest &app, bool boids) {
  // No figure walks between the frames these tests compare.
  UseUnitsScriptWithoutUnits();
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return false;
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
  app.m_TuningControl.GetValue("Boids.Enable", 0.0f) = boids ? 1.0f : 0.0f;
  app.LoadScene();
  app.m_pGlobalTimer->SetSpeed(0.04f);
  for (int frame = 0; frame < 30; ++frame) app.DrawFrame();
  return true;
}

TEST(AppLeaves, FirsBecomeLeavesWithTheirGroupKeys) {
  const std::string dir = MakeTestDir("leaves_setup");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (!StartAt4(app, false)) return 11;
    if (!app.m_pLeavesController) return 20;
    if (app.m_LeavesGroups.size() != 1 || app.m_LeavesGroups[0].m_sName != "Fir") return 21;
    for (int i = 1; i <= 7; ++i) {
      const std::string name = "Fir0" + std::to_string(i);
      Leaves *leaves = app.m_pLeavesController->FindLeaves(name);
      if (!leaves) return 22;
      if (app.m_pMainScene->GetGeomObject(name)) return 23;
      // The tuning text's "Leaves.Fir." values reach every fir.
      if (std::fabs(leaves->GetWaveDirX().y - 0.021f) > 1e-6f || leaves->GetWindMinScale() != 0.6f ||
          leaves->GetLightingScaleBias().z !=
              app.m_TuningControl.GetValue("Leaves.Fir.LightingScaleBias.Z", -1.0f) ||
          leaves->GetWaveFrequency() != 1.0f)
        return 24;
      if (leaves->GetVertexShader() == nullptr) return 25;
    }
    SetKey(app, "Leaves.Fir.WaveDistortY.Z", 2.0f);
    if (app.m_pLeavesController->FindLeaves("Fir05")->GetWaveDistortY().z != 2.0f) return 26;
    // "Tree" and "Grass" held no objects: their keys are never read.
    if (app.m_TuningControl.HasValue("Leaves.Tree.WaveFrequency") ||
        app.m_TuningControl.HasValue("Leaves.Grass.WaveFrequency"))
      return 27;
    const std::string log = ReadAppLog();
    if (log.find("Init leaves\n") == std::string::npos ||
        log.find("Frame step: leaves\n") == std::string::npos)
      return 28;
    if (log.find("Error while initializing leafs") != std::string::npos) return 29;
    if (app.Run() != 0) return 12;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(0, rc);
}

// Time stands still; only the leaves' wind clocks are moved on between two
// frames. Pixels change inside the crowns (where the picture differs from one
// drawn without the leaves at the same wind time) and nowhere else: trunks
// and ground hold still.
TEST(AppLeaves, CrownsSwayBetweenTwoFramesWhileTrunksAndGroundHoldStill) {
  const std::string dir = MakeTestDir("leaves_sway");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (!StartAt4(app, false)) return 11;
    LeavesController *controller = app.m_pLeavesController.get();
    if (!controller) return 20;
    for (const char *axis : {"X", "Y"})
      for (const char *component : {".X", ".Y", ".Z", ".W"})
        SetKey(app, std::string("Leaves.Fir.WaveDistort") + axis + component, 0.6f);
    app.m_pGlobalTimer->SetSpeed(0.0f);
    auto frameAt = [&](float windTime) {
      for (size_t i = 0; i < controller->GetLeavesCount(); ++i)
        controller->GetLeaves(i)->GetWindTimer().SetTime(windTime);
      app.DrawFrame();
      UINT width = 0, height = 0;
      return ReadGreen(app.m_pd3dDevice, &width, &height);
    };
    const std::vector<int> a = frameAt(3.0f), again = frameAt(3.0f), b = frameAt(8.0f);
    for (size_t i = 0; i < controller->GetLeavesCount(); ++i)
      controller->GetLeaves(i)->GetObject()->SetVisible(false);
    const std::vector<int> bareA = frameAt(3.0f), bareB = frameAt(8.0f);
    app.DestroyWindowAndDevice();
    if (a.empty() || a.size() != b.size() || a.size() != bareA.size() || a.size() != bareB.size()) return 30;
    auto differs = [](int p, int q) { return std::abs(p - q) > 10; };
    // The crowns: where either frame differs from its leafless one by more
    // than half a change, so that a change outside them is one of the
    // leafless scene itself, however dark a crown is against what lies
    // behind it.
    std::vector<char> crown(a.size(), 0);
    for (size_t i = 0; i < a.size(); ++i)
      crown[i] = std::abs(a[i] - bareA[i]) > 5 || std::abs(b[i] - bareB[i]) > 5;
    size_t crownPixels = 0, changedInCrown = 0, changedElsewhere = 0, unstable = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      crownPixels += crown[i];
      unstable += differs(a[i], again[i]);
      if (differs(a[i], b[i])) (crown[i] ? changedInCrown : changedElsewhere) += 1;
    }
    std::fprintf(stderr, "crown %zu pixels: %zu changed; %zu changed elsewhere; %zu unstable\n", crownPixels,
                 changedInCrown, changedElsewhere, unstable);
    if (unstable != 0) return 31;
    if (crownPixels < 2000) return 32;
    if (changedInCrown < 300) return 33;
    return changedElsewhere == 0 ? 0 : 34;
  });
  EXPECT_EQ(0, rc) << "31: the picture changes by itself; 32: no crown in view; 33: the crowns did not move; "
                      "34: pixels outside the crowns changed";
}

TEST(AppBats, TheFlockIsOffUnlessItsKeySwitchesItOn) {
  const std::string dir = MakeTestDir("bats_off");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (!StartAt4(app, false)) return 11;
    if (app.m_bBoids || app.m_pBoidArea) return 20;
    const std::string log = ReadAppLog();
    if (log.find("Init boids\n") != std::string::npos || log.find("Frame step: bat") != std::string::npos)
      return 21;
    // The template stays a plain scene object.
    if (!app.m_pMainScene->GetGeomObject("Bird01")) return 22;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(0, rc);
}

TEST(AppBats, SwitchedOnTheBatsLeaveTheSceneAndFlyBetweenFrames) {
  const std::string dir = MakeTestDir("bats_on");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (!StartAt4(app, true)) return 11;
    BoidArea *area = app.m_pBoidArea.get();
    if (!app.m_bBoids || !area) return 20;
    if (area->GetBoidCount() != 15) return 21;
    if (app.m_BatObjects.size() != 15) return 22;
    for (GeomObject *bat : app.m_BatObjects)
      if (app.m_pMainScene->GetGeomObject(bat->GetName()) || !bat->IsMeshAnimationActive()) return 23;
    std::vector<D3DXVECTOR3> before;
    for (size_t i = 0; i < area->GetBoidCount(); ++i)
      before.push_back(*area->GetBoid(i)->GetSceneObject()->GetWorldPosition());
    for (int frame = 0; frame < 5; ++frame) app.DrawFrame();
    for (size_t i = 0; i < area->GetBoidCount(); ++i) {
      const D3DXVECTOR3 moved = *area->GetBoid(i)->GetSceneObject()->GetWorldPosition() - before[i];
      // 0.2 s at 12 units a second.
      if (D3DXVec3Length(&moved) < 1.0f) return 24;
      // Never far from the flight box.
      const D3DXVECTOR3 fromBox = area->GetBoid(i)->GetPosition() - area->GetAreaPosition();
      if (D3DXVec3Length(&fromBox) > 200.0f) return 25;
    }
    const std::string log = ReadAppLog();
    if (log.find("Init boids\n") == std::string::npos ||
        log.find("Frame step: bat flock\n") == std::string::npos ||
        log.find("Frame step: bats\n") == std::string::npos)
      return 26;
    if (app.Run() != 0) return 12;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(0, rc);
}

}  // namespace
