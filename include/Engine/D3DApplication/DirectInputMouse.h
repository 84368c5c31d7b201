#pragma once
// The process-wide DirectInput system mouse, created on first use, with the
// movement summed over its readings.
#include <dinput.h>

struct TDirectInputMouse {
  // The system mouse; null when DirectInput or the device could not be made.
  IDirectInputDevice8A *m_pMouse = nullptr;
  IDirectInput8A *m_pDirectInput = nullptr;
  // Sums of x, y and wheel movement; the fourth stays 0.
  LONG m_Totals[4] = {0, 0, 0, 0};

  // Reads the device and adds its movement to the totals; the totals.
  const LONG *Poll();
  // The device's state, or E_FAIL without a device.
  HRESULT GetState(DIMOUSESTATE *state);
};

TDirectInputMouse *GetDirectInputMouse();
// Replaces the process-wide record; the old device is released.
void SetDirectInputMouse(TDirectInputMouse *mouse);
