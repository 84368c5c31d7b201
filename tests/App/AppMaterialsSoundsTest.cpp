// The scene set-up of materials, backgrounds, rope and sounds on the generated
// packs: the shader-2.0 metal and plastic, the environment-specular groups,
// the lamp glass drawn after the scene, the logged loading sequence, and the
// scene's sounds recorded through OpenAL Soft's wave-file output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Storage.h"
#include "Engine/Utils/SystemUtils.h"
#include "MaterialSetters.h"
#include "TestSupport.h"
#include "WaveCapture.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

class CSetUpApp : public CAppUnderTest {
 public:
  explicit CSetUpApp(const std::string &commandLine) : CAppUnderTest(commandLine) {}
  using CFrostmereApp::m_AnimatedTextureObjects;
  using CFrostmereApp::m_Backgrounds;
  using CFrostmereApp::m_bMusicReady;
  using CFrostmereApp::m_EnvSpecGroups;
  using CFrostmereApp::m_LampGlassObjects;
  using CFrostmereApp::m_nDogBarks;
  using CFrostmereApp::m_pAmbientSound;
  using CFrostmereApp::m_pDogSound;
  using CFrostmereApp::m_pRopeObject;
  using CFrostmereApp::m_RopeNoise;
  using CFrostmereApp::m_SavedMaterials;
  using CScreensaverApp::m_pMusicPlayer;
  using CScreensaverApp::m_Sounds;
  using CScreensaverApp::m_strScreensaverName;

  // The dog comes with the units pack, which this test loads itself.
  bool m_bLoadUnits = false;
  void InitSounds() override {
    if (m_bLoadUnits && m_pMainScene) m_pMainScene->Load("Units.sss", nullptr);
    CFrostmereApp::InitSounds();
  }
  void SetSoundsVolume(int percent) override { CScreensaverApp::SetSoundsVolume(percent); }
};

std::vector<DWORD> ReadBack(IDirect3DDevice9 *device) {
  std::vector<DWORD> pixels;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  if (FAILED(device->GetRenderTarget(0, &target))) return pixels;
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    for (UINT y = 0; y < desc.Height; ++y) {
      const DWORD *row =
          reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + y * locked.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) pixels.push_back(row[x] & 0xFFFFFF);
    }
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  target->Release();
  return pixels;
}

size_t Differing(const std::vector<DWORD> &a, const std::vector<DWORD> &b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

void SetTuning(CSetUpApp &app, const std::string &name, float value) {
  app.m_TuningControl.GetValueRef(name) = value;
  app.m_TuningControl.NotifyLinks(name);
}

std::string TechniqueName(Material *material) {
  Technique *technique = material ? material->GetTechnique() : nullptr;
  return technique ? technique->GetName() : std::string("(none)");
}

// Looks at `at` through the scene's camera from `distance` units away and
// draws `object` alone, its parts in order; with `only`, just its meshes of
// that material.
std::vector<DWORD> DrawAt(CSetUpApp &app, GeomObject *object, const D3DXVECTOR3 &at, float distance,
                          Material *only = nullptr) {
  IDirect3DDevice9 *device = app.m_pd3dDevice;
  Camera *camera = app.m_pMainScene->GetActiveCamera();
  camera->SetPosition(at + D3DXVECTOR3(distance * 0.6f, -distance, distance * 0.5f));
  camera->SetTargetPoint(at);
  app.m_pMainScene->GetRoot()->UpdateTransforms();
  camera->UpdateViewMatrix();
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  camera->Apply();
  for (unsigned i = 0; i < object->GetPartCount(); ++i)
    if (!only || (object->GetMesh(i) && object->GetMesh(i)->GetMaterial() == only))
      object->DrawMesh(device, i);
  device->EndScene();
  return ReadBack(device);
}

// The backgrounds drawn by the frame's step, over a cleared target: every
// mesh of every background shows. The fixture puts two backgrounds of two
// side-by-side quads each in the place of the scene's, seen from above; 0
// when all four show, else 60 + the first quad missing.
int EveryPartOfEveryBackgroundIsDrawn(CSetUpApp &app) {
  Camera *active = app.m_pMainScene->GetActiveCamera();
  if (!active) return 59;
  Scene own;
  auto *material = new Material("Background 01");
  own.SetMaterial(material->GetName(), material);
  auto quad = [](float x) {
    return std::vector<D3DXVECTOR3>{
        {x - 0.7f, -0.7f, 0}, {x + 0.7f, -0.7f, 0}, {x + 0.7f, 0.7f, 0}, {x - 0.7f, 0.7f, 0}};
  };
  const float middles[4] = {-3.0f, -1.0f, 1.0f, 3.0f};
  GeomObject *first = AddQuadsObject(own, "BackgroundA", {quad(middles[0]), quad(middles[1])});
  GeomObject *second = AddQuadsObject(own, "BackgroundB", {quad(middles[2]), quad(middles[3])});
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (GeomObject *object : {first, second}) {
    object->UpdateWorldMatrix(identity);
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) object->GetMesh(i)->SetMaterial(material);
  }
  const std::vector<GeomObject *> scenes = app.m_Backgrounds;
  app.m_Backgrounds = {first, second};
  Camera camera(*active, "BackgroundsCamera");
  PlaceCamera(camera, D3DXVECTOR3(0, -0.5f, 12), D3DXVECTOR3(0, 0, 0));
  IDirect3DDevice9 *device = app.m_pd3dDevice;
  const D3DCOLOR clear = D3DCOLOR_XRGB(255, 0, 255);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
  device->BeginScene();
  camera.Apply();
  app.RenderBackgrounds();
  device->EndScene();
  app.m_Backgrounds = scenes;
  const Picture picture = ReadBackBuffer(device);
  D3DVIEWPORT9 viewport;
  device->GetViewport(&viewport);
  const D3DXMATRIX viewProjection = camera.GetViewMatrix() * camera.GetProjectionMatrix();
  for (int i = 0; i < 4; ++i) {
    D3DXVECTOR3 ndc;
    const D3DXVECTOR3 middle(middles[i], 0, 0);
    D3DXVec3TransformCoord(&ndc, &middle, &viewProjection);
    const int x = viewport.X + static_cast<int>((ndc.x + 1) * 0.5f * viewport.Width);
    const int y = viewport.Y + static_cast<int>((1 - ndc.y) * 0.5f * viewport.Height);
    if (x < 0 || y < 0 || x >= static_cast<int>(picture.width) || y >= static_cast<int>(picture.height))
      return 58;
    if ((picture.colours[y * picture.width + x] & 0xFFFFFF) == (clear & 0xFFFFFF)) return 60 + i;
  }
  return 0;
}

// The same, looking at the object's origin.
std::vector<DWORD> DrawAlone(CSetUpApp &app, GeomObject *object, float distance, Material *only = nullptr) {
  const D3DXMATRIX &world = object->GetWorldMatrix();
  return DrawAt(app, object, D3DXVECTOR3(world._41, world._42, world._43), distance, only);
}

}  // namespace

// After loading at quality 4: the metal and plastic bump materials run the
// shader-2.0 family's shader technique (not its fallback), the groups and the
// lamp glass have their cube maps and effects, the backdrops and the rope are
// set up (and every part of every background is drawn), and the tuning links
// reach the techniques.
TEST(AppMaterials, SceneMaterialsAreSetUpForShader20) {
  std::string dir = MakeTestDir("materials");
  int rc = RunInChild(dir, [] {
    CSetUpApp app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    Scene *scene = app.m_pMainScene;
    Material *metal = scene->GetMaterial("Mailbox_Metalenv_01");
    Material *plastic = scene->GetMaterial("Sledge_Plastic_01");
    if (!metal || !plastic) return 20;
    if (metal->GetEffectNameTemplate() != "Basic.*2\\.0" ||
        plastic->GetEffectNameTemplate() != "Basic.*2\\.0")
      return 21;
    if (!metal->IsMapPresent(MaterialEffect::SlotEnvironment) ||
        plastic->IsMapPresent(MaterialEffect::SlotEnvironment))
      return 22;
    if (TechniqueName(metal) != "BumpEnvironment2.0" || TechniqueName(plastic) != "Bump2.0") return 23;
    if (metal->GetMaterialEffect().GetEnvironmentMap()->GetCubeTexture() != app.m_pEnvironmentTexture ||
        !app.m_pEnvironmentTexture)
      return 24;
    // The default of the prefix's key reached the technique.
    if (app.m_TuningControl.GetValueRef("Effects.Metalenv.BumpSpecularPow") != 20.0f) return 25;
    SetTuning(app, "Effects.Plastic.BumpSpecularLevel", 0.25f);
    if (plastic->GetTechnique()->GetVariable("SpecularLevel")->GetVector()->x != 0.25f) return 26;

    Material *window = scene->GetMaterial("Window 01");
    Material *paint = scene->GetMaterial("Paint 01");
    if (!window || !paint || app.m_EnvSpecGroups["Window"].count(window) != 1 ||
        app.m_EnvSpecGroups["Paint"].count(paint) != 1)
      return 30;
    if (!window->IsMapPresent(MaterialEffect::SlotSpecular) || TechniqueName(window) != "EnvironmentSpecular")
      return 31;
    SetTuning(app, "EnvSpecMaterials.Window.EnvironmentFactor", 0.5f);
    if (window->GetTechnique()->GetVariable("EnvironmentFactor")->GetVector()->x != 0.5f) return 32;

    Material *glass = scene->GetMaterial("Lamp_glass 01");
    if (!glass || TechniqueName(glass) != "Glass2.0") return 40;
    if (app.m_LampGlassObjects.size() != 2) return 41;
    // The lamp posts carry their glass as a second mesh: only the glass
    // parts are pinned behind everything and drawn as transparent.
    for (GeomObject *object : app.m_LampGlassObjects) {
      if (object->IsVisible()) return 42;
      unsigned pinned = 0;
      for (unsigned i = 0; i < object->GetPartCount(); ++i) {
        auto *part = static_cast<GeomObjectPart *>(object->GetPart(i));
        const bool isGlass = object->GetMesh(i) && object->GetMesh(i)->GetMaterial() == glass;
        const bool isPinned = part->m_iGroup == GeomObjectPart::kPinnedGroup;
        if (isGlass != isPinned || (isGlass && !part->IsTransparent())) return 43;
        pinned += isPinned;
      }
      if (pinned == 0) return 45;
    }
    if (!scene->GetGeomObject("Lamps01") || scene->GetGeomObject("Lamps01")->GetPartCount() < 2 ||
        std::find(app.m_LampGlassObjects.begin(), app.m_LampGlassObjects.end(),
                  scene->GetGeomObject("Lamps01")) == app.m_LampGlassObjects.end())
      return 46;
    // Close up, a path lamp's glass glows bright and warm over its lit
    // mantle, not as a pale pane over what stands behind the lamp.
    GeomObject *lamps = scene->GetGeomObject("Lamps01");
    D3DXVECTOR3 head(0, 0, 0);
    for (unsigned i = 0; i < lamps->GetNumMeshes(); ++i) {
      Mesh *mesh = lamps->GetMesh(i);
      if (mesh->GetMaterial() != glass || mesh->GetVertexCount() < 24) continue;
      std::vector<D3DXVECTOR3> corners(mesh->GetVertexCount());
      mesh->CopyVertices(corners.data(), static_cast<unsigned>(corners.size() * sizeof(D3DXVECTOR3)),
                         D3DFVF_XYZ);
      for (int k = 0; k < 24; ++k) head += corners[k] / 24.0f;  // the first lamp's pane box
      D3DXVec3TransformCoord(&head, &head, &lamps->GetWorldMatrix());
    }
    scene->GetRoot()->UpdateTransforms();
    lamps->SetVisible(true, true);  // as the glass's own pass shows it
    const std::vector<DWORD> lamp = DrawAt(app, lamps, head, 2.5f);
    lamps->SetVisible(false, true);
    size_t glowing = 0;
    for (DWORD p : lamp) {
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      glowing += (r * 299 + g * 587 + b * 114) / 1000 >= 160 && r >= b + 50;
    }
    if (glowing < lamp.size() / 100) return 47;
    // The per-material glass keys follow the "LampGlass." ones.
    SetTuning(app, "LampGlass.MinReflect", 0.25f);
    if (glass->GetTechnique()->GetVariable("MinReflect")->GetVector()->x != 0.25f) return 44;

    if (app.m_Backgrounds.size() != 1 || app.m_Backgrounds[0]->GetName() != "Landscape02") return 50;
    if (scene->GetGeomObject("Landscape02")) return 51;
    if (const int missing = EveryPartOfEveryBackgroundIsDrawn(app)) return missing;
    if (!app.m_AnimatedTextureObjects.empty()) return 52;
    if (app.m_pRopeObject != scene->GetGeomObject("Rope02")) return 53;
    if (app.m_TuningControl.GetValueRef("RopeRotation.Strength") != 0.05f) return 54;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(AppMaterials, GlowKeyWordIsTheSecondWordCapitalised) {
  const struct {
    const char *name, *word;
  } cases[] = {{"Wall_red_glow_Metal_01", "Red"},
               {"Lamp_yellow_glow_Metal_1", "Yellow"},
               {"glow", "Glow"},
               {"Lamp_", ""}};
  for (const auto &c : cases) EXPECT_EQ(GlowKeyWord(c.name), c.word) << c.name;
}

// Read-back: the metal mailbox drawn with its environment cube map differs
// from the same material without it; the lamp glass is not drawn by the
// scene pass and is drawn over it afterwards.
TEST(AppMaterials, EnvironmentMapAndLateLampGlassShowInTheReadBack) {
  std::string dir = MakeTestDir("readback");
  int rc = RunInChild(dir, [] {
    UseUnitsScriptWithoutUnits();
    CSetUpApp app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    Scene *scene = app.m_pMainScene;
    if (!scene->GetActiveCamera()) return 19;
    scene->GetRoot()->UpdateTransforms();
    if (FAILED(app.DrawFrame())) return 29;
    if (app.m_LampGlassObjects.empty()) return 30;
    GeomObject *lamp = app.m_LampGlassObjects.front();
    IDirect3DDevice9 *device = app.m_pd3dDevice;
    scene->GetRoot()->UpdateTransforms();
    // The scene camera that sees the most lamp glass drawn on its own.
    Camera *camera = nullptr;
    size_t mostGlass = 0;
    for (const auto &entry : scene->GetObjects()) {
      if (!entry.second || entry.second->GetType() != Object::TYPE_CAMERA) continue;
      Camera *candidate = static_cast<Camera *>(entry.second);
      candidate->UpdateViewMatrix();
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
      device->BeginScene();
      candidate->Apply();
      app.RenderLampGlass(app.m_LampGlassObjects);
      device->EndScene();
      size_t drawn = 0;
      for (DWORD p : ReadBack(device)) drawn += p != 0;
      if (drawn > mostGlass) mostGlass = drawn, camera = candidate;
    }
    if (!camera) return 30;
    // The whole scene through that camera, then the lamp glass after it.
    Camera *tourCamera = scene->GetActiveCamera();
    scene->SetActiveCamera(camera);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    camera->Apply();
    scene->Render();
    device->EndScene();
    const std::vector<DWORD> scenePass = ReadBack(device);
    device->BeginScene();
    app.RenderLampGlass(app.m_LampGlassObjects);
    device->EndScene();
    const std::vector<DWORD> withGlass = ReadBack(device);
    if (Differing(scenePass, withGlass) < 10) return 31;
    if (lamp->IsVisible()) return 32;
    scene->SetActiveCamera(tourCamera);

    GeomObject *mailbox = scene->GetGeomObject("Mailbox01");
    if (!mailbox) return 20;
    Material *metal = mailbox->GetMesh(0u)->GetMaterial();
    const std::vector<DWORD> with = DrawAlone(app, mailbox, 2.5f);
    size_t lit = 0;
    for (DWORD p : with) lit += p != 0;
    if (lit < with.size() / 200) return 21;
    metal->SetMapPresent(MaterialEffect::SlotEnvironment, false);
    const std::vector<DWORD> without = DrawAlone(app, mailbox, 2.5f);
    if (TechniqueName(metal) != "Bump2.0") return 22;
    if (Differing(with, without) < lit / 4) return 23;

    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The glowing metal box: per-light technique of the glow family over the
// glow family's ambient technique; its glow keys reach both, and the glow
// shows in the read-back as the yellow of its colour.
TEST(AppMaterials, GlowMaterialDrawsItsGlowColourInTheAmbientPass) {
  std::string dir = MakeTestDir("glow");
  int rc = RunInChild(dir, [] {
    CSetUpApp app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    Scene *scene = app.m_pMainScene;
    GeomObject *box = scene->GetGeomObject("GlowBox01");
    Material *glow = scene->GetMaterial("Lantern_yellow_glow_Metal_01");
    if (!box || !glow || box->GetMesh(0u)->GetMaterial() != glow || !scene->GetActiveCamera()) return 20;
    if (glow->GetEffectNameTemplate() != "Basic.*Glow2\\.0" ||
        glow->GetMaterialEffect().GetAmbientEffectNameTemplate() != "Ambient.*Glow2\\.0" ||
        glow->GetMaterialEffect().GetAmbientEffectName() != "AmbientDiffuseGlow2.0")
      return 21;
    if (TechniqueName(glow) != "OmniPass" || !glow->GetAmbientTechnique() ||
        glow->GetAmbientTechnique()->GetName() != "AmbientGlow2.0")
      return 22;
    // Other bump plastic keeps the plain family.
    if (TechniqueName(scene->GetMaterial("Sledge_Plastic_01")) != "Bump2.0") return 23;
    // The tuning text's glow brightness reached both techniques; the box is
    // then seen with its glow off.
    const float loaded = app.m_TuningControl.GetValueRef("Effects.Yellow.GlowBrightness");
    if (loaded <= 0.0f ||
        glow->GetAmbientTechnique()->GetVariable("GlowBrightness")->GetVector()->x != loaded ||
        glow->GetTechnique()->GetVariable("GlowBrightness")->GetVector()->x != loaded)
      return 24;
    SetTuning(app, "Effects.Yellow.GlowBrightness", 0.0f);
    scene->GetRoot()->UpdateTransforms();
    const std::vector<DWORD> dark = DrawAlone(app, box, 4.0f);

    SetTuning(app, "Effects.Yellow.GlowColor.r", 1.0f);
    SetTuning(app, "Effects.Yellow.GlowColor.g", 0.8f);
    SetTuning(app, "Effects.Yellow.GlowColor.b", 0.0f);
    SetTuning(app, "Effects.Yellow.GlowBrightness", 0.75f);
    const D3DXVECTOR4 *colour = glow->GetAmbientTechnique()->GetVariable("GlowColor")->GetVector();
    if (colour->x != 1.0f || colour->y != 0.8f || colour->z != 0.0f || colour->w != 1.0f) return 30;
    if (glow->GetAmbientTechnique()->GetVariable("GlowBrightness")->GetVector()->x != 0.75f ||
        glow->GetTechnique()->GetVariable("GlowBrightness")->GetVector()->x != 0.75f)
      return 31;
    const std::vector<DWORD> glowing = DrawAlone(app, box, 4.0f);
    // Where the box is drawn, red and green rise well above blue.
    size_t covered = 0, yellow = 0;
    for (size_t i = 0; i < glowing.size() && i < dark.size(); ++i) {
      if (glowing[i] == 0) continue;
      ++covered;
      const int r = (glowing[i] >> 16) & 0xFF, g = (glowing[i] >> 8) & 0xFF, b = glowing[i] & 0xFF;
      const int r0 = (dark[i] >> 16) & 0xFF;
      if (r >= r0 + 100 && g >= 100 && r > b + 80) ++yellow;
    }
    if (covered < glowing.size() / 200) return 32;
    if (yellow < covered * 3 / 4) return 33;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The porch lantern's glowing panes, with the environment cube map (drawn
// without the lantern's metal frame): the glow family's per-light technique
// over its environment ambient technique, which draws both the reflection
// (strong at FresnelPower 0, gone at a high power) and the glow colour; the
// plain environment metal keeps its one-pass effect.
TEST(AppMaterials, EnvironmentGlowMaterialDrawsReflectionAndGlow) {
  std::string dir = MakeTestDir("envglow");
  int rc = RunInChild(dir, [] {
    CSetUpApp app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    Scene *scene = app.m_pMainScene;
    GeomObject *box = scene->GetGeomObject("GlowBox02");
    Material *material = scene->GetMaterial("Lantern_amber_glow_Metalenv_01");
    if (!box || !material || box->GetMesh(0u)->GetMaterial() != material || !scene->GetActiveCamera())
      return 20;
    MaterialEffect &effect = material->GetMaterialEffect();
    if (!material->IsMapPresent(MaterialEffect::SlotEnvironment) ||
        material->GetEffectNameTemplate() != "Basic.*Glow2\\.0" ||
        effect.GetAmbientEffectNameTemplate() != "Ambient.*Glow2\\.0" ||
        effect.GetAmbientEffectName() != "AmbientDiffuseEnvironmentGlow2.0")
      return 21;
    if (TechniqueName(material) != "OmniPass" || !material->GetAmbientTechnique() ||
        material->GetAmbientTechnique()->GetName() != "AmbientEnvironmentGlow2.0")
      return 22;
    if (TechniqueName(scene->GetMaterial("Mailbox_Metalenv_01")) != "BumpEnvironment2.0") return 23;
    scene->GetRoot()->UpdateTransforms();

    // Glow off: the reflection at full strength, then weighted away.
    SetTuning(app, "Effects.Amber.GlowBrightness", 0.0f);
    SetTuning(app, "Effects.Metalenv.FresnelPower", 0.0f);
    const std::vector<DWORD> reflecting = DrawAlone(app, box, 2.0f, material);
    SetTuning(app, "Effects.Metalenv.FresnelPower", 60.0f);
    if (material->GetAmbientTechnique()->GetVariable("FresnelPower")->GetVector()->x != 60.0f) return 30;
    const std::vector<DWORD> plain = DrawAlone(app, box, 2.0f, material);
    // Glow on, without and with the reflection.
    SetTuning(app, "Effects.Amber.GlowColor.r", 0.0f);
    SetTuning(app, "Effects.Amber.GlowColor.g", 0.0f);
    SetTuning(app, "Effects.Amber.GlowColor.b", 1.0f);
    SetTuning(app, "Effects.Amber.GlowBrightness", 0.5f);
    const std::vector<DWORD> glowing = DrawAlone(app, box, 2.0f, material);
    SetTuning(app, "Effects.Metalenv.FresnelPower", 0.0f);
    const std::vector<DWORD> both = DrawAlone(app, box, 2.0f, material);

    auto channel = [](DWORD pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); };
    size_t covered = 0, brighter = 0, blue = 0, bothShow = 0;
    for (size_t i = 0; i < plain.size() && i < reflecting.size() && i < glowing.size() && i < both.size();
         ++i) {
      if (reflecting[i] == 0 && plain[i] == 0) continue;
      ++covered;
      int gain = 0;
      for (int shift = 0; shift < 24; shift += 8)
        gain += channel(reflecting[i], shift) - channel(plain[i], shift);
      if (gain >= 24) ++brighter;
      if (channel(glowing[i], 0) >= channel(plain[i], 0) + 80 &&
          std::abs(channel(glowing[i], 16) - channel(plain[i], 16)) <= 8)
        ++blue;
      // Together: the reflection brightens the glowing surface's red, and
      // the glow's blue stays (the reflection alone may already saturate it).
      if (channel(both[i], 16) >= channel(glowing[i], 16) + 24 &&
          channel(both[i], 0) >= channel(reflecting[i], 0))
        ++bothShow;
    }
    if (covered < plain.size() / 200) return 31;
    if (brighter < covered / 2) return 32;
    if (blue < covered * 3 / 4) return 33;
    if (bothShow < covered / 2) return 34;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Below quality 3 the group factors are byte DWORDs: the windows' shader
// technique still reads them (factor 1 draws the reflections, 0 does not) and
// nothing is logged as missing.
TEST(AppMaterials, ByteGroupFactorsBelowQuality3ReachTheWindowShader) {
  std::string dir = MakeTestDir("bytefactors");
  int rc = RunInChild(dir, [] {
    CSetUpApp app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(2);
    app.LoadScene();
    if (!app.m_bDisableEnvBump || !app.m_bShader20) return 12;
    Scene *scene = app.m_pMainScene;
    // The windows are a mesh of the house: drawn without the walls.
    GeomObject *house = scene->GetGeomObject("House01");
    Material *window = scene->GetMaterial("Window 01");
    if (!house || !window || !scene->GetActiveCamera()) return 20;
    if (TechniqueName(window) != "EnvironmentSpecular") return 21;
    scene->GetRoot()->UpdateTransforms();
    SetTuning(app, "EnvSpecMaterials.Window.EnvironmentFactor", 1.0f);
    SetTuning(app, "EnvSpecMaterials.Window.SpecularFactor", 1.0f);
    TEffectVariablePtr factor = window->GetTechnique()->GetVariable("EnvironmentFactor");
    if (factor->GetType() != TVDWORD || *factor->GetDWORD() != 0xFFFFFFFFu) return 22;
    const std::vector<DWORD> full = DrawAlone(app, house, 8.0f, window);
    SetTuning(app, "EnvSpecMaterials.Window.EnvironmentFactor", 0.0f);
    SetTuning(app, "EnvSpecMaterials.Window.SpecularFactor", 0.0f);
    const std::vector<DWORD> none = DrawAlone(app, house, 8.0f, window);
    size_t covered = 0;
    for (DWORD p : full) covered += p != 0;
    if (covered < full.size() / 400) return 23;
    // The night's cube maps are bright in few directions: the reflections
    // show on a part of the glass only.
    if (Differing(full, none) < covered / 8) return 24;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadAppLog().find("Can't find variable"), std::string::npos);
}

// A testing-mode run logs every step of the loading sequence and of the
// frame, the new set-up steps among them, in their order.
TEST(AppMaterials, TestingModeRunLogsEverySetUpStep) {
  std::string dir = MakeTestDir("steps");
  int rc = RunInChild(dir, [] {
    CSetUpApp app("\"/usr/bin/frostmere\" /TESTINGMODE=2,1,1");
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    if (app.Run() != 0) return 12;
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const std::string log = ReadAppLog();
  EXPECT_TRUE(LinesInOrder(
      log, {"Loading cube textures", "Init point lights", "Init smoke", "InitCameras", "InitRotationObjects",
            "InitAnimatedTextureObjects", "Init fog objects", "InitBackgrounds", "Init halos",
            "Init environment-specular materials", "Init rope", "Environment-bump materials",
            "Registering scene tuning values", "Init fog", "Init sky speed", "Init shader-2.0 materials",
            "Init falling star", "Init sounds", "Scene loaded"}));
  EXPECT_TRUE(LinesInOrder(
      log, {"Frame step: ambient sounds", "Frame step: fog", "Frame step: backgrounds",
            "Frame step: water textures", "Frame step: main scene", "Frame step: water", "Frame step: fog on",
            "Frame step: lamp glass", "Frame step: point lights", "Frame step: light halos"}));
  EXPECT_EQ(log.find("not built"), std::string::npos);
  EXPECT_EQ(log.find("Messages on load effect file"), std::string::npos)
      << "every effect file parses cleanly";
}

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the sounds, the listener and the music stepping for `seconds`.
void Play(CSetUpApp &app, double seconds) {
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    app.m_pMainScene->GetRoot()->UpdateTransforms();
    app.UpdateSoundListener();
    if (app.m_pMusicPlayer) app.m_pMusicPlayer->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Through OpenAL Soft's wave-file output: the ambient loop and the music are
// heard; the dog's sound follows the dog's dummy, barks on the jaw event and
// the listener turns with the camera.
TEST(AppSounds, WaveOutputRecordsAmbientAndMusicAndTheListenerFollowsTheCamera) {
  std::string dir = MakeTestDir("sounds");
  int rc = RunInChild(dir, [] {
    wavecapture::UseWaveOutput();
    CSetUpApp app(kOneShot);
    app.m_bLoadUnits = true;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    Scene *scene = app.m_pMainScene;
    if (!app.m_bSoundReady || !app.m_bMusicReady) return 20;
    if (!app.m_pAmbientSound || !app.m_pAmbientSound->GetSoundBuffer()) return 21;
    if (!app.m_pDogSound || !app.m_pDogSound->Is3D()) return 22;
    Object *dummy = scene->GetObject("Dummy_Dog_stand", Object::TYPE_OBJECT);
    GeomObject *dog = scene->GetGeomObject("Dog_stand");
    if (!dummy || !dog || app.m_pDogSound->GetAttachedObject() != dummy) return 23;
    if (app.m_pMusicPlayer->GetTrackCount() != 1 || app.m_pMusicPlayer->GetTrack(0)->m_uMaxVolume != 70)
      return 24;
    app.m_Settings.Get("SoundsVolumePercentage") = Node::TEntry(100);
    app.SetSoundsVolume(100);
    Play(app, 0.3);

    app.StartAmbientSounds();
    Play(app, 1.5);
    app.m_pAmbientSound->Stop();
    Play(app, 0.6);

    app.m_pMusicPlayer->SetVolume(100);
    app.m_pMusicPlayer->Play(true, false);
    Play(app, 2.0);
    app.m_pMusicPlayer->StopImmediately();
    Play(app, 0.6);

    // Near the dog, looking along +X and then along -X.
    Camera *camera = scene->GetActiveCamera();
    if (!camera) return 25;
    scene->GetRoot()->UpdateTransforms();
    const D3DXMATRIX &at = dummy->GetWorldMatrix();
    const D3DXVECTOR3 dogAt(at._41, at._42, at._43);
    const D3DXVECTOR3 eye = dogAt + D3DXVECTOR3(0, -10, 0);
    for (int side = 0; side < 2; ++side) {
      camera->SetPosition(eye);
      camera->SetTargetPoint(eye + D3DXVECTOR3(side == 0 ? 10.0f : -10.0f, 0, 0));
      scene->GetRoot()->UpdateTransforms();
      camera->UpdateViewMatrix();
      Play(app, 0.3);
      app.OnDogJawEvent(dog);
      // The listener faces where the camera looks.
      D3DVECTOR front{}, top{};
      if (!g_pDSListener || FAILED(g_pDSListener->GetOrientation(&front, &top))) return 27;
      if (side == 0 ? front.x < 0.9f : front.x > -0.9f) return 28;
      Play(app, 1.2);
      Play(app, 0.6);
    }
    if (app.m_nDogBarks != 2) return 26;
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const wavecapture::Capture cap = wavecapture::ReadCapture();
  ASSERT_GT(cap.rate, 0);
  const double threshold = 30;
  // 1.5 s of ambient loop and 2 s of music (and at most 0.6 s of barking):
  // without either of the first two the capture is much shorter.
  std::vector<int16_t> louder(cap.left.size());
  for (size_t i = 0; i < louder.size(); ++i)
    louder[i] = std::abs(cap.left[i]) > std::abs(cap.right[i]) ? cap.left[i] : cap.right[i];
  EXPECT_GT(wavecapture::LoudSeconds(louder, cap.rate, threshold), 2.9) << "ambient loop and music";

  // The level a listener gets: the built-in music at the top of its range
  // around -11 dBFS, the wind at the top of its range about 10 dB under it,
  // and no sample past full scale (the barks included).
  const std::vector<wavecapture::StereoBurst> bursts = wavecapture::StereoBursts(cap, threshold);
  ASSERT_GE(bursts.size(), 2u);
  auto dbfs = [](const wavecapture::StereoBurst &b) {
    return 20.0 * std::log10(std::max(b.left, b.right) / 32768.0);
  };
  std::fprintf(stderr, "wind %.1f dBFS, music %.1f dBFS\n", dbfs(bursts[0]), dbfs(bursts[1]));
  EXPECT_GT(dbfs(bursts[0]), -24.0) << "the wind";
  EXPECT_LT(dbfs(bursts[0]), -16.0) << "the wind";
  EXPECT_GT(dbfs(bursts[1]), -13.0) << "the music";
  EXPECT_LT(dbfs(bursts[1]), -6.0) << "the music";
  EXPECT_EQ(cap.clipped, 0u);
}

namespace {

// The saved state of a material as the two toggles must give it back.
struct TMaterialState {
  std::string pattern, technique;
  bool slots[4];
  float values[4];
  bool operator==(const TMaterialState &o) const {
    return pattern == o.pattern && technique == o.technique && std::equal(slots, slots + 4, o.slots) &&
           std::equal(values, values + 4, o.values);
  }
};

TMaterialState StateOf(Material *material) {
  const int slots[4] = {MaterialEffect::SlotBump, MaterialEffect::SlotEnvironmentAlpha,
                        MaterialEffect::SlotEnvironment, MaterialEffect::SlotProjection};
  const char *const names[4] = {"SpecularPower", "SpecularLevel", "DiffuseLevel", "FresnelPower"};
  TMaterialState state;
  state.pattern = material->GetEffectNameTemplate();
  for (int k = 0; k < 4; ++k) state.slots[k] = material->IsMapPresent(slots[k]);
  Technique *technique = material->GetTechnique();
  state.technique = technique ? technique->GetName() : std::string("(none)");
  for (int k = 0; k < 4; ++k) {
    TEffectVariablePtr variable = technique && technique->FindVariable(names[k])
                                      ? technique->GetVariable(names[k])
                                      : TEffectVariablePtr();
    state.values[k] = variable && variable->GetType() == TVVector ? variable->GetVector()->x : 0.0f;
  }
  return state;
}

}  // namespace

// The first toggle puts every material of the main scene's geometry on the
// plain effects without its special maps; the second gives each back its
// pattern, maps, technique and variables.
TEST(AppMaterials, ToggledTwiceEveryMaterialIsAsBefore) {
  std::string dir = MakeTestDir("toggle");
  int rc = RunInChild(dir, [] {
    setenv("FROSTMERE_GRAPHICS_QUALITY", "4", 1);
    CSetUpApp app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    if (!app.m_bShader20) return 12;
    std::vector<Material *> materials;
    for (const auto &entry : app.m_pMainScene->GetObjects()) {
      if (!entry.second || entry.second->GetType() != Object::TYPE_GEOMETRY) continue;
      auto *object = static_cast<GeomObject *>(entry.second);
      for (unsigned i = 0; i < object->GetPartCount(); ++i)
        if (Mesh *mesh = object->GetMesh(i))
          if (Material *material = mesh->GetMaterial()) materials.push_back(material);
    }
    // Values other than the effects' own defaults, so that the restore has
    // something to give back.
    SetTuning(app, "Effects.Plastic.BumpSpecularLevel", 0.25f);
    SetTuning(app, "Effects.Metalenv.BumpSpecularPow", 12.0f);
    std::map<Material *, TMaterialState> before;
    size_t shader20 = 0;
    for (Material *material : materials) {
      before[material] = StateOf(material);
      shader20 += before[material].pattern == "Basic.*2\\.0";
    }
    if (shader20 == 0) return 20;

    if (!app.ToggleShaderMaterials() || app.m_bShader20) return 21;
    for (Material *material : materials) {
      const TMaterialState plain = StateOf(material);
      if (plain.pattern != "Basic.*") return 22;
      if (plain.slots[0] || plain.slots[1] || plain.slots[2] || plain.slots[3]) return 23;
    }
    if (!app.ToggleShaderMaterials() || !app.m_bShader20) return 24;
    for (Material *material : materials)
      if (!(StateOf(material) == before[material])) {
        std::fprintf(stderr, "%s: %s %s\n", material->GetName().c_str(), StateOf(material).pattern.c_str(),
                     StateOf(material).technique.c_str());
        return 25;
      }
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The guarded set-up does nothing while the shader-2.0 flag is off; on, a
// bump-mapped metal material gets the shader-2.0 pattern and its keys.
TEST(AppMaterials, SetUpWhenShader20FollowsTheFlag) {
  std::string dir = MakeTestDir("shader20_guard");
  int rc = RunInChild(dir, [] {
    Scene scene;
    auto *door = new Material("Door_Metal_01");
    door->SetMapPresent(MaterialEffect::SlotBump, true);
    scene.SetMaterial(door->GetName(), door);
    CSetUpApp app("\"/usr/bin/frostmere\"");
    app.m_bShader20 = false;
    app.InitMaterialsWhenShader20({&scene});
    if (door->GetEffectNameTemplate() != "Basic.*") return 20;
    if (app.m_TuningControl.HasValue("Effects.Metal.BumpSpecularLevel")) return 21;
    app.m_bShader20 = true;
    app.InitMaterialsWhenShader20({&scene});
    if (door->GetEffectNameTemplate() != "Basic.*2\\.0") return 22;
    if (!app.m_TuningControl.HasValue("Effects.Metal.BumpSpecularLevel") ||
        app.m_TuningControl.GetValueRef("Effects.Metal.BumpSpecularPow") != 20.0f)
      return 23;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(AppMaterials, StaticIntegerSetterTruncatesTheValue) {
  const struct {
    float value;
    int32_t stored;
  } cases[] = {{2.9f, 2}, {-1.7f, -1}, {7.0f, 7}, {0.4f, 0}};
  Material material("Lamp 01");
  for (const auto &c : cases) {
    SetMaterialStaticInteger(&material, "LightCount", c.value);
    ASSERT_EQ(material.GetStaticVariables().count("LightCount"), 1u);
    EXPECT_EQ(material.GetStaticVariables().at("LightCount").value, c.stored) << c.value;
  }
}

// The seven "AnimTextureObjects." keys of an object reach the animation of
// its material's Alpha map, and a change of one of them is applied again.
TEST(AppBackgrounds, AnimatedTextureKeysReachTheAlphaMap) {
  Scene scene;
  auto *snow = new Material("SnowBack 01");
  scene.SetMaterial(snow->GetName(), snow);
  AddQuadObject(scene, "SnowBack01")->GetMesh(0)->SetMaterial(snow);
  CSetUpApp app("\"/usr/bin/frostmere\"");
  app.m_pMainScene = &scene;
  app.AddAnimatedTextureObject("NoSuchBack01");
  app.AddAnimatedTextureObject("SnowBack01");
  ASSERT_EQ(app.m_AnimatedTextureObjects.size(), 1u);
  const std::pair<const char *, float> keys[] = {
      {"RotZ", 0.5f}, {"RotCenterX", 0.25f}, {"RotCenterY", 0.75f}, {"x", 0.125f},
      {"y", -0.09f},  {"ScalingX", 2.0f},    {"ScalingY", 3.0f}};
  for (const auto &key : keys)
    app.m_TuningControl.GetValueRef(std::string("AnimTextureObjects.SnowBack01.") + key.first) = key.second;
  app.InitAnimatedTextureObjects();
  Map *alpha = snow->GetMaterialEffect().GetAlphaMap();
  TransformAnimation a = alpha->GetTransformAnimation();
  EXPECT_EQ(a.rotationSpeed, 0.5f);
  EXPECT_EQ(a.rotationCenterU, 0.25f);
  EXPECT_EQ(a.rotationCenterV, 0.75f);
  EXPECT_EQ(a.scrollSpeedU, 0.125f);
  EXPECT_EQ(a.scrollSpeedV, -0.09f);
  EXPECT_EQ(a.scaleFactorU, 2.0f);
  EXPECT_EQ(a.scaleFactorV, 3.0f);
  EXPECT_TRUE(alpha->IsTransformAnimated());
  float &y = app.m_TuningControl.GetValueRef("AnimTextureObjects.SnowBack01.y");
  y = -0.5f;
  app.OnValueChanged("AnimTextureObjects.SnowBack01.y", y);
  EXPECT_EQ(alpha->GetTransformAnimation().scrollSpeedV, -0.5f);
  app.m_pMainScene = nullptr;
}

// The two snow backdrops get fog switched off by their own override; other
// objects keep the frame's fog.
TEST(AppBackgrounds, FogObjectsAreTheTwoSnowBackdrops) {
  std::string dir = MakeTestDir("fog_objects");
  int rc = RunInChild(dir, [] {
    Scene scene;
    for (const char *name : {"SnowBack01", "SnowBack02", "Landscape02"})
      scene.AddObject(new GeomObject(name));
    CSetUpApp app("\"/usr/bin/frostmere\"");
    app.m_pMainScene = &scene;
    if (DisableObjectFog(&scene, "NoSuchBack03") != nullptr) return 20;
    app.InitFogObjects();
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    auto fogOf = [&](const char *name) {
      cache->SetRenderState(D3DRS_FOGENABLE, TRUE);
      scene.GetGeomObject(name)->ApplyRenderStates(cache);
      return cache->GetRenderState(D3DRS_FOGENABLE);
    };
    if (fogOf("SnowBack01") != FALSE || fogOf("SnowBack02") != FALSE) return 21;
    if (fogOf("Landscape02") != TRUE) return 22;
    if (DisableObjectFog(&scene, "Landscape02") != scene.GetGeomObject("Landscape02")) return 23;
    if (fogOf("Landscape02") != FALSE) return 24;
    app.m_pMainScene = nullptr;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The rope swings about its first axis only, at the speed as frequency, and
// each change of its two values takes a new random noise offset in
// [-1000, 1000].
TEST(AppRope, SwingTakesStrengthSpeedAndANewOffsetOnEachChange) {
  std::string dir = MakeTestDir("rope");
  int rc = RunInChild(dir, [] {
    Scene scene;
    auto *rope = new GeomObject("Rope02");
    scene.AddObject(rope);
    CSetUpApp app("\"/usr/bin/frostmere\"");
    app.m_pMainScene = &scene;
    FrostmereSrand(5);
    app.InitRope();
    if (app.m_pRopeObject != rope || rope->GetModifierCount() != 1 ||
        rope->GetModifier(0) != &app.m_RopeNoise)
      return 20;
    if (app.m_TuningControl.GetValueRef("RopeRotation.Strength") != 0.1f ||
        app.m_TuningControl.GetValueRef("RopeRotation.Speed") != 1.0f)
      return 21;
    if (app.m_RopeNoise.GetAmplitudes() != D3DXVECTOR3(0.1f, 0, 0) ||
        app.m_RopeNoise.GetFrequencies() != D3DXVECTOR3(1, 1, 1))
      return 22;
    app.m_TuningControl.GetValueRef("RopeRotation.Strength") = 0.05f;
    app.m_TuningControl.GetValueRef("RopeRotation.Speed") = 0.3f;
    app.m_TuningControl.NotifyLinks("RopeRotation.Speed");
    if (app.m_RopeNoise.GetAmplitudes() != D3DXVECTOR3(0.05f, 0, 0) ||
        app.m_RopeNoise.GetFrequencies() != D3DXVECTOR3(0.3f, 0.3f, 0.3f))
      return 23;
    // Each handler call drew one value: the noise now starts at the second.
    FrostmereSrand(5);
    float offsets[2];
    for (float &offset : offsets) offset = static_cast<float>(FrostmereRand()) / 32767.0f * 2000.0f - 1000.0f;
    if (offsets[0] == offsets[1]) return 24;
    const float swing = app.m_RopeNoise.Evaluate().x;
    for (int k = 0; k < 2; ++k) {
      CNoiseRotation expected;
      expected.SetFrequency(0.3f);
      expected.SetAmplitudes(0.05f, 0.0f, 0.0f);
      expected.SetOffset(offsets[k]);
      const float x = expected.Evaluate().x;
      if ((x == swing) != (k == 1)) return 25 + k;
    }
    if (app.m_RopeNoise.Evaluate().y != 0.0f || app.m_RopeNoise.Evaluate().z != 0.0f) return 27;
    rope->RemoveModifier(&app.m_RopeNoise);
    app.m_pMainScene = nullptr;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

namespace {

// A file of the program's resources copied out to `path`.
bool CopyResource(const std::string &name, const std::string &path) {
  Storage::IStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage->Open(name);
  if (!file) return false;
  std::string bytes(file->GetSize(), '\0');
  const bool read = file->Read(bytes.data(), static_cast<unsigned>(bytes.size())) == bytes.size();
  storage->Close(file);
  if (read) WriteWholeFile(path, bytes);
  return read;
}

// A tenth of a second of silence as a 16-bit mono WAVE file.
void WriteSilentWave(const std::string &path) {
  WriteWholeFile(path, MonoWaveBytes(std::vector<int16_t>(4410, 0), 44100));
}

}  // namespace

// With "UsePlaylist" on, the playlist's existing files become the tracks in
// order: names ending in "ogg" stream as Ogg, others are decoded by the media
// player, each over the whole volume range; the built-in track is left out.
TEST(AppSounds, PlaylistStreamsOggFilesAndDecodesTheOthersAtFullRange) {
  const std::string dir = MakeTestDir("playlist");
  int rc = RunInChild(dir, [dir] {
    wavecapture::UseWaveOutput();
    const std::string ogg = dir + "/night.ogg", wave = dir + "/bells.wav";
    if (!CopyResource("Music01.ogg", ogg)) return 20;
    WriteSilentWave(wave);
    CSetUpApp app("\"/usr/bin/frostmere\"");
    const std::string list = "# the user's music\n" + ogg + "\n\n" + wave + "\n" + dir + "/missing.ogg\n";
    if (FAILED(RegWriteString(HKEY_LOCAL_MACHINE, ("Software\\Orvane\\" + app.m_strScreensaverName).c_str(),
                              "PlayList", list, true)))
      return 21;
    app.m_Settings.Get("UsePlaylist") = Node::TEntry(1);
    app.m_Settings.Get("DisableSound") = Node::TEntry(1);
    app.m_TuningControl.GetValueRef("Sounds.Music.MaxVolume") = 70.0f;
    app.InitSounds();
    if (!app.m_bMusicReady || !app.m_pMusicPlayer) return 22;
    if (app.m_pMusicPlayer->GetTrackCount() != 2) return 23;
    const CMusicTrack *first = app.m_pMusicPlayer->GetTrack(0), *second = app.m_pMusicPlayer->GetTrack(1);
    if (!first->m_pOggStream || first->m_pDirectShow) return 24;
    if (!second->m_pDirectShow || second->m_pOggStream) return 25;
    for (const CMusicTrack *track : {first, second})
      if (track->m_uMinVolume != 0 || track->m_uMaxVolume != 100) return 26;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The first frame starts the music: the built-in track looping, a playlist's
// track once (the player then steps to the next one); later frames do not
// start the built-in track again.
TEST(AppSounds, FirstFrameStartsTheMusicLoopedOrThroughThePlaylist) {
  const struct {
    bool playlist;
    int state;
  } cases[] = {{false, COggStream::kLooping}, {true, COggStream::kPlaying}};
  for (const auto &c : cases) {
    const std::string dir = MakeTestDir(c.playlist ? "music_start_playlist" : "music_start");
    int rc = RunInChild(dir, [dir, c] {
      wavecapture::UseWaveOutput();
      CSetUpApp app("\"/usr/bin/frostmere\"");
      if (c.playlist) {
        const std::string ogg = dir + "/night.ogg";
        if (!CopyResource("Music01.ogg", ogg)) return 20;
        if (FAILED(RegWriteString(HKEY_LOCAL_MACHINE,
                                  ("Software\\Orvane\\" + app.m_strScreensaverName).c_str(), "PlayList",
                                  ogg + "\n", true)))
          return 21;
      }
      app.m_Settings.Get("UsePlaylist") = Node::TEntry(c.playlist ? 1 : 0);
      app.m_Settings.Get("DisableSound") = Node::TEntry(1);
      app.m_Settings.Get("MusicVolumePercentage") = Node::TEntry(60);
      app.InitSounds();
      if (!app.m_bMusicReady || !app.m_pMusicPlayer || app.m_pMusicPlayer->GetTrackCount() != 1) return 22;
      CMusicTrack *track = app.m_pMusicPlayer->GetTrack(0);
      if (!track->m_pOggStream || track->IsPlaying()) return 23;
      app.m_Clock.SetTime(0.5f);
      app.UpdateFrame();
      if (!track->IsPlaying()) return 24;
      if (track->m_pOggStream->GetState() != c.state) return 25;
      if (c.playlist) return 0;
      // The looping track stopped by hand stays stopped: the start was once only.
      track->Stop();
      app.m_Clock.SetTime(1.0f);
      app.UpdateFrame();
      if (track->IsPlaying()) return 26;
      return 0;
    });
    EXPECT_EQ(rc, 0) << (c.playlist ? "with a playlist" : "the built-in track");
  }
}

// A jaw event barks only while the dog is shown: hidden, it stays silent.
TEST(AppSounds, DogBarksOnlyWhileItIsVisible) {
  const std::string dir = MakeTestDir("dog_hidden");
  int rc = RunInChild(dir, [] {
    wavecapture::UseWaveOutput();
    CSetUpApp app("\"/usr/bin/frostmere\"");
    app.m_Settings.Get("DisableMusic") = Node::TEntry(1);
    app.InitSounds();
    if (!app.m_pDogSound || !app.m_pDogSound->GetSoundBuffer()) return 20;
    GeomObject dog("Dog_stand");
    const struct {
      bool visible;
      bool barks;
    } cases[] = {{false, false}, {true, true}, {false, false}};
    int row = 0;
    for (const auto &c : cases) {
      ++row;
      app.m_pDogSound->Stop();
      dog.SetVisible(c.visible, false);
      app.OnDogJawEvent(&dog);
      if (app.m_pDogSound->IsPlaying() != c.barks) return 20 + row;
    }
    app.m_pDogSound->Stop();
    return 0;
  });
  EXPECT_EQ(rc, 0) << "21/23: a hidden dog barked; 22: a visible one did not";
}

// The "Sounds." keys reach the ambient loop's volume range, the dog's 3D
// distances and the listener's roll-off, and a change of any of them reads
// them all again.
TEST(AppSounds, SoundsKeysAreReadAgainOnEachChange) {
  const std::string dir = MakeTestDir("sounds_keys");
  int rc = RunInChild(dir, [] {
    wavecapture::UseWaveOutput();
    CSetUpApp app("\"/usr/bin/frostmere\"");
    app.m_Settings.Get("DisableMusic") = Node::TEntry(1);
    app.InitSounds();
    if (!app.m_bSoundReady || !app.m_pAmbientSound || !app.m_pDogSound || !app.m_pDogSound->Is3D()) return 20;
    if (!app.m_pAmbientSound->GetSoundBuffer() || !app.m_pDogSound->GetSoundBuffer() || !g_pDSListener)
      return 21;
    app.m_pAmbientSound->SetVolume(100);
    const std::pair<const char *, float> keys[] = {{"Sounds.Ambient.MaxVolume", 40.7f},
                                                   {"Sounds.BarkingDog.MinDistance", 5.0f},
                                                   {"Sounds.BarkingDog.MaxDistance", 321.0f},
                                                   {"Sounds.RolloffFactor", 2.5f}};
    for (const auto &key : keys) app.m_TuningControl.GetValueRef(key.first) = key.second;
    app.OnValueChanged("Sounds.BarkingDog.MaxDistance",
                       app.m_TuningControl.GetValueRef("Sounds.BarkingDog.MaxDistance"));
    const UINT volume = app.m_pAmbientSound->GetVolume();
    if (volume < 39 || volume > 41) return 22;
    IDirectSound3DBuffer *dog = nullptr;
    if (FAILED(app.m_pDogSound->GetSoundBuffer()->QueryInterface(IID_IDirectSound3DBuffer,
                                                                 reinterpret_cast<void **>(&dog))) ||
        !dog)
      return 23;
    D3DVALUE minimum = 0, maximum = 0, rolloff = 0;
    dog->GetMinDistance(&minimum);
    dog->GetMaxDistance(&maximum);
    dog->Release();
    if (minimum != 5.0f || maximum != 321.0f) return 24;
    if (FAILED(g_pDSListener->GetRolloffFactor(&rolloff)) || rolloff != 2.5f) return 25;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}
