// The screen rectangle the sky is limited to must hold every pixel whose view
// ray rises above the lowest elevation, for any camera, and should not reach
// far below the horizon.
#include "Engine/SceneEffects/SkyRegion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Used only to turn the lowest elevation from degrees into radians.
constexpr float kPi = 3.14159265f;
// Find's projection and PixelElevation share this vertical field of view in radians, so the two
// frames agree on every pixel. The near and far planes matter only to the projection.
constexpr float kFov = 0.8f, kNear = 1.0f, kFar = 5000.0f;
// Five degrees below the horizon, in radians.
constexpr float kLowest = -5.0f * kPi / 180.0f;

struct View {
  std::string name;
  D3DXVECTOR3 eye, at, up;
  D3DVIEWPORT9 viewport;
};

// Depth range 0 to 1; only the position and size matter to these tests.
D3DVIEWPORT9 Viewport(DWORD x, DWORD y, DWORD width, DWORD height) { return {x, y, width, height, 0.0f, 1.0f}; }

// The elevation of the ray through a pixel centre, from the camera's own
// frame rather than the matrices the function inverts.
float PixelElevation(const View &v, float px, float py) {
  const float aspect = static_cast<float>(v.viewport.Width) / v.viewport.Height;
  // Maps the pixel centre to -1 at the viewport's left edge and +1 at its right, after removing
  // the viewport's X offset. For example, 160.5 in a 320-wide viewport gives about 0.003.
  const float x = 2.0f * (px - v.viewport.X) / v.viewport.Width - 1.0f;
  // Screen rows grow downward, so y is flipped to make +1 the top edge.
  const float y = 1.0f - 2.0f * (py - v.viewport.Y) / v.viewport.Height;
  D3DXVECTOR3 forward = v.at - v.eye, right, up;
  D3DXVec3Normalize(&forward, &forward);
  // up × forward gives the left-handed right axis that LookAtLH uses. Rebuilding up as forward ×
  // right keeps the basis orthogonal even when the given up is not perpendicular to the line of
  // sight.
  D3DXVec3Cross(&right, &v.up, &forward);
  D3DXVec3Normalize(&right, &right);
  D3DXVec3Cross(&up, &forward, &right);
  const float t = std::tan(kFov / 2);
  D3DXVECTOR3 ray = forward + right * (x * t * aspect) + up * (y * t);
  D3DXVec3Normalize(&ray, &ray);
  // World up is +z, so the z component of the unit ray is the sine of its elevation.
  return std::asin(ray.z);
}

RECT Find(const View &v, bool *ok = nullptr) {
  D3DXMATRIX view, projection;
  D3DXMatrixLookAtLH(&view, &v.eye, &v.at, &v.up);
  D3DXMatrixPerspectiveFovLH(&projection, kFov, static_cast<float>(v.viewport.Width) / v.viewport.Height, kNear,
                             kFar);
  // Zeroed so that a failing call still returns a defined rectangle.
  RECT region{};
  const bool found = FindSkyRegion(view, projection, v.viewport, kLowest, &region);
  if (ok) *ok = found;
  return region;
}

// Half-open like a RECT: the right column and bottom row lie outside.
bool Inside(const RECT &r, float px, float py) { return px >= r.left && px < r.right && py >= r.top && py < r.bottom; }

}  // namespace

TEST(SkyRegion, HoldsEverySkyPixelForAnyCamera) {
  const std::vector<View> views = {
      {"level", {0, 0, 10}, {0, 100, 10}, {0, 0, 1}, Viewport(0, 0, 320, 180)},
      {"looking down at the yard", {-60, -80, 25}, {0, 0, 5}, {0, 0, 1}, Viewport(0, 0, 320, 180)},
      {"looking up", {0, 0, 10}, {0, 100, 60}, {0, 0, 1}, Viewport(0, 0, 320, 180)},
      {"rolled a quarter turn", {0, 0, 10}, {0, 100, 10}, {1, 0, 0}, Viewport(0, 0, 320, 180)},
      {"rolled and tilted", {5, 5, 20}, {80, 60, 0}, {0.3f, -0.2f, 1}, Viewport(0, 0, 200, 300)},
      {"upside down", {0, 0, 10}, {0, 100, 0}, {0, 0, -1}, Viewport(0, 0, 320, 180)},
      {"offset viewport", {0, 0, 10}, {100, 0, 5}, {0, 0, 1}, Viewport(40, 30, 256, 128)},
  };
  for (const View &v : views) {
    bool ok = false;
    const RECT r = Find(v, &ok);
    ASSERT_TRUE(ok) << v.name;
    EXPECT_GE(r.left, static_cast<LONG>(v.viewport.X)) << v.name;
    EXPECT_GE(r.top, static_cast<LONG>(v.viewport.Y)) << v.name;
    EXPECT_LE(r.right, static_cast<LONG>(v.viewport.X + v.viewport.Width)) << v.name;
    EXPECT_LE(r.bottom, static_cast<LONG>(v.viewport.Y + v.viewport.Height)) << v.name;
    int missed = 0;
    // Every pixel centre whose ray reaches the lowest elevation must fall inside the rectangle.
    for (DWORD y = v.viewport.Y; y < v.viewport.Y + v.viewport.Height; ++y)
      for (DWORD x = v.viewport.X; x < v.viewport.X + v.viewport.Width; ++x)
        if (PixelElevation(v, x + 0.5f, y + 0.5f) >= kLowest && !Inside(r, x + 0.5f, y + 0.5f)) ++missed;
    EXPECT_EQ(missed, 0) << v.name << ": " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
  }
}

TEST(SkyRegion, StopsShortlyBelowTheLowestElevation) {
  // A level camera: the horizon runs across the middle of the screen and the
  // lowest elevation a little below it, lowest at the screen's sides.
  const View level{"level", {0, 0, 10}, {0, 100, 10}, {0, 0, 1}, Viewport(0, 0, 320, 180)};
  const RECT r = Find(level);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.top, 0);
  // At the side column the ray's horizontal part has length hypot(1, t·aspect), about 1.251 here,
  // so a given elevation sits that many times lower on screen than at the centre column.
  const float t = std::tan(kFov / 2), stretch = std::hypot(1.0f, t * 320.0f / 180.0f);
  // With t ≈ 0.4228 and tan 5° ≈ 0.0875, this gives 90 + 90·0.0875·1.251/0.4228 ≈ 113.3.
  const float lowestRow = 90.0f + 90.0f * std::tan(-kLowest) * stretch / t;
  EXPECT_GE(r.bottom, lowestRow);
  // The slack is 2·180/64 + 1 ≈ 6.6 rows, so the bottom lies between about 113.3 and 119.9.
  EXPECT_LE(r.bottom, lowestRow + 2.0f * 180.0f / 64.0f + 1.0f);

  // The same camera rolled a quarter turn: the horizon runs down the screen.
  const View rolled{"rolled", {0, 0, 10}, {0, 100, 10}, {1, 0, 0}, Viewport(0, 0, 320, 180)};
  const RECT side = Find(rolled);
  EXPECT_EQ(side.top, 0);
  EXPECT_EQ(side.bottom, 180);
  // The sky must take well under three quarters of the width: fewer than 240 columns.
  EXPECT_LT(side.right - side.left, 320 * 3 / 4);
}

TEST(SkyRegion, WholeOrEmptyWhenTheCameraLooksStraightUpOrDown) {
  // The up vector is y because the line of sight is almost parallel to z.
  const View up{"up", {0, 0, 10}, {0, 0.01f, 100}, {0, 1, 0}, Viewport(0, 0, 320, 180)};
  const RECT all = Find(up);
  EXPECT_EQ(all.left, 0);
  EXPECT_EQ(all.top, 0);
  EXPECT_EQ(all.right, 320);
  EXPECT_EQ(all.bottom, 180);

  const View down{"down", {0, 0, 100}, {0, 0.01f, 0}, {0, 1, 0}, Viewport(0, 0, 320, 180)};
  const RECT none = Find(down);
  // Either an empty width or an empty height counts as no sky.
  EXPECT_TRUE(none.right <= none.left || none.bottom <= none.top);
}

TEST(SkyRegion, ASingularTransformGivesTheWholeViewport) {
  D3DXMATRIX view, flat;
  D3DXMatrixIdentity(&view);
  D3DXMatrixIdentity(&flat);
  // Zeroing _33 and _43 makes the projection singular, so it cannot be inverted.
  flat._33 = 0.0f;
  flat._43 = 0.0f;
  RECT region{};
  EXPECT_FALSE(FindSkyRegion(view, flat, Viewport(10, 20, 100, 50), kLowest, &region));
  // On failure the region is the whole viewport: (10,20) to (110,70).
  EXPECT_EQ(region.left, 10);
  EXPECT_EQ(region.top, 20);
  EXPECT_EQ(region.right, 110);
  EXPECT_EQ(region.bottom, 70);
}
