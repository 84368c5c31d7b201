#pragma once
// The astronomy the sky modules share: the sky clock and the Julian date of
// the moment, sidereal time, the Sun's apparent place, Kepler's equation and
// the mapping from sky angles to a direction of the sky frame (+Z the
// celestial pole, hour angle 0 towards -Y). Angles are in degrees unless a
// name says radians.
#include <windows.h>
#include <d3dx9math.h>

#include <functional>

#include "Engine/Utils/Timer.h"

class CSolarSystemObject;
class TuningControl;

struct SkyTime {
  SkyTime();

  // Days added to every Julian date.
  double m_dDayOffset = 0.0;
  // Its time is added to the date as days: speed s moves the sky s days a
  // second.
  CLocalTimer m_Clock;
  // Where the date comes from; empty: the system clock (the debug clock in
  // the testing mode). Tests set a fixed date here.
  std::function<void(FILETIME *)> m_TimeSource;
};

SkyTime &GetSkyTimer();

double JulianDateFromFileTime(const FILETIME &time);
double JulianDateNow(SkyTime &sky);

// Mean sidereal time at Greenwich of a Julian date (UT), [0, 360).
double MeanSiderealTime(double jd);
// The same without the century terms.
double LinearSiderealTime(double jd);
double GreenwichSiderealTime();

// The Sun's apparent geocentric place for a Julian date (UT).
struct TSunPlace {
  double longitude;       // apparent ecliptic longitude
  double latitude;        // geocentric ecliptic latitude
  double radius;          // AU
  double obliquity;       // true obliquity
  double rightAscension;  // [0, 360)
  double declination;
  double siderealTime;  // mean, at Greenwich
};
TSunPlace ComputeSunPlace(double jd);

// Right ascension minus sidereal time, and declination, of the Sun at the
// sky's date plus the offset (days).
void ComputeSunPosition(double dayOffset, float &hourAngle, float &declination);

// Fills the body's ecliptic longitude and latitude (radians) and distance
// (units of a) from its w and M (degrees); leaves w and M in radians.
// Returns the number of Newton steps taken.
int SolveKepler(CSolarSystemObject &body, double N, double i, double a, double e, double longitudeOffset);

D3DXVECTOR3 SkyDirectionFromAngles(float declination, float hourAngle);

// The hour angle of a catalogue place at a day number (JD - 2451545.0).
void StarHourAngle(double rightAscension, double declination, double dayNumber, float &hourAngle,
                   float &declinationOut);

// Links "TimeOffset.Months", "TimeOffset.Days" and "TimeOffset.Hours" to the
// day offset.
void RegisterTimeOffset(TuningControl &tuning);

// Reduces an angle to [0, 360): by whole turns below it, or by whole turns
// counted toward zero and then lifted when negative.
double ReduceDegrees(double degrees);
double ReduceDegreesTruncated(double degrees);
