/*
 * Small numeric helpers: a table-driven square root, improved noise, easing and blending curves, a
 * random float in a range, a plane side test and printf-style formatting into a std::string.
 * FastSqrt computes the result exponent arithmetically and reads its mantissa from a 65536-entry
 * table filled once during static initialization. PerlinNoise fills its doubled permutation table
 * on the first call, so later index sums up to 511 need no wrapping. RandomFloat draws from the
 * process-wide generator FrostmereRand.
 */
#include "Engine/Utils/Numeric.h"

#include "Engine/Utils/Random.h"

#include <d3dx9math.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Mantissa fields of single-precision square roots: the first half for 2..4,
// the second for 1..2, indexed by 15 mantissa bits.
struct SqrtTable {
  // Bit 15 of the index is the parity of the input's biased exponent, and bits 0..14 are the top
  // 15 bits of its mantissa.
  uint32_t entries[65536];
  SqrtTable() {
    for (int i = 0; i < 32768; ++i) {
      // sqrt(2(1+f)) lies in [1.414, 2) and sqrt(1+f) in [1, 2), so both fit under a zero unbiased
      // exponent and only their fraction bits need storing.
      entries[i] = MantissaOf(static_cast<float>(std::sqrt(2.0 * (1.0 + i / 32768.0))));
      entries[32768 + i] = MantissaOf(static_cast<float>(std::sqrt(1.0 + i / 32768.0)));
    }
  }
  // Keeps the 23 stored fraction bits; FastSqrt supplies the exponent itself.
  static uint32_t MantissaOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits & 0x7fffff;
  }
};

// 65536 four-byte entries, 256 KiB, filled before main runs.
const SqrtTable g_SqrtTable;

// The permutation of the reference implementation of improved noise.
const int kNoisePermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,
    69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,
    94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136,
    171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122,
    60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161,
    1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,
    164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126,
    255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213,
    119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253,
    19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,  242, 193,
    238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,
    222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The permutation is written twice so lookups such as p[A + 1] and p[AA + 1], whose indices reach
// 511, need no masking.
int g_NoiseTable[512];
bool g_bNoiseTableFilled = false;

// Quintic 6t^5 - 15t^4 + 10t^3: 0 at t = 0, 1 at t = 1, with zero first and second derivatives at
// both ends; Fade(0.5) = 0.125 * (0.5 * (3 - 15) + 10) = 0.5.
float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float Lerp(float t, float a, float b) { return a + t * (b - a); }

// The hash's low four bits pick two of x, y, z and their signs: u is x below
// 8, y from 8; v is y below 4, x at 12 and 14, z elsewhere; bit 0 negates u and
// bit 1 v. Looked up rather than branched on, since the hash is random.
constexpr uint8_t kGradU[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr uint8_t kGradV[16] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 0, 2};
constexpr float kGradSignU[16] = {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1};
constexpr float kGradSignV[16] = {1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1};

// Dot product of the corner offset with a gradient that has ±1 on two axes; for example h = 5
// picks u = x with sign -1 and v = z with sign +1, giving -x + z.
inline float Grad(int hash, float x, float y, float z) {
  const int h = hash & 15;
  // Indexing this array with kGradU and kGradV picks the coordinate without branching.
  const float c[3] = {x, y, z};
  return kGradSignU[h] * c[kGradU[h]] + kGradSignV[h] * c[kGradV[h]];
}

}  // namespace

// FrostmereRand returns 0..32767, so r / 32767 spans [0, 1] inclusive and the result spans [min,
// max]; if min > max the range is simply reversed.
float RandomFloat(float min, float max) {
  float r = static_cast<float>(FrostmereRand());
  return r / 32767.0f * (max - min) + min;
}

// Returns an empty string both for a formatting error, which gives a negative length, and for an
// empty result.
std::string FormatString(const char *format, ...) {
  char buffer[4096];
  std::memset(buffer, 0, sizeof(buffer));
  va_list args;
  va_start(args, format);
  // A null format is treated as empty. vsnprintf returns the full length it would have written,
  // which the size check below depends on.
  int length = std::vsnprintf(buffer, 4091, format ? format : "", args);
  va_end(args);
  // Longer than 4090 characters: empty rather than cut short.
  if (length < 1 || length > 4090) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

// Only the top 15 mantissa bits of the input affect the result. Example: x = 0.5 has biased
// exponent 126, so the result exponent is 127 + (-1 >> 1) = 126, and the first table half supplies
// sqrt(2), giving about 0.707.
float FastSqrt(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  // Without this check, +0 would come out near 1.414 * 2^-64, from exponent 63 and table entry 0.
  if (bits == 0) return 0.0f;
  int exponent = static_cast<int>((bits >> 23) & 0xff);
  // Relies on >> keeping the sign of a negative int, so it rounds toward minus infinity. An odd
  // unbiased exponent loses its low bit here, and the table's 2..4 half makes up that factor of 2.
  uint32_t resultExponent = static_cast<uint32_t>(127 + ((exponent - 127) >> 1));
  // An even biased exponent means an odd unbiased one, so these inputs take the first half, which
  // holds the roots of 2..4.
  uint32_t index = ((static_cast<uint32_t>(exponent) & 1u) << 15) | ((bits >> 8) & 0x7fffu);
  uint32_t result = (resultExponent << 23) | g_SqrtTable.entries[index];
  float root;
  std::memcpy(&root, &result, sizeof(root));
  return root;
}

// Zero counts as positive and gives +1.
float Sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }

// The weight t goes to a, the reverse of Lerp: t = 1 gives a and t = 0 gives b.
float Blend(float t, float a, float b) { return t * a + (1.0f - t) * b; }

// Sign of the unnormalized plane equation; it returns 0 only for an exact zero in float
// arithmetic.
int PlanePointSide(const D3DXPLANE &plane, const D3DXVECTOR3 &point) {
  float distance = ((plane.a * point.x + plane.b * point.y) + plane.c * point.z) + plane.d;
  if (distance < 0.0f) return -1;
  if (distance > 0.0f) return 1;
  return 0;
}

// Repeats every 256 units along each axis. At integer coordinates all offsets are zero, so every
// Grad term and therefore the result is 0.
float PerlinNoise(float x, float y, float z) {
  // The table is filled once, on the first call.
  if (!g_bNoiseTableFilled) {
    for (int i = 0; i < 256; ++i) g_NoiseTable[i] = g_NoiseTable[256 + i] = kNoisePermutation[i];
    g_bNoiseTableFilled = true;
  }
  const int *p = g_NoiseTable;
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  // The & 255 mask wraps negative cells as well, e.g. floor(-0.5) = -1 becomes cell 255.
  int X = static_cast<int>(fx) & 255, Y = static_cast<int>(fy) & 255, Z = static_cast<int>(fz) & 255;
  // After this, x, y and z are offsets inside the cell, in [0, 1).
  x -= fx;
  y -= fy;
  z -= fz;
  float u = Fade(x), v = Fade(y), w = Fade(z);
  // Hashes for the eight cell corners: each step adds the next coordinate to the permutation of
  // the previous sum, and a +1 index moves to the neighbouring corner on that axis.
  int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
  int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
  // Blends the eight corner gradients with the faded weights: along x first, then y, then z. Each
  // corner gets its offset minus 1 on the axes where it lies on the far side.
  return Lerp(w,
              Lerp(v, Lerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                   Lerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
              Lerp(v, Lerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                   Lerp(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

// Gives 0 at t = 0, 0.5 at t = 0.5 and 1 at t = 1, with zero slope at both ends.
float CosineEase(float t) { return 0.5f - 0.5f * std::cos(3.1415927f * t); }
