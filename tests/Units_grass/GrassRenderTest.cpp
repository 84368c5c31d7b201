// Grass drawn on the headless device: sub-areas outside the frustum or the
// draw distance are not drawn, the tufts land where the height map is
// bright, each fog mode's shader draws, the wind moves the tips, the tufts
// fade out towards the draw distance, and the projection-shadow paths draw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "Engine/Units/Grass.h"
#include "Engine/Units/GrassController.h"
#include "GrassTestSupport.h"
#include "LogMark.h"

using namespace GrassTest;

namespace {

const D3DCOLOR kBackground = 0xFF204060;

TFogParams Fog(DWORD mode) {
  TFogParams fog;
  fog.m_dwMode = mode;
  fog.m_dwColor = 0xFF808080;
  fog.m_fDensity = 0.001f;
  fog.m_fStart = 0.0f;
  fog.m_fEnd = 2000.0f;
  return fog;
}

class GrassRender : public GrassFixture {
 protected:
  void SetUp() override {
    SetUpScene(true);
    // The pack's materials: a lightmapped snow ground and a fir-twig texture
    // with alpha for the tufts.
    m_pField = AddField(*m_pScene, "GrassField", 20.0f, 0.0f, "Snow 01");
    m_pTuft = AddTuft(*m_pScene, "GrassTuft", "Fir 01");
    ASSERT_EQ(m_pReal->GetDeviceCaps(&m_Caps), D3D_OK);
    m_pController = std::make_unique<GrassController>(m_pScene, &m_Caps);
    m_pController->SetFog(Fog(D3DFOG_LINEAR));
  }
  void TearDown() override {
    m_pController.reset();
    GrassFixture::TearDown();
  }

  GrassArea *Make(std::vector<uint8_t> grey, int32_t subX, int32_t subY, float perCell = 2.0f) {
    m_Files.Put("Map.jpg", GreyBmp(2, 2, grey));
    GrassArea *area = m_pController->AddArea(
        GrassParams(m_pTuft, m_pField, nullptr, "Map.jpg", 20, 20, perCell, subX, subY, 0, 1.5f, 0.2f));
    if (area) {
      area->SetLightingScaleBias(D3DXVECTOR4(0.2f, 0.8f, 0.1f, 0));
      area->SetAmbient(D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f));
    }
    return area;
  }

  // One frame of the controller's areas over the background.
  Image Frame() {
    m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
    m_pReal->BeginScene();
    m_pDevice->m_uDraws = 0;
    m_pController->Update();
    m_pReal->EndScene();
    return ReadBack();
  }

  static bool IsGrass(uint32_t c) {
    return std::abs(Red(c) - 0x20) + std::abs(Green(c) - 0x40) + std::abs(Blue(c) - 0x60) > 24;
  }
  // Grass pixels inside [x0, x1) x [y0, y1).
  static size_t Count(const Image &image, UINT x0, UINT y0, UINT x1, UINT y1) {
    size_t n = 0;
    for (UINT y = y0; y < y1; ++y)
      for (UINT x = x0; x < x1; ++x) n += IsGrass(image.At(x, y));
    return n;
  }

  GeomObject *m_pField = nullptr;
  GeomObject *m_pTuft = nullptr;
  D3DCAPS9 m_Caps;
  std::unique_ptr<GrassController> m_pController;
};

}  // namespace

TEST_F(GrassRender, SubAreasOutsideTheFrustumOrTheDrawDistanceAreNotDrawn) {
  GrassArea *area = Make({255, 255, 255, 255}, 2, 1);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->GetSubAreas().size(), 2u);
  // Low over the left half (x 0..10), looking along -x: the right half is
  // behind the camera and its nearest box corner farther away.
  LookAt(D3DXVECTOR3(2, 10, 3), D3DXVECTOR3(0, 10, 0));
  Frame();
  const float nearDistance = area->GetSubAreas()[0]->m_fCameraDistance;
  const float farDistance = area->GetSubAreas()[1]->m_fCameraDistance;
  ASSERT_LT(nearDistance, farDistance);
  struct Case {
    const char *name;
    bool culling;
    float distance;
    int drawn;
  } cases[] = {
      {"culling on", true, 3.4e38f, 1},
      {"culling off", false, 3.4e38f, 2},
      {"culling off, between the two distances", false, (nearDistance + farDistance) / 2, 1},
      {"culling off, at the nearer distance", false, nearDistance, 0},
      {"zero distance", false, 0.0f, 0},
      {"zero distance, culling on", true, 0.0f, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_pController->SetFrustumCulling(c.culling);
    m_pController->SetMaxDrawDistance(c.distance);
    Frame();
    EXPECT_EQ(area->GetRenderedSubAreas(), c.drawn);
    EXPECT_EQ(m_pDevice->m_uDraws, static_cast<unsigned>(c.drawn));
  }
  EXPECT_FALSE(area->GetSubAreas()[1]->m_bVisible);
  EXPECT_TRUE(area->GetSubAreas()[0]->m_bVisible);
  // The area box itself out of view: nothing, and the area says so.
  m_pController->SetFrustumCulling(true);
  m_pController->SetMaxDrawDistance(3.4e38f);
  LookAt(D3DXVECTOR3(-5, 10, 3), D3DXVECTOR3(-20, 10, 0));
  Frame();
  EXPECT_FALSE(area->IsInView());
  EXPECT_EQ(area->GetRenderedSubAreas(), 0);
  EXPECT_EQ(m_pDevice->m_uDraws, 0u);
}

TEST_F(GrassRender, TuftsAppearOnlyWhereTheHeightMapIsBright) {
  // Top-left texel bright: tufts on x 0..10, y 10..20. Seen from straight
  // above with +y up on the screen, that is the screen's top-left quarter.
  GrassArea *area = Make({255, 0, 0, 0}, 2, 2, 3.0f);
  ASSERT_NE(area, nullptr);
  const D3DXVECTOR3 eye(10, 10, 30), target(10, 10, 0);
  const D3DXVECTOR3 up(0, 1, 0);
  D3DXMATRIX view, projection;
  D3DXMatrixLookAtLH(&view, &eye, &target, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 0.75f, 1.0f, 0.1f, 1000.0f);
  m_Camera.SetEye(eye);
  m_Camera.SetStoredView(view);
  m_Camera.SetProjection(projection);
  m_Camera.Apply();
  m_pScene->SetActiveCamera(&m_Camera);

  LogMark mark;
  const Image image = Frame();
  EXPECT_EQ(mark.Count("Error"), 0u) << mark.Text();
  ASSERT_EQ(image.width, kWidth);
  // A tuft reaches up to 0.75 units (about 8 pixels) past its root: the
  // bands along the middle lines are left out.
  const UINT h = kWidth / 2, band = 16;
  // The scene is mirrored in x by the left-handed view from above: find
  // the bright quarter rather than assume its side.
  const size_t left = Count(image, 0, 0, h - band, h - band),
               right = Count(image, h + band, 0, kWidth, h - band);
  const size_t bottom = Count(image, 0, h + band, kWidth, kHeight);
  EXPECT_GT(std::max(left, right), 1000u);
  EXPECT_EQ(std::min(left, right), 0u);
  EXPECT_EQ(bottom, 0u);
  EXPECT_EQ(m_pDevice->m_uDraws, 1u);

  if (const char *shot = std::getenv("FROSTMERE_GRASS_SHOT")) {
    // A picture of the grass for a person to look at.
    LookAt(D3DXVECTOR3(5, 3, 4), D3DXVECTOR3(5, 15, 0));
    Frame();
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pReal);
    if (copy) {
      D3DXSaveSurfaceToFileA(shot, D3DXIFF_BMP, copy, nullptr, nullptr);
      copy->Release();
    }
  }
}

TEST_F(GrassRender, EveryFogModeLoadsItsShaderAndDraws) {
  GrassArea *area = Make({255, 255, 255, 255}, 1, 1);
  ASSERT_NE(area, nullptr);
  LookAt(D3DXVECTOR3(-5, -5, 6), D3DXVECTOR3(10, 10, 0));
  for (DWORD mode : {D3DFOG_NONE, D3DFOG_EXP, D3DFOG_EXP2, D3DFOG_LINEAR}) {
    SCOPED_TRACE(mode);
    LogMark mark;
    m_pController->SetFog(Fog(mode));
    const Image image = Frame();
    EXPECT_NE(m_pController->GetVertexShader(), nullptr);
    EXPECT_EQ(mark.Count("Error"), 0u) << mark.Text();
    EXPECT_GT(Count(image, 0, 0, kWidth, kHeight), 2000u);
  }
}

TEST_F(GrassRender, WindMovesTheTipsButNotTheRoots) {
  GrassArea *area = Make({255, 255, 255, 255}, 1, 1, 1.0f);
  ASSERT_NE(area, nullptr);
  m_pController->SetWaveDistort(2.0f, 2.0f, 0.0f);
  m_pController->SetWaveDirX(D3DXVECTOR4(0.1f, 0.05f, 0.13f, 0.07f));
  m_pController->SetWaveDirY(D3DXVECTOR4(0.04f, 0.11f, 0.02f, 0.09f));
  m_pController->SetWaveSpeed(D3DXVECTOR4(0.3f, 0.3f, 0.3f, 0.3f));
  LookAt(D3DXVECTOR3(-5, -5, 6), D3DXVECTOR3(10, 10, 0));
  area->GetWaveTimer().SetSpeed(0.0f);
  area->GetWaveTimer().SetTime(0.0f);
  const Image first = Frame();
  const Image same = Frame();
  area->GetWaveTimer().SetTime(1.3f);
  const Image later = Frame();
  size_t unchanged = 0, changed = 0;
  for (size_t i = 0; i < first.pixels.size(); ++i) {
    unchanged += first.pixels[i] != same.pixels[i];
    changed += first.pixels[i] != later.pixels[i];
  }
  EXPECT_EQ(unchanged, 0u);
  EXPECT_GT(changed, 500u);
}

// Tufts fade out over the last 1000 units before the draw distance, the
// nearer ones last: with the draw distance some 500 units past the field,
// the far tufts have faded below the alpha test while the near ones still
// show, and a little nearer every tuft has gone though the field is drawn.
TEST_F(GrassRender, TuftsFadeOutTowardsTheDrawDistance) {
  GrassArea *area = Make({255, 255, 255, 255}, 1, 1);
  ASSERT_NE(area, nullptr);
  // Looking down over the field from its corner: the near tufts at the
  // bottom of the picture, from about 8 units to about 30.
  LookAt(D3DXVECTOR3(-5, -5, 6), D3DXVECTOR3(10, 10, 0));
  const Image whole = Frame();
  const size_t all = Count(whole, 0, 0, kWidth, kHeight);
  ASSERT_GT(all, 10000u);
  // The mean row of the grass pixels: larger is nearer.
  auto meanRow = [](const Image &image) {
    double rows = 0, n = 0;
    for (UINT y = 0; y < kHeight; ++y)
      for (UINT x = 0; x < kWidth; ++x)
        if (IsGrass(image.At(x, y))) rows += y, n += 1;
    return n > 0 ? rows / n : 0.0;
  };
  struct Case {
    float distance;
    size_t least, most;
  } cases[] = {
      {1040.0f, all, all},          // the fade begins past the farthest tuft
      {515.0f, all / 20, all / 2},  // only the near tufts are left
      {505.0f, 0, 0},               // all faded out
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.distance);
    m_pController->SetMaxDrawDistance(c.distance);
    const Image image = Frame();
    EXPECT_EQ(m_pDevice->m_uDraws, 1u);
    const size_t shown = Count(image, 0, 0, kWidth, kHeight);
    EXPECT_GE(shown, c.least);
    EXPECT_LE(shown, c.most);
    if (shown > 0 && shown < all) EXPECT_GT(meanRow(image), meanRow(whole) + 10) << "the far tufts stayed";
  }
}

TEST_F(GrassRender, ProjectionShadowPathsDrawTheShadowTexture) {
  GrassArea *area = Make({255, 255, 255, 255}, 1, 1);
  ASSERT_NE(area, nullptr);
  LookAt(D3DXVECTOR3(-5, -5, 6), D3DXVECTOR3(10, 10, 0));
  const Image plain = Frame();
  // Without a texture the switch keeps the plain path.
  m_pController->SetUseProjectionShadows(true);
  const Image noTexture = Frame();
  EXPECT_EQ(plain.pixels, noTexture.pixels);

  IDirect3DTexture9 *shadow = nullptr;
  ASSERT_EQ(m_pReal->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &shadow, nullptr), D3D_OK);
  D3DLOCKED_RECT rect;
  ASSERT_EQ(shadow->LockRect(0, &rect, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(rect.pBits) + y * rect.Pitch)[x] = 0xFFFFFFFF;
  shadow->UnlockRect(0);
  D3DXMATRIX projection;
  D3DXMatrixIdentity(&projection);
  for (int i = 0; i < m_pController->GetAreaCount(); ++i) {
    m_pController->GetArea(i)->SetProjectionTexture(shadow);
    m_pController->GetArea(i)->SetShadowProjectionMatrix(projection);
  }
  for (bool doublePass : {false, true}) {
    SCOPED_TRACE(doublePass);
    m_pController->SetUseDoublePass(doublePass);
    LogMark mark;
    const Image shaded = Frame();
    EXPECT_NE(m_pController->GetShadowVertexShader(), nullptr);
    EXPECT_EQ(mark.Count("Error"), 0u) << mark.Text();
    EXPECT_EQ(m_pDevice->m_uDraws, doublePass ? 2u : 1u);
    EXPECT_GT(Count(shaded, 0, 0, kWidth, kHeight), 2000u);
    EXPECT_NE(shaded.pixels, plain.pixels);
  }
  for (int i = 0; i < m_pController->GetAreaCount(); ++i)
    m_pController->GetArea(i)->SetProjectionTexture(nullptr);
  shadow->Release();
}

TEST_F(GrassRender, WithoutShadersTheFixedFunctionPathDrawsAndAMissingFileIsReportedOnce) {
  GrassArea *area = Make({255, 255, 255, 255}, 1, 1);
  ASSERT_NE(area, nullptr);
  LookAt(D3DXVECTOR3(-5, -5, 6), D3DXVECTOR3(10, 10, 0));
  // The main storage answers the memory files first: an unassemblable text
  // under the linear fog's name.
  m_Files.Put("GrassFogLinear.vsh", "vs_1_1\nbogus r0, v0\n");
  LogMark mark;
  const Image first = Frame();
  Frame();
  EXPECT_EQ(
      mark.Count("Error while generating grass. Failed to assemble shader from file \"GrassFogLinear.vsh\""),
      1u)
      << mark.Text();
  EXPECT_EQ(m_pDevice->m_uDraws, 1u);
  EXPECT_GT(Count(first, 0, 0, kWidth, kHeight), 1000u);
  // A new fog mode tries its own file.
  m_pController->SetFog(Fog(D3DFOG_EXP));
  Frame();
  EXPECT_NE(m_pController->GetVertexShader(), nullptr);
}

TEST_F(GrassRender, AreasAreDrawnFromTheFarthest) {
  m_Files.Put("Map.jpg", GreyBmp(2, 2, {255, 255, 255, 255}));
  GeomObject *far = AddField(*m_pScene, "FarField", 20.0f, 0.0f, "Snow 01");
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 100, 0, 0);
  far->SetMatrix(m);
  far->UpdateWorldMatrix(*D3DXMatrixIdentity(&m));
  ASSERT_NE(
      m_pController->AddArea(GrassParams(m_pTuft, m_pField, nullptr, "Map.jpg", 5, 5, 1, 1, 1, 0, 1, 0)),
      nullptr);
  ASSERT_NE(m_pController->AddArea(GrassParams(m_pTuft, far, nullptr, "Map.jpg", 5, 5, 1, 1, 1, 0, 1, 0)),
            nullptr);
  LookAt(D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(10, 10, 0));
  Frame();
  EXPECT_EQ(m_pController->GetArea(0)->GetSurfaceName(), "FarField");
  EXPECT_EQ(m_pController->GetArea(1)->GetSurfaceName(), "GrassField");
  EXPECT_GT(m_pController->GetArea(0)->GetCameraDistance(), m_pController->GetArea(1)->GetCameraDistance());
  EXPECT_EQ(m_pController->FindArea("FarField"), m_pController->GetArea(0));
  EXPECT_EQ(m_pController->GetArea(2), nullptr);
  EXPECT_EQ(m_pController->GetArea(-1), nullptr);
}
