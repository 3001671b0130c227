// The local date of every platform (the DOS get-date request).
#include <ctime>

#include "platform/platform.h"

namespace tormeld::platform {

void Platform::today(uint16_t* year, uint8_t* month, uint8_t* day) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  ::localtime_r(&now.tv_sec, &local);
  *year = static_cast<uint16_t>(local.tm_year + 1900);
  *month = static_cast<uint8_t>(local.tm_mon + 1);
  *day = static_cast<uint8_t>(local.tm_mday);
}

}  // namespace tormeld::platform
