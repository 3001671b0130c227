// Field types (CType): the bytes a field of each type takes in a fileblock
// record, and how a type maps onto a dBASE field in both directions.
#ifndef TORMELD_DBASE_CTYPES_H
#define TORMELD_DBASE_CTYPES_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

// dBASE type letters; the deletion flag has type 0.
inline constexpr uint8_t kDeletionFlag = 0;
inline constexpr uint8_t kCharacter = 'C';
inline constexpr uint8_t kNumeric = 'N';
inline constexpr uint8_t kFloat = 'F';
inline constexpr uint8_t kDate = 'D';
inline constexpr uint8_t kLogical = 'L';
inline constexpr uint8_t kMemo = 'M';

bool isKnownCType(CType ctype);
// Bytes a field of the type takes; 0 for the string types, whose size is
// their own, and for unknown types.
uint16_t fixedBytes(CType ctype);
// "LongIntCType" and so on; null for unknown types.
const char* ctypeName(CType ctype);

// What a memo field's AZSTR holds at most (terminator included) and the
// width of an 'M' field.
inline constexpr uint8_t kMemoWidth = 10;

// Export direction: the dBASE field of a fileblock field (type letter,
// width, decimals; the offset is left alone). Returns 0, or the dBASE code
// of the failure: 9016 for a type that has no dBASE form, 9022 / 9023 for a
// width / number of decimals that does not fit a descriptor.
int32_t dbaseFieldFor(const IsamFieldInfo& isam, uint16_t version, bool pascalTypes,
                      DBaseFieldInfo* dbase);

// Import direction: the CType and size of a dBASE field (type letter, width
// and decimals of `dbase`). memoLength is the size of a memo field (0 when
// no memo file is open). False for a type letter or width the mapping does
// not take.
bool ctypeFor(const DBaseFieldInfo& dbase, bool azStrings, bool useReal, uint16_t memoLength,
              CType* ctype, uint16_t* size);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_CTYPES_H
