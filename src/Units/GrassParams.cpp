/*
 * Holds the settings for generating grass over a surface, together with a height map texture read
 * from the main storage. The constructor clamps the ranged settings and loads the map at once.
 * Validate checks every setting in turn and retries the load if no map is held. To sample heights,
 * call LockHeightMap, then SampleHeightMap as often as needed, then UnlockHeightMap. Copies share
 * the texture by reference count but never a lock, and the destructor releases both the lock and
 * the texture.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/TextureUtils.h"
#include "Engine/Units/Grass.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"

// Sub areas are raised to at least 1, min height is clamped to [0, 255], scale to at least 0 and
// the delta to [0, 1]. Cell counts and grass per cell are kept as given and checked only by
// Validate. A failed load leaves no map.
GrassParams::GrassParams(GeomObject *sample, GeomObject *surfaceObject, Surface *grid,
                         const std::string &heightMapName, int32_t widthCells, int32_t heightCells,
                         float grassPerCell, int32_t widthSubAreas, int32_t heightSubAreas, int32_t minHeight,
                         float totalScale, float maxScaleDelta)
    : m_pSample(sample),
      m_pSurfaceObject(surfaceObject),
      m_pSurface(grid),
      m_iHeightCells(heightCells),
      m_iWidthCells(widthCells),
      m_fGrassPerCell(grassPerCell),
      m_iHeightSubAreas(std::max(heightSubAreas, 1)),
      m_iWidthSubAreas(std::max(widthSubAreas, 1)),
      m_iMinHeight(std::clamp(minHeight, 0, 255)),
      m_fTotalScale(std::max(totalScale, 0.0f)),
      m_fMaxScaleDelta(std::clamp(maxScaleDelta, 0.0f, 1.0f)),
      m_sHeightMapName(heightMapName) {
  LoadHeightMap();
}

// Copying goes through assignment, so the copy takes its own reference to the other's texture and
// starts unlocked.
GrassParams::GrassParams(const GrassParams &other) { *this = other; }

GrassParams &GrassParams::operator=(const GrassParams &other) {
  // Without this check, releasing our map would null the very pointer that is about to be shared.
  if (this == &other) return *this;
  ReleaseHeightMap();
  m_pSample = other.m_pSample;
  m_pSurfaceObject = other.m_pSurfaceObject;
  m_pSurface = other.m_pSurface;
  m_iHeightCells = other.m_iHeightCells;
  m_iWidthCells = other.m_iWidthCells;
  m_fGrassPerCell = other.m_fGrassPerCell;
  m_iHeightSubAreas = other.m_iHeightSubAreas;
  m_iWidthSubAreas = other.m_iWidthSubAreas;
  m_iMinHeight = other.m_iMinHeight;
  m_fTotalScale = other.m_fTotalScale;
  m_fMaxScaleDelta = other.m_fMaxScaleDelta;
  m_sHeightMapName = other.m_sHeightMapName;
  // The copy shares the texture but not the other's lock.
  SetHeightMapTexture(other.m_pHeightMap);
  return *this;
}

GrassParams::~GrassParams() { ReleaseHeightMap(); }

// AddRef comes before the release, so passing the texture already held keeps it alive: a count of
// 1 goes to 2, then back to 1.
void GrassParams::SetHeightMapTexture(IDirect3DTexture9 *texture) {
  if (texture) texture->AddRef();
  ReleaseHeightMap();
  m_pHeightMap = texture;
}

// The first failing check is the one logged. The height map is loaded only once the earlier checks
// pass.
bool GrassParams::Validate() {
  const char *message = nullptr;
  if (!m_pSample)
    message = "Error while generating grass. Grass instance is NULL.\n";
  else if (!m_pSurfaceObject)
    message = "Error while generating grass. Grass surface is NULL.\n";
  else if (m_iHeightCells <= 0)
    message = "Error while generating grass. Surface height cells must be > 0. \n";
  else if (m_iWidthCells <= 0)
    message = "Error while generating grass. Surface width cells must be > 0. \n";
  else if (!(m_fGrassPerCell > 0.0f))
    message = "Error while generating grass. Grasses per cell must be > 0. \n";
  else if (!m_pHeightMap && !LoadHeightMap())
    message = "Error while generating grass. Failed to load height map. \n";
  else if (m_iWidthSubAreas <= 0)
    message = "Error while generating grass. Width sub areas must be greater than 0. \n";
  else if (m_iHeightSubAreas <= 0)
    message = "Error while generating grass. Height sub areas must be greater than 0. \n";
  else if (m_iMinHeight < 0 || m_iMinHeight > 255)
    message = "Error while generating grass. Grass min height must be in range [0..255].\n";
  if (message) LogPrintf(GlobalLog, "%s", message);
  return message == nullptr;
}

// The texture is dynamic, one level, A8R8G8B8 and in system memory, so the CPU can lock it for
// reading.
bool GrassParams::LoadHeightMap() {
  Storage::CMainStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage ? storage->Open(m_sHeightMapName) : nullptr;
  if (!file) {
    LogPrintf(GlobalLog, "Error while generating grass. Failed to open file for height map \"%s\"\n",
              m_sHeightMapName.c_str());
    return false;
  }
  std::string bytes(file->GetSize(), '\0');
  // Shrinking to the bytes actually read keeps a short read from passing trailing zeros to the
  // decoder. An empty result fails below.
  bytes.resize(file->Read(bytes.data(), static_cast<unsigned int>(bytes.size())));
  storage->Close(file);

  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = states ? states->GetDevice() : nullptr;
  IDirect3DTexture9 *texture = nullptr;
  if (!device || bytes.empty() ||
      FAILED(D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), static_cast<UINT>(bytes.size()),
                                                 D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DUSAGE_DYNAMIC,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DX_FILTER_TRIANGLE,
                                                 D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, &texture)) ||
      !texture)
    return false;
  // The old map is replaced only after a successful decode. Any failure keeps it.
  ReleaseHeightMap();
  m_pHeightMap = texture;
  return true;
}

// Calling again while locked does nothing. On any failure, no level surface is held and m_bLocked
// stays false, so sampling returns 1.
void GrassParams::LockHeightMap() {
  if (!m_pHeightMap || m_bLocked) return;
  if (FAILED(m_pHeightMap->GetSurfaceLevel(0, &m_pLevelSurface)) || !m_pLevelSurface) {
    m_pLevelSurface = nullptr;
    return;
  }
  if (FAILED(m_pLevelSurface->GetDesc(&m_LevelDesc)) ||
      FAILED(m_pLevelSurface->LockRect(&m_LockedRect, nullptr, D3DLOCK_READONLY)) || !m_LockedRect.pBits) {
    m_pLevelSurface->Release();
    m_pLevelSurface = nullptr;
    return;
  }
  m_bLocked = true;
}

// Can be called when nothing is locked. Any held level surface is released whether or not its lock
// succeeded.
void GrassParams::UnlockHeightMap() {
  if (m_pLevelSurface) {
    if (m_bLocked) m_pLevelSurface->UnlockRect();
    m_pLevelSurface->Release();
    m_pLevelSurface = nullptr;
  }
  m_bLocked = false;
  m_LockedRect.pBits = nullptr;
}

// Returns the red channel of the nearest texel, or 1 when unlocked. For example, with a width of
// 256, u = 0.5 gives texel 128, u = 1.0 gives 256 clamped to 255, and a negative u gives 0.
float GrassParams::SampleHeightMap(float u, float v) const {
  if (!m_bLocked || m_LevelDesc.Width == 0 || m_LevelDesc.Height == 0) return 1.0f;
  // Non-finite coordinates land on the first texel.
  const auto texel = [](float t, UINT size) -> UINT {
    const float f = std::floor(static_cast<float>(size) * t);
    if (!(f > 0.0f)) return 0;
    return f >= static_cast<float>(size - 1) ? size - 1 : static_cast<UINT>(f);
  };
  const UINT x = texel(u, m_LevelDesc.Width), y = texel(v, m_LevelDesc.Height);
  const uint8_t *row =
      static_cast<const uint8_t *>(m_LockedRect.pBits) + static_cast<size_t>(y) * m_LockedRect.Pitch;
  D3DXCOLOR colour(0, 0, 0, 0);
  ReadTexel(row, m_LevelDesc.Format, x, &colour);
  return colour.r;
}

// Unlocks first, so no level surface is still held when the texture is released.
void GrassParams::ReleaseHeightMap() {
  UnlockHeightMap();
  if (m_pHeightMap) m_pHeightMap->Release();
  m_pHeightMap = nullptr;
}
