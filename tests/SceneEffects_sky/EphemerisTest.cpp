// The sky's astronomy against libnova, an independent implementation of the
// same theories (full VSOP87 and ELP 2000-82B), over dates from 1900 to 2100;
// the worst differences are printed. And the sky clock, the Kepler solver
// and the sky direction on their fixed points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Engine/SceneEffects/SkyTime.h"
#include "Engine/SceneEffects/SunObject.h"
#include "Engine/Utils/TuningControl.h"
#include "SkyTestSupport.h"

namespace {

// Ends of the tested span in Julian days, 73049 days apart.
const double kJd1900 = 2415020.5, kJd2100 = 2488069.5;
// The Moon's distance comes in Earth radii. This converts it to km to match
// ln_get_lunar_earth_dist.
const double kEarthRadiusKm = 6378.14;

// Smallest separation of two angles in degrees. fmod keeps the sign of a - b, so both wraps are
// needed. 359 against 1 gives 358 → -2 → 2, and 1 against 359 gives -358 → 2.
double AngleGap(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return std::fabs(d);
}

// About 1,500 instants spread over two centuries, at every time of day.
template <class F>
void ForEachDate(F body) {
  // 1501 evenly spaced instants. The extra 0.137 * (i % 7) days, at most 0.822 days, moves the
  // time of day from one instant to the next.
  for (int i = 0; i <= 1500; ++i) body(kJd1900 + (kJd2100 - kJd1900) * i / 1500.0 + 0.137 * (i % 7));
}

TEST(Ephemeris, SunAgreesWithLibnovaFrom1900To2100) {
  double worstLongitude = 0, worstRightAscension = 0, worstDeclination = 0;
  ForEachDate([&](double jd) {
    const TSunPlace sun = ComputeSunPlace(jd);
    const ReferenceSun reference = ReferenceSunAt(jd);
    worstLongitude = std::max(worstLongitude, AngleGap(sun.longitude, reference.longitude));
    // The right-ascension gap is multiplied by cos(declination) to give arc on the sky. Near the
    // poles a large gap in right ascension is a small distance.
    worstRightAscension =
        std::max(worstRightAscension, AngleGap(sun.rightAscension, reference.rightAscension) *
                                          std::cos(reference.declination * M_PI / 180));
    worstDeclination = std::max(worstDeclination, std::fabs(sun.declination - reference.declination));
  });
  std::printf("Sun, worst differences: longitude %.2f\", right ascension %.2f\", declination %.2f\"\n",
              worstLongitude * 3600, worstRightAscension * 3600, worstDeclination * 3600);
  // Each limit is 2 arcseconds. The printed values are the gaps times 3600.
  EXPECT_LT(worstLongitude, 2.0 / 3600);
  EXPECT_LT(worstRightAscension, 2.0 / 3600);
  EXPECT_LT(worstDeclination, 2.0 / 3600);
}

TEST(Ephemeris, MoonOrbitAgreesWithLibnovaFrom1900To2100) {
  CSunObject sun;
  double worstLongitude = 0, worstLatitude = 0, worstDistance = 0;
  ForEachDate([&](double jd) {
    sun.UpdateAt(jd);
    const CMoon &moon = sun.GetMoon();
    ln_lnlat_posn reference;
    ln_get_lunar_ecl_coords(jd, &reference, 0);
    reference.lng = OfDate(reference.lng, jd);
    const double distanceKm = ln_get_lunar_earth_dist(jd);
    // The Moon's angles are kept in radians. libnova's are in degrees, and its longitude first
    // goes through OfDate.
    worstLongitude = std::max(worstLongitude, AngleGap(moon.m_dLongitude * 180 / M_PI, reference.lng));
    worstLatitude = std::max(worstLatitude, std::fabs(moon.m_dLatitude * 180 / M_PI - reference.lat));
    worstDistance = std::max(worstDistance, std::fabs(moon.m_dDistance * kEarthRadiusKm - distanceKm));
  });
  std::printf("Moon, worst differences: longitude %.3f deg, latitude %.3f deg, distance %.0f km\n",
              worstLongitude, worstLatitude, worstDistance);
  // The orbital-element method with its main perturbation terms.
  EXPECT_LT(worstLongitude, 0.15);
  EXPECT_LT(worstLatitude, 0.1);
  EXPECT_LT(worstDistance, 1500.0);
}

TEST(Ephemeris, SiderealTimeAgreesWithLibnovaFrom1900To2100) {
  double worst = 0, worstLinear = 0;
  ForEachDate([&](double jd) {
    // libnova gives sidereal time in hours; times 15 turns it into degrees.
    const double reference = ln_get_mean_sidereal_time(jd) * 15.0;
    worst = std::max(worst, AngleGap(MeanSiderealTime(jd), reference));
    worstLinear = std::max(worstLinear, AngleGap(LinearSiderealTime(jd), reference));
    const double theta = MeanSiderealTime(jd);
    // MeanSiderealTime must already be reduced to [0, 360) for every date.
    ASSERT_TRUE(theta >= 0.0 && theta < 360.0) << jd;
  });
  std::printf("Sidereal time, worst difference: %.4f\" (linear form %.3f\")\n", worst * 3600,
              worstLinear * 3600);
  EXPECT_LT(worst, 0.01 / 3600);
  // Without the century terms the error grows to about 1.4" at the ends.
  EXPECT_LT(worstLinear, 2.0 / 3600);
}

TEST(Ephemeris, SkyClockGivesTheJulianDateOfTheMoment) {
  // 2000-01-01 12:00 UTC.
  FixedSkyDate date(946728000);
  SkyTime &sky = GetSkyTimer();
  EXPECT_DOUBLE_EQ(2451545.0, JulianDateNow(sky));
  EXPECT_NEAR(280.46061837, GreenwichSiderealTime(), 1e-9);
  EXPECT_NEAR(280.46061837, LinearSiderealTime(JulianDateNow(sky)), 1e-9);
  // The day offset adds straight onto the Julian date.
  sky.m_dDayOffset = 1.5;
  EXPECT_DOUBLE_EQ(2451546.5, JulianDateNow(sky));
}

TEST(Ephemeris, TimeOffsetValuesMoveTheSkyDate) {
  FixedSkyDate date(946728000);
  TuningControl tuning;
  RegisterTimeOffset(tuning);
  struct Case {
    float months, days, hours;
    double offset;
  } cases[] = {{0, 0, 0, 0.0}, {1, 0, 0, 30.0}, {0, 2, 12, 2.5}, {-1, 3, 6, -26.75}};
  for (const Case &c : cases) {
    tuning.GetValueRef("TimeOffset.Months") = c.months;
    tuning.GetValueRef("TimeOffset.Days") = c.days;
    tuning.GetValueRef("TimeOffset.Hours") = c.hours;
    // Notifying the "Hours" link alone is enough to apply all three values.
    tuning.NotifyLinks("TimeOffset.Hours");
    EXPECT_DOUBLE_EQ(2451545.0 + c.offset, JulianDateNow(GetSkyTimer())) << c.months << " " << c.days;
  }
}

TEST(Ephemeris, SunPositionIsTheHourAngleOfTheSkyDate) {
  FixedSkyDate date(1659317725);  // 2022-08-01 01:35:25 UTC
  float hourAngle = 0, declination = 0;
  ComputeSunPosition(0.0, hourAngle, declination);
  const double jd = JulianDateOfUnixSeconds(1659317725);
  const ReferenceSun sun = ReferenceSunAt(jd);
  EXPECT_NEAR(sun.declination, declination, 0.001);
  // The expected hour angle at longitude 0 is the Sun's right ascension minus the Greenwich mean
  // sidereal time, compared with wrap-around.
  EXPECT_LT(AngleGap(sun.rightAscension - ln_get_mean_sidereal_time(jd) * 15.0, hourAngle), 0.001);
  EXPECT_GE(hourAngle, -360.0f);
  EXPECT_LE(hourAngle, 360.0f);
}

TEST(Ephemeris, KeplerNewtonStepsOnlyForEccentricOrbits) {
  struct Case {
    double e;
    bool newton;
  } cases[] = {{0.0549, true}, {0.016709, false}, {0.05, false}, {0.2, true}};
  for (const Case &c : cases) {
    CSunObject sun;
    CMoon &body = sun.GetMoon();
    body.m_dW = 318.0634;
    // Two extra turns check that M is reduced modulo 360 before it is converted to radians.
    body.m_dM = 115.3654 + 720.0;
    const int steps = SolveKepler(body, 125.1228, 5.1454, 60.2666, c.e, 0.0);
    EXPECT_EQ(c.newton, steps > 0) << c.e;
    EXPECT_LT(steps, 100) << c.e;
    // w and M come back reduced and in radians.
    EXPECT_NEAR(115.3654 * M_PI / 180, body.m_dM, 1e-6) << c.e;
    EXPECT_NEAR(318.0634 * M_PI / 180, body.m_dW, 1e-6) << c.e;
    // The solution satisfies Kepler's equation closely enough to give the
    // distance of the ellipse at that anomaly.
    EXPECT_GT(body.m_dDistance, 60.2666 * (1 - c.e) - 1e-6);
    EXPECT_LT(body.m_dDistance, 60.2666 * (1 + c.e) + 1e-6);
  }
}

TEST(Ephemeris, SkyDirectionFromAnglesOnItsAxes) {
  struct Case {
    float declination, hourAngle;
    D3DXVECTOR3 expected;
  } cases[] = {
      {0, 0, {0, -1, 0}},  {0, 90, {1, 0, 0}},   {0, 180, {0, 1, 0}},
      {90, 37, {0, 0, 1}}, {-90, 0, {0, 0, -1}}, {45, -90, {-0.70710678f, 0, 0.70710678f}},
  };
  for (const Case &c : cases) {
    const D3DXVECTOR3 v = SkyDirectionFromAngles(c.declination, c.hourAngle);
    EXPECT_NEAR(c.expected.x, v.x, 1e-6f) << c.declination << " " << c.hourAngle;
    EXPECT_NEAR(c.expected.y, v.y, 1e-6f) << c.declination << " " << c.hourAngle;
    EXPECT_NEAR(c.expected.z, v.z, 1e-6f) << c.declination << " " << c.hourAngle;
  }
  float hourAngle = 0, declination = 0;
  StarHourAngle(300.0, -20.0, 0.0, hourAngle, declination);
  EXPECT_FLOAT_EQ(-20.0f, declination);
  // The expected hour angle is the right ascension minus 280.46061837, the sidereal angle that the
  // clock test gets at JD 2451545.0.
  EXPECT_NEAR(300.0 - 280.46061837, hourAngle, 1e-4);
}

}  // namespace
