#pragma once
// The walkable height grid laid over one scene object: a regular net of
// nodes, each where a vertical ray hits the object, linked to its grid
// neighbours for route searches. The units walk on it and grass is scattered
// over it. A finished grid can be saved to a cache file and read back.
#include <d3dx9math.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class CDebugInfo;
class CSpline;
class GeomObject;
class NetNode;
class RegularNet;

// Three words checked by the cache file, so that a grid made for other
// geometry is refused.
struct SurfaceHash {
  SurfaceHash();
  SurfaceHash(uint32_t a, uint32_t b, uint32_t c) : m_uWords{a, b, c} {}

  bool operator==(const SurfaceHash &other) const;
  bool operator!=(const SurfaceHash &other) const { return !(*this == other); }
  SurfaceHash &operator^=(const SurfaceHash &other);
  SurfaceHash &operator^=(const D3DXVECTOR3 &point);

  // The default words, XORed with every vertex position of the mesh.
  static SurfaceHash ComputeForMesh(GeomObject *object, unsigned int meshIndex);
  // Default for none or no mesh, the mesh hash for one mesh, zero for more.
  static SurfaceHash ComputeForObject(GeomObject *object);

  uint32_t m_uWords[3];
};

struct NetLink {
  float m_fDistance;
  NetNode *m_pNode;
};

class NetNode {
 public:
  static const int32_t kUnreached = 2147483647;

  NetNode(float x, float y, float z);

  // Appends {3D distance, neighbour}; a null neighbour is ignored.
  void AddLink(NetNode *neighbour);
  D3DXVECTOR3 GetPosition() const { return D3DXVECTOR3(m_fX, m_fY, m_fZ); }

  float m_fX, m_fY, m_fZ;
  int32_t m_iLabel = 0;
  std::vector<NetLink> m_Links;
};

// A named set of grid nodes (not owned); a node may appear more than once.
class NodeCollection {
 public:
  NodeCollection(RegularNet *owner, const std::string &name) : m_pOwner(owner), m_sName(name) {}

  void AddNode(NetNode *node) { m_Nodes.push_back(node); }
  // Every node of the owner's node list within radius (3D) of the position.
  void AddNodes(const D3DXVECTOR3 &position, float radius);
  // Not implemented for boxes: logs only.
  void AddNodes(GeomObject *areaBoundingBox);
  // A uniformly chosen member, or null.
  NetNode *GetRandomNode() const;
  const std::string &GetName() const { return m_sName; }
  const std::vector<NetNode *> &GetNodes() const { return m_Nodes; }

 private:
  RegularNet *m_pOwner;
  std::string m_sName;
  std::vector<NetNode *> m_Nodes;
};

// The header of the surface cache file; the records follow it.
struct SurfaceFileHeader {
  uint32_t m_uFormat;
  uint32_t m_uVersion;
  uint32_t m_uHash[3];
  float m_fSizeX, m_fSizeY, m_fStepX, m_fStepY, m_fMinX, m_fMinY;
  int32_t m_iCellsX, m_iCellsY;
};

struct SurfaceFileRecord {
  uint32_t m_uRow;
  uint32_t m_uColumn;
  float m_fX, m_fY, m_fZ;
};

// The parsed content of a surface cache file.
struct SurfaceFileData {
  SurfaceFileHeader m_Header;
  std::vector<SurfaceFileRecord> m_Records;
};

// Parses the bytes of a cache file, checking format, version, hash and the
// expected counts (0 accepts any). Logs the reason and gives false on refusal.
bool ParseSurfaceFile(const void *data, size_t size, const SurfaceHash &hash, int32_t expectedCellsX,
                      int32_t expectedCellsY, SurfaceFileData *out);

// Uniform index in 0 .. count - 1 from the project-wide generator (count > 0).
size_t RandomIndex(size_t count);

class RegularNet {
 public:
  RegularNet() = default;
  ~RegularNet() { Clear(); }
  RegularNet(const RegularNet &) = delete;
  RegularNet &operator=(const RegularNet &) = delete;

  // Storage.
  void InitGrid(float minX, float minY, float sizeX, float sizeY, int32_t columns, int32_t rows);
  void SetNode(float height, int32_t row, int32_t column);
  void RemoveNode(int32_t row, int32_t column);
  NetNode *GetNode(int32_t row, int32_t column) const;
  void Clear();
  bool LoadFile(const std::string &fileName, const SurfaceHash &hash, int32_t expectedCellsX,
                int32_t expectedCellsY);
  // Builds the grid from parsed file content.
  void LoadFromData(const SurfaceFileData &data);
  bool SaveFile(const std::string &fileName, const SurfaceHash &hash);
  float GetMaxX() const { return m_fMinX + m_fSizeX; }
  float GetMaxY() const { return m_fMinY + m_fSizeY; }

  // Graph.
  void BuildLinks();
  void BuildNodeList();
  void DrawDebug(CDebugInfo *debug);
  bool FindPath(NetNode *from, NetNode *to, std::vector<NetNode *> &output, bool thin);
  bool FindPathFromPosition(const D3DXVECTOR3 &position, NetNode *to, std::vector<NetNode *> &output,
                            bool thin);
  NetNode *FindNearestNode(const D3DXVECTOR3 &position, NetNode *toward);
  NetNode *GetNodeAt(const D3DXVECTOR3 &position);
  NetNode *GetRandomNode();
  NetNode *GetRandomNodeInRing(float innerDistance, float outerDistance, const D3DXVECTOR3 &position);
  bool AllNodeReachable();
  bool IsCellComplete(const D3DXVECTOR3 &position) const;
  bool IsSegmentOverGrid(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, int steps) const;
  void ResetLabels();
  void BackTrack(NetNode *start, NetNode *target, std::vector<NetNode *> &output);
  NetNode *FindBackStep(NetNode *node, NetNode *start);
  void ThinPath(std::vector<NetNode *> &nodes);
  bool ThinPathAlternate(std::vector<NetNode *> &nodes, float factor);
  static bool IsCloserThan(const NetNode *a, const NetNode *b, float threshold);

  // Node collections.
  NodeCollection *FindNodeCollection(const std::string &name);
  NodeCollection *CreateNodeCollection(const std::string &name);
  void AddNodeToCollection(const std::string &name, NetNode *node);
  void AddNodesToCollectionByPosition(float radius, const std::string &name, const D3DXVECTOR3 &position);
  // The nodes within `radius` of `position`: what that call adds.
  std::vector<NetNode *> NodesWithin(float radius, const D3DXVECTOR3 &position);
  void AddNodesToCollectionByBoundingBox(const std::string &name, GeomObject *object);
  NetNode *GetRandomNodeFromCollection(const std::string &name);
  void ClearNodeCollections();

  // Plain accessors.
  const std::vector<NetNode *> &GetAllNodes() {
    BuildNodeList();
    return m_AllNodes;
  }
  float GetSizeX() const { return m_fSizeX; }
  float GetSizeY() const { return m_fSizeY; }
  float GetStepX() const { return m_fStepX; }
  float GetStepY() const { return m_fStepY; }
  float GetMinX() const { return m_fMinX; }
  float GetMinY() const { return m_fMinY; }
  int32_t GetCellsX() const { return m_iCellsX; }
  int32_t GetCellsY() const { return m_iCellsY; }
  float GetMinHeight() const { return m_fMinHeight; }
  float GetMaxHeight() const { return m_fMaxHeight; }
  size_t GetRowCount() const { return static_cast<size_t>(m_iRows); }
  // Row and column of the cell holding the position (truncation toward zero).
  void CellOf(const D3DXVECTOR3 &position, int32_t *row, int32_t *column) const;

 private:
  void ExpandWave(int32_t wave, NetNode *target);

  // Slot of a row and column inside the grid; false outside.
  bool SlotOf(int32_t row, int32_t column, size_t *slot) const;
  void CompactFilled();

  // The grid's slots row by row (null where no node stands) and the slots
  // that were given a node, so passes over the nodes skip the empty ones.
  // The block comes zeroed from calloc: a large grid's untouched pages cost
  // nothing.
  struct FreeSlots {
    void operator()(NetNode **slots) const { std::free(slots); }
  };
  std::unique_ptr<NetNode *[], FreeSlots> m_Slots;
  int32_t m_iRows = 0, m_iColumns = 0;
  std::vector<size_t> m_Filled;
  bool m_bNodeListBuilt = false;
  std::vector<NetNode *> m_AllNodes;
  float m_fSizeX = 0.0f, m_fSizeY = 0.0f;
  float m_fStepY = 0.0f, m_fStepX = 0.0f;
  float m_fMinX = 0.0f, m_fMinY = 0.0f;
  int32_t m_iCellsY = 0, m_iCellsX = 0;
  float m_fMinHeight = 3.40282347e+38f, m_fMaxHeight = -3.40282347e+38f;
  std::vector<NetNode *> m_CurrentFrontier, m_NextFrontier;
  bool m_bFound = false;
  std::vector<std::unique_ptr<NodeCollection>> m_Collections;
};

class Surface {
 public:
  Surface() = default;
  ~Surface();
  Surface(const Surface &) = delete;
  Surface &operator=(const Surface &) = delete;

  bool Generate(GeomObject *object, int32_t cellsX, int32_t cellsY);
  // Reads the cache file through the main storage, then from the per-user
  // cache directory. A failed load changes nothing.
  bool Load(const std::string &fileName, GeomObject *object, int32_t expectedCellsX, int32_t expectedCellsY);
  // A relative name is written into the per-user cache directory.
  bool Save(const std::string &fileName);
  void AddObstacle(GeomObject *object);
  void CutObstacles();

  bool GetHeight(float x, float y, D3DXVECTOR3 *out) const;
  bool ProjectToSurface(float x, float y, D3DXVECTOR3 *position);
  NetNode *GetNode(int32_t row, int32_t column) const;
  NetNode *GetNodeNear(float x, float y) const;
  float GetMinHeight() const;
  float GetMaxHeight() const;
  float GetMaxX() const { return m_Net.GetMaxX(); }
  float GetMaxY() const { return m_Net.GetMaxY(); }

  bool FindPath(NetNode *from, NetNode *to, std::vector<NetNode *> &output, bool thin);
  bool FindPathFromPosition(const D3DXVECTOR3 &from, NetNode *to, std::vector<NetNode *> &output, bool thin);
  bool FindPathToSpline(NetNode *from, NetNode *to, CSpline &spline, bool thin);
  NetNode *GetRandomNode();
  NetNode *GetRandomNodeInRing(const D3DXVECTOR3 &position, float innerDistance, float outerDistance);
  void DrawDebug(CDebugInfo *debug);

  bool IsInitialised() const { return m_bInitialised; }
  GeomObject *GetSourceObject() const { return m_pSourceObject; }
  RegularNet &GetNet() { return m_Net; }
  const RegularNet &GetNet() const { return m_Net; }
  // The path a cache file of that name is written to.
  static std::string GetCachePath(const std::string &fileName);

 private:
  GeomObject *m_pSourceObject = nullptr;
  bool m_bInitialised = false;
  std::vector<GeomObject *> m_Obstacles;
  RegularNet m_Net;
};

// World-space helpers over a geometry object's own meshes (children left out).
bool GetObjectWorldBox(GeomObject *object, D3DXVECTOR3 *min, D3DXVECTOR3 *max);
// The nearest hit of the ray on the object's triangles, in world space.
bool IntersectObjectRay(GeomObject *object, const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction,
                        D3DXVECTOR3 *hit);
