// Record-slot scans by RecRef, the first 32 bits of a slot, and the
// approximate positions by record number and by key order, with the
// numeric examples of their arithmetic and their order on a deep tree.
#include <cstdio>
#include <string>
#include <utility>

#include "access/fileblock_support.h"

namespace tormeld::test {
namespace {

// The fixture holds one fileblock, "rp", which records() or keyed() fills at the start of a test.
// RecRefs count up from 1 in the order of adding; slot 0 is the header.
class RecordPositionsTest : public FileBlockTest {
 protected:
  void TearDown() override {
    // fb_ is still null when a test fails before its open, and then there is nothing to close. The
    // close uses pd_, so it comes before the base class's TearDown.
    if (fb_ != nullptr) {
      EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    }
    FileBlockTest::TearDown();
  }
  void records(int32_t n) {
    ASSERT_EQ(create("rp", 21), 0);
    ASSERT_EQ(open(&fb_, "rp"), 0);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(add(fb_, 7), 0);
  }
  // A fileblock with one key of length 6 whose pages hold `capacity`
  // entries (the header rewritten before the first open), so that a few
  // hundred keys make a deep tree.
  void keyed(int capacity, bool duplicates = false) {
    KeyDefinition def{6, static_cast<uint8_t>(duplicates)};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "rp", 21, 1, &def), 0);
    // The unit is 6 bytes plus 15 for each entry: 66 for capacity 4, 936 for capacity 62. Unit and
    // capacity both go into the row, so they must be changed together.
    const int32_t unit = 6 + capacity * 15;
    Bytes row(static_cast<size_t>(unit), 0);
    put32(row, 0, -1);
    put32(row, 12, unit);
    row[20] = duplicates ? 1 : 0;
    put16(row, 26, capacity);
    writeFile("rp.IX", row);
    ASSERT_EQ(open(&fb_, "rp"), 0);
  }
  // Each key gets a new record, so its ref follows the order of adding and not i. The zero padding
  // makes the text order of the keys their numeric order.
  void addKeyed(int32_t i) {
    int32_t ref = 0;
    ASSERT_EQ(add(fb_, 1, &ref), 0);
    char key[16];
    std::snprintf(key, sizeof key, "%06d", i);
    ASSERT_EQ(KWADDKEY(pd_, fb_, 1, ref, key), 0);
  }
  std::pair<std::string, int32_t> keyAt(uint16_t value, uint16_t scale) {
    // The buffer and ref start with values no test expects, so a call that leaves them unwritten
    // shows up. The check is an EXPECT because gtest's ASSERT macros need a function returning
    // void.
    char key[8] = "xxxxxxx";
    int32_t ref = -1;
    EXPECT_EQ(KWGETAPPRKEYANDREF(pd_, fb_, 1, value, scale, key, &ref), 0);
    return {key, ref};
  }

  FileBlock* fb_ = nullptr;
};

TEST_F(RecordPositionsTest, ScansFindTheSlotsInUse) {
  records(5);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 2), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 4), 0);
  struct Case {
    const char* what;
    int32_t (*scan)(ProcessData*, FileBlock*, int32_t*, int16_t);
    int32_t from;
    int16_t direction;
    int32_t code;
    int32_t found;
  };
  // KWNEXTRECREF and KWPREVRECREF take no direction. These lambdas drop it, and as they capture
  // nothing they convert to the table's function pointer type.
  auto next = [](ProcessData* pd, FileBlock* fb, int32_t* r, int16_t) {
    return KWNEXTRECREF(pd, fb, r);
  };
  auto prev = [](ProcessData* pd, FileBlock* fb, int32_t* r, int16_t) {
    return KWPREVRECREF(pd, fb, r);
  };
  // Slots 1, 3 and 5 are in use. Next and prev leave out the slot they start from, so next from 3
  // gives 5, and prev from 1 fails because the header is no record. For KWFINDRECREF direction 0
  // means this very slot, 1 upwards and -1 downwards. The -1 under found is not compared when an
  // error is expected.
  const Case cases[] = {
      {"next from 1", next, 1, 0, 0, 3},
      {"next from 3", next, 3, 0, 0, 5},
      {"next from 5", next, 5, 0, KW_ERR_REF_NOT_FOUND, -1},
      {"next from 0", next, 0, 0, 0, 1},
      {"next from the largest RecRef", next, INT32_MAX, 0, KW_ERR_REF_NOT_FOUND, -1},
      {"prev from 5", prev, 5, 0, 0, 3},
      {"prev from 1", prev, 1, 0, KW_ERR_REF_NOT_FOUND, -1},
      {"prev from far above", prev, 1000, 0, 0, 5},
      {"find 2 exactly", KWFINDRECREF, 2, 0, KW_ERR_REF_NOT_FOUND, -1},
      {"find 3 exactly", KWFINDRECREF, 3, 0, 0, 3},
      {"find 0 exactly (the header)", KWFINDRECREF, 0, 0, KW_ERR_REF_NOT_FOUND, -1},
      {"find from 2 upwards", KWFINDRECREF, 2, 1, 0, 3},
      {"find from 2 downwards", KWFINDRECREF, 2, -1, 0, 1},
      {"find from 6 upwards", KWFINDRECREF, 6, 1, KW_ERR_REF_NOT_FOUND, -1},
      {"find from -3 downwards", KWFINDRECREF, -3, -1, KW_ERR_REF_NOT_FOUND, -1},
  };
  for (const Case& c : cases) {
    int32_t r = c.from;
    EXPECT_EQ(c.scan(pd_, fb_, &r, c.direction), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(r, c.found) << c.what;
    }
  }
  // A deleted slot starts with the RecRef of the one deleted before it, and -1 ends that chain.
  // Record 3, still in use, starts with 0.
  int32_t value = 7;
  EXPECT_EQ(KWGETSTARTINGLONG(pd_, fb_, 4, &value), 0);
  EXPECT_EQ(value, 2);  // record 4 was deleted last: it links to 2
  EXPECT_EQ(KWGETSTARTINGLONG(pd_, fb_, 2, &value), 0);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(KWGETSTARTINGLONG(pd_, fb_, 3, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(KWGETSTARTINGLONG(pd_, fb_, 99, &value), KW_ERR_READ);
  EXPECT_EQ(value, 0);
  int32_t r = 1;
  EXPECT_EQ(KWNEXTRECREF(pd_, nullptr, &r), KW_ERR_NO_FILEBLOCK);
  EXPECT_EQ(KWNEXTRECREF(pd_, fb_, nullptr), KW_ERR_REF_NOT_FOUND);
}

TEST_F(RecordPositionsTest, RecordPositionsOfTheExamples) {
  records(99);  // n = 100 slots with the header
  struct Case {
    int32_t ref;
    uint16_t position;
  };
  // The positions fit ref * (100 + 1) / n, rounded down, with ref held between 0 and n: 50 * 101 /
  // 100 = 50, and 500 counts as 100 and gives 101, one above the scale.
  for (const Case& c : {Case{50, 50}, Case{0, 0}, Case{99, 99}, Case{500, 101}, Case{-4, 0}}) {
    uint16_t position = 7;
    EXPECT_EQ(KWGETAPPRRECPOS(pd_, fb_, &position, 100, c.ref), 0) << c.ref;
    EXPECT_EQ(position, c.position) << c.ref;
  }
  // The way back fits position * 99 / 100, rounded down: 50 gives 49, and 100 gives 99, the last
  // record.
  for (const Case& c : {Case{0, 0}, Case{49, 50}, Case{99, 100}}) {
    int32_t ref = -1;
    EXPECT_EQ(KWGETAPPRRECREF(pd_, fb_, c.position, 100, &ref), 0);
    EXPECT_EQ(ref, c.ref) << c.position;
  }
  uint16_t position = 7;
  // A scale of 0 is refused with a different code in each direction. The outputs start at 7 to
  // show that a refused call sets them to 0.
  EXPECT_EQ(KWGETAPPRRECPOS(pd_, fb_, &position, 0, 5), KW_ERR_BAD_POSITION_KEYS);
  EXPECT_EQ(position, 0);
  int32_t ref = 7;
  EXPECT_EQ(KWGETAPPRRECREF(pd_, fb_, 0, 0, &ref), KW_ERR_BAD_POSITION);
  EXPECT_EQ(KWGETAPPRRECREF(pd_, fb_, 101, 100, &ref), KW_ERR_BAD_POSITION);
  EXPECT_EQ(ref, 0);
  for (int32_t i = 99; i < 9999; ++i) ASSERT_EQ(add(fb_, 7), 0);  // n = 10000: d = 99
  // With d = 99 the answers fit position * d + 50, about the middle of each step: 0 gives 50, and
  // 100 gives 9900 + 50 = 9950.
  for (const Case& c : {Case{50, 0}, Case{9950, 100}}) {
    EXPECT_EQ(KWGETAPPRRECREF(pd_, fb_, c.position, 100, &ref), 0);
    EXPECT_EQ(ref, c.ref) << c.position;
  }
  // Large numbers stay inside the arithmetic: the position grows with the
  // record.
  uint16_t last = 0;
  // The last r is 97 * 103 = 9991, where the formula above gives 65536 * 9991 / 10000 = 65477,
  // still within 16 bits. A wrapped product would make the position drop.
  for (int32_t r = 0; r <= 10000; r += 97) {
    EXPECT_EQ(KWGETAPPRRECPOS(pd_, fb_, &position, 65535, r), 0);
    EXPECT_GE(position, last);
    last = position;
  }
}

TEST_F(RecordPositionsTest, KeyPositionsOnALeafRoot) {
  keyed(62);
  char key[8] = "x";
  int32_t ref = 3;
  // An empty index has its own code in each direction, and the key buffer is cleared to an empty
  // string.
  EXPECT_EQ(KWGETAPPRKEYANDREF(pd_, fb_, 1, 0, 100, key, &ref), KW_ERR_INDEX_EMPTY_RECORDS);
  EXPECT_EQ(key[0], 0);
  uint16_t position = 9;
  EXPECT_EQ(KWGETAPPRRELPOS(pd_, fb_, 1, &position, 100, "000001", 1), KW_ERR_INDEX_EMPTY_KEYS);
  // Ten entries fit into one page of 62, so the root stays a leaf. Key and ref are equal here
  // because keys and records are added in step.
  for (int32_t i = 1; i <= 10; ++i) addKeyed(i);
  EXPECT_EQ(keyAt(0, 100), std::make_pair(std::string(), 0));
  EXPECT_EQ(keyAt(50, 100), std::make_pair(std::string("000005"), 5));
  EXPECT_EQ(keyAt(100, 100), std::make_pair(std::string("000010"), 10));
  EXPECT_EQ(KWGETAPPRKEYANDREF(pd_, fb_, 1, 101, 100, key, &ref), KW_ERR_BAD_POSITION);
  EXPECT_EQ(KWGETAPPRKEYANDREF(pd_, fb_, 2, 1, 100, key, &ref), KW_ERR_BAD_KEY_NUMBER);
  EXPECT_EQ(KWGETAPPRRELPOS(pd_, fb_, 1, &position, 0, "000001", 1), KW_ERR_BAD_POSITION_KEYS);
  // On a leaf root: E' = 0, each entry one step of A = 48.
  EXPECT_EQ(KWGETAPPRRELPOS(pd_, fb_, 1, &position, 100, "000005", 5), 0);
  // The divisor counts one step more than the ten entries: 505 / 11 = 45 rounded down. For the
  // tenth entry it is 1010 / 11 = 91.
  EXPECT_EQ(position, 101 * 5 * 48 / (48 * 11));
  EXPECT_EQ(KWGETAPPRRELPOS(pd_, fb_, 1, &position, 100, "000010", 10), 0);
  EXPECT_EQ(position, 91);
}

TEST_F(RecordPositionsTest, KeyPositionsFollowTheKeyOrderOnADeepTree) {
  keyed(4);
  // 37 and 400 have no common factor, so i * 37 % 400 gives each key from 0 to 399 once, out of
  // order.
  for (int32_t i = 0; i < 400; ++i) addKeyed((i * 37) % 400);  // five levels of capacity 4
  ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
  // Pairs compare by key first and then by ref. The empty key with ref 0 sorts before every key in
  // the tree, so it can stand before the first answer.
  std::pair<std::string, int32_t> previous{"", 0};
  int distinct = 0;
  for (int v = 0; v <= 100; ++v) {
    const auto at = keyAt(static_cast<uint16_t>(v), 100);
    EXPECT_GE(at, previous) << v;
    if (at != previous) ++distinct;
    previous = at;
  }
  EXPECT_GE(distinct, 4);  // root entries and entries of the second level
  uint16_t last = 0;
  for (int32_t i = 0; i < 400; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%06d", i);
    int32_t ref = 0;
    // The ref has to be looked up, since the scattered order of adding means it does not follow
    // from i.
    ASSERT_EQ(KWFINDKEY(pd_, fb_, 1, &ref, key), 0);
    uint16_t position = 0;
    ASSERT_EQ(KWGETAPPRRELPOS(pd_, fb_, 1, &position, 1000, key, ref), 0);
    EXPECT_GE(position, last) << key;
    if (i == 0) {
      EXPECT_LT(position, 50);
    }
    // The last key reaches the full scale here, while on the leaf root above the last of ten keys
    // stopped at 91.
    if (i == 399) {
      EXPECT_EQ(position, 1000);
    }
    last = position;
  }
}

}  // namespace
}  // namespace tormeld::test
