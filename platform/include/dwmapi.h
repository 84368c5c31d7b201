#pragma once
// Desktop composition. On X11 the desktop is composited while a compositing
// manager owns the screen's "_NET_WM_CM_S<n>" selection; a change of that
// owner reaches every top-level window as WM_DWMCOMPOSITIONCHANGED.
#include "win32/types.h"

// S_OK with *pfEnabled TRUE while a compositing manager runs, FALSE without
// one or without an X11 display; E_INVALIDARG for a null pointer.
HRESULT WINAPI DwmIsCompositionEnabled(BOOL *pfEnabled);
