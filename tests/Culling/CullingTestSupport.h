#pragma once
// A scene of unit quads drawn through a recording device, seen by a camera
// placed by eye and target: what each frame draws is listed by the world
// position of the object drawn.
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SimpleCamera.h"
#include "RecordingDevice.h"
#include "SceneTestSupport.h"

namespace CullingTest {

class DrawListDevice : public RecordingDevice {
 public:
  std::vector<D3DXVECTOR3> m_Drawn;  // world translation of each draw

  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override {
    const D3DXMATRIX *world = CDeviceStateManager::GetInstance()->GetTransformSlot(D3DTS_WORLD);
    m_Drawn.emplace_back(world->_41, world->_42, world->_43);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *viewport) override {
    *viewport = D3DVIEWPORT9{0, 0, 640, 360, 0.0f, 1.0f};
    return S_OK;
  }
  bool DrewAt(float x, float y, float z) const {
    for (const D3DXVECTOR3 &p : m_Drawn)
      if (p == D3DXVECTOR3(x, y, z)) return true;
    return false;
  }
};

class SceneFixture {
 public:
  SceneFixture() {
    m_pCache = CDeviceStateManager::GetInstance();
    m_pCache->SetDevice(&m_Device);
    m_pScene = std::make_unique<Scene>(&m_Device);
    m_pCamera = std::make_unique<CSimpleCamera>("TestCamera");
  }
  ~SceneFixture() {
    m_pScene.reset();
    m_pCache->SetLightManager(nullptr);
    m_pCache->SetDevice(nullptr);
  }

  // A unit quad in the XY plane at (x, y, z), scaled by scale in x and y.
  GeomObject *AddQuad(const std::string &name, float x, float y, float z, float scale = 1.0f) {
    ScenePack::GeomObject message = SceneTest::MakeGeom(name, x, y, z, 1, "Unknown 01");
    if (scale != 1.0f) {
      ScenePack::Mesh *mesh = message.mutable_meshframe(0)->mutable_mesh(0);
      std::string vertices = mesh->vertices();
      float *v = reinterpret_cast<float *>(vertices.data());
      for (int i = 0; i < 4; ++i) {
        v[8 * i] *= scale;
        v[8 * i + 1] *= scale;
      }
      mesh->set_vertices(vertices);
    }
    GeomObject *object = new GeomObject(message, m_pScene.get());
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) object->GetMesh(i)->SetMaterial(nullptr);
    m_pScene->AddObject(object);
    return object;
  }

  // The camera at eye looking at target (z up), 60 degrees, 16:9, 1 to 1000.
  void Look(const D3DXVECTOR3 &eye, const D3DXVECTOR3 &target) {
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f), side(0.0f, 1.0f, 0.0f);
    D3DXVECTOR3 forward = target - eye;
    const bool vertical = std::fabs(forward.x) < 1e-4f && std::fabs(forward.y) < 1e-4f;
    D3DXMatrixLookAtLH(&view, &eye, &target, vertical ? &side : &up);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3.0f, 16.0f / 9.0f, 1.0f, 1000.0f);
    m_pCamera->SetEye(eye);
    m_pCamera->SetStoredView(view);
    m_pCamera->SetViewMatrix(view);
    m_pCamera->SetProjection(projection);
    m_pScene->SetActiveCamera(m_pCamera.get());
  }

  // One frame; the draws it made.
  const std::vector<D3DXVECTOR3> &Frame() {
    m_Device.m_Drawn.clear();
    m_pScene->Render();
    return m_Device.m_Drawn;
  }

  DrawListDevice m_Device;
  CDeviceStateManager *m_pCache = nullptr;
  std::unique_ptr<Scene> m_pScene;
  std::unique_ptr<CSimpleCamera> m_pCamera;
};

}  // namespace CullingTest
