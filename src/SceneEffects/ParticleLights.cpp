// Light particles: placing them on their source points and drawing the batch.
#include "Engine/SceneEffects/ParticleLights.h"

#include <cmath>
#include <cstring>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Utils/Random.h"

namespace {

// Tuning values that differ from the stored ones by more than this mark the particles for
// rebuilding. Smaller differences only overwrite the stored values.
const float kChangeEpsilon = 1.0f / 8388608.0f;  // 2^-23

// Divides a FrostmereRand draw by FROSTMERE_RAND_MAX and maps the result linearly, so 0 gives -1,
// half the maximum gives 0 and the maximum gives 1.
float RandomSigned() { return static_cast<float>(FrostmereRand()) / FROSTMERE_RAND_MAX * 2.0f - 1.0f; }

}  // namespace

// Crosses n with the x axis, or with the y axis when n is parallel to x (the squared length is
// below 1e-12), then normalizes to get t1 and sets t2 = n x t1; for a unit n the three are
// orthonormal. Example: n=(1,0,0) makes the first cross (0,0,0), so t1=(0,0,1) and t2=(0,-1,0).
void ParticleLightTangents(const D3DXVECTOR3 &n, D3DXVECTOR3 &t1, D3DXVECTOR3 &t2) {
  D3DXVECTOR3 cross(0, n.z, -n.y);                                           // n x (1, 0, 0)
  if (D3DXVec3LengthSq(&cross) < 1e-12f) cross = D3DXVECTOR3(-n.z, 0, n.x);  // n x (0, 1, 0)
  D3DXVec3Normalize(&t1, &cross);
  D3DXVec3Cross(&t2, &n, &t1);
}

// The material is owned here, starts with its diffuse slot enabled, and uses the same effect
// template that UseBlinkNoise selects when it is off.
CParticleLights::CParticleLights() : m_pMaterial(std::make_unique<Material>("ParticleLightsMaterial")) {
  m_pMaterial->SetMapPresent(MaterialEffect::SlotDiffuse, true);
  m_pMaterial->SetEffectNameTemplate("ParticleLights");
}

CParticleLights::~CParticleLights() = default;

// A null tuning registers nothing and keeps any earlier tuning pointer and prefix. Both links are
// held in m_Links.
void CParticleLights::RegisterTuning(TuningControl *tuning, const std::string &prefix) {
  if (!tuning) return;
  tuning->AddParameterLink3(
      prefix + ".NormalDistortionRange", prefix + ".PositionDistortionRange", prefix + ".PositionHeightShift",
      [this](float normalRange, float positionRange, float heightShift) {
        // The values are always stored, but the particles are rebuilt only when one of them moved
        // by more than kChangeEpsilon. Example: 0.5 followed by 0.5 + 1e-8 does not rebuild.
        if (std::fabs(normalRange - m_fNormalDistortionRange) > kChangeEpsilon ||
            std::fabs(positionRange - m_fPositionDistortionRange) > kChangeEpsilon ||
            std::fabs(heightShift - m_fPositionHeightShift) > kChangeEpsilon)
          m_bParticlesBuilt = false;
        m_fNormalDistortionRange = normalRange;
        m_fPositionDistortionRange = positionRange;
        m_fPositionHeightShift = heightShift;
      },
      &m_Links);
  tuning->AddParameterLink(
      prefix + ".UseBlinkNoise",
      [this](float value) {
        m_pMaterial->SetEffectNameTemplate(value > 0.5f ? "ParticleLightsNoise" : "ParticleLights");
        // This makes the next Render update the material's effect and register the technique's
        // tuning values again.
        m_bEffectVariablesPending = true;
      },
      &m_Links);
  // Render uses this pointer and prefix to register the technique's values after an effect change.
  m_pTuning = tuning;
  m_sPrefix = prefix;
}

void CParticleLights::SetTexture(IDirect3DTexture9 *texture) {
  DiffuseMap *map = m_pMaterial->GetMaterialEffect().GetDiffuseMap();
  // Passing a null texture leaves the diffuse map with no frames at all.
  map->ClearFrames();
  if (texture) map->AddFrame(texture);
}

void CParticleLights::AddSourcePoint(const D3DXVECTOR3 &position, const D3DXVECTOR3 &normal) {
  m_SourcePoints.push_back({position, normal});
  // Duplicate points are kept. The particles are placed again on the next Render.
  m_bParticlesBuilt = false;
}

void CParticleLights::AddSourceObject(Object *object) {
  if (!object) return;
  D3DXVECTOR3 up(0, 0, 1), normal;
  // The normal is the object's local +z turned by its world matrix without translation and is not
  // normalized, so any scale in that matrix also scales the normal offsets in BuildParticles.
  D3DXVec3TransformNormal(&normal, &up, &object->GetWorldMatrix());
  AddSourcePoint(*object->GetWorldPosition(), normal);
}

void CParticleLights::SetSourceMesh(GeomObject *object) {
  m_pSourceObject = object;
  // Replaces every earlier source point, including those added by AddSourcePoint. A null or empty
  // mesh leaves no points, so Render returns at once.
  m_SourcePoints.clear();
  m_bParticlesBuilt = false;
  Mesh *mesh = object ? object->GetMesh(0u) : nullptr;
  if (!mesh || mesh->GetVertexCount() == 0) return;
  std::vector<TVertex> vertices(mesh->GetVertexCount());
  mesh->CopyVertices(vertices.data(), static_cast<unsigned>(vertices.size() * sizeof(TVertex)), kFVF);
  // Positions stay in mesh space. BuildParticles turns them by the object's matrix on every
  // rebuild, while the normals are used untransformed.
  for (const TVertex &v : vertices) m_SourcePoints.push_back({v.position, v.normal});
}

void CParticleLights::OnEffectsUpdated(std::weak_ptr<Effect>) { m_bEffectVariablesPending = true; }

// Places one particle per source point: up to ± the position range along each tangent and the
// height shift ± the normal range along the normal. Example: ranges 2 and 0.5, height 1 and draws
// 0.5, -1 and 0 give p + t1 - 2·t2 + n. Fresh random draws are taken on every rebuild.
void CParticleLights::BuildParticles() {
  m_Particles.clear();
  m_bBuffersDirty = true;
  for (const TPoint &source : m_SourcePoints) {
    D3DXVECTOR3 p = source.position;
    if (m_pSourceObject) D3DXVec3TransformCoord(&p, &source.position, &m_pSourceObject->GetMatrix());
    const D3DXVECTOR3 &n = source.normal;
    D3DXVECTOR3 t1, t2;
    ParticleLightTangents(n, t1, t2);
    const float r1 = RandomSigned() * m_fPositionDistortionRange;
    const float r2 = RandomSigned() * m_fPositionDistortionRange;
    const float r3 = RandomSigned();
    const D3DXVECTOR3 placed =
        p + t1 * r1 + t2 * r2 + n * (m_fPositionHeightShift + r3 * m_fNormalDistortionRange);
    m_Particles.push_back({placed, n});
  }
  m_bParticlesBuilt = true;
}

// Each particle takes 4 vertices and 6 indices of 4 bytes, so 10 particles need 40 vertices and
// 240 index bytes. If either buffer is missing, the capacity becomes 0 and Render keeps trying.
void CParticleLights::CreateBuffers(unsigned count) {
  m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      count * 4 * sizeof(TVertex), kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
      "LightParticles");
  m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
      count * 6 * 4, D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
      "LightParticles");
  m_uBufferCapacity = m_pVertexBuffer && m_pIndexBuffer ? count : 0;
}

void CParticleLights::FillBuffers() {
  auto *vertices = static_cast<TVertex *>(m_pVertexBuffer->Lock(true));
  auto *indices = static_cast<uint32_t *>(m_pIndexBuffer->Lock(true));
  if (!vertices || !indices) return;
  // All four vertices of a particle share the position and normal and differ only in this corner
  // pair.
  static const float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (size_t k = 0; k < m_Particles.size(); ++k) {
    for (int c = 0; c < 4; ++c)
      vertices[4 * k + c] = {m_Particles[k].position, m_Particles[k].normal, kCorners[c][0], kCorners[c][1]};
    const uint32_t v = static_cast<uint32_t>(4 * k);
    uint32_t *i = indices + 6 * k;
    // Two triangles share the diagonal between corners 1 and 3. For k=2, v=8 writes 8,11,9 and
    // 9,11,10 into indices 12 to 17.
    i[0] = v, i[1] = v + 3, i[2] = v + 1, i[3] = v + 1, i[4] = v + 3, i[5] = v + 2;
  }
}

void CParticleLights::Render() {
  // With no source points, even a pending effect update waits.
  if (m_SourcePoints.empty()) return;
  if (m_bEffectVariablesPending) {
    m_bEffectVariablesPending = false;
    // The technique is looked up after any effect update, so newly created technique values get
    // registered under the prefix with a trailing dot.
    if (m_pMaterial->IsChanged()) m_pMaterial->UpdateEffect();
    Technique *technique = m_pMaterial->GetTechnique();
    if (technique && m_pTuning) technique->RegisterTuningValues(*m_pTuning, m_sPrefix + ".");
  }
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = states->GetDevice();
  // The pushed states are popped at the end, so the material's states do not outlast this draw.
  states->PushStates();
  m_pMaterial->Apply(device, 0);
  if (!m_bParticlesBuilt) BuildParticles();
  const unsigned count = static_cast<unsigned>(m_Particles.size());
  if (count > 0 && device) {
    if (m_bBuffersDirty) {
      // Buffers of a manager that is gone are made again.
      if (count > m_uBufferCapacity || !m_pVertexBuffer->HasBlock() || !m_pIndexBuffer->HasBlock())
        CreateBuffers(count);
      if (m_uBufferCapacity >= count) {
        FillBuffers();
        m_bBuffersDirty = false;
      }
    }
    IDirect3DVertexBuffer9 *vertexBuffer = m_pVertexBuffer ? m_pVertexBuffer->GetBuffer() : nullptr;
    IDirect3DIndexBuffer9 *indexBuffer = m_pIndexBuffer ? m_pIndexBuffer->GetBuffer() : nullptr;
    // Draws 4·count vertices as 2·count triangles, starting at the index buffer's start index.
    if (!m_bBuffersDirty && vertexBuffer && indexBuffer) {
      device->SetStreamSource(0, vertexBuffer, m_pVertexBuffer->GetOffset(), sizeof(TVertex));
      device->SetIndices(indexBuffer);
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * count, m_pIndexBuffer->GetStartIndex(),
                                   2 * count);
    }
  }
  states->PopStates();
}
