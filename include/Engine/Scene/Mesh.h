#pragma once
// One drawable surface of a geometry object: a vertex set, a 16-bit triangle
// list, one material and optional bones. The vertices and indices live in the
// shared vertex and index buffers; the mesh draws itself once per pass of its
// material.
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/Utils/RefCounter.h"

namespace ScenePack {
class Mesh;
}

class EffectVariable;
class GeomObject;
class Material;
class SoftwareMesh;
class Object;
class OccluderManager;
class Scene;
class Technique;
struct TriangleTree;

struct MeshBone {
  // The bone object's name in the scene.
  std::string m_sName;
  // Position in the palette that the vertex bone indices refer to.
  unsigned char m_uIndex = 0;
};

// Per vertex: three blend weights and four bone indices (255 = none).
struct MeshBlendRecord {
  float m_fWeights[3];
  unsigned char m_Indices[4];
};
static_assert(sizeof(MeshBlendRecord) == 16, "blend records are 16 bytes");

class Mesh : public RefCounter {
 public:
  typedef std::vector<uint8_t> TVertexBytes;
  typedef std::vector<uint16_t> TIndices;

  // Any of these bits in a pack format means blend weights follow the position.
  static const DWORD kBlendBits = 0x100C;
  // Vertex counts the 16-bit indices can address; a larger mesh is logged
  // and built, and its triangles reach only its first 65536 vertices.
  static const unsigned int kMaxVertexCount = 65535;

  // Checks the pack data first: IsValid tells whether the mesh could be built.
  // singleFrame is true when the owner has exactly one mesh frame (only those
  // meshes are reordered for the vertex cache).
  Mesh(ScenePack::Mesh &message, Scene *scene, GeomObject *owner, unsigned int index,
       bool singleFrame = true);
  // Shares the vertex and index data and every buffer with the source.
  Mesh(const Mesh &source);
  Mesh &operator=(const Mesh &) = delete;
  // A copy with vertex data and a vertex buffer of its own (filled with the
  // source buffer's current contents); indices and tangent frames stay shared.
  Mesh *Clone() const;

  bool IsValid() const { return m_bValid; }

  // Buffers.
  // `faceOrder`: the face order worked out beforehand, or null.
  void CreateBuffers(bool optimize, const std::vector<DWORD> *faceOrder = nullptr);
  void RecreateVertexBuffer(DWORD usage);
  void ReleaseBuffers();
  void UploadVertexSource(bool smoothed);
  // The vertex buffer gets the mesh's own vertices again (those last
  // uploaded), undoing what modifiers wrote into it.
  void RestoreVertexSource();
  void BuildSmoothedVertices();
  void SplitBlendWeights();
  // Writes the vertices to out, converted to format unless it is 0 or the
  // mesh's own; out holds at least length bytes.
  void CopyVertices(void *out, unsigned int length, DWORD format) const;
  HRESULT CopyVerticesToBuffer(IDirect3DVertexBuffer9 *buffer) const;
  HRESULT CopyIndicesToBuffer(IDirect3DIndexBuffer9 *buffer) const;
  void CopyIndices(void *out, unsigned int maxBytes) const;
  const CManagedVertexBufferPtr &GetManagedVertexBuffer() const { return m_pVertexBuffer; }
  const CManagedIndexBufferPtr &GetManagedIndexBuffer() const { return m_pIndexBuffer; }
  // Brings the vertex buffer up to date and returns its Direct3D buffer.
  IDirect3DVertexBuffer9 *GetVertexBuffer();
  DWORD GetVertexBufferUsage() const;
  static bool CompareVertexBuffers(Mesh *a, Mesh *b);

  // Tangent-frame buffers: variant 0 for plain meshes, 1 for tangent-variant ones.
  void RemapVertices(TVertexBytes &vertices, const std::vector<uint32_t> &remap) const;
  // Fifteen floats per vertex: position, normal, texture coordinates, and
  // seven left to the tangent builder.
  void FillMenderVertices(bool smoothed, std::vector<float> &out) const;
  void RebuildVertexBuffer(const std::vector<float> &menderVertices, bool smoothed,
                           const std::vector<uint32_t> &remap);
  void RebuildIndexBuffer(const std::vector<uint32_t> &indices);
  // Takes buffer as the vertex buffer, with its format and stride; the
  // processor copy of the vertices becomes the buffer's bytes.
  void ReplaceVertexBuffer(const CManagedVertexBufferPtr &buffer, DWORD format, unsigned int stride);
  void CreateTangentBuffer(int variant, const std::vector<float> &menderVertices);
  const CManagedVertexBufferPtr &GetTangentFrames(int variant) const {
    return variant ? m_pSmoothedTangentFrames : m_pTangentFrames;
  }
  std::vector<uint32_t> &GetTangentRemap() { return m_TangentRemap; }
  // Tangent frames on the first draw that needs them: from the tangent files
  // when the switch is on and they are valid, else computed (and saved).
  void PrepareTangentFrames();
  bool LoadTangentData(bool variant);
  void SaveTangentData(bool variant);
  void BuildTangentFrames(bool variant, bool loaded);
  bool AreTangentFramesPrepared() const { return m_bTangentFramesPrepared; }
  static void EnableTangentFiles(bool enable);
  static bool AreTangentFilesEnabled();
  // The directory the tangent files are written to and read from first.
  static std::string GetTangentDirectory();
  // File names of mesh index of owner, without the directory.
  static std::string TangentIndexFileName(const std::string &owner, unsigned int index, bool variant);
  static std::string TangentFrameFileName(const std::string &owner, unsigned int index, bool variant);
  std::vector<uint32_t> &GetTangentIndices() { return m_TangentIndices; }

  // Writes (1 - fraction) from + fraction to into the positions and normals
  // of the vertex buffer's processor copy; the rest of each vertex stays.
  void Morph(float fraction, const SoftwareMesh *from, const SoftwareMesh *to);

  // Drawing.
  void Draw(IDirect3DDevice9 *device);
  // Uploads the bone palette and binds the blend stream; returns the next free stream.
  unsigned int SetBoneMatrices(IDirect3DDevice9 *device, unsigned int stream);
  void CreateBoneInfo();
  void PrepareBonePalette();
  void SetEnableHardwareSkinning(bool enable);
  bool IsHardwareSkinningEnabled() const { return m_bHardwareSkinning; }
  void AppendBoneNameSuffix(const std::string &suffix);
  void RenameBone(const std::string &oldName, const std::string &newName);
  // Fills the palette from the bone objects' world matrices (built lazily).
  void UpdateBonePalette();
  // Three float4 per bone: the columns of each bone matrix, as last built.
  const std::vector<D3DXVECTOR4> &GetBonePalette() const { return m_BonePalette; }
  const CManagedVertexBufferPtr &GetBoneInfo() const { return m_pBoneInfo; }
  void SetMaterial(Material *material);
  Material *GetMaterial() const { return m_pMaterial; }
  void DumpInfo(const std::string &directory);

  // Plain accessors.
  bool IsTransparent() const { return m_bTransparent; }
  void SetTransparent(bool transparent) { m_bTransparent = transparent; }
  DWORD GetVertexFormat() const { return m_dwVertexFormat; }
  unsigned int GetVertexCount() const { return m_uVertexCount; }
  unsigned int GetIndexCount() const { return m_uTriangleCount * 3; }
  unsigned int GetTriangleCount() const { return m_uTriangleCount; }
  // The i-th entry of the triangle list (0 outside it).
  uint16_t GetIndex(unsigned int i) const;
  unsigned int GetStride() const { return m_uStride; }
  unsigned int GetBoneCount() const { return static_cast<unsigned int>(m_Bones.size()); }
  const MeshBone &GetBone(unsigned int i) const { return m_Bones[i]; }
  unsigned int GetBoneIndex(unsigned int i) const { return m_Bones[i].m_uIndex; }
  const std::vector<MeshBone> &GetBones() const { return m_Bones; }
  void SetCullMode(DWORD cullMode) { m_dwCullModeOverride = cullMode; }
  DWORD GetCullMode() const { return m_dwCullModeOverride; }
  void SetFrustumCulling(bool on) { m_bFrustumCulling = on; }
  bool GetFrustumCulling() const { return m_bFrustumCulling; }
  bool SetUseShaderDeclaration(bool use) { return m_bUseFixedVertexFormat = !use; }
  bool UsesOwnVertexFormat() const { return m_bUseFixedVertexFormat; }
  void SetApplyMaterial(bool apply) { m_bApplyMaterial = apply; }
  void SetDumpPasses(bool dump) { m_bDumpPasses = dump; }
  void SetOwner(GeomObject *owner, unsigned int index) {
    m_pOwner = owner;
    m_uIndex = index;
  }
  GeomObject *GetOwner() const { return m_pOwner; }
  unsigned int GetIndex() const { return m_uIndex; }
  void SetOccluderManager(OccluderManager *manager) { m_pOccluderManager = manager; }
  const std::vector<MeshBlendRecord> &GetBlendData() const { return m_BlendData; }
  const std::vector<D3DXVECTOR3> &GetBoxCorners() const { return m_BoxCorners; }
  const D3DXVECTOR3 &GetBoxMin() const { return m_vBoxMin; }
  const D3DXVECTOR3 &GetBoxMax() const { return m_vBoxMax; }
  const TVertexBytes &GetVertexData() const { return *m_pVertexData; }
  const TVertexBytes &GetSmoothedVertexData() const { return m_SmoothedVertexData; }
  const TIndices &GetIndexData() const { return *m_pIndexData; }
  const std::string &GetMaterialName() const { return m_sMaterialName; }
  bool IsTangentVariant() const { return m_bTangentVariant; }
  unsigned int MapVertexIndex(unsigned int i) const;

  // Culling and ray tests. The corners of the vertex positions under matrix
  // (the start values FLT_MAX / -FLT_MAX for a mesh without vertices).
  D3DXVECTOR3 GetMinCorner(const D3DXMATRIX &matrix) const;
  D3DXVECTOR3 GetMaxCorner(const D3DXMATRIX &matrix) const;
  // A box holding the mesh as it is drawn now: under matrix, or for a mesh
  // skinned on the card under its bones' current matrices (every bone a vertex
  // hangs on, so the blend of them lies inside).
  void GetDrawnBounds(const D3DXMATRIX &matrix, D3DXVECTOR3 &lo, D3DXVECTOR3 &hi);
  // The box under the owner's world matrix against the current frustum;
  // cached while the planes and the cached world transform stay the same.
  bool IsInFrustum(bool recompute);
  bool UpdateFrustumVisibility() { return IsInFrustum(true); }
  bool IsBoxInPlanes(const D3DXPLANE *planes) const;
  // Sets the occluded flag against the occluder manager's frame list.
  void IsOccluded(IDirect3DDevice9 *device);
  bool TestOccluded();
  bool GetOccludedFlag() const { return m_bOccluded; }
  OccluderManager *GetOccluderManager() const { return m_pOccluderManager; }
  // The hit of the line under world nearest to origin and its triangle (the
  // triangle is not written when the tree answers). With forwardOnly, hits
  // behind the origin do not count.
  bool IntersectRay(D3DXVECTOR3 &hit, unsigned int &triangle, const D3DXVECTOR3 &origin,
                    const D3DXVECTOR3 &direction, const D3DXMATRIX &world, bool forwardOnly = false) const;
  void BuildTriangleTree();
  const TriangleTree *GetTriangleTree() const { return m_pTriangleTree.get(); }
  void SortTrianglesByDepth(const D3DXVECTOR3 &viewpoint, const D3DXMATRIX &world, bool farthestFirst);
  // The mesh as a flat white wireframe, with its normals (and tangent
  // frames) as lines of the debug overlay.
  void DrawDebugInfo(IDirect3DDevice9 *device);
  void DrawTriangleTree(const D3DXMATRIX &world) const;
  // Each bone as a white box in its own frame: a cube a tenth of the mesh's
  // smallest extent around its origin, widened to reach its children.
  void DrawBoneBoxes();

  // Process-wide switches and counters.
  static void SetOptimizeMeshes(bool optimize);
  static bool IsOptimizingMeshes();
  static unsigned int GetDrawnTriangleCount();
  static void ResetDrawnTriangleCount();
  static void AddDrawnTriangles(unsigned int count);
  static void SetDebugVectorsLength(float length);
  static float GetDebugVectorsLength();

 protected:
  // Bone b's matrix as the palette takes it now: bind pose to world (the
  // identity for a bone without a scene object). The palette must be prepared.
  D3DXMATRIX BoneMatrix(size_t b) const;
  ~Mesh() override;

  void LoadVertexData(ScenePack::Mesh &message, bool singleFrame);
  std::string GetBufferName() const;
  std::string GetOwnerName() const;
  DWORD GetNewVertexUsage() const;
  void ComputeBox();
  CManagedVertexBufferPtr &ActiveTangentFrames() {
    return m_bTangentVariant ? m_pSmoothedTangentFrames : m_pTangentFrames;
  }
  Technique *GetCurrentTechnique() const;

  Scene *m_pScene = nullptr;
  GeomObject *m_pOwner = nullptr;
  unsigned int m_uIndex = 0;
  bool m_bValid = false;

  std::shared_ptr<TVertexBytes> m_pVertexData;
  TVertexBytes m_SmoothedVertexData;
  std::map<uint32_t, uint32_t> m_VertexIndexMap;
  bool m_bSmoothedBuilt = false;
  unsigned int m_uVertexCount = 0;
  std::shared_ptr<TIndices> m_pIndexData;
  unsigned int m_uTriangleCount = 0;
  std::string m_sMaterialName;
  Material *m_pMaterial = nullptr;
  // A default material made without a scene to own it; shared with copies.
  std::shared_ptr<Material> m_pOwnedMaterial;
  const void *m_pLastTechnique = nullptr;
  bool m_bOmniPassTechnique = false;
  DWORD m_dwVertexFormat = 0;
  std::vector<MeshBlendRecord> m_BlendData;
  bool m_bTransparent = false;
  CManagedVertexBufferPtr m_pVertexBuffer;
  unsigned int m_uStride = 0;
  CManagedIndexBufferPtr m_pIndexBuffer;
  bool m_bPassDataStale = false;
  DWORD m_dwCullModeOverride = 0;
  D3DXVECTOR3 m_vBoxMin{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vBoxMax{0.0f, 0.0f, 0.0f};
  std::vector<D3DXVECTOR3> m_BoxCorners;
  bool m_bFrustumCulling = true;
  bool m_bUseFixedVertexFormat = true;
  bool m_bApplyMaterial = true;
  std::vector<MeshBone> m_Bones;
  bool m_bDumpPasses = false;
  CManagedVertexBufferPtr m_pTangentFrames;
  CManagedVertexBufferPtr m_pSmoothedTangentFrames;
  bool m_bUploadedSmoothed = false;
  OccluderManager *m_pOccluderManager = nullptr;
  bool m_bOccluded = false;
  std::vector<uint32_t> m_TangentRemap;
  std::vector<uint32_t> m_TangentIndices;
  bool m_bVertexUsageOverride = false;
  DWORD m_dwVertexUsageOverride = 0;
  CManagedVertexBufferPtr m_pBoneInfo;
  std::vector<D3DXMATRIX> m_BoneOffsets;
  std::vector<Object *> m_BoneObjects;
  std::vector<D3DXVECTOR4> m_BonePalette;
  bool m_bHardwareSkinning = false;
  Material *m_pBoneVariableMaterial = nullptr;
  std::weak_ptr<EffectVariable> m_pBoneVariable;
  bool m_bBonePaletteReady = false;
  bool m_bTangentVariant = false;
  bool m_bTangentFramesPrepared = false;
  // Frames read by LoadTangentData, taken by BuildTangentFrames.
  std::vector<uint8_t> m_LoadedTangentFrames;
  // Frustum cache.
  D3DXPLANE m_CachedPlanes[6];
  bool m_bFrustumVisible = true;
  D3DXMATRIX m_CachedWorld;
  bool m_bFrustumCacheValid = false;
  std::shared_ptr<TriangleTree> m_pTriangleTree;
};
