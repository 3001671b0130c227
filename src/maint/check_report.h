// The text report of the integrity check: the first violations found, one
// line each, in a caller's buffer of any size.
//
// What must stay true: the buffer is zero-terminated after every call and no
// byte at or beyond `size` is ever written (a size of 0 writes nothing at
// all). Lines beyond kMaxLines are counted, not written; finish() then adds
// one line that says how many were left out.
#ifndef TORMELD_MAINT_CHECK_REPORT_H
#define TORMELD_MAINT_CHECK_REPORT_H

#include <cstdarg>
#include <cstdint>

namespace tormeld::maint {

class CheckReport {
 public:
  static constexpr int kMaxLines = 20;

  // REQUIRES: buffer holds `size` bytes, or size <= 0 (then buffer may be null).
  CheckReport(char* buffer, int32_t size);

  // A violation of the fileblock's invariants: counted, and written while
  // fewer than kMaxLines lines have been written.
  void violation(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Something the fileblock's invariants allow but that is worth knowing
  // (it may be the caller's intent): written with "warning: " in front,
  // counted apart; it does not make the fileblock inconsistent.
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line that is not a violation (the error that stopped the check).
  void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Adds the line about violations that were not listed, if any.
  void finish();

  int32_t violations() const { return violations_; }
  int32_t warnings() const { return warnings_; }

 private:
  // Formats one line and appends it with its newline.
  void addLine(const char* format, va_list args);
  void append(const char* line);

  char* buffer_;
  int32_t size_;
  int32_t used_ = 0;
  int32_t lines_ = 0;
  int32_t violations_ = 0;
  int32_t warnings_ = 0;
  int32_t unlisted_ = 0;
};

// A key in printable form for a report line: characters 32..126 as they are
// (with '"' and '\' escaped), others as \xNN, cut with "..." to fit `size`
// bytes. Reads no more than keyLength + 1 bytes of the key field.
void formatKey(const uint8_t* key, int keyLength, bool zeroTerminated, char* out, int size);

}  // namespace tormeld::maint

#endif  // TORMELD_MAINT_CHECK_REPORT_H
