// File names: splitting a fileblock name into its parts and forcing an
// extension. Both '\' and '/' separate directories.
#ifndef TORMELD_FILEIO_NAMES_H
#define TORMELD_FILEIO_NAMES_H

#include "tormeld.h"

namespace tormeld::fileio {

// Removes all white space from `source` and splits it at its first ';'
// into `first` and `second` (both the whole text when there is none). Each
// output holds KW_NAME_BUFFER bytes. False (both outputs empty) when the
// source is null or longer than KW_MAX_NAME.
bool extractFileNames(const char* source, char* first, char* second);

// `name` with its extension replaced by (or extended with) `extension`, in
// the caller's form (pd->zeroTermNames). `output` holds KW_PATH_BUFFER
// bytes. False with 9900 stored (and the empty output) when the result would
// be longer than KW_MAX_PATH or an argument is null.
bool forceExtension(ProcessData* pd, const char* name, const char* extension, char* output);

}  // namespace tormeld::fileio

#endif  // TORMELD_FILEIO_NAMES_H
