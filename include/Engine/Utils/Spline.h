#pragma once
// A Catmull-Rom curve through 3D key points, parameterised by arc length:
// the point at 12.5 lies 12.5 units along the curve from its first key.
#include <d3dx9math.h>

#include <cstddef>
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

  // A Hermite piece from p1 to p2 with tangents t1 and t2, sampled by
  // distance through a table of curve parameters `spacing` apart.
  struct THermiteSegment {
    THermiteSegment(const D3DXVECTOR3 &p1, const D3DXVECTOR3 &t1, const D3DXVECTOR3 &p2, const D3DXVECTOR3 &t2,
                    float spacing);

    // The point at that distance from p1 along the curve (clamped to the
    // curve's ends).
    void Evaluate(float distance, D3DXVECTOR3 *out);
    float GetLength() const { return m_fLength; }
    // The unit direction at the point last evaluated.
    D3DXVECTOR3 GetDirection() const;
    // Curve parameter at distance i x spacing; the last entry is 1.
    const std::vector<float> &GetTable() const { return m_Table; }

   private:
    D3DXVECTOR3 CurvePoint(float s) const;

    D3DXVECTOR3 m_P1, m_T1, m_P2, m_T2;
    float m_fSpacing;
    float m_fLength = 0.0f;
    std::vector<float> m_Table;
    size_t m_uLastEntry = 0;
    D3DXVECTOR3 m_Step{0.0f, 0.0f, 0.0f};
  };

  void AddPoint(const TKeyPoint &key);
  void RemovePoint(int index);
  int GetPointCount() const { return static_cast<int>(m_Keys.size()); }
  // Null for an index outside the keys.
  const TKeyPoint *GetKeyPoint(int index) const;
  // Removes keys and segments.
  void Clear();
  // Memory a built spline holds for each key point: the key and the segment
  // that starts at it.
  static size_t BytesPerKey();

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
  // Draws at once one line from the point at `time` along the direction
  // there, `length` long (built with the framework library).
  void DrawDirection(float time, float length, const D3DXCOLOR &color);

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

// Arc lengths measured as the segments measure them: a Hermite curve with 100
// chords, a Catmull-Rom piece (from p1 to p2) with 19.
float HermiteCurveLength(const D3DXVECTOR3 &p1, const D3DXVECTOR3 &t1, const D3DXVECTOR3 &p2,
                         const D3DXVECTOR3 &t2);
float CatmullRomCurveLength(const D3DXVECTOR3 &p0, const D3DXVECTOR3 &p1, const D3DXVECTOR3 &p2,
                            const D3DXVECTOR3 &p3);

// Immediate lines through the render-state cache (built with the framework
// library): one line, and one Catmull-Rom segment as `lines` lines.
void DrawSingleLine(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, const D3DXCOLOR &color);
void DrawSegmentLines(CSpline::TSplineSegment &segment, int lines, const D3DXCOLOR &color);
