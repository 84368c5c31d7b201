#pragma once
// Named animations of one scripted object: matrix-frame, mesh-frame and
// skeletal ranges of frames, started, blended, stopped and timed by name.
#include <memory>
#include <string>
#include <vector>

#include "Engine/Utils/Timer.h"

class GeomObject;
class Object;
class Scene;
class SkeletalAnimationModifierSSE;
struct lua_State;

struct AnimationEntry {
  enum { KIND_MATRIX = 1, KIND_MESH = 2, KIND_SKELETAL = 3 };
  // Frame numbers standing for the target's own animation range.
  static const int kRangeStart = -10000000;
  static const int kRangeEnd = -10000001;

  std::string m_sName;
  Object *m_pTarget = nullptr;
  int m_iStartFrame = 0;
  int m_iEndFrame = 0;
  float m_fSpeed = 1.0f;
  int m_iKind = KIND_MATRIX;
};

struct SkeletalAnimationRecord {
  std::string m_sMeshObjectName;
  GeomObject *m_pObject = nullptr;
  std::shared_ptr<SkeletalAnimationModifierSSE> m_pModifier;
};

struct AnimationStartParams {
  std::string m_sName;
  int m_iCycles = -1;
  float m_fBlendDuration = 0.0f;
  float m_fTimeOffset = 0.0f;
  bool m_bWithChildren = false;
  bool m_bResetAtEnd = false;
  float m_fStartTime = 0.0f;
};

class AnimationController {
 public:
  AnimationController();
  ~AnimationController();
  AnimationController(const AnimationController &) = delete;
  AnimationController &operator=(const AnimationController &) = delete;

  void Clear();

  void AddMatrixAnimation(const std::string &name, Object *target, int startFrame, int endFrame);
  void AddMeshAnimation(const std::string &name, GeomObject *target, int startFrame, int endFrame);
  void AddSkeletalAnimation(const std::string &name, int startFrame, int endFrame, Scene *scene,
                            const std::string &boneObjectName, const std::string &meshObjectName);

  // timeOffset in seconds.
  bool Start(float timeOffset, const std::string &name, int cycles, bool withChildren, bool resetAtEnd);
  bool StartBlended(float blendDuration, const std::string &name, int cycles, float timeOffset,
                    bool withChildren, bool resetAtEnd);
  bool StartAnimation(AnimationStartParams &params);
  void Stop(const std::string &name);
  void SetAnimationSpeed(float speed, const std::string &name);
  void SetEntrySpeed(float speed, AnimationEntry *entry);

  float GetAnimationLength(const std::string &name);
  float GetEntryLength(const AnimationEntry *entry) const;
  bool IsAnimationStarted(const std::string &name);
  bool IsEntryStarted(AnimationEntry *entry, bool includeBones);
  bool IsAnyAnimationStarted();
  float GetAnimationProgress(const std::string &name);
  float GetEntryProgress(AnimationEntry *entry);
  AnimationEntry *FindAnimation(const std::string &name) const;
  AnimationEntry *GetCurrentEntry() const { return m_pCurrent; }
  float GetTime() { return static_cast<float>(m_Timer.GetTime()); }
  void SetSoftwareSkinning(bool on);

  // Script-facing forms: arguments read from the top of the Lua stack (last
  // first); bad arguments are logged, never raised.
  int LuaStart(lua_State *L);  // name, cycles, withChildren, resetAtEnd
  int LuaStop(lua_State *L);   // name, a boolean that is not used
  int LuaGetAnimationLength(lua_State *L);
  int AddAnimation(lua_State *L, Object *target);  // name, start frame, end frame
  const std::vector<std::unique_ptr<SkeletalAnimationRecord>> &GetSkeletalRecords() const {
    return m_Skeletal;
  }

 private:
  // Range of a matrix or skeletal entry in milliseconds, the sentinels
  // resolved to the target's range.
  void GetRangeMs(const AnimationEntry &entry, uint32_t &start, uint32_t &end) const;

  AnimationEntry *m_pCurrent = nullptr;
  std::vector<std::unique_ptr<AnimationEntry>> m_Entries;
  std::vector<std::unique_ptr<SkeletalAnimationRecord>> m_Skeletal;
  CLocalTimer m_Timer;
};
