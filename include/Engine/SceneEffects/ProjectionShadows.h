#pragma once
// Projected-texture shadows: a grey-level shadow texture, rendered by the
// caller from a projector camera, is projected onto receiver objects in a
// second pass that multiplies the frame by twice the projected texel. A
// mid-grey texel (and the border outside the projection) leaves the
// receiver unchanged, a darker one darkens it.
#include <d3d9.h>
#include <d3dx9.h>

#include <string>
#include <vector>

class Camera;
class CDeviceStateManager;
class GeomObject;
class Material;
class Scene;

class CProjectionShadows {
 public:
  explicit CProjectionShadows(Scene *scene);
  ~CProjectionShadows();
  CProjectionShadows(const CProjectionShadows &) = delete;
  CProjectionShadows &operator=(const CProjectionShadows &) = delete;

  // The texture stays the caller's.
  void SetTexture(IDirect3DTexture9 *texture);
  // A texture from the main storage, owned by the module; null when the
  // file is missing or cannot be read as an image.
  void LoadTexture(const std::string &fileName);
  IDirect3DTexture9 *GetTexture() const { return m_pTexture; }

  void SetCamera(Camera *camera);
  void SetProjectorCamera(Camera *camera);
  Camera *GetCamera() const { return m_pCamera; }
  Camera *GetProjectorCamera() const { return m_pProjectorCamera; }

  void AddShadowedObject(const std::string &name);
  // For an owner that already holds the receiver (the application's clones).
  void AddShadowedObject(GeomObject *object);
  void AddAlphaShadowedObject(const std::string &name);
  bool IsAlphaShadowed(GeomObject *object) const;
  const std::vector<GeomObject *> &GetShadowedObjects() const { return m_ShadowedObjects; }
  const std::vector<GeomObject *> &GetAlphaShadowedObjects() const { return m_AlphaShadowedObjects; }

  // Checks the passes of the receivers present now on the device; a failed
  // check disables the module for good.
  bool ValidateDevice();
  bool IsValid() const { return m_bValid; }

  // Viewer camera space -> projective shadow-texture coordinates.
  void UpdateTextureMatrix();
  void UpdateCamera(Camera *camera);
  const D3DXMATRIX &GetTextureMatrix() const { return m_TextureMatrix; }

  // The shadow pass over every shadowed object, after the scene is drawn.
  void Render(Camera *camera);

 private:
  void SetShadowPassStates(CDeviceStateManager *states);
  void SetAlphaShadowPassStates(CDeviceStateManager *states, Material *material);
  bool ValidateObject(GeomObject *object, bool alpha);

  std::vector<GeomObject *> m_ShadowedObjects;
  std::vector<GeomObject *> m_AlphaShadowedObjects;
  D3DXMATRIX m_TextureMatrix;
  CDeviceStateManager *m_pStateManager = nullptr;
  IDirect3DTexture9 *m_pTexture = nullptr;
  bool m_bOwnsTexture = false;
  Camera *m_pCamera = nullptr;
  Camera *m_pProjectorCamera = nullptr;
  Scene *m_pScene = nullptr;
  bool m_bValid = false;
};
