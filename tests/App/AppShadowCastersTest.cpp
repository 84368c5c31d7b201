// The casters of the projected shadows in the scene application: a group per
// unit (its tree's geometry, its shadow-box entry) and one for the ropes;
// a unit in a shadow box fading frame by frame; a unit's shadow on the
// ground of the drawn frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ShadowVolumes.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Timer.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void SetKey(CAppUnderTest &app, const std::string &key, float value) {
  app.m_TuningControl.GetValue(key, value) = value;
  app.m_TuningControl.NotifyLinks(key);
}

// Graphics quality 4 with people, a few frames, then time stands still.
bool Start(CAppUnderTest &app) {
  app.m_iShowPeople = 1;
  UseUnitsScriptWithoutUnits();
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return false;
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
  app.LoadScene();
  app.m_pGlobalTimer->SetSpeed(0.04f);
  for (int frame = 0; frame < 5; ++frame) app.DrawFrame();
  app.m_pGlobalTimer->SetSpeed(0.0f);
  return true;
}

// The stand-in dog of the units' pack as a unit, its root scaled to a few
// metres and placed at `at`; the groups built again and the dog handed to
// the loaded shadow boxes, as the set-up does for the units it finds.
CUnit *AddDog(CAppUnderTest &app, const D3DXVECTOR3 &at) {
  UnitManager *units = app.GetUnitManager();
  if (!units) return nullptr;
  CUnit *dog = units->CreateUnitWithoutScript("Dummy_Dog_stand", "Dog_stand", "Dog");
  if (!dog) return nullptr;
  D3DXMATRIX scale, move;
  D3DXMatrixScaling(&scale, 0.05f, 0.05f, 0.05f);
  D3DXMatrixTranslation(&move, at.x, at.y, at.z);
  dog->GetRootObject()->SetMatrix(scale * move);
  app.m_pMainScene->GetRoot()->UpdateTransforms();
  app.BuildShadowCasterGroups();
  app.AddUnitsToShadowVolumes();
  return dog;
}

// The yard point at the middle of the shadow camera's view: where its look
// meets the yard's flat ground at height 0.
D3DXVECTOR3 UnderShadowCamera(CAppUnderTest &app) {
  Camera *camera = app.m_pShadowCamera;
  const D3DXVECTOR3 from = *camera->GetWorldPosition(), look = camera->GetLookDirection();
  return from - look * (from.z / look.z);
}

// The green of a caster drawn into the shadow texture in the tuned shadow
// colour.
int ShadowGreen(CAppUnderTest &app) {
  return RoundedColorByte(app.m_TuningControl.GetValue("Shadow.Color.G", 0.0f));
}

void MoveRoot(CAppUnderTest &app, CUnit *unit, const D3DXVECTOR3 &at) {
  D3DXMATRIX matrix = unit->GetRootObject()->GetMatrix();
  matrix._41 = at.x, matrix._42 = at.y, matrix._43 = at.z;
  unit->GetRootObject()->SetMatrix(matrix);
  app.m_pMainScene->GetRoot()->UpdateTransforms();
}

// Green channel of a render target, texel by texel.
std::vector<int> ReadGreen(IDirect3DDevice9 *device, IDirect3DSurface9 *surface, UINT *width = nullptr) {
  std::vector<int> green;
  IDirect3DSurface9 *copy = nullptr;
  D3DSURFACE_DESC desc;
  surface->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(surface, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
    if (width) *width = desc.Width;
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        green.push_back((static_cast<const uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x] >> 8) & 255);
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  return green;
}

std::vector<int> ReadShadowTexture(CAppUnderTest &app) {
  IDirect3DSurface9 *surface = nullptr;
  IDirect3DTexture9 *texture = app.m_pShadowTarget ? app.m_pShadowTarget->GetTexture() : nullptr;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface))) return {};
  std::vector<int> texels = ReadGreen(app.m_pd3dDevice, surface);
  surface->Release();
  return texels;
}

std::vector<int> ReadFrame(CAppUnderTest &app, UINT *width) {
  IDirect3DSurface9 *target = nullptr;
  if (FAILED(app.m_pd3dDevice->GetRenderTarget(0, &target)) || !target) return {};
  std::vector<int> green = ReadGreen(app.m_pd3dDevice, target, width);
  target->Release();
  return green;
}

}  // namespace

// One group per unit with the geometry of its tree in depth-first order and
// its shadow-box entry, the ropes last without a unit; the ropes alone (the
// program's state while no unit exists) darken the shadow texture.
TEST(AppShadowCasters, GroupsPerUnitThenTheRopes) {
  const std::string dir = MakeTestDir("casters");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (!Start(app)) return 11;
    // No unit yet: the ropes only, and they cast.
    if (app.m_ShadowCasterGroups.size() != 1) return 20;
    const ShadowCasterGroup &ropes = app.m_ShadowCasterGroups[0];
    if (ropes.unit || ropes.shadowEntry) return 21;
    if (ropes.objects != std::vector<GeomObject *>{app.m_pMainScene->GetGeomObject("Rope01"),
                                                   app.m_pMainScene->GetGeomObject("Rope02")})
      return 22;
    std::vector<int> texels = ReadShadowTexture(app);
    if (texels.empty()) return 23;
    if (*std::max_element(texels.begin(), texels.end()) != 0x7F) return 24;
    const int shade = ShadowGreen(app);
    if (shade >= 0x7F || std::count(texels.begin(), texels.end(), shade) < 50) return 25;

    CUnit *dog = AddDog(app, UnderShadowCamera(app));
    if (!dog) return 30;
    if (app.m_ShadowCasterGroups.size() != 2) return 31;
    const ShadowCasterGroup &group = app.m_ShadowCasterGroups[0];
    if (group.unit != dog) return 32;
    // The root is a plain node: its geometry children, each before its own.
    if (group.objects != std::vector<GeomObject *>{app.m_pMainScene->GetGeomObject("Dog_stand"),
                                                   app.m_pMainScene->GetGeomObject("Dog_standJaw")})
      return 33;
    CShadowedObject *entry = app.m_pShadowVolumes->FindShadowedObject("Dog_stand");
    if (!entry || group.shadowEntry != entry) return 34;
    if (entry->GetPositionObject() != dog->GetRootObject()) return 35;
    if (app.m_ShadowCasterGroups[1].unit || app.m_ShadowCasterGroups[1].objects.size() != 2) return 36;
    // A missing rope is left out with a line; without either no rope group.
    GeomObject *rope01 = app.m_pMainScene->GetGeomObject("Rope01");
    app.RemoveFromMainScene(app.m_pMainScene->GetGeomObject("Rope02"));
    app.BuildShadowCasterGroups();
    if (app.m_ShadowCasterGroups.size() != 2 || app.m_ShadowCasterGroups[1].objects != std::vector{rope01})
      return 37;
    app.RemoveFromMainScene(rope01);
    app.BuildShadowCasterGroups();
    if (app.m_ShadowCasterGroups.size() != 1 || app.m_ShadowCasterGroups[0].unit != dog) return 38;
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(0, rc);
  const std::string log = ReadAppLog();
  EXPECT_TRUE(
      LinesInOrder(log, {"Init projection shadows", "Init units", "Init shadow volumes", "Scene loaded"}));
  EXPECT_EQ(std::string::npos, log.find("trying to add NULL as shadowed object"));
  EXPECT_EQ(1u, Count(log, "Rope01 not found: it casts no shadow"));
  EXPECT_EQ(2u, Count(log, "Rope02 not found: it casts no shadow"));
}

// The dog walks into the shadow box with a minimum factor of 0.4 and a fade
// time of 0.2 s, frames of 0.03 s: ambient steps by 0.09 a frame down to
// 0.4, direct light by 0.15 down to 0; out again both rise by 0.15 (the
// ambient now towards 1, at 1 / 0.2 s). With its direct
// light gone its caster is drawn in the grey 0x80 instead of black.
TEST(AppShadowCasters, UnitInAShadowBoxFadesFrameByFrame) {
  const std::string dir = MakeTestDir("casters_fade");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (!Start(app)) return 11;
    if (app.m_pGlobalTimer != GetGlobalRealTimer() || GetTimerMode() == 0) return 12;
    const D3DXVECTOR3 yard = UnderShadowCamera(app);
    CUnit *dog = AddDog(app, yard);
    if (!dog || !app.m_pShadowVolumes) return 20;
    // The box is no longer in the scene's name index: the module holds it.
    CShadowVolume *volume = app.m_pShadowVolumes->FindVolume("Shadow_Box01");
    if (!volume) return 21;
    const D3DXVECTOR3 inside = *volume->GetObject()->GetWorldPosition() + D3DXVECTOR3(0, 0, 1);
    // The box holds the point at its centre and not the dog's place outside.
    if (!volume->Contains(inside) || volume->Contains(yard)) return 22;
    SetKey(app, "ShadowVolumes.MinFactor_01", 0.4f);
    SetKey(app, "ShadowVolumes.FadeTime_01", 0.2f);
    app.m_pGlobalTimer->SetSpeed(0.03f);

    Material *material = app.m_pMainScene->GetGeomObject("Dog_stand")->GetMesh(0u)->GetMaterial();
    auto countGrey = [&app] {
      app.UpdateShadows();
      std::vector<int> texels = ReadShadowTexture(app);
      return std::count(texels.begin(), texels.end(), 0x80);
    };
    if (countGrey() != 0) return 23;

    struct Step {
      bool inside;
      float ambient, direct;
    };
    const Step steps[] = {{true, 0.91f, 0.85f}, {true, 0.82f, 0.70f}, {true, 0.73f, 0.55f},
                          {true, 0.64f, 0.40f}, {true, 0.55f, 0.25f}, {true, 0.46f, 0.10f},
                          {true, 0.40f, 0.0f},  {true, 0.40f, 0.0f},  {false, 0.55f, 0.15f},
                          {false, 0.70f, 0.30f}};
    int frame = 0;
    for (const Step &step : steps) {
      MoveRoot(app, dog, step.inside ? inside : yard);
      app.m_pGlobalTimer->Update();
      app.UpdateShadowVolumes();
      const D3DMATERIAL9 &colors = material->GetD3DMaterial();
      if (std::fabs(colors.Ambient.r - step.ambient) > 1e-4f ||
          std::fabs(colors.Diffuse.g - step.direct) > 1e-4f) {
        fprintf(stderr, "frame %d: ambient %f direct %f\n", frame, colors.Ambient.r, colors.Diffuse.g);
        return 30 + frame;
      }
      // Fully shadowed, the unit casts the grey 0x80 (seen back in the yard,
      // under the shadow camera, before the box's fade runs again).
      if (frame == 6) {
        MoveRoot(app, dog, yard);
        if (countGrey() < 20) return 50;
      }
      ++frame;
    }
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(0, rc);
}

// The dog in the yard, below the shadow camera: in the drawn frame the ground
// under it, seen along the shadow camera's look, is darker with its caster
// group than without, the ground a few metres beside that is not, and with
// projected shadows off nothing changes.
TEST(AppShadowCasters, UnitDarkensTheGroundUnderItInTheFrame) {
  const std::string dir = MakeTestDir("casters_frame");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (!Start(app)) return 11;
    app.m_bSnowfall = false;
    const D3DXVECTOR3 stand = UnderShadowCamera(app);
    // A fixed view down on the dog's place from the south-east, whatever
    // the tour would show, past the loading picture's fade.
    Camera *tour = app.m_pMainScene->GetActiveCamera();
    if (!tour) return 19;
    Camera view(*tour, "CastersTestCamera");
    view.SetPosition(stand + D3DXVECTOR3(6, -8, 14));
    view.SetTargetPoint(stand);
    app.m_CameraSequencer = CameraSequencer();
    app.m_Clock.SetTime(10.0f);
    app.m_pMainScene->SetActiveCamera(&view);
    view.Apply();
    CUnit *dog = AddDog(app, stand);
    if (!dog) return 20;
    // One step of the clock: the skinned dog is skinned again where it now
    // stands.
    app.m_pGlobalTimer->SetSpeed(0.04f);
    app.DrawFrame();
    app.m_pGlobalTimer->SetSpeed(0.0f);
    const std::vector<ShadowCasterGroup> groups = app.m_ShadowCasterGroups;
    std::vector<ShadowCasterGroup> dogOnly = {groups[0]};
    // The ground behind the dog's middle as the shadow camera sees it, and
    // ground a few metres to the side of that.
    D3DXVECTOR3 low, high;
    if (!GetObjectWorldBox(dog->GetGeomObject(), &low, &high)) return 28;
    const D3DXVECTOR3 middle = (low + high) * 0.5f, look = app.m_pShadowCamera->GetLookDirection();
    const D3DXVECTOR3 at = middle - look * (middle.z / look.z);
    const D3DXVECTOR3 beside = at + D3DXVECTOR3(-look.y, look.x, 0) * 6.0f;
    UINT width = 0;
    auto frame = [&](const std::vector<ShadowCasterGroup> &casters) {
      app.m_ShadowCasterGroups = casters;
      app.DrawFrame();
      return ReadFrame(app, &width);
    };
    const std::vector<int> with = frame(dogOnly), without = frame({});
    if (with.empty() || with.size() != without.size()) return 21;

    // Where the ground points land on the screen.
    Camera *camera = app.m_pMainScene->GetActiveCamera();
    D3DVIEWPORT9 viewport;
    app.m_pd3dDevice->GetViewport(&viewport);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    auto screen = [&](const D3DXVECTOR3 &p) {
      D3DXVECTOR3 s;
      D3DXVec3Project(&s, &p, &viewport, &camera->GetProjectionMatrix(), &camera->GetViewMatrix(), &identity);
      return s;
    };
    const int height = static_cast<int>(with.size() / width);
    // Mean darkening over a small window round a screen point.
    auto darkening = [&](const std::vector<int> &a, const std::vector<int> &b, const D3DXVECTOR3 &p) {
      const D3DXVECTOR3 s = screen(p);
      int sum = 0, n = 0;
      for (int y = static_cast<int>(s.y) - 3; y <= static_cast<int>(s.y) + 3; ++y)
        for (int x = static_cast<int>(s.x) - 3; x <= static_cast<int>(s.x) + 3; ++x)
          if (x >= 0 && y >= 0 && x < static_cast<int>(width) && y < height) {
            const size_t i = static_cast<size_t>(y) * width + x;
            sum += b[i] - a[i];
            ++n;
          }
      return n ? static_cast<float>(sum) / n : -1000.0f;
    };
    size_t lighter = 0;
    for (size_t i = 0; i < with.size(); ++i)
      if (with[i] > without[i] + 2) ++lighter;
    const D3DXVECTOR3 s = screen(at);
    fprintf(stderr, "ground under the dog at %.0f,%.0f: darker by %.1f; beside by %.1f; lighter pixels %zu\n",
            s.x, s.y, darkening(with, without, at), darkening(with, without, beside), lighter);
    if (s.x < 0 || s.y < 0 || s.x >= width || s.y >= height) return 22;
    if (darkening(with, without, at) < 8.0f) return 23;
    if (std::fabs(darkening(with, without, beside)) > 1.0f) return 24;
    if (lighter != 0) return 25;

    app.m_bProjectionShadows = false;
    const std::vector<int> offWith = frame(dogOnly), offWithout = frame({});
    if (offWith != offWithout) return 26;
    if (darkening(offWith, without, at) > 1.0f) return 27;
    app.m_pMainScene->SetActiveCamera(nullptr);
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(0, rc);
}
