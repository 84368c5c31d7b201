/*
 * Every override adds to one of three public counters first, then calls the ForwardingDevice
 * method with the same arguments and returns its result, so the wrapped device gets each call in
 * the same order. Any device method not overridden, such as Clear, BeginScene or Present, passes
 * through without touching a counter. The counters only grow: whoever holds the object reads and
 * zeroes them directly, as the benchmarks do after a warm-up frame. Because the count comes before
 * the call, a call the device rejects is still counted.
 */
#pragma once
// A device that hands every call to another device and counts the draw calls,
// the primitives they draw and the state changes (every Set call and
// LightEnable) that reach it.
#include "ForwardingDevice.h"

// Construction is inherited, so a CountingDevice takes the same arguments as ForwardingDevice and
// starts with all counters at zero.
class CountingDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;

  // Adds one for each draw call of any of the four kinds, whatever its primitive count.
  unsigned long m_uDrawCalls = 0;
  // Sum of the primitive counts passed to draws: a triangle-list call drawing 12 triangles adds 12
  // here and 1 to m_uDrawCalls. It counts what was asked for, not what the device reports drawn.
  unsigned long m_uPrimitives = 0;
  // Adds one for each Set call or LightEnable call, even when the value equals the one already
  // set, so with a state cache in front it measures what the cache lets through.
  unsigned long m_uStateChanges = 0;

  // Cursor, dialog and gamma calls count as state changes just as the render states do.
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                IDirect3DSurface9 *pCursorBitmap) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetCursorProperties(XHotSpot, YHotSpot, pCursorBitmap);
  }
  // Void methods have no result to pass back, so these only count and forward.
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override {
    ++m_uStateChanges;
    ForwardingDevice::SetCursorPosition(X, Y, Flags);
  }
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetDialogBoxMode(bEnableDialogs);
  }
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP *pRamp) override {
    ++m_uStateChanges;
    ForwardingDevice::SetGammaRamp(iSwapChain, Flags, pRamp);
  }
  // Each render target or depth surface bind adds one, whatever the surface, null included.
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex,
                                            IDirect3DSurface9 *pRenderTarget) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetRenderTarget(RenderTargetIndex, pRenderTarget);
  }
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *pNewZStencil) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetDepthStencilSurface(pNewZStencil);
  }
  // Adds one per call whatever the transform slot, so setting world, view and projection adds 3.
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetTransform(State, pMatrix);
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *pViewport) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetViewport(pViewport);
  }
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *pMaterial) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetMaterial(pMaterial);
  }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9 *pLight) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetLight(Index, pLight);
  }
  // LightEnable is not a Set call but counts the same way, so switching a light on and then off
  // adds 2.
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override {
    ++m_uStateChanges;
    return ForwardingDevice::LightEnable(Index, Enable);
  }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float *pPlane) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetClipPlane(Index, pPlane);
  }
  // Render, texture-stage and sampler states each count once per single value set.
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetRenderState(State, Value);
  }
  HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *pClipStatus) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetClipStatus(pClipStatus);
  }
  // Binding or unbinding a texture on any stage adds one.
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9 *pTexture) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetTexture(Stage, pTexture);
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                 DWORD Value) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetTextureStageState(Stage, Type, Value);
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetSamplerState(Sampler, Type, Value);
  }
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY *pEntries) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetPaletteEntries(PaletteNumber, pEntries);
  }
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetCurrentTexturePalette(PaletteNumber);
  }
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *pRect) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetScissorRect(pRect);
  }
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetSoftwareVertexProcessing(bSoftware);
  }
  HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetNPatchMode(nSegments);
  }
  // Non-indexed draw: counts one call and PrimitiveCount primitives.
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                          UINT PrimitiveCount) override {
    ++m_uDrawCalls;
    m_uPrimitives += PrimitiveCount;
    return ForwardingDevice::DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
  }
  // Only primCount is added. The vertex range, base vertex and start index don't affect the
  // counts, so a call drawing 2 triangles from 1000 vertices adds 2.
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                 UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                 UINT primCount) override {
    ++m_uDrawCalls;
    m_uPrimitives += primCount;
    return ForwardingDevice::DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices,
                                                  startIndex, primCount);
  }
  // Draws from caller memory count exactly as buffer draws do; the stride and data pointer are
  // only forwarded.
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                            const void *pVertexStreamZeroData,
                                            UINT VertexStreamZeroStride) override {
    ++m_uDrawCalls;
    m_uPrimitives += PrimitiveCount;
    return ForwardingDevice::DrawPrimitiveUP(PrimitiveType, PrimitiveCount, pVertexStreamZeroData,
                                             VertexStreamZeroStride);
  }
  // The index format plays no part: 16-bit and 32-bit indexed draws count alike.
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                   UINT NumVertices, UINT PrimitiveCount,
                                                   const void *pIndexData, D3DFORMAT IndexDataFormat,
                                                   const void *pVertexStreamZeroData,
                                                   UINT VertexStreamZeroStride) override {
    ++m_uDrawCalls;
    m_uPrimitives += PrimitiveCount;
    return ForwardingDevice::DrawIndexedPrimitiveUP(PrimitiveType, MinVertexIndex, NumVertices,
                                                    PrimitiveCount, pIndexData, IndexDataFormat,
                                                    pVertexStreamZeroData, VertexStreamZeroStride);
  }
  // Declaration and FVF binds both count, so setting both before a draw adds 2.
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *pDecl) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetVertexDeclaration(pDecl);
  }
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetFVF(FVF);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *pShader) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetVertexShader(pShader);
  }
  // Constant uploads count once per call, not per register: 4 float vectors in one call add 1, and
  // the same 4 in four calls add 4.
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                     UINT Vector4fCount) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                     UINT Vector4iCount) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                     UINT BoolCount) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  // Each stream bind counts, on stream 0 and on other streams alike; the frequency setting below
  // counts separately.
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData,
                                            UINT OffsetInBytes, UINT Stride) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
  }
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetStreamSourceFreq(StreamNumber, Setting);
  }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *pIndexData) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetIndices(pIndexData);
  }
  // Pixel shader and pixel constant calls follow the vertex ones, at one per call whatever the
  // register count.
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *pShader) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetPixelShader(pShader);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                    UINT Vector4fCount) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                    UINT Vector4iCount) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                    UINT BoolCount) override {
    ++m_uStateChanges;
    return ForwardingDevice::SetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
};
