/*
 * Converts between DATE values, text and SYSTEMTIME. A DATE counts days from 30 December 1899,
 * with the time of day as a fraction. DateFromText splits its text into tokens, takes out the time
 * first, reads the date from the numbers and month name left over, and hands the fields to
 * MakeDate, which checks their ranges; SystemTimeToVariantTime goes through the same function. In
 * the other direction VariantTimeToSystemTime splits a DATE into fields and DateToText formats
 * them. No state is kept between calls, though a date without a year takes it from the local
 * clock.
 */
#include <platform/clock.h>
#include <platform/oleauto.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "civil_date.h"
#include "oleauto_internal.h"

namespace {

// Day 0 of a DATE (30 December 1899) counted from 1 January 1970.
constexpr LONGLONG kDateEpochFromUnix = -25569;
constexpr double kMinDate = -657434.0;     // 1 January 100
constexpr double kMaxDateEnd = 2958466.0;  // the day after 31 December 9999

using platform::DaysFromCivil;

void CivilFromDays(LONGLONG z, int* year, unsigned* month, unsigned* day) {
  LONGLONG y = 0;
  platform::CivilFromDays(z, &y, month, day);
  *year = static_cast<int>(y);
}

// The month indexes the table directly, so it must be 1 to 12; MakeDate tests the month before it
// calls this.
unsigned DaysInMonth(int y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && platform::IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Builds a DATE; false when a field is out of range.
bool MakeDate(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second, DATE* out) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  // Subtracting the negative epoch turns Unix days into DATE days: 1 January 1970 is Unix day 0
  // and gives 0 + 25569 = 25569.
  const double days = static_cast<double>(DaysFromCivil(year, month, day) - kDateEpochFromUnix);
  const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // Before day 0 the fraction still counts forward from midnight: -1.25 is 29 Dec 1899 06:00.
  *out = days < 0 ? days - time : days + time;
  return true;
}

struct Token {
  enum Kind { kNumber, kWord, kSeparator } kind;
  int value;         // number value
  // Leading zeros count too; the length is what tells a short year from one written in full.
  int digits;        // number of digits
  std::string text;  // word text (upper case) or the separator character
};

// Spaces and tabs end a token but leave none behind. A character other than a letter, a digit or
// one of the five separators fails the whole text.
bool Tokenize(const std::string& s, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      int value = 0;
      int digits = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Nine digits reach at most 999999999, which fits an int; a longer run is still consumed,
        // then rejected below.
        if (digits < 9) value = value * 10 + (s[i] - '0');
        ++digits;
        ++i;
      }
      if (digits > 9) return false;
      tokens->push_back({Token::kNumber, value, digits, {}});
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      std::string word;
      while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) {
        word += static_cast<char>(s[i] >= 'a' ? s[i] - 'a' + 'A' : s[i]);
        ++i;
      }
      tokens->push_back({Token::kWord, 0, 0, word});
    } else if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '/' || c == '-' || c == '.' || c == ',' || c == ':') {
      tokens->push_back({Token::kSeparator, 0, 0, std::string(1, c)});
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

int MonthOfWord(const std::string& w) {
  static const char* kMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                  "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
  for (int m = 0; m < 12; ++m) {
    const std::string full = kMonths[m];
    // Takes the full name, its first three letters, or "SEPT"; "MARC" matches nothing.
    if (w == full || (w.size() == 3 && full.compare(0, 3, w) == 0) || (w == "SEPT" && m == 8)) return m + 1;
  }
  return 0;
}

bool IsWeekday(const std::string& w) {
  static const char* kDays[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
  for (const char* d : kDays) {
    const std::string full = d;
    if (w == full || (w.size() == 3 && full.compare(0, 3, w) == 0)) return true;
  }
  return false;
}

// One- and two-digit years land in 1930 to 2029: 29 gives 2029, 30 gives 1930. Longer numbers
// stand as written, so "099" stays 99 and MakeDate refuses it.
int ExpandYear(const Token& t) {
  return t.digits <= 2 ? (t.value < 30 ? 2000 + t.value : 1900 + t.value) : t.value;
}

int CurrentYear() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now.wYear;
}

}  // namespace

namespace platform {

// Before day 0 the time is subtracted, so 1 January 100 at 18:00 is -657434.75, below kMinDate.
// Hence the lower limit lies one day further down and is exclusive.
bool IsValidDate(double date) {
  return date > kMinDate - 1.0 && date < kMaxDateEnd;
}

HRESULT DateFromText(const OLECHAR* text, DATE* out) {
  if (text == nullptr) return DISP_E_TYPEMISMATCH;
  std::vector<Token> tokens;
  if (!Tokenize(AsciiOf(text), &tokens) || tokens.empty()) return DISP_E_TYPEMISMATCH;

  // Time: h:mm[:ss[.fff]] or h followed by AM/PM; the numbers it takes are marked used.
  std::vector<bool> used(tokens.size(), false);
  bool haveTime = false;
  int hour = 0, minute = 0, second = 0;
  for (size_t i = 0; i < tokens.size() && !haveTime; ++i) {
    if (tokens[i].kind != Token::kNumber) continue;
    // A number is the hour only if a colon and another number follow, or AM/PM does. Date numbers
    // in front are passed over: in "1/15/2024 5 PM" the 5 is taken.
    const bool colon = i + 2 < tokens.size() && tokens[i + 1].text == ":" && tokens[i + 2].kind == Token::kNumber;
    const bool meridiemNext = i + 1 < tokens.size() && tokens[i + 1].kind == Token::kWord &&
                              (tokens[i + 1].text == "AM" || tokens[i + 1].text == "PM");
    if (!colon && !meridiemNext) continue;
    haveTime = true;
    hour = tokens[i].value;
    used[i] = true;
    size_t j = i + 1;
    if (colon) {
      minute = tokens[i + 2].value;
      used[i + 1] = used[i + 2] = true;
      j = i + 3;
      if (j + 1 < tokens.size() && tokens[j].text == ":" && tokens[j + 1].kind == Token::kNumber) {
        second = tokens[j + 1].value;
        used[j] = used[j + 1] = true;
        j += 2;
        // Fractions of a second are read and dropped: a DATE keeps whole seconds here.
        if (j + 1 < tokens.size() && tokens[j].text == "." && tokens[j + 1].kind == Token::kNumber) {
          used[j] = used[j + 1] = true;
          j += 2;
        }
      }
    }
    // j is now just past the time. 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13; an hour
    // such as 13 is refused beside AM or PM.
    if (j < tokens.size() && tokens[j].kind == Token::kWord && (tokens[j].text == "AM" || tokens[j].text == "PM")) {
      if (hour < 1 || hour > 12) return DISP_E_TYPEMISMATCH;
      if (tokens[j].text == "AM")
        hour = hour == 12 ? 0 : hour;
      else
        hour = hour == 12 ? 12 : hour + 12;
      used[j] = true;
    }
  }

  // Date: the remaining numbers and at most one month name; weekday names and a "T" between an
  // ISO date and its time are ignored.
  std::vector<Token> numbers;
  int namedMonth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (used[i]) continue;
    const Token& t = tokens[i];
    // Unused separators match neither branch and are skipped, so "1/2/2024" and "1-2-2024" read
    // alike.
    if (t.kind == Token::kNumber) {
      numbers.push_back(t);
    } else if (t.kind == Token::kWord) {
      const int m = MonthOfWord(t.text);
      if (m != 0 && namedMonth == 0) {
        namedMonth = m;
      } else if (!IsWeekday(t.text) && t.text != "T") {
        return DISP_E_TYPEMISMATCH;
      }
    }
  }

  // Day 0 is the default, so a time alone yields just the fraction: "6:00" gives 0.25.
  int year = 1899;
  unsigned month = 12, day = 30;
  if (namedMonth != 0) {
    month = static_cast<unsigned>(namedMonth);
    if (numbers.size() == 1) {
      // A number with more than two digits or above 31 must be a year: "March 2024" is 1 March
      // 2024 and "March 45" is 1 March 1945, while "March 5" is that day in the current year.
      if (numbers[0].digits > 2 || numbers[0].value > 31) {
        year = ExpandYear(numbers[0]);
        day = 1;
      } else {
        year = CurrentYear();
        day = static_cast<unsigned>(numbers[0].value);
      }
    } else if (numbers.size() == 2) {
      const bool yearFirst = numbers[0].digits > 2 || numbers[0].value > 31;
      const Token& y = yearFirst ? numbers[0] : numbers[1];
      const Token& d = yearFirst ? numbers[1] : numbers[0];
      year = ExpandYear(y);
      day = static_cast<unsigned>(d.value);
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  } else if (numbers.size() == 3) {
    if (numbers[0].digits > 2 || numbers[0].value > 31) {  // year first (ISO)
      year = ExpandYear(numbers[0]);
      month = static_cast<unsigned>(numbers[1].value);
      day = static_cast<unsigned>(numbers[2].value);
    } else {
      month = static_cast<unsigned>(numbers[0].value);
      day = static_cast<unsigned>(numbers[1].value);
      year = ExpandYear(numbers[2]);
    }
  } else if (numbers.size() == 2) {
    month = static_cast<unsigned>(numbers[0].value);
    if (numbers[1].digits > 2 || numbers[1].value > 31) {
      year = ExpandYear(numbers[1]);
      day = 1;
    } else {
      year = CurrentYear();
      day = static_cast<unsigned>(numbers[1].value);
    }
  } else if (!numbers.empty() || !haveTime) {
    // Reached with one number or more than three and no month name, or with neither date numbers
    // nor a time, such as a weekday alone.
    return DISP_E_TYPEMISMATCH;
  }
  // A day that cannot be a month is read as day-month, as the platform does for "13/1/2024".
  if (month > 12 && day <= 12) std::swap(month, day);

  if (!MakeDate(year, month, day, static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                static_cast<unsigned>(second), out)) {
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

HRESULT DateToText(DATE date, ULONG flags, std::string* out) {
  SYSTEMTIME st;
  if (!VariantTimeToSystemTime(date, &st)) return DISP_E_OVERFLOW;
  char dateText[32];
  char timeText[32];
  std::snprintf(dateText, sizeof dateText, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
  const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
  std::snprintf(timeText, sizeof timeText, "%u:%02u:%02u %s", hour12, st.wMinute, st.wSecond,
                st.wHour < 12 ? "AM" : "PM");
  const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  // Both tests are needed: 0.999999 rounds up to 31 December, and -1.999999 rounds up to midnight
  // of day 0 although it lies outside that day's values. Neither counts as a bare time.
  const bool dayZero = std::fabs(date) < 1.0 && st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
  // The time-only flag wins when both are set. A day-0 value at midnight prints as "12:00:00 AM"
  // unless the date-only flag asks for the date.
  if ((flags & VAR_TIMEVALUEONLY) != 0 || (dayZero && (flags & VAR_DATEVALUEONLY) == 0)) {
    *out = timeText;
  } else if ((flags & VAR_DATEVALUEONLY) != 0 || midnight) {
    *out = dateText;
  } else {
    *out = std::string(dateText) + " " + timeText;
  }
  return S_OK;
}

}  // namespace platform

INT VariantTimeToSystemTime(DOUBLE time, LPSYSTEMTIME systemTime) {
  if (systemTime == nullptr || std::isnan(time) || !platform::IsValidDate(time)) return FALSE;
  // Truncation goes toward zero, so the absolute fraction is the time of day for either sign:
  // -1.25 gives day -1 and 21600 seconds, which is 06:00.
  double whole = std::trunc(time);
  LONGLONG seconds = std::llround(std::fabs(time - whole) * 86400.0);
  if (seconds >= 86400) {
    // Rounds up to the next midnight, which is the next calendar day for either sign.
    whole += 1.0;
    seconds -= 86400;
  }
  int year;
  unsigned month, day;
  const LONGLONG days = static_cast<LONGLONG>(whole) + kDateEpochFromUnix;
  CivilFromDays(days, &year, &month, &day);
  // Checked after rounding, which can step past the last day: 2958465.999999 becomes 1 January
  // 10000.
  if (year < 100 || year > 9999) return FALSE;
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDay = static_cast<WORD>(day);
  // The remainder can be negative before 1970, hence the + 7: day -1 gives (-1 + 7 + 4) % 7 = 3, a
  // Wednesday.
  systemTime->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1 January 1970 was a Thursday
  systemTime->wHour = static_cast<WORD>(seconds / 3600);
  systemTime->wMinute = static_cast<WORD>(seconds / 60 % 60);
  systemTime->wSecond = static_cast<WORD>(seconds % 60);
  systemTime->wMilliseconds = 0;
  return TRUE;
}

// Milliseconds and the day of the week are ignored. A field out of range gives FALSE and leaves
// `time` unwritten.
INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, DOUBLE* time) {
  if (systemTime == nullptr || time == nullptr) return FALSE;
  const SYSTEMTIME& st = *systemTime;
  return MakeDate(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, time) ? TRUE : FALSE;
}

HRESULT VarDateFromStr(const OLECHAR* in, LCID, ULONG, DATE* out) {
  if (out == nullptr) return E_INVALIDARG;
  return platform::DateFromText(in, out);
}

// The locale is ignored. `out` is nulled first, so a failure leaves no stale pointer behind; on
// success the caller owns the new BSTR.
HRESULT VarBstrFromDate(DATE in, LCID, ULONG flags, BSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  std::string text;
  const HRESULT hr = platform::DateToText(in, flags, &text);
  if (FAILED(hr)) return hr;
  *out = platform::BstrOfAscii(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}
