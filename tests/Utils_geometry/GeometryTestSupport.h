#pragma once
// Helpers shared by the geometry, curve and sequencer tests.
#include "Engine/Utils/Log.h"

#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

// Collects what the log receives from its construction on.
class LogCapture {
 public:
  LogCapture() : m_Start(GlobalLog.GetText().size()) {}
  std::string Text() const { return GlobalLog.GetText().substr(m_Start); }
  int Count(const std::string &piece) const {
    std::string text = Text();
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
  }

 private:
  size_t m_Start;
};

inline std::ostream &operator<<(std::ostream &out, const D3DXVECTOR3 &v) {
  return out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

inline float Distance(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

inline ::testing::AssertionResult Near(const D3DXVECTOR3 &actual, const D3DXVECTOR3 &expected,
                                       float tolerance) {
  if (Distance(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
}

inline bool IsFinite(const D3DXVECTOR3 &v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Walks the curve in equal steps of its parameter: every step covers about
// the same distance (within the table's linear interpolation), and the
// distance walked up to any parameter is that parameter.
template <class TCurve>
void ExpectWalkedByDistance(TCurve &curve, float length) {
  const int steps = 2000;
  const float step = length / steps;
  D3DXVECTOR3 previous;
  ASSERT_TRUE(curve.GetPoint(0.0f, &previous));
  double walked = 0, stretch = 0;
  for (int i = 1; i <= steps; ++i) {
    const float time = std::min(length, i * step);
    D3DXVECTOR3 point;
    ASSERT_TRUE(curve.GetPoint(time, &point)) << i;
    const float chord = Distance(point, previous);
    walked += chord;
    stretch += chord;
    if (i % 10 == 0) {
      // Ten small steps: an equal share of the length, give or take 20 %.
      EXPECT_NEAR(stretch, 10 * step, 0.2 * 10 * step) << "at " << time;
      stretch = 0;
    }
    EXPECT_NEAR(walked, time, 0.005 * length) << "at " << time;
    // The direction points along the way travelled.
    D3DXVECTOR3 travel = point - previous;
    D3DXVec3Normalize(&travel, &travel);
    EXPECT_NEAR(D3DXVec3Length(&curve.GetDirection()), 1.0f, 1e-5f);
    EXPECT_GT(D3DXVec3Dot(&travel, &curve.GetDirection()), 0.99f) << "at " << time;
    previous = point;
  }
}
