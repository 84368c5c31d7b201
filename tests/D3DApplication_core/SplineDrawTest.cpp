// The spline's immediate lines: drawn in the texture-factor colour through the
// state cache, which is left as it was.
#include "Engine/Utils/Spline.h"

#include <gtest/gtest.h>

#include <vector>

#include "CoreTestDevice.h"

namespace {

class SplineDrawTest : public CoreDeviceTest {
 protected:
  void SetUp() override {
    CoreDeviceTest::SetUp();
    if (!m_pReal) return;
    // x and y from -1 to 1 fill the target.
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixOrthoLH(&projection, 2.0f, 2.0f, 0.0f, 1.0f);
    Cache()->SetTransform(D3DTS_VIEW, &view);
    Cache()->SetTransform(D3DTS_PROJECTION, &projection);
    Cache()->SetRenderState(D3DRS_LIGHTING, FALSE);
    Cache()->SetRenderState(D3DRS_ZENABLE, FALSE);
    Cache()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);  // turned off for the lines
    m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  }

  // The pixels of the colour within the rows and columns given, and elsewhere.
  void CountColour(DWORD colour, UINT x0, UINT x1, UINT y0, UINT y1, int *inside, int *outside) {
    const std::vector<DWORD> pixels = ReadBackBuffer();
    *inside = *outside = 0;
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x)
        if ((pixels[y * kSize + x] & 0xFFFFFF) == colour)
          ++(x >= x0 && x <= x1 && y >= y0 && y <= y1 ? *inside : *outside);
  }
};

TEST_F(SplineDrawTest, DirectionLineStartsAtThePointAndRunsItsLength) {
  CSpline spline;
  for (float x : {-1.0f, 0.0f, 1.0f}) spline.AddPoint({0.0f, D3DXVECTOR3(x, 0.0f, 0.5f)});
  const std::vector<DWORD> before = CachedStates();
  m_pReal->BeginScene();
  // 0.2 along the curve is x = -0.8; the line runs one unit towards +x.
  spline.DrawDirection(0.2f, 1.0f, D3DXCOLOR(1, 0, 0, 1));
  m_pReal->EndScene();
  EXPECT_EQ(CachedStates(), before);
  EXPECT_EQ(Cache()->GetOpenBracketCount(), 0u);
  int inside, outside;
  // From pixel 0.1 x 64 to 0.6 x 64, on the middle rows.
  CountColour(0xFF0000, 5, 39, kSize / 2 - 1, kSize / 2, &inside, &outside);
  EXPECT_GE(inside, 30);
  EXPECT_EQ(outside, 0);

  // Off the curve nothing is drawn.
  m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  m_pReal->BeginScene();
  spline.DrawDirection(5.0f, 1.0f, D3DXCOLOR(1, 0, 0, 1));
  m_pReal->EndScene();
  CountColour(0xFF0000, 0, kSize, 0, kSize, &inside, &outside);
  EXPECT_EQ(inside, 0);
}

TEST_F(SplineDrawTest, SingleLinesAndSegmentsInTheirColour) {
  m_pReal->BeginScene();
  DrawSingleLine(D3DXVECTOR3(0.5f, -1.0f, 0.5f), D3DXVECTOR3(0.5f, 1.0f, 0.5f), D3DXCOLOR(0, 1, 0, 1));
  m_pReal->EndScene();
  int inside, outside;
  CountColour(0x00FF00, 47, 48, 0, kSize, &inside, &outside);
  EXPECT_GE(inside, 60) << "a vertical line at x = 0.5";
  EXPECT_EQ(outside, 0);

  // A straight segment from (-0.5, -0.5) to (0.5, -0.5) as eight lines.
  CSpline::TSplineSegment segment(D3DXVECTOR3(-0.5f, -0.5f, 0.5f), D3DXVECTOR3(-0.5f, -0.5f, 0.5f),
                                  D3DXVECTOR3(0.5f, -0.5f, 0.5f), D3DXVECTOR3(0.5f, -0.5f, 0.5f));
  m_pReal->BeginScene();
  DrawSegmentLines(segment, 8, D3DXCOLOR(0, 0, 1, 1));
  DrawSegmentLines(segment, 0, D3DXCOLOR(1, 1, 1, 1));
  m_pReal->EndScene();
  CountColour(0x0000FF, 15, 48, 46, 49, &inside, &outside);
  EXPECT_GE(inside, 28);
  EXPECT_EQ(outside, 0);
  CountColour(0xFFFFFF, 0, kSize, 0, kSize, &inside, &outside);
  EXPECT_EQ(inside, 0) << "no lines asked, none drawn";
}

}  // namespace
