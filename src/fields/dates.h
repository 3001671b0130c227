// Dates: day numbers counted from 1 January 1600 (day 0) to 31 December 3999
// (day 876581) in the Gregorian calendar, and their 8-character text form
// 'YYYYMMDD'.
#ifndef TORMELD_FIELDS_DATES_H
#define TORMELD_FIELDS_DATES_H

#include <cstdint>
#include <optional>

namespace tormeld::fields {

inline constexpr int32_t kLastDayNumber = 876581;
inline constexpr int kDateTextLength = 8;

struct CalendarDate {
  uint16_t year;
  uint16_t month;
  uint16_t day;
};

// A leap year is divisible by 4 and not by 100, or divisible by 400.
constexpr bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
int daysInMonth(int year, int month);

// The day number of a date of the years 1600..3999; nullopt when the date
// does not exist or lies outside those years.
std::optional<int32_t> dayNumberOf(CalendarDate date);

// The date of a day number 0..876581; outside that range, year, month and
// day are all 0.
CalendarDate dateOfDayNumber(int32_t dayNumber);

// Century pivot of a two-digit year read from text: below the pivot it lies
// in 2000..2019, from it on in 1920..1999.
inline constexpr uint16_t kReadPivot = 20;

// The conversions of the interface (tormeld.h); 0 on success, -1 on failure.
int16_t carrToDate(int32_t* dest, const char* src);
int16_t dateToCarr(char* dest, int32_t date);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_DATES_H
