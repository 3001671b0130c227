// Settings of the platform read from the environment. Each one turns a
// feature off that is on by default; only the value "0" turns it off, so
// that an unset or mistyped variable keeps the default.
//   TORMELD_MAP_READS=0    exclusive opens read with pread (file_map.h)
//   TORMELD_MAP_WRITES=0   exclusive opens write with pwrite (file_map.h)
//   TORMELD_LARGE_PAGES=0  the page ring stays on ordinary pages
//                          (Platform::adviseLargePages)
#ifndef TORMELD_PLATFORM_SETTINGS_H
#define TORMELD_PLATFORM_SETTINGS_H

namespace tormeld::platform {

// Whether the environment variable `variable` is set to "0".
bool turnedOff(const char* variable);

}  // namespace tormeld::platform

#endif  // TORMELD_PLATFORM_SETTINGS_H
