#pragma once
// Variables a material fills itself from the device state before every pass:
// transforms, eye position, fog, ambient colour, lights, time, clip plane and
// the normalization cube map. Effect files use them by name.
#include <d3d9.h>
#include <d3dx9math.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Graphics/Effect.h"

class CDeviceStateManager;
class CTimer;

enum AutomaticVariableId {
  AV_WorldViewProjectionMatrix = 0,
  AV_ViewProjectionMatrix = 1,
  AV_WorldViewMatrix = 2,
  AV_WorldMatrix = 3,
  AV_InverseWorldMatrix = 4,
  AV_EyePosition = 5,
  AV_TextureFactor = 6,
  AV_InverseTransposeWorldMatrix = 7,
  AV_NormalizationCubeMap = 8,
  AV_LightPosition = 9,
  AV_LightRangeValues = 10,
  AV_LightMaterialAmbient = 11,
  AV_LightMaterialDiffuse = 12,
  AV_LightMaterialSpecular = 13,
  AV_MaterialDiffuse = 14,
  AV_EnvironmentType = 15,
  AV_InverseTransposeWorldViewMatrix = 16,
  AV_SpecularType = 17,
  AV_InverseTransposeViewMatrix = 18,
  // 19 has no name.
  AV_FogColor = 20,
  AV_FogDensity = 21,
  AV_FogLinearParameters = 22,
  AV_Ambient = 23,
  AV_AmbientColor = 24,
  AV_LightRange = 25,
  AV_LightDirection = 26,
  AV_ShaderLightParameters = 27,
  AV_Time = 28,
  AV_ProjectionMatrix = 29,
  AV_ViewMatrix = 30,
  AV_DepthBias = 31,
  AV_ClipPlane = 32,
  AV_IdCount = 33,
};

struct TAutomaticVariableName {
  const char *name;
  AutomaticVariableId id;
};

// The 32 automatic names in id order.
const unsigned kAutomaticVariableNameCount = 32;
extern const TAutomaticVariableName kAutomaticVariableNames[kAutomaticVariableNameCount];

// False for a name that is not automatic.
bool FindAutomaticVariableId(const std::string &name, AutomaticVariableId *id);

// What an update reads besides the device-state cache.
struct TAutomaticVariableInputs {
  // GetMaterial and GetClipPlane go here; the state manager's device when null.
  IDirect3DDevice9 *device = nullptr;
  // The process-wide instance when null.
  CDeviceStateManager *stateManager = nullptr;
  // Drives "Time"; "Time" is left unchanged when null.
  CTimer *timer = nullptr;
  // Device light slot of the pass being drawn, -1 when there is none.
  int light = -1;
  // Per-light passes set the first-light variables themselves.
  bool omniPass = false;
  // Alpha of the material's diffuse (or projection, or diffuse-and-alpha) map.
  BYTE textureFactorAlpha = 255;
  // Current textures of the environment and specular slots, or null.
  IDirect3DBaseTexture9 *environmentTexture = nullptr;
  IDirect3DBaseTexture9 *specularTexture = nullptr;
};

class AutomaticVariableSet {
 public:
  typedef std::pair<TEffectVariablePtr, AutomaticVariableId> TBinding;
  typedef std::map<std::string, AutomaticVariableId> TIds;
  static const unsigned kLightArrayCount = 8;

  // Appends the automatic variables the technique declares, in name order.
  // Undeclared names are not bound (no variable is created for them).
  void Bind(Technique &technique);
  // Drops every binding (before a new technique is bound).
  void Clear() { m_AutomaticBindings.clear(); }
  // Computes and stores every bound variable.
  void Update(const TAutomaticVariableInputs &inputs);
  // Computes one variable as the update does.
  void UpdateVariable(EffectVariable &variable, AutomaticVariableId id,
                      const TAutomaticVariableInputs &inputs);

  const std::vector<TBinding> &GetBindings() const { return m_AutomaticBindings; }
  const TIds &GetIds() const { return m_AutomaticVariableIds; }

 private:
  TIds m_AutomaticVariableIds;
  std::vector<TBinding> m_AutomaticBindings;
  std::vector<D3DXVECTOR4> m_LightArrayBuffers[kLightArrayCount];
};

// Copies the description of the first device light slot the cache marks
// enabled; false when none is.
bool GetFirstEnabledLight(CDeviceStateManager *stateManager, D3DLIGHT9 *light);

// (Attenuation0, Attenuation1, Attenuation2, 0.04 / Attenuation1) of a light;
// the last is 0 when Attenuation1 is 0.
D3DXVECTOR4 GetLightRangeValues(const D3DLIGHT9 &light);

// One cube texture whose texels encode their normalized direction.
class CNormalizationCubeMap {
 public:
  static const UINT kEdge = 256;

  ~CNormalizationCubeMap();
  // Creates the texture on the state manager's device; a failure is logged
  // and sets the failed flag.
  bool Create(CDeviceStateManager *stateManager);
  // Writes every face; a face that cannot be locked ends the fill and sets
  // the failed flag.
  bool Fill();
  // Creates and fills the texture on the first call; afterwards returns what
  // exists without trying again.
  IDirect3DCubeTexture9 *Acquire(CDeviceStateManager *stateManager);
  // Gives up the texture with its device; the next Acquire builds it anew.
  void Release();
  IDirect3DCubeTexture9 *GetTexture() const { return m_pTexture; }
  bool HasFailed() const { return m_bFailed; }
  bool IsBuilt() const { return m_bBuilt; }

 private:
  IDirect3DCubeTexture9 *m_pTexture = nullptr;
  bool m_bFailed = false;
  bool m_bBuilt = false;
};

// The process-wide normalization cube map shared by every material.
CNormalizationCubeMap &GetNormalizationCubeMapInstance();
bool CreateNormalizationCubeMap();
bool FillNormalizationCubeMap();
IDirect3DCubeTexture9 *GetNormalizationCubeMap();
void ReleaseNormalizationCubeMap();
