// The notification-area icon as a StatusNotifierItem on the session bus, its
// pop-up menu as the item's exported menu, and balloon tips as desktop
// notifications. All bus traffic runs on one thread of our own with its own
// main context; the program's threads hand work to it and wait.
#include <gio/gio.h>
#include <unistd.h>

#include <platform/diagnostics.h>
#include <platform/resources.h>
#include <platform/session_bus.h>
#include <platform/tray.h>
#include <png.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Object paths for the item and its menu; the item's Menu property gives hosts kMenuPath, so the
// two must agree.
const char kItemPath[] = "/StatusNotifierItem";
const char kMenuPath[] = "/MenuBar";
// The watcher's bus name is also its interface name in the RegisterStatusNotifierItem call, and it
// is the name whose owner changes are watched.
const char kWatcherName[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
// Each synchronous bus call made here blocks the bus thread, and so every other bus request, for
// up to this long.
const int kCallTimeoutMs = 3000;

// Parsed on each first add. AddOnBus exports interfaces[0] at the item path and interfaces[1] at
// the menu path, so the two interfaces must stay in this order. OnMethod and OnGetProperty answer
// by the names declared here.
const char kIntrospection[] =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='OverlayIconName' type='s' access='read'/>"
    "  <property name='AttentionIconName' type='s' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <property name='Menu' type='o' access='read'/>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "   <arg name='y' type='i' direction='in'/></method>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/>"
    "   <arg name='y' type='i' direction='in'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "   <arg name='y' type='i' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "   <arg name='orientation' type='s' direction='in'/></method>"
    "  <signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    " </interface>"
    " <interface name='com.canonical.dbusmenu'>"
    "  <property name='Version' type='u' access='read'/>"
    "  <property name='TextDirection' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='IconThemePath' type='as' access='read'/>"
    "  <method name='GetLayout'><arg name='parentId' type='i' direction='in'/>"
    "   <arg name='recursionDepth' type='i' direction='in'/>"
    "   <arg name='propertyNames' type='as' direction='in'/>"
    "   <arg name='revision' type='u' direction='out'/>"
    "   <arg name='layout' type='(ia{sv}av)' direction='out'/></method>"
    "  <method name='GetGroupProperties'><arg name='ids' type='ai' direction='in'/>"
    "   <arg name='propertyNames' type='as' direction='in'/>"
    "   <arg name='properties' type='a(ia{sv})' direction='out'/></method>"
    "  <method name='GetProperty'><arg name='id' type='i' direction='in'/>"
    "   <arg name='name' type='s' direction='in'/>"
    "   <arg name='value' type='v' direction='out'/></method>"
    "  <method name='Event'><arg name='id' type='i' direction='in'/>"
    "   <arg name='eventId' type='s' direction='in'/>"
    "   <arg name='data' type='v' direction='in'/>"
    "   <arg name='timestamp' type='u' direction='in'/></method>"
    "  <method name='EventGroup'><arg name='events' type='a(isvu)' direction='in'/>"
    "   <arg name='idErrors' type='ai' direction='out'/></method>"
    "  <method name='AboutToShow'><arg name='id' type='i' direction='in'/>"
    "   <arg name='needUpdate' type='b' direction='out'/></method>"
    "  <method name='AboutToShowGroup'><arg name='ids' type='ai' direction='in'/>"
    "   <arg name='updatesNeeded' type='ai' direction='out'/>"
    "   <arg name='idErrors' type='ai' direction='out'/></method>"
    "  <signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})'/><arg type='a(ia{sv})'/></signal>"
    "  <signal name='LayoutUpdated'><arg name='revision' type='u'/><arg name='parent' type='i'/></signal>"
    " </interface>"
    "</node>";

// One menu entry as the program appended it: `id` is what a click returns, and `flags` holds the
// MF_ bits that select separator, disabled and checked state.
struct TMenuItem {
  UINT id;
  UINT flags;
  std::string text;
  bool checkItem = false;  // drawn with its box also while unchecked
};

// The icon's picture as the item's pixmap: ARGB32 in network byte order, the
// way a panel draws it when its icon theme has no icon of the name.
struct TIconPixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;
};

// Fills `pixmap` only on success; false leaves it untouched. The icon's image bytes are read as
// PNG and converted to 8-bit ARGB, whose per-pixel byte order A,R,G,B is the network byte order
// the pixmap property expects.
bool DecodeIcon(HICON icon, TIconPixmap &pixmap) {
  const unsigned char *data = nullptr;
  size_t size = 0;
  if (!icon || !PlatformGetIconImage(icon, data, size)) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  image.format = PNG_FORMAT_ARGB;
  // PNG_IMAGE_SIZE gives height × width × 4 bytes for a four-channel format, e.g. 4096 bytes for a
  // 32×32 icon.
  std::vector<unsigned char> argb(PNG_IMAGE_SIZE(image));
  // Zero or over-1024 sides are refused. A null background and a row stride of 0 mean rows are
  // packed with no padding. A failed read must free the image here, while a successful finish
  // frees it itself.
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
      !png_image_finish_read(&image, nullptr, argb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  pixmap.width = static_cast<int>(image.width);
  pixmap.height = static_cast<int>(image.height);
  pixmap.argb.swap(argb);
  return true;
}

// Returns a floating a(iiay) holding one entry, or none when there is no picture, so hosts fall
// back to the icon name.
GVariant *PixmapVariant(const TIconPixmap &pixmap) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!pixmap.argb.empty())
    g_variant_builder_add(
        &list, "(ii@ay)", pixmap.width, pixmap.height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1));
  return g_variant_builder_end(&list);
}

struct TMenu {
  std::vector<TMenuItem> items;
};

// Atomics because the setters at the end run on any program thread while the bus and tracking
// threads read them. By default a menu waits two minutes for a choice, and a requested menu is
// waited for two seconds.
std::atomic<unsigned> g_menuTimeoutMs{120000};
std::atomic<unsigned> g_buildWaitMs{2000};

// Used as the icon name, the item Id and the notification app name; falls back to "application"
// when the link cannot be read.
std::string ProgramBaseName() {
  char path[4096];
  // readlink writes no terminating NUL, so the length it returns builds the string; one byte of
  // the buffer is left spare.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "application";
  std::string text(path, static_cast<size_t>(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A menu text as a label: '&' marks the access key on one side, '_' on the
// other.
std::string MenuLabel(const std::string &text) {
  // For example "Save && E&xit_now" becomes "Save & E_xit__now": a doubled '&' is a literal
  // ampersand, a single one becomes the mnemonic underscore, and a literal underscore is doubled
  // so it is not read as a mnemonic.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else {
      out += c;
    }
  }
  return out;
}

// Valid UTF-8 for a bus string: other bytes are read as Latin-1.
std::string Utf8(const std::string &text) {
  // Valid input is returned as it is. Every byte is a Latin-1 character, so the conversion handles
  // any other input, and a failed conversion yields an empty string.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar *converted = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "ISO-8859-1", nullptr,
                               nullptr, nullptr);
  std::string out = converted ? converted : "";
  g_free(converted);
  return out;
}

// Reads a fixed-size char field up to its first NUL, or over its full size when it has none; e.g.
// a 128-byte tip with no NUL yields all 128 bytes.
std::string FixedText(const CHAR *text, size_t size) {
  size_t n = 0;
  while (n < size && text[n]) ++n;
  return Utf8(std::string(text, n));
}

// Owns the bus thread and the one exported icon. Public calls come from program threads and move
// to the bus thread through RunOnBus. The menu state is also touched by the thread blocked in
// WaitChoice, which is why m_menuMutex guards it.
class TrayService {
 public:
  // Starts the bus thread and connects to the session bus; false when there
  // is none.
  bool Start() {
    // Already connected: the bus thread keeps running until Stop.
    if (m_conn) return true;
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // `ready` is captured by reference, which holds only because Start blocks on `started` until
    // the thread has set it. The future also orders the thread's write of m_conn before Start
    // reads it again.
    m_thread = std::thread([this, &ready] {
      g_main_context_push_thread_default(m_context);
      GError *error = nullptr;
      // The session's own bus only: none is started for us.
      std::string address = PlatformSessionBusAddress();
      if (!address.empty())
        m_conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
      // On failure the thread returns without running the loop, so Start can join it at once.
      if (!m_conn) {
        PlatformLogf("Tray: no session bus (%s): no tray icon and no notifications",
                     error ? error->message : "none in this session");
        if (error) g_error_free(error);
        g_main_context_pop_thread_default(m_context);
        ready.set_value(false);
        return;
      }
      g_dbus_connection_set_exit_on_close(m_conn, FALSE);
      // Recorded so RunOnBus can tell when it is already on this thread.
      m_thisThread = std::this_thread::get_id();
      ready.set_value(true);
      g_main_loop_run(m_loop);
      g_main_context_pop_thread_default(m_context);
    });
    // A failed start leaves the service as it was before the call, so a later Add tries to connect
    // again.
    if (!started.get()) {
      m_thread.join();
      g_main_loop_unref(m_loop);
      g_main_context_unref(m_context);
      m_loop = nullptr;
      m_context = nullptr;
      return false;
    }
    return true;
  }

  // Runs `work` on the bus thread and waits for it.
  void RunOnBus(const std::function<void()> &work) {
    // Work posted from the bus thread itself would wait for a loop that cannot run until this call
    // returns, so it is run in place instead.
    if (std::this_thread::get_id() == m_thisThread) {
      work();
      return;
    }
    struct TCall {
      std::function<void()> work;
      std::promise<void> done;
    };
    // Heap-allocated because the callback runs later on the bus thread; the destroy notify deletes
    // it once the source is done.
    auto *call = new TCall{work, {}};
    std::future<void> done = call->done.get_future();
    g_main_context_invoke_full(
        m_context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto *c = static_cast<TCall *>(data);
          c->work();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<TCall *>(data); });
    // Blocks the caller until the work has run, so callers' captures by reference stay valid.
    done.wait();
  }

  BOOL Add(const NOTIFYICONDATAA &data) {
    // The first add connects to the bus; later adds reuse the connection.
    if (!Start()) return FALSE;
    bool ok = false;
    RunOnBus([&] { ok = AddOnBus(data); });
    return ok ? TRUE : FALSE;
  }

  BOOL Modify(const NOTIFYICONDATAA &data) {
    // Without a connection there is no icon to change.
    if (!m_conn) return FALSE;
    bool ok = false;
    RunOnBus([&] { ok = ModifyOnBus(data); });
    return ok ? TRUE : FALSE;
  }

  BOOL Delete(const NOTIFYICONDATAA &data) {
    if (!m_conn) return FALSE;
    bool ok = false;
    RunOnBus([&] { ok = DeleteOnBus(data); });
    // Removing the icon also ends the bus thread and the connection; the next Add starts both
    // afresh.
    if (ok) Stop();
    return ok ? TRUE : FALSE;
  }

  // Read on the bus thread because m_registered is only written there.
  bool Registered() {
    if (!m_conn) return false;
    bool registered = false;
    RunOnBus([&] { registered = m_registered; });
    return registered;
  }

  // Publishes the menu as the one on show; false when there is no icon or
  // another menu is open. `generation` names this bus session.
  bool BeginTrack(const TMenu &menu, unsigned &generation) {
    {
      std::lock_guard<std::mutex> lock(m_menuMutex);
      // m_exported is checked under the lock because DeleteOnBus clears it from the bus thread.
      if (!m_conn || !m_exported) return false;
      if (m_tracking) {
        PlatformLogf("Tray: a menu is open already; this one is not shown");
        return false;
      }
      // Reset before publishing, so that a choice from an earlier menu cannot answer this one. The
      // copied items become the layout hosts read, and the revision bump tells them it changed.
      m_tracking = true;
      m_choice = 0;
      m_chosen = false;
      m_items = menu.items;
      ++m_revision;
      // Clears any outstanding request, so RequestMenu can ask again after this menu ends.
      m_buildRequested = false;
      generation = m_generation;
    }
    // Done outside the lock. LayoutPublished cancels the build timer, announces the new revision
    // and answers requests held while the program built its menu.
    RunOnBus([this] { LayoutPublished(); });
    return true;
  }

  // Waits for the choice from the menu on show: 0 when it was closed, not
  // answered in time or the icon went.
  UINT WaitChoice(unsigned generation) {
    std::unique_lock<std::mutex> lock(m_menuMutex);
    // Wakes when a choice arrives or DeleteOnBus bumps m_generation; a timeout leaves m_chosen
    // false and yields 0.
    m_menuChanged.wait_for(lock, std::chrono::milliseconds(g_menuTimeoutMs.load()),
                           [&] { return m_chosen || m_generation != generation; });
    // After a delete the generation differs and DeleteOnBus has already cleared m_tracking;
    // clearing it here could end a menu from a newer session.
    if (m_generation == generation) m_tracking = false;
    return m_chosen && m_generation == generation ? m_choice : 0;
  }

 private:
  // Runs on the bus thread and serves one icon. A second add with the same window and id only
  // registers again with the host (the answer to TaskbarCreated); one with a different window or
  // id fails.
  bool AddOnBus(const NOTIFYICONDATAA &data) {
    if (m_exported) {
      if (data.hWnd != m_hwnd || data.uID != m_uid) return false;
      return Register();
    }
    m_hwnd = data.hWnd;
    m_uid = data.uID;
    // 0 means no callback message, so RequestMenu and clicks then post nothing.
    m_callback = (data.uFlags & NIF_MESSAGE) ? data.uCallbackMessage : 0;
    m_tip = (data.uFlags & NIF_TIP) ? FixedText(data.szTip, sizeof(data.szTip)) : std::string();
    m_iconName = ProgramBaseName();
    m_icon = TIconPixmap();
    // A missing or unreadable picture still exports the item; the empty pixmap leaves hosts with
    // the icon name.
    if ((data.uFlags & NIF_ICON) && data.hIcon && !DecodeIcon(data.hIcon, m_icon))
      PlatformLogf("Tray: the icon's picture cannot be read; the panel shows the icon named %s",
                   m_iconName.c_str());
    GError *error = nullptr;
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!info) {
      PlatformLogf("Tray: %s", error ? error->message : "bad iface description");
      if (error) g_error_free(error);
      return false;
    }
    // Static because GDBus keeps the vtable pointer while the objects stay registered. The same
    // table serves both objects, and the callbacks dispatch on the interface name.
    static const GDBusInterfaceVTable vtable = {
        &TrayService::OnMethod, &TrayService::OnGetProperty, nullptr, {}};
    m_itemObject = g_dbus_connection_register_object(m_conn, kItemPath, info->interfaces[0], &vtable, this,
                                                     nullptr, nullptr);
    m_menuObject = g_dbus_connection_register_object(m_conn, kMenuPath, info->interfaces[1], &vtable, this,
                                                     nullptr, nullptr);
    g_dbus_node_info_unref(info);
    if (!m_itemObject || !m_menuObject) {
      PlatformLogf("Tray: the icon's objects cannot be exported");
      Unexport();
      return false;
    }
    // Unique per process and icon id; e.g. pid 4242 and uID 1 give
    // org.kde.StatusNotifierItem-4242-1.
    m_busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(m_uid);
    // Flag 4 is the bus's do-not-queue flag, so the name is either owned at once or refused. Reply
    // 1 means this connection is now the primary owner; anything else counts as failure.
    GVariant *reply = g_dbus_connection_call_sync(
        m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", m_busName.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    if (result != 1) {
      PlatformLogf("Tray: the bus name %s cannot be had (%s)", m_busName.c_str(),
                   error ? error->message : "taken");
      if (error) g_error_free(error);
      Unexport();
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(m_menuMutex);
      // Written under the lock because BeginTrack reads it from a program thread.
      m_exported = true;
    }
    // Watched only after export, so a restarted host can prompt the program to add its icon again.
    // The appeared callback also fires for a watcher already present, and OnWatcherAppeared
    // ignores it once registered with that owner.
    m_watch = g_bus_watch_name_on_connection(m_conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &TrayService::OnWatcherAppeared, &TrayService::OnWatcherVanished,
                                             this, nullptr);
    // The add succeeds only when a host took the item. The objects stay exported either way, so a
    // later add or modify can register again.
    return Register();
  }

  // Tells the tray host about the item; false when there is no host.
  bool Register() {
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(m_conn, kWatcherName, kWatcherPath, kWatcherName,
                                    "RegisterStatusNotifierItem", g_variant_new("(s)", m_busName.c_str()),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      // Logs on the first failure and after a lost registration, not on each retry while no host
      // exists.
      if (m_registered || !m_saidNoHost)
        PlatformLogf("Tray: no tray host takes the icon (%s)", error ? error->message : "no reply");
      m_saidNoHost = true;
      if (error) g_error_free(error);
      m_registered = false;
      return false;
    }
    g_variant_unref(reply);
    m_registered = true;
    m_saidNoHost = false;
    // Kept so OnWatcherAppeared can tell a new watcher from the one already holding the item.
    m_watcherOwner = WatcherOwner();
    return true;
  }

  // Returns the unique name that owns the watcher's well-known name, or empty when the call fails.
  std::string WatcherOwner() {
    GVariant *reply = g_dbus_connection_call_sync(m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    std::string owner;
    if (reply) {
      const gchar *name = nullptr;
      g_variant_get(reply, "(&s)", &name);
      owner = name ? name : "";
      g_variant_unref(reply);
    }
    return owner;
  }

  bool ModifyOnBus(const NOTIFYICONDATAA &data) {
    // Only the icon this service added can be changed.
    if (!m_exported || data.hWnd != m_hwnd || data.uID != m_uid) return false;
    bool ok = true;
    if (data.uFlags & NIF_MESSAGE) m_callback = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON) {
      // A null or undecodable icon clears the picture rather than keeping the old one.
      TIconPixmap icon;
      if (data.hIcon) DecodeIcon(data.hIcon, icon);
      m_icon = icon;
      Emit(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
    }
    if (data.uFlags & NIF_TIP) {
      m_tip = FixedText(data.szTip, sizeof(data.szTip));
      Emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
      Emit(kItemPath, "org.kde.StatusNotifierItem", "NewTitle", nullptr);
    }
    // Any visible change retries registration when no host holds the item, and the result then
    // decides success; e.g. a tip change with no host returns false.
    if (data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP)) ok = m_registered || Register();
    // A balloon is shown whether or not the item is registered; both steps must succeed for TRUE.
    if (data.uFlags & NIF_INFO) ok = Notify(data) && ok;
    return ok;
  }

  bool DeleteOnBus(const NOTIFYICONDATAA &data) {
    if (!m_exported || data.hWnd != m_hwnd || data.uID != m_uid) return false;
    {
      std::lock_guard<std::mutex> lock(m_menuMutex);
      // Bumping the generation under the lock and then notifying makes any WaitChoice for this
      // icon's menu return 0.
      ++m_generation;
      m_tracking = false;
      m_exported = false;
    }
    m_menuChanged.notify_all();
    if (m_watch) g_bus_unwatch_name(m_watch);
    m_watch = 0;
    // The reply is ignored: the objects go away regardless.
    g_dbus_connection_call_sync(m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "ReleaseName",
                                g_variant_new("(s)", m_busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                kCallTimeoutMs, nullptr, nullptr);
    Unexport();
    return true;
  }

  // Also used by failed adds, where either object id may be 0. Held menu requests are answered
  // before the objects go: held AboutToShow calls get FALSE and held GetLayout calls get the
  // current layout.
  void Unexport() {
    if (m_itemObject) g_dbus_connection_unregister_object(m_conn, m_itemObject);
    if (m_menuObject) g_dbus_connection_unregister_object(m_conn, m_menuObject);
    m_itemObject = m_menuObject = 0;
    {
      std::lock_guard<std::mutex> lock(m_menuMutex);
      m_exported = false;
    }
    m_registered = false;
    AnswerHeld(false);
  }

  // Ends the bus thread and closes the connection.
  void Stop() {
    // The quit is scheduled on the loop rather than called here, so the loop exits between
    // dispatches; join then waits for the thread to finish.
    g_main_context_invoke(
        m_context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop *>(loop));
          return G_SOURCE_REMOVE;
        },
        m_loop);
    m_thread.join();
    // Replies still queued for the bus go out before it is closed.
    g_dbus_connection_flush_sync(m_conn, nullptr, nullptr);
    g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
    g_object_unref(m_conn);
    m_conn = nullptr;
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
    m_loop = nullptr;
    m_context = nullptr;
    // Reset so that a later thread reusing this id does not take RunOnBus's in-place path.
    m_thisThread = std::thread::id();
    std::lock_guard<std::mutex> lock(m_menuMutex);
    // Clearing the items makes the next GetLayout in a new session ask the program for a menu
    // again.
    m_items.clear();
    m_buildRequested = false;
  }

  bool Notify(const NOTIFYICONDATAA &data) {
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // In the notification urgency byte, 2 is critical and 1 is normal; only the error icon type is
    // raised.
    guchar urgency = (data.dwInfoFlags & 3) == NIIF_ERROR ? 2 : 1;
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency));
    std::string title = FixedText(data.szInfoTitle, sizeof(data.szInfoTitle));
    std::string text = FixedText(data.szInfo, sizeof(data.szInfo));
    GError *error = nullptr;
    // Passing the previous id as replaces_id makes each balloon replace the last one instead of
    // stacking. The app name is the tip, or the icon name when there is no tip, and the timeout is
    // clamped to fit the signed field.
    GVariant *reply = g_dbus_connection_call_sync(
        m_conn, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", Utf8(m_tip.empty() ? m_iconName : m_tip).c_str(), m_lastNotification,
                      m_iconName.c_str(), title.c_str(), text.c_str(), &actions, &hints,
                      static_cast<gint32>(std::min<UINT>(data.uTimeout, 0x7FFFFFFF))),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      PlatformLogf("Tray: the notification \"%s\" cannot be shown (%s)", text.c_str(),
                   error ? error->message : "no reply");
      if (error) g_error_free(error);
      return false;
    }
    // The server's id for this balloon is kept for the next replacement.
    g_variant_get(reply, "(u)", &m_lastNotification);
    g_variant_unref(reply);
    return true;
  }

  void Emit(const char *path, const char *iface, const char *name, GVariant *args) {
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(m_conn, nullptr, path, iface, name, args, nullptr);
  }

  // The program is asked for the menu, once until it publishes one.
  void RequestMenu() {
    std::lock_guard<std::mutex> lock(m_menuMutex);
    // No request is made while a menu is open, while one is outstanding, or when the program gave
    // no callback message.
    if (m_tracking || m_buildRequested || !m_callback) return;
    m_buildRequested = true;
    // Posting WM_RBUTTONUP with the icon id is what makes the program build its menu and call
    // TrackPopupMenu, whose BeginTrack ends the build wait.
    PostMessageA(m_hwnd, m_callback, m_uid, WM_RBUTTONUP);
    // One timer at a time; it is cleared when it fires or when a layout is published.
    if (m_buildTimer) return;
    m_buildTimer = g_timeout_source_new(g_buildWaitMs.load());
    g_source_set_callback(
        m_buildTimer,
        [](gpointer self) -> gboolean {
          auto *service = static_cast<TrayService *>(self);
          {
            std::lock_guard<std::mutex> lock(service->m_menuMutex);
            service->m_buildRequested = false;
          }
          // Drops the reference from g_timeout_source_new; returning G_SOURCE_REMOVE then destroys
          // the source.
          g_source_unref(service->m_buildTimer);
          service->m_buildTimer = nullptr;
          service->AnswerHeld(false);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(m_buildTimer, m_context);
  }

  // Runs on the bus thread after BeginTrack. The timer is destroyed first so it cannot answer held
  // requests as failed after the menu has arrived.
  void LayoutPublished() {
    if (m_buildTimer) {
      g_source_destroy(m_buildTimer);
      g_source_unref(m_buildTimer);
      m_buildTimer = nullptr;
    }
    guint32 revision;
    {
      std::lock_guard<std::mutex> lock(m_menuMutex);
      revision = m_revision;
    }
    // Parent 0 announces that the whole tree changed at this revision.
    Emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision, 0));
    AnswerHeld(true);
  }

  // Requests held while the menu was built get the menu there is now.
  void AnswerHeld(bool updated) {
    // Swapped out first, so requests held while answering are not taken from a list being walked.
    std::vector<std::pair<GDBusMethodInvocation *, bool>> held;
    held.swap(m_held);
    for (auto &h : held) {
      if (h.second)
        g_dbus_method_invocation_return_value(h.first, g_variant_new("(b)", updated ? TRUE : FALSE));
      else
        g_dbus_method_invocation_return_value(h.first, LayoutReply());
    }
  }

  // Returns a floating a{sv}; separators carry only their type. Items made checkable by
  // CheckMenuItem, or appended checked, show a checkmark box even when unchecked.
  GVariant *ItemProperties(const TMenuItem &item) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (item.flags & MF_SEPARATOR) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&props, "{sv}", "label",
                            g_variant_new_string(Utf8(MenuLabel(item.text)).c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled",
                            g_variant_new_boolean((item.flags & (MF_GRAYED | MF_DISABLED)) == 0));
      if (item.checkItem || (item.flags & MF_CHECKED)) {
        g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&props, "{sv}", "toggle-state",
                              g_variant_new_int32((item.flags & MF_CHECKED) ? 1 : 0));
      }
    }
    return g_variant_builder_end(&props);
  }

  // Items are numbered 1, 2, ... in menu order; 0 is the root.
  GVariant *LayoutReply() {
    // The lock guards m_items and m_revision, which BeginTrack replaces from another thread. Each
    // item is a leaf with empty children, and the root's children-display makes hosts show them as
    // a submenu.
    std::lock_guard<std::mutex> lock(m_menuMutex);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (size_t i = 0; i < m_items.size(); ++i) {
      GVariant *child = g_variant_new("(i@a{sv}@av)", static_cast<gint32>(i + 1), ItemProperties(m_items[i]),
                                      g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
      g_variant_builder_add(&children, "v", child);
    }
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_new("(u(ia{sv}av))", m_revision, 0, &root, &children);
  }

  // A choice from the menu on show; anything else is ignored.
  void MenuEvent(gint32 id, const gchar *event) {
    std::unique_lock<std::mutex> lock(m_menuMutex);
    if (!m_tracking) return;
    // Ids map to m_items by position, so id 3 is m_items[2]. For items Open (100), a separator and
    // Exit (101), a click on id 3 returns 101. Clicks on separators, disabled items or
    // out-of-range ids leave the wait running.
    if (std::string(event) == "clicked" && id > 0 && static_cast<size_t>(id) <= m_items.size()) {
      const TMenuItem &item = m_items[static_cast<size_t>(id - 1)];
      if (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) return;
      m_choice = item.id;
      m_chosen = true;
    } else if (std::string(event) == "closed" && id == 0) {
      m_choice = 0;
      m_chosen = true;
    } else {
      return;
    }
    // Unlocked before notifying so the woken WaitChoice does not block on the mutex.
    lock.unlock();
    m_menuChanged.notify_all();
  }

  // Method callback for both objects, run on the bus thread. Each path either answers the
  // invocation or parks it in m_held for AnswerHeld.
  static void OnMethod(GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                       const gchar *method, GVariant *params, GDBusMethodInvocation *invocation,
                       gpointer user) {
    auto *self = static_cast<TrayService *>(user);
    std::string name = method;
    if (std::string(iface) == "org.kde.StatusNotifierItem") {
      gint32 x = 0, y = 0;
      if (name == "ContextMenu") {
        // A right click asks the program for its menu; the host then reads the menu through the
        // menu object.
        self->RequestMenu();
      } else if (name == "Activate" || name == "SecondaryActivate") {
        g_variant_get(params, "(ii)", &x, &y);
        if (self->m_callback)
          PostMessageA(self->m_hwnd, self->m_callback, self->m_uid,
                       name == "Activate" ? WM_LBUTTONUP : WM_MBUTTONUP);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (name == "GetLayout") {
      bool hold;
      {
        std::lock_guard<std::mutex> lock(self->m_menuMutex);
        // Held while a build is outstanding, or when nothing has been published and no menu is
        // open.
        hold = self->m_buildRequested || (self->m_items.empty() && !self->m_tracking);
      }
      if (hold) {
        self->RequestMenu();
        bool stillWaiting;
        {
          std::lock_guard<std::mutex> lock(self->m_menuMutex);
          stillWaiting = self->m_buildRequested;
        }
        // RequestMenu sets no request without a callback message, so the current layout is then
        // returned at once.
        if (stillWaiting) {
          self->m_held.push_back({invocation, false});
          return;
        }
      }
      g_dbus_method_invocation_return_value(invocation, self->LayoutReply());
    } else if (name == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(params, "(i)", &id);
      bool tracking;
      {
        std::lock_guard<std::mutex> lock(self->m_menuMutex);
        tracking = self->m_tracking;
      }
      // Only the root is ever prepared. Other ids, and the root while a menu is already open, get
      // FALSE (no update needed).
      if (id != 0 || tracking) {
        // One menu at a time: the open one is what the host shows.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return;
      }
      self->RequestMenu();
      // Answered by LayoutPublished with TRUE, or by the build timer or Unexport with FALSE.
      self->m_held.push_back({invocation, true});
    } else if (name == "AboutToShowGroup") {
      GVariantIter *ids = nullptr;
      gint32 id;
      bool root = false;
      g_variant_get(params, "(ai)", &ids);
      while (g_variant_iter_next(ids, "i", &id)) root = root || id == 0;
      g_variant_iter_free(ids);
      if (root) self->RequestMenu();
      // Answers empty updatesNeeded and idErrors at once; the call only starts a build.
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@ai [], @ai [])"));
    } else if (name == "Event") {
      gint32 id = 0;
      const gchar *event = nullptr;
      GVariant *data = nullptr;
      guint32 time = 0;
      // &s borrows the string from params, while v gives a new reference that must be dropped.
      g_variant_get(params, "(i&svu)", &id, &event, &data, &time);
      self->MenuEvent(id, event);
      if (data) g_variant_unref(data);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "EventGroup") {
      GVariantIter *events = nullptr;
      gint32 id = 0;
      const gchar *event = nullptr;
      GVariant *data = nullptr;
      guint32 time = 0;
      g_variant_get(params, "(a(isvu))", &events);
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &time)) {
        self->MenuEvent(id, event);
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      // No id errors are reported; MenuEvent ignores unknown ids.
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@ai [],)"));
    } else if (name == "GetGroupProperties") {
      GVariantIter *ids = nullptr;
      GVariantIter *names = nullptr;
      g_variant_get(params, "(aias)", &ids, &names);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id;
      {
        std::lock_guard<std::mutex> lock(self->m_menuMutex);
        // The requested property names are not used to filter: each known id gets all its
        // properties, and unknown ids are left out.
        while (g_variant_iter_next(ids, "i", &id))
          if (id > 0 && static_cast<size_t>(id) <= self->m_items.size())
            g_variant_builder_add(&out, "(i@a{sv})", id,
                                  self->ItemProperties(self->m_items[static_cast<size_t>(id - 1)]));
      }
      g_variant_iter_free(ids);
      g_variant_iter_free(names);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const gchar *prop = nullptr;
      g_variant_get(params, "(i&s)", &id, &prop);
      GVariant *value = nullptr;
      {
        std::lock_guard<std::mutex> lock(self->m_menuMutex);
        if (id > 0 && static_cast<size_t>(id) <= self->m_items.size()) {
          GVariant *props = self->ItemProperties(self->m_items[static_cast<size_t>(id - 1)]);
          // The lookup returns its own reference, so ref_sink followed by unref frees the floating
          // dictionary without touching `value`.
          value = g_variant_lookup_value(props, prop, nullptr);
          g_variant_unref(g_variant_ref_sink(props));
        }
      }
      if (value)
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      else
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                   "no such property");
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 method);
    }
  }

  // Property getter for both objects. It returns floating values that GDBus sinks; unknown names
  // set the error and return null.
  static GVariant *OnGetProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                                 const gchar *property, GError **error, gpointer user) {
    auto *self = static_cast<TrayService *>(user);
    std::string name = property;
    if (std::string(iface) == "com.canonical.dbusmenu") {
      // Version 3 of the menu protocol.
      if (name == "Version") return g_variant_new_uint32(3);
      if (name == "TextDirection") return g_variant_new_string("ltr");
      if (name == "Status") return g_variant_new_string("normal");
      if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    } else {
      // Title and ToolTip both carry the tip, while Id and IconName carry the executable's name.
      // IconPixmap lets hosts without a themed icon of that name draw the picture.
      if (name == "Category") return g_variant_new_string("ApplicationStatus");
      if (name == "Id") return g_variant_new_string(self->m_iconName.c_str());
      if (name == "Title") return g_variant_new_string(self->m_tip.c_str());
      if (name == "Status") return g_variant_new_string("Active");
      if (name == "WindowId") return g_variant_new_int32(0);
      if (name == "IconName") return g_variant_new_string(self->m_iconName.c_str());
      if (name == "IconPixmap") return PixmapVariant(self->m_icon);
      if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
      if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", self->m_iconName.c_str(),
                             g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), self->m_tip.c_str(),
                             "");
      if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
      if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", property);
    return nullptr;
  }

  // A tray host that (re)starts gets the "TaskbarCreated" message sent to
  // the icon's window, so the program adds its icon again.
  static void OnWatcherAppeared(GDBusConnection *, const gchar *, const gchar *owner, gpointer user) {
    auto *self = static_cast<TrayService *>(user);
    // The first appeared callback after adding, or a repeat from the same owner, needs nothing.
    if (self->m_registered && self->m_watcherOwner == owner) return;
    self->m_registered = false;
    // The program answers by adding its icon again, and AddOnBus then only calls Register for the
    // same window and id.
    PostMessageA(self->m_hwnd, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  }

  static void OnWatcherVanished(GDBusConnection *, const gchar *, gpointer user) {
    auto *self = static_cast<TrayService *>(user);
    // The next Modify with a visible change then tries to register again.
    self->m_registered = false;
    self->m_watcherOwner.clear();
  }

  // Created in Start and freed in Stop or on a failed start; a non-null m_conn means the bus
  // thread is running.
  GMainContext *m_context = nullptr;
  GMainLoop *m_loop = nullptr;
  GDBusConnection *m_conn = nullptr;
  std::thread m_thread;
  std::thread::id m_thisThread;

  // Owned by the bus thread.
  HWND m_hwnd = nullptr;
  UINT m_uid = 0;
  UINT m_callback = 0;
  std::string m_tip;
  std::string m_iconName;
  TIconPixmap m_icon;
  std::string m_busName;
  std::string m_watcherOwner;
  guint m_itemObject = 0;
  guint m_menuObject = 0;
  guint m_watch = 0;
  bool m_registered = false;
  bool m_saidNoHost = false;
  guint32 m_lastNotification = 0;
  GSource *m_buildTimer = nullptr;
  std::vector<std::pair<GDBusMethodInvocation *, bool>> m_held;  // true: AboutToShow

  // The menu, shared with the tracking thread.
  std::mutex m_menuMutex;
  std::condition_variable m_menuChanged;
  // The copy of the menu on show. It stays after tracking ends so hosts can still read it, and is
  // cleared in Stop.
  std::vector<TMenuItem> m_items;
  bool m_exported = false;
  // Layout revision sent with GetLayout and LayoutUpdated; bumped once per tracked menu.
  guint32 m_revision = 0;
  // True from BeginTrack until WaitChoice returns or the icon is deleted; it keeps a second menu
  // from starting.
  bool m_tracking = false;
  // True from RequestMenu until a menu is published or the build wait ends.
  bool m_buildRequested = false;
  bool m_chosen = false;
  // Bumped on each delete, so waits begun before it return 0.
  unsigned m_generation = 0;
  UINT m_choice = 0;
};

// Calls from several threads of the program meet here.
std::mutex g_serviceMutex;
// The pointer stays valid for the life of the process, which TrackPopupMenu relies on when it
// waits outside g_serviceMutex.
TrayService *Service() {
  // Never destroyed: its thread may outlive static destruction.
  static TrayService *service = new TrayService();
  return service;
}

std::mutex g_menusMutex;
// Menus live here. An HMENU is the address of its TMenu and is found by linear search.
std::vector<std::unique_ptr<TMenu>> &Menus() {
  static std::vector<std::unique_ptr<TMenu>> menus;
  return menus;
}

// Copies under the lock, so a menu tracked for minutes is unaffected by later AppendMenuA or
// DestroyMenu calls.
bool CopyMenu(HMENU handle, TMenu &copy) {
  std::lock_guard<std::mutex> lock(g_menusMutex);
  for (auto &menu : Menus())
    if (reinterpret_cast<HMENU>(menu.get()) == handle) {
      copy = *menu;
      return true;
    }
  return false;
}

}  // namespace

// Each request is serialised by g_serviceMutex; unknown messages and a null data pointer fail.
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
  if (!lpData) return FALSE;
  // Menus wait outside the lock: the icon may go while one is open.
  std::lock_guard<std::mutex> lock(g_serviceMutex);
  switch (dwMessage) {
    case NIM_ADD:
      return Service()->Add(*lpData);
    case NIM_MODIFY:
      return Service()->Modify(*lpData);
    case NIM_DELETE:
      return Service()->Delete(*lpData);
    default:
      return FALSE;
  }
}

// The returned handle is valid until DestroyMenu erases it.
HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> lock(g_menusMutex);
  Menus().push_back(std::make_unique<TMenu>());
  return reinterpret_cast<HMENU>(Menus().back().get());
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
  std::lock_guard<std::mutex> lock(g_menusMutex);
  for (auto &menu : Menus())
    if (reinterpret_cast<HMENU>(menu.get()) == hMenu) {
      // Appending with MF_CHECKED marks the item checkable; separators and null text get an empty
      // label.
      TMenuItem item{static_cast<UINT>(uIDNewItem), uFlags,
                     (uFlags & MF_SEPARATOR) || !lpNewItem ? "" : lpNewItem, (uFlags & MF_CHECKED) != 0};
      menu->items.push_back(item);
      return TRUE;
    }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// Acts on the first non-separator item with the id. Returns the previous MF_CHECKED bit, or -1
// when there is no such item or the handle is unknown; only an unknown handle sets the last error.
// Any item it touches keeps its checkbox afterwards.
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
  std::lock_guard<std::mutex> lock(g_menusMutex);
  for (auto &menu : Menus())
    if (reinterpret_cast<HMENU>(menu.get()) == hMenu) {
      for (TMenuItem &item : menu->items)
        if (item.id == uIDCheckItem && !(item.flags & MF_SEPARATOR)) {
          DWORD previous = item.flags & MF_CHECKED;
          item.flags = (item.flags & ~static_cast<UINT>(MF_CHECKED)) | (uCheck & MF_CHECKED);
          item.checkItem = true;
          return previous;
        }
      return static_cast<DWORD>(-1);
    }
  SetLastError(ERROR_INVALID_HANDLE);
  return static_cast<DWORD>(-1);
}

// Erasing frees the TMenu, so the handle must not be used afterwards.
BOOL DestroyMenu(HMENU hMenu) {
  std::lock_guard<std::mutex> lock(g_menusMutex);
  auto &menus = Menus();
  for (auto it = menus.begin(); it != menus.end(); ++it)
    if (reinterpret_cast<HMENU>(it->get()) == hMenu) {
      menus.erase(it);
      return TRUE;
    }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// Position and rectangle are ignored because the host places the menu. Blocks the calling thread
// until a choice, a close, a timeout or the icon's removal.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int, int, int, HWND hWnd, const RECT *) {
  TMenu menu;
  if (!CopyMenu(hMenu, menu)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  TrayService *service = nullptr;
  unsigned generation = 0;
  {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    // Only the start runs under the service lock. The wait happens outside it, so
    // Shell_NotifyIconA, including a delete that ends the wait, can run meanwhile.
    if (Service()->BeginTrack(menu, generation)) service = Service();
  }
  UINT choice = service ? service->WaitChoice(generation) : 0;
  // With TPM_RETURNCMD the chosen id is the result: 0 when nothing was chosen or the menu could
  // not be shown.
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(choice);
  // Otherwise the choice arrives as WM_COMMAND with the id in wParam, and the call succeeds even
  // when nothing was chosen.
  if (choice && hWnd && !(uFlags & TPM_NONOTIFY)) PostMessageA(hWnd, WM_COMMAND, choice, 0);
  return TRUE;
}

// Ids are handed out from 0xC000 in order of first registration, and names are compared
// case-insensitively: "TaskbarCreated" and then "taskbarcreated" give the same id.
UINT RegisterWindowMessageA(LPCSTR lpString) {
  static std::mutex mutex;
  static std::map<std::string, UINT> ids;
  if (!lpString || !*lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = lpString;
  for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> lock(mutex);
  auto found = ids.find(key);
  if (found != ids.end()) return found->second;
  // The map size before insertion is the next offset: with two names stored, the third gets
  // 0xC002.
  UINT id = 0xC000 + static_cast<UINT>(ids.size());
  ids[key] = id;
  return id;
}

// Takes effect for the next wait.
void PlatformSetTrayMenuTimeout(unsigned milliseconds) { g_menuTimeoutMs = milliseconds; }

// Read when the next build timer is created.
void PlatformSetTrayMenuBuildWait(unsigned milliseconds) { g_buildWaitMs = milliseconds; }

// False when there is no connection or no host has accepted the item.
bool PlatformTrayIconRegistered() {
  std::lock_guard<std::mutex> lock(g_serviceMutex);
  return Service()->Registered();
}
