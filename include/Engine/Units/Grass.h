/*
 * GrassParams carries everything generation needs (the sample tuft, the surface object and its
 * Surface grid, cell and sub-area counts, scales, and the height map) into GrassArea::Create or
 * Recreate, and the area keeps its own copy in m_Params. Generation works from the sample's vertex
 * and index bytes and fills one vertex and one index buffer for all tufts, grouping the placed
 * tufts into GrassSubArea records. Each record keeps the tufts' positions and bounds, eight box
 * corners for IsBoxInFrustum, and a visibility flag. Rendering values such as wind vectors, fog,
 * the projection texture and culling switches are set separately from generation. Switching
 * projection shadows or the double pass also raises a refresh request.
 */
#pragma once
// Grass: copies of one small sample object (a tuft) scattered over a surface
// object where a greyscale height map is bright enough, baked into one vertex
// and one index buffer and drawn in rectangular sub-areas that are skipped
// when out of view or too far away. The tufts bend in the wind in a vertex
// shader.
#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Utils/Timer.h"

class CDeviceStateManager;
class GeomObject;
class GrassArea;
class GrassController;
class Material;
class Scene;
class Surface;

// The generation parameters; the height-map texture is shared between copies.
class GrassParams {
 public:
  // A default object has no sample, surface or height map, and one sub-area in each direction.
  GrassParams() = default;
  // Applies the clamps and loads the height map at once.
  GrassParams(GeomObject *sample, GeomObject *surfaceObject, Surface *grid, const std::string &heightMapName,
              int32_t widthCells, int32_t heightCells, float grassPerCell, int32_t widthSubAreas,
              int32_t heightSubAreas, int32_t minHeight, float totalScale, float maxScaleDelta);
  GrassParams(const GrassParams &other);
  GrassParams &operator=(const GrassParams &other);
  ~GrassParams();

  bool Validate();
  bool LoadHeightMap();
  // Lock must come before sampling: while unlocked, SampleHeightMap returns 1 at every point
  // rather than the texel value.
  void LockHeightMap();
  void UnlockHeightMap();
  // Red channel 0..1 of the texel at (u, v); 1 while not locked.
  float SampleHeightMap(float u, float v) const;
  void ReleaseHeightMap();
  // Takes a reference to a ready texture (A8R8G8B8, system memory).
  void SetHeightMapTexture(IDirect3DTexture9 *texture);
  IDirect3DTexture9 *GetHeightMapTexture() const { return m_pHeightMap; }
  bool IsLocked() const { return m_bLocked; }

  // Public generation inputs, read by GrassArea. The cell counts and sub-area counts give the grid
  // sizes in width and height.
  GeomObject *m_pSample = nullptr;
  GeomObject *m_pSurfaceObject = nullptr;
  Surface *m_pSurface = nullptr;
  int32_t m_iHeightCells = 0;
  int32_t m_iWidthCells = 0;
  float m_fGrassPerCell = 0.0f;
  int32_t m_iHeightSubAreas = 1;
  int32_t m_iWidthSubAreas = 1;
  int32_t m_iMinHeight = 0;
  float m_fTotalScale = 0.0f;
  float m_fMaxScaleDelta = 0.0f;
  std::string m_sHeightMapName;

 private:
  // The held texture and its lock state. m_LockedRect, m_LevelDesc and m_pLevelSurface describe
  // the locked level while m_bLocked is set.
  IDirect3DTexture9 *m_pHeightMap = nullptr;
  bool m_bLocked = false;
  D3DLOCKED_RECT m_LockedRect = {0, nullptr};
  D3DSURFACE_DESC m_LevelDesc = {};
  IDirect3DSurface9 *m_pLevelSurface = nullptr;
};

// One placed tuft: its position and its scale factor.
struct GrassInstance {
  float m_fX, m_fY, m_fZ;
  float m_fScale;
};

// One rectangular part of the grass, holding the tufts placed inside it. m_iCount is kept
// alongside m_Instances.
struct GrassSubArea {
  GrassSubArea(Scene *scene, GrassArea *area) : m_pScene(scene), m_pArea(area) {}

  Scene *m_pScene;
  GrassArea *m_pArea;
  int32_t m_iCount = 0;
  std::vector<GrassInstance> m_Instances;
  float m_fMinX = 0.0f, m_fMinY = 0.0f;
  // The Z bounds start at the largest and smallest float, so the first tuft's Z replaces both. For
  // example, a first tuft at Z 12 makes both bounds 12.
  float m_fMinZ = 3.40282347e+38f;
  float m_fMaxX = 0.0f, m_fMaxY = 0.0f;
  float m_fMaxZ = -3.40282347e+38f;
  // The eight corners of the sub-area's box, the form IsBoxInFrustum takes with a count of 8.
  D3DXVECTOR3 m_Corners[8];
  // Starts visible and at distance zero until culling and UpdateCameraDistance set them.
  bool m_bVisible = true;
  float m_fCameraDistance = 0.0f;
};

// True when, for each of the six planes, at least one corner is strictly
// on the inner side. No corners: out of view.
bool IsBoxInFrustum(const D3DXVECTOR3 *corners, size_t count, const D3DXPLANE *planes);

// One grass field over one surface object. Generation fills the buffers and sub-areas, and the
// rendering members draw them. Copying is disabled because the area holds device buffers and raw
// device pointers.
class GrassArea {
 public:
  GrassArea(GrassController *controller, Scene *scene, const D3DCAPS9 *caps);
  ~GrassArea();
  GrassArea(const GrassArea &) = delete;
  GrassArea &operator=(const GrassArea &) = delete;

  // Generation.
  bool Create(const GrassParams &params);
  bool Recreate(const GrassParams &params);
  GrassSubArea *FindSubArea(const D3DXVECTOR3 &point);
  bool SampleAt(const D3DXVECTOR3 &position, float *value);
  GrassParams &GetParams() { return m_Params; }
  Surface *GetSurface() const { return m_pSurface; }
  bool IsCreated() const { return m_bCreated; }

  // Rendering.
  void SetWaveDistortX(const D3DXVECTOR4 &v) { m_WaveDistortX = v; }
  void SetWaveDistortY(const D3DXVECTOR4 &v) { m_WaveDistortY = v; }
  void SetWaveDistortZ(const D3DXVECTOR4 &v) { m_WaveDistortZ = v; }
  void SetWaveDirX(const D3DXVECTOR4 &v) { m_WaveDirX = v; }
  void SetWaveDirY(const D3DXVECTOR4 &v) { m_WaveDirY = v; }
  void SetWaveSpeed(const D3DXVECTOR4 &v) { m_WaveSpeed = v; }
  void SetLightingWaveScale(const D3DXVECTOR4 &v) { m_LightingWaveScale = v; }
  void SetLightingScaleBias(const D3DXVECTOR4 &v) { m_LightingScaleBias = v; }
  void SetAmbient(const D3DXVECTOR4 &v) { m_Ambient = v; }
  void SetMaxDrawDistance(float distance) { m_fMaxDrawDistance = distance; }
  void SetFrustumCulling(bool on) { m_bFrustumCulling = on; }
  bool IsInView() const { return m_bInView; }
  // Only this switch and the double-pass switch flag a refresh. The other setters just store their
  // value.
  void SetUseProjectionShadows(bool on) {
    m_bUseProjectionShadows = on;
    m_bRefreshRequested = true;
  }
  void SetUseDoublePass(bool on) {
    m_bUseDoublePass = on;
    m_bRefreshRequested = true;
  }
  void SetSoftGrass(bool on) { m_bSoftGrass = on; }
  void SetProjectionTexture(IDirect3DTexture9 *texture) { m_pProjectionTexture = texture; }
  void SetShadowProjectionMatrix(const D3DXMATRIX &m) { m_ShadowProjection = m; }
  float GetCameraDistance() const { return m_fCameraDistance; }
  int32_t GetRenderedSubAreas() const { return m_iRenderedSubAreas; }
  std::string GetSurfaceName() const;
  void Show() { m_bShown = true; }
  void UpdateCameraDistance(const D3DXVECTOR3 &camera);
  void Render();
  void DrawDebug();
  // Passes the point and order flag through to triangle sorting, so that nearer or farther tufts
  // can be drawn first.
  void SortTriangles(const D3DXVECTOR3 &point, bool farthestFirst);

  // Read access for the controller and the tests.
  const std::vector<std::unique_ptr<GrassSubArea>> &GetSubAreas() const { return m_SubAreas; }
  const D3DXVECTOR3 *GetCorners() const { return m_Corners; }
  uint32_t GetTotalVertices() const { return m_uTotalVertices; }
  uint32_t GetTotalTriangles() const { return m_uTotalTriangles; }
  uint32_t GetIndexSize() const { return m_uIndexSize; }
  D3DFORMAT GetIndexFormat() const { return m_IndexFormat; }
  uint32_t GetTotalIndexBytes() const { return m_uTotalIndexBytes; }
  uint32_t GetVertexSize() const { return m_uVertexSize; }
  const CManagedVertexBufferPtr &GetVertexBuffer() const { return m_pVertexBuffer; }
  const CManagedIndexBufferPtr &GetIndexBuffer() const { return m_pIndexBuffer; }
  bool IsShown() const { return m_bShown; }
  bool GetSoftGrass() const { return m_bSoftGrass; }
  float GetMaxDrawDistance() const { return m_fMaxDrawDistance; }
  bool GetFrustumCulling() const { return m_bFrustumCulling; }
  const D3DXVECTOR4 &GetWaveDistortX() const { return m_WaveDistortX; }
  const D3DXVECTOR4 &GetWaveDirX() const { return m_WaveDirX; }
  const D3DXVECTOR4 &GetAmbient() const { return m_Ambient; }
  CLocalTimer &GetWaveTimer() { return m_WaveTimer; }

 private:
  bool Init();
  bool Generate();
  void PlaceInstance(float scale, const D3DXVECTOR3 &position, uint32_t instance);
  bool CreateBuffers();
  void FreeGenerationData();
  void ComputeBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ,
                  D3DXVECTOR3 *out) const;
  float SampleHalfSize() const;
  float SampleHeight() const;

  void SetShaderConstants();
  void RenderPlain();
  void RenderProjection();
  void RenderFixedFunction();
  void DrawSubAreas();
  void SetCommonStates();

  // Generation fields.
  GrassController *m_pController;
  // Set during generation from the params. GetSurface returns null before that.
  Surface *m_pSurface = nullptr;
  CDeviceStateManager *m_pStateManager;
  IDirect3DDevice9 *m_pDevice;
  const D3DCAPS9 *m_pCaps;
  GrassParams m_Params;
  Scene *m_pScene;
  // Byte copies of the sample's vertices and of all tufts' vertices. Their layout is given by
  // m_dwSampleFormat and m_dwGrassFormat, and each vertex is m_uVertexSize bytes wide.
  std::vector<uint8_t> m_SampleVertices;
  std::vector<uint8_t> m_Vertices;
  CManagedVertexBufferPtr m_pVertexBuffer;
  DWORD m_dwSampleFormat = 0;
  DWORD m_dwGrassFormat = 0;
  // The per-tuft counts come from the sample, and the totals grow with the number of placed tufts.
  uint32_t m_uTrianglesPerTuft = 0;
  uint32_t m_uTotalTriangles = 0;
  uint32_t m_uVertexSize = 0;
  uint32_t m_uVerticesPerTuft = 0;
  uint32_t m_uTotalVertices = 0;
  uint32_t m_uSampleVertexBytes = 0;
  uint32_t m_uTotalVertexBytes = 0;
  std::vector<uint8_t> m_SampleIndices;
  std::vector<uint8_t> m_Indices;
  CManagedIndexBufferPtr m_pIndexBuffer;
  // Stays D3DFMT_UNKNOWN until generation chooses an index format. m_uIndexSize is the byte width
  // of one index in that format.
  D3DFORMAT m_IndexFormat = D3DFMT_UNKNOWN;
  uint32_t m_uSampleIndexSize = 0;
  uint32_t m_uIndexSize = 0;
  uint32_t m_uIndicesPerTuft = 0;
  uint32_t m_uSampleIndexBytes = 0;
  uint32_t m_uTotalIndexBytes = 0;
  Material *m_pSampleMaterial = nullptr;
  Material *m_pSurfaceMaterial = nullptr;
  bool m_bCreated = false;
  // The sub-areas, each owned here, and the box corners of the whole area.
  std::vector<std::unique_ptr<GrassSubArea>> m_SubAreas;
  D3DXVECTOR3 m_Corners[8];

  // Rendering fields.
  D3DXVECTOR4 m_WaveDistortX{0, 0, 0, 0}, m_WaveDistortY{0, 0, 0, 0}, m_WaveDistortZ{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveDirX{0, 0, 0, 0}, m_WaveDirY{0, 0, 0, 0}, m_WaveSpeed{0, 0, 0, 0};
  D3DXVECTOR4 m_LightingWaveScale{0, 0, 0, 0}, m_LightingScaleBias{0, 0, 0, 0};
  D3DXVECTOR3 m_ObjectPosition{0, 0, 0};
  // The last distance and position given to UpdateCameraDistance.
  float m_fCameraDistance = 0.0f;
  D3DXVECTOR3 m_CameraPosition{0, 0, 0};
  bool m_bUseProjectionShadows = false;
  bool m_bUseDoublePass = false;
  TFogParams m_Fog, m_SecondFog;
  CLocalTimer m_WaveTimer;
  float m_fTime = 0.0f;
  bool m_bShown = false;
  // Starts set, so the first frame counts as refreshed before any switch changes.
  bool m_bRefreshRequested = true;
  bool m_bFrustumCulling = false;
  // Starts true. With frustum culling off the area counts as in view.
  bool m_bInView = true;
  // The number of sub-areas that passed the culling checks in the latest render.
  int32_t m_iRenderedSubAreas = 0;
  bool m_bSoftGrass = false;
  // Starts at the largest float, so distance culling does nothing until SetMaxDrawDistance lowers
  // it.
  float m_fMaxDrawDistance = 3.40282347e+38f;
  // Stored as the raw pointer given.
  IDirect3DTexture9 *m_pProjectionTexture = nullptr;
  D3DXMATRIX m_ShadowProjection;
  // The default ambient is a quarter-bright grey with full alpha.
  D3DXVECTOR4 m_Ambient{0.25f, 0.25f, 0.25f, 1.0f};
};

// A vertex shader assembled from a file of the main storage; null (with a
// log line) when it cannot be made, and silently without vs_1_1.
IDirect3DVertexShader9 *LoadGrassVertexShader(const std::string &fileName);
