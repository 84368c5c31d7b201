#pragma once
// A headless device with a scene (empty, or the generated main scene for its
// materials), a flat field and a crossed-quad tuft, height maps served from
// memory, and a camera; draws are counted.
#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Scene/SimpleCamera.h"
#include "Engine/Units/Grass.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Storage.h"
#include "ForwardingDevice.h"
#include "HeadlessDevice.h"
#include "ListedMemoryStorage.h"
#include "platform/d3d9_test.h"

namespace GrassTest {

class DrawCountingDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  unsigned m_uDraws = 0;
  unsigned m_uTriangles = 0;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                 UINT vertices, UINT start, UINT count) override {
    ++m_uDraws;
    m_uTriangles += count;
    return ForwardingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
  }
};

// An uncompressed 24-bit BMP of a greyscale picture given row by row, top
// row first.
inline std::string GreyBmp(int width, int height, const std::vector<uint8_t> &grey) {
  const int rowBytes = (width * 3 + 3) & ~3;
  const uint32_t imageBytes = static_cast<uint32_t>(rowBytes * height);
  std::string out(54 + imageBytes, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 255);
  };
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 255);
    out[at + 1] = static_cast<char>(v >> 8);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, imageBytes);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows are stored bottom first.
      const size_t at = 54 + static_cast<size_t>(height - 1 - y) * rowBytes + static_cast<size_t>(x) * 3;
      out[at] = out[at + 1] = out[at + 2] = static_cast<char>(grey[static_cast<size_t>(y * width + x)]);
    }
  return out;
}

// One mesh of quads in format 0x112; each quad's corners in order with
// texture coordinates (0,0) (1,0) (1,1) (0,1).
inline ScenePack::Mesh Quads(const std::vector<std::vector<D3DXVECTOR3>> &quads,
                             const std::string &material) {
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<float> v;
  std::vector<uint16_t> indices;
  for (const auto &quad : quads) {
    const uint16_t base = static_cast<uint16_t>(v.size() / 8);
    for (int i = 0; i < 4; ++i)
      v.insert(v.end(), {quad[i].x, quad[i].y, quad[i].z, 0, 0, 1, uv[i][0], uv[i][1]});
    for (uint16_t i : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(base + i));
  }
  ScenePack::Mesh mesh;
  mesh.set_materialname(material);
  mesh.set_vertexformat(0x112);
  mesh.set_numvertices(static_cast<uint32_t>(v.size() / 8));
  mesh.set_vertices(std::string(reinterpret_cast<const char *>(v.data()), v.size() * 4));
  mesh.set_numindices(static_cast<uint32_t>(indices.size()));
  mesh.set_indices(std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * 2));
  return mesh;
}

inline GeomObject *AddObject(Scene &scene, const std::string &name,
                             const std::vector<ScenePack::Mesh> &meshes) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(name);
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  for (const ScenePack::Mesh &mesh : meshes) *frame->add_mesh() = mesh;
  GeomObject *object = new GeomObject(message, &scene);
  scene.AddObject(object);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  object->UpdateWorldMatrix(identity);
  return object;
}

// A flat square field of side size at height z, its corner at the origin.
inline GeomObject *AddField(Scene &scene, const std::string &name, float size, float z,
                            const std::string &material = "") {
  return AddObject(scene, name,
                   {Quads({{{0, 0, z}, {size, 0, z}, {size, size, z}, {0, size, z}}}, material)});
}

// A tuft of two crossed quads one unit wide and one high, its root at the
// origin; v is 0 at the tips and 1 at the root.
inline GeomObject *AddTuft(Scene &scene, const std::string &name, const std::string &material = "") {
  return AddObject(scene, name,
                   {Quads({{{-0.5f, 0, 1}, {0.5f, 0, 1}, {0.5f, 0, 0}, {-0.5f, 0, 0}},
                           {{0, -0.5f, 1}, {0, 0.5f, 1}, {0, 0.5f, 0}, {0, -0.5f, 0}}},
                          material)});
}

class GrassFixture : public ::testing::Test {
 public:
  static constexpr UINT kWidth = 256, kHeight = 256;

 protected:
  // With mainPack, the scene is the generated main scene (for its materials).
  void SetUpScene(bool mainPack) {
    PlatformD3D9ForceHeadless(true);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(CreateHeadlessDevice(m_pD3D, kWidth, kHeight, pp, &m_pReal), D3D_OK);
    m_pDevice = new DrawCountingDevice(m_pReal);
    CDeviceStateManager::GetInstance()->SetDevice(m_pDevice);
    m_pScene = new Scene(m_pDevice);
    if (mainPack) {
      ASSERT_TRUE(m_pScene->Load("Frostmere.SSS"));
    }
    GetMainStorage()->AddStorage(&m_Files, true);
    FrostmereSrand(1);
  }

  void TearDown() override {
    GetMainStorage()->RemoveStorage(&m_Files);
    delete m_pScene;
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
    delete m_pDevice;
    if (m_pReal) m_pReal->Release();
    if (m_pD3D) m_pD3D->Release();
    PlatformD3D9ForceHeadless(false);
  }

  // A camera at eye looking at target, z up.
  void LookAt(const D3DXVECTOR3 &eye, const D3DXVECTOR3 &target, float fov = 0.9f) {
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtLH(&view, &eye, &target, &up);
    D3DXMatrixPerspectiveFovLH(&projection, fov, static_cast<float>(kWidth) / kHeight, 0.1f, 1000.0f);
    m_Camera.SetEye(eye);
    m_Camera.SetStoredView(view);
    m_Camera.SetProjection(projection);
    m_Camera.Apply();
    m_pScene->SetActiveCamera(&m_Camera);
  }

  // Reads render target 0 back.
  Image ReadBack() {
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pReal);
    Image image = copy ? ReadSurface(copy) : Image();
    if (copy) copy->Release();
    return image;
  }

  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pReal = nullptr;
  DrawCountingDevice *m_pDevice = nullptr;
  Scene *m_pScene = nullptr;
  ListedMemoryStorage m_Files;
  CSimpleCamera m_Camera{"GrassTestCamera"};
};

}  // namespace GrassTest
