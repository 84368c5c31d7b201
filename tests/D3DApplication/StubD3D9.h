#pragma once
// Do-nothing implementations of the Direct3D 9 interfaces, for stand-ins in
// tests: every call fails with E_NOTIMPL (or returns 0) unless a stand-in
// overrides it.
#include <d3d9.h>

class StubDirect3D9 : public IDirect3D9 {
 public:
  virtual ~StubDirect3D9() = default;
  // Rejects every interface ID, IID_IUnknown included, and never writes the out pointer, so code
  // that queries a stub gets E_NOINTERFACE and keeps whatever value it stored there beforehand.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  // STDMETHODCALLTYPE matches the calling convention the d3d9.h interface declares; a mismatch
  // would stop the override from compiling. Returns the count after the increment, so the first
  // AddRef on a fresh stub returns 2.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
  // Stand-ins live on the stack or are owned by the test: never deleted here.
  ULONG STDMETHODCALLTYPE Release() override { return m_uRefs > 0 ? --m_uRefs : 0; }
  // Parameter names are commented out so the unused arguments stay unnamed, which compilers accept
  // without an unused-parameter warning. The function pointer passed in is neither called nor
  // kept.
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void * /*pInitializeFunction*/) override {
    return E_NOTIMPL;
  }
  // Reports zero adapters, so a caller that loops from 0 up to this count runs no iterations and
  // asks the stub nothing per adapter.
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return 0; }
  // Writes nothing into the identifier struct; it keeps whatever the caller put in it before the
  // call.
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT /*Adapter*/, DWORD /*Flags*/,
                                                 D3DADAPTER_IDENTIFIER9 * /*pIdentifier*/) override {
    return E_NOTIMPL;
  }
  // Zero display modes, so a loop that calls EnumAdapterModes for each index up to this count
  // never makes that call.
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT /*Adapter*/, D3DFORMAT /*Format*/) override { return 0; }
  // Fails for any mode index and leaves the mode struct unfilled.
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT /*Adapter*/, D3DFORMAT /*Format*/, UINT /*Mode*/,
                                             D3DDISPLAYMODE * /*pMode*/) override {
    return E_NOTIMPL;
  }
  // The display mode struct is left as the caller passed it.
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT /*Adapter*/, D3DDISPLAYMODE * /*pMode*/) override {
    return E_NOTIMPL;
  }
  // E_NOTIMPL is a failure HRESULT, so FAILED() is true and a caller that probes device types with
  // this call treats every combination as unsupported.
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT /*Adapter*/, D3DDEVTYPE /*DevType*/,
                                            D3DFORMAT /*AdapterFormat*/, D3DFORMAT /*BackBufferFormat*/,
                                            BOOL /*bWindowed*/) override {
    return E_NOTIMPL;
  }
  // Fails for any usage, resource type and format pair, so format probing finds nothing supported.
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/,
                                              D3DFORMAT /*AdapterFormat*/, DWORD /*Usage*/,
                                              D3DRESOURCETYPE /*RType*/, D3DFORMAT /*CheckFormat*/) override {
    return E_NOTIMPL;
  }
  // Writes no quality-level count, so a caller that reads pQualityLevels after this failure sees
  // its own starting value.
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/,
                                                       D3DFORMAT /*SurfaceFormat*/, BOOL /*Windowed*/,
                                                       D3DMULTISAMPLE_TYPE /*MultiSampleType*/,
                                                       DWORD * /*pQualityLevels*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/,
                                                   D3DFORMAT /*AdapterFormat*/,
                                                   D3DFORMAT /*RenderTargetFormat*/,
                                                   D3DFORMAT /*DepthStencilFormat*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/,
                                                        D3DFORMAT /*SourceFormat*/,
                                                        D3DFORMAT /*TargetFormat*/) override {
    return E_NOTIMPL;
  }
  // Leaves the caps struct untouched; a caller that reads caps fields after this failure reads
  // whatever it initialised them to.
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/,
                                          D3DCAPS9 * /*pCaps*/) override {
    return E_NOTIMPL;
  }
  // Returns a null HMONITOR for any adapter index.
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT /*Adapter*/) override { return 0; }
  // Writes nothing to *ppReturnedDeviceInterface. An override that hands out a stub device should
  // store its pointer there and count that reference, since a COM caller releases what it
  // receives.
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT /*Adapter*/, D3DDEVTYPE /*DeviceType*/, HWND /*hFocusWindow*/,
                                         DWORD /*BehaviorFlags*/,
                                         D3DPRESENT_PARAMETERS * /*pPresentationParameters*/,
                                         IDirect3DDevice9 ** /*ppReturnedDeviceInterface*/) override {
    return E_NOTIMPL;
  }

  // Public reference count, starting at 1 to stand for the creator's own reference. Only AddRef
  // and Release change it inside this class; because it is public, a test can also read or reset
  // it directly.
  ULONG m_uRefs = 1;
};

// Stands in for the rendering device. Because every IDirect3DDevice9 method is overridden here, a
// test type deriving from it stays concrete even if it overrides just one call, such as Present or
// Clear.
class StubDirect3DDevice9 : public IDirect3DDevice9 {
 public:
  virtual ~StubDirect3DDevice9() = default;
  // No other interface is reachable from the device through QueryInterface; the out pointer is not
  // written.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
  // Stand-ins live on the stack or are owned by the test: never deleted here.
  ULONG STDMETHODCALLTYPE Release() override { return m_uRefs > 0 ? --m_uRefs : 0; }
  // Returns E_NOTIMPL rather than D3D_OK, D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET, so code that
  // compares against those specific codes matches none of them.
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return E_NOTIMPL; }
  // Reports zero bytes of texture memory.
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return 0; }
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return E_NOTIMPL; }
  // Gives no link back to a factory object; an override can return a StubDirect3D9 here if the
  // code under test asks its device for one.
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 ** /*ppD3D9*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 * /*pCaps*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT /*iSwapChain*/, D3DDISPLAYMODE * /*pMode*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS * /*pParameters*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT /*XHotSpot*/, UINT /*YHotSpot*/,
                                                IDirect3DSurface9 * /*pCursorBitmap*/) override {
    return E_NOTIMPL;
  }
  // Returns void, so there is no result to report; the position is ignored.
  void STDMETHODCALLTYPE SetCursorPosition(int /*X*/, int /*Y*/, DWORD /*Flags*/) override {}
  // Returns FALSE whatever bShow is.
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL /*bShow*/) override { return 0; }
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS * /*pPresentationParameters*/,
                                                      IDirect3DSwapChain9 ** /*pSwapChain*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT /*iSwapChain*/,
                                         IDirect3DSwapChain9 ** /*pSwapChain*/) override {
    return E_NOTIMPL;
  }
  // Reports zero swap chains, consistent with GetSwapChain failing for every index.
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return 0; }
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS * /*pPresentationParameters*/) override {
    return E_NOTIMPL;
  }
  // Nothing is presented; overriding this is the way to count frames or inspect the rectangles a
  // caller passes.
  HRESULT STDMETHODCALLTYPE Present(const RECT * /*pSourceRect*/, const RECT * /*pDestRect*/,
                                    HWND /*hDestWindowOverride*/, const RGNDATA * /*pDirtyRegion*/) override {
    return E_NOTIMPL;
  }
  // Writes no surface pointer for any swap chain or back buffer index; an override can return a
  // StubDirect3DSurface9.
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT /*iSwapChain*/, UINT /*iBackBuffer*/,
                                          D3DBACKBUFFER_TYPE /*Type*/,
                                          IDirect3DSurface9 ** /*ppBackBuffer*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT /*iSwapChain*/,
                                            D3DRASTER_STATUS * /*pRasterStatus*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL /*bEnableDialogs*/) override { return E_NOTIMPL; }
  // The ramp is ignored and not copied, so a later GetGammaRamp cannot return it.
  void STDMETHODCALLTYPE SetGammaRamp(UINT /*iSwapChain*/, DWORD /*Flags*/,
                                      const D3DGAMMARAMP * /*pRamp*/) override {}
  // Leaves *pRamp unfilled, so the caller reads back its own buffer contents.
  void STDMETHODCALLTYPE GetGammaRamp(UINT /*iSwapChain*/, D3DGAMMARAMP * /*pRamp*/) override {}
  // Writes no texture to *ppTexture; an override can hand out a StubDirect3DTexture9 after
  // counting the reference it returns.
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT /*Width*/, UINT /*Height*/, UINT /*Levels*/, DWORD /*Usage*/,
                                          D3DFORMAT /*Format*/, D3DPOOL /*Pool*/,
                                          IDirect3DTexture9 ** /*ppTexture*/,
                                          HANDLE * /*pSharedHandle*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT /*Width*/, UINT /*Height*/, UINT /*Depth*/,
                                                UINT /*Levels*/, DWORD /*Usage*/, D3DFORMAT /*Format*/,
                                                D3DPOOL /*Pool*/,
                                                IDirect3DVolumeTexture9 ** /*ppVolumeTexture*/,
                                                HANDLE * /*pSharedHandle*/) override {
    return E_NOTIMPL;
  }
  // An override can hand out a StubDirect3DCubeTexture9 through *ppCubeTexture.
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT /*EdgeLength*/, UINT /*Levels*/, DWORD /*Usage*/,
                                              D3DFORMAT /*Format*/, D3DPOOL /*Pool*/,
                                              IDirect3DCubeTexture9 ** /*ppCubeTexture*/,
                                              HANDLE * /*pSharedHandle*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT /*Length*/, DWORD /*Usage*/, DWORD /*FVF*/,
                                               D3DPOOL /*Pool*/, IDirect3DVertexBuffer9 ** /*ppVertexBuffer*/,
                                               HANDLE * /*pSharedHandle*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT /*Length*/, DWORD /*Usage*/, D3DFORMAT /*Format*/,
                                              D3DPOOL /*Pool*/, IDirect3DIndexBuffer9 ** /*ppIndexBuffer*/,
                                              HANDLE * /*pSharedHandle*/) override {
    return E_NOTIMPL;
  }
  // Creates no surface for any size, format or multisample setting; *ppSurface is not written.
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/,
                                               D3DMULTISAMPLE_TYPE /*MultiSample*/,
                                               DWORD /*MultisampleQuality*/, BOOL /*Lockable*/,
                                               IDirect3DSurface9 ** /*ppSurface*/,
                                               HANDLE * /*pSharedHandle*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/,
                                                      D3DMULTISAMPLE_TYPE /*MultiSample*/,
                                                      DWORD /*MultisampleQuality*/, BOOL /*Discard*/,
                                                      IDirect3DSurface9 ** /*ppSurface*/,
                                                      HANDLE * /*pSharedHandle*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 * /*pSourceSurface*/,
                                          const RECT * /*pSourceRect*/,
                                          IDirect3DSurface9 * /*pDestinationSurface*/,
                                          const POINT * /*pDestPoint*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 * /*pSourceTexture*/,
                                          IDirect3DBaseTexture9 * /*pDestinationTexture*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 * /*pRenderTarget*/,
                                                IDirect3DSurface9 * /*pDestSurface*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT /*iSwapChain*/,
                                               IDirect3DSurface9 * /*pDestSurface*/) override {
    return E_NOTIMPL;
  }
  // Neither surface is read or written, whatever filter is requested.
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 * /*pSourceSurface*/, const RECT * /*pSourceRect*/,
                                        IDirect3DSurface9 * /*pDestSurface*/, const RECT * /*pDestRect*/,
                                        D3DTEXTUREFILTERTYPE /*Filter*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 * /*pSurface*/, const RECT * /*pRect*/,
                                      D3DCOLOR /*color*/) override {
    return E_NOTIMPL;
  }
  // An override can return a StubDirect3DSurface9 through *ppSurface.
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/,
                                                        D3DPOOL /*Pool*/, IDirect3DSurface9 ** /*ppSurface*/,
                                                        HANDLE * /*pSharedHandle*/) override {
    return E_NOTIMPL;
  }
  // No render target is recorded, so a later GetRenderTarget cannot return it.
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD /*RenderTargetIndex*/,
                                            IDirect3DSurface9 * /*pRenderTarget*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD /*RenderTargetIndex*/,
                                            IDirect3DSurface9 ** /*ppRenderTarget*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 * /*pNewZStencil*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 ** /*ppZStencilSurface*/) override {
    return E_NOTIMPL;
  }
  // No scene state is tracked: BeginScene and EndScene fail alike, whether or not they were called
  // in pairs.
  HRESULT STDMETHODCALLTYPE BeginScene() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndScene() override { return E_NOTIMPL; }
  // Fails for any rectangle count and flag combination; no surface is cleared.
  HRESULT STDMETHODCALLTYPE Clear(DWORD /*Count*/, const D3DRECT * /*pRects*/, DWORD /*Flags*/,
                                  D3DCOLOR /*Color*/, float /*Z*/, DWORD /*Stencil*/) override {
    return E_NOTIMPL;
  }
  // Set and Get calls here share no stored state, so GetTransform after SetTransform still fails
  // instead of returning the matrix.
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE /*State*/,
                                         const D3DMATRIX * /*pMatrix*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE /*State*/, D3DMATRIX * /*pMatrix*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE /*State*/,
                                              const D3DMATRIX * /*pMatrix*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 * /*pViewport*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 * /*pViewport*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 * /*pMaterial*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 * /*pMaterial*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD /*Index*/, const D3DLIGHT9 * /*pLight*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetLight(DWORD /*Index*/, D3DLIGHT9 * /*pLight*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD /*Index*/, BOOL /*Enable*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD /*Index*/, BOOL * /*pEnable*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD /*Index*/, const float * /*pPlane*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD /*Index*/, float * /*pPlane*/) override { return E_NOTIMPL; }
  // Nothing is recorded, so GetRenderState fails afterwards rather than echoing the value set
  // here.
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE /*State*/, DWORD /*Value*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE /*State*/, DWORD * /*pValue*/) override {
    return E_NOTIMPL;
  }
  // Writes no state block pointer, and BeginStateBlock and EndStateBlock below keep no recording
  // state either.
  HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE /*Type*/,
                                             IDirect3DStateBlock9 ** /*ppSB*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BeginStateBlock() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 ** /*ppSB*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 * /*pClipStatus*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 * /*pClipStatus*/) override { return E_NOTIMPL; }
  // *ppTexture is not written for any stage.
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD /*Stage*/, IDirect3DBaseTexture9 ** /*ppTexture*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD /*Stage*/, IDirect3DBaseTexture9 * /*pTexture*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD /*Stage*/, D3DTEXTURESTAGESTATETYPE /*Type*/,
                                                 DWORD * /*pValue*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD /*Stage*/, D3DTEXTURESTAGESTATETYPE /*Type*/,
                                                 DWORD /*Value*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD /*Sampler*/, D3DSAMPLERSTATETYPE /*Type*/,
                                            DWORD * /*pValue*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD /*Sampler*/, D3DSAMPLERSTATETYPE /*Type*/,
                                            DWORD /*Value*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD * /*pNumPasses*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT /*PaletteNumber*/,
                                              const PALETTEENTRY * /*pEntries*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT /*PaletteNumber*/, PALETTEENTRY * /*pEntries*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT /*PaletteNumber*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT * /*PaletteNumber*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT * /*pRect*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT * /*pRect*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL /*bSoftware*/) override { return E_NOTIMPL; }
  // Returns FALSE, reporting hardware vertex processing regardless of any earlier
  // SetSoftwareVertexProcessing call.
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return 0; }
  HRESULT STDMETHODCALLTYPE SetNPatchMode(float /*nSegments*/) override { return E_NOTIMPL; }
  // Returns 0.0 segments whatever SetNPatchMode was given.
  float STDMETHODCALLTYPE GetNPatchMode() override { return 0; }
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE /*PrimitiveType*/, UINT /*StartVertex*/,
                                          UINT /*PrimitiveCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE /*PrimitiveType*/, INT /*BaseVertexIndex*/,
                                                 UINT /*MinVertexIndex*/, UINT /*NumVertices*/,
                                                 UINT /*startIndex*/, UINT /*primCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE /*PrimitiveType*/, UINT /*PrimitiveCount*/,
                                            const void * /*pVertexStreamZeroData*/,
                                            UINT /*VertexStreamZeroStride*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE /*PrimitiveType*/,
                                                   UINT /*MinVertexIndex*/, UINT /*NumVertices*/,
                                                   UINT /*PrimitiveCount*/, const void * /*pIndexData*/,
                                                   D3DFORMAT /*IndexDataFormat*/,
                                                   const void * /*pVertexStreamZeroData*/,
                                                   UINT /*VertexStreamZeroStride*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ProcessVertices(UINT /*SrcStartIndex*/, UINT /*DestIndex*/, UINT /*VertexCount*/,
                                            IDirect3DVertexBuffer9 * /*pDestBuffer*/,
                                            IDirect3DVertexDeclaration9 * /*pVertexDecl*/,
                                            DWORD /*Flags*/) override {
    return E_NOTIMPL;
  }
  // Writes no declaration pointer, so SetVertexDeclaration afterwards receives whatever the caller
  // left in its variable.
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 * /*pVertexElements*/,
                                                    IDirect3DVertexDeclaration9 ** /*ppDecl*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 * /*pDecl*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 ** /*ppDecl*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD /*FVF*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD * /*pFVF*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD * /*pFunction*/,
                                               IDirect3DVertexShader9 ** /*ppShader*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 * /*pShader*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 ** /*ppShader*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT /*StartRegister*/, const float * /*pConstantData*/,
                                                     UINT /*Vector4fCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT /*StartRegister*/, float * /*pConstantData*/,
                                                     UINT /*Vector4fCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT /*StartRegister*/, const int * /*pConstantData*/,
                                                     UINT /*Vector4iCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT /*StartRegister*/, int * /*pConstantData*/,
                                                     UINT /*Vector4iCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT /*StartRegister*/, const BOOL * /*pConstantData*/,
                                                     UINT /*BoolCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT /*StartRegister*/, BOOL * /*pConstantData*/,
                                                     UINT /*BoolCount*/) override {
    return E_NOTIMPL;
  }
  // The stream binding is not stored, so GetStreamSource fails and writes none of its three out
  // pointers.
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT /*StreamNumber*/, IDirect3DVertexBuffer9 * /*pStreamData*/,
                                            UINT /*OffsetInBytes*/, UINT /*Stride*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT /*StreamNumber*/, IDirect3DVertexBuffer9 ** /*ppStreamData*/,
                                            UINT * /*pOffsetInBytes*/, UINT * /*pStride*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT /*StreamNumber*/, UINT /*Setting*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT /*StreamNumber*/, UINT * /*pSetting*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 * /*pIndexData*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 ** /*ppIndexData*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD * /*pFunction*/,
                                              IDirect3DPixelShader9 ** /*ppShader*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 * /*pShader*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 ** /*ppShader*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT /*StartRegister*/, const float * /*pConstantData*/,
                                                    UINT /*Vector4fCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT /*StartRegister*/, float * /*pConstantData*/,
                                                    UINT /*Vector4fCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT /*StartRegister*/, const int * /*pConstantData*/,
                                                    UINT /*Vector4iCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT /*StartRegister*/, int * /*pConstantData*/,
                                                    UINT /*Vector4iCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT /*StartRegister*/, const BOOL * /*pConstantData*/,
                                                    UINT /*BoolCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT /*StartRegister*/, BOOL * /*pConstantData*/,
                                                    UINT /*BoolCount*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT /*Handle*/, const float * /*pNumSegs*/,
                                          const D3DRECTPATCH_INFO * /*pRectPatchInfo*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT /*Handle*/, const float * /*pNumSegs*/,
                                         const D3DTRIPATCH_INFO * /*pTriPatchInfo*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeletePatch(UINT /*Handle*/) override { return E_NOTIMPL; }
  // Writes no query object; code that polls a query for completion must handle this failure first.
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE /*Type*/, IDirect3DQuery9 ** /*ppQuery*/) override {
    return E_NOTIMPL;
  }

  // Public reference count starting at 1; only AddRef and Release change it inside this class.
  ULONG m_uRefs = 1;
};

// Stands in for one swap chain, such as one an overridden GetSwapChain hands out. Its Present
// takes an extra dwFlags argument that the device's Present lacks.
class StubDirect3DSwapChain9 : public IDirect3DSwapChain9 {
 public:
  virtual ~StubDirect3DSwapChain9() = default;
  // Rejects every interface ID and leaves the out pointer unwritten.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
  // Stand-ins live on the stack or are owned by the test: never deleted here.
  ULONG STDMETHODCALLTYPE Release() override { return m_uRefs > 0 ? --m_uRefs : 0; }
  // Fails for any rectangles, window override, dirty region and flags.
  HRESULT STDMETHODCALLTYPE Present(const RECT * /*pSourceRect*/, const RECT * /*pDestRect*/,
                                    HWND /*hDestWindowOverride*/, const RGNDATA * /*pDirtyRegion*/,
                                    DWORD /*dwFlags*/) override {
    return E_NOTIMPL;
  }
  // The destination surface is not written.
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 * /*pDestSurface*/) override {
    return E_NOTIMPL;
  }
  // Writes no back buffer pointer for any index or buffer type.
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT /*iBackBuffer*/, D3DBACKBUFFER_TYPE /*Type*/,
                                          IDirect3DSurface9 ** /*ppBackBuffer*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS * /*pRasterStatus*/) override {
    return E_NOTIMPL;
  }
  // The mode struct keeps the caller's contents.
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE * /*pMode*/) override { return E_NOTIMPL; }
  // Gives no link back to a device; an override can return a StubDirect3DDevice9 after counting
  // the reference.
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 ** /*ppDevice*/) override { return E_NOTIMPL; }
  // The parameters struct is left as the caller passed it.
  HRESULT STDMETHODCALLTYPE
  GetPresentParameters(D3DPRESENT_PARAMETERS * /*pPresentationParameters*/) override {
    return E_NOTIMPL;
  }

  // Public reference count starting at 1; only AddRef and Release change it inside this class.
  ULONG m_uRefs = 1;
};

// Stands in for a single surface, such as a back buffer or a texture level. IDirect3DSurface9
// derives from IDirect3DResource9, so the device, private data, priority, preload and type methods
// come ahead of the surface-specific ones.
class StubDirect3DSurface9 : public IDirect3DSurface9 {
 public:
  virtual ~StubDirect3DSurface9() = default;
  // Rejects every interface ID and leaves the out pointer unwritten.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
  // Stand-ins live on the stack or are owned by the test: never deleted here.
  ULONG STDMETHODCALLTYPE Release() override { return m_uRefs > 0 ? --m_uRefs : 0; }
  // No device link is given back; *ppDevice is not written.
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 ** /*ppDevice*/) override { return E_NOTIMPL; }
  // No data is stored under the GUID, so GetPrivateData after a SetPrivateData call still fails
  // and FreePrivateData has nothing to free.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID /*refguid*/, const void * /*pData*/, DWORD /*SizeOfData*/,
                                           DWORD /*Flags*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID /*refguid*/, void * /*pData*/,
                                           DWORD * /*pSizeOfData*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID /*refguid*/) override { return E_NOTIMPL; }
  // Returns 0 as the previous priority and stores nothing, so GetPriority below also returns 0.
  DWORD STDMETHODCALLTYPE SetPriority(DWORD /*PriorityNew*/) override { return 0; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
  // Returns void and does nothing.
  void STDMETHODCALLTYPE PreLoad() override {}
  // A resource-type check on this surface sees D3DRTYPE_SURFACE.
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  // Reports no container, so code asking which texture or swap chain owns the surface gets a
  // failure and an unwritten out pointer.
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID /*riid*/, void ** /*ppContainer*/) override {
    return E_NOTIMPL;
  }
  // The description struct is not filled, so width, height and format keep the caller's values.
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC * /*pDesc*/) override { return E_NOTIMPL; }
  // Writes neither pBits nor Pitch into the locked-rect struct, so a caller must not write through
  // pBits after this failure.
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT * /*pLockedRect*/, const RECT * /*pRect*/,
                                     DWORD /*Flags*/) override {
    return E_NOTIMPL;
  }
  // No lock state is kept, so UnlockRect fails even right after a LockRect call.
  HRESULT STDMETHODCALLTYPE UnlockRect() override { return E_NOTIMPL; }
  // Writes no HDC; ReleaseDC below fails for any handle, including one the caller obtained
  // elsewhere.
  HRESULT STDMETHODCALLTYPE GetDC(HDC * /*phdc*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC /*hdc*/) override { return E_NOTIMPL; }

  // Public reference count starting at 1; only AddRef and Release change it inside this class.
  ULONG m_uRefs = 1;
};

// Stands in for a 2D texture. IDirect3DTexture9 derives from IDirect3DBaseTexture9 and
// IDirect3DResource9, so the resource, LOD, level count and mipmap generation methods come before
// the per-level access calls.
class StubDirect3DTexture9 : public IDirect3DTexture9 {
 public:
  virtual ~StubDirect3DTexture9() = default;
  // Rejects every interface ID and leaves the out pointer unwritten.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
  // Stand-ins live on the stack or are owned by the test: never deleted here.
  ULONG STDMETHODCALLTYPE Release() override { return m_uRefs > 0 ? --m_uRefs : 0; }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 ** /*ppDevice*/) override { return E_NOTIMPL; }
  // Nothing is stored, so private data set on the texture cannot be read back.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID /*refguid*/, const void * /*pData*/, DWORD /*SizeOfData*/,
                                           DWORD /*Flags*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID /*refguid*/, void * /*pData*/,
                                           DWORD * /*pSizeOfData*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID /*refguid*/) override { return E_NOTIMPL; }
  // Returns 0 as the previous priority; nothing is stored.
  DWORD STDMETHODCALLTYPE SetPriority(DWORD /*PriorityNew*/) override { return 0; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  // Returns 0 as the previous LOD and stores nothing, so GetLOD stays at 0.
  DWORD STDMETHODCALLTYPE SetLOD(DWORD /*LODNew*/) override { return 0; }
  DWORD STDMETHODCALLTYPE GetLOD() override { return 0; }
  // Reports zero mip levels, so a loop over levels from 0 up to this count makes no
  // GetSurfaceLevel or LockRect calls.
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return 0; }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE /*FilterType*/) override {
    return E_NOTIMPL;
  }
  // Reports no filter, whatever SetAutoGenFilterType was given.
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
  // Returns void; no mip levels are generated.
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT /*Level*/, D3DSURFACE_DESC * /*pDesc*/) override {
    return E_NOTIMPL;
  }
  // Writes no surface for any level; an override can return a StubDirect3DSurface9 and should
  // count that reference.
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT /*Level*/,
                                            IDirect3DSurface9 ** /*ppSurfaceLevel*/) override {
    return E_NOTIMPL;
  }
  // Fails for any level and writes nothing into the locked-rect struct.
  HRESULT STDMETHODCALLTYPE LockRect(UINT /*Level*/, D3DLOCKED_RECT * /*pLockedRect*/, const RECT * /*pRect*/,
                                     DWORD /*Flags*/) override {
    return E_NOTIMPL;
  }
  // No per-level lock is tracked, so this fails whether or not a lock was taken.
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT /*Level*/) override { return E_NOTIMPL; }
  // The dirty rectangle is not recorded.
  HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT * /*pDirtyRect*/) override { return E_NOTIMPL; }

  // Public reference count starting at 1; only AddRef and Release change it inside this class.
  ULONG m_uRefs = 1;
};

// Stands in for a cube texture. It has the same resource and base-texture methods as the 2D
// texture stub, but its level access calls also take a D3DCUBEMAP_FACES value naming one of the
// six faces.
class StubDirect3DCubeTexture9 : public IDirect3DCubeTexture9 {
 public:
  virtual ~StubDirect3DCubeTexture9() = default;
  // Rejects every interface ID and leaves the out pointer unwritten.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
  // Stand-ins live on the stack or are owned by the test: never deleted here.
  ULONG STDMETHODCALLTYPE Release() override { return m_uRefs > 0 ? --m_uRefs : 0; }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 ** /*ppDevice*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID /*refguid*/, const void * /*pData*/, DWORD /*SizeOfData*/,
                                           DWORD /*Flags*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID /*refguid*/, void * /*pData*/,
                                           DWORD * /*pSizeOfData*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID /*refguid*/) override { return E_NOTIMPL; }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD /*PriorityNew*/) override { return 0; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  // Returns 0 as the previous LOD and stores nothing.
  DWORD STDMETHODCALLTYPE SetLOD(DWORD /*LODNew*/) override { return 0; }
  DWORD STDMETHODCALLTYPE GetLOD() override { return 0; }
  // Reports zero mip levels for every face, so per-level loops run no iterations.
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return 0; }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE /*FilterType*/) override {
    return E_NOTIMPL;
  }
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT /*Level*/, D3DSURFACE_DESC * /*pDesc*/) override {
    return E_NOTIMPL;
  }
  // Writes no surface for any face and level pair; an override can return a StubDirect3DSurface9
  // here.
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/,
                                              IDirect3DSurface9 ** /*ppCubeMapSurface*/) override {
    return E_NOTIMPL;
  }
  // Fails for any face and level and writes nothing into the locked-rect struct.
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/,
                                     D3DLOCKED_RECT * /*pLockedRect*/, const RECT * /*pRect*/,
                                     DWORD /*Flags*/) override {
    return E_NOTIMPL;
  }
  // No lock is tracked per face or level, so this fails regardless of earlier LockRect calls.
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/) override {
    return E_NOTIMPL;
  }
  // The dirty rectangle is not recorded for any face.
  HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES /*FaceType*/,
                                         const RECT * /*pDirtyRect*/) override {
    return E_NOTIMPL;
  }

  // Public reference count starting at 1; only AddRef and Release change it inside this class.
  ULONG m_uRefs = 1;
};
