#pragma once
// The process-wide DirectInput holder, created on first use.
#include <dinput.h>

struct TDirectInputMouse {
  // The system mouse; null when DirectInput or the device could not be made.
  IDirectInputDevice8A *m_pMouse = nullptr;
  IDirectInput8A *m_pDirectInput = nullptr;
};

TDirectInputMouse *GetDirectInputMouse();
