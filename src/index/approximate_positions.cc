// Positions on a caller's scale, for scroll bars and jumps into a file: by
// record number, and by key order from the top two levels of a key's tree,
// which are taken to be filled to three quarters below them. Integer
// arithmetic only; the record-number products are kept inside 32 bits by a
// shift chosen from the operands' bit counts.
#include <cstring>

#include "fileblock/descriptors.h"
#include "frame/process_data.h"
#include "index/keys.h"
#include "index/record_positions.h"
#include "index/search.h"
#include "pager/page_format.h"

namespace tormeld::index {
namespace {

using frame::failed;
using pager::entryAt;
using pager::entryKey;
using pager::entryRef;
using pager::leftChild;
using pager::pageCount;
using pager::PageNode;

// The estimate constants of a key: E = C - C / 4 keys assumed under one
// entry of the second level, A = E + 1 under one entry of the root.
struct Fill {
  int64_t e;
  int64_t a;
};
Fill fillOf(const fileblock::KeyDescriptor& d) {
  const int64_t c = d.pageCapacity;
  const int64_t e = c - c / 4;
  return {e, e + 1};
}

}  // namespace

int bitCount(int64_t x) {
  if (x <= 0) return 0;
  int n = 0;
  while (x != 0) {
    ++n;
    x >>= 1;
  }
  return n + 1;
}

void approximateRecordPosition(ProcessData* pd, FileBlock* fb, int32_t r, uint16_t scale,
                               uint16_t* position) {
  if (scale == 0) {
    frame::setError(pd, KW_ERR_BAD_POSITION_KEYS);
    return;
  }
  int64_t n = int64_t{fileblock::descriptor(fb, 0).lastNumber} + 1;
  int64_t ref = r < 0 ? 0 : (r > n ? n : r);
  const int64_t steps = int64_t{scale} + 1;
  const int shift = bitCount(ref) + bitCount(steps) - 31;
  if (shift > 0) {
    ref >>= shift;
    n >>= shift;
  }
  if (n < 1) n = 1;
  *position = static_cast<uint16_t>(ref * steps / n);
}

void approximateRecordRef(ProcessData* pd, FileBlock* fb, uint16_t value, uint16_t scale,
                          int32_t* ref) {
  if (scale == 0 || value > scale) {
    frame::setError(pd, KW_ERR_BAD_POSITION);
    return;
  }
  const int64_t n = int64_t{fileblock::descriptor(fb, 0).lastNumber} + 1;
  const int64_t steps = int64_t{scale} + 1;
  const int64_t d = n / steps;
  const int64_t q = bitCount(n) + bitCount(value) > 31 ? d * value : n * value / steps;
  *ref = static_cast<int32_t>(q + d - d / 2);
}

void approximateKeyPosition(ProcessData* pd, FileBlock* fb, int k, const uint8_t* callerKey,
                            int32_t ref, uint16_t scale, uint16_t* position) {
  fileblock::KeyDescriptor& d = fileblock::descriptor(fb, k);
  if (scale == 0 || callerKey == nullptr) {
    frame::setError(pd, KW_ERR_BAD_POSITION_KEYS);
    return;
  }
  if (d.rootPage == 0) {
    frame::setError(pd, KW_ERR_INDEX_EMPTY_KEYS);
    return;
  }
  uint8_t key[kKeyBuffer];
  toIndexForm(pd, callerKey, d.keyLength, key);
  const Fill fill = fillOf(d);
  // Level 1 (the root) and level 2: the count of the page and the number of
  // entries before the sought one in it.
  int64_t c1 = 0, p1 = 0, c2 = fill.e, p2 = 0;
  int32_t page = d.rootPage;
  for (int level = 1; level <= 2; ++level) {
    const PageNode* node = treePage(pd, fb, k, page);
    if (node == nullptr) return;
    const PageSearch s =
        searchPage(node->page, key, ref, d.allowDuplicates != 0, pd->zeroTermIndexKeys != 0);
    const int64_t before = s.index + 1;
    const int64_t count = pageCount(node->page);
    if (level == 1) {
      c1 = count;
      p1 = before;
    } else {
      c2 = count > 0 ? count : fill.e;  // an empty page lies in no sound tree
      p2 = before;
    }
    page = subtreeOf(node->page, s.index);
    if (s.found || page == 0) break;
  }
  int64_t at = 1;
  if (p1 != 0 || p2 != 1) {
    const int64_t q = 2 * fill.a * p2 / c2;
    at = fill.a * p1 + q - q / 2;
  }
  const int64_t total = fill.a * (c1 + 1);
  const int64_t result = (int64_t{scale} + 1) * at / total;
  *position = static_cast<uint16_t>(result > scale ? scale : result);
}

void approximateKeyAndRef(ProcessData* pd, FileBlock* fb, int k, uint16_t value, uint16_t scale,
                          uint8_t* callerKey, int32_t* ref) {
  fileblock::KeyDescriptor& d = fileblock::descriptor(fb, k);
  if (scale == 0 || value > scale) {
    frame::setError(pd, KW_ERR_BAD_POSITION);
    return;
  }
  if (d.rootPage == 0) {
    frame::setError(pd, KW_ERR_INDEX_EMPTY_RECORDS);
    return;
  }
  const PageNode* root = treePage(pd, fb, k, d.rootPage);
  if (root == nullptr) return;
  const Fill fill = fillOf(d);
  const bool leaf = leftChild(root->page) == 0;
  const int64_t under = leaf ? 1 : fill.e + 1;  // E' + 1
  const int64_t rootCount = pageCount(root->page);
  const int64_t total = (rootCount + 1) * under;
  const int64_t step = total / scale;
  int64_t t = int64_t{value} * total / (int64_t{scale} + 1) + step - step / 2;
  if (t >= total) t = total - 1;
  const int64_t i = t / under;
  const int64_t o = t % under;
  const uint8_t* entry = nullptr;
  if (leaf || o == 0) {
    if (i == 0) {
      callerKey[0] = 0;  // the empty key in either form
      *ref = 0;
      return;
    }
    entry = entryAt(root->page, static_cast<int>(i - 1));
  } else {
    const int32_t childNumber = subtreeOf(root->page, static_cast<int>(i - 1));
    const PageNode* child = treePage(pd, fb, k, childNumber);
    if (child == nullptr) return;
    const int64_t count = pageCount(child->page);
    int64_t j = 2;
    if (o != 2 || i != 0) {
      const int64_t q = 2 * count * o / fill.e;
      j = q - q / 2;
    }
    if (j > count) j = count;
    if (j < 1) {
      frame::setError(pd, KW_ERR_CONSISTENCY);  // an empty page below the root
      return;
    }
    entry = entryAt(child->page, static_cast<int>(j - 1));
  }
  toCallerForm(pd, entryKey(entry), d.keyLength, callerKey);
  *ref = entryRef(entry);
}

}  // namespace tormeld::index
