// Fuzz target of the field conversions. The input's first byte picks the
// decimals of the value-to-text direction; the rest is the field, given in a
// heap buffer of exactly its width without terminator (widths above 255
// included), to every text-to-value conversion. What a conversion accepts is
// written back and read again: integers, Comp, dates and times must come back
// unchanged, the real types must give the same text twice. The field's bytes
// are also taken as raw values (Extended, Real, Comp, double) and written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "tormeld.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A field in a buffer of exactly its width.
struct Field {
  std::vector<char> bytes;
  explicit Field(std::size_t width, char fill = '#') : bytes(width == 0 ? 1 : width, fill) {
    bytes.resize(width);
  }
  Field(const uint8_t* data, std::size_t width) : bytes(data, data + width) {}
  char* data() { return bytes.data(); }
  uint16_t width() const { return static_cast<uint16_t>(bytes.size()); }
};

constexpr uint16_t kWide = 255;

template <typename T, int16_t (*Read)(T*, const char*, uint16_t),
          int16_t (*Write)(char*, T, uint16_t)>
void integerRoundTrip(Field& field) {
  T value{};
  if (Read(&value, field.data(), field.width()) != 0) return;
  Field text(24);
  check(Write(text.data(), value, text.width()) == 0);
  T back{};
  check(Read(&back, text.data(), text.width()) == 0);
  check(back == value);
}

// The Real has no negative zero: "-0.00" reads back as 0 and is written as
// " 0.00". Any other text must come back as it was.
bool sameNumberText(const Field& first, const Field& second) {
  if (first.bytes == second.bytes) return true;
  std::vector<char> unsigned_(first.bytes);
  for (char& c : unsigned_) {
    if (c == '-') c = ' ';
    if (c >= '1' && c <= '9') return false;
  }
  return unsigned_ == second.bytes;
}

// A float read from text may overflow to infinity, which is written as
// "inf" and cannot be read back; the other types hold every number of 255
// digits.
bool isFinite(float v) {
  return std::isfinite(v);
}
bool isFinite(double v) {
  return std::isfinite(v);
}
bool isFinite(const KWReal&) {
  return true;
}
bool isFinite(const KWExtended& v) {
  return (v.bytes[9] & 0x7F) != 0x7F || v.bytes[8] != 0xFF;
}

// Written with `decimals`, read back and written again: the same text.
template <typename T, int16_t (*Read)(T*, const char*, uint16_t),
          int16_t (*Write)(char*, T, uint16_t, uint16_t)>
void realRoundTrip(Field& field, uint16_t decimals) {
  T value{};
  if (Read(&value, field.data(), field.width()) != 0) return;
  check(isFinite(value) || std::is_same_v<T, float>);
  if (!isFinite(value)) return;
  Field first(kWide);
  if (Write(first.data(), value, kWide, decimals) != 0) return;
  T back{};
  check(Read(&back, first.data(), kWide) == 0);
  Field second(kWide);
  check(Write(second.data(), back, kWide, decimals) == 0);
  check(sameNumberText(first, second));
}

void compRoundTrip(Field& field) {
  int64_t value = 0;
  if (KWCARR2COMP(&value, field.data(), field.width()) != 0) return;
  Field text(30);
  check(KWCOMP2CARR(text.data(), value, text.width()) == 0);
  int64_t back = 0;
  check(KWCARR2COMP(&back, text.data(), text.width()) == 0);
  check(back == value);
}

void dateAndTime(const uint8_t* data, std::size_t size) {
  Field eight(8, ' ');
  std::memcpy(eight.data(), data, size < 8 ? size : 8);
  int32_t value = 0;
  Field text(8);
  if (KWCARR2DATE(&value, eight.data()) == 0) {
    check(value >= 0 && value <= 876581);
    check(KWDATE2CARR(text.data(), value) == 0);
    int32_t back = -1;
    check(KWCARR2DATE(&back, text.data()) == 0 && back == value);
  }
  if (KWCARR2TIME(&value, eight.data()) == 0) {
    check(value >= 0 && value < 86400);
    check(KWTIME2CARR(text.data(), value) == 0);
    int32_t back = -1;
    check(KWCARR2TIME(&back, text.data()) == 0 && back == value);
  }
}

void strings(Field& field) {
  const uint16_t width = field.width();
  std::vector<uint8_t> lbstr(width + 1u);
  if (KWCARR2LBSTR(lbstr.data(), field.data(), width) == 0) {
    Field copy(width);
    check(KWLBSTR2CARR(copy.data(), lbstr.data(), width) == 0);
    check(copy.bytes == field.bytes);
  }
  std::vector<char> azstr(width + 1u);
  check(KWCARR2AZSTR(azstr.data(), field.data(), width) == 0);
  Field copy(width);
  check(KWAZSTR2CARR(copy.data(), azstr.data(), width) == 0);
  const std::size_t length = strnlen(field.data(), width);
  check(std::memcmp(copy.data(), field.data(), length) == 0);
  for (std::size_t i = length; i < width; ++i) check(copy.bytes[i] == ' ');
  uint8_t boolean = 0;
  if (width > 0 && KWCHAR2BOOLEAN(&boolean, field.bytes[0]) == 0) {
    char c = 0;
    check(KWBOOLEAN2CHAR(&c, boolean) == 0);
    uint8_t back = 2;
    check(KWCHAR2BOOLEAN(&back, c) == 0 && back == boolean);
  }
}

// The field's bytes as raw values, written with the decimals and a width
// taken from byte 10 (up to 295, past the work buffer).
void rawValues(const uint8_t* data, std::size_t size, uint16_t decimals) {
  if (size < 11) return;
  const auto width = static_cast<uint16_t>(data[10] + (decimals & 1) * 40);
  KWExtended extended;
  std::memcpy(extended.bytes, data, 10);
  KWReal real;
  std::memcpy(real.bytes, data, 6);
  int64_t comp;
  std::memcpy(&comp, data, 8);
  double dbl;
  std::memcpy(&dbl, data, 8);
  float flt;
  std::memcpy(&flt, data, 4);
  Field dest(width);
  KWLONGDOUBLE2CARR(dest.data(), extended, width, decimals);
  KWREAL2CARR(dest.data(), real, width, decimals);
  KWCOMP2CARR(dest.data(), comp, width);
  KWDOUBLE2CARR(dest.data(), dbl, width, decimals);
  KWFLOAT2CARR(dest.data(), flt, width, decimals);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint16_t decimals = data[0] % 48;
  ++data;
  --size;
  if (size > 300) size = 300;
  Field field(data, size);

  integerRoundTrip<int8_t, KWCARR2SIGNEDCHAR, KWSIGNEDCHAR2CARR>(field);
  integerRoundTrip<uint8_t, KWCARR2UNSIGNEDCHAR, KWUNSIGNEDCHAR2CARR>(field);
  integerRoundTrip<int16_t, KWCARR2INT, KWINT2CARR>(field);
  integerRoundTrip<uint16_t, KWCARR2UNSIGNEDINT, KWUNSIGNEDINT2CARR>(field);
  integerRoundTrip<int32_t, KWCARR2LONGINT, KWLONGINT2CARR>(field);
  integerRoundTrip<uint32_t, KWCARR2UNSIGNEDLONGINT, KWUNSIGNEDLONGINT2CARR>(field);
  realRoundTrip<float, KWCARR2FLOAT, KWFLOAT2CARR>(field, decimals);
  realRoundTrip<double, KWCARR2DOUBLE, KWDOUBLE2CARR>(field, decimals);
  realRoundTrip<KWReal, KWCARR2REAL, KWREAL2CARR>(field, decimals);
  realRoundTrip<KWExtended, KWCARR2LONGDOUBLE, KWLONGDOUBLE2CARR>(field, decimals);
  compRoundTrip(field);
  dateAndTime(data, size);
  strings(field);
  rawValues(data, size, decimals);
  return 0;
}
