// Processors, memory, the locale's language and the boot time, as the system information
// functions ask for them.
#include <platform/system.h>
#include <strings.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A language code of the locale ("pt_BR.UTF-8") as primary and sublanguage.
LANGID LangIdOf(const char* locale) {
  // Used for a missing locale or one as short as "C", and again below for unlisted languages. It
  // equals the plain English row: (1 << 10) | 0x09.
  if (!locale || strlen(locale) < 2) return 0x0409;
  const std::string l(locale);
  const std::string country = l.size() >= 5 && l[2] == '_' ? l.substr(3, 2) : "";
  struct Entry {
    const char* language;
    WORD primary;
    const char* country;
    WORD sub;
  };
  // The first match wins, so a row with a country must stand before the same language's row
  // without one. For "pt_BR" the PT row fails and the next gives (1 << 10) | 0x16 = 0x0416;
  // "pt_PT" gives 0x0816.
  static const Entry kEntries[] = {{"en", 0x09, "GB", 2}, {"en", 0x09, "", 1}, {"pt", 0x16, "PT", 2},
                                   {"pt", 0x16, "", 1},   {"es", 0x0a, "", 3}, {"de", 0x07, "", 1},
                                   {"fr", 0x0c, "", 1},   {"it", 0x10, "", 1}};
  for (const Entry& e : kEntries)
    if (!strncasecmp(l.c_str(), e.language, 2) && (!*e.country || country == e.country))
      return static_cast<LANGID>((e.sub << 10) | e.primary);
  return 0x0409;
}

const char* Locale() {
  // The order is the usual precedence of the locale variables. One that is set but empty counts as
  // unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = getenv(name); v && *v) return v;
  return nullptr;
}

}  // namespace

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  memset(info, 0, sizeof *info);
  const long page = sysconf(_SC_PAGESIZE);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  // sysconf returns -1 on failure, hence the fallbacks here and for the processor count.
  info->dwPageSize = static_cast<DWORD>(page > 0 ? page : 4096);
  info->dwAllocationGranularity = info->dwPageSize;
  info->dwNumberOfProcessors = static_cast<DWORD>(processors > 0 ? processors : 1);
  // One bit per processor: 8 give 0xFF. From 64 on all bits are set directly, since shifting by
  // the full width is undefined.
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
  info->dwProcessorType = 8664;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFF);
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  if (!status) return;
  // Zeroed first, so if the call fails the sizes and the load come out as 0.
  struct sysinfo s {};
  sysinfo(&s);
  // The kernel reports sizes in multiples of mem_unit bytes.
  const SIZE_T unit = s.mem_unit ? s.mem_unit : 1;
  status->dwLength = sizeof *status;
  status->dwTotalPhys = s.totalram * unit;
  status->dwAvailPhys = s.freeram * unit;
  status->dwTotalPageFile = s.totalswap * unit;
  status->dwAvailPageFile = s.freeswap * unit;
  // A percentage in use: with 4000 of 16000 units free it is 100 - 25 = 75. The unit cancels out,
  // and a total of 0 is kept from the division.
  status->dwMemoryLoad = s.totalram ? static_cast<DWORD>(100 - (s.freeram * 100) / s.totalram) : 0;
  status->dwTotalVirtual = status->dwTotalPhys + status->dwTotalPageFile;
  status->dwAvailVirtual = status->dwAvailPhys + status->dwAvailPageFile;
}

LANGID GetSystemDefaultLangID() {
  return LangIdOf(Locale());
}

LANGID GetUserDefaultLangID() {
  return LangIdOf(Locale());
}

DWORD NetStatisticsGet(LPSTR, LPSTR service, DWORD level, DWORD, LPBYTE* buffer) {
  if (!buffer) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (level != 0 || !service || strcasecmp(service, "LANMANWORKSTATION") != 0) return ERROR_NOT_SUPPORTED;
  // Stays 0 if the file cannot be opened or has no btime line, which is then reported as not
  // supported.
  unsigned long long boot = 0;
  if (FILE* f = fopen("/proc/stat", "r")) {
    char line[256];
    // Lines longer than the buffer arrive in pieces, which simply do not match.
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "btime %llu", &boot) == 1) break;
    fclose(f);
  }
  if (!boot) return ERROR_NOT_SUPPORTED;
  // Zeroed, so the fields other than the start time read as 0. The caller owns the block and
  // returns it through NetApiBufferFree, which uses free to match calloc.
  auto* stats = static_cast<STAT_WORKSTATION_0*>(calloc(1, sizeof(STAT_WORKSTATION_0)));
  if (!stats) return ERROR_NOT_ENOUGH_MEMORY;
  // 100-ns intervals since 1601.
  stats->StatisticsStartTime.QuadPart = static_cast<LONGLONG>((boot + 11644473600ULL) * 10000000ULL);
  *buffer = reinterpret_cast<LPBYTE>(stats);
  return NO_ERROR;
}

// Null is accepted, as free ignores it.
DWORD NetApiBufferFree(LPVOID buffer) {
  free(buffer);
  return NO_ERROR;
}
