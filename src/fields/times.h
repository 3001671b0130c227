// Times: seconds since midnight, 0..86399, and their 8-character text form
// 'HH:MM:SS'.
#ifndef TORMELD_FIELDS_TIMES_H
#define TORMELD_FIELDS_TIMES_H

#include <cstdint>

namespace tormeld::fields {

inline constexpr int32_t kSecondsPerDay = 86400;
inline constexpr int kTimeTextLength = 8;

// The conversions of the interface (tormeld.h); 0 on success, -1 on failure.
int16_t carrToTime(int32_t* dest, const char* src);
int16_t timeToCarr(char* dest, int32_t time);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_TIMES_H
