// The starry sky on the headless device with the program's effects and the
// generated sky packs: star quads sized by magnitude, the tuning rules, the
// sky turned so the observer's zenith is straight up at every latitude, the
// stars twinkling with the frame time, the moon standing where the stars say
// and lit from the Sun, and the steps that go on without their objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/SkyTime.h"
#include "Engine/SceneEffects/StarrySky.h"
#include "Engine/Utils/Storage.h"
#include "D3D9TestSupport.h"
#include "HeadlessDevice.h"
#include "ListedMemoryStorage.h"
#include "LogMark.h"
#include "SkyTestSupport.h"
#include "platform/d3d9_test.h"

namespace {

const int64_t kDebugDate = 1659317725;  // 2022-08-01 01:35:25 UTC
const float kEpochSiderealTime = 280.46061837f;

std::string Catalogue(const std::vector<TStarRecord> &stars) {
  std::string bytes;
  for (const TStarRecord &star : stars) AppendStarRecord(bytes, star);
  return bytes;
}

TStarRecord Star(float ra, float dec, float magnitude, uint32_t color = 0x00FFFFFF) {
  TStarRecord star;
  star.rightAscension = ra;
  star.declination = dec;
  star.magnitude = magnitude;
  star.color = color;
  return star;
}

// Right ascension and declination of a scene direction, read back through
// the sky matrix into the catalogue's frame.
void SceneToCatalogue(const D3DXMATRIX &sky, const D3DXVECTOR3 &scene, double &ra, double &dec) {
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &sky);
  D3DXVECTOR3 v;
  D3DXVec3TransformNormal(&v, &scene, &inverse);
  D3DXVec3Normalize(&v, &v);
  dec = std::asin(v.z) * 180 / M_PI;
  ra = std::atan2(v.x, -v.y) * 180 / M_PI + kEpochSiderealTime;
}

double AngleGap(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return std::fabs(d);
}

class StarrySkyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformD3D9ForceHeadless(true);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(CreateHeadlessDevice(m_pD3D, 320, 240, pp, &m_pDevice), D3D_OK);
    CDeviceStateManager::GetInstance()->SetDevice(m_pDevice);
    GetMainStorage()->AddStorage(&m_Files, true);
  }

  void TearDown() override {
    m_pSky.reset();
    delete m_pScene;
    GetMainStorage()->RemoveStorage(&m_Files);
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
    if (m_pDevice) m_pDevice->Release();
    if (m_pD3D) m_pD3D->Release();
    PlatformD3D9ForceHeadless(false);
  }

  // The sky over a scene holding the given packs.
  void MakeSky(std::vector<const char *> packs = {"Planets.SSS", "Space.SSS"}) {
    m_pScene = new Scene(m_pDevice);
    for (const char *pack : packs) ASSERT_TRUE(m_pScene->Load(pack)) << pack;
    m_pSky = std::make_unique<CStarrySky>();
    m_pSky->RegisterTuning(m_Tuning);
  }

  void Set(const std::string &key, float value) {
    m_Tuning.GetValueRef(key) = value;
    m_Tuning.NotifyLinks(key);
  }

  const CStarrySky::TStarVertex *Vertices() {
    return static_cast<const CStarrySky::TStarVertex *>(m_pSky->GetVertexBuffer()->Lock(false));
  }

  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pDevice = nullptr;
  ListedMemoryStorage m_Files;
  Scene *m_pScene = nullptr;
  TuningControl m_Tuning;
  std::unique_ptr<CStarrySky> m_pSky;
};

TEST_F(StarrySkyTest, StarsBecomeQuadsSizedByMagnitude) {
  m_Files.Put("stars.bin", Catalogue({Star(10, 20, -1, 0x00102030), Star(100, -30, 2), Star(200, 89.5f, 5),
                                      Star(300, 0, 9)}));
  MakeSky();
  Set("StarrySky.Stars.EarthMode.MinVisibleMagnitude", 5);
  Set("StarrySky.Stars.EarthMode.MinVisibleScale", 0.5f);
  Set("StarrySky.Stars.EarthMode.MaxVisibleScale", 2);
  Set("StarrySky.ScalePowerFactor", 1);
  m_pSky->Init(m_pScene);
  ASSERT_EQ(4u, m_pSky->GetStars().size());
  ASSERT_EQ(3u, m_pSky->GetVisibleStarCount());
  ASSERT_EQ(12u, m_pSky->GetVertexCount());

  struct Expected {
    float ra, dec, side;
  } expected[] = {{10, 20, 2000}, {100, -30, 1250}, {200, 89.5f, 500}};
  const CStarrySky::TStarVertex *v = Vertices();
  for (int k = 0; k < 3; ++k) {
    const CStarrySky::TStarVertex *q = v + 4 * k;
    D3DXVECTOR3 corner[4];
    for (int i = 0; i < 4; ++i) corner[i] = D3DXVECTOR3(q[i].x, q[i].y, q[i].z);
    const D3DXVECTOR3 centre = (corner[0] + corner[1] + corner[2] + corner[3]) / 4.0f;
    const D3DXVECTOR3 place =
        SkyDirectionFromAngles(expected[k].dec, expected[k].ra - kEpochSiderealTime) * 300000.0f;
    D3DXVECTOR3 gap = centre - place;
    EXPECT_LT(D3DXVec3Length(&gap), 1.0f) << k;
    D3DXVECTOR3 up = corner[1] - corner[0], across = corner[2] - corner[1];
    EXPECT_NEAR(expected[k].side, D3DXVec3Length(&up), 0.5f) << k;
    EXPECT_NEAR(expected[k].side, D3DXVec3Length(&across), 0.5f) << k;
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &place);
    EXPECT_NEAR(0.0f, D3DXVec3Dot(&up, &n), 0.5f) << k;
    EXPECT_NEAR(0.0f, D3DXVec3Dot(&across, &n), 0.5f) << k;
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(uv[i][0], q[i].u);
      EXPECT_EQ(uv[i][1], q[i].v);
      EXPECT_EQ(q[0].phase1, q[i].phase1);
      EXPECT_EQ(q[0].phase2, q[i].phase2);
      EXPECT_EQ(q[0].color, q[i].color);
    }
    EXPECT_TRUE(q[0].phase1 >= 0 && q[0].phase1 <= 3.1416f);
  }
  EXPECT_EQ(0x00102030u, v[0].color & 0x00FFFFFFu);
  const uint32_t *indices = static_cast<const uint32_t *>(m_pSky->GetIndexBuffer()->Lock(false));
  const uint32_t quad[6] = {8, 9, 10, 10, 11, 8};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(quad[i], indices[12 + i]);
}

TEST_F(StarrySkyTest, EquallyBrightStarsTakeTheLargestSize) {
  m_Files.Put("stars.bin", Catalogue({Star(10, 20, 4), Star(50, 40, 4), Star(90, -60, 4)}));
  MakeSky();
  Set("StarrySky.Stars.EarthMode.MinVisibleMagnitude", 4);
  Set("StarrySky.Stars.EarthMode.MaxVisibleScale", 3);
  m_pSky->Init(m_pScene);
  ASSERT_EQ(3u, m_pSky->GetVisibleStarCount());
  const CStarrySky::TStarVertex *v = Vertices();
  for (int k = 0; k < 3; ++k) {
    D3DXVECTOR3 side(v[4 * k + 1].x - v[4 * k].x, v[4 * k + 1].y - v[4 * k].y, v[4 * k + 1].z - v[4 * k].z);
    EXPECT_NEAR(3000.0f, D3DXVec3Length(&side), 0.5f) << k;
  }
}

TEST_F(StarrySkyTest, ScaleLimitsAreClampedAndOnlySomeKeysRebuild) {
  m_Files.Put("stars.bin", Catalogue({Star(10, 20, 1), Star(50, 40, 3)}));
  MakeSky();
  m_pSky->Init(m_pScene);
  Set("StarrySky.Stars.EarthMode.MaxVisibleScale", -3);
  EXPECT_EQ(0.0f, m_pSky->m_fMaxVisibleScale);
  EXPECT_EQ(0.0f, m_pSky->m_fMinVisibleScale);
  Set("StarrySky.Stars.EarthMode.MaxVisibleScale", 1);
  Set("StarrySky.Stars.EarthMode.MinVisibleScale", 5);
  EXPECT_EQ(1.0f, m_pSky->m_fMinVisibleScale);

  struct Change {
    const char *key;
    float value;
    bool rebuilds;
  } changes[] = {
      {"StarrySky.Stars.EarthMode.MinVisibleScale", 0.25f, false},
      {"StarrySky.Stars.EarthMode.MaxVisibleScale", 4, false},
      {"StarrySky.Stars.TwinkleSpeed", 3, false},
      {"StarrySky.ScalePowerFactor", 2, true},
      {"StarrySky.ScalePowerFactor", 2, false},
      {"StarrySky.Stars.TwinkleAmbient", 0.25f, true},
      {"StarrySky.Stars.EarthMode.AlphaEnd", 0.5f, true},
      {"StarrySky.Stars.EarthMode.MinVisibleMagnitude", 2, true},
  };
  for (const Change &c : changes) {
    const CManagedVertexBufferPtr before = m_pSky->GetVertexBuffer();
    Set(c.key, c.value);
    EXPECT_EQ(c.rebuilds, m_pSky->GetVertexBuffer() != before) << c.key << " " << c.value;
  }
  EXPECT_EQ(1u, m_pSky->GetVisibleStarCount());
}

TEST_F(StarrySkyTest, TheObserversZenithIsStraightUpAtEveryLatitude) {
  m_Files.Put("stars.bin", Catalogue({Star(10, 20, 1)}));
  MakeSky({"Space.SSS"});
  m_pSky->Init(m_pScene);
  FixedSkyDate date(kDebugDate);
  const double jd = JulianDateOfUnixSeconds(kDebugDate);
  for (float latitude : {65.0105f, 0.0f, -33.9f, 90.0f, -90.0f, 89.9999f, -0.0001f}) {
    for (float longitude : {-110.2428f, 0.0f, 170.0f}) {
      Set("StarrySky.GeoLocation.Latitude", latitude);
      Set("StarrySky.GeoLocation.Longitude", longitude);
      m_pSky->UpdateSkyRotation(0.0f);
      const D3DXMATRIX &sky = m_pSky->GetSkyMatrix();
      for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(sky[i])) << latitude << " " << longitude;
      // A star at the local sidereal time and the latitude stands overhead.
      const float ra = static_cast<float>(LinearSiderealTime(jd)) + longitude;
      D3DXVECTOR3 zenith = SkyDirectionFromAngles(latitude, ra - kEpochSiderealTime), up;
      D3DXVec3TransformNormal(&up, &zenith, &sky);
      EXPECT_NEAR(1.0f, up.z, 1e-4f) << latitude << " " << longitude;
      // The celestial pole stands as high as the latitude.
      D3DXVECTOR3 pole(0, 0, 1), seen;
      D3DXVec3TransformNormal(&seen, &pole, &sky);
      EXPECT_NEAR(std::sin(latitude * M_PI / 180), seen.z, 1e-4) << latitude << " " << longitude;
    }
  }
}

TEST_F(StarrySkyTest, TwinklePhasesStayWithinOneTurn) {
  m_Files.Put("stars.bin", Catalogue({Star(10, 20, 1)}));
  MakeSky();
  m_pSky->Init(m_pScene);
  Set("StarrySky.Stars.TwinkleSpeed", 1);
  // Weeks of uptime in a few large steps.
  for (int i = 0; i < 5; ++i) {
    m_pSky->UpdateSkyRotation(400000.0f);
    float phase1 = -1, phase2 = -1;
    CStarrySky::GetTwinklePhases(phase1, phase2);
    EXPECT_TRUE(phase1 >= 0.0f && phase1 < 6.2832f) << phase1;
    EXPECT_TRUE(phase2 >= 0.0f && phase2 < 6.2832f) << phase2;
  }
}

TEST_F(StarrySkyTest, TheMoonStandsWhereTheStarsSayAndIsLitFromTheSun) {
  m_Files.Put("stars.bin", Catalogue({Star(10, 20, 1)}));
  MakeSky();
  m_pSky->Init(m_pScene);
  GeomObject *moon = m_pScene->GetGeomObject("PLANET_Moon");
  ASSERT_NE(nullptr, moon);
  ASSERT_EQ(moon, m_pSky->GetSunObject().GetMoon().GetObject());
  EXPECT_TRUE(moon->IsVisible());
  // The Moon effect and its two variables were found.
  EXPECT_TRUE(m_pSky->GetSunObject().GetMoon().HasVariables());

  for (int64_t date : {kDebugDate, kDebugDate + 9 * 86400, int64_t(946728000), int64_t(4102444800)}) {
    FixedSkyDate fixed(date);
    const double jd = JulianDateOfUnixSeconds(date);
    m_pSky->UpdateSkyRotation(0.0f);
    m_pScene->GetRoot()->UpdateTransforms();
    const D3DXMATRIX &world = moon->GetWorldMatrix();
    const D3DXVECTOR3 position(world._41, world._42, world._43);

    double ra = 0, dec = 0;
    SceneToCatalogue(m_pSky->GetSkyMatrix(), position, ra, dec);
    double referenceRa = 0, referenceDec = 0;
    ReferenceMoonAt(jd, referenceRa, referenceDec);
    // Within the observer's parallax (under a degree) and the orbit's error.
    const double gap = AngleGap(ra, referenceRa) * std::cos(dec * M_PI / 180);
    EXPECT_LT(gap, 1.2) << date << " ra " << ra << " reference " << referenceRa;
    EXPECT_LT(std::fabs(dec - referenceDec), 1.2) << date;

    // Scaled with its distance: tuned size 1 x 100000 x mean distance / distance.
    const double distance = ln_get_lunar_earth_dist(jd) / 6378.14;
    const D3DXVECTOR3 row(world._11, world._12, world._13);
    EXPECT_NEAR(100000.0 * 0.0025695485 / distance, D3DXVec3Length(&row), 0.03 * 4.26) << date;

    // The sunlight travels away from where the stars put the Sun. The stars
    // turn at 1.0027379038908448 turns a day, a hair slower than the
    // sidereal time of the Sun's hour angle: 0.07 degrees apart by 2100.
    const ReferenceSun sun = ReferenceSunAt(jd);
    const D3DXVECTOR3 light = m_pSky->GetSunObject().GetMoon().GetLightVector();
    double sunRa = 0, sunDec = 0;
    SceneToCatalogue(m_pSky->GetSkyMatrix(), -light, sunRa, sunDec);
    EXPECT_LT(AngleGap(sunRa, sun.rightAscension) * std::cos(sun.declination * M_PI / 180), 0.08) << date;
    EXPECT_NEAR(sun.declination, sunDec, 0.01) << date;
  }
}

TEST_F(StarrySkyTest, OnlyAReloadedMoonEffectDropsTheMoonVariables) {
  m_Files.Put("stars.bin", Catalogue({Star(10, 20, 1)}));
  MakeSky();
  m_pSky->Init(m_pScene);
  CMoon &moon = m_pSky->GetSunObject().GetMoon();
  ASSERT_TRUE(moon.HasVariables());
  auto other = std::make_shared<Effect>();
  other->SetName("StarsEffect");
  moon.OnEffectsUpdated(other);
  EXPECT_TRUE(moon.HasVariables());
  auto reloaded = std::make_shared<Effect>();
  reloaded->SetName("Moon");
  moon.OnEffectsUpdated(reloaded);
  EXPECT_FALSE(moon.HasVariables());
  // The next placement finds them again.
  m_pSky->UpdateSkyRotation(0.0f);
  EXPECT_TRUE(moon.HasVariables());
}

// The sky draws the space backgrounds one after the other under one matrix,
// each writing over what is behind it: each covers its own third of the
// sphere, so the sky is filled once, not three times.
TEST_F(StarrySkyTest, TheSpaceBackgroundsShareTheSphereInThirds) {
  MakeSky({"Space.SSS"});
  m_pSky->Init(m_pScene);
  ASSERT_EQ(3u, m_pSky->GetSpaceObjects().size());
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXVECTOR3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
  std::vector<float> centreAngles;
  for (GeomObject *space : m_pSky->GetSpaceObjects()) {
    ASSERT_EQ(1u, space->GetNumMeshes()) << space->GetName();
    const Mesh *mesh = space->GetMesh(0);
    const D3DXVECTOR3 a = mesh->GetMinCorner(identity), b = mesh->GetMaxCorner(identity);
    const float spanX = b.x - a.x, spanY = b.y - a.y;
    // A third of the turn spans the whole diameter one way, at most 1.5 radii the other.
    EXPECT_LT(std::min(spanX, spanY), 0.75f * std::max(spanX, spanY)) << space->GetName();
    EXPECT_NEAR(-b.z, a.z, 0.01f * b.z) << space->GetName() << " reaches both poles";
    centreAngles.push_back(std::atan2(a.y + b.y, a.x + b.x) * 180.0f / static_cast<float>(M_PI));
    D3DXVec3Minimize(&low, &low, &a);
    D3DXVec3Maximize(&high, &high, &b);
  }
  // Together they reach round the whole sphere, each towards its own third.
  EXPECT_NEAR(low.x, -high.x, 0.01f * high.x);
  EXPECT_NEAR(low.y, -high.y, 0.01f * high.y);
  for (size_t i = 0; i < centreAngles.size(); ++i)
    for (size_t j = i + 1; j < centreAngles.size(); ++j)
      EXPECT_GT(AngleGap(centreAngles[i], centreAngles[j]), 100.0) << i << " and " << j;
}

// A damaged catalogue: too short for one record, or with a piece of one at
// its end. Each is said once; the whole records are used.
TEST_F(StarrySkyTest, ADamagedCatalogueIsLogged) {
  const struct {
    const char *what;
    std::string bytes;
    unsigned stars;
    const char *logged;
  } cases[] = {
      {"shorter than a record", std::string(50, 'x'), 0, "stars.bin holds no usable star: the sky has no stars\n"},
      {"a piece of a record at the end", Catalogue({Star(10, 20, 1)}) + "tail",
       1, "stars.bin: its last 4 bytes are no whole record and are left out\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    m_pSky.reset();
    delete m_pScene;
    m_pScene = nullptr;
    m_Files.Put("stars.bin", c.bytes);
    MakeSky({"Space.SSS"});
    LogMark mark;
    m_pSky->Init(m_pScene);
    EXPECT_EQ(1u, mark.Count(c.logged)) << mark.Text();
    EXPECT_EQ(c.stars, m_pSky->GetStars().size());
  }
}

// The back buffer's pixels, cleared to black and drawn by `draw`.
std::vector<uint32_t> DrawnPixels(IDirect3DDevice9 *device, const std::function<void()> &draw,
                                  D3DCOLOR background = 0) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0);
  if (SUCCEEDED(device->BeginScene())) {
    draw();
    device->EndScene();
  }
  IDirect3DSurface9 *copy = CopyRenderTarget(device);
  if (!copy) return {};
  std::vector<uint32_t> pixels = ReadSurface(copy).pixels;
  copy->Release();
  for (uint32_t &c : pixels) c &= 0xFFFFFFu;
  return pixels;
}

TEST_F(StarrySkyTest, OnlyTheRunsOfStarsInViewAndAboveTheGroundAreDrawn) {
  // As many stars as the shipped catalogue, listed as it lists them: bands of
  // 10 degrees of declination, each by right ascension.
  std::vector<TStarRecord> stars;
  for (int band = 0; band < 18; ++band)
    for (float ra = 0; ra < 360; ra += 0.25f)
      for (int row = 0; row < 5; ++row) stars.push_back(Star(ra, -89 + band * 10 + row * 2, 1));
  m_Files.Put("stars.bin", Catalogue(stars));
  MakeSky({"Space.SSS"});
  Set("StarrySky.Stars.EarthMode.MinVisibleMagnitude", 5);
  Set("StarrySky.Stars.EarthMode.MaxVisibleScale", 3);
  Set("StarrySky.Stars.TwinkleSpeed", 0);
  FixedSkyDate date(kDebugDate);
  m_pSky->Init(m_pScene);
  m_pSky->m_bSpaceVisible = 0;
  ASSERT_EQ(stars.size(), m_pSky->GetVisibleStarCount());

  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 320.0f / 240.0f, 1.0f, 1000000.0f);
  cache->SetTransform(D3DTS_PROJECTION, &projection);
  const D3DXVECTOR3 eye(0, 0, 0), up(0, 0, 1);
  auto lit = [](const std::vector<uint32_t> &pixels) {
    return std::count_if(pixels.begin(), pixels.end(), [](uint32_t c) { return c != 0; });
  };
  // Views whose lowest edge stays above the horizon (the frustum spans about
  // 29 degrees either side of the line of sight), then one straight down,
  // where the ground would hide every star.
  const D3DXVECTOR3 looks[] = {D3DXVECTOR3(1, 0, 0.6f), D3DXVECTOR3(-0.3f, 1, 0.9f), D3DXVECTOR3(0.5f, 0.2f, 1),
                               D3DXVECTOR3(0.01f, 0, -1)};
  for (const D3DXVECTOR3 &look : looks) {
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &look, &up);
    cache->SetTransform(D3DTS_VIEW, &view);
    m_pSky->m_bCullStarRuns = 1;
    const std::vector<uint32_t> culled = DrawnPixels(m_pDevice, [&] { m_pSky->Render(); });
    const unsigned drawn = m_pSky->GetDrawnStarCount();
    m_pSky->m_bCullStarRuns = 0;
    const std::vector<uint32_t> whole = DrawnPixels(m_pDevice, [&] { m_pSky->Render(); });
    EXPECT_EQ(stars.size(), m_pSky->GetDrawnStarCount());
    ASSERT_EQ(320u * 240u, culled.size());
    EXPECT_GT(lit(whole), 500) << "stars in view";
    if (look.z < 0) {
      EXPECT_EQ(0u, drawn) << "stars below the horizon were drawn";
      EXPECT_EQ(0, lit(culled));
      continue;
    }
    EXPECT_TRUE(culled == whole) << "the runs left out held stars in view";
    EXPECT_GT(drawn, 0u);
    EXPECT_LT(drawn, stars.size() / 2) << "runs out of view were drawn";
  }
}

// The stars twinkle with the frame time: each frame moves both phases on by
// the twinkle clock's elapsed time, and the drawn stars change brightness;
// frames without elapsed time draw the same picture.
TEST_F(StarrySkyTest, StarsTwinkleAsTheFramesGoBy) {
  std::vector<TStarRecord> stars;
  for (float dec = 30; dec < 82; dec += 2)
    for (float ra = 0; ra < 360; ra += 2) stars.push_back(Star(ra, dec, 1));
  m_Files.Put("stars.bin", Catalogue(stars));
  MakeSky({"Space.SSS"});
  Set("StarrySky.Stars.EarthMode.MinVisibleMagnitude", 5);
  Set("StarrySky.Stars.EarthMode.MaxVisibleScale", 3);
  Set("StarrySky.Stars.TwinkleAmbient", 0);
  Set("StarrySky.Stars.TwinkleSpeed", 2);
  FixedSkyDate date(kDebugDate);
  m_pSky->Init(m_pScene);
  m_pSky->m_bSpaceVisible = 0;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  D3DXMATRIX projection, view;
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 320.0f / 240.0f, 1.0f, 1000000.0f);
  cache->SetTransform(D3DTS_PROJECTION, &projection);
  const D3DXVECTOR3 eye(0, 0, 0), look(0.2f, 0.1f, 1), up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &eye, &look, &up);
  cache->SetTransform(D3DTS_VIEW, &view);
  CTimer *clock = GetGlobalRealTimer();
  auto frame = [&](float elapsed, float &phase1, float &phase2) {
    clock->SetElapsedTime(elapsed);
    std::vector<uint32_t> pixels = DrawnPixels(m_pDevice, [&] { m_pSky->Render(); });
    CStarrySky::GetTwinklePhases(phase1, phase2);
    return pixels;
  };
  float a1, a2, b1, b2, c1, c2;
  const std::vector<uint32_t> first = frame(0.0f, a1, a2);
  const std::vector<uint32_t> still = frame(0.0f, b1, b2);
  const std::vector<uint32_t> later = frame(0.35f, c1, c2);
  clock->SetElapsedTime(0.0f);
  ASSERT_EQ(320u * 240u, first.size());
  const auto lit = std::count_if(first.begin(), first.end(), [](uint32_t c) { return c != 0; });
  ASSERT_GT(lit, 500) << "stars in view";
  EXPECT_EQ(a1, b1);
  EXPECT_EQ(a2, b2);
  EXPECT_TRUE(first == still) << "the stars twinkled without time";
  // Phase 1 moves on by 0.35 s x 2, phase 2 by between one and two times that.
  const float turn = 6.2831853f;
  const float step1 = std::fmod(c1 - b1 + turn, turn), step2 = std::fmod(c2 - b2 + turn, turn);
  EXPECT_NEAR(step1, 0.7f, 1e-4f);
  EXPECT_GE(step2, 0.7f - 1e-4f);
  EXPECT_LE(step2, 1.4f + 1e-4f);
  size_t changed = 0;
  for (size_t i = 0; i < first.size(); ++i) changed += first[i] != later[i];
  EXPECT_GT(changed, static_cast<size_t>(lit) / 4) << "the stars stood still";
}

// The space layers replace every pixel of the sky in every direction (the
// skybox under them is then left out); hidden, they replace none.
TEST_F(StarrySkyTest, TheSpaceLayersCoverTheWholeSkyOnlyWhenVisible) {
  MakeSky({"Space.SSS"});
  m_pSky->Init(m_pScene);
  m_pSky->m_bStarsVisible = 0;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 320.0f / 240.0f, 1.0f, 1000000.0f);
  cache->SetTransform(D3DTS_PROJECTION, &projection);
  const D3DCOLOR background = 0xFF00FF;  // no colour of the night sky
  const D3DXVECTOR3 eye(0, 0, 0), up(0, 0, 1);
  const D3DXVECTOR3 looks[] = {D3DXVECTOR3(1, 0, 0.1f),   D3DXVECTOR3(-1, 0.4f, 0), D3DXVECTOR3(0.2f, -1, 0.3f),
                               D3DXVECTOR3(0.01f, 0, 1), D3DXVECTOR3(0.01f, 0, -1), D3DXVECTOR3(-0.5f, -0.86f, -0.2f)};
  for (const bool visible : {true, false}) {
    m_pSky->m_bSpaceVisible = visible;
    EXPECT_EQ(visible, m_pSky->CoversWholeSky());
    for (const D3DXVECTOR3 &look : looks) {
      D3DXMATRIX view;
      D3DXMatrixLookAtLH(&view, &eye, &look, &up);
      cache->SetTransform(D3DTS_VIEW, &view);
      const std::vector<uint32_t> pixels = DrawnPixels(m_pDevice, [&] { m_pSky->Render(); }, background);
      ASSERT_EQ(320u * 240u, pixels.size());
      const auto left = std::count(pixels.begin(), pixels.end(), background);
      EXPECT_EQ(visible ? 0 : 320 * 240, left)
          << "looking at (" << look.x << ", " << look.y << ", " << look.z << ")";
    }
  }
}

TEST_F(StarrySkyTest, SkyGoesOnWithoutItsCatalogueOrMoon) {
  m_Files.Put("stars.bin", "");
  MakeSky({"Space.SSS"});
  LogMark mark;
  m_pSky->Init(m_pScene);
  EXPECT_EQ(1u, mark.Count("stars.bin not found"));
  EXPECT_EQ(nullptr, m_pSky->GetSunObject().GetMoon().GetObject());
  EXPECT_EQ(0u, m_pSky->GetVisibleStarCount());
  EXPECT_EQ(3u, m_pSky->GetSpaceObjects().size());
  ASSERT_EQ(D3D_OK, m_pDevice->BeginScene());
  m_pSky->Render();
  m_pSky->Render();
  ASSERT_EQ(D3D_OK, m_pDevice->EndScene());
  EXPECT_EQ(0u, CDeviceStateManager::GetInstance()->GetOpenBracketCount());
  for (GeomObject *space : m_pSky->GetSpaceObjects()) EXPECT_FALSE(space->IsVisible());
}

}  // namespace
