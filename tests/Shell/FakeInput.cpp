/*
 * Loads Xlib and XTest at run time with dlopen and dlsym, keeping the functions as member
 * pointers; Open must succeed before Move or Key, which call through those pointers on the display
 * it opened, and the destructor closes that display.
 */
#include "FakeInput.h"

#include <dlfcn.h>

FakeInput::~FakeInput() {
  if (m_pDisplay) m_CloseDisplay(m_pDisplay);
}

bool FakeInput::Open(const std::string &display) {
  void *x11 = dlopen("libX11.so.6", RTLD_NOW);
  void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
  if (!x11 || !xtst) return false;
  m_OpenDisplay = reinterpret_cast<decltype(m_OpenDisplay)>(dlsym(x11, "XOpenDisplay"));
  m_CloseDisplay = reinterpret_cast<decltype(m_CloseDisplay)>(dlsym(x11, "XCloseDisplay"));
  m_KeysymToKeycode = reinterpret_cast<decltype(m_KeysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
  m_Flush = reinterpret_cast<decltype(m_Flush)>(dlsym(x11, "XFlush"));
  m_FakeKey = reinterpret_cast<decltype(m_FakeKey)>(dlsym(xtst, "XTestFakeKeyEvent"));
  m_FakeMotion = reinterpret_cast<decltype(m_FakeMotion)>(dlsym(xtst, "XTestFakeMotionEvent"));
  // All six functions must resolve; on any failure m_pDisplay stays null, so the destructor closes
  // nothing.
  if (!m_OpenDisplay || !m_CloseDisplay || !m_KeysymToKeycode || !m_Flush || !m_FakeKey || !m_FakeMotion)
    return false;
  m_pDisplay = m_OpenDisplay(display.c_str());
  return m_pDisplay != nullptr;
}

void FakeInput::Move(int x, int y) {
  // Screen -1 means the display's current screen; XFlush sends the buffered request at once.
  m_FakeMotion(m_pDisplay, -1, x, y, 0);
  m_Flush(m_pDisplay);
}

void FakeInput::Key(unsigned long keysym, unsigned long modifier) {
  // A `modifier` of 0 gives `held` 0, so no modifier is pressed.
  unsigned held = modifier ? m_KeysymToKeycode(m_pDisplay, modifier) : 0;
  unsigned code = m_KeysymToKeycode(m_pDisplay, keysym);
  // Modifier down, key down, key up, modifier up, so the key is seen with the modifier held.
  if (held) m_FakeKey(m_pDisplay, held, 1, 0);
  m_FakeKey(m_pDisplay, code, 1, 0);
  m_FakeKey(m_pDisplay, code, 0, 0);
  if (held) m_FakeKey(m_pDisplay, held, 0, 0);
  m_Flush(m_pDisplay);
}
