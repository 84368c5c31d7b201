/*
 * Maps shader variable names to automatic-variable ids. Bind keeps the variables a technique
 * actually has, and Update recomputes each bound variable on every call. Each value is derived
 * from the state manager's transform slots and render states, the device material, the
 * LightManager registered with the state manager, and the per-draw inputs. Per-light arrays are
 * staged in reusable buffers. The normalization cube map lives in one process-wide instance that
 * is built on first use and released with the device objects.
 */
#include "Engine/Scene/AutomaticVariables.h"

#include <dxerr.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Light.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"

const TAutomaticVariableName kAutomaticVariableNames[kAutomaticVariableNameCount] = {
    {"WorldViewProjectionMatrix", AV_WorldViewProjectionMatrix},
    {"ViewProjectionMatrix", AV_ViewProjectionMatrix},
    {"WorldViewMatrix", AV_WorldViewMatrix},
    {"WorldMatrix", AV_WorldMatrix},
    {"InverseWorldMatrix", AV_InverseWorldMatrix},
    {"EyePosition", AV_EyePosition},
    {"TextureFactor", AV_TextureFactor},
    {"InverseTransposeWorldMatrix", AV_InverseTransposeWorldMatrix},
    {"NormalizationCubeMap", AV_NormalizationCubeMap},
    {"LightPosition", AV_LightPosition},
    {"LightRangeValues", AV_LightRangeValues},
    {"LightMaterialAmbient", AV_LightMaterialAmbient},
    {"LightMaterialDiffuse", AV_LightMaterialDiffuse},
    {"LightMaterialSpecular", AV_LightMaterialSpecular},
    {"MaterialDiffuse", AV_MaterialDiffuse},
    {"EnvironmentType", AV_EnvironmentType},
    {"InverseTransposeWorldViewMatrix", AV_InverseTransposeWorldViewMatrix},
    {"SpecularType", AV_SpecularType},
    {"InverseTransposeViewMatrix", AV_InverseTransposeViewMatrix},
    {"FogColor", AV_FogColor},
    {"FogDensity", AV_FogDensity},
    {"FogLinearParameters", AV_FogLinearParameters},
    {"Ambient", AV_Ambient},
    {"AmbientColor", AV_AmbientColor},
    {"LightRange", AV_LightRange},
    {"LightDirection", AV_LightDirection},
    {"ShaderLightParameters", AV_ShaderLightParameters},
    {"Time", AV_Time},
    {"ProjectionMatrix", AV_ProjectionMatrix},
    {"ViewMatrix", AV_ViewMatrix},
    {"DepthBias", AV_DepthBias},
    {"ClipPlane", AV_ClipPlane},
};

// A linear scan of the table; id may be null when only the existence of the name is wanted.
bool FindAutomaticVariableId(const std::string &name, AutomaticVariableId *id) {
  for (const TAutomaticVariableName &entry : kAutomaticVariableNames)
    if (name == entry.name) {
      if (id) *id = entry.id;
      return true;
    }
  return false;
}

namespace {

// Buffers of the per-light arrays.
enum {
  // Index into m_LightArrayBuffers; each array variable kind has its own buffer so they do not
  // overwrite one another.
  kRangeBuffer = 0,
  kDirectionBuffer,
  kShaderParametersBuffer,
  kPositionBuffer,
  kDiffuseBuffer,
  kSpecularBuffer,
  kAmbientBuffer,
  kRangeValuesBuffer,
};

// A zero divisor (or a quotient beyond the float range) gives 0, so that no
// infinity or NaN reaches a shader.
float Quotient(double numerator, double denominator) {
  // For example, Quotient(1, 0) gives 0, and Quotient(1, 100) gives 0.01.
  if (denominator == 0.0) return 0.0f;
  const double q = numerator / denominator;
  if (!std::isfinite(q) || std::fabs(q) > FLT_MAX) return 0.0f;
  return (float)q;
}

// (R, G, B, A) of an ARGB colour, each byte scaled to 0..1.
D3DXVECTOR4 ColorVector(DWORD color) {
  // For example, 0xFF808080 gives about (0.502, 0.502, 0.502, 1).
  const D3DXCOLOR c(color);
  return D3DXVECTOR4(c.r, c.g, c.b, c.a);
}

D3DXMATRIX Transposed(const D3DXMATRIX &m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}


// Material ambient lit by a light's ambient plus the scene ambient a.
D3DXVECTOR4 LitAmbient(const D3DMATERIAL9 &m, const D3DCOLORVALUE &la, const D3DXVECTOR4 &a) {
  // The w component is 0, whereas LitDiffuse gives 1.
  return D3DXVECTOR4(m.Ambient.r * (la.r + a.x), m.Ambient.g * (la.g + a.y), m.Ambient.b * (la.b + a.z), 0);
}

D3DXVECTOR4 LitDiffuse(const D3DMATERIAL9 &m, const D3DCOLORVALUE &ld) {
  return D3DXVECTOR4(m.Diffuse.r * ld.r, m.Diffuse.g * ld.g, m.Diffuse.b * ld.b, 1);
}

D3DXVECTOR4 ShaderLightParameters(const Light &light) {
  // With range r=100 and smooth s=20, ratio is 6 and the result is (-0.01, -0.05, 6, about 0.167).
  // With s=0, ratio is 1 and the result is (-0.01, 0, 1, 1).
  const double r = light.GetShaderRange();
  const double s = light.GetShaderAttenuationSmooth();
  const double ratio = (double)Quotient(r, s) + 1.0;
  return D3DXVECTOR4(Quotient(-1.0, r), Quotient(-1.0, s), (float)ratio, Quotient(1.0, ratio));
}

bool IsCubeTexture(IDirect3DBaseTexture9 *texture) {
  return texture && texture->GetType() == D3DRTYPE_CUBETEXTURE;
}

LightManager *ActiveLightManager(CDeviceStateManager *stateManager) {
  return static_cast<LightManager *>(stateManager->GetLightManager());
}

}  // namespace

D3DXVECTOR4 GetLightRangeValues(const D3DLIGHT9 &light) {
  // The fourth component goes through Quotient, so zero linear attenuation gives 0; for example,
  // 0.02 gives 2.
  return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                     Quotient(0.04, (double)light.Attenuation1));
}

bool GetFirstEnabledLight(CDeviceStateManager *stateManager, D3DLIGHT9 *light) {
  if (!stateManager) return false;
  // Takes the lowest enabled slot and reports whether reading it back succeeded.
  for (DWORD i = 0; i < CDeviceStateManager::kLightCount; ++i)
    if (stateManager->IsLightEnabled(i)) return SUCCEEDED(stateManager->GetLight(i, light));
  return false;
}

void AutomaticVariableSet::Bind(Technique &technique) {
  // The name map is filled from the table each time, then only the names the technique declares
  // become bindings.
  for (const TAutomaticVariableName &entry : kAutomaticVariableNames)
    m_AutomaticVariableIds[entry.name] = entry.id;
  for (const auto &entry : m_AutomaticVariableIds)
    if (technique.HasVariable(entry.first))
      m_AutomaticBindings.emplace_back(technique.GetVariable(entry.first), entry.second);
}

void AutomaticVariableSet::Update(const TAutomaticVariableInputs &inputs) {
  for (const TBinding &binding : m_AutomaticBindings)
    if (binding.first) UpdateVariable(*binding.first, binding.second, inputs);
}

void AutomaticVariableSet::UpdateVariable(EffectVariable &variable, AutomaticVariableId id,
                                          const TAutomaticVariableInputs &inputs) {
  // Falls back to the singleton state manager and its device when the inputs leave them null.
  CDeviceStateManager *sm = inputs.stateManager ? inputs.stateManager : CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = inputs.device ? inputs.device : sm->GetDevice();
  const D3DXMATRIX &world = *sm->GetTransformSlot(D3DTS_WORLD);
  const D3DXMATRIX &view = *sm->GetTransformSlot(D3DTS_VIEW);
  const D3DXMATRIX &projection = *sm->GetTransformSlot(D3DTS_PROJECTION);
  // A vector-array variable receives per-light arrays; any other type receives the single value of
  // one light.
  const bool array = variable.GetType() == TVVectorArray;

  auto deviceMaterial = [&]() {
    D3DMATERIAL9 material;
    std::memset(&material, 0, sizeof(material));
    if (device) device->GetMaterial(&material);
    return material;
  };
  auto activeLights = [&]() -> const std::vector<Light *> * {
    LightManager *manager = ActiveLightManager(sm);
    return manager ? &manager->GetActiveLights() : nullptr;
  };
  // The light of the pass, or null when the index names none.
  auto passLight = [&]() -> const Light * {
    const std::vector<Light *> *lights = activeLights();
    if (!lights || inputs.light < 0 || (size_t)inputs.light >= lights->size()) return nullptr;
    return (*lights)[inputs.light];
  };
  // Fills buffer with count entries and hands it to the variable.
  auto storeArray = [&](unsigned buffer, DWORD count, auto entry) {
    std::vector<D3DXVECTOR4> &values = m_LightArrayBuffers[buffer];
    // Buffers only grow and are reused across calls, so repeated updates do not reallocate.
    if (values.size() < count) values.resize(count);
    for (DWORD i = 0; i < count; ++i) values[i] = entry(i);
    variable.SetVectorArray(values.data(), count);
  };

  switch (id) {
    case AV_WorldViewProjectionMatrix:
      // Every matrix handed over in this switch is transposed first.
      variable.SetMatrix(Transposed(world * view * projection));
      break;
    case AV_ViewProjectionMatrix:
      variable.SetMatrix(Transposed(view * projection));
      break;
    case AV_WorldViewMatrix:
      variable.SetMatrix(Transposed(world * view));
      break;
    case AV_WorldMatrix:
      variable.SetMatrix(Transposed(world));
      break;
    case AV_ViewMatrix:
      variable.SetMatrix(Transposed(view));
      break;
    case AV_ProjectionMatrix:
      variable.SetMatrix(Transposed(projection));
      break;
    case AV_InverseWorldMatrix:
    case AV_InverseTransposeWorldMatrix:
    case AV_InverseTransposeWorldViewMatrix:
    case AV_InverseTransposeViewMatrix: {
      D3DXMATRIX source = id == AV_InverseTransposeWorldViewMatrix ? world * view
                          : id == AV_InverseTransposeViewMatrix    ? view
                                                                   : world;
      D3DXMATRIX inverse;
      // A singular matrix has no inverse: the variable keeps its value.
      if (!D3DXMatrixInverse(&inverse, nullptr, &source)) break;
      // Because the other matrices are handed over transposed, the plain inverse arrives in the
      // same layout as an inverse-transpose, while InverseWorldMatrix is transposed like the rest.
      variable.SetMatrix(id == AV_InverseWorldMatrix ? Transposed(inverse) : inverse);
      break;
    }
    case AV_EyePosition: {
      // With no current camera the eye stays at the origin.
      D3DXVECTOR4 eye(0, 0, 0, 0);
      if (Camera *camera = Camera::GetCurrent()) {
        const D3DXVECTOR3 *p = camera->GetWorldPosition();
        eye = D3DXVECTOR4(p->x, p->y, p->z, 0);
      }
      variable.SetVector(eye);
      break;
    }
    case AV_TextureFactor:
      // Only the top (alpha) byte is set; for example, 128 gives 0x80000000.
      variable.SetDWORD((DWORD)inputs.textureFactorAlpha << 24);
      break;
    case AV_NormalizationCubeMap: {
      CNormalizationCubeMap &cube = GetNormalizationCubeMapInstance();
      if (cube.HasFailed()) break;
      variable.SetTexture(cube.Acquire(sm));
      break;
    }
    case AV_MaterialDiffuse: {
      const D3DCOLORVALUE d = deviceMaterial().Diffuse;
      variable.SetVector(D3DXVECTOR4(d.r, d.g, d.b, d.a));
      break;
    }
    case AV_EnvironmentType:
      // A cube texture gives 3; a null or any other texture gives 2.
      variable.SetDWORD(IsCubeTexture(inputs.environmentTexture) ? 3 : 2);
      break;
    case AV_SpecularType:
      variable.SetDWORD(IsCubeTexture(inputs.specularTexture) ? 3 : 2);
      break;
    case AV_FogColor:
      variable.SetVector(ColorVector(sm->GetRenderState(D3DRS_FOGCOLOR)));
      break;
    case AV_FogDensity: {
      // The render-state DWORD holds the float's bits, so it is reinterpreted rather than
      // converted.
      const float d = std::bit_cast<float>(sm->GetRenderState(D3DRS_FOGDENSITY));
      variable.SetVector(D3DXVECTOR4(d, d, d, d));
      break;
    }
    case AV_FogLinearParameters: {
      const float start = std::bit_cast<float>(sm->GetRenderState(D3DRS_FOGSTART));
      const float end = std::bit_cast<float>(sm->GetRenderState(D3DRS_FOGEND));
      // For example, start 10 and end 110 give (0.01, 110, 0, 0), and start equal to end gives 0
      // for the first component.
      variable.SetVector(D3DXVECTOR4(Quotient(1.0, (double)end - (double)start), end, 0, 0));
      break;
    }
    case AV_Ambient:
      variable.SetDWORD(sm->GetRenderState(D3DRS_AMBIENT));
      break;
    case AV_AmbientColor:
      variable.SetVector(ColorVector(sm->GetRenderState(D3DRS_AMBIENT)));
      break;
    case AV_Time:
      // Without a timer the variable keeps its previous value.
      if (inputs.timer) {
        const float t = (float)inputs.timer->GetTime();
        variable.SetVector(D3DXVECTOR4(t, t, t, t));
      }
      break;
    case AV_DepthBias:
      variable.SetVector(D3DXVECTOR4(std::bit_cast<float>(sm->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
      break;
    case AV_ClipPlane: {
      // When user clip plane 0 is off, the plane is (0, 0, 0, 1); when it is on but cannot be
      // read, the variable is left unchanged.
      float plane[4] = {0, 0, 0, 1};
      if (sm->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) {
        if (!device || FAILED(device->GetClipPlane(0, plane))) break;
      }
      variable.SetVector(D3DXVECTOR4(plane[0], plane[1], plane[2], plane[3]));
      break;
    }

    case AV_LightPosition:
    case AV_LightRangeValues:
    case AV_LightMaterialAmbient:
    case AV_LightMaterialDiffuse:
    case AV_LightMaterialSpecular: {
      if (array) {
        const std::vector<Light *> *lights = activeLights();
        if (!lights) break;
        const DWORD active = (DWORD)lights->size();
        const DWORD capacity = variable.GetArrayCapacity();
        const D3DMATERIAL9 m = deviceMaterial();
        const D3DXVECTOR4 a = ColorVector(sm->GetRenderState(D3DRS_AMBIENT));
        if (id == AV_LightPosition) {
          storeArray(kPositionBuffer, capacity, [&](DWORD i) {
            // Entries beyond the active lights are placed at FLT_MAX, and the w component comes
            // from _44 of the light's world matrix.
            if (i >= active) return D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0);
            const D3DXMATRIX &w = (*lights)[i]->GetWorldMatrix();
            return D3DXVECTOR4(w._41, w._42, w._43, w._44);
          });
        } else if (id == AV_LightRangeValues) {
          // With no active lights the range array is left unchanged; otherwise only the active
          // entries are written.
          if (active == 0) break;
          storeArray(kRangeValuesBuffer, active,
                     [&](DWORD i) { return GetLightRangeValues((*lights)[i]->GetDescription()); });
        } else if (id == AV_LightMaterialAmbient) {
          storeArray(kAmbientBuffer, active,
                     [&](DWORD i) { return LitAmbient(m, (*lights)[i]->GetDescription().Ambient, a); });
        } else if (id == AV_LightMaterialDiffuse) {
          // The whole capacity is written, with unused entries set to zero.
          storeArray(kDiffuseBuffer, capacity, [&](DWORD i) {
            if (i >= active) return D3DXVECTOR4(0, 0, 0, 0);
            return LitDiffuse(m, (*lights)[i]->GetDescription().Diffuse);
          });
        } else {
          // Only min(capacity, active) entries are written, so an array smaller than the light
          // list takes the first lights.
          storeArray(kSpecularBuffer, std::min(capacity, active), [&](DWORD i) {
            const D3DCOLORVALUE &ls = (*lights)[i]->GetDescription().Specular;
            return D3DXVECTOR4(m.Specular.r * ls.r, m.Specular.g * ls.g, m.Specular.b * ls.b,
                               m.Specular.a * ls.a);
          });
        }
        break;
      }
      // Per-light passes set these themselves.
      if (inputs.omniPass) break;
      D3DLIGHT9 light;
      std::memset(&light, 0, sizeof(light));
      // When no device light is enabled, position and range are left unchanged, while the colours
      // are computed from a zeroed light. Ambient then reduces to the material ambient times the
      // scene ambient.
      const bool found = GetFirstEnabledLight(sm, &light);
      if (!found) std::memset(&light, 0, sizeof(light));
      if (id == AV_LightPosition) {
        if (found) variable.SetVector(D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0));
      } else if (id == AV_LightRangeValues) {
        if (found) variable.SetVector(GetLightRangeValues(light));
      } else {
        const D3DMATERIAL9 m = deviceMaterial();
        if (id == AV_LightMaterialAmbient) {
          variable.SetVector(LitAmbient(m, light.Ambient, ColorVector(sm->GetRenderState(D3DRS_AMBIENT))));
        } else if (id == AV_LightMaterialDiffuse) {
          variable.SetVector(LitDiffuse(m, light.Diffuse));
        } else {
          const D3DCOLORVALUE &ls = light.Specular;
          // The single-light specular product is scaled by this constant; the array form above is
          // not.
          const float k = 3.3f;
          variable.SetVector(D3DXVECTOR4(k * m.Specular.r * ls.r, k * m.Specular.g * ls.g,
                                         k * m.Specular.b * ls.b, k * m.Specular.a * ls.a));
        }
      }
      break;
    }

    case AV_LightRange:
    case AV_LightDirection:
    case AV_ShaderLightParameters: {
      const std::vector<Light *> *lights = activeLights();
      if (!lights) break;
      if (array) {
        const DWORD active = (DWORD)lights->size();
        const DWORD capacity = variable.GetArrayCapacity();
        if (id == AV_LightRange) {
          storeArray(kRangeBuffer, capacity, [&](DWORD i) {
            if (i >= active) return D3DXVECTOR4(0, 0, 0, 0);
            const float r = (*lights)[i]->GetShaderRange();
            return D3DXVECTOR4(r, r, r, 0);
          });
        } else if (id == AV_LightDirection) {
          storeArray(kDirectionBuffer, capacity, [&](DWORD i) {
            if (i >= active) return D3DXVECTOR4(0, 0, 0, 0);
            const D3DVECTOR &d = (*lights)[i]->GetDescription().Direction;
            return D3DXVECTOR4(d.x, d.y, d.z, 0);
          });
        } else {
          storeArray(kShaderParametersBuffer, std::min(capacity, active),
                     [&](DWORD i) { return ShaderLightParameters(*(*lights)[i]); });
        }
        break;
      }
      // Single values come from the active light at inputs.light; a bad index or no manager leaves
      // the variable unchanged.
      const Light *light = passLight();
      if (!light) break;
      if (id == AV_LightRange) {
        const float r = light->GetShaderRange();
        // The range is repeated into all four components, whereas the array form sets w to 0.
        variable.SetVector(D3DXVECTOR4(r, r, r, r));
      } else if (id == AV_LightDirection) {
        const D3DXVECTOR3 d = light->GetDirection();
        variable.SetVector(D3DXVECTOR4(d.x, d.y, d.z, 0));
      } else {
        variable.SetVector(ShaderLightParameters(*light));
      }
      break;
    }

    case AV_IdCount:
      break;
  }
}

// Normalization cube map

CNormalizationCubeMap::~CNormalizationCubeMap() {
  // Releases the texture reference held by the instance.
  if (m_pTexture) m_pTexture->Release();
}

bool CNormalizationCubeMap::Create(CDeviceStateManager *stateManager) {
  IDirect3DDevice9 *device = stateManager ? stateManager->GetDevice() : nullptr;
  IDirect3DCubeTexture9 *texture = nullptr;
  HRESULT hr =
      device ? device->CreateCubeTexture(kEdge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)
             : D3DERR_INVALIDCALL;
  if (FAILED(hr) || !texture) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    LogPrintf(GlobalLog, "Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
    // m_bFailed stops Acquire from trying again until Release clears it.
    m_bFailed = true;
    return false;
  }
  // A texture from an earlier Create is dropped before the new one replaces it.
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
  // The factor six matches the cube's six faces.
  stateManager->AddCreatedTextureMemory(6 * GetTextureMemorySize(texture));
  return true;
}

namespace {

BYTE DirectionByte(float c) {
  // Maps -1..1 onto 0..255 with rounding and clamping; for example, 0 gives 128, -1 gives 0 and 1
  // gives 255.
  const float v = c * 0.5f + 0.5f;
  if (v >= 1.0f) return 255;
  if (v <= 0.0f) return 0;
  return (BYTE)(v * 255.0f + 0.5f);
}

// s runs left to right and t top to bottom over a face, both in -1..1, giving the outward
// direction that the texel faces. Any face value not matched above is negative Z.
D3DXVECTOR3 FaceDirection(DWORD face, float s, float t) {
  switch (face) {
    case D3DCUBEMAP_FACE_POSITIVE_X:
      return D3DXVECTOR3(1, -t, -s);
    case D3DCUBEMAP_FACE_NEGATIVE_X:
      return D3DXVECTOR3(-1, -t, s);
    case D3DCUBEMAP_FACE_POSITIVE_Y:
      return D3DXVECTOR3(s, 1, t);
    case D3DCUBEMAP_FACE_NEGATIVE_Y:
      return D3DXVECTOR3(s, -1, -t);
    case D3DCUBEMAP_FACE_POSITIVE_Z:
      return D3DXVECTOR3(s, -t, 1);
    default:
      return D3DXVECTOR3(-s, -t, -1);
  }
}

}  // namespace

bool CNormalizationCubeMap::Fill() {
  if (!m_pTexture) return false;
  for (DWORD face = 0; face < 6; ++face) {
    IDirect3DSurface9 *surface = nullptr;
    HRESULT hr = m_pTexture->GetCubeMapSurface((D3DCUBEMAP_FACES)face, 0, &surface);
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(hr)) hr = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, "Failed to lock normalization cube map face %u: %s\n", (unsigned)face,
                DXGetErrorString(hr));
      // The surface is released even when only the lock failed, so no reference is leaked.
      if (surface) surface->Release();
      m_bFailed = true;
      return false;
    }
    BYTE *row = static_cast<BYTE *>(locked.pBits);
    // Rows advance by Pitch rather than by the row width, since a locked row may be padded.
    for (UINT y = 0; y < kEdge; ++y, row += locked.Pitch) {
      DWORD *pixel = reinterpret_cast<DWORD *>(row);
      // Texel (0, 0) maps to s = t = -1, and the last texel stops 2/kEdge short of 1.
      const float t = (float)y / (float)kEdge * 2.0f - 1.0f;
      for (UINT x = 0; x < kEdge; ++x) {
        const float s = (float)x / (float)kEdge * 2.0f - 1.0f;
        D3DXVECTOR3 direction = FaceDirection(face, s, t);
        D3DXVec3Normalize(&direction, &direction);
        // Packed as X8R8G8B8 with x in red, y in green and z in blue.
        pixel[x] = ((DWORD)DirectionByte(direction.x) << 16) | ((DWORD)DirectionByte(direction.y) << 8) |
                   (DWORD)DirectionByte(direction.z);
      }
    }
    surface->UnlockRect();
    surface->Release();
  }
  return true;
}

IDirect3DCubeTexture9 *CNormalizationCubeMap::Acquire(CDeviceStateManager *stateManager) {
  if (!m_bBuilt && !m_bFailed) {
    // The flag is set before Create, so a failed build is not retried on every call, and a failure
    // returns null.
    m_bBuilt = true;
    if (Create(stateManager)) Fill();
  }
  return m_pTexture;
}

void CNormalizationCubeMap::Release() {
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
  // Clearing both flags lets the next Acquire build the texture again, for example after the
  // device objects are recreated.
  m_bBuilt = false;
  m_bFailed = false;
}

CNormalizationCubeMap &GetNormalizationCubeMapInstance() {
  // Lives for the whole process and is never destroyed, since the device may
  // be gone by the time static objects are; its texture goes with the
  // device objects (ReleaseNormalizationCubeMap).
  static CNormalizationCubeMap *instance = new CNormalizationCubeMap;
  return *instance;
}

bool CreateNormalizationCubeMap() {
  // These wrappers call Create and Fill directly, bypassing the built and failed flags that
  // Acquire checks.
  return GetNormalizationCubeMapInstance().Create(CDeviceStateManager::GetInstance());
}

bool FillNormalizationCubeMap() { return GetNormalizationCubeMapInstance().Fill(); }

// Returns the current texture without building it.
IDirect3DCubeTexture9 *GetNormalizationCubeMap() { return GetNormalizationCubeMapInstance().GetTexture(); }

void ReleaseNormalizationCubeMap() { GetNormalizationCubeMapInstance().Release(); }
