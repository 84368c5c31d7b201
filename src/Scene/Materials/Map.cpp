/*
 * Keeps a list of texture frames for one material stage and derives the texture, texture matrix
 * and sampler settings that an effect needs each frame. A frame clock and a frame rate choose the
 * current frame. A transform clock drives the scroll, rotation and scale that Update bakes into
 * m_TextureMatrix. Setters raise m_bChanged and TakeChanged clears it; MapStageBinding::Apply
 * writes values into the bound effect variables only when the map animates frames, has changed, or
 * is forced, so Update should run before Apply. ProjectionMap and EnvironmentMap rebuild the
 * matrix from cameras held in file-wide pointers that every instance shares, and EnvironmentMap
 * also holds a counted reference to a cube texture.
 */
#include "Engine/Scene/Map.h"

#include <cmath>

#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Utils/Random.h"

namespace {

// Shared by every map; loading leaves record sizes as they are while this is null.
Map::CTextureSizeModifier *g_pTextureSizeModifier = nullptr;
// While this is null, cube environment maps keep their previous matrix.
Camera *g_pEnvironmentCamera = nullptr;
// ProjectionMap::Update stops after the base update unless both projection cameras are set.
Camera *g_pProjectionViewCamera = nullptr;
Camera *g_pProjectorCamera = nullptr;

// Takes the view matrix's translation away from its inverse, leaving the
// camera's orientation in world space.
D3DXMATRIX CameraOrientation(Camera *camera) {
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &camera->GetViewMatrix());
  inverse._41 = inverse._42 = inverse._43 = 0.0f;
  return inverse;
}

// Scene Z up becomes the cube texture's Y up.
const D3DXMATRIX &CubeSpaceFromWorld() {
  // Built once, on the first call. With D3DX row vectors the rotation applies before the Z flip:
  // world (0,0,1) rotates to (0,1,0) and the flip leaves it there, while world (0,1,0) rotates to
  // (0,0,-1) and flips to (0,0,1).
  static const D3DXMATRIX matrix = [] {
    D3DXMATRIX rotation, flip, product;
    D3DXMatrixRotationX(&rotation, -D3DX_PI / 2.0f);
    D3DXMatrixScaling(&flip, 1.0f, 1.0f, -1.0f);
    D3DXMatrixMultiply(&product, &rotation, &flip);
    return product;
  }();
  return matrix;
}

}  // namespace

// Scales only the three speeds; scale factors and rotation centres are copied unchanged.
TransformAnimation TransformAnimation::operator*(float factor) const {
  TransformAnimation result = *this;
  result.rotationSpeed *= factor;
  result.scrollSpeedU *= factor;
  result.scrollSpeedV *= factor;
  return result;
}

MapWobble::MapWobble() : amplitude{0.0f, 0.0f, 0.0f, 0.0f}, flags(0) {
  // Each phase is FrostmereRand scaled by 1000/32767, so a return of 32767 gives 1000.
  for (float &phase : phases) phase = static_cast<float>(FrostmereRand()) / 32767.0f * 1000.0f;
}

void Map::SetTextureSizeModifier(CTextureSizeModifier *modifier) { g_pTextureSizeModifier = modifier; }

Map::CTextureSizeModifier *Map::GetTextureSizeModifier() { return g_pTextureSizeModifier; }

Map::Map()
    : m_FrameClock(1.0f, 0.0f, GetGlobalRealTimer()), m_TransformClock(1.0f, 0.0f, GetGlobalRealTimer()) {
  // Identity until the first Update or a derived Update writes the matrix.
  D3DXMatrixIdentity(&m_TextureMatrix);
}

Map::Map(const Map &source) = default;
Map &Map::operator=(const Map &source) = default;
Map::~Map() = default;

// Leaves the matrix untouched when there are no frames or no transform animation.
// m_CurrentTransform keeps the other fields, but its speeds become accumulated amounts. Example: t
// = 2, rotationSpeed 0.5, scrollSpeedU 0.25 and offset U 0.1 give an angle of 1 radian and a U
// translation of 0.6.
void Map::Update(int, int) {
  CDeviceStateManager::GetInstance();
  if (m_Frames.empty() || !m_bTransformAnimated) return;
  const float t = static_cast<float>(m_TransformClock.GetTime());
  const TransformAnimation &a = m_TransformAnimation;
  m_CurrentTransform = a;
  m_CurrentTransform.rotationSpeed = t * a.rotationSpeed;
  m_CurrentTransform.scrollSpeedU = t * a.scrollSpeedU;
  m_CurrentTransform.scrollSpeedV = t * a.scrollSpeedV;

  const float angle = t * a.rotationSpeed;
  D3DXVECTOR3 scaling(m_fScaleU * a.scaleFactorU, m_fScaleV * a.scaleFactorV, 0.0f);
  D3DXVECTOR3 centre(a.rotationCenterU, a.rotationCenterV, 0.0f);
  // Half-angle quaternion about Z, so UVs turn within the texture plane.
  D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(angle / 2.0f), std::cos(angle / 2.0f));
  D3DXVECTOR3 translation(m_fOffsetU + t * a.scrollSpeedU, m_fOffsetV + t * a.scrollSpeedV, 0.0f);
  // Scaling is about the origin, rotation is about the given centre, then the translation is
  // applied.
  D3DXMatrixTransformation(&m_TextureMatrix, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
  // Two-component coordinates take their translation from the third row.
  m_TextureMatrix._31 = m_TextureMatrix._41;
  m_TextureMatrix._32 = m_TextureMatrix._42;
  m_bChanged = true;
}

// A fixed frame wins even when it is out of range; GetCurrentTexture turns such an index into
// null. Example: rate 10, clock 2.35 s and phase 0 give position 23.5, which truncates to 23; with
// 5 frames the result is frame 3.
int Map::GetFrameIndex() {
  if (m_iFixedFrame >= 0) return m_iFixedFrame;
  if (m_fFrameRate <= 0.0f || m_Frames.empty()) return 0;
  const double position = static_cast<double>(m_fFrameRate) * m_FrameClock.GetTime() + m_fPhaseOffset;
  const uint32_t frame = static_cast<uint32_t>(static_cast<int32_t>(position));
  return static_cast<int>(frame % m_Frames.size());
}

// Restarts the animation at frame 0, unlike ChangeFrameRate.
void Map::SetFrameRate(float rate) {
  m_fPhaseOffset = 0.0f;
  m_FrameClock.SetTime(0.0f);
  m_fFrameRate = rate;
}

// The frame clock reads -t, so the position starts at -rate*t plus the phase.
void Map::SetAnimationTime(float t) { m_FrameClock.SetTime(-t); }

// Until the next Update the matrix stays identity and the current transform stays at its defaults.
void Map::SetTransformAnimation(const TransformAnimation &animation, float t) {
  m_bTransformAnimated = true;
  m_TransformClock.SetTime(t);
  m_TransformAnimation = animation;
  m_CurrentTransform = TransformAnimation();
  D3DXMatrixIdentity(&m_TextureMatrix);
  m_bChanged = true;
}

// Does not raise m_bChanged, so Apply does not resend on its own because of this call.
void Map::SetWobble(const MapWobble &wobble) {
  m_Wobble = wobble;
  m_bWobbleSet = true;
}

void Map::AddFrame(IDirect3DBaseTexture9 *texture) {
  m_Frames.push_back(texture);
  m_bChanged = true;
}

DWORD Map::GetTransformFlags() const {
  // Zero disables the texture transform when Update has built no matrix.
  return m_Frames.empty() || !m_bTransformAnimated ? 0 : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9 *Map::GetCurrentTexture() {
  const int index = GetFrameIndex();
  // Guards against a fixed frame past the end of the list.
  if (index < 0 || static_cast<size_t>(index) >= m_Frames.size()) return nullptr;
  return m_Frames[index];
}

// Offset and scale only reach the matrix in the next Update of a transform-animated map;
// m_bChanged is not raised here.
void Map::SetTextureOffset(float u, float v) {
  m_fOffsetU = u;
  m_fOffsetV = v;
}

void Map::SetTextureScale(float u, float v) {
  m_fScaleU = u;
  m_fScaleV = v;
}

void Map::SetAddressModes(DWORD u, DWORD v) {
  m_dwAddressU = u;
  m_dwAddressV = v;
  m_bChanged = true;
}

void Map::SetTexCoordIndex(WORD index) {
  m_wTexCoordIndex = index;
  m_bChanged = true;
}

void Map::ClearFrames() {
  m_Frames.clear();
  m_bChanged = true;
}

void Map::ChangeFrameRate(float rate) {
  // Folds elapsed frames into the phase so the sequence continues without a jump. Example: rate 10
  // for 1.5 s adds 15, and the new rate counts on from frame 15.
  m_fPhaseOffset += m_fFrameRate * static_cast<float>(m_FrameClock.GetTime());
  m_FrameClock.SetTime(0.0f);
  m_fFrameRate = rate;
}

void Map::SetFixedFrame(int frame) { m_iFixedFrame = frame; }

bool Map::HasFrameAnimation() const {
  // A fixed frame also counts, so Apply resends that map's values on every call.
  return (m_fFrameRate > 0.0f || m_iFixedFrame >= 0) && !m_Frames.empty();
}

// Consumes the change flag when there is no frame animation, so an Apply after this call sees no
// change.
bool Map::IsAnimated() { return HasFrameAnimation() || TakeChanged(); }

bool Map::TakeChanged() {
  const bool changed = m_bChanged;
  m_bChanged = false;
  return changed;
}

bool Map::AdoptCachedCubeTexture(const std::string &) { return false; }

// The bias takes its offset from whatever the third row holds after the base update. The chain
// runs viewer camera space to world, to projector view, then to UV. Example: width 2 with a zero
// offset maps projector x = 2 to 2 × 0.25 + 0.5 = 1.
void ProjectionMap::Update(int a, int b) {
  Map::Update(a, b);
  Camera *projector = g_pProjectorCamera;
  Camera *viewer = g_pProjectionViewCamera;
  if (!projector || !viewer) return;
  // The view matrices are refreshed before they are read below.
  projector->UpdateViewMatrix();
  viewer->UpdateViewMatrix();
  D3DXMATRIX bias(0.5f / m_fProjectionWidth, 0.0f, 0.0f, 0.0f,    //
                  0.0f, -0.5f / m_fProjectionHeight, 0.0f, 0.0f,  //
                  0.0f, 0.0f, 1.0f, 0.0f,                         //
                  m_TextureMatrix._31 + 0.5f, m_TextureMatrix._32 + 0.5f, 0.0f, 1.0f);
  D3DXMATRIX viewerToWorld, viewerToProjector;
  D3DXMatrixInverse(&viewerToWorld, nullptr, &viewer->GetViewMatrix());
  D3DXMatrixMultiply(&viewerToProjector, &viewerToWorld, &projector->GetViewMatrix());
  D3DXMatrixMultiply(&m_TextureMatrix, &viewerToProjector, &bias);
  m_bChanged = true;
}

void ProjectionMap::SetProjectionSize(float width, float height) {
  m_fProjectionWidth = width;
  m_fProjectionHeight = height;
}

void ProjectionMap::SetViewCamera(Camera *camera) { g_pProjectionViewCamera = camera; }
Camera *ProjectionMap::GetViewCamera() { return g_pProjectionViewCamera; }
void ProjectionMap::SetProjector(Camera *camera) { g_pProjectorCamera = camera; }
Camera *ProjectionMap::GetProjector() { return g_pProjectorCamera; }

EnvironmentMap::EnvironmentMap(const EnvironmentMap &source)
    : Map(source), m_pCubeTexture(source.m_pCubeTexture), m_bCubeTextureSet(source.m_bCubeTextureSet) {
  // Both copies release the cube in their destructors, so the copy takes its own reference.
  if (m_pCubeTexture) m_pCubeTexture->AddRef();
}

EnvironmentMap &EnvironmentMap::operator=(const EnvironmentMap &source) {
  if (this == &source) return *this;
  Map::operator=(source);
  // AddRef comes before Release so a shared pointer never drops to zero in between.
  if (source.m_pCubeTexture) source.m_pCubeTexture->AddRef();
  if (m_pCubeTexture) m_pCubeTexture->Release();
  m_pCubeTexture = source.m_pCubeTexture;
  m_bCubeTextureSet = source.m_bCubeTextureSet;
  return *this;
}

EnvironmentMap::~EnvironmentMap() {
  if (m_pCubeTexture) m_pCubeTexture->Release();
}

// Sphere-map example: normal x = 1 gives u = 1, and normal y = 1 gives v = 0.
void EnvironmentMap::Update(int a, int b) {
  Map::Update(a, b);
  if (!m_pCubeTexture) {
    // Camera-space normals to sphere-map coordinates.
    m_TextureMatrix = D3DXMATRIX(0.5f, 0.0f, 0.0f, 0.0f,   //
                                 0.0f, -0.5f, 0.0f, 0.0f,  //
                                 0.0f, 0.0f, 1.0f, 0.0f,   //
                                 0.5f, 0.5f, 0.0f, 1.0f);
    m_bChanged = true;
    return;
  }
  // Without a camera the previous matrix is kept and no change is flagged.
  if (!g_pEnvironmentCamera) return;
  // Camera-space reflection vectors to the world directions of the cube.
  D3DXMATRIX orientation = CameraOrientation(g_pEnvironmentCamera);
  D3DXMatrixMultiply(&m_TextureMatrix, &orientation, &CubeSpaceFromWorld());
  m_bChanged = true;
}

DWORD EnvironmentMap::GetTexCoordIndex() const {
  // Returns a coordinate-generation mode rather than a channel, so m_wTexCoordIndex is ignored
  // here.
  return m_pCubeTexture ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTransformFlags() const { return m_pCubeTexture ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2; }

IDirect3DBaseTexture9 *EnvironmentMap::GetCurrentTexture() {
  if (m_pCubeTexture) return m_pCubeTexture;
  // Without a cube texture, the first frame is used whatever the frame animation says.
  return GetFirstTexture();
}

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9 *texture) {
  // AddRef before Release keeps the texture alive when it is already the stored one; null clears
  // the texture and the set flag.
  if (texture) texture->AddRef();
  if (m_pCubeTexture) m_pCubeTexture->Release();
  m_pCubeTexture = texture;
  m_bCubeTextureSet = texture != nullptr;
}

void EnvironmentMap::SetCurrentCamera(Camera *camera) { g_pEnvironmentCamera = camera; }
Camera *EnvironmentMap::GetCurrentCamera() { return g_pEnvironmentCamera; }

// Bit i of m_uBound records whether slotName plus suffix i exists in the technique. Example: slot
// "Diffuse" probes "Diffuse", "DiffuseTexCoordIndex" and so on. Each call forgets earlier
// bindings.
void MapStageBinding::Bind(Technique &technique, const std::string &slotName) {
  static const char *const kSuffixes[6] = {"",         "TexCoordIndex", "TransformMatrix", "TransformFlags",
                                           "AddressU", "AddressV"};
  m_uBound = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = slotName + kSuffixes[i];
    if (technique.FindVariable(name)) {
      m_uBound |= 1u << i;
      m_Variables[i] = technique.GetVariable(name);
    } else {
      m_Variables[i].reset();
    }
  }
}

void MapStageBinding::Apply(Map *map, bool force) {
  if (!map) return;
  // TakeChanged runs only when there is no frame animation, and then it clears the flag even on a
  // forced call.
  if (!map->HasFrameAnimation() && !map->TakeChanged() && !force) return;
  // The typed setters leave a variable of another type as it is.
  if ((m_uBound & kTexture) && m_Variables[0]) m_Variables[0]->SetTexture(map->GetCurrentTexture());
  if ((m_uBound & kTexCoordIndex) && m_Variables[1]) m_Variables[1]->SetDWORD(map->GetTexCoordIndex());
  if ((m_uBound & kTransformMatrix) && m_Variables[2]) m_Variables[2]->SetMatrix(map->GetTextureMatrix());
  if ((m_uBound & kTransformFlags) && m_Variables[3]) m_Variables[3]->SetDWORD(map->GetTransformFlags());
  if ((m_uBound & kAddressU) && m_Variables[4]) m_Variables[4]->SetDWORD(map->GetAddressU());
  if ((m_uBound & kAddressV) && m_Variables[5]) m_Variables[5]->SetDWORD(map->GetAddressV());
}

void MapStageBinding::Clear() {
  m_uBound = 0;
  // After this call, Apply writes nothing until Bind runs again.
  for (auto &variable : m_Variables) variable.reset();
}
