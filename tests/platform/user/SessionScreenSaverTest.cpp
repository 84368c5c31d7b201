// The session's screen saver on the session bus counts as a running screen
// saver: a stand-in org.freedesktop.ScreenSaver on a private bus answers
// GetActive, and SPI_GETSCREENSAVERRUNNING follows it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeTrayHost.h"

namespace {

// Checks that SPI_GETSCREENSAVERRUNNING reports the session bus's screen saver.
// CStandInScreenSaver connects to a private bus started by SessionBus, takes the
// org.freedesktop.ScreenSaver name and answers GetActive from m_bActive, which the test flips. Its
// constructor blocks until the service thread has registered the object and the name, or has
// failed; the destructor quits that thread's loop and joins it. WaitForRunning polls the query
// until it reads the wanted answer, because the platform picks up a change only when it asks
// again.
const char kInterface[] =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='GetActive'><arg name='active' type='b' direction='out'/></method>"
    "</interface></node>";

// The service on its own thread and main context.
class CStandInScreenSaver {
 public:
  // ready is a local that the thread reads by reference. The thread writes it exactly once, before
  // it runs or skips its loop, and the constructor waits for that write, so the reference is never
  // used after the constructor returns.
  explicit CStandInScreenSaver(const std::string &address) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    std::atomic<int> ready{0};
    m_thread = std::thread([this, address, &ready] {
      // Making m_context the thread default before connecting makes GDBus dispatch this
      // connection's incoming calls to m_context, which only m_loop on this thread runs.
      g_main_context_push_thread_default(m_context);
      // Authenticating as a client and registering with the message bus is needed before the
      // connection can ask the bus for a well-known name.
      GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      // The vtable is static because the registration keeps pointing at it after this lambda
      // returns. Its method callback answers every call, whatever the method name, with the
      // current m_bActive.
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *,
             GDBusMethodInvocation *invocation, gpointer self) {
            bool active = static_cast<CStandInScreenSaver *>(self)->m_bActive;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", active));
          },
          nullptr,
          nullptr,
          {}};
      bool ok = bus && info &&
                g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", info->interfaces[0],
                                                  &vtable, this, nullptr, nullptr) != 0;
      if (ok) {
        // Taking the name is what lets the platform find this object; ok requires only that a
        // reply arrives within 5000 ms.
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ok = reply != nullptr;
        if (reply) g_variant_unref(reply);
      }
      // Any failure sets -1 and the loop never runs, so the thread ends at once and Up() reports
      // false.
      ready = ok ? 1 : -1;
      if (ok) g_main_loop_run(m_loop);
      if (info) g_dbus_node_info_unref(info);
      if (bus) g_object_unref(bus);
      g_main_context_pop_thread_default(m_context);
    });
    while (ready == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_bUp = ready == 1;
  }
  // The quit is run through m_context, so while the loop runs it happens on the service thread.
  // Joining before the unrefs keeps the loop and the context alive until the thread has stopped
  // using them.
  ~CStandInScreenSaver() {
    g_main_context_invoke(
        m_context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop *>(loop));
          return G_SOURCE_REMOVE;
        },
        m_loop);
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }
  bool Up() const { return m_bUp; }
  // Atomic because the test thread writes it while the service thread reads it in the method
  // callback.
  std::atomic<bool> m_bActive{false};

 private:
  GMainContext *m_context = nullptr;
  GMainLoop *m_loop = nullptr;
  std::thread m_thread;
  bool m_bUp = false;
};

// SPI_GETSCREENSAVERRUNNING until it reads `wanted`, for up to 20 s (the
// answer is asked again every two seconds).
bool WaitForRunning(bool wanted) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Because running starts as the opposite of wanted, a successful call that left it unwritten
    // cannot pass.
    BOOL running = !wanted;
    if (SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0) && (running != FALSE) == wanted)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

TEST(SessionScreenSaver, ItsActiveStateCountsAsARunningScreenSaver) {
  if (!SessionBus::Installed()) GTEST_SKIP() << "dbus-daemon is not installed";
  SessionBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
  CStandInScreenSaver saver(bus.Address());
  ASSERT_TRUE(saver.Up()) << "the stand-in screen saver did not take its name";
  // The inactive case is checked first, so a query that always reads running cannot pass the whole
  // test.
  EXPECT_TRUE(WaitForRunning(false)) << "an inactive session screen saver counted as running";
  saver.m_bActive = true;
  EXPECT_TRUE(WaitForRunning(true)) << "the active session screen saver was not seen within 20 s";
  saver.m_bActive = false;
  EXPECT_TRUE(WaitForRunning(false)) << "the session screen saver's end was not seen within 20 s";
}
