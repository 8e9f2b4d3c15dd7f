// What the window manager shares between processes of the user: registered message numbers,
// window handle values, the list of top-level windows and a datagram socket per process that
// carries posted and notified messages (numbers only).
#include <dirent.h>
#include <fcntl.h>
#include <platform/textkit.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "window_internal.h"

namespace platform::wm {

namespace {

constexpr DWORD kMagic = 0x314D575A;  // "ZWM1"
constexpr DWORD kKindPost = 1;
constexpr DWORD kKindNotify = 2;

struct Packet {
  DWORD magic;
  DWORD kind;
  DWORD hwnd;
  DWORD message;
  ULONGLONG wParam;
  LONGLONG lParam;
};

std::string Folder() {
  return PrivateRuntimeFolder();
}

std::string SocketPath(DWORD pid) {
  return Folder() + "/wm-" + std::to_string(pid) + ".sock";
}

std::string ListPath(DWORD pid) {
  return Folder() + "/wm-" + std::to_string(pid) + ".win";
}

bool ProcessAlive(DWORD pid) {
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Runs `work` on a file of the folder held under an exclusive lock.
template <typename F>
bool WithLockedFile(const std::string& path, F work) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = false;
  if (flock(fd, LOCK_EX) == 0) {
    ok = work(fd);
    flock(fd, LOCK_UN);
  }
  close(fd);
  return ok;
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Messages {
  std::mutex lock;
  std::unordered_map<std::string, UINT> known;
};

Messages& RegisteredMessages() {
  static Messages* m = new Messages;
  return *m;
}

// The receiving side: one datagram socket and a thread that feeds the local queues.
std::once_flag g_receiverOnce;
std::atomic<int> g_socket{-1};

void Receive() {
  Packet packet;
  for (;;) {
    const ssize_t n = recv(g_socket, &packet, sizeof packet, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n != static_cast<ssize_t>(sizeof packet) || packet.magic != kMagic) continue;
    if (!MessageMayCrossProcess(packet.message)) continue;
    const bool notify = packet.kind == kKindNotify;
    auto deliver = [&](HWND target) {
      if (notify) {
        SendNotifyMessageA(target, packet.message, static_cast<WPARAM>(packet.wParam),
                           static_cast<LPARAM>(packet.lParam));
      } else {
        PostMessageA(target, packet.message, static_cast<WPARAM>(packet.wParam), static_cast<LPARAM>(packet.lParam));
      }
    };
    if (packet.hwnd == 0xFFFF) {
      for (HWND top : LocalTopLevelWindows(false)) deliver(top);
    } else {
      HWND target = reinterpret_cast<HWND>(static_cast<UINT_PTR>(packet.hwnd));
      if (IsLocalWindow(target)) deliver(target);
    }
  }
}

void CleanUpAtExit() {
  const DWORD pid = GetCurrentProcessId();
  unlink(SocketPath(pid).c_str());
  unlink(ListPath(pid).c_str());
}

void StartReceiver() {
  std::call_once(g_receiverOnce, [] {
    if (Folder().empty()) return;
    SweepRuntimeFolderOnce();
    const std::string path = SocketPath(GetCurrentProcessId());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return;
    }
    chmod(path.c_str(), 0600);
    g_socket = fd;
    std::atexit(CleanUpAtExit);
    std::at_quick_exit(CleanUpAtExit);  // ExitProcess ends the process this way
    std::thread(Receive).detach();
  });
}

bool SendPacket(DWORD pid, const Packet& packet) {
  const std::string path = SocketPath(pid);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = sendto(fd, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                  static_cast<ssize_t>(sizeof packet);
  close(fd);
  return ok;
}

// Other live processes that publish windows; stale lists of ended processes are removed.
std::vector<DWORD> OtherProcesses() {
  std::vector<DWORD> out;
  const std::string folder = Folder();
  if (folder.empty()) return out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  const DWORD self = GetCurrentProcessId();
  while (dirent* entry = readdir(dir)) {
    unsigned pid = 0;
    char suffix[8] = {0};
    if (std::sscanf(entry->d_name, "wm-%u.%3s", &pid, suffix) != 2 || std::strcmp(suffix, "win") != 0) continue;
    if (pid == self) continue;
    if (!ProcessAlive(pid)) {
      unlink(ListPath(pid).c_str());
      unlink(SocketPath(pid).c_str());
      continue;
    }
    out.push_back(pid);
  }
  closedir(dir);
  return out;
}

// A process's list is rewritten in place under an exclusive lock and read under a shared one:
// replacing the file each time would free and discard its disk blocks on every window change.
std::vector<RemoteWindow> ReadList(DWORD pid) {
  std::vector<RemoteWindow> out;
  const int fd = open(ListPath(pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string all;
  if (flock(fd, LOCK_SH) == 0) {
    all = ReadAll(fd);
    flock(fd, LOCK_UN);
  }
  close(fd);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string text = all.substr(at, end - at);
    at = end + 1;
    const size_t a = text.find('\t');
    const size_t b = a == std::string::npos ? a : text.find('\t', a + 1);
    const size_t c = b == std::string::npos ? b : text.find('\t', b + 1);
    if (c == std::string::npos) continue;
    RemoteWindow w;
    w.hwnd = static_cast<DWORD>(std::strtoul(text.substr(0, a).c_str(), nullptr, 10));
    w.threadId = static_cast<DWORD>(std::strtoul(text.substr(a + 1, b - a - 1).c_str(), nullptr, 10));
    w.className = Unescape(text.substr(b + 1, c - b - 1));
    w.title = Unescape(text.substr(c + 1));
    w.processId = pid;
    out.push_back(std::move(w));
  }
  return out;
}

std::mutex g_publishLock;
// Handle values come in blocks of 256 from a counter shared by the user's processes.
constexpr DWORD kBlock = 256;
DWORD g_nextValue = 0;
DWORD g_lastValue = 0;
std::mutex g_valueLock;
// The first value of each block this process took. Never destroyed: a thread the program does not
// wait for (a download's) may still ask about a window while the process runs its exit handlers.
std::vector<DWORD>& OwnBlocks() {
  static auto* blocks = new std::vector<DWORD>;
  return *blocks;
}

// A value of one of this process's blocks never names another process's window.
bool OwnWindowValue(DWORD value) {
  std::lock_guard<std::mutex> guard(g_valueLock);
  const std::vector<DWORD>& blocks = OwnBlocks();
  return std::any_of(blocks.begin(), blocks.end(),
                     [&](DWORD first) { return value >= first && value - first < kBlock * 2; });
}

}  // namespace

bool MessageMayCrossProcess(UINT message) {
  return message >= WM_USER || message == WM_NULL || message == WM_CLOSE;
}

DWORD AllocateWindowValue() {
  std::lock_guard<std::mutex> guard(g_valueLock);
  if (g_nextValue == 0 || g_nextValue >= g_lastValue) {
    DWORD block = 0;
    const bool shared = !Folder().empty() && WithLockedFile(Folder() + "/wm-handles", [&](int fd) {
      const std::string text = ReadAll(fd);
      block = text.empty() ? 0 : static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
      const std::string next = std::to_string(block + 1);
      if (ftruncate(fd, 0) != 0) return false;
      return pwrite(fd, next.data(), next.size(), 0) == static_cast<ssize_t>(next.size());
    });
    if (!shared) block = static_cast<DWORD>(GetCurrentProcessId() & 0xFFFF) << 8;
    // Values are even and stay clear of the broadcast and desktop values and of the sign bit.
    g_nextValue = 0x00020000u + (block % 0x3FFF00u) * kBlock * 2;
    g_lastValue = g_nextValue + kBlock * 2;
    OwnBlocks().push_back(g_nextValue);
  }
  const DWORD value = g_nextValue;
  g_nextValue += 2;
  return value;
}

void PublishTopLevelWindows() {
  if (g_socket < 0 && LocalPublishedWindows().empty()) return;
  StartReceiver();
  if (g_socket < 0) return;
  // The snapshot is taken under the lock so that the last writer writes the latest list.
  std::lock_guard<std::mutex> guard(g_publishLock);
  std::string list;
  for (const RemoteWindow& w : LocalPublishedWindows()) {
    list += std::to_string(w.hwnd) + '\t' + std::to_string(w.threadId) + '\t' + Escape(w.className) + '\t' +
            Escape(w.title) + '\n';
  }
  // The list as it stands in the file is not written again (a window's text set to what it was,
  // a change to a window's state that the list does not show).
  static std::string written;
  static bool known = false;
  if (known && list == written) return;
  known = WithLockedFile(ListPath(GetCurrentProcessId()), [&](int fd) {
    return pwrite(fd, list.data(), list.size(), 0) == static_cast<ssize_t>(list.size()) &&
           ftruncate(fd, static_cast<off_t>(list.size())) == 0;
  });
  if (known) written = std::move(list);
}

std::vector<RemoteWindow> RemoteTopLevelWindows() {
  std::vector<RemoteWindow> out;
  for (DWORD pid : OtherProcesses()) {
    auto list = ReadList(pid);
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

bool FindRemoteWindow(HWND window, RemoteWindow* found) {
  const DWORD value = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window));
  if (reinterpret_cast<UINT_PTR>(window) > 0xFFFFFFFFu || OwnWindowValue(value)) return false;
  for (const RemoteWindow& w : RemoteTopLevelWindows()) {
    if (w.hwnd == value) {
      *found = w;
      return true;
    }
  }
  return false;
}

bool RemoteDeliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool notify) {
  Packet packet{kMagic,  notify ? kKindNotify : kKindPost, 0,
                message, static_cast<ULONGLONG>(wParam),   static_cast<LONGLONG>(lParam)};
  if (window == HWND_BROADCAST) {
    packet.hwnd = 0xFFFF;
    for (DWORD pid : OtherProcesses()) SendPacket(pid, packet);
    return true;
  }
  RemoteWindow target;
  if (!FindRemoteWindow(window, &target)) return false;
  packet.hwnd = target.hwnd;
  return SendPacket(target.processId, packet);
}

}  // namespace platform::wm

UINT RegisterWindowMessageA(LPCSTR name) {
  using namespace platform::wm;
  if (name == nullptr || *name == '\0' || std::strchr(name, '\n') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Messages& messages = RegisteredMessages();
  const std::string key = platform::LowerAscii(name);
  std::lock_guard<std::mutex> guard(messages.lock);
  auto it = messages.known.find(key);
  if (it != messages.known.end()) return it->second;
  UINT number = 0;
  const std::string folder = Folder();
  if (!folder.empty()) {
    // One name per line; a name's number is 0xC000 plus its line. Lines are only ever added, so
    // every name read on the way is remembered: the program's many registrations at start read
    // the file once instead of once each.
    WithLockedFile(folder + "/wm-messages", [&](int fd) {
      const std::string text = ReadAll(fd);
      UINT index = 0;
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) messages.known.emplace(text.substr(start, end - start), 0xC000 + index);
        if (text.compare(start, end - start, key) == 0) number = 0xC000 + index;
        ++index;
        start = end + 1;
      }
      if (number) return true;
      if (index >= 0x4000) return false;
      const std::string line = key + "\n";
      if (pwrite(fd, line.data(), line.size(), static_cast<off_t>(text.size())) != static_cast<ssize_t>(line.size()))
        return false;
      number = 0xC000 + index;
      return true;
    });
  }
  if (number == 0) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
  }
  messages.known[key] = number;
  return number;
}
