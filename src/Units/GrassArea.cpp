// Grass generation: the scatter over the surface grid and the baked buffers.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Grass.h"
#include "Engine/Units/GrassController.h"
#include "Engine/Units/Surface.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"

namespace {

// Position plus one three-component texture coordinate: six floats, 24 bytes per vertex.
// PlaceInstance stores the tuft scale in the third component.
const DWORD kGrassFormat = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);

// Uniform value from 0 to 1, both ends included.
float Random01() { return static_cast<float>(FrostmereRand()) / static_cast<float>(FROSTMERE_RAND_MAX); }

// Folds a coordinate slightly outside 0..1 back in, as a mirror does.
float Fold(float t) {
  // One reflection per side: -0.05 becomes 0.05 and 1.03 becomes 0.97.
  if (t < 0.0f) t = -t;
  if (t > 1.0f) t = 2.0f - t;
  return t;
}

}  // namespace

// The device comes from the state manager. Caps may be null, in which case Generate asks the state
// manager.
GrassArea::GrassArea(GrassController *controller, Scene *scene, const D3DCAPS9 *caps)
    : m_pController(controller),
      m_pStateManager(CDeviceStateManager::GetInstance()),
      m_pDevice(m_pStateManager ? m_pStateManager->GetDevice() : nullptr),
      m_pCaps(caps),
      m_pScene(scene) {
  m_WaveTimer.SetTime(0.0f);
  D3DXMatrixIdentity(&m_ShadowProjection);
  for (D3DXVECTOR3 &corner : m_Corners) corner = D3DXVECTOR3(0, 0, 0);
}

GrassArea::~GrassArea() {
  m_SubAreas.clear();
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

std::string GrassArea::GetSurfaceName() const {
  return m_Params.m_pSurfaceObject ? m_Params.m_pSurfaceObject->GetName() : std::string();
}

bool GrassArea::Create(const GrassParams &params) {
  m_Params = params;
  // The steps short-circuit in order, and scratch data is freed whether or not they succeed;
  // m_bCreated reports the result.
  bool ok = Init() && Generate() && CreateBuffers();
  FreeGenerationData();
  m_bCreated = ok;
  return ok;
}

bool GrassArea::Recreate(const GrassParams &params) {
  // Every size and format is zeroed so Init and Generate recompute them from the new parameters.
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
  m_dwSampleFormat = m_dwGrassFormat = 0;
  m_uTrianglesPerTuft = m_uTotalTriangles = m_uVertexSize = m_uVerticesPerTuft = m_uTotalVertices = 0;
  m_uSampleVertexBytes = m_uTotalVertexBytes = 0;
  m_IndexFormat = D3DFMT_UNKNOWN;
  m_uSampleIndexSize = m_uIndexSize = m_uIndicesPerTuft = m_uSampleIndexBytes = m_uTotalIndexBytes = 0;
  m_bShown = false;
  m_bRefreshRequested = true;
  m_bCreated = false;
  m_SubAreas.clear();
  LogPrintf(GlobalLog, "Recreating grass.\n");
  return Create(params);
}

float GrassArea::SampleHalfSize() const {
  GeomObject *sample = m_Params.m_pSample;
  const D3DXVECTOR3 lo = sample->GetBoundingBoxMin(), hi = sample->GetBoundingBoxMax();
  // Half the larger horizontal extent of the tuft, used as a margin so a tuft turned at the edge
  // stays inside its box.
  return std::max(hi.x - lo.x, hi.y - lo.y) * 0.5f;
}

float GrassArea::SampleHeight() const {
  GeomObject *sample = m_Params.m_pSample;
  return sample->GetBoundingBoxMax().z - sample->GetBoundingBoxMin().z;
}

void GrassArea::ComputeBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ,
                           D3DXVECTOR3 *out) const {
  const float half = SampleHalfSize();
  // Corners run (minX,minY), (maxX,minY), (maxX,maxY), (minX,maxY), each grown by the margin; 0 to
  // 3 sit at minZ and 4 to 7 repeat them at maxZ.
  const float xs[4] = {minX - half, maxX + half, maxX + half, minX - half};
  const float ys[4] = {minY - half, minY - half, maxY + half, maxY + half};
  for (int i = 0; i < 4; ++i) {
    out[i] = D3DXVECTOR3(xs[i], ys[i], minZ);
    out[i + 4] = D3DXVECTOR3(xs[i], ys[i], maxZ);
  }
}

bool GrassArea::Init() {
  // Order matters: parameters first, then the surface's meshes, then the surface grid, then the
  // single-mesh sample, before any size is read.
  if (!m_Params.Validate()) {
    LogPrintf(GlobalLog, "Error while generating grass. Bad parameters passed.\n");
    return false;
  }
  GeomObject *surfaceObject = m_Params.m_pSurfaceObject;
  // The lightmap test and the lightmap coordinates read the surface's first
  // mesh: a surface without meshes cannot carry grass.
  if (surfaceObject->GetNumMeshes() == 0) {
    LogPrintf(GlobalLog, "Error while generating grass. Grass surface \"%s\" has no mesh.\n",
              surfaceObject->GetName().c_str());
    return false;
  }
  m_pSurface = m_Params.m_pSurface;
  if (!m_pSurface) {
    m_pSurface = m_pController ? m_pController->GetSurface(surfaceObject, m_Params.m_iWidthCells,
                                                           m_Params.m_iHeightCells)
                               : nullptr;
    if (!m_pSurface) {
      LogPrintf(GlobalLog, "Error while generating grass. Unable to generate surface.\n");
      return false;
    }
  }
  GeomObject *sample = m_Params.m_pSample;
  if (sample->GetNumMeshes() != 1) {
    LogPrintf(GlobalLog,
              "Error while generating grass. Grass sample(\"%s\") has wrong number of meshes. One mesh "
              "required.\n",
              sample->GetName().c_str());
    return false;
  }
  const RegularNet &net = m_pSurface->GetNet();
  // The box top is raised by the tuft height so the tallest tuft fits.
  ComputeBox(net.GetMinX(), net.GetMinY(), m_pSurface->GetMinHeight(), net.GetMaxX(), net.GetMaxY(),
             m_pSurface->GetMaxHeight() + SampleHeight(), m_Corners);

  Mesh *sampleMesh = sample->GetMesh(0);
  m_pSampleMaterial = sampleMesh->GetMaterial();
  if (!m_pSampleMaterial || !m_pSampleMaterial->IsMapPresent(MaterialEffect::SlotDiffuseAlpha))
    LogPrintf(GlobalLog,
              "Warning. Diffuse and alpha textures must be in one map in grass instance material.\n");
  m_pSurfaceMaterial = surfaceObject->GetMesh(0)->GetMaterial();
  const bool lightmap = m_pSurfaceMaterial && m_pSurfaceMaterial->IsMapPresent(MaterialEffect::SlotLight);
  if (!lightmap) LogPrintf(GlobalLog, "Warning. Grass surface must have a lightmap.\n");

  m_dwSampleFormat = sampleMesh->GetVertexFormat();
  m_uVerticesPerTuft = sampleMesh->GetVertexCount();
  m_uTrianglesPerTuft = sampleMesh->GetTriangleCount();
  m_uIndicesPerTuft = 3 * m_uTrianglesPerTuft;
  // Starts with 16-bit indices; Generate switches to 32-bit when the count needs it.
  m_IndexFormat = D3DFMT_INDEX16;
  m_uSampleIndexSize = m_uIndexSize = 2;
  m_dwGrassFormat = kGrassFormat;
  m_uVertexSize = D3DXGetFVFVertexSize(kGrassFormat);

  if (!lightmap)
    LogPrintf(GlobalLog, "Warning. No lightmap on grass surface. \"%s\"\n", surfaceObject->GetName().c_str());
  if (surfaceObject->GetNumMeshes() != 1)
    LogPrintf(GlobalLog, "Warning. Grass surface must contain one mesh. \"%s\"\n",
              surfaceObject->GetName().c_str());
  return true;
}

GrassSubArea *GrassArea::FindSubArea(const D3DXVECTOR3 &point) {
  for (const std::unique_ptr<GrassSubArea> &sub : m_SubAreas)
    if (point.x >= sub->m_fMinX && point.x <= sub->m_fMaxX && point.y >= sub->m_fMinY &&
        point.y <= sub->m_fMaxY)
      return sub.get();
  return nullptr;
}

bool GrassArea::SampleAt(const D3DXVECTOR3 &position, float *value) {
  if (!m_pSurface) return false;
  const RegularNet &net = m_pSurface->GetNet();
  // u runs with x and v against y, each folded into 0 to 1; a zero-size grid gives 0.
  const float u = net.GetSizeX() != 0.0f ? Fold((position.x - net.GetMinX()) / net.GetSizeX()) : 0.0f;
  const float v = net.GetSizeY() != 0.0f ? Fold(1.0f - (position.y - net.GetMinY()) / net.GetSizeY()) : 0.0f;
  const float k = m_Params.SampleHeightMap(u, v);
  if (value) *value = k;
  // A point is kept only with a non-zero sample of at least m_iMinHeight/255, e.g. 64 needs about
  // 0.251.
  return k != 0.0f && !(k < static_cast<float>(m_Params.m_iMinHeight) / 255.0f);
}

bool GrassArea::Generate() {
  GeomObject *sample = m_Params.m_pSample;
  Mesh *sampleMesh = sample->GetMesh(0);
  // 1. The sample in grass layout.
  m_uSampleVertexBytes = m_uVerticesPerTuft * m_uVertexSize;
  // The sample's vertices are copied already converted to the grass layout.
  m_SampleVertices.assign(m_uSampleVertexBytes, 0);
  if (m_uSampleVertexBytes)
    sampleMesh->CopyVertices(m_SampleVertices.data(), m_uSampleVertexBytes, kGrassFormat);
  m_uSampleIndexBytes = m_uIndicesPerTuft * 2;
  m_SampleIndices.assign(m_uSampleIndexBytes, 0);
  if (m_uSampleIndexBytes) sampleMesh->CopyIndices(m_SampleIndices.data(), m_uSampleIndexBytes);

  // 2. and 3. The wanted count, limited by the device.
  uint64_t wanted = 0;
  {
    const float product = static_cast<float>(m_Params.m_iWidthCells) * m_Params.m_fGrassPerCell *
                          static_cast<float>(m_Params.m_iHeightCells);
    // E.g. 100 by 100 cells with 2 per cell asks for 20000 tufts.
    wanted = product >= 4294967295.0f ? 4294967295u : static_cast<uint64_t>(product);
  }
  const D3DCAPS9 *caps = m_pCaps ? m_pCaps : (m_pStateManager ? m_pStateManager->GetCaps() : nullptr);
  const uint64_t maxIndex = caps ? caps->MaxVertexIndex : 65535u;
  const uint64_t maxPrimitives = caps ? caps->MaxPrimitiveCount : 0xFFFFFFFFu;
  const uint64_t perTuft = std::max<uint64_t>(m_uVerticesPerTuft, 1);
  // Tufts whose indices fit 16 bits: with 12 vertices per tuft, 65535/12 gives 5461.
  const uint64_t limit16 = std::min<uint64_t>(maxIndex, 65535u) / perTuft;
  if (wanted > limit16) {
    // A device limited to 16-bit range caps the count; otherwise 32-bit indices are used up to the
    // device's index limit.
    if (maxIndex <= 65535u) {
      wanted = limit16;
    } else {
      m_uIndexSize = 4;
      m_IndexFormat = D3DFMT_INDEX32;
      wanted = std::min<uint64_t>(wanted, maxIndex / perTuft);
    }
  }
  // Also caps the count so the total triangles stay within the device's primitive limit.
  if (m_uTrianglesPerTuft && maxPrimitives < wanted * m_uTrianglesPerTuft)
    wanted = maxPrimitives / m_uTrianglesPerTuft;
  const uint32_t count = static_cast<uint32_t>(wanted);

  // 4. Sub-areas, column by column.
  const RegularNet &net = m_pSurface->GetNet();
  const float minX = net.GetMinX(), minY = net.GetMinY(), maxX = net.GetMaxX(), maxY = net.GetMaxY();
  const float dx = (maxX - minX) / static_cast<float>(m_Params.m_iWidthSubAreas);
  const float dy = (maxY - minY) / static_cast<float>(m_Params.m_iHeightSubAreas);
  // i walks columns of x and j rows of y, giving width times height sub-areas.
  for (int32_t i = 0; i < m_Params.m_iWidthSubAreas; ++i)
    for (int32_t j = 0; j < m_Params.m_iHeightSubAreas; ++j) {
      auto sub = std::make_unique<GrassSubArea>(m_pScene, this);
      sub->m_fMinX = minX + static_cast<float>(i) * dx;
      sub->m_fMaxX = minX + static_cast<float>(i + 1) * dx;
      sub->m_fMinY = minY + static_cast<float>(j) * dy;
      sub->m_fMaxY = minY + static_cast<float>(j + 1) * dy;
      m_SubAreas.push_back(std::move(sub));
    }

  // 5. and 6. Scatter.
  m_Params.LockHeightMap();
  uint32_t kept = 0;
  // At most ten random tries per wanted tuft, so a sparse height map can keep fewer.
  const uint64_t attempts = 10ull * count;
  for (uint64_t attempt = 0; kept < count && attempt < attempts; ++attempt) {
    const float x = minX + Random01() * (maxX - minX);
    const float y = minY + Random01() * (maxY - minY);
    D3DXVECTOR3 point;
    if (!m_pSurface->GetHeight(x, y, &point)) continue;
    float k = 0.0f;
    if (!SampleAt(point, &k)) continue;
    GrassSubArea *sub = FindSubArea(point);
    if (!sub) continue;
    // Scale is k(1 - r*delta)*total: k 0.8, delta 0.5 and r 0.5 give 0.6 times the total scale.
    const float scale = (k - Random01() * m_Params.m_fMaxScaleDelta * k) * m_Params.m_fTotalScale;
    sub->m_Instances.push_back({point.x, point.y, point.z, scale});
    ++sub->m_iCount;
    // Each sub-area's z range grows to cover its tufts, which sets its box height later.
    sub->m_fMinZ = std::min(sub->m_fMinZ, point.z);
    sub->m_fMaxZ = std::max(sub->m_fMaxZ, point.z);
    ++kept;
  }

  // 7. Room for the baked tufts.
  m_Vertices.assign(static_cast<size_t>(kept) * m_uVerticesPerTuft * m_uVertexSize, 0);
  m_Indices.assign(static_cast<size_t>(kept) * m_uIndicesPerTuft * m_uIndexSize, 0);
  m_Params.UnlockHeightMap();

  // 8. and 9. Empty sub-areas go; the others get their boxes.
  m_SubAreas.erase(
      std::remove_if(m_SubAreas.begin(), m_SubAreas.end(),
                     [](const std::unique_ptr<GrassSubArea> &sub) { return sub->m_iCount == 0; }),
      m_SubAreas.end());
  const float sampleHeight = SampleHeight();
  for (const std::unique_ptr<GrassSubArea> &sub : m_SubAreas)
    ComputeBox(sub->m_fMinX, sub->m_fMinY, sub->m_fMinZ, sub->m_fMaxX, sub->m_fMaxY,
               sub->m_fMaxZ + sampleHeight, sub->m_Corners);

  // 10. Bake, sub-area by sub-area.
  uint32_t g = 0;
  // Tufts are numbered consecutively, so each sub-area occupies one contiguous run of vertices and
  // indices.
  for (const std::unique_ptr<GrassSubArea> &sub : m_SubAreas)
    for (const GrassInstance &instance : sub->m_Instances) {
      PlaceInstance(instance.m_fScale, D3DXVECTOR3(instance.m_fX, instance.m_fY, instance.m_fZ), g);
      ++g;
    }

  if (g == 0) {
    LogPrintf(GlobalLog, "Error while generating grass. No grass were added to surface \"%s\". \n",
              GetSurfaceName().c_str());
    return false;
  }
  // With 2-byte sample indices this gives 2 bytes per index, or 4 for 32-bit indices.
  m_uTotalIndexBytes = g * m_uIndicesPerTuft * m_uSampleIndexSize * (m_uIndexSize == 4 ? 2 : 1);
  m_uTotalVertexBytes = m_uVerticesPerTuft * m_uVertexSize * g;
  m_uTotalTriangles = g * m_uTrianglesPerTuft;
  m_uTotalVertices = g * m_uVerticesPerTuft;
  return true;
}

void GrassArea::PlaceInstance(float scale, const D3DXVECTOR3 &position, uint32_t instance) {
  // Positions are baked relative to the surface object's world position.
  const D3DXVECTOR3 offset = position - *m_Params.m_pSurfaceObject->GetWorldPosition();
  // A random angle from -pi to pi, applied through the roll argument, turns each tuft about z.
  const float angle = Random01() * 2.0f * static_cast<float>(M_PI) - static_cast<float>(M_PI);
  D3DXMATRIX scaling, rotation;
  D3DXMatrixScaling(&scaling, scale, scale, scale);
  D3DXMatrixRotationYawPitchRoll(&rotation, 0.0f, 0.0f, angle);
  // Scaling comes before rotation in the row-vector product.
  const D3DXMATRIX m = scaling * rotation;

  uint8_t *vertices = m_Vertices.data() + static_cast<size_t>(instance) * m_uSampleVertexBytes;
  std::memcpy(vertices, m_SampleVertices.data(), m_uSampleVertexBytes);
  for (uint32_t v = 0; v < m_uVerticesPerTuft; ++v) {
    float *vertex = reinterpret_cast<float *>(vertices + static_cast<size_t>(v) * m_uVertexSize);
    // Third texture component carries the tuft's scale.
    vertex[5] = scale;
    D3DXVECTOR3 p(vertex[0], vertex[1], vertex[2]), out;
    D3DXVec3TransformCoord(&out, &p, &m);
    vertex[0] = out.x + offset.x;
    vertex[1] = out.y + offset.y;
    vertex[2] = out.z + offset.z;
  }

  // Sample indices are rebased onto this tuft's block of vertices.
  const uint32_t base = instance * m_uVerticesPerTuft;
  const uint16_t *source = reinterpret_cast<const uint16_t *>(m_SampleIndices.data());
  uint8_t *indices = m_Indices.data() + static_cast<size_t>(instance) * m_uIndicesPerTuft * m_uIndexSize;
  for (uint32_t i = 0; i < m_uIndicesPerTuft; ++i) {
    const uint32_t index = source[i] + base;
    if (m_uIndexSize == 4)
      std::memcpy(indices + 4 * i, &index, 4);
    else {
      // Fits 16 bits, because a 16-bit count keeps count times vertices per tuft within 65535.
      const uint16_t narrow = static_cast<uint16_t>(index);
      std::memcpy(indices + 2 * i, &narrow, 2);
    }
  }
}

bool GrassArea::CreateBuffers() {
  m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      m_uTotalVertexBytes, m_dwGrassFormat, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "GrassArea");
  m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
      m_uTotalIndexBytes, m_IndexFormat, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "GrassArea");
  // Fails if either buffer cannot be created; a failed lock skips the copy but still returns true.
  if (!m_pVertexBuffer || !m_pIndexBuffer) return false;
  if (void *bytes = m_pVertexBuffer->Lock(true))
    std::memcpy(bytes, m_Vertices.data(), std::min<size_t>(m_Vertices.size(), m_pVertexBuffer->GetSize()));
  if (void *bytes = m_pIndexBuffer->Lock(true))
    std::memcpy(bytes, m_Indices.data(), std::min<size_t>(m_Indices.size(), m_pIndexBuffer->GetSize()));
  return true;
}

void GrassArea::FreeGenerationData() {
  // Swapping with an empty vector releases the memory, not just the contents; the GPU buffers
  // stay.
  std::vector<uint8_t>().swap(m_SampleVertices);
  std::vector<uint8_t>().swap(m_Vertices);
  std::vector<uint8_t>().swap(m_SampleIndices);
  std::vector<uint8_t>().swap(m_Indices);
  for (const std::unique_ptr<GrassSubArea> &sub : m_SubAreas)
    std::vector<GrassInstance>().swap(sub->m_Instances);
  // The height map is released last, after all scratch data.
  m_Params.ReleaseHeightMap();
}
