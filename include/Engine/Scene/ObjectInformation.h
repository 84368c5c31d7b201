#pragma once
// Objects that describe themselves (name, counts, position, a screen pick
// test, visibility) and the process-wide overlay that registers them and
// keeps a selection for inspecting the scene.
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

class BitmapFont;
class CachedText;
class Camera;
class GeomObject;

class CObjectInformation {
 public:
  CObjectInformation();
  CObjectInformation(const CObjectInformation &);
  CObjectInformation &operator=(const CObjectInformation &) = delete;
  virtual ~CObjectInformation();

  virtual const std::string &GetName() const = 0;
  virtual unsigned int GetVertexCount() const = 0;
  virtual unsigned int GetTriangleCount() const = 0;
  virtual const D3DXVECTOR3 *GetPosition() = 0;
  // Whether the ray through pixel (x, y) hits the object; distance (when
  // given) is the camera-to-hit distance, negative behind the camera.
  virtual bool HitTest(int x, int y, float *distance) = 0;
  virtual bool IsVisible() = 0;

  bool IsInformationEnabled() const { return m_bInformationEnabled; }
  void SetInformationEnabled(bool enabled) { m_bInformationEnabled = enabled; }

 private:
  bool m_bInformationEnabled = true;
};

class ObjectInformationOverlay {
 public:
  enum { MOUSE_PICK = 0, MOUSE_TOGGLE_VISIBILITY = 1 };

  static ObjectInformationOverlay *GetInstance();
  static void Destroy();

  ObjectInformationOverlay();
  ~ObjectInformationOverlay();
  ObjectInformationOverlay(const ObjectInformationOverlay &) = delete;
  ObjectInformationOverlay &operator=(const ObjectInformationOverlay &) = delete;

  // Loads "NewFont.fnt" from the working directory into the overlay's font.
  bool LoadFont();

  void Register(CObjectInformation *object);
  void Unregister(CObjectInformation *object);
  const std::vector<CObjectInformation *> &GetObjects() const { return m_Objects; }

  void SetCamera(Camera *camera);
  Camera *GetCamera() const { return m_pCamera; }
  GeomObject *GetSelectedObject() const { return m_pSelected; }
  // Moves the debug-display bits from the old selection to the new one.
  void SetSelectedObject(GeomObject *object);
  int GetPickedIndex() const { return m_iPickedIndex; }

  // Kind MOUSE_PICK picks at (x, y), cycling through the objects under the
  // point on repeated picks; MOUSE_TOGGLE_VISIBILITY shows or hides the
  // selection.
  void OnMouse(int kind, int x, int y);

 private:
  void Pick(int x, int y);
  void ToggleVisibility();

  std::unique_ptr<BitmapFont> m_pFont;
  std::unique_ptr<CachedText> m_pText;
  Camera *m_pCamera = nullptr;
  std::vector<CObjectInformation *> m_Objects;
  int m_iPickedIndex = -1;
  D3DXMATRIX m_CameraSnapshot;
  int m_iLastPickX = 0;
  int m_iLastPickY = 0;
  GeomObject *m_pSelected = nullptr;

  friend void FormatObjectInformation(ObjectInformationOverlay *overlay);
};

// The selection's description as info lines of the debug overlay.
void FormatObjectInformation(ObjectInformationOverlay *overlay);
// "S: POSITION NORMAL TEXCOORD0(2) " and so on for a flexible vertex format.
std::string DescribeVertexFormat(unsigned long fvf, bool tangents, bool blendIndices);
