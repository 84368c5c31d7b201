/*
 * Astronomical time and Sun position for the sky. A shared SkyTime supplies the current Julian
 * date from the system time, or from a replaceable time source, plus a tuned day offset and its
 * own clock. The functions turn dates into sidereal time, the Sun's apparent right ascension and
 * declination, and hour angles, all in degrees. ComputeSunPlace sums the Earth's periodic series
 * from SkySeries.h, flips them to the Sun's geocentric place, adds nutation and obliquity, and
 * converts ecliptic angles to equatorial ones. SolveKepler separately places an orbiting body from
 * its elements, and SkyDirectionFromAngles turns an hour angle and declination into a unit vector
 * with z up.
 */
#include "Engine/SceneEffects/SkyTime.h"

#include <cmath>

#include "Engine/SceneEffects/SunObject.h"
#include "Engine/Utils/TuningControl.h"
#include "SkySeries.h"

namespace {

const double kDegToRad = 0.017453292519943295;
const double kRadToDeg = 57.29577951308232;
// The orbit code's conversions, single-precision constants held in doubles.
const double kOrbitDegToRad = 0.017453293005625408;
const double kOrbitRadToDegEstimate = 57.2957763671875;
const double kOrbitRadToDeg = 57.29577791868205;
const double kJ2000 = 2451545.0;

// Each power block n is summed and weighted by tau^n, as in L0 + L1 tau + L2 tau^2 and so on; the
// division by 1e8 undoes the tables' scale, giving radians for L and B and the radius for R.
template <size_t Powers, size_t Block>
double SumSeries(const int32_t (&counts)[Powers], const TSeriesTerm (&terms)[Powers][Block], double tau) {
  double total = 0.0, power = 1.0;
  for (size_t n = 0; n < Powers; ++n) {
    double s = 0.0;
    // Only the first counts[n] rows of each fixed-size block are used.
    for (int32_t k = 0; k < counts[n]; ++k)
      s += terms[n][k].a * std::cos(terms[n][k].b + terms[n][k].c * tau);
    total += s * power;
    power *= tau;
  }
  return total / 1e8;
}

}  // namespace

SkyTime::SkyTime() : m_Clock(1.0f, 0.0f, GetGlobalRealTimer()) {}

SkyTime &GetSkyTimer() {
  // Created on the first call and shared by every caller in this file.
  static SkyTime sky;
  return sky;
}

double ReduceDegrees(double degrees) {
  // Floor division maps any value into [0, 360): for -370, floor(-1.03) = -2, giving 350; the
  // check catches a result rounded below zero.
  double r = degrees - 360.0 * std::floor(degrees / 360.0);
  return r < 0.0 ? r + 360.0 : r;
}

double ReduceDegreesTruncated(double degrees) {
  // Truncation keeps the sign of the quotient, so -370 first becomes -10 and the check lifts it to
  // 350; for positive input both reductions agree.
  double r = degrees - 360.0 * std::trunc(degrees / 360.0);
  return r < 0.0 ? r + 360.0 : r;
}

double JulianDateFromFileTime(const FILETIME &time) {
  // FILETIME counts 100 ns ticks in two 32-bit halves; dividing by 10 gives microseconds, which
  // the constant then shifts to the epoch whose Julian date is added at the end.
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  int64_t micro = static_cast<int64_t>(ticks / 10) - 11644473600000000LL;
  // Whole seconds and the microsecond remainder are converted separately, so the large count keeps
  // its fraction.
  double seconds = static_cast<double>(micro / 1000000) + static_cast<double>(micro % 1000000) / 1e6;
  return seconds / 86400.0 + 2440587.5;
}

double JulianDateNow(SkyTime &sky) {
  FILETIME now = {};
  if (sky.m_TimeSource)
    sky.m_TimeSource(&now);
  else
    GetSystemTimeAsFileTimeT(&now);
  // The day offset and the clock's time are both added as days.
  return JulianDateFromFileTime(now) + sky.m_dDayOffset + sky.m_Clock.GetTime();
}

// Gives Greenwich mean sidereal time in degrees, with d in days and t in centuries since J2000,
// plus a small correction in t.
double MeanSiderealTime(double jd) {
  double d = jd - kJ2000, t = d / 36525.0;
  return ReduceDegrees(280.46061837 + 360.98564736629 * d + t * t * (0.000387933 - t / 38710000.0));
}

// Uses the same rate without the t terms.
double LinearSiderealTime(double jd) { return ReduceDegrees(280.46061837 + 360.98564736629 * (jd - kJ2000)); }

double GreenwichSiderealTime() { return MeanSiderealTime(JulianDateNow(GetSkyTimer())); }

TSunPlace ComputeSunPlace(double jd) {
  // jde is the date shifted by a fixed fraction of a day; te is in Julian centuries and tau in
  // millennia.
  const double jde = jd + 0.0007775925925925925;
  const double te = (jde - kJ2000) / 36525.0, tau = te / 10.0;

  double l = ReduceDegrees(SumSeries(kEarthLCounts, kEarthL, tau) * kRadToDeg);
  double b = SumSeries(kEarthBCounts, kEarthB, tau) * kRadToDeg;
  double r = SumSeries(kEarthRCounts, kEarthR, tau);
  // The Sun's geocentric longitude is the Earth's heliocentric longitude plus 180 degrees, wrapped
  // once, and its latitude is the Earth's with the sign flipped.
  double theta = l + 180.0;
  if (theta >= 360.0) theta -= 360.0;
  double beta = -b;

  const double te2 = te * te, te3 = te2 * te;
  // The five arguments are in degrees, in the order of each row's d, m, mp, f and omega
  // multipliers.
  const double args[5] = {
      297.85036 + 445267.11148 * te - 0.0019142 * te2 + te3 / 189474.0,
      357.52772 + 35999.05034 * te - 0.0001603 * te2 - te3 / 300000.0,
      134.96298 + 477198.867398 * te + 0.0086972 * te2 + te3 / 56250.0,
      93.27191 + 483202.017538 * te - 0.0036825 * te2 + te3 / 327270.0,
      125.04452 - 1934.136261 * te + 0.0020708 * te2 + te3 / 450000.0,
  };
  double deltaPsi = 0.0, deltaEpsilon = 0.0;
  for (const TNutationRow &row : kNutation) {
    double argument =
        (row.d * args[0] + row.m * args[1] + row.mp * args[2] + row.f * args[3] + row.omega * args[4]) *
        kDegToRad;
    // Row values are in 0.0001 arc seconds, so both sums stay in those units until they are
    // divided by 36000000 (3600 * 10000) below.
    deltaPsi += std::sin(argument) * (row.sine + row.sineRate * te);
    deltaEpsilon += std::cos(argument) * (row.cosine + row.cosineRate * te);
  }

  // u counts 10000 Julian centuries; the polynomial gives the mean obliquity in arc seconds, which
  // is then divided by 3600 for degrees.
  const double u = te / 100.0;
  const double coefficients[11] = {84381.448, -4680.93, -1.55, 1999.25, -51.38, -249.67,
                                   -39.05,    7.12,     27.87, 5.79,    2.45};
  double epsilon0 = 0.0, power = 1.0;
  for (double c : coefficients) {
    epsilon0 += c * power;
    power *= u;
  }
  const double epsilon = epsilon0 / 3600.0 + deltaEpsilon / 36000000.0;
  // Nutation in longitude plus a constant divided by the distance, both in arc seconds turned to
  // degrees, gives the apparent longitude.
  const double lambda = theta + deltaPsi / 36000000.0 - 20.4898 / (r * 3600.0);

  TSunPlace place;
  place.longitude = lambda;
  place.latitude = beta;
  place.radius = r;
  place.obliquity = epsilon;
  place.siderealTime = MeanSiderealTime(jd);
  // Right ascension comes from atan2, which keeps the quadrant, and is reduced to [0, 360);
  // declination comes from asin and lies in [-90, 90].
  const double lr = lambda * kDegToRad, er = epsilon * kDegToRad, br = beta * kDegToRad;
  place.rightAscension = ReduceDegrees(
      std::atan2(std::sin(lr) * std::cos(er) - std::tan(br) * std::sin(er), std::cos(lr)) * kRadToDeg);
  place.declination =
      std::asin(std::sin(br) * std::cos(er) + std::cos(br) * std::sin(er) * std::sin(lr)) * kRadToDeg;
  return place;
}

void ComputeSunPosition(double dayOffset, float &hourAngle, float &declination) {
  TSunPlace place = ComputeSunPlace(JulianDateNow(GetSkyTimer()) + dayOffset);
  // The hour angle is right ascension minus sidereal time and is left unreduced, so it can fall
  // anywhere in (-360, 360).
  hourAngle = static_cast<float>(place.rightAscension - place.siderealTime);
  declination = static_cast<float>(place.declination);
}

// Reduces the body's m_dM and m_dW in place, solves Kepler's equation in degrees, then writes the
// distance and the ecliptic latitude and longitude in radians; on return m_dM and m_dW are in
// radians too. The return value is the number of Newton steps: 0 when e is 0.05 or less, and at
// most 100.
int SolveKepler(CSolarSystemObject &body, double N, double i, double a, double e, double longitudeOffset) {
  body.m_dM = ReduceDegreesTruncated(body.m_dM);
  body.m_dW = ReduceDegreesTruncated(body.m_dW);
  N = ReduceDegreesTruncated(N);
  const double m = body.m_dM * kOrbitDegToRad;
  // Starting guess in degrees, E0 = M + e sin M (1 + e cos M) scaled to degrees; for e of 0.05 or
  // less it is used as the solution.
  double E = body.m_dM + e * kOrbitRadToDegEstimate * std::sin(m) * (1.0 + e * std::cos(m));
  int steps = 0;
  if (e > 0.05) {
    while (steps < 100) {
      const double er = E * kOrbitDegToRad;
      // Newton step on E - e sin E = M in degrees; the loop stops once a step moves E by less than
      // 1e-6 degree.
      double next = E - (E - e * kOrbitRadToDeg * std::sin(er) - body.m_dM) / (1.0 - e * std::cos(er));
      ++steps;
      const bool done = std::fabs(next - E) < 1e-6;
      E = next;
      if (done) break;
    }
  }
  const double er = E * kOrbitDegToRad;
  // Position in the orbit plane, with the distance in the units of a.
  const double xv = a * (std::cos(er) - e), yv = a * std::sqrt(1.0 - e * e) * std::sin(er);
  body.m_dDistance = std::sqrt(xv * xv + yv * yv);
  const double v = std::atan2(yv, xv);
  const double u = v + body.m_dW * kOrbitDegToRad, nr = N * kOrbitDegToRad, ir = i * kOrbitDegToRad;
  const double r = body.m_dDistance;
  // Rotated by the node N and the inclination i into ecliptic coordinates; longitudeOffset is
  // added in radians and the longitude is not wrapped.
  const double xh = r * (std::cos(nr) * std::cos(u) - std::sin(nr) * std::sin(u) * std::cos(ir));
  const double yh = r * (std::sin(nr) * std::cos(u) + std::cos(nr) * std::sin(u) * std::cos(ir));
  const double zh = r * std::sin(u) * std::sin(ir);
  body.m_dLatitude = std::atan2(zh, std::sqrt(xh * xh + yh * yh));
  body.m_dLongitude = std::atan2(yh, xh) + longitudeOffset;
  body.m_dW *= kOrbitDegToRad;
  body.m_dM *= kOrbitDegToRad;
  return steps;
}

D3DXVECTOR3 SkyDirectionFromAngles(float declination, float hourAngle) {
  const float dec = declination * 0.017453292f, h = hourAngle * 0.017453292f;
  // Hour angle 0 points along -y and 90 degrees along +x, while declination lifts toward +z; for
  // example, dec 0 and h 0 give (0, -1, 0).
  D3DXVECTOR3 v(std::cos(dec) * std::sin(h), -std::cos(dec) * std::cos(h), std::sin(dec));
  D3DXVec3Normalize(&v, &v);
  return v;
}

void StarHourAngle(double rightAscension, double declination, double dayNumber, float &hourAngle,
                   float &declinationOut) {
  declinationOut = static_cast<float>(declination);
  // dayNumber counts days from J2000, so kJ2000 is added back before the sidereal time is taken.
  hourAngle = static_cast<float>(rightAscension - LinearSiderealTime(dayNumber + kJ2000));
}

void RegisterTimeOffset(TuningControl &tuning) {
  // These reads register the three keys with a default of 0 before they are linked.
  tuning.GetValue("TimeOffset.Hours", 0.0f);
  tuning.GetValue("TimeOffset.Days", 0.0f);
  tuning.GetValue("TimeOffset.Months", 0.0f);
  tuning.AddParameterLink3("TimeOffset.Hours", "TimeOffset.Days", "TimeOffset.Months",
                           [](float hours, float days, float months) {
                             // A month counts as 30 days: 1 month, 2 days and 12 hours give an
                             // offset of 32.5 days.
                             GetSkyTimer().m_dDayOffset = months * 30.0 + days + hours / 24.0;
                           });
}
