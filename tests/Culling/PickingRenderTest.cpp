// The generated winter scene rendered headless: culling pays in draw calls
// when the camera looks away, picking finds the house through its screen
// rectangle, the wireframe view and the information overlay change the
// frame, and a dump saves the bound textures. Frames are saved as
// inspection_*.jpg in the test's build folder.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/DeviceStateDump.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectInformation.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SimpleCamera.h"
#include "Engine/Utils/DebugInfo.h"
#include "ForwardingDevice.h"
#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

namespace {

// 640 by 360 pixels, so the centre of the screen is at (320, 180).
const UINT kWidth = 640, kHeight = 360;
// The fixed background colour clears every frame, so frames rendered one after another can be
// compared pixel by pixel.
const D3DCOLOR kClearColor = 0xFF3060A0;

// Counts indexed draws, then passes each one on to the real device unchanged.
class DrawCountingDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  unsigned m_uDraws = 0;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                 UINT vertices, UINT start, UINT count) override {
    ++m_uDraws;
    return ForwardingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
  }
};

class InspectionRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headless mode is forced before Direct3D is created, so the device is made without a window.
    PlatformD3D9ForceHeadless(true);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(CreateHeadlessDevice(m_pD3D, kWidth, kHeight, pp, &m_pReal), D3D_OK);
    // The scene and the state manager get the counting wrapper; the real device is kept for
    // reading back the render target.
    m_pDevice = new DrawCountingDevice(m_pReal);
    CDeviceStateManager::GetInstance()->SetDevice(m_pDevice);
    m_pScene = new Scene(m_pDevice);
    ASSERT_TRUE(m_pScene->Load("Frostmere.SSS"));
    m_pCamera = m_pScene->GetCamera("MainCamera01");
    ASSERT_NE(m_pCamera, nullptr);
    // The aspect ratio matches the off-screen target: 640 / 360 ≈ 1.78.
    m_pCamera->SetAspectRatio(static_cast<float>(kWidth) / kHeight);
    m_pScene->SetActiveCamera(m_pCamera);
    CDebugInfo::GetInstance()->Clear();
  }

  void TearDown() override {
    // The selection is cleared before the scene is deleted, so the overlay holds no pointer into a
    // freed object.
    ObjectInformationOverlay::GetInstance()->SetSelectedObject(nullptr);
    CDebugInfo::GetInstance()->Clear();
    delete m_pScene;
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    // Cached state is dropped and the manager unhooked before the wrapper is deleted and the real
    // device released; the device owners are torn down in the reverse order of creation.
    cache->NotifyDeviceLost();
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
    delete m_pDevice;
    if (m_pReal) m_pReal->Release();
    if (m_pD3D) m_pD3D->Release();
    PlatformD3D9ForceHeadless(false);
  }

  // One frame; with overlay, the debug overlay is drawn over the scene.
  void RenderFrame(bool overlay = false) {
    // Debug lines are cleared each frame, so the overlay shows only this frame's description.
    CDebugInfo::GetInstance()->Clear();
    // Both target and depth are cleared, so depth from an earlier frame cannot hide geometry.
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    m_pScene->Render();
    if (overlay) {
      FormatObjectInformation(ObjectInformationOverlay::GetInstance());
      // The description lines are drawn inside the same scene, after the geometry, so they land on
      // top of it.
      CDebugInfo::GetInstance()->Render();
    }
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  }

  Image ReadFrame(const std::string &name) {
    // A null copy gives an empty image, which the tests check for before comparing.
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pReal);
    if (!copy) return Image();
    const std::string file = std::string(CULLING_OUTPUT_DIR) + "/inspection_" + name + ".jpg";
    // Each frame is saved as a JPEG under the build folder for inspection; the comparisons use the
    // surface read just below, not the compressed file.
    EXPECT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, copy, nullptr, nullptr), D3D_OK);
    Image image = ReadSurface(copy);
    copy->Release();
    return image;
  }

  // Counts pixels whose summed absolute difference over red, green and blue exceeds 24. For
  // example, a difference of 10 in each channel sums to 30 and counts, while 8 in each sums to 24
  // and does not. Images of different sizes give -1.
  static int CountDifferent(const Image &a, const Image &b) {
    if (a.pixels.size() != b.pixels.size()) return -1;
    int count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
      if (std::abs(Red(a.pixels[i]) - Red(b.pixels[i])) + std::abs(Green(a.pixels[i]) - Green(b.pixels[i])) +
              std::abs(Blue(a.pixels[i]) - Blue(b.pixels[i])) >
          24)
        ++count;
    return count;
  }

  // The centre of the house's screen rectangle.
  POINT HouseCentre() {
    float x0, y0, x1, y1;
    // The rectangle is in screen pixels; an empty one comes back with its minimum above its
    // maximum, which the check below catches.
    m_pScene->GetGeomObject("House01")->GetScreenRect(m_pCamera, x0, y0, x1, y1);
    EXPECT_LT(x0, x1);
    return POINT{static_cast<LONG>((x0 + x1) / 2), static_cast<LONG>((y0 + y1) / 2)};
  }

  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pReal = nullptr;
  DrawCountingDevice *m_pDevice = nullptr;
  Scene *m_pScene = nullptr;
  Camera *m_pCamera = nullptr;
};

}  // namespace

TEST_F(InspectionRenderTest, DrawCallsFallWhenTheCameraLooksAway) {
  // A first frame is rendered uncounted, so the count comes from a second frame of the same view.
  RenderFrame();
  m_pDevice->m_uDraws = 0;
  RenderFrame();
  const unsigned facing = m_pDevice->m_uDraws;

  // The same eye turned round.
  CSimpleCamera away("Away");
  D3DXMATRIX turn;
  D3DXMatrixRotationY(&turn, D3DX_PI);
  // Multiplying the view by a half turn about Y turns the camera round in view space while keeping
  // its eye position.
  away.SetStoredView(m_pCamera->GetViewMatrix() * turn);
  away.SetProjection(m_pCamera->GetProjectionMatrix());
  away.SetEye(*m_pCamera->GetWorldPosition());
  m_pScene->SetActiveCamera(&away);
  m_pDevice->m_uDraws = 0;
  RenderFrame();
  const unsigned turned = m_pDevice->m_uDraws;
  ReadFrame("looking_away");
  // The scene's camera is restored before the local camera goes out of scope.
  m_pScene->SetActiveCamera(m_pCamera);
  std::printf("Draw calls: facing the scene %u, looking away %u\n", facing, turned);
  // Looking away must cost less than half the draws, e.g. 100 draws facing allows at most 49
  // turned.
  EXPECT_LT(turned * 2, facing);
}

TEST_F(InspectionRenderTest, RayThroughTheHouseRectanglePicksTheHouse) {
  RenderFrame();
  const POINT centre = HouseCentre();
  GeomObject *house = m_pScene->GetGeomObject("House01");
  float distance = 0.0f;
  // The distance is written only on a hit; the assertion stops the test before it is used
  // otherwise.
  ASSERT_TRUE(house->HitTestScreenPoint(centre.x, centre.y, &distance));
  const D3DXVECTOR3 eye = *m_pCamera->GetWorldPosition();
  const D3DXVECTOR3 toHouse = *house->GetWorldPosition() - eye;
  EXPECT_GT(distance, 0.0f);
  // A loose bound: the hit must lie before twice the distance from the eye to the house's origin.
  EXPECT_LT(distance, D3DXVec3Length(&toHouse) * 2.0f);
  // A corner of the screen far from the house misses it.
  EXPECT_FALSE(house->HitTestScreenPoint(2, 2, nullptr));

  // Whatever stands in front of the house there (its icicles, a branch) is
  // picked first; picking again at the same point walks on from nearest to
  // farthest until the house itself is picked.
  std::multimap<float, std::string> hits;
  // Every geometry object hit ahead of the eye at the centre point goes into a multimap keyed by
  // distance, so the loop below visits them nearest first and keeps equal distances.
  for (const auto &entry : m_pScene->GetObjects()) {
    if (entry.second->GetType() != Object::TYPE_GEOMETRY) continue;
    float hit = 0.0f;
    if (static_cast<GeomObject *>(entry.second)->HitTestScreenPoint(centre.x, centre.y, &hit) && hit > 0.0f)
      hits.emplace(hit, entry.first);
  }
  ASSERT_FALSE(hits.empty());
  ObjectInformationOverlay *overlay = ObjectInformationOverlay::GetInstance();
  for (const auto &hit : hits) {
    // Each pick at the same point must select the next hit in the same distance order.
    overlay->OnMouse(ObjectInformationOverlay::MOUSE_PICK, centre.x, centre.y);
    ASSERT_NE(overlay->GetSelectedObject(), nullptr) << "awaiting " << hit.second;
    EXPECT_EQ(overlay->GetSelectedObject()->GetName(), hit.second) << "at " << hit.first;
    // The walk stops at the house, so objects behind it are never reached.
    if (hit.second == "House01") break;
    EXPECT_LT(hit.first, distance) << hit.second << " is picked before the house";
  }
  EXPECT_EQ(overlay->GetSelectedObject()->GetName(), "House01");
}

TEST_F(InspectionRenderTest, WireframeViewAndInformationOverlayChangeTheFrame) {
  RenderFrame();
  const Image plain = ReadFrame("plain");
  ASSERT_FALSE(plain.pixels.empty());

  GeomObject *house = m_pScene->GetGeomObject("House01");
  // The mesh debug bit draws the house in wireframe; it is cleared straight after the frame, so
  // later frames are plain.
  house->SetDebugFlags(GeomObject::DEBUG_MESH);
  RenderFrame();
  const Image wireframe = ReadFrame("wireframe");
  house->SetDebugFlags(0u);
  // More than 200 pixels must change by more than the colour threshold.
  EXPECT_GT(CountDifferent(plain, wireframe), 200);

  ObjectInformationOverlay::GetInstance()->SetSelectedObject(house);
  RenderFrame(true);
  const Image overlay = ReadFrame("overlay");
  EXPECT_GT(CountDifferent(plain, overlay), 200);
  // Lines are still present because RenderFrame clears them only at the start of a frame.
  EXPECT_TRUE(CDebugInfo::GetInstance()->HasInfoLines());

  // Nothing selected: the overlay pass leaves the scene as it was.
  ObjectInformationOverlay::GetInstance()->SetSelectedObject(nullptr);
  RenderFrame(true);
  // Fewer than 50 changed pixels leaves room for small differences between two renders of the same
  // scene.
  EXPECT_LT(CountDifferent(plain, ReadFrame("no_selection")), 50);
}

TEST_F(InspectionRenderTest, DumpSavesBoundTexturesUpToTheFirstEmptyStage) {
  IDirect3DTexture9 *plain = nullptr;
  IDirect3DCubeTexture9 *cube = nullptr;
  // An 8 by 8 texture with 2 mip levels, and a cube texture of edge 4 with 3 levels.
  ASSERT_EQ(m_pDevice->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &plain, nullptr), D3D_OK);
  ASSERT_EQ(m_pDevice->CreateCubeTexture(4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  const std::string session = BeginDeviceStateDumpSession();
  ASSERT_FALSE(session.empty());

  m_pDevice->SetTexture(0, plain);
  m_pDevice->SetTexture(1, nullptr);
  m_pDevice->SetTexture(2, cube);
  // Dumping walks the stages from 0 and stops at the first stage with no texture, so the cube on
  // stage 2 is not saved.
  DumpTextures(session);
  EXPECT_TRUE(std::filesystem::exists(session + "Texture_0_0.bmp"));
  // Plain textures are named Texture_<stage>_<level>.bmp, one file per mip level, here _0 and _1.
  EXPECT_TRUE(std::filesystem::exists(session + "Texture_0_1.bmp"));
  EXPECT_FALSE(std::filesystem::exists(session + "Texture_2_PosX_0.bmp")) << "stage 1 is empty";

  m_pDevice->SetTexture(1, cube);
  DumpTextures(session);
  int cubeFiles = 0;
  for (const auto &entry : std::filesystem::directory_iterator(session))
    if (entry.path().filename().string().rfind("Texture_1_", 0) == 0) ++cubeFiles;
  // The cube on stage 1 gives 6 faces times 3 levels = 18 files named Texture_1_<face>_<level>;
  // files from the first dump start with Texture_0_ and are not counted.
  EXPECT_EQ(cubeFiles, 18);
  EXPECT_TRUE(std::filesystem::exists(session + "Texture_1_NegZ_2.bmp"));
  // The textures are unbound before they are released, so the device holds no bound pointer to
  // them.
  for (DWORD stage = 0; stage < 3; ++stage) m_pDevice->SetTexture(stage, nullptr);
  EndDeviceStateDumpSession();
  cube->Release();
  plain->Release();
}

TEST_F(InspectionRenderTest, MarkedMeshDumpsEveryPassOfOneFrame) {
  const std::string session = BeginDeviceStateDumpSession();
  ASSERT_FALSE(session.empty());
  GeomObject *house = m_pScene->GetGeomObject("House01");
  // Marking the house makes the next frame write a dump for each of its passes, named
  // <object>_Mesh<nn>_Pass<nn>, with MeshInfo.txt added to the state files.
  house->SetDumpPasses(true);
  RenderFrame();
  house->SetDumpPasses(false);
  // The session ends before the files are checked, and the directory is built from the session
  // string taken earlier.
  EndDeviceStateDumpSession();
  const std::string directory = session + "House01_Mesh00_Pass00/";
  for (const char *name : {"MeshInfo.txt", "RenderStates.txt", "TextureStageStates.txt", "Matrices.txt",
                           "Material.txt", "Shaders.txt"})
    EXPECT_TRUE(std::filesystem::exists(directory + name)) << name;
}
