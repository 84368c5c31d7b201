// Grass drawing: shader constants, the plain, projection-shadow and
// fixed-function paths, and the per-sub-area culling.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Grass.h"
#include "Engine/SceneEffects/WindShaderConstants.h"
#include "Engine/Units/GrassController.h"
#include "Engine/Units/Surface.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Numeric.h"

namespace {

using WindShader::kSineSeries;
using WindShader::SetConstant;
using WindShader::SetTransposed;

// Returns 0 rather than infinity for a zero input, so a degenerate net size or a fog range with
// start equal to end gives a 0 constant; Reciprocal(4) is 0.25.
float Reciprocal(float x) { return x != 0.0f ? 1.0f / x : 0.0f; }

// One texture stage: colour and alpha operations with their arguments.
void Stage(CDeviceStateManager *states, DWORD stage, DWORD colourOp, DWORD colourArg1, DWORD colourArg2,
           DWORD alphaOp, DWORD alphaArg1, DWORD alphaArg2 = D3DTA_CURRENT) {
  // All six states are written on every call, so the stage keeps nothing from whatever path set it
  // earlier.
  states->SetTextureStageState(stage, D3DTSS_COLOROP, colourOp);
  states->SetTextureStageState(stage, D3DTSS_COLORARG1, colourArg1);
  states->SetTextureStageState(stage, D3DTSS_COLORARG2, colourArg2);
  states->SetTextureStageState(stage, D3DTSS_ALPHAOP, alphaOp);
  states->SetTextureStageState(stage, D3DTSS_ALPHAARG1, alphaArg1);
  states->SetTextureStageState(stage, D3DTSS_ALPHAARG2, alphaArg2);
}

// A disabled colour operation ends the Direct3D stage cascade, so this stage and every later one
// are ignored; alpha is disabled as well.
void Disable(CDeviceStateManager *states, DWORD stage) {
  states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// A map's current texture bound to a stage with its transform flags.
void BindMap(IDirect3DDevice9 *device, CDeviceStateManager *states, DWORD stage, Map *map,
             DWORD addressMode) {
  // A null map unbinds the stage's texture and zeroes its transform flags.
  device->SetTexture(stage, map ? map->GetCurrentTexture() : nullptr);
  states->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, map ? map->GetTransformFlags() : 0);
  // A nonzero addressMode overrides the map's own modes on both axes (MIRROR gives mirror on U and
  // V); 0 takes the map's U and V modes, and wrap when there is no map.
  const DWORD u = addressMode ? addressMode : (map ? map->GetAddressU() : DWORD(D3DTADDRESS_WRAP));
  const DWORD v = addressMode ? addressMode : (map ? map->GetAddressV() : DWORD(D3DTADDRESS_WRAP));
  states->SetSamplerState(stage, D3DSAMP_ADDRESSU, u);
  states->SetSamplerState(stage, D3DSAMP_ADDRESSV, v);
}

// Null when there is no material or its light slot is empty; BindMap accepts that null and unbinds
// the stage.
Map *LightMapOf(Material *material) {
  return material && material->IsMapPresent(MaterialEffect::SlotLight)
             ? material->GetMaterialEffect().GetLightMap()
             : nullptr;
}

// Same rule as LightMapOf, for the diffuse-alpha slot.
Map *DiffuseAlphaMapOf(Material *material) {
  return material && material->IsMapPresent(MaterialEffect::SlotDiffuseAlpha)
             ? material->GetMaterialEffect().GetDiffuseAlphaMap()
             : nullptr;
}

}  // namespace

// A box is rejected only when, for some plane, none of its corners lies on side 1. Boxes outside
// the frustum but straddling different planes still pass, so this is a cheap conservative test. A
// null or empty corner list always fails, and planes must hold Camera::PLANE_COUNT entries.
bool IsBoxInFrustum(const D3DXVECTOR3 *corners, size_t count, const D3DXPLANE *planes) {
  if (!corners || count == 0) return false;
  for (int p = 0; p < Camera::PLANE_COUNT; ++p) {
    bool inside = false;
    for (size_t i = 0; i < count && !inside; ++i) inside = PlanePointSide(planes[p], corners[i]) == 1;
    if (!inside) return false;
  }
  return true;
}

void GrassArea::UpdateCameraDistance(const D3DXVECTOR3 &camera) {
  m_CameraPosition = camera;
  // Without a surface object the previous m_ObjectPosition is kept.
  if (m_Params.m_pSurfaceObject) m_ObjectPosition = *m_Params.m_pSurfaceObject->GetWorldPosition();
  const D3DXVECTOR3 difference = m_ObjectPosition - camera;
  m_fCameraDistance = D3DXVec3Length(&difference);
  for (const std::unique_ptr<GrassSubArea> &sub : m_SubAreas) {
    // A sub-area's distance is to its nearest corner, not its centre. With corners at 950 and 1200
    // it gets 950, so with a draw distance of 1000 it is still drawn.
    float nearest = FLT_MAX;
    for (const D3DXVECTOR3 &corner : sub->m_Corners) {
      const D3DXVECTOR3 d = corner - camera;
      nearest = std::min(nearest, D3DXVec3Length(&d));
    }
    sub->m_fCameraDistance = nearest;
  }
}

// View and projection come from the state manager's recorded transforms, with identity where no
// slot exists. m_Params.m_pSurfaceObject is dereferenced, so it must be set. The matrices at 4, 23
// and 33 are written transposed.
void GrassArea::SetShaderConstants() {
  GeomObject *surfaceObject = m_Params.m_pSurfaceObject;
  const D3DXMATRIX &world = surfaceObject->GetWorldMatrix();
  D3DXMATRIX view, projection;
  if (D3DXMATRIX *slot = m_pStateManager->GetTransformSlot(D3DTS_VIEW))
    view = *slot;
  else
    D3DXMatrixIdentity(&view);
  if (D3DXMATRIX *slot = m_pStateManager->GetTransformSlot(D3DTS_PROJECTION))
    projection = *slot;
  else
    D3DXMatrixIdentity(&projection);
  const D3DXMATRIX worldView = world * view;
  const D3DXMATRIX worldViewProjection = worldView * projection;
  const D3DXVECTOR3 position = *surfaceObject->GetWorldPosition();

  float sizeX = 0.0f, sizeY = 0.0f, maxX = 0.0f, maxY = 0.0f, maxHeight = 0.0f;
  if (m_pSurface) {
    const RegularNet &net = m_pSurface->GetNet();
    sizeX = net.GetSizeX();
    sizeY = net.GetSizeY();
    maxX = net.GetMaxX();
    maxY = net.GetMaxY();
    if (m_pSurface->IsInitialised()) maxHeight = m_pSurface->GetMaxHeight();
  }
  const TFogParams &fog = m_Fog, &second = m_SecondFog;
  SetTransposed(m_pDevice, 4, worldViewProjection);
  // Register 20 holds the reciprocal net sizes and the height range above the object plus 1. With
  // maxHeight 50 and position.z 10, z is 41; maxHeight stays 0 until the surface is initialised.
  SetConstant(m_pDevice, 20, Reciprocal(sizeX), Reciprocal(sizeY), maxHeight - position.z + 1.0f, 0.0f);
  SetConstant(m_pDevice, 21, maxX - position.x, maxY - position.y, 0.0f, 0.0f);
  // Start, end, 1/(end-start) and density. For start 100 and end 500 the third value is 0.0025.
  SetConstant(m_pDevice, 22, fog.m_fStart, fog.m_fEnd, Reciprocal(fog.m_fEnd - fog.m_fStart), fog.m_fDensity);
  SetConstant(m_pDevice, 27, 0.0f, 0.0f, 1.0f, 0.0f);
  SetConstant(m_pDevice, 28, 0.999f, fog.m_fEnd, Reciprocal(fog.m_fEnd - fog.m_fStart), 1.0f);
  SetConstant(m_pDevice, 29, 0.999f, second.m_fEnd, Reciprocal(second.m_fEnd - second.m_fStart), 0.0f);
  // Takes the byte at shift and scales it to 0..1; shifts 16, 8 and 0 are red, green and blue of a
  // D3DCOLOR. For 0x00FF8000 that gives 1.0, about 0.502 and 0.0.
  const auto colour = [](D3DCOLOR c, int shift) { return static_cast<float>((c >> shift) & 255) / 255.0f; };
  SetConstant(m_pDevice, 30, colour(fog.m_dwColor, 16), colour(fog.m_dwColor, 8), colour(fog.m_dwColor, 0),
              1.0f);
  SetConstant(m_pDevice, 31, colour(second.m_dwColor, 16), colour(second.m_dwColor, 8),
              colour(second.m_dwColor, 0), 1.0f);
  SetConstant(m_pDevice, 32, m_CameraPosition.x, m_CameraPosition.y, m_CameraPosition.z, 1.0f);
  SetTransposed(m_pDevice, 33, world);
  SetTransposed(m_pDevice, 23, worldView);
  SetConstant(m_pDevice, 0, 0.0f, 0.5f, 1.0f, 2.0f);
  SetConstant(m_pDevice, 1, m_fTime, 0.0f, 0.0f, 0.0f);
  SetConstant(m_pDevice, 8, kSineSeries[0], kSineSeries[1], kSineSeries[2], kSineSeries[3]);
  SetConstant(m_pDevice, 10, 1.07f, 0.0f, 0.0f, 0.0f);
  SetConstant(m_pDevice, 11, m_WaveDistortX);
  SetConstant(m_pDevice, 12, m_WaveDistortY);
  SetConstant(m_pDevice, 13, m_WaveDistortZ);
  SetConstant(m_pDevice, 14, m_WaveDirX);
  SetConstant(m_pDevice, 15, m_WaveDirY);
  SetConstant(m_pDevice, 16, m_WaveSpeed);
  SetConstant(m_pDevice, 17, 4.0f, static_cast<float>(M_PI / 2), static_cast<float>(M_PI),
              static_cast<float>(2 * M_PI));
  SetConstant(m_pDevice, 18, m_LightingWaveScale);
  SetConstant(m_pDevice, 19, m_LightingScaleBias);
  // With no pixel shader, the fixed texture stages set by the callers do the pixel work.
  m_pDevice->SetPixelShader(nullptr);
  // With a draw distance of 1000, x is 0 and z and w are 1000.
  SetConstant(m_pDevice, 37, m_fMaxDrawDistance - 1000.0f, 0.001f, m_fMaxDrawDistance, m_fMaxDrawDistance);
  SetConstant(m_pDevice, 38, m_Ambient);
}

void GrassArea::SetCommonStates() {
  m_pStateManager->SetRenderState(D3DRS_LIGHTING, TRUE);
  // Without a scene, the ambient colour is black.
  m_pStateManager->SetRenderState(D3DRS_AMBIENT, m_pScene ? m_pScene->GetAmbientColor() : 0);
}

void GrassArea::Render() {
  // Nothing is drawn before creation or without a device. A pending refresh re-shows the area once
  // and is then consumed.
  if (!m_bCreated || !m_pDevice) return;
  if (m_bRefreshRequested) {
    m_bShown = true;
    m_bRefreshRequested = false;
  }
  if (!m_bShown) return;
  // The count resets only for shown areas, so a hidden area keeps its last count while a culled
  // one reports 0.
  m_iRenderedSubAreas = 0;
  if (m_bFrustumCulling) {
    m_bInView = IsBoxInFrustum(m_Corners, 8, Camera::GetFrustumPlanes());
    if (!m_bInView) return;
  }
  if (m_pController) {
    // Fog is copied from the controller every frame, so SetShaderConstants always uses the
    // controller's current values.
    m_Fog = m_pController->GetFog();
    m_SecondFog = m_pController->GetSecondFog();
  }
  m_fTime = static_cast<float>(m_WaveTimer.GetTime());
  // The projection path needs both a shadow texture and the flag; otherwise the plain path runs.
  if (m_pProjectionTexture && m_bUseProjectionShadows)
    RenderProjection();
  else
    RenderPlain();
}

void GrassArea::RenderPlain() {
  // A missing shader or declaration, including one whose load failed earlier, drops to the
  // fixed-function path.
  IDirect3DVertexShader9 *shader = m_pController ? m_pController->GetVertexShader() : nullptr;
  IDirect3DVertexDeclaration9 *declaration = m_pController ? m_pController->GetVertexDeclaration() : nullptr;
  if (!shader || !declaration) {
    RenderFixedFunction();
    return;
  }
  CDeviceStateManager *states = m_pStateManager;
  // Every state change up to PopStates is undone afterwards, so other scene objects do not inherit
  // grass settings.
  states->PushStates();
  SetCommonStates();
  if (m_pSampleMaterial) m_pSampleMaterial->Apply(m_pDevice, 0);
  // Set after the material's Apply, so it overrides stage 0. At stage 0, CURRENT is the lit
  // diffuse colour, and MODULATE4X scales texture times diffuse by four.
  Stage(states, 0, D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE);
  Map *lightmap = LightMapOf(m_pSurfaceMaterial);
  // The surface light map is mirrored and multiplied in doubled at stage 1; stage 2 ends the
  // cascade.
  BindMap(m_pDevice, states, 1, lightmap, D3DTADDRESS_MIRROR);
  Stage(states, 1, D3DTOP_MODULATE2X, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_CURRENT);
  Disable(states, 2);
  // Blending is on only for soft grass, while alpha test and depth writes are always on.
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  states->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  SetShaderConstants();
  m_pDevice->SetVertexShader(shader);
  m_pDevice->SetVertexDeclaration(declaration);
  DrawSubAreas();
  // The shader is cleared after drawing so later fixed-function draws do not inherit it.
  m_pDevice->SetVertexShader(nullptr);
  states->PopStates();
}

// The shadow shader and declaration are always required; the plain shader is needed only for two
// passes. Anything missing falls back to fixed function.
void GrassArea::RenderProjection() {
  IDirect3DVertexShader9 *plain = m_pController ? m_pController->GetVertexShader() : nullptr;
  IDirect3DVertexShader9 *shadow = m_pController ? m_pController->GetShadowVertexShader() : nullptr;
  IDirect3DVertexDeclaration9 *declaration = m_pController ? m_pController->GetVertexDeclaration() : nullptr;
  if (!shadow || !declaration || (m_bUseDoublePass && !plain)) {
    RenderFixedFunction();
    return;
  }
  CDeviceStateManager *states = m_pStateManager;
  Map *diffuse = DiffuseAlphaMapOf(m_pSampleMaterial);
  Map *lightmap = LightMapOf(m_pSurfaceMaterial);
  // The alpha reference is 0 when there is no sample material.
  const DWORD alphaRef = m_pSampleMaterial ? static_cast<DWORD>(m_pSampleMaterial->GetAlphaRef()) : 0;
  const auto setMaterial = [&]() {
    if (m_pSampleMaterial) m_pDevice->SetMaterial(&m_pSampleMaterial->GetD3DMaterial());
  };
  // This must run after SetShaderConstants, which writes register 27 itself and would otherwise
  // overwrite the shadow matrix.
  const auto shadowMatrix = [&]() { SetTransposed(m_pDevice, 27, m_ShadowProjection); };

  if (m_bUseDoublePass) {
    // Pass 1: the tufts' own colour.
    states->PushStates();
    SetCommonStates();
    SetShaderConstants();
    m_pDevice->SetVertexShader(plain);
    m_pDevice->SetVertexDeclaration(declaration);
    setMaterial();
    BindMap(m_pDevice, states, 0, diffuse, 0);
    // Pass 1 takes its colour from the diffuse map times lighting, and its alpha from the map for
    // the alpha test.
    Stage(states, 0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    Disable(states, 1);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_ALPHAREF, alphaRef);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    DrawSubAreas();
    states->PopStates();

    // Pass 2: the shadow multiplied in.
    states->PushStates();
    SetCommonStates();
    SetShaderConstants();
    shadowMatrix();
    m_pDevice->SetVertexShader(shadow);
    m_pDevice->SetVertexDeclaration(declaration);
    setMaterial();
    BindMap(m_pDevice, states, 0, lightmap, D3DTADDRESS_MIRROR);
    // Stages 0 to 2 give min(lightmap, shadow) per channel: stage 1 is max(0, L-S), and stage 2 is
    // L minus that. For L=0.8 and S=0.3 the result is 0.5 then 0.3; for L=0.4 and S=0.9 it is 0
    // then 0.4.
    Stage(states, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    m_pDevice->SetTexture(1, m_pProjectionTexture);
    // Clamping keeps UVs outside 0..1 on the edge texel instead of repeating the shadow texture.
    states->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    Stage(states, 1, D3DTOP_SUBTRACT, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    BindMap(m_pDevice, states, 2, lightmap, D3DTADDRESS_MIRROR);
    Stage(states, 2, D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    BindMap(m_pDevice, states, 3, diffuse, 0);
    // Stage 3 passes the colour on, but takes alpha from the diffuse map so tuft cut-outs still
    // alpha-test.
    Stage(states, 3, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    Disable(states, 4);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_ALPHAREF, alphaRef);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // DESTCOLOR/SRCCOLOR blending gives 2·src·dest. A shadow value of 0.5 leaves the pass-1 colour
    // unchanged, lower values darken it and higher ones brighten it.
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    DrawSubAreas();
    m_pDevice->SetVertexShader(nullptr);
    states->PopStates();
    return;
  }

  // The single pass computes the same min(lightmap, shadow), then modulates it by the diffuse map
  // at 2x and by vertex lighting at 4x.
  states->PushStates();
  SetCommonStates();
  setMaterial();
  BindMap(m_pDevice, states, 0, lightmap, D3DTADDRESS_MIRROR);
  Stage(states, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
  m_pDevice->SetTexture(1, m_pProjectionTexture);
  states->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  states->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  Stage(states, 1, D3DTOP_SUBTRACT, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
  BindMap(m_pDevice, states, 2, lightmap, D3DTADDRESS_MIRROR);
  Stage(states, 2, D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
  BindMap(m_pDevice, states, 3, diffuse, 0);
  Stage(states, 3, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
  // Stage 4 reads only CURRENT and DIFFUSE, so no texture is bound there.
  m_pDevice->SetTexture(4, nullptr);
  Stage(states, 4, D3DTOP_MODULATE4X, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_CURRENT);
  Disable(states, 5);
  states->SetRenderState(D3DRS_ALPHAREF, alphaRef);
  states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  SetShaderConstants();
  shadowMatrix();
  m_pDevice->SetVertexShader(shadow);
  m_pDevice->SetVertexDeclaration(declaration);
  DrawSubAreas();
  m_pDevice->SetVertexShader(nullptr);
  states->PopStates();
}

void GrassArea::RenderFixedFunction() {
  CDeviceStateManager *states = m_pStateManager;
  states->PushStates();
  SetCommonStates();
  if (m_pSampleMaterial) m_pSampleMaterial->Apply(m_pDevice, 0);
  // Without soft grass, blending is forced off; with it, whatever the material's Apply left stays
  // in effect.
  if (!m_bSoftGrass) states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetFVF(m_dwGrassFormat);
  const D3DXMATRIX &world = m_Params.m_pSurfaceObject->GetWorldMatrix();
  // The world matrix goes into the state manager's record and straight to the device.
  states->SetTransform(D3DTS_WORLD, &world);
  m_pDevice->SetTransform(D3DTS_WORLD, &world);
  DrawSubAreas();
  states->PopStates();
}

void GrassArea::DrawSubAreas() {
  // Stages 0 to 3 each read the texture coordinate set of the same number. This is set even when
  // the buffers are missing.
  for (DWORD stage = 0; stage < 4; ++stage)
    m_pStateManager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  const D3DXPLANE *planes = Camera::GetFrustumPlanes();
  uint32_t first = 0;
  bool bound = false;
  // Sub-areas occupy consecutive tufts in the index buffer, in m_SubAreas order, so first grows by
  // every count, drawn or not. With counts 10, 20 and 5, the third starts at tuft 30.
  for (const std::unique_ptr<GrassSubArea> &sub : m_SubAreas) {
    const uint32_t n = static_cast<uint32_t>(sub->m_iCount);
    // This uses the distance from the last UpdateCameraDistance. The test is strict, so a sub-area
    // exactly at the limit is skipped, and m_bVisible is refreshed only for sub-areas that pass
    // it.
    bool draw = m_fMaxDrawDistance > sub->m_fCameraDistance;
    if (draw && m_bFrustumCulling) {
      sub->m_bVisible = IsBoxInFrustum(sub->m_Corners, 8, planes);
      draw = sub->m_bVisible;
    }
    if (draw) {
      // The buffers are updated and bound only once a sub-area passes, and only once per call, so
      // nothing is uploaded when nothing is visible.
      if (!bound) {
        m_pIndexBuffer->Update();
        m_pVertexBuffer->Update();
        m_pDevice->SetIndices(m_pIndexBuffer->GetBuffer());
        m_pDevice->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetOffset(),
                                   m_uVertexSize);
        bound = true;
      }
      // With 6 indices per tuft, tuft 30 starts at index 180 plus the buffer's start index.
      m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uTotalVertices,
                                      first * m_uIndicesPerTuft + m_pIndexBuffer->GetStartIndex(),
                                      n * m_uTrianglesPerTuft);
      ++m_iRenderedSubAreas;
    }
    first += n;
  }
}

void GrassArea::DrawDebug() {
  CDebugInfo *debug = CDebugInfo::GetInstance();
  // Without a debug instance nothing is drawn.
  if (!debug) return;
  const D3DXCOLOR white(1, 1, 1, 1);
  if (m_pSurface && m_pSurface->IsInitialised()) m_pSurface->DrawDebug(debug);
  debug->AddBoxFromCorners(m_Corners, white);
  for (const std::unique_ptr<GrassSubArea> &sub : m_SubAreas) debug->AddBoxFromCorners(sub->m_Corners, white);
}

// Reorders the triangles inside each sub-area's index range by mean world-space distance of their
// three vertices from point. Triangles never leave their sub-area, so DrawSubAreas' offsets stay
// valid. The position must be the first 12 bytes of each vertex.
void GrassArea::SortTriangles(const D3DXVECTOR3 &point, bool farthestFirst) {
  if (!m_pIndexBuffer || !m_pVertexBuffer || m_uIndicesPerTuft == 0) return;
  uint8_t *indices = static_cast<uint8_t *>(m_pIndexBuffer->Lock(true));
  const uint8_t *vertices = static_cast<const uint8_t *>(m_pVertexBuffer->Lock(false));
  // Returns early if either lock yields null.
  if (!indices || !vertices) return;
  const D3DXMATRIX &world = m_Params.m_pSurfaceObject->GetWorldMatrix();
  // The vertex size is treated as at least 1, so a zero size cannot divide by zero.
  const uint32_t vertexCount = m_pVertexBuffer->GetSize() / std::max(m_uVertexSize, 1u);
  const auto indexAt = [&](uint32_t i) -> uint32_t {
    // An index size of 4 reads 32-bit indices; any other size is read as 16-bit.
    if (m_uIndexSize == 4) {
      uint32_t v;
      std::memcpy(&v, indices + 4 * static_cast<size_t>(i), 4);
      return v;
    }
    uint16_t v;
    std::memcpy(&v, indices + 2 * static_cast<size_t>(i), 2);
    return v;
  };
  const auto depth = [&](uint32_t index) {
    // An index past the vertex buffer counts as distance 0.
    if (index >= vertexCount) return 0.0f;
    D3DXVECTOR3 p, w;
    std::memcpy(&p, vertices + static_cast<size_t>(index) * m_uVertexSize, sizeof(p));
    D3DXVec3TransformCoord(&w, &p, &world);
    const D3DXVECTOR3 d = w - point;
    return D3DXVec3Length(&d);
  };
  const uint32_t indexCount = m_pIndexBuffer->GetSize() / std::max(m_uIndexSize, 1u);
  uint32_t first = 0;
  for (const std::unique_ptr<GrassSubArea> &sub : m_SubAreas) {
    const uint32_t begin = first * m_uIndicesPerTuft;
    const uint32_t triangles = static_cast<uint32_t>(sub->m_iCount) * m_uTrianglesPerTuft;
    first += static_cast<uint32_t>(sub->m_iCount);
    // Sorting stops at the first sub-area whose range overruns the buffer. Begin 180 with 10
    // triangles needs 210 indices.
    if (begin + 3 * triangles > indexCount) break;
    std::vector<std::pair<float, uint32_t>> order(triangles);
    for (uint32_t t = 0; t < triangles; ++t) {
      const uint32_t at = begin + 3 * t;
      // Vertex distances of 3, 6 and 9 give a depth of 6.
      order[t] = {(depth(indexAt(at)) + depth(indexAt(at + 1)) + depth(indexAt(at + 2))) / 3.0f, t};
    }
    // The sort is stable, so triangles at equal depth keep their relative order.
    std::stable_sort(order.begin(), order.end(), [farthestFirst](const auto &a, const auto &b) {
      return farthestFirst ? a.first > b.first : a.first < b.first;
    });
    const size_t bytes = 3 * static_cast<size_t>(m_uIndexSize);
    // The triangles are gathered into a scratch copy first, because writing in place would
    // overwrite triangles not yet read.
    std::vector<uint8_t> sorted(bytes * triangles);
    for (uint32_t t = 0; t < triangles; ++t)
      std::memcpy(sorted.data() + bytes * t,
                  indices + (begin + 3 * order[t].second) * static_cast<size_t>(m_uIndexSize), bytes);
    std::memcpy(indices + static_cast<size_t>(begin) * m_uIndexSize, sorted.data(), sorted.size());
  }
}
