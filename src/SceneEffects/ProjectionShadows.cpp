/*
 * Draws a texture cast by a projector camera onto receiver objects with fixed-function stages,
 * blending each texel with the frame. The texture comes either from SetTexture, where the caller
 * keeps it, or from LoadTexture, where m_bOwnsTexture makes this class release it.
 * UpdateTextureMatrix maps the viewing camera's space into the projector's texture space, and the
 * stages read camera-space positions through that matrix. ValidateDevice must succeed once before
 * UpdateCamera or Render does anything. Render redraws each mesh of the shadowed objects, while
 * alpha-shadowed objects are only validated here.
 */
#include "Engine/SceneEffects/ProjectionShadows.h"

#include <algorithm>
#include <bit>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"

namespace {

// Mid-grey: 2 x 0x7F / 255 is one to within 1/255.
const DWORD kGreyBorder = 0x007F7F7F;
// Used as the border colour of the alpha pass. Stage 1 saturates it to 0xFF and stage 2 brings it
// to 0xFF − 0x7F, which the doubling blend turns back into about one.
const DWORD kWhiteBorder = 0x00FFFFFF;
// A negative depth bias moves the redrawn receivers toward the viewer, so the same surfaces drawn
// earlier do not hide them.
const float kShadowDepthBias = -0.0002f;

}  // namespace

CProjectionShadows::CProjectionShadows(Scene *scene) : m_pScene(scene) {
  // The identity matrix stands until UpdateTextureMatrix runs with both cameras set.
  D3DXMatrixIdentity(&m_TextureMatrix);
  m_pStateManager = CDeviceStateManager::GetInstance();
}

CProjectionShadows::~CProjectionShadows() {
  // Only a texture made by LoadTexture is released.
  if (m_bOwnsTexture && m_pTexture) m_pTexture->Release();
}

void CProjectionShadows::SetTexture(IDirect3DTexture9 *texture) {
  // Handing back the texture already held does not release it, but it clears ownership, so this
  // class never releases it afterwards.
  if (m_bOwnsTexture && m_pTexture && m_pTexture != texture) m_pTexture->Release();
  m_pTexture = texture;
  m_bOwnsTexture = false;
}

// Reads the whole file into memory and creates a managed A8R8G8B8 texture with one mip level. If
// opening, reading or creation fails, the result is null, so Render draws nothing.
void CProjectionShadows::LoadTexture(const std::string &fileName) {
  IDirect3DTexture9 *texture = nullptr;
  Storage::CMainStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage ? storage->Open(fileName) : nullptr;
  if (!file) {
    LogPrintf(GlobalLog, "Error: Failed to open projection texture file name \"%s\".\n", fileName.c_str());
  } else {
    std::string bytes(file->GetSize(), '\0');
    // A short read shrinks the buffer, and zero bytes read means no texture is created.
    bytes.resize(file->Read(bytes.data(), static_cast<unsigned int>(bytes.size())));
    IDirect3DDevice9 *device = m_pStateManager->GetDevice();
    if (device && !bytes.empty() &&
        SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), static_cast<UINT>(bytes.size()),
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                                      D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
                                                      D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, &texture)))
      m_pStateManager->AddLoadedTextureMemory(GetTextureMemorySize(texture));
    else
      texture = nullptr;
    storage->Close(file);
  }
  // The old owned texture is released even when loading failed.
  if (m_bOwnsTexture && m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
  m_bOwnsTexture = true;
}

void CProjectionShadows::SetCamera(Camera *camera) {
  // A null camera is logged but still stored, which makes UpdateTextureMatrix and Render do
  // nothing.
  if (!camera) LogPrintf(GlobalLog, "ERROR: Trying to add NULL as camera for projection shadows\n");
  m_pCamera = camera;
}

void CProjectionShadows::SetProjectorCamera(Camera *camera) {
  if (!camera) LogPrintf(GlobalLog, "ERROR: Trying to add NULL as proj camera for projection shadows\n");
  m_pProjectorCamera = camera;
}

void CProjectionShadows::AddShadowedObject(const std::string &name) {
  // Names that resolve to no object are logged and skipped. Duplicates are kept.
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "ERROR: Trying to add NULL to shadowed objects. Object name: \"%s\"\n",
              name.c_str());
    return;
  }
  m_ShadowedObjects.push_back(object);
}

void CProjectionShadows::AddShadowedObject(GeomObject *object) {
  // Unlike the name overload, a null pointer here is ignored without logging.
  if (object) m_ShadowedObjects.push_back(object);
}

void CProjectionShadows::AddAlphaShadowedObject(const std::string &name) {
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "ERROR: Trying to add NULL to alpha shadowed objects. Object name: \"%s\"\n",
              name.c_str());
    return;
  }
  m_AlphaShadowedObjects.push_back(object);
}

bool CProjectionShadows::IsAlphaShadowed(GeomObject *object) const {
  // Linear search over the alpha-shadowed list.
  return std::find(m_AlphaShadowedObjects.begin(), m_AlphaShadowedObjects.end(), object) !=
         m_AlphaShadowedObjects.end();
}

void CProjectionShadows::UpdateTextureMatrix() {
  // Both views are refreshed first. If the viewing camera's view matrix cannot be inverted, the
  // previous texture matrix stays in place.
  if (!m_pCamera || !m_pProjectorCamera) return;
  m_pProjectorCamera->UpdateViewMatrix();
  m_pCamera->UpdateViewMatrix();
  D3DXMATRIX inverseView;
  if (!D3DXMatrixInverse(&inverseView, nullptr, &m_pCamera->GetViewMatrix())) return;
  // x and y to [0, 1] with y downwards; z kept, w divided by the stage.
  const D3DXMATRIX bias(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f,
                        0.0f, 1.0f);
  // With D3DX row vectors, the chain applies in left-to-right order: camera space to world, then
  // projector view, then projector projection, then bias. Example: the bias sends clip x=-w, x=w
  // and y=w to u=0, u=1 and v=0 after the divide by w.
  D3DXMATRIX m = inverseView * m_pProjectorCamera->GetViewMatrix();
  m = m * m_pProjectorCamera->GetProjectionMatrix();
  m_TextureMatrix = m * bias;
}

void CProjectionShadows::UpdateCamera(Camera *camera) {
  // Does nothing until ValidateDevice has succeeded. Render does not recompute the matrix, so this
  // must be called whenever a camera moves.
  if (!m_bValid) return;
  m_pCamera = camera;
  if (m_pCamera && m_pProjectorCamera) UpdateTextureMatrix();
}

// The projected texel alone, written as 2 x texel x frame; the border keeps
// everything outside the projection unchanged.
void CProjectionShadows::SetShadowPassStates(CDeviceStateManager *states) {
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
  states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
  states->SetSamplerState(0, D3DSAMP_BORDERCOLOR, kGreyBorder);
  if (IDirect3DDevice9 *device = states->GetDevice()) {
    device->SetTexture(0, m_pTexture);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
  }
  // Camera-space positions become four texture coordinates, and the stage divides them by w before
  // sampling.
  states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
  states->SetTransform(D3DTS_TEXTURE0, &m_TextureMatrix);
  // Disabling stage 1 makes stage 0 the only texture stage.
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  // DESTCOLOR with SRCCOLOR gives src·dst + dst·src, so the grey border of about 0.5 leaves pixels
  // outside the projection unchanged.
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
  states->SetRenderState(D3DRS_DEPTHBIAS, std::bit_cast<DWORD>(kShadowDepthBias));
  // Depth writes are off, so this pass leaves the depth buffer as it was.
  states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
}

// As the shadow pass, with the texel clamped to at most 0x7F (so the white
// border changes nothing) and cut by the alpha test to the opaque texels of
// the material's diffuse-alpha map.
void CProjectionShadows::SetAlphaShadowPassStates(CDeviceStateManager *states, Material *material) {
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
  states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
  states->SetSamplerState(0, D3DSAMP_BORDERCOLOR, kWhiteBorder);
  IDirect3DDevice9 *device = states->GetDevice();
  if (device) {
    device->SetTexture(0, m_pTexture);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
  }
  states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
  states->SetTransform(D3DTS_TEXTURE0, &m_TextureMatrix);
  states->SetRenderState(D3DRS_TEXTUREFACTOR, kGreyBorder);
  states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  states->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  // Stages 1 and 2 add and then subtract 0x7F with saturation. Example: a texel of 0x40 comes out
  // as 0x40, while 0xC0 saturates at 0xFF and comes out as 0xFF − 0x7F.
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  states->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
  states->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
  states->SetTextureStageState(2, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  DiffuseAlphaMap *map = material ? material->GetMaterialEffect().GetDiffuseAlphaMap() : nullptr;
  // Stage 3 keeps the colour and takes its alpha from the material's diffuse-alpha map, using that
  // map's own texture coordinates with no transform. With no material or map, it samples a null
  // texture.
  if (device) device->SetTexture(3, map ? map->GetCurrentTexture() : nullptr);
  states->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_CURRENT);
  states->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(3, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  states->SetTextureStageState(3, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, map ? map->GetTexCoordIndex() : 0);
  states->SetTextureStageState(3, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  // Disabling stage 4 ends the stage cascade.
  states->SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // Without a material, the alpha reference is left as the earlier state set it.
  if (material) states->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(material->GetAlphaRef()));
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
}

// Sets the pass states for each mesh and asks the device whether it can draw with them. Push and
// pop leave the device states as they were. A missing device fails, and an object with no meshes
// passes.
bool CProjectionShadows::ValidateObject(GeomObject *object, bool alpha) {
  IDirect3DDevice9 *device = m_pStateManager->GetDevice();
  m_pStateManager->PushStates();
  for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
    Mesh *mesh = object->GetMesh(i);
    if (alpha)
      SetAlphaShadowPassStates(m_pStateManager, mesh ? mesh->GetMaterial() : nullptr);
    else
      SetShadowPassStates(m_pStateManager);
    DWORD passes = 0;
    if (!device || FAILED(device->ValidateDevice(&passes))) {
      m_pStateManager->PopStates();
      return false;
    }
  }
  m_pStateManager->PopStates();
  return true;
}

bool CProjectionShadows::ValidateDevice() {
  // Missing cameras return false without changing m_bValid.
  if (!m_pCamera || !m_pProjectorCamera) return false;
  m_pStateManager = CDeviceStateManager::GetInstance();
  // m_bValid is set first, so the first object that fails validation turns it back to false.
  m_bValid = true;
  for (GeomObject *object : m_ShadowedObjects)
    if (!ValidateObject(object, false)) return m_bValid = false;
  for (GeomObject *object : m_AlphaShadowedObjects)
    if (!ValidateObject(object, true)) return m_bValid = false;
  // Receivers are drawn without their light maps from now on.
  for (GeomObject *object : m_ShadowedObjects)
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
      Material *material = object->GetMesh(i)->GetMaterial();
      // Light maps are removed from the receivers' materials for good. Alpha-shadowed materials
      // are left alone.
      if (material && material->IsMapPresent(MaterialEffect::SlotLight))
        material->SetMapPresent(MaterialEffect::SlotLight, false);
    }
  return true;
}

void CProjectionShadows::Render(Camera *camera) {
  if (!m_bValid) return;
  // The given camera replaces the stored one, but the texture matrix keeps whatever UpdateCamera
  // last computed.
  m_pCamera = camera;
  // Without a texture the stage would sample black: nothing is drawn.
  if (!m_pCamera || !m_pProjectorCamera || !m_pTexture) return;
  m_pStateManager = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = m_pStateManager->GetDevice();
  if (!device) return;
  m_pStateManager->PushStates();
  for (GeomObject *object : m_ShadowedObjects)
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh *mesh = object->GetMesh(i);
      Material *material = mesh->GetMaterial();
      // Without a material the mesh draws with the pass states alone.
      mesh->SetMaterial(nullptr);
      SetShadowPassStates(m_pStateManager);
      object->DrawMesh(device, i);
      mesh->SetMaterial(material);
    }
  m_pStateManager->PopStates();
}
