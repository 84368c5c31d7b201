// The wallpaper's tray menu and notifications in each language of the
// localisation table, as a tray host on the session bus receives them: UTF-8
// texts, whatever code page the language's translations are kept in.
#include <gtest/gtest.h>
#include <platform/tray.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Engine/Utils/LanguageTable.h"
#include "FakeTrayHost.h"
#include "ShellTestApp.h"

namespace {

// The tray host's events are expected to reach the test window as this message; DeliverUntil hands
// only this one to the application.
const UINT kTrayCallback = WM_USER + 1000;

// The class is registered once per process; if registration fails, `registered` stays false, so
// the next call tries again, and CreateWindowExA returns null, which SetUp asserts against.
HWND MakeTrayWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ShellTrayTexts";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowExA(0, "ShellTrayTexts", "tray texts", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                         nullptr);
}

// Hands the window's messages to the application until `message` came.
bool DeliverUntil(CShellTestApp &app, HWND hwnd, UINT message, int milliseconds = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    // Drains every queued message for the window before sleeping; all but the tray callback are
    // removed without being dispatched, so WM_COMMAND is only watched for, never handled.
    while (PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE)) {
      if (msg.message == kTrayCallback) app.HandleWallpaperMessage(hwnd, msg.message, msg.wParam, msg.lParam);
      // The check comes after the hand-off, so a tray callback that is also the awaited message
      // still reaches the application first.
      if (msg.message == message) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class ShellTrayTexts : public ::testing::Test {
 protected:
  // Without dbus-daemon the test is skipped rather than failed; the private bus is started before
  // the fake host, and the window is made only once both are up.
  void SetUp() override {
    if (!SessionBus::Installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(m_bus.Start()) << "the private session bus did not start";
    ASSERT_TRUE(m_host.Start()) << m_host.error;
    PlatformSetTrayMenuTimeout(20000);
    PlatformSetTrayMenuBuildWait(10000);
    m_hwnd = MakeTrayWindow();
    ASSERT_NE(m_hwnd, nullptr);
  }
  void TearDown() override {
    if (m_hwnd) DestroyWindow(m_hwnd);
  }

  SessionBus m_bus;
  FakeTrayHost m_host;
  HWND m_hwnd = nullptr;
};

}  // namespace

TEST_F(ShellTrayTexts, MenuAndNotificationsArriveAsUtf8InEachLanguage) {
  const struct {
    const char *language;
    const char *start, *settings, *sounds, *exit;
    const char *stopped;  // the notification after the background changed
  } cases[] = {
      {"en", "Start", "Settings...", "Enable sounds", "Exit", "Wallpaper has been stopped."},
      {"de", "Starten", "Einstellungen...", "Kl\u00e4nge aktivieren", "Beenden",
       "Wallpaper wurde angehalten."},
      {"fr", "D\u00e9marrer", "Param\u00e8tres...", "Valider les sons", "Quitter",
       "Wallpaper a \u00e9t\u00e9 suspendu."},
      {"ru", "\u0417\u0430\u043f\u0443\u0441\u0442\u0438\u0442\u044c",
       "\u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438...",
       "\u0412\u043a\u043b\u044e\u0447\u0438\u0442\u044c \u0437\u0432\u0443\u043a\u0438",
       "\u0412\u044b\u0445\u043e\u0434",
       "\u041e\u0431\u043e\u0438 \u043e\u0441\u0442\u0430\u043d\u043e\u0432\u043b\u0435\u043d\u044b."},
  };
  CShellTestApp app;
  app.m_hWnd = m_hwnd;
  app.AddTrayIcon();
  ASSERT_EQ(m_host.WaitForRegistrations(1, 20000).size(), 1u) << m_host.error;
  // A process takes its language once, with its first text; the test then
  // makes each language current as that choice does.
  app.GetLocalizedString("Start");
  // WaitForNotifications takes a running total, so after the third language it waits for three
  // balloons.
  size_t notifications = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    // Both the language and the "Screensaver" text block must be set before each menu opens.
    ASSERT_TRUE(GlobalLanguageTable.SetLanguage(c.language));
    ASSERT_TRUE(GlobalLanguageTable.SetTextBlock("Screensaver"));

    bool needUpdate = false;
    // AboutToShow runs on its own thread while this thread delivers the window's messages to the
    // application; asked.get() then waits for its answer.
    std::future<bool> asked = std::async(std::launch::async, [&] { return m_host.AboutToShow(needUpdate); });
    ASSERT_TRUE(DeliverUntil(app, m_hwnd, kTrayCallback)) << "the right-click did not reach the program";
    ASSERT_TRUE(asked.get()) << m_host.error;
    std::vector<TFakeMenuItem> items;
    unsigned revision = 0;
    ASSERT_TRUE(m_host.GetLayout(items, revision)) << m_host.error;
    // Each of the four labels must be found in the translated form, and any missing one prints
    // every label the menu had.
    for (const char *label : {c.start, c.settings, c.sounds, c.exit}) {
      const TFakeMenuItem *item = FakeTrayHost::Find(items, label);
      EXPECT_NE(item, nullptr) << "no item \"" << label << "\" in the menu:\n"
                               << [&] {
                                    std::string all;
                                    for (const TFakeMenuItem &i : items) all += "  \"" + i.label + "\"\n";
                                    return all;
                                  }();
    }
    // Closed, the menu chooses nothing; the next one may open.
    ASSERT_TRUE(m_host.SendEvent(0, "closed")) << m_host.error;
    // The WM_COMMAND is only awaited, then the open flag is polled down to false within 20
    // seconds, so the next language's menu can open.
    ASSERT_TRUE(DeliverUntil(app, m_hwnd, WM_COMMAND));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (*app.m_pTrayMenuOpen && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(*app.m_pTrayMenuOpen);

    // The balloon is given the English text, yet the host must receive the current language's
    // translation in UTF-8.
    app.ShowBalloon("Wallpaper has been stopped.", 3.0f);
    std::vector<TFakeNotification> shown = m_host.WaitForNotifications(++notifications, 20000);
    ASSERT_EQ(shown.size(), notifications);
    EXPECT_EQ(shown.back().body, c.stopped);
  }
  // Unregisters the icon once every language has been checked.
  app.RemoveTrayIcon();
}
