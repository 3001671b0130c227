// Declarations of the fileblock record that a list describes: a C header
// and Pascal declarations, written to the name argument with the
// extension extCDecl or extPascalDecl (last component in upper case).
//
// The Pascal text is the layer's classic form. The C text describes the
// record as this platform lays it out: integer fields in <stdint.h> types,
// the struct packed to byte alignment, gaps between fields and after the
// last one declared as byte arrays, so that sizeof of the struct is the
// record length; Boolean, Comp, Real and Extended are defined unless the
// application defines TORMELD_RECORD_TYPES and supplies them. Field names
// and the prefix are written as identifiers: a character that cannot stand
// in one becomes '_'.
#ifndef TORMELD_DBASE_DECLARATIONS_H
#define TORMELD_DBASE_DECLARATIONS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

// 0, 4 (nothing written: bad arguments, the file could not be created or
// written, or the fields cannot be declared in chain order), -1 (the close
// failed).
int32_t writeCDeclaration(DBaseProcessData* dpd, ListHeader* list, const char* name);
int32_t writePascalDeclaration(DBaseProcessData* dpd, ListHeader* list, const char* name);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_DECLARATIONS_H
