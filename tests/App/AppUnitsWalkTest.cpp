// The figures in the running program: the scripts' walkers are drawn in the
// testing mode and stand somewhere else two seconds later, in the same
// camera view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/UnitManager.h"
#include "TestSupport.h"

namespace {

const char kShots[] = "\"/usr/bin/frostmere\" /TESTINGMODE=2,2,2";

// The red, green and blue of every pixel of the back buffer.
std::vector<uint32_t> ReadPixels(IDirect3DDevice9 *device) {
  std::vector<uint32_t> pixels;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  D3DSURFACE_DESC desc;
  if (FAILED(device->GetRenderTarget(0, &target)) || !target) return pixels;
  target->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        pixels.push_back(static_cast<const uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x] & 0xffffff);
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  target->Release();
  return pixels;
}

bool Differs(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) > 12)
      return true;
  return false;
}

// The pixels of the figures in one frame: where the frame differs from the
// same moment drawn with the units hidden. The clock stands still meanwhile.
struct Shot {
  std::vector<char> figures;
  size_t count = 0;
  D3DXMATRIX view;
  bool stable = true;
};

Shot TakeShot(CAppUnderTest &app) {
  Shot shot;
  app.m_pGlobalTimer->SetSpeed(0.0f);
  app.DrawFrame();
  const std::vector<uint32_t> with = ReadPixels(app.m_pd3dDevice);
  app.DrawFrame();
  const std::vector<uint32_t> again = ReadPixels(app.m_pd3dDevice);
  app.SetUnitsVisible(false);
  app.DrawFrame();
  const std::vector<uint32_t> without = ReadPixels(app.m_pd3dDevice);
  app.SetUnitsVisible(true);
  shot.view = app.m_pMainScene->GetActiveCamera()->GetViewMatrix();
  app.m_pGlobalTimer->SetSpeed(0.04f);
  if (with.empty() || with.size() != without.size() || with.size() != again.size()) return shot;
  shot.figures.assign(with.size(), 0);
  for (size_t i = 0; i < with.size(); ++i) {
    shot.stable = shot.stable && !Differs(with[i], again[i]);
    if (Differs(with[i], without[i])) shot.figures[i] = 1, ++shot.count;
  }
  return shot;
}

TEST(AppUnits, TheFiguresWalkBetweenTwoTestingModeFrames) {
  const std::string dir = MakeTestDir("units_walk");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kShots);
    app.m_iShowPeople = 1;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    if (!app.m_pUnitManager || app.m_pUnitManager->GetUnitCount() < 3) return 20;
    app.m_pGlobalTimer->SetSpeed(0.04f);
    for (int frame = 0; frame < 25; ++frame) app.DrawFrame();
    const Shot a = TakeShot(app);
    for (int frame = 0; frame < 50; ++frame) app.DrawFrame();
    const Shot b = TakeShot(app);
    app.DestroyWindowAndDevice();
    size_t both = 0, either = 0;
    for (size_t i = 0; i < a.figures.size() && i < b.figures.size(); ++i) {
      both += a.figures[i] && b.figures[i];
      either += a.figures[i] || b.figures[i];
    }
    std::fprintf(stderr, "figures: %zu and %zu pixels, %zu shared of %zu\n", a.count, b.count, both, either);
    if (!a.stable || !b.stable) return 30;
    if (a.view != b.view) return 31;
    if (a.count < 40 || b.count < 40) return 32;
    // Moved: most of the figures' pixels are not where they were.
    return both * 2 < either ? 0 : 33;
  });
  EXPECT_EQ(0, rc) << "20: no units; 30: a frame changes by itself; 31: the camera moved; 32: no figures in "
                      "view; 33: the figures stood still";
}

}  // namespace
