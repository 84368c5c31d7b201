#pragma once
// The sky clock standing still on a chosen date for the length of a test,
// and reference places of the Sun and the Moon from libnova.
#include <libnova/lunar.h>
#include <libnova/nutation.h>
#include <libnova/sidereal_time.h>
#include <libnova/solar.h>
#include <windows.h>

#include <cmath>

#include <cstdint>

#include "Engine/SceneEffects/SkyTime.h"

inline FILETIME FileTimeOfUnixSeconds(int64_t seconds) {
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

inline double JulianDateOfUnixSeconds(int64_t seconds) { return seconds / 86400.0 + 2440587.5; }

class FixedSkyDate {
 public:
  explicit FixedSkyDate(int64_t unixSeconds) {
    SkyTime &sky = GetSkyTimer();
    sky.m_Clock.SetSpeed(0.0f);
    sky.m_Clock.SetTime(0.0f);
    sky.m_dDayOffset = 0.0;
    sky.m_TimeSource = [unixSeconds](FILETIME *time) { *time = FileTimeOfUnixSeconds(unixSeconds); };
  }
  ~FixedSkyDate() {
    SkyTime &sky = GetSkyTimer();
    sky.m_TimeSource = nullptr;
    sky.m_dDayOffset = 0.0;
    sky.m_Clock.SetSpeed(1.0f);
  }
  FixedSkyDate(const FixedSkyDate &) = delete;
  FixedSkyDate &operator=(const FixedSkyDate &) = delete;
};

// libnova's longitudes are referred to the J2000.0 equinox; the sky's to the
// equinox of the date: the general precession in longitude carries them over.
inline double OfDate(double longitude2000, double jd) {
  const double t = (jd - 2451545.0) / 36525.0;
  return longitude2000 + (5029.0966 * t + 1.11113 * t * t - 0.000006 * t * t * t) / 3600.0;
}

inline double MeanObliquity(double jd) {
  const double t = (jd - 2451545.0) / 36525.0;
  return 23.43929111111111 - (46.815 * t + 0.00059 * t * t - 0.001813 * t * t * t) / 3600.0;
}

// The Sun's apparent place from libnova's: its longitude (with nutation,
// J2000.0 equinox) at the same dynamical time, carried to the equinox of the
// date, with the aberration added, then turned to the equator with the true
// obliquity.
struct ReferenceSun {
  double longitude, rightAscension, declination;
};

inline ReferenceSun ReferenceSunAt(double jd) {
  const double jde = jd + 67.184 / 86400.0;
  ln_lnlat_posn ecliptic;
  ln_get_solar_ecl_coords(jde, &ecliptic);
  ln_helio_posn geometric;
  ln_get_solar_geom_coords(jde, &geometric);
  ln_nutation nutation;
  ln_get_nutation(jde, &nutation);
  ReferenceSun sun;
  sun.longitude = OfDate(ecliptic.lng, jde) - 20.4898 / 3600.0 / geometric.R;
  const double l = sun.longitude * M_PI / 180, e = (MeanObliquity(jde) + nutation.obliquity) * M_PI / 180;
  sun.rightAscension = std::atan2(std::cos(e) * std::sin(l), std::cos(l)) * 180 / M_PI;
  sun.declination = std::asin(std::sin(e) * std::sin(l)) * 180 / M_PI;
  return sun;
}

// The Moon's geocentric right ascension and declination for the equinox of
// the date.
inline void ReferenceMoonAt(double jd, double &ra, double &dec) {
  ln_lnlat_posn ecliptic;
  ln_get_lunar_ecl_coords(jd, &ecliptic, 0);
  ln_nutation nutation;
  ln_get_nutation(jd, &nutation);
  const double l = OfDate(ecliptic.lng, jd) * M_PI / 180, b = ecliptic.lat * M_PI / 180;
  const double e = (MeanObliquity(jd) + nutation.obliquity) * M_PI / 180;
  ra = std::atan2(std::sin(l) * std::cos(e) - std::tan(b) * std::sin(e), std::cos(l)) * 180 / M_PI;
  dec = std::asin(std::sin(b) * std::cos(e) + std::cos(b) * std::sin(e) * std::sin(l)) * 180 / M_PI;
}
