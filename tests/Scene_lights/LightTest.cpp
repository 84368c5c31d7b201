// Lights built from pack messages, their world placement, the eight device
// slots handed out by LightManager and the light tuning values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/TuningControl.h"
#include "RecordingDevice.h"

namespace {

// Fills all four channels of a pack colour message; the caller passes one of the light message's
// mutable colour fields.
void SetColor(ScenePack::Color *c, float r, float g, float b, float a) {
  c->set_r(r);
  c->set_g(g);
  c->set_b(b);
  c->set_a(a);
}

// Every field gets a distinct value so a test can tell which D3DLIGHT9 member it ended up in.
// Diffuse blue is 2.0, above 1, to show colours are not clamped. The spot cone values are set for
// every type, so the point and directional checks can see them dropped.
ScenePack::Light MakeMessage(const std::string &name, ScenePack::Light::Type type) {
  ScenePack::Light m;
  m.mutable_object()->set_name(name);
  m.set_type(type);
  SetColor(m.mutable_diffuse(), 0.5f, 0.25f, 2.0f, 0.75f);
  SetColor(m.mutable_specular(), 0.1f, 0.2f, 0.3f, 0.4f);
  SetColor(m.mutable_ambient(), 0.0f, 0.0f, 0.05f, 1.0f);
  m.set_range(40.0f);
  m.set_falloff(1.5f);
  m.set_attenconst(1.0f);
  m.set_attenlinear(0.5f);
  m.set_attenquad(0.25f);
  m.set_theta(0.3f);
  m.set_phi(0.6f);
  return m;
}

// The device-state singleton is shared by every test, so this fixture attaches a RecordingDevice
// to it and keeps ownership of each light in `lights` while `manager` numbers them.
class LightSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = CDeviceStateManager::GetInstance();
    cache->SetDevice(&device);
  }
  void TearDown() override {
    // A test may leave LightEnable failing. Restoring S_OK first lets the eight disables below
    // reach the cache, so the next test starts with every slot dark.
    device.m_LightEnableResult = S_OK;
    for (DWORD i = 0; i < 8; ++i) cache->LightEnable(i, FALSE);
    // Clears the singleton's pointers to this fixture's manager and device before those members
    // are destroyed.
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
  }
  // Creates a point light from the shared message and enables it unless asked not to. It then
  // registers the light with the manager and returns a raw pointer for the checks; the fixture
  // keeps the owning pointer.
  Light *AddLight(const std::string &name, bool enabled = true) {
    lights.emplace_back(new Light(MakeMessage(name, ScenePack::Light::POINT)));
    Light *light = lights.back().get();
    if (enabled) light->Enable();
    manager.AddLight(light, true);
    return light;
  }
  // Returns the slot index, the first recorded argument, of each SetLight call since the record
  // was last cleared, in call order.
  std::vector<DWORD> SlotsSet() const {
    std::vector<DWORD> out;
    for (const auto &c : device.m_Calls)
      if (c.name == "SetLight") out.push_back(c.a);
    return out;
  }

  RecordingDevice device;
  CDeviceStateManager *cache = nullptr;
  LightManager manager;
  std::vector<std::unique_ptr<Light>> lights;
};

}  // namespace

// A point light keeps range and attenuation but drops the spot cone values. A spot keeps all of
// them. A directional light drops range and attenuation too.
TEST(LightConstruction, TypesTakeTheirMembers) {
  Light point(MakeMessage("Omni", ScenePack::Light::POINT));
  const D3DLIGHT9 &p = point.GetDescription();
  EXPECT_EQ(p.Type, D3DLIGHT_POINT);
  EXPECT_EQ(point.GetType(), Object::TYPE_LIGHT);
  EXPECT_FLOAT_EQ(p.Range, 40.0f);
  EXPECT_FLOAT_EQ(point.GetShaderRange(), 40.0f);
  EXPECT_FLOAT_EQ(p.Attenuation0, 1.0f);
  EXPECT_FLOAT_EQ(p.Attenuation1, 0.5f);
  EXPECT_FLOAT_EQ(p.Attenuation2, 0.25f);
  EXPECT_FLOAT_EQ(p.Falloff, 0.0f);
  EXPECT_FLOAT_EQ(p.Theta, 0.0f);
  // Colours are copied unclamped, alpha included.
  EXPECT_FLOAT_EQ(p.Diffuse.b, 2.0f);
  EXPECT_FLOAT_EQ(p.Diffuse.a, 0.75f);
  EXPECT_FLOAT_EQ(p.Specular.a, 0.4f);
  EXPECT_FLOAT_EQ(p.Ambient.b, 0.05f);
  EXPECT_FALSE(point.IsEnabled());
  // A light that was never numbered reports slot 0, not -1.
  EXPECT_EQ(point.GetSlot(), 0);

  Light spot(MakeMessage("Spot", ScenePack::Light::SPOT));
  EXPECT_EQ(spot.GetDescription().Type, D3DLIGHT_SPOT);
  EXPECT_FLOAT_EQ(spot.GetDescription().Range, 40.0f);
  EXPECT_FLOAT_EQ(spot.GetDescription().Attenuation2, 0.25f);
  EXPECT_FLOAT_EQ(spot.GetDescription().Falloff, 1.5f);
  EXPECT_FLOAT_EQ(spot.GetDescription().Theta, 0.3f);
  EXPECT_FLOAT_EQ(spot.GetDescription().Phi, 0.6f);

  Light sun(MakeMessage("Sun", ScenePack::Light::DIRECTIONAL));
  const D3DLIGHT9 &d = sun.GetDescription();
  EXPECT_EQ(d.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_FLOAT_EQ(d.Range, 0.0f);
  EXPECT_FLOAT_EQ(d.Attenuation0, 0.0f);
  EXPECT_FLOAT_EQ(d.Phi, 0.0f);
  EXPECT_FLOAT_EQ(sun.GetShaderRange(), 0.0f);
}

// Exclusion matching is exact and case-sensitive: neither a lower-case name nor a prefix matches,
// and the empty name matches nothing.
TEST(LightConstruction, ExclusionsAreExactNames) {
  ScenePack::Light m = MakeMessage("Omni", ScenePack::Light::POINT);
  m.add_excludedobject("Tree01");
  m.add_excludedobject("Snow Ground");
  Light light(m);
  EXPECT_EQ(light.GetExcludedObjects(), (std::vector<std::string>{"Tree01", "Snow Ground"}));
  EXPECT_TRUE(light.IsExcluded("Snow Ground"));
  EXPECT_FALSE(light.IsExcluded("tree01"));
  EXPECT_FALSE(light.IsExcluded("Tree0"));
  EXPECT_FALSE(light.IsExcluded(""));
}

TEST(LightPlacement, FollowsParentWorldMatrixWhileEnabled) {
  Object parent("Pivot");
  // A node does not own its children: the test does.
  std::unique_ptr<Light> owned = std::make_unique<Light>(MakeMessage("Lamp", ScenePack::Light::SPOT));
  Light *light = owned.get();
  ASSERT_TRUE(parent.AddChild(light));
  D3DXMATRIX local, rotate;
  D3DXMatrixTranslation(&local, 0.0f, 0.0f, 5.0f);
  light->SetMatrix(local);
  D3DXMatrixRotationX(&rotate, D3DX_PI / 2);
  D3DXMATRIX moved;
  D3DXMatrixTranslation(&moved, 10.0f, 0.0f, 0.0f);
  // The parent first turns by 90 degrees about X, then moves 10 along X.
  D3DXMATRIX parentWorld = rotate * moved;

  // Disabled: the node keeps its old placement.
  light->UpdateWorldMatrix(parentWorld);
  // While disabled, neither the description nor the world matrix has moved from the origin.
  EXPECT_FLOAT_EQ(light->GetDescription().Position.x, 0.0f);
  EXPECT_FLOAT_EQ(light->GetWorldMatrix()._41, 0.0f);
  EXPECT_FLOAT_EQ(light->GetDescription().Direction.z, 0.0f);

  light->Enable();
  light->UpdateWorldMatrix(parentWorld);
  const D3DLIGHT9 &d = light->GetDescription();
  // Local +Z becomes -Y under the rotation, so the light at z=5 sits at y=-5
  // shifted by 10 on x, and shines along the rotated -Z, i.e. +Y.
  EXPECT_NEAR(d.Position.x, 10.0f, 1e-5f);
  EXPECT_NEAR(d.Position.y, -5.0f, 1e-5f);
  EXPECT_NEAR(d.Position.z, 0.0f, 1e-5f);
  EXPECT_NEAR(d.Direction.x, 0.0f, 1e-5f);
  EXPECT_NEAR(d.Direction.y, 1.0f, 1e-5f);
  EXPECT_NEAR(d.Direction.z, 0.0f, 1e-5f);
  // GetDirection agrees with the description's direction.
  EXPECT_NEAR(light->GetDirection().y, d.Direction.y, 1e-6f);

  // Disabled again: a new parent placement is not taken.
  light->Disable();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  light->UpdateWorldMatrix(identity);
  // After Disable, the identity parent is ignored, and the placement taken by the enabled update
  // stays.
  EXPECT_NEAR(light->GetDescription().Position.x, 10.0f, 1e-5f);
  EXPECT_NEAR(light->GetWorldMatrix()._41, 10.0f, 1e-5f);
}

// Numbering counts only enabled lights. The disabled B gets -1, so C takes slot 1.
TEST_F(LightSlotsTest, NumberingSkipsDisabledLights) {
  Light *a = AddLight("A");
  Light *b = AddLight("B", false);
  Light *c = AddLight("C");
  EXPECT_EQ(a->GetSlot(), 0);
  EXPECT_EQ(b->GetSlot(), -1);
  EXPECT_EQ(c->GetSlot(), 1);
  for (int i = 0; i < 9; ++i) AddLight("X" + std::to_string(i));
  // Twelve lights are added and B is skipped, so A=0, C=1 and X0..X8 get 2..10. Number 10 has no
  // device slot.
  EXPECT_EQ(lights.back()->GetSlot(), 10);  // beyond the device slots
}

TEST_F(LightSlotsTest, FirstEightEnabledLightsGetTheSlots) {
  AddLight("Off", false);
  for (int i = 0; i < 9; ++i) AddLight("L" + std::to_string(i));
  for (auto &l : lights) l->SetPosition(D3DXVECTOR3(0, 0, 0));
  manager.Update();

  // The disabled "Off" light takes no slot, so nine enabled lights compete for eight slots, and
  // only slots 0..7 get SetLight.
  EXPECT_EQ(SlotsSet(), (std::vector<DWORD>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(device.CountCalls("LightEnable"), 8u);
  EXPECT_EQ(cache->GetEnabledLightCount(), 8);
  EXPECT_EQ(cache->GetLightManager(), &manager);
  ASSERT_EQ(manager.GetActiveLights().size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // lights[0] is the disabled "Off" light, so active light i is lights[i + 1].
    EXPECT_EQ(manager.GetActiveLight(i), lights[i + 1].get());
    EXPECT_EQ(lights[i + 1]->GetSlot(), i);
  }
  EXPECT_EQ(manager.GetActiveLight(8), nullptr);
  // Out-of-range indexes at either end give nullptr.
  EXPECT_EQ(manager.GetActiveLight(-1), nullptr);
  // The ninth enabled light is numbered 8, past the eight device slots, so no SetLight is made for
  // it.
  EXPECT_EQ(lights[9]->GetSlot(), 8);  // the ninth keeps its number and is not set

  // Next frame: every slot is switched off and on again, the description set again.
  device.m_Calls.clear();
  manager.Update();
  EXPECT_EQ(SlotsSet().size(), 8u);
  // Each of the eight slots is switched off and then on again, which makes 16 LightEnable calls.
  EXPECT_EQ(device.CountCalls("LightEnable"), 16u);
  EXPECT_EQ(cache->GetEnabledLightCount(), 8);
}

TEST_F(LightSlotsTest, UpdateCopiesWorldPositionIntoTheSlot) {
  Light *a = AddLight("A");
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 1.0f, 2.0f, 3.0f);
  // The translation (1, 2, 3) is expected to arrive as the cached position of slot 0, with the
  // range of 40 taken from the message.
  a->SetWorldMatrix(world);
  manager.Update();
  D3DLIGHT9 cached;
  ASSERT_EQ(cache->GetLight(0, &cached), S_OK);
  EXPECT_FLOAT_EQ(cached.Position.x, 1.0f);
  EXPECT_FLOAT_EQ(cached.Position.y, 2.0f);
  EXPECT_FLOAT_EQ(cached.Position.z, 3.0f);
  EXPECT_FLOAT_EQ(cached.Range, 40.0f);
}

TEST_F(LightSlotsTest, DisabledLightGoesDarkAndLaterOnesMoveDown) {
  Light *a = AddLight("A");
  Light *b = AddLight("B");
  Light *c = AddLight("C");
  manager.Update();
  EXPECT_EQ(cache->GetEnabledLightCount(), 3);

  // Disabling A renumbers the rest: B and C slide down to 0 and 1, and slot 2 is switched off and
  // not set again.
  a->Disable();
  device.m_Calls.clear();
  manager.Update();
  EXPECT_EQ(b->GetSlot(), 0);
  EXPECT_EQ(c->GetSlot(), 1);
  EXPECT_EQ(manager.GetActiveLight(0), b);
  EXPECT_EQ(manager.GetActiveLight(2), nullptr);
  EXPECT_EQ(cache->GetEnabledLightCount(), 2);
  EXPECT_FALSE(cache->IsLightEnabled(2));
  EXPECT_EQ(SlotsSet(), (std::vector<DWORD>{0, 1}));
}

TEST_F(LightSlotsTest, FailedDeviceCallsLeaveTheCacheAsItWas) {
  Light *a = AddLight("A");
  AddLight("B");
  // Both device calls fail on this update.
  device.m_SetLightResult = D3DERR_INVALIDCALL;
  device.m_LightEnableResult = D3DERR_INVALIDCALL;
  manager.Update();
  // Both lights still count for their slots, but nothing is cached as enabled.
  EXPECT_EQ(manager.GetActiveLights().size(), 2u);
  // The cache counts only enables the device accepted, so none are counted.
  EXPECT_EQ(cache->GetEnabledLightCount(), 0);
  EXPECT_FALSE(cache->IsLightEnabled(0));

  device.m_SetLightResult = S_OK;
  device.m_LightEnableResult = S_OK;
  manager.Update();
  EXPECT_TRUE(cache->IsLightEnabled(0));
  EXPECT_TRUE(cache->IsLightEnabled(1));
  // SetSlot followed by SetDeviceLightEnable drives the cached slot directly, without an Update.
  a->SetSlot(0);
  device.m_Calls.clear();
  a->SetDeviceLightEnable(false);
  EXPECT_FALSE(cache->IsLightEnabled(0));
  a->SetSlot(8);  // no device slot: nothing happens
  a->SetDeviceLightEnable(true);
  // Only the disable for slot 0 reached the device, so the count is 1.
  EXPECT_EQ(device.CountCalls("LightEnable"), 1u);
}

TEST(LightTuning, DefaultsAndHandlers) {
  TuningControl control;
  ScenePack::Light m = MakeMessage("Lamp 1.001", ScenePack::Light::POINT);
  Light light(m);
  light.Enable();
  light.RegisterTuningValues("Scene.", &control);
  // The light named "Lamp 1.001" registers under "Lamp_1_001": the space and the dot become
  // underscores in the key.
  const std::string p = "Scene.Lamp_1_001.";

  struct Case {
    const char *name;
    float expected;
  } defaults[] = {{"AttenuationConst", 1.0f},
                  {"AttenuationLinear", 0.5f},
                  {"AttenuationQuadratic", 0.25f},
                  {"Range", 40.0f},
                  {"Enable", 1.0f},
                  {"Color.r", 0.5f},
                  {"Color.g", 0.25f},
                  {"Color.b", 2.0f}};
  // Each registered value starts from the message. Enable starts at 1 because the light was
  // enabled before registering.
  for (const Case &c : defaults) {
    ASSERT_TRUE(control.HasValue(p + c.name)) << c.name;
    EXPECT_FLOAT_EQ(control.GetValueRef(p + c.name), c.expected) << c.name;
  }
  // The colour handler ran at once: specular follows diffuse with alpha 1.
  EXPECT_FLOAT_EQ(light.GetDescription().Specular.r, 0.5f);
  // Both alphas become 1, although the message had 0.4 for specular and 0.75 for diffuse.
  EXPECT_FLOAT_EQ(light.GetDescription().Specular.a, 1.0f);
  EXPECT_FLOAT_EQ(light.GetDescription().Diffuse.a, 1.0f);

  // Writes a value and notifies its links, as a user edit would.
  auto set = [&](const std::string &name, float v) {
    control.GetValue(p + name, 0.0f) = v;
    control.NotifyLinks(p + name);
  };
  set("AttenuationLinear", 0.125f);
  EXPECT_FLOAT_EQ(light.GetDescription().Attenuation0, 1.0f);
  EXPECT_FLOAT_EQ(light.GetDescription().Attenuation1, 0.125f);
  set("Range", 12.0f);
  EXPECT_FLOAT_EQ(light.GetShaderRange(), 12.0f);
  // The Range value moves only the shader range; the D3D range stays at the message's 40.
  EXPECT_FLOAT_EQ(light.GetDescription().Range, 40.0f);
  set("Color.g", 0.75f);
  EXPECT_FLOAT_EQ(light.GetDescription().Diffuse.g, 0.75f);
  EXPECT_FLOAT_EQ(light.GetDescription().Specular.g, 0.75f);
  set("ShaderAttenuationSmooth", 0.3f);
  EXPECT_FLOAT_EQ(light.GetShaderAttenuationSmooth(), 0.3f);

  struct EnableCase {
    float value;
    bool enabled;
  } enables[] = {{0.4f, false}, {0.5f, false}, {0.51f, true}, {1.0f, true}, {0.0f, false}};
  for (const EnableCase &c : enables) {
    set("Enable", c.value);
    EXPECT_EQ(light.IsEnabled(), c.enabled) << c.value;
  }
}

TEST(LightTuning, ExistingValuesWinAndLinksEndWithTheLight) {
  TuningControl control;
  const std::string p = "Lights.Omni.";
  // Values that exist before a light registers win over the message: the range becomes 7, and
  // Enable 0 overrides the call to Enable().
  control.GetValue(p + "Range", 0.0f) = 7.0f;
  control.GetValue(p + "Enable", 0.0f) = 0.0f;
  Light other(MakeMessage("Other", ScenePack::Light::POINT));
  other.RegisterTuningValues("Lights.", &control);
  // Link counts for one light alone. Registering a second light of the same kind is expected to
  // double them.
  const size_t otherLinks1 = control.GetLinkCount(1), otherLinks3 = control.GetLinkCount(3);
  ASSERT_GT(otherLinks1, 0u);
  ASSERT_GT(otherLinks3, 0u);
  {
    Light light(MakeMessage("Omni", ScenePack::Light::POINT));
    light.Enable();
    light.RegisterTuningValues("Lights.", &control);
    EXPECT_FLOAT_EQ(light.GetShaderRange(), 7.0f);
    EXPECT_FALSE(light.IsEnabled());
    EXPECT_EQ(control.GetLinkCount(1), 2 * otherLinks1);
    EXPECT_EQ(control.GetLinkCount(3), 2 * otherLinks3);
    // While the light lives, a changed value reaches it.
    control.GetValueRef(p + "Range") = 5.0f;
    control.NotifyLinks(p + "Range");
    EXPECT_FLOAT_EQ(light.GetShaderRange(), 5.0f);
  }
  // The light is gone: its links are dropped, the other light's stay and
  // still work.
  EXPECT_EQ(control.GetLinkCount(1), otherLinks1);
  EXPECT_EQ(control.GetLinkCount(3), otherLinks3);
  control.GetValueRef(p + "Range") = 3.0f;
  control.NotifyLinks(p + "Range");
  control.GetValueRef("Lights.Other.Range") = 4.0f;
  control.NotifyLinks("Lights.Other.Range");
  // ApplyAllLinks runs after the Omni light is gone, and the other light still ends with its own
  // value, 4.
  control.ApplyAllLinks();
  EXPECT_FLOAT_EQ(other.GetShaderRange(), 4.0f);
}
