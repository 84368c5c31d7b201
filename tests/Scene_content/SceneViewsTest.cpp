// The whole scene through three of its cameras at 1280x720 against a night
// sky colour, saved as scene_<camera>.jpg in this folder of the build tree:
// the house's windows glow warm and bright from outside, the snow in the
// moonlight is cool, the lamps leave warm pools on the snow under them, and
// the frozen pond is seen where it lies.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "MainSceneOnDevice.h"
#include "PackContent.h"
#include "platform/d3d9_test.h"

namespace {

const UINT kWidth = MainSceneOnDevice::kWidth, kHeight = MainSceneOnDevice::kHeight;
const D3DCOLOR kNightSky = 0xFF0A1228;

class SceneViews : public MainSceneOnDevice {
 protected:
  Image Render(Camera *camera) {
    // The helpers the program never draws as scene geometry stay hidden.
    for (const auto &entry : m_pScene->GetObjects()) {
      GeomObject *object = m_pScene->GetGeomObject(entry.first);
      if (object && (entry.first.rfind("Shadow_Box", 0) == 0 || entry.first == "Landscape_shadow01"))
        object->SetVisible(false);
    }
    camera->SetAspectRatio(static_cast<float>(kWidth) / kHeight);
    m_pScene->SetActiveCamera(camera);
    EXPECT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kNightSky, 1.0f, 0), D3D_OK);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    m_pScene->Render();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pDevice);
    if (!copy) return Image();
    const std::string file = std::string(SCENE_CONTENT_OUTPUT_DIR) + "/scene_" + camera->GetName() + ".jpg";
    D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, copy, nullptr, nullptr);
    Image image = ReadSurface(copy);
    copy->Release();
    return image;
  }

  // The median colour of a small square around where a point given in an
  // object's space lands in the frame; false when it lands outside.
  bool ColourAt(Camera *camera, const char *object, D3DXVECTOR3 local, const Image &frame, uint32_t *colour) {
    GeomObject *owner = m_pScene->GetGeomObject(object);
    EXPECT_NE(owner, nullptr) << object;
    if (!owner) return false;
    D3DXVECTOR3 world;
    D3DXVec3TransformCoord(&world, &local, &owner->GetWorldMatrix());
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &camera->GetViewMatrix(), &camera->GetProjectionMatrix());
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &world, &viewProjection);
    if (clip.w <= 0) return false;
    const int x = static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * kWidth);
    const int y = static_cast<int>((0.5f - clip.y / clip.w * 0.5f) * kHeight);
    if (x < 2 || y < 2 || x >= static_cast<int>(kWidth) - 2 || y >= static_cast<int>(kHeight) - 2)
      return false;
    std::vector<uint32_t> patch;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) patch.push_back(frame.At(x + dx, y + dy));
    std::sort(patch.begin(), patch.end(), [](uint32_t a, uint32_t b) {
      return Red(a) + Green(a) + Blue(a) < Red(b) + Green(b) + Blue(b);
    });
    *colour = patch[patch.size() / 2];
    return true;
  }

};

enum class Look { WarmGlow, CoolSnow, Ice, LampPool };

// The ground's height under a point, from its triangles; 0 off the ground.
float GroundHeight(float x, float y) {
  static std::vector<PackContent::Triangle> ground;
  if (ground.empty()) {
    ScenePack::Scene pack;
    if (PackContent::ReadPack("Frostmere.SSS", &pack)) ground = PackContent::WorldTriangles(pack, "Landscape01");
  }
  float z = 0;
  return PackContent::HeightUnder(ground, x, y, z) ? z : 0;
}

}  // namespace

TEST_F(SceneViews, WindowsGlowSnowIsCoolAndThePondIsSeen) {
  const struct {
    const char *camera, *object;
    D3DXVECTOR3 point;
    Look look;
  } cases[] = {
      // Panes of the front windows (house space, clear of the mullions), the
      // moonlit snow in the open away from the lamps, the ice and the open
      // water of the pond.
      {"MainCamera01", "House01", {-3.35f, -4.1f, 3.5f}, Look::WarmGlow},
      {"MainCamera01", "House01", {3.35f, -4.1f, 3.5f}, Look::WarmGlow},
      {"MainCamera01", "Landscape01", {-15.7f, -22.2f, 0}, Look::CoolSnow},
      {"Camera_d01_02", "House01", {-3.35f, -4.1f, 3.5f}, Look::WarmGlow},
      {"Camera_d01_02", "House01", {3.35f, -4.1f, 3.5f}, Look::WarmGlow},
      {"Camera_d01_03", "Ice01", {-10, -4, 0}, Look::Ice},
      {"Camera_d01_03", "Water01", {-6, 3, 0.2f}, Look::Ice},
      // The snow a metre or so from the foot of two of the path's lamps.
      {"Camera_d01_02", "Landscape01", {-11, 2.7f, GroundHeight(-11, 2.7f)}, Look::LampPool},
      {"MainCamera01", "Landscape01", {10.8f, -3.4f, GroundHeight(10.8f, -3.4f)}, Look::LampPool},
  };
  for (const char *name : {"MainCamera01", "Camera_d01_02", "Camera_d01_03"}) {
    Camera *camera = m_pScene->GetCamera(name);
    ASSERT_NE(camera, nullptr) << name;
    const Image frame = Render(camera);
    ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(kWidth * kHeight)) << name;
    for (const auto &c : cases) {
      if (std::string(c.camera) != name) continue;
      uint32_t colour = 0;
      ASSERT_TRUE(ColourAt(camera, c.object, c.point, frame, &colour)) << name << " " << c.object;
      const int r = Red(colour), g = Green(colour), b = Blue(colour);
      const std::string what = std::string(name) + " " + c.object + " colour " + std::to_string(r) + "," +
                               std::to_string(g) + "," + std::to_string(b);
      switch (c.look) {
        case Look::WarmGlow:
          EXPECT_GE(r, 200) << what;
          EXPECT_GE(r - b, 60) << what;
          break;
        case Look::CoolSnow:
          EXPECT_GE(b, r) << what;
          EXPECT_GE(r + g + b, 3 * 55) << what;  // moonlit: dim, but not black
          break;
        case Look::LampPool:
          EXPECT_GE(r, 150) << what;
          EXPECT_GE(r - b, 40) << what;
          break;
        case Look::Ice:
          EXPECT_GE(b, r) << what;
          EXPECT_NE(colour & 0xFFFFFF, kNightSky & 0xFFFFFF) << what;
          break;
      }
    }
  }
}
