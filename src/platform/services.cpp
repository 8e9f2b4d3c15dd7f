// Service records in the registry store; see services.h.
#include <platform/registry.h>
#include <platform/services.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct ServiceHandle {
  bool manager = false;
  std::string name;
};

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<ULONG_PTR, ServiceHandle>& Handles() {
  static auto* handles = new std::map<ULONG_PTR, ServiceHandle>;
  return *handles;
}
ULONG_PTR g_next = 0x2000;

constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";

SC_HANDLE NewHandle(ServiceHandle record) {
  std::lock_guard<std::mutex> guard(Lock());
  const ULONG_PTR value = g_next;
  g_next += 4;
  Handles()[value] = std::move(record);
  return reinterpret_cast<SC_HANDLE>(value);
}

bool Lookup(SC_HANDLE handle, bool manager, ServiceHandle* out) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Handles().find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == Handles().end() || it->second.manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *out = it->second;
  return true;
}

std::string KeyPath(const std::string& name) {
  return std::string(kServices) + "\\" + name;
}

// The service's key, or null with ERROR_SERVICE_DOES_NOT_EXIST (also for one marked for deletion).
HKEY OpenService(const std::string& name, bool* marked = nullptr) {
  HKEY key = nullptr;
  if (name.empty() ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  DWORD deleted = 0, size = sizeof deleted;
  RegQueryValueExA(key, "ZelccDeleted", nullptr, nullptr, reinterpret_cast<BYTE*>(&deleted), &size);
  if (marked) *marked = deleted != 0;
  return key;
}

DWORD ReadDword(HKEY key, const char* name) {
  DWORD value = 0, size = sizeof value;
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  return value;
}

void WriteDword(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void FillStatus(HKEY key, SERVICE_STATUS* status) {
  if (!status) return;
  *status = SERVICE_STATUS{};
  status->dwServiceType = ReadDword(key, "Type");
  status->dwCurrentState = ReadDword(key, "ZelccState") == SERVICE_RUNNING ? SERVICE_RUNNING : SERVICE_STOPPED;
  status->dwControlsAccepted = status->dwCurrentState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

}  // namespace

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR, DWORD) {
  if (machineName && *machineName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return NewHandle(ServiceHandle{true, {}});
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPathName, LPCSTR, LPDWORD, LPCSTR, LPCSTR,
                         LPCSTR) {
  ServiceHandle owner;
  if (!Lookup(manager, true, &owner)) return nullptr;
  if (!serviceName || !*serviceName || !binaryPathName || !*binaryPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, KeyPath(serviceName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (disposition == REG_OPENED_EXISTING_KEY) {
    const bool marked = ReadDword(key, "ZelccDeleted") != 0;
    RegCloseKey(key);
    SetLastError(marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  const std::string display = displayName ? displayName : serviceName;
  RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(display.c_str()),
                 static_cast<DWORD>(display.size() + 1));
  RegSetValueExA(key, "ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(binaryPathName),
                 static_cast<DWORD>(std::char_traits<char>::length(binaryPathName) + 1));
  WriteDword(key, "Type", serviceType);
  WriteDword(key, "Start", startType);
  WriteDword(key, "ErrorControl", errorControl);
  WriteDword(key, "ZelccState", SERVICE_STOPPED);
  RegCloseKey(key);
  return NewHandle(ServiceHandle{false, serviceName});
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD) {
  ServiceHandle owner;
  if (!Lookup(manager, true, &owner)) return nullptr;
  bool marked = false;
  HKEY key = OpenService(serviceName ? serviceName : "", &marked);
  if (!key) return nullptr;
  RegCloseKey(key);
  return NewHandle(ServiceHandle{false, serviceName});
}

BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  bool marked = false;
  HKEY key = OpenService(record.name, &marked);
  if (!key) return FALSE;
  BOOL ok = FALSE;
  if (marked) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
  } else if (ReadDword(key, "ZelccState") == SERVICE_RUNNING) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
  } else {
    WriteDword(key, "ZelccState", SERVICE_RUNNING);
    ok = TRUE;
  }
  RegCloseKey(key);
  return ok;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  HKEY key = OpenService(record.name);
  if (!key) return FALSE;
  BOOL ok = FALSE;
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) {
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
  } else if (ReadDword(key, "ZelccState") != SERVICE_RUNNING) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
  } else {
    if (control == SERVICE_CONTROL_STOP) WriteDword(key, "ZelccState", SERVICE_STOPPED);
    ok = TRUE;
  }
  FillStatus(key, status);
  RegCloseKey(key);
  return ok;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  HKEY key = OpenService(record.name);
  if (!key) return FALSE;
  FillStatus(key, status);
  RegCloseKey(key);
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  ServiceHandle record;
  if (!Lookup(service, false, &record)) return FALSE;
  bool marked = false;
  HKEY key = OpenService(record.name, &marked);
  if (!key) return FALSE;
  if (marked) {
    RegCloseKey(key);
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // Values first, then the key: a service keeps no sub-keys here.
  RegCloseKey(key);
  HKEY services = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServices, 0, KEY_ALL_ACCESS, &services) == ERROR_SUCCESS) {
    RegDeleteKeyA(services, record.name.c_str());
    RegCloseKey(services);
  }
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard<std::mutex> guard(Lock());
  if (!Handles().erase(reinterpret_cast<ULONG_PTR>(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
