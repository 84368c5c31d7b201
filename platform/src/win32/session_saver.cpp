// The session's screen saver as the freedesktop interface on the session bus
// reports it. Asked at most every two seconds, briefly, and never started by
// asking; no session bus or no such service means none runs.
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "user_internal.h"

namespace user {

namespace {

const char kName[] = "org.freedesktop.ScreenSaver";
const char kPath[] = "/org/freedesktop/ScreenSaver";
const int kCallTimeoutMs = 250;
const auto kAskEvery = std::chrono::seconds(2);

struct TSessionSaver {
  std::mutex mutex;
  bool tried = false;
  std::string address;  // of the bus tried last
  GDBusConnection *bus = nullptr;
  std::chrono::steady_clock::time_point askedAt;
  bool known = false;
  bool active = false;
};

TSessionSaver &State() {
  static TSessionSaver state;
  return state;
}

// The session bus when the session names one; never one started for us.
GDBusConnection *Connect(const std::string &address) {
  if (address.empty()) return nullptr;
  GError *error = nullptr;
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace

bool SessionScreenSaverActive(bool &active) {
  TSessionSaver &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto now = std::chrono::steady_clock::now();
  if (s.tried && now - s.askedAt < kAskEvery) {
    active = s.active;
    return s.known;
  }
  // A session bus named later (or another one) is connected to then.
  const char *named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string address = named ? named : "";
  if (!s.tried || address != s.address) {
    if (s.bus) g_object_unref(s.bus);
    s.address = address;
    s.bus = Connect(address);
  }
  s.tried = true;
  s.askedAt = now;
  s.known = false;
  if (!s.bus) return false;
  GError *error = nullptr;
  GVariant *reply =
      g_dbus_connection_call_sync(s.bus, kName, kPath, kName, "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return false;
  gboolean value = FALSE;
  g_variant_get(reply, "(b)", &value);
  g_variant_unref(reply);
  s.known = true;
  s.active = value != FALSE;
  active = s.active;
  return true;
}

}  // namespace user
