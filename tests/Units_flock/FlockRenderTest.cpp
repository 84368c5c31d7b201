// The flock's own drawing path on the headless device: the bats' objects
// leave the scene on the first draw and are drawn, alpha-blended, with the
// area's one material instead of their own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Units/BoidArea.h"
#include "GrassTestSupport.h"

using namespace GrassTest;

namespace {

// Counts draws and notes the blend states the cache holds at each one.
class BlendNotingDevice : public DrawCountingDevice {
 public:
  using DrawCountingDevice::DrawCountingDevice;
  struct TBlend {
    DWORD enable, source, destination;
  };
  std::vector<TBlend> m_Blends;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                 UINT vertices, UINT start, UINT count) override {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    m_Blends.push_back({cache->GetRenderState(D3DRS_ALPHABLENDENABLE), cache->GetRenderState(D3DRS_SRCBLEND),
                        cache->GetRenderState(D3DRS_DESTBLEND)});
    return DrawCountingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
  }
};

class FlockRender : public GrassFixture {
 protected:
  void SetUp() override {
    SetUpScene(false);
    m_pNoting = new BlendNotingDevice(m_pReal);
    CDeviceStateManager::GetInstance()->SetDevice(m_pNoting);
    LookAt(D3DXVECTOR3(0, -10, 3), D3DXVECTOR3(0, 0, 0));
  }
  void TearDown() override {
    GrassFixture::TearDown();
    delete m_pNoting;
  }
  BlendNotingDevice *m_pNoting = nullptr;
  // Outlives the scene's meshes that point at it.
  Material m_Own{"Bat 01"};
};

TEST_F(FlockRender, BatsLeaveTheSceneAndDrawBlendedWithoutTheirOwnMaterials) {
  const std::vector<D3DXVECTOR3> quad = {{-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}};
  GeomObject *first = AddObject(*m_pScene, "Bat01", {Quads({quad}, ""), Quads({quad}, "")});
  GeomObject *second = AddObject(*m_pScene, "Bat02", {Quads({quad}, "")});
  // No effect fits this material here: a mesh that applies it draws nothing.
  for (GeomObject *object : {first, second})
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) object->GetMesh(i)->SetMaterial(&m_Own);
  first->DrawMesh(m_pNoting, 0);
  EXPECT_TRUE(m_pNoting->m_Blends.empty());

  auto area = std::make_unique<BoidArea>(m_pScene);
  area->RenderObjects();
  EXPECT_TRUE(m_pNoting->m_Blends.empty()) << "no bats, nothing drawn";
  ASSERT_NE(area->AddBoid("Bat01", "Bat01"), nullptr);
  ASSERT_NE(area->AddBoid("Bat02", "Bat02"), nullptr);
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);

  for (int frame = 0; frame < 2; ++frame) {
    m_pNoting->m_Blends.clear();
    area->RenderObjects();
    // Every mesh of every bat once, also on the second frame.
    ASSERT_EQ(m_pNoting->m_Blends.size(), 3u) << frame;
    for (const auto &blend : m_pNoting->m_Blends) {
      EXPECT_EQ(blend.enable, static_cast<DWORD>(TRUE)) << frame;
      EXPECT_EQ(blend.source, static_cast<DWORD>(D3DBLEND_SRCALPHA)) << frame;
      EXPECT_EQ(blend.destination, static_cast<DWORD>(D3DBLEND_INVSRCALPHA)) << frame;
    }
    EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE)) << frame;
    EXPECT_EQ(cache->GetRenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE)) << frame;
    EXPECT_EQ(cache->GetRenderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_ZERO)) << frame;
  }
  EXPECT_EQ(m_pScene->GetGeomObject("Bat01"), nullptr);
  EXPECT_EQ(m_pScene->GetGeomObject("Bat02"), nullptr);
  // Out of the scene, the objects are no longer the scene's to delete.
  area.reset();
  delete first;
  delete second;
}

}  // namespace
