/*
 * Holds one path at a time, and m_iKind records which representation is in use: the control-point
 * curve in m_Curve, the keyed points in m_PolylineKeys, the two line ends, or the arc centre,
 * radius, start angle, span and turn. The builders fill one of these and return whether they
 * succeeded. Sampling answers in travelled distance and keeps the last sampled position and
 * heading for GetCurrentPosition and GetDirection. The surface, loop and thin-route flags are set
 * separately and survive across builds.
 */
#pragma once
// A drivable path: travelled distance to a position and a heading. A path is
// a curve through control points, a polyline of distance-keyed points, a
// straight line, or a circular arc around a centre (a detour).
#include <d3dx9math.h>

#include <vector>

#include "Engine/Utils/PathCurve.h"

class CDebugInfo;
class CUnit;
class NetNode;
class Object;
class Surface;
class UnitManager;

// One polyline point together with the distance along the polyline at which it lies;
// GetPolylineKeys exposes them in stored order.
struct PathKey {
  float m_fDistance;
  D3DXVECTOR3 m_Position;
};

class CPath {
 public:
  // Values of m_iKind; a new path is KIND_EMPTY until a builder succeeds.
  enum { KIND_EMPTY = 0, KIND_CURVE = 1, KIND_POLYLINE = 2, KIND_LINE = 3, KIND_ARC = 4 };
  // Values for BuildArc's turn argument, kept in m_iArcTurn, which defaults to TURN_DECREASING.
  enum { TURN_DECREASING = 1, TURN_INCREASING = 2 };

  CPath() = default;

  // Sampling; the distance is wrapped in place on a looping path.
  bool GetPositionAt(float &distance, D3DXVECTOR3 *position);
  float GetLength();
  const D3DXVECTOR3 &GetDirection() const { return m_vDirection; }
  const D3DXVECTOR3 &GetCurrentPosition() const { return m_vPosition; }
  bool FindNearestPosition(D3DXVECTOR3 *position, float *distance, const D3DXVECTOR3 &point);
  bool IsOccupiedAhead(float distance, int steps, UnitManager *manager, CUnit *unit);
  bool ReachesEndWithin(float distance, int steps);

  // Flags.
  void SetSurface(Surface *surface) { m_pSurface = surface; }
  Surface *GetSurface() const { return m_pSurface; }
  bool GetProjectOnSurface() const { return m_bProjectOnSurface; }
  void SetProjectOnSurface(bool on) { m_bProjectOnSurface = on; }
  void SetLoop(bool on) { m_bLoop = on; }
  bool IsLoop() const { return m_bLoop; }
  void ClearLoop() { m_bLoop = false; }
  void SetThinRoutes(bool on) { m_bThinRoutes = on; }
  bool GetThinRoutes() const { return m_bThinRoutes; }
  int GetKind() const { return m_iKind; }
  void Clear();
  void DrawDebug(CDebugInfo *debug);

  // Builders.
  bool BuildFromNodes(NetNode *from, NetNode *to);
  bool BuildFromPosition(const D3DXVECTOR3 &start, NetNode *to);
  bool BuildToPosition(const D3DXVECTOR3 &start, const D3DXVECTOR3 &end);
  bool BuildLine(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to);
  bool BuildArc(const D3DXVECTOR3 &start, const D3DXVECTOR3 &centre, int turn, float span);
  bool BuildRoundPath(const D3DXVECTOR3 &start, const D3DXVECTOR3 &centre, const D3DXVECTOR3 &end);
  bool BuildRoundPathBetweenObjects(const D3DXVECTOR3 &start, Object *centre, Object *end);
  bool BuildCustomPath(const std::vector<D3DXVECTOR3> &points);
  bool BuildCustomPathPolyline(const std::vector<D3DXVECTOR3> &points);
  bool BuildFromSamples(CPath &source, int count);
  bool BuildIntermediatePath(float currentDistance, CPath *newPath, float *outDistance, float bridgeLength);

  // Memory the path holds once its curve is built.
  size_t GetHeldBytes() const;

  const std::vector<NetNode *> &GetRouteNodes() const { return m_RouteNodes; }
  const std::vector<PathKey> &GetPolylineKeys() const { return m_PolylineKeys; }
  CPathCurve &GetCurve() { return m_Curve; }
  float GetArcRadius() const { return m_fArcRadius; }
  float GetArcSpan() const { return m_fArcSpan; }
  const D3DXVECTOR3 &GetArcCentre() const { return m_vArcCentre; }

 private:
  bool SetPolylineFromPoints(const std::vector<D3DXVECTOR3> &points);

  Surface *m_pSurface = nullptr;
  std::vector<NetNode *> m_RouteNodes;
  CPathCurve m_Curve;
  std::vector<PathKey> m_PolylineKeys;
  D3DXVECTOR3 m_vLineEnd{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vLineStart{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vPosition{0.0f, 0.0f, 0.0f};
  // Starts facing -Y, the direction that HeadingOfDirection in Unit.h maps to heading 0.
  D3DXVECTOR3 m_vDirection{0.0f, -1.0f, 0.0f};
  int m_iKind = KIND_EMPTY;
  D3DXVECTOR3 m_vArcCentre{0.0f, 0.0f, 0.0f};
  float m_fArcRadius = 0.0f;
  float m_fArcStartAngle = 0.0f;
  float m_fArcSpan = 0.0f;
  int m_iArcTurn = TURN_DECREASING;
  // Surface projection is on by default; CUnit::SetGetPositionFromSurface sets this flag together
  // with the unit's own, so the path and the unit agree.
  bool m_bProjectOnSurface = true;
  bool m_bLoop = false;
  bool m_bThinRoutes = true;
};
