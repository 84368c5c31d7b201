// Screen rectangles drawn with the fixed-function pipeline.
#include <cstring>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"

namespace {

// Field order matches kQuadFVF: position with reciprocal w, diffuse colour, then one texture
// coordinate pair. The static_assert catches padding that would break the stride.
struct TQuadVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};
static_assert(sizeof(TQuadVertex) == 28, "pre-transformed, coloured, one texture set");

// Same layout as TQuadVertex without the colour, matching kRectFVF.
struct TRectVertex {
  float x, y, z, rhw;
  float u, v;
};
static_assert(sizeof(TRectVertex) == 24, "pre-transformed, one texture set");

const DWORD kQuadFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
const DWORD kRectFVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

}  // namespace

// Draws rect as two pre-transformed triangles inside a PushStates/PopStates bracket, so the
// render, stage and sampler states it changes are restored on return. The texture, FVF and shaders
// are set on the device directly and stay set afterwards.
void DXUtil::DrawScreenQuad(IDirect3DDevice9 *device, const RECT &rect, IDirect3DTexture9 *texture,
                            BYTE alpha, DWORD sourceBlend, DWORD destinationBlend, bool blendEnabled,
                            D3DCOLOR colour) {
  if (!device) return;
  // Half a texel back, so texel centres fall on pixel centres.
  const float l = rect.left - 0.5f, t = rect.top - 0.5f, r = rect.right - 0.5f, b = rect.bottom - 0.5f;
  // The triangles are clockwise: top-left, top-right, bottom-right, then top-left, bottom-right,
  // bottom-left. Texture coordinates span 0 to 1 across the rectangle.
  const TQuadVertex vertices[6] = {
      {l, t, 0.0f, 1.0f, colour, 0.0f, 0.0f}, {r, t, 0.0f, 1.0f, colour, 1.0f, 0.0f},
      {r, b, 0.0f, 1.0f, colour, 1.0f, 1.0f}, {l, t, 0.0f, 1.0f, colour, 0.0f, 0.0f},
      {r, b, 0.0f, 1.0f, colour, 1.0f, 1.0f}, {l, b, 0.0f, 1.0f, colour, 0.0f, 1.0f},
  };

  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  // Clamped addressing stops texels from the far edge wrapping in at the borders.
  cache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  cache->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // Depth test and depth writes are off, so the quad covers the scene without touching the depth
  // buffer.
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_DEPTHBIAS, 0);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, blendEnabled);
  cache->SetRenderState(D3DRS_SRCBLEND, sourceBlend);
  cache->SetRenderState(D3DRS_DESTBLEND, destinationBlend);
  cache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  // Stage 1 mixes the modulated texel with the factor's grey, weighted by the stage 0 alpha, which
  // is texture alpha times alpha/255. Grey at about one half, doubled by this blend, leaves the
  // destination nearly unchanged.
  if (sourceBlend == D3DBLEND_DESTCOLOR && destinationBlend == D3DBLEND_SRCCOLOR) {
    // Doubling modulate: the quad fades to neutral grey as its alpha falls.
    cache->SetRenderState(D3DRS_TEXTUREFACTOR, ((DWORD)alpha << 24) | 0x7F7F7F);
    cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    cache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    cache->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    cache->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    cache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  } else {
    // Colour comes straight from the texture and alpha is scaled by the factor. For example, alpha
    // 128 over an opaque texel gives about 0.5 opacity. The vertex colour is not used in this
    // branch.
    cache->SetRenderState(D3DRS_TEXTUREFACTOR, (DWORD)alpha << 24);
    cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  device->SetTexture(0, texture);
  device->SetFVF(kQuadFVF);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(TQuadVertex));
  cache->PopStates();
}

// Source-alpha blending, either added on top when additive is set or mixed over the destination by
// inverse source alpha.
void DXUtil::DrawScreenQuadBlend(IDirect3DDevice9 *device, const RECT &rect, IDirect3DTexture9 *texture,
                                 BYTE alpha, bool additive, bool blendEnabled, D3DCOLOR colour) {
  DrawScreenQuad(device, rect, texture, alpha, D3DBLEND_SRCALPHA,
                 additive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA, blendEnabled, colour);
}

// Draws the texture over a width by height rectangle starting at the screen origin, using the
// overlay states. Unlike DrawScreenQuad it does not bracket its state changes, so they remain set
// afterwards.
void DXUtil::DrwaRect(IDirect3DDevice9 *device, int width, int height, IDirect3DTexture9 *texture) {
  if (!device) return;
  // Shared buffers of their own, kept for the life of the process (made again
  // only when the managers were replaced).
  static CManagedVertexBufferPtr s_Vertices;
  static CManagedIndexBufferPtr s_Indices;
  // Both buffers are made again when either pointer is empty or either has no block. The indices
  // are written only then, while the vertices are rewritten on every call.
  if (!s_Vertices || !s_Indices || !s_Vertices->HasBlock() || !s_Indices->HasBlock()) {
    s_Vertices = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
        4 * sizeof(TRectVertex), kRectFVF, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true,
        "DXUtil::DrwaRect");
    s_Indices = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
        6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
    // A failed creation draws nothing, and creation is tried again on the next call.
    if (!s_Vertices || !s_Indices) return;
    // Corners are ordered top-left, top-right, bottom-left, bottom-right, so 0,1,2 and 1,3,2 are
    // the two triangles.
    const WORD indices[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(s_Indices->Lock(true), indices, sizeof(indices));
  }

  // The half-pixel shift puts texel centres on pixel centres, as in DrawScreenQuad. Example: width
  // 640 gives x from -0.5 to 639.5.
  const float w = width - 0.5f, h = height - 0.5f;
  const TRectVertex vertices[4] = {
      {-0.5f, -0.5f, 0.0f, 1.0f, 0.0f, 0.0f},
      {w, -0.5f, 0.0f, 1.0f, 1.0f, 0.0f},
      {-0.5f, h, 0.0f, 1.0f, 0.0f, 1.0f},
      {w, h, 0.0f, 1.0f, 1.0f, 1.0f},
  };
  std::memcpy(s_Vertices->Lock(true), vertices, sizeof(vertices));

  s_Vertices->Update();
  s_Indices->Update();
  // The stream offset and the start index come from the managed buffers rather than being zero.
  device->SetStreamSource(0, s_Vertices->GetBuffer(), s_Vertices->GetOffset(), sizeof(TRectVertex));
  device->SetIndices(s_Indices->GetBuffer());
  device->SetFVF(kRectFVF);
  device->SetVertexShader(nullptr);
  device->SetTexture(0, texture);
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);

  SetOverlayStates(D3DTA_TEXTURE);
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // SetOverlayStates leaves the texcoord index alone, so stage 0 is pointed at coordinate set 0
  // here.
  cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  cache->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  cache->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);

  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_Indices->GetStartIndex(), 2);
}

// Makes stage 0 pass source through as both colour and alpha, disables stages 1 and 2, and turns
// on source-alpha blending with alpha test, culling, depth and fog off. The changes go through the
// cache without a bracket, so a caller that wants them undone must push and pop around the call.
void DXUtil::SetOverlayStates(DWORD source) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, source);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, source);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    cache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
}
