/*
 * Provides a mouse-and-keyboard camera and an orbiting variant, with one process-wide instance at
 * a time held by a static unique_ptr. Create or SetInstance installs it and starts a 20 ms Windows
 * timer whose callback runs HandleInput on the installed instance. Each tick reads a snapshot of
 * keys, cursor and mouse totals, then moves or turns the camera and saves or restores numbered
 * views. The free camera keeps position and orientation in a steering frame with Y and Z exchanged
 * against the scene, and its UpdateViewMatrix converts between the two. Views persist in a file in
 * the user's state directory and are loaded only when each used one passes IsSoundView.
 */
#include "Engine/Scene/ControlledCamera.h"

#include <fcntl.h>
#include <platform/files.h>
#include <platform/paths.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/DirectInputMouse.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectInformation.h"
#include "Engine/Utils/Log.h"

const char *const CControlledCamera::kStatesFileName = "ControlledCameraStates.bin";

namespace {

const float kPi = 3.14159265358979f;

// The free camera of the process; deleted at exit, which writes its views.
std::unique_ptr<CControlledCamera> &Instance() {
  static std::unique_ptr<CControlledCamera> instance;
  return instance;
}

// The high bit of GetKeyState is set while the key is down. The toggle state lives in the low bit,
// which ReadInput tests for Caps Lock.
bool Pressed(int key) { return (GetKeyState(key) & 0xF000) != 0; }

// Returns the orientation's image of local +Z; TransformNormal ignores translation.
D3DXVECTOR3 Forward(const D3DXMATRIX &orientation) {
  const D3DXVECTOR3 z(0.0f, 0.0f, 1.0f);
  D3DXVECTOR3 f;
  D3DXVec3TransformNormal(&f, &z, &orientation);
  return f;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3 &v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

// What this program writes: finite values of a sane size, a rotation as the
// orientation, planes in order and a field of view of a camera (0 or less
// keeps the current one).
bool IsSoundView(const ControlledCameraState &state) {
  const float kLimit = 1e9f;
  auto sane = [&](const float *values, int count) {
    for (int i = 0; i < count; ++i)
      if (!std::isfinite(values[i]) || std::fabs(values[i]) > kLimit) return false;
    return true;
  };
  if (!sane(state.m_vPosition, 3) || !sane(state.m_vCentre, 3) || !sane(state.m_vDirection, 3) ||
      !sane(state.m_Orientation, 16) || !sane(&state.m_fFar, 1) || !sane(&state.m_fNear, 1) ||
      !sane(&state.m_fRoll, 1) || !std::isfinite(state.m_fFov))
    return false;
  if (!(state.m_fNear > 0.0f) || !(state.m_fFar > state.m_fNear)) return false;
  // A field of view of 0 or less means unset; otherwise it must lie between 1e-3 and 3.1 rad.
  if (!(state.m_fFov <= 0.0f || (state.m_fFov >= 1e-3f && state.m_fFov < 3.1f))) return false;
  // The orientation must be a pure rotation. Its fourth column and translation row must be within
  // 1e-3 of zero. The rows of the upper 3x3 must have unit length and be pairwise perpendicular
  // within 1e-2, and _44 must be within 1e-3 of 1.
  const float *m = state.m_Orientation;
  for (int row = 0; row < 3; ++row) {
    if (std::fabs(m[row * 4 + 3]) > 1e-3f || std::fabs(m[12 + row]) > 1e-3f) return false;
    for (int other = row; other < 3; ++other) {
      const float dot =
          m[row * 4] * m[other * 4] + m[row * 4 + 1] * m[other * 4 + 1] + m[row * 4 + 2] * m[other * 4 + 2];
      if (std::fabs(dot - (row == other ? 1.0f : 0.0f)) > 1e-2f) return false;
    }
  }
  return std::fabs(m[15] - 1.0f) <= 1e-3f;
}

// The object selected in the inspection overlay, in the steering frame; the
// origin when nothing is selected.
D3DXVECTOR3 OrbitCentre() {
  GeomObject *selected = ObjectInformationOverlay::GetInstance()->GetSelectedObject();
  if (!selected) return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  const D3DXVECTOR3 p = *selected->GetWorldPosition();
  return D3DXVECTOR3(p.x, p.z, p.y);
}

}  // namespace

CControlledCamera::CControlledCamera(bool readStates) : Camera(std::string("ControlledCamera")) {
  D3DXMatrixIdentity(&m_Orientation);
  // Every byte of every view is defined, also of views never used.
  std::memset(m_States, 0, sizeof(m_States));
  m_fFov = 1.0471976f;
  m_fNear = 2.0f;
  m_fFar = 70000.0f;
  m_bCursorCaptured = false;
  UpdateProjection();
  if (readStates) LoadStates();
}

CControlledCamera::~CControlledCamera() {
  if (m_bPersistStates) SaveStates();
}

CControlledCamera *CControlledCamera::GetInstance() { return Instance().get(); }

// reset deletes the previous instance. Installing the pointer already held does nothing, so that
// camera is not deleted. Ownership passes to the static.
void CControlledCamera::SetInstance(CControlledCamera *camera) {
  if (Instance().get() == camera) return;
  Instance().reset(camera);
}

// Returns an existing instance as it is and ignores source. Otherwise stored view 1 wins:
// orientation, position, near and far come from it, and all three speeds are 0.0025 of far (175 at
// far 70000). Without that view, the source camera's projection, position and Euler angles are
// taken, with speeds at 0.005 of far. With neither, near is 100 and far 260000.
CControlledCamera *CControlledCamera::Create(Camera *source) {
  if (Instance()) return Instance().get();
  CControlledCamera *camera = new CControlledCamera();
  Instance().reset(camera);
  camera->LoadStates();
  const ControlledCameraState &first = camera->m_States[1];
  if (first.m_bUsed) {
    std::memcpy(&camera->m_Orientation._11, first.m_Orientation, sizeof(first.m_Orientation));
    camera->UpdateViewMatrix();
    camera->SetPosition(D3DXVECTOR3(first.m_vPosition[0], first.m_vPosition[1], first.m_vPosition[2]));
    camera->SetNearPlane(first.m_fNear);
    camera->SetFarPlane(first.m_fFar);
    camera->SetSpeeds(first.m_fFar * 0.0025f, first.m_fFar * 0.0025f, first.m_fFar * 0.0025f);
  } else if (source) {
    source->UpdateViewMatrix();
    camera->m_ProjectionMatrix = source->GetProjectionMatrix();
    const D3DXMATRIX &world = source->GetWorldMatrix();
    // Scene Y and Z are exchanged into the steering frame.
    camera->m_vPosition = D3DXVECTOR3(world._41, world._43, world._42);
    float a = 0.0f, b = 0.0f, c = 0.0f;
    source->GetEulerAngles(&a, &b, &c);
    camera->m_fAngles[0] = a + kPi / 2.0f;
    camera->m_fAngles[1] = c;
    const D3DXMATRIX &p = camera->m_ProjectionMatrix;
    // For a D3DX perspective matrix _43 = -near*_33 and _33 = far/(far-near), so these lines
    // recover near and far. With near 1 and far 100, _33 = 100/99 and far = (100/99)/(1/99) = 100.
    camera->m_fNear = -p._43 / p._33;
    camera->m_fFar = p._33 * camera->m_fNear / (p._33 - 1.0f);
    camera->SetSpeeds(camera->m_fFar * 0.005f, camera->m_fFar * 0.005f, camera->m_fFar * 0.005f);
  } else {
    camera->SetNearPlane(100.0f);
    camera->SetFarPlane(260000.0f);
  }
  // A thread timer with no window: messages dispatched on this thread call
  // ControlledCameraTimerProc about every 20 ms.
  SetTimer(nullptr, 0, 20, ControlledCameraTimerProc);
  return camera;
}

void CALLBACK ControlledCameraTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (CControlledCamera *camera = CControlledCamera::GetInstance()) camera->HandleInput();
}

// m_vPosition is in the steering frame. Outside swap mode the scene position is returned through a
// per-camera buffer with Y and Z exchanged.
const D3DXVECTOR3 *CControlledCamera::GetWorldPosition() {
  if (m_bSwapYZ) return &m_vPosition;
  m_vScenePosition = D3DXVECTOR3(m_vPosition.x, m_vPosition.z, m_vPosition.y);
  return &m_vScenePosition;
}

void CControlledCamera::Apply() { Camera::Apply(); }

// Only stores the steering-frame position; the view follows on the next UpdateViewMatrix.
void CControlledCamera::SetPosition(const D3DXVECTOR3 &position) { m_vPosition = position; }

// Builds the camera's world transform as orientation, then translation, then the exchange, and
// inverts it; no target or kept height applies here. A singular result keeps the previous view.
void CControlledCamera::UpdateViewMatrix() {
  StepFovTransition();
  // Y and Z exchanged: the steering frame into the scene.
  D3DXMATRIXA16 swap;
  // RotationX(-pi/2) with its third column negated leaves rows (1,0,0), (0,0,1), (0,1,0), so
  // (1,2,3) maps to (1,3,2).
  D3DXMatrixRotationX(&swap, -kPi / 2.0f);
  swap._13 = -swap._13;
  swap._23 = -swap._23;
  swap._33 = -swap._33;
  swap._43 = -swap._43;
  D3DXMATRIXA16 translation, placed, camera;
  D3DXMatrixTranslation(&translation, m_vPosition.x, m_vPosition.y, m_vPosition.z);
  D3DXMatrixMultiply(&placed, &m_Orientation, &translation);
  D3DXMatrixMultiply(&camera, &placed, &swap);
  D3DXMATRIXA16 view;
  if (D3DXMatrixInverse(&view, nullptr, &camera)) m_ViewMatrix = view;
  if (m_bReflection) {
    D3DXMATRIXA16 mirrored;
    D3DXMatrixMultiply(&mirrored, &m_ReflectionMatrix, &m_ViewMatrix);
    D3DXMatrixMultiply(&m_ViewMatrix, &mirrored, &m_MirrorMatrix);
  }
  m_vUp = D3DXVECTOR3(m_ViewMatrix._12, m_ViewMatrix._22, m_ViewMatrix._32);
  m_vRight = D3DXVECTOR3(m_ViewMatrix._11, m_ViewMatrix._21, m_ViewMatrix._31);
  D3DXMatrixTranslation(&m_WorldMatrix, m_vPosition.x, m_vPosition.z, m_vPosition.y);
}

// Lists the keys this camera consumes. Arrows, End and Insert count even when letters steer.
bool CControlledCamera::IsHandledKey(int key) {
  switch (key) {
    case VK_LBUTTON:
    case VK_RBUTTON:
    case VK_MBUTTON:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_CAPITAL:
    case 255:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
      return true;
    default:
      break;
  }
  if (key >= '0' && key <= '9') return true;
  if (m_bLetterKeys)
    for (int letter : {'A', 'D', 'F', 'R', 'S', 'W'})
      if (key == letter) return true;
  return false;
}

void CControlledCamera::SetAngles(float a, float b) {
  UpdateViewMatrix();
  m_fAngles[0] = a;
  m_fAngles[1] = b;
}

void CControlledCamera::SetOrientation(const D3DXMATRIX &orientation) {
  m_Orientation = orientation;
  UpdateViewMatrix();
}

void CControlledCamera::SetSpeeds(float x, float y, float z) {
  m_fMoveSpeeds[0] = x;
  m_fMoveSpeeds[1] = y;
  m_fMoveSpeeds[2] = z;
}

// Also drops the capture flag, without moving the cursor back.
void CControlledCamera::SetInputDisabled(bool disabled) {
  m_bInputDisabled = disabled;
  m_bCursorCaptured = false;
}

// Takes a snapshot so that ApplyInput works on plain data. The mouse values are running totals,
// which ApplyInput differences.
CControlledCamera::TInput CControlledCamera::ReadInput() {
  TInput input;
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  input.m_Cursor = cursor;
  // Without a window the whole virtual screen bounds the input.
  RECT bounds;
  if (!m_hWindow || !GetWindowRect(m_hWindow, &bounds)) {
    bounds.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    bounds.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    bounds.right = bounds.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    bounds.bottom = bounds.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  }
  input.m_bInsideWindow = cursor.x >= bounds.left && cursor.x <= bounds.right && cursor.y >= bounds.top &&
                          cursor.y <= bounds.bottom;
  // Tests the low bits, so this means Caps Lock is toggled on, not held.
  input.m_bSlow = (GetKeyState(VK_CAPITAL) & 0xF) != 0;
  if (m_bLetterKeys) {
    input.m_bLeft = Pressed('A'), input.m_bRight = Pressed('D');
    input.m_bForward = Pressed('W'), input.m_bBack = Pressed('S');
    input.m_bUp = Pressed('R'), input.m_bDown = Pressed('F');
  } else {
    input.m_bLeft = Pressed(VK_LEFT), input.m_bRight = Pressed(VK_RIGHT);
    input.m_bForward = Pressed(VK_UP), input.m_bBack = Pressed(VK_DOWN);
    input.m_bUp = Pressed(VK_END), input.m_bDown = Pressed(VK_INSERT);
  }
  input.m_bLeftButton = Pressed(VK_LBUTTON);
  input.m_bMiddleButton = Pressed(VK_MBUTTON);
  input.m_bRightButton = Pressed(VK_RBUTTON);
  input.m_bControl = Pressed(VK_CONTROL);
  for (int digit = 0; digit < STATE_COUNT; ++digit) input.m_bDigits[digit] = Pressed('0' + digit);
  const LONG *totals = GetDirectInputMouse()->Poll();
  for (int i = 0; i < 3; ++i) input.m_MouseTotals[i] = totals[i];
  return input;
}

void CControlledCamera::HandleInput() { ApplyInput(ReadInput()); }

// Mouse movement is the difference between this tick's totals and the last. Every axis uses
// m_fMoveSpeeds[0], cut to a fifth with Caps Lock on, so 175 becomes 35.
void CControlledCamera::ApplyInput(const TInput &input) {
  // Movement made outside the window is dropped.
  if (!input.m_bInsideWindow) {
    for (int i = 0; i < 3; ++i) m_LastTotals[i] = input.m_MouseTotals[i];
    return;
  }
  const float speed = m_fMoveSpeeds[0] * (input.m_bSlow ? 0.2f : 1.0f);
  const float dx = static_cast<float>(input.m_MouseTotals[0] - m_LastTotals[0]);
  const float dy = static_cast<float>(input.m_MouseTotals[1] - m_LastTotals[1]);
  const float dz = static_cast<float>(input.m_MouseTotals[2] - m_LastTotals[2]);
  for (int i = 0; i < 3; ++i) m_LastTotals[i] = input.m_MouseTotals[i];
  // Totals are still tracked while input is disabled, so re-enabling does not replay the movement
  // made meanwhile.
  if (m_bInputDisabled) return;

  const bool turning = input.m_bLeftButton || input.m_bMiddleButton;
  if (turning) {
    // Turns 0.002 rad per mouse count, so 100 counts turn 0.2 rad.
    const float yaw = dx * 0.002f;
    float pitch = dy * 0.002f;
    const D3DXVECTOR3 f = Normalized(Forward(m_Orientation));
    // fromUp is the angle between forward and the steering frame's up axis +Y.
    const float fromUp = std::acos(std::fmax(-1.0f, std::fmin(1.0f, f.y)));
    // Never closer than 0.01 rad to straight up or down.
    if (fromUp + pitch < 0.01f || fromUp + pitch > 3.1315928f) pitch = 0.0f;
    // A horizontal axis perpendicular to forward. Pitch turns about it, then yaw about +Y, and
    // both are applied after the current orientation.
    const D3DXVECTOR3 axis = Normalized(D3DXVECTOR3(f.z, 0.0f, -f.x));
    D3DXMATRIXA16 pitchRotation, yawRotation, rotation;
    D3DXMatrixRotationAxis(&pitchRotation, &axis, pitch);
    D3DXMatrixRotationY(&yawRotation, yaw);
    D3DXMatrixMultiply(&rotation, &pitchRotation, &yawRotation);
    D3DXMatrixMultiply(&m_Orientation, &m_Orientation, &rotation);
    // The middle button also swings the position around the selected object by the same rotation,
    // so the camera orbits it while turning.
    if (input.m_bMiddleButton) {
      const D3DXVECTOR3 centre = OrbitCentre();
      const D3DXVECTOR3 relative = m_vPosition - centre;
      D3DXVECTOR3 turned;
      D3DXVec3TransformCoord(&turned, &relative, &rotation);
      m_vPosition = turned + centre;
    }
    // The cursor is pinned where turning began and is put back there when turning stops.
    if (!m_bCursorCaptured) {
      m_iSavedCursorX = input.m_Cursor.x;
      m_iSavedCursorY = input.m_Cursor.y;
      m_bCursorCaptured = true;
    }
    SetCursorPos(m_iSavedCursorX, m_iSavedCursorY);
  } else if (m_bCursorCaptured) {
    SetCursorPos(m_iSavedCursorX, m_iSavedCursorY);
    m_bCursorCaptured = false;
  }

  const D3DXVECTOR3 forward = Forward(m_Orientation);
  const D3DXVECTOR3 right = Normalized(D3DXVECTOR3(forward.z, 0.0f, -forward.x));
  // The right button pans in the view plane at 0.3 of the speed per mouse count.
  if (input.m_bRightButton) {
    D3DXVECTOR3 up;
    D3DXVec3Cross(&up, &right, &forward);
    up = Normalized(up);
    m_vPosition += right * (speed * dx * 0.3f) + up * (speed * dy * 0.3f);
  }
  const int strafe = input.m_bLeft ? -1 : (input.m_bRight ? 1 : 0);
  if (strafe) m_vPosition += right * (speed * static_cast<float>(strafe));
  const int ahead = input.m_bForward ? 1 : (input.m_bBack ? -1 : 0);
  // Wheel movement replaces the forward and back keys for that tick; 120 counts move 6 times the
  // speed.
  if (ahead || dz != 0.0f) {
    const D3DXVECTOR3 f = Normalized(forward);
    if (dz != 0.0f)
      m_vPosition += f * (speed * dz * 0.05f);
    else
      m_vPosition += f * (speed * static_cast<float>(ahead));
  }
  // Up and down move along steering +Y, not along the view's up.
  if (input.m_bUp) m_vPosition.y += speed;
  if (input.m_bDown) m_vPosition.y -= speed;

  // A held digit acts on every tick. Ctrl with a digit zeroes the slot and saves the current view,
  // so the orbit fields stay zero. A digit alone restores a used slot, and a stored fov of 0 or
  // less keeps the current one.
  for (int digit = 0; digit < STATE_COUNT; ++digit) {
    if (!input.m_bDigits[digit]) continue;
    ControlledCameraState &state = m_States[digit];
    if (input.m_bControl) {
      std::memset(&state, 0, sizeof(state));
      std::memcpy(state.m_vPosition, &m_vPosition.x, sizeof(state.m_vPosition));
      std::memcpy(state.m_Orientation, &m_Orientation._11, sizeof(state.m_Orientation));
      state.m_fFar = m_fFar;
      state.m_fNear = m_fNear;
      state.m_fFov = m_fFov;
      state.m_bUsed = 1;
    } else if (state.m_bUsed) {
      std::memcpy(&m_Orientation._11, state.m_Orientation, sizeof(state.m_Orientation));
      m_fNear = state.m_fNear;
      m_fFar = state.m_fFar;
      m_vPosition = D3DXVECTOR3(state.m_vPosition[0], state.m_vPosition[1], state.m_vPosition[2]);
      if (state.m_fFov > 0.0f) m_fFov = state.m_fFov;
      UpdateProjection();
    }
  }
}

std::string CControlledCamera::GetStatesPath() {
  return PlatformGetUserDir(PlatformDir::State) + kStatesFileName;
}

bool CControlledCamera::SaveStates() {
  const std::string path = GetStatesPath();
  // A new file renamed over the name: never written through a link.
  return PlatformReplaceFile(path, m_States, sizeof(m_States));
}

// A missing or non-regular file gives false and leaves the views as they were.
bool CControlledCamera::LoadStates() {
  const std::string path = GetStatesPath();
  // A regular file only: a FIFO is not waited on.
  const int fd = PlatformOpenRegularFile(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // One byte more than a whole file tells a longer file apart.
  unsigned char data[sizeof(m_States) + 1];
  size_t size = 0;
  // Reads until end of file or until the buffer is full, retrying interrupted reads. Any other
  // error stops with what has been read so far, which ReadStates then treats as a short file.
  for (ssize_t n; size < sizeof(data) && (n = read(fd, data + size, sizeof(data) - size)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    size += static_cast<size_t>(n);
  }
  close(fd);
  return ReadStates(data, size);
}

// A file longer than the views is rejected whole. A shorter one keeps only whole views, so two and
// a half views' worth of bytes load views 0 and 1. Views are checked in a zeroed local copy. Any
// used flag other than 0 or 1, or any used view failing IsSoundView, rejects them all and leaves
// m_States untouched.
bool CControlledCamera::ReadStates(const void *data, size_t size) {
  if (size > sizeof(m_States)) {
    LogPrintf(GlobalLog, "%s: %u bytes instead of %u, the stored views are ignored\n", kStatesFileName,
              static_cast<unsigned>(size), static_cast<unsigned>(sizeof(m_States)));
    return false;
  }
  // A shorter file keeps the views it holds whole; the rest stay empty.
  const size_t complete = size / sizeof(ControlledCameraState);
  if (size < sizeof(m_States))
    LogPrintf(GlobalLog, "%s: %u bytes instead of %u, %u whole views read\n", kStatesFileName,
              static_cast<unsigned>(size), static_cast<unsigned>(sizeof(m_States)),
              static_cast<unsigned>(complete));
  ControlledCameraState states[STATE_COUNT];
  std::memset(states, 0, sizeof(states));
  if (complete) std::memcpy(states, data, complete * sizeof(ControlledCameraState));
  for (size_t i = 0; i < complete; ++i) {
    const ControlledCameraState &state = states[i];
    if (state.m_bUsed > 1 || (state.m_bUsed && !IsSoundView(state))) {
      LogPrintf(GlobalLog, "%s: view %d is damaged, the stored views are ignored\n", kStatesFileName,
                static_cast<int>(i));
      return false;
    }
  }
  std::memcpy(m_States, states, sizeof(m_States));
  return true;
}

// ---------------------------------------------------------------- orbiting

namespace {

// Turns a direction about an axis through the origin; translation plays no part.
D3DXVECTOR3 Rotated(const D3DXVECTOR3 &v, const D3DXVECTOR3 &axis, float angle) {
  D3DXMATRIXA16 rotation;
  D3DXMatrixRotationAxis(&rotation, &axis, angle);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &rotation);
  return out;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  D3DXVECTOR3 out;
  D3DXVec3Cross(&out, &a, &b);
  return out;
}

}  // namespace

// Builds the base without reading views. This camera starts at (0, 0, 20000) and, when persisting,
// restores stored view 1 including centre, direction and roll.
CRoundControlledCamera::CRoundControlledCamera(bool persist) : CControlledCamera(false) {
  m_vPosition = D3DXVECTOR3(0.0f, 0.0f, 20000.0f);
  m_bPersistStates = persist;
  if (persist && LoadStates() && m_States[1].m_bUsed) {
    const ControlledCameraState &state = m_States[1];
    m_fNear = state.m_fNear;
    m_fFar = state.m_fFar;
    m_vPosition = D3DXVECTOR3(state.m_vPosition[0], state.m_vPosition[1], state.m_vPosition[2]);
    m_vDirection = D3DXVECTOR3(state.m_vDirection[0], state.m_vDirection[1], state.m_vDirection[2]);
    m_vCentre = D3DXVECTOR3(state.m_vCentre[0], state.m_vCentre[1], state.m_vCentre[2]);
    m_fRoll = state.m_fRoll;
    // A view without a field of view keeps the current one.
    if (state.m_fFov > 0.0f) m_fFov = state.m_fFov;
    UpdateProjection();
  }
  UpdateViewMatrix();
}

// Creates an instance and starts the timer only when no instance exists. Otherwise it returns
// whatever is installed, which may be a plain CControlledCamera.
CControlledCamera *CRoundControlledCamera::Create(bool persist) {
  if (!GetInstance()) {
    SetInstance(new CRoundControlledCamera(persist));
    SetTimer(nullptr, 0, 20, ControlledCameraTimerProc);
  }
  return GetInstance();
}

// Unlike the base, m_vPosition is used as it is by this class's view matrix. Only swap mode gets Y
// and Z exchanged.
const D3DXVECTOR3 *CRoundControlledCamera::GetWorldPosition() {
  if (!m_bSwapYZ) return &m_vPosition;
  m_vScenePosition = D3DXVECTOR3(m_vPosition.x, m_vPosition.z, m_vPosition.y);
  return &m_vScenePosition;
}

// Returns the unit vector from centre to camera, turned about the look direction by the roll; it
// serves as the up reference.
D3DXVECTOR3 CRoundControlledCamera::RolledOutward() const {
  return Rotated(Normalized(m_vPosition - m_vCentre), m_vDirection, m_fRoll);
}

// Builds the view from a basis: s = direction x rolled outward (right), t = s x direction (up),
// and the stored direction as forward. The columns hold these axes, and the last row is minus the
// position's projection on each. No fov step or reflection is applied here.
void CRoundControlledCamera::UpdateViewMatrix() {
  const D3DXVECTOR3 d = RolledOutward();
  const D3DXVECTOR3 s = Normalized(Cross(m_vDirection, d));
  const D3DXVECTOR3 t = Normalized(Cross(s, m_vDirection));
  const D3DXVECTOR3 &f = m_vDirection;
  D3DXMATRIX &v = m_ViewMatrix;
  v._11 = s.x, v._12 = t.x, v._13 = f.x, v._14 = 0.0f;
  v._21 = s.y, v._22 = t.y, v._23 = f.y, v._24 = 0.0f;
  v._31 = s.z, v._32 = t.z, v._33 = f.z, v._34 = 0.0f;
  v._41 = -D3DXVec3Dot(&m_vPosition, &s);
  v._42 = -D3DXVec3Dot(&m_vPosition, &t);
  v._43 = -D3DXVec3Dot(&m_vPosition, &f);
  v._44 = 1.0f;
  m_vUp = t;
  D3DXMatrixTranslation(&m_WorldMatrix, m_vPosition.x, m_vPosition.y, m_vPosition.z);
}

// Lists the keys this camera consumes. With letter steering that means the letters only; otherwise
// VK_LEFT through VK_DOWN, End, Insert, Delete and Page Down.
bool CRoundControlledCamera::IsHandledKey(int key) {
  switch (key) {
    case VK_LBUTTON:
    case VK_CONTROL:
    case VK_CAPITAL:
    case 255:
      return true;
    default:
      break;
  }
  if (key >= '0' && key <= '9') return true;
  if (m_bLetterKeys) {
    for (int letter : {'A', 'D', 'F', 'R', 'S', 'W'})
      if (key == letter) return true;
    return false;
  }
  return key == VK_NEXT || key == VK_END || (key >= VK_LEFT && key <= VK_DOWN) || key == VK_INSERT ||
         key == VK_DELETE;
}

// Uses no window bounds and no DirectInput; steering comes from cursor movement alone.
CRoundControlledCamera::TRoundInput CRoundControlledCamera::ReadRoundInput() {
  TRoundInput input;
  GetCursorPos(&input.m_Cursor);
  input.m_bLeftButton = Pressed(VK_LBUTTON);
  if (m_bLetterKeys) {
    input.m_bLeft = Pressed('A'), input.m_bRight = Pressed('D');
    input.m_bForward = Pressed('W'), input.m_bBack = Pressed('S');
    input.m_bUp = Pressed('R'), input.m_bDown = Pressed('F');
  } else {
    input.m_bLeft = Pressed(VK_LEFT), input.m_bRight = Pressed(VK_RIGHT);
    input.m_bForward = Pressed(VK_UP), input.m_bBack = Pressed(VK_DOWN);
    input.m_bUp = Pressed(VK_END), input.m_bDown = Pressed(VK_INSERT);
  }
  input.m_bRollLess = Pressed(VK_DELETE);
  input.m_bRollMore = Pressed(VK_NEXT);
  input.m_bControl = Pressed(VK_CONTROL);
  for (int digit = 0; digit < STATE_COUNT; ++digit) input.m_bDigits[digit] = Pressed('0' + digit);
  return input;
}

void CRoundControlledCamera::HandleInput() { ApplyRoundInput(ReadRoundInput()); }

void CRoundControlledCamera::ApplyRoundInput(const TRoundInput &input) {
  POINT cursor = input.m_Cursor;
  // The first call seeds the previous cursor, so it produces no movement.
  if (!m_bPreviousKnown) {
    m_Previous = cursor;
    m_bPreviousKnown = true;
  }
  // Steering is on when left-button-only is off, or while the left button is held.
  if (!m_bLeftButtonOnly || input.m_bLeftButton) {
    if (!m_bCursorHidden) {
      ShowCursor(FALSE);
      m_HiddenAt = cursor;
      m_bCursorHidden = true;
    }
    // The cursor is kept inside a box so that it never stops at an edge.
    if (cursor.x < 10 || cursor.x > 400) m_Previous.x += 200 - cursor.x, cursor.x = 200;
    if (cursor.y < 10 || cursor.y > 400) m_Previous.y += 200 - cursor.y, cursor.y = 200;
    SetCursorPos(cursor.x, cursor.y);
    const float dx = static_cast<float>(cursor.x - m_Previous.x);
    const float dy = static_cast<float>(cursor.y - m_Previous.y);
    if (dx != 0.0f || dy != 0.0f) {
      const D3DXVECTOR3 d = RolledOutward();
      // Yaw turns about the rolled outward axis at 0.002 rad per pixel, and pitch turns about the
      // side axis at 0.0003 rad per pixel.
      m_vDirection = Rotated(m_vDirection, d, dx * -0.002f);
      const D3DXVECTOR3 side = Cross(m_vDirection, d);
      const D3DXVECTOR3 before = m_vDirection;
      m_vDirection = Rotated(m_vDirection, side, dy * -0.0003f);
      if (m_bPitchLimits) {
        m_vDirection = Normalized(m_vDirection);
        // With limits on, the angle between the direction and the inward vector -d must stay
        // between low and high. Outside that range only the pitch step is undone; the yaw stays.
        const float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, -D3DXVec3Dot(&d, &m_vDirection))));
        if (angle < m_fLowLimit || angle > m_fHighLimit) m_vDirection = before;
      }
    }
  } else if (m_bCursorHidden) {
    // Releasing puts the cursor back where it was hidden.
    SetCursorPos(m_HiddenAt.x, m_HiddenAt.y);
    ShowCursor(TRUE);
    m_bCursorHidden = false;
  }
  // Stored after recentring, so the next delta is measured from the box centre.
  m_Previous = cursor;

  // This d is the unrolled outward vector. Each orbit step rotates the position and a point 1000
  // ahead about an axis through the world origin, then re-aims at the moved point, so the view
  // turns with the position.
  const D3DXVECTOR3 d = Normalized(m_vPosition - m_vCentre);
  const D3DXVECTOR3 a = Cross(m_vDirection, d);
  auto orbit = [&](const D3DXVECTOR3 &axis, float angle) {
    D3DXMATRIXA16 rotation;
    D3DXMatrixRotationAxis(&rotation, &axis, angle);
    const D3DXVECTOR3 aimed = m_vPosition + m_vDirection * 1000.0f;
    D3DXVECTOR3 newAimed, newPosition;
    D3DXVec3TransformCoord(&newAimed, &aimed, &rotation);
    D3DXVec3TransformCoord(&newPosition, &m_vPosition, &rotation);
    m_vPosition = newPosition;
    m_vDirection = Normalized(newAimed - newPosition);
  };
  const int sideways = input.m_bLeft ? -1 : (input.m_bRight ? 1 : 0);
  // Left and right turn about d x a, forward and back about a, at 0.01 rad per tick.
  if (sideways) orbit(Normalized(Cross(d, a)), static_cast<float>(sideways) * 0.01f);
  const int ahead = input.m_bForward ? -1 : (input.m_bBack ? 1 : 0);
  if (ahead) orbit(Normalized(a), static_cast<float>(ahead) * 0.01f);
  if (m_bZoomKeys) {
    const int zoom = input.m_bUp ? 1 : (input.m_bDown ? -1 : 0);
    // Zoom moves 100 units per tick along the outward direction, so Up moves away from the centre.
    if (zoom) m_vPosition += d * (100.0f * static_cast<float>(zoom));
  }
  if (m_bRollKeys) {
    if (input.m_bRollLess)
      m_fRoll -= 0.01f;
    else if (input.m_bRollMore)
      m_fRoll += 0.01f;
  }

  // Saving stores an identity orientation, which passes IsSoundView's rotation check, together
  // with centre, direction and roll. Restoring reads those back and ignores the orientation.
  for (int digit = 0; digit < STATE_COUNT; ++digit) {
    if (!input.m_bDigits[digit]) continue;
    ControlledCameraState &state = m_States[digit];
    if (input.m_bControl) {
      std::memset(&state, 0, sizeof(state));
      std::memcpy(state.m_vPosition, &m_vPosition.x, sizeof(state.m_vPosition));
      std::memcpy(state.m_vCentre, &m_vCentre.x, sizeof(state.m_vCentre));
      std::memcpy(state.m_vDirection, &m_vDirection.x, sizeof(state.m_vDirection));
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      std::memcpy(state.m_Orientation, &identity._11, sizeof(state.m_Orientation));
      state.m_fFar = m_fFar;
      state.m_fNear = m_fNear;
      state.m_fFov = m_fFov;
      state.m_fRoll = m_fRoll;
      state.m_bUsed = 1;
    } else if (state.m_bUsed) {
      m_fFar = state.m_fFar;
      m_fNear = state.m_fNear;
      m_vPosition = D3DXVECTOR3(state.m_vPosition[0], state.m_vPosition[1], state.m_vPosition[2]);
      m_vDirection = D3DXVECTOR3(state.m_vDirection[0], state.m_vDirection[1], state.m_vDirection[2]);
      m_vCentre = D3DXVECTOR3(state.m_vCentre[0], state.m_vCentre[1], state.m_vCentre[2]);
      m_fRoll = state.m_fRoll;
      if (state.m_fFov > 0.0f) m_fFov = state.m_fFov;
      UpdateProjection();
    }
  }
}

// Points the camera inward (-d), then turns it in the plane of d and the current direction by the
// midpoint of the limits. Limits of 0.2 and 0.6 leave it 0.4 rad off the inward line.
void CRoundControlledCamera::AimBetweenLimits() {
  const D3DXVECTOR3 d = Normalized(m_vPosition - m_vCentre);
  const D3DXVECTOR3 axis = Normalized(Cross(d, m_vDirection));
  m_vDirection = Rotated(-d, axis, (m_fLowLimit + m_fHighLimit) * 0.5f);
}

void CRoundControlledCamera::SetPitchLimits(float low, float high) {
  m_fLowLimit = low;
  m_fHighLimit = high;
  AimBetweenLimits();
}

// The direction given only picks the plane of the tilt; the final angle comes from the limits.
void CRoundControlledCamera::SetPositionAndForward(const D3DXVECTOR3 &position,
                                                   const D3DXVECTOR3 &direction) {
  m_vPosition = position;
  m_vDirection = direction;
  AimBetweenLimits();
}

// The position becomes the unit centre-to-camera direction times distance, measured from the
// origin.
void CRoundControlledCamera::SetDistance(float distance) {
  m_vPosition = Normalized(m_vPosition - m_vCentre) * distance;
}

void CRoundControlledCamera::SetOptions(bool leftButtonOnly, bool rollKeys, bool zoomKeys, bool pitchLimits) {
  m_bLeftButtonOnly = leftButtonOnly;
  m_bRollKeys = rollKeys;
  m_bZoomKeys = zoomKeys;
  m_bPitchLimits = pitchLimits;
}
