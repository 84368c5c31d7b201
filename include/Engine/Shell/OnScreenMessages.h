#pragma once
// Short texts that appear on screen for a while, fade in and out and carry a
// dark drop shadow; drawn every frame by the shell into its text batch.
#include <d3dx9.h>

#include <string>
#include <vector>

#include "Engine/Utils/Timer.h"

class CachedText;

class OnScreenMessages {
 public:
  struct TMessage {
    std::string strText;
    float fX, fY;
    D3DXCOLOR Color;
    float fScale;
    float fDelay;
    float fDuration;
  };
  struct TEntry {
    std::string strText;
    float fStartTime;
    float fDuration;
    float fX, fY;
    D3DXCOLOR Color;
    float fScale;
    int nCurrentAlpha;
  };

  explicit OnScreenMessages(CTimer *parent = GetGlobalRealTimer());

  void Add(const TMessage &message);
  // Expires old messages and queues the visible ones (shadow, then text).
  void Draw(CachedText &text);

  float m_fFadeInTime = 0.25f;
  float m_fFadeOutTime = 0.25f;
  float m_fShadowOffsetX = 0.8f;
  float m_fShadowOffsetY = 0.9f;
  CLocalTimer m_Timer;
  std::vector<TEntry> m_Messages;
};

OnScreenMessages &GetOnScreenMessages();
