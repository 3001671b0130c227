/*
 * Looks up a switch in the environment on each call and compares it exactly, so "00" does not
 * count.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <cstring>

namespace tormeld::platform {

bool turnedOff(const char* variable) {
  const char* setting = std::getenv(variable);
  return setting != nullptr && std::strcmp(setting, "0") == 0;
}

}  // namespace tormeld::platform
