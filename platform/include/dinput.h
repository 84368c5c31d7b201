/*
 * Declares the DirectInput 8 subset for the system mouse: result codes, flags, data-format
 * records, the mouse state and two COM interfaces. DirectInput8Create yields the root, and its
 * CreateDevice makes the mouse device. That device is given c_dfDIMouse through SetDataFormat, a
 * cooperative level and Acquire before GetDeviceState fills a DIMOUSESTATE. Both interfaces hide
 * their destructors, so objects end through Release.
 */
#pragma once
// DirectInput 8: the system mouse, in relative-axis mode. Movement comes from
// the display's mouse events collected by the message loop; without a
// display every reading is 0.
#include <windows.h>

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif

DECLARE_GUID(IID_IDirectInput8A);
DECLARE_GUID(IID_IDirectInputDevice8A);
DECLARE_GUID(GUID_SysMouse);
DECLARE_GUID(GUID_XAxis);
DECLARE_GUID(GUID_YAxis);
DECLARE_GUID(GUID_ZAxis);
DECLARE_GUID(GUID_Button);

// Results.
#define DI_OK S_OK
// DI_NOEFFECT is S_FALSE, a success code: SUCCEEDED accepts it, but a test for == DI_OK does not.
#define DI_NOEFFECT S_FALSE
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_OTHERAPPHASPRIO E_ACCESSDENIED
// These share values with other COM errors, e.g. DIERR_DEVICENOTREG equals REGDB_E_CLASSNOTREG, so
// a code alone does not tell which API returned it.
#define DIERR_NOAGGREGATION ((HRESULT)0x80040110L)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154L)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000CL)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015L)
#define DIERR_INPUTLOST ((HRESULT)0x8007001EL)
#define DIERR_ACQUIRED ((HRESULT)0x800700AAL)
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047EL)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481L)

// Cooperative levels.
#define DISCL_EXCLUSIVE 0x00000001
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008
#define DISCL_NOWINKEY 0x00000010

// Data formats.
#define DIDF_ABSAXIS 0x00000001
#define DIDF_RELAXIS 0x00000002
#define DIDFT_RELAXIS 0x00000001
#define DIDFT_ABSAXIS 0x00000002
#define DIDFT_AXIS 0x00000003
#define DIDFT_PSHBUTTON 0x00000004
#define DIDFT_TGLBUTTON 0x00000008
#define DIDFT_BUTTON 0x0000000C
#define DIDFT_ANYINSTANCE 0x00FFFF00
#define DIDFT_OPTIONAL 0x80000000

// One entry per object: dwOfs is the byte offset of its value in the state buffer, and dwType is
// its DIDFT_ kind.
typedef struct _DIOBJECTDATAFORMAT {
  const GUID *pguid;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
} DIOBJECTDATAFORMAT, *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT *LPCDIOBJECTDATAFORMAT;

// rgodf points to dwNumObjs entries, and dwDataSize is the size of the state buffer they fill.
typedef struct _DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  LPDIOBJECTDATAFORMAT rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT *LPCDIDATAFORMAT;

// The standard mouse format: X, Y and wheel, four buttons; 16 bytes.
typedef struct _DIMOUSESTATE {
  // X, Y and wheel take bytes 0 to 11, and the buttons take bytes 12 to 15.
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];
} DIMOUSESTATE, *LPDIMOUSESTATE;

extern const DIDATAFORMAT c_dfDIMouse;

struct IDirectInputDevice8A : public IUnknown {
  STDMETHOD(Acquire)() = 0;
  STDMETHOD(Unacquire)() = 0;
  // Relative movement since the previous reading (or since Acquire).
  STDMETHOD(GetDeviceState)(DWORD cbData, LPVOID lpvData) = 0;
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT lpdf) = 0;
  STDMETHOD(SetCooperativeLevel)(HWND hwnd, DWORD dwFlags) = 0;
  STDMETHOD(Poll)() = 0;

 protected:
  // Protected, so a delete through this type does not compile.
  ~IDirectInputDevice8A() = default;
};

struct IDirectInput8A : public IUnknown {
  // Only GUID_SysMouse is a device here.
  STDMETHOD(CreateDevice)
  (REFGUID rguid, IDirectInputDevice8A **lplpDirectInputDevice, LPUNKNOWN pUnkOuter) = 0;

 protected:
  ~IDirectInput8A() = default;
};

typedef IDirectInput8A *LPDIRECTINPUT8A;
typedef IDirectInputDevice8A *LPDIRECTINPUTDEVICE8A;
#define IDirectInput8 IDirectInput8A
#define IDirectInputDevice8 IDirectInputDevice8A
#define LPDIRECTINPUT8 LPDIRECTINPUT8A
#define LPDIRECTINPUTDEVICE8 LPDIRECTINPUTDEVICE8A
#define IID_IDirectInput8 IID_IDirectInput8A
#define IID_IDirectInputDevice8 IID_IDirectInputDevice8A

HRESULT WINAPI DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, LPVOID *ppvOut,
                                  LPUNKNOWN punkOuter);
