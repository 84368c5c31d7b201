#pragma once
// A path rounded into a chain of cubic Bezier segments and sampled into a
// spline, so that it can be walked by distance. The chain starts at the
// first control point and ends at the last; the points between are
// approached, not passed through.
#include "Engine/Utils/Spline.h"

#include <d3dx9math.h>

#include <vector>

class CPathCurve {
 public:
  struct TBezierSegment {
    float m_fStartTime;
    float m_fEndTime;
    D3DXVECTOR3 m_P[4];
  };

  // Appends a control point; from the fourth on, each adds a Bezier segment.
  void AddPoint(const D3DXVECTOR3 &position);
  // Removes the control points, the Bezier segments and the spline.
  void Clear();
  // Samples the Bezier chain into the spline's keys. With fewer than four
  // control points the spline is left empty.
  void Build();

  // By distance along the sampled curve; false (output untouched) outside it.
  bool GetPoint(float time, D3DXVECTOR3 *out);
  const D3DXVECTOR3 &GetDirection() const { return m_Direction; }
  float GetLength();
  // The end time of the Bezier chain.
  float GetBezierLength() const { return m_fTotal; }
  // Values below 1 count as 1. Rebuilds at once.
  void SetSamplesPerSegment(int samples);
  // A point of the Bezier chain itself, by Bezier time.
  bool EvaluateBezier(float time, D3DXVECTOR3 *out);
  void DebugDraw(const D3DXCOLOR &color);

  int GetControlPointCount() const { return static_cast<int>(m_ControlPoints.size()); }
  // Memory the curve holds once built, whether it is built yet or not.
  size_t GetBuiltBytes() const;
  const std::vector<TBezierSegment> &GetBezierSegments() const { return m_BezierSegments; }
  CSpline &GetSpline() { return m_Spline; }

 private:
  float MeasureBezier(const TBezierSegment &segment) const;

  std::vector<D3DXVECTOR3> m_ControlPoints;
  std::vector<TBezierSegment> m_BezierSegments;
  float m_fTotal = 0.0f;
  int m_iLengthSteps = 20;
  CSpline m_Spline;
  bool m_bBuilt = false;
  int m_iSamplesPerSegment = 3;
  D3DXVECTOR3 m_Direction{0.0f, 0.0f, 0.0f};
};
