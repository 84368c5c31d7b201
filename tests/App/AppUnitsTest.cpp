// The unit scripts in the scene application: started as the loading step
// "Init units" with the shipped scripts, stepped every frame after the
// camera tour, told of tuning changes; not started without people. The
// per-template speed keys, the figures skinned on the graphics card (the
// same picture as skinned on the processor), the units drawn by their
// nearest lights.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Graphics/EffectVariable.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Scene/SkeletalAnimation.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Units/UnitManager.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

int RunApp(const std::function<int(CAppUnderTest &)> &afterCreate, int showPeople) {
  CAppUnderTest app(kOneShot);
  app.m_iShowPeople = showPeople;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  int rc = afterCreate(app);
  if (rc != 0) return rc;
  if (app.Run() != 0) return 12;
  app.DestroyWindowAndDevice();
  return 0;
}

double LuaNumber(lua_State *L, const char *name) {
  lua_getglobal(L, name);
  double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

TEST(AppUnits, TheScriptsStartWithTheSceneAndFollowTuningChanges) {
  std::string dir = MakeTestDir("units");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          UnitController *units = app.GetUnitController();
          if (!units || !units->IsInitialised()) return 30;
          lua_State *L = units->GetLuaState();
          lua_getglobal(L, "Scene");
          const bool hasScene = !lua_isnil(L, -1);
          lua_pop(L, 1);
          if (!hasScene) return 31;
          app.m_TuningControl.GetValueRef("LuaVariables.Units.ToysSpeed") = 2.0f;
          float value = 2.0f;
          app.OnValueChanged("LuaVariables.Units.ToysSpeed", value);
          if (LuaNumber(L, "ToysSpeed") != 2.0) return 32;
          return 0;
        },
        1);
  });
  ASSERT_EQ(rc, 0);
  const std::string log = ReadAppLog();
  EXPECT_TRUE(LinesInOrder(
      log, {"Init fog", "Init units", "Units.lua: proxy started", "Init sounds", "Scene loaded",
            "Frame step: camera tour", "Frame step: units", "Frame step: scene transforms and camera",
            "Lua proxy deleted.", "Unit controller deleted."}));
  EXPECT_EQ(log.find("LUA:"), std::string::npos) << "the shipped scripts run without errors";
}

TEST(AppUnits, WithoutPeopleNoScriptsRun) {
  std::string dir = MakeTestDir("units-off");
  int rc = RunInChild(
      dir, [] { return RunApp([](CAppUnderTest &app) { return app.GetUnitController() ? 40 : 0; }, 0); });
  ASSERT_EQ(rc, 0);
  const std::string log = ReadAppLog();
  EXPECT_EQ(log.find("Init units"), std::string::npos);
  EXPECT_EQ(log.find("Frame step: units"), std::string::npos);
}

// Looks at `target` from `eye` and draws the object's meshes alone on black.
std::vector<int> DrawFigure(CAppUnderTest &app, GeomObject *figure, const D3DXVECTOR3 &eye,
                            const D3DXVECTOR3 &target) {
  IDirect3DDevice9 *device = app.m_pd3dDevice;
  Camera camera("FigureTestCamera");
  camera.SetFov(0.6f);
  camera.SetNearPlane(0.5f);
  camera.SetFarPlane(10000.0f);
  camera.SetAspectRatio(app.m_fAspect);
  PlaceCamera(camera, eye, target);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  camera.Apply();
  CDeviceStateManager::GetInstance()->SetRenderState(D3DRS_AMBIENT, 0xFF202830);
  app.m_pMainScene->GetLightManager()->Update();
  for (unsigned i = 0; i < figure->GetNumMeshes(); ++i) figure->DrawMesh(device, i);
  device->EndScene();
  UINT width = 0, height = 0;
  return ReadGray(device, &width, &height);
}

}  // namespace

// Each template's speed key sets the speed of its units, and its reference
// speed sets the pace of their "Walk" and "Run" cycles; the link of a unit
// ends with the unit.
TEST(AppUnits, SpeedKeysDriveTheirTemplatesUnitsAndEndWithTheUnit) {
  std::string dir = MakeTestDir("unit_speeds");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    app.m_iShowPeople = 1;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    UnitManager *units = app.m_pUnitManager;
    CUnit *father = units ? units->FindUnit("Father") : nullptr;
    CUnit *mother = units ? units->FindUnit("Mother") : nullptr;
    if (!father || !mother) return 20;
    std::string origin;
    if (!father->FindVariable("OrigName", origin) || origin != "Father_walk") return 21;
    const float tuned = app.m_TuningControl.GetValueRef("Units.People.Speeds.Father_walk");
    if (tuned <= 0.0f || father->GetSpeed() != tuned) return 22;
    app.m_TuningControl.GetValueRef("Units.People.Speeds.Father_walk") = 2.6f;
    app.m_TuningControl.GetValueRef("Units.People.OrigSpeeds.Father_walk") = 130.0f;
    app.m_TuningControl.NotifyLinks("Units.People.Speeds.Father_walk");
    if (father->GetSpeed() != 2.6f) return 23;
    app.DrawFrame();
    // 2.6 scene units a second against 130 template units a second at the
    // template's scale 0.01: the cycles play twice as fast as authored.
    for (const char *name : {"Walk", "Run"}) {
      AnimationEntry *entry = father->GetAnimationController().FindAnimation(name);
      if (!entry || std::fabs(entry->m_fSpeed - 2.0f) > 1e-4f) return 24;
    }
    // One entry per key of the link.
    const size_t entries = app.m_TuningControl.GetLinkCount(2);
    units->RemoveUnit("Mother");
    if (app.m_TuningControl.GetLinkCount(2) != entries - 2) return 25;
    app.m_TuningControl.GetValueRef("Units.People.Speeds.Mother_walk") = 3.0f;
    app.m_TuningControl.NotifyLinks("Units.People.Speeds.Mother_walk");
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// In the program the walking figures are skinned on the graphics card: the
// effect reads the bone palette, the processor writes no vertices, and the
// shadow pass has its skinning effect too.
TEST(AppUnits, TheFiguresAreSkinnedOnTheGraphicsCard) {
  std::string dir = MakeTestDir("hardware_skinning");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    app.m_iShowPeople = 1;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    Effect *skin = EffectManager::GetExistingInstance()->GetEffect("DiffuseSkin");
    if (!skin || !skin->IsMetaEffect()) return 20;
    for (int frame = 0; frame < 3; ++frame) app.DrawFrame();
    int figures = 0;
    for (int u = 0; u < app.m_pUnitManager->GetUnitCount(); ++u) {
      CUnit *unit = app.m_pUnitManager->GetUnitAt(u);
      GeomObject *figure = unit->GetGeomObject();
      if (!figure || figure->GetNumMeshes() == 0 || figure->GetMesh(0u)->GetBoneCount() == 0) continue;
      ++figures;
      if (!unit->GetAnimationController().GetSkeletalRecords().empty()) return 22;
      if (figure->FindModifier("SkeletalAnimationModifierSSE", 0)) return 23;
      for (unsigned i = 0; i < figure->GetNumMeshes(); ++i) {
        Mesh *mesh = figure->GetMesh(i);
        Technique *technique = mesh->GetMaterial() ? mesh->GetMaterial()->GetTechnique() : nullptr;
        if (!mesh->IsHardwareSkinningEnabled() || !technique || technique->GetName() != "Skin2x") return 24;
        std::shared_ptr<EffectVariable> palette = technique->GetVariable("BoneMatrices");
        if (!palette || palette->GetVectorArrayCount() != 3 * mesh->GetBoneCount()) return 25;
        // The vertices stay as loaded: the card moves them.
        const Mesh::TVertexBytes &own = mesh->GetVertexData();
        const void *buffer = mesh->GetManagedVertexBuffer()->Lock(false);
        if (std::memcmp(buffer, own.data(), own.size()) != 0) return 26;
      }
    }
    // The three walkers and the dog.
    if (figures != 4) return 21;
    Technique *shadow = app.m_pSkinShadowMaterial ? app.m_pSkinShadowMaterial->GetTechnique() : nullptr;
    if (!shadow || shadow->GetName() != "SkinShadow") return 27;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadAppLog().find("Error LoadLuaLibraries"), std::string::npos);
}

// One pose of a figure skinned on the graphics card and on the processor
// gives the same picture within a few levels; and the pose shows.
TEST(AppUnits, CardAndProcessorSkinningDrawTheSamePose) {
  std::string dir = MakeTestDir("skinning_compare");
  int rc = RunInChild(dir, [] {
    UseUnitsScriptWithoutUnits();
    CAppUnderTest app(kOneShot);
    app.m_iShowPeople = 1;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    Scene *scene = app.m_pMainScene;
    GeomObject *figure = scene->GetGeomObject("Father_walk");
    Object *root = scene->GetObject("Dummy_Father_walk", Object::TYPE_OBJECT);
    Object *spine = scene->GetObject("Father_walk_Bip01_Spine", Object::TYPE_OBJECT);
    Object *head = scene->GetObject("Father_walk_Bip01_Head", Object::TYPE_OBJECT);
    if (!figure || !root || !spine || !head || figure->GetNumMeshes() == 0) return 20;
    // The template in its bind pose fills most of the picture; the scene's
    // point light stands beside the camera.
    root->UpdateTransforms();
    const D3DXVECTOR3 low = figure->GetBoundingBoxMin(), high = figure->GetBoundingBoxMax();
    const D3DXVECTOR3 target = (low + high) * 0.5f;
    const float size = high.z - low.z;
    const D3DXVECTOR3 eye = target + D3DXVECTOR3(0.8f, -1.0f, 0.35f) * (1.3f * size);
    Light *lamp = nullptr;
    for (Light *light : scene->GetLightManager()->GetLights())
      if (light->GetDescription().Type == D3DLIGHT_POINT) lamp = light;
    if (!lamp || size <= 0.0f) return 26;
    D3DXMATRIX beside;
    D3DXMatrixTranslation(&beside, target.x + 0.2f * size, target.y - 1.0f * size, target.z + 0.4f * size);
    lamp->SetWorldMatrix(beside);
    lamp->SetAttenuation(0.5f, 0.5f / size, 0.0f);
    Material *material = figure->GetMesh(0u)->GetMaterial();
    // Skinned vertices leave the mesh's box: no frustum test on either path.
    for (unsigned i = 0; i < figure->GetNumMeshes(); ++i) {
      figure->GetMesh(i)->SetEnableHardwareSkinning(false);
      figure->GetMesh(i)->SetFrustumCulling(false);
    }
    const D3DXMATRIX spineRest = spine->GetMatrix(), headRest = head->GetMatrix();
    auto pose = [&] {
      D3DXMATRIX bend, turn;
      D3DXMatrixRotationX(&bend, 0.45f);
      D3DXMatrixRotationY(&turn, -0.35f);
      spine->SetMatrix(bend * spineRest);
      head->SetMatrix(turn * headRest);
      root->UpdateTransforms();
    };

    // On the processor: the bind pose captured, then the pose skinned.
    SkeletalAnimationModifierSSE cpu(scene);
    figure->AddModifier(&cpu);
    root->UpdateTransforms();
    if (!cpu.IsPrepared()) return 25;
    pose();
    app.m_pGlobalTimer->SetTime(static_cast<float>(app.m_pGlobalTimer->GetTime()) + 1.0f);
    root->UpdateTransforms();
    material->SetEffectNameTemplate("Diffuse2x");
    const std::vector<int> processor = DrawFigure(app, figure, eye, target);
    figure->RemoveModifier(&cpu);

    // On the card: the loaded vertices and the bone palette.
    for (unsigned i = 0; i < figure->GetNumMeshes(); ++i) {
      figure->GetMesh(i)->RestoreVertexSource();
      figure->GetMesh(i)->SetEnableHardwareSkinning(true);
    }
    material->SetEffectNameTemplate("DiffuseSkin");
    root->UpdateTransforms();
    const std::vector<int> card = DrawFigure(app, figure, eye, target);
    if (!material->GetTechnique() || material->GetTechnique()->GetName() != "Skin2x") return 27;
    spine->SetMatrix(spineRest);
    head->SetMatrix(headRest);
    root->UpdateTransforms();
    const std::vector<int> rest = DrawFigure(app, figure, eye, target);
    if (processor.empty() || processor.size() != card.size()) return 21;

    size_t covered = 0, apart = 0, restApart = 0;
    double total = 0;
    for (size_t i = 0; i < card.size(); ++i) {
      if (card[i] == 0 && processor[i] == 0) continue;
      ++covered;
      const int d = std::abs(card[i] - processor[i]);
      total += d;
      apart += d > 6;
      restApart += std::abs(card[i] - rest[i]) > 6;
    }
    const double mean = covered ? total / covered : 255.0;
    std::fprintf(stderr,
                 "figure pixels %zu, apart by more than 6 levels %zu, mean difference %.2f; "
                 "apart from the rest pose %zu\n",
                 covered, apart, mean, restApart);
    if (covered < 1500) return 22;
    if (apart > covered / 50 || mean > 1.5) return 23;
    if (restApart < covered / 10) return 24;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The lights that reach a point, nearest first, at most as many as asked.
TEST(AppUnits, NearestLightsAreThoseInRangeNearestFirst) {
  std::vector<std::unique_ptr<Light>> owned;
  auto make = [&](float x, float range) {
    ScenePack::Light message;
    message.mutable_object()->set_name("Light" + std::to_string(owned.size()));
    message.set_type(ScenePack::Light::POINT);
    message.set_range(range);
    owned.push_back(std::make_unique<Light>(message));
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, 0, 0);
    owned.back()->SetWorldMatrix(m);
    return owned.back().get();
  };
  // Ten lights along x; the one at 5 reaches only 4 units, the one at 12 exactly 12.
  std::vector<Light *> lights;
  for (float x : {9.0f, 1.0f, 5.0f, 3.0f, 12.0f, 7.0f, 2.0f, 8.0f, 6.0f, 4.0f})
    lights.push_back(make(x, x == 5.0f ? 4.0f : 12.0f));
  const D3DXVECTOR3 origin(0, 0, 0);
  struct Case {
    size_t count;
    std::vector<float> expected;
  } cases[] = {{8, {1, 2, 3, 4, 6, 7, 8, 9}}, {3, {1, 2, 3}}, {20, {1, 2, 3, 4, 6, 7, 8, 9, 12}}, {0, {}}};
  for (const Case &c : cases) {
    std::vector<float> got;
    for (Light *light : NearestLights(lights, origin, c.count)) got.push_back(light->GetWorldPosition()->x);
    EXPECT_EQ(got, c.expected) << "at most " << c.count;
  }
}

// Drawn by their nearest lights, the units are on the picture, and the
// scene's lights are as they were afterwards.
TEST(AppUnits, UnitsDrawnByTheirNearestLightsLeaveTheSceneLightsAsTheyWere) {
  std::string dir = MakeTestDir("nearest_lights");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    app.m_iShowPeople = 1;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    LightManager *lights = app.m_pMainScene->GetLightManager();
    if (!lights || lights->GetLights().size() < 2) return 20;
    lights->GetLights()[1]->Disable();
    std::vector<bool> before;
    for (Light *light : lights->GetLights()) before.push_back(light->IsEnabled());
    CUnit *father = app.m_pUnitManager ? app.m_pUnitManager->FindUnit("Father") : nullptr;
    if (!father) return 21;
    app.DrawFrame();
    const D3DXVECTOR3 &p = father->GetPosition();
    Camera camera("NearestLightsCamera");
    camera.SetFov(0.5f);
    camera.SetNearPlane(0.1f);
    camera.SetFarPlane(500.0f);
    camera.SetAspectRatio(app.m_fAspect);
    PlaceCamera(camera, p + D3DXVECTOR3(3.0f, -4.0f, 2.0f), p + D3DXVECTOR3(0, 0, 0.9f));
    IDirect3DDevice9 *device = app.m_pd3dDevice;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    camera.Apply();
    app.RenderUnitsWithNearestLights();
    device->EndScene();
    UINT width = 0, height = 0;
    const std::vector<int> picture = ReadGray(device, &width, &height);
    size_t lit = 0;
    for (int level : picture) lit += level > 8;
    std::fprintf(stderr, "units drawn by their nearest lights: %zu pixels\n", lit);
    if (lit < 300) return 22;
    for (size_t i = 0; i < before.size(); ++i)
      if (lights->GetLights()[i]->IsEnabled() != before[i]) return 23;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}
