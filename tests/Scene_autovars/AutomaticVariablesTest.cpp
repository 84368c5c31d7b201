// The values a material computes itself before every pass, checked against a
// known transform set, light set and fog state in the device-state cache.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Scene/AutomaticVariables.h"
#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Light.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/ScenePack.h"
#include "HeadlessDevice.h"
#include "StubD3D9.h"
#include "platform/d3d9_test.h"

namespace {

// Render states carry float values as their raw bits in a DWORD, so fog and depth-bias values go
// through this.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// A timer that returns a constant, so that "Time" has a known value.
class FixedTimer : public CTimer {
 public:
  explicit FixedTimer(double t) : m_dTime(t) {}
  double GetTime() override { return m_dTime; }
  double m_dTime;
};

// M·p with p a column vector, as a shader multiplies a transposed matrix.
D3DXVECTOR4 Column(const D3DXMATRIX &m, const D3DXVECTOR4 &p) {
  D3DXVECTOR4 r;
  for (int i = 0; i < 4; ++i) (&r.x)[i] = m(i, 0) * p.x + m(i, 1) * p.y + m(i, 2) * p.z + m(i, 3) * p.w;
  return r;
}

// p·M with p a row vector.
D3DXVECTOR4 Row(const D3DXVECTOR4 &p, const D3DXMATRIX &m) {
  D3DXVECTOR4 r;
  for (int j = 0; j < 4; ++j) (&r.x)[j] = p.x * m(0, j) + p.y * m(1, j) + p.z * m(2, j) + p.w * m(3, j);
  return r;
}

::testing::AssertionResult Near(const D3DXVECTOR4 &actual, const D3DXVECTOR4 &expected,
                                float tolerance = 1e-4f) {
  // The tolerance is relative but never below an absolute 1e-4. For an expected 300 it allows
  // 0.03. The comparison is negated so that a NaN fails.
  for (int i = 0; i < 4; ++i) {
    const float a = (&actual.x)[i], e = (&expected.x)[i];
    if (!(std::fabs(a - e) <= tolerance * std::fmax(1.0f, std::fabs(e))))
      return ::testing::AssertionFailure()
             << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") is not ("
             << expected.x << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
  }
  return ::testing::AssertionSuccess();
}

bool AllFinite(const D3DXVECTOR4 &v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

void SetColor(ScenePack::Color *c, float r, float g, float b, float a) {
  c->set_r(r);
  c->set_g(g);
  c->set_b(b);
  c->set_a(a);
}

// The fields of one point light: SetLights copies the colours and attenuation into a
// ScenePack::Light, passes smooth to SetShaderAttenuationSmooth and uses world as the light's
// placement.
struct TLightSetup {
  D3DCOLORVALUE diffuse, specular, ambient;
  float attenConst, attenLinear, attenQuad, range, smooth;
  D3DXMATRIX world;
};

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// Light 0: at (1, 2, 3) shining along -Z. Light 1: at (4, 5, 6), turned a
// quarter about X so that it shines along +Y.
std::vector<TLightSetup> DefaultLights() {
  D3DXMATRIX turned;
  D3DXMatrixRotationX(&turned, (float)M_PI / 2);
  // A pure X rotation whose translation row is set to (4, 5, 6), so the light sits there after
  // being turned.
  turned._41 = 4, turned._42 = 5, turned._43 = 6;
  return {
      {{0.5f, 0.25f, 1, 1},
       {0.1f, 0.2f, 0.3f, 0.4f},
       {0.1f, 0.1f, 0.1f, 1},
       1,
       0.5f,
       0.25f,
       40,
       10,
       Translation(1, 2, 3)},
      {{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, 2, 0.2f, 0, 20, 5, turned},
  };
}

class AutoVarsTest : public ::testing::Test {
 protected:
  // The whole suite shares one headless device of 16 x 16.
  static void SetUpTestSuite() {
    PlatformD3D9ForceHeadless(true);
    s_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(s_d3d, nullptr);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(CreateHeadlessDevice(s_d3d, 16, 16, pp, &s_device), D3D_OK);
  }
  // The shared cube map keeps the device alive for the rest of the process.
  static void TearDownTestSuite() {
    if (s_device) s_device->Release();
    if (s_d3d) s_d3d->Release();
    s_device = nullptr;
    s_d3d = nullptr;
    PlatformD3D9ForceHeadless(false);
  }

  // Every test starts from the same cached state. Fog start 100 and end 300 give
  // FogLinearParameters (1 / (300 - 100), 300) = (0.005, 300). Ambient 0x00336699 becomes (0x33,
  // 0x66, 0x99) / 255 = (0.2, 0.4, 0.6).
  void SetUp() override {
    sm = CDeviceStateManager::GetInstance();
    sm->SetDevice(s_device);
    sm->SetLightManager(nullptr);
    // W scales by 2 then moves by (1, 2, 3); V moves by 10 along z; P keeps x,
    // halves y, gives z - 1 and puts z into w.
    D3DXMATRIX w, v, p;
    D3DXMatrixScaling(&w, 2, 2, 2);
    w._41 = 1, w._42 = 2, w._43 = 3;
    v = Translation(0, 0, 10);
    D3DXMatrixIdentity(&p);
    p._22 = 0.5f, p._34 = 1, p._43 = -1, p._44 = 0;
    sm->SetTransform(D3DTS_WORLD, &w);
    sm->SetTransform(D3DTS_VIEW, &v);
    sm->SetTransform(D3DTS_PROJECTION, &p);
    sm->SetRenderState(D3DRS_FOGCOLOR, 0x80FF3300);
    sm->SetRenderState(D3DRS_FOGDENSITY, Bits(0.25f));
    sm->SetRenderState(D3DRS_FOGSTART, Bits(100));
    sm->SetRenderState(D3DRS_FOGEND, Bits(300));
    sm->SetRenderState(D3DRS_AMBIENT, 0x00336699);
    sm->SetRenderState(D3DRS_DEPTHBIAS, Bits(-0.00001f));
    D3DMATERIAL9 material{};
    material.Ambient = {0.5f, 0.5f, 0.5f, 1};
    material.Diffuse = {0.2f, 0.4f, 0.8f, 1};
    material.Specular = {1, 0.5f, 0.25f, 1};
    // The material goes straight to the device, not through the state cache.
    s_device->SetMaterial(&material);
  }
  void TearDown() override {
    // Switches off all eight light slots so that lights enabled in one test do not reach the next.
    for (DWORD i = 0; i < 8; ++i) sm->LightEnable(i, FALSE);
    sm->SetLightManager(nullptr);
    sm->SetDevice(nullptr);
  }

  // Registers the lights, places them and hands them to the device slots.
  void SetLights(const std::vector<TLightSetup> &setups) {
    // Lights are named by the running count of lights. Each is placed under an identity parent, so
    // its world matrix is s.world. The lights vector owns them and the manager gets raw pointers.
    // manager.Update runs once, after all lights are added.
    for (const TLightSetup &s : setups) {
      ScenePack::Light m;
      m.mutable_object()->set_name("Light" + std::to_string(lights.size()));
      m.set_type(ScenePack::Light::POINT);
      SetColor(m.mutable_diffuse(), s.diffuse.r, s.diffuse.g, s.diffuse.b, s.diffuse.a);
      SetColor(m.mutable_specular(), s.specular.r, s.specular.g, s.specular.b, s.specular.a);
      SetColor(m.mutable_ambient(), s.ambient.r, s.ambient.g, s.ambient.b, s.ambient.a);
      m.set_range(s.range);
      m.set_attenconst(s.attenConst);
      m.set_attenlinear(s.attenLinear);
      m.set_attenquad(s.attenQuad);
      lights.emplace_back(new Light(m));
      Light *light = lights.back().get();
      light->SetShaderAttenuationSmooth(s.smooth);
      light->Enable();
      light->SetMatrix(s.world);
      light->UpdateWorldMatrix(Translation(0, 0, 0));
      manager.AddLight(light, true);
    }
    manager.Update();
  }

  // A light of -1 means no pass light. In these tests such an index leaves pass-light values
  // unchanged.
  TAutomaticVariableInputs Inputs(int light = -1) {
    TAutomaticVariableInputs in;
    in.stateManager = sm;
    in.light = light;
    return in;
  }

  void Update(EffectVariable &variable, const std::string &name, const TAutomaticVariableInputs &in) {
    AutomaticVariableId id;
    // An unknown name ends only this helper; the caller goes on with the variable untouched.
    ASSERT_TRUE(FindAutomaticVariableId(name, &id)) << name;
    set.UpdateVariable(variable, id, in);
  }
  D3DXVECTOR4 Vector(const std::string &name, const TAutomaticVariableInputs &in) {
    EffectVariable v(name, "test");
    Update(v, name, in);
    EXPECT_EQ(v.GetType(), TVVector) << name;
    return *v.GetVector();
  }
  std::vector<D3DXVECTOR4> Array(const std::string &name, DWORD capacity,
                                 const TAutomaticVariableInputs &in) {
    EffectVariable v(name, "test");
    // The capacity caps how many entries the update may write. The empty vector array set first
    // gives the variable its array type before the update.
    v.SetArrayCapacity(capacity);
    v.SetVectorArray(nullptr, 0);
    Update(v, name, in);
    EXPECT_EQ(v.GetType(), TVVectorArray) << name;
    const D3DXVECTOR4 *data = v.GetVectorArray();
    return std::vector<D3DXVECTOR4>(data, data + v.GetVectorArrayCount());
  }

  static IDirect3D9 *s_d3d;
  static IDirect3DDevice9 *s_device;
  CDeviceStateManager *sm = nullptr;
  AutomaticVariableSet set;
  LightManager manager;
  std::vector<std::unique_ptr<Light>> lights;
};

IDirect3D9 *AutoVarsTest::s_d3d = nullptr;
IDirect3DDevice9 *AutoVarsTest::s_device = nullptr;

}  // namespace

TEST_F(AutoVarsTest, NamesMapToTheirIdsAndBindInNameOrder) {
  AutomaticVariableId id;
  EXPECT_TRUE(FindAutomaticVariableId("ClipPlane", &id));
  EXPECT_EQ(id, AV_ClipPlane);
  EXPECT_TRUE(FindAutomaticVariableId("InverseTransposeViewMatrix", &id));
  EXPECT_EQ(id, AV_InverseTransposeViewMatrix);
  EXPECT_FALSE(FindAutomaticVariableId("clipplane", &id));
  EXPECT_FALSE(FindAutomaticVariableId("BoneMatrices", &id));

  Technique technique;
  technique.DeclareVariable("WorldViewProjectionMatrix", 0);
  technique.DeclareVariable("EyePosition", 0);
  technique.DeclareVariable("MatDiffMixType", 0);
  // Bindings come out sorted by name, so EyePosition comes before WorldViewProjectionMatrix, and
  // MatDiffMixType gets no binding because it is not an automatic name.
  set.Bind(technique);
  ASSERT_EQ(set.GetBindings().size(), 2u);
  EXPECT_EQ(set.GetBindings()[0].second, AV_EyePosition);
  EXPECT_EQ(set.GetBindings()[1].second, AV_WorldViewProjectionMatrix);
  EXPECT_EQ(set.GetBindings()[1].first, technique.GetVariable("WorldViewProjectionMatrix"));
  EXPECT_EQ(set.GetIds().size(), 32u);
  // Undeclared automatic names get no variable.
  EXPECT_EQ(technique.GetVariables().size(), 3u);

  // A second technique (the ambient one) appends; the update writes into the
  // techniques' own variables.
  Technique ambient;
  ambient.DeclareVariable("Time", 0);
  set.Bind(ambient);
  ASSERT_EQ(set.GetBindings().size(), 3u);
  FixedTimer timer(2.75);
  TAutomaticVariableInputs in = Inputs();
  in.timer = &timer;
  set.Update(in);
  EXPECT_TRUE(Near(*ambient.GetVariable("Time")->GetVector(), D3DXVECTOR4(2.75f, 2.75f, 2.75f, 2.75f)));
  // Traced: (1, 0, 0) scaled by 2 and moved gives (3, 2, 3). The view adds 10 to z, giving (3, 2,
  // 13). The projection keeps x, halves y to 1, gives z - 1 = 12 and w = 13.
  EXPECT_TRUE(
      Near(Column(*technique.GetVariable("WorldViewProjectionMatrix")->GetMatrix(), D3DXVECTOR4(1, 0, 0, 1)),
           D3DXVECTOR4(3, 1, 12, 13)));
  set.Clear();
  EXPECT_TRUE(set.GetBindings().empty());
}

TEST_F(AutoVarsTest, MatricesFollowWorldViewProjection) {
  struct Case {
    const char *name;
    bool row;  // stored without transposing: p·M; otherwise M·p
    D3DXVECTOR4 point, expected;
  };
  // The plain matrices hold the transpose, so M·p gives the forward transform; the
  // inverse-transpose ones are checked as p·M. For example, InverseWorldMatrix takes (3, 2, 3),
  // removes (1, 2, 3) to get (2, 0, 0), and halving gives (1, 0, 0).
  const Case cases[] = {
      {"WorldMatrix", false, {1, 0, 0, 1}, {3, 2, 3, 1}},
      {"WorldViewMatrix", false, {1, 0, 0, 1}, {3, 2, 13, 1}},
      {"WorldViewProjectionMatrix", false, {1, 0, 0, 1}, {3, 1, 12, 13}},
      {"ViewProjectionMatrix", false, {1, 2, 3, 1}, {1, 1, 12, 13}},
      {"ViewMatrix", false, {1, 2, 3, 1}, {1, 2, 13, 1}},
      {"ProjectionMatrix", false, {2, 4, 6, 1}, {2, 2, 5, 6}},
      {"InverseWorldMatrix", false, {3, 2, 3, 1}, {1, 0, 0, 1}},
      {"InverseTransposeWorldMatrix", true, {3, 2, 3, 1}, {1, 0, 0, 1}},
      {"InverseTransposeWorldViewMatrix", true, {3, 2, 13, 1}, {1, 0, 0, 1}},
      {"InverseTransposeViewMatrix", true, {1, 2, 13, 1}, {1, 2, 3, 1}},
  };
  for (const Case &c : cases) {
    EffectVariable v(c.name, "test");
    Update(v, c.name, Inputs());
    ASSERT_EQ(v.GetType(), TVMatrix) << c.name;
    const D3DXVECTOR4 got = c.row ? Row(c.point, *v.GetMatrix()) : Column(*v.GetMatrix(), c.point);
    EXPECT_TRUE(Near(got, c.expected)) << c.name;
  }

  // Identity transforms give identity matrices throughout.
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // Comparison here is bitwise, so even the inverses must come out as exact identities.
  for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) sm->SetTransform(t, &identity);
  for (const Case &c : cases) {
    EffectVariable v(c.name, "test");
    Update(v, c.name, Inputs());
    EXPECT_EQ(std::memcmp(v.GetMatrix(), &identity, sizeof(identity)), 0) << c.name;
  }

  // A singular world has no inverse: the inverse variables keep their value.
  D3DXMATRIX flat;
  D3DXMatrixScaling(&flat, 1, 0, 1);
  sm->SetTransform(D3DTS_WORLD, &flat);
  for (const char *name :
       {"InverseWorldMatrix", "InverseTransposeWorldMatrix", "InverseTransposeWorldViewMatrix"}) {
    EffectVariable v(name, "test");
    // A translation by 7 makes any overwrite visible.
    D3DXMATRIX marker = Translation(7, 7, 7);
    v.SetMatrix(marker);
    Update(v, name, Inputs());
    EXPECT_EQ(std::memcmp(v.GetMatrix(), &marker, sizeof(marker)), 0) << name;
  }
}

TEST_F(AutoVarsTest, StateValuesComeFromTheCacheCameraMaterialAndTimer) {
  FixedTimer timer(2.75);
  D3DXVECTOR4 eye;
  {
    // The eye position is read while the camera exists. Once it is destroyed the value falls back
    // to zero, as the next check shows.
    Camera camera("Eye");
    camera.SetMatrix(Translation(4, 5, 6));
    camera.UpdateWorldMatrix(Translation(0, 0, 0));
    camera.Apply();
    eye = Vector("EyePosition", Inputs());
  }
  EXPECT_TRUE(Near(eye, D3DXVECTOR4(4, 5, 6, 0)));
  EXPECT_TRUE(Near(Vector("EyePosition", Inputs()), D3DXVECTOR4(0, 0, 0, 0)));

  TAutomaticVariableInputs in = Inputs();
  in.timer = &timer;
  struct Case {
    const char *name;
    D3DXVECTOR4 expected;
  } cases[] = {
      {"FogColor", {1, 0.2f, 0, 128 / 255.0f}},     {"FogDensity", {0.25f, 0.25f, 0.25f, 0.25f}},
      {"FogLinearParameters", {0.005f, 300, 0, 0}}, {"AmbientColor", {0.2f, 0.4f, 0.6f, 0}},
      {"DepthBias", {-0.00001f, 0, 0, 0}},          {"ClipPlane", {0, 0, 0, 1}},
      {"MaterialDiffuse", {0.2f, 0.4f, 0.8f, 1}},   {"Time", {2.75f, 2.75f, 2.75f, 2.75f}},
  };
  for (const Case &c : cases) EXPECT_TRUE(Near(Vector(c.name, in), c.expected)) << c.name;

  // With clip plane 0 switched on, the device's plane is handed over.
  const float plane[4] = {1, 2, 3, 4};
  // The plane is set on the device itself, while the enable flag goes through the state cache.
  s_device->SetClipPlane(0, plane);
  sm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  EXPECT_TRUE(Near(Vector("ClipPlane", in), D3DXVECTOR4(1, 2, 3, 4)));
  sm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);

  // Without a timer "Time" is left as it was.
  EffectVariable time("Time", "test");
  time.SetVector(D3DXVECTOR4(9, 9, 9, 9));
  Update(time, "Time", Inputs());
  EXPECT_TRUE(Near(*time.GetVector(), D3DXVECTOR4(9, 9, 9, 9)));
}

TEST_F(AutoVarsTest, DwordValuesAndTextureKinds) {
  IDirect3DCubeTexture9 *cube = nullptr;
  IDirect3DTexture9 *flat = nullptr;
  ASSERT_EQ(s_device->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  ASSERT_EQ(s_device->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &flat, nullptr), D3D_OK);

  auto dword = [&](const char *name, const TAutomaticVariableInputs &in) {
    EffectVariable v(name, "test");
    Update(v, name, in);
    EXPECT_EQ(v.GetType(), TVDWORD) << name;
    return *v.GetDWORD();
  };
  TAutomaticVariableInputs in = Inputs();
  EXPECT_EQ(dword("Ambient", in), 0x00336699u);
  // With no alpha given, the texture factor has alpha 0xFF in its top byte and zero colour.
  EXPECT_EQ(dword("TextureFactor", in), 0xFF000000u);
  in.textureFactorAlpha = 0x80;
  EXPECT_EQ(dword("TextureFactor", in), 0x80000000u);

  // Type 3 marks a cube texture. A null texture and a flat texture both give 2, and each input is
  // judged on its own.
  EXPECT_EQ(dword("EnvironmentType", in), 2u);
  EXPECT_EQ(dword("SpecularType", in), 2u);
  in.environmentTexture = cube;
  in.specularTexture = flat;
  EXPECT_EQ(dword("EnvironmentType", in), 3u);
  EXPECT_EQ(dword("SpecularType", in), 2u);
  in.environmentTexture = flat;
  in.specularTexture = cube;
  EXPECT_EQ(dword("EnvironmentType", in), 2u);
  EXPECT_EQ(dword("SpecularType", in), 3u);

  cube->Release();
  flat->Release();
}

TEST_F(AutoVarsTest, SingleLightValuesDescribeFirstLightAndPassLight) {
  SetLights(DefaultLights());
  struct Case {
    const char *name;
    D3DXVECTOR4 expected;
  } cases[] = {
      // The first enabled device light.
      {"LightPosition", {1, 2, 3, 0}},
      {"LightRangeValues", {1, 0.5f, 0.25f, 0.08f}},
      {"LightMaterialAmbient", {0.15f, 0.25f, 0.35f, 0}},
      {"LightMaterialDiffuse", {0.1f, 0.1f, 0.8f, 1}},
      {"LightMaterialSpecular", {0.33f, 0.33f, 0.2475f, 1.32f}},
      // The light of the pass (index 1).
      {"LightRange", {20, 20, 20, 20}},
      {"LightDirection", {0, 1, 0, 0}},
      {"ShaderLightParameters", {-0.05f, -0.2f, 5, 0.2f}},
  };
  for (const Case &c : cases) EXPECT_TRUE(Near(Vector(c.name, Inputs(1)), c.expected)) << c.name;
  EXPECT_TRUE(Near(Vector("LightRange", Inputs(0)), D3DXVECTOR4(40, 40, 40, 40)));

  // Per-light passes set the first-light values themselves; the pass-light
  // values are still computed.
  TAutomaticVariableInputs omni = Inputs(1);
  // With omniPass the first-light variables are not touched at all, so they stay of undefined
  // type.
  omni.omniPass = true;
  for (const char *name : {"LightPosition", "LightRangeValues", "LightMaterialAmbient",
                           "LightMaterialDiffuse", "LightMaterialSpecular"}) {
    EffectVariable v(name, "test");
    Update(v, name, omni);
    EXPECT_EQ(v.GetType(), TVUndefined) << name;
  }
  EXPECT_TRUE(Near(Vector("LightRange", omni), D3DXVECTOR4(20, 20, 20, 20)));
}

TEST_F(AutoVarsTest, LightArraysCoverActiveLightsAndPadTheRest) {
  SetLights(DefaultLights());
  const float F = FLT_MAX;
  const D3DXVECTOR4 Z(0, 0, 0, 0);
  struct Case {
    const char *name;
    DWORD capacity;
    std::vector<D3DXVECTOR4> expected;
  };
  const Case cases[] = {
      {"LightPosition",
       8,
       {{1, 2, 3, 1},
        {4, 5, 6, 1},
        {F, F, F, 0},
        {F, F, F, 0},
        {F, F, F, 0},
        {F, F, F, 0},
        {F, F, F, 0},
        {F, F, F, 0}}},
      {"LightRangeValues", 8, {{1, 0.5f, 0.25f, 0.08f}, {2, 0.2f, 0, 0.2f}}},
      {"LightMaterialAmbient", 8, {{0.15f, 0.25f, 0.35f, 0}, {0.1f, 0.2f, 0.3f, 0}}},
      {"LightMaterialDiffuse", 8, {{0.1f, 0.1f, 0.8f, 1}, {0.2f, 0.4f, 0.8f, 1}, Z, Z, Z, Z, Z, Z}},
      // No 3.3 factor here, and no more entries than the array holds.
      {"LightMaterialSpecular", 1, {{0.1f, 0.1f, 0.075f, 0.4f}}},
      {"LightRange", 3, {{40, 40, 40, 0}, {20, 20, 20, 0}, Z}},
      {"LightDirection", 2, {{0, 0, -1, 0}, {0, 1, 0, 0}}},
      {"ShaderLightParameters", 8, {{-0.025f, -0.1f, 5, 0.2f}, {-0.05f, -0.2f, 5, 0.2f}}},
  };
  for (const Case &c : cases) {
    const std::vector<D3DXVECTOR4> got = Array(c.name, c.capacity, Inputs(0));
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(Near(got[i], c.expected[i])) << c.name << "[" << i << "]";
  }
}

TEST_F(AutoVarsTest, MissingLightsLeaveValuesAlone) {
  const D3DXVECTOR4 marker(7, 7, 7, 7);
  // Fills the variable with the marker, runs the update and reports whether the value, and for
  // arrays the count of 1, are unchanged.
  auto kept = [&](const char *name, const TAutomaticVariableInputs &in, bool array) {
    EffectVariable v(name, "test");
    if (array) {
      v.SetArrayCapacity(4);
      v.SetVectorArray(&marker, 1);
    } else {
      v.SetVector(marker);
    }
    Update(v, name, in);
    const D3DXVECTOR4 *value = array ? v.GetVectorArray() : v.GetVector();
    return (!array || v.GetVectorArrayCount() == 1) && value && Near(*value, marker);
  };

  // No light manager: arrays and pass-light values stay.
  for (const char *name :
       {"LightPosition", "LightRangeValues", "LightMaterialAmbient", "LightMaterialDiffuse",
        "LightMaterialSpecular", "LightRange", "LightDirection", "ShaderLightParameters"})
    EXPECT_TRUE(kept(name, Inputs(0), true)) << name;
  for (const char *name : {"LightRange", "LightDirection", "ShaderLightParameters"})
    EXPECT_TRUE(kept(name, Inputs(0), false)) << name;

  // No enabled light: position and range values stay, colours lose the light.
  sm->SetLightManager(&manager);
  EXPECT_TRUE(kept("LightPosition", Inputs(), false));
  EXPECT_TRUE(kept("LightRangeValues", Inputs(), false));
  EXPECT_TRUE(kept("LightRangeValues", Inputs(), true));
  EXPECT_TRUE(Near(Vector("LightMaterialDiffuse", Inputs()), D3DXVECTOR4(0, 0, 0, 1)));
  EXPECT_TRUE(Near(Vector("LightMaterialSpecular", Inputs()), D3DXVECTOR4(0, 0, 0, 0)));
  EXPECT_TRUE(Near(Vector("LightMaterialAmbient", Inputs()), D3DXVECTOR4(0.1f, 0.2f, 0.3f, 0)));

  // A pass light index outside the active lights leaves the value unchanged.
  SetLights(DefaultLights());
  // Index 2 is one past the two registered lights, and 8 is past every device slot.
  for (int light : {-1, 2, 8})
    for (const char *name : {"LightRange", "LightDirection", "ShaderLightParameters"})
      EXPECT_TRUE(kept(name, Inputs(light), false)) << name << " " << light;
}

TEST_F(AutoVarsTest, ZeroDivisorsGiveFiniteValues) {
  std::vector<TLightSetup> setups = DefaultLights();
  // A zero range, smooth and linear term would each be a divisor.
  for (TLightSetup &s : setups) s.attenLinear = 0, s.range = 0, s.smooth = 0;
  setups[1].range = 5, setups[1].smooth = -5;  // r / s + 1 = 0
  SetLights(setups);
  sm->SetRenderState(D3DRS_FOGSTART, Bits(50));
  // Equal fog start and end would make 1 / (end - start) divide by zero; the end value of 50 must
  // still come through.
  sm->SetRenderState(D3DRS_FOGEND, Bits(50));

  const D3DXVECTOR4 fog = Vector("FogLinearParameters", Inputs());
  EXPECT_TRUE(AllFinite(fog));
  EXPECT_EQ(fog.y, 50.0f);
  const D3DXVECTOR4 range = Vector("LightRangeValues", Inputs());
  EXPECT_TRUE(AllFinite(range));
  EXPECT_EQ(range.y, 0.0f);
  for (int light : {0, 1}) EXPECT_TRUE(AllFinite(Vector("ShaderLightParameters", Inputs(light)))) << light;
  for (const char *name : {"LightRangeValues", "ShaderLightParameters"})
    for (const D3DXVECTOR4 &v : Array(name, 8, Inputs(0))) EXPECT_TRUE(AllFinite(v)) << name;
}

TEST_F(AutoVarsTest, EveryValueUsesItsTypedSetter) {
  // The setter each id is expected to use; any id not listed must produce a vector.
  auto typeOf = [](AutomaticVariableId id) {
    switch (id) {
      case AV_WorldViewProjectionMatrix:
      case AV_ViewProjectionMatrix:
      case AV_WorldViewMatrix:
      case AV_WorldMatrix:
      case AV_InverseWorldMatrix:
      case AV_InverseTransposeWorldMatrix:
      case AV_InverseTransposeWorldViewMatrix:
      case AV_InverseTransposeViewMatrix:
      case AV_ProjectionMatrix:
      case AV_ViewMatrix:
        return TVMatrix;
      case AV_TextureFactor:
      case AV_EnvironmentType:
      case AV_SpecularType:
      case AV_Ambient:
        return TVDWORD;
      case AV_NormalizationCubeMap:
        return TVTexture;
      default:
        return TVVector;
    }
  };
  SetLights(DefaultLights());
  FixedTimer timer(1);
  TAutomaticVariableInputs in = Inputs(0);
  in.timer = &timer;
  for (const TAutomaticVariableName &entry : kAutomaticVariableNames) {
    const TypedValue type = typeOf(entry.id);
    EffectVariable fresh(entry.name, "test");
    set.UpdateVariable(fresh, entry.id, in);
    EXPECT_EQ(fresh.GetType(), type) << entry.name;

    // A variable of another type keeps its type and value.
    EffectVariable other(entry.name, "test");
    if (type == TVDWORD) {
      other.SetVector(D3DXVECTOR4(7, 7, 7, 7));
    } else {
      other.SetDWORD(77);
    }
    set.UpdateVariable(other, entry.id, in);
    if (type == TVDWORD) {
      EXPECT_EQ(other.GetType(), TVVector) << entry.name;
      EXPECT_TRUE(Near(*other.GetVector(), D3DXVECTOR4(7, 7, 7, 7))) << entry.name;
    } else {
      EXPECT_EQ(other.GetType(), TVDWORD) << entry.name;
      EXPECT_EQ(*other.GetDWORD(), 77u) << entry.name;
    }
  }
}

TEST_F(AutoVarsTest, NormalizationCubeMapIsBuiltOnceAndEncodesDirections) {
  EffectVariable first("NormalizationCubeMap", "a");
  set.UpdateVariable(first, AV_NormalizationCubeMap, Inputs());
  IDirect3DCubeTexture9 *cube = GetNormalizationCubeMap();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(first.GetTexture(), cube);
  EXPECT_FALSE(GetNormalizationCubeMapInstance().HasFailed());
  // Six faces of 256 × 256 texels at 4 bytes each set the lower bound on the created memory.
  EXPECT_GE(sm->GetCreatedTextureMemory(), 6u * 256u * 256u * 4u);

  // Another material's variable gets the same texture; nothing new is made.
  const UINT memory = sm->GetCreatedTextureMemory();
  AutomaticVariableSet other;
  EffectVariable second("NormalizationCubeMap", "b");
  other.UpdateVariable(second, AV_NormalizationCubeMap, Inputs());
  EXPECT_EQ(second.GetTexture(), cube);
  EXPECT_EQ(sm->GetCreatedTextureMemory(), memory);
  EXPECT_EQ(GetNormalizationCubeMap(), cube);

  D3DSURFACE_DESC desc;
  ASSERT_EQ(cube->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 256u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(cube->GetLevelCount(), 1u);

  struct Texel {
    D3DCUBEMAP_FACES face;
    UINT x, y;
    DWORD expected;
  } texels[] = {
      // (1, 1, 1) normalized: 0.57735 * 0.5 + 0.5 = 0.788675 -> 201.
      {D3DCUBEMAP_FACE_POSITIVE_X, 0, 0, 0x00C9C9C9},
      {D3DCUBEMAP_FACE_POSITIVE_Z, 128, 128, 0x008080FF},
      {D3DCUBEMAP_FACE_NEGATIVE_Y, 128, 128, 0x00800080},
      {D3DCUBEMAP_FACE_NEGATIVE_X, 128, 128, 0x00008080},
      // (-1, 1, 0.9921875) normalized.
      {D3DCUBEMAP_FACE_NEGATIVE_X, 255, 0, 0x0036C9C9},
  };
  for (const Texel &t : texels) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(t.face, 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const DWORD pixel =
        reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + t.y * locked.Pitch)[t.x];
    cube->UnlockRect(t.face, 0);
    EXPECT_EQ(pixel, t.expected) << "face " << t.face << " at " << t.x << ", " << t.y;
  }
}

namespace {

// Cube textures cannot be made, or are made without faces to lock.
class CubeFailingDevice : public StubDirect3DDevice9 {
 public:
  // Counts every creation attempt. While m_bHandOut is false it reports E_OUTOFMEMORY; otherwise
  // it hands out its one stub texture with an added reference.
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                              IDirect3DCubeTexture9 **out, HANDLE *) override {
    ++m_iCreates;
    if (!m_bHandOut) return E_OUTOFMEMORY;
    m_Texture.AddRef();
    *out = &m_Texture;
    return D3D_OK;
  }
  int m_iCreates = 0;
  bool m_bHandOut = false;
  StubDirect3DCubeTexture9 m_Texture;
};

}  // namespace

TEST_F(AutoVarsTest, CubeMapFailuresAreLoggedAndNotRetried) {
  CubeFailingDevice device;
  sm->SetDevice(&device);
  {
    CNormalizationCubeMap cube;
    const size_t before = GlobalLog.GetText().size();
    // The failed state stops the second Acquire from trying again, which keeps the count at 1.
    // Release clears that state, so the next Acquire tries once more.
    EXPECT_EQ(cube.Acquire(sm), nullptr);
    EXPECT_TRUE(cube.HasFailed());
    EXPECT_NE(GlobalLog.GetText().find("Failed to create normalization cube map: ", before),
              std::string::npos);
    EXPECT_EQ(cube.Acquire(sm), nullptr);
    EXPECT_EQ(device.m_iCreates, 1);
    // Released with its device, it is tried again on the next one.
    cube.Release();
    EXPECT_FALSE(cube.HasFailed());
    EXPECT_EQ(cube.Acquire(sm), nullptr);
    EXPECT_EQ(device.m_iCreates, 2);
  }
  device.m_bHandOut = true;
  device.m_iCreates = 0;
  {
    CNormalizationCubeMap cube;
    const size_t before = GlobalLog.GetText().size();
    // The texture that could not be filled is still handed out once.
    EXPECT_EQ(cube.Acquire(sm), &device.m_Texture);
    EXPECT_TRUE(cube.HasFailed());
    EXPECT_NE(GlobalLog.GetText().find("Failed to lock normalization cube map face 0: ", before),
              std::string::npos);
    cube.Acquire(sm);
    EXPECT_EQ(device.m_iCreates, 1);
    cube.Release();
    EXPECT_EQ(cube.GetTexture(), nullptr);
    // Release drops only the reference the cube map took, which leaves the stub's own reference of
    // 1. Destroying the cube map afterwards releases nothing more.
    EXPECT_EQ(device.m_Texture.m_uRefs, 1u);
  }
  EXPECT_EQ(device.m_Texture.m_uRefs, 1u);
  // Hands the shared device back to the cache for TearDown and the tests that follow.
  sm->SetDevice(s_device);
}
