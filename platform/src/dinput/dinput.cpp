// DirectInput 8 over the window layer's mouse totals.
#include <dinput.h>
#include <platform/window.h>

#include <atomic>
#include <cstring>

// Presents the window layer's mouse totals to DirectInput 8 callers as a system mouse that reports
// relative motion. DirectInput8Create hands out a DirectInput object, whose CreateDevice makes a
// MouseDevice for the system mouse only. The device needs SetDataFormat before Acquire, and
// Acquire before GetDeviceState. Each state read reports the change in the totals since the
// previous read or the last Acquire. With a foreground cooperative level, losing the foreground
// window unacquires the device until the caller acquires it again.
DEFINE_GUID_VALUE(IID_IDirectInput8A, 0xBF798030, 0x483A, 0x4DA2, 0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97,
                  0x00);
DEFINE_GUID_VALUE(IID_IDirectInputDevice8A, 0x54D41081, 0xDC15, 0x4833, 0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3,
                  0x81, 0x79);
DEFINE_GUID_VALUE(GUID_SysMouse, 0x6F1D2B60, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID_VALUE(GUID_XAxis, 0xA36D02E0, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID_VALUE(GUID_YAxis, 0xA36D02E1, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID_VALUE(GUID_ZAxis, 0xA36D02E2, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID_VALUE(GUID_Button, 0xA36D02F0, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

namespace {

// Offsets follow DIMOUSESTATE's layout: three LONG axes at 0, 4 and 8, then four button bytes from
// 12; the wheel and the last two buttons are optional.
DIOBJECTDATAFORMAT g_mouseObjects[] = {
    {&GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, 8, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {&GUID_Button, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {&GUID_Button, 13, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {&GUID_Button, 14, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {&GUID_Button, 15, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};

// Shared IUnknown plumbing; the count starts at 1, so whoever creates an object owns that first
// reference.
template <class T>
class RefCounted : public T {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // The object deletes itself when the last reference goes; the destructor is protected so only
  // this path frees it.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;
  // The out pointer is cleared before the check so a failed query leaves null; success adds the
  // reference the caller now owns.
  HRESULT Query(REFIID riid, const IID &own, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != own) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<T *>(this);
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

class MouseDevice final : public RefCounted<IDirectInputDevice8A> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    return Query(riid, IID_IDirectInputDevice8A, ppv);
  }

  // Acquire records the current totals as the base, so motion made while unacquired is never
  // reported.
  HRESULT STDMETHODCALLTYPE Acquire() override {
    if (!m_formatSet) return DIERR_INVALIDPARAM;
    if (m_acquired) return DI_NOEFFECT;
    if (!InForeground()) return DIERR_OTHERAPPHASPRIO;
    m_acquired = true;
    m_base = PlatformGetMouseTotals();
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE Unacquire() override {
    if (!m_acquired) return DI_NOEFFECT;
    m_acquired = false;
    return DI_OK;
  }

  // Reads are relative: with totals x 100 at Acquire and 130 now, lX is 30 and the base moves to
  // 130, so an immediate second read gives 0. Buttons are copied as they stand, not as changes.
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD cbData, LPVOID lpvData) override {
    if (!lpvData || cbData != sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
    if (!m_acquired) return DIERR_NOTACQUIRED;
    // Losing the foreground drops the acquisition; the caller must Acquire again, which also
    // resets the base.
    if (!InForeground()) {
      m_acquired = false;
      return DIERR_INPUTLOST;
    }
    PlatformMouseTotals now = PlatformGetMouseTotals();
    DIMOUSESTATE state = {};
    state.lX = now.x - m_base.x;
    state.lY = now.y - m_base.y;
    state.lZ = now.wheel - m_base.wheel;
    std::memcpy(state.rgbButtons, now.buttons, sizeof(state.rgbButtons));
    m_base = now;
    std::memcpy(lpvData, &state, sizeof(state));
    return DI_OK;
  }

  // Only the two sizes are checked, which c_dfDIMouse's values meet; the object list is not read.
  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT lpdf) override {
    if (!lpdf || lpdf->dwSize != sizeof(DIDATAFORMAT) || lpdf->dwDataSize != sizeof(DIMOUSESTATE))
      return DIERR_INVALIDPARAM;
    if (m_acquired) return DIERR_ACQUIRED;
    m_formatSet = true;
    return DI_OK;
  }

  // Exactly one of exclusive and non-exclusive, and one of foreground and background, must be set.
  // Only the foreground choice is kept; a foreground or exclusive level needs a real top-level
  // window.
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD dwFlags) override {
    bool exclusive = dwFlags & DISCL_EXCLUSIVE, nonExclusive = dwFlags & DISCL_NONEXCLUSIVE;
    bool foreground = dwFlags & DISCL_FOREGROUND, background = dwFlags & DISCL_BACKGROUND;
    if (exclusive == nonExclusive || foreground == background) return DIERR_INVALIDPARAM;
    if (exclusive && background) return DIERR_UNSUPPORTED;
    if (foreground || exclusive) {
      if (!IsWindow(hwnd) || (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) return E_HANDLE;
    }
    m_window = hwnd;
    m_foreground = foreground;
    return DI_OK;
  }

  // Nothing needs polling, as GetDeviceState reads the totals when called.
  HRESULT STDMETHODCALLTYPE Poll() override { return m_acquired ? DI_NOEFFECT : DIERR_NOTACQUIRED; }

 private:
  // A background level counts as always in the foreground.
  bool InForeground() const { return !m_foreground || GetForegroundWindow() == m_window; }

  bool m_formatSet = false;
  bool m_acquired = false;
  bool m_foreground = false;  // the default level is non-exclusive, background
  HWND m_window = nullptr;
  PlatformMouseTotals m_base = {};
};

class DirectInput final : public RefCounted<IDirectInput8A> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    return Query(riid, IID_IDirectInput8A, ppv);
  }

  // Only the system mouse exists; the caller owns the new device's single reference.
  HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID rguid, IDirectInputDevice8A **device,
                                         LPUNKNOWN outer) override {
    if (!device) return DIERR_INVALIDPARAM;
    *device = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    if (rguid != GUID_SysMouse) return DIERR_DEVICENOTREG;
    *device = new MouseDevice();
    return DI_OK;
  }
};

}  // namespace

// Relative axes, matching the deltas GetDeviceState reports; the object count comes from the
// array, seven entries.
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT),
                                  sizeof(DIOBJECTDATAFORMAT),
                                  DIDF_RELAXIS,
                                  sizeof(DIMOUSESTATE),
                                  sizeof(g_mouseObjects) / sizeof(g_mouseObjects[0]),
                                  g_mouseObjects};

// The version must equal DIRECTINPUT_VERSION exactly: lower and higher values get their own
// errors. The instance handle is not used.
HRESULT WINAPI DirectInput8Create(HINSTANCE, DWORD dwVersion, REFIID riidltf, LPVOID *ppvOut,
                                  LPUNKNOWN punkOuter) {
  if (!ppvOut) return DIERR_INVALIDPARAM;
  *ppvOut = nullptr;
  if (punkOuter) return DIERR_NOAGGREGATION;
  if (dwVersion < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
  if (dwVersion > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
  if (riidltf != IID_IDirectInput8A) return DIERR_NOINTERFACE;
  *ppvOut = static_cast<IDirectInput8A *>(new DirectInput());
  return DI_OK;
}
