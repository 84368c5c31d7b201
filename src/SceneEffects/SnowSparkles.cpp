// Snow sparkles: placement on the lit vertices of a surface, the culling
// grid, and the per-block draws.
#include "Engine/SceneEffects/SnowSparkles.h"

#include <cmath>
#include <cstring>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/TextureUtils.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/SceneEffects/ParticleLights.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Storage.h"

namespace {

// CopyVertices converts mesh vertices to this layout; the mask lookup reads the u1 and v1
// coordinates.
const DWORD kSourceFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;
// Gives up re-drawing a normal that keeps facing along the light.
const int kMaxNormalTries = 64;

float Random01() { return static_cast<float>(FrostmereRand()) / FROSTMERE_RAND_MAX; }

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

CSparkleBlock::CSparkleBlock(const D3DXVECTOR3 &min, const D3DXVECTOR3 &max) : m_Min(min), m_Max(max) {
  // Bit 2 of i picks x, bit 1 picks y and bit 4 picks z, so the eight values of i give every
  // corner once.
  for (int i = 0; i < 8; ++i)
    m_Corners[i] = D3DXVECTOR3(i & 2 ? max.x : min.x, i & 1 ? max.y : min.y, i & 4 ? max.z : min.z);
}

// The bounds are inclusive, so a point on a shared face lies in both blocks; BuildSparkles takes
// the first such block.
bool CSparkleBlock::Contains(const D3DXVECTOR3 &p) const {
  return p.x >= m_Min.x && p.x <= m_Max.x && p.y >= m_Min.y && p.y <= m_Max.y && p.z >= m_Min.z &&
         p.z <= m_Max.z;
}

// A box counts as outside only when all eight corners lie on the non-positive side of a single
// plane; a box that misses the frustum across several planes still counts as inside.
bool CSparkleBlock::IsOutside(const D3DXPLANE *planes, int count) const {
  for (int p = 0; p < count; ++p) {
    bool anyInside = false;
    for (const D3DXVECTOR3 &corner : m_Corners)
      if (D3DXPlaneDotCoord(&planes[p], &corner) > 0.0f) {
        anyInside = true;
        break;
      }
    if (!anyInside) return true;
  }
  return false;
}

void CSparkleBlock::Fill() {
  const unsigned count = static_cast<unsigned>(m_Sparkles.size());
  // The buffers are recreated when there are more sparkles than the current capacity or when
  // either buffer has lost its block.
  if (count > m_uCapacity || !m_pVertexBuffer || !m_pVertexBuffer->HasBlock() ||
      !m_pIndexBuffer->HasBlock()) {
    // Each sparkle needs four vertices and six 32-bit indices, which is count * 24 bytes.
    m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
        count * 4 * sizeof(CParticleLights::TVertex), CParticleLights::kFVF,
        D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "SnowSparkles");
    m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
        count * 24, D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
        "SnowSparkles");
    // If either buffer fails, the capacity drops to 0 and the block stays dirty, so Draw skips it.
    m_uCapacity = m_pVertexBuffer && m_pIndexBuffer ? count : 0;
  }
  if (m_uCapacity < count) return;
  auto *vertices = static_cast<CParticleLights::TVertex *>(m_pVertexBuffer->Lock(true));
  auto *indices = static_cast<uint32_t *>(m_pIndexBuffer->Lock(true));
  // On a failed lock m_bDirty stays set, and the next Draw tries again.
  if (!vertices || !indices) return;
  // Each sparkle's quad repeats its position and normal at all four vertices; only these corner
  // coordinates tell the corners apart.
  static const float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (unsigned k = 0; k < count; ++k) {
    for (int c = 0; c < 4; ++c)
      vertices[4 * k + c] = {m_Sparkles[k].position, m_Sparkles[k].normal, kCorners[c][0], kCorners[c][1]};
    uint32_t *i = indices + 6 * k;
    // Two triangles per quad, (0, 3, 1) and (1, 3, 2), share the diagonal from corner 1 to corner
    // 3.
    i[0] = 4 * k, i[1] = 4 * k + 3, i[2] = 4 * k + 1, i[3] = 4 * k + 1, i[4] = 4 * k + 3, i[5] = 4 * k + 2;
  }
  m_bDirty = false;
}

void CSparkleBlock::Draw(IDirect3DDevice9 *device) {
  if (m_bDirty) Fill();
  // A block still dirty after Fill has no usable buffers and is not drawn.
  if (m_bDirty || !device) return;
  IDirect3DVertexBuffer9 *vb = m_pVertexBuffer->GetBuffer();
  IDirect3DIndexBuffer9 *ib = m_pIndexBuffer->GetBuffer();
  if (!vb || !ib) return;
  const UINT count = static_cast<UINT>(m_Sparkles.size());
  device->SetStreamSource(0, vb, m_pVertexBuffer->GetOffset(), sizeof(CParticleLights::TVertex));
  device->SetIndices(ib);
  // Draws 4 vertices and 2 triangles per sparkle, starting at the index manager's start index.
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * count, m_pIndexBuffer->GetStartIndex(),
                               2 * count);
}

// ---------------------------------------------------------------------------
// Module

CSnowSparkles::CSnowSparkles() { D3DXMatrixIdentity(&m_SourceMatrix); }

CSnowSparkles::~CSnowSparkles() = default;

// Registers every key under the prefix p with its default, then links each key to a member. Links
// that only change shader values resend the effect variables, while links that change placement
// rebuild the sparkles. Every link captures this and is held in m_Links.
void CSnowSparkles::RegisterTuning(TuningControl *tuning, const std::string &p) {
  if (!tuning) return;
  static const struct {
    const char *key;
    float value;
  } kDefaults[] = {{".SparkleSize", 1.0f},
                   {".SparkleVisibleAngleRange", 100.0f},
                   {".SparkleTransparencyMultiplier", 10.0f},
                   {".LightDirection.x", 1.0f},
                   {".LightDirection.y", -1.0f},
                   {".LightDirection.z", 1.0f},
                   {".NormalDistortionRange", 0.3f},
                   {".PositionDistortionRange", 0.0f},
                   {".PositionHeightShift", 10.0f},
                   {".SparklesMultiplier", 1.0f},
                   {".MaskThreshold", 0.3f},
                   {".OrthographicFactor", 0.0f}};
  for (const auto &d : kDefaults) tuning->GetValue(p + d.key, d.value);
  // Builds a setter that stores the value and pushes the effect variables again.
  auto effectValue = [this](float *target) {
    return [this, target](float v) {
      *target = v;
      SetEffectVariables();
    };
  };
  tuning->AddParameterLink(p + ".SparkleSize", effectValue(&m_fSparkleSize), &m_Links);
  tuning->AddParameterLink(p + ".SparkleVisibleAngleRange", effectValue(&m_fVisibleAngleRange), &m_Links);
  tuning->AddParameterLink(p + ".SparkleTransparencyMultiplier", effectValue(&m_fTransparencyMultiplier),
                           &m_Links);
  tuning->AddParameterLink3(
      p + ".LightDirection.x", p + ".LightDirection.y", p + ".LightDirection.z",
      [this](float x, float y, float z) {
        D3DXVECTOR3 direction(x, y, z);
        // The stored direction is normalized, so any non-zero tuning vector works; for example,
        // (1, -1, 1) gives about (0.577, -0.577, 0.577).
        D3DXVec3Normalize(&m_LightDirection, &direction);
        RebuildIfPlaced();
        SetEffectVariables();
      },
      &m_Links);
  tuning->AddParameterLink3(
      p + ".NormalDistortionRange", p + ".PositionDistortionRange", p + ".PositionHeightShift",
      [this](float normalRange, float positionRange, float heightShift) {
        m_fNormalDistortionRange = normalRange;
        m_fPositionDistortionRange = positionRange;
        m_fPositionHeightShift = heightShift;
        RebuildIfPlaced();
      },
      &m_Links);
  tuning->AddParameterLink(
      p + ".SparklesMultiplier",
      [this](float v) {
        // The float is truncated to a whole number of sparkles per vertex; values below 1 give no
        // sparkles.
        m_iSparklesPerVertex = static_cast<int>(v);
        RebuildIfPlaced();
      },
      &m_Links);
  tuning->AddParameterLink(
      p + ".MaskThreshold",
      [this](float v) {
        m_fMaskThreshold = v;
        // The threshold only matters once a mask is loaded, so without one nothing is rebuilt.
        if (!m_Mask.empty()) RebuildIfPlaced();
      },
      &m_Links);
  tuning->AddParameterLink(p + ".OrthographicFactor", effectValue(&m_fOrthographicFactor), &m_Links);
}

// Does nothing until a source has been given; the block grid is kept as it is.
void CSnowSparkles::RebuildIfPlaced() {
  if (m_bHasSource) BuildSparkles();
}

// Only mesh 0's vertices are used. The box covers the object's local box taken through its world
// matrix, while the vertices are later placed with the local matrix. With no object or no
// vertices, the box stays at the origin and the grid is still rebuilt.
void CSnowSparkles::SetSourceMesh(GeomObject *object) {
  m_pSourceObject = object;
  Mesh *mesh = object ? object->GetMesh(0u) : nullptr;
  std::vector<TSourceVertex> vertices;
  D3DXVECTOR3 lo(0, 0, 0), hi(0, 0, 0);
  if (mesh && mesh->GetVertexCount()) {
    vertices.resize(mesh->GetVertexCount());
    mesh->CopyVertices(vertices.data(), static_cast<unsigned>(vertices.size() * sizeof(TSourceVertex)),
                       kSourceFVF);
    // The world box of the object's meshes.
    const D3DXVECTOR3 &a = object->GetLocalBoxMin(), &b = object->GetLocalBoxMax();
    for (int i = 0; i < 8; ++i) {
      D3DXVECTOR3 corner(i & 1 ? b.x : a.x, i & 2 ? b.y : a.y, i & 4 ? b.z : a.z), world;
      D3DXVec3TransformCoord(&world, &corner, &object->GetWorldMatrix());
      // The first corner seeds both lo and hi.
      if (i == 0) lo = hi = world;
      D3DXVec3Minimize(&lo, &lo, &world);
      D3DXVec3Maximize(&hi, &hi, &world);
    }
  }
  D3DXMATRIX local;
  D3DXMatrixIdentity(&local);
  // Without an object, the matrix stays identity.
  if (object) local = object->GetMatrix();
  SetSourceVertices(vertices, local, lo, hi);
}

void CSnowSparkles::SetSourceVertices(const std::vector<TSourceVertex> &vertices, const D3DXMATRIX &local,
                                      const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax) {
  m_SourceVertices = vertices;
  m_SourceMatrix = local;
  m_bHasSource = true;
  // The grid must exist before BuildSparkles, which bins every sparkle into m_Blocks.
  BuildGrid(boxMin, boxMax);
  BuildSparkles();
}

// The grid is m_uBlockCount by m_uBlockCount in x and y, and each block spans the full padded
// height; a count of 0 gives no blocks, so every sparkle is then logged and dropped.
void CSnowSparkles::BuildGrid(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax) {
  m_Blocks.clear();
  // With no position distortion the box grows by 20 units on every side.
  const float margin = (m_fPositionDistortionRange + 10.0f) * 2.0f;
  const D3DXVECTOR3 lo = boxMin - D3DXVECTOR3(margin, margin, margin);
  const D3DXVECTOR3 hi = boxMax + D3DXVECTOR3(margin, margin, margin);
  const float n = static_cast<float>(m_uBlockCount);
  const float cx = (hi.x - lo.x) / n, cy = (hi.y - lo.y) / n;
  for (unsigned i = 0; i < m_uBlockCount; ++i)
    for (unsigned j = 0; j < m_uBlockCount; ++j)
      m_Blocks.emplace_back(D3DXVECTOR3(lo.x + i * cx, lo.y + j * cy, lo.z),
                            D3DXVECTOR3(lo.x + (i + 1) * cx, lo.y + (j + 1) * cy, hi.z));
}

// Clears and marks dirty every block, then places m_iSparklesPerVertex sparkles at each vertex
// whose normal does not point along the light direction and whose mask value passes. Each sparkle
// is jittered in the tangent plane, lifted along the normal, given a randomly tilted normal and
// stored in the first block that contains it.
void CSnowSparkles::BuildSparkles() {
  for (CSparkleBlock &block : m_Blocks) {
    block.m_Sparkles.clear();
    block.m_bDirty = true;
  }
  const D3DXVECTOR3 &light = m_LightDirection;
  for (const TSourceVertex &v : m_SourceVertices) {
    const D3DXVECTOR3 &n = v.normal;
    if (D3DXVec3Dot(&n, &light) > 0.0f) continue;
    if (!m_Mask.empty()) {
      // Texture coordinates wrap through the modulo: with a height of 256 and v1 = 1.25, 320 % 256
      // gives row 64.
      const uint32_t row = static_cast<uint32_t>(static_cast<int64_t>(m_uMaskHeight * v.v1)) % m_uMaskHeight;
      const uint32_t column = static_cast<uint32_t>(static_cast<int64_t>(m_uMaskWidth * v.u1)) % m_uMaskWidth;
      // The comparison is strict, and a NaN mask value rejects the vertex.
      if (!(m_Mask[static_cast<size_t>(m_uMaskWidth) * row + column] > m_fMaskThreshold)) continue;
    }
    for (int s = 0; s < m_iSparklesPerVertex; ++s) {
      D3DXVECTOR3 world;
      D3DXVec3TransformCoord(&world, &v.position, &m_SourceMatrix);
      D3DXVECTOR3 t1, t2;
      ParticleLightTangents(n, t1, t2);
      const float r1 = (Random01() * 2.0f - 1.0f) * m_fPositionDistortionRange;
      const float r2 = (Random01() * 2.0f - 1.0f) * m_fPositionDistortionRange;
      // Each tangent offset is uniform within plus or minus the distortion range, and the height
      // shift is applied along the untransformed normal.
      const D3DXVECTOR3 position = world + t1 * r1 + t2 * r2 + n * m_fPositionHeightShift;
      D3DXVECTOR3 tilted = n;
      // Tilts the normal around t1 by up to m_fNormalDistortionRange * pi, then spins it around n;
      // the first tilt that does not face along the light is kept, and after 64 failed tries the
      // plain normal is used.
      for (int attempt = 0; attempt < kMaxNormalTries; ++attempt) {
        const float a = Random01() * 6.2831855f;
        // The square root makes larger tilts more common, as for points spread evenly over a disc;
        // a range of 0.3 allows up to about 54 degrees.
        const float s01 = FastSqrt(Random01());
        D3DXMATRIX tilt, turn, m;
        D3DXMatrixRotationAxis(&tilt, &t1, s01 * 3.1415927f * m_fNormalDistortionRange);
        D3DXMatrixRotationAxis(&turn, &n, a);
        D3DXMatrixMultiply(&m, &tilt, &turn);
        D3DXVec3TransformNormal(&tilted, &n, &m);
        // Written as a negation so that a NaN dot product also ends the search.
        if (!(D3DXVec3Dot(&tilted, &light) > 0.0f)) break;
        tilted = n;
      }
      CSparkleBlock *home = nullptr;
      for (CSparkleBlock &block : m_Blocks)
        if (block.Contains(position)) {
          home = &block;
          break;
        }
      // A sparkle outside every block is logged and dropped.
      if (!home) {
        LogPrintf(GlobalLog, "ERROR: Failed to find sparkle block for sparkle\n");
        continue;
      }
      home->m_Sparkles.push_back({position, tilted});
    }
  }
}

// Averages the red, green and blue of mip level 0 into a grey mask and replaces the old mask only
// when the read succeeds. The sparkles are not rebuilt here, so the mask first affects placement
// at the next rebuild.
void CSnowSparkles::LoadMask(IDirect3DTexture9 *texture) {
  IDirect3DSurface9 *surface = nullptr;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface)) || !surface) return;
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(surface->GetDesc(&desc)) && desc.Width && desc.Height &&
      SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    std::vector<float> mask(static_cast<size_t>(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x) {
        D3DXCOLOR c(0, 0, 0, 0);
        ReadTexel(static_cast<const uint8_t *>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                  desc.Format, x, &c);
        mask[static_cast<size_t>(y) * desc.Width + x] = (c.r + c.g + c.b) * 0.333f;
      }
    surface->UnlockRect();
    m_uMaskWidth = desc.Width;
    m_uMaskHeight = desc.Height;
    m_Mask.swap(mask);
  }
  // The surface is released on every path once GetSurfaceLevel has returned it.
  surface->Release();
}

// The updated effect passed in is ignored; the effect is looked up again by name.
void CSnowSparkles::OnEffectsUpdated(std::weak_ptr<Effect>) { AcquireEffect(); }

void CSnowSparkles::AcquireEffect() {
  EffectManager *manager = EffectManager::GetInstance(GetMainStorage());
  Effect *effect = manager ? manager->GetEffect("SnowSparkles") : nullptr;
  // When no usable effect is found, the previous effect and its valid flag are kept.
  if (!effect || effect->GetTechniqueCount() == 0) return;
  m_Effect = *effect;
  m_Technique.Assign(m_Effect.GetTechnique(0));
  m_bEffectValid = true;
  SetEffectVariables();
}

void CSnowSparkles::SetEffectVariables() {
  // Values tuned before the effect exists are sent later, when AcquireEffect calls this.
  if (!m_bEffectValid) return;
  m_Technique.SetVector("SparkleParams", D3DXVECTOR4(m_fSparkleSize, m_fVisibleAngleRange,
                                                     m_fTransparencyMultiplier, m_fOrthographicFactor));
  m_Technique.SetVector("CustomLightDirection",
                        D3DXVECTOR4(m_LightDirection.x, m_LightDirection.y, m_LightDirection.z, 0));
}

void CSnowSparkles::Render(Camera *camera) {
  if (m_SourceVertices.empty()) return;
  // Keeps trying each frame until an effect is found; drawing goes ahead either way.
  if (!m_bEffectValid) AcquireEffect();
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = states->GetDevice();
  states->PushStates();
  if (device) {
    D3DMATERIAL9 material;
    std::memset(&material, 0, sizeof(material));
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    material.Power = 1.0f;
    device->SetMaterial(&material);
  }
  m_Technique.SetTexture("Diffuse", m_pSparkleTexture);
  D3DXMATRIX transposed;
  // The view and projection from the device state cache are transposed before they are set on the
  // technique.
  D3DXMatrixTranspose(&transposed, states->GetTransformSlot(D3DTS_VIEW));
  m_Technique.SetMatrix("ViewMatrix", transposed);
  D3DXMatrixTranspose(&transposed, states->GetTransformSlot(D3DTS_PROJECTION));
  m_Technique.SetMatrix("ProjectionMatrix", transposed);
  D3DXVECTOR3 eye(0, 0, 0);
  if (camera) eye = *camera->GetWorldPosition();
  m_Technique.SetVector("EyePosition", D3DXVECTOR4(eye.x, eye.y, eye.z, 0));
  m_Technique.SetVector("Time", D3DXVECTOR4(static_cast<float>(m_Timer.GetTime()), 0, 0, 0));
  // Pass 0 is applied only when the technique has one; the blocks are drawn either way.
  if (m_Technique.GetPassCount() > 0) m_Technique.ApplyPass(0);
  // The frustum is refreshed before the block tests; with no camera, every non-empty block is
  // drawn.
  if (camera) camera->UpdateFrustum();
  for (CSparkleBlock &block : m_Blocks) {
    if (block.m_Sparkles.empty()) continue;
    if (camera && block.IsOutside(camera->GetOwnFrustumPlanes(), 6)) continue;
    block.Draw(device);
  }
  states->PopStates();
}

// Draws the stored segments in red and adds one count line for each block not outside the frustum,
// including empty blocks, which Render skips.
void CSnowSparkles::DrawDebug(Camera *camera) {
  CDebugInfo *debug = CDebugInfo::GetInstance();
  for (const auto &segment : m_DebugSegments)
    debug->AddLine(segment.first, segment.second, D3DXCOLOR(1, 0, 0, 1));
  if (camera) camera->UpdateFrustum();
  for (const CSparkleBlock &block : m_Blocks)
    if (!camera || !block.IsOutside(camera->GetOwnFrustumPlanes(), 6))
      debug->AddInfoLine("Render %u sparkles", static_cast<unsigned>(block.m_Sparkles.size()));
}
