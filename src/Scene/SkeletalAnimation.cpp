/*
 * Skins meshes in software. BuildBonePalette records each mesh's vertices in world-space bind
 * pose, with normalized weights, normals, texture sets and tangents, then finds its bones by name.
 * Apply rebuilds that data when the meshes have changed. Each pass multiplies inverse-bind by
 * bone-world matrices into a palette, and SkinVertex blends every vertex through it into the
 * mesh's vertex buffer. The object's world matrix is reset to identity because the written
 * vertices are already in world space.
 */
#include "Engine/Scene/SkeletalAnimation.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <d3dx9.h>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "MeshLayout.h"

namespace {

// Bytes the kernels write per vertex for 64- and 80-byte records.
unsigned int OutputSize(unsigned int recordStride) { return recordStride == 80 ? 48 : 32; }

// Copying keeps the read valid for vertex data at any alignment.
D3DXVECTOR3 ReadVector(const uint8_t *p) {
  D3DXVECTOR3 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

}  // namespace

// Every palette and inverse-bind matrix starts as identity, so a weight on an empty slot leaves
// the vertex in place.
SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene *scene)
    : m_Bones(kPaletteSize), m_Palette(kPaletteSize), m_pScene(scene) {
  for (D3DXMATRIXA16 &m : m_Palette) D3DXMatrixIdentity(&m);
  for (BoneEntry &bone : m_Bones) D3DXMatrixIdentity(&bone.m_InverseBind);
}

// Indices must be below kPaletteSize. A geometry bone is hidden even when refused as a duplicate.
// The inverse of the bone's current world matrix becomes its bind, and a singular matrix gives
// identity.
void SkeletalAnimationModifierSSE::AddBone(Object *bone, unsigned char index) {
  if (!bone || index >= kPaletteSize) return;
  if (bone->GetType() == Object::TYPE_GEOMETRY) static_cast<GeomObject *>(bone)->SetVisible(false);
  if (m_Bones[index].m_pBone) {
    LogPrintf(GlobalLog, "Error: bone %s with index %i is already present!\n", bone->GetName().c_str(),
              static_cast<int>(index));
    return;
  }
  // m_iBoneCount is one past the highest index used, so the palette loop in Apply covers every
  // filled slot.
  m_iBoneCount = std::max(m_iBoneCount, static_cast<int>(index) + 1);
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &bone->GetWorldMatrix())) D3DXMatrixIdentity(&inverse);
  m_Bones[index].m_InverseBind = inverse;
  m_Bones[index].m_pBone = bone;
}

void SkeletalAnimationModifierSSE::BuildBonePalette(Object *object) {
  // All bones and skins are cleared. m_bPrepared is set even when the object is not geometry, so
  // Apply rebuilds again only when a skin goes stale.
  m_Bones.assign(kPaletteSize, BoneEntry());
  for (BoneEntry &bone : m_Bones) D3DXMatrixIdentity(&bone.m_InverseBind);
  m_bPrepared = true;
  m_Skins.clear();
  if (!object || object->GetType() != Object::TYPE_GEOMETRY) return;
  GeomObject *geom = static_cast<GeomObject *>(object);

  for (unsigned int i = 0; i < geom->GetNumMeshes(); ++i) {
    Mesh *mesh = geom->GetMesh(i);
    // Tangent frames are made only when none exist and the mesh's material asks for them.
    if (!mesh->GetTangentFrames(0) && !mesh->GetTangentFrames(1)) {
      Material *material = mesh->GetMaterial();
      if (material && material->RequiresTangents()) mesh->PrepareTangentFrames();
    }
    if (mesh->GetBoneCount() == 0) {
      LogPrintf(GlobalLog, "Error: mesh %u of object %s doesn't contain bones!\n", i,
                geom->GetName().c_str());
      continue;
    }
    const std::vector<MeshBlendRecord> &blend = mesh->GetBlendData();
    if (blend.empty()) {
      LogPrintf(GlobalLog, "Error: mesh %u of object %s doesn't contain bone weights!\n", i,
                geom->GetName().c_str());
      continue;
    }
    const D3DXMATRIX &world = geom->GetWorldMatrix();
    D3DXMATRIX inverse, normalMatrix;
    if (!D3DXMatrixInverse(&inverse, nullptr, &world)) D3DXMatrixIdentity(&inverse);
    D3DXMatrixTranspose(&normalMatrix, &inverse);
    const MeshLayout::FvfLayout layout = MeshLayout::GetFvfLayout(mesh->GetVertexFormat());
    const unsigned int count = mesh->GetVertexCount();

    SkinRecord skin;
    skin.m_uMesh = i;
    // With fewer than two texture sets the record is 64 bytes. Two or more sets need 80, to carry
    // sets 1 and 2.
    skin.m_uStride = layout.texCoordCount < 2 ? 64 : 80;
    skin.m_uVertexCount = count;
    // The kernels write position, normal and texture sets at fixed places:
    // a narrower vertex, or one without them there, cannot take them.
    const bool twoSets = layout.texCoordCount == 2;
    const unsigned int outSize = OutputSize(skin.m_uStride);
    const bool standard = layout.normal == 12 && layout.texCoord[0] == 24 &&
                          (layout.texCoordCount < 2 || layout.texCoord[1] == 32);
    // Two-set meshes skip this check because they get a fresh 48-byte buffer below.
    if (!twoSets && (mesh->GetStride() < outSize || !standard)) {
      LogPrintf(GlobalLog, "Error: mesh %u of object %s has a vertex format the skinning cannot write!\n", i,
                geom->GetName().c_str());
      continue;
    }
    skin.m_Source.assign(static_cast<size_t>(count) * skin.m_uStride, 0);
    const CManagedVertexBufferPtr &tangentBuffer = mesh->GetTangentFrames(mesh->IsTangentVariant() ? 1 : 0);
    const float *tangentSource =
        tangentBuffer ? static_cast<const float *>(tangentBuffer->Lock(false)) : nullptr;
    // Tangents are kept only when the buffer has 32 bytes, two four-float tangents, per vertex.
    if (tangentSource && tangentBuffer->GetSize() >= count * 32u) skin.m_Tangents.assign(count * 8u, 0.0f);

    const CManagedVertexBufferPtr &vertexBuffer = mesh->GetManagedVertexBuffer();
    const uint8_t *source = vertexBuffer ? static_cast<const uint8_t *>(vertexBuffer->Lock(false)) : nullptr;
    const unsigned int stride = mesh->GetStride();
    // A buffer smaller than count × stride counts as no source, and the records stay zeroed.
    if (source && vertexBuffer->GetSize() < static_cast<size_t>(count) * stride) source = nullptr;

    CManagedVertexBufferPtr replacement;
    uint8_t *replacementBytes = nullptr;
    // XYZ, a normal and three two-float sets make 12 + 12 + 24 = 48 bytes, the width SkinVertex
    // writes for 80-byte records.
    const DWORD replacementFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3;
    if (twoSets) {
      replacement = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
          count * 48, replacementFormat, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
          geom->GetName() + FormatString("mesh%02u_skeletal", i));
      if (replacement) replacementBytes = static_cast<uint8_t *>(replacement->Lock(true));
    }

    if (source) {
      for (unsigned int j = 0; j < count; ++j) {
        const uint8_t *vertex = source + static_cast<size_t>(j) * stride;
        SourceRecord record{};
        D3DXVECTOR3 position = ReadVector(vertex), bindPosition;
        // Positions are stored in world space, matching inverse binds taken from the bones' world
        // matrices.
        D3DXVec3TransformCoord(&bindPosition, &position, &world);
        record.m_Position[0] = bindPosition.x, record.m_Position[1] = bindPosition.y;
        record.m_Position[2] = bindPosition.z, record.m_Position[3] = 1.0f;
        // If there are fewer blend records than vertices, the last one serves the rest.
        const MeshBlendRecord &b = j < blend.size() ? blend[j] : blend.back();
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k) record.m_Weights[k] = b.m_fWeights[k];
        // The fourth weight is the remainder, so the four always sum to 1 up to rounding: 0.5, 0.3
        // and 0.1 give 0.1. The division below only removes rounding error.
        record.m_Weights[3] = 1.0f - (b.m_fWeights[0] + b.m_fWeights[1] + b.m_fWeights[2]);
        for (int k = 0; k < 4; ++k) {
          record.m_Indices[k] = b.m_Indices[k];
          // Only slots naming a real bone count as influences.
          if (b.m_Indices[k] != kNoBone) ++record.m_uInfluences;
          sum += record.m_Weights[k];
        }
        if (std::fabs(sum) > FLT_EPSILON)
          for (float &w : record.m_Weights) w /= sum;
        D3DXVECTOR3 normal(0.0f, 0.0f, 0.0f), bindNormal;
        if (layout.normal >= 0) normal = ReadVector(vertex + layout.normal);
        // The inverse transpose keeps normals perpendicular to surfaces under non-uniform scale.
        D3DXVec3TransformNormal(&bindNormal, &normal, &normalMatrix);
        record.m_Normal[0] = bindNormal.x, record.m_Normal[1] = bindNormal.y,
        record.m_Normal[2] = bindNormal.z;
        if (layout.texCoord[0] >= 0) std::memcpy(record.m_TexCoord0, vertex + layout.texCoord[0], 8);
        uint8_t *out = &skin.m_Source[static_cast<size_t>(j) * skin.m_uStride];
        std::memcpy(out, &record, sizeof(record));
        // Sets 1 and 2 sit at bytes 64 and 72 of an 80-byte record; SkinVertex copies them as one
        // 16-byte block.
        if (skin.m_uStride == 80) {
          if (layout.texCoord[1] >= 0) std::memcpy(out + 64, vertex + layout.texCoord[1], 8);
          if (layout.texCoord[2] >= 0) std::memcpy(out + 72, vertex + layout.texCoord[2], 8);
        }
        if (!skin.m_Tangents.empty()) {
          for (int t = 0; t < 2; ++t) {
            D3DXVECTOR3 tangent(tangentSource + j * 8 + t * 4), transformed;
            D3DXVec3TransformNormal(&transformed, &tangent, &normalMatrix);
            float *pair = &skin.m_Tangents[j * 8 + t * 4];
            pair[0] = transformed.x, pair[1] = transformed.y, pair[2] = transformed.z;
            // The fourth tangent component is copied as is.
            pair[3] = tangentSource[j * 8 + t * 4 + 3];
          }
        }
        if (replacementBytes) {
          uint8_t *r = replacementBytes + static_cast<size_t>(j) * 48;
          std::memcpy(r, vertex, 12);
          if (layout.normal >= 0) std::memcpy(r + 12, vertex + layout.normal, 12);
          if (layout.texCoord[0] >= 0) std::memcpy(r + 24, vertex + layout.texCoord[0], 8);
          if (layout.texCoord[1] >= 0) std::memcpy(r + 32, vertex + layout.texCoord[1], 8);
        }
      }
    }
    // Once the 48-byte buffer is in place, Apply writes into it instead of the original layout.
    if (replacement) mesh->ReplaceVertexBuffer(replacement, replacementFormat, 48);
    // A two-set mesh without its replacement buffer gets no skin record.
    if (twoSets && !replacement) continue;  // nowhere to write three sets
    m_Skins.push_back(std::move(skin));
  }

  if (geom->GetNumMeshes() == 0 || !m_pScene) return;
  const std::map<std::string, Object *> &objects = m_pScene->GetObjects();
  // Bones come from mesh 0 only. Bones whose names are not in the scene are logged and skipped.
  for (const MeshBone &bone : geom->GetMesh(0)->GetBones()) {
    auto it = objects.find(bone.m_sName);
    if (it == objects.end() || !it->second) {
      LogPrintf(GlobalLog, "Error: can't find bone object %s\n", bone.m_sName.c_str());
      continue;
    }
    AddBone(it->second, bone.m_uIndex);
  }
}

// Writes position, normal and set 0, 32 bytes, and for 80-byte records 16 more bytes of sets 1 and
// 2. For example, weights 0.75 and 0.25 on bones translated by (4,0,0) and (0,0,0) give a blended
// translation of (3,0,0). A vertex at (1,0,0) then lands at (4,0,0).
void SkeletalAnimationModifierSSE::SkinVertex(const uint8_t *recordBytes, unsigned int recordStride,
                                              const D3DXMATRIXA16 *palette, uint8_t *dest, float *tangents) {
  SourceRecord r;
  std::memcpy(&r, recordBytes, sizeof(r));
  float b[16] = {0};
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    if (r.m_Indices[k] == kNoBone) continue;
    const float w = r.m_Weights[k];
    const float *m = &palette[r.m_Indices[k]]._11;
    for (int e = 0; e < 16; ++e) b[e] += w * m[e];
    any = true;
  }
  if (!any) {
    // No bone: the vertex keeps its bind pose.
    std::memset(b, 0, sizeof(b));
    // No bone at all gives identity, so the vertex keeps its world-space bind position.
    b[0] = b[5] = b[10] = b[15] = 1.0f;
  }
  float out[8];
  const float *p = r.m_Position;
  // The blended w term divides the position unless it is near zero, in which case 1 is used.
  const float divisor = std::fabs(b[15]) > FLT_EPSILON ? b[15] : 1.0f;
  for (int c = 0; c < 3; ++c)
    out[c] = (p[0] * b[c] + p[1] * b[4 + c] + p[2] * b[8 + c] + p[3] * b[12 + c]) / divisor;
  const float *n = r.m_Normal;
  for (int c = 0; c < 3; ++c) out[3 + c] = n[0] * b[c] + n[1] * b[4 + c] + n[2] * b[8 + c];
  out[6] = r.m_TexCoord0[0];
  out[7] = r.m_TexCoord0[1];
  std::memcpy(dest, out, sizeof(out));
  if (recordStride == 80) std::memcpy(dest + 32, recordBytes + 64, 16);
  // Tangents are transformed in place by the 3×3 part of the blend, with no renormalizing.
  if (tangents) {
    for (int t = 0; t < 2; ++t) {
      float *v = tangents + t * 4;
      const float x = v[0], y = v[1], z = v[2];
      for (int c = 0; c < 3; ++c) v[c] = x * b[c] + y * b[4 + c] + z * b[8 + c];
    }
  }
}

// Non-geometry objects, and anything while disabled, are ignored. Data is rebuilt when not
// prepared, or when a skin's mesh index is out of range or its vertex count, compared by the low
// 16 bits, no longer matches.
void SkeletalAnimationModifierSSE::Apply(Object *object) {
  if (!m_bEnabled || !object || object->GetType() != Object::TYPE_GEOMETRY) return;
  GeomObject *geom = static_cast<GeomObject *>(object);
  bool stale = !m_bPrepared;
  for (const SkinRecord &skin : m_Skins)
    if (skin.m_uMesh >= geom->GetNumMeshes() ||
        (geom->GetMesh(skin.m_uMesh)->GetVertexCount() & 0xFFFF) != skin.m_uVertexCount)
      stale = true;
  if (stale) BuildBonePalette(object);
  // Without software skinning, Apply only keeps the skin data up to date.
  if (!m_bSoftwareSkinning) return;

  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The vertices written below are already in world space, so the object's own transform must not
  // apply again.
  object->SetWorldMatrix(identity);
  // The world matrix is gone from now on: the first pass skins whatever the
  // clock says, or the bind-pose vertices would be drawn at the origin.
  if (!stale && m_Timer.GetTime() < static_cast<double>(FLT_EPSILON)) return;
  // Each pass restarts the timer. Apart from right after a rebuild, a pass runs only once the
  // timer has passed FLT_EPSILON.
  m_Timer.SetTime(0.0f);

  // Palette = inverse bind × bone world, so a bone still at its bind pose contributes identity.
  for (int b = 0; b < m_iBoneCount; ++b)
    if (m_Bones[b].m_pBone)
      D3DXMatrixMultiply(&m_Palette[b], &m_Bones[b].m_InverseBind, &m_Bones[b].m_pBone->GetWorldMatrix());

  for (SkinRecord &skin : m_Skins) {
    Mesh *mesh = geom->GetMesh(skin.m_uMesh);
    const CManagedVertexBufferPtr &buffer = mesh->GetManagedVertexBuffer();
    uint8_t *dest = buffer ? static_cast<uint8_t *>(buffer->Lock(true)) : nullptr;
    if (!dest) continue;
    const unsigned int stride = mesh->GetStride();
    const unsigned int outSize = OutputSize(skin.m_uStride);
    // A vertex narrower than the kernel's output is left unwritten.
    if (stride < outSize) continue;
    float *tangents = nullptr;
    if (!skin.m_Tangents.empty()) {
      const CManagedVertexBufferPtr &tangentBuffer = mesh->GetTangentFrames(mesh->IsTangentVariant() ? 1 : 0);
      // Tangents are written only when the tangent buffer holds 32 bytes per recorded vertex.
      if (tangentBuffer && tangentBuffer->GetSize() >= skin.m_uVertexCount * 32u)
        tangents = static_cast<float *>(tangentBuffer->Lock(true));
    }
    // The loop never runs past the vertices the buffer can hold.
    const size_t count = std::min<size_t>(skin.m_uVertexCount, buffer->GetSize() / stride);
    for (size_t j = 0; j < count; ++j) {
      float *pair = nullptr;
      if (tangents) {
        pair = tangents + j * 8;
        // The bind-pose tangents are copied in first, because SkinVertex transforms them in place.
        std::memcpy(pair, &skin.m_Tangents[j * 8], 32);
      }
      SkinVertex(&skin.m_Source[j * skin.m_uStride], skin.m_uStride, m_Palette.data(), dest + j * stride,
                 pair);
    }
  }
}
