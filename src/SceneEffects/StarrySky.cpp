/*
 * Loads the star catalogue from storage, places each star on a sphere of radius kSkyRadius and
 * builds one textured quad per star at or above a magnitude limit. The quads go into managed
 * buffers, grouped into runs of 256 stars, each run with a bounding sphere. Each Render recomputes
 * the sky matrix from the sky time, the observer's latitude and longitude, and the camera. It
 * moves the backdrop objects and planets with that matrix and advances the twinkle phases shared
 * by all skies. It then draws the backdrop and the visible star ranges. Tuning links set the
 * limits and rebuild the vertices when a value changes after the first build. RegisterTuning
 * should precede Init, so that the planets receive the tuning.
 */
#include "Engine/SceneEffects/StarrySky.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectVariable.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/SkyTime.h"
#include "Engine/Utils/Geometry.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Storage.h"

namespace {

// Differences up to this count as no change, so re-sending the same tuning value triggers no
// rebuild.
const float kEpsilon = 1.1920929e-7f;
const float kSkyRadius = 300000.0f;
const float kTwoPi = 6.2831854820251465f;
const float kPi = 3.14159265f;
const unsigned kStarsPerRun = 256;
const float kHiddenBelowHorizon = 0.1f;  // radians, about 6 degrees

// Scales FrostmereRand by 32767; used for twinkle phases between 0 and kPi.
float RandomUnit() { return static_cast<float>(FrostmereRand()) / 32767.0f; }

// The twinkle phases, shared by every sky of the process.
float g_fPhase1 = 0.0f, g_fPhase2 = 0.0f;
std::once_flag g_PhasesStarted;

// Seeds both phases once per process, on the first use by any sky and from whichever thread gets
// there first.
void StartPhases() {
  std::call_once(g_PhasesStarted, [] {
    g_fPhase1 = RandomUnit() * kPi;
    g_fPhase2 = RandomUnit() * kPi;
  });
}

// Returns the fallback for vectors too short to normalise, such as a zenith on the axis.
D3DXVECTOR3 Unit(const D3DXVECTOR3 &v, const D3DXVECTOR3 &fallback) {
  const float length = D3DXVec3Length(&v);
  return length > 1e-6f ? v / length : fallback;
}

float Clamp(float value, float low, float high) { return std::min(std::max(value, low), high); }

}  // namespace

// Returns an empty vector when there is no storage or no file. A short read shrinks the vector to
// the bytes actually read.
std::vector<uint8_t> ReadStarsFile() {
  std::vector<uint8_t> bytes;
  Storage::IStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage ? storage->Open("stars.bin") : nullptr;
  if (!file) return bytes;
  bytes.resize(file->GetSize());
  if (!bytes.empty()) bytes.resize(file->Read(bytes.data(), static_cast<unsigned>(bytes.size())));
  storage->Close(file);
  return bytes;
}

// The link owner made here is replaced by RegisterTuning.
CStarrySky::CStarrySky()
    : m_TwinkleTimer(1.0f, 0.0f, GetGlobalRealTimer()),
      m_StarMaterial("StarsMaterial"),
      m_pLinks(std::make_unique<TuningControl::CLinkOwner>()) {
  D3DXMatrixIdentity(&m_SkyMatrix);
  D3DXMatrixIdentity(&m_SpaceRotation);
}

CStarrySky::~CStarrySky() {
  // The link owner goes first, before the members its callbacks write.
  m_pLinks.reset();
  m_SpaceObjects.clear();
  m_pStarsParams.reset();
  m_pIndexBuffer.reset();
  m_pVertexBuffer.reset();
  m_Stars.clear();
  if (m_pStarTexture) m_pStarTexture->Release();
}

void CStarrySky::GetTwinklePhases(float &phase1, float &phase2) {
  StartPhases();
  phase1 = g_fPhase1;
  phase2 = g_fPhase2;
}

// Rebuilds only once the catalogue has been built and the value has moved by more than kEpsilon.
void CStarrySky::SetAndRebuild(float &field, float value) {
  const bool changed = std::fabs(field - value) > kEpsilon;
  field = value;
  if (m_bBuilt && changed) BuildStarVertices();
}

void CStarrySky::RegisterTuning(TuningControl &tuning) {
  m_pTuning = &tuning;
  // A fresh owner replaces the previous one; every link below is added under it.
  m_pLinks = std::make_unique<TuningControl::CLinkOwner>();
  const TuningControl::CLinkOwner *owner = m_pLinks.get();
  tuning.GetValue("StarrySky.Stars.EarthMode.MinVisibleMagnitude", 7.0f);
  tuning.GetValue("StarrySky.Stars.EarthMode.MinVisibleScale", 0.5f);
  tuning.GetValue("StarrySky.Stars.EarthMode.MaxVisibleScale", 2.0f);
  tuning.GetValue("StarrySky.Stars.EarthMode.AlphaBegin", 0.2f);
  tuning.GetValue("StarrySky.Stars.EarthMode.AlphaEnd", 0.8f);
  tuning.GetValue("StarrySky.Stars.TwinkleSpeed", 1.0f);
  tuning.GetValue("StarrySky.Stars.TwinkleAmbient", 0.5f);
  tuning.GetValue("StarrySky.Space.Roll", -0.19f);
  tuning.GetValue("StarrySky.Space.Pitch", 0.46f);
  tuning.GetValue("StarrySky.Space.Yaw", -1.02f);
  tuning.GetValue("StarrySky.Space.Scale", 1.0f);
  tuning.GetValue("StarrySky.Space.Offset", 0.0f);
  tuning.GetValue("StarrySky.Space.Visible", 1.0f);
  tuning.GetValue("StarrySky.Stars.Visible", 1.0f);
  tuning.GetValue("StarrySky.GeoLocation.Latitude", 37.010555f);
  tuning.GetValue("StarrySky.GeoLocation.Longitude", -110.24277f);

  tuning.AddParameterLink2(
      "StarrySky.GeoLocation.Latitude", "StarrySky.GeoLocation.Longitude",
      [this](float latitude, float longitude) {
        m_fLatitude = latitude;
        m_fLongitude = longitude;
        m_Sun.GetMoon().SetObserver(latitude, longitude);
      },
      owner);
  tuning.AddParameterLink3(
      "StarrySky.Stars.EarthMode.MinVisibleMagnitude", "StarrySky.Stars.EarthMode.MinVisibleScale",
      "StarrySky.Stars.EarthMode.MaxVisibleScale",
      [this](float magnitude, float minScale, float maxScale) {
        // The maximum scale is kept at zero or above, and the minimum between zero and the
        // maximum. Only a change of magnitude rebuilds, so a change of scales alone waits for the
        // next rebuild.
        m_fMaxVisibleScale = std::max(maxScale, 0.0f);
        m_fMinVisibleScale = Clamp(minScale, 0.0f, m_fMaxVisibleScale);
        SetAndRebuild(m_fMinVisibleMagnitude, magnitude);
      },
      owner);
  tuning.AddParameterLink2(
      "StarrySky.Stars.EarthMode.AlphaBegin", "StarrySky.Stars.EarthMode.AlphaEnd",
      [this](float begin, float end) {
        // Both ends are clamped to [0, 1] before the comparison, so an out-of-range value that
        // clamps to the current one triggers no rebuild.
        begin = Clamp(begin, 0.0f, 1.0f);
        end = Clamp(end, 0.0f, 1.0f);
        const bool changed =
            std::fabs(begin - m_fAlphaBegin) > kEpsilon || std::fabs(end - m_fAlphaEnd) > kEpsilon;
        m_fAlphaBegin = begin;
        m_fAlphaEnd = end;
        if (m_bBuilt && changed) BuildStarVertices();
      },
      owner);
  tuning.AddParameterLink(
      "StarrySky.Stars.TwinkleSpeed", [this](float value) { m_fTwinkleSpeed = value; }, owner);
  tuning.AddParameterLink(
      "StarrySky.Stars.TwinkleAmbient", [this](float value) { SetAndRebuild(m_fTwinkleAmbient, value); },
      owner);
  tuning.AddParameterLink5(
      "StarrySky.Space.Roll", "StarrySky.Space.Pitch", "StarrySky.Space.Yaw", "StarrySky.Space.Scale",
      "StarrySky.Space.Offset",
      [this](float roll, float pitch, float yaw, float, float) {
        // The scale and offset values are ignored; only the three angles shape the backdrop
        // rotation.
        D3DXMatrixRotationYawPitchRoll(&m_SpaceRotation, yaw, pitch, roll);
      },
      owner);
  tuning.GetValue("StarrySky.ScalePowerFactor", 1.0f);
  tuning.AddParameterLink(
      "StarrySky.ScalePowerFactor", [this](float value) { SetAndRebuild(m_fScalePowerFactor, value); },
      owner);
  // A value above 0.5 counts as on.
  tuning.AddParameterLink(
      "StarrySky.Space.Visible", [this](float value) { m_bSpaceVisible = value > 0.5f; }, owner);
  tuning.AddParameterLink(
      "StarrySky.Stars.Visible", [this](float value) { m_bStarsVisible = value > 0.5f; }, owner);
  tuning.AddParameterLink(
      "StarrySky.Stars.DrawNames", [this](float value) { m_bDrawNames = value > 0.5f; }, owner);
  tuning.GetValue("StarrySky.MipMapLodBias", -0.5f);
  tuning.AddParameterLink(
      "StarrySky.MipMapLodBias", [this](float value) { m_fMipMapLodBias = value; }, owner);
}

void CStarrySky::Init(Scene *scene) {
  m_pScene = scene;
  // Releases any earlier texture, so calling Init again replaces the sprite instead of keeping
  // two.
  if (m_pStarTexture) m_pStarTexture->Release();
  m_pStarTexture = DXUtil::CreateTextureFromStorage("Star01.dds");
  if (!m_pStarTexture) LogPrintf(GlobalLog, "Star01.dds not found: the stars have no sprite\n");
  MaterialEffect &effect = m_StarMaterial.GetMaterialEffect();
  effect.GetDiffuseMap()->ClearFrames();
  if (m_pStarTexture) effect.GetDiffuseMap()->AddFrame(m_pStarTexture);
  m_StarMaterial.SetMapPresent(MaterialEffect::SlotDiffuse, true);
  m_StarMaterial.SetEffectNameTemplate("StarsEffect");
  m_StarMaterial.UpdateEffect();
  Technique *technique = m_StarMaterial.GetTechnique();
  // Stays null when the material has no technique; UpdateSkyRotation then skips the twinkle
  // upload.
  m_pStarsParams = technique ? technique->GetVariable("StarsParams") : nullptr;

  LoadCatalogue();

  for (CPlanet *body : m_Sun.GetUpdateList()) body->Init(scene, m_pTuning);
  if (GeomObject *moon = m_Sun.GetMoon().GetObject()) moon->SetVisible(true, true);
}

void CStarrySky::LoadCatalogue() {
  LoadStars();
  FindSpaceObjects();
  BuildStarVertices();
  // Set only after the first build, so tuning callbacks that fire earlier store their values
  // without rebuilding.
  m_bBuilt = 1;
}

void CStarrySky::LoadStars() {
  m_Stars.clear();
  const std::vector<uint8_t> bytes = ReadStarsFile();
  if (bytes.empty()) {
    LogPrintf(GlobalLog, "stars.bin not found: the sky has no stars\n");
    return;
  }
  size_t rejected = 0;
  std::vector<TStarRecord> records = ParseStarRecords(bytes.data(), bytes.size(), &rejected);
  if (rejected) LogPrintf(GlobalLog, "stars.bin: %u bad records left out\n", static_cast<unsigned>(rejected));
  // The remainder is reported here; ParseStarRecords has already dropped those bytes.
  if (bytes.size() % kStarRecordSize != 0)
    LogPrintf(GlobalLog, "stars.bin: its last %u bytes are no whole record and are left out\n",
              static_cast<unsigned>(bytes.size() % kStarRecordSize));
  if (records.empty()) LogPrintf(GlobalLog, "stars.bin holds no usable star: the sky has no stars\n");
  m_Stars.reserve(records.size());
  for (TStarRecord &record : records) {
    Star star;
    star.m_uHD = record.hd;
    star.m_fRightAscension = record.rightAscension;
    star.m_fDeclination = record.declination;
    star.m_fMagnitude = record.magnitude;
    star.m_fAbsoluteMagnitude = record.absoluteMagnitude;
    star.m_fDistance = record.distance;
    star.m_fSize = record.size;
    star.m_sSpectralType = std::move(record.spectralType);
    star.m_uColor = record.color;
    star.m_sConstellation = std::move(record.constellation);
    star.m_sBayerName = std::move(record.bayer);
    star.m_uFlag = record.flag;
    star.m_sProperName = std::move(record.properName);
    float hourAngle = 0, declination = 0;
    // The stored position uses hour angle 0.0; BuildStarVertices computes the same way, and the
    // sky matrix adds the time.
    StarHourAngle(star.m_fRightAscension, star.m_fDeclination, 0.0, hourAngle, declination);
    star.m_vPosition = SkyDirectionFromAngles(declination, hourAngle) * kSkyRadius;
    m_Stars.push_back(std::move(star));
  }
}

namespace {
// Each a third of the sphere: together they cover the sky once.
constexpr const char *kSpaceObjectNames[] = {"Space01", "Space02", "Space03"};
}  // namespace

// True only when the backdrop is on and all three parts were found.
bool CStarrySky::CoversWholeSky() const {
  return m_bSpaceVisible && m_SpaceObjects.size() == std::size(kSpaceObjectNames);
}

void CStarrySky::FindSpaceObjects() {
  m_SpaceObjects.clear();
  if (!m_pScene) return;
  for (const char *name : kSpaceObjectNames) {
    GeomObject *object = m_pScene->GetGeomObject(name);
    if (!object) continue;
    // The backdrop writes no depth, uses no fog and replaces the target's colour through ONE/ZERO
    // blending. It is kept hidden, and Render shows it only for its own draw.
    object->SetZWriteEnable(FALSE);
    object->SetAmbientColor(0xFFFFFFFF);
    object->SetAlphaBlendEnable(true);
    object->SetSrcBlend(D3DBLEND_ONE);
    object->SetDestBlend(D3DBLEND_ZERO);
    object->SetFogEnable(false);
    if (Mesh *mesh = object->GetMesh(0)) mesh->SetFrustumCulling(false);
    object->SetOccludable(false);
    object->SetVisible(false, true);
    m_SpaceObjects.push_back(object);
  }
}

// p places the magnitude between the faint and bright limits. With a faint limit of 7, a bright
// limit of -1 and magnitude 3, p is 0.5. With begin 0.2 and end 0.8 that gives (0.5 - 0.2) / 0.6 =
// 0.5, alpha 127. Below begin, alpha is begin itself, 51.
BYTE CStarrySky::StarAlpha(float magnitude) const {
  float p = (m_fFaintMagnitude - magnitude) / (m_fFaintMagnitude - m_fBrightMagnitude);
  float alpha;
  if (p <= m_fAlphaBegin)
    alpha = m_fAlphaBegin;
  else if (p >= m_fAlphaEnd)
    alpha = m_fAlphaEnd;
  else
    alpha = (p - m_fAlphaBegin) / (m_fAlphaEnd - m_fAlphaBegin);
  return static_cast<BYTE>(alpha * 255.0f);
}

// The first pass counts the qualifying stars and finds the brightest. A NaN magnitude fails the
// negated test and is skipped in both passes, so the buffers hold exactly four vertices and six
// indices per counted star.
void CStarrySky::BuildStarVertices() {
  unsigned count = 0;
  float brightest = 0.0f;
  for (const Star &star : m_Stars) {
    if (!(star.m_fMagnitude <= m_fMinVisibleMagnitude)) continue;
    brightest = count == 0 ? star.m_fMagnitude : std::min(brightest, star.m_fMagnitude);
    ++count;
  }
  m_uVertexCount = 0;
  m_uVisibleStars = 0;
  // With no qualifying star, both buffers are dropped and the counts stay zero, so Render draws no
  // stars.
  if (count == 0) {
    m_pVertexBuffer.reset();
    m_pIndexBuffer.reset();
    return;
  }
  m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      count * 4 * sizeof(TStarVertex), kStarFVF, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false, "Stars");
  m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
      count * 6 * sizeof(uint32_t), D3DFMT_INDEX32, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false, "Stars");
  // A failed buffer leaves the counts at zero, so Render skips the stars.
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  TStarVertex *vertices = static_cast<TStarVertex *>(m_pVertexBuffer->Lock(true));
  uint32_t *indices = static_cast<uint32_t *>(m_pIndexBuffer->Lock(true));

  const float range = m_fMinVisibleMagnitude - brightest;
  uint32_t k = 0;
  for (const Star &star : m_Stars) {
    if (!(star.m_fMagnitude <= m_fMinVisibleMagnitude)) continue;
    // All stars equally bright: every one takes the largest size.
    const float t = range > 0.0f
                        ? std::pow((m_fMinVisibleMagnitude - star.m_fMagnitude) / range, m_fScalePowerFactor)
                        : 1.0f;
    const float side = (t * (m_fMaxVisibleScale - m_fMinVisibleScale) + m_fMinVisibleScale) * 1000.0f;

    float hourAngle = 0, declination = 0;
    StarHourAngle(star.m_fRightAscension, star.m_fDeclination, 0.0, hourAngle, declination);
    const D3DXVECTOR3 c = SkyDirectionFromAngles(declination, hourAngle) * kSkyRadius;
    const D3DXVECTOR3 n = Unit(c, D3DXVECTOR3(0, 0, 1));
    D3DXVECTOR3 d, u;
    const D3DXVECTOR3 xAxis(1, 0, 0), yAxis(0, 1, 0);
    // The quad's tangent axes are built from x cross n, falling back to y when n lies near the x
    // axis. u = n x d completes a frame facing the centre.
    D3DXVec3Cross(&d, &xAxis, &n);
    if (D3DXVec3Length(&d) < 0.5f) D3DXVec3Cross(&d, &yAxis, &n);
    d = Unit(d, xAxis);
    D3DXVec3Cross(&u, &n, &d);
    u = Unit(u, yAxis);
    d *= side;
    u *= side;
    const D3DXVECTOR3 p0 = c - (u + d) / 2.0f, p1 = p0 + u, p2 = p1 + d, p3 = p2 - u;

    const D3DCOLOR color =
        (star.m_uColor & 0x00FFFFFFu) | (static_cast<D3DCOLOR>(StarAlpha(star.m_fMagnitude)) << 24);
    // Each star gets its own random phases in its vertices, so stars twinkle out of step.
    const float phase1 = RandomUnit() * kPi;
    const float phase2 = RandomUnit() * kPi;
    const D3DXVECTOR3 corners[4] = {p0, p1, p2, p3};
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i)
      vertices[4 * k + i] = {corners[i].x, corners[i].y, corners[i].z, color,
                             uv[i][0],     uv[i][1],     phase1,       phase2};
    const uint32_t base = 4 * k;
    // Triangles 0, 1, 2 and 2, 3, 0 of the star's four vertices.
    const uint32_t quad[6] = {base, base + 1, base + 2, base + 2, base + 3, base};
    std::memcpy(indices + 6 * k, quad, sizeof(quad));
    ++k;
  }
  m_uVertexCount = 4 * count;
  m_uVisibleStars = count;

  m_StarRuns.clear();
  // 600 stars give runs of 256, 256 and 88. Each run's centre is the mean of its vertices and its
  // radius the farthest vertex from that centre.
  for (unsigned first = 0; first < count; first += kStarsPerRun) {
    TStarRun run;
    run.first = first;
    run.count = std::min(kStarsPerRun, count - first);
    const TStarVertex *v = vertices + 4 * first;
    D3DXVECTOR3 sum(0, 0, 0);
    for (unsigned i = 0; i < 4 * run.count; ++i) sum += D3DXVECTOR3(v[i].x, v[i].y, v[i].z);
    run.centre = sum / static_cast<float>(4 * run.count);
    for (unsigned i = 0; i < 4 * run.count; ++i) {
      const D3DXVECTOR3 gap = D3DXVECTOR3(v[i].x, v[i].y, v[i].z) - run.centre;
      run.radius = std::max(run.radius, D3DXVec3Length(&gap));
    }
    m_StarRuns.push_back(run);
  }
}

// The runs of stars that the current view and projection can see, as
// [first, first + count) ranges of stars; neighbouring runs are joined.
std::vector<std::pair<unsigned, unsigned>> CStarrySky::VisibleStarRanges() const {
  std::vector<std::pair<unsigned, unsigned>> ranges;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // Including the sky matrix puts the planes in the sky's own frame, where the run centres are
  // stored.
  const D3DXMATRIX m =
      m_SkyMatrix * *cache->GetTransformSlot(D3DTS_VIEW) * *cache->GetTransformSlot(D3DTS_PROJECTION);
  // The side planes of the view in the sky's frame (near and far are left to
  // the clipper: the stars stand far beyond any scene's far plane).
  D3DXPLANE planes[FRUSTUM_PLANES];
  ExtractFrustumPlanes(planes, m);
  for (int i = FRUSTUM_LEFT; i <= FRUSTUM_BOTTOM; ++i) D3DXPlaneNormalize(&planes[i], &planes[i]);
  // The ground hides what lies more than a few degrees below the horizon.
  const float lowest = -kSkyRadius * std::sin(kHiddenBelowHorizon);
  for (const TStarRun &run : m_StarRuns) {
    // The world z of the run centre without the matrix's translation, which is the eye position,
    // so the height is measured from the eye. The lowest allowed height is about -29950 units.
    const float height =
        run.centre.x * m_SkyMatrix._13 + run.centre.y * m_SkyMatrix._23 + run.centre.z * m_SkyMatrix._33;
    bool seen = height + run.radius >= lowest;
    for (int i = FRUSTUM_LEFT; seen && i <= FRUSTUM_BOTTOM; ++i)
      seen = D3DXPlaneDotCoord(&planes[i], &run.centre) >= -run.radius;
    if (!seen) continue;
    // Runs starting at 0 and 256, both seen, merge into (0, 512); a culled run between two seen
    // ones splits them.
    if (!ranges.empty() && ranges.back().first + ranges.back().second == run.first)
      ranges.back().second += run.count;
    else
      ranges.emplace_back(run.first, run.count);
  }
  return ranges;
}

void CStarrySky::UpdateSkyRotation(float elapsed) {
  const double jd = JulianDateNow(GetSkyTimer());
  const double s = (jd - 2451545.0) * 1.0027379038908448;
  // Only the fractional part of s is used, which keeps the angle within one turn.
  const float angle = static_cast<float>((s - std::floor(s)) * -6.2831854820251465);

  // Turn the observer's zenith onto +Z, then the meridian into place.
  const D3DXVECTOR3 zenith = SkyDirectionFromAngles(m_fLatitude, m_fLongitude);
  const D3DXVECTOR3 pole(0, 0, 1);
  D3DXVECTOR3 axis1(zenith.y, -zenith.x, 0.0f);
  // At a pole the zenith lies on the axis: any axis across it will do.
  axis1 = Unit(axis1, D3DXVECTOR3(1, 0, 0));
  // r1 turns the zenith onto +Z about an axis at right angles to both. r2 then turns the image of
  // west onto p3, around their common normal.
  const float angle1 = std::acos(Clamp(D3DXVec3Dot(&zenith, &pole), -1.0f, 1.0f));
  D3DXMATRIX r1, r2;
  D3DXMatrixRotationAxis(&r1, &axis1, -angle1);
  D3DXVECTOR3 p2;
  const D3DXVECTOR3 west(-1, 0, 0);
  D3DXVec3TransformNormal(&p2, &west, &r1);
  p2 = Unit(p2, west);
  D3DXVECTOR3 p3;
  D3DXVec3Cross(&p3, &axis1, &zenith);
  p3 = Unit(p3, west);
  D3DXVECTOR3 axis2;
  D3DXVec3Cross(&axis2, &p2, &p3);
  axis2 = Unit(axis2, zenith);
  D3DXMatrixRotationAxis(&r2, &axis2, std::acos(Clamp(D3DXVec3Dot(&p2, &p3), -1.0f, 1.0f)));
  D3DXMATRIX align = r1 * r2, inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &align)) D3DXMatrixIdentity(&inverse);

  D3DXMATRIX translation, rz;
  D3DXMatrixIdentity(&translation);
  Camera *camera = m_pScene ? m_pScene->GetActiveCamera() : nullptr;
  if (camera) {
    if (const D3DXVECTOR3 *eye = camera->GetWorldPosition())
      D3DXMatrixTranslation(&translation, eye->x, eye->y, eye->z);
  }
  D3DXMatrixRotationAxis(&rz, &pole, angle);
  // The sky turns about +Z by the time angle, is taken back through the inverse alignment, and is
  // then centred on the eye, so it stays at a fixed distance around the camera.
  m_SkyMatrix = rz * inverse * translation;

  D3DXMATRIX scaling;
  D3DXMatrixScaling(&scaling, 10000.0f, 10000.0f, 10000.0f);
  for (GeomObject *object : m_SpaceObjects) {
    // The backdrop gets its tuned rotation and a scale of 10000 before the sky matrix.
    object->SetMatrix(m_SpaceRotation * scaling * m_SkyMatrix);
    if (Object *parent = object->GetParent()) object->UpdateWorldMatrix(parent->GetWorldMatrix());
  }

  // The phases stay within one turn, so a long run keeps their precision.
  StartPhases();
  g_fPhase1 = std::fmod(g_fPhase1 + elapsed * m_fTwinkleSpeed, kTwoPi);
  // Phase 2 advances between one and two times the twinkle speed, with a fresh random rate each
  // frame.
  g_fPhase2 = std::fmod(g_fPhase2 + (RandomUnit() + 1.0f) * elapsed * m_fTwinkleSpeed, kTwoPi);
  // The vector is written only when the variable's type is vector or undefined; it holds ambient,
  // phase 1, phase 2 and 1.
  if (m_pStarsParams && (m_pStarsParams->GetType() == TVUndefined || m_pStarsParams->GetType() == TVVector))
    m_pStarsParams->SetVector(D3DXVECTOR4(m_fTwinkleAmbient, g_fPhase1, g_fPhase2, 1.0f));

  // The planets get the alignment and eye translation without the time rotation.
  for (CPlanet *body : m_Sun.GetUpdateList()) body->SetSkyAlignment(inverse * translation);
  m_Sun.Update();
}

void CStarrySky::Render() {
  // The sky matrix and the phases are updated even when there is no device.
  UpdateSkyRotation(static_cast<float>(m_TwinkleTimer.GetElapsedTime()));
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = cache->GetDevice();
  if (!device) return;
  cache->PushStates();
  // Direct3D takes this float bias as its raw bits in a DWORD.
  const DWORD bias = std::bit_cast<DWORD>(m_fMipMapLodBias);
  for (DWORD sampler = 0; sampler < 4; ++sampler)
    cache->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, bias);

  if (m_bSpaceVisible) {
    for (GeomObject *object : m_SpaceObjects)
      for (unsigned mesh = 0; mesh < object->GetNumMeshes(); ++mesh) {
        // Each object is made visible only around its own mesh draws and hidden again afterwards.
        object->SetVisible(true, true);
        object->DrawMesh(device, mesh);
        object->SetVisible(false, true);
      }
  }

  if (m_bStarsVisible && m_uVisibleStars && m_pVertexBuffer && m_pIndexBuffer) {
    cache->SetTransform(D3DTS_WORLD, &m_SkyMatrix);
    device->SetFVF(kStarFVF);
    if (SUCCEEDED(m_StarMaterial.Apply(device, 0))) {
      m_pVertexBuffer->Update();
      m_pIndexBuffer->Update();
      device->SetIndices(m_pIndexBuffer->GetBuffer());
      device->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetOffset(),
                              sizeof(TStarVertex));
      std::vector<std::pair<unsigned, unsigned>> ranges;
      if (m_bCullStarRuns)
        ranges = VisibleStarRanges();
      else
        ranges.emplace_back(0, m_uVisibleStars);
      m_uDrawnStars = 0;
      for (const auto &[first, count] : ranges) {
        // A range (256, 100) draws from vertex 1024 across 400 vertices, starting 1536 indices in,
        // as 200 triangles.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4 * first, 4 * count,
                                     m_pIndexBuffer->GetStartIndex() + 6 * first, 2 * count);
        m_uDrawnStars += count;
      }
    }
  }
  cache->PopStates();
}
