// The arrows queued in the debug overlay: shaft and head widths and the tip.
#include "Engine/Utils/DebugInfo.h"

#include "GeometryTestSupport.h"

#include <cmath>

namespace {

// Distance of p from the line through a along the unit direction d.
float DistanceFromLine(const D3DXVECTOR3 &p, const D3DXVECTOR3 &a, const D3DXVECTOR3 &d) {
  D3DXVECTOR3 offset = p - a;
  D3DXVECTOR3 along = D3DXVec3Dot(&offset, &d) * d;
  D3DXVECTOR3 across = offset - along;
  return D3DXVec3Length(&across);
}

// Where p lies along the line, as a distance from a.
float AlongLine(const D3DXVECTOR3 &p, const D3DXVECTOR3 &a, const D3DXVECTOR3 &d) {
  D3DXVECTOR3 offset = p - a;
  return D3DXVec3Dot(&offset, &d);
}

TEST(DebugInfoArrow, HeadAndShaftHaveTheirWidths) {
  struct Case {
    D3DXVECTOR3 from, to;
  } cases[] = {
      {{0, 0, 0}, {10, 0, 0}},
      {{1, 2, 3}, {1, 2, 8}},    // straight up the z axis
      {{1, 2, 3}, {1, 2, -8}},   // straight down it
      {{-1, 4, 2}, {3, -2, 7}},  // any slant
  };
  const float head = 0.5f, shaft = 0.2f;
  // The overlay keeps colours as bytes: these channels come back exactly.
  const D3DXCOLOR color(51 / 255.0f, 102 / 255.0f, 204 / 255.0f, 1.0f);
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  for (const Case &c : cases) {
    overlay->Clear();
    overlay->AddArrow(c.from, c.to, head, shaft, color);
    const auto &t = overlay->GetTriangles();
    ASSERT_EQ(t.size(), 6u);
    D3DXVECTOR3 d = c.to - c.from;
    const float length = D3DXVec3Length(&d);
    d /= length;

    // Two head triangles: a base of half-width `head` across the end point,
    // the tip 2 x head beyond it; the two bases cross at right angles.
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(Near(t[i].m_Points[2], c.to + 2 * head * d, 1e-5f)) << c.to;
      EXPECT_TRUE(Near((t[i].m_Points[0] + t[i].m_Points[1]) * 0.5f, c.to, 1e-5f));
      EXPECT_NEAR(Distance(t[i].m_Points[0], t[i].m_Points[1]), 2 * head, 1e-5f);
      EXPECT_NEAR(DistanceFromLine(t[i].m_Points[0], c.from, d), head, 1e-5f);
    }
    D3DXVECTOR3 baseU = t[0].m_Points[1] - t[0].m_Points[0];
    D3DXVECTOR3 baseW = t[1].m_Points[1] - t[1].m_Points[0];
    EXPECT_NEAR(D3DXVec3Dot(&baseU, &baseW), 0.0f, 1e-5f);

    // Four shaft triangles: every corner `shaft` off the axis, at either end.
    for (int i = 2; i < 6; ++i) {
      for (const D3DXVECTOR3 &p : t[i].m_Points) {
        EXPECT_NEAR(DistanceFromLine(p, c.from, d), shaft, 1e-5f);
        float along = AlongLine(p, c.from, d);
        EXPECT_TRUE(std::fabs(along) < 1e-4f || std::fabs(along - length) < 1e-4f) << along;
      }
    }
    // Each quad is two triangles over the same four corners.
    EXPECT_TRUE(Near(t[2].m_Points[2], t[3].m_Points[0], 0));
    EXPECT_TRUE(Near(t[2].m_Points[0], t[3].m_Points[2], 0));
    for (const auto &triangle : t) EXPECT_EQ(triangle.m_Color, color);
  }
  overlay->Clear();
}

TEST(DebugInfoArrow, AnArrowOfNoLengthStaysFinite) {
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  overlay->Clear();
  overlay->AddArrow(D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(1, 1, 1), 0.05f, 0.02f, D3DXCOLOR(1, 1, 1, 1));
  ASSERT_EQ(overlay->GetTriangles().size(), 6u);
  for (const auto &triangle : overlay->GetTriangles())
    for (const D3DXVECTOR3 &p : triangle.m_Points) EXPECT_TRUE(IsFinite(p));
  overlay->Clear();
  EXPECT_TRUE(overlay->GetTriangles().empty());
}

}  // namespace
