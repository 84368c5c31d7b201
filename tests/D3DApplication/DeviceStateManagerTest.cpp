// The render-state cache against a recording stand-in device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "Engine/D3DApplication/DeviceObject.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "RecordingDevice.h"

namespace {

// Float render states such as fog end and point size travel as their raw 32-bit pattern. memcpy
// gives that pattern without breaking aliasing rules.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// The cache is a process-wide singleton. SetUp points it at this test's device. TearDown closes
// open brackets, turns the eight lights off, clears depth bias and the clip-plane enable, then
// detaches the device, so no state carries over through the shared instance.
class DeviceStateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = CDeviceStateManager::GetInstance();
    cache->SetDevice(&device);
  }
  void TearDown() override {
    while (cache->GetOpenBracketCount() > 0) cache->PopStates();
    device.m_LightEnableResult = S_OK;
    for (DWORD i = 0; i < 8; ++i) cache->LightEnable(i, FALSE);
    cache->SetDepthBias(0.0f);
    cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    cache->SetDevice(nullptr);
  }
  std::vector<TDeviceCall> StateCalls() {
    std::vector<TDeviceCall> out;
    for (const auto &c : device.m_Calls)
      if (c.name.rfind("Set", 0) == 0 && c.name.find("State") != std::string::npos) out.push_back(c);
    return out;
  }

  RecordingDevice device;
  CDeviceStateManager *cache = nullptr;
};

TEST_F(DeviceStateManagerTest, OnlyChangedValuesReachTheDevice) {
  // Each kind of state: a set to the loaded value costs nothing, a new value one call.
  struct TCase {
    const char *name;
    std::function<void(DWORD)> set;
    // loaded is the value SetDevice put in the cache, and other is a different value. Setting
    // loaded makes no call. Setting other twice makes one call with other. The last set of loaded
    // puts the state back, so each case starts where the previous one did.
    DWORD loaded, other;
  };
  const TCase cases[] = {
      {"SetRenderState", [&](DWORD v) { cache->SetRenderState(D3DRS_ZFUNC, v); }, D3DCMP_LESSEQUAL,
       D3DCMP_GREATER},
      {"SetRenderState", [&](DWORD v) { cache->SetRenderState(D3DRS_FOGEND, v); }, Bits(1.0f), Bits(2.0f)},
      {"SetTextureStageState", [&](DWORD v) { cache->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, v); }, 3,
       0},
      {"SetTextureStageState", [&](DWORD v) { cache->SetTextureStageState(0, D3DTSS_COLOROP, v); },
       D3DTOP_MODULATE, D3DTOP_ADD},
      {"SetSamplerState", [&](DWORD v) { cache->SetSamplerState(7, D3DSAMP_MAXANISOTROPY, v); }, 1, 4},
      {"SetSamplerState", [&](DWORD v) { cache->SetSamplerState(2, D3DSAMP_ADDRESSU, v); }, D3DTADDRESS_WRAP,
       D3DTADDRESS_CLAMP},
  };
  for (const TCase &c : cases) {
    // Names the failing case, since several cases share a call name.
    SCOPED_TRACE(c.name);
    device.m_Calls.clear();
    c.set(c.loaded);
    EXPECT_TRUE(device.m_Calls.empty());
    c.set(c.other);
    c.set(c.other);
    ASSERT_EQ(device.m_Calls.size(), 1u);
    EXPECT_EQ(device.m_Calls[0].name, c.name);
    EXPECT_EQ(device.m_Calls[0].value, c.other);
    c.set(c.loaded);  // back for the next case
  }
}

TEST_F(DeviceStateManagerTest, SetDeviceLoadsWithoutCallingTheDevice) {
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device.m_Calls.clear();
  // SetDevice fills the cache with fixed starting values and no recorded device call. Changes made
  // to the cache earlier are dropped: CULLMODE returns to CCW and stage 1 COLOROP to DISABLE.
  cache->SetDevice(&device);
  EXPECT_TRUE(device.m_Calls.empty());
  EXPECT_EQ(cache->GetRenderState(D3DRS_CULLMODE), (DWORD)D3DCULL_CCW);
  EXPECT_EQ(cache->GetTextureStageState(1, D3DTSS_COLOROP), (DWORD)D3DTOP_DISABLE);
  EXPECT_EQ(cache->GetRenderState(D3DRS_DEBUGMONITORTOKEN), 0xBAADCAFEu);
  // Point size is loaded as the bit pattern of 1.0f.
  EXPECT_EQ(cache->GetRenderState(D3DRS_POINTSIZE), Bits(1.0f));
}

// The first change of a state inside a bracket saves its previous value there. Later changes in
// the same bracket save nothing more. So level 2 saves 1, not 2, and each Pop makes a single call.
TEST_F(DeviceStateManagerTest, NestedBracketsRestoreEachLevelWithOneCallEach) {
  cache->SetRenderState(D3DRS_ALPHAREF, 0);
  cache->PushStates();
  cache->SetRenderState(D3DRS_ALPHAREF, 1);
  cache->PushStates();
  cache->SetRenderState(D3DRS_ALPHAREF, 2);
  cache->SetRenderState(D3DRS_ALPHAREF, 3);  // recorded once, with 1
  device.m_Calls.clear();
  cache->PopStates();
  ASSERT_EQ(device.m_Calls.size(), 1u);
  EXPECT_EQ(device.m_Calls[0], (TDeviceCall{"SetRenderState", D3DRS_ALPHAREF, 0, 1}));
  EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHAREF), 1u);
  cache->PopStates();
  ASSERT_EQ(device.m_Calls.size(), 2u);
  EXPECT_EQ(device.m_Calls[1], (TDeviceCall{"SetRenderState", D3DRS_ALPHAREF, 0, 0}));
  EXPECT_EQ(device.m_RenderStates[D3DRS_ALPHAREF], 0u);
}

// The outer bracket is open but unchanged. ZWRITEENABLE was set back to its saved value, so it
// needs no restore call. The other three kinds come back in the order expected below.
TEST_F(DeviceStateManagerTest, PopRestoresEveryKindAndSkipsStatesChangedBack) {
  cache->PushStates();  // an enclosing bracket that changes nothing itself
  cache->PushStates();
  cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);  // back to where it was
  cache->SetTextureStageState(5, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  cache->SetSamplerState(4, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device.m_Calls.clear();
  cache->PopStates();
  const std::vector<TDeviceCall> expected = {
      {"SetRenderState", D3DRS_LIGHTING, 0, TRUE},
      {"SetTextureStageState", 5, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
      {"SetSamplerState", 4, D3DSAMP_MAGFILTER, D3DTEXF_POINT},
  };
  EXPECT_EQ(device.m_Calls, expected);
  EXPECT_EQ(cache->GetRenderState(D3DRS_LIGHTING), (DWORD)TRUE);
  // The restore went straight to the device: the enclosing bracket has nothing to put back.
  device.m_Calls.clear();
  cache->PopStates();
  EXPECT_TRUE(device.m_Calls.empty());
  EXPECT_EQ(cache->GetRenderState(D3DRS_LIGHTING), (DWORD)TRUE);
}

// A change made with no bracket open is saved nowhere, so the Push/Pop pair that follows leaves it
// alone.
TEST_F(DeviceStateManagerTest, BaseLevelChangesAreNeverRestored) {
  cache->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  cache->PushStates();
  device.m_Calls.clear();
  cache->PopStates();
  EXPECT_TRUE(device.m_Calls.empty());
  EXPECT_EQ(cache->GetRenderState(D3DRS_FILLMODE), (DWORD)D3DFILL_WIREFRAME);
}

// Each of these is refused: render state 210 and a huge value, texture stage 8, texture state 33,
// sampler 8, sampler state 14, and lights 8 and 100. None reaches the device. The log is checked
// for the render-state and sampler messages.
TEST_F(DeviceStateManagerTest, OutOfRangeIndicesAreRefusedWithALogLine) {
  size_t logBefore = GlobalLog.GetText().size();
  cache->SetRenderState((D3DRENDERSTATETYPE)210, 5);
  cache->SetRenderState((D3DRENDERSTATETYPE)0xFFFFFFF0, 5);
  cache->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD);
  cache->SetTextureStageState(0, (D3DTEXTURESTAGESTATETYPE)33, 1);
  cache->SetSamplerState(8, D3DSAMP_ADDRESSU, 1);
  cache->SetSamplerState(0, (D3DSAMPLERSTATETYPE)14, 1);
  EXPECT_EQ(cache->LightEnable(8, TRUE), D3DERR_INVALIDCALL);
  D3DLIGHT9 light{};
  EXPECT_EQ(cache->SetLight(100, &light), D3DERR_INVALIDCALL);
  EXPECT_EQ(cache->GetLight(8, &light), D3DERR_INVALIDCALL);
  EXPECT_TRUE(device.m_Calls.empty());
  std::string log = GlobalLog.GetText().substr(logBefore);
  EXPECT_NE(log.find("CDeviceStateManager::SetRenderState error"), std::string::npos);
  EXPECT_NE(log.find("CDeviceStateManager::SetSamplerState error"), std::string::npos);
}

// Ten brackets is the limit. The 11th and 12th pushes are refused and the count stays at 10. The
// two pops that match refused pushes do nothing, so AMBIENT stays 0x20 until the third pop closes
// level 10 and brings back 0.
TEST_F(DeviceStateManagerTest, BracketsDeeperThanTenAreRefusedAndTheirPopsIgnored) {
  for (int i = 0; i < 10; ++i) cache->PushStates();
  cache->SetRenderState(D3DRS_AMBIENT, 0x10);  // recorded at level 10
  cache->PushStates();                         // refused
  cache->PushStates();                         // refused
  EXPECT_EQ(cache->GetOpenBracketCount(), 10u);
  cache->SetRenderState(D3DRS_AMBIENT, 0x20);
  cache->PopStates();
  cache->PopStates();
  EXPECT_EQ(cache->GetRenderState(D3DRS_AMBIENT), 0x20u);  // the refused pops restored nothing
  cache->PopStates();                                      // closes level 10
  EXPECT_EQ(cache->GetRenderState(D3DRS_AMBIENT), 0u);
  for (int i = 0; i < 9; ++i) cache->PopStates();
  EXPECT_EQ(cache->GetOpenBracketCount(), 0u);
  device.m_Calls.clear();
  cache->PopStates();  // nothing open: logged, nothing done
  EXPECT_TRUE(device.m_Calls.empty());
  EXPECT_NE(GlobalLog.GetText().find("CDeviceStateManager::PopStates error: no bracket is open"),
            std::string::npos);
}

TEST_F(DeviceStateManagerTest, TransformSlotsAndDepthBiasedProjection) {
  D3DXMATRIX projection, expected;
  const float fov = 0.8f, aspect = 1.5f;
  D3DXMatrixPerspectiveFovLH(&projection, fov, aspect, 1.0f, 1000.0f);
  // With no depth bias the projection reaches the device unchanged.
  cache->SetTransform(D3DTS_PROJECTION, &projection);
  ASSERT_EQ(device.m_Transforms.size(), 1u);
  EXPECT_EQ(std::memcmp(&device.m_Transforms[0], &projection, sizeof(D3DMATRIX)), 0);

  cache->SetDepthBias(0.01f);  // sends the cached projection again, biased
  ASSERT_EQ(device.m_Transforms.size(), 2u);
  // The biased matrix matches a projection whose near plane is 1.01 instead of 1.0.
  D3DXMatrixPerspectiveFovLH(&expected, fov, aspect, 1.01f, 1000.0f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(device.m_Transforms[1].m[r][c], expected.m[r][c], 1e-4f);
  // The cache keeps the unbiased matrix; only the device gets the biased one.
  EXPECT_EQ(std::memcmp(cache->GetTransformSlot(D3DTS_PROJECTION), &projection, sizeof(D3DMATRIX)), 0);

  cache->SetDepthBias(0.01f);  // no change: nothing sent
  EXPECT_EQ(device.m_Transforms.size(), 2u);

  D3DXMATRIX orthographic;  // _33 = 0: passed as it is even with a bias
  D3DXMatrixIdentity(&orthographic);
  orthographic._33 = 0.0f;
  cache->SetTransform(D3DTS_PROJECTION, &orthographic);
  EXPECT_EQ(std::memcmp(&device.m_Transforms.back(), &orthographic, sizeof(D3DMATRIX)), 0);

  D3DXMATRIX a, b;
  D3DXMatrixTranslation(&a, 1, 2, 3);
  D3DXMatrixTranslation(&b, 4, 5, 6);
  cache->SetTransform(D3DTS_WORLDMATRIX(4), &a);
  cache->SetTransform(D3DTS_WORLDMATRIX(5), &b);
  // World matrices 4 and 5 share one slot, so b overwrites a. Texture 3 and 4, and world and world
  // 1, each have their own slot.
  EXPECT_EQ(cache->GetTransformSlot(D3DTS_WORLDMATRIX(4)), cache->GetTransformSlot(D3DTS_WORLDMATRIX(5)));
  EXPECT_EQ(*cache->GetTransformSlot(D3DTS_WORLDMATRIX(4)), b);
  EXPECT_NE(cache->GetTransformSlot(D3DTS_TEXTURE3), cache->GetTransformSlot(D3DTS_TEXTURE4));
  EXPECT_NE(cache->GetTransformSlot(D3DTS_WORLD), cache->GetTransformSlot(D3DTS_WORLD1));
}

TEST_F(DeviceStateManagerTest, ClipPlaneInWorldAndClipSpace) {
  D3DXMATRIX view, projection;
  D3DXVECTOR3 eye(0, 5, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 0.9f, 1.3f, 1.0f, 100.0f);
  cache->SetTransform(D3DTS_VIEW, &view);
  cache->SetTransform(D3DTS_PROJECTION, &projection);

  // The application enables the plane through the cache and sets it on the device.
  D3DXPLANE world(0.0f, 1.0f, 0.0f, -2.0f);  // y = 2
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  // The plane is set on the device directly, while the enable goes through the cache.
  device.SetClipPlane(0, world);
  device.m_ClipPlanesSet.clear();

  // Sends the world plane transformed by view times projection.
  cache->UseClipSpaceClipPlane();
  ASSERT_EQ(device.m_ClipPlanesSet.size(), 1u);
  D3DXPLANE clip = device.m_ClipPlanesSet[0];
  // Points on the world plane lie on the clip-space plane after view x projection.
  D3DXMATRIX viewProjection = view * projection;
  for (const D3DXVECTOR3 &p : {D3DXVECTOR3(0, 2, 0), D3DXVECTOR3(3, 2, 7), D3DXVECTOR3(-5, 2, 20)}) {
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &viewProjection);
    // Dividing by |w|+1 keeps the tolerance relative for points far along the view direction.
    float scale = std::fabs(h.w) + 1.0f;
    EXPECT_NEAR((clip.a * h.x + clip.b * h.y + clip.c * h.z + clip.d * h.w) / scale, 0.0f, 1e-4f);
  }
  D3DXVECTOR4 above;
  const D3DXVECTOR3 abovePoint(0, 3, 0);
  D3DXVec3Transform(&above, &abovePoint, &viewProjection);
  // A point above the plane stays on the positive side after the transform.
  EXPECT_GT(clip.a * above.x + clip.b * above.y + clip.c * above.z + clip.d * above.w, 0.0f);

  // The device now holds the clip-space plane: the world-space one is set again, once.
  cache->UseWorldSpaceClipPlane();
  ASSERT_EQ(device.m_ClipPlanesSet.size(), 2u);
  EXPECT_EQ(device.m_ClipPlanesSet[1], world);
  cache->UseWorldSpaceClipPlane();
  EXPECT_EQ(device.m_ClipPlanesSet.size(), 2u);

  // Plane disabled: neither operation touches the device.
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  cache->UseClipSpaceClipPlane();
  cache->UseWorldSpaceClipPlane();
  EXPECT_EQ(device.m_ClipPlanesSet.size(), 2u);
}

TEST_F(DeviceStateManagerTest, LightSlotsCountAndFailures) {
  // Enabling a light that is already on makes no second device call. The count tracks the enabled
  // slots.
  EXPECT_EQ(cache->LightEnable(2, TRUE), S_OK);
  EXPECT_EQ(cache->LightEnable(2, TRUE), S_OK);
  EXPECT_EQ(device.CountCalls("LightEnable"), 1u);
  EXPECT_EQ(cache->GetEnabledLightCount(), 1);
  EXPECT_TRUE(cache->IsLightEnabled(2));

  device.m_LightEnableResult = D3DERR_INVALIDCALL;  // a refused enable leaves the slot as it was
  EXPECT_EQ(cache->LightEnable(5, TRUE), D3DERR_INVALIDCALL);
  EXPECT_FALSE(cache->IsLightEnabled(5));
  EXPECT_EQ(cache->GetEnabledLightCount(), 1);
  device.m_LightEnableResult = S_OK;

  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Range = 42.0f;
  EXPECT_EQ(cache->SetLight(6, &light), S_OK);
  D3DLIGHT9 out{};
  // GetLight returns E_FAIL for a light that is not enabled, yet it still copies out the stored
  // light.
  EXPECT_EQ(cache->GetLight(6, &out), E_FAIL);  // disabled, but filled
  EXPECT_EQ(out.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(out.Range, 42.0f);

  device.m_SetLightResult = E_FAIL;
  light.Range = 7.0f;
  // A refused SetLight keeps the cached light, whose range stays 42.
  EXPECT_EQ(cache->SetLight(6, &light), E_FAIL);
  cache->GetLight(6, &out);
  EXPECT_EQ(out.Range, 42.0f);
  device.m_SetLightResult = S_OK;

  EXPECT_EQ(cache->LightEnable(2, FALSE), S_OK);
  EXPECT_EQ(cache->GetEnabledLightCount(), 0);
}

// A device object that writes its notifications into a shared list.
class ListedObject : public CDeviceObject {
 public:
  // Keeps a reference to the vector, so the vector must outlive the object. Being a CDeviceObject,
  // it is told of a lost device only while it exists.
  ListedObject(std::vector<std::string> &events, std::string name)
      : m_Events(events), m_Name(std::move(name)) {}
  void OnDeviceLost() override { m_Events.push_back(m_Name); }

 private:
  std::vector<std::string> &m_Events;
  std::string m_Name;
};

TEST_F(DeviceStateManagerTest, ResetTellsDeviceObjectsInOrderAndReloadsOnSuccess) {
  std::vector<std::string> events;
  device.m_pEvents = &events;
  ListedObject first(events, "first");
  auto second = std::make_unique<ListedObject>(events, "second");
  ListedObject third(events, "third");
  second.reset();  // gone before the reset: not told

  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // One scripted failure. With the script used up, the second Reset succeeds.
  device.m_ResetResults = {D3DERR_DEVICELOST};
  D3DPRESENT_PARAMETERS pp{};
  EXPECT_FALSE(cache->ResetDevice(&pp));
  EXPECT_EQ(cache->GetRenderState(D3DRS_CULLMODE), (DWORD)D3DCULL_NONE);  // a failed reset keeps the caches
  EXPECT_NE(GlobalLog.GetText().find("FAILED to reset device: D3DERR_DEVICELOST"), std::string::npos);

  EXPECT_TRUE(cache->ResetDevice(&pp));
  EXPECT_EQ(cache->GetRenderState(D3DRS_CULLMODE), (DWORD)D3DCULL_CCW);
  // Each ResetDevice tells the living objects in construction order, then calls the device's
  // Reset, which the recording device adds as "Reset". Only the successful reset reloads the
  // cache, bringing CULLMODE back to CCW.
  const std::vector<std::string> expected = {"first", "third", "Reset", "first", "third", "Reset"};
  EXPECT_EQ(events, expected);
}

// A texture whose levels are described by the test.
class LevelTexture : public StubDirect3DTexture9 {
 public:
  LevelTexture(D3DFORMAT format, UINT size, DWORD levels)
      : m_Format(format), m_uSize(size), m_dwLevels(levels) {}
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return m_dwLevels; }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override {
    *desc = D3DSURFACE_DESC{};
    desc->Format = m_Format;
    // Each level halves the size and never goes below 1. Over 9 levels that gives 256, 128, down
    // to 1.
    desc->Width = std::max(1u, m_uSize >> level);
    desc->Height = std::max(1u, m_uSize >> level);
    return S_OK;
  }

 private:
  D3DFORMAT m_Format;
  UINT m_uSize;
  DWORD m_dwLevels;
};

TEST(TextureMemory, SizesByFormatOverAllLevels) {
  struct TCase {
    D3DFORMAT format;
    UINT expected;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 349524}, {D3DFMT_X8R8G8B8, 349524}, {D3DFMT_R5G6B5, 174762},   {D3DFMT_DXT1, 43688},
      {D3DFMT_DXT5, 87381},      {D3DFMT_DXT3, 87381},      {D3DFMT_A16B16G16R16F, 0}, {D3DFMT_X1R5G5B5, 0},
  };
  for (const TCase &c : cases) {
    // With 9 levels the pixels add up to 65536 + 16384 + … + 1 = 87381. At 4 bytes each that is
    // 349524, and at 2 bytes 174762. Floating-point and X1R5G5B5 textures count as 0.
    LevelTexture texture(c.format, 256, 9);
    EXPECT_EQ(GetTextureMemorySize(&texture), c.expected) << "format " << c.format;
  }
  // A null texture gives 0.
  EXPECT_EQ(GetTextureMemorySize((IDirect3DTexture9 *)nullptr), 0u);
  EXPECT_EQ(GetIndexSize(D3DFMT_INDEX16), 2u);
  EXPECT_EQ(GetIndexSize(D3DFMT_INDEX32), 4u);
}

TEST(StateNames, KnownNumbersAndUnknownOnes) {
  EXPECT_STREQ(GetRenderStateName(D3DRS_ZENABLE), "ZEnable");
  EXPECT_STREQ(GetRenderStateName(D3DRS_DEPTHBIAS), "DepthBias");
  EXPECT_STREQ(GetRenderStateName(D3DRS_WRAP7), "Wrap7");
  // A number with no name gives an empty string. It is asked twice so that a repeated lookup is
  // checked too.
  EXPECT_STREQ(GetRenderStateName(999), "");
  EXPECT_STREQ(GetRenderStateName(999), "");
  EXPECT_STREQ(GetTextureStageStateName(D3DTSS_RESULTARG), "ResultArg");
  EXPECT_STREQ(GetTextureStageStateName(D3DTSS_CONSTANT), "");
}

TEST(DeviceObjects, RegisteredBeforeAnyDeviceAndToldAtTheFirstReset) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->SetDevice(nullptr);
  std::vector<std::string> events;
  // Made while the cache has no device, it is still told at the first reset, before the device's
  // Reset.
  ListedObject early(events, "early");  // no device yet
  RecordingDevice device;
  device.m_pEvents = &events;
  cache->SetDevice(&device);
  D3DPRESENT_PARAMETERS pp{};
  EXPECT_TRUE(cache->ResetDevice(&pp));
  EXPECT_EQ(events, (std::vector<std::string>{"early", "Reset"}));
  cache->SetDevice(nullptr);
}

}  // namespace
