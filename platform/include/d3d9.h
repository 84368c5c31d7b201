/*
 * Declares the Direct3D 9 interfaces as abstract structs of pure virtual methods over IUnknown,
 * together with the result codes, interface identifiers and pointer typedefs used with them.
 * Control starts at Direct3DCreate9, whose IDirect3D9 answers questions about adapters and formats
 * and then builds an IDirect3DDevice9 through CreateDevice. The device's Create methods make
 * textures, surfaces, buffers, declarations, shaders, state blocks, queries and swap chains, and
 * each of these interfaces shown here leads back to the device through GetDevice. By COM rules, a
 * method that hands out an interface through a pointer-to-pointer gives the caller a reference to
 * Release. The order of methods in each struct is its vtable layout, so code built against this
 * header depends on that order staying as it is.
 */
#pragma once
// Direct3D 9: the object, the device and its resources, over OpenGL.
#include <windows.h>
#include "d3d9types.h"
#include "d3d9caps.h"

// The number callers pass as SDKVersion to Direct3DCreate9.
#define D3D_SDK_VERSION 32
#define DIRECT3D_VERSION 0x0900

// Adapter arguments are indices from 0 to GetAdapterCount() minus 1. This one names the first
// adapter, so it is valid whenever the count is at least 1.
#define D3DADAPTER_DEFAULT 0
// These flags go into the Flags argument of GetAdapterIdentifier. They are distinct bits and may
// be combined with OR.
#define D3DENUM_WHQL_LEVEL 0x00000002L
#define D3DENUM_NO_DRIVERVERSION 0x00000004L
// This SetPrivateData flag marks the data as an IUnknown pointer rather than a block of bytes. By
// Direct3D 9 rules the resource then holds a reference to that object until the data is freed or
// replaced.
#define D3DSPD_IUNKNOWN 0x00000001L

// Behavior flags of CreateDevice.
#define D3DCREATE_FPU_PRESERVE 0x00000002L
// Each behavior flag is a separate bit ORed into BehaviorFlags. For example,
// HARDWARE_VERTEXPROCESSING with MULTITHREADED gives 0x40 | 0x4 = 0x44.
#define D3DCREATE_MULTITHREADED 0x00000004L
#define D3DCREATE_PUREDEVICE 0x00000010L
// Direct3D 9 expects exactly one of the three vertex-processing flags. Only MIXED lets
// SetSoftwareVertexProcessing switch between software and hardware later.
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT 0x00000100L
#define D3DCREATE_ADAPTERGROUP_DEVICE 0x00000200L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT_EX 0x00000400L
#define D3DCREATE_NOWINDOWCHANGES 0x00000800L

// Result codes.
#define _FACD3D 0x876
// Builds a failure code. MAKE_HRESULT packs severity << 31, facility << 16 and the code in the low
// 16 bits, so severity 1 sets the top bit and FAILED() is true.
#define MAKE_D3DHRESULT(code) MAKE_HRESULT(1, _FACD3D, code)
// Severity 0 leaves the top bit clear, which gives a success code that SUCCEEDED() accepts even
// though it is not D3D_OK.
#define MAKE_D3DSTATUS(code) MAKE_HRESULT(0, _FACD3D, code)

#define D3D_OK S_OK
// The codes from here to DRIVERINTERNALERROR describe texture-stage and render-state combinations
// that ValidateDevice can reject.
#define D3DERR_WRONGTEXTUREFORMAT MAKE_D3DHRESULT(2072)
#define D3DERR_UNSUPPORTEDCOLOROPERATION MAKE_D3DHRESULT(2073)
#define D3DERR_UNSUPPORTEDCOLORARG MAKE_D3DHRESULT(2074)
#define D3DERR_UNSUPPORTEDALPHAOPERATION MAKE_D3DHRESULT(2075)
#define D3DERR_UNSUPPORTEDALPHAARG MAKE_D3DHRESULT(2076)
#define D3DERR_TOOMANYOPERATIONS MAKE_D3DHRESULT(2077)
#define D3DERR_CONFLICTINGTEXTUREFILTER MAKE_D3DHRESULT(2078)
#define D3DERR_UNSUPPORTEDFACTORVALUE MAKE_D3DHRESULT(2079)
#define D3DERR_CONFLICTINGRENDERSTATE MAKE_D3DHRESULT(2081)
#define D3DERR_UNSUPPORTEDTEXTUREFILTER MAKE_D3DHRESULT(2082)
#define D3DERR_CONFLICTINGTEXTUREPALETTE MAKE_D3DHRESULT(2086)
#define D3DERR_DRIVERINTERNALERROR MAKE_D3DHRESULT(2087)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151)
// TestCooperativeLevel reports DEVICELOST while the device cannot be used and DEVICENOTRESET once
// Reset may be called. Drawing resumes only after a successful Reset.
#define D3DERR_DEVICELOST MAKE_D3DHRESULT(2152)
#define D3DERR_DEVICENOTRESET MAKE_D3DHRESULT(2153)
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154)
// Its code, 380, lies outside the range of the others. 380 is 0x17C, so the value is 0x8876017C.
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380)
#define D3DERR_INVALIDDEVICE MAKE_D3DHRESULT(2155)
// 2156 is 0x86C, so this is 0x80000000 | 0x08760000 | 0x086C = 0x8876086C.
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156)
#define D3DERR_DRIVERINVALIDCALL MAKE_D3DHRESULT(2157)
// Returned by calls that are asked not to wait, such as a Lock with a do-not-wait flag, when the
// work they depend on is unfinished. It is a failure code, so callers must tell it apart from real
// errors and retry.
#define D3DERR_WASSTILLDRAWING MAKE_D3DHRESULT(540)
// A success code: 2159 is 0x86F, giving 0x0876086F. CheckDeviceFormat returns it when a format is
// usable but cannot have its mipmaps generated automatically, so callers test with SUCCEEDED()
// rather than against D3D_OK.
#define D3DOK_NOAUTOGEN MAKE_D3DSTATUS(2159)

// These are declared ahead because the interfaces refer to one another in both directions:
// CreateDevice returns a device, and each resource's GetDevice returns that device again.
struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DResource9;
struct IDirect3DBaseTexture9;
struct IDirect3DTexture9;
struct IDirect3DVolumeTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DSurface9;
struct IDirect3DVolume9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DSwapChain9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DStateBlock9;
struct IDirect3DQuery9;

// One identifier per interface, matched by QueryInterface and by the riid argument of
// IDirect3DSurface9::GetContainer.
DECLARE_GUID(IID_IDirect3D9);
DECLARE_GUID(IID_IDirect3DDevice9);
DECLARE_GUID(IID_IDirect3DResource9);
DECLARE_GUID(IID_IDirect3DBaseTexture9);
DECLARE_GUID(IID_IDirect3DTexture9);
DECLARE_GUID(IID_IDirect3DCubeTexture9);
DECLARE_GUID(IID_IDirect3DVolumeTexture9);
DECLARE_GUID(IID_IDirect3DSurface9);
DECLARE_GUID(IID_IDirect3DVolume9);
DECLARE_GUID(IID_IDirect3DVertexBuffer9);
DECLARE_GUID(IID_IDirect3DIndexBuffer9);
DECLARE_GUID(IID_IDirect3DVertexDeclaration9);
DECLARE_GUID(IID_IDirect3DSwapChain9);
DECLARE_GUID(IID_IDirect3DVertexShader9);
DECLARE_GUID(IID_IDirect3DPixelShader9);
DECLARE_GUID(IID_IDirect3DStateBlock9);
DECLARE_GUID(IID_IDirect3DQuery9);

// Works per adapter and needs no device, so callers check formats, modes and multisampling here
// before CreateDevice commits to them.
struct IDirect3D9 : public IUnknown {
  STDMETHOD(RegisterSoftwareDevice)(void *pInitializeFunction) PURE;
  STDMETHOD_(UINT, GetAdapterCount)() PURE;
  STDMETHOD(GetAdapterIdentifier)(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9 *pIdentifier) PURE;
  // Mode indices for EnumAdapterModes run from 0 to this count minus 1, for the same Format. A
  // format with no modes gives 0, which leaves no valid index.
  STDMETHOD_(UINT, GetAdapterModeCount)(UINT Adapter, D3DFORMAT Format) PURE;
  STDMETHOD(EnumAdapterModes)(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE *pMode) PURE;
  STDMETHOD(GetAdapterDisplayMode)(UINT Adapter, D3DDISPLAYMODE *pMode) PURE;
  STDMETHOD(CheckDeviceType)
  (UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
   BOOL bWindowed) PURE;
  STDMETHOD(CheckDeviceFormat)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage, D3DRESOURCETYPE RType,
   D3DFORMAT CheckFormat) PURE;
  // pQualityLevels receives a count n. The MultisampleQuality later passed to CreateRenderTarget
  // or CreateDepthStencilSurface must lie between 0 and n minus 1, so with n = 3 the highest
  // quality is 2.
  STDMETHOD(CheckDeviceMultiSampleType)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
   D3DMULTISAMPLE_TYPE MultiSampleType, DWORD *pQualityLevels) PURE;
  STDMETHOD(CheckDepthStencilMatch)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat,
   D3DFORMAT DepthStencilFormat) PURE;
  STDMETHOD(CheckDeviceFormatConversion)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat, D3DFORMAT TargetFormat) PURE;
  STDMETHOD(GetDeviceCaps)(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9 *pCaps) PURE;
  STDMETHOD_(HMONITOR, GetAdapterMonitor)(UINT Adapter) PURE;
  // On success the device comes back through ppReturnedDeviceInterface with one reference that the
  // caller releases. Its swap chain starts from pPresentationParameters.
  STDMETHOD(CreateDevice)
  (UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
   D3DPRESENT_PARAMETERS *pPresentationParameters, IDirect3DDevice9 **ppReturnedDeviceInterface) PURE;
};

struct IDirect3DDevice9 : public IUnknown {
  // Returns D3D_OK while the device is usable, D3DERR_DEVICELOST while it is not, and
  // D3DERR_DEVICENOTRESET when Reset may bring it back. Callers poll it after a lost device before
  // drawing again.
  STDMETHOD(TestCooperativeLevel)() PURE;
  STDMETHOD_(UINT, GetAvailableTextureMem)() PURE;
  STDMETHOD(EvictManagedResources)() PURE;
  STDMETHOD(GetDirect3D)(IDirect3D9 **ppD3D9) PURE;
  STDMETHOD(GetDeviceCaps)(D3DCAPS9 *pCaps) PURE;
  STDMETHOD(GetDisplayMode)(UINT iSwapChain, D3DDISPLAYMODE *pMode) PURE;
  STDMETHOD(GetCreationParameters)(D3DDEVICE_CREATION_PARAMETERS *pParameters) PURE;
  STDMETHOD(SetCursorProperties)(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9 *pCursorBitmap) PURE;
  STDMETHOD_(void, SetCursorPosition)(int X, int Y, DWORD Flags) PURE;
  STDMETHOD_(BOOL, ShowCursor)(BOOL bShow) PURE;
  STDMETHOD(CreateAdditionalSwapChain)
  (D3DPRESENT_PARAMETERS *pPresentationParameters, IDirect3DSwapChain9 **pSwapChain) PURE;
  STDMETHOD(GetSwapChain)(UINT iSwapChain, IDirect3DSwapChain9 **pSwapChain) PURE;
  STDMETHOD_(UINT, GetNumberOfSwapChains)() PURE;
  // By Direct3D 9 rules, default-pool resources, additional swap chains and back-buffer references
  // must be released before Reset succeeds. Managed resources survive it.
  STDMETHOD(Reset)(D3DPRESENT_PARAMETERS *pPresentationParameters) PURE;
  STDMETHOD(Present)
  (const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
   const RGNDATA *pDirtyRegion) PURE;
  STDMETHOD(GetBackBuffer)
  (UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9 **ppBackBuffer) PURE;
  STDMETHOD(GetRasterStatus)(UINT iSwapChain, D3DRASTER_STATUS *pRasterStatus) PURE;
  STDMETHOD(SetDialogBoxMode)(BOOL bEnableDialogs) PURE;
  STDMETHOD_(void, SetGammaRamp)(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP *pRamp) PURE;
  STDMETHOD_(void, GetGammaRamp)(UINT iSwapChain, D3DGAMMARAMP *pRamp) PURE;
  // Levels 0 asks for the full mip chain down to 1x1. A 256x64 texture then gets 9 levels (256x64,
  // 128x32, and so on to 2x1, then 1x1), one more than the log2 of its larger side.
  STDMETHOD(CreateTexture)
  (UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
   IDirect3DTexture9 **ppTexture, HANDLE *pSharedHandle) PURE;
  STDMETHOD(CreateVolumeTexture)
  (UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
   IDirect3DVolumeTexture9 **ppVolumeTexture, HANDLE *pSharedHandle) PURE;
  STDMETHOD(CreateCubeTexture)
  (UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
   IDirect3DCubeTexture9 **ppCubeTexture, HANDLE *pSharedHandle) PURE;
  STDMETHOD(CreateVertexBuffer)
  (UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9 **ppVertexBuffer,
   HANDLE *pSharedHandle) PURE;
  STDMETHOD(CreateIndexBuffer)
  (UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9 **ppIndexBuffer,
   HANDLE *pSharedHandle) PURE;
  STDMETHOD(CreateRenderTarget)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
   BOOL Lockable, IDirect3DSurface9 **ppSurface, HANDLE *pSharedHandle) PURE;
  STDMETHOD(CreateDepthStencilSurface)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
   BOOL Discard, IDirect3DSurface9 **ppSurface, HANDLE *pSharedHandle) PURE;
  STDMETHOD(UpdateSurface)
  (IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect, IDirect3DSurface9 *pDestinationSurface,
   const POINT *pDestPoint) PURE;
  // Copies the dirty regions of a system-memory texture into a default-pool texture. This is the
  // usual route for data that cannot be locked in the default pool.
  STDMETHOD(UpdateTexture)
  (IDirect3DBaseTexture9 *pSourceTexture, IDirect3DBaseTexture9 *pDestinationTexture) PURE;
  STDMETHOD(GetRenderTargetData)(IDirect3DSurface9 *pRenderTarget, IDirect3DSurface9 *pDestSurface) PURE;
  STDMETHOD(GetFrontBufferData)(UINT iSwapChain, IDirect3DSurface9 *pDestSurface) PURE;
  STDMETHOD(StretchRect)
  (IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect, IDirect3DSurface9 *pDestSurface,
   const RECT *pDestRect, D3DTEXTUREFILTERTYPE Filter) PURE;
  STDMETHOD(ColorFill)(IDirect3DSurface9 *pSurface, const RECT *pRect, D3DCOLOR color) PURE;
  STDMETHOD(CreateOffscreenPlainSurface)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9 **ppSurface,
   HANDLE *pSharedHandle) PURE;
  STDMETHOD(SetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9 *pRenderTarget) PURE;
  STDMETHOD(GetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9 **ppRenderTarget) PURE;
  STDMETHOD(SetDepthStencilSurface)(IDirect3DSurface9 *pNewZStencil) PURE;
  STDMETHOD(GetDepthStencilSurface)(IDirect3DSurface9 **ppZStencilSurface) PURE;
  // BeginScene and EndScene come in pairs, and draw calls go between them. A second BeginScene
  // before EndScene fails with D3DERR_INVALIDCALL under Direct3D 9 rules.
  STDMETHOD(BeginScene)() PURE;
  STDMETHOD(EndScene)() PURE;
  // Count 0 with null pRects clears the whole viewport. Flags choose which of the target, Z and
  // stencil are written, so Z and Stencil have no effect on buffers not named there.
  STDMETHOD(Clear)
  (DWORD Count, const D3DRECT *pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) PURE;
  STDMETHOD(SetTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) PURE;
  STDMETHOD(GetTransform)(D3DTRANSFORMSTATETYPE State, D3DMATRIX *pMatrix) PURE;
  STDMETHOD(MultiplyTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) PURE;
  STDMETHOD(SetViewport)(const D3DVIEWPORT9 *pViewport) PURE;
  STDMETHOD(GetViewport)(D3DVIEWPORT9 *pViewport) PURE;
  STDMETHOD(SetMaterial)(const D3DMATERIAL9 *pMaterial) PURE;
  STDMETHOD(GetMaterial)(D3DMATERIAL9 *pMaterial) PURE;
  STDMETHOD(SetLight)(DWORD Index, const D3DLIGHT9 *pLight) PURE;
  STDMETHOD(GetLight)(DWORD Index, D3DLIGHT9 *pLight) PURE;
  STDMETHOD(LightEnable)(DWORD Index, BOOL Enable) PURE;
  STDMETHOD(GetLightEnable)(DWORD Index, BOOL *pEnable) PURE;
  STDMETHOD(SetClipPlane)(DWORD Index, const float *pPlane) PURE;
  STDMETHOD(GetClipPlane)(DWORD Index, float *pPlane) PURE;
  STDMETHOD(SetRenderState)(D3DRENDERSTATETYPE State, DWORD Value) PURE;
  STDMETHOD(GetRenderState)(D3DRENDERSTATETYPE State, DWORD *pValue) PURE;
  STDMETHOD(CreateStateBlock)(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9 **ppSB) PURE;
  // Set calls made between BeginStateBlock and EndStateBlock are recorded into the block that
  // EndStateBlock returns. Apply replays them later.
  STDMETHOD(BeginStateBlock)() PURE;
  STDMETHOD(EndStateBlock)(IDirect3DStateBlock9 **ppSB) PURE;
  STDMETHOD(SetClipStatus)(const D3DCLIPSTATUS9 *pClipStatus) PURE;
  STDMETHOD(GetClipStatus)(D3DCLIPSTATUS9 *pClipStatus) PURE;
  STDMETHOD(GetTexture)(DWORD Stage, IDirect3DBaseTexture9 **ppTexture) PURE;
  STDMETHOD(SetTexture)(DWORD Stage, IDirect3DBaseTexture9 *pTexture) PURE;
  STDMETHOD(GetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD *pValue) PURE;
  STDMETHOD(SetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) PURE;
  STDMETHOD(GetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD *pValue) PURE;
  STDMETHOD(SetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) PURE;
  // Reports through pNumPasses how many passes the current texture-stage setup needs. When that
  // setup cannot be drawn, it returns one of the UNSUPPORTED or CONFLICTING codes above instead.
  STDMETHOD(ValidateDevice)(DWORD *pNumPasses) PURE;
  STDMETHOD(SetPaletteEntries)(UINT PaletteNumber, const PALETTEENTRY *pEntries) PURE;
  STDMETHOD(GetPaletteEntries)(UINT PaletteNumber, PALETTEENTRY *pEntries) PURE;
  STDMETHOD(SetCurrentTexturePalette)(UINT PaletteNumber) PURE;
  STDMETHOD(GetCurrentTexturePalette)(UINT *PaletteNumber) PURE;
  STDMETHOD(SetScissorRect)(const RECT *pRect) PURE;
  STDMETHOD(GetScissorRect)(RECT *pRect) PURE;
  STDMETHOD(SetSoftwareVertexProcessing)(BOOL bSoftware) PURE;
  STDMETHOD_(BOOL, GetSoftwareVertexProcessing)() PURE;
  STDMETHOD(SetNPatchMode)(float nSegments) PURE;
  STDMETHOD_(float, GetNPatchMode)() PURE;
  // PrimitiveCount counts primitives, not vertices, starting at StartVertex of the bound streams.
  // Four triangles read 12 vertices as a list but only 6 as a strip.
  STDMETHOD(DrawPrimitive)(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) PURE;
  // Each index read from startIndex onward is added to BaseVertexIndex to pick a vertex, so base
  // 100 and index 5 read vertex 105. MinVertexIndex and NumVertices bound the indices used,
  // relative to that base.
  STDMETHOD(DrawIndexedPrimitive)
  (D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
   UINT startIndex, UINT primCount) PURE;
  // Draws from the caller's memory instead of a bound stream. By Direct3D 9 rules this unbinds
  // stream 0 and the index buffer, so both must be set again before the next ordinary draw.
  STDMETHOD(DrawPrimitiveUP)
  (D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void *pVertexStreamZeroData,
   UINT VertexStreamZeroStride) PURE;
  STDMETHOD(DrawIndexedPrimitiveUP)
  (D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount,
   const void *pIndexData, D3DFORMAT IndexDataFormat, const void *pVertexStreamZeroData,
   UINT VertexStreamZeroStride) PURE;
  STDMETHOD(ProcessVertices)
  (UINT SrcStartIndex, UINT DestIndex, UINT VertexCount, IDirect3DVertexBuffer9 *pDestBuffer,
   IDirect3DVertexDeclaration9 *pVertexDecl, DWORD Flags) PURE;
  // The element array has no count argument: it ends with an end-marker element, and its length
  // comes from that marker.
  STDMETHOD(CreateVertexDeclaration)
  (const D3DVERTEXELEMENT9 *pVertexElements, IDirect3DVertexDeclaration9 **ppDecl) PURE;
  STDMETHOD(SetVertexDeclaration)(IDirect3DVertexDeclaration9 *pDecl) PURE;
  STDMETHOD(GetVertexDeclaration)(IDirect3DVertexDeclaration9 **ppDecl) PURE;
  STDMETHOD(SetFVF)(DWORD FVF) PURE;
  STDMETHOD(GetFVF)(DWORD *pFVF) PURE;
  STDMETHOD(CreateVertexShader)(const DWORD *pFunction, IDirect3DVertexShader9 **ppShader) PURE;
  STDMETHOD(SetVertexShader)(IDirect3DVertexShader9 *pShader) PURE;
  STDMETHOD(GetVertexShader)(IDirect3DVertexShader9 **ppShader) PURE;
  // Counts are in registers of four floats each. StartRegister 4 with Vector4fCount 2 writes c4
  // and c5 from 8 floats.
  STDMETHOD(SetVertexShaderConstantF)
  (UINT StartRegister, const float *pConstantData, UINT Vector4fCount) PURE;
  STDMETHOD(GetVertexShaderConstantF)(UINT StartRegister, float *pConstantData, UINT Vector4fCount) PURE;
  STDMETHOD(SetVertexShaderConstantI)(UINT StartRegister, const int *pConstantData, UINT Vector4iCount) PURE;
  STDMETHOD(GetVertexShaderConstantI)(UINT StartRegister, int *pConstantData, UINT Vector4iCount) PURE;
  STDMETHOD(SetVertexShaderConstantB)(UINT StartRegister, const BOOL *pConstantData, UINT BoolCount) PURE;
  STDMETHOD(GetVertexShaderConstantB)(UINT StartRegister, BOOL *pConstantData, UINT BoolCount) PURE;
  // Vertex n of the stream starts at OffsetInBytes + n * Stride. With offset 64 and stride 32,
  // vertex 3 lies at byte 160.
  STDMETHOD(SetStreamSource)
  (UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData, UINT OffsetInBytes, UINT Stride) PURE;
  STDMETHOD(GetStreamSource)
  (UINT StreamNumber, IDirect3DVertexBuffer9 **ppStreamData, UINT *pOffsetInBytes, UINT *pStride) PURE;
  STDMETHOD(SetStreamSourceFreq)(UINT StreamNumber, UINT Setting) PURE;
  STDMETHOD(GetStreamSourceFreq)(UINT StreamNumber, UINT *pSetting) PURE;
  STDMETHOD(SetIndices)(IDirect3DIndexBuffer9 *pIndexData) PURE;
  STDMETHOD(GetIndices)(IDirect3DIndexBuffer9 **ppIndexData) PURE;
  STDMETHOD(CreatePixelShader)(const DWORD *pFunction, IDirect3DPixelShader9 **ppShader) PURE;
  STDMETHOD(SetPixelShader)(IDirect3DPixelShader9 *pShader) PURE;
  STDMETHOD(GetPixelShader)(IDirect3DPixelShader9 **ppShader) PURE;
  STDMETHOD(SetPixelShaderConstantF)(UINT StartRegister, const float *pConstantData, UINT Vector4fCount) PURE;
  STDMETHOD(GetPixelShaderConstantF)(UINT StartRegister, float *pConstantData, UINT Vector4fCount) PURE;
  STDMETHOD(SetPixelShaderConstantI)(UINT StartRegister, const int *pConstantData, UINT Vector4iCount) PURE;
  STDMETHOD(GetPixelShaderConstantI)(UINT StartRegister, int *pConstantData, UINT Vector4iCount) PURE;
  STDMETHOD(SetPixelShaderConstantB)(UINT StartRegister, const BOOL *pConstantData, UINT BoolCount) PURE;
  STDMETHOD(GetPixelShaderConstantB)(UINT StartRegister, BOOL *pConstantData, UINT BoolCount) PURE;
  STDMETHOD(DrawRectPatch)(UINT Handle, const float *pNumSegs, const D3DRECTPATCH_INFO *pRectPatchInfo) PURE;
  STDMETHOD(DrawTriPatch)(UINT Handle, const float *pNumSegs, const D3DTRIPATCH_INFO *pTriPatchInfo) PURE;
  STDMETHOD(DeletePatch)(UINT Handle) PURE;
  // Under Direct3D 9 rules, a null ppQuery only asks whether the query type is supported.
  STDMETHOD(CreateQuery)(D3DQUERYTYPE Type, IDirect3DQuery9 **ppQuery) PURE;
};

struct IDirect3DResource9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9 **ppDevice) PURE;
  STDMETHOD(SetPrivateData)(REFGUID refguid, const void *pData, DWORD SizeOfData, DWORD Flags) PURE;
  STDMETHOD(GetPrivateData)(REFGUID refguid, void *pData, DWORD *pSizeOfData) PURE;
  STDMETHOD(FreePrivateData)(REFGUID refguid) PURE;
  // Returns the previous priority, so a caller can set a value and later restore the old one.
  // SetLOD below works the same way.
  STDMETHOD_(DWORD, SetPriority)(DWORD PriorityNew) PURE;
  STDMETHOD_(DWORD, GetPriority)() PURE;
  STDMETHOD_(void, PreLoad)() PURE;
  STDMETHOD_(D3DRESOURCETYPE, GetType)() PURE;
};

struct IDirect3DBaseTexture9 : public IDirect3DResource9 {
  STDMETHOD_(DWORD, SetLOD)(DWORD LODNew) PURE;
  STDMETHOD_(DWORD, GetLOD)() PURE;
  STDMETHOD_(DWORD, GetLevelCount)() PURE;
  STDMETHOD(SetAutoGenFilterType)(D3DTEXTUREFILTERTYPE FilterType) PURE;
  STDMETHOD_(D3DTEXTUREFILTERTYPE, GetAutoGenFilterType)() PURE;
  STDMETHOD_(void, GenerateMipSubLevels)() PURE;
};

struct IDirect3DTexture9 : public IDirect3DBaseTexture9 {
  STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC *pDesc) PURE;
  // The surface of one mip level comes back with a reference the caller must release. It stays
  // part of this texture, and GetContainer reaches the texture from it.
  STDMETHOD(GetSurfaceLevel)(UINT Level, IDirect3DSurface9 **ppSurfaceLevel) PURE;
  STDMETHOD(LockRect)(UINT Level, D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) PURE;
  STDMETHOD(UnlockRect)(UINT Level) PURE;
  STDMETHOD(AddDirtyRect)(const RECT *pDirtyRect) PURE;
};

struct IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
  STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC *pDesc) PURE;
  STDMETHOD(GetCubeMapSurface)
  (D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9 **ppCubeMapSurface) PURE;
  STDMETHOD(LockRect)
  (D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) PURE;
  STDMETHOD(UnlockRect)(D3DCUBEMAP_FACES FaceType, UINT Level) PURE;
  STDMETHOD(AddDirtyRect)(D3DCUBEMAP_FACES FaceType, const RECT *pDirtyRect) PURE;
};

struct IDirect3DSurface9 : public IDirect3DResource9 {
  STDMETHOD(GetContainer)(REFIID riid, void **ppContainer) PURE;
  STDMETHOD(GetDesc)(D3DSURFACE_DESC *pDesc) PURE;
  // A null pRect locks the whole surface. Rows are Pitch bytes apart, and Pitch can exceed width
  // times pixel size. Pixel (x, y) is therefore at pBits + y * Pitch + x * bytes per pixel: with
  // Pitch 1024 and 4-byte pixels, (3, 2) is at byte 2060. Each LockRect needs its UnlockRect
  // before the surface is used for drawing.
  STDMETHOD(LockRect)(D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) PURE;
  STDMETHOD(UnlockRect)() PURE;
  // GetDC and ReleaseDC pair the way a lock does: the surface cannot be locked or drawn with
  // between them.
  STDMETHOD(GetDC)(HDC *phdc) PURE;
  STDMETHOD(ReleaseDC)(HDC hdc) PURE;
};

struct IDirect3DVertexBuffer9 : public IDirect3DResource9 {
  // Offsets and sizes are in bytes. Passing 0 for both locks the whole buffer, and each Lock needs
  // its Unlock before drawing from the buffer.
  STDMETHOD(Lock)(UINT OffsetToLock, UINT SizeToLock, void **ppbData, DWORD Flags) PURE;
  STDMETHOD(Unlock)() PURE;
  STDMETHOD(GetDesc)(D3DVERTEXBUFFER_DESC *pDesc) PURE;
};

struct IDirect3DIndexBuffer9 : public IDirect3DResource9 {
  STDMETHOD(Lock)(UINT OffsetToLock, UINT SizeToLock, void **ppbData, DWORD Flags) PURE;
  STDMETHOD(Unlock)() PURE;
  STDMETHOD(GetDesc)(D3DINDEXBUFFER_DESC *pDesc) PURE;
};

struct IDirect3DVertexDeclaration9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9 **ppDevice) PURE;
  // With a null pElement it only stores the element count, end marker included, in *pNumElements.
  // Callers use that first call to size the array.
  STDMETHOD(GetDeclaration)(D3DVERTEXELEMENT9 *pElement, UINT *pNumElements) PURE;
};

struct IDirect3DSwapChain9 : public IUnknown {
  STDMETHOD(Present)
  (const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride, const RGNDATA *pDirtyRegion,
   DWORD dwFlags) PURE;
  STDMETHOD(GetFrontBufferData)(IDirect3DSurface9 *pDestSurface) PURE;
  STDMETHOD(GetBackBuffer)(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9 **ppBackBuffer) PURE;
  STDMETHOD(GetRasterStatus)(D3DRASTER_STATUS *pRasterStatus) PURE;
  STDMETHOD(GetDisplayMode)(D3DDISPLAYMODE *pMode) PURE;
  STDMETHOD(GetDevice)(IDirect3DDevice9 **ppDevice) PURE;
  STDMETHOD(GetPresentParameters)(D3DPRESENT_PARAMETERS *pPresentationParameters) PURE;
};

struct IDirect3DVertexShader9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9 **ppDevice) PURE;
  // With a null pData it only reports the byte size in *pSizeOfData, so the function is fetched in
  // two calls.
  STDMETHOD(GetFunction)(void *pData, UINT *pSizeOfData) PURE;
};

struct IDirect3DPixelShader9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9 **ppDevice) PURE;
  STDMETHOD(GetFunction)(void *pData, UINT *pSizeOfData) PURE;
};

// Capture refreshes the values the block holds from the current device state. Apply writes those
// values back to the device.
struct IDirect3DStateBlock9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9 **ppDevice) PURE;
  STDMETHOD(Capture)() PURE;
  STDMETHOD(Apply)() PURE;
};

struct IDirect3DQuery9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9 **ppDevice) PURE;
  STDMETHOD_(D3DQUERYTYPE, GetType)() PURE;
  STDMETHOD_(DWORD, GetDataSize)() PURE;
  // Issue marks where the measured work begins or ends. GetData then returns S_FALSE until the
  // result is ready and S_OK once the result, up to GetDataSize() bytes, is written, so callers
  // poll it.
  STDMETHOD(Issue)(DWORD dwIssueFlags) PURE;
  STDMETHOD(GetData)(void *pData, DWORD dwSize, DWORD dwGetDataFlags) PURE;
};

// The LP and P names are the same pointer type and can be used interchangeably.
typedef IDirect3D9 *LPDIRECT3D9, *PDIRECT3D9;
typedef IDirect3DDevice9 *LPDIRECT3DDEVICE9, *PDIRECT3DDEVICE9;
typedef IDirect3DResource9 *LPDIRECT3DRESOURCE9, *PDIRECT3DRESOURCE9;
typedef IDirect3DBaseTexture9 *LPDIRECT3DBASETEXTURE9, *PDIRECT3DBASETEXTURE9;
typedef IDirect3DTexture9 *LPDIRECT3DTEXTURE9, *PDIRECT3DTEXTURE9;
typedef IDirect3DCubeTexture9 *LPDIRECT3DCUBETEXTURE9, *PDIRECT3DCUBETEXTURE9;
typedef IDirect3DVolumeTexture9 *LPDIRECT3DVOLUMETEXTURE9, *PDIRECT3DVOLUMETEXTURE9;
typedef IDirect3DSurface9 *LPDIRECT3DSURFACE9, *PDIRECT3DSURFACE9;
typedef IDirect3DVertexBuffer9 *LPDIRECT3DVERTEXBUFFER9, *PDIRECT3DVERTEXBUFFER9;
typedef IDirect3DIndexBuffer9 *LPDIRECT3DINDEXBUFFER9, *PDIRECT3DINDEXBUFFER9;
typedef IDirect3DVertexDeclaration9 *LPDIRECT3DVERTEXDECLARATION9, *PDIRECT3DVERTEXDECLARATION9;
typedef IDirect3DSwapChain9 *LPDIRECT3DSWAPCHAIN9, *PDIRECT3DSWAPCHAIN9;
typedef IDirect3DVertexShader9 *LPDIRECT3DVERTEXSHADER9, *PDIRECT3DVERTEXSHADER9;
typedef IDirect3DPixelShader9 *LPDIRECT3DPIXELSHADER9, *PDIRECT3DPIXELSHADER9;
typedef IDirect3DStateBlock9 *LPDIRECT3DSTATEBLOCK9, *PDIRECT3DSTATEBLOCK9;
typedef IDirect3DQuery9 *LPDIRECT3DQUERY9, *PDIRECT3DQUERY9;

// The Direct3D object; null when no adapter can be used.
IDirect3D9 *WINAPI Direct3DCreate9(UINT SDKVersion);

// Performance markers: a named group of the GL calls between a begin and its
// end, on the context current on this thread, so that a frame capture shows
// them by name. BeginEvent returns the nesting depth after the begin (-1 when
// no group could be opened); EndEvent the depth after the end (-1 when no
// group of this thread was open).
int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName);
// Each EndEvent closes the group of the latest BeginEvent on the same thread. The sequence Begin,
// Begin, End, End returns 1, 2, 1, 0, and a third End returns -1.
int WINAPI D3DPERF_EndEvent();
