// Dates and times: every day number and every second both ways against
// std::chrono, the century pivot, and the texts that are not dates or times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "field_model.h"
#include "tormeld.h"

namespace fields_test {
namespace {

using namespace std::chrono;

// Checks the date and time conversions in two ways: exhaustive sweeps, where chronoText and
// chronoTimeText give the expected text for each number, and tables of single cases for input
// outside the regular form. Day numbers count from 1 January 1600 as 0 up to this constant, 31
// December 3999; times are seconds from 0 to 86399. DateCase serves the tables of both dates and
// times.
constexpr int32_t kLastDay = 876581;
// Lies far above kLastDay and differs from -1, so a destination that was left alone can be told
// from one that received a value or the -1 of an impossible date.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// The day number of a date, computed by std::chrono.
int32_t chronoDayNumber(int y, unsigned m, unsigned d) {
  // Subtracting two sys_days gives a count of days, so 1 January 1600 itself yields 0.
  return static_cast<int32_t>(
      (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1600} / January / 1}).count());
}

std::string chronoText(int32_t dayNumber) {
  const year_month_day date{sys_days{year{1600} / January / 1} + days{dayNumber}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

TEST(DateFields, EveryDayBothWays) {
  // Ties the constant to the calendar first, so that the loop below is known to end at the last
  // supported day.
  ASSERT_EQ(chronoDayNumber(3999, 12, 31), kLastDay);
  for (int32_t n = 0; n <= kLastDay; ++n) {
    const std::string expected = chronoText(n);
    Field dest(8, '#');
    ASSERT_EQ(KWDATE2CARR(dest.data(), n), 0) << n;
    ASSERT_EQ(dest.text(), expected) << n;
    // No day number is negative, so a conversion that reported success without storing anything
    // would be noticed.
    int32_t back = -7;
    ASSERT_EQ(KWCARR2DATE(&back, dest.data()), 0) << expected;
    ASSERT_EQ(back, n) << expected;
  }
}

// Three outcomes are told apart: status 0 with a value, status -1 with -1 stored for parts that
// are numbers but out of range, and status -1 with the destination unchanged for text of the wrong
// form. For time cases dayNumber holds seconds.
struct DateCase {
  std::string text;
  int16_t status;
  int32_t dayNumber;  // kUntouched: the destination keeps its value
};

TEST(DateFields, ReadCases) {
  const DateCase cases[] = {
      {"19991231", 0, chronoDayNumber(1999, 12, 31)},
      {"20000101", 0, chronoDayNumber(2000, 1, 1)},
      {"20000229", 0, chronoDayNumber(2000, 2, 29)},
      {"20000301", 0, chronoDayNumber(2000, 3, 1)},
      {"16000101", 0, 0},
      {"39991231", 0, kLastDay},
      {"        ", 0, 0},
      {std::string(8, '\0'), 0, 0},
      {"\xC8\xC8\xC8\xC8\xC8\xC8\xC8\xC8", 0, 0},
      // Two-digit years: 00..19 are 2000..2019, 20..99 are 1920..1999.
      {"00991231", 0, chronoDayNumber(1999, 12, 31)},
      {"00191231", 0, chronoDayNumber(2019, 12, 31)},
      {"00200101", 0, chronoDayNumber(1920, 1, 1)},
      {"00000101", 0, chronoDayNumber(2000, 1, 1)},
      // A part may begin with white space and a sign.
      {"1999 1 1", 0, chronoDayNumber(1999, 1, 1)},
      {"1999+1+1", 0, chronoDayNumber(1999, 1, 1)},
      {"1999\t1\t1", 0, chronoDayNumber(1999, 1, 1)},
      // Dates that do not exist: -1.
      {"19000229", -1, -1},
      {"21000229", -1, -1},
      {"19990229", -1, -1},
      {"40000101", -1, -1},
      {"15991231", -1, -1},
      {"19991301", -1, -1},
      {"19990100", -1, -1},
      {"19990431", -1, -1},
      {"19990001", -1, -1},
      {"1999-1-1", -1, -1},  // -1 as a month is 65535
      // Not a date at all: the destination keeps its value.
      {"1999123 ", -1, kUntouched},
      {" 1999123", -1, kUntouched},
      {"199912  ", -1, kUntouched},
      {"1999123x", -1, kUntouched},
      {"19991 31", -1, kUntouched},
      {"1999  31", -1, kUntouched},
      {"19 91231", -1, kUntouched},
      {"abcdefgh", -1, kUntouched},
      {std::string("1999\0"
                   "231",
                   8),
       -1, kUntouched},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Field field(c.text);
    // KWCARR2DATE receives no width and reads eight characters, so a shorter case would make it
    // read past the buffer.
    ASSERT_EQ(field.width(), 8);
    int32_t dayNumber = kUntouched;
    EXPECT_EQ(KWCARR2DATE(&dayNumber, field.data()), c.status);
    EXPECT_EQ(dayNumber, c.dayNumber);
  }
}

// An impossible day number still reports success and writes a fixed text with month and day 00.
// Times behave differently: KWTIME2CARR returns -1 and leaves the field alone.
TEST(DateFields, WriteOutOfRange) {
  for (int32_t n : {-1, kLastDay + 1, INT32_MIN, INT32_MAX}) {
    Field dest(8, '#');
    EXPECT_EQ(KWDATE2CARR(dest.data(), n), 0) << n;
    EXPECT_EQ(dest.text(), "19000000") << n;
  }
}

std::string chronoTimeText(int32_t seconds) {
  const hh_mm_ss<std::chrono::seconds> t{std::chrono::seconds{seconds}};
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(t.hours().count()),
                static_cast<int>(t.minutes().count()), static_cast<int>(t.seconds().count()));
  return text;
}

TEST(TimeFields, EverySecondBothWays) {
  for (int32_t n = 0; n < 86400; ++n) {
    const std::string expected = chronoTimeText(n);
    Field dest(8, '#');
    ASSERT_EQ(KWTIME2CARR(dest.data(), n), 0) << n;
    ASSERT_EQ(dest.text(), expected);
    int32_t back = -7;
    ASSERT_EQ(KWCARR2TIME(&back, dest.data()), 0) << expected;
    ASSERT_EQ(back, n);
  }
}

// The colons alone do not decide: 12::3:45 has them at positions 2 and 5, but its minutes are not
// a number. A blank may lead the minutes, as in 01: 2:03 = 3600 + 120 + 3 = 3723, but not the
// hours. The hours -1 count as a number out of range, so -1 is stored.
TEST(TimeFields, ReadCases) {
  const DateCase cases[] = {
      {"23:59:59", 0, 86399},       {"00:00:00", 0, 0},           {"        ", 0, 0},
      {std::string(8, '\0'), 0, 0}, {"01:01:01", 0, 3661},        {"01: 2:03", 0, 3723},
      {"24:00:00", -1, -1},         {"12:60:00", -1, -1},         {"12:00:60", -1, -1},
      {"-1:00:00", -1, -1},         {"12-34-56", -1, kUntouched}, {"12:34:5x", -1, kUntouched},
      {" 1:02:03", -1, kUntouched}, {"1:02:03 ", -1, kUntouched}, {"12:34:  ", -1, kUntouched},
      {"12::3:45", -1, kUntouched}, {"aa:bb:cc", -1, kUntouched},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Field field(c.text);
    int32_t seconds = kUntouched;
    EXPECT_EQ(KWCARR2TIME(&seconds, field.data()), c.status);
    EXPECT_EQ(seconds, c.dayNumber);
  }
}

TEST(TimeFields, WriteOutOfRange) {
  for (int32_t n : {-1, 86400, INT32_MIN, INT32_MAX}) {
    Field dest(8, '#');
    EXPECT_EQ(KWTIME2CARR(dest.data(), n), -1) << n;
    EXPECT_EQ(dest.text(), "########") << n;
  }
}

}  // namespace
}  // namespace fields_test
