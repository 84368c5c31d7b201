/*
 * Draws a mesh with Direct3D 9 using one indexed triangle-list call per material pass. The vertex
 * buffer goes on stream 0, an optional 32-byte tangent-frame buffer on stream 1, and, with
 * hardware skinning, a per-vertex blend buffer on the next free stream. For skinning,
 * PrepareBonePalette finds each bone in the scene by name and computes its offset from the bind
 * poses, UpdateBonePalette turns the bones into three column vectors each, and SetBoneMatrices
 * hands these to the technique's "BoneMatrices" variable. Renaming bones or enabling skinning
 * clears m_bBonePaletteReady, so the next skinned draw looks the bones up again.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/DeviceStateDump.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectVariable.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Scene/Scene.h"

namespace {

// Shared by all meshes; Draw adds the triangle count once per drawn pass, so a 100-triangle mesh
// drawn with three passes adds 300.
unsigned int g_DrawnTriangleCount = 0;
float g_DebugVectorsLength = 0.01f;

// The first key frame of the object and of each ancestor, local first; a
// node without key frames counts as identity.
D3DXMATRIX BindWorld(const Object *object) {
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  for (const Object *node = object; node; node = node->GetParent()) {
    const TMatrixFrames &frames = node->GetMatrixFrames();
    // Multiplying on the right puts each ancestor after its child, which is the D3DX row-vector
    // order for local-to-world.
    if (!frames.empty()) world = world * D3DXMATRIX(frames[0]);
  }
  return world;
}

}  // namespace

unsigned int Mesh::GetDrawnTriangleCount() { return g_DrawnTriangleCount; }
void Mesh::ResetDrawnTriangleCount() { g_DrawnTriangleCount = 0; }
void Mesh::AddDrawnTriangles(unsigned int count) { g_DrawnTriangleCount += count; }
void Mesh::SetDebugVectorsLength(float length) { g_DebugVectorsLength = length; }
float Mesh::GetDebugVectorsLength() { return g_DebugVectorsLength; }

Technique *Mesh::GetCurrentTechnique() const { return m_pMaterial ? m_pMaterial->GetTechnique() : nullptr; }

void Mesh::Draw(IDirect3DDevice9 *device) {
  // A missing buffer or device, or zero triangles, draws nothing.
  if (!m_pVertexBuffer || !m_pIndexBuffer || m_uTriangleCount == 0 || !device) return;
  const bool applies = m_pMaterial && m_bApplyMaterial;
  // Without an applied material, one pass is drawn with the device's current states; a negative
  // pass count draws nothing.
  int passes = 1;
  if (applies) passes = m_pMaterial->GetPassCount();
  if (passes < 0) return;
  // The tangent stream follows the material's technique even when another
  // effect draws the passes.
  Technique *tangentTechnique = GetCurrentTechnique();
  Technique *technique = applies ? tangentTechnique : nullptr;
  // The name is compared only when the technique changes; if no material is applied, the cached
  // flag from the last applied technique still picks the vertex source.
  if (technique && technique != m_pLastTechnique) {
    m_pLastTechnique = technique;
    m_bOmniPassTechnique = technique->GetName() == "OmniPass";
  }
  UploadVertexSource(m_bTangentVariant && m_bOmniPassTechnique);
  // Tangent frames are prepared at most once, and only when the material's technique needs them
  // and none exist.
  if (tangentTechnique && tangentTechnique->RequiresTangents() && !ActiveTangentFrames() &&
      !m_bTangentFramesPrepared)
    PrepareTangentFrames();

  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  for (int pass = 0; pass < passes; ++pass) {
    // Every path through a pass pops what it pushed, so states set by the material or the cull
    // override do not carry into the next pass.
    states->PushStates();
    // The first stream free for bone data is 1, or 2 when the tangent frames occupy stream 1.
    unsigned int stream = 1;
    CManagedVertexBufferPtr &tangents = ActiveTangentFrames();
    if (tangentTechnique && tangentTechnique->RequiresTangents() && tangents) {
      tangents->Update();
      device->SetStreamSource(1, tangents->GetBuffer(), tangents->GetOffset(), 32);
      stream = 2;
    } else {
      device->SetStreamSource(1, nullptr, 0, 0);
    }
    unsigned int next = stream;
    if (m_bHardwareSkinning && m_pBoneInfo) next = SetBoneMatrices(device, stream);
    // When no blend buffer was bound, that stream is unbound so nothing left there by another draw
    // is read.
    if (next == stream) device->SetStreamSource(stream, nullptr, 0, 0);
    if (m_bUseFixedVertexFormat) {
      device->SetFVF(m_dwVertexFormat);
      device->SetVertexShader(nullptr);
    }
    // A pass the material cannot set up (no light for it) is not drawn with
    // whatever states the previous draw left.
    if (applies && FAILED(m_pMaterial->Apply(device, pass))) {
      states->PopStates();
      continue;
    }
    // Set after the material so it overrides the material's cull mode; zero means no override.
    if (m_dwCullModeOverride != 0) states->SetRenderState(D3DRS_CULLMODE, m_dwCullModeOverride);
    if (m_bDumpPasses) {
      const std::string ownerName = GetOwnerName();
      LogPrintf(GlobalLog, "Out render information %u mesh of %s object\n", m_uIndex, ownerName.c_str());
      // For example, owner "Box", mesh 3 and pass 1 give "Box_Mesh03_Pass01".
      const std::string directory = ResolveDeviceStateDumpDirectory(
          FormatString("%s_Mesh%02u_Pass%02u", ownerName.c_str(), m_uIndex, static_cast<unsigned int>(pass)));
      DumpInfo(directory);
      DeviceStateDump(directory);
    }
    // Each managed buffer is updated before its device buffer is taken.
    m_pIndexBuffer->Update();
    device->SetIndices(m_pIndexBuffer->GetBuffer());
    m_pVertexBuffer->Update();
    device->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetOffset(), m_uStride);
    // The vertex range covers the whole mesh; the start index comes from the index buffer's own
    // offset.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uVertexCount, m_pIndexBuffer->GetStartIndex(),
                                 m_uTriangleCount);
    g_DrawnTriangleCount += m_uTriangleCount;
    states->PopStates();
  }
}

// Returns stream + 1 when the blend buffer is bound, otherwise stream unchanged, which Draw uses
// to tell whether to unbind it.
unsigned int Mesh::SetBoneMatrices(IDirect3DDevice9 *device, unsigned int stream) {
  if (!m_bBonePaletteReady) PrepareBonePalette();
  // The variable is held weakly and looked up again when the material changes or the variable has
  // gone.
  if (m_pMaterial != m_pBoneVariableMaterial || m_pBoneVariable.expired()) {
    m_pBoneVariableMaterial = m_pMaterial;
    m_pBoneVariable.reset();
    // Only a technique that declares the palette takes it.
    Technique *technique = GetCurrentTechnique();
    if (technique && technique->HasVariable("BoneMatrices"))
      m_pBoneVariable = technique->GetVariable("BoneMatrices");
  }
  std::shared_ptr<EffectVariable> variable = m_pBoneVariable.lock();
  if (!variable || !m_pBoneInfo) return stream;
  UpdateBonePalette();
  variable->SetVectorArray(m_BonePalette.data(), static_cast<DWORD>(m_BonePalette.size()));
  m_pBoneInfo->Update();
  device->SetStreamSource(stream, m_pBoneInfo->GetBuffer(), m_pBoneInfo->GetOffset(), 16);
  return stream + 1;
}

// Each bone takes three float4 entries: the first three columns of its matrix, so 10 bones give 30
// vectors. The fourth column, 0,0,0,1 for an affine matrix, is dropped.
void Mesh::UpdateBonePalette() {
  if (!m_bBonePaletteReady) PrepareBonePalette();
  m_BonePalette.assign(m_BoneObjects.size() * 3, D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f));
  for (size_t b = 0; b < m_BoneObjects.size(); ++b) {
    const D3DXMATRIX m = BoneMatrix(b);
    for (int c = 0; c < 3; ++c) m_BonePalette[3 * b + c] = D3DXVECTOR4(m(0, c), m(1, c), m(2, c), m(3, c));
  }
}

D3DXMATRIX Mesh::BoneMatrix(size_t b) const {
  D3DXMATRIX m;
  if (m_BoneObjects[b])
    m = m_BoneOffsets[b] * D3DXMATRIX(m_BoneObjects[b]->GetWorldMatrix());
  else
    D3DXMatrixIdentity(&m);  // a bone without a scene object stays in place
  return m;
}

// A bone whose index is out of range, that is missing from the scene, or whose bind matrix is
// singular keeps a null object and an identity offset, so BoneMatrix yields identity. The palette
// is marked ready anyway, so each such error is logged once until the flag is cleared.
void Mesh::PrepareBonePalette() {
  const size_t count = m_Bones.size();
  m_BoneObjects.assign(count, nullptr);
  m_BoneOffsets.resize(count);
  for (D3DXMATRIX &offset : m_BoneOffsets) D3DXMatrixIdentity(&offset);
  const D3DXMATRIX ownerBind = BindWorld(m_pOwner);
  for (const MeshBone &bone : m_Bones) {
    if (bone.m_uIndex >= count) continue;  // no palette entry; logged at load
    Object *object = m_pScene ? m_pScene->GetObject(bone.m_sName, Object::TYPE_OBJECT) : nullptr;
    if (!object) {
      LogPrintf(GlobalLog, "ERROR: bone %s of object %s is not in the scene\n", bone.m_sName.c_str(),
                GetOwnerName().c_str());
      continue;
    }
    D3DXMATRIX boneBind = BindWorld(object), inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &boneBind)) {
      LogPrintf(GlobalLog, "ERROR: bone %s of object %s has a singular bind matrix\n", bone.m_sName.c_str(),
                GetOwnerName().c_str());
      continue;
    }
    m_BoneObjects[bone.m_uIndex] = object;
    m_BoneOffsets[bone.m_uIndex] = ownerBind * inverse;
  }
  m_bBonePaletteReady = true;
}

void Mesh::CreateBoneInfo() {
  if (m_BlendData.empty()) return;
  m_pBoneInfo = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      static_cast<uint32_t>(m_BlendData.size() * sizeof(MeshBlendRecord)), D3DFVF_XYZ | D3DFVF_DIFFUSE, 0,
      D3DPOOL_DEFAULT, false, "BoneInfo");
  if (!m_pBoneInfo) return;
  MeshBlendRecord *out = static_cast<MeshBlendRecord *>(m_pBoneInfo->Lock(true));
  if (!out) return;
  const size_t bones = m_Bones.size();
  for (size_t v = 0; v < m_BlendData.size(); ++v) {
    MeshBlendRecord record = m_BlendData[v];
    // No bone, or one past the palette: weight 0 on bone 0.
    for (int i = 0; i < 4; ++i) {
      // With 5 bones, indices {2,7,255,1} become {2,0,0,1}, and weights 1 and 2 become 0. Only
      // three weights are stored, so for the fourth slot only the index is reset.
      if (record.m_Indices[i] == 255 || record.m_Indices[i] >= bones) {
        record.m_Indices[i] = 0;
        if (i < 3) record.m_fWeights[i] = 0.0f;
      }
    }
    out[v] = record;
  }
}

void Mesh::SetEnableHardwareSkinning(bool enable) {
  m_bHardwareSkinning = enable;
  if (!enable) return;
  // The blend buffer is created at most once; disabling skinning leaves frustum culling off.
  if (!m_BlendData.empty() && !m_pBoneInfo) {
    CreateBoneInfo();
    m_bBonePaletteReady = false;
  }
  m_bFrustumCulling = false;
}

void Mesh::AppendBoneNameSuffix(const std::string &suffix) {
  for (MeshBone &bone : m_Bones) bone.m_sName += suffix;
  m_bBonePaletteReady = false;
}

void Mesh::RenameBone(const std::string &oldName, const std::string &newName) {
  for (MeshBone &bone : m_Bones) {
    // Only the first bone with that name is renamed; the palette is marked stale even when nothing
    // matches.
    if (bone.m_sName == oldName) {
      bone.m_sName = newName;
      break;
    }
  }
  m_bBonePaletteReady = false;
}

void Mesh::DumpInfo(const std::string &directory) {
  std::error_code error;
  // Directory errors are ignored; a file that cannot be opened just skips the dump.
  std::filesystem::create_directories(directory, error);
  FILE *file = std::fopen((directory + "/MeshInfo.txt").c_str(), "wb");
  if (!file) return;
  Technique *technique = GetCurrentTechnique();
  const int passes = technique ? technique->GetPassCount() : 0;
  if (m_pMaterial && m_pMaterial->IsOmniPass()) {
    Technique *ambient = m_pMaterial->GetAmbientTechnique();
    std::fprintf(file, "Ambient effect: %s [%u]\n", ambient ? ambient->GetName().c_str() : "",
                 static_cast<unsigned int>(ambient ? ambient->GetPassCount() : 0));
  }
  std::fprintf(file, "Effect: %s; Technique: %s [%u]\n", technique ? technique->GetEffectName().c_str() : "",
               technique ? technique->GetName().c_str() : "",
               static_cast<unsigned int>(passes < 0 ? 0 : passes));
  std::fclose(file);
}
