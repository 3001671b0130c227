/*
 * Turns the raw bytes of a record into typed values and walks the records of a fileblock to supply
 * them. A writer gets its columns from the list once, then has forEachRecord read each record into
 * one buffer and hand it to a callback, which converts it column by column with valueOf. Numbers
 * are converted to text by the library and parsed back from it, so a value carries both forms. The
 * SQL type of a column and the kind valueOf produces are chosen by separate switches over the same
 * types, which have to agree.
 */
#include "cli_values.h"

#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace tormeld::cli {
namespace {

// Wide enough for every integer, and for the reals that fit a work buffer
// of the conversions.
constexpr uint16_t kIntegerWidth = 24;
constexpr uint16_t kRealWidth = 255;

// Strips the blanks the fixed-width conversions leave on either side. It works on the given length
// and does not look for a terminator.
std::string trimmed(const char* text, size_t length) {
  size_t begin = 0, end = length;
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return std::string(text + begin, end - begin);
}

template <typename T>
T load(const uint8_t* p) {
  // A field may start at any byte of the record, so the value is copied out; reading through a
  // cast pointer could be misaligned.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A nonzero result from the conversion leaves the value null, as valueOf has reset it. The longest
// 64-bit number, -9223372036854775808, takes 20 characters and fits the width of 24.
bool integer(int16_t result, const char* text, Value* value) {
  if (result != 0) return false;
  value->text = trimmed(text, kIntegerWidth);
  value->integer = std::strtoll(value->text.c_str(), nullptr, 10);
  value->kind = ValueKind::kInteger;
  return true;
}

// The real is parsed from the text already rounded to the column's decimals, so number and text
// agree.
bool real(int16_t result, const char* text, Value* value) {
  if (result != 0) return false;
  value->text = trimmed(text, kRealWidth);
  value->real = std::strtod(value->text.c_str(), nullptr);
  value->kind = ValueKind::kReal;
  return true;
}

void setText(Value* value, std::string text) {
  value->kind = ValueKind::kText;
  value->text = std::move(text);
}

}  // namespace

// Dates and times fall to TEXT along with the strings, since valueOf delivers them as text. A new
// numeric type needs a case here and in valueOf.
const char* sqlType(CType ctype) {
  switch (ctype) {
    case BooleanCType:
    case ByteCType:
    case ShortIntCType:
    case IntegerCType:
    case WordCType:
    case LongIntCType:
    case DoubleWordCType:
    case CompCType:
      return "INTEGER";
    case RealCType:
    case SingleCType:
    case DoubleCType:
    case ExtendedCType:
      return "REAL";
    default:
      return "TEXT";
  }
}

std::vector<Column> columnsOf(const ListHeader* list) {
  std::vector<Column> out;
  for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    const IsamFieldInfo* f = n->isamField;
    // The deletion mark takes up bytes in the record but is no data, so it gets no column.
    if (f->ctype == ReservedCType) continue;
    out.push_back({n->name, f->ctype, f->offset, f->size, n->dbaseField->decimals,
                   n->dbaseField->type == 'M'});
  }
  return out;
}

// The value is reset first, so each path that returns false leaves it null, including a type
// without a case. The caller's record must reach to the end of the column.
bool valueOf(const Column& c, const uint8_t* record, Value* value) {
  *value = Value{};
  const uint8_t* p = record + c.offset;
  // One byte more than the widest conversion, and zeroed.
  char text[kRealWidth + 1] = {};
  switch (c.ctype) {
    case BooleanCType:
      value->kind = ValueKind::kInteger;
      // Any nonzero byte counts as true and is stored as 1.
      value->integer = p[0] != 0 ? 1 : 0;
      KWBOOLEAN2CHAR(text, p[0]);
      value->text = std::string(text, 1);
      return true;
    case CharCType:
      setText(value, std::string(reinterpret_cast<const char*>(p), 1));
      return true;
    case StringCType: {
      // The length byte may claim more than the field holds.
      const size_t held = c.size > 0 ? c.size - 1u : 0u;
      const size_t length = p[0] < held ? p[0] : held;
      std::string s(reinterpret_cast<const char*>(p + 1), length);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      setText(value, s);
      return true;
    }
    case AZStringCType: {
      // A text that fills the field has no zero byte, so the search stops at the field size.
      std::string s(reinterpret_cast<const char*>(p),
                    strnlen(reinterpret_cast<const char*>(p), c.size));
      // Trailing blanks are padding in ordinary fields, but belong to the text of a memo.
      if (!c.memo) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
      }
      setText(value, s);
      return true;
    }
    case ByteCType:
      return integer(KWUNSIGNEDCHAR2CARR(text, p[0], kIntegerWidth), text, value);
    case ShortIntCType:
      return integer(KWSIGNEDCHAR2CARR(text, static_cast<int8_t>(p[0]), kIntegerWidth), text,
                     value);
    case IntegerCType:
      return integer(KWINT2CARR(text, load<int16_t>(p), kIntegerWidth), text, value);
    case WordCType:
      return integer(KWUNSIGNEDINT2CARR(text, load<uint16_t>(p), kIntegerWidth), text, value);
    case LongIntCType:
      return integer(KWLONGINT2CARR(text, load<int32_t>(p), kIntegerWidth), text, value);
    case DoubleWordCType:
      return integer(KWUNSIGNEDLONGINT2CARR(text, load<uint32_t>(p), kIntegerWidth), text, value);
    case CompCType:
      return integer(KWCOMP2CARR(text, load<int64_t>(p), kIntegerWidth), text, value);
    case RealCType: {
      KWReal v;
      // Copied as raw bytes because the library converts this format itself; the extended type
      // below is treated the same way.
      std::memcpy(v.bytes, p, sizeof v.bytes);
      return real(KWREAL2CARR(text, v, kRealWidth, c.decimals), text, value);
    }
    case SingleCType:
      return real(KWFLOAT2CARR(text, load<float>(p), kRealWidth, c.decimals), text, value);
    case DoubleCType:
      return real(KWDOUBLE2CARR(text, load<double>(p), kRealWidth, c.decimals), text, value);
    case ExtendedCType: {
      KWExtended v;
      std::memcpy(v.bytes, p, sizeof v.bytes);
      return real(KWLONGDOUBLE2CARR(text, v, kRealWidth, c.decimals), text, value);
    }
    case DateCType: {
      const int32_t day = load<int32_t>(p);
      // A day number outside the calendar converts to 19000000, no date.
      if (day < 0 || day > 876581 || KWDATE2CARR(text, day) != 0) return false;
      // Eight digits are regrouped, 20240131 to 2024-01-31.
      setText(value, std::string(text, 4) + "-" + std::string(text + 4, 2) + "-" +
                         std::string(text + 6, 2));
      return true;
    }
    case TimeCType:
      if (KWTIME2CARR(text, load<int32_t>(p)) != 0) return false;
      setText(value, std::string(text, 8));
      return true;
    default:
      return false;
  }
}

// A result of 0 means the walk ended without a library error, also when the callback stopped it. A
// caller that stops early has to remember the reason itself.
int32_t forEachRecord(ProcessData* pd, const ListHeader* list, int16_t key,
                      const std::function<bool(const uint8_t* record, int32_t ref)>& each) {
  FileBlock* fb = list->isamFile->fileBlock;
  // One buffer serves the whole walk, so a callback must copy whatever it wants to keep after it
  // returns.
  std::vector<uint8_t> record(list->isamFile->recordLength);
  char keyBuffer[KW_MAX_KEY_LENGTH + 2] = {};
  // The first four bytes are the deletion mark; a record in use has zero there.
  auto deleted = [&] {
    int32_t mark = 0;
    std::memcpy(&mark, record.data(), 4);
    return mark != 0;
  };
  if (key == 0) {
    int32_t slots = 0;
    if (const int32_t code = KWFILELEN(pd, fb, &slots); code != 0) return code;
    Progress progress("exporting records", slots - 1);
    // Slot 0 is no record: with 10 slots the walk reads 1 to 9. Deleted slots are skipped but
    // still move the progress bar, whose total counts them.
    for (int32_t ref = 1; ref < slots; ++ref) {
      if (const int32_t code = KWGETREC(pd, fb, ref, record.data(), 0); code != 0) return code;
      if (!deleted() && !each(record.data(), ref)) return 0;
      progress.update(ref);
    }
    return 0;
  }
  int32_t entries = 0;
  // The number of entries feeds only the progress bar; the loop ends by return code.
  KWUSEDKEYS(pd, fb, key, &entries);
  Progress progress("exporting records", entries);
  int32_t ref = 0, done = 0;
  // Positions on the first entry. ref and keyBuffer carry the position from here to each KWNEXTKEY
  // call, so nothing else in the loop may change them.
  int32_t code = KWSEARCHKEY(pd, fb, key, &ref, keyBuffer);
  while (code == 0) {
    if ((code = KWGETREC(pd, fb, ref, record.data(), 0)) != 0) return code;
    if (!deleted() && !each(record.data(), ref)) return 0;
    progress.update(++done);
    // Running out of entries also arrives as a nonzero code; the return below turns the two "no
    // more keys" codes into success and passes other codes on.
    code = KWNEXTKEY(pd, fb, key, &ref, keyBuffer);
  }
  // The end of the key, or a key without entries.
  return code == KW_ERR_NO_NEXT_KEY || code == KW_ERR_NO_KEY_AT_OR_AFTER ? 0 : code;
}

}  // namespace tormeld::cli
