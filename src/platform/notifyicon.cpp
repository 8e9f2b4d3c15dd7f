// Shell_NotifyIconA: the process's notification-area icons, each a StatusNotifierItem on the D-Bus
// session bus when there is one. The icons live in a table of this file; one thread owns the bus
// connection while icons exist and does every bus operation, so libdbus is only ever used from one
// thread. Callers hand it commands and wait for them; the host's calls come back as the icons'
// callback messages, posted to their windows.
#include <dbus/dbus.h>
#include <errno.h>
#include <platform/gdi.h>
#include <platform/process.h>
#include <platform/shell.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns Shell_NotifyIcon calls into D-Bus traffic and host clicks into window messages.
// Shell_NotifyIconA changes the icon table under g_iconsLock, then queues a command with Bus::Run;
// Serve runs it on the bus thread, where Publish claims a bus name and Announce sends change
// signals or a balloon. Incoming method calls reach Bus::Filter, which picks the icon by
// destination name, answers property reads from a copy and gives clicks to PostClicks. The first
// icon starts the bus and deleting the last stops it. g_iconsLock must be let go before waiting
// for the bus thread, which takes it too.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kNotifications = "org.freedesktop.Notifications";
// Bounds how long a caller waits for its command, not how long the command may run.
constexpr auto kCommandWait = std::chrono::seconds(5);

// One icon, found by window and id. The copy in the table is guarded by g_iconsLock; Filter copies
// it out to build property replies without the lock.
struct Icon {
  HWND window = nullptr;
  UINT id = 0;
  UINT callback = 0;  // 0: no callback messages
  std::string tip;    // UTF-8
  int width = 0, height = 0;
  std::vector<unsigned char> argb;  // ARGB32, network byte order, rows top-down
  // Set by NIM_SETVERSION; PostClicks reads it to decide whether a context menu request also sends
  // WM_CONTEXTMENU.
  UINT version = 0;
  std::string busName;  // empty while not on a bus
  // Tick count of the last single click. It counts only while activated is true, since 0 is a
  // valid tick value.
  DWORD lastActivate = 0;
  bool activated = false;
};

using Key = std::pair<HWND, UINT>;
// Guards Icons() between the calling threads and the bus thread.
std::mutex g_iconsLock;
// Allocated once and never destroyed, so the table stays valid while static objects are destroyed
// at exit.
std::map<Key, Icon>& Icons() {
  static auto* icons = new std::map<Key, Icon>;
  return *icons;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Texts of the icon data are in the active code page; the bus takes UTF-8 only.
std::string ToUtf8(const char* text, size_t limit) {
  // The text sits in a fixed array that may be full without a terminator, so the search for its
  // end stops at limit.
  const std::string ansi(text, strnlen(text, limit));
  if (ansi.empty()) return {};
  // Each conversion is called twice, first for the size and then for the data. The length is
  // passed explicitly, so no terminator is counted. With code page 1252 active, the byte E9
  // becomes U+00E9 and then the UTF-8 bytes C3 A9.
  const int wide = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::u16string w(static_cast<size_t>(wide > 0 ? wide : 0), u'\0');
  if (wide > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), w.data(), wide);
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  // libdbus does not accept invalid UTF-8 in a string argument, so a text that fails the check is
  // dropped as a whole.
  if (!dbus_validate_utf8(out.c_str(), nullptr)) return {};
  return out;
}

// The icon's picture as ARGB32 in network byte order. An icon without alpha takes its mask.
bool PixmapOf(HICON icon, int* width, int* height, std::vector<unsigned char>* argb) {
  ICONINFO info{};
  // GetIconInfo hands out bitmaps that the caller must delete. On a false return the outputs are
  // untouched.
  if (!icon || !GetIconInfo(icon, &info)) return false;
  BITMAP bm{};
  // An icon without a colour bitmap is refused.
  bool ok = info.hbmColor && GetObjectA(info.hbmColor, sizeof bm, &bm) && bm.bmWidth > 0 && bm.bmHeight > 0;
  std::vector<DWORD> color, mask;
  if (ok) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    // The negative height asks for top-down rows. At 32 bits a row has no padding, so width times
    // height DWORDs hold the whole picture.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    color.resize(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
    ok = GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), color.data(), &bi, DIB_RGB_COLORS) > 0;
    if (ok && info.hbmMask) {
      mask.resize(color.size());
      BITMAPINFO mi = bi;
      // The mask is read at 32 bits as well, so its pixels line up with the colour ones by index.
      // If that fails the mask is dropped and an icon without alpha becomes opaque.
      if (GetDIBits(dc, info.hbmMask, 0, static_cast<UINT>(bm.bmHeight), mask.data(), &mi, DIB_RGB_COLORS) <= 0)
        mask.clear();
    }
    DeleteDC(dc);
  }
  // Done before the check of ok, so the bitmaps are also freed when reading them failed.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (!ok) return false;
  bool anyAlpha = false;
  // If the top byte is zero in all pixels, the icon carries no alpha; taken literally, it would be
  // fully transparent.
  for (DWORD p : color) anyAlpha |= (p >> 24) != 0;
  *width = bm.bmWidth;
  *height = bm.bmHeight;
  argb->resize(color.size() * 4);
  for (size_t i = 0; i < color.size(); ++i) {
    DWORD p = color[i];
    BYTE alpha = static_cast<BYTE>(p >> 24);
    // A black mask pixel means opaque, any other transparent. Colour 0x00336699 under a black mask
    // pixel gives the bytes FF 33 66 99.
    if (!anyAlpha) alpha = (mask.empty() || (mask[i] & 0xFFFFFF) == 0) ? 0xFF : 0;
    (*argb)[i * 4] = alpha;
    (*argb)[i * 4 + 1] = static_cast<BYTE>(p >> 16);
    (*argb)[i * 4 + 2] = static_cast<BYTE>(p >> 8);
    (*argb)[i * 4 + 3] = static_cast<BYTE>(p);
  }
  return true;
}

// ---- The bus thread -------------------------------------------------------------------------------

using Command = std::function<void(DBusConnection*)>;

// A queued command and its completion state. Run and the queue share ownership, because Run may
// give up waiting before Serve gets to the command and marks it finished.
struct Pending {
  Command run;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

// Owns the private connection and its thread. Start, Stop, Running and Run are called with
// g_busLock held, and the object can be started again after Stop. queueLock_ guards queue_ and
// stop_.
class Bus {
 public:
  // Connects and starts the thread; false without a session bus.
  bool Start() {
    // Looked up before any libdbus call, so a process without a session bus stops here.
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    // Must come first, because the connection is set up on the calling thread and then used on the
    // bus thread.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other libdbus users in the process, so Stop may
    // close it.
    DBusConnection* c = dbus_connection_open_private(address, &error);
    if (c && !dbus_bus_register(c, &error)) {
      // A private connection has to be closed before its last reference is dropped.
      dbus_connection_close(c);
      dbus_connection_unref(c);
      c = nullptr;
    }
    if (!c) {
      std::fprintf(stderr, "platform: Shell_NotifyIcon: no session bus at %s (%s)\n", address,
                   error.message ? error.message : "?");
      dbus_error_free(&error);
      return false;
    }
    // A bus that goes away must not end the program.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    // Non-blocking, so neither Wake nor the read in Serve can hang on it.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
      return false;
    }
    connection_ = c;
    dbus_connection_add_filter(c, &Bus::Filter, this, nullptr);
    // Tells Filter when a watcher appears or is replaced. Without it, icons added before the
    // watcher came up would stay unregistered.
    dbus_bus_add_match(c,
                       "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                       nullptr);
    // Still true from the last Stop when the bus is started again; Run would refuse commands and
    // Serve would leave after one pass.
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  void Stop() {
    if (!connection_) return;
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      stop_ = true;
    }
    // Without the wake the thread could sleep out its poll timeout before it sees stop_.
    Wake();
    // Waits for the command in progress without a time limit. The caller must not hold
    // g_iconsLock, which that command or Filter may need.
    thread_.join();
    // Closed only after the join, when no other thread uses the connection.
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
    close(wake_);
    wake_ = -1;
  }

  // Tells whether the bus was started, not whether it can still be reached: a lost connection
  // leaves this true until Stop.
  bool Running() const { return connection_ != nullptr; }

  // Runs the command on the bus thread and waits for it (bounded). False when it did not finish:
  // the command may still run later (a call to a peer that does not answer), so it holds copies of
  // what it uses, never references to the caller's locals.
  bool Run(Command command) {
    auto pending = std::make_shared<Pending>();
    pending->run = std::move(command);
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      if (stop_ || !connection_) return false;
      queue_.push_back(pending);
    }
    Wake();
    std::unique_lock<std::mutex> hold(pending->lock);
    // The predicate also covers a command that finished before the wait began, whose notification
    // nobody heard.
    return pending->done.wait_for(hold, kCommandWait, [&] { return pending->finished; });
  }

 private:
  void Wake() {
    const uint64_t one = 1;
    // A write fails on a full counter, but the eventfd is then readable anyway, so the result does
    // not matter.
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }

  // The bus thread's loop: run the queued commands, dispatch incoming messages, send what is
  // waiting, then sleep until a wake or socket data.
  void Serve() {
    int fd = -1;
    dbus_connection_get_unix_fd(connection_, &fd);
    for (;;) {
      std::deque<std::shared_ptr<Pending>> work;
      bool stop;
      {
        // Queue and stop flag are taken in one locked step. Run refuses commands once stop_ is
        // set, so the pass that sees it holds the last of them and runs them before leaving.
        std::lock_guard<std::mutex> hold(queueLock_);
        work.swap(queue_);
        stop = stop_;
      }
      for (auto& p : work) {
        // On a lost connection the command is skipped but still marked finished, so its caller
        // does not wait out kCommandWait.
        if (dbus_connection_get_is_connected(connection_)) p->run(connection_);
        std::lock_guard<std::mutex> hold(p->lock);
        p->finished = true;
        p->done.notify_all();
      }
      if (stop) return;
      // Blocking calls above may have read messages for us: dispatch them before sleeping.
      if (dbus_connection_get_is_connected(connection_)) {
        dbus_connection_read_write(connection_, 0);
        // Each round handles one message and calls Filter for it.
        while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        // Replies and signals are only queued by dbus_connection_send; this pushes them out before
        // the thread sleeps.
        dbus_connection_flush(connection_);
      }
      pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
      // After a disconnect only the eventfd is polled. A hung-up socket would make poll return at
      // once and the loop spin.
      const int n = dbus_connection_get_is_connected(connection_) && fd >= 0 ? 2 : 1;
      if (poll(fds, static_cast<nfds_t>(n), 1000) > 0 && (fds[0].revents & POLLIN)) {
        // Resets the counter, or poll would return at once from then on. Run queues before it
        // wakes, so a command whose wake is swallowed here is found by the next pass.
        uint64_t count;
        (void)!read(wake_, &count, sizeof count);
      }
    }
  }

  static DBusHandlerResult Filter(DBusConnection* c, DBusMessage* m, void* self);

  // Set before the thread starts and cleared after it is joined, so the thread reads it without a
  // lock.
  DBusConnection* connection_ = nullptr;
  int wake_ = -1;
  std::thread thread_;
  std::mutex queueLock_;
  std::deque<std::shared_ptr<Pending>> queue_;
  bool stop_ = false;
};

std::mutex g_busLock;  // starting and stopping the bus; taken before g_iconsLock
Bus g_bus;

// Without a watcher nothing is sent; Filter registers the icons when one appears. The name must
// already be owned by this connection.
void RegisterWithWatcher(DBusConnection* c, const std::string& busName) {
  if (!dbus_bus_name_has_owner(c, kWatcher, nullptr)) return;
  DBusMessage* call =
      dbus_message_new_method_call(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem");
  if (!call) return;
  const char* name = busName.c_str();
  dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  dbus_message_set_no_reply(call, TRUE);
  dbus_connection_send(c, call, nullptr);
  dbus_message_unref(call);
}

// Signals leave from the connection, which every icon shares; hosts match them by sender and path.
void Signal(DBusConnection* c, const char* member, const char* status = nullptr) {
  DBusMessage* signal = dbus_message_new_signal(kItemPath, kItemInterface, member);
  if (!signal) return;
  if (status) dbus_message_append_args(signal, DBUS_TYPE_STRING, &status, DBUS_TYPE_INVALID);
  dbus_connection_send(c, signal, nullptr);
  dbus_message_unref(signal);
}

// libdbus takes the address of the string pointer and copies the text into the message, so a
// temporary may be passed. The text must be valid UTF-8, which ToUtf8 ensures for icon texts.
void AppendString(DBusMessageIter* it, const std::string& text) {
  const char* s = text.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &s);
}

// a(iiay)
void AppendPixmaps(DBusMessageIter* it, const Icon& icon) {
  DBusMessageIter array, entry, bytes;
  // Opened even without a picture: the signature needs the array, which then stays empty. A 16 by
  // 16 icon gives one entry with 16, 16 and 1024 bytes.
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(iiay)", &array);
  if (!icon.argb.empty()) {
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
    dbus_int32_t w = icon.width, h = icon.height;
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &w);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &h);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
    const unsigned char* data = icon.argb.data();
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(icon.argb.size()));
    dbus_message_iter_close_container(&entry, &bytes);
    dbus_message_iter_close_container(&array, &entry);
  }
  dbus_message_iter_close_container(it, &array);
}

struct Property {
  const char* name;
  const char* signature;
};
// Get, GetAll and Introspection all work from this table. The signature opens the variant, so it
// must match what AppendProperty writes; a new property needs a row here and a branch there.
constexpr Property kProperties[] = {{"Category", "s"},
                                    {"Id", "s"},
                                    {"Title", "s"},
                                    {"Status", "s"},
                                    {"WindowId", "i"},
                                    {"IconName", "s"},
                                    {"IconPixmap", "a(iiay)"},
                                    {"ToolTip", "(sa(iiay)ss)"},
                                    {"ItemIsMenu", "b"}};

std::string ItemId(const Icon& icon) {
  return std::string(program_invocation_short_name) + "-" + std::to_string(icon.id);
}

// Appends the property as a variant; false for an unknown name.
bool AppendProperty(DBusMessageIter* it, const Icon& icon, const char* name) {
  const Property* p = nullptr;
  for (const Property& q : kProperties)
    if (!strcmp(q.name, name)) p = &q;
  // Checked before the variant is opened, so an unknown name leaves the message unchanged.
  if (!p) return false;
  DBusMessageIter v;
  dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, p->signature, &v);
  const std::string n = name;
  if (n == "Category") {
    AppendString(&v, "ApplicationStatus");
  } else if (n == "Id") {
    AppendString(&v, ItemId(icon));
  } else if (n == "Title") {
    AppendString(&v, icon.tip);
  } else if (n == "Status") {
    AppendString(&v, "Active");
  } else if (n == "WindowId") {
    dbus_int32_t zero = 0;
    dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &zero);
  } else if (n == "IconName") {
    // No themed icon is named; the picture goes out through IconPixmap.
    AppendString(&v, "");
  } else if (n == "IconPixmap") {
    AppendPixmaps(&v, icon);
  } else if (n == "ToolTip") {
    // The struct holds icon name, pictures, title and body. The tip goes in as the title and the
    // other parts stay empty.
    DBusMessageIter s;
    dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &s);
    AppendString(&s, "");
    AppendPixmaps(&s, Icon{});
    AppendString(&s, icon.tip);
    AppendString(&s, "");
    dbus_message_iter_close_container(&v, &s);
  } else if (n == "ItemIsMenu") {
    dbus_bool_t no = FALSE;
    dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &no);
  }
  dbus_message_iter_close_container(it, &v);
  return true;
}

std::string Introspection() {
  std::string xml =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n"
      " <interface name=\"org.kde.StatusNotifierItem\">\n";
  // Generated from kProperties, so the description and the answers stay in step.
  for (const Property& p : kProperties)
    xml += std::string("  <property name=\"") + p.name + "\" type=\"" + p.signature + "\" access=\"read\"/>\n";
  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"})
    xml += std::string("  <method name=\"") + method +
           "\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n";
  xml +=
      "  <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
      "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>\n"
      "  <signal name=\"NewTitle\"/>\n  <signal name=\"NewIcon\"/>\n  <signal name=\"NewToolTip\"/>\n"
      "  <signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>\n </interface>\n"
      " <interface name=\"org.freedesktop.DBus.Properties\">\n"
      "  <method name=\"Get\"><arg name=\"interface\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"property\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" "
      "direction=\"out\"/></method>\n"
      "  <method name=\"GetAll\"><arg name=\"interface\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"properties\" type=\"a{sv}\" direction=\"out\"/></method>\n </interface>\n"
      " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
      "  <method name=\"Introspect\"><arg name=\"data\" type=\"s\" direction=\"out\"/></method>\n"
      " </interface>\n</node>\n";
  return xml;
}

// The host's click as the icon's callback messages.
void PostClicks(Icon* icon, const char* member) {
  // Called with g_iconsLock held, as icon points into the table. PostMessageA only queues, so no
  // window procedure runs under the lock.
  std::vector<LPARAM> messages;
  if (!strcmp(member, "Activate")) {
    const DWORD now = GetTickCount();
    // Unsigned subtraction survives the wrap of the tick count: 0x10 minus 0xFFFFFFF0 is 32 ms.
    if (icon->activated && now - icon->lastActivate <= GetDoubleClickTime()) {
      messages = {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
      // A double click uses up the first click. With a double-click time of 500 ms, activations at
      // 1000, 1300 and 1600 give a single, a double and again a single click.
      icon->activated = false;
    } else {
      messages = {WM_LBUTTONDOWN, WM_LBUTTONUP};
      icon->activated = true;
      icon->lastActivate = now;
    }
  } else if (!strcmp(member, "ContextMenu")) {
    messages = {WM_RBUTTONDOWN, WM_RBUTTONUP};
    if (icon->version >= NOTIFYICON_VERSION) messages.push_back(WM_CONTEXTMENU);
  } else if (!strcmp(member, "SecondaryActivate")) {
    messages = {WM_MBUTTONDOWN, WM_MBUTTONUP};
  }
  // Tested after the click state is updated, so a callback set later starts from the true state.
  if (!icon->callback) return;
  // wParam carries the icon's id and lParam the mouse message.
  for (LPARAM m : messages) PostMessageA(icon->window, icon->callback, icon->id, m);
}

// Takes over the reference to reply. A null reply sends nothing, but the call still counts as
// handled.
DBusHandlerResult Reply(DBusConnection* c, DBusMessage* reply) {
  if (reply) {
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

// Runs on the bus thread, from the dispatch in Serve. It reacts to a new watcher and answers the
// method calls made to the icons.
DBusHandlerResult Bus::Filter(DBusConnection* c, DBusMessage* m, void*) {
  if (dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    // An empty new owner means the watcher has gone, and then there is nothing to register with.
    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before, DBUS_TYPE_STRING, &after,
                              DBUS_TYPE_INVALID) &&
        !strcmp(name, kWatcher) && *after) {
      // The names are copied first, because RegisterWithWatcher asks the bus and waits for the
      // answer, which should not happen under g_iconsLock.
      std::vector<std::string> names;
      {
        std::lock_guard<std::mutex> hold(g_iconsLock);
        for (auto& [key, icon] : Icons())
          if (!icon.busName.empty()) names.push_back(icon.busName);
      }
      for (const std::string& n : names) RegisterWithWatcher(c, n);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char* path = dbus_message_get_path(m);
  const char* destination = dbus_message_get_destination(m);
  if (!path || strcmp(path, kItemPath) != 0) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  // One connection carries every icon's name: the name the caller used picks the icon.
  std::unique_lock<std::mutex> hold(g_iconsLock);
  Icon* icon = nullptr;
  // A call addressed to the connection's unique name matches no icon and gets the unknown object
  // error below.
  for (auto& [key, i] : Icons())
    if (destination && i.busName == destination) icon = &i;
  if (!icon) {
    hold.unlock();
    return Reply(c, dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_OBJECT, "No such item"));
  }
  const char* member = dbus_message_get_member(m);
  if (dbus_message_is_method_call(m, DBUS_INTERFACE_INTROSPECTABLE, "Introspect")) {
    hold.unlock();
    DBusMessage* reply = dbus_message_new_method_return(m);
    const std::string xml = Introspection();
    const char* text = xml.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    return Reply(c, reply);
  }
  if (dbus_message_is_method_call(m, DBUS_INTERFACE_PROPERTIES, "Get")) {
    const char *interface = nullptr, *name = nullptr;
    // Copied so the reply is built without the lock; icon must not be used after the unlock, since
    // another thread may erase the entry.
    const Icon copy = *icon;
    hold.unlock();
    if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
      return Reply(c, dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, "Expected (ss)"));
    DBusMessage* reply = dbus_message_new_method_return(m);
    DBusMessageIter it;
    dbus_message_iter_init_append(reply, &it);
    if (!AppendProperty(&it, copy, name)) {
      // The variant was not added, so the empty reply is dropped and an error sent in its place.
      dbus_message_unref(reply);
      return Reply(c, dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_PROPERTY, "No such property"));
    }
    return Reply(c, reply);
  }
  if (dbus_message_is_method_call(m, DBUS_INTERFACE_PROPERTIES, "GetAll")) {
    const Icon copy = *icon;
    hold.unlock();
    DBusMessage* reply = dbus_message_new_method_return(m);
    DBusMessageIter it, dict, entry;
    dbus_message_iter_init_append(reply, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    for (const Property& p : kProperties) {
      dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      AppendString(&entry, p.name);
      AppendProperty(&entry, copy, p.name);
      dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(&it, &dict);
    return Reply(c, reply);
  }
  // D-Bus lets a method call leave out its interface; such a call is matched by member name alone.
  if (dbus_message_has_interface(m, kItemInterface) || !dbus_message_get_interface(m)) {
    if (!strcmp(member, "Activate") || !strcmp(member, "ContextMenu") || !strcmp(member, "SecondaryActivate")) {
      PostClicks(icon, member);
      hold.unlock();
      return Reply(c, dbus_message_new_method_return(m));
    }
    // Acknowledged without a callback message, so the host gets no error for it.
    if (!strcmp(member, "Scroll")) {
      hold.unlock();
      return Reply(c, dbus_message_new_method_return(m));
    }
  }
  hold.unlock();
  return Reply(c, dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "No such method"));
}

// Puts the icon on the bus (on the bus thread).
void Publish(DBusConnection* c, HWND window, UINT id) {
  char name[96];
  // Process 4242 with icon id 1 gives org.kde.StatusNotifierItem-4242-1.
  snprintf(name, sizeof name, "org.kde.StatusNotifierItem-%d-%u", static_cast<int>(getpid()), id);
  DBusError error;
  dbus_error_init(&error);
  // With this flag a name that is already owned is refused at once, not queued for. The icon then
  // stays in the table with an empty busName.
  const int answer = dbus_bus_request_name(c, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
  if (answer != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "platform: Shell_NotifyIcon: could not own %s (%s)\n", name,
                 error.message ? error.message : "taken");
    dbus_error_free(&error);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(g_iconsLock);
    auto at = Icons().find({window, id});
    // The caller may have stopped waiting and deleted the icon before this command ran; the name
    // just claimed is then given back.
    if (at == Icons().end()) {
      dbus_bus_release_name(c, name, nullptr);
      return;
    }
    // Stored before registering, because Filter matches the host's calls to the icon by this name.
    at->second.busName = name;
  }
  RegisterWithWatcher(c, name);
}

void Balloon(DBusConnection* c, const std::string& app, const std::string& title, const std::string& text,
             UINT timeout) {
  // c is null when the bus is not running or the command did not finish in time. Then, or without
  // a notification server, the balloon goes to the debug output.
  if (!c || !dbus_bus_name_has_owner(c, kNotifications, nullptr)) {
    std::string line = "Shell_NotifyIcon: balloon \"" + title + "\": " + text + "\n";
    OutputDebugStringA(line.c_str());
    return;
  }
  DBusMessage* call =
      dbus_message_new_method_call(kNotifications, "/org/freedesktop/Notifications", kNotifications, "Notify");
  if (!call) return;
  DBusMessageIter it, actions, hints;
  // The arguments must follow the order Notify expects: application, replaced id, icon, summary,
  // body, actions, hints, timeout.
  dbus_message_iter_init_append(call, &it);
  AppendString(&it, app);
  // 0 asks for a new notification and replaces none.
  dbus_uint32_t replaces = 0;
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &replaces);
  AppendString(&it, "");
  AppendString(&it, title);
  AppendString(&it, text);
  // Actions and hints are empty, but the containers still have to be written to complete the
  // signature.
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &actions);
  dbus_message_iter_close_container(&it, &actions);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &hints);
  dbus_message_iter_close_container(&it, &hints);
  // -1 leaves the duration to the server. A uTimeout of 10000 is passed on as 10000 ms.
  dbus_int32_t expire = timeout ? static_cast<dbus_int32_t>(timeout) : -1;
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &expire);
  dbus_message_set_no_reply(call, TRUE);
  dbus_connection_send(c, call, nullptr);
  dbus_message_unref(call);
}

// Reads the parts of the block that its flags name into the icon; what the bus must hear of it.
struct Changes {
  bool icon = false, tip = false, balloon = false;
  std::string title, text;
  UINT timeout = 0;
};

// Fields whose flag is not set keep their values. For an icon in the table the caller must hold
// g_iconsLock.
Changes Apply(Icon* icon, const NOTIFYICONDATAA* data) {
  Changes changes;
  if (data->uFlags & NIF_MESSAGE) icon->callback = data->uCallbackMessage;
  if (data->uFlags & NIF_ICON) {
    // PixmapOf leaves its outputs alone on failure, so the old picture is cleared first. A null or
    // unreadable icon thus ends up with no picture, and that is announced as a change too.
    icon->argb.clear();
    icon->width = icon->height = 0;
    PixmapOf(data->hIcon, &icon->width, &icon->height, &icon->argb);
    changes.icon = true;
  }
  if (data->uFlags & NIF_TIP) {
    icon->tip = ToUtf8(data->szTip, sizeof data->szTip);
    changes.tip = true;
  }
  if (data->uFlags & NIF_INFO) {
    changes.title = ToUtf8(data->szInfoTitle, sizeof data->szInfoTitle);
    changes.text = ToUtf8(data->szInfo, sizeof data->szInfo);
    // NIF_INFO with both texts empty shows no balloon.
    changes.balloon = !changes.title.empty() || !changes.text.empty();
    changes.timeout = data->uTimeout;
  }
  return changes;
}

// Change signals need a connection and a bus name; a balloon needs neither, as Balloon has its own
// fallback.
void Announce(DBusConnection* c, const std::string& busName, const std::string& tip, const Changes& changes) {
  if (c && !busName.empty()) {
    if (changes.icon) Signal(c, "NewIcon");
    if (changes.tip) {
      // The tip feeds both the ToolTip and the Title property, so both are reported as changed.
      Signal(c, "NewToolTip");
      Signal(c, "NewTitle");
    }
  }
  if (changes.balloon) Balloon(c, tip, changes.title, changes.text, changes.timeout);
}

}  // namespace

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  if (!data || data->cbSize == 0) return Fail(ERROR_INVALID_PARAMETER);
  const Key key{data->hWnd, data->uID};
  // Held for the whole call, waits included, so the bus cannot be started or stopped between
  // Running and Run.
  std::lock_guard<std::mutex> bus(g_busLock);
  switch (message) {
    case NIM_ADD: {
      {
        std::lock_guard<std::mutex> hold(g_iconsLock);
        if (Icons().count(key)) return Fail(ERROR_ALREADY_EXISTS);
      }
      // The bus first: without one the icon's picture and texts are not converted for nothing (the
      // text check would load the bus library only to fail the call).
      if (!g_bus.Running() && !g_bus.Start()) {
        // Without a session bus there is no notification area to show the icon in: the call fails
        // rather than keep an icon nobody sees.
        static std::once_flag logged;
        std::call_once(logged, [] {
          std::fprintf(stderr, "platform: Shell_NotifyIcon: no notification area without a session bus\n");
        });
        return Fail(ERROR_NOT_SUPPORTED);
      }
      // Filled in outside the table, so converting the picture does not hold up the bus thread.
      Icon icon;
      icon.window = data->hWnd;
      icon.id = data->uID;
      Changes changes = Apply(&icon, data);
      // Copied now because the icon is moved into the table before the command is made.
      std::string tip = icon.tip;
      {
        std::lock_guard<std::mutex> hold(g_iconsLock);
        if (Icons().count(key)) return Fail(ERROR_ALREADY_EXISTS);
        // Must come before the Publish command, which gives the name back when it finds no entry.
        Icons().emplace(key, std::move(icon));
      }
      changes.icon = changes.tip = false;  // a new item needs no change signals
      // If the command does not finish in time, the icon is still kept and the call succeeds; only
      // the balloon takes the fallback.
      if (!g_bus.Running() || !g_bus.Run([key, tip, changes](DBusConnection* c) {
            Publish(c, key.first, key.second);
            Announce(c, "", tip, changes);
          }))
        Announce(nullptr, "", tip, changes);
      return TRUE;
    }
    case NIM_MODIFY: {
      Changes changes;
      std::string busName, tip;
      {
        std::lock_guard<std::mutex> hold(g_iconsLock);
        auto at = Icons().find(key);
        if (at == Icons().end()) return Fail(ERROR_NOT_FOUND);
        // Changes the entry in place; bus name and tip are copied out so the signals can be sent
        // after the lock is released.
        changes = Apply(&at->second, data);
        busName = at->second.busName;
        tip = at->second.tip;
      }
      if (!g_bus.Running() ||
          !g_bus.Run([busName, tip, changes](DBusConnection* c) { Announce(c, busName, tip, changes); }))
        Announce(nullptr, busName, tip, changes);
      return TRUE;
    }
    case NIM_DELETE: {
      std::string busName;
      bool last;
      {
        std::lock_guard<std::mutex> hold(g_iconsLock);
        auto at = Icons().find(key);
        if (at == Icons().end()) return Fail(ERROR_NOT_FOUND);
        busName = at->second.busName;
        Icons().erase(at);
        // Decided under the lock but acted on after it: Stop joins the bus thread, which may be
        // waiting for g_iconsLock.
        last = Icons().empty();
      }
      // The entry is already erased, so host calls that arrive before the name is released get the
      // unknown object error.
      if (g_bus.Running() && !busName.empty())
        g_bus.Run([busName](DBusConnection* c) { dbus_bus_release_name(c, busName.c_str(), nullptr); });
      if (last) g_bus.Stop();
      return TRUE;
    }
    // Needs no bus command, as the version only affects which messages PostClicks sends.
    case NIM_SETVERSION: {
      std::lock_guard<std::mutex> hold(g_iconsLock);
      auto at = Icons().find(key);
      if (at == Icons().end()) return Fail(ERROR_NOT_FOUND);
      at->second.version = data->uVersion;
      return TRUE;
    }
    default:
      return Fail(ERROR_NOT_SUPPORTED);
  }
}

// Copies out the icon's bus name. It fails for an unknown icon, one without a bus name, or a
// buffer without room for the terminator: a name of 33 characters needs a capacity of at least 34.
BOOL ZelccNotifyIconBusName(HWND window, UINT id, LPSTR name, DWORD capacity) {
  std::lock_guard<std::mutex> hold(g_iconsLock);
  auto at = Icons().find({window, id});
  if (at == Icons().end() || at->second.busName.empty() || !name || capacity <= at->second.busName.size()) return FALSE;
  memcpy(name, at->second.busName.c_str(), at->second.busName.size() + 1);
  return TRUE;
}
