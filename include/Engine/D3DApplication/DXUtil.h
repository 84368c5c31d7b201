#pragma once
// Small Direct3D helpers shared by the framework, the post effects, the
// overlays and the scene renderers. Every render, stage and sampler state
// they change goes through the render-state cache.
#include <d3d9.h>
#include <d3dx9math.h>

#include <string>

#include "Engine/D3DApplication/DeviceObject.h"
#include "Engine/Utils/RefCounter.h"

namespace DXUtil {

// Commands of the application clock.
enum {
  kTimerStart = 1,
  kTimerStop = 2,
  kTimerApplicationTime = 5,
};

// The process-wide application clock: start, stop (both give 0) and the
// seconds counted while started; other commands give -1.
float Timer(int command);

// A textured screen rectangle through the fixed-function pipeline; the states
// changed are put back afterwards.
void DrawScreenQuad(IDirect3DDevice9 *device, const RECT &rect, IDirect3DTexture9 *texture, BYTE alpha,
                    DWORD sourceBlend, DWORD destinationBlend, bool blendEnabled, D3DCOLOR colour);
void DrawScreenQuadBlend(IDirect3DDevice9 *device, const RECT &rect, IDirect3DTexture9 *texture, BYTE alpha,
                         bool additive, bool blendEnabled, D3DCOLOR colour);
// The texture over a width x height target through the shared buffers; the
// states set stay set.
void DrwaRect(IDirect3DDevice9 *device, int width, int height, IDirect3DTexture9 *texture);
// Cached states of a screen overlay: stage 0 takes colour and alpha from
// `source` (D3DTA_TEXTURE or D3DTA_DIFFUSE), later stages off, alpha
// blending, no culling, depth, fog or alpha test.
void SetOverlayStates(DWORD source);

typedef int (*TRampFunction)(WORD entry, double parameter);
int RampScale(WORD entry, double parameter);
int RampPower(WORD entry, double parameter);
// Sets the ramp of swap chain 0 to f(entry, parameter) of the ramp the device
// had at the first call, which is kept unmodified.
void SetGammaRamp(IDirect3DDevice9 *device, TRampFunction function, double parameter);
// Puts the kept ramp back (nothing when none was kept); every exit path of a
// program that changed the ramp calls it.
void RestoreGammaRamp(IDirect3DDevice9 *device);

// Textures from files found in the main storage; null when missing or unreadable.
IDirect3DTexture9 *CreateTextureFromStorage(const std::string &name);
IDirect3DCubeTexture9 *CreateCubeTextureFromStorage(const std::string &name);

// A world point in pixels of the current viewport (x, y; z as projected, not
// divided by w).
D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3 &point);

}  // namespace DXUtil

struct TFogParams {
  D3DCOLOR m_dwColor = 0;
  DWORD m_dwMode = D3DFOG_NONE;
  int m_iRangeFog = 0;
  float m_fDensity = 0.0f;
  float m_fStart = 0.0f;
  float m_fEnd = 0.0f;

  void Apply() const;
};

// A cursor image given as pixels, rows top first. The mask is set (non-zero)
// where the cursor is transparent. With colour pixels the image is the mask's
// size; without, the cursor is monochrome and the mask holds the AND mask over
// the XOR mask, so the image is half the mask's height.
struct TCursorImage {
  UINT m_uWidth = 0;
  UINT m_uMaskHeight = 0;
  UINT m_uHotSpotX = 0;
  UINT m_uHotSpotY = 0;
  const DWORD *m_pMask = nullptr;    // width x mask height
  const DWORD *m_pColour = nullptr;  // width x mask height, X8R8G8B8, or null
};

HRESULT SetDeviceCursor(IDirect3DDevice9 *device, const TCursorImage &cursor);
// The arrow of the window class's cursor as a monochrome 32x32 image, hot spot
// at its tip.
const TCursorImage &ArrowCursorImage();

// A one-level texture created on first use with the device of the render-state
// cache and dropped at a device loss unless it lives in the managed pool.
class CManagedTexture : public CDeviceObject, public RefCounter {
 public:
  CManagedTexture(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool);
  ~CManagedTexture() override;

  void OnDeviceLost() override;

  // Null when creation failed; the next call tries again.
  IDirect3DTexture9 *GetTexture();
  HRESULT GetLastResult() const { return m_hLastResult; }
  // How many times the texture was created: a new one holds nothing drawn.
  unsigned GetCreationCount() const { return m_uCreations; }

 private:
  IDirect3DTexture9 *m_pTexture = nullptr;
  UINT m_uWidth;
  UINT m_uHeight;
  UINT m_uLevels = 1;
  D3DFORMAT m_Format;
  DWORD m_dwUsage;
  D3DPOOL m_Pool;
  bool m_bKeptAcrossReset;
  HRESULT m_hLastResult = S_OK;
  unsigned m_uCreations = 0;
};
