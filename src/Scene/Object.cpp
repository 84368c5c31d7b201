/*
 * Scene-graph node: each object keeps a local and a world matrix, raw links to its parent and
 * children, a list of modifiers and an optional key-frame matrix animation. Each update passes
 * through UpdateTransforms, which applies the modifiers and then, for every child, calls Animate,
 * recomputes its world matrix and recurses. The world matrix is local times the parent's world
 * matrix; this step also advances the animation and turns billboards toward the camera in
 * s_pCurrentCamera. Key frames and their times live in shared arrays, which copies of an object
 * share until one of them changes its frames. Static objects keep their world matrix until
 * something makes them dynamic.
 */
#include "Engine/Scene/Object.h"
#include "Engine/Scene/SoundSceneLink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Geometry.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/ScenePack.h"

// Billboards are turned only while this is set.
Camera *Object::s_pCurrentCamera = nullptr;

namespace {

// Frame time of pack objects: 1/30 s.
constexpr float kPackFrameTime = 0.033333335f;
// Grid rounding for frames about 33 ms apart.
constexpr float kThirtyHzStep = 33.333332f;
// A key-frame grid longer than this is refused (about nine hours at 30 Hz).
constexpr int64_t kMaxStepTable = 1 << 20;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// A pack matrix over identity; logs a matrix that has more than 16 values.
D3DXMATRIX MatrixOrIdentity(const ScenePack::Matrix &matrix, const std::string &owner) {
  D3DXMATRIX m = Identity();
  if (!MatrixFromPack(&m, matrix))
    LogPrintf(GlobalLog, "WARNING: matrix of \"%s\" has %d values, the rest is ignored\n", owner.c_str(),
              matrix.values_size());
  return m;
}

}  // namespace

Object::AnimationState::AnimationState() : m_Timer(1.0f, 0.0f, GetGlobalRealTimer()) {
  D3DXMatrixIdentity(&m_BlendFrom);
}

Object::Object(const std::string &name)
    : m_sName(name),
      m_pFrames(std::make_shared<TMatrixFrames>()),
      m_pFrameTimes(std::make_shared<TFrameTimes>()) {
  D3DXMatrixIdentity(&m_LocalMatrix);
  D3DXMatrixIdentity(&m_WorldMatrix);
}

// A copy shares the source's key-frame arrays, joins the source's parent and takes the source's
// pending modifiers, which become active at its first UpdateTransforms; active modifiers and
// children are not copied.
Object::Object(const Object &source, const std::string &name)
    : m_LocalMatrix(source.m_LocalMatrix),
      m_WorldMatrix(source.m_WorldMatrix),
      m_Animation(source.m_Animation),
      m_bStatic(source.m_bStatic),
      m_sName(name),
      m_PendingModifiers(source.m_PendingModifiers),
      m_pParent(nullptr),
      m_sParentName(source.m_sParentName),
      m_uAnimStart(source.m_uAnimStart),
      m_uAnimEnd(source.m_uAnimEnd),
      m_pFrames(source.m_pFrames),
      m_pFrameTimes(source.m_pFrameTimes),
      m_fFrameStep(source.m_fFrameStep),
      m_StepTable(source.m_StepTable),
      m_bBillboard(source.m_bBillboard),
      m_bTurnAboutZ(source.m_bTurnAboutZ),
      m_bCameraUp(source.m_bCameraUp),
      m_fFrameTime(source.m_fFrameTime),
      m_fLastAnimationTime(source.m_fLastAnimationTime),
      m_AnimationEvents(source.m_AnimationEvents),
      m_bReversed(source.m_bReversed),
      m_bDebugAxes(source.m_bDebugAxes) {
  if (source.m_pParent) source.m_pParent->AddChild(this);
}

// Pack objects get 30 Hz frames and turn about Z, and a name starting with "bb3" makes a billboard
// that follows the camera's up direction. Key frames are built last because they need the range
// end read just before.
Object::Object(const ScenePack::ObjectProperties &properties)
    : m_sName(properties.name()),
      m_sParentName(properties.parentname()),
      m_pFrames(std::make_shared<TMatrixFrames>()),
      m_pFrameTimes(std::make_shared<TFrameTimes>()) {
  D3DXMatrixIdentity(&m_LocalMatrix);
  D3DXMatrixIdentity(&m_WorldMatrix);
  m_fFrameTime = kPackFrameTime;
  m_bTurnAboutZ = true;
  if (m_sName.compare(0, 3, "bb3") == 0) {
    m_bBillboard = true;
    m_bCameraUp = true;
  }
  m_uAnimStart = static_cast<uint32_t>(properties.animtimestart());
  m_uAnimEnd = static_cast<uint32_t>(properties.animtimeend());
  BuildKeyFrames(properties);
}

Object::~Object() {
  // No pointer to a deleted object stays behind: its parent forgets it and its
  // children lose their parent.
  if (m_pParent) m_pParent->RemoveChild(this);
  for (Object *child : m_Children)
    if (child->m_pParent == this) child->m_pParent = nullptr;
}

// Turns the pack's timed matrix frames into m_pFrames, frame times in seconds, and a step table
// that maps each grid slot to the frame in force there. The grid step q is the smallest gap
// between frame times, snapped to 33.333 ms when it is within 1 ms of 33, and each gap counts
// round(gap / q) slots. Example: times 0, 33 and 100 ms give gaps of 1 and 2 slots, so four slots
// map to frames 0, 1, 1 and 2, and the frame times become 0, 0.033 and 0.1 s.
void Object::BuildKeyFrames(const ScenePack::ObjectProperties &properties) {
  const int count = properties.matrixframe_size();
  // Frames start as identity and the step table as a single slot, so an object with no usable grid
  // still has valid arrays.
  m_pFrames->assign(count, D3DXMATRIXA16(Identity()));
  m_pFrameTimes->assign(count, 0.0f);
  m_StepTable.assign(1, 0);
  m_fFrameStep = 0.0f;
  if (count == 0) return;

  (*m_pFrames)[0] = MatrixOrIdentity(properties.matrixframe(0).matrix(), m_sName);
  // The first frame is also the starting pose, even when nothing is animated.
  m_LocalMatrix = (*m_pFrames)[0];
  if (count == 1) return;

  for (int k = 1; k < count; ++k)
    (*m_pFrames)[k] = MatrixOrIdentity(properties.matrixframe(k).matrix(), m_sName);

  int64_t dmin = INT64_MAX;
  for (int i = 1; i < count; ++i)
    dmin = std::min<int64_t>(
        dmin, static_cast<int64_t>(properties.matrixframe(i).time()) - properties.matrixframe(i - 1).time());
  const float q = std::llabs(dmin - 33) <= 1 ? kThirtyHzStep : static_cast<float>(dmin);

  int64_t n = 1;
  if (dmin > 0) {
    for (int i = 1; i < count && n <= kMaxStepTable; ++i) {
      int64_t gap =
          static_cast<int64_t>(properties.matrixframe(i).time()) - properties.matrixframe(i - 1).time();
      n += static_cast<int64_t>(std::round(static_cast<double>(static_cast<float>(gap) / q)));
    }
  }
  if (dmin <= 0 || n > kMaxStepTable) {
    // Times that do not increase, or a grid too long to tabulate: the frames
    // are kept but form no timed animation.
    LogPrintf(GlobalLog, "WARNING: object \"%s\" has key frames without a usable time grid\n",
              m_sName.c_str());
    return;
  }

  // The slot width is q only when the smallest gap is exactly 33 ms; otherwise the range end is
  // spread over n - 1 slots. Example: times 0, 100 and 200 with a range end of 200 give q = 100, n
  // = 3 and a step of 100.
  const float step =
      dmin == 33 ? q : (n >= 2 ? static_cast<float>(m_uAnimEnd) / static_cast<float>(n - 1) : 0.0f);
  if (!(step > 0.0f)) {
    // A range end of 0 gives no grid to divide the time by.
    LogPrintf(GlobalLog, "WARNING: object \"%s\" has key frames without a usable time grid\n",
              m_sName.c_str());
    return;
  }
  m_StepTable.assign(static_cast<size_t>(n), 0);
  m_fFrameStep = step;

  size_t j = 1;
  // Frame times come from the slot grid, rounded to whole milliseconds, not from the pack's own
  // times.
  float acc = m_fFrameStep;
  for (int k = 1; k < count; ++k) {
    int64_t gap =
        static_cast<int64_t>(properties.matrixframe(k).time()) - properties.matrixframe(k - 1).time();
    int64_t repeats = static_cast<int64_t>(std::round(static_cast<double>(static_cast<float>(gap) / q))) - 1;
    for (int64_t r = 0; r < repeats && j < m_StepTable.size(); ++r) {
      m_StepTable[j++] = static_cast<uint32_t>(k - 1);
      acc += m_fFrameStep;
    }
    if (j < m_StepTable.size()) m_StepTable[j] = static_cast<uint32_t>(k);
    (*m_pFrameTimes)[k] = std::trunc(std::round(acc)) * 0.001f;
    acc += m_fFrameStep;
    ++j;
  }
}

// Points into the translation row of the world matrix, so it follows later changes and lives as
// long as the object.
const D3DXVECTOR3 *Object::GetWorldPosition() {
  return reinterpret_cast<const D3DXVECTOR3 *>(&m_WorldMatrix._41);
}

const D3DXVECTOR3 *Object::GetLocalPosition() {
  return reinterpret_cast<const D3DXVECTOR3 *>(&m_LocalMatrix._41);
}

// Recurses through the whole subtree, since a static object skips its world update.
void Object::MakeDynamic() {
  m_bStatic = false;
  for (Object *child : m_Children) child->MakeDynamic();
}

bool Object::SetDebugAxes(bool on) {
  m_bDebugAxes = on;
  return true;
}

bool Object::GetDebugAxes() { return m_bDebugAxes; }

// Refuses a null child and any child that is this object or one of its ancestors, since either
// would make a cycle. A child that has another parent is first removed from it, and its parent
// name follows the new parent.
bool Object::AddChild(Object *child) {
  if (!child) return false;
  for (Object *node = this; node; node = node->m_pParent) {
    if (node == child) {
      LogPrintf(GlobalLog, "ERROR: \"%s\" cannot become a child of \"%s\"\n", child->m_sName.c_str(),
                m_sName.c_str());
      return false;
    }
  }
  if (child->m_pParent) child->m_pParent->RemoveChild(child);
  m_bHasChildren = true;
  child->m_pParent = this;
  child->m_sParentName = m_sName;
  m_Children.push_back(child);
  return true;
}

// The child's parent is cleared only when it points here.
void Object::RemoveChild(Object *child) {
  auto it = std::find(m_Children.begin(), m_Children.end(), child);
  if (it == m_Children.end()) return;
  m_Children.erase(it);
  m_bHasChildren = !m_Children.empty();
  if (child->m_pParent == this) child->m_pParent = nullptr;
}

bool Object::HasChild(Object *object) const {
  return std::find(m_Children.begin(), m_Children.end(), object) != m_Children.end();
}

// Each object's children are passed before their own descendants.
void Object::ForEachDescendant(const std::function<void(Object *)> &function) {
  for (Object *child : m_Children) function(child);
  for (Object *child : m_Children) child->ForEachDescendant(function);
}

// Changing either matrix of a static object makes it and all its descendants dynamic.
void Object::SetMatrix(const D3DXMATRIX &matrix) {
  m_LocalMatrix = matrix;
  if (m_bStatic) MakeDynamic();
}

void Object::SetWorldMatrix(const D3DXMATRIX &matrix) {
  m_WorldMatrix = matrix;
  if (m_bStatic) MakeDynamic();
}

// Unlike SetMatrix, only this object is made dynamic; its children keep their static flag.
void Object::SetLocalPosition(const D3DXVECTOR3 &position) {
  m_LocalMatrix._41 = position.x;
  m_LocalMatrix._42 = position.y;
  m_LocalMatrix._43 = position.z;
  m_bStatic = false;
}

float Object::GetDistanceToWorldPosition(const D3DXVECTOR3 &point) {
  D3DXVECTOR3 d = point - *GetWorldPosition();
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

float Object::GetDistanceToLocalPosition(const D3DXVECTOR3 &point) {
  D3DXVECTOR3 d = point - *GetLocalPosition();
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// During a modifier pass, new modifiers wait in the pending list and join after the pass, so the
// running loop's list does not grow.
void Object::AddModifier(ObjectModifier *modifier) {
  if (m_bApplyingModifiers)
    m_PendingModifiers.push_back(modifier);
  else
    m_Modifiers.push_back(modifier);
}

void Object::AddModifierDeferred(ObjectModifier *modifier) { m_PendingModifiers.push_back(modifier); }

// A modifier removed during a pass leaves a null slot, so indices in the running loop stay valid;
// outside a pass it is erased at once. A modifier that is still pending is dropped from the
// pending list only during a pass.
void Object::RemoveModifier(ObjectModifier *modifier) {
  auto it = std::find(m_Modifiers.begin(), m_Modifiers.end(), modifier);
  if (it != m_Modifiers.end()) {
    if (m_bApplyingModifiers) {
      // The pass in progress skips the hole; it is closed after the pass.
      *it = nullptr;
      m_bModifierRemoved = true;
    } else {
      m_Modifiers.erase(it);
    }
    return;
  }
  if (m_bApplyingModifiers) {
    auto pending = std::find(m_PendingModifiers.begin(), m_PendingModifiers.end(), modifier);
    if (pending != m_PendingModifiers.end()) m_PendingModifiers.erase(pending);
  }
}

// Null slots left by removals during a pass are not counted, and GetModifier skips them in the
// same way.
int Object::GetModifierCount() const {
  return static_cast<int>(m_Modifiers.size() - std::count(m_Modifiers.begin(), m_Modifiers.end(), nullptr));
}

ObjectModifier *Object::GetModifier(int index) const {
  if (index < 0) return nullptr;
  for (ObjectModifier *modifier : m_Modifiers) {
    if (!modifier) continue;
    if (index-- == 0) return modifier;
  }
  return nullptr;
}

// Null slots are passed over.
ObjectModifier *Object::FindModifier(const std::string &typeName, int skip) {
  for (ObjectModifier *modifier : m_Modifiers) {
    if (!modifier || modifier->GetTypeName() != typeName) continue;
    if (skip == 0) return modifier;
    ++skip;
  }
  return nullptr;
}

// Runs once per update from the top of a subtree. This object's modifiers come first, over the
// entries present when the pass began; then null slots are erased and pending modifiers join.
// After that each child is animated, placed under this world matrix and updated in turn.
void Object::UpdateTransforms() {
  if (m_bDebugAxes) DrawDebugAxes();
  if (!m_Modifiers.empty()) {
    m_bApplyingModifiers = true;
    const size_t end = m_Modifiers.size();
    for (size_t i = 0; i < end; ++i)
      if (m_Modifiers[i]) m_Modifiers[i]->Apply(this);
    m_bApplyingModifiers = false;
    if (m_bModifierRemoved) {
      m_Modifiers.erase(std::remove(m_Modifiers.begin(), m_Modifiers.end(), nullptr), m_Modifiers.end());
      m_bModifierRemoved = false;
    }
  }
  if (!m_PendingModifiers.empty()) {
    m_Modifiers.insert(m_Modifiers.end(), m_PendingModifiers.begin(), m_PendingModifiers.end());
    m_PendingModifiers.clear();
  }
  if (!m_bHasChildren) return;
  // Indexed: a modifier below may detach children while the walk runs.
  for (size_t i = 0; i < m_Children.size(); ++i) {
    Object *child = m_Children[i];
    child->Animate();
    child->UpdateWorldMatrix(m_WorldMatrix);
    child->UpdateTransforms();
  }
}

// Static objects neither step their animation nor change their world matrix here. D3DX multiplies
// row vectors, so local × parent places the object in its parent's frame.
void Object::UpdateWorldMatrix(const D3DXMATRIX &parentWorld) {
  if (m_bStatic) return;
  StepMatrixAnimation();
  const D3DXMATRIXA16 previous = m_WorldMatrix;
  D3DXMatrixMultiply(&m_WorldMatrix, &m_LocalMatrix, &parentWorld);
  // A billboard the camera gives no direction keeps its last matrix.
  if (m_bBillboard && s_pCurrentCamera && !ApplyBillboard()) m_WorldMatrix = previous;
}

// ---- matrix-frame animation -----------------------------------------------

void LerpMatrix(D3DXMATRIX &out, const D3DXMATRIX &a, const D3DXMATRIX &b, float t) {
  // Each of the 16 entries is mixed linearly: t = 0 gives a and t = 1 gives b, and in between, two
  // different rotations generally do not mix into a pure rotation.
  const float s = 1.0f - t;
  for (int i = 0; i < 16; ++i) out.m[i / 4][i % 4] = a.m[i / 4][i % 4] * s + b.m[i / 4][i % 4] * t;
}

// Eases from a to b along half a cosine wave: t = 0 gives a, t = 0.5 gives the midpoint and t = 1
// gives b, with zero slope at both ends.
float CosineMix(float a, float b, float t) {
  const float f = (std::cos((1.0f - t) * -static_cast<float>(M_PI)) + 1.0f) * 0.5f;
  return (1.0f - f) * a + f * b;
}

D3DXVECTOR3 CosineMix(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, float t) {
  return D3DXVECTOR3(CosineMix(a.x, b.x, t), CosineMix(a.y, b.y, t), CosineMix(a.z, b.z, t));
}

// Needs at least two frames and a start that differs from the end; start, end and timeOffset are
// in milliseconds, and cycles of -1 loops forever. An end before the start gives a length equal to
// the last frame time less their difference: a last frame at 2 s, a start of 1500 and an end of
// 500 give 1 s. Children follow only when they asked to start with their parent, and the object
// becomes dynamic in every case.
void Object::StartMatrixAnimation(uint32_t start, uint32_t end, float timeOffset, float speed, int cycles,
                                  bool withChildren, bool resetAtEnd) {
  if (m_pFrames->size() >= 2 && start != end) {
    AnimationState &a = m_Animation;
    a.m_iCycles = cycles;
    a.m_fStart = static_cast<float>(start) * 0.001f;
    if (end > start)
      a.m_fLength = static_cast<float>(end - start) * 0.001f;
    else
      a.m_fLength = m_pFrameTimes->back() - static_cast<float>(start - end) * 0.001f;
    a.m_Timer.SetSpeed(speed);
    a.m_Timer.SetTime(timeOffset * 0.001f);
    // A range that leaves nothing to play is not started.
    a.m_bRunning = a.m_fLength > 0.0f;
    a.m_bResetAtEnd = resetAtEnd;
    // Set one second behind the timer, so the first step is not skipped as unchanged.
    a.m_fLastTimerReading = static_cast<float>(a.m_Timer.GetTime()) - 1.0f;
    a.m_bBlending = false;
    a.m_fBlendDuration = 0.0f;
    D3DXMatrixIdentity(&a.m_BlendFrom);
    m_fLastAnimationTime = a.m_fStart;
    m_bFirstAnimationStep = true;
  }
  if (withChildren)
    for (Object *child : m_Children)
      if (child->m_Animation.m_bStartFromParent)
        child->StartMatrixAnimation(start, end, timeOffset, speed, cycles, true, resetAtEnd);
  if (m_bStatic) MakeDynamic();
}

// Blends shorter than 5 ms start directly. Otherwise the current pose is saved before
// StartMatrixAnimation, which resets the blend fields, and then becomes the pose the blend starts
// from.
void Object::StartMatrixAnimationBlended(uint32_t start, uint32_t end, float timeOffset, float speed,
                                         float blendDuration, int cycles, bool withChildren,
                                         bool resetAtEnd) {
  if (static_cast<double>(blendDuration) < 0.005) {
    StartMatrixAnimation(start, end, timeOffset, speed, cycles, withChildren, resetAtEnd);
    return;
  }
  const D3DXMATRIXA16 current = m_LocalMatrix;
  StartMatrixAnimation(start, end, timeOffset, speed, cycles, false, resetAtEnd);
  if (m_Animation.m_bRunning) {
    m_Animation.m_BlendFrom = current;
    m_Animation.m_bBlending = true;
    m_Animation.m_fBlendDuration = blendDuration;
  }
  if (withChildren)
    for (Object *child : m_Children)
      if (child->m_Animation.m_bStartFromParent)
        child->StartMatrixAnimationBlended(start, end, timeOffset, speed, blendDuration, cycles, true,
                                           resetAtEnd);
  if (m_bStatic) MakeDynamic();
}

// Speed is passed to the whole subtree, whatever the children's start-from-parent flags.
void Object::SetAnimationSpeed(float speed) {
  m_Animation.m_Timer.SetSpeed(speed);
  for (Object *child : m_Children) child->SetAnimationSpeed(speed);
}

void Object::SetStartAnimationFromParent(bool flag, bool recursive) {
  m_Animation.m_bStartFromParent = flag;
  if (recursive)
    for (Object *child : m_Children) child->SetStartAnimationFromParent(flag, true);
}

bool Object::IsMatrixAnimationStarted(bool recursive) {
  if (m_Animation.m_bRunning) return true;
  if (!recursive) return false;
  for (Object *child : m_Children)
    if (child->IsMatrixAnimationStarted(true)) return true;
  return false;
}

// The current animation time in milliseconds, wrapped into the range. Example: with a start of 1
// s, a length of 2 s and a timer reading of 5 s, fmod gives 1 s and the result is 2000.
float Object::GetAnimationTimeMs() {
  const AnimationState &a = m_Animation;
  if (!a.m_bRunning || !(a.m_fLength > 0.0f)) return 0.0f;
  return (std::fmod(static_cast<float>(m_Animation.m_Timer.GetTime()), a.m_fLength) + a.m_fStart) * 1000.0f;
}

// The fraction of one pass played, clamped to 0..1. When the animation is not running, x is 0, so
// for a start of 0 or later the result is 0.
float Object::GetAnimationProgress() {
  const AnimationState &a = m_Animation;
  if (!(a.m_fLength > 0.0f)) return 0.0f;
  const float x = a.m_bRunning
                      ? std::fmod(static_cast<float>(m_Animation.m_Timer.GetTime()), a.m_fLength) + a.m_fStart
                      : 0.0f;
  const float progress = (x - a.m_fStart) / a.m_fLength;
  if (progress >= 1.0f) return 1.0f;
  if (!(progress > 0.0f)) return 0.0f;
  return progress;
}

float Object::GetRangeEnd() const {
  // Objects built at run time carry no range: their last frame ends it.
  if (m_uAnimEnd > 0) return static_cast<float>(m_uAnimEnd) * 0.001f;
  return m_pFrameTimes->empty() ? 0.0f : m_pFrameTimes->back();
}

// With a slot grid, the slot is trunc(time in ms / step), clamped to the table, and the slot's
// entry is clamped to the last frame. Example with the frames at 0, 33 and 100 ms: 0.07 s gives
// slot trunc(70 / 33.333) = 2, which maps to frame 1.
size_t Object::FindKeyFrame(float time) const {
  const TFrameTimes &times = *m_pFrameTimes;
  if (m_fFrameStep > 0.0f && m_StepTable.size() > 1) {
    double slot = std::trunc(static_cast<double>(time) * 1000.0 / m_fFrameStep);
    size_t index = slot <= 0.0 ? 0 : static_cast<size_t>(std::min<double>(slot, m_StepTable.size() - 1));
    return std::min<size_t>(m_StepTable[index], times.size() - 1);
  }
  // No grid (frames added at run time): the last frame not after the time.
  auto it = std::upper_bound(times.begin(), times.end(), time);
  return it == times.begin() ? 0 : static_cast<size_t>(it - times.begin() - 1);
}

// Blends frame k into the next frame by the fraction of the gap between their times, clamped to
// 0..1. Equal times jump to the next frame, and the last frame is returned alone.
void Object::MixKeyFrames(float time, D3DXMATRIX &out) const {
  const TMatrixFrames &frames = *m_pFrames;
  const TFrameTimes &times = *m_pFrameTimes;
  const size_t k = FindKeyFrame(time);
  if (k + 1 >= frames.size()) {
    out = frames[k];
    return;
  }
  const float span = times[k + 1] - times[k];
  float w = span > 0.0f ? (time - times[k]) / span : 1.0f;
  w = std::clamp(w, 0.0f, 1.0f);
  LerpMatrix(out, frames[k], frames[k + 1], w);
}

// Identity when there are no frames or once time reaches the range end.
D3DXMATRIX Object::SampleMatrixAnimation(float time) const {
  if (m_pFrames->empty() || time >= GetRangeEnd()) return Identity();
  D3DXMATRIX out;
  MixKeyFrames(time, out);
  return out;
}

// Returns one static frame that is refilled on each call, so the reference holds only until the
// next call from any object.
const Object::KeyFrame &Object::GetFirstKeyFrame() const {
  static KeyFrame s_Frame;
  if (m_pFrames->empty()) {
    s_Frame.m_fTime = 0.0f;
    D3DXMatrixIdentity(&s_Frame.m_Matrix);
  } else {
    s_Frame.m_fTime = m_pFrameTimes->front();
    s_Frame.m_Matrix = m_pFrames->front();
  }
  return s_Frame;
}

void Object::AddAnimationEvent(float time, const std::function<void(int, Object *, float)> &callback) {
  m_AnimationEvents.push_back(AnimationEvent{time, callback, 0});
}

void Object::FireAnimationEvents(float from, float to, bool first, bool wrapped) {
  const float start = m_Animation.m_fStart, end = start + m_Animation.m_fLength;
  // Indexed: a callback may add events; those wait for the next step.
  const size_t count = m_AnimationEvents.size();
  for (size_t i = 0; i < count && i < m_AnimationEvents.size(); ++i) {
    const float e = m_AnimationEvents[i].m_fTime;
    if (e < start || e > end) continue;
    bool passed;
    if (first)
      passed = e <= to;  // the run began at the range start
    else if (wrapped)
      passed = e > from || e <= to;
    else
      passed = e > from && e <= to;
    if (!passed) continue;
    // Copied, so the call still works when a callback adds events and the list reallocates.
    std::function<void(int, Object *, float)> callback = m_AnimationEvents[i].m_Callback;
    if (callback) callback(m_AnimationEvents[i].m_iTag, this, to);
  }
}

// Advances the running animation from its timer, skipping readings that have not changed. While
// blending, the pose moves from the saved matrix toward the frame after the range start over the
// blend duration; once the timer passes that duration, it is set back by it so that playback
// begins at the start. Otherwise the position is the timer wrapped into the length, and the run
// ends when the count of whole passes reaches cycles.
void Object::StepMatrixAnimation() {
  AnimationState &a = m_Animation;
  if (!a.m_bRunning) return;
  float t = static_cast<float>(a.m_Timer.GetTime());
  if (std::fabs(a.m_fLastTimerReading - t) <= 0.00001f) return;
  a.m_fLastTimerReading = t;

  if (a.m_bBlending && t > a.m_fBlendDuration) {
    a.m_Timer.SetTime(t - a.m_fBlendDuration);
    a.m_bBlending = false;
    a.m_fBlendDuration = 0.0f;
    D3DXMatrixIdentity(&a.m_BlendFrom);
    t = a.m_fLastTimerReading = static_cast<float>(a.m_Timer.GetTime());
  }

  float p = 0.0f;
  bool ended = false;
  bool wrapped = false;
  if (!a.m_bBlending) {
    // fmod keeps the sign of t, so a negative reading is moved into 0..length.
    p = std::fmod(t, a.m_fLength);
    if (p < 0.0f) p += a.m_fLength;
    const double passes = std::floor(static_cast<double>(t) / a.m_fLength);
    // Example: a length of 2 s with one cycle at a reading of 2.5 s gives floor(2.5 / 2) = 1 pass,
    // so the run stops with p = 2 s, or 0 when it resets at the end.
    if (a.m_iCycles != -1 && passes >= a.m_iCycles) {
      a.m_bRunning = false;
      ended = true;
      p = a.m_bResetAtEnd ? 0.0f : a.m_fLength;
    }
  }
  const float time = a.m_fStart + p;

  // Events see the pass up to its end when the run stops, whatever pose is kept.
  const float eventTime = ended ? a.m_fStart + a.m_fLength : time;
  const float last = m_fLastAnimationTime;
  if (!a.m_bBlending) {
    wrapped = !m_bFirstAnimationStep && eventTime < last;
    if (m_bFirstAnimationStep || eventTime != last)
      FireAnimationEvents(last, eventTime, m_bFirstAnimationStep, wrapped);
    m_bFirstAnimationStep = false;
  }
  m_fLastAnimationTime = time;

  const TMatrixFrames &frames = *m_pFrames;
  if (frames.empty()) return;
  // At or past the range end the last frame is held.
  if (time >= GetRangeEnd()) {
    m_LocalMatrix = frames.back();
    return;
  }
  if (a.m_bBlending) {
    const size_t k = FindKeyFrame(time);
    const size_t next = std::min(k + 1, frames.size() - 1);
    double beta = a.m_Timer.GetTime() / a.m_fBlendDuration;
    beta = std::clamp(beta, 0.0, 1.0);
    LerpMatrix(m_LocalMatrix, a.m_BlendFrom, frames[next], static_cast<float>(beta));
    return;
  }
  MixKeyFrames(time, m_LocalMatrix);
}

namespace {

bool IsDegenerate(const D3DXVECTOR3 &v) { return !(D3DXVec3LengthSq(&v) > 1e-12f); }

}  // namespace

// Rewrites the world matrix so the object faces the camera, in one of three modes. It returns
// false, and the caller keeps the previous matrix, when the world matrix cannot be inverted or a
// direction is degenerate.
bool Object::ApplyBillboard() {
  Camera *camera = s_pCurrentCamera;
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &m_WorldMatrix)) return false;
  D3DXMATRIX rotation, rotationInverse, result;
  D3DXMatrixIdentity(&rotation);

  // Camera-up mode: the camera position and a point above it along the view's up axis, as far from
  // it as the camera is from the world origin, are taken into object space. Their difference sets
  // a turn about local Z that brings the local Y axis toward the camera's up as seen in the
  // object's XY plane.
  if (m_bCameraUp) {
    const D3DXMATRIX &cameraWorld = camera->GetWorldMatrix();
    D3DXVECTOR3 p(cameraWorld._41, cameraWorld._42, cameraWorld._43);
    const D3DXMATRIX &view = camera->GetViewMatrix();
    D3DXVECTOR3 up(view._12, view._22, view._32);
    float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    D3DXVECTOR3 ahead = p + up * length;
    D3DXVECTOR3 a, b, d, u, v;
    D3DXVec3TransformCoord(&a, &p, &inverse);
    D3DXVec3TransformCoord(&b, &ahead, &inverse);
    D3DXVECTOR3 diff = b - a;
    if (IsDegenerate(diff)) return false;
    D3DXVec3Normalize(&d, &diff);
    D3DXVECTOR3 uRaw(-d.y, d.x, 0.0f);
    if (IsDegenerate(uRaw)) return false;
    D3DXVec3Normalize(&u, &uRaw);
    D3DXVECTOR3 vRaw(-u.y, u.x, 0.0f);
    D3DXVec3Normalize(&v, &vRaw);
    rotation._11 = u.x, rotation._12 = v.x;
    rotation._21 = u.y, rotation._22 = v.y;
    D3DXMatrixInverse(&rotationInverse, nullptr, &rotation);
    D3DXMatrixMultiply(&result, &rotationInverse, &m_WorldMatrix);
  } else if (m_bTurnAboutZ) {
    // Turn-about-Z mode: the camera's position in object space, projected onto the XY plane,
    // becomes the direction of the local Y axis after a turn about local Z.
    D3DXMATRIX local;
    D3DXMatrixMultiply(&local, &camera->GetWorldMatrix(), &inverse);
    D3DXVECTOR3 w, r;
    D3DXVECTOR3 wRaw(local._41, local._42, 0.0f);
    D3DXVECTOR3 rRaw(local._42, -local._41, 0.0f);
    if (IsDegenerate(wRaw)) return false;
    D3DXVec3Normalize(&w, &wRaw);
    D3DXVec3Normalize(&r, &rRaw);
    rotation._11 = r.x, rotation._12 = w.x;
    rotation._21 = r.y, rotation._22 = w.y;
    rotation._31 = r.z, rotation._32 = w.z, rotation._33 = 1.0f;
    D3DXMatrixInverse(&rotationInverse, nullptr, &rotation);
    D3DXMatrixMultiply(&result, &rotationInverse, &m_WorldMatrix);
  } else {
    // Full mode: the local Y axis points at the camera, X lies along that direction crossed with
    // the camera's up, and Z completes the frame. The world rotation is replaced; the column
    // lengths of the world matrix are kept as scale, and its translation is kept.
    const D3DXVECTOR3 *eye = camera->GetWorldPosition();
    D3DXVECTOR3 toCamera = *eye - D3DXVECTOR3(m_WorldMatrix._41, m_WorldMatrix._42, m_WorldMatrix._43);
    D3DXVECTOR3 d, s, u, sRaw, uRaw;
    if (IsDegenerate(toCamera)) return false;
    D3DXVec3Normalize(&d, &toCamera);
    D3DXVECTOR3 up = camera->GetUpVector();
    D3DXVec3Cross(&sRaw, &d, &up);
    if (IsDegenerate(sRaw)) return false;
    D3DXVec3Normalize(&s, &sRaw);
    D3DXVec3Cross(&uRaw, &s, &d);
    D3DXVec3Normalize(&u, &uRaw);
    rotation._11 = s.x, rotation._12 = d.x, rotation._13 = u.x;
    rotation._21 = s.y, rotation._22 = d.y, rotation._23 = u.y;
    rotation._31 = s.z, rotation._32 = d.z, rotation._33 = u.z;
    D3DXMATRIX scale, translation, scaled;
    D3DXMatrixIdentity(&scale);
    scale._11 = std::sqrt(m_WorldMatrix._11 * m_WorldMatrix._11 + m_WorldMatrix._21 * m_WorldMatrix._21 +
                          m_WorldMatrix._31 * m_WorldMatrix._31);
    scale._22 = std::sqrt(m_WorldMatrix._12 * m_WorldMatrix._12 + m_WorldMatrix._22 * m_WorldMatrix._22 +
                          m_WorldMatrix._32 * m_WorldMatrix._32);
    scale._33 = std::sqrt(m_WorldMatrix._13 * m_WorldMatrix._13 + m_WorldMatrix._23 * m_WorldMatrix._23 +
                          m_WorldMatrix._33 * m_WorldMatrix._33);
    D3DXMatrixIdentity(&translation);
    translation._41 = m_WorldMatrix._41;
    translation._42 = m_WorldMatrix._42;
    translation._43 = m_WorldMatrix._43;
    D3DXMatrixInverse(&rotationInverse, nullptr, &rotation);
    D3DXMatrixMultiply(&scaled, &rotationInverse, &scale);
    D3DXMatrixMultiply(&result, &scaled, &translation);
  }
  m_WorldMatrix = result;
  return true;
}

// Copy on write: frames shared with another object are copied before this object changes them.
void Object::MakeFramesPrivate() {
  if (m_pFrames.use_count() > 1) m_pFrames = std::make_shared<TMatrixFrames>(*m_pFrames);
  if (m_pFrameTimes.use_count() > 1) m_pFrameTimes = std::make_shared<TFrameTimes>(*m_pFrameTimes);
}

void Object::AddMatrixFrame(uint32_t timeMs, const D3DXMATRIX &matrix) {
  MakeFramesPrivate();
  m_pFrames->push_back(D3DXMATRIXA16(matrix));
  m_pFrameTimes->push_back(static_cast<float>(timeMs) * 0.001f);
}

void Object::ClearMatrixFrames() {
  MakeFramesPrivate();
  m_pFrames->clear();
  m_pFrameTimes->clear();
  m_bReversed = false;
}

// Reverses the frame order and mirrors the times against the old last time. Example: times of 0, 1
// and 3 s become 0, 2 and 3 s.
void Object::SetReversed(bool reversed) {
  if (reversed == m_bReversed) return;
  MakeFramesPrivate();
  std::reverse(m_pFrames->begin(), m_pFrames->end());
  std::reverse(m_pFrameTimes->begin(), m_pFrameTimes->end());
  if (!m_pFrameTimes->empty()) {
    // The last time before the change is now the first entry.
    const float last = m_pFrameTimes->front();
    for (float &time : *m_pFrameTimes) time = last - time;
  }
  m_bReversed = reversed;
}

// Always gives this object its own copies, shared or not.
void Object::DetachKeyFrames() {
  m_pFrames = std::make_shared<TMatrixFrames>(*m_pFrames);
  m_pFrameTimes = std::make_shared<TFrameTimes>(*m_pFrameTimes);
}

// Breadth-first: the list is read while it grows, so each object's children are appended after
// everything found so far. Example: a root with children A and B, and C under A, gives root, A, B,
// C.
std::vector<Object *> Object::CollectBreadthFirst() {
  std::vector<Object *> out{this};
  for (size_t i = 0; i < out.size(); ++i) {
    const std::vector<Object *> &children = out[i]->GetChildren();
    out.insert(out.end(), children.begin(), children.end());
  }
  return out;
}

void Object::DumpMatrix(CLog &log, const D3DXMATRIX &matrix) {
  for (int row = 0; row < 4; ++row)
    LogPrintf(log, "%f %f %f %f\n", matrix.m[row][0], matrix.m[row][1], matrix.m[row][2], matrix.m[row][3]);
}

namespace {

// Rotates about Z by angle radians; z is unchanged.
D3DXVECTOR3 TurnAboutZ(const D3DXVECTOR3 &v, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return D3DXVECTOR3(v.x * c - v.y * s, v.x * s + v.y * c, v.z);
}

}  // namespace

// The object's axes as arrows, its name at its screen position (or at the
// border toward it), and the path of its key frames.
void Object::DrawDebugAxes() {
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  const D3DXVECTOR3 origin = *GetWorldPosition();
  D3DXMATRIX rotation = m_WorldMatrix;
  rotation._41 = rotation._42 = rotation._43 = 0.0f;
  static const D3DXVECTOR3 kUnits[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  static const D3DXCOLOR kColors[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  for (int i = 0; i < 3; ++i) {
    D3DXVECTOR3 axis;
    D3DXVec3TransformNormal(&axis, &kUnits[i], &rotation);
    D3DXVec3Normalize(&axis, &axis);
    // Arrows are 10 units long whatever the object's scale, since each axis is normalized.
    overlay->AddArrow(origin, origin + axis * 10.0f, 0.05f, 0.01f, kColors[i]);
  }

  D3DVIEWPORT9 viewport{};
  if (IDirect3DDevice9 *device = CDeviceStateManager::GetInstance()->GetDevice()) device->GetViewport(&viewport);
  const float width = static_cast<float>(viewport.Width), height = static_cast<float>(viewport.Height);
  const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(origin);
  if (screen.x >= 0 && screen.x <= width - 1 && screen.y >= 0 && screen.y <= height - 1 && screen.z > 0) {
    overlay->DrawText(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y), m_sName,
                      D3DXCOLOR(1, 1, 1, 1), true);
  } else {
    // Off screen: at the border, at the height where the direction to the
    // object leaves the field of view.
    float y = 0.0f;
    if (Camera *camera = Camera::GetCurrent()) {
      const D3DXVECTOR3 eye = *camera->GetWorldPosition();
      D3DXVECTOR3 direction = origin - eye;
      D3DXVec3Normalize(&direction, &direction);
      const D3DXMATRIX &view = camera->GetViewMatrix();
      float viewYaw, directionYaw, pitch;
      DirectionToAngles(D3DXVECTOR3(view._13, view._23, view._33), &viewYaw, &pitch);
      DirectionToAngles(direction, &directionYaw, &pitch);
      // The direction is turned to the view's yaw and then on by half the field of view times the
      // aspect ratio, and its projection gives the height for the label.
      direction = TurnAboutZ(direction, viewYaw - directionYaw);
      direction = TurnAboutZ(direction, 0.5f * camera->GetFov() * camera->GetAspectRatio());
      const D3DXVECTOR3 far = DXUtil::ProjectToScreen(eye + direction * 1000.0f);
      if (std::isfinite(far.y)) y = std::clamp(far.y, 0.0f, height);
    }
    // Near the bottom the text is aligned upward so it stays on screen.
    const float alignY = y + static_cast<float>(overlay->GetLineHeight()) > height ? 1.0f : 0.0f;
    const float textWidth = static_cast<float>(overlay->GetTextWidth(m_sName));
    float x = screen.x;
    // For a point behind the camera the sides are swapped: behind and left of centre goes to the
    // right border.
    if ((screen.x + textWidth > width && screen.z > 0) || (screen.x < width / 2 && screen.z < 0))
      x = width - textWidth;
    else if ((screen.x < 0 && screen.z > 0) || (screen.x >= width / 2 && screen.z < 0))
      x = 0.0f;
    if (!std::isfinite(x)) x = 0.0f;
    overlay->DrawTextAligned(static_cast<unsigned>(std::max(x, 0.0f)), static_cast<unsigned>(y), 0.0f, alignY,
                             m_sName, D3DXCOLOR(1, 0.7f, 0.7f, 1), false);
  }

  // The key-frame path runs from the object's position through each frame placed under the
  // parent's world matrix.
  if (m_pFrames->size() >= 2) {
    D3DXMATRIX parentWorld;
    D3DXMatrixIdentity(&parentWorld);
    if (m_pParent) parentWorld = m_pParent->GetWorldMatrix();
    D3DXVECTOR3 previous = origin;
    for (const D3DXMATRIXA16 &frame : *m_pFrames) {
      const D3DXMATRIX placed = frame * parentWorld;
      const D3DXVECTOR3 point(placed._41, placed._42, placed._43);
      overlay->AddLine(previous, point, D3DXCOLOR(1, 1, 1, 0.5f));
      previous = point;
    }
  }
}

// Prints the subtree's names, one tab deeper per level.
void Object::Dump(const std::string &prefix) {
  LogPrintf(GlobalLog, "%s%s\n", prefix.c_str(), m_sName.c_str());
  for (Object *child : m_Children) child->Dump(prefix + "\t");
}

// Where a sound that follows an object is heard from.
const float *SceneObjectWorldPosition(Object *pObject) {
  if (!pObject) return nullptr;
  const D3DXVECTOR3 *p = pObject->GetWorldPosition();
  return p ? &p->x : nullptr;
}
