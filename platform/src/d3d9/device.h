/*
 * Declares the Direct3D 9 device that runs on a GL context. Calls made through the
 * IDirect3DDevice9 methods are kept in fields such as m_state, the bound textures, the streams and
 * the shader constants, and dirty bits and version counters record what changed. At draw time the
 * private draw path turns that kept state into GL calls. It compares against the GLShadow copy of
 * fixed-function state and against the vertex-input and binding shadows, so only differences reach
 * GL. Resources and helpers reach the device through the layer-internal methods, which drop those
 * cached bindings whenever GL is changed outside the draw path. The DeviceChild members and the
 * shader classes come after Device because they need its complete definition.
 */
#pragma once
// IDirect3DDevice9 over an OpenGL 3.3 core context.
#include <chrono>
#include <memory>

#include "context.h"
#include "fixed_function.h"
#include "object.h"
#include "shader_program.h"
#include "state.h"

namespace d3d9 {

// Declared ahead so that Device's signatures and fields can hold pointers to these types;
// VertexShader and PixelShader are defined at the end of this header.
class Direct3D9;
class Surface;
class SwapChain;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;
class TextureStorage;
class VertexShader;
class PixelShader;

// The constructor is private and the destructor protected, so a Device can only come from Create,
// and callers cannot delete it directly.
class Device final : public Object<IDirect3DDevice9> {
 public:
  // The only public way to build a Device, since the constructor is private; the new object is
  // handed back through out as an IDirect3DDevice9.
  static HRESULT Create(Direct3D9 *d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                        D3DPRESENT_PARAMETERS *pp, IDirect3DDevice9 **out);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  // IDirect3DDevice9
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
  // Accepts the request and does nothing: this device keeps no separate store of managed resources
  // for it to drop.
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 **ppD3D9) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *pCaps) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *pMode) override;
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *pParameters) override;
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                IDirect3DSurface9 *pCursorBitmap) override;
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override;
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override;
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pp,
                                                      IDirect3DSwapChain9 **pSwapChain) override;
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **pSwapChain) override;
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override;
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *pp) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA *pDirtyRegion) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9 **ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS *pRasterStatus) override;
  // Accepted and ignored; the mode is not stored anywhere in the device.
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL) override { return D3D_OK; }
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP *pRamp) override;
  void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP *pRamp) override;
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                          D3DPOOL Pool, IDirect3DTexture9 **ppTexture,
                                          HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                                IDirect3DVolumeTexture9 **ppVolumeTexture, HANDLE *) override;
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                              D3DPOOL Pool, IDirect3DCubeTexture9 **ppCubeTexture,
                                              HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                               IDirect3DVertexBuffer9 **ppVertexBuffer,
                                               HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                              IDirect3DIndexBuffer9 **ppIndexBuffer,
                                              HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                               D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                               BOOL Lockable, IDirect3DSurface9 **ppSurface,
                                               HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                      D3DMULTISAMPLE_TYPE MultiSample,
                                                      DWORD MultisampleQuality, BOOL Discard,
                                                      IDirect3DSurface9 **ppSurface,
                                                      HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect,
                                          IDirect3DSurface9 *pDestinationSurface,
                                          const POINT *pDestPoint) override;
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *pSourceTexture,
                                          IDirect3DBaseTexture9 *pDestinationTexture) override;
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *pRenderTarget,
                                                IDirect3DSurface9 *pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9 *pDestSurface) override;
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect,
                                        IDirect3DSurface9 *pDestSurface, const RECT *pDestRect,
                                        D3DTEXTUREFILTERTYPE Filter) override;
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *pSurface, const RECT *pRect,
                                      D3DCOLOR color) override;
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                        D3DPOOL Pool, IDirect3DSurface9 **ppSurface,
                                                        HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex,
                                            IDirect3DSurface9 *pRenderTarget) override;
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex,
                                            IDirect3DSurface9 **ppRenderTarget) override;
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *pNewZStencil) override;
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **ppZStencilSurface) override;
  HRESULT STDMETHODCALLTYPE BeginScene() override;
  HRESULT STDMETHODCALLTYPE EndScene() override;
  HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT *pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                  DWORD Stencil) override;
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) override;
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX *pMatrix) override;
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) override;
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *pViewport) override;
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *pViewport) override;
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *pMaterial) override;
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *pMaterial) override;
  HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9 *pLight) override;
  HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9 *pLight) override;
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL *pEnable) override;
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float *pPlane) override;
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float *pPlane) override;
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD *pValue) override;
  HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9 **ppSB) override;
  HRESULT STDMETHODCALLTYPE BeginStateBlock() override;
  HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 **ppSB) override;
  HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *pClipStatus) override;
  HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 *pClipStatus) override;
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9 **ppTexture) override;
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9 *pTexture) override;
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                 DWORD *pValue) override;
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                 DWORD Value) override;
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD *pValue) override;
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *pNumPasses) override;
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT, const PALETTEENTRY *) override;
  HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY *) override;
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT) override;
  HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *) override;
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *pRect) override;
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT *pRect) override;
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override;
  // Reports m_softwareVP, which starts false.
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return m_softwareVP; }
  HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override;
  // Always reports 0 segments, whatever value SetNPatchMode was given.
  float STDMETHODCALLTYPE GetNPatchMode() override { return 0.0f; }
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                          UINT PrimitiveCount) override;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                 UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                 UINT primCount) override;
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                            const void *pVertexStreamZeroData,
                                            UINT VertexStreamZeroStride) override;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                   UINT NumVertices, UINT PrimitiveCount,
                                                   const void *pIndexData, D3DFORMAT IndexDataFormat,
                                                   const void *pVertexStreamZeroData,
                                                   UINT VertexStreamZeroStride) override;
  HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9 *,
                                            IDirect3DVertexDeclaration9 *, DWORD) override;
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *pVertexElements,
                                                    IDirect3DVertexDeclaration9 **ppDecl) override;
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *pDecl) override;
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 **ppDecl) override;
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override;
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD *pFVF) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *pFunction,
                                               IDirect3DVertexShader9 **ppShader) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *pShader) override;
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 **ppShader) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                     UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float *pConstantData,
                                                     UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                     UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int *pConstantData,
                                                     UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                     UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL *pConstantData,
                                                     UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData,
                                            UINT OffsetInBytes, UINT Stride) override;
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 **ppStreamData,
                                            UINT *pOffsetInBytes, UINT *pStride) override;
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT *pSetting) override;
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *pIndexData) override;
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 **ppIndexData) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *pFunction,
                                              IDirect3DPixelShader9 **ppShader) override;
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *pShader) override;
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 **ppShader) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                    UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float *pConstantData,
                                                    UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                    UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int *pConstantData,
                                                    UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                    UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL *pConstantData,
                                                    UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float *, const D3DRECTPATCH_INFO *) override;
  HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float *, const D3DTRIPATCH_INFO *) override;
  HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override;
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9 **ppQuery) override;

  // Layer-internal.
  bool MakeCurrent();
  // The device keeps ownership through m_context; the raw pointer stays valid only while m_context
  // still holds the same context.
  GLContext *Context() { return m_context.get(); }
  // Keeps a running total in m_defaultResources; callers pass +1 or -1, and nothing clamps the
  // sum. For example, two creations and one release leave the total at 1, so every increment needs
  // a matching decrement.
  void RegisterDefaultResource(int delta) { m_defaultResources += delta; }
  // Slot 0 of m_swapChains is the implicit chain; while the vector is empty, such as before the
  // implicit objects exist, this returns nullptr instead of indexing.
  SwapChain *ImplicitSwapChain() const { return m_swapChains.empty() ? nullptr : m_swapChains[0]; }
  // IsOperational is true only in LostState::Operational, so a device in either Lost or NotReset
  // counts as not operational.
  void ForceLost() { m_lostState = LostState::Lost; }
  bool IsOperational() const { return m_lostState == LostState::Operational; }
  // The ramp set for swap chain 0 and whether it leaves colours as they are.
  const D3DGAMMARAMP &GammaRamp() const { return m_gamma; }
  // m_gamma starts zero-filled while this flag starts true, so callers should test the flag before
  // they apply the ramp.
  bool IsGammaIdentity() const { return m_gammaIdentity; }
  // A surface or texture storage goes away: forget GL bindings of it.
  void OnSurfaceDestroyed(Surface *surface);
  // Framebuffers for blits, reading, clearing.
  GLuint ScratchReadFramebuffer() const { return m_readFbo; }
  // Returns m_blitFbo, while the read framebuffer is m_readFbo; both names stay 0 until the GL
  // objects are created.
  GLuint ScratchDrawFramebuffer() const { return m_blitFbo; }
  // A helper changed GL's framebuffer, scissor, masks or capabilities: the
  // draw path sets them again.
  void InvalidateFramebuffer() {
    // Marking these groups dirty makes the next draw rebind the framebuffer and re-send raster,
    // scissor, colour-mask, depth and stencil state.
    m_dirty |=
        kDirtyFramebuffer | kDirtyRaster | kDirtyScissor | kDirtyColorMask | kDirtyDepth | kDirtyStencil;
    // Wiping the shadow is what forces every fixed-function value to be re-sent. With the shadow
    // filled with 0xFF bytes, no cached value can match a real one, so every comparison in the
    // draw path fails once.
    m_gl.Reset();
  }
  // -1: every unit.
  void InvalidateTextureUnit(int unit);
  void OnBufferDestroyed();
  // A single-sampled GL texture holding a multisampled colour surface's
  // pixels (the device's one resolve texture, valid until the next call).
  GLuint Resolved(Surface *surface);
  // Reads a GL-backed colour surface into A8R8G8B8 or its own format memory.
  bool ReadSurface(Surface *src, const RECT &rect, D3DFORMAT dstFormat, uint8_t *dst, UINT dstPitch);
  // The reference points into the device's own m_caps and stays valid only as long as the device
  // does.
  const D3DCAPS9 &Caps() const { return m_caps; }
  UINT AdapterOrdinal() const { return m_adapter; }
  Direct3D9 *D3D() const { return m_d3d; }

 protected:
  // Protected, so the object is destroyed only through its own reference handling and never by a
  // delete outside the class.
  ~Device() override;

 private:
  // Stores the adapter, device type, focus window and behaviour flags in the fields of the same
  // names; the present parameters go to Init separately.
  Device(Direct3D9 *d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags);
  // Gets the present parameters that the constructor does not take, so a Device is complete only
  // after both calls have run.
  HRESULT Init(D3DPRESENT_PARAMETERS *pp);
  HRESULT CreateImplicitObjects(const D3DPRESENT_PARAMETERS &pp);
  void ReleaseImplicitObjects();
  void ResetState();
  void UnbindAll();
  void InitGLState();

  // Draw path (state.cpp)
  HRESULT PrepareDraw(const char *who, bool userPointer, UINT baseVertexStream0Stride);
  HRESULT PrepareShaderDraw();
  void ApplyGLState();
  void ApplyFramebuffer();
  void ApplyTextures();
  // `instanced`: the instance streams advance per instance.
  bool ApplyVertexInput(GLuint upBuffer, UINT upOffset, UINT upStride, bool instanced = false);
  // Instances an indexed draw makes: 1 without instancing.
  UINT InstanceCount() const;
  void BuildKey();
  void UploadUniforms(FFProgram &p);
  HRESULT CheckDrawable(const char *who);
  // Every stream the declaration reads is set; locked buffers pass on what
  // was written under their locks.
  HRESULT CheckStreams(const char *who, bool indexed);
  // The viewport drawn with: the one set, with its depth range made at least 0.001 deep.
  D3DVIEWPORT9 DrawViewport() const;
  // The bound render targets are drawn to: textures that generate their
  // levels make them again before they are sampled.
  void TargetsWritten();
  // Enables exactly the GL clip distances in `mask` (bit j: plane j).
  void ApplyClipDistances(uint32_t mask);

  // The slot is taken by reference so that the helper can replace whichever stored pointer it is
  // given, for example m_indices or m_decl.
  template <class T>
  void Bind(T *&slot, T *value);

  // The creation arguments, kept unchanged for the life of the device.
  Direct3D9 *m_d3d;
  UINT m_adapter;
  D3DDEVTYPE m_devType;
  HWND m_focus;
  DWORD m_behaviorFlags;
  // Zero-filled until the capabilities are filled in; Caps() hands out a reference to this copy.
  D3DCAPS9 m_caps{};
  // Owns the GL context, so the context is destroyed together with the device.
  std::unique_ptr<GLContext> m_context;
  bool m_softwareVP = false;

  // Three states, of which only Operational lets IsOperational succeed.
  enum class LostState { Operational, Lost, NotReset };
  LostState m_lostState = LostState::Operational;
  // Sum of the deltas passed to RegisterDefaultResource.
  int m_defaultResources = 0;
  // Whether the device is between BeginScene and EndScene.
  bool m_inScene = false;
  bool m_drawingPoints = false;

  std::vector<SwapChain *> m_swapChains;  // [0] implicit; internal references
  // Render-target slots up to kMaxRenderTargets; a null entry is an unbound slot.
  Surface *m_autoDepth = nullptr;         // internal reference
  Surface *m_renderTargets[kMaxRenderTargets] = {};
  Surface *m_depthStencil = nullptr;

  // API state with no dedicated field of its own, held in one DeviceState.
  DeviceState m_state;
  // Bound textures, indexed by sampler number up to kMaxSamplers.
  IDirect3DBaseTexture9 *m_textures[kMaxSamplers] = {};
  // These four arrays run in parallel and are indexed by stream number: stream s uses m_streams[s]
  // at m_streamOffset[s] with m_streamStride[s] and m_streamFreq[s]. Every entry starts as null or
  // 0.
  VertexBuffer *m_streams[kMaxStreams] = {};
  UINT m_streamOffset[kMaxStreams] = {};
  UINT m_streamStride[kMaxStreams] = {};
  UINT m_streamFreq[kMaxStreams] = {};
  IndexBuffer *m_indices = nullptr;
  // The explicit declaration and the FVF code are kept side by side; m_fvf starts at 0.
  VertexDeclaration *m_decl = nullptr;
  DWORD m_fvf = 0;
  // Keyed by FVF code, so each distinct code maps to at most one declaration.
  std::unordered_map<DWORD, VertexDeclaration *> m_fvfDecls;  // internal references
  VertexShader *m_vertexShader = nullptr;
  PixelShader *m_pixelShader = nullptr;
  // Register r is row r, so StartRegister plus the count must stay within the rows. For example,
  // SetVertexShaderConstantI(14, data, 2) fills int rows 14 and 15, the last two of the 16.
  float m_vsConstF[kMaxVSConstF][4] = {};
  int m_vsConstI[16][4] = {};
  BOOL m_vsConstB[16] = {};
  // Pixel-shader copies of the same register files, sized by kMaxPSConstF for floats and 16 for
  // ints and bools.
  float m_psConstF[kMaxPSConstF][4] = {};
  int m_psConstI[16][4] = {};
  BOOL m_psConstB[16] = {};
  // GammaRamp and IsGammaIdentity read these two fields.
  D3DGAMMARAMP m_gamma{};
  bool m_gammaIdentity = true;
  // Starts false.
  bool m_cursorVisible = false;

  // GL objects and shadows
  // The fixed-function GL state last set, so that unchanged values are not sent again.
  struct GLShadow {
    // Each enumerator indexes cap[], and kCaps is the number of entries.
    enum Cap {
      kDepthTest,
      kBlend,
      kStencilTest,
      kCullFace,
      kOffsetFill,
      kOffsetLine,
      kOffsetPoint,
      kScissor,
      kDepthClamp,
      kMultisample,
      kSampleMask,
      kCaps
    };
    // Signed so that the 0xFF bytes written by Reset read as -1, a value that matches neither
    // false nor true.
    signed char cap[kCaps];
    GLenum depthFunc;
    int depthMask;
    GLenum blend[4], equation[2];
    // The blend constant, kept in the same DWORD form as the API uses.
    DWORD blendColor;
    GLenum cullFace, polygonMode;
    // After Reset the 0xFF bytes make these floats NaN, and a NaN compares unequal even to itself,
    // so any equality test against them fails.
    float offset[2];
    int colorMask;
    DWORD sampleMask;
    // A byte-wise fill, which works only while every member stays a plain value type. Enums and
    // DWORDs become 0xFFFFFFFF and ints become -1.
    void Reset() { std::memset(this, 0xFF, sizeof(*this)); }
  } m_gl;
  // which picks the shadow entry in cap[], cap is the matching GL capability, and on is the state
  // wanted.
  void SetCap(GLShadow::Cap which, GLenum cap, bool on);
  // Starts with every group dirty, so the first draw applies all of the state.
  uint32_t m_dirty = kDirtyAll;
  // One counter per state group, sized by kGroupCount and starting at zero.
  uint64_t m_versions[kGroupCount] = {};
  // Zero-initialised fixed-function key; it is used with m_programs, the cache of fixed-function
  // programs.
  FFKey m_key{};
  FFProgramCache m_programs;
  // Null until a fixed-function program has been chosen.
  FFProgram *m_program = nullptr;
  // Programs of translated shaders (either side may be fixed-function).
  ShaderProgramCache m_shaderPrograms;
  ShaderConstantBuffers m_shaderConstants;
  // Change counters for the float, int and bool shader constants, all starting at 1.
  uint64_t m_vsConstVersion = 1, m_psConstVersion = 1, m_intConstVersion = 1;
  // NextShaderSerial pre-increments this, so the first serial it returns is 1, and the first
  // vertex shader's id would read "|v1|".
  uint64_t m_shaderSerial = 0;

 public:
  // Drops the programs that use a shader (called when it goes away).
  void ForgetShaderPrograms(const std::string &id) { m_shaderPrograms.Forget(id); }
  // Each call returns a new value that no earlier call returned, which keeps the ids of separate
  // shader objects distinct.
  uint64_t NextShaderSerial() { return ++m_shaderSerial; }

 private:
  // Single-sampled GL textures for copies, made again when the size or
  // format asked for changes: the resolve of a multisampled surface, and the
  // stretched copy on its way into one.
  struct ScratchTexture {
    // 0 until Fit has made a texture.
    GLuint texture = 0;
    // The size and format the texture was made for, which Fit compares against the request.
    UINT width = 0, height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    // Given the size and format the caller needs; the device is passed in because ScratchTexture
    // holds no pointer back to it.
    void Fit(Device *device, UINT w, UINT h, D3DFORMAT f);
  };
  // m_resolve backs Resolved, and m_stretch holds the stretched copy.
  ScratchTexture m_resolve, m_stretch;
  bool m_sampleMismatchLogged = false;
  // GL object names, all 0 until created.
  GLuint m_vao = 0;
  GLuint m_fbo = 0, m_readFbo = 0, m_blitFbo = 0;
  // One GL sampler object per sampler slot, up to kMaxSamplers.
  GLuint m_samplers[kMaxSamplers] = {};
  // All bits set, so every sampler starts out marked as changed.
  uint32_t m_samplerDirty = 0xFFFFFFFFu;
  // The texture name and target last bound on each unit, indexed like m_samplers;
  // InvalidateTextureUnit clears these to force a rebind.
  GLuint m_boundTexture[kMaxSamplers] = {};
  GLenum m_boundTarget[kMaxSamplers] = {};
  // GL buffers for the user-pointer draws, with the offset in each at which the next data goes.
  GLuint m_upVertexBuffer = 0, m_upIndexBuffer = 0;
  UINT m_upVertexOffset = 0, m_upIndexOffset = 0;
  // Draws given to GL since its last flush: a software renderer starts on
  // them only when they are flushed.
  void AfterDraw();
  // m_batchOpen and m_batchStart track the draws sent since the last flush, together with the time
  // that run began.
  bool m_batchOpen = false;
  std::chrono::steady_clock::time_point m_batchStart;
  GLsync m_batchFence = nullptr;  // the end of the last batch flushed here
  // The GL program last bound; 0 means none has been bound yet.
  GLuint m_currentProgram = 0;
  uint32_t m_glClipMask = 0;  // GL clip distances enabled
  // Vertex input last given to GL
  const void *m_inputDecl = nullptr;
  // Per-stream buffer, offset and stride last given to GL, indexed like m_streams; they are
  // compared against the new values so unchanged streams are not bound again.
  GLuint m_inputBuffers[kMaxStreams] = {};
  UINT m_inputOffsets[kMaxStreams] = {};
  UINT m_inputStrides[kMaxStreams] = {};
  // One bit per attribute location currently enabled.
  DWORD m_enabledAttribs = 0;
  UINT m_attribDivisors[16] = {};  // per attribute location
  // Whether the last vertex input was set up for instanced streams.
  bool m_inputInstanced = false;
  // The element buffer last bound.
  GLuint m_boundElementBuffer = 0;
  // The size of the render target last bound, both 0 until one is bound.
  UINT m_targetWidth = 0, m_targetHeight = 0;
};

// DeviceChild members, which need the Device definition.
template <class Interface>
DeviceChild<Interface>::DeviceChild(Device *device, ULONG initialRefs)
    : Object<Interface>(initialRefs), m_device(device) {
  // An object made with no references does not hold the device yet; OnFirstRef adds that reference
  // later. With initialRefs of 1 the device gains its reference here, and with 0 it gains it only
  // on the first AddRef.
  if (initialRefs) m_device->AddRef();
}
template <class Interface>
HRESULT STDMETHODCALLTYPE DeviceChild<Interface>::GetDevice(IDirect3DDevice9 **ppDevice) {
  // A null output pointer is reported through InvalidCall instead of being written.
  if (!ppDevice) return InvalidCall("GetDevice", "null pointer");
  // The caller receives its own reference and must release it.
  m_device->AddRef();
  *ppDevice = m_device;
  return D3D_OK;
}
template <class Interface>
void DeviceChild<Interface>::OnFirstRef() {
  // Pairs with the constructor's case of zero initial references, so the child holds exactly one
  // reference to the device once it is in use.
  m_device->AddRef();
}
template <class Interface>
IUnknown *DeviceChild<Interface>::LastRefOwner() {
  // Names the device as the object tied to this child's last reference.
  return m_device;
}

// Shader objects: the bytecode is kept; translation comes with shader support.
class VertexShader : public DeviceChild<IDirect3DVertexShader9> {
 public:
  // words counts DWORDs, not bytes.
  VertexShader(Device *device, const DWORD *code, size_t words);
  ~VertexShader() override;
  // The GLSL form of the shader; its GL program is built and cached under m_id.
  GlslShader m_glsl;
  std::string m_id;  // "|v<serial>|": part of the program-cache keys
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  // Returns the bytecode kept in m_code.
  HRESULT STDMETHODCALLTYPE GetFunction(void *data, UINT *size) override;
  // The bytecode as passed in, one DWORD for each word.
  std::vector<DWORD> m_code;
};

class PixelShader : public DeviceChild<IDirect3DPixelShader9> {
 public:
  // Takes the same arguments as VertexShader, with words likewise counted in DWORDs.
  PixelShader(Device *device, const DWORD *code, size_t words);
  ~PixelShader() override;
  GlslShader m_glsl;
  // Pixel-shader ids use a "p" where vertex shaders use a "v", so the two kinds never share a
  // program-cache key.
  std::string m_id;  // "|p<serial>|"
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  HRESULT STDMETHODCALLTYPE GetFunction(void *data, UINT *size) override;
  // The bytecode as passed in, returned by GetFunction.
  std::vector<DWORD> m_code;
};

}  // namespace d3d9
