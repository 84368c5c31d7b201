// The grass controller: surfaces and samples found by name, the keys that
// enable pairs and set their density per quality, the wind keys linked to
// every area, quality changes, and the shaders per fog mode.
#include <gtest/gtest.h>

#include <memory>

#include "Engine/Units/Grass.h"
#include "Engine/Units/GrassController.h"
#include "Engine/Units/Surface.h"
#include "GrassTestSupport.h"
#include "LogMark.h"

using namespace GrassTest;

namespace {

class GrassControllerTest : public GrassFixture {
 protected:
  void SetUp() override {
    SetUpScene(false);
    // The real device's caps are passed to every controller these tests build.
    ASSERT_EQ(m_pReal->GetDeviceCaps(&m_Caps), D3D_OK);
    m_pSurface = AddField(*m_pScene, "Grass_Surface01", 10.0f, 0.0f);
    m_pSample = AddTuft(*m_pScene, "Grass_Sample01");
    // A 2 × 2 white picture named after the surface plus _01, the height map of the first surface
    // and sample pair.
    m_Files.Put("Grass_Surface01_01.jpg", GreyBmp(2, 2, {255, 255, 255, 255}));
  }
  // Objects the controller has taken out of the scene's index are no longer the scene's to delete.
  // They are collected through the controller's lists before it is destroyed, then detached from
  // their parents and deleted.
  void TearDown() override {
    std::vector<GeomObject *> taken;
    if (m_pController)
      for (const auto *list : {&m_pController->GetSurfaces(), &m_pController->GetSamples()})
        for (GeomObject *object : *list)
          if (m_pScene->GetGeomObject(object->GetName()) != object) taken.push_back(object);
    m_pController.reset();
    // Objects out of the scene's index are the taker's to delete.
    for (GeomObject *object : taken) {
      if (Object *parent = object->GetParent()) parent->RemoveChild(object);
      delete object;
    }
    GrassFixture::TearDown();
  }

  // GetValue registers the key with the value if it is missing; the assignment sets it as well
  // when the key already existed.
  void Set(const std::string &name, float value) { m_Tuning.GetValue(name, value) = value; }
  float Get(const std::string &name) { return m_Tuning.GetValueRef(name); }
  // The key prefix is "Grass" for generation and wind, and "Ambient.Grass" for the ambient colour.
  void Create(int quality = 0) {
    m_pController =
        std::make_unique<GrassController>(m_pScene, &m_Caps, &m_Tuning, "Grass", quality, "Ambient.Grass");
  }
  void EnablePair(const std::string &surface = "Grass_Surface01",
                  const std::string &sample = "Grass_Sample01") {
    // A pair grows only when its surface is shown and the surface-and-sample key is set.
    Set("Grass.Generation." + surface + ".ShowSurface", 1);
    Set("Grass.Generation." + surface + "." + sample, 1);
  }
  int Tufts(int area) {
    int n = 0;
    // The tufts of an area are the sum of the counts of its sub-areas.
    for (const auto &sub : m_pController->GetArea(area)->GetSubAreas()) n += sub->m_iCount;
    return n;
  }

  D3DCAPS9 m_Caps;
  TuningControl m_Tuning;
  GeomObject *m_pSurface = nullptr;
  GeomObject *m_pSample = nullptr;
  std::unique_ptr<GrassController> m_pController;
};

}  // namespace

TEST_F(GrassControllerTest, WithoutKeysEverySurfaceIsHiddenAndNothingGrows) {
  Create();
  EXPECT_EQ(m_pController->GetAreaCount(), 0);
  // The keys are registered with 0 even though nothing grows.
  EXPECT_TRUE(m_Tuning.HasValue("Grass.Generation.Grass_Surface01.ShowSurface"));
  EXPECT_EQ(Get("Grass.Generation.Grass_Surface01.ShowSurface"), 0.0f);
  EXPECT_EQ(Get("Grass.Generation.Grass_Surface01.Grass_Sample01"), 0.0f);
  // The hidden surface and the sample are both taken out of the scene's index.
  EXPECT_EQ(m_pScene->GetGeomObject("Grass_Surface01"), nullptr);
  EXPECT_FALSE(m_pSurface->IsVisible());
  EXPECT_EQ(m_pScene->GetGeomObject("Grass_Sample01"), nullptr);
  // No quality keys for a pair that is off.
  EXPECT_FALSE(m_Tuning.HasValue("Grass.Generation.Quality0.Grass_Surface01_01.GrassPerCell"));
  // The wind and lighting keys are there with their defaults.
  const std::pair<const char *, float> defaults[] = {
      {"Grass.WaveDistort.X", 1.0f},
      {"Grass.WaveDirX.X", -0.004f},
      {"Grass.WaveDirX.W", 0.008f},
      {"Grass.WaveDirY.W", -0.002f},
      {"Grass.WaveSpeed.Z", 0.3f},
      {"Grass.LightingWaveScale.Y", 0.1f},
      {"Grass.LightingScaleBias.Y", 0.9f},
      {"Grass.LightingScaleBias.W", 0.4f},
      {"Ambient.Grass.B", 0.25f},
      {"Grass.MaxDrawDistance", 1000.0f},
      {"Grass.UseFrustumCulling", 0.0f},
      {"Grass.UseProjectionShadows", 0.0f},
      {"Grass.UseDoublePassRendering", 0.0f},
  };
  for (const auto &[name, value] : defaults) EXPECT_FLOAT_EQ(Get(name), value) << name;
}

TEST_F(GrassControllerTest, AnEnabledPairGrowsWithTheDefaultKeysAndTheLinkedWind) {
  EnablePair();
  Set("Grass.MaxDrawDistance", 250);
  Set("Grass.UseFrustumCulling", 1);
  Create();
  ASSERT_EQ(m_pController->GetAreaCount(), 1);
  GrassArea *area = m_pController->GetArea(0);
  // Defaults: 10 x 10 cells, one tuft per cell, 3 x 3 sub-areas.
  EXPECT_EQ(Tufts(0), 100);
  EXPECT_EQ(area->GetSubAreas().size(), 9u);
  EXPECT_EQ(area->GetParams().m_sHeightMapName, "Grass_Surface01_01.jpg");
  EXPECT_EQ(area->GetParams().m_iMinHeight, 10);
  // TotalScale and MaxScaleDelta are stored as percentages: 100 and 10 become 1.0 and 0.1.
  EXPECT_FLOAT_EQ(area->GetParams().m_fTotalScale, 1.0f);
  EXPECT_FLOAT_EQ(area->GetParams().m_fMaxScaleDelta, 0.1f);
  EXPECT_EQ(m_pScene->GetGeomObject("Grass_Surface01"), m_pSurface);
  EXPECT_EQ(m_pScene->GetGeomObject("Grass_Sample01"), nullptr);
  for (int q = 0; q <= 4; ++q) {
    const std::string base = "Grass.Generation.Quality" + std::to_string(q) + ".Grass_Surface01_01";
    EXPECT_EQ(Get(base + ".GrassPerCell"), 1.0f);
    EXPECT_EQ(Get(base + ".MinHeight"), 10.0f);
    EXPECT_EQ(Get(base + ".TotalScale"), 100.0f);
    EXPECT_EQ(Get(base + ".MaxScaleDelta"), 10.0f);
    EXPECT_EQ(Get(base + ".UseSoftGrass"), 0.0f);
  }
  EXPECT_EQ(Get("Grass.Generation.Grass_Surface01.Subdivisions.WidthSubAreas"), 3.0f);
  EXPECT_EQ(Get("Grass.Generation.Grass_Surface01.Subdivisions.HeightCells"), 10.0f);
  EXPECT_EQ(area->GetWaveDirX(), D3DXVECTOR4(-0.004f, 0.001f, 0.005f, 0.008f));
  EXPECT_EQ(area->GetWaveDistortX(), D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_EQ(area->GetAmbient(), D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f));
  EXPECT_EQ(area->GetMaxDrawDistance(), 250.0f);
  EXPECT_TRUE(area->GetFrustumCulling());
  // An edited key reaches the area through its link.
  float &value = m_Tuning.GetValueRef("Ambient.Grass.G");
  value = 0.75f;
  // OnValueEdited reaches the area through its link and changes only the green component.
  m_Tuning.OnValueEdited(value, "Ambient.Grass.G");
  EXPECT_EQ(area->GetAmbient(), D3DXVECTOR4(0.25f, 0.75f, 0.25f, 0.25f));
}

TEST_F(GrassControllerTest, StoredQualityKeysSetDensityScaleAndSoftness) {
  EnablePair();
  const std::string base = "Grass.Generation.Quality3.Grass_Surface01_01";
  Set(base + ".GrassPerCell", 0.5f);
  Set(base + ".TotalScale", 100);
  Set(base + ".MaxScaleDelta", 250);
  Set(base + ".UseSoftGrass", 1);
  Set("Grass.Generation.Grass_Surface01.Subdivisions.WidthSubAreas", 1.9f);
  Set("Grass.Generation.Grass_Surface01.Subdivisions.HeightSubAreas", 1);
  Create(3);
  ASSERT_EQ(m_pController->GetAreaCount(), 1);
  // 100 cells at 0.5 per cell give 50 tufts.
  EXPECT_EQ(Tufts(0), 50);
  GrassArea *area = m_pController->GetArea(0);
  // A width of 1.9 sub-areas counts as 1, and with a height of 1 that makes one sub-area.
  EXPECT_EQ(area->GetSubAreas().size(), 1u);
  EXPECT_FLOAT_EQ(area->GetParams().m_fTotalScale, 1.0f);
  // 250 % is brought down to 1.0.
  EXPECT_FLOAT_EQ(area->GetParams().m_fMaxScaleDelta, 1.0f);
  EXPECT_TRUE(area->GetSoftGrass());
  // Quality 3's keys, not quality 0's.
  EXPECT_EQ(Get("Grass.Generation.Quality0.Grass_Surface01_01.GrassPerCell"), 1.0f);
}

TEST_F(GrassControllerTest, ACreatedPairWithoutKeysUsesTheFallbackDefaults) {
  m_pController = std::make_unique<GrassController>(m_pScene, &m_Caps);
  // No tuning: the fallback values (3 per cell, min height 30, 20 % delta).
  m_pController->CreateArea(m_pSurface, m_pSample, 2, "Grass_Surface01_01.jpg", 1);
  ASSERT_EQ(m_pController->GetAreaCount(), 1);
  // The fallback density of 3 per cell over 100 cells gives 300 tufts.
  EXPECT_EQ(Tufts(0), 300);
  EXPECT_EQ(m_pController->GetArea(0)->GetParams().m_iMinHeight, 30);
  EXPECT_FLOAT_EQ(m_pController->GetArea(0)->GetParams().m_fMaxScaleDelta, 0.2f);
  // A quality above 4 creates nothing.
  m_pController->CreateArea(m_pSurface, m_pSample, 1, "Grass_Surface01_01.jpg", 5);
  EXPECT_EQ(m_pController->GetAreaCount(), 1);
}

TEST_F(GrassControllerTest, NumberingStopsAtTheFirstGap) {
  // Only numbers 01 and 03 exist, so the lookup stops at the missing 02.
  GeomObject *third = AddField(*m_pScene, "Grass_Surface03", 10.0f, 0.0f);
  Create();
  ASSERT_EQ(m_pController->GetSurfaces().size(), 1u);
  EXPECT_EQ(m_pController->GetSurfaces()[0], m_pSurface);
  EXPECT_EQ(m_pScene->GetGeomObject("Grass_Surface03"), third);
  EXPECT_FALSE(m_Tuning.HasValue("Grass.Generation.Grass_Surface03.ShowSurface"));
}

TEST_F(GrassControllerTest, TwoSamplesShareTheGridButGetTheirOwnAreasAndPictures) {
  AddTuft(*m_pScene, "Grass_Sample02");
  struct Case {
    const char *name;
    bool ownPicture;
    const char *secondPicture;
  } cases[] = {
      {"own picture", true, "Grass_Surface01_02.jpg"},
      {"first sample's picture", false, "Grass_Surface01_01.jpg"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ownPicture)
      m_Files.Put("Grass_Surface01_02.jpg", GreyBmp(2, 2, {255, 255, 255, 255}));
    else
      m_Files.m_Unopenable.insert("Grass_Surface01_02.jpg");
    EnablePair("Grass_Surface01", "Grass_Sample01");
    EnablePair("Grass_Surface01", "Grass_Sample02");
    // The second case rebuilds the same controller with SetQuality(0), so the changed file is read
    // again.
    if (!m_pController)
      Create();
    else
      m_pController->SetQuality(0);
    ASSERT_EQ(m_pController->GetAreaCount(), 2);
    GrassArea *first = m_pController->GetArea(0), *second = m_pController->GetArea(1);
    EXPECT_EQ(first->GetSurface(), second->GetSurface());
    EXPECT_EQ(first->GetParams().m_sHeightMapName, "Grass_Surface01_01.jpg");
    // When the pair's own picture cannot be opened, the second area uses the first sample's
    // picture.
    EXPECT_EQ(second->GetParams().m_sHeightMapName, c.secondPicture);
    EXPECT_EQ(second->GetParams().m_pSample->GetName(), "Grass_Sample02");
    EXPECT_TRUE(m_Tuning.HasValue("Grass.Generation.Quality4.Grass_Surface01_02.MinHeight"));
  }
}

TEST_F(GrassControllerTest, DerivedQualityLevelsInterpolateTheDensityAndCopyTheRest) {
  EnablePair();
  Create();
  const std::string base = "Grass.Generation.Quality";
  Set(base + "0.Grass_Surface01_01.GrassPerCell", 3);
  Set(base + "4.Grass_Surface01_01.GrassPerCell", 5);
  Set(base + "0.Grass_Surface01_01.MinHeight", 42);
  Set(base + "2.Grass_Surface01_01.MinHeight", 7);
  m_pController->DeriveQualityLevels();
  // Density runs linearly from quality 0 to quality 4: 3 + (5 - 3) × q / 4 gives 3.5, 4 and 4.5.
  EXPECT_FLOAT_EQ(Get(base + "1.Grass_Surface01_01.GrassPerCell"), 3.5f);
  EXPECT_FLOAT_EQ(Get(base + "2.Grass_Surface01_01.GrassPerCell"), 4.0f);
  EXPECT_FLOAT_EQ(Get(base + "3.Grass_Surface01_01.GrassPerCell"), 4.5f);
  // The other values are copied from quality 0, so the 7 set for quality 2 is replaced by 42.
  EXPECT_FLOAT_EQ(Get(base + "2.Grass_Surface01_01.MinHeight"), 42.0f);
  EXPECT_FLOAT_EQ(Get(base + "4.Grass_Surface01_01.GrassPerCell"), 5.0f);
}

TEST_F(GrassControllerTest, AQualityChangeRebuildsTheAreasWithTheCurrentWind) {
  EnablePair();
  Set("Grass.Generation.Quality2.Grass_Surface01_01.GrassPerCell", 0.5f);
  Create();
  EXPECT_EQ(Tufts(0), 100);
  Set("Grass.WaveDirX.X", 0.5f);
  Set("Grass.UseFrustumCulling", 1);
  // The rebuild reads the wind and culling keys as they are now, so the edits made since creation
  // take effect.
  m_pController->SetQuality(2);
  ASSERT_EQ(m_pController->GetAreaCount(), 1);
  EXPECT_EQ(m_pController->GetQuality(), 2);
  EXPECT_EQ(Tufts(0), 50);
  EXPECT_FLOAT_EQ(m_pController->GetArea(0)->GetWaveDirX().x, 0.5f);
  EXPECT_TRUE(m_pController->GetArea(0)->GetFrustumCulling());
  EXPECT_EQ(m_pController->GetArea(0)->GetAmbient(), D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f));
  // The lists stay: the surface is not looked up or hidden again.
  EXPECT_EQ(m_pController->GetSurfaces().size(), 1u);
  // A quality of 7 builds no areas, but the surface list stays until Clear.
  m_pController->SetQuality(7);
  EXPECT_EQ(m_pController->GetAreaCount(), 0);
  m_pController->Clear();
  EXPECT_TRUE(m_pController->GetSurfaces().empty());
}

TEST_F(GrassControllerTest, AFailedShaderIsTriedAgainOnlyAfterAFogModeChange) {
  m_pController = std::make_unique<GrassController>(m_pScene, &m_Caps);
  m_Files.Put("GrassFogExp.vsh", "vs_1_1\nnot an instruction\n");
  TFogParams fog;
  fog.m_dwMode = D3DFOG_EXP;
  LogMark mark;
  m_pController->SetFog(fog);
  // While the fog mode stays the same, the failed shader is not assembled again, so the error is
  // logged only once.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(m_pController->GetVertexShader(), nullptr);
    m_pController->SetFog(fog);
  }
  EXPECT_EQ(mark.Count("Failed to assemble shader from file \"GrassFogExp.vsh\""), 1u) << mark.Text();
  fog.m_dwMode = D3DFOG_LINEAR;
  // Linear fog loads its own shader, so all three device objects exist.
  m_pController->SetFog(fog);
  EXPECT_NE(m_pController->GetVertexShader(), nullptr);
  EXPECT_NE(m_pController->GetShadowVertexShader(), nullptr);
  EXPECT_NE(m_pController->GetVertexDeclaration(), nullptr);
  fog.m_dwMode = D3DFOG_EXP;
  // Going back to exponential fog is a change of mode, so assembly is tried again and fails a
  // second time.
  m_pController->SetFog(fog);
  EXPECT_EQ(m_pController->GetVertexShader(), nullptr);
  EXPECT_EQ(mark.Count("Failed to assemble shader from file \"GrassFogExp.vsh\""), 2u);
  EXPECT_EQ(LoadGrassVertexShader("NoSuchGrass.vsh"), nullptr);
  EXPECT_EQ(
      mark.Count("Error while generating grass. Failed to open file with shader \"NoSuchGrass.vsh\". \n"),
      1u);
}
