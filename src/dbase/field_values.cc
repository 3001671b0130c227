/*
 * Converts a single field between the characters of a dBASE record and the binary value of a
 * fileblock record. Both directions first test the type and the field size, then switch on the
 * type and let one KW conversion do the work. Numbers pass through a local variable or a byte
 * copy, because a field may start at any offset of its record. Text types also go through the
 * application's hook: on import it sees the stored value, on export the finished dBASE text.
 * Nothing is kept between calls.
 */
#include "dbase/field_values.h"

#include <cstring>

#include "dbase/ctypes.h"
#include "util/coding.h"

namespace tormeld::dbase {
namespace {

// Date and time texts are 8 characters.
constexpr uint8_t kClockWidth = 8;

// Folds any nonzero conversion result into -1, so that kUnusable comes only from the checks in
// this code. The import relies on the difference: it counts -1 and goes on, but ends on kUnusable.
int32_t result(int16_t conversion) {
  return conversion == 0 ? kConverted : kNotConverted;
}

}  // namespace

// The extra byte is the length byte or the closing zero: width 10 needs 11 bytes, and width 255
// needs 256, which no longer fits a uint8_t. For the other types the dBASE width plays no part.
uint32_t importBytes(CType ctype, uint8_t width) {
  if (ctype == StringCType || ctype == AZStringCType) return uint32_t{width} + 1;
  return fixedBytes(ctype);
}

int32_t importField(CType ctype, uint8_t* value, uint16_t size, const char* text, uint8_t width,
                    const TextHook& hook) {
  // The size is tested against the dBASE width before anything is written, so the cases below need
  // no further check of `size`. A larger field is accepted.
  if (!isKnownCType(ctype) || size < importBytes(ctype, width)) return kUnusable;
  switch (ctype) {
    case ReservedCType:
      // Only a blank gives 0; another character, or a field of width 0, gives -1. The export turns
      // 0 back into a blank and any other value into '*'.
      util::store32(value, width >= 1 && text[0] == ' ' ? 0 : -1);
      return kConverted;
    case BooleanCType:
      if (width < 1) return kNotConverted;
      return result(KWCHAR2BOOLEAN(value, text[0]));
    case CharCType:
      if (width < 1) return kNotConverted;
      value[0] = static_cast<uint8_t>(text[0]);
      hook(reinterpret_cast<char*>(value), 1);
      return kConverted;
    case StringCType: {
      const int32_t r = result(KWCARR2LBSTR(value, text, width));
      // The hook gets all `width` characters behind the length byte, whatever count value[0]
      // holds, and it runs even when the conversion failed. `r` is taken first, so the hook has no
      // influence on the result.
      hook(reinterpret_cast<char*>(value + 1), width);
      return r;
    }
    case AZStringCType: {
      const int32_t r = result(KWCARR2AZSTR(reinterpret_cast<char*>(value), text, width));
      hook(reinterpret_cast<char*>(value), width);
      return r;
    }
    case DateCType:
    case TimeCType: {
      // The conversions read 8 characters: a narrower field cannot hold a date.
      if (width < kClockWidth) return kNotConverted;
      // The value is stored even when the conversion fails, and starting at 0 means that an
      // untouched variable stores 0, not garbage. The numeric cases below follow the same pattern.
      int32_t v = 0;
      const int16_t r = ctype == DateCType ? KWCARR2DATE(&v, text) : KWCARR2TIME(&v, text);
      util::store32(value, v);
      return result(r);
    }
    case ByteCType: {
      uint8_t v = 0;
      const int16_t r = KWCARR2UNSIGNEDCHAR(&v, text, width);
      value[0] = v;
      return result(r);
    }
    case ShortIntCType: {
      int8_t v = 0;
      const int16_t r = KWCARR2SIGNEDCHAR(&v, text, width);
      value[0] = static_cast<uint8_t>(v);
      return result(r);
    }
    case IntegerCType: {
      int16_t v = 0;
      const int16_t r = KWCARR2INT(&v, text, width);
      util::store16(value, v);
      return result(r);
    }
    case WordCType: {
      uint16_t v = 0;
      const int16_t r = KWCARR2UNSIGNEDINT(&v, text, width);
      util::storeU16(value, v);
      return result(r);
    }
    case LongIntCType: {
      int32_t v = 0;
      const int16_t r = KWCARR2LONGINT(&v, text, width);
      util::store32(value, v);
      return result(r);
    }
    case DoubleWordCType: {
      uint32_t v = 0;
      const int16_t r = KWCARR2UNSIGNEDLONGINT(&v, text, width);
      util::storeU32(value, v);
      return result(r);
    }
    case CompCType: {
      int64_t v = 0;
      const int16_t r = KWCARR2COMP(&v, text, width);
      util::storeU64(value, static_cast<uint64_t>(v));
      return result(r);
    }
    case RealCType: {
      KWReal v{};
      const int16_t r = KWCARR2REAL(&v, text, width);
      std::memcpy(value, v.bytes, sizeof v.bytes);
      return result(r);
    }
    case SingleCType: {
      float v = 0;
      const int16_t r = KWCARR2FLOAT(&v, text, width);
      std::memcpy(value, &v, sizeof v);
      return result(r);
    }
    case DoubleCType: {
      double v = 0;
      const int16_t r = KWCARR2DOUBLE(&v, text, width);
      std::memcpy(value, &v, sizeof v);
      return result(r);
    }
    case ExtendedCType: {
      KWExtended v{};
      const int16_t r = KWCARR2LONGDOUBLE(&v, text, width);
      std::memcpy(value, v.bytes, sizeof v.bytes);
      return result(r);
    }
    // Reached by a type that passes isKnownCType but has no case here.
    default:
      return kUnusable;
  }
}

// `type` matters only for AZStringCType, where it tells a memo from plain text, and `decimals`
// only for the four floating-point types.
int32_t exportField(CType ctype, const uint8_t* value, uint16_t size, uint8_t type, char* text,
                    uint8_t width, uint8_t decimals, const TextHook& hook) {
  const uint16_t bytes = fixedBytes(ctype);
  if (!isKnownCType(ctype) || size < bytes) return kUnusable;
  switch (ctype) {
    case ReservedCType:
      if (width < 1) return kNotConverted;
      text[0] = util::load32(value) != 0 ? '*' : ' ';
      return kConverted;
    case BooleanCType:
      if (width < 1) return kNotConverted;
      return result(KWBOOLEAN2CHAR(text, value[0]));
    case CharCType:
      if (width < 1) return kNotConverted;
      text[0] = static_cast<char>(value[0]);
      hook(text, 1);
      return kConverted;
    case StringCType: {
      // Without this test a size of 0 would make size - 1 wrap to 65535, and the length byte would
      // then be accepted unchecked.
      if (size < 1) return kUnusable;
      // The length byte may claim more than the field holds.
      uint8_t bounded[256];
      const uint16_t held = static_cast<uint16_t>(size - 1);
      // With size 11 and a length byte of 200, `held` is 10 and the copy takes 10 characters. The
      // narrowing cast loses nothing, since it is used only when `held` is below a one-byte
      // length, and the copy of at most 255 bytes fits behind bounded[0].
      bounded[0] = value[0] <= held ? value[0] : static_cast<uint8_t>(held);
      std::memcpy(bounded + 1, value + 1, bounded[0]);
      const int32_t r = result(KWLBSTR2CARR(text, bounded, width));
      hook(text, width);
      return r;
    }
    case AZStringCType: {
      // The characters of a memo do not belong in the record, so the field is only blanked;
      // neither `value` nor the hook is touched.
      if (type == kMemo) {
        std::memset(text, ' ', width);
        return kConverted;
      }
      // A field without a zero byte ends at its size.
      const uint16_t readable = size < width ? size : width;
      const int32_t r = result(KWAZSTR2CARR(text, reinterpret_cast<const char*>(value), readable));
      if (readable < width) std::memset(text + readable, ' ', width - readable);
      hook(text, width);
      return r;
    }
    case DateCType:
    case TimeCType:
      // These two conversions take no width, so this test alone keeps them from writing past a
      // narrow field.
      if (width < kClockWidth) return kNotConverted;
      return result(ctype == DateCType ? KWDATE2CARR(text, util::load32(value))
                                       : KWTIME2CARR(text, util::load32(value)));
    case ByteCType:
      return result(KWUNSIGNEDCHAR2CARR(text, value[0], width));
    case ShortIntCType:
      return result(KWSIGNEDCHAR2CARR(text, static_cast<int8_t>(value[0]), width));
    case IntegerCType:
      return result(KWINT2CARR(text, util::load16(value), width));
    case WordCType:
      return result(KWUNSIGNEDINT2CARR(text, util::loadU16(value), width));
    case LongIntCType:
      return result(KWLONGINT2CARR(text, util::load32(value), width));
    case DoubleWordCType:
      return result(KWUNSIGNEDLONGINT2CARR(text, util::loadU32(value), width));
    case CompCType:
      return result(KWCOMP2CARR(text, static_cast<int64_t>(util::loadU64(value)), width));
    case RealCType: {
      KWReal v;
      std::memcpy(v.bytes, value, sizeof v.bytes);
      return result(KWREAL2CARR(text, v, width, decimals));
    }
    case SingleCType: {
      float v;
      std::memcpy(&v, value, sizeof v);
      return result(KWFLOAT2CARR(text, v, width, decimals));
    }
    case DoubleCType: {
      double v;
      std::memcpy(&v, value, sizeof v);
      return result(KWDOUBLE2CARR(text, v, width, decimals));
    }
    case ExtendedCType: {
      KWExtended v;
      std::memcpy(v.bytes, value, sizeof v.bytes);
      return result(KWLONGDOUBLE2CARR(text, v, width, decimals));
    }
    default:
      return kUnusable;
  }
}

}  // namespace tormeld::dbase
