#pragma once
// A Catmull-Rom curve through 3D key points, parameterised by arc length:
// the point at 12.5 lies 12.5 units along the curve from its first key.
#include <d3dx9math.h>

#include <memory>
#include <vector>

class CSpline {
 public:
  struct TKeyPoint {
    float m_fTime;
    D3DXVECTOR3 m_Position;
  };

  // One piece of the curve, from p1 to p2; p0 and p3 shape the tangents.
  struct TSplineSegment {
    TSplineSegment(const D3DXVECTOR3 &p0, const D3DXVECTOR3 &p1, const D3DXVECTOR3 &p2,
                   const D3DXVECTOR3 &p3);

    // The point at the given fraction (0..1) of the segment's length.
    void Evaluate(float fraction, D3DXVECTOR3 *out);

    float GetLength() const { return m_fLength; }
    const D3DXVECTOR3 &GetDirection() const { return m_Direction; }
    // An index outside 0..3 gives p0.
    const D3DXVECTOR3 &GetControlPoint(int index) const;

    float m_fStartTime = 0.0f;
    float m_fEndTime = 0.0f;
    int m_iSubdivisions = 10;
    D3DXVECTOR3 m_P[4];
    float m_fLength = 0.0f;
    // Fraction of the length reached at curve parameter i / 10.
    std::vector<float> m_ArcTable;
    D3DXVECTOR3 m_Direction{0.0f, 0.0f, 0.0f};

   private:
    D3DXVECTOR3 CurvePoint(float s) const;
  };

  void AddPoint(const TKeyPoint &key);
  void RemovePoint(int index);
  int GetPointCount() const { return static_cast<int>(m_Keys.size()); }
  // Null for an index outside the keys.
  const TKeyPoint *GetKeyPoint(int index) const;
  // Removes keys and segments.
  void Clear();

  // Rebuilds the segments and replaces the key times (but the first) by
  // their distances along the curve. Needs at least two keys.
  void Build();
  bool IsDirty() const { return m_bDirty; }

  // The point at that distance along the curve; false (output untouched)
  // outside the curve.
  bool GetPoint(float time, D3DXVECTOR3 *out);
  // The unit direction of travel at the point last returned.
  const D3DXVECTOR3 &GetDirection() const { return m_Direction; }
  // The last key's time: the total arc length once built; 0 without keys.
  float GetLength();

  // The curve as 1000 short arrows in the debug overlay.
  void DebugDraw(const D3DXCOLOR &color);

  // The first point after `time` whose straight-line distance from the point
  // at `time` is `distance`; the last key's position when the curve ends
  // first. False when `time` is off the curve.
  bool FindPointAtDistance(float time, float distance, D3DXVECTOR3 *out);

 private:
  std::vector<TKeyPoint> m_Keys;
  D3DXVECTOR3 m_Direction{0.0f, 0.0f, 0.0f};
  std::vector<std::shared_ptr<TSplineSegment>> m_Segments;
  bool m_bDirty = true;
};
