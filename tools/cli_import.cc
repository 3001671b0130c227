// tormeld import FILE.DBF NAME: a new fileblock with the records of a dBASE
// file, in the layout the exchange layer derives from its fields, optionally
// with keys on fields; the layout is written for export and decl.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_exchange.h"
#include "cli_layout.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld import FILE.DBF NAME [OPTIONS]\n"
    "\n"
    "Creates (or replaces) the fileblock NAME with the records of the dBASE III\n"
    "or IV file FILE.DBF and the memo texts of its memo file (FILE.DBT, in the\n"
    "case of FILE's extension). The record layout follows the file's fields:\n"
    "the deletion mark (4 bytes), the other fields in file order, the memo\n"
    "fields last. Deleted records are not imported. The layout is written to\n"
    "NAME.layout, for 'tormeld export' and 'tormeld decl'.\n"
    "\n"
    "options:\n"
    "  --memo N           bytes for a memo text, its terminator included (default\n"
    "                     1024; longer texts are cut and listed in the dump file;\n"
    "                     0: memo texts are not imported)\n"
    "  --lbstr            character fields as length-byte strings (default:\n"
    "                     zero-terminated)\n"
    "  --real             numbers of 10 or 11 digits as 6-byte Reals\n"
    "  --autorel N        a field _AutoRel numbering the records read from N\n"
    "  --key FIELD        a key on FIELD, duplicates allowed (repeatable)\n"
    "  --unique-key FIELD a key on FIELD without duplicates (repeatable)\n"
    "  --layout FILE      write the layout to FILE instead of NAME.layout\n"
    "  --c-decl           also write the C declaration of the record\n"
    "  --pascal-decl      also write the Pascal declaration of the record\n"
    "\n"
    "Fields that fail to convert are listed in a dump file beside FILE.DBF\n"
    "(FILE.DMP), which the summary names.\n";

struct Options {
  std::string file, name, layout;
  long long memo = 1024;
  bool lbstr = false, useReal = false, autoRel = false, cDecl = false, pascalDecl = false;
  long long firstAutoRel = 1;
  struct Key {
    std::string field;
    bool unique;
  };
  // The position gives the key number: the first --key or --unique-key on the command line becomes
  // key 1, whichever of the two it is.
  std::vector<Key> keys;
};

// Keys in the caller's zero-terminated form: strings without their
// trailing blanks, numbers in the seven-bit order-preserving form.
constexpr uint16_t kSevenBit = 0x0101;

// Tells whether keyOf can build a key from a type. Comp and Reserved have no case there and would
// fall into its default, which reads 4 bytes as a long. Strings are named separately so that they
// pass even if ctypeBytes gives 0 for them.
bool keyable(CType ctype) {
  switch (ctype) {
    case CompCType:
    case ReservedCType:
      return false;
    default:
      return ctypeBytes(ctype) != 0 || ctype == StringCType || ctype == AZStringCType;
  }
}

// Builds the key of field `f` of `record` into `key` (KW_MAX_KEY_LENGTH + 1
// bytes); returns its length.
size_t keyOf(const LayoutField& f, const uint8_t* record, char* key) {
  const uint8_t* p = record + f.offset;
  // Stores text as a key: it ends at the first zero byte or at `length`, loses its trailing blanks
  // and is cut to the longest key. "AB  " becomes "AB", and a field of blanks becomes an empty
  // key.
  auto text = [&](const char* chars, size_t length) {
    length = strnlen(chars, length);
    while (length > 0 && chars[length - 1] == ' ') --length;
    if (length > KW_MAX_KEY_LENGTH) length = KW_MAX_KEY_LENGTH;
    std::memcpy(key, chars, length);
    key[length] = 0;
  };
  // Copied rather than read through a cast pointer, since a field can start at any offset and p
  // need not be aligned.
  auto load32 = [&] {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  switch (f.ctype) {
    case CharCType:
      text(reinterpret_cast<const char*>(p), 1);
      break;
    case StringCType:
      // The first byte holds the length, and it is limited to the bytes that follow it in the
      // field. In a field of 11 bytes, a length byte of 7 gives 7 characters and one of 200 gives
      // 10.
      text(reinterpret_cast<const char*>(p + 1), p[0] < f.size ? p[0] : f.size - 1u);
      break;
    case AZStringCType:
      text(reinterpret_cast<const char*>(p), f.size);
      break;
    case BooleanCType:
      // Any byte other than 0 counts as true, so that all true values share one key.
      KWUCHARTOKEY(kSevenBit, key, p[0] != 0 ? 1 : 0);
      break;
    case ByteCType:
      KWUCHARTOKEY(kSevenBit, key, p[0]);
      break;
    case ShortIntCType:
      // The cast restores the sign: byte 0xFF is the number -1 here, while ByteCType takes it as
      // 255.
      KWSCHARTOKEY(kSevenBit, key, static_cast<int8_t>(p[0]));
      break;
    case IntegerCType: {
      int16_t v;
      std::memcpy(&v, p, 2);
      KWSHORTTOKEY(kSevenBit, key, v);
      break;
    }
    case WordCType: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      KWUSHORTTOKEY(kSevenBit, key, v);
      break;
    }
    case DoubleWordCType:
      // load32 returns a signed value. The cast turns a stored 0xFFFFFFFF from -1 back into
      // 4294967295, so that large numbers sort last.
      KWULONGTOKEY(kSevenBit, key, static_cast<uint32_t>(load32()));
      break;
    case SingleCType: {
      float v;
      std::memcpy(&v, p, 4);
      KWFLOATTOKEY(kSevenBit, key, &v);
      break;
    }
    case DoubleCType: {
      double v;
      std::memcpy(&v, p, 8);
      KWDBLTOKEY(kSevenBit, key, &v);
      break;
    }
    case RealCType: {
      KWReal v;
      std::memcpy(v.bytes, p, 6);
      KWREALTOKEY(kSevenBit, key, &v);
      break;
    }
    case ExtendedCType: {
      KWExtended v;
      std::memcpy(v.bytes, p, 10);
      KWLDBLTOKEY(kSevenBit, key, &v);
      break;
    }
    default:  // LongInt, Date, Time
      KWLONGTOKEY(kSevenBit, key, load32());
  }
  // Counting up to the zero works for numbers as well, because their seven-bit form is
  // zero-terminated like the strings.
  return std::strlen(key);
}

// Gives the key length that the fileblock is created with. It has to match what keyOf builds for
// the same field, so the two change together.
uint8_t keyLengthOf(const LayoutField& f) {
  if (f.ctype == StringCType || f.ctype == AZStringCType) {
    // One byte of the field is the length byte or the terminator, so a field of 21 bytes gives a
    // key of 20. The result is kept between 1 and KW_MAX_KEY_LENGTH.
    const size_t length = f.size > 0 ? f.size - 1u : 0u;
    return static_cast<uint8_t>(length < 1                   ? 1
                                : length > KW_MAX_KEY_LENGTH ? KW_MAX_KEY_LENGTH
                                                             : length);
  }
  // Must come before the trial below: keyOf treats a character as text, and a zero byte would give
  // length 0.
  if (f.ctype == CharCType) return 1;
  // The seven-bit forms have one length for every value of a type.
  std::vector<uint8_t> zero(16, 0);
  char key[KW_MAX_KEY_LENGTH + 1] = {};
  // Builds a key from zero bytes and takes its length. The copy of the field has offset 0, because
  // the real offset could lie beyond the 16 bytes; the longest number read takes 10.
  return static_cast<uint8_t>(
      keyOf(LayoutField{f.name, f.ctype, 0, f.size, -1, -1}, zero.data(), key));
}

// The layout of a completed dBASE list: widths and decimals of the number
// fields, so that an export writes the same fields again.
Layout layoutOf(const ListHeader* list, const Options& options) {
  Layout layout;
  layout.recordLength = list->isamFile->recordLength;
  for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    const IsamFieldInfo* f = n->isamField;
    const DBaseFieldInfo* d = n->dbaseField;
    LayoutField field{n->name, f->ctype, f->offset, f->size, -1, -1};
    // Other fields keep -1 for both values. A numeric field of width 8 with 2 decimals is recorded
    // with just these numbers.
    if (d->present != 0 && (d->type == 'N' || d->type == 'F')) {
      field.decimals = d->decimals;
      field.width = d->width;
    }
    layout.fields.push_back(field);
  }
  for (size_t k = 0; k < options.keys.size(); ++k) {
    // The result is used without a null test, so the key fields in the options must have been
    // checked against the layout before this is called.
    const LayoutField* f = findField(layout, options.keys[k].field);
    layout.keys.push_back({static_cast<int>(k + 1), {f->name}});
  }
  return layout;
}

// Copies the records of `from` into the new fileblock `to` with its keys.
int rekey(Session& session, const std::string& from, const std::string& to, const Layout& layout,
          const Options& options) {
  // Creates `to` with the key definitions, then reads `from` record by record, adding each record
  // and its keys. Every step runs only while code is 0, so the first error stops the copying but
  // still passes through the closing calls. Deleting `from` is left to the caller.
  ProcessData* pd = session.pd();
  std::vector<KeyDefinition> definitions;
  std::vector<const LayoutField*> fields;
  for (const Options::Key& k : options.keys) {
    const LayoutField* f = findField(layout, k.field);
    fields.push_back(f);
    // The second value is 1 when duplicates are allowed and 0 for a unique key.
    definitions.push_back({keyLengthOf(*f), static_cast<uint8_t>(k.unique ? 0 : 1)});
  }
  int32_t code = KWCREATEFILEBLOCK(pd, to.c_str(), layout.recordLength,
                                   static_cast<int16_t>(definitions.size()), definitions.data());
  if (code != 0) return reportError(pd, "import", to.c_str(), code);
  FileBlock* source = nullptr;
  FileBlock* target = nullptr;
  code = KWOPENFILEBLOCK(pd, &source, from.c_str(), 1, 1, 0, 0);
  if (code == 0) code = KWOPENFILEBLOCK(pd, &target, to.c_str(), 0, 0, 0, 0);
  int32_t slots = 0;
  if (code == 0) code = KWFILELEN(pd, source, &slots);
  std::vector<uint8_t> record(layout.recordLength);
  std::string failure = to;
  Progress progress("building keys", slots - 1);
  // slots includes slot 0, which holds no record: with 4 slots the records are 1, 2 and 3.
  for (int32_t r = 1; code == 0 && r < slots; ++r) {
    int32_t ref = 0;
    code = KWGETREC(pd, source, r, record.data(), 0);
    if (code == 0) code = KWADDREC(pd, target, &ref, record.data());
    for (size_t k = 0; code == 0 && k < fields.size(); ++k) {
      char key[KW_MAX_KEY_LENGTH + 1];
      keyOf(*fields[k], record.data(), key);
      // The key points to ref, the number the record received in the target, not to its number r
      // in the source. Keys are numbered from 1, in the order of the definitions.
      code = KWADDKEY(pd, target, static_cast<int16_t>(k + 1), ref, key);
      // Replaces the plain name in the error message, so that the user learns which record and
      // which field broke the unique key.
      if (code == KW_ERR_DUPLICATE_KEY) {
        failure = to + ": record " + std::to_string(r) + ": a second record with this " +
                  fields[k]->name + " for the unique key " + std::to_string(k + 1);
      }
    }
    progress.update(r);
  }
  progress.finish();
  // Both are closed after an error too. The source was only read, so its result is dropped; the
  // target's counts as a failure unless an earlier error is already held.
  if (source != nullptr) KWCLOSEFILEBLOCK(pd, &source);
  if (target != nullptr) {
    const int32_t closed = KWCLOSEFILEBLOCK(pd, &target);
    if (code == 0) code = closed;
  }
  if (code != 0) {
    reportError(pd, "import", failure.c_str(), code);
    // Removes the partly filled fileblock, so that a failed import is not mistaken for a finished
    // one.
    KWDELETEFILEBLOCK(pd, to.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

// Works like the parse of the export command, except that value returns the argument itself, or
// null once *exitCode is set.
bool parse(int argc, char** argv, Options* o, int* exitCode) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 < argc) return argv[++i];
      *exitCode = usageError("import", (a + " takes " + what).c_str(), kUsage);
      return nullptr;
    };
    if (isHelp(argv[i])) {
      std::fputs(kUsage, stdout);
      *exitCode = kExitOk;
      return false;
    } else if (a == "--memo") {
      const char* v = value("a number of bytes");
      if (v == nullptr) return false;
      // The upper limit matters because the number is later passed on as a uint16_t.
      if (!parseNumber(v, 0, 65535, &o->memo)) {
        *exitCode = usageError("import", "--memo takes 0 to 65535 bytes", kUsage);
        return false;
      }
    } else if (a == "--autorel") {
      const char* v = value("the first number");
      if (v == nullptr) return false;
      // Negative numbers are allowed. "--autorel -5" works because value takes the next argument
      // without treating its dash as an option.
      if (!parseNumber(v, INT32_MIN, INT32_MAX, &o->firstAutoRel)) {
        *exitCode = usageError("import", "--autorel takes a 32-bit number", kUsage);
        return false;
      }
      o->autoRel = true;
    } else if (a == "--key" || a == "--unique-key") {
      const char* v = value("a field name");
      if (v == nullptr) return false;
      // The field name is stored unchecked, as the fields are not known until the dBASE file is
      // open; runImport checks it then.
      o->keys.push_back({v, a == "--unique-key"});
    } else if (a == "--layout") {
      const char* v = value("a file name");
      if (v == nullptr) return false;
      o->layout = v;
    } else if (a == "--lbstr") {
      o->lbstr = true;
    } else if (a == "--real") {
      o->useReal = true;
    } else if (a == "--c-decl") {
      o->cDecl = true;
    } else if (a == "--pascal-decl") {
      o->pascalDecl = true;
    } else if (!a.empty() && a[0] == '-') {
      *exitCode = usageError("import", ("unknown option " + a).c_str(), kUsage);
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) {
    *exitCode = usageError("import", "expects a dBASE file and a fileblock name", kUsage);
    return false;
  }
  o->file = positional[0];
  o->name = positional[1];
  // The suffix is appended and replaces nothing: "data/cust.dat" gives "data/cust.dat.layout".
  if (o->layout.empty()) o->layout = o->name + ".layout";
  if (o->keys.size() > KW_MAX_KEYS) {
    *exitCode = usageError("import", "at most 254 keys", kUsage);
    return false;
  }
  return true;
}

}  // namespace

// Opens the dBASE file, completes its list, checks the key fields, transfers the records and
// writes the layout and declarations. Once the list is completed, each return has to close it
// first, and a temporary fileblock has to be deleted as well.
int runImport(int argc, char** argv) {
  Options o;
  int exitCode = kExitUsage;
  if (!parse(argc, argv, &o, &exitCode)) return exitCode;
  const std::string ext = extensionOf(o.file).empty() ? "DBF" : extensionOf(o.file);
  const std::string base = withoutExtension(o.file);
  if (ext.size() > 3) return usageError("import", "the extension has at most 3 characters", kUsage);
  // Leaves room for the dot and 3 characters of extension, and bounds the copy into the fixed name
  // buffer below.
  if (base.size() + 4 > KW_MAX_PATH)
    return usageError("import", "the file name is too long", kUsage);
  Session session("import");
  if (!session.ok()) return kExitFailed;
  DbaseSession dbase(session);
  if (!dbase.ok()) return reportError(session.pd(), "import", "no memory", 0);
  // The memo file in the case it has beside its data file.
  const std::string memoExt = exists(base + ".DBT")   ? "DBT"
                              : exists(base + ".dbt") ? "dbt"
                                                      : inCaseOf("DBT", ext);
  // The files are opened from a name without extension, so the extensions have to be set before
  // the list is created.
  setExtension(dbase.settings()->extDbf, ext);
  setExtension(dbase.settings()->extMemo, memoExt);
  dbase.settings()->firstAutoRel = static_cast<int32_t>(o.firstAutoRel);
  char name[KW_PATH_BUFFER] = {};
  std::memcpy(name, base.data(), base.size());
  ListHeader* list = nullptr;
  int32_t r =
      KWECREATELISTHEADERUSEDBASEFILES(dbase.dpd(), &list, name, static_cast<uint16_t>(o.memo));
  if (r != 0) return dbase.fail("import", o.file, r);
  // Copied into a string because the summary still needs the name after the list has been closed.
  const std::string dbfName = list->dbaseFile->dbfFile.name;
  // The first flag asks for zero-terminated strings, the reverse of --lbstr, hence the swapped 0
  // and 1.
  r = KWECOMPLETEDBASELIST(dbase.dpd(), list, o.lbstr ? 0 : 1, o.autoRel ? 1 : 0,
                           o.useReal ? 1 : 0);
  if (r != 0) {
    closeList(dbase, &list);
    return dbase.fail("import", o.file, r);
  }
  // Built without keys at first, since layoutOf relies on key fields that exist and they are not
  // checked until the loop below.
  const Layout layout = [&] {
    Options checked = o;
    checked.keys.clear();
    return layoutOf(list, checked);
  }();
  // Checked before any record is transferred, so a wrong key field ends the command with NAME
  // untouched.
  for (const Options::Key& k : o.keys) {
    const LayoutField* f = findField(layout, k.field);
    if (f == nullptr || !keyable(f->ctype)) {
      // f points into layout, not into the list, so the message can still use it after the list is
      // closed.
      closeList(dbase, &list);
      return usageError("import",
                        (f == nullptr ? "no field " + k.field
                                      : "no key on a field of type " + ctypeName(f->ctype))
                            .c_str(),
                        kUsage);
    }
  }
  // With keys the records go to a fileblock of their own first, and from
  // there into NAME with its keys.
  const std::string target =
      o.keys.empty() ? o.name : withoutExtension(o.name) + "-import-" + std::to_string(getpid());
  setProgressLabel("importing records");
  r = KWEDBASEIMPORT(dbase.dpd(), list, target.c_str(), nullptr, progressBar, nullptr,
                     KWESTDDECIDEWRITE, nullptr);
  const TransferCounts counts = lastTransfer();
  // A temporary fileblock is deleted after a failed transfer. Without keys the target is NAME
  // itself, and it is not deleted here.
  if (r != 0) {
    const int status = dbase.fail("import", o.file, r);
    closeList(dbase, &list);
    if (target != o.name) KWDELETEFILEBLOCK(session.pd(), target.c_str());
    return status;
  }
  // With keys, the records are now in a temporary fileblock beside NAME: for "data/CUST" and
  // process 4711 it is "data/CUST-import-4711". The process number keeps imports running at the
  // same time apart. It is deleted whether or not rekey succeeds.
  if (target != o.name) {
    const int status = rekey(session, target, o.name, layout, o);
    KWDELETEFILEBLOCK(session.pd(), target.c_str());
    if (status != kExitOk) {
      closeList(dbase, &list);
      return status;
    }
  }
  // Built again, this time with the keys, whose fields have all been found by now.
  Layout written = layoutOf(list, o);
  std::string error;
  // A failure here ends the command with an error, but the imported records stay in NAME.
  if (!writeLayout(o.layout, written, &error)) {
    closeList(dbase, &list);
    return reportError(session.pd(), "import", error.c_str(), 0);
  }
  // The declarations name the data file of NAME.
  char dataName[KW_PATH_BUFFER] = {};
  FileBlock* fb = nullptr;
  // Opened just to ask for the name of its data file, and closed again at once.
  if ((o.cDecl || o.pascalDecl) &&
      KWOPENFILEBLOCK(session.pd(), &fb, o.name.c_str(), 1, 1, 0, 0) == 0) {
    KWDATAFILENAME(session.pd(), fb, dataName);
    KWCLOSEFILEBLOCK(session.pd(), &fb);
  }
  bool declared = true;
  // The call stands before `declared` in this and the next condition, so that a failed C
  // declaration does not keep the Pascal one from being written.
  if (o.cDecl) declared = KWEWRITECTYPEDEF(dbase.dpd(), list, dataName, 0) == 0 && declared;
  if (o.pascalDecl)
    declared = KWEWRITEPASCALTYPEDEF(dbase.dpd(), list, dataName, 0) == 0 && declared;
  // The declarations are written from the list, so it cannot be closed earlier.
  closeList(dbase, &list);
  dbase.printWarnings("import");
  // Records read but not written are counted as deleted: 120 processed and 115 written gives 5
  // skipped.
  std::printf("imported %lld of %lld records of %s into %s (%lld deleted records skipped)\n",
              counts.written, counts.processed, dbfName.c_str(), o.name.c_str(),
              counts.processed - counts.written);
  std::printf("layout in %s\n", o.layout.c_str());
  if (counts.withErrors > 0) {
    std::printf("%lld records had fields that failed to convert: see %s\n", counts.withErrors,
                dumpNameOf(dbfName).c_str());
  }
  // Tested after the summary, because the records are imported even when a declaration fails; the
  // exit status still reports the failure.
  if (!declared) {
    std::fprintf(stderr, "tormeld import: the declaration could not be written\n");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace tormeld::cli
