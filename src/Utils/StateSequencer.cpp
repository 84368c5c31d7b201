/*
 * Cycles through named states in order. Each state is held for its time, then blended into the
 * next over m_fTransitionTime, and every handler is told of state entries and of transition
 * progress. Update must be called repeatedly and does nothing with fewer than two states; its
 * first call picks state 0 or 1 at random. Tuning links write directly into the hold times and the
 * transition time.
 */
#include "Engine/Utils/StateSequencer.h"

#include "Engine/Utils/Random.h"

#include <algorithm>

// A new state holds for 10 until tuning sets another value.
void CStateSequencer::AddState(const std::string &name) { m_States.push_back({name, 10.0f}); }

void CStateSequencer::AddHandler(CHandler *handler) { m_Handlers.push_back(handler); }

void CStateSequencer::RegisterTuning(TuningControl &tuning, const std::string &prefix) {
  std::string base = prefix;
  if (!base.empty() && base.back() != '.') base += '.';

  tuning.AddParameterLink(
      base + "TransitionTime", [this](float value) { m_fTransitionTime = value; }, &m_LinkOwner);
  for (size_t i = 0; i < m_States.size(); ++i) {
    std::string name = base + "States." + m_States[i].m_sName + ".Time";
    tuning.GetValue(name, 20.0f);
    // The lambda captures the index i, so states must not be reordered after registration.
    tuning.AddParameterLink(
        name, [this, i](float value) { m_States[i].m_fTime = value; }, &m_LinkOwner);
  }
}

void CStateSequencer::Update() {
  if (m_States.size() < 2) return;
  const int count = static_cast<int>(m_States.size());

  if (m_iCurrentState < 0) {
    // The first hold is measured from construction and lasts half as long.
    m_iCurrentState = FrostmereRand() % 2;
    for (CHandler *handler : m_Handlers) handler->OnStateEntered(m_iCurrentState);
    m_fHoldLimit = m_States[m_iCurrentState].m_fTime * 0.5f;
    return;
  }

  // The timer is reset to 0 at the start of every transition and on every state entry.
  const double time = m_Timer.GetTime();
  if (!m_bInTransition) {
    if (time >= m_fHoldLimit) {
      m_bInTransition = true;
      m_Timer.SetTime(0.0f);
    }
    return;
  }

  const int next = (m_iCurrentState + 1) % count;
  if (time >= m_fTransitionTime) {
    m_bInTransition = false;
    m_Timer.SetTime(0.0f);
    m_fHoldLimit = m_States[next].m_fTime;
    m_iCurrentState = next;
    for (CHandler *handler : m_Handlers) handler->OnStateEntered(next);
  } else {
    // Example: 0.5 into a 2.0 transition gives a progress of 0.25 toward next.
    const float progress = static_cast<float>(std::min(1.0, time / m_fTransitionTime));
    for (CHandler *handler : m_Handlers) handler->OnTransition(m_iCurrentState, next, progress);
  }
}

void CStateValue::OnTransition(int from, int to, float progress) {
  if (!m_Callback) return;
  // Linear blend of the two states' values; m_Values needs an entry for every state index.
  m_Callback((1.0f - progress) * m_Values[from] + progress * m_Values[to]);
}
