// Unit animations, the animation set and the unit's Lua coroutines.
#include <lua.hpp>

#include <algorithm>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Object.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

// Runs a unit's animations from three sources and resumes the unit's Lua coroutines. The first
// source is animations started by scripts: their parameters are kept in m_LastScriptAnimation so
// that UpdateCollisionAnimation can restart them once the unit is unblocked, and while it is
// blocked the collision animation plays instead. The second is speed-dependent entries, whose
// playback rate follows m_fSpeed. The third is the animation set, which UpdateAnimationSet plays
// one entry after another, carrying the time that overshoots an entry's end into the next entry's
// start offset and deriving m_fSpeed from per-name parameter pairs. Turning the set on turns the
// collision animation off. Coroutines are created with coroutine.create, held in the Lua registry
// by reference, and resumed through the manager's resume function with the unit's script value as
// their argument.
bool CUnit::StartUnblockedAnimation(const std::string &name, int cycles, bool startChild, bool resetOnEnd) {
  if (!m_pAnimationController->Start(0.0f, name, cycles, startChild, resetOnEnd)) {
    LogPrintf(GlobalLog, "\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_sName.c_str());
    return false;
  }
  // Kept so UpdateCollisionAnimation can restart this same animation when blocking ends; the start
  // time is read from the controller clock only after the start succeeded.
  m_LastScriptAnimation = UnitAnimationSlot{name, cycles, 0.0f, 0.0f, startChild, resetOnEnd, 0.0f};
  m_LastScriptAnimation.m_fStartTime = m_pAnimationController->GetTime();
  return true;
}

bool CUnit::StartUnblockedAnimationBlending(const std::string &name, int cycles, float blending, bool startChild,
                                            bool resetOnEnd) {
  // The blending time goes first here and the start offset is fixed at zero, so a restart through
  // m_LastScriptAnimation also begins at the animation's start.
  if (!m_pAnimationController->StartBlended(blending, name, cycles, 0.0f, startChild, resetOnEnd)) {
    LogPrintf(GlobalLog, "\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_sName.c_str());
    return false;
  }
  m_LastScriptAnimation = UnitAnimationSlot{name, cycles, blending, 0.0f, startChild, resetOnEnd, 0.0f};
  m_LastScriptAnimation.m_fStartTime = m_pAnimationController->GetTime();
  return true;
}

bool CUnit::SetSpeedDependentAnimation(const std::string &name, float referenceSpeed) {
  if (referenceSpeed <= 0.0f) {
    LogPrintf(GlobalLog, "Failed to add speed dependent animation, unit speed must be > 0.\n");
    return false;
  }
  // Past the check above the value is already positive; this raises tiny values such as 0.0001 to
  // 0.001, which bounds the division in UpdateSpeedDependentAnimations.
  if (referenceSpeed <= 0.001f) referenceSpeed = 0.001f;
  AnimationEntry *entry = m_pAnimationController->FindAnimation(name);
  if (!entry) {
    LogPrintf(GlobalLog, "Failed to add speed dependent animation, no animation with name %s at unit %s.\n",
              name.c_str(), m_sName.c_str());
    return false;
  }
  // An entry that is already listed only gets its reference speed replaced, so each entry appears
  // in the list once.
  for (auto &listed : m_SpeedDependentAnimations) {
    if (listed.first == entry) {
      listed.second = referenceSpeed;
      return true;
    }
  }
  m_SpeedDependentAnimations.emplace_back(entry, referenceSpeed);
  return true;
}

void CUnit::UpdateSpeedDependentAnimations() {
  for (auto &listed : m_SpeedDependentAnimations) {
    AnimationEntry *entry = listed.first;
    // Worked example: with m_fSpeed 5 and a reference of 2.5 the ratio is 2; with m_fScale 2 it
    // becomes 1. A scale of zero or below is ignored.
    float ratio = m_fSpeed / listed.second;
    if (m_fScale > 0.0f) ratio /= m_fScale;
    entry->m_fSpeed = ratio;
    // The ratio is stored on every listed entry, but it is pushed to the target only for the
    // controller's current, started entry. Mesh entries go through the GeomObject mesh speed.
    if (entry == m_pAnimationController->GetCurrentEntry() && m_pAnimationController->IsEntryStarted(entry, true)) {
      if (entry->m_iKind == AnimationEntry::KIND_MESH)
        static_cast<GeomObject *>(entry->m_pTarget)->SetMeshAnimationSpeed(ratio);
      else if (entry->m_pTarget)
        entry->m_pTarget->SetAnimationSpeed(ratio);
    }
  }
}

void CUnit::UpdateCollisionAnimation() {
  // Does nothing unless the collision animation is enabled and one of the two flags is set.
  if (!m_bCollisionAnimationEnabled || !(m_bBlocked || m_bUnblocked)) return;
  // Unblocking takes precedence: the last script animation is restarted once with its stored
  // parameters and the flag is cleared, so it is not restarted on the next frame.
  if (m_bUnblocked) {
    UnitAnimationSlot slot = m_LastScriptAnimation;
    AnimationStartParams params{slot.m_sName,        slot.m_iCycles,         slot.m_fBlendingTime, slot.m_fStartOffset,
                                slot.m_bStartChildAnimation, slot.m_bResetOnEnd, 0.0f};
    m_pAnimationController->StartAnimation(params);
    m_bUnblocked = false;
    return;
  }
  // While blocked, the collision animation is started only when it is not already running, which
  // keeps it from restarting every frame; its start time is recorded only on success.
  if (!m_pAnimationController->IsAnimationStarted(m_CollisionAnimation.m_sName)) {
    AnimationStartParams params{m_CollisionAnimation.m_sName, m_CollisionAnimation.m_iCycles,
                                m_CollisionAnimation.m_fBlendingTime, m_CollisionAnimation.m_fStartOffset,
                                m_CollisionAnimation.m_bStartChildAnimation, m_CollisionAnimation.m_bResetOnEnd,
                                0.0f};
    if (m_pAnimationController->StartAnimation(params)) m_CollisionAnimation.m_fStartTime = params.m_fStartTime;
  }
}

// ---------------------------------------------------------------------------
// Animation set

void CUnit::SetUseAnimationSet(bool on) {
  m_bUseAnimationSet = on;
  // The set and the collision animation exclude each other; switching the set off does not turn
  // the collision animation back on.
  if (on) m_bCollisionAnimationEnabled = false;
}

bool CUnit::AddAnimationToSet(const std::string &name) {
  // Names are checked only here, when added; duplicates are allowed, and each add rewinds the
  // position to the first entry.
  if (!m_pAnimationController->FindAnimation(name)) {
    LogPrintf(GlobalLog, "Error at CUnit::AddAnimationToSet failed to add animation %s to set,\n", name.c_str());
    LogPrintf(GlobalLog, " animation with given name was not added to controller\n");
    return false;
  }
  m_AnimationSet.push_back(name);
  m_uSetPosition = 0;
  return true;
}

void CUnit::ClearAnimationSet() {
  m_AnimationSet.clear();
  m_uSetPosition = 0;
}

void CUnit::SetAnimationSetLoop(bool on) {
  m_bAnimationSetLoop = on;
  m_uSetPosition = 0;
}

int CUnit::GetNumAnimationsInSetName(const std::string &name) const {
  int count = 0;
  // Counts equal names from the current position up to the first different one, e.g. set {walk,
  // walk, run, walk} at position 0 and "walk" gives 2.
  for (size_t i = m_uSetPosition; i < m_AnimationSet.size() && m_AnimationSet[i] == name; ++i) ++count;
  return count;
}

std::string CUnit::GetCurrentSetAnimation() const {
  return m_uSetPosition < m_AnimationSet.size() ? m_AnimationSet[m_uSetPosition] : std::string();
}

std::string CUnit::NextSetAnimation() {
  if (m_AnimationSet.empty()) return std::string();
  // When looping, the position wraps (three entries at position 2 go back to 0). Otherwise the
  // front entry is consumed, so the set shrinks and an emptied set yields an empty name.
  if (m_bAnimationSetLoop) {
    m_uSetPosition = (m_uSetPosition + 1) % m_AnimationSet.size();
  } else {
    m_AnimationSet.erase(m_AnimationSet.begin());
    m_uSetPosition = 0;
  }
  return GetCurrentSetAnimation();
}

void CUnit::UpdateAnimationSet() {
  if (!m_bUseAnimationSet || m_AnimationSet.empty()) return;
  AnimationController &controller = *m_pAnimationController;
  std::string name = GetCurrentSetAnimation();
  AnimationEntry *entry = controller.FindAnimation(name);
  if (!entry) return;
  const float elapsed = static_cast<float>(m_LocalTimer.GetElapsedTime());
  bool start = false;
  float offset = 0.0f;
  // Three cases: the current set entry is running and may end within this step; a set animation
  // was started but is no longer running; or nothing has been started yet.
  if (controller.GetCurrentEntry() && controller.IsEntryStarted(entry, false)) {
    const float length = controller.GetEntryLength(entry);
    // E.g. length 2 and progress 0.75 leave 0.5; with elapsed 0.6 the overshoot is 0.1, which
    // becomes the next entry's offset scaled by that entry's speed.
    const float remaining = length * (1.0f - controller.GetEntryProgress(entry));
    if (elapsed > remaining) {
      const float overshoot = elapsed - remaining;
      m_bSetAnimationStarted = false;
      name = NextSetAnimation();
      if (name.empty()) return;
      AnimationEntry *next = controller.FindAnimation(name);
      offset = overshoot * (next ? next->m_fSpeed : 1.0f);
      start = true;
    }
  } else if (m_bSetAnimationStarted) {
    // Time already spent past the finished entry's end, plus this step, scaled by that entry's
    // speed: started at 10, length 2, now 12.5, elapsed 0.1, speed 1 gives 0.6.
    offset = (controller.GetTime() - m_SetAnimation.m_fStartTime - controller.GetEntryLength(entry)) * entry->m_fSpeed +
             elapsed * entry->m_fSpeed;
    m_bSetAnimationStarted = false;
    name = NextSetAnimation();
    if (name.empty()) return;
    start = true;
  } else {
    start = true;
  }
  if (start) {
    // Set entries play a single cycle without blending, with child animations and no reset at the
    // end; the start time is taken from params after StartAnimation.
    m_SetAnimation = UnitAnimationSlot{name, 1, 0.0f, offset, true, false, 0.0f};
    AnimationStartParams params{name, 1, 0.0f, offset, true, false, 0.0f};
    controller.StartAnimation(params);
    m_SetAnimation.m_fStartTime = params.m_fStartTime;
    m_bSetAnimationStarted = true;
  }
  // Read again because the position may have advanced above.
  const std::string current = GetCurrentSetAnimation();
  const float p = controller.GetAnimationProgress(current);
  auto parameters = m_SetParameters.find(current);
  const float a = parameters != m_SetParameters.end() ? parameters->second.first : 0.0f;
  const float b = parameters != m_SetParameters.end() ? parameters->second.second : 0.0f;
  // Linear between the pair's first value at progress 0 and its second at progress 1, clamped at
  // zero: a 2, b 4, p 0.25 give 2.5; names without parameters give 0.
  m_fSpeed = std::max(0.0f, (1.0f - p) * a + p * b);
  if (m_bOutputDebugInfo) {
    if (CDebugInfo *debug = CDebugInfo::GetInstance()) {
      // Gives each unit that draws debug output its own column, 330 pixels apart starting at x
      // 310, in the order the units first drew.
      static std::vector<const CUnit *> s_Columns;
      auto it = std::find(s_Columns.begin(), s_Columns.end(), this);
      if (it == s_Columns.end()) it = s_Columns.insert(s_Columns.end(), this);
      const unsigned x = 310 + 330 * static_cast<unsigned>(it - s_Columns.begin());
      const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
      debug->DrawText(x, 90, m_sName, white, false);
      debug->DrawText(x, 100, FormatString("Num animations in set: %d", GetNumAnimationsInSet()), white, false);
      std::string bar = "[[[";
      const int filled = static_cast<int>(p * 100.0f);
      for (int i = 0; i < 100; ++i) bar += i <= filled ? '|' : ' ';
      bar += "]]]";
      debug->DrawText(x, 110, FormatString("%s, progress: %s", current.c_str(), bar.c_str()), white, false);
      for (size_t i = 0; i < m_AnimationSet.size(); ++i) {
        AnimationEntry *e = controller.FindAnimation(m_AnimationSet[i]);
        debug->DrawText(x, 130 + 10 * static_cast<unsigned>(i),
                        FormatString("%s (%f)", m_AnimationSet[i].c_str(), e ? e->m_fSpeed : 0.0f), white, false);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Coroutines

namespace {

// Calls coroutine.create on the field of the unit's global named by function. Whatever ends on
// top, the new thread or the error value, is both stored in the registry and set as the global
// globalName. Returns whether creation succeeded.
bool MakeCoroutine(lua_State *L, const std::string &unitName, const std::string &function, const char *errorFormat,
                   const std::string &globalName, int *reference) {
  const int top = lua_gettop(L);
  lua_getglobal(L, "coroutine");
  lua_getfield(L, -1, "create");
  lua_remove(L, -2);
  lua_getglobal(L, unitName.c_str());
  // Any other global is passed to create as it stands.
  if (lua_istable(L, -1) || lua_isuserdata(L, -1)) {
    lua_getfield(L, -1, function.c_str());
    lua_remove(L, -2);
  }
  const bool ok = lua_pcall(L, 1, 1, 0) == 0;
  if (!ok) {
    LogPrintf(GlobalLog, errorFormat, unitName.c_str(), function.c_str());
    LogPrintf(GlobalLog, "LUA: %s\n", CutLuaErrorText(LuaErrorText(L, -1)).c_str());
  }
  // Duplicated because luaL_ref pops its copy and lua_setglobal needs the other.
  lua_pushvalue(L, -1);
  *reference = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_setglobal(L, globalName.c_str());
  lua_settop(L, top);
  return ok;
}

// Each coroutine gets its own reporter, labelled with its function and unit.
CLuaRepeatedErrors CoroutineErrors(const std::string &unitName, const std::string &function) {
  return CLuaRepeatedErrors(FormatString("coroutine %s of unit %s", function.c_str(), unitName.c_str()));
}

}  // namespace

bool CUnit::CreateCoroutine(lua_State *L, const std::string &functionName) {
  if (!L) return false;
  int reference = LUA_NOREF;
  const bool ok = MakeCoroutine(L, m_sName, functionName, "Error in CUnit::CreateCoroutine (unit: %s, coroutine: %s).\n",
                                m_sName + "_coroutine", &reference);
  // The coroutine is recorded even when creation failed. Every call uses the same global name, so
  // only the registry reference tells them apart.
  m_Coroutines.push_back(Coroutine{functionName, reference, CoroutineErrors(m_sName, functionName)});
  return ok;
}

bool CUnit::StartCoroutine(lua_State *L, const std::string &functionName) {
  if (!L) return false;
  int reference = LUA_NOREF;
  // Numbered by position: with two coroutines present, the next global is <unit>_coroutine3.
  const std::string global = FormatString("%s_coroutine%d", m_sName.c_str(), static_cast<int>(m_Coroutines.size()) + 1);
  const bool ok = MakeCoroutine(L, m_sName, functionName, "Error in CUnit::AddCoroutine (unit: %s, coroutine: %s).\n",
                                global, &reference);
  m_Coroutines.push_back(Coroutine{functionName, reference, CoroutineErrors(m_sName, functionName)});
  return ok;
}

void CUnit::ResumeCoroutines(lua_State *L) {
  if (!L || !m_pManager) return;
  // A coroutine may add another one (AddCoroutine) while it runs: walk by
  // index over the ones present now, each copied before it runs.
  const size_t count = m_Coroutines.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string function = m_Coroutines[i].m_sFunction;
    const int reference = m_Coroutines[i].m_iReference;
    const int top = lua_gettop(L);
    bool failed = false;
    std::string error;
    // Protected as a whole: the unit's global is read through whatever
    // metatable the scripts gave the globals.
    auto body = [&](lua_State *S) {
      const int base = lua_gettop(S);
      // Sets up the call resume(thread, unit script value).
      lua_rawgeti(S, LUA_REGISTRYINDEX, m_pManager->GetResumeReference());
      lua_rawgeti(S, LUA_REGISTRYINDEX, reference);
      // -1 means the unit's global has not been looked up yet; it is cached in the registry on the
      // first resume and reused after that.
      if (m_iScriptReference == -1) {
        lua_getglobal(S, m_sName.c_str());
        lua_pushvalue(S, -1);
        m_iScriptReference = luaL_ref(S, LUA_REGISTRYINDEX);
      } else {
        lua_rawgeti(S, LUA_REGISTRYINDEX, m_iScriptReference);
      }
      int at = 0;
      // A raised error leaves its text on top. A resume that returns exactly two values, the first
      // being false, reports the second value.
      if (lua_pcall(S, 2, LUA_MULTRET, 0) != 0)
        at = -1;
      else if (lua_gettop(S) - base == 2 && lua_isboolean(S, base + 1) && !lua_toboolean(S, base + 1))
        at = base + 2;
      failed = at != 0;
      if (failed) error = LuaErrorText(S, at);
    };
    std::string failure;
    // A failure outside the inner call marks the whole Lua state as failed; a script error goes
    // only to this coroutine's reporter, which is looked up by index again because the vector may
    // have grown.
    if (!LuaProtected(L, 0, body, &failure))
      LuaSetStateFailure(L, FormatString("unit %s: %s", m_sName.c_str(), failure.c_str()));
    else if (failed)
      m_Coroutines[i].m_Errors.Report(
          error, FormatString("Error while updating units (coroutine %s).\nLUA: %s\n", function.c_str(),
                              CutLuaErrorText(error).c_str()));
    // The stack is restored after each coroutine.
    lua_settop(L, top);
  }
}
