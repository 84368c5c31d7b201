// What the tour's stations show: no station opens on a frame that is mostly
// one flat region (bare snow, empty sky), and the station facing the pond
// sees the lit house mirrored in the water.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Surface.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

struct Station {
  std::string name;
  D3DXVECTOR3 eye, target;
};

// The tour's stations as the camera set-up finds them: "Camera_dGG_NN"
// looking at "Camera_dummyGG_NN", groups and numbers from 1 without gaps.
std::vector<Station> Stations(Scene *scene) {
  std::vector<Station> stations;
  scene->GetRoot()->UpdateTransforms();
  for (int g = 1;; ++g) {
    size_t before = stations.size();
    for (int n = 1;; ++n) {
      char camera[48], dummy[48];
      std::snprintf(camera, sizeof(camera), "Camera_d%02d_%02d", g, n);
      std::snprintf(dummy, sizeof(dummy), "Camera_dummy%02d_%02d", g, n);
      Object *c = scene->GetObject(camera, Object::TYPE_CAMERA),
             *d = scene->GetObject(dummy, Object::TYPE_OBJECT);
      if (!c || !d) break;
      stations.push_back({camera, *c->GetWorldPosition(), *d->GetWorldPosition()});
    }
    if (stations.size() == before) break;
  }
  return stations;
}

// Loads the scene at graphics quality 3 with the tour stopped and no figures,
// so that the test places the camera itself. Runs in a child: the figures stay
// in the tests that follow.
int WithStillScene(const std::function<int(CAppUnderTest &, Camera &)> &body) {
  UseUnitsScriptWithoutUnits();
  CAppUnderTest app(kOneShot);
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(3);
  app.LoadScene();
  Camera *active = app.m_pMainScene->GetActiveCamera();
  if (!active) return 12;
  app.m_CameraSequencer = CameraSequencer();
  Camera camera(*active, "CompositionCamera");
  app.m_pMainScene->SetActiveCamera(&camera);
  // Past the loading picture's fade.
  app.m_Clock.SetTime(10.0f);
  const int rc = body(app, camera);
  app.m_pMainScene->SetActiveCamera(nullptr);
  app.DestroyWindowAndDevice();
  return rc;
}

// The pond's object: the water set-up takes it out of the scene's names, so
// it is found among the root's children.
GeomObject *PondObject(Scene *scene) {
  for (Object *child : scene->GetRoot()->GetChildren())
    if (child->GetName() == "Water01" && child->GetType() == Object::TYPE_GEOMETRY)
      return static_cast<GeomObject *>(child);
  return nullptr;
}

std::vector<int> DrawAt(CAppUnderTest &app, Camera &camera, const Station &station, UINT *width,
                        UINT *height) {
  camera.SetPosition(station.eye);
  camera.SetTargetPoint(station.target);
  app.m_pMainScene->GetRoot()->UpdateTransforms();
  camera.UpdateViewMatrix();
  if (FAILED(app.DrawFrame())) return {};
  return ReadGray(app.m_pd3dDevice, width, height);
}

// The share of the frame in its largest flat region: the frame in blocks of
// 8 x 8 pixels, neighbouring blocks joined when their means differ by at most
// two grey levels (so a smooth gradient is one region).
double LargestFlatShare(const std::vector<int> &gray, UINT width, UINT height) {
  const int bw = static_cast<int>(width / 8), bh = static_cast<int>(height / 8);
  std::vector<double> mean(static_cast<size_t>(bw * bh), 0);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sum += gray[(by * 8 + y) * width + bx * 8 + x];
      mean[by * bw + bx] = sum / 64;
    }
  std::vector<int> region(mean.size(), -1);
  size_t largest = 0;
  for (size_t start = 0; start < mean.size(); ++start) {
    if (region[start] >= 0) continue;
    std::vector<size_t> stack{start};
    region[start] = static_cast<int>(start);
    size_t size = 0;
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      ++size;
      const int x = static_cast<int>(at) % bw, y = static_cast<int>(at) / bw;
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto &n : next) {
        if (n[0] < 0 || n[1] < 0 || n[0] >= bw || n[1] >= bh) continue;
        const size_t k = static_cast<size_t>(n[1] * bw + n[0]);
        if (region[k] >= 0 || std::fabs(mean[k] - mean[at]) > 2.0) continue;
        region[k] = static_cast<int>(start);
        stack.push_back(k);
      }
    }
    largest = std::max(largest, size);
  }
  return static_cast<double>(largest) / mean.size();
}

TEST(AppComposition, NoStationOpensOnAFrameMostlyOfOneFlatRegion) {
  const std::string dir = MakeTestDir("composition_flat");
  int rc = RunInChild(dir, [] {
    return WithStillScene([](CAppUnderTest &app, Camera &camera) {
      // The falling snow would break every region up; the scene is judged
      // without it.
      app.m_bSnowfall = false;
      const std::vector<Station> stations = Stations(app.m_pMainScene);
      if (stations.size() < 4) return 20;
      int failed = 0;
      for (const Station &station : stations) {
        UINT width = 0, height = 0;
        const std::vector<int> gray = DrawAt(app, camera, station, &width, &height);
        if (gray.empty()) return 21;
        const double share = LargestFlatShare(gray, width, height);
        std::fprintf(stderr, "%s: largest flat region %.0f %% of the frame\n", station.name.c_str(),
                     share * 100);
        if (share > 0.5) ++failed;
      }
      return failed ? 30 + failed : 0;
    });
  });
  EXPECT_EQ(0, rc) << "stations whose frame is mostly one flat region: " << (rc >= 30 ? rc - 30 : 0);
}

// The camera's view reflected in the water's plane, as the water's own pass
// draws it (upside down, so that the triangles keep their winding; only what
// stands above the water), turned the right way and softened as the water
// softens its reflection.
std::vector<int> DrawMirrored(CAppUnderTest &app, Camera &camera, float waterZ, UINT *width, UINT *height) {
  D3DXPLANE plane;
  const D3DXVECTOR3 point(0, 0, waterZ), normal(0, 0, 1);
  D3DXPlaneFromPointNormal(&plane, &point, &normal);
  camera.SetReflectionPlane(plane);
  camera.SetReflection(true);
  camera.UpdateViewMatrix();
  IDirect3DDevice9 *device = app.m_pd3dDevice;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  camera.Apply();
  app.UpdateSky();
  camera.Apply();
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  device->SetClipPlane(0, plane);
  app.m_pMainScene->Render();
  app.RenderLeaves();
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  device->EndScene();
  camera.SetReflection(false);
  camera.UpdateViewMatrix();
  const std::vector<int> flipped = ReadGray(device, width, height);
  const int w = static_cast<int>(*width), h = static_cast<int>(*height);
  std::vector<int> gray(flipped.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0, n = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int sx = x + dx, sy = h - 1 - (y + dy);
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          sum += flipped[sy * w + sx], ++n;
        }
      gray[y * w + x] = sum / n;
    }
  return gray;
}

// Pixels whose view ray meets the water's plane inside the pond: the pond's
// surface outline (the fan of the water object's first mesh) shrunk toward
// its middle, clear of the banks, and away from the bridge over it.
std::vector<bool> PondPixels(Camera &camera, GeomObject *water, GeomObject *bridge, UINT width, UINT height) {
  D3DXVECTOR3 low(0, 0, 0), high(0, 0, 0);
  if (bridge) GetObjectWorldBox(bridge, &low, &high);
  std::vector<D3DXVECTOR2> outline;
  Mesh *mesh = water->GetMesh(0u);
  const CManagedVertexBufferPtr &buffer = mesh->GetManagedVertexBuffer();
  const uint8_t *bytes = static_cast<const uint8_t *>(buffer->Lock(false));
  for (size_t at = 0; at + 12 <= buffer->GetSize(); at += mesh->GetStride()) {
    const float *p = reinterpret_cast<const float *>(bytes + at);
    if (std::hypot(p[0], p[1]) > 0.01f) outline.emplace_back(p[0] * 0.75f, p[1] * 0.75f);
  }
  const D3DXVECTOR3 centre = *water->GetWorldPosition();
  camera.UpdateViewMatrix();
  const D3DXVECTOR3 eye = *camera.GetWorldPosition();
  std::vector<bool> inside(static_cast<size_t>(width) * height, false);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) {
      const D3DXVECTOR3 ray = camera.ScreenToDirection((x + 0.5f) / width, (y + 0.5f) / height);
      if (ray.z >= -1e-4f) continue;
      const float t = (centre.z - eye.z) / ray.z;
      const float wx = eye.x + ray.x * t, wy = eye.y + ray.y * t;
      if (bridge && wx > low.x - 2 && wx < high.x + 2 && wy > low.y - 2 && wy < high.y + 2) continue;
      const float px = wx - centre.x, py = wy - centre.y;
      bool in = false;
      for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++)
        if ((outline[i].y > py) != (outline[j].y > py) &&
            px < (outline[j].x - outline[i].x) * (py - outline[i].y) / (outline[j].y - outline[i].y) +
                     outline[i].x)
          in = !in;
      inside[y * width + x] = in;
    }
  return inside;
}

double Correlation(const std::vector<int> &a, const std::vector<int> &b, const std::vector<bool> &mask) {
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    ++n, sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
  }
  if (n < 2) return 0;
  const double cov = sab / n - sa / n * sb / n, va = saa / n - sa / n * sa / n,
               vb = sbb / n - sb / n * sb / n;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// From the station that looks across the pond at the house, the water
// mirrors what stands behind it: the pond's pixels follow the scene drawn in
// the water's mirror, and where that mirror shows the lit windows and lamps
// the pond shows them too. With the water switched to its plain texture the
// pond no longer follows the mirrored scene.
TEST(AppComposition, ThePondMirrorsTheLitHouseFromTheStationFacingIt) {
  const std::string dir = MakeTestDir("composition_pond");
  // The measures are taken in the child; its exit code says which failed.
  int rc = RunInChild(dir, [&] {
    return WithStillScene([&](CAppUnderTest &app, Camera &camera) {
      app.m_bSnowfall = false;
      // The open water only: the ice would hide the reflection it covers.
      app.m_IceObjects.clear();
      GeomObject *water = PondObject(app.m_pMainScene);
      if (!app.GetWater() || !water || app.m_iWaterQuality != 2) return 21;
      // The station whose view ray through the middle of the frame meets the
      // pond's water first: the one facing the pond.
      const std::vector<Station> stations = Stations(app.m_pMainScene);
      const D3DXVECTOR3 centre = *water->GetWorldPosition();
      const Station *facing = nullptr;
      float nearest = 1e9f;
      for (const Station &s : stations) {
        D3DXVECTOR3 look = s.target - s.eye;
        D3DXVECTOR3 toPond = centre - s.eye;
        look.z = toPond.z = 0;
        const float along = D3DXVec3Dot(&look, &toPond) / D3DXVec3Length(&look);
        D3DXVECTOR3 across;
        D3DXVec3Cross(&across, &look, &toPond);
        const float off = D3DXVec3Length(&across) / D3DXVec3Length(&look);
        if (along > 0 && off < nearest) nearest = off, facing = &s;
      }
      if (!facing) return 22;
      std::fprintf(stderr, "the station facing the pond: %s\n", facing->name.c_str());
      UINT width = 0, height = 0;
      const std::vector<int> frame = DrawAt(app, camera, *facing, &width, &height);
      if (frame.empty()) return 23;
      const std::vector<int> mirror = DrawMirrored(app, camera, centre.z, &width, &height);
      const std::vector<bool> mask =
          PondPixels(camera, water, app.m_pMainScene->GetGeomObject("Bridge01"), width, height);
      std::vector<int> sorted;
      for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) sorted.push_back(frame[i]);
      const size_t pond = sorted.size();
      if (pond < width * height / 50) return 24;
      std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
      const int median = sorted[sorted.size() / 2];
      // The lights: bright points of the mirrored scene inside the pond.
      size_t shown = 0, lights = 0;
      for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i] && mirror[i] >= 150) {
          ++lights;
          shown += frame[i] >= median + 30;
        }
      const double lightsShown = lights ? static_cast<double>(shown) / lights : 0;
      const double mirrored = Correlation(frame, mirror, mask);
      app.m_iWaterQuality = 0;
      const std::vector<int> withoutReflection = DrawAt(app, camera, *facing, &width, &height);
      const double plain = Correlation(withoutReflection, mirror, mask);
      std::fprintf(
          stderr,
          "pond pixels %zu, correlation with the mirrored scene %.2f (plain water %.2f), %zu lights, "
          "%.0f %% shown\n",
          pond, mirrored, plain, lights, lightsShown * 100);
      if (mirrored <= 0.5) return 30;
      if (mirrored <= plain + 0.3) return 31;
      if (lights < 50) return 32;
      return lightsShown > 0.6 ? 0 : 33;
    });
  });
  // The measures are taken in the child; its exit code says which failed.
  EXPECT_NE(30, rc) << "the pond does not follow the scene mirrored in its plane";
  EXPECT_NE(31, rc) << "the plain water follows the mirrored scene as well as the reflection does";
  EXPECT_NE(32, rc) << "the mirror shows no lit windows or lamps in the pond";
  EXPECT_NE(33, rc) << "the pond does not show the house's lights where the mirror has them";
  EXPECT_EQ(0, rc);
}

}  // namespace
