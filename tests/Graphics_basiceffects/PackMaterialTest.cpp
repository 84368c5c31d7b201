// A material of the generated main pack, with a diffuse and a light map,
// picks its built-in "Basic" file by its maps and draws diffuse times light
// map.
#include <gtest/gtest.h>

#include <regex>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Scene.h"

namespace {

// The top-left texel of level 0 as A8R8G8B8, or nothing for other formats.
bool FirstTexel(IDirect3DBaseTexture9 *base, uint32_t &texel) {
  if (!base || base->GetType() != D3DRTYPE_TEXTURE) return false;
  IDirect3DTexture9 *texture = static_cast<IDirect3DTexture9 *>(base);
  D3DSURFACE_DESC desc;
  if (FAILED(texture->GetLevelDesc(0, &desc))) return false;
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return false;
  D3DLOCKED_RECT locked;
  if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return false;
  texel = *static_cast<const uint32_t *>(locked.pBits);
  texture->UnlockRect(0);
  return true;
}

UINT Width(IDirect3DBaseTexture9 *base) {
  D3DSURFACE_DESC desc;
  static_cast<IDirect3DTexture9 *>(base)->GetLevelDesc(0, &desc);
  return desc.Width;
}

UINT Height(IDirect3DBaseTexture9 *base) {
  D3DSURFACE_DESC desc;
  static_cast<IDirect3DTexture9 *>(base)->GetLevelDesc(0, &desc);
  return desc.Height;
}

class PackMaterialTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    CDeviceStateManager::GetInstance()->SetDevice(m_device);
  }
  void TearDown() override {
    delete m_pScene;
    EffectManager::DestroyInstance();
    if (m_device)
      for (DWORD stage = 0; stage < 8; ++stage) m_device->SetTexture(stage, nullptr);
    CDeviceStateManager *states = CDeviceStateManager::GetInstance();
    states->NotifyDeviceLost();
    states->SetDevice(nullptr);
    DeviceTest::TearDown();
  }

  Scene *m_pScene = nullptr;
};

TEST_F(PackMaterialTest, DiffuseAndLightMapMaterialDrawsTheirProduct) {
  m_pScene = new Scene(m_device);
  ASSERT_TRUE(m_pScene->Load("Frostmere.SSS"));

  // The first material whose present maps are exactly diffuse and light map.
  Material *material = nullptr;
  const unsigned wanted = (1u << MaterialEffect::SlotDiffuse) | (1u << MaterialEffect::SlotLight);
  for (int i = 0; i < m_pScene->GetMaterialCount() && !material; ++i) {
    Material *candidate = m_pScene->GetMaterialByIndex(i);
    if (candidate->GetMaterialEffect().GetPresentMapMask() == wanted) material = candidate;
  }
  ASSERT_NE(material, nullptr) << "no diffuse + light map material in the pack";
  SCOPED_TRACE(material->GetName());
  ASSERT_GE(material->GetPassCount(), 1);
  EXPECT_TRUE(std::regex_match(material->GetMaterialEffect().GetEffect().GetName(), std::regex("Basic.*")))
      << material->GetMaterialEffect().GetEffect().GetName();

  IDirect3DBaseTexture9 *diffuse = material->GetMaterialEffect().GetDiffuseMap()->GetCurrentTexture();
  IDirect3DBaseTexture9 *light = material->GetMaterialEffect().GetLightMap()->GetCurrentTexture();
  uint32_t d = 0, l = 0;
  ASSERT_TRUE(FirstTexel(diffuse, d));
  ASSERT_TRUE(FirstTexel(light, l));

  // Pre-transformed vertices are not lit, so the vertex colour is white and
  // the frame shows diffuse times light map; both coordinate sets sit on the
  // centre of each map's first texel.
  struct Vertex {
    float x, y, z, rhw;
    float u0, v0, u1, v1;
  };
  const float du = 0.5f / Width(diffuse), dv = 0.5f / Height(diffuse);
  const float lu = 0.5f / Width(light), lv = 0.5f / Height(light);
  const float s = static_cast<float>(kSize) - 0.5f;
  Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, du, dv, lu, lv},
                    {s, -0.5f, 0.5f, 1, du, dv, lu, lv},
                    {s, s, 0.5f, 1, du, dv, lu, lv},
                    {-0.5f, s, 0.5f, 1, du, dv, lu, lv}};
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(m_device->BeginScene(), D3D_OK);
  const int passes = material->GetPassCount();
  for (int pass = 0; pass < passes; ++pass) {
    states->PushStates();
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
    ASSERT_EQ(material->Apply(m_device, pass), S_OK);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(Vertex)), D3D_OK);
    states->PopStates();
  }
  m_device->EndScene();
  const uint32_t pixel = ReadTarget().At(kSize / 2, kSize / 2);
  const uint32_t expected = 0xFF000000u | (uint32_t)(Red(d) * Red(l) / 255) << 16 |
                            (uint32_t)(Green(d) * Green(l) / 255) << 8 | (uint32_t)(Blue(d) * Blue(l) / 255);
  EXPECT_TRUE(ColorNear(pixel, expected, 3)) << std::hex << "diffuse 0x" << d << " light 0x" << l;
  // The light map must matter: the product differs from the diffuse texel.
  EXPECT_FALSE(ColorNear(expected, d | 0xFF000000u, 3));
}

}  // namespace
