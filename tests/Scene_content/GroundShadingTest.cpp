// The ground alone, under the scene's own lights, seen through the scene's
// cameras at 1280x720: its brightness changes smoothly from pixel to pixel.
// Facets of a coarse grid lit per vertex, or two layers fighting in depth,
// show as steps between neighbouring pixels. The ground is drawn with a plain
// material of the snow's colours (no texture, so no grain or light-map shade
// to tell from a fault), and a running median takes out single pixels before
// neighbours are compared. The frames are saved as ground_<camera>.jpg in
// this folder of the build tree.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Scene/Scene.h"
#include "MainSceneOnDevice.h"
#include "PackContent.h"
#include "platform/d3d9_test.h"

namespace {

const UINT kWidth = MainSceneOnDevice::kWidth, kHeight = MainSceneOnDevice::kHeight;
const D3DCOLOR kClearColor = 0xFF000000;
// Largest step in brightness (0-255) allowed between neighbouring pixels.
const int kLargestStep = 6;
// Pixels on each side in the running median.
const int kMedianReach = 3;

int Luminance(uint32_t c) { return (Red(c) * 299 + Green(c) * 587 + Blue(c) * 114) / 1000; }

class GroundShading : public MainSceneOnDevice {
 protected:
  // Only the named objects stay visible, drawn with a material without maps
  // that has the colours of the snow's.
  void ShowOnlyPlain(const std::vector<std::string> &names) {
    for (const auto &entry : m_pScene->GetObjects()) {
      GeomObject *object = m_pScene->GetGeomObject(entry.first);
      if (object) object->SetVisible(std::find(names.begin(), names.end(), entry.first) != names.end());
    }
    Material *snow = m_pScene->GetMaterial("Snow 01");
    ASSERT_NE(snow, nullptr);
    ScenePack::Material record;
    record.set_name("Plain snow");
    const D3DMATERIAL9 &colours = snow->GetD3DMaterial();
    auto set = [](ScenePack::Color *c, const D3DCOLORVALUE &v) {
      c->set_r(v.r), c->set_g(v.g), c->set_b(v.b), c->set_a(v.a);
    };
    set(record.mutable_diffuse(), colours.Diffuse);
    set(record.mutable_ambient(), colours.Ambient);
    set(record.mutable_specular(), colours.Specular);
    set(record.mutable_emissive(), colours.Emissive);
    record.set_power(colours.Power);
    record.set_twosided(false);
    Material *plain = new Material(record, TTextureImageIndex(), m_pScene);
    m_pScene->SetMaterial("Plain snow", plain);
    for (const std::string &name : names) {
      GeomObject *object = m_pScene->GetGeomObject(name);
      ASSERT_NE(object, nullptr) << name;
      for (unsigned i = 0; i < object->GetNumMeshes(); ++i) object->GetMesh(i)->SetMaterial(plain);
    }
  }

  Image Render(const char *cameraName) {
    Camera *camera = m_pScene->GetCamera(cameraName);
    EXPECT_NE(camera, nullptr) << cameraName;
    if (!camera) return Image();
    camera->SetAspectRatio(static_cast<float>(kWidth) / kHeight);
    m_pScene->SetActiveCamera(camera);
    EXPECT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    m_pScene->Render();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pDevice);
    if (!copy) return Image();
    const std::string file = std::string(SCENE_CONTENT_OUTPUT_DIR) + "/ground_" + cameraName + ".jpg";
    D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, copy, nullptr, nullptr);
    Image image = ReadSurface(copy);
    copy->Release();
    return image;
  }
};

// Brightness along one line of pixels (a row or a column), with the running
// median; -1 where the line leaves the ground.
std::vector<int> MedianLine(const Image &image, bool row, int index) {
  const int length = row ? static_cast<int>(image.width) : static_cast<int>(image.height);
  std::vector<int> raw(length), out(length, -1);
  for (int k = 0; k < length; ++k) {
    const uint32_t c = row ? image.At(k, index) : image.At(index, k);
    raw[k] = (c & 0xFFFFFF) == (kClearColor & 0xFFFFFF) ? -1 : Luminance(c);
  }
  for (int k = kMedianReach; k + kMedianReach < length; ++k) {
    std::vector<int> window(raw.begin() + k - kMedianReach, raw.begin() + k + kMedianReach + 1);
    if (std::count(window.begin(), window.end(), -1) > 0) continue;
    std::nth_element(window.begin(), window.begin() + kMedianReach, window.end());
    out[k] = window[kMedianReach];
  }
  return out;
}

// Distances along the camera's rays to the ground, by marching over a height
// grid made from the ground's triangles: where a step in brightness lies on
// an outline (a nearer part of the ground before a farther one, as at the
// pond's near bank), it is a change of depth, not a fault of the shading.
class TGroundRays {
 public:
  explicit TGroundRays(const std::vector<PackContent::Triangle> &triangles) {
    for (const auto &t : triangles)
      for (const D3DXVECTOR3 &p : t.p) m_fHalf = std::max({m_fHalf, std::fabs(p.x), std::fabs(p.y)});
    m_iSize = static_cast<int>(2 * m_fHalf / kCell) + 1;
    m_Heights.assign(static_cast<size_t>(m_iSize) * m_iSize, -1e30f);
    for (const auto &t : triangles) Rasterise(t);
  }

  // Distance from the camera to the ground through a pixel centre; -1 when
  // the ray misses it.
  float Distance(const D3DXMATRIX &inverseViewProjection, float px, float py) const {
    const float nx = (px + 0.5f) / kWidth * 2 - 1, ny = 1 - (py + 0.5f) / kHeight * 2;
    D3DXVECTOR3 nearPoint, farPoint, nearNdc(nx, ny, 0), farNdc(nx, ny, 1);
    D3DXVec3TransformCoord(&nearPoint, &nearNdc, &inverseViewProjection);
    D3DXVec3TransformCoord(&farPoint, &farNdc, &inverseViewProjection);
    D3DXVECTOR3 direction = farPoint - nearPoint;
    D3DXVec3Normalize(&direction, &direction);
    float previous = 0;
    for (float t = 0; t < 2000; t += kCell * 0.5f) {
      const D3DXVECTOR3 p = nearPoint + direction * t;
      const float h = Height(p.x, p.y);
      if (h < -1e29f) {
        if (std::fabs(p.x) > m_fHalf || std::fabs(p.y) > m_fHalf) break;
        continue;
      }
      if (p.z <= h) {
        float lo = previous, hi = t;
        for (int k = 0; k < 12; ++k) {
          const float mid = (lo + hi) / 2;
          const D3DXVECTOR3 q = nearPoint + direction * mid;
          (q.z <= Height(q.x, q.y) ? hi : lo) = mid;
        }
        return hi;
      }
      previous = t;
    }
    return -1;
  }

 private:
  static constexpr float kCell = 0.5f;

  float Height(float x, float y) const {
    const int i = static_cast<int>((x + m_fHalf) / kCell), j = static_cast<int>((y + m_fHalf) / kCell);
    if (i < 0 || j < 0 || i >= m_iSize || j >= m_iSize) return -1e30f;
    return m_Heights[static_cast<size_t>(j) * m_iSize + i];
  }

  void Rasterise(const PackContent::Triangle &t) {
    const float det =
        (t.p[1].x - t.p[0].x) * (t.p[2].y - t.p[0].y) - (t.p[2].x - t.p[0].x) * (t.p[1].y - t.p[0].y);
    if (std::fabs(det) < 1e-9f) return;
    const int i0 =
        std::max(0, static_cast<int>((std::min({t.p[0].x, t.p[1].x, t.p[2].x}) + m_fHalf) / kCell));
    const int i1 =
        std::min(m_iSize - 1, static_cast<int>((std::max({t.p[0].x, t.p[1].x, t.p[2].x}) + m_fHalf) / kCell));
    const int j0 =
        std::max(0, static_cast<int>((std::min({t.p[0].y, t.p[1].y, t.p[2].y}) + m_fHalf) / kCell));
    const int j1 =
        std::min(m_iSize - 1, static_cast<int>((std::max({t.p[0].y, t.p[1].y, t.p[2].y}) + m_fHalf) / kCell));
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        const float x = (i + 0.5f) * kCell - m_fHalf, y = (j + 0.5f) * kCell - m_fHalf;
        const float b1 =
            ((x - t.p[0].x) * (t.p[2].y - t.p[0].y) - (t.p[2].x - t.p[0].x) * (y - t.p[0].y)) / det;
        const float b2 =
            ((t.p[1].x - t.p[0].x) * (y - t.p[0].y) - (x - t.p[0].x) * (t.p[1].y - t.p[0].y)) / det;
        if (b1 < -1e-3f || b2 < -1e-3f || b1 + b2 > 1.001f) continue;
        float &h = m_Heights[static_cast<size_t>(j) * m_iSize + i];
        h = std::max(h, (1 - b1 - b2) * t.p[0].z + b1 * t.p[1].z + b2 * t.p[2].z);
      }
  }

  float m_fHalf = 0;
  int m_iSize = 0;
  std::vector<float> m_Heights;
};

struct TStep {
  int size = 0, x = 0, y = 0;
  size_t groundPixels = 0;
  int outlines = 0;  // steps left out because they lie on an outline
};

// The largest step between neighbouring pixels of the median lines, leaving
// out those on an outline: along the pixels that fed the two medians, the
// distance to the ground jumps by more than 5 %.
TStep LargestStep(const Image &image, const TGroundRays &rays, const D3DXMATRIX &inverseViewProjection) {
  TStep largest;
  for (int pass = 0; pass < 2; ++pass) {
    const bool row = pass == 0;
    const int lines = row ? static_cast<int>(image.height) : static_cast<int>(image.width);
    for (int index = 0; index < lines; ++index) {
      const std::vector<int> line = MedianLine(image, row, index);
      for (size_t k = 1; k < line.size(); ++k) {
        if (line[k] < 0 || line[k - 1] < 0) continue;
        if (row) ++largest.groundPixels;
        const int step = std::abs(line[k] - line[k - 1]);
        if (step <= std::min(largest.size, kLargestStep)) continue;
        bool outline = false;
        float last = -1;
        for (int d = -kMedianReach - 1; d <= kMedianReach && !outline; ++d) {
          const float at = static_cast<float>(static_cast<int>(k) + d);
          const float distance = row ? rays.Distance(inverseViewProjection, at, static_cast<float>(index))
                                     : rays.Distance(inverseViewProjection, static_cast<float>(index), at);
          if (distance < 0 || (last > 0 && std::fabs(distance - last) > 0.05f * std::min(distance, last)))
            outline = true;
          last = distance;
        }
        if (outline) {
          ++largest.outlines;
          continue;
        }
        if (step > largest.size) {
          largest.size = step;
          largest.x = row ? static_cast<int>(k) : index;
          largest.y = row ? index : static_cast<int>(k);
        }
      }
    }
  }
  return largest;
}

}  // namespace

TEST_F(GroundShading, GroundBrightnessHasNoStepsFromEveryCamera) {
  // The ground the scene stands on, a bowl that rises to the hills; alone, no
  // part of it hides another, so every step would be a fault. The pond's
  // surfaces stay hidden so that the hollow under them is seen too.
  ShowOnlyPlain({"Landscape01"});
  ScenePack::Scene pack;
  ASSERT_TRUE(PackContent::ReadPack("Frostmere.SSS", &pack));
  const TGroundRays rays(PackContent::WorldTriangles(pack, "Landscape01"));
  for (const char *camera : {"MainCamera01", "Camera_d01_01", "Camera_d01_02"}) {
    const Image frame = Render(camera);
    ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(kWidth * kHeight)) << camera;
    const Camera *view = m_pScene->GetActiveCamera();
    D3DXMATRIX viewProjection, inverse;
    D3DXMatrixMultiply(&viewProjection, &view->GetViewMatrix(), &view->GetProjectionMatrix());
    ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &viewProjection), nullptr);
    const TStep step = LargestStep(frame, rays, inverse);
    // Most of the frame is ground: what is compared is not a sliver.
    EXPECT_GT(step.groundPixels, frame.pixels.size() / 3) << camera;
    // The pond's near bank hides part of its hollow; outlines are few.
    EXPECT_LT(step.outlines, 4000) << camera;
    EXPECT_LE(step.size, kLargestStep)
        << camera << ": a step of " << step.size << " at (" << step.x << ", " << step.y << ")";
  }
}
