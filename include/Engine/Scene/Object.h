#pragma once
// The scene node: a named transform with a local and a world matrix, a parent
// and children, billboard behaviour, matrix key frames and modifiers.
#include <d3dx9math.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Utils/Timer.h"

namespace ScenePack {
class ObjectProperties;
}

class CLog;
class Camera;
class Object;

// A behaviour applied to an object once per frame. The object refers to its
// modifiers without owning them.
class ObjectModifier {
 public:
  virtual void Apply(Object *object) = 0;
  virtual std::string GetTypeName() { return "Undefined"; }
  virtual ~ObjectModifier() {}
};

// Matrices kept on 16-byte boundaries.
typedef std::vector<D3DXMATRIXA16, std::allocator<D3DXMATRIXA16>> TMatrixFrames;
typedef std::vector<float> TFrameTimes;

class Object {
 public:
  enum { TYPE_GEOMETRY = 0, TYPE_LIGHT = 1, TYPE_CAMERA = 2, TYPE_OBJECT = 3 };

  struct AnimationState {
    AnimationState();

    D3DXMATRIXA16 m_BlendFrom;
    bool m_bRunning = false;
    int m_iCycles = 0;
    float m_fLength = 0.0f;
    float m_fStart = 0.0f;
    bool m_bResetAtEnd = false;
    float m_fLastTimerReading = 0.0f;
    CLocalTimer m_Timer;
    bool m_bStartFromParent = true;
    bool m_bBlending = false;
    float m_fBlendDuration = 0.0f;
  };

  struct AnimationEvent {
    float m_fTime;
    std::function<void(int, Object *, float)> m_Callback;
    int m_iTag;
  };

  explicit Object(const std::string &name);
  Object(const Object &source, const std::string &name);
  explicit Object(const ScenePack::ObjectProperties &properties);
  Object &operator=(const Object &) = delete;

  virtual int GetType() { return TYPE_OBJECT; }
  virtual bool IsGeometry() { return false; }
  virtual bool IsTransparent() { return false; }
  virtual void Hook0(void *) {}
  virtual void Hook1(void *) {}
  virtual void Hook2(void *) {}
  virtual void UpdateWorldMatrix(const D3DXMATRIX &parentWorld);
  virtual void Animate() {}
  virtual ~Object();
  virtual bool IsVisible() { return true; }
  virtual const D3DXVECTOR3 *GetWorldPosition();
  virtual const D3DXVECTOR3 *GetLocalPosition();
  virtual void MakeDynamic();
  virtual bool SetDebugAxes(bool on);
  virtual bool GetDebugAxes();

  // Hierarchy. AddChild refuses the object itself and its ancestors.
  bool AddChild(Object *child);
  void RemoveChild(Object *child);
  bool HasChild(Object *object) const;
  bool HasChildren() const { return m_bHasChildren; }
  const std::vector<Object *> &GetChildren() const { return m_Children; }
  Object *GetParent() const { return m_pParent; }
  const std::string &GetParentName() const { return m_sParentName; }
  void ForEachDescendant(const std::function<void(Object *)> &function);

  // Matrices.
  void SetMatrix(const D3DXMATRIX &matrix);
  void SetWorldMatrix(const D3DXMATRIX &matrix);
  void SetLocalPosition(const D3DXVECTOR3 &position);
  const D3DXMATRIX &GetMatrix() const { return m_LocalMatrix; }
  const D3DXMATRIX &GetWorldMatrix() const { return m_WorldMatrix; }
  void SetStatic(bool on) { m_bStatic = on; }
  bool IsStatic() const { return m_bStatic; }
  float GetDistanceToWorldPosition(const D3DXVECTOR3 &point);
  float GetDistanceToLocalPosition(const D3DXVECTOR3 &point);

  const std::string &GetName() const { return m_sName; }
  void SetName(const std::string &name) { m_sName = name; }

  // Billboards: the flags the name prefixes select.
  bool IsBillboard() const { return m_bBillboard; }
  bool IsBillboardTurnAboutZ() const { return m_bTurnAboutZ; }
  bool IsBillboardCameraUp() const { return m_bCameraUp; }
  void SetBillboard(bool on) { m_bBillboard = on; }
  void SetBillboardTurnAboutZ(bool on) { m_bTurnAboutZ = on; }

  // Modifiers. Changes made while the modifiers run take effect after the
  // pass; a modifier removed then is not applied again.
  void AddModifier(ObjectModifier *modifier);
  void AddModifierDeferred(ObjectModifier *modifier);
  void RemoveModifier(ObjectModifier *modifier);
  int GetModifierCount() const;
  ObjectModifier *GetModifier(int index) const;
  ObjectModifier *FindModifier(const std::string &typeName, int skip);

  // Per-frame update from this node down.
  void UpdateTransforms();

  // Key frames of the local matrix.
  int GetMatrixFrameCount() const { return static_cast<int>(m_pFrames->size()); }
  bool HasMatrixAnimation() const { return m_pFrames->size() > 1; }
  const TMatrixFrames &GetMatrixFrames() const { return *m_pFrames; }
  const TFrameTimes &GetFrameTimes() const { return *m_pFrameTimes; }
  float GetFrameStep() const { return m_fFrameStep; }
  const std::vector<uint32_t> &GetStepTable() const { return m_StepTable; }
  uint32_t GetAnimationStart() const { return m_uAnimStart; }
  uint32_t GetAnimationEnd() const { return m_uAnimEnd; }
  float GetFrameTime() const { return m_fFrameTime; }
  // Edits give the object its own copy of frames it shares with copies.
  void AddMatrixFrame(uint32_t timeMs, const D3DXMATRIX &matrix);
  void ClearMatrixFrames();
  void SetReversed(bool reversed);
  bool IsReversed() const { return m_bReversed; }
  void DetachKeyFrames();
  bool SharesKeyFramesWith(const Object &other) const { return m_pFrames == other.m_pFrames; }

  // Matrix-frame animation. Times of the range and offset in milliseconds.
  void StartMatrixAnimation(uint32_t start, uint32_t end, float timeOffset, float speed, int cycles,
                            bool withChildren, bool resetAtEnd);
  // Moves from the current local matrix into the animation over blendDuration seconds.
  void StartMatrixAnimationBlended(uint32_t start, uint32_t end, float timeOffset, float speed,
                                   float blendDuration, int cycles, bool withChildren, bool resetAtEnd);
  // Speed of this object's animation clock and of every descendant's.
  void SetAnimationSpeed(float speed);
  float GetAnimationSpeed() { return static_cast<float>(m_Animation.m_Timer.GetSpeed()); }
  void SetStartAnimationFromParent(bool flag, bool recursive);
  bool IsMatrixAnimationStarted(bool recursive);
  float GetAnimationTimeMs();
  float GetAnimationProgress();
  float GetAnimationLength() const { return m_Animation.m_fLength; }
  // The local matrix the step gives at animation time (seconds), without blending.
  D3DXMATRIX SampleMatrixAnimation(float time) const;
  struct KeyFrame {
    float m_fTime;
    D3DXMATRIXA16 m_Matrix;
  };
  // Frame 0 (identity without key frames); one shared record, overwritten on each call.
  const KeyFrame &GetFirstKeyFrame() const;
  // Events fire once per pass through their time (seconds, animation time).
  void AddAnimationEvent(float time, const std::function<void(int, Object *, float)> &callback);
  void ClearAnimationEvents() { m_AnimationEvents.clear(); }

  void Dump(const std::string &prefix);
  // This object and all its descendants breadth first: each listed object's
  // children follow, in child order, after everything listed before them.
  std::vector<Object *> CollectBreadthFirst();
  // Four lines "%f %f %f %f", one per row.
  static void DumpMatrix(CLog &log, const D3DXMATRIX &matrix);
  // Axes, name label and key-frame path in the debug overlay; run by the
  // transform update while the debug-axes flag is set.
  void DrawDebugAxes();

  // The camera billboards turn to; set by the scene before each update.
  static Camera *s_pCurrentCamera;

 protected:
  void StepMatrixAnimation();
  void BuildKeyFrames(const ScenePack::ObjectProperties &properties);
  // False, with the world matrix untouched, when the camera gives no
  // direction to turn to.
  bool ApplyBillboard();
  void MakeFramesPrivate();
  // Index of the key frame in force at animation time (seconds).
  size_t FindKeyFrame(float time) const;
  // Local matrix at animation time, mixing towards the next key frame.
  void MixKeyFrames(float time, D3DXMATRIX &out) const;
  float GetRangeEnd() const;
  void FireAnimationEvents(float from, float to, bool first, bool wrapped);

  D3DXMATRIXA16 m_LocalMatrix;
  D3DXMATRIXA16 m_WorldMatrix;
  AnimationState m_Animation;
  std::vector<Object *> m_Children;
  bool m_bStatic = false;
  std::string m_sName;
  std::vector<ObjectModifier *> m_Modifiers;
  std::vector<ObjectModifier *> m_PendingModifiers;
  Object *m_pParent = nullptr;
  std::string m_sParentName;
  uint32_t m_uAnimStart = 0;
  uint32_t m_uAnimEnd = 0;
  std::shared_ptr<TMatrixFrames> m_pFrames;
  std::shared_ptr<TFrameTimes> m_pFrameTimes;
  float m_fFrameStep = 0.0f;
  std::vector<uint32_t> m_StepTable;
  bool m_bHasChildren = false;
  bool m_bBillboard = false;
  bool m_bTurnAboutZ = false;
  bool m_bCameraUp = false;
  float m_fFrameTime = 0.0f;
  float m_fLastAnimationTime = 0.0f;
  std::vector<AnimationEvent> m_AnimationEvents;
  bool m_bReversed = false;
  bool m_bDebugAxes = false;
  // Set while the modifier list is walked.
  bool m_bApplyingModifiers = false;
  bool m_bModifierRemoved = false;
  // Set by a start; the first step of a run also fires events at its start.
  bool m_bFirstAnimationStep = false;
};

// Per-element mixes: (1 - t) a + t b, and the cosine-eased forms.
void LerpMatrix(D3DXMATRIX &out, const D3DXMATRIX &a, const D3DXMATRIX &b, float t);
float CosineMix(float a, float b, float t);
D3DXVECTOR3 CosineMix(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, float t);
