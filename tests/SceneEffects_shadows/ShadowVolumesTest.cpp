// Shadow boxes: the side planes of a box mesh, which points they contain,
// and the fades of the shadowed objects' own material copies against hand
// values, frame by frame on a clock the test steps.
#include <gtest/gtest.h>

#include <memory>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ShadowVolumes.h"
#include "LogMark.h"
#include "ShadowTestSupport.h"

namespace {

// Elapsed time is whatever the test says.
class StepClock : public CTimer {
 public:
  // Returns the sum of every Step so far.
  double GetTime() override { return m_dTime; }
  // Returns the last step until Step is called again. Calling Update repeatedly therefore advances
  // the fades by the same amount each time.
  double GetElapsedTime() override { return m_dStep; }
  void Step(double seconds) {
    m_dStep = seconds;
    m_dTime += seconds;
  }
  double m_dTime = 0.0, m_dStep = 0.0;
};

// The scene has no device, so only geometry, materials and factors are exercised. "Coat 01" is
// made non-white, with specular and emissive light and a diffuse alpha of 0.5, so that a white
// copy with full alpha stands out from it.
class ShadowVolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pScene = std::make_unique<Scene>(nullptr);
    m_pScene->SetMaterial("Coat 01", new Material("Coat 01"));
    D3DMATERIAL9 colors{};
    colors.Diffuse = {0.8f, 0.6f, 0.4f, 0.5f};
    colors.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    colors.Specular = {0.2f, 0.2f, 0.2f, 1.0f};
    colors.Emissive = {0.1f, 0.1f, 0.1f, 1.0f};
    colors.Power = 8.0f;
    m_pScene->GetMaterial("Coat 01")->SetD3DMaterial(colors);
  }

  // Transforms are updated after every addition, so volume planes and object positions are in
  // world space before any CShadowVolumes reads them.
  GeomObject *AddObject(const ScenePack::GeomObject &message) {
    ScenePack::GeomObject copy = message;
    GeomObject *object = new GeomObject(copy, m_pScene.get());
    EXPECT_TRUE(m_pScene->AddObject(object));
    m_pScene->GetRoot()->UpdateTransforms();
    return object;
  }
  GeomObject *AddBox(const std::string &name, const D3DXVECTOR3 &at, const D3DXVECTOR3 &half,
                     bool sides = true) {
    return AddObject(ShadowTest::Box(name, at, half, sides));
  }
  // A person: a one-quad body in coat material, placed by its own node.
  GeomObject *AddPerson(const std::string &name) {
    // A one-unit quad at the origin in "Coat 01". Its world position is set afterwards with
    // MoveTo.
    GeomObject *body = AddObject(ShadowTest::Quad(name, 1.0f, {0, 0, 0}, "Coat 01"));
    return body;
  }
  // Replaces the local matrix with a pure translation and refreshes world matrices, so the next
  // Update tests containment at the new place.
  void MoveTo(GeomObject *object, const D3DXVECTOR3 &at) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, at.x, at.y, at.z);
    object->SetMatrix(m);
    m_pScene->GetRoot()->UpdateTransforms();
  }

  std::unique_ptr<Scene> m_pScene;
  StepClock m_Clock;
};

}  // namespace

// The side planes are x = 7, x = 13, y = 18 and y = 22. With no top or bottom, height does not
// matter. A point exactly on a plane counts as inside.
TEST_F(ShadowVolumesTest, BoxKeepsItsFourSidePlanesAndContainsWhatStandsBetweenThem) {
  AddBox("Shadow_Box01", {10, 20, 0}, {3, 2, 1});
  CShadowVolumes volumes(m_pScene.get(), &m_Clock);
  ASSERT_TRUE(volumes.AddVolume("Shadow_Box01"));
  CShadowVolume *box = volumes.FindVolume("Shadow_Box01");
  ASSERT_NE(box, nullptr);
  // Top and bottom are dropped, each side's second triangle repeats its plane.
  EXPECT_EQ(box->GetPlanes().size(), 4u);
  EXPECT_EQ(box->GetTriangles().size(), 4u);
  // Adding a box as a volume hides its geometry object.
  EXPECT_FALSE(m_pScene->GetGeomObject("Shadow_Box01")->IsVisible());

  const struct {
    D3DXVECTOR3 p;
    bool inside;
    const char *what;
  } cases[] = {
      {{10, 20, 0}, true, "centre"},
      {{12.9f, 21.9f, 0.5f}, true, "near a corner"},
      {{13, 20, 0}, true, "on a side plane"},
      {{10, 20, 500}, true, "far above: no top"},
      {{10, 20, -500}, true, "far below: no bottom"},
      {{13.1f, 20, 0}, false, "beyond +x"},
      {{6.9f, 20, 0}, false, "beyond -x"},
      {{10, 22.2f, 0}, false, "beyond +y"},
      {{10, 17.5f, 0}, false, "beyond -y"},
      {{0, 0, 0}, false, "the origin"},
  };
  for (const auto &c : cases) EXPECT_EQ(box->Contains(c.p), c.inside) << c.what;
}

TEST_F(ShadowVolumesTest, BadBoxesAreReportedAndShadowNothing) {
  // Box02 has only horizontal faces. Box03 has two box meshes, of half sizes 1 and 2. The name
  // Shadow_Box99 exists nowhere.
  AddBox("Shadow_Box02", {0, 0, 0}, {5, 5, 1}, false);
  ScenePack::GeomObject twoMeshes = ShadowTest::Box("Shadow_Box03", {0, 0, 0}, {1, 1, 1});
  ShadowTest::AddBoxMesh(twoMeshes, {2, 2, 2});
  AddObject(twoMeshes);
  CShadowVolumes volumes(m_pScene.get(), &m_Clock);
  LogMark log;
  EXPECT_FALSE(volumes.AddVolume("Shadow_Box99"));
  EXPECT_EQ(log.Count("Error: trying to add NULL as shadow volume. Volume name: \"Shadow_Box99\""), 1u);

  // Only horizontal faces: no planes, and so no shadow anywhere.
  ASSERT_TRUE(volumes.AddVolume("Shadow_Box02"));
  EXPECT_TRUE(volumes.FindVolume("Shadow_Box02")->GetPlanes().empty());
  EXPECT_FALSE(volumes.FindVolume("Shadow_Box02")->Contains({0, 0, 0}));
  EXPECT_EQ(log.Count("Shadow volume \"Shadow_Box02\" has no side planes"), 1u);

  // Two meshes: a warning, and both meshes' planes are used.
  ASSERT_TRUE(volumes.AddVolume("Shadow_Box03"));
  EXPECT_EQ(log.Count("Warning: Shadow volume \"Shadow_Box03\" must contain one mesh, but it has 2."), 1u);
  EXPECT_EQ(volumes.FindVolume("Shadow_Box03")->GetPlanes().size(), 8u);
  // A point must be inside every plane from both meshes. (1.5, 0, 0) lies inside the larger box
  // but outside the smaller, so it is outside the volume.
  EXPECT_TRUE(volumes.FindVolume("Shadow_Box03")->Contains({0.5f, 0.5f, 0}));
  EXPECT_FALSE(volumes.FindVolume("Shadow_Box03")->Contains({1.5f, 0, 0}));
  // Box02 and Box03 share group 0. The failed Box99 is not counted.
  EXPECT_EQ(volumes.GetGroupCount(), 1);
  EXPECT_EQ(volumes.GetGroup(0).size(), 2u);
}

TEST_F(ShadowVolumesTest, FactorsFadeAtTheirRatesInsideAndOut) {
  AddPerson("Walker");
  CShadowVolumes volumes(m_pScene.get(), &m_Clock);
  volumes.AddShadowedObject("Walker", "Walker");
  CShadowedObject *walker = volumes.FindShadowedObject("Walker");
  ASSERT_NE(walker, nullptr);
  // With a fade time of 0.2 s, the direct factor moves 1 / 0.2 = 5 per second. The ambient factor
  // moves (1 - min) / 0.2, which is 3.5 per second for a minimum of 0.3.
  walker->SetFadeTime(0.2f);
  // Minimum 0.3, fade 0.2 s: ambient at 3.5 per second, direct at 5.
  const float in[][2] = {{0.825f, 0.75f}, {0.65f, 0.5f}, {0.475f, 0.25f}, {0.3f, 0.0f}, {0.3f, 0.0f}};
  for (const auto &expected : in) {
    walker->UpdateFactor(0.05f, 0.3f, true);
    EXPECT_NEAR(walker->GetAmbientFactor(), expected[0], 1e-5f);
    EXPECT_NEAR(walker->GetDirectFactor(), expected[1], 1e-5f);
  }
  // Back out: both climb at 5 per second; ambient is full after 0.14 s.
  const float out[][2] = {{0.55f, 0.25f}, {0.8f, 0.5f}, {1.0f, 0.75f}, {1.0f, 1.0f}};
  for (const auto &expected : out) {
    walker->UpdateFactor(0.05f, 1.0f, false);
    EXPECT_NEAR(walker->GetAmbientFactor(), expected[0], 1e-5f);
    EXPECT_NEAR(walker->GetDirectFactor(), expected[1], 1e-5f);
  }
  // No fade time: the targets are reached in one short frame.
  walker->SetFadeTime(0.0f);
  walker->UpdateFactor(0.001f, 0.3f, true);
  EXPECT_FLOAT_EQ(walker->GetAmbientFactor(), 0.3f);
  EXPECT_FLOAT_EQ(walker->GetDirectFactor(), 0.0f);
  // The factor limit caps the ambient target inside.
  walker->SetFactorLimit(0.1f);
  walker->UpdateFactor(0.001f, 0.3f, true);
  EXPECT_FLOAT_EQ(walker->GetAmbientFactor(), 0.1f);
}

// Each shadowed object gets its own white copy of its material. The fades are written into the
// copy's colours while the scene's "Coat 01" stays untouched.
TEST_F(ShadowVolumesTest, WalkingThroughABoxFadesTheOwnMaterialCopy) {
  AddBox("Shadow_Box01", {0, 0, 0}, {2, 2, 2});
  GeomObject *walker = AddPerson("Walker");
  GeomObject *other = AddPerson("Other");
  CShadowVolumes volumes(m_pScene.get(), &m_Clock);
  ASSERT_TRUE(volumes.AddVolume("Shadow_Box01"));
  volumes.AddShadowedObject("Walker", "Walker");
  volumes.AddShadowedObject("Other", "Other");
  volumes.SetMinFactor(0, 0.3f);
  volumes.SetFadeTime(0, 0.2f);

  // Each object has a copy of its own, numbered one after the other; the
  // copy starts white with no specular or emissive light.
  Material *copy = walker->GetMesh(0u)->GetMaterial();
  Material *otherCopy = other->GetMesh(0u)->GetMaterial();
  ASSERT_NE(copy, m_pScene->GetMaterial("Coat 01"));
  ASSERT_NE(copy, otherCopy);
  const std::string name = copy->GetName(), otherName = otherCopy->GetName();
  // The prefix "Coat 01_ShadVol" is 15 characters long, so substr(15) is the copy's number. Other
  // was added after Walker, so its number is one higher.
  ASSERT_EQ(name.rfind("Coat 01_ShadVol", 0), 0u) << name;
  EXPECT_EQ(std::stoi(otherName.substr(15)), std::stoi(name.substr(15)) + 1) << otherName;
  EXPECT_EQ(m_pScene->GetMaterial(name), copy);
  EXPECT_FLOAT_EQ(copy->GetD3DMaterial().Diffuse.r, 1.0f);
  EXPECT_FLOAT_EQ(copy->GetD3DMaterial().Specular.r, 0.0f);

  MoveTo(walker, {0, 0, 0});
  MoveTo(other, {10, 0, 0});
  for (int frame = 0; frame < 2; ++frame) {
    m_Clock.Step(0.05);
    volumes.Update();
  }
  // Two frames inside: ambient 1 - 2 x 0.175, direct 1 - 2 x 0.25.
  EXPECT_NEAR(copy->GetD3DMaterial().Ambient.r, 0.65f, 1e-5f);
  EXPECT_NEAR(copy->GetD3DMaterial().Diffuse.g, 0.5f, 1e-5f);
  // Diffuse alpha stays 1 even though the source material's alpha is 0.5.
  EXPECT_FLOAT_EQ(copy->GetD3DMaterial().Diffuse.a, 1.0f);
  EXPECT_FLOAT_EQ(volumes.FindShadowedObject("Walker")->GetFadeTime(), 0.2f);
  // The one outside stays at rest.
  EXPECT_FLOAT_EQ(otherCopy->GetD3DMaterial().Ambient.r, 1.0f);
  EXPECT_FLOAT_EQ(volumes.FindShadowedObject("Other")->GetDirectFactor(), 1.0f);

  // At x = 5 the walker is outside the box, whose half size is 2. One 0.05 s step then raises
  // ambient from 0.65 to 0.9 and direct from 0.5 to 0.75.
  MoveTo(walker, {5, 0, 0});
  m_Clock.Step(0.05);
  volumes.Update();
  EXPECT_NEAR(volumes.FindShadowedObject("Walker")->GetAmbientFactor(), 0.9f, 1e-5f);
  EXPECT_NEAR(volumes.FindShadowedObject("Walker")->GetDirectFactor(), 0.75f, 1e-5f);
}

TEST_F(ShadowVolumesTest, MinimumFactorIsClampedAndAGroupWithoutFadeTimeTakesOneSecond) {
  AddBox("Shadow_Box01", {0, 0, 0}, {2, 2, 2});
  AddPerson("Walker");
  // The minimum is clamped to [0, 1]. A minimum of 0.4 gives an ambient rate of 0.6 per second,
  // which reaches 0.4 well within 1.25 s.
  const struct { float minimum, expected; } cases[] = {{1.7f, 1.0f}, {-0.5f, 0.0f}, {0.4f, 0.4f}};
  for (const auto &c : cases) {
    CShadowVolumes volumes(m_pScene.get(), &m_Clock);
    ASSERT_TRUE(volumes.AddVolume("Shadow_Box01"));
    volumes.AddShadowedObject("Walker", "Walker");
    volumes.SetMinFactor(0, c.minimum);
    // No fade time for the group: one second for a full fade.
    m_Clock.Step(0.25);
    volumes.Update();
    CShadowedObject *walker = volumes.FindShadowedObject("Walker");
    EXPECT_FLOAT_EQ(walker->GetFadeTime(), 1.0f) << c.minimum;
    EXPECT_NEAR(walker->GetDirectFactor(), 0.75f, 1e-5f) << c.minimum;
    // The clock is not stepped again, so each of these Updates reuses the 0.25 s step. That makes
    // 1.25 s in all, enough for both factors to reach their targets.
    for (int i = 0; i < 4; ++i) volumes.Update();
    EXPECT_NEAR(walker->GetAmbientFactor(), c.expected, 1e-5f) << c.minimum;
    EXPECT_FLOAT_EQ(walker->GetDirectFactor(), 0.0f) << c.minimum;
  }
}

TEST_F(ShadowVolumesTest, MissingObjectsAreReportedAndSkipped) {
  AddPerson("Walker");
  CShadowVolumes volumes(m_pScene.get(), &m_Clock);
  LogMark log;
  // The first name is the shadowed object and the second is the object whose position is tested.
  // Either one missing rejects the entry.
  volumes.AddShadowedObject("Nobody", "Walker");
  volumes.AddShadowedObject("Walker", "Nowhere");
  EXPECT_EQ(log.Count("Error: trying to add NULL as shadowed object. Object name: \"Nobody\""), 1u);
  EXPECT_EQ(log.Count("Error: trying to add NULL as position object. Object name: \"Nowhere\""), 1u);
  EXPECT_TRUE(volumes.GetShadowedObjects().empty());
  // A rejected entry makes no material copy.
  EXPECT_EQ(m_pScene->GetGeomObject("Walker")->GetMesh(0u)->GetMaterial(), m_pScene->GetMaterial("Coat 01"));
}
