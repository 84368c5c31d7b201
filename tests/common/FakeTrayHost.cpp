/*
 * Starts a private dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it, then plays a tray
 * watcher and notification server on that bus. SessionBus reads the daemon's address from a pipe
 * and puts the old variable back when it stops. FakeTrayHost runs a GLib main loop on its own
 * thread over its own connection; that thread's handlers record registrations and notifications
 * under a mutex and wake the Wait calls. The calls on the item run synchronously on the caller's
 * thread over the same connection and always target the last registered name. FakeTrayHost::Start
 * reads the session address when it runs, so a SessionBus must already be started.
 */
#include "FakeTrayHost.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "XvfbServer.h"

// Passed to posix_spawn so the daemon inherits this process's whole environment.
extern char **environ;

// Kills the daemon, if any, and restores DBUS_SESSION_BUS_ADDRESS.
SessionBus::~SessionBus() { Stop(); }

// Only asks FindProgram for a path; nothing is started.
bool SessionBus::Installed() { return !FindProgram("dbus-daemon").empty(); }

bool SessionBus::Start() {
  // A second Start first ends the earlier daemon and restores the variable before taking a new
  // one.
  Stop();
  std::string program = FindProgram("dbus-daemon");
  if (program.empty()) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  // The daemon writes its address to this descriptor number; pipe() sets no close-on-exec, so the
  // child inherits both ends.
  std::string fdArg = "--print-address=" + std::to_string(fds[1]);
  std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile", fdArg};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child drops the read end; the parent drops the write end at once, so read returns 0 if the
  // daemon exits without printing.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    // Resetting the pid keeps Stop from signalling or waiting on a process that never started.
    m_pid = -1;
    close(fds[0]);
    return false;
  }
  std::string address;
  // Reads until the first newline or 20 seconds; the 200 ms poll tick means the deadline is
  // checked at least that often.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (address.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    ssize_t n = read(fds[0], buffer, sizeof(buffer));
    // A read of 0 means the daemon closed its end, so no address will follow.
    if (n <= 0) break;
    address.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  size_t end = address.find('\n');
  if (end == std::string::npos) {
    // No complete line: the daemon is killed and Start reports failure.
    Stop();
    return false;
  }
  // The address without its trailing newline.
  m_address = address.substr(0, end);
  // Saved on each Start so Stop can put the value back, or unset it when there was none.
  const char *previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  m_hadPrevious = previous != nullptr;
  m_previous = previous ? previous : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
  return true;
}

void SessionBus::Stop() {
  // No daemon is running, which also makes repeated calls do nothing.
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  // Blocks until the daemon exits and reaps it.
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  if (m_hadPrevious)
    setenv("DBUS_SESSION_BUS_ADDRESS", m_previous.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  m_address.clear();
}

namespace {

// Introspection data for the two exported objects; Start takes interfaces[0] as the watcher and
// interfaces[1] as the notification server, so their order here matters.
const char kHostXml[] =
    "<node>"
    " <interface name='org.kde.StatusNotifierWatcher'>"
    "  <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "  <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "  <property name='ProtocolVersion' type='i' access='read'/>"
    " </interface>"
    " <interface name='org.freedesktop.Notifications'>"
    "  <method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "   <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "   <arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "   <arg type='u' direction='out'/></method>"
    "  <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    " </interface>"
    "</node>";

}  // namespace

// Shared by the loop thread, where the handlers write, and the caller's thread, where the Wait and
// item calls read; the mutex guards both vectors and the condition variable announces each
// addition.
struct FakeTrayHost::TState {
  GMainContext *context = nullptr;
  GMainLoop *loop = nullptr;
  GDBusConnection *conn = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> registrations;
  std::vector<TFakeNotification> notifications;
};

namespace {

void OnHostMethod(GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *method,
                  GVariant *params, GDBusMethodInvocation *invocation, gpointer user) {
  auto *state = static_cast<FakeTrayHost::TState *>(user);
  std::string name = method;
  if (name == "RegisterStatusNotifierItem") {
    const gchar *service = nullptr;
    // "&s" borrows the string from params; it is copied into the vector before the callback ends.
    g_variant_get(params, "(&s)", &service);
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Items register by bus name or by path; the name is where to call.
      state->registrations.push_back(service && service[0] == '/' ? sender : service);
    }
    // Notified after the lock is released so a woken waiter can take it at once.
    state->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "RegisterStatusNotifierHost") {
    // Host registrations are accepted and otherwise ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Notify") {
    TFakeNotification n;
    const gchar *app, *icon, *summary, *body;
    GVariant *actions, *hints;
    // The format mirrors the Notify signature; "@" hands back references to actions and hints,
    // dropped right below, while replaces and timeout are written straight into the record.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &n.replaces, &icon, &summary, &body, &actions,
                  &hints, &n.timeout);
    n.appName = app;
    n.icon = icon;
    n.summary = summary;
    n.body = body;
    g_variant_unref(actions);
    g_variant_unref(hints);
    guint32 id;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->notifications.push_back(n);
      // The id is the count after the push: the first notification gets 1, the third gets 3;
      // replaces is recorded but never picks the id.
      id = static_cast<guint32>(state->notifications.size());
    }
    state->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "GetCapabilities") {
    const gchar *caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  }
}

GVariant *OnHostProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                         const gchar *property, GError **, gpointer) {
  // ProtocolVersion reads 0; every other property, including IsStatusNotifierHostRegistered, reads
  // TRUE.
  if (std::string(property) == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_boolean(TRUE);
}

bool Own(GDBusConnection *conn, const char *name) {
  // Flag 4 is the D-Bus DO_NOT_QUEUE flag, so a taken name fails at once instead of waiting; the
  // call waits up to 5 seconds.
  GVariant *reply = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  // Only reply 1, primary owner, counts; an error or any other reply gives false.
  return result == 1;
}

}  // namespace

FakeTrayHost::~FakeTrayHost() { Stop(); }

bool FakeTrayHost::Start(bool watcher, bool notifications) {
  Stop();
  m_state = new TState();
  m_state->context = g_main_context_new();
  m_state->loop = g_main_loop_new(m_state->context, FALSE);
  // Start blocks on this until the thread has connected and owned its names; capturing ready by
  // reference holds because Start does not return before started.get() does.
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  m_thread = std::thread([this, &ready, watcher, notifications] {
    TState *s = m_state;
    // Made the thread default so the connection's dispatch, and so every handler, runs on this
    // thread's loop.
    g_main_context_push_thread_default(s->context);
    // Resolves the session bus from the environment, which is where SessionBus left its address.
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address)
      s->conn = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    g_free(address);
    bool ok = s->conn != nullptr;
    if (ok) {
      // Keeps a closing bus from ending the whole test process.
      g_dbus_connection_set_exit_on_close(s->conn, FALSE);
      GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kHostXml, nullptr);
      // Static so it outlives the registrations; each handler gets s as user data.
      static const GDBusInterfaceVTable vtable = {OnHostMethod, OnHostProperty, nullptr, {}};
      if (watcher) {
        g_dbus_connection_register_object(s->conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, s,
                                          nullptr, nullptr);
        // A failed watcher name skips the notification server entirely.
        ok = Own(s->conn, "org.kde.StatusNotifierWatcher");
      }
      if (ok && notifications) {
        g_dbus_connection_register_object(s->conn, "/org/freedesktop/Notifications", info->interfaces[1],
                                          &vtable, s, nullptr, nullptr);
        ok = Own(s->conn, "org.freedesktop.Notifications");
      }
      g_dbus_node_info_unref(info);
    }
    // Reported only after both names are settled; on failure the thread ends without running the
    // loop.
    ready.set_value(ok);
    if (ok) g_main_loop_run(s->loop);
    g_main_context_pop_thread_default(s->context);
  });
  // Stop joins the finished thread and frees the state, so a failed Start leaves nothing behind.
  if (!started.get()) {
    error = "the fake tray host could not start";
    Stop();
    return false;
  }
  return true;
}

void FakeTrayHost::Stop() {
  if (!m_state) return;
  // The quit is run in the loop's own context, which makes the thread leave g_main_loop_run so it
  // can be joined.
  g_main_context_invoke(
      m_state->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop *>(loop));
        return G_SOURCE_REMOVE;
      },
      m_state->loop);
  if (m_thread.joinable()) m_thread.join();
  // The connection is null when connecting failed.
  if (m_state->conn) {
    g_dbus_connection_close_sync(m_state->conn, nullptr, nullptr);
    g_object_unref(m_state->conn);
  }
  g_main_loop_unref(m_state->loop);
  g_main_context_unref(m_state->context);
  // Freed only after the join, so no handler can still reach it.
  delete m_state;
  m_state = nullptr;
}

std::vector<std::string> FakeTrayHost::WaitForRegistrations(size_t count, int milliseconds) {
  if (!m_state) return {};
  std::unique_lock<std::mutex> lock(m_state->mutex);
  // Returns on the count or on timeout alike, with a copy of whatever was recorded; callers must
  // check the size.
  m_state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return m_state->registrations.size() >= count; });
  return m_state->registrations;
}

std::vector<TFakeNotification> FakeTrayHost::WaitForNotifications(size_t count, int milliseconds) {
  if (!m_state) return {};
  std::unique_lock<std::mutex> lock(m_state->mutex);
  m_state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return m_state->notifications.size() >= count; });
  return m_state->notifications;
}

namespace {

// Consumes the floating args on every path: sunk and dropped when nothing registered, otherwise
// taken by the call.
GVariant *CallItem(FakeTrayHost::TState *state, const char *path, const char *interface, const char *method,
                   GVariant *args, const char *replyType, int timeoutMs, std::string &error) {
  std::string service;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->registrations.empty()) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      error = "no item registered";
      return nullptr;
    }
    // The name is copied under the lock, but the call waits outside it so handlers can keep
    // recording meanwhile.
    service = state->registrations.back();
  }
  GError *e = nullptr;
  GVariant *reply = g_dbus_connection_call_sync(state->conn, service.c_str(), path, interface, method, args,
                                                replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &e);
  if (!reply) {
    // The message is copied into error before the GError is freed.
    error = e ? e->message : "no reply";
    if (e) g_error_free(e);
  }
  return reply;
}

}  // namespace

bool FakeTrayHost::AboutToShow(bool &needUpdate, int timeoutMs) {
  if (!m_state) return false;
  // Asks about item 0, the menu root.
  GVariant *reply = CallItem(m_state, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                             g_variant_new("(i)", 0), "(b)", timeoutMs, error);
  if (!reply) return false;
  gboolean update = FALSE;
  g_variant_get(reply, "(b)", &update);
  needUpdate = update;
  g_variant_unref(reply);
  return true;
}

bool FakeTrayHost::GetLayout(std::vector<TFakeMenuItem> &items, unsigned &revision, int timeoutMs) {
  items.clear();
  if (!m_state) return false;
  const gchar *none[] = {nullptr};
  // Parent 0, depth -1 for the whole tree and an empty property list, which in dbusmenu means
  // every property.
  GVariant *reply = CallItem(m_state, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))", timeoutMs, error);
  if (!reply) return false;
  GVariant *root = nullptr;
  guint32 rev = 0;
  g_variant_get(reply, "(u@(ia{sv}av))", &rev, &root);
  revision = rev;
  // Only the root's direct children are read; each one's own children (sub) are dropped, so nested
  // items are not returned.
  GVariant *children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant *boxed = g_variant_get_child_value(children, i);
    // Each child arrives boxed in a variant.
    GVariant *child = g_variant_get_variant(boxed);
    TFakeMenuItem item;
    GVariant *props = nullptr;
    GVariant *sub = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &item.id, &props, &sub);
    const gchar *text = nullptr;
    if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
    if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
    // A property that is absent leaves the field at its TFakeMenuItem default.
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
    if (g_variant_lookup(props, "toggle-type", "&s", &text)) item.toggleType = text;
    gint32 state = 0;
    // Only toggle-state 1 counts as checked; 0 and -1 both give false.
    if (g_variant_lookup(props, "toggle-state", "i", &state)) item.checked = state == 1;
    items.push_back(item);
    g_variant_unref(props);
    g_variant_unref(sub);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return true;
}

bool FakeTrayHost::SendEvent(int id, const char *event) {
  if (!m_state) return false;
  GVariant *reply =
      CallItem(m_state, "/MenuBar", "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", id, event, g_variant_new_string(""), 0u), nullptr, 10000, error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool FakeTrayHost::ContextMenu() {
  if (!m_state) return false;
  // Asks for the menu at position 10,10.
  GVariant *reply = CallItem(m_state, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                             g_variant_new("(ii)", 10, 10), nullptr, 10000, error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::string FakeTrayHost::ItemProperty(const char *name) {
  if (!m_state) return std::string();
  GVariant *reply = CallItem(m_state, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)", 10000, error);
  if (!reply) return std::string();
  GVariant *value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text;
  // Strings and object paths come back as text; a ToolTip-shaped struct gives its title, child 2;
  // any other type gives an empty string.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(value, nullptr);
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar *title = nullptr;
    g_variant_get_child(value, 2, "&s", &title);
    text = title ? title : "";
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::vector<TFakeIconPixmap> FakeTrayHost::IconPixmaps() {
  std::vector<TFakeIconPixmap> pixmaps;
  if (!m_state) return pixmaps;
  GVariant *reply =
      CallItem(m_state, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), "(v)", 10000, error);
  if (!reply) return pixmaps;
  GVariant *value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A value of any other type leaves the result empty.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
      GVariant *entry = g_variant_get_child_value(value, i);
      TFakeIconPixmap pixmap;
      GVariant *bytes = nullptr;
      g_variant_get(entry, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
      gsize size = 0;
      // Element size 1: size is the byte count, and the bytes are copied out before the variant is
      // dropped.
      const guchar *data = static_cast<const guchar *>(g_variant_get_fixed_array(bytes, &size, 1));
      pixmap.argb.assign(data, data + size);
      pixmaps.push_back(pixmap);
      g_variant_unref(bytes);
      g_variant_unref(entry);
    }
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return pixmaps;
}

// The first item with that label; the pointer points into items and lasts only while items is
// unchanged.
const TFakeMenuItem *FakeTrayHost::Find(const std::vector<TFakeMenuItem> &items, const std::string &label) {
  for (const TFakeMenuItem &item : items)
    if (item.label == label) return &item;
  return nullptr;
}
