// Scene inspection: the object information overlay, picking, the debug
// views and the device-state dump, reached from the keyboard and the mouse
// while the tuning control is on.
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/DeviceStateDump.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectInformation.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

namespace {

// With an object given, only that object is marked. Otherwise every geometry object of the scene
// is marked, and a null scene is ignored.
void SetDumpMarks(Scene *scene, GeomObject *only, bool dump) {
  if (only) {
    only->SetDumpPasses(dump);
    return;
  }
  if (!scene) return;
  for (const auto &entry : scene->GetObjects())
    if (entry.second && entry.second->GetType() == Object::TYPE_GEOMETRY)
      static_cast<GeomObject *>(entry.second)->SetDumpPasses(dump);
}

// Switching on sets the axes, box and name flags; switching off clears every debug flag of each
// geometry object.
void SetAllDebugViews(Scene *scene, bool on) {
  if (!scene) return;
  for (const auto &entry : scene->GetObjects())
    if (entry.second && entry.second->GetType() == Object::TYPE_GEOMETRY) {
      GeomObject *object = static_cast<GeomObject *>(entry.second);
      if (on)
        object->SetDebugFlags(GeomObject::DEBUG_AXES | GeomObject::DEBUG_BOX | GeomObject::DEBUG_NAME);
      else
        object->ClearDebugFlags();
    }
}

}  // namespace

LRESULT CFrostmereApp::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Inspection input is checked only once a device exists. A message it handles returns 0 without
  // reaching the base handler.
  if (m_pd3dDevice && HandleInspectionInput(uMsg, wParam, lParam)) return 0;
  return CScreensaverApp::MsgProc(hWnd, uMsg, wParam, lParam);
}

bool CFrostmereApp::HandleInspectionInput(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Nothing is intercepted unless the EnableControl tuning value is above 0.
  if (m_TuningControl.GetValue("EnableControl", 0.0f) <= 0.0f) return false;
  ObjectInformationOverlay *overlay = ObjectInformationOverlay::GetInstance();
  // The casts to short keep coordinates left of or above the client area negative.
  const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
  switch (uMsg) {
    case WM_LBUTTONDOWN:
      overlay->OnMouse(ObjectInformationOverlay::MOUSE_PICK, x, y);
      return true;
    case WM_RBUTTONDOWN:
      overlay->OnMouse(ObjectInformationOverlay::MOUSE_TOGGLE_VISIBILITY, x, y);
      return true;
    case WM_KEYDOWN:
      // Virtual-key codes for letters are the uppercase characters, so 'I', 'X' and 'D' match the
      // plain keys.
      if (wParam == 'I') {
        m_bInspectionOverlay = !m_bInspectionOverlay;
        return true;
      }
      if (wParam == 'X') {
        m_bAllDebugViews = !m_bAllDebugViews;
        SetAllDebugViews(m_pMainScene, m_bAllDebugViews);
        return true;
      }
      if (wParam == 'D') {
        m_bDumpRequested = true;
        return true;
      }
      return false;
    default:
      return false;
  }
}

void CFrostmereApp::UpdateInspection() {
  ObjectInformationOverlay *overlay = ObjectInformationOverlay::GetInstance();
  GeomObject *selected = overlay->GetSelectedObject();
  // The frame the dump was armed for has been drawn.
  if (m_bDumpRunning) {
    // Marks are cleared on the selection and, when there is one, on every object, because the
    // selection may have changed since the dump was armed.
    SetDumpMarks(m_pMainScene, selected, false);
    if (selected) SetDumpMarks(m_pMainScene, nullptr, false);
    EndDeviceStateDumpSession();
    m_bDumpRunning = false;
  }
  if (m_bDumpRequested) {
    m_bDumpRequested = false;
    // Marks are set only when a session starts. The next frame is drawn with them, and the next
    // call ends the session.
    if (!BeginDeviceStateDumpSession().empty()) {
      SetDumpMarks(m_pMainScene, selected, true);
      m_bDumpRunning = true;
    }
  }
  // With no overlay, no debug views and no selection, nothing is drawn.
  if (!m_bInspectionOverlay && !m_bAllDebugViews && !selected) return;
  if (m_pMainScene) overlay->SetCamera(m_pMainScene->GetActiveCamera());
  if (m_bInspectionOverlay) FormatObjectInformation(overlay);
  CDebugInfo::GetInstance()->Render();
}
