/*
 * Keeps a list of named animation entries, each a frame range on a target object, and starts,
 * stops, times and queries them by name. Matrix and skeletal entries use the target's
 * matrix-animation calls, while mesh entries use the GeomObject's own mesh-animation calls and
 * cannot be blended. Frames become milliseconds through the target's frame time, and sentinel
 * values stand for the target's full range. Adding a skeletal animation attaches one software
 * skinning modifier per mesh object unless every mesh skins in hardware, and Clear detaches them.
 * Several queries answer false until some animation has been started, because they check
 * m_pCurrent.
 */
#include "Engine/Scene/AnimationController.h"

#include <algorithm>
#include <cmath>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SkeletalAnimation.h"
#include "Engine/Utils/Log.h"

namespace {

// Frame times seconds per frame, truncated to whole milliseconds; zero or negative results give 0.
// For example, frame 45 at 1/30 s gives 1500 ms.
uint32_t FrameToMs(int frame, float frameTime) {
  const float ms = static_cast<float>(frame) * (frameTime * 1000.0f);
  return ms > 0.0f ? static_cast<uint32_t>(std::trunc(ms)) : 0u;
}

}  // namespace

AnimationController::AnimationController() { m_Timer.SetTime(0.0f); }

// Clearing in the destructor removes the modifiers from their objects and restores frustum
// culling.
AnimationController::~AnimationController() { Clear(); }

// m_pCurrent points into m_Entries, so it is reset along with them. Each modifier is removed from
// its object before its record, which holds the modifier's shared pointer, is destroyed.
void AnimationController::Clear() {
  m_Entries.clear();
  m_pCurrent = nullptr;
  for (std::unique_ptr<SkeletalAnimationRecord> &record : m_Skeletal) {
    if (record->m_pObject) {
      record->m_pObject->RemoveModifier(record->m_pModifier.get());
      for (unsigned int i = 0; i < record->m_pObject->GetNumMeshes(); ++i)
        record->m_pObject->GetMesh(i)->SetFrustumCulling(true);
    }
  }
  m_Skeletal.clear();
}

// The raw frame numbers and any sentinels are stored and resolved only at start time. Duplicate
// names are kept, and FindAnimation returns the first one added.
void AnimationController::AddMatrixAnimation(const std::string &name, Object *target, int startFrame,
                                             int endFrame) {
  auto entry = std::make_unique<AnimationEntry>();
  entry->m_sName = name;
  entry->m_pTarget = target;
  entry->m_iStartFrame = startFrame;
  entry->m_iEndFrame = endFrame;
  entry->m_iKind = AnimationEntry::KIND_MATRIX;
  m_Entries.push_back(std::move(entry));
}

// Reuses the matrix path and then retags the entry it just appended.
void AnimationController::AddMeshAnimation(const std::string &name, GeomObject *target, int startFrame,
                                           int endFrame) {
  AddMatrixAnimation(name, target, startFrame, endFrame);
  m_Entries.back()->m_iKind = AnimationEntry::KIND_MESH;
}

void AnimationController::AddSkeletalAnimation(const std::string &name, int startFrame, int endFrame,
                                               Scene *scene, const std::string &boneObjectName,
                                               const std::string &meshObjectName) {
  GeomObject *geom = scene ? scene->GetGeomObject(meshObjectName) : nullptr;
  if (!geom) {
    LogPrintf(GlobalLog, "Error while adding animation no GeomObject with name \"%s\"\n",
              meshObjectName.c_str());
    return;
  }
  // A single mesh without hardware skinning is enough to need the software modifier.
  bool allOnCard = true;
  for (unsigned int i = 0; i < geom->GetNumMeshes(); ++i)
    if (!geom->GetMesh(i)->IsHardwareSkinningEnabled()) allOnCard = false;
  // At most one record exists per mesh object name, so further animations on the same mesh share
  // its modifier.
  const bool known = std::any_of(m_Skeletal.begin(), m_Skeletal.end(), [&](const auto &record) {
    return record->m_sMeshObjectName == meshObjectName;
  });
  if (!allOnCard && !known) {
    auto record = std::make_unique<SkeletalAnimationRecord>();
    record->m_sMeshObjectName = meshObjectName;
    record->m_pObject = geom;
    record->m_pModifier = std::make_shared<SkeletalAnimationModifierSSE>(scene);
    geom->AddModifier(record->m_pModifier.get());
    geom->SetVisible(true);
    for (Object *child : geom->GetChildren())
      if (child->GetType() == Object::TYPE_GEOMETRY) static_cast<GeomObject *>(child)->SetVisible(true, true);
    // The skin is captured with the object in place and its own matrix identity.
    const D3DXMATRIX world = geom->GetWorldMatrix();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    geom->SetMatrix(identity);
    geom->UpdateTransforms();
    // UpdateTransforms ran with the identity local matrix; putting the saved world matrix back
    // leaves the object's placement unchanged.
    geom->SetWorldMatrix(world);
    // Culling stays off while the modifier is attached; Clear turns it back on.
    for (unsigned int i = 0; i < geom->GetNumMeshes(); ++i) geom->GetMesh(i)->SetFrustumCulling(false);
    m_Skeletal.push_back(std::move(record));
  }
  // The entry targets the bone object. If that object is missing, the modifier record added above
  // stays but no entry is created.
  auto it = scene->GetObjects().find(boneObjectName);
  if (it == scene->GetObjects().end() || !it->second) {
    LogPrintf(GlobalLog, "Error while adding animation no object with name \"%s\"\n", boneObjectName.c_str());
    return;
  }
  AddMatrixAnimation(name, it->second, startFrame, endFrame);
  m_Entries.back()->m_iKind = AnimationEntry::KIND_SKELETAL;
}

AnimationEntry *AnimationController::FindAnimation(const std::string &name) const {
  for (const std::unique_ptr<AnimationEntry> &entry : m_Entries)
    if (entry->m_sName == name) return entry.get();
  return nullptr;
}

// Sentinels take the target's own animation start and end; other frames go through FrameToMs.
void AnimationController::GetRangeMs(const AnimationEntry &entry, uint32_t &start, uint32_t &end) const {
  const float frameTime = entry.m_pTarget->GetFrameTime();
  start = entry.m_iStartFrame == AnimationEntry::kRangeStart ? entry.m_pTarget->GetAnimationStart()
                                                             : FrameToMs(entry.m_iStartFrame, frameTime);
  end = entry.m_iEndFrame == AnimationEntry::kRangeEnd ? entry.m_pTarget->GetAnimationEnd()
                                                       : FrameToMs(entry.m_iEndFrame, frameTime);
}

// m_pCurrent is set as soon as the name is found, even if nothing then starts. The mesh path
// clamps a negative offset to 0, while the matrix path passes it as a float.
bool AnimationController::Start(float timeOffset, const std::string &name, int cycles, bool withChildren,
                                bool resetAtEnd) {
  AnimationEntry *entry = FindAnimation(name);
  if (!entry || !entry->m_pTarget) {
    LogPrintf(GlobalLog,
              "Error at function AnimationController::Start no animation with given name \"%s\".\n",
              name.c_str());
    return false;
  }
  m_pCurrent = entry;
  // The offset is given in seconds; for example, 0.25 becomes 250 ms.
  const float offsetMs = timeOffset * 1000.0f;
  if (entry->m_iKind == AnimationEntry::KIND_MESH) {
    GeomObject *geom = static_cast<GeomObject *>(entry->m_pTarget);
    // The sentinels stand for the object's first and last mesh frame.
    const float frameTime = geom->GetFrameTime();
    const uint32_t start = entry->m_iStartFrame == AnimationEntry::kRangeStart
                               ? static_cast<uint32_t>(geom->GetMeshAnimationStartMs())
                               : FrameToMs(entry->m_iStartFrame, frameTime);
    const uint32_t end = entry->m_iEndFrame == AnimationEntry::kRangeEnd
                             ? static_cast<uint32_t>(geom->GetMeshAnimationEndMs())
                             : FrameToMs(entry->m_iEndFrame, frameTime);
    geom->StartMeshAnimation(start, end, offsetMs > 0.0f ? static_cast<uint32_t>(offsetMs) : 0u,
                             entry->m_fSpeed, cycles, resetAtEnd);
    return geom->IsMeshAnimationActive();
  }
  uint32_t start = 0, end = 0;
  GetRangeMs(*entry, start, end);
  entry->m_pTarget->StartMatrixAnimation(start, end, offsetMs, entry->m_fSpeed, cycles, withChildren,
                                         resetAtEnd);
  // An empty range or a target without key frames starts nothing.
  return entry->m_pTarget->IsMatrixAnimationStarted(withChildren);
}

// A mesh entry is rejected only after it has become m_pCurrent.
bool AnimationController::StartBlended(float blendDuration, const std::string &name, int cycles,
                                       float timeOffset, bool withChildren, bool resetAtEnd) {
  AnimationEntry *entry = FindAnimation(name);
  if (!entry || !entry->m_pTarget) {
    LogPrintf(GlobalLog,
              "Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
              name.c_str());
    return false;
  }
  m_pCurrent = entry;
  if (entry->m_iKind == AnimationEntry::KIND_MESH) {
    LogPrintf(GlobalLog,
              "Error at function AnimationController::StartBlended impossible to start mesh animation with "
              "blending.\n");
    return false;
  }
  uint32_t start = 0, end = 0;
  GetRangeMs(*entry, start, end);
  entry->m_pTarget->StartMatrixAnimationBlended(start, end, timeOffset * 1000.0f, entry->m_fSpeed,
                                                blendDuration, cycles, withChildren, resetAtEnd);
  return entry->m_pTarget->IsMatrixAnimationStarted(withChildren);
}

// A blend duration of exactly 0 selects the plain start. An empty name fails before any lookup,
// and m_fStartTime is written only when the animation actually started.
bool AnimationController::StartAnimation(AnimationStartParams &params) {
  if (params.m_sName.empty()) {
    LogPrintf(GlobalLog, "Error at function AnimationController::Start wrong animation parameters.\n");
    return false;
  }
  bool started;
  if (params.m_fBlendDuration == 0.0f)
    started = Start(params.m_fTimeOffset, params.m_sName, params.m_iCycles, params.m_bWithChildren,
                    params.m_bResetAtEnd);
  else
    started = StartBlended(params.m_fBlendDuration, params.m_sName, params.m_iCycles, params.m_fTimeOffset,
                           params.m_bWithChildren, params.m_bResetAtEnd);
  if (!started) return false;
  params.m_fStartTime = GetTime();
  return true;
}

// Stopping sets the target's speed to 0; the entry's stored speed is unchanged.
void AnimationController::Stop(const std::string &name) {
  AnimationEntry *entry = FindAnimation(name);
  if (!entry || !entry->m_pTarget) {
    LogPrintf(GlobalLog, "Error at function AnimationController::Stop no animation with given name \"%s\".\n",
              name.c_str());
    return;
  }
  entry->m_pTarget->SetAnimationSpeed(0.0f);
}

// The stored speed is always updated so the next start uses it. The live target is changed only
// when this entry is the current one and is running.
void AnimationController::SetEntrySpeed(float speed, AnimationEntry *entry) {
  if (!entry) return;
  entry->m_fSpeed = speed;
  if (entry != m_pCurrent || !entry->m_pTarget || !IsEntryStarted(entry, true)) return;
  if (entry->m_iKind == AnimationEntry::KIND_MESH)
    static_cast<GeomObject *>(entry->m_pTarget)->SetMeshAnimationSpeed(speed);
  else
    entry->m_pTarget->SetAnimationSpeed(speed);
}

void AnimationController::SetAnimationSpeed(float speed, const std::string &name) {
  AnimationEntry *entry = FindAnimation(name);
  if (!entry) {
    LogPrintf(
        GlobalLog,
        "Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
        name.c_str());
    return;
  }
  SetEntrySpeed(speed, entry);
}

// Length in seconds is (end - start) / speed. For example, frames 0 to 60 at 1/30 s with speed 2
// give 2 s / 2 = 1 s. Speed 0 returns 0 rather than dividing, and a negative speed gives a
// negative length. The mesh path uses unrounded seconds, while the matrix path goes through
// truncated milliseconds.
float AnimationController::GetEntryLength(const AnimationEntry *entry) const {
  if (!entry || !entry->m_pTarget || entry->m_fSpeed == 0.0f) return 0.0f;
  const float frameTime = entry->m_pTarget->GetFrameTime();
  if (entry->m_iKind == AnimationEntry::KIND_MESH) {
    GeomObject *geom = static_cast<GeomObject *>(entry->m_pTarget);
    const float start = entry->m_iStartFrame == AnimationEntry::kRangeStart
                            ? geom->GetMeshAnimationStartMs() * 0.001f
                            : entry->m_iStartFrame * frameTime;
    const float end = entry->m_iEndFrame == AnimationEntry::kRangeEnd ? geom->GetMeshAnimationEndMs() * 0.001f
                                                                      : entry->m_iEndFrame * frameTime;
    return (end - start) / entry->m_fSpeed;
  }
  uint32_t start = 0, end = 0;
  GetRangeMs(*entry, start, end);
  return (static_cast<float>(end) - static_cast<float>(start)) * 0.001f / entry->m_fSpeed;
}

float AnimationController::GetAnimationLength(const std::string &name) {
  AnimationEntry *entry = FindAnimation(name);
  if (!entry) {
    LogPrintf(GlobalLog,
              "Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
              name.c_str());
    return 0.0f;
  }
  return GetEntryLength(entry);
}

// Only skeletal entries pass includeBones on to the matrix query; matrix entries always query
// without children.
bool AnimationController::IsEntryStarted(AnimationEntry *entry, bool includeBones) {
  if (!entry || !entry->m_pTarget) return false;
  if (entry->m_iKind == AnimationEntry::KIND_MESH)
    return static_cast<GeomObject *>(entry->m_pTarget)->IsMeshAnimationActive();
  return entry->m_pTarget->IsMatrixAnimationStarted(entry->m_iKind == AnimationEntry::KIND_SKELETAL &&
                                                    includeBones);
}

// Unknown names are logged; known ones still read false until some animation has been started.
bool AnimationController::IsAnimationStarted(const std::string &name) {
  AnimationEntry *entry = FindAnimation(name);
  if (!entry) {
    LogPrintf(GlobalLog,
              "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown "
              "animation \"%s\".\n",
              name.c_str());
    return false;
  }
  if (!m_pCurrent) return false;
  return IsEntryStarted(entry, true);
}

// Checks every entry, not just the current one.
bool AnimationController::IsAnyAnimationStarted() {
  if (!m_pCurrent) return false;
  for (const std::unique_ptr<AnimationEntry> &entry : m_Entries)
    if (IsEntryStarted(entry.get(), true)) return true;
  return false;
}

// Clamps to [0, 1]; a NaN progress fails the "> 0" test and gives 0.
float AnimationController::GetEntryProgress(AnimationEntry *entry) {
  if (!entry || !m_pCurrent || !IsEntryStarted(entry, true)) return 0.0f;
  float progress;
  if (entry->m_iKind == AnimationEntry::KIND_MESH)
    progress = static_cast<GeomObject *>(entry->m_pTarget)->GetMeshAnimationPosition();
  else
    progress = entry->m_pTarget->GetAnimationProgress();
  if (progress >= 1.0f) return 1.0f;
  if (!(progress > 0.0f)) return 0.0f;
  return progress;
}

// An unknown name yields a null entry and returns 0 without logging.
float AnimationController::GetAnimationProgress(const std::string &name) {
  return GetEntryProgress(FindAnimation(name));
}

// Applies to every attached skeletal modifier.
void AnimationController::SetSoftwareSkinning(bool on) {
  for (std::unique_ptr<SkeletalAnimationRecord> &record : m_Skeletal)
    record->m_pModifier->SetSoftwareSkinning(on);
}
