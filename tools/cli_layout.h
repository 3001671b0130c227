// Record layouts of the exchange commands: the fields of a fileblock record
// (name, CType, offset, size, dBASE decimals and width) and the fields each
// key is built from. A layout is read from a small text file,
//
//   # comment
//   record 545
//   NAME     String  4 21 0 20
//   QTY      LongInt 25 4 0 5
//   key 1 NAME
//
// (NAME TYPE OFFSET SIZE [DECIMALS [WIDTH]], '-' for the type's default), or
// from a C or Pascal declaration that `tormeld decl` (or an import) wrote.
#ifndef TORMELD_TOOLS_CLI_LAYOUT_H
#define TORMELD_TOOLS_CLI_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tormeld.h"

namespace tormeld::cli {

struct LayoutField {
  std::string name;
  CType ctype = 0;
  uint16_t offset = 0;
  uint16_t size = 0;
  int16_t decimals = -1;
  int16_t width = -1;
};

struct LayoutKey {
  int number = 0;
  std::vector<std::string> fields;
};

struct Layout {
  uint32_t recordLength = 0;  // 0 when the file does not say
  std::vector<LayoutField> fields;
  std::vector<LayoutKey> keys;
};

// The CType of a name ("LongInt", "LongIntCType", any case) or number; -1
// when there is none.
int ctypeOf(const std::string& name);
// "LongInt" for LongIntCType; "?" for a value without a name.
std::string ctypeName(CType ctype);
// Bytes of a fixed-size type; 0 for the string types.
uint16_t ctypeBytes(CType ctype);

// Reads a layout file of any of the three forms. False with the reason in
// *error (file name and line).
bool readLayout(const std::string& path, Layout* layout, std::string* error);
// Writes the text form.
bool writeLayout(const std::string& path, const Layout& layout, std::string* error);

// The field of the layout named `name` (case-insensitive), or null.
const LayoutField* findField(const Layout& layout, const std::string& name);

}  // namespace tormeld::cli

#endif  // TORMELD_TOOLS_CLI_LAYOUT_H
