/*
 * Moves finished recordings to a recording server. A detached monitor thread scans a folder pass
 * by pass, claims each readable WAV file by name in a process-wide set and uploads it before
 * looking at the next. An upload is a two-step exchange on one connection: the request head must
 * be answered with 200 before the content follows, and a second 200 permits the delete. Start and
 * stop signal the monitor through a shared flag and do not wait for it. A failed transfer leaves
 * the file in the folder, where a later pass finds it again.
 */
#include <platform/files.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/fileext.h"
#include "base/log.h"
#include "base/sockethelpers.h"
#include "call/recording/recording.h"

namespace {

// Files being uploaded, by full name. The monitor thread is detached and may still be at work when
// the program ends: the set and its lock are never destroyed.
std::mutex& UploadsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::set<std::string>& Uploads() {
  static auto* uploads = new std::set<std::string>;
  return *uploads;
}
std::mutex g_monitorLock;
// Null while no monitor is wanted; read and replaced under g_monitorLock. Each monitor holds its
// own reference, so the flag outlives a reset here.
std::shared_ptr<std::atomic<bool>> g_running;

// Receives an answer's head and reads its status code; the result code on failure, else 0.
// Answers are read up to their blank line; what follows (the second answer arriving with the first)
// stays in `pending` for the next read.
INT32 ReadStatus(SOCKET s, std::string* pending, int receiveFailure, int noStatus, int notOk, const char* label,
                 DWORD* error) {
  std::string text = std::move(*pending);
  pending->clear();
  while (text.find("\r\n\r\n") == std::string::npos && text.size() < 8192) {
    char buffer[8192];
    // The room offered shrinks by what is already held, so the text never grows past 8192 bytes;
    // the loop condition keeps this size above zero.
    WSABUF descriptor{static_cast<ULONG>(sizeof buffer - text.size()), buffer};
    DWORD received = 0;
    const int e = WSARecvBuffer(s, &descriptor, &received, 30000);
    if (e != 0) {
      *error = static_cast<DWORD>(e);
      return receiveFailure;
    }
    text.append(buffer, received);
  }
  const size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) {
    *pending = text.substr(end + 4);
    text.resize(end + 4);
  }
  ZELTrace("ZELCCRECServer - ZELCCRECClientOnUpload: %s\r\n< %s", label, text.c_str());
  char version[65] = {};
  int code = 0;
  // Both fields must be read: "HTTP/1.1 200 OK" gives version "1.1" and code 200, so 0 is
  // returned. A head without a number gives noStatus, any other code notOk, and both leave `error`
  // untouched.
  if (std::sscanf(text.c_str(), "HTTP/%64s %d", version, &code) != 2) return noStatus;
  return code == 200 ? 0 : notOk;
}

// Each failing step returns its own code, with the system error in `error` where there is one. The
// socket closes itself on every return after its creation, but the file handle is closed by hand,
// so a new early return must close it too.
INT32 Upload(const std::string& server, const std::string& path, DWORD* error) {
  *error = 0;
  int port = 0;
  const DWORD address = ResolveToIP(&port, server.c_str(), 1);
  if (address == 0 || address == INADDR_NONE) {
    *error = GetLastError();
    return 1;
  }
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *error = static_cast<DWORD>(WSAGetLastError());
    return 2;
  }
  struct Closer {
    SOCKET s;
    ~Closer() { closesocket(s); }
  } closer{s};
  const int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetSocketTimeOut(30000, s);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(static_cast<u_short>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    *error = static_cast<DWORD>(WSAGetLastError());
    return 3;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  DWORD high = 0;
  const DWORD size = file != INVALID_HANDLE_VALUE ? GetFileSize(file, &high) : INVALID_FILE_SIZE;
  // A failed open and a failed size query share result 4. The error is fetched before CloseHandle,
  // which could replace it.
  if (file == INVALID_HANDLE_VALUE || size == INVALID_FILE_SIZE) {
    *error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return 4;
  }
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name. Spaces would split the request line into extra fields: "a b.wav" is sent as "a_b.wav".
  std::string name = path.substr(path.find_last_of("\\/") + 1);
  std::replace(name.begin(), name.end(), ' ', '_');
  std::string request = "POST " + name + " HTTP/1.1\r\nContent-Length: " + std::to_string(size) +
                        "\r\nConnection: keep-alive\r\nUser-Agent: ZELCC 4.0\r\n\r\n";
  request.erase(std::remove(request.begin(), request.end(), '\t'), request.end());
  ZELTrace("ZELCCRECServer - ZELCCRECClientOnUpload: REQUEST\r\n> %s", request.c_str());
  if (SendBuffer(s, request.data(), static_cast<int>(request.size()), 0) != 0) {
    *error = static_cast<DWORD>(WSAGetLastError());
    CloseHandle(file);
    return 5;
  }
  std::string pending;
  // The content waits for this answer. Any status but 200, even another success code, ends the
  // upload with 8 before a byte of the file is sent.
  INT32 result = ReadStatus(s, &pending, 6, 7, 8, "RESPONSE #1", error);
  if (result != 0) {
    CloseHandle(file);
    return result;
  }
  char block[8192];
  DWORD read = 0;
  bool sent = true;
  while (sent && ReadFile(file, block, sizeof block, &read, nullptr) && read > 0) {
    sent = SendBuffer(s, block, static_cast<int>(read), 0) == 0;
  }
  CloseHandle(file);
  if (!sent) {
    *error = GetLastError();
    return 10;
  }
  result = ReadStatus(s, &pending, 11, 12, 13, "RESPONSE #2", error);
  if (result != 0) return result;
  // Reached only after the second 200; deleting earlier could lose a recording the server had not
  // confirmed.
  DWORD deleteError = 0;
  DeleteFileExt(path.c_str(), &deleteError);
  return 0;
}

// The arguments are taken by value because the thread is detached and outlives the call that
// started it. The flag is read between passes and during the pause, so a pass under way works
// through its whole listing after a stop.
void Monitor(std::shared_ptr<std::atomic<bool>> running, std::string folder, std::string server) {
  const std::string pattern = folder + "\\*.wav";
  while (running->load()) {
    try {
      WIN32_FIND_DATAA entry{};
      HANDLE find = FindFirstFileA(pattern.c_str(), &entry);
      if (find != INVALID_HANDLE_VALUE) {
        do {
          // In a do-while, `continue` jumps to the FindNextFileA condition, so a skipped entry
          // still moves the search forward.
          if (entry.cFileName[0] == '.' || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
          const std::string full = folder + "\\" + entry.cFileName;
          // A file still being recorded is not shared for reading: it waits for a later pass.
          HANDLE probe = CreateFileA(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
          if (probe == INVALID_HANDLE_VALUE) continue;
          CloseHandle(probe);
          {
            std::lock_guard<std::mutex> hold(UploadsLock());
            // A replaced monitor may still be uploading when its successor scans the same folder.
            // The insert fails for a name already claimed, so the two do not send one file at the
            // same time.
            if (!Uploads().insert(full).second) continue;
          }
          ZELCCRECClientUpload(server.c_str(), full.c_str(), nullptr);
        } while (FindNextFileA(find, &entry));
        FindClose(find);
      }
    } catch (...) {
      ZELTrace("ZELCCRECServer - ZELCCRECServerMonitorFiles: Unexpected Error! - Restarting...");
    }
    // Twenty naps of 50 ms make the one-second pause, and checking the flag before each lets a
    // stop take effect within about 50 ms here.
    for (int i = 0; i < 20 && running->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

INT32 ZELCCRECClientUpload(const char* server, const char* path, DWORD* systemError) {
  ZELTrace("ZELCCRECServer - ZELCCRECClientOnUpload Upload \"%s\" para \"%s\"", path, server);
  DWORD error = 0;
  INT32 result = 0;
  // The upload runs on a thread of its own, as the monitor waits for it.
  std::thread([&] { result = Upload(server, path, &error); }).join();
  ZELTrace("ZELCCRECServer - ZELCCRECClientOnUpload Error %d, %d", result, static_cast<int>(error));
  {
    std::lock_guard<std::mutex> hold(UploadsLock());
    // Releases the monitor's claim whatever the result, so a failed file can be tried again. The
    // path must be spelled exactly as it was inserted; for a direct call with no claim, the erase
    // does nothing.
    Uploads().erase(path);
  }
  if (systemError != nullptr) *systemError = error;
  return result;
}

BOOL ZELStartSIPRecordClient(const char* folder, const char* server) {
  std::string target = server != nullptr ? server : "";
  // "host" becomes "host:3261", while "host:4000" stays as it is.
  if (target.find(':') == std::string::npos) target += ":3261";
  std::lock_guard<std::mutex> hold(g_monitorLock);
  // The old monitor gets false in its own flag and the new one a fresh flag. Setting a single
  // shared flag back to true could revive the old thread before it noticed the stop.
  if (g_running) g_running->store(false);
  g_running = std::make_shared<std::atomic<bool>>(true);
  std::thread(Monitor, g_running, std::string(folder != nullptr ? folder : ""), target).detach();
  return 1;
}

// Returns without waiting: an upload in progress runs on to its end. The reset makes a second stop
// answer 0.
BOOL ZELStopSIPRecordClient() {
  std::lock_guard<std::mutex> hold(g_monitorLock);
  if (!g_running) return 0;
  g_running->store(false);
  g_running.reset();
  return 1;
}
