// The glow on the headless device: a small bright quad seen from above is
// drawn into the glow target, blurred and added back, so light spreads onto
// the dark pixels around it; with nothing to add the frame stays as it was.
// Occluders in front of it hide parts of it in the target: plain, cut out by
// their alpha maps, or skinned.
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
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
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
    for (IDirect3DTexture9 *texture : m_Textures) texture->Release();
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

  // One frame of the glow alone; what it drew into its target.
  Image RenderTarget(Glow &glow) {
    m_pDevice->BeginScene();
    m_pCamera->Apply();
    m_pStates->PushStates();
    SetFlatWhite();
    glow.Render();
    m_pStates->PopStates();
    m_pDevice->EndScene();
    IDirect3DSurface9 *level = nullptr, *copy = nullptr;
    if (FAILED(glow.GetTarget().GetTexture()->GetSurfaceLevel(0, &level))) return Image();
    D3DSURFACE_DESC desc;
    level->GetDesc(&desc);
    Image image;
    if (SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                         D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(m_pDevice->GetRenderTargetData(level, copy)))
      image = ReadSurface(copy);
    if (copy) copy->Release();
    level->Release();
    return image;
  }

  // A glow over the lamp alone: with no margins the lamp fills its target.
  void CreateLampGlow(Glow &glow) {
    ASSERT_EQ(glow.Create(m_pDevice, 64, 64, 64), S_OK);
    glow.AddObject(m_pLamp);
    glow.SetNumAdds(0);
  }

  // The lamp's left and right halves as the glow target shows them: 'L' lit
  // by the lamp, 'H' hidden by an occluder, 'P' painted by an occluder.
  static std::string Halves(const Image &target) {
    auto at = [&](UINT x) {
      const uint32_t c = target.At(x, target.height / 2);
      if (Green(c) > 128) return 'L';
      if (Red(c) > 128) return 'P';
      return Red(c) < 16 && Green(c) < 16 && Blue(c) < 16 ? 'H' : '?';
    };
    return target.width ? std::string{at(target.width / 4), at(target.width * 3 / 4)} : std::string();
  }

  // A white 4 x 1 texture whose left two texels have alpha `left` and right
  // two `right`; released with the device.
  IDirect3DTexture9 *AlphaTexture(uint8_t left, uint8_t right) {
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(m_pDevice->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    if (!texture) return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
      uint32_t *texels = static_cast<uint32_t *>(locked.pBits);
      texels[0] = texels[1] = (static_cast<uint32_t>(left) << 24) | 0xFFFFFF;
      texels[2] = texels[3] = (static_cast<uint32_t>(right) << 24) | 0xFFFFFF;
      texture->UnlockRect(0);
    }
    m_Textures.push_back(texture);
    return texture;
  }

  std::vector<IDirect3DTexture9 *> m_Textures;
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

// A quad in front of the lamp hides what it covers from the glow and draws
// no colour of its own, also while it is hidden in the scene; the
// caller's occluder material takes the place of the plain one.
TEST_F(GlowTest, OccludersHideWhatIsBehindThemWithoutDrawingColour) {
  // Two red materials of the caller's: one opaque, one let through by its
  // alpha map only over the right half of what it covers.
  Material red("Red"), redCutOut("RedCutOut");
  for (Material *material : {&red, &redCutOut}) {
    D3DMATERIAL9 colours = material->GetD3DMaterial();
    colours.Diffuse = colours.Ambient = colours.Emissive = {1.0f, 0.0f, 0.0f, 1.0f};
    material->SetD3DMaterial(colours);
  }
  redCutOut.SetMapPresent(MaterialEffect::SlotDiffuseAlpha, true);
  redCutOut.GetMaterialEffect().GetDiffuseAlphaMap()->AddFrame(AlphaTexture(0, 255));
  redCutOut.SetAlphaRef(128);

  Glow glow;
  CreateLampGlow(glow);
  std::vector<std::string> calls;
  glow.AddOccluderCallback([&] { calls.push_back("occluders"); });
  glow.AddObjectCallback([&] { calls.push_back("objects"); });
  EXPECT_EQ(Halves(RenderTarget(glow)), "LL");

  // Over the lamp's left half, between it and the camera.
  GeomObject *left = AddQuad("LeftOccluder", 0.9f, {-0.45f, 0, 2});
  GeomObject *whole = AddQuad("WholeOccluder", 0.9f, {0, 0, 2});
  m_pScene->GetRoot()->UpdateTransforms();
  left->SetVisible(false);
  glow.AddOccluder(left);
  EXPECT_EQ(Halves(RenderTarget(glow)), "HL");
  EXPECT_FALSE(left->IsVisible());
  EXPECT_EQ(calls, (std::vector<std::string>{"occluders", "objects", "occluders", "objects"}));

  glow.RemoveOccluder(left);
  glow.AddOccluder(whole);
  EXPECT_EQ(Halves(RenderTarget(glow)), "HH");
  glow.SetOccluderMaterial(&red);
  EXPECT_EQ(Halves(RenderTarget(glow)), "HH");
  glow.SetOccluderMaterial(&redCutOut);
  EXPECT_EQ(Halves(RenderTarget(glow)), "LH");
  EXPECT_EQ(whole->GetMesh(0u)->GetMaterial(), nullptr) << "the occluder's own material is given back";
  EXPECT_EQ(m_pStates->GetOpenBracketCount(), 0u);
}

TEST_F(GlowTest, OccluderListTakesObjectsWithMeshesAndRemovesTheFirstCopy) {
  Glow glow;
  GeomObject empty("Empty");
  glow.AddOccluder(&empty);
  glow.AddOccluder(nullptr);
  EXPECT_TRUE(glow.GetOccluders().empty());
  GeomObject *a = AddQuad("A", 1.0f, {0, 0, 1});
  GeomObject *b = AddQuad("B", 1.0f, {0, 0, 1});
  glow.AddOccluder(a);
  glow.AddOccluder(b);
  glow.AddOccluder(a);
  glow.RemoveOccluder(a);
  glow.RemoveOccluder(&empty);
  EXPECT_EQ(glow.GetOccluders(), (std::vector<GeomObject *>{b, a}));
}

namespace {

// ShadowTest::Quad with a second texture set whose u runs the other way.
ScenePack::GeomObject TwoSetQuad(const std::string &name, float size, const D3DXVECTOR3 &at) {
  ScenePack::GeomObject object;
  object.mutable_object()->set_name(name);
  PackBuilder::SetTranslation(object.mutable_object(), at.x, at.y, at.z);
  const float h = size * 0.5f;
  const std::vector<float> vertices = {-h, -h, 0, 0, 0, 1, 0, 1, 1, 1, h,  -h, 0, 0, 0, 1, 1, 1, 0, 1,
                                       h,  h,  0, 0, 0, 1, 1, 0, 0, 0, -h, h,  0, 0, 0, 1, 0, 0, 1, 0};
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  ScenePack::Mesh *mesh = object.add_meshframe()->add_mesh();
  object.mutable_meshframe(0)->set_time(0);
  mesh->set_materialname("Unknown 01");
  mesh->set_vertexformat(0x212);
  mesh->set_numvertices(4);
  mesh->set_vertices(std::string(reinterpret_cast<const char *>(vertices.data()), vertices.size() * 4));
  mesh->set_numindices(6);
  mesh->set_indices(std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * 2));
  return object;
}

}  // namespace

// An occluder whose material has an alpha map is drawn with the glow's
// alpha-tested material: the map's texture, texture set and the material's
// alpha reference decide where it hides the lamp.
TEST_F(GlowTest, AlphaMappedOccludersCutOutByTheirMapAndAlphaReference) {
  Glow glow;
  CreateLampGlow(glow);
  struct Case {
    const char *what;
    int slot;
    uint8_t left, right;
    int alphaRef;
    bool secondSet;
    const char *halves;
  };
  const Case cases[] = {
      {"diffuse-alpha map", MaterialEffect::SlotDiffuseAlpha, 100, 200, 150, false, "LH"},
      {"alpha map, another texture", MaterialEffect::SlotAlpha, 200, 100, 150, false, "HL"},
      {"lower alpha reference", MaterialEffect::SlotDiffuseAlpha, 100, 200, 50, false, "HH"},
      {"alpha map on the mirrored second set", MaterialEffect::SlotAlpha, 100, 200, 150, true, "HL"},
      {"no alpha map", -1, 0, 0, 150, false, "HH"},
  };
  int n = 0;
  for (const Case &c : cases) {
    Material own("Own");
    if (c.slot >= 0) {
      own.SetMapPresent(c.slot, true);
      Map *map = c.slot == MaterialEffect::SlotAlpha
                     ? static_cast<Map *>(own.GetMaterialEffect().GetAlphaMap())
                     : own.GetMaterialEffect().GetDiffuseAlphaMap();
      map->AddFrame(AlphaTexture(c.left, c.right));
      map->SetTexCoordIndex(c.secondSet ? 1 : 0);
    }
    own.SetAlphaRef(c.alphaRef);
    // In front of the whole lamp.
    const std::string name = "Occluder" + std::to_string(n++);
    ScenePack::GeomObject record =
        c.secondSet ? TwoSetQuad(name, 0.9f, {0, 0, 2}) : ShadowTest::Quad(name, 0.9f, {0, 0, 2});
    GeomObject *occluder = new GeomObject(record, m_pScene.get());
    ASSERT_TRUE(m_pScene->AddObject(occluder));
    m_pScene->GetRoot()->UpdateTransforms();
    occluder->GetMesh(0u)->SetMaterial(&own);
    glow.AddOccluder(occluder);
    EXPECT_EQ(Halves(RenderTarget(glow)), c.halves) << c.what;
    EXPECT_EQ(occluder->GetMesh(0u)->GetMaterial(), &own) << c.what;
    glow.RemoveOccluder(occluder);
    occluder->GetMesh(0u)->SetMaterial(nullptr);
  }
}

// A skinned occluder keeps its own material, whose vertex program places it
// where its bone stands now.
TEST_F(GlowTest, SkinnedOccluderKeepsItsOwnMaterialAndItsBonesPlace) {
  Material *skin = new Material("Skin 01");
  skin->SetEffectNameTemplate("DiffuseSkin");
  skin->SetMapPresent(MaterialEffect::SlotDiffuse, true);
  skin->GetMaterialEffect().GetDiffuseMap()->AddFrame(AlphaTexture(255, 255));
  m_pScene->SetMaterial("Skin 01", skin);

  // Bound over the lamp's left half; its bone now stands 0.9 to the right.
  ScenePack::GeomObject record;
  record.mutable_object()->set_name("SkinnedOccluder");
  std::vector<float> vertices;
  const float corners[4][2] = {{-0.9f, -0.45f}, {0, -0.45f}, {0, 0.45f}, {-0.9f, 0.45f}};
  for (const auto &corner : corners) {
    const float vertex[12] = {corner[0], corner[1], 2, 1, 0, 0, 0, 0, 0, 1, 0, 0};
    vertices.insert(vertices.end(), vertex, vertex + 12);
    const unsigned char bones[4] = {0, 255, 255, 255};
    std::memcpy(&vertices[vertices.size() - 6], bones, 4);
  }
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  ScenePack::Mesh *mesh = record.add_meshframe()->add_mesh();
  mesh->set_materialname("Skin 01");
  mesh->set_vertexformat(0x111C);
  mesh->set_numvertices(4);
  mesh->set_vertices(std::string(reinterpret_cast<const char *>(vertices.data()), vertices.size() * 4));
  mesh->set_numindices(6);
  mesh->set_indices(std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * 2));
  ScenePack::Bone *bone = mesh->add_bone();
  bone->set_name("OccluderBone");
  bone->set_index(0);
  GeomObject *occluder = new GeomObject(record, m_pScene.get());
  ASSERT_TRUE(m_pScene->AddObject(occluder));
  GeomObject *boneObject = new GeomObject("OccluderBone");
  D3DXMATRIX identity, moved;
  D3DXMatrixIdentity(&identity);
  boneObject->AddMatrixFrame(0, identity);
  ASSERT_TRUE(m_pScene->AddObject(boneObject));
  m_pScene->GetRoot()->UpdateTransforms();
  D3DXMatrixTranslation(&moved, 0.9f, 0, 0);
  boneObject->SetWorldMatrix(moved);

  Glow glow;
  CreateLampGlow(glow);
  glow.AddOccluder(occluder);
  // Not skinned: drawn as bound, with the plain occluder material.
  EXPECT_EQ(Halves(RenderTarget(glow)), "HL");
  occluder->GetMesh(0u)->SetEnableHardwareSkinning(true);
  EXPECT_EQ(Halves(RenderTarget(glow)), "LH");
  EXPECT_EQ(occluder->GetMesh(0u)->GetMaterial(), skin);
}
