/*
 * Queues timed text messages and draws them with a fade in and out. Add turns each delay into an
 * absolute start time on the owned timer. Each Draw first drops expired entries, then draws the
 * live ones as a black copy plus a colored copy shifted by the shadow offsets. GetOnScreenMessages
 * hands out one shared instance.
 */
#include "Engine/Shell/OnScreenMessages.h"

#include "Engine/Graphics/CachedText.h"

OnScreenMessages::OnScreenMessages(CTimer *parent) : m_Timer(1.0f, 0.0f, parent) {}

void OnScreenMessages::Add(const TMessage &message) {
  TEntry entry;
  entry.strText = message.strText;
  // Example: with the timer at 10 s and a delay of 2 s, the message starts at 12 s.
  entry.fStartTime = static_cast<float>(m_Timer.GetTime() + static_cast<double>(message.fDelay));
  entry.fDuration = message.fDuration;
  entry.fX = message.fX;
  entry.fY = message.fY;
  entry.Color = message.Color;
  entry.fScale = message.fScale;
  entry.nCurrentAlpha = 0;
  m_Messages.push_back(entry);
}

void OnScreenMessages::Draw(CachedText &text) {
  for (size_t i = 0; i < m_Messages.size();) {
    if (m_Timer.GetTime() - m_Messages[i].fStartTime > m_Messages[i].fDuration)
      m_Messages.erase(m_Messages.begin() + i);
    else
      ++i;
  }
  for (TEntry &entry : m_Messages) {
    float t = static_cast<float>(m_Timer.GetTime() - entry.fStartTime);
    if (t <= 0.0f || t >= entry.fDuration) continue;
    float alpha = entry.Color.a;
    // Example: with a fade-in of 0.5 s, at t = 0.25 s the text gets half the color's alpha.
    if (t < m_fFadeInTime) alpha = t / m_fFadeInTime * alpha;
    if (t > entry.fDuration - m_fFadeOutTime) alpha = alpha * (entry.fDuration - t) / m_fFadeOutTime;
    entry.nCurrentAlpha = static_cast<int>(alpha * 255.0f);
    text.AddText(entry.strText, entry.fX, entry.fY, 0.0f, 0.0f, 0.0f, alpha, entry.fScale);
    text.AddText(entry.strText, entry.fX - m_fShadowOffsetX, entry.fY - m_fShadowOffsetY, entry.Color.r,
                 entry.Color.g, entry.Color.b, alpha, entry.fScale);
  }
}

OnScreenMessages &GetOnScreenMessages() {
  // Created on the first call and never deleted.
  static OnScreenMessages *messages = new OnScreenMessages;
  return *messages;
}
