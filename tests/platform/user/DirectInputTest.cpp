// DirectInput 8's system mouse as the engine drives it, without a display.
#include <gtest/gtest.h>

#include <dinput.h>

#include "UserTestSupport.h"

#include <cstring>

namespace {

// Creates an IDirectInput8A for version 0x0800 and returns null on any failure, for the tests that
// need a working interface. The tests walk the system mouse through DirectInput's order of calls:
// CreateDevice with GUID_SysMouse, SetCooperativeLevel, SetDataFormat with c_dfDIMouse, Acquire,
// GetDeviceState and Unacquire. They check the error each step returns when taken out of order.
// Without a display the mouse never moves, so an acquired device reports zero axes and no buttons,
// and hiding the window stands in for losing the foreground.
IDirectInput8A *CreateInput() {
  void *out = nullptr;
  if (FAILED(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, &out, nullptr)))
    return nullptr;
  return static_cast<IDirectInput8A *>(out);
}

TEST(DirectInput, CreationChecksVersionInterfaceAndAggregation) {
  // The out pointer starts non-null so the test can see that a failed creation writes nullptr to
  // it.
  void *out = reinterpret_cast<void *>(1);
  // Version 0x0700 is refused as too old and 0x0900 as a beta.
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr),
            DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0900, IID_IDirectInput8A, &out, nullptr),
            DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IUnknown, &out, nullptr), DIERR_NOINTERFACE);
  int outer = 0;
  // Any non-null outer unknown is refused, since the object cannot be aggregated.
  EXPECT_EQ(
      DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, reinterpret_cast<LPUNKNOWN>(&outer)),
      DIERR_NOAGGREGATION);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, nullptr, nullptr), DIERR_INVALIDPARAM);

  IDirectInput8A *input = CreateInput();
  ASSERT_NE(input, nullptr);
  // The device pointer starts non-null so the test can see that a failed CreateDevice clears it.
  IDirectInputDevice8A *device = reinterpret_cast<IDirectInputDevice8A *>(1);
  EXPECT_EQ(input->CreateDevice(IID_IUnknown, &device, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(device, nullptr);
  ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &device, nullptr), DI_OK);
  void *same = nullptr;
  EXPECT_EQ(device->QueryInterface(IID_IDirectInputDevice8A, &same), S_OK);
  EXPECT_EQ(same, device);
  // QueryInterface added one reference, so the two Release calls count down from 2 to 1 and then
  // to 0.
  EXPECT_EQ(device->Release(), 1u);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(input->Release(), 0u);
}

TEST(DirectInput, MouseStateFollowsTheAcquireContract) {
  IDirectInput8A *input = CreateInput();
  ASSERT_NE(input, nullptr);
  IDirectInputDevice8A *mouse = nullptr;
  ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  DIMOUSESTATE state;
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
  // Acquire is refused until a data format has been set.
  EXPECT_EQ(mouse->Acquire(), DIERR_INVALIDPARAM) << "no data format yet";
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  EXPECT_EQ(c_dfDIMouse.dwDataSize, sizeof(DIMOUSESTATE));
  EXPECT_EQ(sizeof(DIMOUSESTATE), 16u);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  EXPECT_EQ(mouse->Acquire(), DI_NOEFFECT);
  // The data format is locked while the device is acquired.
  EXPECT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DIERR_ACQUIRED);
  // Filling the state with 0x55 shows that the zeros read back were written by GetDeviceState.
  std::memset(&state, 0x55, sizeof(state));
  ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  EXPECT_EQ(state.lX, 0);
  EXPECT_EQ(state.lY, 0);
  EXPECT_EQ(state.lZ, 0);
  for (BYTE b : state.rgbButtons) EXPECT_EQ(b, 0);
  // A size of 12 does not match the 16 bytes of the data format.
  EXPECT_EQ(mouse->GetDeviceState(12, &state), DIERR_INVALIDPARAM);
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), nullptr), DIERR_INVALIDPARAM);
  // Poll reports no effect because the mouse needs no polling.
  EXPECT_EQ(mouse->Poll(), DI_NOEFFECT);
  EXPECT_EQ(mouse->Unacquire(), DI_OK);
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
  mouse->Release();
  input->Release();
}

using DirectInputWindowTest = WindowTest;

TEST_F(DirectInputWindowTest, CooperativeLevelsAndForegroundLoss) {
  IDirectInput8A *input = CreateInput();
  IDirectInputDevice8A *mouse = nullptr;
  ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  HWND w = MakeTestWindow(WS_POPUP | WS_VISIBLE);
  HWND child = MakeTestWindow(WS_CHILD, 0, 0, 1, 1, w);
  // Exclusive together with nonexclusive is contradictory, and nonexclusive alone names neither
  // foreground nor background.
  EXPECT_EQ(mouse->SetCooperativeLevel(w, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
            DIERR_INVALIDPARAM);
  EXPECT_EQ(mouse->SetCooperativeLevel(w, DISCL_NONEXCLUSIVE), DIERR_INVALIDPARAM);
  // Exclusive background access is unsupported for the mouse.
  EXPECT_EQ(mouse->SetCooperativeLevel(w, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DIERR_UNSUPPORTED);
  // A child window is refused with E_HANDLE; the cooperative level needs a top-level window.
  EXPECT_EQ(mouse->SetCooperativeLevel(child, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), E_HANDLE);
  ASSERT_EQ(mouse->SetCooperativeLevel(w, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  DIMOUSESTATE state;
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  // Hiding the window loses the foreground. The next read reports the loss once, after which the
  // device is unacquired, and reacquiring fails while the window is not in front.
  ShowWindow(w, SW_HIDE);
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DIERR_INPUTLOST);
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
  EXPECT_EQ(mouse->Acquire(), DIERR_OTHERAPPHASPRIO);
  mouse->Release();
  input->Release();
}

}  // namespace
