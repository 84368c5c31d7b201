// The wallpaper's layer-shell surface on a Wayland compositor (see
// platform/layer_surface.h), drawn with a desktop OpenGL context of its own
// through EGL. The client code of the layer shell is generated at build time
// from platform/protocols.
#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <poll.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <platform/diagnostics.h>
#include <platform/layer_surface.h>
#include <platform/window.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

struct PlatformLayerSurface {
  wl_display *display = nullptr;
  wl_registry *registry = nullptr;
  wl_compositor *compositor = nullptr;
  zwlr_layer_shell_v1 *shell = nullptr;
  wl_surface *surface = nullptr;
  zwlr_layer_surface_v1 *layer = nullptr;
  wl_egl_window *window = nullptr;
  EGLDisplay egl = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface eglSurface = EGL_NO_SURFACE;
  int width = 0, height = 0;
  bool configured = false;
  bool closed = false;
  bool visible = true;
};

namespace {

void OnGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
  auto *s = static_cast<PlatformLayerSurface *>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !s->compositor)
    s->compositor = static_cast<wl_compositor *>(
        wl_registry_bind(registry, name, &wl_compositor_interface, version < 4 ? version : 4));
  else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !s->shell)
    s->shell = static_cast<zwlr_layer_shell_v1 *>(
        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
}

void OnGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnConfigure(void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t width, uint32_t height) {
  auto *s = static_cast<PlatformLayerSurface *>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  if (width && height) {
    s->width = static_cast<int>(width);
    s->height = static_cast<int>(height);
    if (s->window) wl_egl_window_resize(s->window, s->width, s->height, 0, 0);
  }
  s->configured = true;
}

void OnClosed(void *data, zwlr_layer_surface_v1 *) {
  static_cast<PlatformLayerSurface *>(data)->closed = true;
}

const zwlr_layer_surface_v1_listener kLayerListener = {OnConfigure, OnClosed};

// Connects and lists the globals; null without a compositor.
PlatformLayerSurface *Connect() {
  wl_display *display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  auto *s = new PlatformLayerSurface();
  s->display = display;
  s->registry = wl_display_get_registry(display);
  wl_registry_add_listener(s->registry, &kRegistryListener, s);
  wl_display_roundtrip(display);
  return s;
}

// Handles what the compositor sent, without waiting for more.
void DispatchWaiting(wl_display *display) {
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  wl_display_flush(display);
  pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
  if (poll(&fd, 1, 0) > 0)
    wl_display_read_events(display);
  else
    wl_display_cancel_read(display);
  wl_display_dispatch_pending(display);
}

// Waits for the compositor's configure (a few round trips at most).
bool WaitConfigured(PlatformLayerSurface *s) {
  for (int i = 0; i < 8 && !s->configured && !s->closed; ++i)
    if (wl_display_roundtrip(s->display) < 0) return false;
  return s->configured && !s->closed;
}

// On the bottom layer: directly above the background layer, below every
// window. A compositor keeps the first background-layer surface on top of
// later ones, so a background client started with the session (sway's
// "output * bg" runs swaybg) would hide ours there.
void MakeLayer(PlatformLayerSurface *s) {
  s->layer = zwlr_layer_shell_v1_get_layer_surface(s->shell, s->surface, nullptr,
                                                   ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM, "wallpaper");
  zwlr_layer_surface_v1_add_listener(s->layer, &kLayerListener, s);
  zwlr_layer_surface_v1_set_anchor(
      s->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                    ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_size(s->layer, 0, 0);
  zwlr_layer_surface_v1_set_exclusive_zone(s->layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(s->layer,
                                                   ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  wl_surface_commit(s->surface);
}

// The device's context is current again on this thread after our frame: an
// EGL one as it was, a GLX one (XWayland windows) through SDL, which must be
// told to bind it anew.
class CKeepCurrentContext {
 public:
  CKeepCurrentContext()
      : m_display(eglGetCurrentDisplay()),
        m_draw(eglGetCurrentSurface(EGL_DRAW)),
        m_read(eglGetCurrentSurface(EGL_READ)),
        m_context(eglGetCurrentContext()),
        m_sdlWindow(SDL_GL_GetCurrentWindow()),
        m_sdlContext(SDL_GL_GetCurrentContext()) {}
  ~CKeepCurrentContext() {
    if (m_display != EGL_NO_DISPLAY) {
      eglMakeCurrent(m_display, m_draw, m_read, m_context);
    } else if (m_sdlContext) {
      SDL_GL_MakeCurrent(m_sdlWindow, nullptr);
      SDL_GL_MakeCurrent(m_sdlWindow, m_sdlContext);
    }
  }

 private:
  EGLDisplay m_display;
  EGLSurface m_draw, m_read;
  EGLContext m_context;
  SDL_Window *m_sdlWindow;
  SDL_GLContext m_sdlContext;
};

bool CreateEgl(PlatformLayerSurface *s) {
  s->egl = epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_wayland")
               ? eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_EXT, s->display, nullptr)
               : eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(s->display));
  if (s->egl == EGL_NO_DISPLAY || !eglInitialize(s->egl, nullptr, nullptr)) {
    PlatformLogf("Layer surface: no EGL display on the Wayland connection (0x%x)", eglGetError());
    return false;
  }
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                  EGL_WINDOW_BIT,
                                  EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_BIT,
                                  EGL_RED_SIZE,
                                  8,
                                  EGL_GREEN_SIZE,
                                  8,
                                  EGL_BLUE_SIZE,
                                  8,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(s->egl, configAttribs, &config, 1, &count) ||
      count < 1) {
    PlatformLogf("Layer surface: no EGL configuration for an OpenGL window (0x%x)", eglGetError());
    return false;
  }
  s->context = eglCreateContext(s->egl, config, EGL_NO_CONTEXT, nullptr);
  s->window = wl_egl_window_create(s->surface, s->width, s->height);
  if (s->context != EGL_NO_CONTEXT && s->window)
    s->eglSurface =
        eglCreateWindowSurface(s->egl, config, reinterpret_cast<EGLNativeWindowType>(s->window), nullptr);
  if (s->eglSurface == EGL_NO_SURFACE) {
    PlatformLogf("Layer surface: the EGL context or window surface could not be made (0x%x)", eglGetError());
    return false;
  }
  CKeepCurrentContext keep;
  if (!eglMakeCurrent(s->egl, s->eglSurface, s->eglSurface, s->context)) return false;
  // Frames are paced by the program: a swap never waits for the compositor.
  eglSwapInterval(s->egl, 0);
  return true;
}

void Destroy(PlatformLayerSurface *s) {
  if (s->egl != EGL_NO_DISPLAY) {
    if (eglGetCurrentContext() == s->context)
      eglMakeCurrent(s->egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (s->eglSurface != EGL_NO_SURFACE) eglDestroySurface(s->egl, s->eglSurface);
    if (s->context != EGL_NO_CONTEXT) eglDestroyContext(s->egl, s->context);
    eglTerminate(s->egl);
  }
  if (s->window) wl_egl_window_destroy(s->window);
  if (s->layer) zwlr_layer_surface_v1_destroy(s->layer);
  if (s->surface) wl_surface_destroy(s->surface);
  if (s->shell) zwlr_layer_shell_v1_destroy(s->shell);
  if (s->compositor) wl_compositor_destroy(s->compositor);
  if (s->registry) wl_registry_destroy(s->registry);
  if (s->display) {
    wl_display_flush(s->display);
    wl_display_disconnect(s->display);
  }
  delete s;
}

// A Wayland session, whether the program's windows are Wayland's or
// XWayland's: the surface has a connection of its own.
bool IsWaylandSession() {
  const char *name = std::getenv("WAYLAND_DISPLAY");
  return name && *name && PlatformHasDisplay();
}

}  // namespace

bool PlatformHasLayerShell() {
  if (!IsWaylandSession()) return false;
  PlatformLayerSurface *s = Connect();
  if (!s) return false;
  bool has = s->shell != nullptr;
  if (!has)
    PlatformLogf("Desktop: this Wayland compositor offers no layer shell (%s)",
                 zwlr_layer_shell_v1_interface.name);
  Destroy(s);
  return has;
}

PlatformLayerSurface *PlatformOpenLayerSurface(int &width, int &height) {
  PlatformLayerSurface *s = IsWaylandSession() ? Connect() : nullptr;
  if (!s) {
    PlatformLogf("Layer surface: there is no Wayland compositor");
    return nullptr;
  }
  if (!s->compositor || !s->shell) {
    PlatformLogf("Layer surface: the compositor offers no %s", s->shell ? "wl_compositor" : "layer shell");
    Destroy(s);
    return nullptr;
  }
  s->surface = wl_compositor_create_surface(s->compositor);
  MakeLayer(s);
  if (!WaitConfigured(s) || s->width <= 0 || s->height <= 0) {
    PlatformLogf("Layer surface: the compositor did not configure the surface");
    Destroy(s);
    return nullptr;
  }
  if (!CreateEgl(s)) {
    Destroy(s);
    return nullptr;
  }
  width = s->width;
  height = s->height;
  PlatformLogf("Layer surface: %dx%d, below every window", width, height);
  return s;
}

bool PlatformPresentLayerSurface(PlatformLayerSurface *s, const void *pixels, int width, int height,
                                 int pitch) {
  if (!s || !pixels || width <= 0 || height <= 0 || pitch < width * 4) return false;
  DispatchWaiting(s->display);
  if (s->closed || !s->visible || !s->configured) return false;
  CKeepCurrentContext keep;
  if (!eglMakeCurrent(s->egl, s->eglSurface, s->eglSurface, s->context)) return false;
  glViewport(0, 0, s->width, s->height);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / 4);
  // Rows top first: drawn downwards from the top left corner.
  glWindowPos2i(0, s->height);
  glPixelZoom(static_cast<float>(s->width) / width, -static_cast<float>(s->height) / height);
  glDrawPixels(width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  bool shown = eglSwapBuffers(s->egl, s->eglSurface) == EGL_TRUE;
  wl_display_flush(s->display);
  return shown;
}

void PlatformShowLayerSurface(PlatformLayerSurface *s, bool visible) {
  if (!s || visible == s->visible || s->closed) return;
  s->visible = visible;
  if (!visible) {
    // A null buffer unmaps the surface: the compositor's background shows.
    wl_surface_attach(s->surface, nullptr, 0, 0);
    wl_surface_commit(s->surface);
    s->configured = false;
    wl_display_flush(s->display);
    return;
  }
  // Mapped again by a commit without a buffer and the configure it brings.
  wl_surface_commit(s->surface);
  WaitConfigured(s);
}

void PlatformCloseLayerSurface(PlatformLayerSurface *s) {
  if (s) Destroy(s);
}
