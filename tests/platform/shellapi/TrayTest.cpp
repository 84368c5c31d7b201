// The tray icon as a desktop's tray host sees it: registration, the menu the
// program builds when the host asks for it, the user's choice coming back,
// balloons as notifications, and a host that comes late.
#include <gtest/gtest.h>
#include <platform/tray.h>
#include <shellapi.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FakeTrayHost.h"

namespace {

// Drives the tray icon through a fake tray host on a private session bus, with kCallback as the
// icon's callback message. Each test makes a hidden popup window, adds or modifies the
// NOTIFYICONDATAA that IconData builds, and then checks two things: what the host saw
// (registration names, item properties, menu layout, notifications) and what reached the window. A
// right-click is modelled in three steps: the host calls AboutToShow, the program is told through
// kCallback, and TrackTestMenu blocks in TrackPopupMenu on another thread until the host clicks an
// item or closes the menu. SetUp sets the menu waits, and TearDown deletes any added icon,
// destroys the window and empties the queue.
const UINT kCallback = WM_USER + 1000;

HWND MakeWindow() {
  // The class is registered once per process, because a second RegisterClassA with the same name
  // would fail; a failed attempt leaves the flag false, so the next call tries again.
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "TrayTest";
    registered = RegisterClassA(&wc) != 0;
  }
  // Without WS_VISIBLE and with no parent, the window is never shown; it only receives the tray's
  // callback and TaskbarCreated messages.
  return CreateWindowExA(0, "TrayTest", "tray test", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                         nullptr);
}

NOTIFYICONDATAA IconData(HWND hwnd) {
  NOTIFYICONDATAA data = {};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd;
  // The tests expect this uID back in two places: as the "-15" suffix of the registered name, and
  // as the wParam of the callback message.
  data.uID = 15;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kCallback;
  // snprintf cuts the text to szTip and always ends it with a NUL; the host reports this tip as
  // both the Title and the ToolTip property.
  std::snprintf(data.szTip, sizeof(data.szTip), "%s", "Snow Wallpaper");
  return data;
}

// Pumps this thread's queue until `message` arrives for `hwnd`.
bool WaitForMessage(HWND hwnd, UINT message, MSG &got, int milliseconds = 10000) {
  // Only messages for hwnd are removed, and any other message for that window is dropped while
  // waiting; the queue is polled every 5 ms until the deadline, which defaults to 10 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE))
      if (msg.message == message) {
        got = msg;
        return true;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The menu the program offers: the states given, in the program's order.
UINT TrackTestMenu(bool running) {
  HMENU menu = CreatePopupMenu();
  // Start is enabled only when stopped and Stop only when running, so the host must see
  // items[0].enabled == !running and items[1].enabled == running.
  AppendMenuA(menu, running ? MF_GRAYED | MF_DISABLED : MF_ENABLED, 1002, "Start");
  AppendMenuA(menu, running ? MF_ENABLED : MF_GRAYED | MF_DISABLED, 1003, "Stop");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  // MF_STRING is zero, so MF_CHECKED alone still makes a string item; the host shows it with a
  // checked checkmark.
  AppendMenuA(menu, MF_CHECKED, 1008, "Enable sounds");
  // The "&" mnemonic reaches the host as "_" ("E_xit"), and an item never checked or unchecked
  // gets no toggle type.
  AppendMenuA(menu, MF_STRING, 1001, "E&xit");
  AppendMenuA(menu, MF_STRING, 1009, "Enable music");
  // Explicitly unchecking item 1009 makes it a checkmark item with an empty box, unlike Exit,
  // which is never touched.
  CheckMenuItem(menu, 1009, MF_BYCOMMAND | MF_UNCHECKED);
  // TPM_RETURNCMD makes the return value the chosen id, or 0 when the menu is closed or fails;
  // TPM_NONOTIFY sends no WM_COMMAND, so the return value is the only result.
  UINT choice = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_NONOTIFY | TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr));
  DestroyMenu(menu);
  return choice;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without dbus-daemon the test is reported as skipped rather than failed.
    if (!SessionBus::Installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(m_bus.Start()) << "the private session bus did not start";
    m_hwnd = MakeWindow();
    ASSERT_NE(m_hwnd, nullptr);
    // Both waits are set before any test opens a menu, so every menu in the file runs under the
    // same limits.
    PlatformSetTrayMenuTimeout(20000);
    PlatformSetTrayMenuBuildWait(5000);
  }
  void TearDown() override {
    // m_added is set even when NIM_ADD failed, so a failed add is still deleted here; only the
    // no-bus test clears it.
    if (m_added) {
      NOTIFYICONDATAA data = IconData(m_hwnd);
      Shell_NotifyIconA(NIM_DELETE, &data);
    }
    if (m_hwnd) DestroyWindow(m_hwnd);
    MSG msg;
    // Emptying the queue drops leftover callback or TaskbarCreated messages, so the next test's
    // WaitForMessage cannot pick them up.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  bool Add() {
    NOTIFYICONDATAA data = IconData(m_hwnd);
    BOOL ok = Shell_NotifyIconA(NIM_ADD, &data);
    m_added = true;
    return ok != FALSE;
  }

  // Plays the host's right-click: the host asks, the program is told through
  // its callback message and tracks its menu on a thread of its own.
  std::future<UINT> OpenMenu(bool running, bool &needUpdate) {
    // The host's request runs asynchronously so that this thread is free to pump for the callback
    // message. It captures needUpdate by reference, which is why asked.get() must run before this
    // method returns.
    std::future<bool> asked = std::async(std::launch::async, [&] { return m_host.AboutToShow(needUpdate); });
    MSG msg = {};
    EXPECT_TRUE(WaitForMessage(m_hwnd, kCallback, msg)) << "the program was not told of the right-click";
    // The host's right-click arrives as lParam WM_RBUTTONUP, with the icon's uID in wParam.
    EXPECT_EQ(msg.lParam, static_cast<LPARAM>(WM_RBUTTONUP));
    EXPECT_EQ(msg.wParam, 15u);
    // running is captured by value because the thread outlives this call. The destructor of a
    // std::async future blocks until TrackTestMenu returns, so every test must end each menu with
    // a click or a close.
    std::future<UINT> choice = std::async(std::launch::async, [running] { return TrackTestMenu(running); });
    EXPECT_TRUE(asked.get()) << m_host.error;
    return choice;
  }

  SessionBus m_bus;
  // Unlike m_bus, the host is started by each test, so one test can try adding the icon before any
  // host exists.
  FakeTrayHost m_host;
  HWND m_hwnd = nullptr;
  bool m_added = false;
};

TEST_F(TrayTest, TheHostGetsTheIconAndTheMenuAndTheChoiceComesBack) {
  ASSERT_TRUE(m_host.Start());
  ASSERT_TRUE(Add());
  std::vector<std::string> names = m_host.WaitForRegistrations(1, 10000);
  ASSERT_EQ(names.size(), 1u);
  // The registered name combines the process id with the icon's uID 15.
  EXPECT_EQ(names[0], "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-15");
  EXPECT_TRUE(PlatformTrayIconRegistered());
  EXPECT_EQ(m_host.ItemProperty("Title"), "Snow Wallpaper");
  EXPECT_EQ(m_host.ItemProperty("ToolTip"), "Snow Wallpaper");
  // The item's Menu property names the object path where the host reads the layout.
  EXPECT_EQ(m_host.ItemProperty("Menu"), "/MenuBar");

  // The same icon opens its menu twice with opposite states, so the layout must be rebuilt for
  // each right-click rather than cached.
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    bool needUpdate = false;
    std::future<UINT> choice = OpenMenu(running, needUpdate);
    // needUpdate tells the host that the layout changed since it last read it.
    EXPECT_TRUE(needUpdate);
    std::vector<TFakeMenuItem> items;
    unsigned revision = 0;
    ASSERT_TRUE(m_host.GetLayout(items, revision)) << m_host.error;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].label, "Start");
    EXPECT_EQ(items[0].enabled, !running);
    EXPECT_EQ(items[1].label, "Stop");
    EXPECT_EQ(items[1].enabled, running);
    EXPECT_EQ(items[2].type, "separator");
    EXPECT_TRUE(items[3].checked);
    EXPECT_FALSE(items[4].checked);
    EXPECT_EQ(items[4].label, "E_xit");
    // A check item shows its box checked or not; a plain item has none.
    EXPECT_EQ(items[3].toggleType, "checkmark");
    EXPECT_EQ(items[4].toggleType, "");
    EXPECT_EQ(items[5].toggleType, "checkmark");
    EXPECT_FALSE(items[5].checked);

    // A click on the grey item and on a separator choose nothing.
    const TFakeMenuItem &grey = running ? items[0] : items[1];
    // Clicks on a disabled item and on the separator must leave TrackPopupMenu running, which the
    // 200 ms timeout below checks.
    ASSERT_TRUE(m_host.SendEvent(grey.id, "clicked")) << m_host.error;
    ASSERT_TRUE(m_host.SendEvent(items[2].id, "clicked")) << m_host.error;
    EXPECT_EQ(choice.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    const TFakeMenuItem &live = running ? items[1] : items[0];
    ASSERT_TRUE(m_host.SendEvent(live.id, "clicked")) << m_host.error;
    // While running, Stop is the live item, so the choice is 1003; while stopped, Start gives
    // 1002.
    EXPECT_EQ(choice.get(), running ? 1003u : 1002u);
  }
}

TEST_F(TrayTest, OneMenuAtATimeAndClosingItChoosesNothing) {
  ASSERT_TRUE(m_host.Start());
  ASSERT_TRUE(Add());
  ASSERT_EQ(m_host.WaitForRegistrations(1, 10000).size(), 1u);
  bool needUpdate = false;
  // The first menu is tracked with running true, so its Start item is grey.
  std::future<UINT> first = OpenMenu(true, needUpdate);
  std::vector<TFakeMenuItem> items;
  unsigned revision = 0;
  ASSERT_TRUE(m_host.GetLayout(items, revision));

  // A second right-click while the menu is open: the program is not asked
  // again, and a second menu is not shown.
  ASSERT_TRUE(m_host.AboutToShow(needUpdate)) << m_host.error;
  EXPECT_FALSE(needUpdate);
  MSG msg;
  EXPECT_FALSE(WaitForMessage(m_hwnd, kCallback, msg, 300));
  // A second TrackPopupMenu while one is open returns 0 at once on this thread, without waiting
  // for the host.
  EXPECT_EQ(TrackTestMenu(false), 0u);
  std::vector<TFakeMenuItem> again;
  ASSERT_TRUE(m_host.GetLayout(again, revision));
  ASSERT_EQ(again.size(), items.size());
  // Start is still grey, which shows that the layout is still the first menu's (running) and not
  // the second call's (stopped).
  EXPECT_FALSE(again[0].enabled) << "the open menu was replaced";

  // A "closed" event on item 0, the menu's root, ends the first TrackPopupMenu with no choice.
  ASSERT_TRUE(m_host.SendEvent(0, "closed"));
  EXPECT_EQ(first.get(), 0u);
  // Closed, the next right-click builds a fresh menu.
  std::future<UINT> second = OpenMenu(false, needUpdate);
  ASSERT_TRUE(m_host.GetLayout(items, revision));
  ASSERT_TRUE(m_host.SendEvent(FakeTrayHost::Find(items, "E_xit")->id, "clicked"));
  EXPECT_EQ(second.get(), 1001u);
}

TEST_F(TrayTest, ABalloonIsANotificationWithTheTitleTextAndTime) {
  ASSERT_TRUE(m_host.Start());
  ASSERT_TRUE(Add());
  NOTIFYICONDATAA balloon = IconData(m_hwnd);
  // With only NIF_INFO set, NIM_MODIFY changes the balloon fields alone and leaves the icon, tip
  // and callback as they were.
  balloon.uFlags = NIF_INFO;
  balloon.dwInfoFlags = NIIF_INFO;
  balloon.uTimeout = 3000;
  std::snprintf(balloon.szInfoTitle, sizeof(balloon.szInfoTitle), "%s", "Snow Wallpaper");
  std::snprintf(balloon.szInfo, sizeof(balloon.szInfo), "%s", "Wallpaper has been stopped.");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &balloon));
  // The same balloon sent again with another timeout must become a second notification, not be
  // merged into the first.
  balloon.uTimeout = 1500;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &balloon));
  std::vector<TFakeNotification> shown = m_host.WaitForNotifications(2, 10000);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].summary, "Snow Wallpaper");
  EXPECT_EQ(shown[0].body, "Wallpaper has been stopped.");
  EXPECT_EQ(shown[0].timeout, 3000);
  // A replaces value of 0 asks the host for a new notification; the second one's value of 1 names
  // the first.
  EXPECT_EQ(shown[0].replaces, 0u);
  // The next balloon replaces the one before, as on the icon.
  EXPECT_EQ(shown[1].replaces, 1u);
  EXPECT_EQ(shown[1].timeout, 1500);
}

TEST_F(TrayTest, AHostThatComesLateIsToldAndTakesTheIcon) {
  // No tray host: the icon cannot be added, and says so.
  EXPECT_FALSE(Add());
  // The failed add still sets m_added, so TearDown sends NIM_DELETE for it.
  EXPECT_FALSE(PlatformTrayIconRegistered());
  ASSERT_TRUE(m_host.Start());
  MSG msg = {};
  // TaskbarCreated is a registered message, so its id is only known at run time through
  // RegisterWindowMessageA.
  ASSERT_TRUE(WaitForMessage(m_hwnd, RegisterWindowMessageA("TaskbarCreated"), msg))
      << "the program was not told that a tray host appeared";
  NOTIFYICONDATAA data = IconData(m_hwnd);
  // The icon is re-sent with NIM_MODIFY, not NIM_ADD, and the test expects this to succeed and
  // register it with the new host.
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
  EXPECT_EQ(m_host.WaitForRegistrations(1, 10000).size(), 1u);
  EXPECT_TRUE(PlatformTrayIconRegistered());

  // The host restarts: told again.
  m_host.Stop();
  // After the host stops and starts again, the same TaskbarCreated and NIM_MODIFY steps must
  // register the icon once more.
  ASSERT_TRUE(m_host.Start());
  ASSERT_TRUE(WaitForMessage(m_hwnd, RegisterWindowMessageA("TaskbarCreated"), msg));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
  EXPECT_EQ(m_host.WaitForRegistrations(1, 10000).size(), 1u);
}

TEST_F(TrayTest, WithoutASessionBusNothingIsAddedAndMenusChooseNothing) {
  // The session bus address is pointed at a path with no socket, so every bus connection fails.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/frostmere-bus", 1);
  EXPECT_FALSE(Add());
  // Clearing the flag keeps TearDown from deleting an icon that was never added.
  m_added = false;
  EXPECT_FALSE(PlatformTrayIconRegistered());
  // With no bus, no host can show the menu, so tracking returns 0 at once.
  EXPECT_EQ(TrackTestMenu(true), 0u);
}

TEST(TrayMenus, HandlesAndMessageNames) {
  // A handle that no call here created is refused by AppendMenuA.
  EXPECT_FALSE(AppendMenuA(reinterpret_cast<HMENU>(0x1234), MF_STRING, 1, "x"));
  EXPECT_EQ(CheckMenuItem(reinterpret_cast<HMENU>(0x1234), 1, MF_CHECKED), static_cast<DWORD>(-1));
  HMENU checks = CreatePopupMenu();
  AppendMenuA(checks, MF_STRING, 7, "x");
  // CheckMenuItem returns the item's previous state: unchecked before the first call, checked
  // before the second.
  EXPECT_EQ(CheckMenuItem(checks, 7, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
  EXPECT_EQ(CheckMenuItem(checks, 7, MF_BYCOMMAND | MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  // An id not in the menu gives -1, the same result as a bad handle.
  EXPECT_EQ(CheckMenuItem(checks, 8, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1)) << "no such item";
  EXPECT_TRUE(DestroyMenu(checks));
  EXPECT_FALSE(DestroyMenu(reinterpret_cast<HMENU>(0x1234)));
  HMENU menu = CreatePopupMenu();
  EXPECT_TRUE(DestroyMenu(menu));
  // Once destroyed, a menu handle cannot be tracked.
  EXPECT_FALSE(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr));
  UINT id = RegisterWindowMessageA("TaskbarCreated");
  // Registered message ids lie in the range from 0xC000 upward, above the fixed message numbers.
  EXPECT_GE(id, 0xC000u);
  // Names are matched without regard to case, so both spellings give the same id.
  EXPECT_EQ(RegisterWindowMessageA("taskbarcreated"), id);
  EXPECT_NE(RegisterWindowMessageA("Another"), id);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

}  // namespace
