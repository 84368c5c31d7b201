/*
 * Provides the recording window class that the window tests share. TestProc appends every message
 * to Recorded(), then lets g_testHandler answer it or passes it to DefWindowProcA. CleanUpWindows,
 * run before and after each WindowTest, destroys leftover test windows, drains the queue and
 * empties the record.
 */
#include <gtest/gtest.h>

#include "UserTestSupport.h"

#include <cstdlib>

// These tests run without a display unless a test asks for one in a child
// process (see XvfbTest.cpp), so no window appears on the desktop.
static const bool kHeadless = [] {
  // The last argument 0 keeps a value already in the environment; this runs during static
  // initialisation, before any test.
  setenv("FROSTMERE_HEADLESS", "1", 0);
  return true;
}();

// While empty, every message goes straight to DefWindowProcA.
std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT &)> g_testHandler;

std::vector<RecordedMessage> &Recorded() {
  static std::vector<RecordedMessage> messages;
  return messages;
}

std::vector<RecordedMessage> RecordedOf(UINT message) {
  std::vector<RecordedMessage> out;
  for (const RecordedMessage &m : Recorded())
    if (m.message == message) out.push_back(m);
  return out;
}

static LRESULT CALLBACK TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Recorded().push_back(RecordedMessage{hwnd, message, wParam, lParam});
  LRESULT result = 0;
  // Messages are recorded before the handler sees them, so answered ones appear in the record too;
  // result starts at 0 for handlers that answer without setting it.
  if (g_testHandler && g_testHandler(hwnd, message, wParam, lParam, result)) return result;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

const char *TestClass() {
  // The lambda runs once; if RegisterClassA fails, every later call returns nullptr and
  // WindowTest::SetUp fails its assertion.
  static const bool registered = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = TestProc;
    // Eight bytes of extra window data: WindowTest uses index 0 and expects index 8 to fail.
    wc.cbWndExtra = 8;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "FrostmereTest";
    return RegisterClassA(&wc) != 0;
  }();
  return registered ? "FrostmereTest" : nullptr;
}

HWND MakeTestWindow(DWORD style, int x, int y, int w, int h, HWND parent, DWORD exStyle, const char *title) {
  return CreateWindowExA(exStyle, TestClass(), title, style, x, y, w, h, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

void CleanUpWindows() {
  // The handler is cleared first so that no test's handler answers the destruction messages that
  // follow. FindWindowA is asked again after each destroy until no window of the class is left.
  g_testHandler = nullptr;
  while (HWND h = FindWindowA(TestClass(), nullptr)) DestroyWindow(h);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  // Clearing last drops the messages that destruction and draining produced.
  Recorded().clear();
}

void WindowTest::SetUp() {
  ASSERT_NE(TestClass(), nullptr);
  // Cleaning at set-up too removes windows left by tests that do not use this fixture.
  CleanUpWindows();
}

void WindowTest::TearDown() { CleanUpWindows(); }
