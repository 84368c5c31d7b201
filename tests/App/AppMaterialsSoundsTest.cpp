// The scene set-up of materials, backgrounds, rope and sounds on the generated
// packs: the shader-2.0 metal and plastic, the environment-specular groups,
// the lamp glass drawn after the scene, the logged loading sequence, and the
// scene's sounds recorded through OpenAL Soft's wave-file output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "AppTestSupport.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/Numeric.h"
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
  using CScreensaverApp::m_pMusicPlayer;
  using CScreensaverApp::m_Sounds;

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

// Looks at `object` through the scene's camera from `distance` units away
// and draws it alone.
std::vector<DWORD> DrawAlone(CSetUpApp &app, GeomObject *object, float distance) {
  IDirect3DDevice9 *device = app.m_pd3dDevice;
  Camera *camera = app.m_pMainScene->GetActiveCamera();
  const D3DXMATRIX &world = object->GetWorldMatrix();
  const D3DXVECTOR3 at(world._41, world._42, world._43);
  camera->SetPosition(at + D3DXVECTOR3(distance * 0.6f, -distance, distance * 0.5f));
  camera->SetTargetPoint(at);
  app.m_pMainScene->GetRoot()->UpdateTransforms();
  camera->UpdateViewMatrix();
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  camera->Apply();
  for (unsigned i = 0; i < object->GetPartCount(); ++i) object->DrawMesh(device, i);
  device->EndScene();
  return ReadBack(device);
}

}  // namespace

// After loading at quality 4: the metal and plastic bump materials run the
// shader-2.0 family's shader technique (not its fallback), the groups and the
// lamp glass have their cube maps and effects, the backdrops and the rope are
// set up, and the tuning links reach the techniques.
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
    for (GeomObject *object : app.m_LampGlassObjects) {
      if (object->IsVisible()) return 42;
      auto *part = static_cast<GeomObjectPart *>(object->GetPart(0));
      if (part->m_iGroup != GeomObjectPart::kPinnedGroup) return 43;
    }
    // The per-material glass keys follow the "LampGlass." ones.
    SetTuning(app, "LampGlass.MinReflect", 0.25f);
    if (glass->GetTechnique()->GetVariable("MinReflect")->GetVector()->x != 0.25f) return 44;

    if (app.m_Backgrounds.size() != 1 || app.m_Backgrounds[0]->GetName() != "Landscape02") return 50;
    if (scene->GetGeomObject("Landscape02")) return 51;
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
    // The whole scene through the tour's first camera, then the lamp glass
    // after it.
    if (FAILED(app.DrawFrame())) return 29;
    Camera *camera = scene->GetActiveCamera();
    if (!camera || app.m_LampGlassObjects.empty()) return 30;
    GeomObject *lamp = app.m_LampGlassObjects.front();
    IDirect3DDevice9 *device = app.m_pd3dDevice;
    scene->GetRoot()->UpdateTransforms();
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

    GeomObject *mailbox = scene->GetGeomObject("Mailbox01");
    if (!mailbox) return 20;
    Material *metal = mailbox->GetMesh(0u)->GetMaterial();
    const std::vector<DWORD> with = DrawAlone(app, mailbox, 4.0f);
    size_t lit = 0;
    for (DWORD p : with) lit += p != 0;
    if (lit < with.size() / 200) return 21;
    metal->SetMapPresent(MaterialEffect::SlotEnvironment, false);
    const std::vector<DWORD> without = DrawAlone(app, mailbox, 4.0f);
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
    // No glow line in the tuning text: glow off.
    if (app.m_TuningControl.GetValueRef("Effects.Yellow.GlowBrightness") != 0.0f) return 24;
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

// The glowing metal box with the environment cube map: the glow family's
// per-light technique over its environment ambient technique, which draws
// both the reflection (strong at FresnelPower 0, gone at a high power) and
// the glow colour; the plain environment metal keeps its one-pass effect.
TEST(AppMaterials, EnvironmentGlowMaterialDrawsReflectionAndGlow) {
  std::string dir = MakeTestDir("envglow");
  int rc = RunInChild(dir, [] {
    CSetUpApp app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    Scene *scene = app.m_pMainScene;
    GeomObject *box = scene->GetGeomObject("GlowBox02");
    Material *material = scene->GetMaterial("Lantern_blue_glow_Metalenv_01");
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
    SetTuning(app, "Effects.Metalenv.FresnelPower", 0.0f);
    const std::vector<DWORD> reflecting = DrawAlone(app, box, 4.0f);
    SetTuning(app, "Effects.Metalenv.FresnelPower", 60.0f);
    if (material->GetAmbientTechnique()->GetVariable("FresnelPower")->GetVector()->x != 60.0f) return 30;
    const std::vector<DWORD> plain = DrawAlone(app, box, 4.0f);
    // Glow on, without and with the reflection.
    SetTuning(app, "Effects.Blue.GlowColor.r", 0.0f);
    SetTuning(app, "Effects.Blue.GlowColor.g", 0.0f);
    SetTuning(app, "Effects.Blue.GlowColor.b", 1.0f);
    SetTuning(app, "Effects.Blue.GlowBrightness", 0.5f);
    const std::vector<DWORD> glowing = DrawAlone(app, box, 4.0f);
    SetTuning(app, "Effects.Metalenv.FresnelPower", 0.0f);
    const std::vector<DWORD> both = DrawAlone(app, box, 4.0f);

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
    GeomObject *windows = scene->GetGeomObject("House01_windows");
    Material *window = scene->GetMaterial("Window 01");
    if (!windows || !window || !scene->GetActiveCamera()) return 20;
    if (TechniqueName(window) != "EnvironmentSpecular") return 21;
    scene->GetRoot()->UpdateTransforms();
    SetTuning(app, "EnvSpecMaterials.Window.EnvironmentFactor", 1.0f);
    SetTuning(app, "EnvSpecMaterials.Window.SpecularFactor", 1.0f);
    TEffectVariablePtr factor = window->GetTechnique()->GetVariable("EnvironmentFactor");
    if (factor->GetType() != TVDWORD || *factor->GetDWORD() != 0xFFFFFFFFu) return 22;
    const std::vector<DWORD> full = DrawAlone(app, windows, 8.0f);
    SetTuning(app, "EnvSpecMaterials.Window.EnvironmentFactor", 0.0f);
    SetTuning(app, "EnvSpecMaterials.Window.SpecularFactor", 0.0f);
    const std::vector<DWORD> none = DrawAlone(app, windows, 8.0f);
    size_t covered = 0;
    for (DWORD p : full) covered += p != 0;
    if (covered < full.size() / 400) return 23;
    if (Differing(full, none) < covered / 4) return 24;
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
  EXPECT_TRUE(LinesInOrder(log, {"Frame step: ambient sounds", "Frame step: fog", "Frame step: backgrounds",
                                 "Frame step: main scene", "Frame step: fog on", "Frame step: lamp glass",
                                 "Frame step: point lights", "Frame step: light halos"}));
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
}
