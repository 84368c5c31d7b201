/*
 * Each cached kind of state has its current values plus, for every bracket level, one changed byte
 * per state, a list of (state, previous value) records and a record count. Level 0 is the state
 * outside any bracket, so 11 levels serve the 10 brackets that may be open. The transforms, depth
 * bias, lights and the two clip planes are kept beside the device as values. The memory figures
 * are running sums that only the Create*, Release* and Add* methods change.
 */
#pragma once
// The process-wide render-state cache: every renderer reaches the device
// through it. Render, texture-stage and sampler states, transforms, the 8
// lights and user clip plane 0 are cached; a set reaches the device only when
// the value changes, and PushStates/PopStates put back every state changed
// inside a bracket. It also counts the memory of what is created through it,
// keeps the device-object list and performs the device reset.
#include <d3d9.h>
#include <d3dx9.h>

#include <vector>

class CDeviceObject;

class CDeviceStateManager {
 public:
  // Sized for D3DRENDERSTATETYPE values up to D3DRS_BLENDOPALPHA (209), so 210 slots cover every
  // render state of Direct3D 9.
  static const unsigned kRenderStateCount = 210;
  static const unsigned kStageCount = 8;
  // D3DTSS values run up to D3DTSS_CONSTANT (32), hence 33 per stage.
  static const unsigned kStageTypeCount = 33;
  static const unsigned kSamplerCount = 8;
  // D3DSAMP values run up to D3DSAMP_DMAPOFFSET (13), hence 14 per sampler.
  static const unsigned kSamplerTypeCount = 14;
  static const unsigned kLightCount = 8;
  // The eleventh push in a row is not recorded and is counted in m_uRefusedPushes instead.
  static const unsigned kMaxOpenBrackets = 10;
  static const unsigned kTransformSlotCount = 15;

  static CDeviceStateManager *GetInstance();

  void SetDevice(IDirect3DDevice9 *device);
  IDirect3DDevice9 *GetDevice() const { return m_pDevice; }
  D3DCAPS9 *GetCaps();

  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
  void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
  void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
  DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
  DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
  DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const;
  // Pushes and pops must pair up. The pop that matches a refused push is refused too, so a pop
  // after more than 10 pushes restores nothing until the count is back within the limit.
  void PushStates();
  void PopStates();
  // Brackets open now (ignored pushes beyond the limit not counted).
  unsigned GetOpenBracketCount() const { return m_uLevel; }

  HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX *matrix);
  D3DXMATRIX *GetTransformSlot(D3DTRANSFORMSTATETYPE type);
  void SetDepthBias(float bias);
  float GetDepthBias() const { return m_fDepthBias; }

  bool UpdateClipPlanes();
  void UseClipSpaceClipPlane();
  void UseWorldSpaceClipPlane();
  bool IsClipPlaneEnabled() const;
  const D3DXPLANE &GetClipSpaceClipPlane() const { return m_ClipSpacePlane; }
  const D3DXPLANE &GetWorldSpaceClipPlane() const { return m_WorldSpacePlane; }

  HRESULT LightEnable(DWORD index, BOOL enable);
  HRESULT SetLight(DWORD index, const D3DLIGHT9 *light);
  HRESULT GetLight(DWORD index, D3DLIGHT9 *light) const;
  bool IsLightEnabled(DWORD index) const;
  int GetEnabledLightCount() const { return m_iEnabledLights; }
  void SetLightManager(void *lightManager) { m_pLightManager = lightManager; }
  void *GetLightManager() const { return m_pLightManager; }

  void RegisterDeviceObject(CDeviceObject *object);
  void UnregisterDeviceObject(CDeviceObject *object);
  void NotifyDeviceLost();
  bool ResetDevice(D3DPRESENT_PARAMETERS *parameters);

  HRESULT CreateTextureFromFile(LPCSTR file, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                D3DCOLOR colorKey, D3DXIMAGE_INFO *info, PALETTEENTRY *palette,
                                LPDIRECT3DTEXTURE9 *texture);
  HRESULT CreateTextureFromFileDefault(LPCSTR file, LPDIRECT3DTEXTURE9 *texture);
  HRESULT CreateTextureFromFileInMemoryEx(LPCVOID data, UINT size, UINT width, UINT height, UINT mipLevels,
                                          D3DFORMAT format, DWORD filter, DWORD mipFilter,
                                          D3DXIMAGE_INFO *info, LPDIRECT3DTEXTURE9 *texture);
  HRESULT CreateTextureFromFileInMemory(LPCVOID data, UINT size, LPDIRECT3DTEXTURE9 *texture);
  HRESULT CreateTextureFromResource(LPCSTR resource, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                    D3DCOLOR colorKey, D3DXIMAGE_INFO *info, PALETTEENTRY *palette,
                                    LPDIRECT3DTEXTURE9 *texture);
  HRESULT CreateTextureFromResourceDefault(HMODULE module, LPCSTR resource, LPDIRECT3DTEXTURE9 *texture);
  HRESULT CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format, LPDIRECT3DTEXTURE9 *texture);
  HRESULT CreateTexture(UINT width, UINT height, D3DFORMAT format, LPDIRECT3DTEXTURE9 *texture);
  HRESULT CreateCubeTexture(UINT size, D3DFORMAT format, LPDIRECT3DCUBETEXTURE9 *texture);
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, LPDIRECT3DSURFACE9 *surface);

  HRESULT CreateVertexBufferTracked(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                    LPDIRECT3DVERTEXBUFFER9 *buffer);
  HRESULT CreateIndexBufferTracked(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   LPDIRECT3DINDEXBUFFER9 *buffer);
  // Takes a length rather than the buffer, so the caller must pass the same length it gave the
  // matching Create*BufferTracked call, or the counters no longer match what is alive.
  void ReleaseVertexBufferMemory(UINT length);
  void ReleaseIndexBufferMemory(UINT length);
  // Counts a texture created elsewhere (directly with D3DX) by the same rule.
  void AddLoadedTextureMemory(UINT bytes);
  void AddCreatedTextureMemory(UINT bytes);

  UINT GetTotalMemory() const { return m_uTotalMemory; }
  UINT GetVertexBufferMemory() const { return m_uVertexBufferMemory; }
  UINT GetIndexBufferMemory() const { return m_uIndexBufferMemory; }
  UINT GetLoadedTextureMemory() const { return m_uLoadedTextureMemory; }
  UINT GetCreatedTextureMemory() const { return m_uCreatedTextureMemory; }

  // Drives the cache against the device at random and logs every difference.
  void CheckStates();

 private:
  CDeviceStateManager();
  CDeviceStateManager(const CDeviceStateManager &) = delete;
  CDeviceStateManager &operator=(const CDeviceStateManager &) = delete;

  struct TStageRecord {
    DWORD stage, type, previous;
  };
  struct TRenderRecord {
    DWORD state, previous;
  };
  // Index 0 is the state outside any bracket and indices 1 to 10 are the open brackets: with 3
  // brackets open, m_uLevel is 3 and changes are recorded in row 3.
  static const unsigned kLevelCount = kMaxOpenBrackets + 1;
  // 8 stages times 33 types gives 264 changed flags per level, and 8 samplers times 14 types gives
  // 112.
  static const unsigned kStageFlagCount = kStageCount * kStageTypeCount;
  static const unsigned kSamplerFlagCount = kSamplerCount * kSamplerTypeCount;

  void SetDefaultStates();

  IDirect3DDevice9 *m_pDevice = nullptr;

  DWORD m_TextureStageStates[kStageCount][kStageTypeCount];
  BYTE m_TextureStageChanged[kLevelCount][kStageFlagCount];
  // One record more than there are flags, so that a level can hold a record for every stage state
  // (264) with a slot to spare.
  TStageRecord m_TextureStageRecords[kLevelCount][kStageFlagCount + 1];
  unsigned m_TextureStageRecordCount[kLevelCount];

  DWORD m_SamplerStates[kSamplerCount][kSamplerTypeCount];
  BYTE m_SamplerChanged[kLevelCount][kSamplerFlagCount];
  TStageRecord m_SamplerRecords[kLevelCount][kSamplerFlagCount + 1];
  unsigned m_SamplerRecordCount[kLevelCount];

  DWORD m_RenderStates[kRenderStateCount];
  // One changed byte per render state and per level, so the same state can be recorded once in
  // each open bracket.
  BYTE m_RenderStateChanged[kLevelCount][kRenderStateCount];
  TRenderRecord m_RenderStateRecords[kLevelCount][kRenderStateCount + 1];
  unsigned m_RenderStateRecordCount[kLevelCount];

  // The current level: 0 while no bracket is open.
  unsigned m_uLevel = 0;
  // Pushes refused beyond the limit; their pops are refused as well.
  unsigned m_uRefusedPushes = 0;

  D3DXMATRIX m_Transforms[kTransformSlotCount];
  float m_fDepthBias = 0.0f;

  UINT m_uTotalMemory = 0;
  UINT m_uVertexBufferMemory = 0;
  UINT m_uIndexBufferMemory = 0;
  UINT m_uLoadedTextureMemory = 0;
  UINT m_uCreatedTextureMemory = 0;

  struct TLightEntry {
    BOOL enabled;
    D3DLIGHT9 light;
  };
  // Enable flag and parameters of each of the 8 lights. m_iEnabledLights beside it is what
  // GetEnabledLightCount returns, so it must change together with the enable flags.
  TLightEntry m_Lights[kLightCount];
  int m_iEnabledLights = 0;

  // Raw pointers, added and removed through RegisterDeviceObject and UnregisterDeviceObject. These
  // are the objects that NotifyDeviceLost tells before a reset.
  std::vector<CDeviceObject *> m_DeviceObjects;
  void *m_pLightManager = nullptr;

  D3DXPLANE m_ClipSpacePlane;
  D3DXPLANE m_WorldSpacePlane;
  // All three clip flags are read through UpdateClipPlanes. The first two start true, so the first
  // update runs with nothing counted as already sent.
  bool m_bClipStateChanged = true;
  bool m_bTransformsChanged = true;
  bool m_bDeviceHoldsWorldPlane = false;
};

UINT GetTextureMemorySize(IDirect3DTexture9 *texture);
UINT GetTextureMemorySize(IDirect3DCubeTexture9 *texture);
UINT GetSurfaceMemorySize(IDirect3DSurface9 *surface);
UINT GetBytesPerPixel(D3DFORMAT format);
UINT GetVertexSize(DWORD fvf);
UINT GetIndexSize(D3DFORMAT format);

const char *GetRenderStateName(DWORD state);
const char *GetTextureStageStateName(DWORD type);
