// Geometry objects drawn through a device that records what it is asked:
// the light slots during a draw (excluded lights, range culling), the
// render-state overrides, the order a scene frame draws its parts in, and
// the object operations around drawing (index checks, clones, visibility
// and ambient over a tree).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Scene.h"
#include "RecordingDevice.h"
#include "SceneTestSupport.h"

namespace {

// What the device state was when a mesh was drawn.
struct TDrawRecord {
  float worldX;
  bool lights[8];
  DWORD srcBlend, zWrite, fogEnable, extraState;
};

class DrawRecordingDevice : public RecordingDevice {
 public:
  std::vector<TDrawRecord> m_Draws;

  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    TDrawRecord record{};
    record.worldX = cache->GetTransformSlot(D3DTS_WORLD)->_41;
    for (DWORD i = 0; i < 8; ++i) record.lights[i] = cache->IsLightEnabled(i);
    record.srcBlend = cache->GetRenderState(D3DRS_SRCBLEND);
    record.zWrite = cache->GetRenderState(D3DRS_ZWRITEENABLE);
    record.fogEnable = cache->GetRenderState(D3DRS_FOGENABLE);
    record.extraState = cache->GetRenderState(D3DRS_COLORWRITEENABLE);
    m_Draws.push_back(record);
    return S_OK;
  }
};

class GeomObjectDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = CDeviceStateManager::GetInstance();
    cache->SetDevice(&device);
    scene = std::make_unique<Scene>(&device);
  }
  void TearDown() override {
    scene.reset();
    for (DWORD i = 0; i < 8; ++i) cache->LightEnable(i, FALSE);
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
  }

  // Registered with the scene; the meshes draw without a material.
  GeomObject *AddGeom(const std::string &name, float x, float y, float z, int meshes = 1,
                      bool transparent = false) {
    ScenePack::GeomObject message = SceneTest::MakeGeom(name, x, y, z, meshes, "Unknown 01");
    GeomObject *object = new GeomObject(message, scene.get());
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
      object->GetMesh(i)->SetMaterial(nullptr);
      object->GetMesh(i)->SetTransparent(transparent);
    }
    EXPECT_TRUE(scene->AddObject(object));
    return object;
  }
  Light *AddLight(const std::string &name, ScenePack::Light::Type type, float x, float y, float z,
                  float range) {
    Light *light = new Light(SceneTest::MakeLight(name, type, x, y, z, range));
    EXPECT_TRUE(scene->AddObject(light));
    return light;
  }

  DrawRecordingDevice device;
  CDeviceStateManager *cache = nullptr;
  std::unique_ptr<Scene> scene;
};

}  // namespace

TEST_F(GeomObjectDrawTest, ExcludedLightIsDarkOnlyDuringItsObjectsDraw) {
  // Nine lights: the first eight fill the device slots, the ninth has none.
  std::vector<Light *> lamps;
  for (int i = 0; i < 9; ++i)
    lamps.push_back(AddLight("Lamp" + std::to_string(i), ScenePack::Light::POINT, 0, 0, 5, 1000));
  Light *excluded = lamps[3];
  GeomObject *shy = AddGeom("Shy", 10, 0, 0);
  AddGeom("Plain", 20, 0, 0);
  shy->AddExcludedLight(excluded);
  shy->AddExcludedLight(lamps[8]);

  scene->UpdateWithoutDraw();
  ASSERT_EQ(excluded->GetSlot(), 3);
  ASSERT_EQ(lamps[8]->GetSlot(), 8);
  scene->GetRenderQueue().Draw();

  ASSERT_EQ(device.m_Draws.size(), 2u);
  for (const TDrawRecord &draw : device.m_Draws) {
    SCOPED_TRACE(draw.worldX);
    const bool isShy = draw.worldX == 10.0f;
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(draw.lights[slot], slot != 3 || !isShy) << slot;
  }
  EXPECT_TRUE(cache->IsLightEnabled(3));  // on again after the draw
  EXPECT_EQ(cache->GetEnabledLightCount(), 8);
  for (const TDeviceCall &call : device.m_Calls)
    EXPECT_FALSE(call.name == "LightEnable" && call.a >= 8) << "no device slot beyond the eighth";

  // A disabled excluded light is left alone: the light that took its old
  // slot stays lit, while the other excluded light, moved down, goes dark.
  excluded->Disable();
  scene->UpdateWithoutDraw();
  device.m_Draws.clear();
  shy->DrawMesh(&device, 0);
  ASSERT_EQ(device.m_Draws.size(), 1u);
  EXPECT_EQ(lamps[4]->GetSlot(), 3);
  EXPECT_TRUE(device.m_Draws[0].lights[3]);
  EXPECT_EQ(lamps[8]->GetSlot(), 7);
  EXPECT_FALSE(device.m_Draws[0].lights[7]);
  EXPECT_TRUE(cache->IsLightEnabled(7));
  EXPECT_EQ(cache->GetEnabledLightCount(), 8);
}

TEST_F(GeomObjectDrawTest, LightRangeCulling) {
  Light *nearLight = AddLight("Near", ScenePack::Light::POINT, 0, 0, 3, 10);
  Light *farLight = AddLight("Far", ScenePack::Light::POINT, 100, 0, 0, 10);
  Light *sun = AddLight("Sun", ScenePack::Light::DIRECTIONAL, 500, 500, 500, 0);
  GeomObject *object = AddGeom("Box", 0, 0, 0);
  scene->UpdateWithoutDraw();

  // Every mesh without a material (or with an OmniPass one): the far light
  // goes dark for the draw; a directional light has no range to miss.
  {
    TLightSet off;
    cache->PushStates();
    object->DisableLights(off);
    EXPECT_EQ(off, (TLightSet{farLight}));
    EXPECT_TRUE(cache->IsLightEnabled(nearLight->GetSlot()));
    EXPECT_FALSE(cache->IsLightEnabled(farLight->GetSlot()));
    EXPECT_TRUE(cache->IsLightEnabled(sun->GetSlot()));
    cache->PopStates();
  }
  device.m_Draws.clear();
  object->DrawMesh(&device, 0);
  ASSERT_EQ(device.m_Draws.size(), 1u);
  EXPECT_FALSE(device.m_Draws[0].lights[farLight->GetSlot()]);
  EXPECT_TRUE(cache->IsLightEnabled(farLight->GetSlot()));

  // Switched off: nothing is culled by range.
  object->SetLightRangeCulling(false);
  {
    TLightSet off;
    object->DisableLights(off);
    EXPECT_TRUE(off.empty());
  }
  object->SetLightRangeCulling(true);

  // One mesh whose material is not OmniPass: range culling is skipped.
  Material plain("Plain 01");
  ASSERT_FALSE(plain.IsOmniPass());
  object->GetMesh(0)->SetMaterial(&plain);
  {
    TLightSet off;
    object->DisableLights(off);
    EXPECT_TRUE(off.empty());
    EXPECT_TRUE(cache->IsLightEnabled(farLight->GetSlot()));
  }
  object->GetMesh(0)->SetMaterial(nullptr);
}

TEST_F(GeomObjectDrawTest, OverridesHoldDuringTheDrawAndAreUndoneAfter) {
  GeomObject *object = AddGeom("Glow", 0, 0, 0);
  object->SetSrcBlend(D3DBLEND_ONE);
  object->SetZWriteEnable(0);
  object->SetFogEnable(false);
  object->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
  object->SetRenderState(D3DRS_CLIPPING, 0);
  object->RemoveRenderState(D3DRS_CLIPPING);
  object->RemoveRenderState(D3DRS_WRAP0);  // absent: no change

  const DWORD srcBefore = cache->GetRenderState(D3DRS_SRCBLEND);
  const DWORD colorBefore = cache->GetRenderState(D3DRS_COLORWRITEENABLE);
  device.m_Calls.clear();
  object->DrawMesh(&device, 0);

  ASSERT_EQ(device.m_Draws.size(), 1u);
  EXPECT_EQ(device.m_Draws[0].srcBlend, static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(device.m_Draws[0].zWrite, 0u);
  EXPECT_EQ(device.m_Draws[0].fogEnable, 0u);
  EXPECT_EQ(device.m_Draws[0].extraState, 0x7u);
  EXPECT_EQ(cache->GetRenderState(D3DRS_SRCBLEND), srcBefore);
  EXPECT_EQ(cache->GetRenderState(D3DRS_COLORWRITEENABLE), colorBefore);
  EXPECT_EQ(cache->GetRenderState(D3DRS_ZWRITEENABLE), 1u);
  EXPECT_EQ(cache->GetOpenBracketCount(), 0u);
  for (const TDeviceCall &call : device.m_Calls)
    EXPECT_FALSE(call.name == "SetRenderState" && call.a == D3DRS_CLIPPING) << "a removed state was applied";
}

TEST_F(GeomObjectDrawTest, NothingIsDrawnForHiddenObjectsOrMissingMeshes) {
  GeomObject *object = AddGeom("Two", 0, 0, 0, 2);
  object->DrawMesh(&device, 2);
  object->DrawMesh(&device, 1000);
  EXPECT_EQ(object->GetMesh(2), nullptr);
  EXPECT_EQ(object->GetPart(2), nullptr);
  EXPECT_TRUE(device.m_Draws.empty());
  EXPECT_EQ(cache->GetOpenBracketCount(), 0u);

  object->SetVisible(false);
  object->DrawMesh(&device, 0);
  EXPECT_TRUE(device.m_Draws.empty());

  // A mesh taken away after its entry was made: the entry draws nothing.
  object->SetVisible(true);
  GeomObjectPart *second = object->GetPart(1);
  object->RemoveMesh(object->GetMesh(1));
  EXPECT_EQ(second->GetMesh(), nullptr);
  second->UpdateSortKey();
  second->Draw();
  EXPECT_TRUE(device.m_Draws.empty());
}

TEST_F(GeomObjectDrawTest, FrameDrawsOpaqueNearToFarThenTransparentFarToNear) {
  Camera *camera = new Camera("Eye");
  ASSERT_TRUE(scene->AddObject(camera));
  scene->SetActiveCamera(camera);
  // The camera stays at the origin; x is each object's distance.
  AddGeom("Opaque9", 9, 0, 0);
  AddGeom("Glass3", 3, 0, 0, 1, true);
  AddGeom("Opaque2", 2, 0, 0);
  AddGeom("Mist7", 7, 0, 0, 1, true);
  GeomObject *pinned = AddGeom("Pinned1", 1, 0, 0);
  GeomObjectPart *pin = pinned->GetPart(0);
  pin->SetTransparent();
  pin->PinToLastGroup();
  // The objects lie beside the camera's view; only the order counts here.
  for (const char *name : {"Opaque9", "Glass3", "Opaque2", "Mist7", "Pinned1"})
    scene->GetGeomObject(name)->GetMesh(0)->SetFrustumCulling(false);

  scene->Render();
  std::vector<float> order;
  for (const TDrawRecord &draw : device.m_Draws) order.push_back(draw.worldX);
  EXPECT_EQ(order, (std::vector<float>{2, 9, 7, 3, 1}));

  // Entries leave with their object.
  GeomObject *mist = scene->GetGeomObject("Mist7");
  scene->RemoveObject(mist);
  for (RenderQueueObjectPart *part : scene->GetRenderQueue().GetParts())
    EXPECT_NE(static_cast<GeomObjectPart *>(part)->GetObject(), mist);
  EXPECT_EQ(scene->GetRenderQueue().GetPartCount(), 4u);
  mist->GetParent()->RemoveChild(mist);
  delete mist;

  // Billboards and the maps follow the active camera; these references and
  // the state cache's light manager go with the scene that owns them.
  EXPECT_EQ(Object::s_pCurrentCamera, camera);
  EXPECT_EQ(EnvironmentMap::GetCurrentCamera(), camera);
  EXPECT_EQ(ProjectionMap::GetViewCamera(), camera);
  EXPECT_NE(cache->GetLightManager(), nullptr);
  scene.reset();
  EXPECT_EQ(cache->GetLightManager(), nullptr);
  EXPECT_EQ(Object::s_pCurrentCamera, nullptr);
  EXPECT_EQ(EnvironmentMap::GetCurrentCamera(), nullptr);
  EXPECT_EQ(ProjectionMap::GetViewCamera(), nullptr);
}

TEST_F(GeomObjectDrawTest, FrameWithoutCameraStillUpdatesLightsAndDraws) {
  AddLight("Lamp", ScenePack::Light::POINT, 0, 0, 5, 100);
  GeomObject *object = AddGeom("Moved", 1, 0, 0);
  D3DXMATRIX moved;
  object->SetMatrix(*D3DXMatrixTranslation(&moved, 6, 0, 0));
  scene->Render();
  ASSERT_EQ(device.m_Draws.size(), 1u);
  EXPECT_EQ(device.m_Draws[0].worldX, 6.0f);  // transforms ran before the draw
  EXPECT_TRUE(device.m_Draws[0].lights[0]);
  EXPECT_EQ(device.CountCalls("SetLight"), 1u);
}

TEST_F(GeomObjectDrawTest, PartKeysAndGroups) {
  Camera *camera = new Camera("Eye");
  ASSERT_TRUE(scene->AddObject(camera));
  scene->SetActiveCamera(camera);
  GeomObject *glass = AddGeom("Glass", 0, 4, 0, 3, true);
  GeomObject *stone = AddGeom("Stone", 0, 0, 4, 2);
  scene->UpdateWithoutDraw();

  GeomObjectPart *third = glass->GetPart(2);
  third->UpdateSortKey();
  EXPECT_FLOAT_EQ(third->m_fKey, -4.0002f);
  EXPECT_EQ(third->m_iGroup, GeomObjectPart::kTransparentGroup);

  GeomObjectPart *first = stone->GetPart(0), *second = stone->GetPart(1);
  EXPECT_EQ(first->m_iGroup, GeomObjectPart::kOpaqueGroup);
  first->UpdateSortKey();
  second->UpdateSortKey();
  EXPECT_FLOAT_EQ(first->m_fKey, 4.0f);
  EXPECT_FLOAT_EQ(second->m_fKey, 4.0001f);
  EXPECT_TRUE(first->IsGroupAssigned());
  EXPECT_GE(first->m_iGroup, GeomObjectPart::kOpaqueGroup);
  EXPECT_LT(first->m_iGroup, GeomObjectPart::kTransparentGroup);
}
