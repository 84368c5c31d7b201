#pragma once
// The glow post effect: chosen objects are drawn, with the objects in front
// of them as depth-only occluders, into an off-screen target fitted to the
// objects' screen region; the target is blurred and added onto the frame
// over that region.
#include <d3d9.h>
#include <d3dx9.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Utils/TuningControl.h"

class CRandomBlur;
class GeomObject;
class Material;

class Glow {
 public:
  Glow();
  ~Glow();
  Glow(const Glow &) = delete;
  Glow &operator=(const Glow &) = delete;

  // The target (with depth, in the back buffer's format) and a new blur of
  // blurSize x blurSize over it; E_FAIL when the blur is not valid.
  HRESULT Create(IDirect3DDevice9 *device, UINT width, UINT height, int blurSize);
  bool IsCreated() const { return m_bCreated; }

  void AddObject(GeomObject *object) { m_Objects.push_back(object); }
  // Objects without meshes are not taken.
  void AddOccluder(GeomObject *object);
  void RemoveOccluder(GeomObject *object);
  void AddOccluderCallback(const std::function<void()> &callback) { m_OccluderCallbacks.push_back(callback); }
  void AddObjectCallback(const std::function<void()> &callback) { m_ObjectCallbacks.push_back(callback); }
  void SetOccluderMaterial(Material *material);
  const std::vector<GeomObject *> &GetObjects() const { return m_Objects; }
  const std::vector<GeomObject *> &GetOccluders() const { return m_Occluders; }

  const D3DXMATRIX &GetTextureSpaceMatrix() const { return m_TextureSpaceMatrix; }
  IDirect3DTexture9 *GetBlurredTexture() const { return m_pBlurredTexture; }
  CRenderToTexture &GetTarget() { return m_Target; }
  CRandomBlur *GetBlur() const { return m_pBlur.get(); }

  // Reads and links the tuning values prefix + ".TotalBlur" and the rest;
  // call after a successful Create.
  void BindTuningValues(TuningControl &tuning, const std::string &prefix);

  // Once per frame after the scene, with the scene's camera current.
  void Render();

  void SetTotalBlur(float value) { m_iTotalBlur = static_cast<int>(value); }
  void SetNumAdds(float value) { m_iNumAdds = static_cast<int>(value); }
  void SetUseAdvancedSettings(bool on) { m_bUseAdvancedSettings = on; }
  void SetAdvancedSettings(float dispersion, float iterations, float steps);
  void SetViewportExtents(float left, float top, float right, float bottom);
  void SetUseTextureSpaceOptimization(bool on) { m_bTextureSpace = on; }
  bool GetUseTextureSpaceOptimization() const { return m_bTextureSpace; }
  void SetDrawSource(bool on) { m_bDrawSource = on; }
  int GetTotalBlur() const { return m_iTotalBlur; }
  int GetNumAdds() const { return m_iNumAdds; }
  bool GetUseAdvancedSettings() const { return m_bUseAdvancedSettings; }
  bool GetDrawSource() const { return m_bDrawSource; }
  int GetIterations() const { return m_iIterations; }
  int GetSteps() const { return m_iSteps; }
  float GetDispersion() const { return m_fDispersion; }

  // The glow region in fractions of the viewport (left, top, right,
  // bottom), widened by the margins; the whole viewport without the
  // texture-space optimisation or objects.
  D3DXVECTOR4 ComputeRegion(const D3DVIEWPORT9 &viewport);
  // An object's screen rectangle in pixels through the current camera, from
  // its meshes' boxes; false when nothing of it lies in front of the camera.
  static bool GetScreenRect(GeomObject *object, const D3DVIEWPORT9 &viewport, RECT &rect);

 private:
  void DrawOccluders(IDirect3DDevice9 *device);
  void DrawObjects(IDirect3DDevice9 *device);

  std::vector<GeomObject *> m_Objects;
  std::vector<GeomObject *> m_Occluders;
  CRenderToTexture m_Target;
  std::unique_ptr<CRandomBlur> m_pBlur;
  bool m_bCreated = false;
  std::unique_ptr<Material> m_pOccluderMaterial;
  std::unique_ptr<Material> m_pAlphaOccluderMaterial;
  // A material set from outside replaces the plain one without being owned.
  Material *m_pPlainOccluderMaterial = nullptr;
  int m_iTotalBlur = 0;
  int m_iNumAdds = 0;
  bool m_bUseAdvancedSettings = false;
  float m_fDispersion = 0.0f;
  int m_iIterations = 0;
  int m_iSteps = 0;
  bool m_bDrawSource = false;
  IDirect3DTexture9 *m_pBlurredTexture = nullptr;
  std::vector<std::function<void()>> m_OccluderCallbacks;
  std::vector<std::function<void()>> m_ObjectCallbacks;
  float m_fLeft = 0.0f, m_fTop = 0.0f, m_fRight = 0.0f, m_fBottom = 0.0f;
  bool m_bTextureSpace = true;
  D3DXMATRIX m_TextureSpaceMatrix;
  TuningControl::CLinkOwner m_Links;
};
