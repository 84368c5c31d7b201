#pragma once
// A private D-Bus session bus, and a stand-in for the desktop's tray host and
// notification server on it that records what a program registers, shows and
// offers in its menu, and plays the user's clicks.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// dbus-daemon on a bus of its own; DBUS_SESSION_BUS_ADDRESS points at it
// while it runs (the previous value comes back when it stops).
class SessionBus {
 public:
  SessionBus() = default;
  SessionBus(const SessionBus &) = delete;
  SessionBus &operator=(const SessionBus &) = delete;
  ~SessionBus();

  static bool Installed();
  bool Start();
  const std::string &Address() const { return m_address; }

 private:
  void Stop();
  pid_t m_pid = -1;
  std::string m_address;
  std::string m_previous;
  bool m_hadPrevious = false;
};

struct TFakeMenuItem {
  int id = 0;        // the item's number in the exported menu
  std::string type;  // "separator" or empty
  std::string label;
  bool enabled = true;
  std::string toggleType;  // "checkmark" for a check item, whatever its state
  bool checked = false;
};

// One picture of the item's IconPixmap: ARGB32 bytes in network order.
struct TFakeIconPixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;
};

struct TFakeNotification {
  std::string appName;
  unsigned replaces = 0;
  std::string icon;
  std::string summary;
  std::string body;
  int timeout = 0;
};

class FakeTrayHost {
 public:
  FakeTrayHost() = default;
  FakeTrayHost(const FakeTrayHost &) = delete;
  FakeTrayHost &operator=(const FakeTrayHost &) = delete;
  ~FakeTrayHost();

  // Connects to the session bus and owns the watcher's and the notification
  // server's names (each when asked for).
  bool Start(bool watcher = true, bool notifications = true);
  // Drops the names and the connection: the host is gone.
  void Stop();

  // Waits until `count` items registered; the bus names they gave.
  std::vector<std::string> WaitForRegistrations(size_t count, int milliseconds);
  std::vector<TFakeNotification> WaitForNotifications(size_t count, int milliseconds);

  // Calls on the registered item (the last one) as a tray host does. False
  // when the call failed; `error` says why.
  bool AboutToShow(bool &needUpdate, int timeoutMs = 10000);
  bool GetLayout(std::vector<TFakeMenuItem> &items, unsigned &revision, int timeoutMs = 10000);
  bool SendEvent(int id, const char *event);
  bool ContextMenu();
  // A string property of the item ("Title", "IconName", "Menu", ...).
  std::string ItemProperty(const char *name);
  // The pictures of the item's IconPixmap property.
  std::vector<TFakeIconPixmap> IconPixmaps();
  // The item with this label in `items`; null when there is none.
  static const TFakeMenuItem *Find(const std::vector<TFakeMenuItem> &items, const std::string &label);

  std::string error;
  struct TState;

 private:
  TState *m_state = nullptr;
  std::thread m_thread;
};
