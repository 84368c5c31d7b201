// Windows without a display: creation and destruction messages, activation,
// geometry, window data, lookup and the default window procedure.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/window.h>
#include <sys/stat.h>

#include <cstdio>

#include "TestSupport.h"
#include "UserTestSupport.h"

#include <algorithm>
#include <cstring>

namespace {

// Exercises virtual windows of the FrostmereTest class without a display, reading the order and
// parameters of their messages from the record TestProc keeps. Messages and Contains filter that
// record by window and search it. Tests clear Recorded() before the step they check, so earlier
// messages do not count, and install g_testHandler to answer or inspect single messages. The
// figures assume a 1280 by 720 screen, as the maximise and cursor-clamp tests show. A last test
// outside the fixture checks that a FIFO at the root-window record path is not waited on.
std::vector<UINT> Messages(HWND hwnd) {
  std::vector<UINT> out;
  for (const RecordedMessage &m : Recorded())
    if (m.hwnd == hwnd) out.push_back(m.message);
  return out;
}

bool Contains(const std::vector<UINT> &v, UINT m) { return std::find(v.begin(), v.end(), m) != v.end(); }

TEST_F(WindowTest, CreationSendsItsMessagesWithTheCreateParameters) {
  int marker = 0;
  CREATESTRUCTA seen = {};
  // lp points to a CREATESTRUCTA that is valid only during the call, so it is copied. Returning
  // false lets default processing go on.
  g_testHandler = [&](HWND, UINT m, WPARAM, LPARAM lp, LRESULT &) {
    if (m == WM_CREATE) seen = *reinterpret_cast<CREATESTRUCTA *>(lp);
    return false;
  };
  // &marker is passed as the creation parameter, so the check below can prove it reaches WM_CREATE
  // unchanged as lpCreateParams.
  HWND w = CreateWindowExA(0, TestClass(), "hidden", WS_POPUP, 10, 20, 320, 200, nullptr, nullptr, nullptr,
                           &marker);
  ASSERT_NE(w, nullptr);
  // The exact sequence shows that a hidden window gets no WM_SHOWWINDOW or activation messages
  // during creation.
  EXPECT_EQ(Messages(w), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(seen.lpCreateParams, &marker);
  EXPECT_EQ(seen.cx, 320);
  EXPECT_EQ(seen.cy, 200);
  EXPECT_EQ(DWORD(seen.style), DWORD(WS_POPUP));
  auto size = RecordedOf(WM_SIZE);
  EXPECT_EQ(size[0].wParam, WPARAM(SIZE_RESTORED));
  // MAKELPARAM puts the width in the low word and the height in the high word, here 320 and 200.
  EXPECT_EQ(size[0].lParam, MAKELPARAM(320, 200));
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(GetForegroundWindow(), nullptr) << "a hidden window is not activated";
}

TEST_F(WindowTest, AVisibleTopLevelWindowIsShownAndActivated) {
  HWND w = MakeTestWindow(WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, WS_EX_TOPMOST);
  ASSERT_NE(w, nullptr);
  auto m = Messages(w);
  // at gives the index of the first occurrence, or the vector's size when absent, so the Contains
  // assertions come first.
  auto at = [&](UINT x) { return std::find(m.begin(), m.end(), x) - m.begin(); };
  ASSERT_TRUE(Contains(m, WM_SHOWWINDOW));
  ASSERT_TRUE(Contains(m, WM_ACTIVATEAPP));
  ASSERT_TRUE(Contains(m, WM_ACTIVATE));
  EXPECT_LT(at(WM_CREATE), at(WM_SHOWWINDOW));
  EXPECT_LT(at(WM_ACTIVATEAPP), at(WM_ACTIVATE));
  EXPECT_EQ(RecordedOf(WM_ACTIVATEAPP)[0].wParam, WPARAM(TRUE));
  EXPECT_EQ(LOWORD(RecordedOf(WM_ACTIVATE)[0].wParam), WA_ACTIVE);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(GetForegroundWindow(), w);
  EXPECT_TRUE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(WindowTest, FailedCreateMessageDestroysTheWindowAndReturnsNull) {
  // Answering WM_CREATE with -1 refuses the creation.
  g_testHandler = [](HWND, UINT m, WPARAM, LPARAM, LRESULT &r) {
    if (m != WM_CREATE) return false;
    r = -1;
    return true;
  };
  HWND w = MakeTestWindow(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, 0, "refused");
  EXPECT_EQ(w, nullptr);
  ASSERT_EQ(RecordedOf(WM_DESTROY).size(), 1u);
  // CreateWindowExA returned null, so the refused handle is known only from its WM_DESTROY record.
  HWND refused = RecordedOf(WM_DESTROY)[0].hwnd;
  EXPECT_FALSE(IsWindow(refused));
  EXPECT_EQ(FindWindowA(TestClass(), "refused"), nullptr);
  EXPECT_TRUE(RecordedOf(WM_SHOWWINDOW).empty());
}

TEST_F(WindowTest, DestroyReachesParentThenChildrenAndRemovesBoth) {
  HWND parent = MakeTestWindow(WS_POPUP);
  HWND child = MakeTestWindow(WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent);
  ASSERT_NE(child, nullptr);
  Recorded().clear();
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (const RecordedMessage &m : Recorded())
    if (m.message == WM_DESTROY || m.message == WM_NCDESTROY) order.push_back({m.hwnd, m.message});
  // WM_DESTROY goes to the parent before its child, while WM_NCDESTROY goes to the child first and
  // the parent last.
  std::vector<std::pair<HWND, UINT>> expected = {
      {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // Destroying a handle that no longer exists fails.
  EXPECT_FALSE(DestroyWindow(parent));
}

TEST_F(WindowTest, WindowIsStillValidWhileItHandlesWmDestroy) {
  HWND w = MakeTestWindow(WS_POPUP);
  bool validInside = false;
  g_testHandler = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT &) {
    if (m == WM_DESTROY) {
      validInside = IsWindow(h);
      // Posting to itself while being destroyed checks that messages queued for a dead window are
      // discarded rather than delivered.
      PostMessageA(h, WM_CLOSE, 0, 0);
    }
    return false;
  };
  DestroyWindow(w);
  EXPECT_TRUE(validInside);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "what it posted to itself is dropped";
}

TEST_F(WindowTest, DefaultProcedureClosesOnCloseAndSystemClose) {
  HWND a = MakeTestWindow(WS_POPUP);
  SendMessageA(a, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(a));

  HWND b = MakeTestWindow(WS_POPUP);
  Recorded().clear();
  // Posted rather than sent, so the loop below must dispatch it; the default procedure turns
  // SC_CLOSE into WM_CLOSE, which then destroys the window.
  PostMessageA(b, WM_SYSCOMMAND, SC_CLOSE, 0);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // At least WM_SYSCOMMAND and the WM_CLOSE it caused.
  EXPECT_EQ(Messages(b).size() >= 2, true);
  EXPECT_TRUE(Contains(Messages(b), WM_CLOSE));
  EXPECT_FALSE(IsWindow(b));

  HWND c = MakeTestWindow(WS_POPUP);
  SendMessageA(c, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  SendMessageA(c, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
  EXPECT_TRUE(IsWindow(c)) << "monitor power and screen-saver commands do nothing by default";
}

TEST_F(WindowTest, ActivationMovesBetweenOwnWindowsWithoutLeavingTheApp) {
  HWND a = MakeTestWindow(WS_POPUP | WS_VISIBLE);
  HWND b = MakeTestWindow(WS_POPUP | WS_VISIBLE);
  // Creating b activates it and deactivates a, yet every WM_ACTIVATEAPP says TRUE, because
  // activation never leaves the program.
  EXPECT_EQ(GetForegroundWindow(), b);
  for (const RecordedMessage &m : RecordedOf(WM_ACTIVATEAPP)) EXPECT_EQ(m.wParam, WPARAM(TRUE));
  std::vector<WPARAM> toA;
  for (const RecordedMessage &m : RecordedOf(WM_ACTIVATE))
    if (m.hwnd == a) toA.push_back(LOWORD(m.wParam));
  EXPECT_EQ(toA, (std::vector<WPARAM>{WA_ACTIVE, WA_INACTIVE}));

  EXPECT_TRUE(SetForegroundWindow(a));
  EXPECT_EQ(GetForegroundWindow(), a);
  ShowWindow(a, SW_HIDE);
  EXPECT_EQ(GetForegroundWindow(), b) << "hiding the active window activates the other";

  Recorded().clear();
  // a is hidden, so destroying b leaves no visible window to activate; the program loses
  // activation and each WM_ACTIVATEAPP says FALSE.
  DestroyWindow(b);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  auto appMessages = RecordedOf(WM_ACTIVATEAPP);
  ASSERT_FALSE(appMessages.empty());
  for (const RecordedMessage &m : appMessages) EXPECT_EQ(m.wParam, WPARAM(FALSE));
}

TEST_F(WindowTest, RectanglesOfPopupsAndChildren) {
  HWND parent = MakeTestWindow(WS_POPUP, 100, 50, 320, 200);
  HWND child = MakeTestWindow(WS_CHILD, 10, 20, 30, 40, parent);
  RECT r;
  ASSERT_TRUE(GetWindowRect(parent, &r));
  // Window rectangle from position plus size: 100 + 320 = 420 and 50 + 200 = 250.
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{100, 50, 420, 250}));
  ASSERT_TRUE(GetClientRect(parent, &r));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 320, 200}));
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The child's 10,20 is relative to the parent's client origin, which equals its window origin
  // without a frame: 100 + 10 = 110, 50 + 20 = 70, then 110 + 30 = 140 and 70 + 40 = 110.
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{110, 70, 140, 110}));
  POINT p = {115, 75};
  // 115 - 110 = 5 and 75 - 70 = 5.
  ASSERT_TRUE(ScreenToClient(child, &p));
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 5);
  RECT adjusted = {0, 0, 400, 300};
  ASSERT_TRUE(AdjustWindowRect(&adjusted, WS_POPUP | WS_VISIBLE, FALSE));
  EXPECT_EQ(adjusted.right, 400) << "windows here have no frame";
}

TEST_F(WindowTest, SetWindowPosHonoursWhatWindowPosChangingAltered) {
  HWND w = MakeTestWindow(WS_POPUP, 0, 0, 100, 100);
  g_testHandler = [](HWND, UINT m, WPARAM, LPARAM lp, LRESULT &r) {
    if (m != WM_WINDOWPOSCHANGING) return false;
    auto *wp = reinterpret_cast<WINDOWPOS *>(lp);
    // The handler adds SWP_NOZORDER, so the HWND_TOPMOST request is ignored, and it replaces the
    // width 200 with 50. The result is 5,6 to 5 + 50 = 55 and 6 + 80 = 86.
    wp->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
    wp->cx = 50;
    r = 0;
    return true;
  };
  Recorded().clear();
  ASSERT_TRUE(SetWindowPos(w, HWND_TOPMOST, 5, 6, 200, 80, 0));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{5, 6, 55, 86}));
  EXPECT_FALSE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST) << "SWP_NOZORDER added by the handler";
  auto sizes = RecordedOf(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].lParam, MAKELPARAM(50, 80));

  g_testHandler = nullptr;
  Recorded().clear();
  // A move alone gives one WM_MOVE and no WM_SIZE.
  SetWindowPos(w, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(RecordedOf(WM_MOVE).size(), 1u);
  EXPECT_TRUE(RecordedOf(WM_SIZE).empty());
}

TEST_F(WindowTest, MaximisedPopupCoversItsMonitor) {
  HWND w = MakeTestWindow(WS_POPUP, 10, 10, 100, 100);
  Recorded().clear();
  ShowWindow(w, SW_SHOWMAXIMIZED);
  RECT r;
  GetWindowRect(w, &r);
  // A maximised popup takes the whole 1280 by 720 screen, and SW_RESTORE below brings back its
  // earlier 10,10 to 110,110.
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 1280, 720}));
  auto sizes = RecordedOf(WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().wParam, WPARAM(SIZE_MAXIMIZED));
  EXPECT_EQ(sizes.back().lParam, MAKELPARAM(1280, 720));
  EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_MAXIMIZE);
  ShowWindow(w, SW_RESTORE);
  GetWindowRect(w, &r);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{10, 10, 110, 110}));
}

LRESULT CALLBACK ReplacementProc(HWND hwnd, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 1) return 1234;
  return DefWindowProcA(hwnd, m, wp, lp);
}

TEST_F(WindowTest, WindowDataRoundTripsAndBadIndicesFail) {
  HWND w = MakeTestWindow(WS_POPUP | WS_CLIPCHILDREN);
  // SetWindowLongPtrA returns the previous value, which starts at 0.
  EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 0x1234);
  EXPECT_EQ(SetWindowLongPtrA(w, 0, 77), 0) << "class window extra starts zeroed";
  EXPECT_EQ(GetWindowLongPtrA(w, 0), 77);
  EXPECT_EQ(DWORD(GetWindowLongA(w, GWL_STYLE)), DWORD(WS_POPUP | WS_CLIPCHILDREN));
  SetLastError(0);
  // Index 8 lies past the 8 extra bytes that TestClass reserves, and -1000 matches no predefined
  // index.
  EXPECT_EQ(GetWindowLongPtrA(w, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongPtrA(w, -1000), 0);

  // Replacing the procedure returns the old one, which is put back at the end of the test.
  LONG_PTR old = SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ReplacementProc));
  EXPECT_NE(old, 0);
  EXPECT_EQ(SendMessageA(w, WM_USER + 1, 0, 0), 1234);
  // Subclassing the window leaves the class data, such as its cursor, unchanged.
  EXPECT_EQ(GetClassLongPtrA(w, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)));
  SetWindowLongPtrA(w, GWLP_WNDPROC, old);
}

TEST_F(WindowTest, TextAndLookupByClassAndTitle) {
  HWND w = MakeTestWindow(WS_POPUP, 0, 0, 10, 10, nullptr, 0, "Direct3D Test");
  char buffer[64];
  // "Direct3D Test" has 13 characters; with a buffer of 4, three characters and the terminator
  // fit, giving "Dir" and a count of 3.
  EXPECT_EQ(GetWindowTextA(w, buffer, sizeof(buffer)), 13);
  EXPECT_STREQ(buffer, "Direct3D Test");
  EXPECT_EQ(GetWindowTextA(w, buffer, 4), 3);
  EXPECT_STREQ(buffer, "Dir");
  EXPECT_EQ(FindWindowA("frostmeretest", "direct3d test"), w) << "names compare without case";
  EXPECT_EQ(FindWindowA(nullptr, "Direct3D Test"), w);
  EXPECT_EQ(FindWindowA("Progman", "Program Manager"), nullptr);
  ASSERT_TRUE(SetWindowTextA(w, "Renamed"));
  EXPECT_EQ(FindWindowA(TestClass(), "Direct3D Test"), nullptr);
  EXPECT_EQ(SendMessageA(w, WM_GETTEXTLENGTH, 0, 0), 7);

  HWND c1 = MakeTestWindow(WS_CHILD, 0, 0, 1, 1, w, 0, "one");
  HWND c2 = MakeTestWindow(WS_CHILD, 0, 0, 1, 1, w, 0, "two");
  EXPECT_EQ(FindWindowExA(w, nullptr, TestClass(), "one"), c1);
  // With a null class and title every child matches, and their order is not fixed, so both orders
  // are accepted. Asking after the second child finds none.
  HWND first = FindWindowExA(w, nullptr, nullptr, nullptr);
  HWND second = FindWindowExA(w, first, nullptr, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE((first == c1 && second == c2) || (first == c2 && second == c1));
  EXPECT_EQ(FindWindowExA(w, second, nullptr, nullptr), nullptr);
}

TEST_F(WindowTest, ClassRegistrationErrors) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  // Only the case differs from "FrostmereTest", and class names compare without case, so this
  // registration collides.
  wc.lpszClassName = "FROSTMERETEST";
  SetLastError(0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
  SetLastError(0);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
  HWND w = MakeTestWindow(WS_POPUP);
  ASSERT_NE(w, nullptr);
  SetLastError(0);
  // Unregistering fails while w still belongs to the class.
  EXPECT_FALSE(UnregisterClassA(TestClass(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
  EXPECT_EQ(CreateWindowExA(0, TestClass(), "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr)
      << "a child needs a parent";
}

TEST_F(WindowTest, DefaultSetCursorAppliesTheClassCursorAndShowCursorCounts) {
  HWND w = MakeTestWindow(WS_POPUP | WS_VISIBLE);
  SetCursor(nullptr);
  EXPECT_EQ(GetCursor(), nullptr);
  // The default WM_SETCURSOR handling for HTCLIENT applies the class's arrow cursor.
  SendMessageA(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_EQ(SetCursor(nullptr), LoadCursorA(nullptr, IDC_ARROW)) << "SetCursor returns the previous cursor";
  // The display counter starts at 0: hiding takes it to -1, showing brings it back to 0.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  int bogus = 0;
  SetLastError(0);
  EXPECT_EQ(SetCursor(reinterpret_cast<HCURSOR>(&bogus)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_CURSOR_HANDLE));
  // MAKEINTATOM(1) names no system cursor, so loading it fails.
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTATOM(1)), nullptr);
}

TEST_F(WindowTest, CursorPositionIsKeptAndClampedToTheScreen) {
  ASSERT_TRUE(SetCursorPos(100, 200));
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 200);
  // Each coordinate is clamped: -50 becomes 0, and 5000 becomes 719, the last row of a 720-row
  // screen.
  SetCursorPos(-50, 5000);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 719);
}

TEST_F(WindowTest, BroadcastReachesTopLevelWindowsOnly) {
  HWND a = MakeTestWindow(WS_POPUP);
  HWND b = MakeTestWindow(WS_POPUP | WS_VISIBLE);
  HWND child = MakeTestWindow(WS_CHILD, 0, 0, 1, 1, b);
  Recorded().clear();
  // Broadcast reaches top-level windows whether hidden or visible, but not children. Both lists
  // are sorted below because delivery order is not fixed.
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  std::vector<HWND> reached;
  for (const RecordedMessage &m : RecordedOf(WM_SYSCOMMAND)) reached.push_back(m.hwnd);
  std::sort(reached.begin(), reached.end());
  std::vector<HWND> expected = {a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reached, expected);
  EXPECT_TRUE(IsWindow(child));
}

}  // namespace

// The record an earlier run left while it drew into the root window is read
// only from a regular file: a FIFO by its name is not waited on at start-up.
TEST(RootWindowRecord, AFifoByItsNameIsNotWaitedOn) {
  const std::string record = PlatformGetUserDir(PlatformDir::State) + "root-window-restore";
  // Any earlier record is removed first so that mkfifo can create the FIFO under that name.
  std::remove(record.c_str());
  ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
  EXPECT_TRUE(EndsWithinDespiteFifo(record, 30, [] { PlatformRestoreDesktopOfEarlierRun(); }));
  struct stat st;
  // lstat does not follow links, so this proves that the FIFO itself is still there after the
  // restore.
  EXPECT_TRUE(lstat(record.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  std::remove(record.c_str());
}
