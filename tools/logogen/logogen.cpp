// Draws the loading-screen logo: a six-armed snowflake in a thin ring above
// the product name, light on black, as a 480x428 JPEG. Deterministic: the
// same bytes on every build.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Both canvases and the JPEG share this size, and coverage is stored row by row at index y *
// kWidth + x.
constexpr int kWidth = 480, kHeight = 428;

// A single-channel coverage mask. Max keeps the larger value per pixel, so overlapping strokes
// merge instead of adding up, and points outside the image are dropped.
struct Canvas {
  std::vector<float> coverage = std::vector<float>(kWidth * kHeight, 0.0f);
  void Max(int x, int y, float c) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    float &p = coverage[y * kWidth + x];
    // c is capped at 1 but not below. A negative value loses to the stored value, which is never
    // below 0, so distant pixels stay unchanged.
    p = std::max(p, std::min(1.0f, c));
  }
};

// Projects the point onto the segment and clamps t to the range 0 to 1, so a point beyond either
// end is measured to that endpoint.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  float dx = bx - ax, dy = by - ay;
  float t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0f, 1.0f);
  float ex = ax + t * dx - px, ey = ay + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

// An anti-aliased stroke of the given half width.
void Line(Canvas &c, float ax, float ay, float bx, float by, float halfWidth) {
  // The box is padded one pixel beyond the half width to cover the anti-aliasing ramp.
  int x0 = (int)std::floor(std::min(ax, bx) - halfWidth - 1),
      x1 = (int)std::ceil(std::max(ax, bx) + halfWidth + 1);
  int y0 = (int)std::floor(std::min(ay, by) - halfWidth - 1),
      y1 = (int)std::ceil(std::max(ay, by) + halfWidth + 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      float d = SegmentDistance(x + 0.5f, y + 0.5f, ax, ay, bx, by);
      // Coverage falls off linearly with distance. With halfWidth 4, a distance up to 3.5 gives 1,
      // a distance of 4 gives 0.5, and 4.5 or more gives nothing.
      c.Max(x, y, halfWidth + 0.5f - d);
    }
}

void Ring(Canvas &c, float cx, float cy, float radius, float halfWidth) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Unlike Line, this visits every pixel of the canvas, measuring each one's distance from the
      // circle.
      float d = std::fabs(std::hypot(x + 0.5f - cx, y + 0.5f - cy) - radius);
      c.Max(x, y, halfWidth + 0.5f - d);
    }
}

void Snowflake(Canvas &c, float cx, float cy, float r) {
  const float pi = 3.14159265358979f;
  for (int arm = 0; arm < 6; ++arm) {
    // Arms are 60 degrees apart and start at -90 degrees, which points up because image y grows
    // downward.
    float a = arm * pi / 3.0f - pi / 2.0f;
    float ux = std::cos(a), uy = std::sin(a);
    Line(c, cx, cy, cx + ux * r, cy + uy * r, 4.0f);
    // Two pairs of branches along each arm.
    for (float at : {0.45f, 0.72f}) {
      float bx = cx + ux * r * at, by = cy + uy * r * at;
      // The inner pair is 0.32 r long and the outer pair 0.22 r, and each branch leaves 45 degrees
      // to one side of its arm.
      float len = r * (at < 0.5f ? 0.32f : 0.22f);
      for (float side : {-1.0f, 1.0f}) {
        float b = a + side * pi / 4.0f;
        Line(c, bx, by, bx + std::cos(b) * len, by + std::sin(b) * len, 3.0f);
      }
    }
  }
}

bool Text(Canvas &c, const char *fontPath, const char *text, int pixelSize, int baseline) {
  FT_Library library;
  if (FT_Init_FreeType(&library)) return false;
  FT_Face face;
  if (FT_New_Face(library, fontPath, 0, &face)) {
    FT_Done_FreeType(library);
    return false;
  }
  FT_Set_Pixel_Sizes(face, 0, pixelSize);
  // With the 52 px size used by main, the gap between letters is 10 px.
  const int tracking = pixelSize / 5;
  int width = 0;
  // The first pass measures the line so it can be centred. Tracking goes between letters but not
  // after the last one, and a glyph that fails to load is skipped in both passes.
  for (const char *p = text; *p; ++p) {
    if (FT_Load_Char(face, (unsigned char)*p, FT_LOAD_DEFAULT)) continue;
    width += (int)(face->glyph->advance.x >> 6) + (p[1] ? tracking : 0);
  }
  int pen = (kWidth - width) / 2;
  for (const char *p = text; *p; ++p) {
    if (FT_Load_Char(face, (unsigned char)*p, FT_LOAD_RENDER)) continue;
    FT_GlyphSlot g = face->glyph;
    for (unsigned y = 0; y < g->bitmap.rows; ++y)
      for (unsigned x = 0; x < g->bitmap.width; ++x)
        c.Max(pen + g->bitmap_left + (int)x, baseline - g->bitmap_top + (int)y,
              g->bitmap.buffer[y * g->bitmap.pitch + x] / 255.0f);
    pen += (int)(g->advance.x >> 6) + tracking;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

bool WriteJpeg(const char *path, const std::vector<unsigned char> &rgb) {
  FILE *file = std::fopen(path, "wb");
  if (!file) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 92, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char *>(&rgb[info.next_scanline * kWidth * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: logogen <font.ttf> <logo.jpg>\n");
    return 2;
  }
  Canvas emblem, name;
  // The ring and the snowflake share the centre (240, 160), and the ring's radius of 138 lies
  // outside the 118 px arms.
  Ring(emblem, kWidth / 2.0f, 160.0f, 138.0f, 2.5f);
  Snowflake(emblem, kWidth / 2.0f, 160.0f, 118.0f);
  // The name goes on its own canvas so it can be coloured apart from the emblem.
  if (!Text(name, argv[1], "FROSTMERE", 52, 392)) {
    std::fprintf(stderr, "logogen: cannot read %s\n", argv[1]);
    return 1;
  }
  // Ice blue emblem with a faint glow towards the centre; the name in white.
  std::vector<unsigned char> rgb(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float e = emblem.coverage[y * kWidth + x], n = name.coverage[y * kWidth + x];
      // The glow is strongest, at 0.18, at the emblem centre and fades to 0 at 150 px from it.
      float glow = std::max(0.0f, 1.0f - std::hypot(x - kWidth / 2.0f, y - 160.0f) / 150.0f) * 0.18f;
      float r = 0.35f * e + 0.95f * n + 0.10f * glow;
      float g = 0.62f * e + 0.97f * n + 0.25f * glow;
      float b = 0.98f * e + 1.00f * n + 0.60f * glow;
      unsigned char *p = &rgb[(y * kWidth + x) * 3];
      // Each sum can pass 1, for example where emblem and name overlap, so it is capped before
      // scaling and rounded by adding 0.5.
      p[0] = (unsigned char)(std::min(1.0f, r) * 255.0f + 0.5f);
      p[1] = (unsigned char)(std::min(1.0f, g) * 255.0f + 0.5f);
      p[2] = (unsigned char)(std::min(1.0f, b) * 255.0f + 0.5f);
    }
  if (!WriteJpeg(argv[2], rgb)) {
    std::fprintf(stderr, "logogen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
