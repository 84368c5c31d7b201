// The grass in the scene application: the loading sequence leaves it out;
// set up by hand over grass objects put into the main scene, it grows by the
// "Grass." keys, is drawn by the frame step, rebuilt for a new quality and
// released with the objects it took out of the scene.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Units/Grass.h"
#include "Engine/Units/GrassController.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

// A quad object through `corners`, placed at `position`.
GeomObject *AddPlacedQuad(Scene &scene, const std::string &name, const std::vector<D3DXVECTOR3> &corners,
                          const D3DXVECTOR3 &position) {
  GeomObject *object = AddQuadObject(scene, name, corners);
  D3DXMATRIX m, identity;
  D3DXMatrixTranslation(&m, position.x, position.y, position.z);
  object->SetMatrix(m);
  object->UpdateWorldMatrix(*D3DXMatrixIdentity(&identity));
  return object;
}

bool StartAt4(CAppUnderTest &app) {
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return false;
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
  app.LoadScene();
  app.m_pGlobalTimer->SetSpeed(0.04f);
  for (int frame = 0; frame < 3; ++frame) app.DrawFrame();
  return true;
}

// A 2 x 2 white BMP: grass everywhere.
std::string WhiteBmp() {
  std::string out(54 + 16, '\0');
  const uint32_t fields[][2] = {{2, 70}, {10, 54}, {14, 40}, {18, 2}, {22, 2}, {34, 16}};
  out[0] = 'B', out[1] = 'M';
  for (const auto &f : fields)
    for (int i = 0; i < 4; ++i) out[f[0] + i] = static_cast<char>((f[1] >> (8 * i)) & 255);
  out[26] = 1, out[28] = 24;
  for (size_t i = 54; i < out.size(); ++i) out[i] = static_cast<char>(0xFF);
  return out;
}

}  // namespace

TEST(AppGrass, LoadingLeavesGrassOutAndASetUpGrowsDrawsRebuildsAndReleasesIt) {
  const std::string dir = MakeTestDir("grass_setup");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (!StartAt4(app)) return 11;
    if (app.GetGrassController()) return 20;
    if (app.m_TuningControl.HasValue("Grass.MaxDrawDistance")) return 21;

    ListedMemoryStorage files;
    files.Put("Grass_Surface01_01.jpg", WhiteBmp());
    GetMainStorage()->AddStorage(&files, true);
    Camera *camera = app.m_pMainScene->GetActiveCamera();
    if (!camera) return 22;
    const D3DXVECTOR3 eye = *camera->GetWorldPosition();
    const D3DXVECTOR3 at(eye.x - 10, eye.y - 10, eye.z - 5);
    GeomObject *surface = AddPlacedQuad(*app.m_pMainScene, "Grass_Surface01",
                                        {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}}, at);
    GeomObject *sample = AddPlacedQuad(*app.m_pMainScene, "Grass_Sample01",
                                       {{-0.5f, 0, 1}, {0.5f, 0, 1}, {0.5f, 0, 0}, {-0.5f, 0, 0}}, at);
    app.m_TuningControl.GetValue("Grass.Generation.Grass_Surface01.ShowSurface", 1.0f) = 1.0f;
    app.m_TuningControl.GetValue("Grass.Generation.Grass_Surface01.Grass_Sample01", 1.0f) = 1.0f;
    app.m_TuningControl.GetValue("Grass.Generation.Quality2.Grass_Surface01_01.GrassPerCell", 0.5f) = 0.5f;

    app.InitGrass();
    GrassController *grass = app.GetGrassController();
    if (!grass || grass->GetAreaCount() != 1) return 30;
    if (app.m_pMainScene->GetGeomObject("Grass_Sample01") ||
        !app.m_pMainScene->GetGeomObject("Grass_Surface01"))
      return 31;
    if (grass->GetArea(0)->GetParams().m_pSample != sample ||
        grass->GetArea(0)->GetSurfaceName() != "Grass_Surface01")
      return 32;
    if (!app.m_TuningControl.HasValue("Ambient.Grass.R") || !surface->IsVisible()) return 33;

    // The frame step: the scene's fog, then every sub-area is drawn (no
    // frustum culling, all within the default draw distance of 1000).
    app.DrawFrame();
    app.UpdateGrass();
    if (grass->GetArea(0)->GetRenderedSubAreas() != 9) return 40;
    if (grass->GetFog().m_dwMode != app.m_FogParams.m_dwMode) return 41;

    // Quality 2: half a tuft per cell.
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(2);
    app.UpdateGrassQuality();
    if (grass->GetAreaCount() != 1) return 50;
    int tufts = 0;
    for (const auto &sub : grass->GetArea(0)->GetSubAreas()) tufts += sub->m_iCount;
    if (tufts != 50) return 51;

    app.ReleaseGrass();
    if (app.GetGrassController()) return 60;
    GetMainStorage()->RemoveStorage(&files);
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(0, rc);
}
