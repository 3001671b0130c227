/*
 * Translates field descriptions between fileblock records and dBASE files. One constant table
 * holds each type's size and name, and the lookups search it. On export, dbaseFieldFor checks the
 * field against the table, chooses a letter and a width, and lets the caller's list override the
 * width and decimals of numbers. On import, ctypeFor picks a type from letter, width and decimals
 * and takes the size of fixed types from the same table. The two are not exact inverses, since
 * several types share a letter. Nothing here keeps state or touches a file.
 */
#include "dbase/ctypes.h"

namespace tormeld::dbase {
namespace {

// One row of the type table; `bytes` is 0 where the field's own size decides.
struct CTypeInfo {
  CType ctype;
  uint16_t bytes;
  const char* name;
};

// The order of the rows is free, as find compares the type itself. `bytes` is both the least size
// dbaseFieldFor accepts and the size ctypeFor reports, so it must match how the field is stored in
// a record.
constexpr CTypeInfo kTypes[] = {
    {ReservedCType, 4, "ReservedCType"},  {BooleanCType, 1, "BooleanCType"},
    {CharCType, 1, "CharCType"},          {ByteCType, 1, "ByteCType"},
    {ShortIntCType, 1, "ShortIntCType"},  {IntegerCType, 2, "IntegerCType"},
    {WordCType, 2, "WordCType"},          {LongIntCType, 4, "LongIntCType"},
    {CompCType, 8, "CompCType"},          {RealCType, 6, "RealCType"},
    {SingleCType, 4, "SingleCType"},      {DoubleCType, 8, "DoubleCType"},
    {ExtendedCType, 10, "ExtendedCType"}, {StringCType, 0, "StringCType"},
    {AZStringCType, 0, "AZStringCType"},  {DateCType, 4, "DateCType"},
    {TimeCType, 4, "TimeCType"},          {DoubleWordCType, 4, "DoubleWordCType"},
};

// The result points into the constant table, so it stays valid and needs no release; null means
// the type has no row.
const CTypeInfo* find(CType ctype) {
  for (const CTypeInfo& t : kTypes) {
    if (t.ctype == ctype) return &t;
  }
  return nullptr;
}

// The longest LBSTR; a StringCType field holds its length byte and at most
// this many characters.
constexpr uint16_t kMaxLbstr = 255;
// A 'C' AZSTR field of a fileblock is at most this long; longer ones are
// memo fields.
constexpr uint16_t kMaxCharacterAz = 255;

// Width or decimals from the list: -1 is the type's default, anything else
// must fit a descriptor's byte.
bool pick(int16_t given, uint8_t fallback, uint8_t* out) {
  // The default has to be tested first, because -1 would fail the range test below.
  if (given == -1) {
    *out = fallback;
    return true;
  }
  // 255 passes and 300 fails; on failure *out is left as it was.
  if (given < 0 || given > 0xFF) return false;
  *out = static_cast<uint8_t>(given);
  return true;
}

}  // namespace

bool isKnownCType(CType ctype) {
  return find(ctype) != nullptr;
}

uint16_t fixedBytes(CType ctype) {
  const CTypeInfo* t = find(ctype);
  return t == nullptr ? 0 : t->bytes;
}

const char* ctypeName(CType ctype) {
  const CTypeInfo* t = find(ctype);
  return t == nullptr ? nullptr : t->name;
}

int32_t dbaseFieldFor(const IsamFieldInfo& isam, uint16_t version, bool pascalTypes,
                      DBaseFieldInfo* dbase) {
  // A fixed-size type in a smaller field would be read past the field.
  const uint16_t bytes = fixedBytes(isam.ctype);
  // String types and unknown types have 0 here and pass on to the switch, which tests them itself.
  // An IntegerCType field of 1 byte is refused, one of 4 bytes is accepted.
  if (bytes != 0 && isam.size < bytes) return KW_ERR_DBASE_BAD_CTYPE;
  uint8_t type = 0, width = 0, decimals = 0;
  uint8_t defaultWidth = 0, defaultDecimals = 0;
  switch (isam.ctype) {
    case ReservedCType:
      // The deletion flag has to be the first 4 bytes of the record. It returns early, so length
      // and decimals from the list play no part, and its dBASE width is 1 although the field takes
      // 4 bytes.
      if (isam.size != 4 || isam.offset != 0) return KW_ERR_DBASE_BAD_CTYPE;
      dbase->type = kDeletionFlag;
      dbase->width = 1;
      dbase->decimals = 0;
      return 0;
    case BooleanCType:
      type = kLogical, width = 1;
      break;
    case CharCType:
      type = kCharacter, width = 1;
      break;
    case DateCType:
      type = kDate, width = 8;
      break;
    case TimeCType:
      type = kCharacter, width = 8;
      break;
    case StringCType:
      // A length byte and 0..255 characters.
      if (isam.size < 1 || isam.size > kMaxLbstr + 1) return KW_ERR_DBASE_BAD_CTYPE;
      // The length byte is not exported: size 11 gives width 10. The largest size accepted, 256,
      // gives 255, which still fits the byte.
      type = kCharacter, width = static_cast<uint8_t>(isam.size - 1);
      break;
    case AZStringCType:
      if (isam.size < 1) return KW_ERR_DBASE_BAD_CTYPE;
      // The terminator is not exported: size 255 gives a 'C' field of width 254, while 256 becomes
      // a memo field of the fixed width 10.
      if (isam.size > kMaxCharacterAz) {
        type = kMemo, width = kMemoWidth;
      } else {
        type = kCharacter, width = static_cast<uint8_t>(isam.size - 1);
      }
      break;
    // The default widths of the integer types hold their longest value with its sign: 255 needs 3
    // characters, -32768 needs 6, -2147483648 needs 11 and 4294967295 needs 10.
    case ByteCType:
      type = kNumeric, defaultWidth = 3;
      break;
    case ShortIntCType:
      type = kNumeric, defaultWidth = 4;
      break;
    case IntegerCType:
      type = kNumeric, defaultWidth = 6;
      break;
    case WordCType:
      type = kNumeric, defaultWidth = 5;
      break;
    case LongIntCType:
      type = kNumeric, defaultWidth = 11;
      break;
    case DoubleWordCType:
      type = kNumeric, defaultWidth = 10;
      break;
    case CompCType:
      if (!pascalTypes) return KW_ERR_DBASE_BAD_CTYPE;
      type = kNumeric, defaultWidth = 19;
      break;
    case RealCType:
      // RealCType needs pascalTypes like CompCType, but then shares the letter and defaults of the
      // other floating types.
      if (!pascalTypes) return KW_ERR_DBASE_BAD_CTYPE;
      [[fallthrough]];
    case SingleCType:
    case DoubleCType:
    case ExtendedCType:
      type = version == KW_DBASE_IV ? kFloat : kNumeric;
      defaultWidth = 14, defaultDecimals = 4;
      break;
    default:
      return KW_ERR_DBASE_BAD_CTYPE;
  }
  // Only numbers take width and decimals from the list; for the other types isam.length and
  // isam.decimals are ignored.
  if (type == kNumeric || type == kFloat) {
    if (!pick(isam.length, defaultWidth, &width)) return KW_ERR_DBASE_FIELD_TOO_WIDE;
    if (!pick(isam.decimals, defaultDecimals, &decimals)) return KW_ERR_DBASE_TOO_MANY_DECIMALS;
  }
  // Filled in after the last check, so a failed call leaves *dbase unchanged.
  dbase->type = type;
  dbase->width = width;
  dbase->decimals = decimals;
  return 0;
}

bool ctypeFor(const DBaseFieldInfo& dbase, bool azStrings, bool useReal, uint16_t memoLength,
              CType* ctype, uint16_t* size) {
  const uint8_t width = dbase.width;
  switch (dbase.type) {
    case kDeletionFlag:
      *ctype = ReservedCType;
      break;
    case kCharacter:
      // One character becomes a CharCType of size 1. Other widths become a string with one byte
      // more, for the length byte or the terminator: width 10 gives size 11.
      if (width == 1) {
        *ctype = CharCType;
      } else {
        *ctype = azStrings ? AZStringCType : StringCType;
        *size = static_cast<uint16_t>(width + 1);
        return true;
      }
      break;
    case kMemo:
      *ctype = AZStringCType;
      *size = memoLength;
      return true;
    case kDate:
      *ctype = DateCType;
      break;
    case kLogical:
      *ctype = BooleanCType;
      break;
    case kNumeric:
    case kFloat:
      // The first match wins, so the order of the tests matters. Whole numbers get a type that
      // holds every value of that width: 99 fits one byte, 9999 two and 999999999 four. A whole
      // number of width 10 falls through to RealCType if useReal is set, else to DoubleCType.
      if (dbase.decimals == 0 && width <= 2) {
        *ctype = ShortIntCType;
      } else if (dbase.decimals == 0 && width <= 4) {
        *ctype = IntegerCType;
      } else if (dbase.decimals == 0 && width <= 9) {
        *ctype = LongIntCType;
      } else if (dbase.decimals != 0 && width <= 7) {
        *ctype = SingleCType;
      } else if (useReal && width <= 11) {
        *ctype = RealCType;
      } else if (width <= 15) {
        *ctype = DoubleCType;
      } else if (width <= 20) {
        *ctype = ExtendedCType;
      } else {
        // Widths above 20 have no type; *ctype and *size are not written.
        return false;
      }
      break;
    default:
      return false;
  }
  *size = fixedBytes(*ctype);
  return true;
}

}  // namespace tormeld::dbase
