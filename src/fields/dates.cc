#include "fields/dates.h"

#include "fields/text_field.h"
#include "tormeld.h"

namespace tormeld::fields {
namespace {

constexpr int kFirstYear = 1600;
constexpr int kLastYear = 3999;
constexpr int32_t kDaysPerFourYears = 1461;

// Days of the months before `month` (1..12) in `year`.
int daysBeforeMonth(int year, int month) {
  int days = 0;
  for (int m = 1; m < month; ++m) days += daysInMonth(year, m);
  return days;
}

// Day number of 1 January of `year`; C++ division truncates toward zero, so
// the terms are 0 for 1600 itself.
int32_t dayNumberOfNewYear(int year) {
  return (year - kFirstYear) * 365 + (year - 1597) / 4 - (year - 1601) / 100 + (year - 1601) / 400;
}

int daysInYear(int year) {
  return isLeapYear(year) ? 366 : 365;
}

uint16_t applyPivot(uint16_t year, uint16_t pivot) {
  if (year >= 100) return year;
  return static_cast<uint16_t>(year < pivot ? year + 2000 : year + 1900);
}

}  // namespace

int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<int32_t> dayNumberOf(CalendarDate date) {
  if (date.day < 1 || date.year < kFirstYear || date.year > kLastYear || date.month < 1 ||
      date.month > 12 || date.day > daysInMonth(date.year, date.month)) {
    return std::nullopt;
  }
  return dayNumberOfNewYear(date.year) + daysBeforeMonth(date.year, date.month) + date.day - 1;
}

CalendarDate dateOfDayNumber(int32_t dayNumber) {
  if (dayNumber < 0 || dayNumber > kLastDayNumber) return CalendarDate{0, 0, 0};
  // Four years never have more than 1461 days, so this year starts on or
  // before the day.
  int year = dayNumber / kDaysPerFourYears * 4 + kFirstYear;
  int32_t remainder = dayNumber - dayNumberOfNewYear(year);
  while (remainder >= daysInYear(year)) {
    remainder -= daysInYear(year);
    ++year;
  }
  int month = 1;
  while (remainder >= daysInMonth(year, month)) {
    remainder -= daysInMonth(year, month);
    ++month;
  }
  return CalendarDate{static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                      static_cast<uint16_t>(remainder + 1)};
}

// A date that does not exist leaves -1 in dest; text that is not a date
// leaves dest unchanged.
int16_t carrToDate(int32_t* dest, const char* src) {
  const FieldText field(src, kDateTextLength);
  const std::string_view text = field.trimmed();
  if (text.empty()) {
    *dest = 0;
    return kOk;
  }
  if (text.size() < kDateTextLength) return kFailed;
  const std::optional<uint16_t> year = readUnsignedPart(text.substr(0, 4));
  const std::optional<uint16_t> month = readUnsignedPart(text.substr(4, 2));
  const std::optional<uint16_t> day = readUnsignedPart(text.substr(6, 2));
  if (!year || !month || !day) return kFailed;
  const std::optional<int32_t> dayNumber =
      dayNumberOf(CalendarDate{applyPivot(*year, kReadPivot), *month, *day});
  *dest = dayNumber.value_or(-1);
  return dayNumber ? kOk : kFailed;
}

// A day number outside 0..876581 is written as 19000000 (year 0 with the
// century 1900, month 0, day 0); that is not an error.
int16_t dateToCarr(char* dest, int32_t date) {
  CalendarDate calendar = dateOfDayNumber(date);
  calendar.year = applyPivot(calendar.year, 0);
  Formatted text;
  text.length = formatNumber(text.text.data(), kWorkSize, "%04hu%02hu%02hu", calendar.year,
                             calendar.month, calendar.day);
  if (text.length < 0 || text.length >= static_cast<int>(kWorkSize)) return kFailed;
  placeText(dest, kDateTextLength, {text.text.data(), static_cast<std::size_t>(text.length)});
  return kOk;
}

}  // namespace tormeld::fields
