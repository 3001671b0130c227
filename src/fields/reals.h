// Real-number fields: text to float, double, Extended, Real and Comp, and
// back. Text is read as decimal: an optional '-', digits and one '.'; float
// and double round to the nearest double (float then to single), the others
// to the nearest Extended, from which Real rounds to 40 bits and Comp
// truncates toward zero.
#ifndef TORMELD_FIELDS_REALS_H
#define TORMELD_FIELDS_REALS_H

#include <cstdint>
#include <optional>

#include "tormeld.h"

namespace tormeld::fields {

// The number a decimal field holds; a blank field is +0. nullopt for bad
// text or width > 255.
std::optional<double> readDoubleField(const char* field, uint16_t width);
std::optional<KWExtended> readExtendedField(const char* field, uint16_t width);

// The conversions of the interface (tormeld.h); 0 on success, -1 on failure.
int16_t carrToFloat(float* dest, const char* src, uint16_t width);
int16_t carrToReal(KWReal* dest, const char* src, uint16_t width);
int16_t carrToDouble(double* dest, const char* src, uint16_t width);
int16_t carrToExtended(KWExtended* dest, const char* src, uint16_t width);
int16_t carrToComp(int64_t* dest, const char* src, uint16_t width);
int16_t floatToCarr(char* dest, float value, uint16_t width, uint16_t decimals);
int16_t realToCarr(char* dest, KWReal value, uint16_t width, uint16_t decimals);
int16_t doubleToCarr(char* dest, double value, uint16_t width, uint16_t decimals);
int16_t extendedToCarr(char* dest, KWExtended value, uint16_t width, uint16_t decimals);
int16_t compToCarr(char* dest, int64_t value, uint16_t width);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_REALS_H
