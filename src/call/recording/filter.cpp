/*
 * Selects recording files by what their names say, without opening them. The folder walk hands
 * each name that starts with a bracket to the matcher, which splits it into words, tests the
 * pattern and then compares the date and time in the name with a reference. The order matters: a
 * pattern prefix must be taken off and turned into a period code before the rest of the pattern is
 * tested. Names without a readable date are decided by the pattern alone.
 */
#include "call/recording/filter.h"

#include <platform/files.h>
#include <platform/clock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/params.h"
#include "base/timeutil.h"

namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const char* text) {
  std::string s = text != nullptr ? text : "";
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// An empty pattern accepts everything, and so does one still starting with '#', which is a prefix
// the caller did not take off. With a wildcard the pattern list decides; otherwise a substring in
// any letter case is enough.
bool NameTest(const std::string& pattern, const std::string& text) {
  if (pattern.empty() || pattern[0] == '#') return true;
  if (pattern.find_first_of("*?") != std::string::npos) return MatchPatternList(pattern.c_str(), text.c_str(), 0);
  return Lower(text).find(Lower(pattern)) != std::string::npos;
}

// Days since 1970-01-01 of a civil date.
long long Days(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula regular.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Day of the year counted from 1 March: 1 April gives (153 * 1 + 2) / 5 + 0 = 31. For 1970-01-01
  // the year is 1969 and this is 306, and the sum below comes to 0.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

long long Seconds(const SYSTEMTIME& t, bool withTime) {
  long long s = Days(t.wYear, t.wMonth, t.wDay) * 86400;
  if (withTime) s += t.wHour * 3600LL + t.wMinute * 60LL + t.wSecond;
  return s;
}

// Ranges reach both ways from the reference and include their limits. With code 2 and a reference
// of 11:00:00, a file of 10:00:00 or 12:00:00 passes and one of 12:00:01 does not.
bool PeriodMatches(int code, const SYSTEMTIME& file, const SYSTEMTIME& reference) {
  static const long long kTimes[] = {3600, 21600, 43200, 86400, 172800, 345600};                      // 2..7
  static const long long kDates[] = {604800, 1209600, 2592000, 7776000, 15552000, 31104000};  // 8..13
  if (code == 1 || code == kRecordPeriodSameDate) {
    return file.wYear == reference.wYear && file.wMonth == reference.wMonth && file.wDay == reference.wDay;
  }
  if (code >= 2 && code <= 7) return std::llabs(Seconds(file, true) - Seconds(reference, true)) <= kTimes[code - 2];
  // These codes compare whole dates and ignore the time of day. Code 8 allows 604800 / 86400 = 7
  // days, so a file dated 7 days earlier passes at any hour.
  if (code >= 8 && code <= 13) return std::llabs(Seconds(file, false) - Seconds(reference, false)) <= kDates[code - 8];
  switch (code) {
    case 14:
      return true;
    case 101:
      return DayOfWeek(file.wMonth, file.wYear, file.wDay) == DayOfWeek(reference.wMonth, reference.wYear, reference.wDay);
    case 102:
      return file.wDay == reference.wDay;
    case 103:
      return file.wMonth == reference.wMonth;
    case 104:
      return file.wYear == reference.wYear;
    case 105:
      return file.wDay == reference.wDay && file.wMonth == reference.wMonth;
    case 106:
      return file.wMonth == reference.wMonth && file.wYear == reference.wYear;
    // An unknown code rejects the file. Code 0 does not arrive here, since RecordFileMatch skips
    // the period test for it.
    default:
      return false;
  }
}

}  // namespace

BOOL RecordFileMatch(const char* reference, const char* patternText, const char* fileName, int period) {
  std::string name = fileName != nullptr ? fileName : "";
  const size_t wav = Lower(name).find(".wav");
  if (wav != std::string::npos) name.erase(wav);
  for (char& c : name) {
    if (c == '[' || c == ']') c = ' ';
  }
  std::string pattern = Trim(patternText);

  SYSTEMTIME ref{};
  const bool hasReference = reference != nullptr && reference[0] != '\0';
  bool parsed = false;
  if (hasReference) {
    parsed = ParseDateTimeText(&ref, reference) != 0;
    // A reference that is no date-time turns the date test off; one that parses keeps the
    // caller's period unless the pattern names one.
    if (!parsed) period = 0;
  } else {
    GetLocalTime(&ref);
  }
  // Prefixes count only with a parsed reference, or with none and the same-date period. Otherwise
  // the prefix stays in the pattern, and its '#' makes the name test pass.
  if (parsed || (!hasReference && period == kRecordPeriodSameDate)) {
    // The first hit wins, so longer prefixes must stand before their beginnings: with "#d" ahead
    // of "#dm", the latter would be read as code 102.
    static const struct {
      const char* prefix;
      int code;
    } kPrefixes[] = {{"#wd", 101}, {"#dm", 105}, {"#my", 106}, {"#d", 102}, {"#m", 103}, {"#y", 104}};
    for (const auto& p : kPrefixes) {
      const size_t length = std::strlen(p.prefix);
      if (strncasecmp(pattern.c_str(), p.prefix, length) == 0) {
        period = p.code;
        // Removes the prefix and the one character after it: "#wd 123" leaves "123". A prefix
        // alone leaves an empty pattern, so only the period decides.
        pattern.erase(0, std::min(pattern.size(), length + 1));
        break;
      }
    }
  }
  bool matched = NameTest(pattern, name);

  std::vector<std::string> words;
  for (size_t at = 0; at < name.size();) {
    const size_t begin = name.find_first_not_of(' ', at);
    if (begin == std::string::npos) break;
    const size_t end = std::min(name.find(' ', begin), name.size());
    words.push_back(name.substr(begin, end - begin));
    at = end;
  }
  // Too few words for a date and time, so the period is not applied.
  if (words.size() < 4) return matched ? 1 : 0;
  std::string date = words[2], time = words[3];
  for (char& c : date) {
    if (c == '-') c = '/';
  }
  for (char& c : time) {
    if (c == '.') c = ':';
  }
  SYSTEMTIME file{};
  // A date field that is not MM-DD-YYYY leaves the name pattern alone to decide.
  if (date.size() != 10 || !ParseDateTimeText(&file, (date + " " + time).c_str())) return matched ? 1 : 0;
  if (!matched && !pattern.empty()) {
    const std::string second = words[1].substr(0, words[1].find('@'));
    char generated[512];
    std::snprintf(generated, sizeof generated, "%04d%02d%02d%s%02d%02d%02d%03d", file.wYear, file.wMonth, file.wDay,
                  second.c_str(), file.wHour, file.wMinute, file.wSecond, file.wMilliseconds);
    matched = NameTest(pattern, generated);
  }
  if (matched && period != 0) matched = PeriodMatches(period, file, ref);
  return matched ? 1 : 0;
}

BOOL RecordFilesEnum(const char* folder, LockedList* list, const char* pattern, const char* reference, int periodCode,
                     BOOL recursive) {
  const std::string base = folder != nullptr ? folder : "";
  WIN32_FIND_DATAA entry{};
  HANDLE find = FindFirstFileA((base + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::string name = entry.cFileName;
    // Skipping names with a leading dot also drops "." and "..", which would otherwise make the
    // recursion re-enter the same folders.
    if (name.empty() || name[0] == '.') continue;
    const std::string full = base + "\\" + name;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // The result is ignored, so an unreadable sub-folder does not stop the walk. This folder's
      // search stays open meanwhile, one handle per level.
      if (recursive) RecordFilesEnum(full.c_str(), list, pattern, reference, periodCode, recursive);
      continue;
    }
    if (name[0] == '[' && RecordFileMatch(reference, pattern, name.c_str(), periodCode)) {
      LockedListAddText(0, ("file://" + full).c_str(), list, LockedListGetCount(list), entry.nFileSizeLow, 0);
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return 1;
}
