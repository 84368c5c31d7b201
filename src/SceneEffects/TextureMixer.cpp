/*
 * Mixes two textures, layer A and layer B, into a target texture by drawing one pre-transformed
 * quad with fixed-function texture stages. SetTarget sizes the quad and viewport to the target.
 * Render validates a technique once per mix mode, scrolls both coordinate sets by their speeds and
 * the elapsed time, and redirects drawing to the target. Afterwards it restores the previous
 * target, depth surface, viewport and device state. SetStages configures each pass for both
 * validation and drawing, so what is validated is what is drawn.
 */
#include "Engine/SceneEffects/TextureMixer.h"

#include <dxerr.h>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"

namespace {

// Two triangles over the four corners, in the order BuildQuad writes them.
const WORD kQuadIndices[6] = {0, 1, 2, 2, 3, 0};
// Screen-space vertices with two colours and two coordinate sets; the Vertex fields must follow
// this order.
const DWORD kQuadFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

// Wrap correction of one coordinate: whole repetitions keep the picture.
float WrapCorrection(float largest, float smallest) {
  // Sampling uses wrap addressing, so shifting every corner by a whole 5 leaves the picture
  // unchanged while keeping scrolled coordinates bounded. For example, a largest u of 5.3 gives
  // -5.
  if (largest > 5.0f) return -5.0f;
  if (smallest < -5.0f) return 5.0f;
  return 0.0f;
}

}  // namespace

// m_pTarget starts null so that SetTarget stores it and builds the quad. The timer supplies
// Render's elapsed time.
TextureMixer::TextureMixer(IDirect3DTexture9 *layerA, IDirect3DTexture9 *layerB, IDirect3DTexture9 *target)
    : CLocalTimer(1.0f, 0.0f, GetGlobalRealTimer()),
      m_pLayerA(layerA),
      m_pLayerB(layerB),
      m_pTarget(nullptr) {
  SetTarget(target);
}

// Corners are in target pixels, and coordinates run from 0 to each layer's tiling, so a tiling of
// 2 repeats a layer twice across. Rebuilding discards any offset or scroll.
void TextureMixer::BuildQuad(UINT width, UINT height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  const float unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    m_Quad[i] = {corners[i][0],
                 corners[i][1],
                 0.0f,
                 1.0f,
                 0xFFFFFFFF,
                 0,
                 unit[i][0] * m_fTiling1,
                 unit[i][1] * m_fTiling1,
                 unit[i][0] * m_fTiling2,
                 unit[i][1] * m_fTiling2};
  }
  m_Viewport = {0, 0, width, height, 0.0f, 1.0f};
  m_bHasQuad = true;
}

void TextureMixer::SetTarget(IDirect3DTexture9 *target) {
  m_pTarget = target;
  if (!target) return;
  D3DSURFACE_DESC desc;
  if (FAILED(target->GetLevelDesc(0, &desc))) return;
  // Only a first target or a new size rebuilds the quad, so scrolling survives a switch to a
  // same-sized target. When the description cannot be read, the target is still stored with the
  // old quad.
  if (!m_bHasQuad || desc.Width != m_Viewport.Width || desc.Height != m_Viewport.Height)
    BuildQuad(desc.Width, desc.Height);
}

// Marking the technique stale makes the next Render validate again, which also retries a technique
// that was refused.
void TextureMixer::SetMixMode(unsigned mode) {
  m_uMixMode = mode;
  m_bNeedsTechnique = true;
}

// Sets an absolute offset over the tiled base coordinates, replacing whatever Render has scrolled
// so far.
void TextureMixer::SetLayer1Offset(float x, float y) {
  const float unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    m_Quad[i].u1 = unit[i][0] * m_fTiling1 + x;
    m_Quad[i].v1 = unit[i][1] * m_fTiling1 + y;
  }
}

void TextureMixer::SetLayer2Offset(float x, float y) {
  const float unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    m_Quad[i].u2 = unit[i][0] * m_fTiling2 + x;
    m_Quad[i].v2 = unit[i][1] * m_fTiling2 + y;
  }
}

// The stages of one pass of a technique: the set-up that is validated is the
// one that is drawn.
void TextureMixer::SetStages(IDirect3DDevice9 *d, int technique, int pass) {
  // The factor goes into the alpha byte of the texture factor, so 128 gives 0x80000000; techniques
  // 1, 2 and 5 use it as the weight.
  const DWORD factor = static_cast<DWORD>(m_Factor) << 24;
  d->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  for (DWORD s = 0; s < 2; ++s) {
    d->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
    d->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  // Disabling stage 2 ends the cascade after at most two stages.
  d->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  auto stage0 = [&](IDirect3DTexture9 *tex, DWORD alphaOp, DWORD alphaArg1, DWORD coord) {
    d->SetTexture(0, tex);
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, coord);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, alphaArg1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  };
  auto stage1Off = [&] {
    d->SetTexture(1, nullptr);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  };
  auto stage1 = [&](DWORD colorOp) {
    d->SetTexture(1, m_pLayerB);
    d->SetTextureStageState(1, D3DTSS_COLOROP, colorOp);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  };
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  switch (technique) {
    case 1:  // layer B blended over A by the factor
      // Stage 0 takes A's colour with the factor as alpha. BLENDFACTORALPHA then weighs B against
      // A by that alpha; without B, A is drawn alone.
      stage0(m_pLayerA, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0);
      if (m_pLayerB)
        stage1(D3DTOP_BLENDFACTORALPHA);
      else
        stage1Off();
      break;
    case 2:  // two passes: A, then B blended by the factor
    case 5:
      // Pass 0 writes A opaque. Pass 1 draws B on coordinate set 1 with the factor as alpha, and
      // the frame buffer blends it: technique 2 weighs B by the factor, technique 5 by its
      // inverse.
      if (pass == 0) {
        stage0(m_pLayerA, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0);
      } else {
        stage0(m_pLayerB, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 1);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, technique == 2 ? D3DBLEND_SRCALPHA : D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, technique == 2 ? D3DBLEND_INVSRCALPHA : D3DBLEND_SRCALPHA);
      }
      stage1Off();
      break;
    case 3:
    case 4:
      // A keeps its own alpha. Technique 3 blends B over A by A's alpha; technique 4 multiplies
      // the two and doubles the result.
      stage0(m_pLayerA, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0);
      if (m_pLayerB)
        stage1(technique == 3 ? D3DTOP_BLENDCURRENTALPHA : D3DTOP_MODULATE2X);
      else
        stage1Off();
      break;
  }
}

// Each pass is checked inside a saved state block, so validation leaves the device as it found it.
// The second pass is skipped without layer B, just as in Render.
bool TextureMixer::Validate(IDirect3DDevice9 *device, int technique) {
  const int passes = technique == 2 || technique == 5 ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    if (pass == 1 && !m_pLayerB) break;
    IDirect3DStateBlock9 *saved = nullptr;
    device->CreateStateBlock(D3DSBT_ALL, &saved);
    // Judged as drawn: by the stages, without shaders.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    SetStages(device, technique, pass);
    DWORD count = 0;
    HRESULT hr = device->ValidateDevice(&count);
    if (saved) {
      saved->Apply();
      saved->Release();
    }
    if (FAILED(hr)) {
      if (technique == 2 && pass == 0)
        LogPrintf(GlobalLog, "TextureMixer: this device doesn't support mix two textures in two stages\n");
      else
        LogPrintf(GlobalLog, "TextureMixer: ValidateDevice on tech %i failed(Error: %s)\n", technique,
                  DXGetErrorString(hr));
      return false;
    }
  }
  return true;
}

// Mode 2 wants technique 5, mode 1 wants 4, and alpha layering wants 3. Otherwise the one-pass
// blend 1 is tried before the two-pass 2. A result of 0 means none, and Render then draws nothing.
bool TextureMixer::ChooseTechnique(IDirect3DDevice9 *device) {
  int chosen = 0;
  if (m_uMixMode == 2) {
    chosen = Validate(device, 5) ? 5 : 0;
  } else if (m_uMixMode == 1) {
    chosen = Validate(device, 4) ? 4 : 0;
  } else if (m_bUseAlphaLayering) {
    chosen = Validate(device, 3) ? 3 : 0;
  } else {
    chosen = Validate(device, 1) ? 1 : Validate(device, 2) ? 2 : 0;
  }
  // A refusal is final until the mode changes: no validation (and no
  // message) every frame.
  m_bNeedsTechnique = false;
  m_iTechnique = chosen;
  return chosen != 0;
}

bool TextureMixer::Render(IDirect3DDevice9 *device) {
  if (!m_bHasQuad || !device || !m_pTarget) return false;
  if (m_bNeedsTechnique) ChooseTechnique(device);
  if (!m_iTechnique) return false;

  const float dt = static_cast<float>(GetElapsedTime());
  const float speeds[4] = {m_MoveSpeed1.x, m_MoveSpeed1.y, m_MoveSpeed2.x, m_MoveSpeed2.y};
  // Corrections come from the coordinates before this frame's step: corner 1 holds the largest u,
  // corner 3 the largest v and corner 0 the smallest of each. With u1 at 4.6 and 5.6, all four
  // corners drop by 5 before the step is added.
  const float corrections[4] = {
      WrapCorrection(m_Quad[1].u1, m_Quad[0].u1), WrapCorrection(m_Quad[3].v1, m_Quad[0].v1),
      WrapCorrection(m_Quad[1].u2, m_Quad[0].u2), WrapCorrection(m_Quad[3].v2, m_Quad[0].v2)};
  for (Vertex &v : m_Quad) {
    v.u1 += dt * speeds[0] + corrections[0];
    v.v1 += dt * speeds[1] + corrections[1];
    v.u2 += dt * speeds[2] + corrections[2];
    v.v2 += dt * speeds[3] + corrections[3];
  }

  D3DVIEWPORT9 savedViewport;
  IDirect3DSurface9 *savedTarget = nullptr, *savedDepth = nullptr, *surface = nullptr;
  device->GetViewport(&savedViewport);
  // The current target, depth surface and viewport are kept and restored after drawing, even when
  // switching to the target fails.
  if (FAILED(device->GetRenderTarget(0, &savedTarget))) {
    LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, (unsigned)__LINE__);
    return false;
  }
  device->GetDepthStencilSurface(&savedDepth);
  bool ok =
      SUCCEEDED(m_pTarget->GetSurfaceLevel(0, &surface)) && SUCCEEDED(device->SetRenderTarget(0, surface));
  if (!ok) LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, (unsigned)__LINE__);
  if (ok) {
    // The depth surface is detached and depth testing turned off, since the quad covers the whole
    // target flatly.
    device->SetDepthStencilSurface(nullptr);
    device->SetViewport(&m_Viewport);
    IDirect3DStateBlock9 *saved = nullptr;
    device->CreateStateBlock(D3DSBT_ALL, &saved);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetFVF(kQuadFvf);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // Wrap addressing lets tiled and scrolled coordinates repeat the textures.
    for (DWORD s = 0; s < 2; ++s) {
      device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
      device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    const int passes = m_iTechnique == 2 || m_iTechnique == 5 ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      if (pass == 1 && !m_pLayerB) break;
      SetStages(device, m_iTechnique, pass);
      device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kQuadIndices, D3DFMT_INDEX16, m_Quad,
                                     sizeof(Vertex));
    }
    if (saved) {
      saved->Apply();
      saved->Release();
    }
  }
  // Each Get call added a reference, so every surface obtained here is released. A failed restore
  // makes the call report failure.
  if (FAILED(device->SetRenderTarget(0, savedTarget))) {
    LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, (unsigned)__LINE__);
    ok = false;
  }
  device->SetDepthStencilSurface(savedDepth);
  device->SetViewport(&savedViewport);
  if (surface) surface->Release();
  if (savedTarget) savedTarget->Release();
  if (savedDepth) savedDepth->Release();
  return ok;
}

void TextureMixer::DrawPreview(IDirect3DDevice9 *device) {
  if (!device || !m_pTarget) return;
  const LONG width = static_cast<LONG>(m_Viewport.Width), height = static_cast<LONG>(m_Viewport.Height);
  // The preview sits 600 pixels from the left at twice the target size: a 256 by 256 target fills
  // 600 to 1112 across and 0 to 512 down.
  const RECT rect = {600, 0, 600 + 2 * width, 2 * height};
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  DXUtil::DrawScreenQuad(device, rect, m_pTarget, 255, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF);
  cache->PopStates();
}
