/*
 * Runs an automatic camera tour. CollectCameras sorts cameras by name prefix into stations (each
 * paired with a look-at object), animated shots and plain cameras, and ReadSettings takes timings
 * from the tuning control. After SetCamera and Start, Update is called with elapsed seconds. It
 * holds each shot for a wait, glides the sequencer's own camera between stations with two eased
 * VectorTransitions for position and look-at, and after a run of such static shots may cut to
 * another kind of shot. m_pCurrentCamera names the camera to show, and GetBrightness gives the
 * fade around cuts that involve a non-static shot.
 */
#include "Engine/Scene/CameraSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Object.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/NamePattern.h"
#include "Engine/Utils/TuningControl.h"

namespace {

const float kPi = 3.14159265358979f;
// Station names are compared by group: "Camera_d01" of "Camera_d01_02".
const size_t kGroupNameLength = 10;

// Rises along a half cosine from 0 at elapsed 0, through 0.5 at half the duration, to 1 at the
// duration.
float Ease(float elapsed, float duration) {
  return (std::cos((1.0f - elapsed / duration) * -kPi) + 1.0f) * 0.5f;
}

// Cuts or pads the name with '\0' to exactly ten characters. "Camera_d01_02" gives "Camera_d01",
// and the shorter "Camera_d1" stays distinct from any longer name.
std::string GroupName(const std::string &name) {
  std::string group = name.substr(0, std::min(name.size(), kGroupNameLength));
  group.resize(kGroupNameLength, '\0');
  return group;
}

D3DXVECTOR3 PositionOf(Object *object) {
  if (!object) return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  return *object->GetWorldPosition();
}

}  // namespace

// ---------------------------------------------------------------- transition

VectorTransition::VectorTransition(const D3DXVECTOR3 &start, const D3DXVECTOR3 &end, float duration)
    : m_vStart(start),
      m_vEnd(end),
      m_fDuration(duration),
      m_vCurrent(start),
      m_vFrom(start),
      m_vTo(start),
      m_fElapsed(duration) {}

// Each of these setters stops a move in progress and leaves the transition at rest on its start.
// That is why StartMove calls them before GoToEnd.
void VectorTransition::SetStart(const D3DXVECTOR3 &value) {
  m_vStart = value;
  m_vCurrent = m_vFrom = m_vTo = value;
  m_fElapsed = m_fDuration;
}

void VectorTransition::SetEnd(const D3DXVECTOR3 &value) {
  m_vEnd = value;
  m_vCurrent = m_vFrom = m_vTo = m_vStart;
  m_fElapsed = m_fDuration;
}

void VectorTransition::SetDuration(float duration) {
  m_vCurrent = m_vFrom = m_vTo = m_vStart;
  m_fDuration = m_fElapsed = duration;
}

// Does nothing when the value is already at the end or heading there; otherwise the move starts
// from wherever the value now is.
void VectorTransition::GoToEnd() {
  if (m_vCurrent == m_vEnd || m_vTo == m_vEnd) return;
  m_vTo = m_vEnd;
  m_vFrom = m_vCurrent;
  m_fElapsed = 0.0f;
}

// Elapsed is clamped to the duration, and the last step sets the target exactly so the equality
// test at rest holds. A zero duration also ends here, without calling Ease. With duration 15,
// elapsed 7.5 gives h = 0.5, the midpoint.
void VectorTransition::Update(float seconds) {
  if (m_vCurrent == m_vTo) return;
  m_fElapsed = std::min(m_fElapsed + seconds, m_fDuration);
  if (m_fElapsed == m_fDuration) {
    m_vCurrent = m_vTo;
    return;
  }
  const float h = Ease(m_fElapsed, m_fDuration);
  m_vCurrent = m_vFrom + (m_vTo - m_vFrom) * h;
}

// ---------------------------------------------------------------- sequencer

CameraSequencer::CameraSequencer()
    : m_Position(D3DXVECTOR3(0.0f, 0.0f, 0.0f), D3DXVECTOR3(0.0f, 0.0f, 0.0f), 15.0f),
      m_LookAt(D3DXVECTOR3(0.0f, 0.0f, 0.0f), D3DXVECTOR3(0.0f, 0.0f, 0.0f), 15.0f) {
  m_Kinds.Add(KIND_STATIC);
  m_Kinds.Add(KIND_ANIMATED);
  m_Kinds.SetPrevious(0);
}

// Names shorter than eight characters or with another prefix are ignored. The look-at object may
// be null, which PositionOf treats as the origin.
void CameraSequencer::CollectCameras(Camera *camera, Object *lookAt) {
  if (!camera) return;
  const std::string &name = camera->GetName();
  if (name.size() < 8) return;
  const std::string prefix = name.substr(0, 8);
  if (prefix == "Camera_d") {
    m_Stations.Add(TStation{camera, lookAt});
  } else if (prefix == "Camera_t") {
    // The middle number is the shot's length in seconds; the key frames are
    // played stretched or squeezed to it. No length (or none usable) plays
    // them as they are.
    static const CNamePattern pattern = [] {
      CNamePattern made;
      made.Compile("Camera_t\\d+_(\\d+)_\\d+");
      return made;
    }();
    float speed = 1.0f;
    std::string length;
    // Example: "Camera_t3_10_1" with an animation end of 20000 gives speed 20000*0.001/10 = 2, and
    // Update then holds the shot 20000*0.001/2 = 10 seconds. Lengths of more than nine digits
    // count as zero, so atoi cannot overflow.
    if (pattern.FullMatch(name, &length)) {
      const int seconds = length.size() > 9 ? 0 : std::atoi(length.c_str());
      if (seconds > 0) {
        speed = static_cast<float>(camera->GetAnimationEnd()) * 0.001f / static_cast<float>(seconds);
        if (!(speed > 0.0f) || !std::isfinite(speed)) speed = 1.0f;
      }
    }
    m_AnimatedCameras.Add(TAnimatedCamera{camera, speed});
  } else if (prefix == "Camera_c") {
    m_PlainCameras.Add(camera);
  }
}

// Records a pair of station groups the tour never moves between: 1 and 12 give "Camera_d01" and
// "Camera_d12". GroupName cuts longer names to ten characters, so 123 becomes "Camera_d12".
void CameraSequencer::AddDynamicCamera(int a, int b) {
  char first[32], second[32];
  std::snprintf(first, sizeof(first), "Camera_d%02i", a);
  std::snprintf(second, sizeof(second), "Camera_d%02i", b);
  m_ExcludedPairs.emplace_back(GroupName(first), GroupName(second));
}

void CameraSequencer::SetCamera(Camera *camera) { m_pCamera = m_pCurrentCamera = camera; }

// Only the setting for the current interpolation mode is read, so the mode must be set first.
// Interpolation time and speed are floored at 1.
void CameraSequencer::ReadSettings(TuningControl &tuning) {
  if (m_iInterpolationMode == MODE_TIME)
    m_fInterpolationTime = std::max(1.0f, tuning.GetValue("Camera.InterpolationTime", 15.0f));
  else if (m_iInterpolationMode == MODE_SPEED)
    m_fInterpolationSpeed = std::max(1.0f, tuning.GetValue("Camera.InterpolationSpeed", 10.0f));
  m_fWaitMin = std::max(0.1f, tuning.GetValue("Camera.WaitInPositionMin", 5.0f));
  m_fWaitMax = std::max(0.2f, tuning.GetValue("Camera.WaitInPositionMax", 10.0f));
  m_iTestFromGroup = static_cast<int>(tuning.GetValueRef("Camera.Test.From_Group"));
  m_iTestToCamera = static_cast<int>(tuning.GetValueRef("Camera.Test.To_Camera"));
  m_iTestToGroup = static_cast<int>(tuning.GetValueRef("Camera.Test.To_Group"));
  m_iTestFromCamera = static_cast<int>(tuning.GetValueRef("Camera.Test.From_Camera"));
  m_bTestEnabled = tuning.GetValueRef("Camera.Test.Enable") > 0.5f;
  m_bOutputCameraNames = tuning.GetValueRef("Camera.Test.OutpuCameraNames") > 0.5f;
  m_fBlackTime = tuning.GetValue("Camera.BlackTime", 1.5f);
  m_iStaticShotsMin = static_cast<int>(tuning.GetValue("Camera.StaticCamerasInRowMin", 3.0f));
  m_iStaticShotsMax = static_cast<int>(tuning.GetValue("Camera.StaticCamerasInRowMax", 3.0f));
  // The run length is drawn from min..max: a maximum below the minimum
  // would make its range empty.
  m_iStaticShotsMax = std::max(m_iStaticShotsMax, m_iStaticShotsMin);
}

// A factor of 2 doubles the speed and halves the move time (not below 1) and both waits. Zero,
// negative or NaN factors change nothing.
void CameraSequencer::ScaleTourSpeed(float factor) {
  if (!(factor > 0.0f)) return;
  m_fInterpolationSpeed *= factor;
  m_fInterpolationTime = std::max(1.0f, m_fInterpolationTime / factor);
  m_fWaitMin /= factor;
  m_fWaitMax /= factor;
}

// A random value of 0 gives m_fWaitMin, and 32767 gives m_fWaitMax.
float CameraSequencer::RandomWait() const {
  return static_cast<float>(FrostmereRand()) / 32767.0f * (m_fWaitMax - m_fWaitMin) + m_fWaitMin;
}

// Min 2 and max 4 give 2 + r % 3, which is 2 to 4; equal bounds always give that bound.
int CameraSequencer::RandomRunLength() const {
  const int range = std::max(1, m_iStaticShotsMax - m_iStaticShotsMin + 1);
  return m_iStaticShotsMin + FrostmereRand() % range;
}

bool CameraSequencer::IsExcludedPair(Camera *a, Camera *b) const {
  if (!a || !b) return false;
  const std::string x = GroupName(a->GetName()), y = GroupName(b->GetName());
  for (const auto &pair : m_ExcludedPairs)
    if ((pair.first == x && pair.second == y) || (pair.first == y && pair.second == x)) return true;
  return false;
}

CameraSequencer::TStation CameraSequencer::PickFirstStation() { return m_Stations.Pick(); }

// Tries once per station to find one not excluded with current, then takes a further pick even if
// it is excluded. A null current takes the first pick.
CameraSequencer::TStation CameraSequencer::PickNextStation(Camera *current) {
  for (size_t tries = 0; tries < m_Stations.GetCount(); ++tries) {
    TStation station = m_Stations.Pick();
    if (!current || !IsExcludedPair(station.m_pCamera, current)) return station;
  }
  return m_Stations.Pick();
}

// In speed mode the longer of the two moves decides. A camera move of 300 and a look-at move of
// 120 at speed 10 take 30 seconds, never under 1. An unknown mode keeps the durations last set.
void CameraSequencer::StartMove() {
  float duration = 0.0f;
  bool known = true;
  if (m_iInterpolationMode == MODE_TIME) {
    duration = m_fInterpolationTime;
  } else if (m_iInterpolationMode == MODE_SPEED) {
    const D3DXVECTOR3 cameraMove = PositionOf(m_To.m_pCamera) - PositionOf(m_From.m_pCamera);
    const D3DXVECTOR3 lookAtMove = PositionOf(m_To.m_pLookAt) - PositionOf(m_From.m_pLookAt);
    const float d1 = D3DXVec3Length(&cameraMove);
    const float d2 = D3DXVec3Length(&lookAtMove);
    duration = std::max(1.0f, std::max(d1, d2) / m_fInterpolationSpeed);
  } else {
    known = false;
  }
  if (known) {
    m_Position.SetDuration(duration);
    m_LookAt.SetDuration(duration);
  }
  m_Position.SetStart(PositionOf(m_From.m_pCamera));
  m_Position.SetEnd(PositionOf(m_To.m_pCamera));
  m_Position.GoToEnd();
  m_LookAt.SetStart(PositionOf(m_From.m_pLookAt));
  m_LookAt.SetEnd(PositionOf(m_To.m_pLookAt));
  m_LookAt.GoToEnd();
}

void CameraSequencer::PlaceOwnCamera() {
  if (!m_pCamera) return;
  m_pCamera->SetPosition(m_Position.GetCurrent());
  m_pCamera->SetTargetPoint(m_LookAt.GetCurrent());
}

void CameraSequencer::Start() {
  // Without stations there is no tour: the own camera keeps its place.
  if (m_Stations.IsEmpty() || !m_pCamera) {
    LogPrintf(GlobalLog, "Camera tour: %s, the main camera stays where it is\n",
              m_pCamera ? "no station cameras" : "no main camera");
    m_bStarted = false;
    return;
  }
  m_From = PickFirstStation();
  m_To = PickNextStation(m_From.m_pCamera);
  StartMove();
  m_fCountdown = RandomWait();
  m_fShotTime = 0.0f;
  m_pCurrentCamera = m_pCamera;
  PlaceOwnCamera();
  m_iCurrentKind = m_iPreviousKind = m_iNextKind = KIND_STATIC;
  m_iShotsInRow = 1;
  m_iStaticShotsWanted = RandomRunLength();
  m_bStarted = true;
}

// Three phases: while the countdown is positive the shot is held; after that, if the next shot is
// static, the glide advances; otherwise the cut happens at once.
void CameraSequencer::Update(float seconds) {
  if (!m_bStarted) return;
  if (m_fCountdown > 0.0f) {
    m_fCountdown -= seconds;
    m_fShotTime += seconds;
    return;
  }
  if (m_iNextKind == KIND_STATIC) {
    m_LookAt.Update(seconds);
    m_Position.Update(seconds);
    // When the own camera is not on screen, an animated or plain shot has just ended, so the
    // switch happens without gliding.
    if ((m_LookAt.IsAtRest() && m_Position.IsAtRest()) || m_pCurrentCamera != m_pCamera) {
      m_From = m_To;
      m_iPreviousKind = m_iCurrentKind;
      m_iCurrentKind = m_iNextKind;
      ++m_iShotsInRow;
      if (m_iShotsInRow >= m_iStaticShotsWanted) {
        m_iNextKind = m_Kinds.Pick();
        // With no animated camera the tour keeps to its stations.
        if (m_iNextKind == KIND_ANIMATED && m_AnimatedCameras.IsEmpty()) m_iNextKind = KIND_STATIC;
        m_iShotsInRow = 0;
        m_iStaticShotsWanted = RandomRunLength();
      }
      if (m_iNextKind == KIND_STATIC) {
        // On return from another camera, the move starts from a freshly picked station instead of
        // the last target.
        if (m_pCurrentCamera != m_pCamera) m_From = PickNextStation(nullptr);
        m_To = PickNextStation(m_From.m_pCamera);
        StartMove();
      }
      m_fCountdown = RandomWait();
      m_fShotTime = 0.0f;
      m_pCurrentCamera = m_pCamera;
    }
    PlaceOwnCamera();
    return;
  }

  m_iPreviousKind = m_iCurrentKind;
  m_iCurrentKind = m_iNextKind;
  if (m_iCurrentKind == KIND_ANIMATED) {
    const TAnimatedCamera shot = m_AnimatedCameras.Pick();
    if (shot.m_pCamera) {
      m_pCurrentCamera = shot.m_pCamera;
      if (m_AnimationStarter) m_AnimationStarter(shot.m_pCamera, shot.m_fSpeed);
      // The shot is held for its animation length at the chosen speed. A null pick leaves the
      // countdown as it was.
      m_fCountdown = static_cast<float>(shot.m_pCamera->GetAnimationEnd()) * 0.001f / shot.m_fSpeed;
    }
    m_fShotTime = 0.0f;
  } else if (m_iCurrentKind == KIND_PLAIN) {
    if (Camera *camera = m_PlainCameras.Pick()) m_pCurrentCamera = camera;
  }
  m_iNextKind = m_Kinds.Pick();
}

// Fades in over the first m_fBlackTime seconds of a shot when the previous or current shot is
// non-static. Fades out over the last m_fBlackTime seconds when the current or next shot is
// non-static. Static-to-static glides stay at 1. With black 1.5 and shot time 0.75, Ease gives
// 0.5.
float CameraSequencer::GetBrightness() const {
  const float black = m_fBlackTime;
  float x;
  if (m_fShotTime < black && (m_iPreviousKind != KIND_STATIC || m_iCurrentKind != KIND_STATIC))
    x = m_fShotTime;
  else if (m_fCountdown < black && (m_iCurrentKind != KIND_STATIC || m_iNextKind != KIND_STATIC))
    x = m_fCountdown;
  else
    return 1.0f;
  if (!(black > 0.0f)) return 1.0f;
  return std::clamp(Ease(x, black), 0.0f, 1.0f);
}

void CameraSequencer::SetTest(bool enable, int fromGroup, int fromCamera, int toGroup, int toCamera) {
  m_bTestEnabled = enable;
  m_iTestFromGroup = fromGroup;
  m_iTestFromCamera = fromCamera;
  m_iTestToGroup = toGroup;
  m_iTestToCamera = toCamera;
}

// Picks a random pair first, then replaces it with any station named like "Camera_d03_01" for
// group 3, camera 1. Nothing further happens while either transition is still moving.
void CameraSequencer::StartTest() {
  if (m_Stations.IsEmpty() || !m_pCamera) return;
  m_From = PickFirstStation();
  m_To = PickNextStation(m_From.m_pCamera);
  if (!m_Position.IsAtRest() || !m_LookAt.IsAtRest()) return;
  char from[48], to[48];
  std::snprintf(from, sizeof(from), "Camera_d%02i_%02i", m_iTestFromGroup, m_iTestFromCamera);
  std::snprintf(to, sizeof(to), "Camera_d%02i_%02i", m_iTestToGroup, m_iTestToCamera);
  for (size_t i = 0; i < m_Stations.GetCount(); ++i) {
    const TStation &station = m_Stations.GetItem(i);
    if (station.m_pCamera->GetName() == from) m_From = station;
    if (station.m_pCamera->GetName() == to) m_To = station;
  }
  StartMove();
  m_fCountdown = RandomWait();
  m_bStarted = true;
}
