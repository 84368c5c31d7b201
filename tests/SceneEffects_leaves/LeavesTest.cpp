// The leaves on the generated main scene: the list and its groups, the
// controller taking objects out of the scene, the fog-mode shaders loaded
// once per slot, the gust, and the firs drawn and swaying on the headless
// device; the wave values written into a material's effect, the fog handed
// to leaves drawn by their effects, and the group keys the controller
// registers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectFileParser.h"
#include "Engine/Graphics/EffectVariable.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/SimpleCamera.h"
#include "Engine/SceneEffects/Leaves.h"
#include "Engine/SceneEffects/LeavesController.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/SystemUtils.h"
#include "ForwardingDevice.h"
#include "LogMark.h"
#include "MainSceneOnDevice.h"

namespace {

// Names of a group's objects, in the order the group holds them.
std::vector<std::string> Names(const LeavesGroup &group) {
  std::vector<std::string> names;
  for (GeomObject *object : group.m_Objects) names.push_back(object->GetName());
  return names;
}

// An object taken out of the scene's index is the taker's to delete.
void DeleteRemoved(Object *object) {
  // Detached from its parent before deletion, so the parent no longer lists a deleted child.
  if (Object *parent = object->GetParent()) parent->RemoveChild(object);
  delete object;
}

// Test fogs share colour, density and range and differ in mode; tests override fields where they
// need to.
TFogParams Fog(DWORD mode) {
  TFogParams fog;
  fog.m_dwMode = mode;
  fog.m_dwColor = 0xFF404040;
  fog.m_fDensity = 0.005f;
  fog.m_fStart = 0.0f;
  fog.m_fEnd = 400.0f;
  return fog;
}

class LeavesTest : public MainSceneOnDevice {
 protected:
  void SetUp() override {
    MainSceneOnDevice::SetUp();
    // World transforms are updated here because LookAt reads each object's world position.
    m_pScene->GetRoot()->UpdateTransforms();
  }
  void TearDown() override {
    // The controller goes first, while the scene and device it was built on still exist.
    m_pController.reset();
    MainSceneOnDevice::TearDown();
  }

  // A camera 40 units south of the object, looking at its middle.
  void LookAt(GeomObject *object, float heading = 0.0f) {
    // The target is 6 units above the object along z, the up axis; the eye sits 40 units off
    // horizontally and 2 above: heading 0 gives an offset of (0, -40, 2), heading pi about (0, 40,
    // 2).
    const D3DXVECTOR3 at = *object->GetWorldPosition() + D3DXVECTOR3(0, 0, 6);
    const D3DXVECTOR3 eye = at + D3DXVECTOR3(40.0f * std::sin(heading), -40.0f * std::cos(heading), 2);
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // Field of view 0.9 radians, the window's aspect ratio, near plane 1 and far plane 1000.
    D3DXMatrixPerspectiveFovLH(&projection, 0.9f, static_cast<float>(kWidth) / kHeight, 1.0f, 1000.0f);
    m_Camera.SetEye(eye);
    m_Camera.SetStoredView(view);
    m_Camera.SetProjection(projection);
    m_Camera.Apply();
    m_pScene->SetActiveCamera(&m_Camera);
  }

  // One frame of the controller's leaves over a black background.
  Image Frame(const TFogParams &fog) {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    m_pDevice->BeginScene();
    // The fog is set as the scene's own first, then handed to the controller between PushStates
    // and PopStates, so states the leaves change do not carry into the next frame.
    fog.Apply();
    cache->PushStates();
    m_pController->ApplyFog(fog);
    m_pController->Render();
    cache->PopStates();
    m_pDevice->EndScene();
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pDevice);
    // When the render target cannot be copied the frame is an empty image, which Lit counts as 0.
    Image image = copy ? ReadSurface(copy) : Image();
    if (copy) copy->Release();
    return image;
  }

  static size_t Lit(const Image &image) {
    size_t n = 0;
    // A pixel is lit when red, green and blue sum above 30: the black background sums 0, a grey of
    // 12 per channel sums 36 and counts.
    for (uint32_t c : image.pixels) n += (Red(c) + Green(c) + Blue(c)) > 30;
    return n;
  }
  static size_t Changed(const Image &a, const Image &b) {
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
      n += std::abs(Green(a.pixels[i]) - Green(b.pixels[i])) > 8;
    return n;
  }

  Leaves *AddFir(const char *name = "Fir01") {
    // Made on first use; tests that must set the controller up before adding a fir build it
    // themselves and AddFir reuses it.
    if (!m_pController) m_pController = std::make_unique<LeavesController>(m_pScene);
    Leaves *leaves = m_pController->AddLeaves(name);
    // When AddLeaves fails, null is returned with nothing set.
    if (leaves) {
      leaves->SetLightingScaleBias(D3DXVECTOR4(0, 1, 0.2f, 0));
      leaves->SetWaveDirX(D3DXVECTOR4(-0.004f, 0.021f, 0.025f, 0.048f));
      leaves->SetWaveDirY(D3DXVECTOR4(0.044f, -0.119f, 0.015f, -0.052f));
      // Minimum and maximum wind scale are both 1, so the gust, min + noise * (max - min) as the
      // gust test checks, stays 1 whatever the wind timer reads.
      leaves->SetWindMinScale(1.0f);
      leaves->SetWindMaxScale(1.0f);
    }
    return leaves;
  }

  std::unique_ptr<LeavesController> m_pController;
  CSimpleCamera m_Camera{"LeavesTestCamera"};
};

TEST_F(LeavesTest, BuiltInListGivesOneFirGroupStartingWithTheSevenFirs) {
  std::vector<std::string> lines;
  // Reads the list shipped with the scene and matches its groups against the generated main scene.
  LoadStringList("Leaves.txt", lines);
  const std::vector<LeavesGroup> groups = ParseLeavesList(m_pScene, lines);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].m_sName, "Fir");
  const std::vector<std::string> names = Names(groups[0]);
  ASSERT_GE(names.size(), 7u);
  // The first seven names must be Fir01 to Fir07 in that order; more may follow.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(names[i], "Fir0" + std::to_string(i + 1));
}

TEST_F(LeavesTest, ListLinesMakeGroupsAsWritten) {
  // Each case gives list lines, the expected groups in order as (name, object count), and an error
  // line logged exactly once, or nullptr when the log is not checked. In the third case A and C
  // match nothing and are dropped, the blank line is skipped, and only B with Fir01 remains.
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, size_t>> groups;
    const char *log;
  } cases[] = {
      {{"Fir0[12]"}, {{"", 2}}, nullptr},
      {{"[]", "Fir01"}, {{"", 1}}, nullptr},
      {{"[A]", "[B]", "Fir01", "", "[C]"}, {{"B", 1}}, nullptr},
      {{"[A]", "(", "Fir03"}, {{"A", 1}}, "Error: bad object name pattern \"(\" in the leaves list"},
      // Stacked quantifiers are not a pattern; a lazy one is fine.
      {{"[A]", "Fir0**********", "Fir0[12]*?"}, {{"A", 2}},
       "Error: bad object name pattern \"Fir0**********\" in the leaves list"},
      {{"[A]", "Fir0?+1", "F[*+]?ir03"}, {{"A", 1}}, "Error: bad object name pattern \"Fir0?+1\" in the leaves list"},
      // Back-references are no part of the lists' patterns.
      {{"[A]", "(F)ir0\\1"}, {}, "Error: bad object name pattern \"(F)ir0\\1\" in the leaves list"},
      {{"[A]", "(a|b)*c{3000}", "Fir0{1,255}3"}, {{"A", 1}},
       "Error: bad object name pattern \"(a|b)*c{3000}\" in the leaves list"},
      // An unclosed count is plain text, however long its digits.
      {{"[A]", "Fir0{0,01111111111111111111111111", "Fir0{1}3"}, {{"A", 1}}, nullptr},
      // Nested repeats that a backtracking matcher takes ages over: no match, at once.
      {{"[A]", "(((((((((((((((.*)*)*)*)*)*)*)*)*)*)*)*)*)*)*)*x", "(((Fir0)*)*)*3"}, {{"A", 1}}, nullptr},
      {{"[A]", "Fir01", "Fir01"}, {{"A", 2}}, nullptr},
      {{"[A]", "Fir", "fir01", "Nothing.*"}, {}, nullptr},
      {{"[A]", "Fir01", "[B]", "Fir02", "[Empty]"}, {{"A", 1}, {"B", 1}}, nullptr},
  };
  for (const Case &c : cases) {
    // A fresh mark per case, so each count covers only that case's parse.
    LogMark mark;
    const std::vector<LeavesGroup> groups = ParseLeavesList(m_pScene, c.lines);
    // The first list line is printed to tell failing cases apart.
    ASSERT_EQ(groups.size(), c.groups.size()) << c.lines[0];
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].m_sName, c.groups[i].first);
      EXPECT_EQ(groups[i].m_Objects.size(), c.groups[i].second) << c.lines[0];
    }
    if (c.log) {
      EXPECT_EQ(mark.Count(c.log), 1u) << mark.Text();
    }
  }
}

TEST_F(LeavesTest, AddLeavesTakesTheObjectOutOfTheSceneOnce) {
  m_pController = std::make_unique<LeavesController>(m_pScene);
  GeomObject *fir = m_pScene->GetGeomObject("Fir01");
  ASSERT_NE(fir, nullptr);
  // Render-queue parts before the fir is taken; afterwards the count must drop by one per mesh of
  // the fir.
  const size_t queued = m_pScene->GetRenderQueue().GetPartCount();
  Leaves *leaves = m_pController->AddLeaves("Fir01");
  ASSERT_NE(leaves, nullptr);
  EXPECT_EQ(leaves->GetObject(), fir);
  EXPECT_EQ(leaves->GetName(), "Fir01");
  EXPECT_TRUE(leaves->IsInitialised());
  // The scene no longer finds the fir by name, while the leaves keep the same object.
  EXPECT_EQ(m_pScene->GetGeomObject("Fir01"), nullptr);
  EXPECT_EQ(m_pScene->GetRenderQueue().GetPartCount(), queued - fir->GetNumMeshes());
  EXPECT_EQ(m_pController->FindLeaves("Fir01"), leaves);

  LogMark mark;
  // A second add of Fir01 fails like an unknown name, because the first add removed it from the
  // scene's index.
  EXPECT_EQ(m_pController->AddLeaves("Fir01"), nullptr);
  EXPECT_EQ(m_pController->AddLeaves("NoSuchTree"), nullptr);
  EXPECT_EQ(mark.Count("Error while adding leaves. No object with name \"Fir01\""), 1u);
  EXPECT_EQ(mark.Count("Error while adding leaves. No object with name \"NoSuchTree\""), 1u);

  // A geometry object with no meshes: initialisation fails, both errors are logged together, and
  // the object stays in the scene.
  auto *empty = new GeomObject("Empty01");
  ASSERT_TRUE(m_pScene->AddObject(empty));
  EXPECT_EQ(m_pController->AddLeaves("Empty01"), nullptr);
  EXPECT_EQ(mark.Count("Error while initializing leaves. Leaves object contain 0 meshes. \n"
                       "Error while adding leaves. Failed to init leaves based on object \"Empty01\""),
            1u)
      << mark.Text();
  EXPECT_EQ(m_pScene->GetGeomObject("Empty01"), empty);
  // Only the Fir01 leaves were kept; the failed adds left no entry.
  EXPECT_EQ(m_pController->GetLeavesCount(), 1u);
  // Taken out of the scene's index: the test deletes it.
  m_pController.reset();
  DeleteRemoved(fir);
}

TEST_F(LeavesTest, EachFogModeLoadsItsShaderPairOnceAndDraws) {
  GeomObject *fir = m_pScene->GetGeomObject("Fir01");
  Leaves *leaves = AddFir();
  ASSERT_NE(leaves, nullptr);
  LookAt(fir);
  // Without a shader yet the fir draws with its own vertex format.
  const size_t plain = Lit(Frame(TFogParams()));
  // D3DFOG_NONE is expected to use the linear slot, so four modes load three shader pairs.
  struct Case {
    DWORD mode;
    int slot;
  } cases[] = {{D3DFOG_EXP, LeavesController::SLOT_EXP},
               {D3DFOG_EXP2, LeavesController::SLOT_EXP2},
               {D3DFOG_LINEAR, LeavesController::SLOT_LINEAR},
               {D3DFOG_NONE, LeavesController::SLOT_LINEAR}};
  for (const Case &c : cases) {
    LogMark mark;
    const size_t lit = Lit(Frame(Fog(c.mode)));
    // After a frame in this mode, the slot's shader must be the one the leaves now use.
    IDirect3DVertexShader9 *shader = m_pController->GetSlotShader(c.slot);
    ASSERT_NE(shader, nullptr) << c.mode << mark.Text();
    EXPECT_EQ(leaves->GetVertexShader(), shader);
    // The shadow shader for a slot sits at SLOT_SHADOW plus that slot.
    EXPECT_EQ(leaves->GetShadowVertexShader(),
              m_pController->GetSlotShader(LeavesController::SLOT_SHADOW + c.slot));
    EXPECT_NE(leaves->GetShadowVertexShader(), nullptr);
    // No error may be logged while this mode's pair loads.
    EXPECT_EQ(mark.Text().find("Error"), std::string::npos) << mark.Text();
    // The crown covers about as much of the picture as it does unswayed.
    EXPECT_GT(lit, plain / 2) << "fog mode " << c.mode;
    EXPECT_LT(lit, plain * 2) << "fog mode " << c.mode;
    // The meshes still report their own vertex format after the shader draw.
    for (unsigned i = 0; i < fir->GetNumMeshes(); ++i) EXPECT_TRUE(fir->GetMesh(i)->UsesOwnVertexFormat());
  }
  // Over 2000 lit pixels keeps the bounds above meaningful: with plain at 3000 each mode must
  // light between 1500 and 6000 pixels.
  EXPECT_GT(plain, 2000u);
  // The projection-shadow shader draws the crown too.
  leaves->SetProjectionShadows(true);
  EXPECT_GT(Lit(Frame(Fog(D3DFOG_EXP))), 0u);
  for (unsigned i = 0; i < fir->GetNumMeshes(); ++i) EXPECT_TRUE(fir->GetMesh(i)->UsesOwnVertexFormat());
  m_pController.reset();
  DeleteRemoved(fir);
}

// A device whose vertex shaders cannot be created.
class NoShaderDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *, IDirect3DVertexShader9 **shader) override {
    *shader = nullptr;
    return D3DERR_INVALIDCALL;
  }
};

TEST_F(LeavesTest, AShaderThatFailsIsReportedOnceAndTheFirStillDraws) {
  NoShaderDevice failing(m_pDevice);
  // The device state manager now hands out the failing device, so shader creation goes through it;
  // the real device is put back at the end.
  CDeviceStateManager::GetInstance()->SetDevice(&failing);
  GeomObject *fir = m_pScene->GetGeomObject("Fir01");
  Leaves *leaves = AddFir();
  ASSERT_NE(leaves, nullptr);
  LookAt(fir);
  LogMark mark;
  Image image;
  // Three EXP frames, one LINEAR and one more EXP: a failed slot is not retried in later frames,
  // so EXP and LINEAR give two messages of each kind, not five.
  for (int frame = 0; frame < 3; ++frame) image = Frame(Fog(D3DFOG_EXP));
  Frame(Fog(D3DFOG_LINEAR));
  Frame(Fog(D3DFOG_EXP));
  EXPECT_EQ(mark.Count("Error while initializing leafs. Failed to create vertex shader.\n"), 2u)
      << mark.Text();
  EXPECT_EQ(mark.Count("Failed to create vertex shader with projection shadows.\n"), 2u) << mark.Text();
  EXPECT_TRUE(m_pController->HasSlotFailed(LeavesController::SLOT_EXP));
  // With no shader the leaves still draw, with their own format, as the lit count below shows.
  EXPECT_EQ(leaves->GetVertexShader(), nullptr);
  EXPECT_GT(Lit(image), 2000u);
  CDeviceStateManager::GetInstance()->SetDevice(m_pDevice);
  m_pController.reset();
  DeleteRemoved(fir);
}

TEST_F(LeavesTest, MissingOrBrokenShaderFilesFailWithTheirLines) {
  IDirect3DVertexShader9 *shader = nullptr;
  IDirect3DVertexDeclaration9 *declaration = nullptr;
  LogMark mark;
  // A missing file fails for both loaders, each with its own message.
  EXPECT_FALSE(LoadLeavesVertexShader(&shader, &declaration, "NoSuchLeaves.vsh"));
  EXPECT_FALSE(LoadLeavesShadowVertexShader(&shader, &declaration, "NoSuchLeaves.vsh"));
  // A file that is not shader assembly.
  EXPECT_FALSE(LoadLeavesVertexShader(&shader, &declaration, "Leaves.txt"));
  // The shader pointer stays null after the failures.
  EXPECT_EQ(shader, nullptr);
  EXPECT_EQ(mark.Count("Error while initializing leafs. No file with shader.\n"), 1u);
  EXPECT_EQ(mark.Count("Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n"), 1u);
  EXPECT_EQ(mark.Count("Error while initializing leafs. Failed to assemble shader from file 'Leaves.txt': "),
            1u)
      << mark.Text();
  // Each shipped shader file assembles; the test owns the shader and declaration it gets back and
  // releases both.
  for (const char *name : {"LeavesFogExp.vsh", "LeavesNoLightingFogExp2.vsh", "LeavesFogLinear.vsh"}) {
    ASSERT_TRUE(LoadLeavesVertexShader(&shader, &declaration, name)) << name << mark.Text();
    shader->Release();
    declaration->Release();
  }
}

TEST_F(LeavesTest, GustScalesTheWaveWeightsBetweenMinAndMax) {
  // Leaves made without an object, only to exercise the wind arithmetic.
  Leaves leaves(nullptr);
  // Wave weights of 2, 3 and 4 for x, y and z; after UpdateWind each is multiplied by the gust.
  leaves.SetWaveDistort(2.0f, 3.0f, 4.0f);
  // The gust is min + noise * (max - min), the noise sampled at frequency * time on all three
  // axes: 0 * 37 samples at 0; 0.2 * 9.5 samples at 1.9, giving 0.6 + noise * 0.4; with min and
  // max both 0.7 the gust is 0.7 whatever the noise.
  struct Case {
    float frequency, minScale, maxScale, time, gust;
  } cases[] = {
      {0.0f, 0.1f, 0.5f, 37.0f, 0.1f + PerlinNoise(0, 0, 0) * 0.4f},
      {3.0f, 0.7f, 0.7f, 12.25f, 0.7f},
      {0.2f, 0.6f, 1.0f, 9.5f, 0.6f + PerlinNoise(1.9f, 1.9f, 1.9f) * 0.4f},
  };
  for (const Case &c : cases) {
    leaves.SetWindChangeFrequency(c.frequency);
    leaves.SetWindMinScale(c.minScale);
    leaves.SetWindMaxScale(c.maxScale);
    leaves.GetWindTimer().SetTime(c.time);
    leaves.UpdateWind();
    // One component of each distort vector is checked: x of X, w of Y, z of Z.
    EXPECT_NEAR(leaves.GetCurrentDistortX().x, 2.0f * c.gust, 1e-4f) << c.frequency;
    EXPECT_NEAR(leaves.GetCurrentDistortY().w, 3.0f * c.gust, 1e-4f) << c.frequency;
    EXPECT_NEAR(leaves.GetCurrentDistortZ().z, 4.0f * c.gust, 1e-4f) << c.frequency;
  }
}

TEST_F(LeavesTest, CrownSwaysWithTheWindTimeButNotWithoutWaveWeights) {
  GeomObject *fir = m_pScene->GetGeomObject("Fir02");
  Leaves *leaves = AddFir("Fir02");
  ASSERT_NE(leaves, nullptr);
  LookAt(fir);
  leaves->SetWaveSpeed(D3DXVECTOR4(0.3f, 0.4f, 0.5f, 0.6f));
  // Sets the wind time and renders one frame, so pictures at two times can be compared.
  auto at = [&](float time) {
    leaves->GetWindTimer().SetTime(time);
    return Frame(Fog(D3DFOG_EXP));
  };
  // Still air: the same picture at any time.
  EXPECT_EQ(Changed(at(1.0f), at(2.5f)), 0u);
  // With wave weights set, frames at times 1.0 and 2.5 must differ in the green of over 200
  // pixels.
  leaves->SetWaveDistort(1.5f, 1.5f, 0.5f);
  const Image a = at(1.0f), b = at(2.5f);
  EXPECT_GT(Changed(a, b), 200u);
  // The tip of a bough (v = 0) moves; the whole crown stays in place.
  EXPECT_GT(Lit(b), Lit(a) / 2);
  // Facing away, nothing is drawn.
  LookAt(fir, 3.14159f);
  leaves->SetWaveDistort(0, 0, 0);
  // The eye moves 60 units north of the fir and 8 up and looks further north, putting the fir
  // behind it; the projection from LookAt is kept.
  m_Camera.SetEye(*fir->GetWorldPosition() + D3DXVECTOR3(0, 60, 8));
  D3DXMATRIX view;
  const D3DXVECTOR3 eye = *fir->GetWorldPosition() + D3DXVECTOR3(0, 60, 8),
                    away = eye + D3DXVECTOR3(0, 10, 0), up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &eye, &away, &up);
  m_Camera.SetStoredView(view);
  m_Camera.Apply();
  // The leaves report themselves out of view, and the frame lights no pixel.
  EXPECT_FALSE(leaves->IsInView());
  EXPECT_EQ(Lit(Frame(Fog(D3DFOG_EXP))), 0u);
  m_pController.reset();
  DeleteRemoved(fir);
}

TEST_F(LeavesTest, RenderDrawsTheFarthestFirst) {
  // The camera is placed 40 units from Fir03 below; the test expects Fir06 to sort as the farther
  // one.
  GeomObject *near = m_pScene->GetGeomObject("Fir03");
  GeomObject *far = m_pScene->GetGeomObject("Fir06");
  ASSERT_TRUE(near && far);
  ASSERT_NE(AddFir("Fir03"), nullptr);
  ASSERT_NE(AddFir("Fir06"), nullptr);
  LookAt(near);
  // Rendering sorts the controller's list: afterwards the far fir is at index 0 with the smaller
  // key, and index 2 is past the end and gives null.
  Frame(Fog(D3DFOG_EXP));
  EXPECT_EQ(m_pController->GetLeaves(0)->GetObject(), far);
  EXPECT_EQ(m_pController->GetLeaves(1)->GetObject(), near);
  EXPECT_LT(m_pController->GetLeaves(0)->m_fKey, m_pController->GetLeaves(1)->m_fKey);
  EXPECT_EQ(m_pController->GetLeaves(2), nullptr);
  m_pController.reset();
  DeleteRemoved(near);
  DeleteRemoved(far);
}

// An effect whose technique declares the six wave values (as constants of a
// vertex shader's registers c11 to c16).
const char kWaveEffect[] =
    "<Effect><Name>LeavesWaveTest</Name><Technique><Name>Wave</Name><Pass>"
    "<VertexShaderConstant Type=\"Float4\" Register=\"11\" Value=\"Variable:waveDistortx\"/>"
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:waveDistorty\"/>"
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:waveDistortz\"/>"
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:waveDirx\"/>"
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:waveDiry\"/>"
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:waveSpeed\"/>"
    "</Pass></Technique></Effect>";

::testing::AssertionResult VectorNear(const D3DXVECTOR4 &actual, const D3DXVECTOR4 &expected) {
  // Each of the four components must be within 1e-5 of the expected one; on failure both vectors
  // are printed.
  const float d[4] = {actual.x - expected.x, actual.y - expected.y, actual.z - expected.z,
                      actual.w - expected.w};
  for (float v : d)
    if (std::fabs(v) > 1e-5f)
      return ::testing::AssertionFailure()
             << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") is not ("
             << expected.x << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
  return ::testing::AssertionSuccess();
}

D3DXVECTOR4 Scaled(const D3DXVECTOR4 &v, float s) { return D3DXVECTOR4(v.x * s, v.y * s, v.z * s, v.w * s); }

// Drawn by its material's effect, a fir gives that effect its current wave
// weights (the gust applied), its wave directions scaled by the wave
// frequency and its wave speeds.
TEST_F(LeavesTest, EffectPathWritesTheWaveValuesIntoTheMaterialsEffect) {
  GeomObject *fir = m_pScene->GetGeomObject("Fir04");
  Leaves *leaves = AddFir("Fir04");
  ASSERT_NE(leaves, nullptr);
  LookAt(fir);
  std::vector<Technique *> techniques;
  for (unsigned i = 0; i < fir->GetNumMeshes(); ++i) {
    Material *material = fir->GetMesh(i)->GetMaterial();
    ASSERT_NE(material, nullptr);
    material->GetTechnique();  // settles the scene's own choice first
    Effect wave;
    EffectFileParser parser;
    // The length leaves out the array's terminating zero.
    ASSERT_TRUE(parser.ParseText(kWaveEffect, sizeof(kWaveEffect) - 1, &wave));
    // The parsed wave effect is assigned over the material's effect, and SelectTechnique then
    // picks its technique again.
    material->GetMaterialEffect().GetEffect() = wave;
    material->GetMaterialEffect().SelectTechnique();
    Technique *technique = material->GetTechnique();
    // The chosen technique must declare the wave variables the controller writes.
    ASSERT_TRUE(technique && technique->HasVariable("waveDistortx"));
    techniques.push_back(technique);
  }
  m_pController->SetUseEffect(true);
  leaves->SetWaveDistort(1.5f, 2.0f, 0.5f);
  // Minimum and maximum scale both 0.8, so the gust is 0.8.
  leaves->SetWindMinScale(0.8f);
  leaves->SetWindMaxScale(0.8f);
  leaves->SetWaveFrequency(3.0f);
  leaves->SetWaveSpeed(D3DXVECTOR4(0.3f, 0.4f, 0.5f, 0.6f));
  LogMark mark;
  Frame(Fog(D3DFOG_EXP));
  EXPECT_EQ(mark.Text().find("Error"), std::string::npos) << mark.Text();
  // Wave weights 1.5, 2 and 0.5 times the gust 0.8 give 1.2, 1.6 and 0.4 in every component;
  // directions are scaled by the wave frequency 3; speeds pass unchanged.
  const D3DXVECTOR4 expected[6] = {D3DXVECTOR4(1.2f, 1.2f, 1.2f, 1.2f), D3DXVECTOR4(1.6f, 1.6f, 1.6f, 1.6f),
                                   D3DXVECTOR4(0.4f, 0.4f, 0.4f, 0.4f), Scaled(leaves->GetWaveDirX(), 3.0f),
                                   Scaled(leaves->GetWaveDirY(), 3.0f), D3DXVECTOR4(0.3f, 0.4f, 0.5f, 0.6f)};
  const char *const names[6] = {"waveDistortx", "waveDistorty", "waveDistortz",
                                "waveDirx",     "waveDiry",     "waveSpeed"};
  // Every mesh's technique must hold all six values.
  for (Technique *technique : techniques)
    for (int k = 0; k < 6; ++k)
      EXPECT_TRUE(VectorNear(*technique->GetVariable(names[k])->GetVector(), expected[k])) << names[k];
  m_pController.reset();
  DeleteRemoved(fir);
}

// The fog states each draw call of a fir ran with.
class FogStatesDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                 UINT vertices, UINT start, UINT count) override {
    // The fog states are read from the real device at each indexed draw.
    DWORD enable = 0, colour = 0, density = 0;
    Real()->GetRenderState(D3DRS_FOGENABLE, &enable);
    Real()->GetRenderState(D3DRS_FOGCOLOR, &colour);
    Real()->GetRenderState(D3DRS_FOGDENSITY, &density);
    float d;
    // The density render state holds the float's bits, so they are copied rather than converted.
    std::memcpy(&d, &density, 4);
    draws.push_back({enable, colour, d});
    // The draw itself still reaches the real device.
    return ForwardingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
  }
  struct Draw {
    DWORD enable, colour;
    float density;
  };
  std::vector<Draw> draws;
};

// Leaves drawn by their effects take the fog the controller is given through
// their object's fog overrides, and load no wave shaders.
TEST_F(LeavesTest, FogReachesLeavesDrawnByTheirEffects) {
  FogStatesDevice device(m_pDevice);
  CDeviceStateManager::GetInstance()->SetDevice(&device);
  GeomObject *fir = m_pScene->GetGeomObject("Fir05");
  m_pController = std::make_unique<LeavesController>(m_pScene);
  m_pController->SetUseEffect(true);
  Leaves *leaves = AddFir("Fir05");
  ASSERT_NE(leaves, nullptr);
  LookAt(fir);
  // Each fog gives the mode, colour and density handed to the controller and the fog-enable state
  // every draw must see: on for EXP2 and LINEAR, off for NONE.
  const struct {
    DWORD mode, colour;
    float density;
    DWORD enable;
  } fogs[] = {{D3DFOG_EXP2, 0xFF405060, 0.02f, TRUE},
              {D3DFOG_NONE, 0xFF102030, 0.5f, FALSE},
              {D3DFOG_LINEAR, 0xFFA0B0C0, 0.125f, TRUE}};
  for (const auto &f : fogs) {
    TFogParams fog = Fog(f.mode);
    fog.m_dwColor = f.colour;
    fog.m_fDensity = f.density;
    // The scene's fog says otherwise; the controller is given `fog`.
    TFogParams other = Fog(f.enable ? D3DFOG_NONE : D3DFOG_EXP);
    other.m_dwColor = 0xFFFFFFFF;
    other.m_fDensity = 0.75f;
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    device.draws.clear();
    m_pDevice->BeginScene();
    other.Apply();
    cache->PushStates();
    m_pController->ApplyFog(fog);
    m_pController->Render();
    cache->PopStates();
    m_pDevice->EndScene();
    // At least one draw must be seen, or the checks below would pass with nothing checked.
    ASSERT_FALSE(device.draws.empty()) << "fog mode " << f.mode;
    for (const FogStatesDevice::Draw &draw : device.draws) {
      EXPECT_EQ(draw.enable, f.enable) << "fog mode " << f.mode;
      EXPECT_EQ(draw.colour, f.colour) << "fog mode " << f.mode;
      EXPECT_FLOAT_EQ(draw.density, f.density) << "fog mode " << f.mode;
    }
  }
  // The effect path loaded no wave shader: neither the leaves nor the linear slot has one.
  EXPECT_EQ(leaves->GetVertexShader(), nullptr);
  EXPECT_EQ(m_pController->GetSlotShader(LeavesController::SLOT_LINEAR), nullptr);
  m_pController.reset();
  CDeviceStateManager::GetInstance()->SetDevice(m_pDevice);
  DeleteRemoved(fir);
}

// Built with a tuning control, the controller creates every group key with
// its default and each fir's ambient keys, and binds them: each fir takes the
// values at once and follows them when they change.
TEST_F(LeavesTest, TheControllersKeysAreRegisteredAndDriveEachFir) {
  TuningControl tuning;
  // Built from the Leaves.txt list under the name Leaves, so the group keys are named Leaves.Fir.
  // plus the setting.
  m_pController = std::make_unique<LeavesController>(m_pScene, &tuning, "Leaves", "Leaves.txt");
  ASSERT_GE(m_pController->GetLeavesCount(), 7u);
  using Get = std::function<float(const Leaves &)>;
  const std::string group = "Leaves.Fir.";
  const struct {
    std::string key;
    float fallback;
    Get get;
  } keys[] = {
      {group + "WaveFrequency", 0.02f, [](const Leaves &l) { return l.GetWaveFrequency(); }},
      {group + "Wind.ChangeFrequency", 1.0f, [](const Leaves &l) { return l.GetWindChangeFrequency(); }},
      {group + "Wind.MaxScale", 0.5f, [](const Leaves &l) { return l.GetWindMaxScale(); }},
      {group + "Wind.MinScale", 0.1f, [](const Leaves &l) { return l.GetWindMinScale(); }},
      {group + "WaveDistort.X", 1.0f, [](const Leaves &l) { return l.GetWaveDistortX().w; }},
      {group + "WaveDistort.Y", 1.0f, [](const Leaves &l) { return l.GetWaveDistortY().x; }},
      {group + "WaveDistort.Z", 1.0f, [](const Leaves &l) { return l.GetWaveDistortZ().y; }},
      {group + "WaveDirX.X", -0.004f, [](const Leaves &l) { return l.GetWaveDirX().x; }},
      {group + "WaveDirX.W", 0.008f, [](const Leaves &l) { return l.GetWaveDirX().w; }},
      {group + "WaveDirY.Y", 0.001f, [](const Leaves &l) { return l.GetWaveDirY().y; }},
      {group + "WaveDirY.W", -0.002f, [](const Leaves &l) { return l.GetWaveDirY().w; }},
      {group + "WaveSpeed.Z", 0.3f, [](const Leaves &l) { return l.GetWaveSpeed().z; }},
      {group + "LightingWaveScale.X", 0.1f, [](const Leaves &l) { return l.GetLightingWaveScale().x; }},
      {group + "LightingScaleBias.X", 0.5f, [](const Leaves &l) { return l.GetLightingScaleBias().x; }},
      {group + "LightingScaleBias.Y", 0.9f, [](const Leaves &l) { return l.GetLightingScaleBias().y; }},
      {group + "LightingScaleBias.W", 0.4f, [](const Leaves &l) { return l.GetLightingScaleBias().w; }},
  };
  // The taken objects are gathered while the controller exists, so they can be deleted after it is
  // reset.
  std::vector<GeomObject *> taken;
  for (size_t i = 0; i < m_pController->GetLeavesCount(); ++i)
    taken.push_back(m_pController->GetLeaves(i)->GetObject());
  for (const auto &k : keys) {
    SCOPED_TRACE(k.key);
    ASSERT_TRUE(tuning.HasValue(k.key));
    // Each key starts at its default, and every fir already carries that value.
    EXPECT_FLOAT_EQ(tuning.GetValue(k.key, 0.0f), k.fallback);
    for (size_t i = 0; i < m_pController->GetLeavesCount(); ++i)
      EXPECT_FLOAT_EQ(k.get(*m_pController->GetLeaves(i)), k.fallback);
    // The value is written through the reference GetValue returns; NotifyLinks then passes it on,
    // and all firs must read 0.75.
    tuning.GetValue(k.key, 0.0f) = 0.75f;
    tuning.NotifyLinks(k.key);
    for (size_t i = 0; i < m_pController->GetLeavesCount(); ++i)
      EXPECT_FLOAT_EQ(k.get(*m_pController->GetLeaves(i)), 0.75f);
  }
  // The ambient keys are each fir's own: (R, G, B, B).
  Leaves *first = m_pController->FindLeaves("Fir01"), *second = m_pController->FindLeaves("Fir02");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(VectorNear(first->GetAmbient(), D3DXVECTOR4(1, 1, 1, 1)));
  // G and B change but only B is notified; the expected ambient still carries the new G, and B
  // fills both z and w.
  tuning.GetValue("Ambient.Leaves.Fir01.G", 0.0f) = 0.5f;
  tuning.GetValue("Ambient.Leaves.Fir01.B", 0.0f) = 0.25f;
  tuning.NotifyLinks("Ambient.Leaves.Fir01.B");
  EXPECT_TRUE(VectorNear(first->GetAmbient(), D3DXVECTOR4(1.0f, 0.5f, 0.25f, 0.25f)));
  // Fir02's keys are separate, so its ambient stays at (1, 1, 1, 1).
  EXPECT_TRUE(VectorNear(second->GetAmbient(), D3DXVECTOR4(1, 1, 1, 1)));
  m_pController.reset();
  for (GeomObject *object : taken) DeleteRemoved(object);
}

}  // namespace
