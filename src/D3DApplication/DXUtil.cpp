/*
 * Gathers small Direct3D 9 helpers: a pausable application clock, a gamma ramp built from the ramp
 * the device held first, fog states, textures loaded from the main storage, projection of points
 * to screen pixels, a cursor image built in code and a texture object that rebuilds itself after
 * device loss. Device state goes through the CDeviceStateManager singleton so its cache stays in
 * step with the device, and loaded textures add their size to its memory totals. The clock, the
 * saved ramp and the arrow image live in file-level statics, so their first use fixes their state
 * for the rest of the process.
 */
#include "Engine/D3DApplication/DXUtil.h"

#include <d3dx9.h>
#include <mmsystem.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Storage.h"

// ---------------------------------------------------------------------------
// The application clock

namespace {

// State of Timer. The LONGLONG fields hold performance-counter ticks and the double fields hold
// seconds from timeGetTime; only the pair matching m_bCounter is used. A stop value of zero means
// the clock is running.
struct TAppClock {
  bool m_bInitialised = false;
  bool m_bCounter = false;
  bool m_bStarted = false;
  // Starts at 1 so the division in Timer is never by zero, and is replaced only by a frequency
  // above zero.
  LONGLONG m_llFrequency = 1;
  LONGLONG m_llBase = 0;
  LONGLONG m_llStop = 0;
  double m_dBase = 0.0;
  double m_dStop = 0.0;
};

TAppClock g_AppClock;

}  // namespace

// Returns seconds since the first start, leaving out time spent stopped; start and stop return 0
// and unknown commands return -1. Example with a 1000 Hz counter: start at tick 1000, stop at 3000
// and start again at 5000, which moves the base to 3000, so a reading at tick 6000 gives (6000 -
// 3000) / 1000 = 3.0 seconds.
float DXUtil::Timer(int command) {
  TAppClock &c = g_AppClock;
  // The counter is probed once. If it reports no positive frequency, every later call falls back
  // to timeGetTime.
  if (!c.m_bInitialised) {
    LARGE_INTEGER frequency;
    c.m_bCounter = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
    if (c.m_bCounter) c.m_llFrequency = frequency.QuadPart;
    c.m_bInitialised = true;
  }
  if (command != kTimerStart && command != kTimerStop && command != kTimerApplicationTime) return -1.0f;

  if (c.m_bCounter) {
    LARGE_INTEGER current;
    QueryPerformanceCounter(&current);
    const LONGLONG now = current.QuadPart;
    switch (command) {
      case kTimerStart:
        // A start while running changes nothing; the first one sets the origin.
        if (!c.m_bStarted) {
          c.m_llBase = now;
          c.m_bStarted = true;
        } else if (c.m_llStop != 0) {
          // Moving the base forward by the stopped span hides the pause from later readings.
          c.m_llBase += now - c.m_llStop;
        }
        c.m_llStop = 0;
        return 0.0f;
      case kTimerStop:
        // Only the first stop counts, so a second stop does not lengthen the pause.
        if (c.m_llStop == 0) c.m_llStop = now;
        return 0.0f;
      default: {
        // While stopped, readings stay frozen at the stop tick.
        const LONGLONG reading = c.m_llStop != 0 ? c.m_llStop : now;
        return (float)((double)(reading - c.m_llBase) / (double)c.m_llFrequency);
      }
    }
  }

  // Milliseconds are turned into seconds, so both paths return the same unit.
  const double now = timeGetTime() * 0.001;
  switch (command) {
    case kTimerStart:
      if (!c.m_bStarted) {
        c.m_dBase = now;
        c.m_bStarted = true;
      } else if (c.m_dStop != 0.0) {
        c.m_dBase += now - c.m_dStop;
      }
      c.m_dStop = 0.0;
      return 0.0f;
    case kTimerStop:
      if (c.m_dStop == 0.0) c.m_dStop = now;
      return 0.0f;
    default:
      return (float)((c.m_dStop != 0.0 ? c.m_dStop : now) - c.m_dBase);
  }
}

// ---------------------------------------------------------------------------
// Gamma ramp

namespace {

struct TSavedRamp {
  // Set once the device ramp has been read; RestoreGammaRamp does nothing before that.
  bool m_bRead = false;
  D3DGAMMARAMP m_Ramp;
};

TSavedRamp g_SavedRamp;

}  // namespace

// Linear scaling. A factor of 1.5 on entry 60000 gives 90000, which SetGammaRamp clamps to 65535.
int DXUtil::RampScale(WORD entry, double parameter) { return (int)(entry * parameter); }

// Power curve on the entry scaled to 0..1. Example: entry 16384 with parameter 2 gives 65535 *
// sqrt(0.25) = 32767; parameters above 1 brighten and parameters below 1 darken.
int DXUtil::RampPower(WORD entry, double parameter) {
  return (int)(65535.0 * std::pow(entry / 65535.0, 1.0 / parameter));
}

void DXUtil::SetGammaRamp(IDirect3DDevice9 *device, TRampFunction function, double parameter) {
  if (!device || !function) return;
  // The ramp is read from the device only on the first call. Every call builds its values from
  // that saved copy, so repeated calls replace each other instead of compounding.
  if (!g_SavedRamp.m_bRead) {
    device->GetGammaRamp(0, &g_SavedRamp.m_Ramp);
    g_SavedRamp.m_bRead = true;
  }
  // Starting from a copy keeps any entry the loop does not write equal to the saved ramp.
  D3DGAMMARAMP ramp = g_SavedRamp.m_Ramp;
  WORD *channels[3] = {ramp.red, ramp.green, ramp.blue};
  const WORD *saved[3] = {g_SavedRamp.m_Ramp.red, g_SavedRamp.m_Ramp.green, g_SavedRamp.m_Ramp.blue};
  for (int c = 0; c < 3; ++c)
    for (int i = 2; i < 256; ++i) {
      int value = function(saved[c][i], parameter);
      // A ramp entry out of range would wrap into a dark band.
      if (value < 0) value = 0;
      if (value > 65535) value = 65535;
      channels[c][i] = (WORD)value;
    }
  device->SetGammaRamp(0, 0, &ramp);
}

void DXUtil::RestoreGammaRamp(IDirect3DDevice9 *device) {
  // Without an earlier SetGammaRamp there is nothing saved to put back.
  if (!device || !g_SavedRamp.m_bRead) return;
  device->SetGammaRamp(0, 0, &g_SavedRamp.m_Ramp);
}

// ---------------------------------------------------------------------------
// Fog

void TFogParams::Apply() const {
  // Fog is enabled whenever the mode is not none. Only the mode's own parameters are written:
  // start and end for linear, density for every other mode. Each write goes through the cache, so
  // an unchanged value makes no device call.
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // Float parameters travel through the DWORD render-state interface as their bit pattern, copied
  // with memcpy rather than converted.
  auto bits = [](float value) {
    DWORD d;
    std::memcpy(&d, &value, sizeof(d));
    return d;
  };
  cache->SetRenderState(D3DRS_FOGENABLE, m_dwMode != D3DFOG_NONE);
  cache->SetRenderState(D3DRS_FOGCOLOR, m_dwColor);
  cache->SetRenderState(D3DRS_FOGVERTEXMODE, m_dwMode);
  if (m_dwMode == D3DFOG_LINEAR) {
    cache->SetRenderState(D3DRS_FOGSTART, bits(m_fStart));
    cache->SetRenderState(D3DRS_FOGEND, bits(m_fEnd));
  } else {
    cache->SetRenderState(D3DRS_FOGDENSITY, bits(m_fDensity));
  }
  // Range fog is only switched on here; a zero m_iRangeFog leaves the cached state as it was.
  if (m_iRangeFog) cache->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

// ---------------------------------------------------------------------------
// Textures from the storage

namespace {

// The whole file, or false when the storage has no such name.
bool ReadFromStorage(const std::string &name, std::vector<char> *data) {
  Storage::IStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage->Open(name);
  if (!file) return false;
  // The size is taken first, then the vector is cut to the byte count Read returns, so a short
  // read leaves no stale tail. An empty file skips Read and still returns true, with no data.
  data->resize(file->GetSize());
  data->resize(data->empty() ? 0 : file->Read(data->data(), (unsigned)data->size()));
  storage->Close(file);
  return true;
}

}  // namespace

IDirect3DTexture9 *DXUtil::CreateTextureFromStorage(const std::string &name) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  std::vector<char> data;
  // A missing name, an empty file or a missing device each gives null before any D3DX call.
  if (!ReadFromStorage(name, &data) || data.empty() || !cache->GetDevice()) return nullptr;
  IDirect3DTexture9 *texture = nullptr;
  if (FAILED(D3DXCreateTextureFromFileInMemory(cache->GetDevice(), data.data(), (UINT)data.size(), &texture)))
    return nullptr;
  // Only a successful load adds the texture's mip-chain size to the cache's loaded-texture memory.
  cache->AddLoadedTextureMemory(GetTextureMemorySize(texture));
  return texture;
}

IDirect3DCubeTexture9 *DXUtil::CreateCubeTextureFromStorage(const std::string &name) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  std::vector<char> data;
  if (!ReadFromStorage(name, &data) || data.empty() || !cache->GetDevice()) return nullptr;
  IDirect3DCubeTexture9 *texture = nullptr;
  if (FAILED(D3DXCreateCubeTextureFromFileInMemory(cache->GetDevice(), data.data(), (UINT)data.size(),
                                                   &texture)))
    return nullptr;
  return texture;
}

// ---------------------------------------------------------------------------
// Projection

D3DXVECTOR3 DXUtil::ProjectToScreen(const D3DXVECTOR3 &point) {
  // Projects through the cached view and projection matrices, not the device's, and maps the
  // result to pixels of the current viewport. Example: a point landing at x/w = 0, y/w = 0 in an
  // 800 by 600 viewport at the origin gives (400, 300); y is flipped so +1 is the top edge. The
  // returned z is taken before the divide by w.
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  D3DVIEWPORT9 viewport{};
  // With no device the viewport stays zeroed, so x and y both come out as 0.
  if (cache->GetDevice()) cache->GetDevice()->GetViewport(&viewport);
  D3DXMATRIX viewProjection =
      *cache->GetTransformSlot(D3DTS_VIEW) * *cache->GetTransformSlot(D3DTS_PROJECTION);
  D3DXVECTOR4 p;
  D3DXVec3Transform(&p, &point, &viewProjection);
  return D3DXVECTOR3((p.x / p.w * 0.5f + 0.5f) * viewport.Width + viewport.X,
                     (0.5f - p.y / p.w * 0.5f) * viewport.Height + viewport.Y, p.z);
}

// ---------------------------------------------------------------------------
// Device cursor

const TCursorImage &ArrowCursorImage() {
  // AND mask (transparent where set) over the XOR mask (white where set): a
  // white arrow with a black outline, 12 pixels wide and 19 high.
  static const char *const kArrow[19] = {
      "B",         "BB",         "BWB",        "BWWB",        "BWWWB",        "BWWWWB",   "BWWWWWB",
      "BWWWWWWB",  "BWWWWWWWB",  "BWWWWWWWWB", "BWWWWWWWWWB", "BWWWWWWBBBBB", "BWWWBWWB", "BWWB BWWB",
      "BWB  BWWB", "BB    BWWB", "B     BWWB", "       BWWB", "        BB",
  };
  // Rows 0 to 31 hold the AND mask and rows 32 to 63 the XOR mask, each 32 entries wide.
  static DWORD masks[32 * 64];
  static TCursorImage image;
  // Built once; a non-null mask marks the static image as ready for later calls.
  if (!image.m_pMask) {
    for (UINT y = 0; y < 32; ++y)
      for (UINT x = 0; x < 32; ++x) {
        char c = ' ';
        // Cells past the end of a row's text, and rows past the 19th, are blank and so
        // transparent.
        if (y < 19 && x < std::strlen(kArrow[y])) c = kArrow[y][x];
        // Example: in row 2, "BWB", x = 1 gives AND 0 and XOR white, while x = 0 gives 0 and 0, a
        // black pixel.
        masks[y * 32 + x] = c == ' ' ? 1 : 0;
        masks[(y + 32) * 32 + x] = c == 'W' ? 0xFFFFFF : 0;
      }
    image.m_uWidth = 32;
    image.m_uMaskHeight = 64;
    image.m_pMask = masks;
  }
  return image;
}

HRESULT SetDeviceCursor(IDirect3DDevice9 *device, const TCursorImage &cursor) {
  // A null device, a missing mask or a zero size is rejected with E_FAIL before any surface is
  // made.
  if (!device || !cursor.m_pMask || cursor.m_uWidth == 0 || cursor.m_uMaskHeight == 0) return E_FAIL;
  const bool monochrome = cursor.m_pColour == nullptr;
  const UINT width = cursor.m_uWidth;
  // Without a colour image the mask holds both halves, so the visible height is half of it: 64
  // mask rows give a 32-row cursor.
  const UINT height = monochrome ? cursor.m_uMaskHeight / 2 : cursor.m_uMaskHeight;
  if (height == 0) return E_FAIL;

  IDirect3DSurface9 *surface = nullptr;
  // A scratch A8R8G8B8 surface, filled on the CPU and handed to the device as the cursor image.
  HRESULT hr =
      device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr);
  if (FAILED(hr)) return hr;
  D3DLOCKED_RECT locked;
  hr = surface->LockRect(&locked, nullptr, 0);
  if (SUCCEEDED(hr)) {
    for (UINT y = 0; y < height; ++y) {
      // Rows are stepped by Pitch, since a locked row may be wider than width pixels.
      DWORD *row = reinterpret_cast<DWORD *>(static_cast<BYTE *>(locked.pBits) + y * locked.Pitch);
      for (UINT x = 0; x < width; ++x) {
        // A set AND entry makes the pixel fully transparent.
        if (cursor.m_pMask[y * width + x]) {
          row[x] = 0;
          continue;
        }
        const DWORD colour =
            monochrome ? cursor.m_pMask[(y + height) * width + x] : cursor.m_pColour[y * width + x];
        // Every drawn pixel is forced opaque, keeping only the low 24 colour bits.
        row[x] = 0xFF000000 | (colour & 0x00FFFFFF);
      }
    }
    surface->UnlockRect();
    hr = device->SetCursorProperties(cursor.m_uHotSpotX, cursor.m_uHotSpotY, surface);
  }
  // Once created, the surface is released on every path, including a failed lock.
  surface->Release();
  return hr;
}

// ---------------------------------------------------------------------------
// Managed textures

CManagedTexture::CManagedTexture(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool)
    : m_uWidth(width),
      m_uHeight(height),
      m_Format(format),
      m_dwUsage(usage),
      m_Pool(pool),
      m_bKeptAcrossReset(pool == D3DPOOL_MANAGED) {}

CManagedTexture::~CManagedTexture() {
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
}

// Managed-pool textures survive a reset, so only textures in other pools are dropped here; the
// next GetTexture builds a new one.
void CManagedTexture::OnDeviceLost() {
  if (m_bKeptAcrossReset || !m_pTexture) return;
  m_pTexture->Release();
  m_pTexture = nullptr;
}

IDirect3DTexture9 *CManagedTexture::GetTexture() {
  // The texture is created lazily, on first use and after each loss, from the stored size, levels,
  // usage, format and pool. m_uCreations counts successful builds, and m_hLastResult keeps the
  // last outcome, which is D3DERR_INVALIDCALL when no device is set.
  if (!m_pTexture) {
    IDirect3DDevice9 *device = CDeviceStateManager::GetInstance()->GetDevice();
    m_hLastResult = device ? device->CreateTexture(m_uWidth, m_uHeight, m_uLevels, m_dwUsage, m_Format,
                                                   m_Pool, &m_pTexture, nullptr)
                           : D3DERR_INVALIDCALL;
    if (FAILED(m_hLastResult))
      m_pTexture = nullptr;
    else
      ++m_uCreations;
  }
  return m_pTexture;
}
