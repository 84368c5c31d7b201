/*
 * Keeps one shared mouse object, created on first request: it builds a DirectInput8 interface,
 * asks it for the system mouse and sets the standard mouse data format. Poll adds each reading's
 * relative X, Y and wheel motion to running totals, and GetState returns a raw reading.
 * SetDirectInputMouse swaps in another object and releases the old one's device.
 */
#include "Engine/D3DApplication/DirectInputMouse.h"

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/Utils/Log.h"

namespace {

TDirectInputMouse *g_pMouse = nullptr;

}  // namespace

TDirectInputMouse *GetDirectInputMouse() {
  if (g_pMouse) return g_pMouse;
  g_pMouse = new TDirectInputMouse();
  void *directInput = nullptr;
  HRESULT hr = DirectInput8Create(GetD3DAppInstanceHandle(), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                  &directInput, nullptr);
  if (FAILED(hr) || !directInput) {
    LogPrintf(GlobalLog, "Failed to create DirectInput8\n");
    // On failure the object is still returned with no device, so Poll leaves its totals unchanged
    // and GetState returns E_FAIL.
    return g_pMouse;
  }
  g_pMouse->m_pDirectInput = static_cast<IDirectInput8A *>(directInput);
  if (FAILED(g_pMouse->m_pDirectInput->CreateDevice(GUID_SysMouse, &g_pMouse->m_pMouse, nullptr)))
    g_pMouse->m_pMouse = nullptr;
  if (g_pMouse->m_pMouse) g_pMouse->m_pMouse->SetDataFormat(&c_dfDIMouse);
  return g_pMouse;
}

void SetDirectInputMouse(TDirectInputMouse *mouse) {
  if (g_pMouse == mouse) return;
  if (g_pMouse && g_pMouse->m_pMouse) g_pMouse->m_pMouse->Release();
  g_pMouse = mouse;
}

const LONG *TDirectInputMouse::Poll() {
  DIMOUSESTATE state;
  if (m_pMouse && SUCCEEDED(m_pMouse->GetDeviceState(sizeof(state), &state))) {
    // Readings are relative motion, so summing gives movement since start; moves of 3 then -1 add
    // 2 to m_Totals[0].
    m_Totals[0] += state.lX;
    m_Totals[1] += state.lY;
    m_Totals[2] += state.lZ;
  }
  return m_Totals;
}

HRESULT TDirectInputMouse::GetState(DIMOUSESTATE *state) {
  if (!m_pMouse || !state) return E_FAIL;
  return m_pMouse->GetDeviceState(sizeof(*state), state);
}
