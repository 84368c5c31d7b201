// Pixel formats: sizes, conversions to and from ARGB, DXT blocks.
#include "image.h"

#include <platform/diagnostics.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace d3dx9 {

// Formats into a 512-byte buffer, so longer lines are cut, and then passes the line to the
// platform log with the prefix.
void ImageLog(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  PlatformLogf("d3dx9: %s", line);
}

// Only the five DXT FourCCs are block formats.
bool IsBlockFormat(uint32_t format) {
  switch (format) {
    case kFmtDXT1:
    case kFmtDXT2:
    case kFmtDXT3:
    case kFmtDXT4:
    case kFmtDXT5:
      return true;
    default:
      return false;
  }
}

// DXT1's 8 is bytes per 4x4 block, while A16B16G16R16F's 8 is bytes per texel; IsBlockFormat tells
// callers which unit applies.
uint32_t FormatUnitBytes(uint32_t format) {
  switch (format) {
    case kFmtR8G8B8:
      return 3;
    case kFmtA8R8G8B8:
    case kFmtX8R8G8B8:
    case kFmtA8B8G8R8:
    case kFmtX8B8G8R8:
      return 4;
    case kFmtR5G6B5:
    case kFmtX1R5G5B5:
    case kFmtA1R5G5B5:
    case kFmtA4R4G4B4:
    case kFmtX4R4G4B4:
    case kFmtA8R3G3B2:
    case kFmtA8L8:
    case kFmtV8U8:
    case kFmtR16F:
      return 2;
    case kFmtR3G3B2:
    case kFmtA8:
    case kFmtL8:
      return 1;
    case kFmtA16B16G16R16F:
      return 8;
    case kFmtDXT1:
      return 8;
    case kFmtDXT2:
    case kFmtDXT3:
    case kFmtDXT4:
    case kFmtDXT5:
      return 16;
    default:
      return 0;
  }
}

// Block formats count whole blocks: a width of 5 is 2 blocks, or 16 bytes of DXT1. Unknown formats
// give 0.
uint32_t FormatRowBytes(uint32_t format, uint32_t width) {
  if (IsBlockFormat(format)) return ((width + 3) / 4) * FormatUnitBytes(format);
  return width * FormatUnitBytes(format);
}

size_t FormatSurfaceBytes(uint32_t format, uint32_t width, uint32_t height) {
  // Heights round up to block rows as well: DXT5 at 5x5 is 2 rows of 2 blocks at 16 bytes, 64
  // bytes in all.
  size_t rows = IsBlockFormat(format) ? (height + 3) / 4 : height;
  return rows * FormatRowBytes(format, width);
}

// True for every format that stores an alpha channel, DXT1 included, and never for the X variants.
bool FormatHasAlpha(uint32_t format) {
  switch (format) {
    case kFmtA8R8G8B8:
    case kFmtA8B8G8R8:
    case kFmtA1R5G5B5:
    case kFmtA4R4G4B4:
    case kFmtA8:
    case kFmtA8R3G3B2:
    case kFmtA8L8:
    case kFmtA16B16G16R16F:
    case kFmtDXT2:
    case kFmtDXT3:
    case kFmtDXT4:
    case kFmtDXT5:
    case kFmtDXT1:  // one-bit alpha
      return true;
    default:
      return false;
  }
}

// V8U8 has a size but no conversion in ReadTexel or WriteTexel; every other format with a size,
// block or plain, is handled by ReadArgb and WriteArgb.
bool IsConvertibleFormat(uint32_t format) { return format != kFmtV8U8 && FormatUnitBytes(format) != 0; }

// The pitch is the tight row size, with no row padding.
ImageSurface MakeSurface(uint32_t format, uint32_t width, uint32_t height) {
  ImageSurface s;
  s.width = width;
  s.height = height;
  s.pitch = FormatRowBytes(format, width);
  s.bytes.assign(FormatSurfaceBytes(format, width, height), 0);
  return s;
}

namespace {

// Packs channels that must already be in 0..255 into 0xAARRGGBB.
inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}
inline uint32_t ChA(uint32_t c) { return c >> 24; }
inline uint32_t ChR(uint32_t c) { return (c >> 16) & 0xFF; }
inline uint32_t ChG(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t ChB(uint32_t c) { return c & 0xFF; }

// An n-bit field to 8 bits and back, rounding to nearest.
inline uint32_t Expand(uint32_t v, uint32_t bits) {
  // Expand and Reduce both round to nearest: 5-bit 16 expands to 132, and 132 reduces back to 16,
  // so n-bit values survive a round trip.
  uint32_t max = (1u << bits) - 1;
  return (v * 255 + max / 2) / max;
}
inline uint32_t Reduce(uint32_t v, uint32_t bits) {
  uint32_t max = (1u << bits) - 1;
  return (v * max + 127) / 255;
}

// Little-endian loads and stores that work whatever the host byte order.
inline uint16_t Load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t Load32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Store32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// An exp of 0 is subnormal (mant x 2^-24) and 31 is infinity or NaN; otherwise the value is (1024
// + mant) x 2^(exp - 25), so 0x3C00 is 1024 x 2^-10 = 1.
float HalfToFloat(uint16_t h) {
  uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  float v;
  if (exp == 0)
    v = std::ldexp(static_cast<float>(mant), -24);
  else if (exp == 31)
    v = mant ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
  return sign ? -v : v;
}

uint16_t FloatToHalf(float f) {
  // Only values in 0..1 come here.
  if (!(f > 0.0f)) return 0;
  // NaN and values at or below 0 give 0 through the negated test above; 1 and above give 0x3C00,
  // which is 1.0.
  if (f >= 1.0f) return 0x3C00;
  int e;
  float m = std::frexp(f, &e);  // f = m * 2^e, m in [0.5, 1)
  // frexp gives m in [0.5, 1), so the binary exponent is e - 1 and 15 is the half bias: 0.5 gives
  // e = 0, exp 14 and mantissa 0, which is 0x3800.
  int exp = e - 1 + 15;
  // Too small for a normal half, so it is stored as a subnormal count of 2^-24 steps.
  if (exp <= 0) return static_cast<uint16_t>(std::lround(std::ldexp(f, 24)));
  uint32_t mant = static_cast<uint32_t>(std::lround((m * 2.0f - 1.0f) * 1024.0f));
  // A mantissa that rounds up to 1024 carries into the exponent.
  if (mant == 1024) {
    mant = 0;
    ++exp;
  }
  return static_cast<uint16_t>((exp << 10) | mant);
}

// NaN and negatives give 0, and 1 and above (infinity too) give 255; anything else is rounded.
inline uint32_t UnitToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint32_t>(v * 255.0f + 0.5f);
}

// Luminance with weights summing to 256, so grey stays grey exactly.
inline uint32_t Luma(uint32_t c) { return (ChR(c) * 54 + ChG(c) * 183 + ChB(c) * 19 + 128) >> 8; }

// Decodes one texel to 0xAARRGGBB; formats without alpha read as opaque, and unlisted formats give
// 0. Every plain format that IsConvertibleFormat accepts has a case here.
uint32_t ReadTexel(const uint8_t *p, uint32_t format) {
  switch (format) {
    case kFmtR8G8B8:
      // R8G8B8 stores blue first.
      return Argb(255, p[2], p[1], p[0]);
    case kFmtA8R8G8B8:
      // Little-endian A8R8G8B8 bytes already form 0xAARRGGBB.
      return Load32(p);
    case kFmtX8R8G8B8:
      return Load32(p) | 0xFF000000u;
    case kFmtA8B8G8R8:
      return Argb(p[3], p[0], p[1], p[2]);
    case kFmtX8B8G8R8:
      return Argb(255, p[0], p[1], p[2]);
    case kFmtR5G6B5: {
      uint32_t v = Load16(p);
      return Argb(255, Expand(v >> 11, 5), Expand((v >> 5) & 63, 6), Expand(v & 31, 5));
    }
    case kFmtX1R5G5B5:
    case kFmtA1R5G5B5: {
      uint32_t v = Load16(p);
      uint32_t a = (format == kFmtX1R5G5B5 || (v & 0x8000)) ? 255 : 0;
      return Argb(a, Expand((v >> 10) & 31, 5), Expand((v >> 5) & 31, 5), Expand(v & 31, 5));
    }
    case kFmtA4R4G4B4:
    case kFmtX4R4G4B4: {
      uint32_t v = Load16(p);
      // 4-bit fields are scaled by 17, so 15 maps exactly to 255.
      uint32_t a = format == kFmtX4R4G4B4 ? 255 : (v >> 12) * 17;
      return Argb(a, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17);
    }
    case kFmtR3G3B2:
    case kFmtA8R3G3B2: {
      uint32_t v = format == kFmtR3G3B2 ? p[0] : Load16(p);
      uint32_t a = format == kFmtR3G3B2 ? 255 : (v >> 8);
      // The 2-bit blue field is scaled by 85, giving 0, 85, 170 or 255.
      return Argb(a, Expand((v >> 5) & 7, 3), Expand((v >> 2) & 7, 3), (v & 3) * 85);
    }
    case kFmtA8:
      // The colour channels of alpha-only data read as 0.
      return Argb(p[0], 0, 0, 0);
    case kFmtL8:
      return Argb(255, p[0], p[0], p[0]);
    case kFmtA8L8:
      return Argb(p[1], p[0], p[0], p[0]);
    case kFmtR16F:
      // Only red is stored, so green and blue read as 255, like alpha.
      return Argb(255, UnitToByte(HalfToFloat(Load16(p))), 255, 255);
    case kFmtA16B16G16R16F:
      // The half-float channels sit at byte offsets 0, 2, 4 and 6 for R, G, B and A; each is
      // clamped into 0..1 before conversion.
      return Argb(UnitToByte(HalfToFloat(Load16(p + 6))), UnitToByte(HalfToFloat(Load16(p))),
                  UnitToByte(HalfToFloat(Load16(p + 2))), UnitToByte(HalfToFloat(Load16(p + 4))));
    default:
      return 0;
  }
}

// Encodes one 0xAARRGGBB texel; the X variants set their unused bits to 1, and unlisted formats
// write nothing.
void WriteTexel(uint8_t *p, uint32_t format, uint32_t c) {
  switch (format) {
    case kFmtR8G8B8:
      p[0] = static_cast<uint8_t>(ChB(c));
      p[1] = static_cast<uint8_t>(ChG(c));
      p[2] = static_cast<uint8_t>(ChR(c));
      break;
    case kFmtA8R8G8B8:
      Store32(p, c);
      break;
    case kFmtX8R8G8B8:
      Store32(p, c | 0xFF000000u);
      break;
    case kFmtA8B8G8R8:
    case kFmtX8B8G8R8:
      p[0] = static_cast<uint8_t>(ChR(c));
      p[1] = static_cast<uint8_t>(ChG(c));
      p[2] = static_cast<uint8_t>(ChB(c));
      p[3] = static_cast<uint8_t>(format == kFmtX8B8G8R8 ? 255 : ChA(c));
      break;
    case kFmtR5G6B5:
      Store16(p, (Reduce(ChR(c), 5) << 11) | (Reduce(ChG(c), 6) << 5) | Reduce(ChB(c), 5));
      break;
    case kFmtX1R5G5B5:
    case kFmtA1R5G5B5: {
      // The one-bit alpha is set when alpha is at least 128.
      uint32_t a = format == kFmtX1R5G5B5 ? 1 : (ChA(c) >= 128 ? 1 : 0);
      Store16(p, (a << 15) | (Reduce(ChR(c), 5) << 10) | (Reduce(ChG(c), 5) << 5) | Reduce(ChB(c), 5));
      break;
    }
    case kFmtA4R4G4B4:
    case kFmtX4R4G4B4: {
      uint32_t a = format == kFmtX4R4G4B4 ? 15 : Reduce(ChA(c), 4);
      Store16(p, (a << 12) | (Reduce(ChR(c), 4) << 8) | (Reduce(ChG(c), 4) << 4) | Reduce(ChB(c), 4));
      break;
    }
    case kFmtR3G3B2:
      p[0] = static_cast<uint8_t>((Reduce(ChR(c), 3) << 5) | (Reduce(ChG(c), 3) << 2) | Reduce(ChB(c), 2));
      break;
    case kFmtA8R3G3B2:
      Store16(p, (ChA(c) << 8) | (Reduce(ChR(c), 3) << 5) | (Reduce(ChG(c), 3) << 2) | Reduce(ChB(c), 2));
      break;
    case kFmtA8:
      p[0] = static_cast<uint8_t>(ChA(c));
      break;
    case kFmtL8:
      // Grey texels keep their value exactly, and colour is weighted down to one luminance byte.
      p[0] = static_cast<uint8_t>(Luma(c));
      break;
    case kFmtA8L8:
      p[0] = static_cast<uint8_t>(Luma(c));
      p[1] = static_cast<uint8_t>(ChA(c));
      break;
    case kFmtR16F:
      // R16F keeps only red; the other channels are dropped.
      Store16(p, FloatToHalf(ChR(c) / 255.0f));
      break;
    case kFmtA16B16G16R16F:
      Store16(p, FloatToHalf(ChR(c) / 255.0f));
      Store16(p + 2, FloatToHalf(ChG(c) / 255.0f));
      Store16(p + 4, FloatToHalf(ChB(c) / 255.0f));
      Store16(p + 6, FloatToHalf(ChA(c) / 255.0f));
      break;
    default:
      break;
  }
}

// --- DXT ---------------------------------------------------------------------

uint32_t From565(uint32_t v) {
  // Turns a 5:6:5 DXT endpoint into opaque ARGB; To565 below reverses it.
  return Argb(255, Expand(v >> 11, 5), Expand((v >> 5) & 63, 6), Expand(v & 31, 5));
}
uint32_t To565(uint32_t c) {
  return (Reduce(ChR(c), 5) << 11) | (Reduce(ChG(c), 6) << 5) | Reduce(ChB(c), 5);
}

// The four colours of a colour block; `threeColour` selects the mode with a transparent fourth entry.
void ColourPalette(uint32_t c0, uint32_t c1, bool threeColour, uint32_t out[4]) {
  // In four-colour mode, entries 2 and 3 lie a third and two thirds of the way along, rounded: red
  // 255 and 0 give 170 and 85. In three-colour mode, entry 2 is the truncated midpoint and entry 3
  // is transparent black.
  uint32_t a = From565(c0), b = From565(c1);
  out[0] = a;
  out[1] = b;
  if (!threeColour) {
    out[2] = Argb(255, (2 * ChR(a) + ChR(b) + 1) / 3, (2 * ChG(a) + ChG(b) + 1) / 3,
                  (2 * ChB(a) + ChB(b) + 1) / 3);
    out[3] = Argb(255, (ChR(a) + 2 * ChR(b) + 1) / 3, (ChG(a) + 2 * ChG(b) + 1) / 3,
                  (ChB(a) + 2 * ChB(b) + 1) / 3);
  } else {
    out[2] = Argb(255, (ChR(a) + ChR(b)) / 2, (ChG(a) + ChG(b)) / 2, (ChB(a) + ChB(b)) / 2);
    out[3] = 0;
  }
}

// When a0 > a1 there are six interpolated steps, so 255 and 0 give 219 at k = 2; otherwise there
// are four steps plus a fixed 0 and 255.
void AlphaPalette(uint32_t a0, uint32_t a1, uint32_t out[8]) {
  out[0] = a0;
  out[1] = a1;
  if (a0 > a1) {
    for (uint32_t k = 2; k < 8; ++k) out[k] = ((8 - k) * a0 + (k - 1) * a1 + 3) / 7;
  } else {
    for (uint32_t k = 2; k < 6; ++k) out[k] = ((6 - k) * a0 + (k - 1) * a1 + 2) / 5;
    out[6] = 0;
    out[7] = 255;
  }
}

// Squared RGB distance; alpha plays no part in colour matching.
inline int ColourDistance(uint32_t a, uint32_t b) {
  int dr = static_cast<int>(ChR(a)) - static_cast<int>(ChR(b));
  int dg = static_cast<int>(ChG(a)) - static_cast<int>(ChG(b));
  int db = static_cast<int>(ChB(a)) - static_cast<int>(ChB(b));
  return dr * dr + dg * dg + db * db;
}

// Writes the 8-byte colour part of a block. With `punchThrough`, texels whose
// alpha is below 128 use the transparent entry of the three-colour mode.
void EncodeColourBlock(const uint32_t texels[16], bool punchThrough, uint8_t *out) {
  // transparent[] can be set only in punch-through mode; the opaque texels alone form the mean,
  // the covariance and the endpoints.
  bool transparent[16];
  bool anyTransparent = false;
  float mean[3] = {0, 0, 0};
  int opaque = 0;
  for (int i = 0; i < 16; ++i) {
    transparent[i] = punchThrough && ChA(texels[i]) < 128;
    anyTransparent |= transparent[i];
    if (transparent[i]) continue;
    mean[0] += ChR(texels[i]);
    mean[1] += ChG(texels[i]);
    mean[2] += ChB(texels[i]);
    ++opaque;
  }
  uint32_t c0 = 0, c1 = 0;
  if (opaque > 0) {
    for (float &m : mean) m /= static_cast<float>(opaque);
    float cov[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      if (transparent[i]) continue;
      float d[3] = {ChR(texels[i]) - mean[0], ChG(texels[i]) - mean[1], ChB(texels[i]) - mean[2]};
      cov[0] += d[0] * d[0];
      cov[1] += d[0] * d[1];
      cov[2] += d[0] * d[2];
      cov[3] += d[1] * d[1];
      cov[4] += d[1] * d[2];
      cov[5] += d[2] * d[2];
    }
    // Principal axis by power iteration, from the covariance row of largest norm.
    const float rows[3][3] = {{cov[0], cov[1], cov[2]}, {cov[1], cov[3], cov[4]}, {cov[2], cov[4], cov[5]}};
    // {1,1,1} stays as the starting axis when every covariance row is zero, as for a single-colour
    // block.
    float axis[3] = {1, 1, 1};
    float bestNorm = 0.0f;
    for (const float *row : rows) {
      float norm = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
      if (norm > bestNorm) bestNorm = norm, axis[0] = row[0], axis[1] = row[1], axis[2] = row[2];
    }
    for (int it = 0; it < 8; ++it) {
      float x = cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2];
      float y = cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2];
      float z = cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2];
      float len = std::sqrt(x * x + y * y + z * z);
      // A near-zero product means no spread along the axis, so the last axis is kept.
      if (len < 1e-6f) break;
      axis[0] = x / len;
      axis[1] = y / len;
      axis[2] = z / len;
    }
    // The endpoints are the two texels with the extreme projections on the axis, not fitted
    // points.
    float lo = 1e9f, hi = -1e9f;
    int loIndex = 0, hiIndex = 0;
    for (int i = 0; i < 16; ++i) {
      if (transparent[i]) continue;
      float t = (ChR(texels[i]) - mean[0]) * axis[0] + (ChG(texels[i]) - mean[1]) * axis[1] +
                (ChB(texels[i]) - mean[2]) * axis[2];
      if (t < lo) lo = t, loIndex = i;
      if (t > hi) hi = t, hiIndex = i;
    }
    c0 = To565(texels[hiIndex]);
    c1 = To565(texels[loIndex]);
  }
  // Decoding picks the mode from endpoint order: c0 > c1 means four colours, and c0 <= c1 means
  // three colours plus transparent in DXT1. The swap makes the stored order match the mode chosen
  // here.
  bool threeColour = anyTransparent;
  if (threeColour ? c0 > c1 : c0 < c1) std::swap(c0, c1);
  uint32_t palette[4];
  // Equal endpoints cannot be in four-colour order, so the three-colour palette is used, with
  // entries 0 to 2 all that colour; index 3 is left out for opaque texels because DXT1 would read
  // it as transparent.
  ColourPalette(c0, c1, threeColour || c0 == c1, palette);
  uint32_t indices = 0;
  int candidates = (threeColour || c0 == c1) ? 3 : 4;
  for (int i = 0; i < 16; ++i) {
    uint32_t best = 0;
    if (transparent[i]) {
      // Transparent texels take index 3; with no opaque texels, both endpoints are 0 and every
      // index is 3.
      best = 3;
    } else {
      int bestDistance = ColourDistance(texels[i], palette[0]);
      // A tie keeps the lowest index.
      for (int k = 1; k < candidates; ++k) {
        int d = ColourDistance(texels[i], palette[k]);
        if (d < bestDistance) bestDistance = d, best = static_cast<uint32_t>(k);
      }
    }
    // Two bits per texel, with texel 0 in the lowest bits.
    indices |= best << (2 * i);
  }
  Store16(out, c0);
  Store16(out + 2, c1);
  Store32(out + 4, indices);
}

// Stores the largest alpha as a0 and the smallest as a1, so differing values choose the
// eight-entry mode; equal values leave every index at 0, which reads back as a0.
void EncodeAlphaBlock5(const uint32_t texels[16], uint8_t *out) {
  uint32_t lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) {
    lo = std::min(lo, ChA(texels[i]));
    hi = std::max(hi, ChA(texels[i]));
  }
  out[0] = static_cast<uint8_t>(hi);
  out[1] = static_cast<uint8_t>(lo);
  uint64_t bits = 0;
  if (hi != lo) {
    uint32_t palette[8];
    AlphaPalette(hi, lo, palette);
    for (int i = 0; i < 16; ++i) {
      int a = static_cast<int>(ChA(texels[i]));
      uint64_t best = 0;
      int bestDistance = 1 << 20;
      for (int k = 0; k < 8; ++k) {
        int d = std::abs(a - static_cast<int>(palette[k]));
        if (d < bestDistance) bestDistance = d, best = static_cast<uint64_t>(k);
      }
      // Three bits per texel, 48 bits in all, written out as six little-endian bytes.
      bits |= best << (3 * i);
    }
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace

void DecodeDxtBlock(uint32_t format, const uint8_t *block, uint32_t texels[16]) {
  // DXT1 is the colour block alone; DXT2 to DXT5 put 8 alpha bytes in front of it.
  const uint8_t *colour = format == kFmtDXT1 ? block : block + 8;
  uint32_t c0 = Load16(colour), c1 = Load16(colour + 2);
  uint32_t palette[4];
  // Only DXT1 honours the three-colour mode; DXT2 to DXT5 always decode four colours.
  ColourPalette(c0, c1, format == kFmtDXT1 && c0 <= c1, palette);
  uint32_t indices = Load32(colour + 4);
  for (int i = 0; i < 16; ++i) texels[i] = palette[(indices >> (2 * i)) & 3];
  // DXT2 shares DXT3's explicit 4-bit alpha and DXT4 shares DXT5's interpolated alpha; colour is
  // left as stored.
  if (format == kFmtDXT2 || format == kFmtDXT3) {
    for (int i = 0; i < 16; ++i) {
      // Texel i's alpha is the low nibble of byte i/2 for even i and the high nibble for odd i,
      // scaled by 17.
      uint32_t a = ((block[i / 2] >> (4 * (i & 1))) & 15) * 17;
      texels[i] = (texels[i] & 0x00FFFFFFu) | (a << 24);
    }
  } else if (format == kFmtDXT4 || format == kFmtDXT5) {
    uint32_t palette8[8];
    AlphaPalette(block[0], block[1], palette8);
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) {
      uint32_t a = palette8[(bits >> (3 * i)) & 7];
      texels[i] = (texels[i] & 0x00FFFFFFu) | (a << 24);
    }
  }
}

void EncodeDxtBlock(uint32_t format, const uint32_t texels[16], uint8_t *block) {
  if (format == kFmtDXT1) {
    // Alpha below 128 becomes the transparent entry.
    EncodeColourBlock(texels, true, block);
    return;
  }
  if (format == kFmtDXT2 || format == kFmtDXT3) {
    for (int i = 0; i < 8; ++i) {
      // The same nibble order as the decoder: the even texel goes low, the odd texel high.
      uint32_t lo = Reduce(ChA(texels[2 * i]), 4), hi = Reduce(ChA(texels[2 * i + 1]), 4);
      block[i] = static_cast<uint8_t>(lo | (hi << 4));
    }
  } else {
    EncodeAlphaBlock5(texels, block);
  }
  // Colour follows the 8 alpha bytes, without punch-through, since alpha is stored separately.
  EncodeColourBlock(texels, false, block + 8);
}

bool ReadArgb(const uint8_t *src, uint32_t pitch, uint32_t format, uint32_t width, uint32_t height,
              ArgbPixels &out) {
  // Returns false for unconvertible formats before touching out.
  if (!IsConvertibleFormat(format)) return false;
  out.assign(static_cast<size_t>(width) * height, 0);
  // For block formats, `pitch` is the distance between rows of blocks; texels of edge blocks that
  // lie past width or height are decoded and then dropped.
  if (IsBlockFormat(format)) {
    uint32_t unit = FormatUnitBytes(format);
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
      const uint8_t *row = src + static_cast<size_t>(by) * pitch;
      for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
        uint32_t texels[16];
        DecodeDxtBlock(format, row + static_cast<size_t>(bx) * unit, texels);
        for (uint32_t y = 0; y < 4; ++y)
          for (uint32_t x = 0; x < 4; ++x) {
            uint32_t px = bx * 4 + x, py = by * 4 + y;
            if (px < width && py < height) out[static_cast<size_t>(py) * width + px] = texels[y * 4 + x];
          }
      }
    }
    return true;
  }
  uint32_t unit = FormatUnitBytes(format);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *row = src + static_cast<size_t>(y) * pitch;
    uint32_t *dst = out.data() + static_cast<size_t>(y) * width;
    // The straight copy equals Load32 of each texel only where uint32_t is stored little-endian.
    if (format == kFmtA8R8G8B8) {
      memcpy(dst, row, static_cast<size_t>(width) * 4);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) dst[x] = ReadTexel(row + static_cast<size_t>(x) * unit, format);
  }
  return true;
}

bool WriteArgb(const uint32_t *argb, uint32_t width, uint32_t height, uint32_t format, uint8_t *dst,
               uint32_t pitch) {
  // dst must already hold height rows, or (height + 3) / 4 block rows, at `pitch`; the sizes are
  // not checked here.
  if (!IsConvertibleFormat(format)) return false;
  uint32_t unit = FormatUnitBytes(format);
  if (IsBlockFormat(format)) {
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
      uint8_t *row = dst + static_cast<size_t>(by) * pitch;
      for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
        // Texels past the edge repeat the last row and column.
        uint32_t texels[16];
        for (uint32_t y = 0; y < 4; ++y)
          for (uint32_t x = 0; x < 4; ++x) {
            // Edge blocks repeat the last column and row: with a width of 5, x = 4..7 of the
            // second block all come from column 4. width and height must be at least 1.
            uint32_t px = std::min(bx * 4 + x, width - 1), py = std::min(by * 4 + y, height - 1);
            texels[y * 4 + x] = argb[static_cast<size_t>(py) * width + px];
          }
        EncodeDxtBlock(format, texels, row + static_cast<size_t>(bx) * unit);
      }
    }
    return true;
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t *row = dst + static_cast<size_t>(y) * pitch;
    const uint32_t *src = argb + static_cast<size_t>(y) * width;
    // The same little-endian straight copy as in ReadArgb.
    if (format == kFmtA8R8G8B8) {
      memcpy(row, src, static_cast<size_t>(width) * 4);
      continue;
    }
    // Other plain formats are written texel by texel through WriteTexel.
    for (uint32_t x = 0; x < width; ++x) WriteTexel(row + static_cast<size_t>(x) * unit, format, src[x]);
  }
  return true;
}

}  // namespace d3dx9
