// The glow on the headless device: a small bright quad seen from above is
// drawn into the glow target, blurred and added back, so light spreads onto
// the dark pixels around it; with nothing to add the frame stays as it was.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/Glow.h"
#include "Engine/Utils/TuningControl.h"
#include "GLDebugGroups.h"
#include "HeadlessDevice.h"
#include "ShadowTestSupport.h"
#include "platform/d3d9_test.h"

namespace {

const UINT kSize = 128;

class GlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformD3D9ForceHeadless(true);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(CreateHeadlessDevice(m_pD3D, kSize, kSize, pp, &m_pDevice), D3D_OK);
    m_pStates = CDeviceStateManager::GetInstance();
    m_pStates->SetDevice(m_pDevice);
    m_pScene = std::make_unique<Scene>(m_pDevice);
    m_pLamp = AddQuad("Lamp", 1.0f, {0, 0, 0});
    m_pCamera = new Camera("View");
    m_pCamera->SetPosition({0, 0, 10});
    m_pCamera->SetAspectRatio(1.0f);
    m_pCamera->SetFov(1.0f);
    m_pCamera->SetNearPlane(1.0f);
    m_pCamera->SetFarPlane(100.0f);
    ASSERT_TRUE(m_pScene->AddObject(m_pCamera));
    m_pScene->GetRoot()->UpdateTransforms();
  }

  void TearDown() override {
    m_pScene.reset();
    m_pStates->NotifyDeviceLost();
    m_pStates->SetLightManager(nullptr);
    m_pStates->SetDevice(nullptr);
    if (m_pDevice) m_pDevice->Release();
    if (m_pD3D) m_pD3D->Release();
    PlatformD3D9ForceHeadless(false);
  }

  GeomObject *AddQuad(const std::string &name, float size, const D3DXVECTOR3 &at) {
    ScenePack::GeomObject message = ShadowTest::Quad(name, size, at);
    GeomObject *object = new GeomObject(message, m_pScene.get());
    object->GetMesh(0u)->SetMaterial(nullptr);
    EXPECT_TRUE(m_pScene->AddObject(object));
    return object;
  }

  // White, unlit, from the texture factor: the lamp's look in the frame
  // and in the glow target alike.
  void SetFlatWhite() {
    m_pStates->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pStates->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pStates->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    m_pStates->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_pStates->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    m_pStates->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m_pStates->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    m_pStates->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pStates->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }

  Image RenderFrame(Glow *glow) {
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    m_pDevice->BeginScene();
    m_pCamera->Apply();
    m_pStates->PushStates();
    SetFlatWhite();
    m_pLamp->DrawMesh(m_pDevice, 0);
    if (glow) glow->Render();
    m_pStates->PopStates();
    m_pDevice->EndScene();
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pDevice);
    if (!copy) return Image();
    Image image = ReadSurface(copy);
    copy->Release();
    return image;
  }

  // The lamp (about 11 pixels wide) sits in the middle of the frame.
  static int GreenAt(const Image &image, int x, int y) { return Green(image.At(x, y)); }

  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pDevice = nullptr;
  CDeviceStateManager *m_pStates = nullptr;
  std::unique_ptr<Scene> m_pScene;
  GeomObject *m_pLamp = nullptr;
  Camera *m_pCamera = nullptr;
};

}  // namespace

TEST_F(GlowTest, BrightObjectSpreadsLightOntoItsNeighbours) {
  Glow glow;
  ASSERT_EQ(glow.Create(m_pDevice, 128, 128, 128), S_OK);
  ASSERT_TRUE(glow.IsCreated());
  glow.AddObject(m_pLamp);
  glow.SetViewportExtents(0.1f, 0.1f, 0.1f, 0.1f);
  // A wide blur: the target spreads its 128 texels over about 37 pixels.
  glow.SetUseAdvancedSettings(true);
  glow.SetAdvancedSettings(0.1f, 3.0f, 4.0f);
  glow.SetNumAdds(3);

  const Image off = RenderFrame(nullptr);
  const Image on = RenderFrame(&glow);
  ASSERT_EQ(on.pixels.size(), static_cast<size_t>(kSize * kSize));
  const int c = kSize / 2;
  EXPECT_EQ(GreenAt(off, c, c), 255);
  // Just beside the lamp: black without the glow, lit with it.
  for (int d : {8, 9, 10}) {
    EXPECT_EQ(GreenAt(off, c + d, c), 0) << d;
    EXPECT_EQ(GreenAt(off, c, c - d), 0) << d;
    EXPECT_GT(GreenAt(on, c + d, c), 8) << d;
    EXPECT_GT(GreenAt(on, c, c - d), 8) << d;
  }
  // Far from the lamp, outside the glow region, nothing changes.
  EXPECT_EQ(on.At(4, 4), off.At(4, 4));
  EXPECT_EQ(on.At(kSize - 5, kSize - 5), off.At(kSize - 5, kSize - 5));
  EXPECT_EQ(m_pStates->GetOpenBracketCount(), 0u);
  ASSERT_NE(glow.GetBlurredTexture(), nullptr);
}

TEST_F(GlowTest, NothingToAddLeavesTheFrameUnchanged) {
  Glow glow;
  ASSERT_EQ(glow.Create(m_pDevice, 128, 128, 128), S_OK);
  glow.AddObject(m_pLamp);
  glow.AddObject(nullptr);
  // The built-in tuning values: advanced settings, two iterations, no steps,
  // no additions, no source.
  glow.SetUseAdvancedSettings(true);
  glow.SetAdvancedSettings(0.001f, 2.0f, 0.0f);
  glow.SetNumAdds(0);
  const Image off = RenderFrame(nullptr);
  const Image on = RenderFrame(&glow);
  EXPECT_EQ(on.pixels, off.pixels);
  // The target was drawn and blurred all the same.
  EXPECT_NE(glow.GetBlurredTexture(), nullptr);
}

// A frame capture shows the glow's pass by name, closed where it ends, and
// nothing else open afterwards; a glow without its target opens it too.
TEST_F(GlowTest, FrameCaptureShowsThePassByName) {
  for (bool created : {true, false}) {
    Glow glow;
    if (created) {
      ASSERT_EQ(glow.Create(m_pDevice, 64, 64, 64), S_OK);
    }
    glow.AddObject(m_pLamp);
    glow.SetNumAdds(1);
    // A device call makes the device's context current.
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    m_pCamera->Apply();
    std::vector<std::string> trace;
    {
      GLGroupRecorder recorder;
      glow.Render();
      trace = recorder.Trace();
    }
    m_pDevice->EndScene();
    EXPECT_EQ(trace, (std::vector<std::string>{"+Glow_render", "-"}))
        << (created ? "created" : "not created");
  }
}

TEST_F(GlowTest, RegionIsTheWholeViewportWithoutObjectsOrTextureSpace) {
  Glow glow;
  const D3DVIEWPORT9 viewport = {0, 0, 1000, 500, 0.0f, 1.0f};
  glow.SetViewportExtents(0.1f, 0.1f, 0.1f, 0.1f);
  EXPECT_EQ(glow.ComputeRegion(viewport), D3DXVECTOR4(0, 0, 1, 1));
  glow.AddObject(m_pLamp);
  glow.SetUseTextureSpaceOptimization(false);
  EXPECT_EQ(glow.ComputeRegion(viewport), D3DXVECTOR4(0, 0, 1, 1));

  // With it, the lamp's rectangle in fractions, widened by the margins.
  glow.SetUseTextureSpaceOptimization(true);
  m_pCamera->Apply();
  RECT lamp;
  ASSERT_TRUE(Glow::GetScreenRect(m_pLamp, viewport, lamp));
  const D3DXVECTOR4 region = glow.ComputeRegion(viewport);
  EXPECT_NEAR(region.x, lamp.left / 1000.0f - 0.1f, 1e-5f);
  EXPECT_NEAR(region.y, lamp.top / 500.0f - 0.1f, 1e-5f);
  EXPECT_NEAR(region.z, lamp.right / 1000.0f + 0.1f, 1e-5f);
  EXPECT_NEAR(region.w, lamp.bottom / 500.0f + 0.1f, 1e-5f);
  // The lamp is centred: its rectangle straddles the middle of the viewport.
  EXPECT_LT(lamp.left, 500);
  EXPECT_GT(lamp.right, 500);
  EXPECT_LT(lamp.top, 250);
  EXPECT_GT(lamp.bottom, 250);
}

// Objects wholly left of the screen or behind the camera: the region's far
// edges come from the objects, never from a starting value.
TEST_F(GlowTest, RegionOfObjectsOffTheScreenOrBehindTheCamera) {
  GeomObject *left = AddQuad("FarLeft", 1.0f, {-30, 0, 0});
  GeomObject *behind = AddQuad("Behind", 1.0f, {0, 0, 20});
  m_pScene->GetRoot()->UpdateTransforms();
  m_pCamera->Apply();
  const D3DVIEWPORT9 viewport = {0, 0, 1000, 500, 0.0f, 1.0f};
  Glow glow;
  glow.SetViewportExtents(0.1f, 0.1f, 0.1f, 0.1f);
  glow.SetUseTextureSpaceOptimization(true);
  glow.AddObject(behind);
  RECT unused;
  ASSERT_FALSE(Glow::GetScreenRect(behind, viewport, unused));
  EXPECT_EQ(glow.ComputeRegion(viewport), D3DXVECTOR4(0, 0, 1, 1)) << "only an object behind the camera";

  glow.AddObject(left);
  RECT r;
  ASSERT_TRUE(Glow::GetScreenRect(left, viewport, r));
  ASSERT_LT(r.right, 0);
  const D3DXVECTOR4 region = glow.ComputeRegion(viewport);
  EXPECT_NEAR(region.x, r.left / 1000.0f - 0.1f, 1e-5f);
  EXPECT_NEAR(region.z, r.right / 1000.0f + 0.1f, 1e-5f);
  EXPECT_NEAR(region.w, r.bottom / 500.0f + 0.1f, 1e-5f);
}

TEST_F(GlowTest, TuningValuesTakeTheirDefaultsAndLinks) {
  Glow glow;
  ASSERT_EQ(glow.Create(m_pDevice, 64, 64, 64), S_OK);
  TuningControl tuning;
  glow.BindTuningValues(tuning, "Glow");
  EXPECT_EQ(glow.GetTotalBlur(), 10);
  EXPECT_EQ(glow.GetNumAdds(), 3);
  EXPECT_TRUE(glow.GetUseTextureSpaceOptimization());
  EXPECT_FALSE(glow.GetDrawSource());
  EXPECT_FALSE(glow.GetUseAdvancedSettings());
  EXPECT_FLOAT_EQ(glow.GetBlur()->m_fModulateFactor, 1.0f);
  // Edits reach the glow through the links.
  tuning.GetValueRef("Glow.NumAdds") = 5.0f;
  tuning.NotifyLinks("Glow.NumAdds");
  tuning.GetValueRef("Glow.IterNum") = 3.7f;
  tuning.NotifyLinks("Glow.IterNum");
  EXPECT_EQ(glow.GetNumAdds(), 5);
  EXPECT_EQ(glow.GetIterations(), 3);
}
