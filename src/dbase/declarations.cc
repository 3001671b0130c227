/*
 * Writes a source text that declares a list's ISAM record as a C struct or a Pascal record. Both
 * public functions lead to writeDeclaration, which derives the file name, type prefix and title
 * from the caller's name, prints the frame and leaves the members to cFields or pascalFields.
 * These follow the field chain and report a layout or type they cannot express by returning false;
 * the unfinished file is then removed. Field names, prefixes and titles are cleaned first, since
 * they end up in identifiers and comments.
 */
#include "dbase/declarations.h"

#include <cstring>

#include "dbase/ctypes.h"
#include "dbase/exchange.h"
#include "dbase/field_lists.h"
#include "dbase/names.h"
#include "fileio/text_file.h"

namespace tormeld::dbase {
namespace {

// Differs from kFailed: the text was written and flushed, but closing it failed, and the file is
// not removed.
constexpr int kClose = -1;
constexpr size_t kPrefixLength = 8;
// Size of an identifier buffer with its zero byte, so at most 15 characters remain.
constexpr size_t kIdentifier = 16;

enum class Language { kC, kPascal };

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A field name or prefix as an identifier.
void identifier(const char* text, char* out) {
  size_t o = 0;
  // An identifier may not start with a digit, so one gets an underscore in front: "1ST-NAME"
  // becomes "_1ST_NAME". `out` must have kIdentifier bytes; longer names are cut.
  if (text[0] >= '0' && text[0] <= '9') out[o++] = '_';
  for (size_t i = 0; text[i] != '\0' && o + 1 < kIdentifier; ++i) {
    out[o++] = isIdentifierChar(text[i]) ? text[i] : '_';
  }
  // An empty name still has to give something that can be declared.
  if (o == 0) out[o++] = '_';
  out[o] = '\0';
}

// The title inside a comment: nothing in it may end the comment or the line.
void commentText(const char* text, Language language, char* out) {
  size_t i = 0;
  for (; text[i] != '\0' && i < KW_MAX_PATH; ++i) {
    char c = text[i];
    // The cast keeps characters above 127 from counting as negative, and so as control characters,
    // where char is signed.
    if (static_cast<unsigned char>(c) < ' ') c = '_';
    if (language == Language::kPascal && c == '}') c = '_';
    if (language == Language::kC && c == '/' && i > 0 && out[i - 1] == '*') c = '_';
    out[i] = c;
  }
  out[i] = '\0';
}

// The C line pair of a field of the type: the type name in the struct.
const char* cTypeName(CType ctype) {
  switch (ctype) {
    case ReservedCType:
    case LongIntCType:
    case DateCType:
    case TimeCType:
      return "int32_t\t";
    case BooleanCType:
      return "Boolean\t";
    case CharCType:
    // Both string types give the element type; cFields adds the array length.
    case StringCType:
    case AZStringCType:
      return "char\t\t";
    case ByteCType:
      return "uint8_t\t";
    case ShortIntCType:
      return "int8_t\t\t";
    case IntegerCType:
      return "int16_t\t";
    case WordCType:
      return "uint16_t\t";
    case CompCType:
      return "Comp\t\t";
    case RealCType:
      return "Real\t\t";
    case SingleCType:
      return "float\t\t";
    case DoubleCType:
      return "double\t";
    case ExtendedCType:
      return "Extended\t";
    case DoubleWordCType:
      return "uint32_t\t";
    // A null result makes cFields give up, which discards the whole declaration.
    default:
      return nullptr;
  }
}

// The two string types are missing here because pascalFields handles them before it asks; they
// need a length in the declaration.
const char* pascalTypeName(CType ctype) {
  switch (ctype) {
    case ReservedCType:
    case LongIntCType:
    case DateCType:
    case TimeCType:
    // Pascal's LongInt has the same four bytes but is signed, so values above 2147483647 show as
    // negative.
    case DoubleWordCType:
      return "LongInt";
    case BooleanCType:
      return "Boolean";
    case CharCType:
      return "Char";
    case ByteCType:
      return "Byte";
    case ShortIntCType:
      return "ShortInt";
    case IntegerCType:
      return "Integer";
    case WordCType:
      return "Word";
    case CompCType:
      return "Comp";
    case RealCType:
      return "Real";
    case SingleCType:
      return "Single";
    case DoubleCType:
      return "Double";
    case ExtendedCType:
      return "Extended";
    default:
      return nullptr;
  }
}

bool isString(CType ctype) {
  return ctype == StringCType || ctype == AZStringCType;
}

// The offset is part of the member's name, which keeps the names of several gaps apart: 2 bytes at
// offset 4 give "_gap4 [2]".
void cGap(ProcessData* pd, fileio::TextFile* text, uint32_t at, uint32_t bytes) {
  fileio::printText(pd, text, "  uint8_t\t_gap%hu [%hu];\n\t/*gap; offset = %hu*/\n",
                    static_cast<unsigned short>(at), static_cast<unsigned short>(bytes),
                    static_cast<unsigned short>(at));
}

// The C fields in chain order with their gaps; false when a field lies
// before the end of the one declared before it.
bool cFields(ProcessData* pd, fileio::TextFile* text, const ListHeader* list) {
  // `at` is the end of what has been declared so far. A LongInt at 0 moves it to 4; a Word at 6
  // then needs a gap of 2 and moves it to 8; with a record length of 10 a last gap of 2 follows.
  uint32_t at = 0;
  for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    const IsamFieldInfo* f = n->isamField;
    // A field of size 0 is left out of the declaration.
    if (f->size == 0) continue;
    const char* type = cTypeName(f->ctype);
    if (type == nullptr || f->offset < at) return false;
    if (f->offset > at) cGap(pd, text, at, f->offset - at);
    char id[kIdentifier];
    identifier(n->name, id);
    const char* typeName = ctypeName(f->ctype);
    if (isString(f->ctype)) {
      fileio::printText(pd, text, "  %s%s [%hu];\n\t/*%s; offset = %hu*/\n", type, id, f->size,
                        typeName, f->offset);
      at = uint32_t{f->offset} + f->size;
    } else {
      fileio::printText(pd, text, "  %s%s;\n\t/*%s; offset = %hu*/\n", type, id, typeName,
                        f->offset);
      at = uint32_t{f->offset} + fixedBytes(f->ctype);
    }
  }
  // The struct must come out exactly as long as the record: a longer one is refused, a shorter one
  // filled up with a gap.
  const uint32_t length = list->isamFile->recordLength;
  if (at > length) return false;
  if (at < length) cGap(pd, text, at, length - at);
  return true;
}

// Unlike cFields it declares no gaps and does not compare offsets; the offset appears in the
// comment behind the field. It returns false only for a type without a Pascal name.
bool pascalFields(ProcessData* pd, fileio::TextFile* text, const ListHeader* list) {
  for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    const IsamFieldInfo* f = n->isamField;
    if (f->size == 0) continue;
    char id[kIdentifier];
    identifier(n->name, id);
    const char* typeName = ctypeName(f->ctype);
    // A Pascal String [n] takes n + 1 bytes, the first being its length, so a field of 21 bytes is
    // declared as String [20].
    if (f->ctype == StringCType) {
      fileio::printText(pd, text, "    %s\t : String [%hu];\n      { %s; offset = %hu }\n", id,
                        static_cast<unsigned short>(f->size - 1), typeName, f->offset);
    } else if (f->ctype == AZStringCType) {
      // The bounds include 0, so the upper one is again the size less 1, here with every byte a
      // character.
      fileio::printText(pd, text,
                        "    %s\t : Array [0 .. %hu] Of Char;\n      { %s; offset = %hu }\n", id,
                        static_cast<unsigned short>(f->size - 1), typeName, f->offset);
    } else if (const char* type = pascalTypeName(f->ctype); type != nullptr) {
      // The comment of a Char field is indented by four blanks, all others
      // by six.
      const char* indent = f->ctype == CharCType ? "    " : "      ";
      fileio::printText(pd, text, "    %s\t : %s;\n%s{ %s; offset = %hu }\n", id, type, indent,
                        typeName, f->offset);
    } else {
      return false;
    }
  }
  return true;
}

int32_t writeDeclaration(DBaseProcessData* dpd, ListHeader* list, const char* name,
                         Language language) {
  // Tests `dpd` first, before it is used for the process data and the settings.
  if (!isValid(dpd) || name == nullptr || !hasIsamSide(list)) return kFailed;
  ProcessData* pd = pdOf(dpd);
  const DBaseSettings* s = dpd->settings;
  char fileName[KW_PATH_BUFFER];
  if (!derivedName(pd, name, language == Language::kC ? s->extCDecl : s->extPascalDecl, fileName)) {
    return kFailed;
  }
  char base[kPrefixLength + 1];
  // The prefix comes from the derived file name, cut to 8 characters, and then passes through
  // identifier(): a file 2CUST gives "_2CUST" and the type "_2CUSTDatSType".
  upperBaseName(fileName, base, kPrefixLength);
  char prefix[kIdentifier];
  identifier(base, prefix);
  char upperName[KW_PATH_BUFFER];
  // Copies at most KW_MAX_PATH characters, so the upper-casing works on a bounded copy and leaves
  // the caller's name alone.
  const size_t nameLength = strnlen(name, KW_MAX_PATH);
  std::memcpy(upperName, name, nameLength);
  upperName[nameLength] = '\0';
  upperCaseLastComponent(upperName);
  char title[KW_PATH_BUFFER];
  commentText(upperName, language, title);
  const unsigned short length = list->isamFile->recordLength;

  fileio::TextFile text;
  if (!fileio::createText(pd, &text, fileName)) return kFailed;
  // The results of the single prints are not looked at; the flush at the end decides whether the
  // text was written.
  bool declared = true;
  if (language == Language::kC) {
    fileio::printText(pd, &text, "/*\n * Record type description of file %s\n */\n\n", title);
    fileio::printText(pd, &text,
                      "#include <stdint.h>\n\n"
                      "#ifndef TORMELD_RECORD_TYPES\n#define TORMELD_RECORD_TYPES\n"
                      "typedef uint8_t Boolean;\ntypedef int64_t Comp;\n"
                      "typedef struct { uint8_t bytes[6]; } Real;\n"
                      "typedef struct { uint8_t bytes[10]; } Extended;\n#endif\n\n");
    fileio::printText(pd, &text, "#define %sDatSLen %huU\n\n", prefix, length);
    // Packing to 1 keeps the compiler from adding padding, so the members lie at the offsets given
    // in their comments.
    fileio::printText(pd, &text, "#pragma pack(push, 1)\ntypedef struct {\n");
    declared = cFields(pd, &text, list);
    fileio::printText(pd, &text, "} %sDatSType;\n#pragma pack(pop)\n", prefix);
  } else {
    fileio::printText(pd, &text, "{\n  Record type description of file %s\n}\n\n", title);
    fileio::printText(pd, &text, "Const\n  %sDatSLen : Word = %hu;\n\n", prefix, length);
    fileio::printText(pd, &text, "Type\n  %sDatSType = Record\n", prefix);
    declared = pascalFields(pd, &text, list);
    fileio::printText(pd, &text, "  End;\n");
  }
  // If a field could not be declared, the flush is skipped and the file removed at once, so no
  // partial declaration stays behind.
  if (!declared || !fileio::flushText(pd, &text)) {
    fileio::removeText(pd, &text);
    return kFailed;
  }
  return fileio::closeText(pd, &text) ? kOk : kClose;
}

}  // namespace

int32_t writeCDeclaration(DBaseProcessData* dpd, ListHeader* list, const char* name) {
  return writeDeclaration(dpd, list, name, Language::kC);
}

int32_t writePascalDeclaration(DBaseProcessData* dpd, ListHeader* list, const char* name) {
  return writeDeclaration(dpd, list, name, Language::kPascal);
}

}  // namespace tormeld::dbase
