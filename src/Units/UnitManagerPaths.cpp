// Custom paths and node collections of the unit manager.
#include <algorithm>
#include <cmath>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Units/Path.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Geometry.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/LuaSandbox.h"

namespace {

// Used for the angular step of the fillet arcs.
const float kPi = 3.14159265358979f;

// Keeps only the yaw that DirectionToAngles gives for v. The fillet builder uses it to find where
// each end arc starts.
float PolarAngle(const D3DXVECTOR3 &v) {
  float yaw = 0.0f;
  DirectionToAngles(v, &yaw, nullptr);
  return yaw;
}

}  // namespace

// After this the next build walks the queued points from last to first.
void UnitManager::ReversePathPointsList() { std::reverse(m_PendingPoints.begin(), m_PendingPoints.end()); }

// An empty name, or a name already in use, logs and discards the queued points. An empty queue
// only logs. Types must match exactly; an unknown type logs but keeps the queued points for a
// later call.
void UnitManager::BuildCustomPathByType(const std::string &name, const std::string &type) {
  if (name.empty()) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::BuildCustomPath failed to build new path, path name is empty string.\n");
    m_PendingPoints.clear();
    return;
  }
  if (m_CustomPaths.count(name)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::BuildCustomPath failed to build new path, path with name %s already "
              "exist.\n",
              name.c_str());
    m_PendingPoints.clear();
    return;
  }
  if (m_PendingPoints.empty()) {
    LogPrintf(GlobalLog, "Error at function UnitManager::BuildCustomPath failed to build new path, no added path "
                         "points.\n");
    return;
  }
  if (type == "Points")
    BuildCustomPathPoints(name, false);
  else if (type == "Polyline")
    BuildCustomPathPolyline(name, false);
  else if (type == "PointsSurface")
    BuildCustomPathPointsSurface(name, false);
  else if (type == "FilletRect")
    BuildCustomPathFilletRect(name, false);
  else
    LogPrintf(GlobalLog, "Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n");
}

// Unlike BuildCustomPathByType, a name already in use is allowed. Every builder gets rebuild true
// and reuses the existing path object when there is one.
void UnitManager::RebuildCustomPathByType(const std::string &name, const std::string &type) {
  if (name.empty()) {
    LogPrintf(GlobalLog, "Error at function UnitManager::RebuildCustomPath failed to build new path, path name is "
                         "empty string.\n");
    m_PendingPoints.clear();
    return;
  }
  if (m_PendingPoints.empty()) {
    LogPrintf(GlobalLog, "Error at function UnitManager::RebuildCustomPath failed to build new path, no added path "
                         "points.\n");
    return;
  }
  if (type == "Points")
    BuildCustomPathPoints(name, true);
  else if (type == "Polyline")
    BuildCustomPathPolyline(name, true);
  else if (type == "PointsSurface")
    BuildCustomPathPointsSurface(name, true);
  else if (type == "FilletRect")
    BuildCustomPathFilletRect(name, true);
  else
    LogPrintf(GlobalLog, "Error at function UnitManager::RebuildCustomPath failed to build new path, bad path type.\n");
}

void UnitManager::BuildWith(const std::string &name, bool rebuild, const std::vector<D3DXVECTOR3> &points,
                            TBuilder builder, const char *failure) {
  auto it = m_CustomPaths.find(name);
  // The build happens in place only for a rebuild of a known name; any other case builds into a
  // fresh CPath that is stored only on success.
  const bool inPlace = rebuild && it != m_CustomPaths.end();
  // The engine keeps the name and the path for the scripts.
  const size_t nameBytes = LuaKeptTextBytes(name.size());
  // before is what the existing entry is charged at now: its name plus its held bytes. For a new
  // name it is 0.
  const size_t before = it != m_CustomPaths.end() ? nameBytes + it->second->GetHeldBytes() : 0;
  std::unique_ptr<CPath> fresh;
  CPath *path = inPlace ? it->second.get() : (fresh = std::make_unique<CPath>()).get();
  path->SetSurface(m_pSurface);
  bool kept = (path->*builder)(points);
  if (!kept) LogPrintf(GlobalLog, "%s", failure);
  // The sandbox is asked to move the charge from before to the new size only if the build
  // succeeded. A refused charge counts as failure.
  kept = kept && LuaRechargeEngineBytes(m_pLuaState, before, nameBytes + path->GetHeldBytes(),
                                        "Manager:BuildCustomPath");
  if (kept && !inPlace) {
    m_CustomPaths[name] = std::move(fresh);
  } else if (!kept && it != m_CustomPaths.end()) {
    m_CustomPaths.erase(it);
    LuaReleaseEngineBytes(m_pLuaState, before);
  }
  // Queued points are cleared on success and failure alike.
  m_PendingPoints.clear();
}

void UnitManager::BuildCustomPathPoints(const std::string &name, bool rebuild) {
  const std::vector<D3DXVECTOR3> points = m_PendingPoints;
  BuildWith(name, rebuild, points, &CPath::BuildCustomPath,
            "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n");
}

void UnitManager::BuildCustomPathPolyline(const std::string &name, bool rebuild) {
  const std::vector<D3DXVECTOR3> points = m_PendingPoints;
  BuildWith(name, rebuild, points, &CPath::BuildCustomPathPolyline,
            "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n");
}

void UnitManager::BuildCustomPathPointsSurface(const std::string &name, bool rebuild) {
  // At least two points are needed. Fewer just logs and keeps the queue.
  if (m_PendingPoints.size() < 2) {
    LogPrintf(GlobalLog, "Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n");
    return;
  }
  std::vector<D3DXVECTOR3> collected;
  for (size_t k = 0; k + 1 < m_PendingPoints.size(); ++k) {
    const D3DXVECTOR3 &from = m_PendingPoints[k], &to = m_PendingPoints[k + 1];
    // Each consecutive pair becomes a route over the net, from the first point to the node nearest
    // the second. A pair without a nearby node is skipped with a warning.
    NetNode *node = m_pSurface ? m_pSurface->GetNodeNear(to.x, to.y) : nullptr;
    if (!node) {
      LogPrintf(GlobalLog, "Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
      continue;
    }
    std::vector<NetNode *> route;
    // One failed route discards all queued points and builds nothing.
    if (!m_pSurface->GetNet().FindPathFromPosition(from, node, route, true)) {
      LogPrintf(GlobalLog, "Error at function UnitManager::BuildCustomPathPointsSurface failed to build one of paths.\n");
      m_PendingPoints.clear();
      return;
    }
    // The node positions of each route are appended in order, making one point list across all
    // pairs.
    for (NetNode *n : route) collected.push_back(n->GetPosition());
  }
  // If the queued points start and end at the same place, the collected list is closed too by
  // repeating its first position, unless it already ends there.
  if (m_PendingPoints.front() == m_PendingPoints.back() && !collected.empty() && collected.front() != collected.back())
    collected.push_back(collected.front());
  BuildWith(name, rebuild, collected, &CPath::BuildCustomPath,
            "Error at function UnitManager::BuildCustomPathPointsSurface failed to build new path.\n");
}

void UnitManager::BuildCustomPathFilletRect(const std::string &name, bool rebuild) {
  if (m_PendingPoints.size() < 3) {
    LogPrintf(GlobalLog, "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of "
                         "points for fillet rect path must be 3.\n");
    return;
  }
  // A and B are the centres of the two end arcs. The third point carries the radius in x and the
  // step count in y; its z and any further points are ignored.
  const D3DXVECTOR3 A = m_PendingPoints[0], B = m_PendingPoints[1];
  const float r = m_PendingPoints[2].x;
  const float yCount = m_PendingPoints[2].y;
  // Counts beyond a few thousand steps per turn are of no use and would only
  // make the path huge.
  const int steps = std::isfinite(yCount) ? static_cast<int>(std::max(-1.0f, std::min(yCount, 4096.0f))) : 0;
  // N is never below 5. With N = 5: h = 2 and s = kPi / 7, and the outline gets 3 + 6 + 6 + 7 + 1
  // points plus the closing copy, 24 in all.
  const int N = std::max(5, steps);
  m_PendingPoints.clear();
  const D3DXVECTOR3 diff = B - A;
  const float L = D3DXVec3Length(&diff);
  // If A and B coincide, u is zero, so n is zero too and both straight sides collapse onto M.
  const D3DXVECTOR3 u = L > 0.0f ? diff / L : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  // n is u turned a quarter turn in the x-y plane. The outline runs from M - r n toward B, round
  // B, back along M + r n, round A, and back along A - r n to the start.
  const D3DXVECTOR3 n(u.y, -u.x, 0.0f), M = (A + B) / 2.0f;
  const int h = N / 2;
  // The angular step for both arcs: a half turn split into N + 2 parts.
  const float s = kPi / static_cast<float>(N + 2);
  std::vector<D3DXVECTOR3> &out = m_PendingPoints;
  for (int i = 0; i <= h; ++i) out.push_back(M - r * n + u * (L / 2.0f) * static_cast<float>(i) / static_cast<float>(h));
  const float aMinusN = PolarAngle(-n), aN = PolarAngle(n);
  for (int j = 1; j <= N + 1; ++j)
    out.push_back(D3DXVECTOR3(B.x + r * std::cos(aMinusN - static_cast<float>(j) * s),
                              B.y + r * std::sin(aMinusN - static_cast<float>(j) * s), B.z));
  for (int j = 0; j <= N; ++j) out.push_back(M + r * n + u * (L / 2.0f) - u * (L / static_cast<float>(N)) * static_cast<float>(j));
  for (int k = 1; k <= N + 2; ++k)
    out.push_back(D3DXVECTOR3(A.x + r * std::cos(aN - static_cast<float>(k) * s),
                              A.y + r * std::sin(aN - static_cast<float>(k) * s), A.z));
  for (int o = 1; o <= h - 1; ++o)
    out.push_back(A - r * n + u * (L / 2.0f) * static_cast<float>(o) / static_cast<float>(h));
  // Closes the outline by repeating its first point.
  out.push_back(out.front());
  // The outline now sits in m_PendingPoints and is built as a Points path with the same name and
  // rebuild flag.
  BuildCustomPathPoints(name, rebuild);
}

// The pointer returned does not own the path. It stays valid only while the map keeps the entry,
// which BuildWith may erase and ClearCustomPaths removes.
CPath *UnitManager::FindCustomPath(const std::string &name) const {
  auto it = m_CustomPaths.find(name);
  return it == m_CustomPaths.end() ? nullptr : it->second.get();
}

void UnitManager::SetPathLoopByName(const std::string &name, bool loop) {
  if (CPath *path = FindCustomPath(name)) path->SetLoop(loop);
}

// An unknown name logs and returns 0.
float UnitManager::FindCustomPathLength(const std::string &name) {
  CPath *path = FindCustomPath(name);
  if (!path) {
    LogPrintf(GlobalLog, "Error at function UnitManager::GetCustomPathLength no path with name %s\n", name.c_str());
    return 0.0f;
  }
  return path->GetLength();
}

// Removes every stored path. Units that assigned one to their own m_Path through SetCustomPath
// keep their own CPath.
void UnitManager::ClearCustomPaths() { m_CustomPaths.clear(); }

void UnitManager::DrawCustomPaths() {
  CDebugInfo *debug = CDebugInfo::GetInstance();
  for (auto &entry : m_CustomPaths) entry.second->DrawDebug(debug);
}

// Returns the origin when there is no surface or no node comes back for the collection.
D3DXVECTOR3 UnitManager::GetRandomCollectionPosition(const std::string &collectionName) {
  NetNode *node = m_pSurface ? m_pSurface->GetNet().GetRandomNodeFromCollection(collectionName) : nullptr;
  return node ? node->GetPosition() : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}
