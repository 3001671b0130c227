// The German messages of the exchange layer's own codes 9011..9032, stored
// in OEM code page 437 (the umlauts and sharp s as single bytes).
#ifndef TORMELD_DBASE_MESSAGES_H
#define TORMELD_DBASE_MESSAGES_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

// The message of `code` for the record's ProcessData: the empty string when
// the record fails the validity test, the code lies outside 9011..9032, or
// messageLanguage is not 1.
const char* errorMessage(const DBaseProcessData* dpd, int32_t code);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_MESSAGES_H
