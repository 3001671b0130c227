// The field conversions between character arrays and typed values.
#include "fields/dates.h"
#include "fields/integers.h"
#include "fields/reals.h"
#include "fields/strings.h"
#include "fields/times.h"
#include "tormeld.h"

using namespace tormeld;

extern "C" {

// Converts field by field between character arrays and typed values, one export per type and
// direction, by forwarding to namespace fields. The KWCARR2 calls store through a typed dest;
// their counterparts take the value and fill a character array. No ProcessData takes part, so the
// int16_t result, passed on unchanged, is the only report these shims give.
KW_EXPORT int16_t KWCHAR2BOOLEAN(uint8_t* dest, char c) {
  return fields::charToBoolean(dest, c);
}

// No size of dest is passed, only the width of the source field, so the caller must provide enough
// room.
KW_EXPORT int16_t KWCARR2LBSTR(uint8_t* dest, const char* src, uint16_t width) {
  return fields::carrToLbstr(dest, src, width);
}

KW_EXPORT int16_t KWCARR2AZSTR(char* dest, const char* src, uint16_t width) {
  return fields::carrToAzstr(dest, src, width);
}

// Takes no width, so carrToDate alone settles how much of src is read.
KW_EXPORT int16_t KWCARR2DATE(int32_t* dest, const char* src) {
  return fields::carrToDate(dest, src);
}

KW_EXPORT int16_t KWCARR2TIME(int32_t* dest, const char* src) {
  return fields::carrToTime(dest, src);
}

// The target holds -128 to 127; a field with 200 needs KWCARR2UNSIGNEDCHAR.
KW_EXPORT int16_t KWCARR2SIGNEDCHAR(int8_t* dest, const char* src, uint16_t width) {
  return fields::carrToSignedChar(dest, src, width);
}

KW_EXPORT int16_t KWCARR2UNSIGNEDCHAR(uint8_t* dest, const char* src, uint16_t width) {
  return fields::carrToUnsignedChar(dest, src, width);
}

// The target is 16 bits wide, -32768 to 32767, even where the int of the caller's compiler is
// larger.
KW_EXPORT int16_t KWCARR2INT(int16_t* dest, const char* src, uint16_t width) {
  return fields::carrToInt(dest, src, width);
}

KW_EXPORT int16_t KWCARR2UNSIGNEDINT(uint16_t* dest, const char* src, uint16_t width) {
  return fields::carrToUnsignedInt(dest, src, width);
}

// Stores 32 bits; a long of the caller may be 64 bits wide, so dest must be an int32_t.
KW_EXPORT int16_t KWCARR2LONGINT(int32_t* dest, const char* src, uint16_t width) {
  return fields::carrToLongInt(dest, src, width);
}

KW_EXPORT int16_t KWCARR2UNSIGNEDLONGINT(uint32_t* dest, const char* src, uint16_t width) {
  return fields::carrToUnsignedLongInt(dest, src, width);
}

KW_EXPORT int16_t KWCARR2FLOAT(float* dest, const char* src, uint16_t width) {
  return fields::carrToFloat(dest, src, width);
}

KW_EXPORT int16_t KWCARR2REAL(KWReal* dest, const char* src, uint16_t width) {
  return fields::carrToReal(dest, src, width);
}

KW_EXPORT int16_t KWCARR2DOUBLE(double* dest, const char* src, uint16_t width) {
  return fields::carrToDouble(dest, src, width);
}

// KWExtended stands in the signature instead of long double, whose size differs between compilers.
KW_EXPORT int16_t KWCARR2LONGDOUBLE(KWExtended* dest, const char* src, uint16_t width) {
  return fields::carrToExtended(dest, src, width);
}

// The target is a 64-bit integer, so no fraction can be kept.
KW_EXPORT int16_t KWCARR2COMP(int64_t* dest, const char* src, uint16_t width) {
  return fields::carrToComp(dest, src, width);
}

KW_EXPORT int16_t KWDATE2CARR(char* dest, int32_t date) {
  return fields::dateToCarr(dest, date);
}

KW_EXPORT int16_t KWTIME2CARR(char* dest, int32_t time) {
  return fields::timeToCarr(dest, time);
}

// The byte is handed on as it is, not reduced to 0 or 1 first.
KW_EXPORT int16_t KWBOOLEAN2CHAR(char* dest, uint8_t value) {
  return fields::booleanToChar(dest, value);
}

KW_EXPORT int16_t KWLBSTR2CARR(char* dest, const uint8_t* src, uint16_t width) {
  return fields::lbstrToCarr(dest, src, width);
}

KW_EXPORT int16_t KWAZSTR2CARR(char* dest, const char* src, uint16_t width) {
  return fields::azstrToCarr(dest, src, width);
}

// Allow for the sign when choosing the width: -128 takes four characters.
KW_EXPORT int16_t KWSIGNEDCHAR2CARR(char* dest, int8_t value, uint16_t width) {
  return fields::signedCharToCarr(dest, value, width);
}

KW_EXPORT int16_t KWUNSIGNEDCHAR2CARR(char* dest, uint8_t value, uint16_t width) {
  return fields::unsignedCharToCarr(dest, value, width);
}

KW_EXPORT int16_t KWINT2CARR(char* dest, int16_t value, uint16_t width) {
  return fields::intToCarr(dest, value, width);
}

KW_EXPORT int16_t KWUNSIGNEDINT2CARR(char* dest, uint16_t value, uint16_t width) {
  return fields::unsignedIntToCarr(dest, value, width);
}

// The longest value, -2147483648, takes eleven characters.
KW_EXPORT int16_t KWLONGINT2CARR(char* dest, int32_t value, uint16_t width) {
  return fields::longIntToCarr(dest, value, width);
}

KW_EXPORT int16_t KWUNSIGNEDLONGINT2CARR(char* dest, uint32_t value, uint16_t width) {
  return fields::unsignedLongIntToCarr(dest, value, width);
}

// The width has to cover sign, point and decimals together: -12.50 with 2 decimals takes six
// characters.
KW_EXPORT int16_t KWFLOAT2CARR(char* dest, float value, uint16_t width, uint16_t decimals) {
  return fields::floatToCarr(dest, value, width, decimals);
}

KW_EXPORT int16_t KWREAL2CARR(char* dest, KWReal value, uint16_t width, uint16_t decimals) {
  return fields::realToCarr(dest, value, width, decimals);
}

KW_EXPORT int16_t KWDOUBLE2CARR(char* dest, double value, uint16_t width, uint16_t decimals) {
  return fields::doubleToCarr(dest, value, width, decimals);
}

// The value travels by copy, so caller and library must agree on the size of KWExtended.
KW_EXPORT int16_t KWLONGDOUBLE2CARR(char* dest, KWExtended value, uint16_t width,
                                    uint16_t decimals) {
  return fields::extendedToCarr(dest, value, width, decimals);
}

// Has no decimals parameter, as the value is whole; the longest, -9223372036854775808, takes 20
// characters.
KW_EXPORT int16_t KWCOMP2CARR(char* dest, int64_t value, uint16_t width) {
  return fields::compToCarr(dest, value, width);
}

}  // extern "C"
