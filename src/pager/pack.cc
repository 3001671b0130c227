#include "pager/page_format.h"

namespace tormeld::pager {

void packPage(uint8_t* area, int keyLength) {
  const int count = pageCount(area);
  const int size = entrySize(keyLength);
  for (int i = 1; i < count; ++i) {
    std::memmove(area + page::kEntries + i * size, area + page::kEntries + i * page::kStride,
                 static_cast<size_t>(size));
  }
}

void unpackPage(uint8_t* area, int keyLength) {
  const int count = pageCount(area);
  const int size = entrySize(keyLength);
  for (int i = count - 1; i >= 1; --i) {
    std::memmove(area + page::kEntries + i * page::kStride, area + page::kEntries + i * size,
                 static_cast<size_t>(size));
  }
}

}  // namespace tormeld::pager
