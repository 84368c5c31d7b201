/*
 * Places the moon and a set of planets on the sky dome for a given Julian date, and lights the
 * moon from the sun. CSunObject::UpdateAt computes the sun's orbit and fills in the moon's orbital
 * elements and perturbations. It then walks its update list, giving each body the date before
 * asking it to update its position. CPlanet::UpdatePosition turns a body's right ascension and
 * declination into a scaled, translated matrix, aligned by m_SkyAlignment. CMoon adds topocentric
 * coordinates and an orientation toward the observer, and feeds light and ambient values to its
 * shader variables, looking them up again after the Moon effect is reloaded.
 */
#include "Engine/SceneEffects/SunObject.h"

#include <cmath>

#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectVariable.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/SkyTime.h"
#include "Engine/Utils/Log.h"

namespace {

const double kDegToRad = 0.017453292519943295;
const double kOrbitDegToRad = 0.017453293005625408;
const double kOrbitRadToDeg = 57.29577791868205;
const double kJ2000 = 2451545.0;

// Writes only when the variable's type is undefined or a vector, so a variable of any other type
// is left untouched.
void WriteVector(EffectVariable &variable, const D3DXVECTOR4 &value) {
  if (variable.GetType() == TVUndefined || variable.GetType() == TVVector) variable.SetVector(value);
}

// A unit vector along v, or the fallback when v has no usable direction.
D3DXVECTOR3 Direction(const D3DXVECTOR3 &v, const D3DXVECTOR3 &fallback) {
  float length = D3DXVec3Length(&v);
  // The comparison is negated so that a NaN length also takes the fallback instead of being
  // divided by.
  if (!(length > 1e-6f)) return fallback;
  return v / length;
}

}  // namespace

// ---- CPlanet -----------------------------------------------------------------

CPlanet::CPlanet() : m_pLinks(std::make_unique<TuningControl::CLinkOwner>()) {}

// The link owner is replaced before the link is added, so registering again starts from a fresh
// owner. A tuned size of 1 gives m_fSize 100000, which UpdatePosition later multiplies by
// m_fApparentSize.
void CPlanet::RegisterTuning(TuningControl &tuning) {
  m_pLinks = std::make_unique<TuningControl::CLinkOwner>();
  const std::string key = "StarrySky.Planets." + GetName() + ".size";
  tuning.GetValue(key, 1.0f);
  tuning.AddParameterLink(
      key, [this](float value) { m_fSize = value * 100000.0f; }, m_pLinks.get());
}

// Without a scene or a matching PLANET_ object, m_pObject stays null and UpdatePosition does
// nothing, but tuning is still registered.
void CPlanet::Init(Scene *scene, TuningControl *tuning) {
  m_pObject = scene ? scene->GetGeomObject("PLANET_" + GetName()) : nullptr;
  if (tuning) RegisterTuning(*tuning);
}

void CPlanet::UpdateOrientation(int, const D3DXVECTOR3 &) {}

// Requires m_pObject, which every caller checks first. The world matrix is refreshed from the
// parent at once, so the new placement takes effect immediately.
void CPlanet::SetObjectMatrix(const D3DXMATRIX &local) {
  m_pObject->SetMatrix(local);
  if (Object *parent = m_pObject->GetParent()) m_pObject->UpdateWorldMatrix(parent->GetWorldMatrix());
}

// ComputeCoordinates returns radians. A negative right ascension is lifted by a full turn, both
// angles go to degrees, and the sidereal time of m_dJulianDate is subtracted so the body turns
// with the sky. The direction is pushed out to a fixed far radius and scaled by size times
// apparent size; in D3DX row-vector order the scale applies before the translation.
void CPlanet::UpdatePosition(int flag, double sunLongitude, double sunDistance, double obliquity) {
  if (!m_pObject) return;
  double ra = 0.0, dec = 0.0, distance = 0.0;
  ComputeCoordinates(sunLongitude, sunDistance, obliquity, ra, dec, distance);
  // From here m_dDistance holds the scaled distance from ComputeCoordinates, replacing whatever
  // the body kept there.
  m_dDistance = distance;
  if (ra < 0.0) ra += 6.2831854820251465;
  ra *= kOrbitRadToDeg;
  dec *= kOrbitRadToDeg;
  const double siderealTime = LinearSiderealTime(m_dJulianDate);
  const D3DXVECTOR3 position =
      SkyDirectionFromAngles(static_cast<float>(dec), static_cast<float>(ra - siderealTime)) * 300000000.0f;
  const float s = m_fSize * m_fApparentSize;
  D3DXMATRIX scaling, translation;
  D3DXMatrixScaling(&scaling, s, s, s);
  D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
  m_Placement = scaling * translation;
  // The hook may change m_Placement, so it must run before the final matrix is built; the base
  // version does nothing.
  UpdateOrientation(flag, position * static_cast<float>(distance));
  // The body is turned with the stars, so it stands where they say.
  SetObjectMatrix(m_Placement * m_SkyAlignment);
}

// ---- CMoon -------------------------------------------------------------------

CMoon::CMoon() = default;

CMoon::~CMoon() {
  m_pLightParams.reset();
  m_pAmbient.reset();
}

void CMoon::RegisterTuning(TuningControl &tuning) {
  CPlanet::RegisterTuning(tuning);
  const std::string prefix = "StarrySky.Planets.Moon.";
  tuning.GetValue(prefix + "Ambient.r", 0.0f);
  tuning.GetValue(prefix + "Ambient.g", 0.0f);
  tuning.GetValue(prefix + "Ambient.b", 0.0f);
  tuning.GetValue(prefix + "power", 1.0f);
  // All four keys feed one callback, and values arriving while the moon has no object are dropped.
  // The stored values reach the shader only in UpdatePosition.
  tuning.AddParameterLink4(
      prefix + "Ambient.r", prefix + "Ambient.g", prefix + "Ambient.b", prefix + "power",
      [this](float r, float g, float b, float power) {
        if (!m_pObject) return;
        m_fAmbientR = r;
        m_fAmbientG = g;
        m_fAmbientB = b;
        m_fPower = power;
      },
      m_pLinks.get());
}

// Old handles are dropped first, so none outlives a failed lookup. An edited material rebuilds its
// effect before the technique is asked. UpdatePosition retries with log false, so a missing
// variable is reported only at Init.
void CMoon::FindVariables(bool log) {
  m_pLightParams.reset();
  m_pAmbient.reset();
  Mesh *mesh = m_pObject ? m_pObject->GetMesh(0) : nullptr;
  Material *material = mesh ? mesh->GetMaterial() : nullptr;
  if (material) {
    if (material->IsChanged()) material->UpdateEffect();
    if (Technique *technique = material->GetTechnique()) {
      m_pLightParams = technique->GetVariable("MoonLightParams");
      m_pAmbient = technique->GetVariable("MoonAmbient");
    }
  }
  if (!log) return;
  if (!m_pLightParams) LogPrintf(GlobalLog, "Failed to find MoonLightParams variable in Moon material\n");
  if (!m_pAmbient) LogPrintf(GlobalLog, "Failed to find MoonAmbient variable in Moon material\n");
}

void CMoon::Init(Scene *scene, TuningControl *tuning) {
  // Without its object the moon stays out of the sky; whoever loads the
  // planets reports the missing object.
  m_pObject = scene ? scene->GetGeomObject("PLANET_Moon") : nullptr;
  if (!m_pObject) return;
  Mesh *mesh = m_pObject->GetMesh(0);
  if (!mesh || !mesh->GetMaterial()) {
    LogPrintf(GlobalLog, "PLANET_Moon has no mesh with a material: the moon is not lit\n");
  } else {
    // The moon is exempt from culling, occlusion and fog. Its material is switched to the Moon
    // template before the lookup, so the variables come from that effect.
    mesh->SetFrustumCulling(false);
    m_pObject->SetOccludable(false);
    m_pObject->SetFogEnable(false);
    mesh->GetMaterial()->SetEffectNameTemplate("Moon");
    FindVariables(true);
  }
  // Tuning is registered even when the mesh or material is missing.
  if (tuning) RegisterTuning(*tuning);
}

// Only a reload of the effect named Moon matters. Clearing both handles makes the next
// UpdatePosition look them up again in the reloaded effect.
void CMoon::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  std::shared_ptr<Effect> reloaded = effect.lock();
  if (!reloaded || reloaded->GetName() != "Moon") return;
  m_pLightParams.reset();
  m_pAmbient.reset();
}

// The sun arguments are ignored. The moon's ecliptic longitude, latitude and distance, set by
// CSunObject, become rectangular coordinates. These are turned about the x axis by the obliquity
// into equatorial ones, which give the geocentric right ascension and declination.
void CMoon::ComputeCoordinates(double, double, double obliquity, double &ra, double &dec, double &distance) {
  const double lon = m_dLongitude, lat = m_dLatitude, r = m_dDistance;
  const double xg = r * std::cos(lon) * std::cos(lat), yg = r * std::sin(lon) * std::cos(lat),
               zg = r * std::sin(lat);
  const double xe = xg, ye = yg * std::cos(obliquity) - zg * std::sin(obliquity),
               ze = yg * std::sin(obliquity) + zg * std::cos(obliquity);
  const double raGeo = std::atan2(ye, xe), decGeo = std::atan2(ze, std::sqrt(xe * xe + ye * ye));
  const double dist = std::sqrt(xe * xe + ye * ye + ze * ze);

  // Topocentric correction for the observer.
  const double lat2 = 2.0 * m_dObserverLatitude * kDegToRad;
  // gclat and rho adjust the observer's latitude and radius. lst is in degrees, so raGeo is
  // converted to degrees before the hour angle ha is taken and then returned to radians.
  const double gclat = m_dObserverLatitude - 0.1924 * std::sin(lat2);
  const double rho = 0.99833 + 0.00167 * std::cos(lat2);
  const double lst = MeanSiderealTime(m_dJulianDate) + m_dObserverLongitude;
  const double ha = (lst - raGeo / kDegToRad) * kDegToRad;
  // Parallax is applied only for a distance above 1; otherwise it is zero and the coordinates stay
  // geocentric.
  const double mpar = dist > 1.0 ? std::asin(1.0 / dist) : 0.0;
  const double gclatR = gclat * kDegToRad;
  ra = raGeo - mpar * rho * std::cos(gclatR) * std::sin(ha) / std::cos(decGeo);
  // At a geocentric latitude near zero, g and sin(g) approach zero and the general form would
  // divide by zero, so the simpler form is used.
  if (std::fabs(gclat) < 0.001) {
    dec = decGeo - mpar * rho * std::sin(-decGeo) * std::cos(ha);
  } else {
    const double g = std::atan(std::tan(gclatR) / std::cos(ha));
    dec = decGeo - mpar * rho * std::sin(gclatR) * std::sin(g - decGeo) / std::sin(g);
  }
  distance = dist * 4.25875044705683e-5;
}

// Builds a rotation that maps the mesh's local y axis onto the direction toward the observer. Its
// first row is at right angles to both that direction and the ecliptic pole.
void CMoon::UpdateOrientation(int, const D3DXVECTOR3 &position) {
  const D3DXVECTOR3 toObserver = Direction(-position, D3DXVECTOR3(0, -1, 0));
  // The ecliptic pole in the frame of this frame's sidereal time.
  const double t = (m_dJulianDate - kJ2000) / 36525.0;
  // Obliquity in degrees, from centuries since kJ2000: at jd equal to kJ2000, t is 0 and epsilon
  // is 23.43929111111111.
  const double epsilon = 23.43929111111111 - (46.815 * t + 0.00059 * t * t - 0.001813 * t * t * t) / 3600.0;
  const float equinoxAngle = static_cast<float>(-LinearSiderealTime(m_dJulianDate));
  // q0 points to the equinox at declination 0, and q1 lies a quarter turn further at declination
  // epsilon. Both lie in the ecliptic, so their cross product is its pole.
  const D3DXVECTOR3 q0 = SkyDirectionFromAngles(0.0f, equinoxAngle);
  const D3DXVECTOR3 q1 = SkyDirectionFromAngles(static_cast<float>(epsilon), 90.0f + equinoxAngle);
  D3DXVECTOR3 pole;
  D3DXVec3Cross(&pole, &q1, &q0);
  pole = Direction(pole, D3DXVECTOR3(0, 0, 1));
  D3DXVECTOR3 a, b;
  D3DXVec3Cross(&a, &toObserver, &pole);
  // Seen along the pole, any side axis will do.
  if (!(D3DXVec3Length(&a) > 1e-6f)) {
    const D3DXVECTOR3 side(1, 0, 0);
    D3DXVec3Cross(&a, &toObserver, &side);
  }
  a = Direction(a, D3DXVECTOR3(1, 0, 0));
  // A x toObserver rather than toObserver x A: the rows then make a turn,
  // not a mirror that would show the sphere's inside.
  D3DXVec3Cross(&b, &a, &toObserver);
  b = Direction(b, D3DXVECTOR3(0, 0, 1));
  const D3DXMATRIX rotation(a.x, a.y, a.z, 0, toObserver.x, toObserver.y, toObserver.z, 0, b.x, b.y, b.z, 0,
                            0, 0, 0, 1);
  // Pre-multiplied so the turn happens in the mesh's own frame, before the scale and translation
  // already in m_Placement.
  m_Placement = rotation * m_Placement;
}

void CMoon::UpdatePosition(int flag, double sunLongitude, double sunDistance, double obliquity) {
  if (!m_pObject) return;
  // The mean distance over the current one, read before the base call overwrites m_dDistance: a
  // moon nearer than its mean distance is drawn larger.
  m_fApparentSize = static_cast<float>(m_fMeanDistance / m_dDistance);
  CPlanet::UpdatePosition(flag, sunLongitude, sunDistance, obliquity);

  const TSunPlace sun = ComputeSunPlace(m_dJulianDate);
  const D3DXVECTOR3 sunDirection = SkyDirectionFromAngles(
      static_cast<float>(sun.declination), static_cast<float>(sun.rightAscension - sun.siderealTime));
  // The light points away from the sun and is turned by m_SkyAlignment like the moon itself. If
  // the turned vector degenerates, the unturned one is used.
  D3DXVECTOR3 light = -sunDirection;
  D3DXVec3TransformNormal(&light, &light, &m_SkyAlignment);
  m_vLight = Direction(light, -sunDirection);

  // Both values are written only when both handles exist; otherwise the lookup is retried silently
  // and the values go out on a later frame. Power rides in w.
  if (m_pLightParams && m_pAmbient) {
    WriteVector(*m_pLightParams, D3DXVECTOR4(m_vLight.x, m_vLight.y, m_vLight.z, m_fPower));
    WriteVector(*m_pAmbient, D3DXVECTOR4(m_fAmbientR, m_fAmbientG, m_fAmbientB, 0.0f));
  } else {
    FindVariables(false);
  }
}

// ---- CSunObject --------------------------------------------------------------

CSunObject::CSunObject() {
  // The moon comes first in the update list, then each planet in m_Planets order.
  m_UpdateList.push_back(&m_Moon);
  m_UpdateList.insert(m_UpdateList.end(), m_Planets.begin(), m_Planets.end());
}

void CSunObject::Update() { UpdateAt(JulianDateNow(GetSkyTimer())); }

// d counts days from kJ2000, offset by 1.5. The sun's m_dM and m_dW are reduced in degrees. E
// approximates the eccentric anomaly with a single correction term instead of iterating, and xv
// and yv give the sun's distance and longitude.
void CSunObject::UpdateAt(double jd) {
  const double d = jd - kJ2000 + 1.5;
  m_dM = ReduceDegreesTruncated(356.047 + 0.9856002585 * d);
  m_dW = ReduceDegreesTruncated(282.9404 + 4.70935e-5 * d);
  const double e = 0.016709 - 1.151e-9 * d;
  const double m = m_dM * kOrbitDegToRad;
  const double E = m_dM + e * 57.2957763671875 * std::sin(m) * (1.0 + e * std::cos(m));
  const double er = E * kOrbitDegToRad;
  const double xv = std::cos(er) - e, yv = std::sqrt(1.0 - e * e) * std::sin(er);
  m_dDistance = std::sqrt(xv * xv + yv * yv);
  m_dLongitude = std::atan2(yv, xv) + m_dW * kOrbitDegToRad;
  // Converted to radians only after their last use in degrees, because ApplyMoonPerturbations
  // takes their sines.
  m_dW *= kOrbitDegToRad;
  m_dM *= kOrbitDegToRad;

  m_Moon.m_dN = 125.1228 - 0.0529538083 * d;
  m_Moon.m_dW = 318.0634 + 0.1643573223 * d;
  m_Moon.m_dM = 115.3654 + 13.0649929509 * d;
  SolveKepler(m_Moon, m_Moon.m_dN, 5.1454, 60.2666, 0.0549, 0.0);
  ApplyMoonPerturbations();

  const double epsilon = (23.4393 - 3.563e-7 * d) * kDegToRad;
  // Each body gets the date before UpdatePosition, since its sidereal time, topocentric terms and
  // sun lighting all read m_dJulianDate.
  for (CPlanet *body : m_UpdateList) {
    body->SetJulianDate(jd);
    body->UpdatePosition(0, m_dLongitude, m_dDistance, epsilon);
  }
}

// Adds periodic terms, given in degrees and converted to radians, to the moon's longitude and
// latitude, and a term to its distance. ls and lm are the mean longitudes of sun and moon, D is
// their difference and F is the moon's angle from its node.
void CSunObject::ApplyMoonPerturbations() {
  const double ms = m_dM, ws = m_dW;
  const double mm = m_Moon.m_dM, wm = m_Moon.m_dW, n = m_Moon.m_dN * kOrbitDegToRad;
  const double ls = ms + ws, lm = mm + wm + n;
  const double D = lm - ls, F = lm - n;
  using std::cos;
  using std::sin;
  const double dLon = -1.274 * sin(mm - 2 * D) + 0.658 * sin(2 * D) - 0.186 * sin(ms) -
                      0.059 * sin(2 * mm - 2 * D) - 0.057 * sin(mm - 2 * D + ms) + 0.053 * sin(mm + 2 * D) +
                      0.046 * sin(2 * D - ms) + 0.041 * sin(mm - ms) - 0.035 * sin(D) - 0.031 * sin(mm + ms) -
                      0.015 * sin(2 * F - 2 * D) + 0.011 * sin(mm - 4 * D);
  const double dLat = -0.173 * sin(F - 2 * D) - 0.055 * sin(mm - F - 2 * D) - 0.046 * sin(mm + F - 2 * D) +
                      0.033 * sin(F + 2 * D) + 0.017 * sin(2 * mm + F);
  m_Moon.m_dLongitude += dLon * kOrbitDegToRad;
  m_Moon.m_dLatitude += dLat * kOrbitDegToRad;
  m_Moon.m_dDistance += -0.58 * cos(mm - 2 * D) - 0.46 * cos(2 * D);
}
