/*
 * Implements every IDirect3DDevice9 method as one call on the wrapped device with the same
 * arguments, returning its result unchanged, except AddRef and Release, which only move a local
 * count. A subclass overrides single methods to alter what the caller gets; every method it leaves
 * alone passes straight through. The wrapper takes no reference on the real device and holds no
 * device state of its own, so the real device must outlive it and everything it hands out belongs
 * to the real device.
 */
#pragma once
// A device that passes every call on to a real one; tests derive from it to
// change what the engine sees (capabilities, failing creations) or to count
// calls, while the drawing still happens on the real device.
#include <d3d9.h>

class ForwardingDevice : public IDirect3DDevice9 {
 public:
  // The pointer is stored without AddRef and the destructor never releases it; whoever created the
  // real device keeps owning it.
  explicit ForwardingDevice(IDirect3DDevice9 *real) : m_pReal(real) {}
  virtual ~ForwardingDevice() = default;
  // Lets a test or subclass reach the device underneath, bypassing any overrides.
  IDirect3DDevice9 *Real() const { return m_pReal; }

  // Held by the test on its stack: counting only.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
    // Any interface returned, IDirect3DDevice9 included, is the real device with the real count
    // raised, not this wrapper, so calls made through it skip the overrides.
    return m_pReal->QueryInterface(riid, object);
  }
  // AddRef and Release only move m_uRefs and return the new value; the real device's count never
  // changes and nothing is freed when the count reaches zero.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_uRefs; }

  // A lost or not-reset state of the real device shows through here unchanged.
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return m_pReal->TestCooperativeLevel(); }
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return m_pReal->GetAvailableTextureMem(); }
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return m_pReal->EvictManagedResources(); }
  // Hands back the real device's IDirect3D9; per D3D9 the caller owns a reference and must release
  // it.
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 **ppD3D9) override { return m_pReal->GetDirect3D(ppD3D9); }
  // The capabilities the engine sees come from this call, so an override here is the one place to
  // change them.
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *pCaps) override { return m_pReal->GetDeviceCaps(pCaps); }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *pMode) override {
    return m_pReal->GetDisplayMode(iSwapChain, pMode);
  }
  // Describes the real device: its adapter, type, focus window and behavior flags.
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *pParameters) override {
    return m_pReal->GetCreationParameters(pParameters);
  }
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                IDirect3DSurface9 *pCursorBitmap) override {
    return m_pReal->SetCursorProperties(XHotSpot, YHotSpot, pCursorBitmap);
  }
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override {
    m_pReal->SetCursorPosition(X, Y, Flags);
  }
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override { return m_pReal->ShowCursor(bShow); }
  // The new swap chain belongs to the real device, and its own GetDevice leads there, not here.
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pPresentationParameters,
                                                      IDirect3DSwapChain9 **pSwapChain) override {
    return m_pReal->CreateAdditionalSwapChain(pPresentationParameters, pSwapChain);
  }
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **pSwapChain) override {
    return m_pReal->GetSwapChain(iSwapChain, pSwapChain);
  }
  // Counts the real device's swap chains.
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return m_pReal->GetNumberOfSwapChains(); }
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *pPresentationParameters) override {
    // Resets the real device; D3D9 still requires every default-pool resource made through the
    // wrapper to be released first, since they are the real device's.
    return m_pReal->Reset(pPresentationParameters);
  }
  HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA *pDirtyRegion) override {
    // Every frame the engine shows passes through this single call, with all four arguments
    // untouched.
    return m_pReal->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
  }
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9 **ppBackBuffer) override {
    // The surface returned carries a reference the caller must release.
    return m_pReal->GetBackBuffer(iSwapChain, iBackBuffer, Type, ppBackBuffer);
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS *pRasterStatus) override {
    // The raster status is read from the real device's swap chain.
    return m_pReal->GetRasterStatus(iSwapChain, pRasterStatus);
  }
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override {
    return m_pReal->SetDialogBoxMode(bEnableDialogs);
  }
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP *pRamp) override {
    m_pReal->SetGammaRamp(iSwapChain, Flags, pRamp);
  }
  void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP *pRamp) override {
    m_pReal->GetGammaRamp(iSwapChain, pRamp);
  }
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                          D3DPOOL Pool, IDirect3DTexture9 **ppTexture,
                                          HANDLE *pSharedHandle) override {
    // The texture is created by the real device, so its GetDevice returns the real device, not
    // this wrapper.
    return m_pReal->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                                D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DVolumeTexture9 **ppVolumeTexture,
                                                HANDLE *pSharedHandle) override {
    // Volume textures follow the same path: the HRESULT and the out pointer are exactly the real
    // call's.
    return m_pReal->CreateVolumeTexture(Width, Height, Depth, Levels, Usage, Format, Pool, ppVolumeTexture,
                                        pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                              D3DPOOL Pool, IDirect3DCubeTexture9 **ppCubeTexture,
                                              HANDLE *pSharedHandle) override {
    // Cube textures, like every creation here, land in the real device's pools.
    return m_pReal->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                               IDirect3DVertexBuffer9 **ppVertexBuffer,
                                               HANDLE *pSharedHandle) override {
    // A failing creation reaches the engine only through an override; this forwarding returns what
    // the real device returns.
    return m_pReal->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                              IDirect3DIndexBuffer9 **ppIndexBuffer,
                                              HANDLE *pSharedHandle) override {
    // The index buffer's format is passed through unchecked; validation is left to the real
    // device.
    return m_pReal->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                               D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                               BOOL Lockable, IDirect3DSurface9 **ppSurface,
                                               HANDLE *pSharedHandle) override {
    // Render targets created here can be set through SetRenderTarget on either this wrapper or the
    // real device, since both act on one device.
    return m_pReal->CreateRenderTarget(Width, Height, Format, MultiSample, MultisampleQuality, Lockable,
                                       ppSurface, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                      D3DMULTISAMPLE_TYPE MultiSample,
                                                      DWORD MultisampleQuality, BOOL Discard,
                                                      IDirect3DSurface9 **ppSurface,
                                                      HANDLE *pSharedHandle) override {
    // The depth-stencil surface is the real device's and carries the reference the caller must
    // release.
    return m_pReal->CreateDepthStencilSurface(Width, Height, Format, MultiSample, MultisampleQuality, Discard,
                                              ppSurface, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect,
                                          IDirect3DSurface9 *pDestinationSurface,
                                          const POINT *pDestPoint) override {
    // Both surfaces must belong to the real device; every surface created through this wrapper
    // does.
    return m_pReal->UpdateSurface(pSourceSurface, pSourceRect, pDestinationSurface, pDestPoint);
  }
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *pSourceTexture,
                                          IDirect3DBaseTexture9 *pDestinationTexture) override {
    // Copies between textures created by the real device.
    return m_pReal->UpdateTexture(pSourceTexture, pDestinationTexture);
  }
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *pRenderTarget,
                                                IDirect3DSurface9 *pDestSurface) override {
    // The read-back happens entirely on the real device.
    return m_pReal->GetRenderTargetData(pRenderTarget, pDestSurface);
  }
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9 *pDestSurface) override {
    // Copies the real device's front buffer into the given surface.
    return m_pReal->GetFrontBufferData(iSwapChain, pDestSurface);
  }
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect,
                                        IDirect3DSurface9 *pDestSurface, const RECT *pDestRect,
                                        D3DTEXTUREFILTERTYPE Filter) override {
    // The filter goes through unchanged; the real device decides whether it supports it.
    return m_pReal->StretchRect(pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter);
  }
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *pSurface, const RECT *pRect,
                                      D3DCOLOR color) override {
    // Fills on the real device.
    return m_pReal->ColorFill(pSurface, pRect, color);
  }
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                        D3DPOOL Pool, IDirect3DSurface9 **ppSurface,
                                                        HANDLE *pSharedHandle) override {
    // Offscreen surfaces come from the real device like every other creation here.
    return m_pReal->CreateOffscreenPlainSurface(Width, Height, Format, Pool, ppSurface, pSharedHandle);
  }
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex,
                                            IDirect3DSurface9 *pRenderTarget) override {
    // The binding is stored in the real device, so GetRenderTarget sees it whether it was set here
    // or through Real().
    return m_pReal->SetRenderTarget(RenderTargetIndex, pRenderTarget);
  }
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex,
                                            IDirect3DSurface9 **ppRenderTarget) override {
    // Returns a surface with a raised reference, to be released by the caller.
    return m_pReal->GetRenderTarget(RenderTargetIndex, ppRenderTarget);
  }
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *pNewZStencil) override {
    // The depth-stencil binding also lives only in the real device.
    return m_pReal->SetDepthStencilSurface(pNewZStencil);
  }
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **ppZStencilSurface) override {
    return m_pReal->GetDepthStencilSurface(ppZStencilSurface);
  }
  // Scene brackets are tracked by the real device; calling BeginScene twice fails there, not here.
  HRESULT STDMETHODCALLTYPE BeginScene() override { return m_pReal->BeginScene(); }
  HRESULT STDMETHODCALLTYPE EndScene() override { return m_pReal->EndScene(); }
  HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT *pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                  DWORD Stencil) override {
    // All six arguments go through as given.
    return m_pReal->Clear(Count, pRects, Flags, Color, Z, Stencil);
  }
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) override {
    // The wrapper keeps no transform of its own; each Get reads back what the real device holds.
    return m_pReal->SetTransform(State, pMatrix);
  }
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX *pMatrix) override {
    return m_pReal->GetTransform(State, pMatrix);
  }
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State,
                                              const D3DMATRIX *pMatrix) override {
    // The multiplication is done by the real device on its stored matrix.
    return m_pReal->MultiplyTransform(State, pMatrix);
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *pViewport) override {
    // The viewport lives in the real device, as does every other piece of state set through this
    // wrapper.
    return m_pReal->SetViewport(pViewport);
  }
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *pViewport) override {
    return m_pReal->GetViewport(pViewport);
  }
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *pMaterial) override {
    // Fixed-function material state, forwarded unchanged.
    return m_pReal->SetMaterial(pMaterial);
  }
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *pMaterial) override {
    return m_pReal->GetMaterial(pMaterial);
  }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9 *pLight) override {
    // Lights are indexed by the real device; an unset index returns whatever the real device
    // returns.
    return m_pReal->SetLight(Index, pLight);
  }
  HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9 *pLight) override {
    return m_pReal->GetLight(Index, pLight);
  }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override {
    // Enabling an index is forwarded as given.
    return m_pReal->LightEnable(Index, Enable);
  }
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL *pEnable) override {
    return m_pReal->GetLightEnable(Index, pEnable);
  }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float *pPlane) override {
    // Clip planes are stored per index in the real device.
    return m_pReal->SetClipPlane(Index, pPlane);
  }
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float *pPlane) override {
    return m_pReal->GetClipPlane(Index, pPlane);
  }
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
    // Every render-state change passes through here, so counting state changes means overriding
    // this one method.
    return m_pReal->SetRenderState(State, Value);
  }
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD *pValue) override {
    return m_pReal->GetRenderState(State, pValue);
  }
  HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9 **ppSB) override {
    // A state block records the real device's state, which also holds everything set through this
    // wrapper.
    return m_pReal->CreateStateBlock(Type, ppSB);
  }
  HRESULT STDMETHODCALLTYPE BeginStateBlock() override { return m_pReal->BeginStateBlock(); }
  // Ends recording on the real device and returns its block.
  HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 **ppSB) override {
    return m_pReal->EndStateBlock(ppSB);
  }
  HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *pClipStatus) override {
    // Clip status is read and written on the real device.
    return m_pReal->SetClipStatus(pClipStatus);
  }
  HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 *pClipStatus) override {
    return m_pReal->GetClipStatus(pClipStatus);
  }
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9 **ppTexture) override {
    // The texture returned carries a raised reference for the caller to release.
    return m_pReal->GetTexture(Stage, ppTexture);
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9 *pTexture) override {
    // Binds on the real device; a texture created through this wrapper is already the real
    // device's.
    return m_pReal->SetTexture(Stage, pTexture);
  }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                 DWORD *pValue) override {
    // Texture stage states go straight to the real device.
    return m_pReal->GetTextureStageState(Stage, Type, pValue);
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                 DWORD Value) override {
    return m_pReal->SetTextureStageState(Stage, Type, Value);
  }
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD *pValue) override {
    return m_pReal->GetSamplerState(Sampler, Type, pValue);
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override {
    // Sampler state, like texture stage state, is kept only in the real device.
    return m_pReal->SetSamplerState(Sampler, Type, Value);
  }
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *pNumPasses) override {
    // Reports the real device's pass count for the current state.
    return m_pReal->ValidateDevice(pNumPasses);
  }
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY *pEntries) override {
    // Palette entries are stored in the real device.
    return m_pReal->SetPaletteEntries(PaletteNumber, pEntries);
  }
  HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY *pEntries) override {
    return m_pReal->GetPaletteEntries(PaletteNumber, pEntries);
  }
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override {
    // The current palette number is set on the real device.
    return m_pReal->SetCurrentTexturePalette(PaletteNumber);
  }
  HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *PaletteNumber) override {
    return m_pReal->GetCurrentTexturePalette(PaletteNumber);
  }
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *pRect) override {
    // The scissor rectangle is set on the real device.
    return m_pReal->SetScissorRect(pRect);
  }
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT *pRect) override { return m_pReal->GetScissorRect(pRect); }
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override {
    // Switches vertex processing on the real device, which decides whether its creation flags
    // allow it.
    return m_pReal->SetSoftwareVertexProcessing(bSoftware);
  }
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override {
    return m_pReal->GetSoftwareVertexProcessing();
  }
  HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override {
    // The segment count goes through as a float, unchanged.
    return m_pReal->SetNPatchMode(nSegments);
  }
  float STDMETHODCALLTYPE GetNPatchMode() override { return m_pReal->GetNPatchMode(); }
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                          UINT PrimitiveCount) override {
    // Draw calls go to the real device, so the drawing is what a device without the wrapper would
    // produce.
    return m_pReal->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                 UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                 UINT primCount) override {
    // All six arguments pass through in the same order.
    return m_pReal->DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices,
                                         startIndex, primCount);
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                            const void *pVertexStreamZeroData,
                                            UINT VertexStreamZeroStride) override {
    // The vertex data is read by the real device during the call; the pointer need not outlive it.
    return m_pReal->DrawPrimitiveUP(PrimitiveType, PrimitiveCount, pVertexStreamZeroData,
                                    VertexStreamZeroStride);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                   UINT NumVertices, UINT PrimitiveCount,
                                                   const void *pIndexData, D3DFORMAT IndexDataFormat,
                                                   const void *pVertexStreamZeroData,
                                                   UINT VertexStreamZeroStride) override {
    // Index and vertex pointers are likewise only read while the call runs.
    return m_pReal->DrawIndexedPrimitiveUP(PrimitiveType, MinVertexIndex, NumVertices, PrimitiveCount,
                                           pIndexData, IndexDataFormat, pVertexStreamZeroData,
                                           VertexStreamZeroStride);
  }
  HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                            IDirect3DVertexBuffer9 *pDestBuffer,
                                            IDirect3DVertexDeclaration9 *pVertexDecl, DWORD Flags) override {
    // Processes into a buffer owned by the real device.
    return m_pReal->ProcessVertices(SrcStartIndex, DestIndex, VertexCount, pDestBuffer, pVertexDecl, Flags);
  }
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *pVertexElements,
                                                    IDirect3DVertexDeclaration9 **ppDecl) override {
    // The declaration belongs to the real device.
    return m_pReal->CreateVertexDeclaration(pVertexElements, ppDecl);
  }
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *pDecl) override {
    // Setting a declaration through this wrapper replaces the real device's current one, just as
    // SetFVF does.
    return m_pReal->SetVertexDeclaration(pDecl);
  }
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 **ppDecl) override {
    return m_pReal->GetVertexDeclaration(ppDecl);
  }
  // The FVF is set and read on the real device.
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override { return m_pReal->SetFVF(FVF); }
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD *pFVF) override { return m_pReal->GetFVF(pFVF); }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *pFunction,
                                               IDirect3DVertexShader9 **ppShader) override {
    // Shaders are created from the bytecode by the real device.
    return m_pReal->CreateVertexShader(pFunction, ppShader);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *pShader) override {
    // Binds on the real device.
    return m_pReal->SetVertexShader(pShader);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 **ppShader) override {
    return m_pReal->GetVertexShader(ppShader);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                     UINT Vector4fCount) override {
    // Float constants are stored in the real device's registers.
    return m_pReal->SetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float *pConstantData,
                                                     UINT Vector4fCount) override {
    return m_pReal->GetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                     UINT Vector4iCount) override {
    // Integer constants, like float ones, are stored only in the real device.
    return m_pReal->SetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int *pConstantData,
                                                     UINT Vector4iCount) override {
    return m_pReal->GetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                     UINT BoolCount) override {
    // Boolean constants are forwarded with their count unchanged.
    return m_pReal->SetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL *pConstantData,
                                                     UINT BoolCount) override {
    return m_pReal->GetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData,
                                            UINT OffsetInBytes, UINT Stride) override {
    // Stream bindings are kept by the real device.
    return m_pReal->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
  }
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 **ppStreamData,
                                            UINT *pOffsetInBytes, UINT *pStride) override {
    // Returns the real device's buffer with a raised reference for the caller to release.
    return m_pReal->GetStreamSource(StreamNumber, ppStreamData, pOffsetInBytes, pStride);
  }
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override {
    // The frequency setting goes to the real device as given.
    return m_pReal->SetStreamSourceFreq(StreamNumber, Setting);
  }
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT *pSetting) override {
    return m_pReal->GetStreamSourceFreq(StreamNumber, pSetting);
  }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *pIndexData) override {
    // The index buffer is bound on the real device.
    return m_pReal->SetIndices(pIndexData);
  }
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 **ppIndexData) override {
    return m_pReal->GetIndices(ppIndexData);
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *pFunction,
                                              IDirect3DPixelShader9 **ppShader) override {
    // Pixel shaders are created by the real device like every other object here.
    return m_pReal->CreatePixelShader(pFunction, ppShader);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *pShader) override {
    return m_pReal->SetPixelShader(pShader);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 **ppShader) override {
    return m_pReal->GetPixelShader(ppShader);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                    UINT Vector4fCount) override {
    // Pixel shader constants follow the same forwarding as vertex shader constants.
    return m_pReal->SetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float *pConstantData,
                                                    UINT Vector4fCount) override {
    return m_pReal->GetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                    UINT Vector4iCount) override {
    return m_pReal->SetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int *pConstantData,
                                                    UINT Vector4iCount) override {
    return m_pReal->GetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                    UINT BoolCount) override {
    return m_pReal->SetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL *pConstantData,
                                                    UINT BoolCount) override {
    return m_pReal->GetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
  }
  HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT Handle, const float *pNumSegs,
                                          const D3DRECTPATCH_INFO *pRectPatchInfo) override {
    // Patch handles belong to the real device.
    return m_pReal->DrawRectPatch(Handle, pNumSegs, pRectPatchInfo);
  }
  HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT Handle, const float *pNumSegs,
                                         const D3DTRIPATCH_INFO *pTriPatchInfo) override {
    return m_pReal->DrawTriPatch(Handle, pNumSegs, pTriPatchInfo);
  }
  // Deletes the patch handle on the real device.
  HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override { return m_pReal->DeletePatch(Handle); }
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9 **ppQuery) override {
    // Queries are issued on the real device, so their results report its work.
    return m_pReal->CreateQuery(Type, ppQuery);
  }

 protected:
  // Protected so an override can still reach the real device for the part it does not change.
  IDirect3DDevice9 *m_pReal;
  // Starts at 1 for the one holder the test keeps on its stack.
  ULONG m_uRefs = 1;
};
