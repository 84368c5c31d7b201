// The loading sequence of the scene application step by step, and set-ups it
// runs: the tangent frames made while loading, the boats and water-clip
// objects, the shadow receivers copied after the materials have their cube
// maps, the rotating objects; and the fog and scroll helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "TestSupport.h"

namespace {

// The command line every application under test is built with; `Create` already loads the scene
// once from it.
const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";
// Written to the log just before the reload in `WithScene`, so a test can cut the log there and
// check only the second load, whose settings it chose.
const char kSecondLoad[] = "Second load of the scene";

// Counts occurrences by restarting the search one character after each hit, so overlapping hits
// count too: "aa" is found twice in "aaa".
size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Loads the scene (again) at a graphics quality and pixel shader version
// (10 x major + minor), then runs `body`.
int WithScene(int quality, int pixelShader, const std::function<int(CAppUnderTest &)> &body,
              int people = -1) {
  CAppUnderTest app(kOneShot);
  app.m_iShowPeople = people;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  app.m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(pixelShader / 10, pixelShader % 10);
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(quality);
  LogPrintf(GlobalLog, "%s\n", kSecondLoad);
  app.LoadScene();
  int rc = body(app);
  app.DestroyWindowAndDevice();
  return rc;
}

// Writes the value and then calls `NotifyLinks` on that key. Writing through `GetValueRef` alone,
// as the fog test does, only changes what later reads of the key see.
void SetTuning(CAppUnderTest &app, const std::string &key, float value) {
  app.m_TuningControl.GetValueRef(key) = value;
  app.m_TuningControl.NotifyLinks(key);
}

// Gray levels as DWORDs, one per pixel; the width and height are dropped.
std::vector<DWORD> ReadBack(IDirect3DDevice9 *device) {
  UINT width = 0, height = 0;
  std::vector<int> gray = ReadGray(device, &width, &height);
  return std::vector<DWORD>(gray.begin(), gray.end());
}

// Draws the objects alone, in order, through a camera `distance` units from
// the first one.
std::vector<DWORD> DrawAlone(CAppUnderTest &app, const std::vector<GeomObject *> &objects, float distance) {
  IDirect3DDevice9 *device = app.m_pd3dDevice;
  Camera *camera = app.m_pMainScene->GetActiveCamera();
  app.m_pMainScene->GetRoot()->UpdateTransforms();
  const D3DXVECTOR3 at = (objects[0]->GetBoundingBoxMin() + objects[0]->GetBoundingBoxMax()) * 0.5f;
  camera->SetPosition(at + D3DXVECTOR3(distance * 0.6f, -distance, distance * 0.5f));
  camera->SetTargetPoint(at);
  app.m_pMainScene->GetRoot()->UpdateTransforms();
  camera->UpdateViewMatrix();
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  camera->Apply();
  for (GeomObject *object : objects)
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) object->DrawMesh(device, i);
  device->EndScene();
  return ReadBack(device);
}

// A gray level above 8 counts as drawn, so near-black noise in the read-back is not taken for a
// lit pixel.
size_t Lit(const std::vector<DWORD> &pixels) {
  size_t n = 0;
  for (DWORD p : pixels) n += p > 8;
  return n;
}

}  // namespace

// Every step of the loading sequence is logged once, in its fixed order; the
// switches leave out what they switch off.
TEST(AppSetUp, LoadingRunsEveryStepOnceInItsOrder) {
  // Entry 1 is filled per case with the feature-switch line, which holds the case's quality and
  // shader version.
  const std::vector<std::string> kStart = {"Loading scene...",
                                           "",
                                           "Loading Frostmere.SSS",
                                           "Loading Space.SSS",
                                           "Loading Planets.SSS",
                                           "Loading Skybox2048.sss",
                                           "Loading cube textures",
                                           "Init point lights",
                                           "Init smoke",
                                           "Init water",
                                           "InitCameras"};
  // The steps after the case's middle steps, "Init sky speed" and, from pixel shader 2.0 up, "Init
  // shader-2.0 materials".
  const std::vector<std::string> kFinish = {"Init falling star",
                                            "Init sounds",
                                            "Removing shadow helpers from the scene",
                                            "Setting light ranges",
                                            "Linking the red star's frame rate",
                                            "Preparing tangent frames",
                                            "Starting scene animations",
                                            "Scene loaded"};
  // `pixelShader` is 10 x major + minor; `people` goes to `m_iShowPeople`. `middle` must appear in
  // order between the fixed parts, and no line of `absent` may appear.
  struct Case {
    int quality, pixelShader, people;
    std::vector<std::string> middle, absent;
  } cases[] = {
      {4,
       30,
       1,
       {"Init snowfall", "Linking background, mip-map bias and ambient values", "InitRotationObjects",
        "InitAnimatedTextureObjects", "Init fog objects", "InitBackgrounds", "InitIce", "Init leaves",
        "Init halos", "Init environment-specular materials", "Init rope", "Init boats",
        "Init projection shadows", "Environment-bump materials", "Registering scene tuning values",
        "Init fog", "Init ice technique", "Init units", "Init shadow volumes"},
       {"Init glow", "Init boids", "No people: removing Rope01"}},
      {0,
       14,
       0,
       {"Linking background, mip-map bias and ambient values", "InitRotationObjects",
        "InitAnimatedTextureObjects", "Init fog objects", "InitBackgrounds", "InitIce", "Init halos",
        "Init environment-specular materials", "Init rope", "Init boats", "Environment-bump materials",
        "Registering scene tuning values", "Init fog", "No people: removing Rope01"},
       {"Init snowfall", "Init leaves", "Init glow", "Init boids", "Init projection shadows",
        "Init ice technique", "Init units", "Init shadow volumes", "Init shader-2.0 materials"}},
  };
  // Each case runs in its own child process and directory, so one load's log and state cannot
  // reach the next.
  for (const Case &c : cases) {
    SCOPED_TRACE("graphics quality " + std::to_string(c.quality));
    const std::string dir = MakeTestDir("loading_order");
    // The lambda captures only a pointer; `cases` outlives the `RunInChild` call that uses it.
    const Case *current = &c;
    int rc = RunInChild(dir, [current] {
      return WithScene(
          current->quality, current->pixelShader, [](CAppUnderTest &) { return 0; }, current->people);
    });
    ASSERT_EQ(rc, 0);
    const std::string whole = ReadAppLog();
    // The first load, inside `Create`, used default settings, so its lines are left out.
    const size_t from = whole.find(kSecondLoad);
    ASSERT_NE(from, std::string::npos);
    const std::string log = whole.substr(from);
    std::vector<std::string> steps = kStart;
    // For the second case this gives "Feature switches for graphics quality 0, pixel shader 1.4".
    steps[1] = "Feature switches for graphics quality " + std::to_string(c.quality) + ", pixel shader " +
               std::to_string(c.pixelShader / 10) + "." + std::to_string(c.pixelShader % 10);
    steps.insert(steps.end(), c.middle.begin(), c.middle.end());
    steps.push_back("Init sky speed");
    // True for 30, false for 14, which is why the second case lists this line as absent.
    if (c.pixelShader >= 20) steps.push_back("Init shader-2.0 materials");
    steps.insert(steps.end(), kFinish.begin(), kFinish.end());
    EXPECT_TRUE(LinesInOrder(log, steps));
    // The " - " prefix and "\n" suffix match whole lines: " - Init fog\n" does not match inside "
    // - Init fog objects\n".
    for (const std::string &line : steps) EXPECT_EQ(Count(log, " - " + line + "\n"), 1u) << line;
    for (const std::string &line : c.absent) EXPECT_EQ(Count(log, " - " + line + "\n"), 0u) << line;
  }
}

// At quality 4 with pixel shader 3.0 the bump materials' passes read tangent
// frames: every such mesh has them once loading is over, before any frame.
TEST(AppSetUp, TangentFramesOfBumpedMeshesAreMadeWhileLoading) {
  const std::string dir = MakeTestDir("tangents_at_load");
  int rc = RunInChild(dir, [] {
    return WithScene(4, 30, [](CAppUnderTest &app) {
      // Counts the meshes whose technique needs tangents; a count of zero fails with 20, so the
      // test cannot pass with nothing checked.
      int needing = 0;
      for (const auto &entry : app.m_pMainScene->GetObjects()) {
        if (!entry.second || !entry.second->IsGeometry()) continue;
        GeomObject *object = static_cast<GeomObject *>(entry.second);
        for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
          Mesh *mesh = object->GetMesh(i);
          Technique *technique = mesh->GetMaterial() ? mesh->GetMaterial()->GetTechnique() : nullptr;
          if (!technique || !technique->RequiresTangents()) continue;
          ++needing;
          // A tangent-variant mesh keeps its frames in set 1, any other in set 0.
          if (!mesh->AreTangentFramesPrepared() ||
              !mesh->GetTangentFrames(mesh->IsTangentVariant() ? 1 : 0)) {
            std::fprintf(stderr, "%s mesh %u has no tangent frames\n", entry.first.c_str(), i);
            return 21;
          }
        }
      }
      return needing > 0 ? 0 : 20;
    });
  });
  EXPECT_EQ(rc, 0);
}

// Every "Boat<n>" rocks by the shared "Boat.Noise." keys, each on its own
// stretch of the noise; an object named "..._waterclip..." writes depth but
// leaves the colour as it was.
TEST(AppSetUp, BoatsRockApartAndWaterClipObjectsWriteOnlyDepth) {
  const std::string dir = MakeTestDir("boats");
  int rc = RunInChild(dir, [] {
    return WithScene(2, 30, [](CAppUnderTest &app) {
      Scene *scene = app.m_pMainScene;
      // The stone is the model for all three copies and the fixed point the boats' drift is
      // measured from.
      GeomObject *stone = scene->GetGeomObject("Stone09");
      if (!stone) return 20;
      // Copies of a stone: two boats and a clip object, drawn with an
      // effect that leaves blending to the object.
      std::vector<GeomObject *> copies;
      for (const char *name : {"Boat01", "Boat02", "Stone_waterclip01"}) {
        GeomObject *copy = new GeomObject(*stone, name, false);
        if (!scene->AddObject(copy)) return 21;
        scene->GetRoot()->AddChild(copy);
        copies.push_back(copy);
      }
      GeomObject *clip = copies[2];
      // The copy takes the stone's first material but the "Diffuse2x" effect template. It is put
      // on the clip object's meshes only.
      Material *plain = new Material(*stone->GetMesh(0u)->GetMaterial(), "Stone plain");
      plain->SetEffectNameTemplate("Diffuse2x");
      scene->SetMaterial("Stone plain", plain);
      for (unsigned i = 0; i < clip->GetNumMeshes(); ++i) clip->GetMesh(i)->SetMaterial(plain);
      // The baseline before `InitBoats`: the clip object's lit pixels while it still draws colour.
      const size_t drawn = Lit(DrawAlone(app, {clip}, 4.0f));

      // Boats are found by their "Boat<n>" names. Each gets a noise rotation and a noise
      // translation, in that order; the clip object and the stone get none.
      app.InitBoats();
      for (GeomObject *boat : {copies[0], copies[1]}) {
        if (boat->GetModifierCount() != 2) return 22;
        if (boat->GetModifier(0)->GetTypeName() != "NoiseRotation" ||
            boat->GetModifier(1)->GetTypeName() != "NoiseTranslation")
          return 23;
      }
      if (clip->GetModifierCount() != 0 || stone->GetModifierCount() != 0) return 24;
      // Still without strengths; then both boats drift, differently.
      app.m_pGlobalTimer->SetSpeed(1.0f);
      scene->GetRoot()->UpdateTransforms();
      const D3DXMATRIX still = copies[0]->GetWorldMatrix();
      // With no strength keys set yet, a boat's world x stays within 1e-5 of the stone's.
      if (std::fabs(still._41 - stone->GetWorldMatrix()._41) > 1e-5f) return 25;
      for (const char *axis : {"x", "y", "z"}) {
        SetTuning(app, std::string("Boat.Noise.Translation.Strength.") + axis, 0.5f);
        SetTuning(app, std::string("Boat.Noise.Translation.Frequency.") + axis, 0.3f);
      }
      scene->GetRoot()->UpdateTransforms();
      D3DXVECTOR3 shift[2];
      for (int b = 0; b < 2; ++b) {
        const D3DXMATRIX &w = copies[b]->GetWorldMatrix(), &m = stone->GetWorldMatrix();
        shift[b] = D3DXVECTOR3(w._41 - m._41, w._42 - m._42, w._43 - m._43);
        // Each shift must be nonzero and at most 0.9, the 0.5 strength with a margin of 1.8.
        if (D3DXVec3Length(&shift[b]) < 1e-4f || D3DXVec3Length(&shift[b]) > 0.5f * 1.8f) return 26;
      }
      const D3DXVECTOR3 apart = shift[0] - shift[1];
      // Equal shifts would mean both boats read the same stretch of noise.
      if (D3DXVec3Length(&apart) < 1e-4f) return 27;

      // The clip object's pixels stay black, and it hides the stone behind it.
      const size_t clipped = Lit(DrawAlone(app, {clip}, 4.0f));
      std::fprintf(stderr, "clip object: %zu pixels drawn before, %zu after\n", drawn, clipped);
      // At least 200 pixels lit before the set-up, none after: the object still draws but leaves
      // the black colour in place.
      if (drawn < 200 || clipped != 0) return 28;
      D3DXMATRIX nearer;
      // (0.18, -0.3, 0.15) is 0.3 times the camera's offset direction (0.6, -1, 0.5), so the clip
      // object moves towards the camera and in front of the stone.
      D3DXMatrixTranslation(&nearer, 0.6f * 0.3f, -0.3f, 0.5f * 0.3f);
      clip->SetMatrix(clip->GetMatrix() * nearer);
      // Drawn first, the clip object's depth hides the stone behind it; at most a tenth of the
      // baseline may show.
      if (Lit(DrawAlone(app, {clip, stone}, 4.0f)) > drawn / 10) return 29;
      return 0;
    });
  });
  EXPECT_EQ(rc, 0);
}

// The receivers of the projected shadows are copies made after the
// environment-specular groups have their cube maps: a window under a
// receiver keeps its specular cube in the copy.
TEST(AppSetUp, ShadowReceiverCopiesTakeTheMaterialsWithTheirCubeMaps) {
  const std::string dir = MakeTestDir("receivers");
  int rc = RunInChild(dir, [] {
    // Static so the storage still exists while the scene reads from it. It lists one receiver,
    // House01.
    static ListedMemoryStorage lists;
    lists.Put("shadowed.txt", "House01\n");
    GetMainStorage()->AddStorage(&lists, true);
    UseUnitsScriptWithoutUnits();
    return WithScene(
        4, 30,
        [](CAppUnderTest &app) {
          // One listed name gives exactly one copy.
          if (app.m_ShadowedClones.size() != 1) return 20;
          // The window may be a mesh of the copy itself or of a part under it.
          Material *window = nullptr;
          auto findWindow = [&](Object *object) {
            if (!object->IsGeometry()) return;
            GeomObject *geom = static_cast<GeomObject *>(object);
            for (unsigned i = 0; i < geom->GetNumMeshes(); ++i)
              if (Material *m = geom->GetMesh(i)->GetMaterial())
                if (m->GetName().rfind("Window 01", 0) == 0) window = m;
          };
          findWindow(app.m_ShadowedClones[0]);
          app.m_ShadowedClones[0]->ForEachDescendant(findWindow);
          // The copy must hold its own material, not the original "Window 01", and it must still
          // carry the specular cube.
          if (!window || window->GetName() == "Window 01") return 21;
          if (!window->IsMapPresent(MaterialEffect::SlotSpecular)) return 22;
          if (window->GetMaterialEffect().GetSpecularMap()->GetCubeTexture() == nullptr) return 23;
          return 0;
        },
        1);
  });
  EXPECT_EQ(rc, 0);
}

// A rotation object spins about its own Z axis at pi radians a second until
// its tuning key gives a speed in degrees a second.
TEST(AppSetUp, RotationObjectsSpinAboutTheirOwnAxisAtPiUntilTuned) {
  const std::string dir = MakeTestDir("rotation");
  int rc = RunInChild(dir, [] {
    return WithScene(2, 30, [](CAppUnderTest &app) {
      const size_t before = app.m_RotationObjects.size();
      // An unknown name is ignored, and the list keeps its size.
      app.AddRotationObject("NoSuchObject01");
      if (app.m_RotationObjects.size() != before) return 20;
      app.AddRotationObject("Mailbox01");
      if (app.m_RotationObjects.size() != before + 1) return 21;
      GeomObject *spun = app.m_RotationObjects.back().first;
      CRotationModifier *spin = app.m_RotationObjects.back().second.get();
      // The default is pi radians a second about axis 2, Z.
      if (std::fabs(spin->GetSpeed() - static_cast<float>(M_PI)) > 1e-6f || spin->GetAxis() != 2) return 22;
      // Turned in its own frame: R x W.
      app.m_pMainScene->GetRoot()->UpdateTransforms();
      const D3DXMATRIX world = spun->GetWorldMatrix();
      spin->SetAngle(0.4f);
      spin->Apply(spun);
      D3DXMATRIX turn;
      D3DXMatrixRotationZ(&turn, 0.4f);
      // With D3DX's row vectors, the left factor acts first, so `turn * world` turns the object
      // about its own Z before placing it.
      const D3DXMATRIX expected = turn * world;
      for (int i = 0; i < 16; ++i)
        if (std::fabs((&spun->GetWorldMatrix()._11)[i] - (&expected._11)[i]) > 1e-4f) return 23;
      // 90 degrees a second should become pi/2 radians a second. `OnValueChanged` is called by the
      // test itself with the new value.
      SetTuning(app, "RotationObjects.Mailbox01.speed", 90.0f);
      app.OnValueChanged("RotationObjects.Mailbox01.speed",
                         app.m_TuningControl.GetValueRef("RotationObjects.Mailbox01.speed"));
      if (std::fabs(spin->GetSpeed() - static_cast<float>(M_PI) / 2) > 1e-6f) return 24;
      return 0;
    });
  });
  EXPECT_EQ(rc, 0);
}

// A fog read whole from tuning keys under a prefix: each colour channel
// truncated and cut to 8 bits, the mode truncated; the states reach the
// render-state cache.
TEST(AppSetUp, TuningFogAppliesItsKeysUnderThePrefix) {
  const std::string dir = MakeTestDir("tuning_fog");
  int rc = RunInChild(dir, [] {
    return WithScene(2, 30, [](CAppUnderTest &app) {
      // Worked cases: 0.5 x 255 = 127.5 truncates to 127. 1.2 gives 306, cut to 8 bits 50. -0.1
      // gives -25, cut to 8 bits 231. Mode 3.7 truncates to 3, `D3DFOG_LINEAR`; mode 0 switches
      // fog off.
      const struct {
        float r, g, b, mode, density, start, end;
        D3DCOLOR color;
        DWORD enable;
      } cases[] = {
          {0.5f, 1.2f, -0.1f, 3.7f, 0.02f, 10.0f, 200.0f, D3DCOLOR_ARGB(255, 127, 50, 231), TRUE},
          {0.0f, 0.25f, 1.0f, 2.0f, 0.035f, 0.0f, 0.0f, D3DCOLOR_ARGB(255, 0, 63, 255), TRUE},
          {0.1f, 0.1f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, D3DCOLOR_ARGB(255, 25, 25, 25), FALSE},
      };
      CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
      int n = 0;
      for (const auto &c : cases) {
        ++n;
        const std::pair<const char *, float> keys[] = {
            {"ColorR", c.r},        {"ColorG", c.g},          {"ColorB", c.b},     {"Mode", c.mode},
            {"Density", c.density}, {"LinearStart", c.start}, {"LinearEnd", c.end}};
        for (const auto &key : keys)
          app.m_TuningControl.GetValueRef(std::string("Test.Fog.") + key.first) = key.second;
        app.ApplyTuningFog("Test.Fog.");
        // The same truncation the fog applies, so 3.7 compares as 3.
        const DWORD mode = static_cast<DWORD>(static_cast<int>(c.mode));
        if (cache->GetRenderState(D3DRS_FOGCOLOR) != c.color) return 20 + n;
        if (cache->GetRenderState(D3DRS_FOGENABLE) != c.enable) return 30 + n;
        if (cache->GetRenderState(D3DRS_FOGVERTEXMODE) != mode) return 40 + n;
        // Linear fog is checked by its end distance, the other modes by their density.
        const D3DRENDERSTATETYPE which = mode == D3DFOG_LINEAR ? D3DRS_FOGEND : D3DRS_FOGDENSITY;
        const float expected = mode == D3DFOG_LINEAR ? c.end : c.density;
        DWORD bits = 0;
        // Render states hold a float as its bit pattern, so the expected float is copied bit for
        // bit before comparing.
        std::memcpy(&bits, &expected, sizeof(bits));
        // With fog off, neither end nor density is compared.
        if (mode != D3DFOG_NONE && cache->GetRenderState(which) != bits) return 50 + n;
      }
      return 0;
    });
  });
  EXPECT_EQ(rc, 0);
}

// The scroll helper gives a DiffuseAlpha map a plain scroll: no turn, no
// scaling, whatever the map had before; a missing material is ignored.
TEST(AppSetUp, DiffuseAlphaScrollReplacesTheMapsAnimationWithAPlainScroll) {
  const std::string dir = MakeTestDir("alpha_scroll");
  int rc = RunInChild(dir, [] {
    return WithScene(2, 30, [](CAppUnderTest &app) {
      Material *fir = app.m_pMainScene->GetMaterial("Fir 01");
      if (!fir || !fir->IsMapPresent(MaterialEffect::SlotDiffuseAlpha)) return 20;
      Map *map = fir->GetMaterialEffect().GetDiffuseAlphaMap();
      // A turning, scaled animation is put on the map first, so the test shows the helper clears
      // it rather than finding it already plain.
      TransformAnimation turning;
      turning.rotationSpeed = 1.0f;
      turning.rotationCenterU = 0.5f;
      turning.scaleFactorU = turning.scaleFactorV = 2.0f;
      map->SetTransformAnimation(turning, 0.0f);
      SetDiffuseAlphaMapScroll(fir, 0.25f, -0.5f);
      // A null material must be ignored.
      SetDiffuseAlphaMapScroll(nullptr, 1.0f, 1.0f);
      const TransformAnimation a = map->GetTransformAnimation();
      if (a.scrollSpeedU != 0.25f || a.scrollSpeedV != -0.5f) return 21;
      if (a.rotationSpeed != 0.0f || a.rotationCenterU != 0.0f || a.rotationCenterV != 0.0f) return 22;
      if (a.scaleFactorU != 1.0f || a.scaleFactorV != 1.0f) return 23;
      // Only the scroll is left, and the map still counts as animated.
      if (!map->IsTransformAnimated()) return 24;
      return 0;
    });
  });
  EXPECT_EQ(rc, 0);
}
