#pragma once
// A recording window class for the window-layer tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <vector>

struct RecordedMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Every message a test window receives, in order.
std::vector<RecordedMessage> &Recorded();
// The messages of one kind, in order.
std::vector<RecordedMessage> RecordedOf(UINT message);
// Optional override: return true and set `result` to answer a message
// instead of DefWindowProcA.
extern std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT &)> g_testHandler;

// Registers the class "FrostmereTest" once (8 bytes of window extra, arrow cursor).
const char *TestClass();
HWND MakeTestWindow(DWORD style, int x = 0, int y = 0, int w = 320, int h = 200, HWND parent = nullptr,
                    DWORD exStyle = 0, const char *title = "test window");

// Destroys every window left by a test and empties the thread's queue.
void CleanUpWindows();

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
