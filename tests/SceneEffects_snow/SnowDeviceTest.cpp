// The snowfall renderer and the light particles on the headless device,
// drawn through their effect files: flakes appear, the no-snow box hides
// them (a flat box included), draws never exceed the buffers, a device loss
// is survived; lamps are placed on their points and drawn in one call.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Object.h"
#include "Engine/SceneEffects/ParticleLights.h"
#include "Engine/SceneEffects/SnowfallParticleRenderer.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/TuningControl.h"
#include "ForwardingDevice.h"
#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

namespace {

// Width and height of the headless render target; DrawAndReadCentre scans the 8x8 window from
// pixel 28 to 35 on both axes around the centre.
const UINT kSize = 64;

// The counts from one DrawIndexedPrimitive call, kept so tests can check how many vertices and
// triangles were drawn.
struct TDraw {
  UINT vertices, startIndex, primitives;
};

// Wraps the real device and appends one TDraw for each indexed draw before passing the call on
// unchanged, so whatever a renderer draws is both rendered and recorded.
class RecordingDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                 UINT vertices, UINT startIndex, UINT primitives) override {
    m_Draws.push_back({vertices, startIndex, primitives});
    return ForwardingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, startIndex, primitives);
  }
  // Never cleared: it grows across the whole test, so later checks index it by the overall draw
  // order.
  std::vector<TDraw> m_Draws;
};

// Flakes at fixed places, all fully opaque and large.
class FixedFlakes : public CSnowfallParticleCollection {
 public:
  // Does nothing, so the flakes never move from m_Points between frames.
  void Update(float) override {}
  // Writes four corner vertices for each point: opaque white, size 3, corner angles of π/4 plus
  // k·π/2, and texture corners (0,0), (1,0), (1,1), (0,1) for k = 0 to 3.
  void FillVertexBuffer(IDirect3DVertexBuffer9 *buffer) override {
    const unsigned n = static_cast<unsigned>(m_Points.size());
    void *data = nullptr;
    // With no points, or if the discard lock fails, the buffer is left as it was and nothing is
    // written.
    if (n == 0 || FAILED(buffer->Lock(0, n * 128, &data, D3DLOCK_DISCARD))) return;
    auto *v = static_cast<TSnowfallVertex *>(data);
    for (unsigned i = 0; i < n; ++i)
      for (int k = 0; k < 4; ++k)
        v[4 * i + k] = {m_Points[i],
                        0xFFFFFFFF,
                        0.785398f + k * 1.5707964f,
                        3.0f,
                        (k == 1 || k == 2) ? 1.0f : 0.0f,
                        k >= 2 ? 1.0f : 0.0f};
    buffer->Unlock();
  }
  // A nonzero m_uCount overrides the real point count, so a test can claim more flakes than were
  // filled; 0 falls back to the size of m_Points.
  unsigned GetCount() override { return m_uCount ? m_uCount : static_cast<unsigned>(m_Points.size()); }

  std::vector<D3DXVECTOR3> m_Points;
  unsigned m_uCount = 0;
};

// Builds a headless device behind a RecordingDevice, and hands the wrapper to the state manager so
// renderers draw through it.
class SnowDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headless mode has to be forced before Direct3DCreate9 so that the created object uses it.
    PlatformD3D9ForceHeadless(true);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    ASSERT_EQ(CreateHeadlessDevice(m_pD3D, kSize, kSize, m_pp, &m_pReal), D3D_OK);
    m_pDevice = new RecordingDevice(m_pReal);
    CDeviceStateManager::GetInstance()->SetDevice(m_pDevice);
    SetTransforms();
    m_Camera.UpdateTransforms();
    // A 4x4 all-white texture, so a flake's brightness comes only from its vertex colour and the
    // effect.
    ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pWhite, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(m_pWhite->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        static_cast<uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x] = 0xFFFFFFFF;
    m_pWhite->UnlockRect(0);
    // White flakes, no tint from the light.
    for (const char *key : {"Snowfall.Effect.ParticleColor.r", "Snowfall.Effect.ParticleColor.g",
                            "Snowfall.Effect.ParticleColor.b", "Snowfall.Effect.Light.ColorBlendDistance"})
      m_Tuning.GetValue(key, 1.0f);
    m_Tuning.GetValue("Snowfall.Effect.Light.Position.z", -1000.0f);
  }

  // Releases the texture and the effects first, then marks the device lost and detaches it from
  // the state manager before the wrapper is deleted and the real device is released.
  void TearDown() override {
    if (m_pWhite) m_pWhite->Release();
    EffectManager::DestroyInstance();
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetDevice(nullptr);
    delete m_pDevice;
    if (m_pReal) m_pReal->Release();
    if (m_pD3D) m_pD3D->Release();
    PlatformD3D9ForceHeadless(false);
  }

  // The camera at the origin looking along +z.
  void SetTransforms() {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    // A 90° field of view with aspect 1, near 0.1 and far 100, so a flake at (0, 0, 10) projects
    // onto the centre pixels.
    D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 0.1f, 100.0f);
    *cache->GetTransformSlot(D3DTS_VIEW) = view;
    *cache->GetTransformSlot(D3DTS_PROJECTION) = projection;
    // Both the state manager's cached slots and the device itself get the matrices, so the cache
    // and the device agree.
    m_pDevice->SetTransform(D3DTS_VIEW, &view);
    m_pDevice->SetTransform(D3DTS_PROJECTION, &projection);
  }

  // Draws once and returns the brightest pixel within 4 of the centre.
  int DrawAndReadCentre(const std::function<void()> &draw) {
    // Clears to opaque black, so any green read afterwards comes from the draw.
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    m_pDevice->BeginScene();
    draw();
    m_pDevice->EndScene();
    // Reads from the real device's target; -1 on a failed copy makes every brightness check of
    // more than 128 fail.
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pReal);
    if (!copy) return -1;
    Image image = ReadSurface(copy);
    copy->Release();
    int brightest = 0;
    for (UINT y = kSize / 2 - 4; y < kSize / 2 + 4; ++y)
      for (UINT x = kSize / 2 - 4; x < kSize / 2 + 4; ++x)
        brightest = std::max(brightest, Green(image.At(x, y)));
    return brightest;
  }

  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pReal = nullptr;
  D3DPRESENT_PARAMETERS m_pp{};
  RecordingDevice *m_pDevice = nullptr;
  IDirect3DTexture9 *m_pWhite = nullptr;
  TuningControl m_Tuning;
  Object m_Camera{"Camera"};
};

// The flat box has min z equal to max z equal to the flake's z, and it still hides the flake, so
// points on a box face count as inside.
TEST_F(SnowDeviceTest, NoSnowBoxHidesTheFlakesInsideIt) {
  const D3DXVECTOR3 flake(0, 0, 10);
  struct {
    const char *what;
    bool setBox;
    D3DXVECTOR3 min, max;
    bool visible;
  } cases[] = {
      {"no box", false, {}, {}, true},
      {"box round the flake", true, {-1, -1, 9}, {1, 1, 11}, false},
      {"flat box through the flake", true, {-1, -1, 10}, {1, 1, 10}, false},
      {"box beside the flake", true, {5, 5, 5}, {8, 8, 15}, true},
  };
  for (const auto &c : cases) {
    // A fresh collection and renderer for each case, so a box set in one case cannot carry over
    // into the next.
    FixedFlakes flakes;
    flakes.m_Points = {flake};
    CSnowfallParticleRenderer snow(&flakes);
    snow.RegisterRendererTuning("Snowfall", &m_Tuning);
    snow.SetTexture(m_pWhite);
    snow.SetCamera(&m_Camera);
    if (c.setBox) snow.SetNoSnowArea(c.min, c.max);
    const int bright = DrawAndReadCentre([&] { snow.Render(); });
    ASSERT_TRUE(snow.IsEffectAcquired()) << "the effect SnowfallParticle is among the program's effects";
    if (c.visible)
      EXPECT_GT(bright, 128) << c.what;
    else
      EXPECT_LT(bright, 16) << c.what;
  }
  SetSnowfallCamera(nullptr);
}

TEST_F(SnowDeviceTest, DrawsStayWithinTheBuffersAndSurviveADeviceLoss) {
  FixedFlakes flakes;
  flakes.m_Points = {D3DXVECTOR3(0, 0, 10)};
  CSnowfallParticleRenderer snow(&flakes);
  snow.RegisterRendererTuning("Snowfall", &m_Tuning);
  snow.SetTexture(m_pWhite);
  snow.SetCamera(&m_Camera);
  EXPECT_GT(DrawAndReadCentre([&] { snow.Render(); }), 128);
  // One flake gives one draw of 4 vertices and 2 triangles.
  ASSERT_EQ(1u, m_pDevice->m_Draws.size());
  EXPECT_EQ(4u, m_pDevice->m_Draws[0].vertices);
  EXPECT_EQ(2u, m_pDevice->m_Draws[0].primitives);

  // A collection claiming more than the buffers hold draws only what fits.
  flakes.m_uCount = 45000;
  DrawAndReadCentre([&] { snow.Render(); });
  ASSERT_EQ(2u, m_pDevice->m_Draws.size());
  // The second recorded draw is capped at kMaxParticles quads, not the claimed 45000.
  EXPECT_EQ(4u * CSnowfallParticleRenderer::kMaxParticles, m_pDevice->m_Draws[1].vertices);
  EXPECT_EQ(2u * CSnowfallParticleRenderer::kMaxParticles, m_pDevice->m_Draws[1].primitives);

  // Back to the single real point, so the draw after the reset is a normal one-flake draw.
  flakes.m_uCount = 0;
  ASSERT_TRUE(CDeviceStateManager::GetInstance()->ResetDevice(&m_pp));
  EXPECT_EQ(nullptr, snow.GetVertexBuffer()) << "the default-pool buffer went with the reset";
  // A D3D9 Reset returns device state to its defaults, so the transforms must be set again.
  SetTransforms();
  const int bright = DrawAndReadCentre([&] { snow.Render(); });
  EXPECT_NE(nullptr, snow.GetVertexBuffer());
  // The third draw overall, counting the two made before the reset.
  EXPECT_EQ(3u, m_pDevice->m_Draws.size());
  EXPECT_GT(bright, 128) << "drawn again after the loss";
  SetSnowfallCamera(nullptr);
}

TEST(ParticleLightPlacement, PointsAreJitteredInTheirSurfacePlane) {
  // A fixed seed makes the jitter the same on every run.
  FrostmereSrand(7);
  TuningControl tuning;
  CParticleLights lights;
  // Two axis normals, their opposite, and the tilted unit normal (0, 0.6, 0.8).
  const D3DXVECTOR3 normals[] = {{0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 0.6f, 0.8f}};
  for (const D3DXVECTOR3 &n : normals) lights.AddSourcePoint(D3DXVECTOR3(1, 2, 3), n);
  lights.RegisterTuning(&tuning, "ParticleLights.Roof");

  // All ranges 0: every lamp sits on its point.
  lights.BuildParticles();
  ASSERT_EQ(4u, lights.GetParticles().size());
  for (const auto &p : lights.GetParticles()) EXPECT_EQ(D3DXVECTOR3(1, 2, 3), p.position);

  tuning.GetValueRef("ParticleLights.Roof.PositionDistortionRange") = 0.5f;
  tuning.GetValueRef("ParticleLights.Roof.PositionHeightShift") = 2.0f;
  // Notifying only the distortion key is enough to mark the particles unbuilt; the rebuild then
  // reads both changed values.
  tuning.NotifyLinks("ParticleLights.Roof.PositionDistortionRange");
  EXPECT_FALSE(lights.AreParticlesBuilt());
  lights.BuildParticles();
  for (size_t i = 0; i < 4; ++i) {
    const D3DXVECTOR3 &n = normals[i];
    D3DXVECTOR3 d = lights.GetParticles()[i].position - D3DXVECTOR3(1, 2, 3);
    ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << "normal " << i;
    // Two units out along the normal, at most about 0.7 aside in the plane.
    EXPECT_NEAR(2.0f, D3DXVec3Dot(&d, &n), 1e-4) << "normal " << i;
    D3DXVECTOR3 aside = d - n * 2.0f;
    // 0.71 allows an offset of 0.5 along each of the two in-plane axes: 0.5·√2 ≈ 0.707.
    EXPECT_LE(D3DXVec3Length(&aside), 0.71f) << "normal " << i;
    EXPECT_GT(D3DXVec3Length(&aside), 0.0f) << "normal " << i << " is jittered too";
  }

  // A change below 2^-23 keeps the placement.
  tuning.GetValueRef("ParticleLights.Roof.PositionDistortionRange") = 0.5f + 1e-8f;
  tuning.NotifyLinks("ParticleLights.Roof.PositionDistortionRange");
  EXPECT_TRUE(lights.AreParticlesBuilt());
  tuning.GetValueRef("ParticleLights.Roof.PositionDistortionRange") = 0.6f;
  tuning.NotifyLinks("ParticleLights.Roof.PositionDistortionRange");
  EXPECT_FALSE(lights.AreParticlesBuilt());
}

TEST_F(SnowDeviceTest, LampGroupIsOneDrawAndBlinkingSwitchesTheEffect) {
  CParticleLights lights;
  lights.SetTexture(m_pWhite);
  // Five points 0.1 apart at z = 10 with normals facing the camera, all within the centre window.
  for (int i = 0; i < 5; ++i) lights.AddSourcePoint(D3DXVECTOR3(0.1f * i, 0, 10), D3DXVECTOR3(0, 0, -1));
  m_Tuning.GetValue("ParticleLights.Roof.ParticleSize", 2.0f);
  lights.RegisterTuning(&m_Tuning, "ParticleLights.Roof");
  lights.OnEffectsUpdated(std::weak_ptr<Effect>());
  const int bright = DrawAndReadCentre([&] { lights.Render(); });
  ASSERT_EQ(1u, m_pDevice->m_Draws.size());
  // Five lamps drawn as 5 × 4 = 20 vertices and 10 triangles in a single call.
  EXPECT_EQ(20u, m_pDevice->m_Draws[0].vertices);
  EXPECT_EQ(10u, m_pDevice->m_Draws[0].primitives);
  EXPECT_EQ(5u, lights.GetBufferCapacity());
  EXPECT_GT(bright, 128) << "the lamps are added to the black picture";
  ASSERT_NE(nullptr, lights.GetMaterial()->GetTechnique());
  EXPECT_EQ("ParticleLights", lights.GetMaterial()->GetTechnique()->GetEffectName());

  EXPECT_FALSE(m_Tuning.HasValue("ParticleLights.Roof.BlinkNoise.LightAmplitude"));
  m_Tuning.GetValueRef("ParticleLights.Roof.UseBlinkNoise") = 1.0f;
  m_Tuning.NotifyLinks("ParticleLights.Roof.UseBlinkNoise");
  DrawAndReadCentre([&] { lights.Render(); });
  EXPECT_EQ("ParticleLightsNoise", lights.GetMaterial()->GetTechnique()->GetEffectName());
  EXPECT_TRUE(m_Tuning.HasValue("ParticleLights.Roof.BlinkNoise.LightAmplitude"));
  // No growth, no new buffers.
  EXPECT_EQ(5u, lights.GetBufferCapacity());
}

// With no source points, Render builds no particles and creates no buffer.
TEST(ParticleLightPlacement, GroupWithoutPointsDrawsNothing) {
  CParticleLights lights;
  lights.Render();
  EXPECT_FALSE(lights.AreParticlesBuilt());
  EXPECT_EQ(0u, lights.GetBufferCapacity());
}

}  // namespace
