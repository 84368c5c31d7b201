// Desktop composition on X11: whether a compositing manager owns the screen's
// "_NET_WM_CM_S<n>" selection, asked on a connection of our own, and the
// broadcast of WM_DWMCOMPOSITIONCHANGED when that changes.
#include "user_internal.h"

#include <dwmapi.h>
#include <platform/window.h>

#include <cstdio>
#include <mutex>

// After the program's headers: Xlib defines None and Bool.
#include <X11/Xlib.h>

namespace {

std::mutex &CompositionMutex() {
  static std::mutex mutex;
  return mutex;
}

struct TCompositionQuery {
  bool tried = false;
  Display *display = nullptr;
  Atom selection = None;
};

// -1 without an X11 display, else whether a compositing manager runs.
int CompositionState() {
  std::lock_guard<std::mutex> lock(CompositionMutex());
  static TCompositionQuery query;
  if (!query.tried) {
    query.tried = true;
    if (PlatformHasDisplay()) query.display = XOpenDisplay(nullptr);
    if (query.display) {
      char name[32];
      std::snprintf(name, sizeof(name), "_NET_WM_CM_S%d", DefaultScreen(query.display));
      query.selection = XInternAtom(query.display, name, False);
    }
  }
  if (!query.display) return -1;
  return XGetSelectionOwner(query.display, query.selection) != None ? 1 : 0;
}

DWORD g_lastCompositionPoll = 0;
int g_lastComposition = -2;

}  // namespace

namespace user {

void PollComposition() {
  DWORD now = GetTickCount();
  if (g_lastCompositionPoll && now - g_lastCompositionPoll < 1000) return;
  g_lastCompositionPoll = now ? now : 1;
  int state = CompositionState();
  if (state < 0) return;
  if (g_lastComposition >= 0 && state != g_lastComposition)
    PostMessageA(HWND_BROADCAST, WM_DWMCOMPOSITIONCHANGED, 0, 0);
  g_lastComposition = state;
}

}  // namespace user

HRESULT WINAPI DwmIsCompositionEnabled(BOOL *pfEnabled) {
  if (!pfEnabled) return E_INVALIDARG;
  *pfEnabled = CompositionState() > 0 ? TRUE : FALSE;
  return S_OK;
}
