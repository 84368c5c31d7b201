#pragma once
// Small numeric helpers shared by every subsystem.
#include <concepts>
#include <string>
#include <type_traits>

struct D3DXPLANE;
struct D3DXVECTOR3;

// Uniform between min and max (both reachable), from the project-wide generator.
float RandomFloat(float min, float max);

// printf-style formatting; a text longer than 4090 characters comes back empty.
std::string FormatString(const char *format, ...) __attribute__((format(printf, 1, 2)));
template <class TFormat, class... TArgs>
requires std::same_as<std::remove_cvref_t<TFormat>, std::string> std::string FormatString(
    const TFormat &format, TArgs... args) {
  return FormatString(format.c_str(), args...);
}

// Table-driven square root of a positive x (0 gives 0); at most about 1.5e-5
// relatively below the true root.
float FastSqrt(float x);

// -1 for negative x, else 1 (zero, -0 and NaN included).
float Sign(float x);

// t * a + (1 - t) * b.
float Blend(float t, float a, float b);

// -1, 0 or 1: the side of the plane the point lies on, with no tolerance.
int PlanePointSide(const D3DXPLANE &plane, const D3DXVECTOR3 &point);

// Improved gradient noise in three dimensions, roughly -1 to 1, repeating
// every 256 units; 0 at integer points.
float PerlinNoise(float x, float y, float z);

// 0.5 - 0.5 cos(pi t): 0 at 0, 1 at 1, flat at both ends.
float CosineEase(float t);
