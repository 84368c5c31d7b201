#pragma once
// Cycles for ever through a ring of named states: holds each for its hold
// time, then blends into the next over the transition time. Handlers are
// told when a state is entered and how far a transition has gone. Hold and
// transition times can be bound to tuning values.
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

class CStateSequencer {
 public:
  class CHandler {
   public:
    virtual void OnStateEntered(int state) = 0;
    virtual void OnTransition(int from, int to, float progress) = 0;
    virtual ~CHandler() = default;
  };

  struct TState {
    std::string m_sName;
    float m_fTime;
  };

  void AddState(const std::string &name);
  // Not owned; must outlive the sequencer's updates.
  void AddHandler(CHandler *handler);
  // Binds "<prefix>.TransitionTime" and "<prefix>.States.<name>.Time" (20 s
  // when new) of every state added so far. An empty prefix binds the bare
  // names.
  void RegisterTuning(TuningControl &tuning, const std::string &prefix);
  // Once per frame. Does nothing until two states exist.
  void Update();

  int GetCurrentState() const { return m_iCurrentState; }
  bool IsInTransition() const { return m_bInTransition; }
  const std::vector<TState> &GetStates() const { return m_States; }
  float GetTransitionTime() const { return m_fTransitionTime; }

 private:
  int m_iCurrentState = -1;
  std::vector<TState> m_States;
  bool m_bInTransition = false;
  CLocalTimer m_Timer{1.0f, 0.0f, GetGlobalRealTimer()};
  float m_fHoldLimit = 0.0f;
  float m_fTransitionTime = 0.0f;
  std::list<CHandler *> m_Handlers;
  // The tuning links stop calling into the sequencer once it is gone.
  TuningControl::CLinkOwner m_LinkOwner;
};

// Blends one float between per-state values and passes it to a callback.
class CStateValue : public CStateSequencer::CHandler {
 public:
  void SetStateValue(int state, float value) { m_Values[state] = value; }
  void SetCallback(const std::function<void(float)> &callback) { m_Callback = callback; }

  void OnStateEntered(int) override {}
  void OnTransition(int from, int to, float progress) override;

 private:
  std::map<int, float> m_Values;
  std::function<void(float)> m_Callback;
};
