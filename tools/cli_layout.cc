/*
 * Reads the layout of a record into a Layout and writes it back out as plain text. Two input forms
 * are understood: the C or Pascal declarations the library writes, and a text form with one field,
 * key or record length per line. readLayout loads the lines, looks for the title of a declaration
 * and hands them to the matching reader; both readers resolve types through one table and pass
 * each field through the same check. Failures come back as false with a message that starts with
 * the path.
 */
#include "cli_layout.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tormeld::cli {
namespace {

// A size of 0 bytes marks a type whose length is not fixed and has to come from the declaration
// itself.
struct TypeName {
  CType ctype;
  const char* name;
  uint16_t bytes;
};

// Searched from the top by name or by CType value, so the order of the rows carries no meaning. A
// new type needs a row here before either reader accepts it.
constexpr TypeName kTypes[] = {
    {ReservedCType, "Reserved", 4},  {BooleanCType, "Boolean", 1},
    {CharCType, "Char", 1},          {ByteCType, "Byte", 1},
    {ShortIntCType, "ShortInt", 1},  {IntegerCType, "Integer", 2},
    {WordCType, "Word", 2},          {LongIntCType, "LongInt", 4},
    {CompCType, "Comp", 8},          {RealCType, "Real", 6},
    {SingleCType, "Single", 4},      {DoubleCType, "Double", 8},
    {ExtendedCType, "Extended", 10}, {StringCType, "String", 0},
    {AZStringCType, "AZString", 0},  {DateCType, "Date", 4},
    {TimeCType, "Time", 4},          {DoubleWordCType, "DoubleWord", 4},
};

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts a text only if all of it is a decimal number within the bounds: "12" passes, "12x" does
// not. On failure the output is left alone, so a default set by the caller survives.
bool number(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

// A whole file as lines (without CR and LF).
bool readLines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  // Opened as binary so that line ends arrive unchanged on every platform; the CR of a CR LF pair
  // is then taken off by hand.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

// Always returns false, so a reader can set the message and leave in one statement. The line is an
// index from 0 and is shown counting from 1.
bool where(const std::string& path, size_t line, const std::string& what, std::string* error) {
  *error = path + ":" + std::to_string(line + 1) + ": " + what;
  return false;
}

// Both readers call this once per field, before it joins the layout. Only AZString may have size
// 0.
bool checkField(const LayoutField& f, std::string* why) {
  if (f.name.empty() || f.name.size() > 10) {
    *why = "a field name has 1 to 10 characters";
    return false;
  }
  if (f.size == 0 && f.ctype != AZStringCType) {
    *why = "a field of this type takes at least 1 byte";
    return false;
  }
  return true;
}

std::string trim(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t");
  // A blank text has to leave here, because substr would throw on a start of npos.
  if (begin == std::string::npos) return "";
  const size_t end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

// The digits that follow `marker` in `text`; empty when there are none.
std::string digitsAfter(const std::string& text, const std::string& marker) {
  // Only the first occurrence of the marker counts, and the digits must follow it directly: "Word
  // = 120;" with the marker "Word = " gives "120".
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  size_t end = at + marker.size();
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(at + marker.size(), end - at - marker.size());
}

// The comment line of a declared field: its CType and offset.
bool fieldComment(const std::string& line, bool pascal, std::string* type, std::string* offset) {
  const std::string t = trim(line);
  const std::string open = pascal ? "{" : "/*";
  const size_t ctype = t.find("CType;");
  if (t.rfind(open, 0) != 0 || ctype == std::string::npos) return false;
  *type = trim(t.substr(open.size(), ctype - open.size()));
  *offset = digitsAfter(t, "offset = ");
  return true;
}

// The declarations written by the library: a line with the field, then its
// comment with the type and the offset.
bool readDeclaration(const std::string& path, const std::vector<std::string>& lines, bool pascal,
                     Layout* layout, std::string* error) {
  // The comment drives the parse: once one is recognised, the line above it is taken as the field.
  // Lines that are neither are passed over.
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find("DatSLen") != std::string::npos) {
      const std::string n = pascal ? digitsAfter(line, "Word = ") : digitsAfter(line, "DatSLen ");
      if (!n.empty()) layout->recordLength = static_cast<uint32_t>(std::stoul(n));
    }
    std::string type, offsetText;
    if (!fieldComment(line, pascal, &type, &offsetText)) continue;
    // The steps below read lines[i - 1], and the unsigned index would wrap at 0.
    if (i == 0) return where(path, i, "a field comment without its field", error);
    LayoutField f;
    const int ctype = ctypeOf(type);
    long offset = 0;
    // A comment without an offset ends here too, since number refuses the empty text.
    if (ctype < 0 || !number(offsetText, 0, 65535, &offset)) {
      return where(path, i, "unknown type or offset", error);
    }
    f.ctype = static_cast<CType>(ctype);
    f.offset = static_cast<uint16_t>(offset);
    std::string declared = trim(lines[i - 1]);
    if (declared.empty() || declared.back() != ';') {
      return where(path, i - 1, "no field declaration before the comment", error);
    }
    declared.pop_back();
    std::string count;
    if (pascal) {
      // NAME : TYPE, where String [n] and Array [0 .. n] Of Char hold n + 1
      // bytes.
      const size_t colon = declared.find(':');
      if (colon == std::string::npos) {
        return where(path, i - 1, "no field declaration before the comment", error);
      }
      f.name = trim(declared.substr(0, colon));
      const std::string t = declared.substr(colon + 1);
      // Takes the upper bound in either notation: "String [19]" and "Array [0 .. 19] Of Char" both
      // give 19, which becomes 20 bytes below.
      count = t.find("..") != std::string::npos ? digitsAfter(t, ".. ") : digitsAfter(t, "[");
    } else {
      // TYPE NAME or char NAME [size].
      const size_t bracket = declared.find('[');
      // Without a bracket the whole declaration is the head. Trimming drops the blank before the
      // bracket, so the last word of "char NAME [20]" is NAME.
      const std::string head = trim(declared.substr(0, bracket));
      const size_t space = head.find_last_of(" \t");
      f.name = space == std::string::npos ? head : head.substr(space + 1);
      if (bracket != std::string::npos) count = digitsAfter(declared, "[");
    }
    // The table's size wins; the count taken from the declaration matters only for types listed
    // with 0 bytes.
    f.size = ctypeBytes(f.ctype);
    if (f.size == 0) {
      long n = 0;
      if (!number(count, 0, 65535, &n)) return where(path, i - 1, "no array length", error);
      f.size = static_cast<uint16_t>(pascal ? n + 1 : n);
    }
    std::string why;
    if (!checkField(f, &why)) return where(path, i - 1, why, error);
    layout->fields.push_back(f);
  }
  if (layout->fields.empty()) return where(path, 0, "no fields declared", error);
  return true;
}

bool readText(const std::string& path, const std::vector<std::string>& lines, Layout* layout,
              std::string* error) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    // A '#' starts a comment anywhere on the line, so remarks may follow a field. A line left
    // blank by the cut is skipped.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    if (words[0] == "record") {
      long n = 0;
      if (words.size() != 2 || !number(words[1], 21, 0x7FFFFFFF, &n)) {
        return where(path, i, "record takes the record length", error);
      }
      layout->recordLength = static_cast<uint32_t>(n);
      continue;
    }
    if (words[0] == "key") {
      long n = 0;
      if (words.size() < 3 || !number(words[1], 1, 254, &n)) {
        return where(path, i, "key takes a key number and the fields it is built from", error);
      }
      // Field names are stored unchecked here, since the fields may be declared further down; they
      // are looked up once the whole file is read.
      layout->keys.push_back({static_cast<int>(n), {words.begin() + 2, words.end()}});
      continue;
    }
    if (words.size() < 4 || words.size() > 6) {
      return where(path, i, "a field is NAME TYPE OFFSET SIZE [DECIMALS [WIDTH]]", error);
    }
    LayoutField f;
    f.name = words[0];
    const int ctype = ctypeOf(words[1]);
    if (ctype < 0) return where(path, i, "unknown type '" + words[1] + "'", error);
    f.ctype = static_cast<CType>(ctype);
    // Decimals and width stay at -1 when they are missing or given as '-'. The range check starts
    // at 0, so a typed number cannot produce that value, and writeLayout turns it back into '-'.
    long offset = 0, size = 0, decimals = -1, width = -1;
    if (!number(words[2], 0, 65535, &offset) || !number(words[3], 0, 65535, &size) ||
        (words.size() > 4 && words[4] != "-" && !number(words[4], 0, 255, &decimals)) ||
        (words.size() > 5 && words[5] != "-" && !number(words[5], 0, 255, &width))) {
      return where(path, i, "offsets and sizes are 0 to 65535, decimals and widths 0 to 255",
                   error);
    }
    f.offset = static_cast<uint16_t>(offset);
    f.size = static_cast<uint16_t>(size);
    f.decimals = static_cast<int16_t>(decimals);
    f.width = static_cast<int16_t>(width);
    std::string why;
    if (!checkField(f, &why)) return where(path, i, why, error);
    layout->fields.push_back(f);
  }
  if (layout->fields.empty()) return where(path, 0, "no fields", error);
  // No line number is kept with a key, so this message names the key instead.
  for (const LayoutKey& k : layout->keys) {
    for (const std::string& name : k.fields) {
      if (findField(*layout, name) == nullptr) {
        *error = path + ": key " + std::to_string(k.number) + " names the unknown field " + name;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Takes a name in any case, with or without the CType ending, or the type's number: "Integer",
// "integerctype" and the matching number give the same result. Returns -1 for anything else, so
// test the result before casting it to CType.
int ctypeOf(const std::string& name) {
  std::string n = lower(name);
  // The length test keeps a bare "ctype" from being cut down to an empty name.
  if (n.size() > 5 && n.compare(n.size() - 5, 5, "ctype") == 0) n.resize(n.size() - 5);
  for (const TypeName& t : kTypes) {
    if (lower(t.name) == n) return t.ctype;
  }
  long v = 0;
  if (number(name, 0, 254, &v)) {
    // The number is looked up, not cast, so a value without a row in the table is refused.
    for (const TypeName& t : kTypes) {
      if (t.ctype == v) return t.ctype;
    }
  }
  return -1;
}

std::string ctypeName(CType ctype) {
  for (const TypeName& t : kTypes) {
    if (t.ctype == ctype) return t.name;
  }
  return "?";
}

// Also gives 0 for a type that is not in the table, the same answer as for a type of variable
// length.
uint16_t ctypeBytes(CType ctype) {
  for (const TypeName& t : kTypes) {
    if (t.ctype == ctype) return t.bytes;
  }
  return 0;
}

// Ignores case and returns the first match, or null. The pointer refers to the layout's own field,
// so do not keep it across changes to the field list.
const LayoutField* findField(const Layout& layout, const std::string& name) {
  for (const LayoutField& f : layout.fields) {
    if (lower(f.name) == lower(name)) return &f;
  }
  return nullptr;
}

// If the file cannot be read, the caller's layout is untouched. After that it is reset, and a
// parse error leaves it partly filled, so use it only when the result is true.
bool readLayout(const std::string& path, Layout* layout, std::string* error) {
  std::vector<std::string> lines;
  if (!readLines(path, &lines, error)) return false;
  *layout = Layout{};
  for (const std::string& line : lines) {
    // The title may stand on any line, but the language is judged by how the first line of the
    // file begins. Without a title the lines are read as the text form.
    if (line.find("Record type description of file") == std::string::npos) continue;
    // The title line of a declaration: C opens its comment with "/*", Pascal
    // with "{".
    const bool pascal = !lines.empty() && lines[0].rfind("{", 0) == 0;
    return readDeclaration(path, lines, pascal, layout, error);
  }
  return readText(path, lines, layout, error);
}

bool writeLayout(const std::string& path, const Layout& layout, std::string* error) {
  // An existing file at this path is replaced.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = path + ": cannot be written";
    return false;
  }
  out << "# NAME TYPE OFFSET SIZE DECIMALS WIDTH ('-': the type's default)\n";
  // A length of 0 stands for not known, and the record line is then left out.
  if (layout.recordLength != 0) out << "record " << layout.recordLength << "\n";
  for (const LayoutField& f : layout.fields) {
    out << f.name << " " << ctypeName(f.ctype) << " " << f.offset << " " << f.size << " "
        << (f.decimals < 0 ? std::string("-") : std::to_string(f.decimals)) << " "
        << (f.width < 0 ? std::string("-") : std::to_string(f.width)) << "\n";
  }
  for (const LayoutKey& k : layout.keys) {
    out << "key " << k.number;
    for (const std::string& name : k.fields) out << " " << name;
    out << "\n";
  }
  // Closing flushes what is still buffered, so a write that fails only then, as on a full disk,
  // shows in the test that follows.
  out.close();
  if (!out) {
    *error = path + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace tormeld::cli
