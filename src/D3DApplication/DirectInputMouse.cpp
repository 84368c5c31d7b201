#include "Engine/D3DApplication/DirectInputMouse.h"

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/Utils/Log.h"

TDirectInputMouse *GetDirectInputMouse() {
  static TDirectInputMouse *holder = nullptr;
  if (holder) return holder;
  holder = new TDirectInputMouse();
  void *directInput = nullptr;
  HRESULT hr = DirectInput8Create(GetD3DAppInstanceHandle(), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                  &directInput, nullptr);
  if (FAILED(hr) || !directInput) {
    LogPrintf(GlobalLog, "Failed to create DirectInput8\n");
    return holder;
  }
  holder->m_pDirectInput = static_cast<IDirectInput8A *>(directInput);
  if (FAILED(holder->m_pDirectInput->CreateDevice(GUID_SysMouse, &holder->m_pMouse, nullptr)))
    holder->m_pMouse = nullptr;
  return holder;
}
