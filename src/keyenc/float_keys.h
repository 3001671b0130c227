// Key encoders and decoders of float, double, Extended and Real: the key of
// a value in a key style (key_forms.h), and the value of such a key. The
// values are passed by pointer and are only read by the encoders.
#ifndef TORMELD_KEYENC_FLOAT_KEYS_H
#define TORMELD_KEYENC_FLOAT_KEYS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::keyenc {

char* floatToKey(uint16_t style, char* key, const float* value);
float* keyToFloat(uint16_t style, float* result, const char* key);
char* doubleToKey(uint16_t style, char* key, const double* value);
double* keyToDouble(uint16_t style, double* result, const char* key);
char* extendedToKey(uint16_t style, char* key, const KWExtended* value);
KWExtended* keyToExtended(uint16_t style, KWExtended* result, const char* key);
char* realToKey(uint16_t style, char* key, const KWReal* value);
KWReal* keyToReal(uint16_t style, KWReal* result, const char* key);

}  // namespace tormeld::keyenc

#endif  // TORMELD_KEYENC_FLOAT_KEYS_H
