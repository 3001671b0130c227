// The integrity check on fileblocks built byte by byte: consistent ones pass,
// and every class of damage is found and named in the report.
#include "maint/integrity_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "maint/check_report.h"
#include "maint/fileblock_image.h"
#include "support/fault_loop.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Runs the integrity check on fileblocks laid out byte by byte, so that a test knows each page
// number and offset before it damages one. A FileBlockImage is built, its bytes are changed in
// place where a test wants damage, write() puts it on disk as FB, and check() runs the export and
// keeps the text in report_. Sound images have to give code 0 and an empty report, damaged ones
// KW_ERR_CONSISTENCY and a line that names the place. Further tests cover unreadable or open
// files, small report buffers, refused memory, the summary and random damage.
constexpr const char* kCities[] = {"Aalborg", "Bergen", "Cork", "Dresden", "Espoo", "Faro", "Graz"};

// Gives six characters, the key length of key 1. The zero padding makes text order equal to
// numeric order (K00009 before K00010), so entries added by rising record number are already
// sorted, as build() needs them.
std::string numberKey(int32_t r) {
  char text[16];
  std::snprintf(text, sizeof text, "K%05d", r);
  return text;
}

// 200 records of 32 bytes, records 60, 17 and 5 deleted (in that chain
// order); key 1 unique record numbers (length 6, capacity 4: four levels),
// key 2 city names with duplicates (length 8, capacity 62: two levels).
FileBlockImage baseImage() {
  FileBlockImage img;
  img.recordSize = 32;
  img.records = 200;
  img.deleted = {60, 17, 5};
  ImageKey numbers;
  numbers.keyLength = 6;
  // Four levels follow from this capacity: three levels hold at most 5 * 5 * 5 - 1 = 124 entries,
  // fewer than the 197 live records, and four hold 624. Key 2 keeps the default 62, where one
  // level holds 62 and two hold 3968.
  numbers.capacity = 4;
  numbers.extraFreePages = 2;
  ImageKey cities;
  cities.keyLength = 8;
  cities.duplicates = true;
  cities.extraFreePages = 1;
  for (int32_t r = 1; r <= img.records; ++r) {
    // An entry for a deleted record would be a violation in itself, so both keys get 200 - 3 = 197
    // entries.
    if (std::find(img.deleted.begin(), img.deleted.end(), r) != img.deleted.end()) continue;
    numbers.entries.push_back({numberKey(r), r});
    cities.entries.push_back({kCities[r % 7], r});
  }
  // Equal city names have to stand in RecRef order, which the check demands of duplicates. Aalborg
  // is the name for r % 7 == 0, so key 2 begins with Aalborg and RecRefs 7, 14, 21.
  std::sort(cities.entries.begin(), cities.entries.end(), [](const auto& a, const auto& b) {
    return a.key != b.key ? a.key < b.key : a.ref < b.ref;
  });
  img.keys = {numbers, cities};
  img.build();
  return img;
}

class IntegrityCheckTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise();
  }
  // Runs the check on the named fileblock and returns its code. The buffer is filled with a
  // nonzero byte first, so report_ shrinks to the text only if the check wrote a terminator
  // itself; an empty report_ therefore means that it wrote an empty string.
  int32_t check(const char* name = "FB") {
    report_.assign(8192, '\x7F');
    const int32_t code =
        KWXCHECKFILEBLOCK(pd_, name, report_.data(), static_cast<int32_t>(report_.size()));
    report_.resize(std::strlen(report_.c_str()));
    return code;
  }
  std::string report_;
};

TEST_F(IntegrityCheckTest, TheBaseImageHasTheShapeTheDamageCasesAssume) {
  FileBlockImage img = baseImage();
  EXPECT_EQ(img.keys[0].height, 4);
  EXPECT_EQ(img.keys[1].height, 2);
  // The damage cases take pages by depth and by position among the leaves, so these have to exist.
  // The loader makes 1 root, 2 pages at depth 2, 8 at depth 3 and 40 leaves for key 1.
  EXPECT_FALSE(img.pagesAt(1, 3).empty());
  EXPECT_GE(img.pagesAt(1, 0).size(), 2u);
  img.write("FB");
  EXPECT_EQ(check(), 0) << report_;
  EXPECT_EQ(report_, "");
}

struct ConsistentCase {
  const char* name;
  std::function<FileBlockImage()> make;
  // Has to agree with the zeroTermKeys of the image that make() returns, since it tells the check
  // how to read the key fields.
  bool zeroTermIndexKeys;
};

// One key over count records, none deleted, with entries generated in key order so that no sort is
// needed. keyLength has to be 1 or at least 7, because the number takes seven digits. With length
// 1, count can be at most 255: the key is the byte r itself, and 256 would wrap to the terminator
// 0.
FileBlockImage withKey(int keyLength, int capacity, bool duplicates, int count, bool zeroTerm) {
  FileBlockImage img;
  img.recordSize = 24;
  img.records = count;
  img.zeroTermKeys = zeroTerm;
  ImageKey key;
  key.keyLength = keyLength;
  key.capacity = capacity;
  key.duplicates = duplicates;
  for (int32_t r = 1; r <= count; ++r) {
    std::string text;
    if (keyLength == 1) {
      text = std::string(1, static_cast<char>(r));  // 1 .. 255
    } else {
      char buffer[32];
      // With duplicates, up to three records share a key: records 3, 4 and 5 all get 0000001, and
      // their RecRefs rise as the order demands.
      std::snprintf(buffer, sizeof buffer, "%07d", duplicates ? r / 3 : r);
      text = buffer;
      // Pads the key to its full length, so that the key field is filled up to its terminator.
      if (keyLength > 7) text += std::string(static_cast<size_t>(keyLength - 7), 'z');
    }
    key.entries.push_back({text, r});
  }
  img.keys = {key};
  img.build();
  return img;
}

TEST_F(IntegrityCheckTest, ConsistentFileBlocksPass) {
  // The eight levels of the last case come from its numbers: with capacity 2, seven levels hold at
  // most 3^7 - 1 = 2186 entries and eight hold 6560, so 5000 entries need the eighth.
  const ConsistentCase cases[] = {
      {"no records, no keys",
       [] {
         FileBlockImage i;
         i.build();
         return i;
       },
       true},
      {"records and a free chain",
       [] {
         FileBlockImage i;
         i.records = 50;
         i.deleted = {7, 50, 1, 23};
         i.build();
         return i;
       },
       true},
      {"empty keys",
       [] {
         FileBlockImage i;
         i.records = 3;
         i.keys.resize(3);
         i.build();
         return i;
       },
       true},
      {"base image", baseImage, true},
      {"length-prefixed index form", [] { return withKey(7, 62, true, 2000, false); }, false},
      {"key length 1", [] { return withKey(1, 62, false, 255, true); }, true},
      {"key length 128", [] { return withKey(128, 62, false, 3000, true); }, true},
      {"capacity 2, eight levels", [] { return withKey(7, 2, false, 5000, true); }, true},
  };
  for (const ConsistentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the check on each pass, because the form belongs to the process data and the
    // previous case may have left the other one.
    pd_->zeroTermIndexKeys = c.zeroTermIndexKeys ? 1 : 0;
    c.make().write("FB");
    EXPECT_EQ(check(), 0) << report_;
    EXPECT_EQ(report_, "");
  }
}

TEST_F(IntegrityCheckTest, ATreeOfNineLevelsIsTooDeep) {
  // Eight levels of capacity 2 hold at most 6560 entries, so 7000 force a ninth. The tree is sound
  // in every other respect, which leaves its depth as the violation.
  FileBlockImage img = withKey(7, 2, false, 7000, true);
  ASSERT_EQ(img.keys[0].height, 9);
  img.write("FB");
  EXPECT_EQ(check(), KW_ERR_CONSISTENCY);
  EXPECT_NE(report_.find("at depth 9, deeper than 8 levels"), std::string::npos) << report_;
}

// A damage applied to the base image; returns text the report must hold.
struct DamageCase {
  const char* name;
  // Changes the bytes of data or index after build(). The image's other fields, such as pages,
  // freePages and lastNumber, still describe the undamaged tree, and the expected text is made
  // from them.
  std::function<std::string(FileBlockImage&)> damage;
};

std::string str(long long v) {
  return std::to_string(v);
}

// Exchanges two whole entries of a page: RecRef, child and key field, together keyLength + 9
// bytes. In a leaf the children are all 0, so only the order changes. a and b have to differ, as
// swap_ranges does not allow overlapping ranges.
void swapEntries(FileBlockImage& img, int k, int32_t page, int a, int b) {
  const size_t size = static_cast<size_t>(img.keys[k - 1].keyLength) + 9;
  std::swap_ranges(img.index.begin() + static_cast<long>(img.entry(k, page, a)),
                   img.index.begin() + static_cast<long>(img.entry(k, page, a) + size),
                   img.index.begin() + static_cast<long>(img.entry(k, page, b)));
}

// Pages are numbered in preorder, so in key 1 the root is page 1, its first child 2, that page's
// first child 3 and the first leaves 4, 5 and 6; the tree ends at page 51, and pages 52 and 53 are
// free. In key 2 the root is page 1, the leaves are 2 to 5 and page 6 is free. One damage may
// cause several violations, so each case returns just the text that has to be among them.
const DamageCase kDamage[] = {
    {"count above the capacity",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(1, 0)[1];
       put16(img.index, img.page(1, leaf), 5);
       return "key 1: page " + str(leaf) + " holds count 5, more than the capacity 4";
     }},
    {"page less than half full",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(1, 0)[1];
       // Half of the capacity 4 is 2, so a count of 1 is too small for any page but the root.
       put16(img.index, img.page(1, leaf), 1);
       return "key 1: page " + str(leaf) + " holds 1 entries, fewer than half of 4";
     }},
    {"empty root",
     [](FileBlockImage& img) {
       put16(img.index, img.page(1, img.keys[0].rootPage), 0);
       return "key 1: root page " + str(img.keys[0].rootPage) + " is empty";
     }},
    {"two keys swapped in a leaf",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(1, 0)[2];
       // Leaf 6 holds records 12 to 15. After the swap K00013 comes first, and K00012 in entry 1
       // is the one out of order.
       swapEntries(img, 1, leaf, 0, 1);
       return "key 1: page " + str(leaf) + " entry 1: key \"K";
     }},
    {"separator above the subtree after it",
     [](FileBlockImage& img) {
       // The root's only separator is raised above every key.
       const size_t e = img.entry(1, img.keys[0].rootPage, 0);
       // Byte 8 of an entry is the first character of its key, after RecRef and child. The raised
       // separator still follows everything on its left, so the complaint falls on the entry after
       // it, the first of the right subtree, and names the root's entry as the one before.
       img.index[e + 8] = 'Z';
       return std::string("sorts before the entry before it in key order (page ") +
              str(img.keys[0].rootPage) + " entry 0)";
     }},
    {"equal keys without duplicates",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(1, 0)[0];
       // Seven bytes are the six characters and the terminator. The RecRef stays, so page 4 then
       // holds K00001 twice, with RecRefs 1 and 2.
       std::memcpy(&img.index[img.entry(1, leaf, 1) + 8], &img.index[img.entry(1, leaf, 0) + 8], 7);
       return "key 1: page " + str(leaf) + " entry 1: key \"" +
              std::string(reinterpret_cast<const char*>(&img.index[img.entry(1, leaf, 0) + 8])) +
              "\" (RecRef " + str(le32(img.index, img.entry(1, leaf, 1))) +
              ") equals the entry before it (page " + str(leaf) +
              " entry 0), and duplicates are not allowed";
     }},
    {"the same entry twice with duplicates",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(2, 0)[0];
       // Copies just the RecRef, the first four bytes of an entry. Entries 0 and 1 both have the
       // key Aalborg, so RecRef 7 in place of 14 makes them identical.
       std::memcpy(&img.index[img.entry(2, leaf, 1)], &img.index[img.entry(2, leaf, 0)], 4);
       return "key 2: page " + str(leaf) + " entry 1: key \"Aalborg\" with RecRef " +
              str(le32(img.index, img.entry(2, leaf, 0))) + " is stored twice";
     }},
    {"equal keys out of RecRef order",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(2, 0)[0];
       // Puts RecRef 14 before RecRef 7 under the same key, which breaks the order although the
       // key texts are equal.
       swapEntries(img, 2, leaf, 0, 1);
       return "key 2: page " + str(leaf) + " entry 1: key \"Aalborg\" (RecRef 7) sorts before";
     }},
    {"child past lastNumber",
     [](FileBlockImage& img) {
       const int32_t root = img.keys[0].rootPage;
       // leftChild follows the two-byte count. The number written is 53 + 5 = 58, outside 1..53.
       put32(img.index, img.page(1, root) + 2, img.keys[0].lastNumber + 5);
       return "key 1: page " + str(root) + ": leftChild " + str(img.keys[0].lastNumber + 5) +
              " outside 1.." + str(img.keys[0].lastNumber);
     }},
    {"cycle of child pages",
     [](FileBlockImage& img) {
       const int32_t inner = img.pagesAt(1, 2)[0];
       // Page 2, the root's first child, now leads back to page 1. A walk that did not remember
       // the pages it had visited would not end here.
       put32(img.index, img.page(1, inner) + 2, img.keys[0].rootPage);
       return "key 1: page " + str(img.keys[0].rootPage) + " is reached a second time (from page " +
              str(inner) + ")";
     }},
    {"leaf at the wrong depth",
     [](FileBlockImage& img) {
       // The last page at depth 3 is taken, so that leaves at depth 4 come before it in the tree
       // and set the depth it is measured against. With leftChild and every entry's child at 0 it
       // counts as a leaf itself.
       const int32_t inner = img.pagesAt(1, 3).back();
       const int count = le16(img.index, img.page(1, inner));
       put32(img.index, img.page(1, inner) + 2, 0);
       for (int i = 0; i < count; ++i) put32(img.index, img.entry(1, inner, i) + 4, 0);
       return "key 1: leaf page " + str(inner) + " lies at depth 3, other leaves at depth 4";
     }},
    {"a leaf with a child",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(1, 0)[0];
       // leftChild stays 0, and that is what marks the page as a leaf, so the child in entry 1
       // contradicts it.
       put32(img.index, img.entry(1, leaf, 1) + 4, 3);
       return "key 1: page " + str(leaf) + " entry 1: child 3 in a leaf";
     }},
    {"RecRef past the data file",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(2, 0)[1];
       put32(img.index, img.entry(2, leaf, 3), 9999);
       return "key 2: page " + str(leaf) + " entry 3: RecRef 9999 outside 1..200 of the data file";
     }},
    {"key field without terminator",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(1, 0)[0];
       // Fills the whole key field, six characters and the terminator's place, so that no zero
       // byte is left in it.
       std::memset(&img.index[img.entry(1, leaf, 2) + 8], 'X', 7);
       return "key 1: page " + str(leaf) + " entry 2: key not terminated within 7 bytes";
     }},
    {"keyCount off by one",
     [](FileBlockImage& img) {
       put32(img.index, img.keyHeader(1) + 22, 198);
       return std::string("key 1: the tree holds 197 entries, keyCount is 198");
     }},
    {"rootPage 0 in a key with entries",
     [](FileBlockImage& img) {
       put32(img.index, img.keyHeader(2) + 16, 0);
       return std::string("key 2: rootPage 0 with keyCount 197");
     }},
    {"capacity above 62",
     [](FileBlockImage& img) {
       put16(img.index, img.keyHeader(1) + 26, 63);
       return std::string("key 1: page capacity 63 above 62");
     }},
    {"page size that fits no key length",
     [](FileBlockImage& img) {
       put32(img.index, img.keyHeader(2) + 12, img.keys[1].unitSize() + 1);
       return "key 2: page size " + str(img.keys[1].unitSize() + 1) + " fits no key length";
     }},
    {"key free chain loop",
     [](FileBlockImage& img) {
       const auto& free = img.keys[0].freePages;
       // The chain was 52, 53, end; now page 53 links back to page 52.
       put32(img.index, img.page(1, free[1]), free[0]);
       // Which page of the loop the walk notices first is its own affair.
       return std::string("key 1: the free chain loops (page ");
     }},
    {"key free chain into the tree",
     [](FileBlockImage& img) {
       const int32_t leaf = img.pagesAt(2, 0)[0];
       put32(img.index, img.keyHeader(2) + 0, leaf);
       return "key 2: page " + str(leaf) + " is on the free chain and in the tree";
     }},
    {"key freeCount wrong",
     [](FileBlockImage& img) {
       put32(img.index, img.keyHeader(1) + 4, 3);
       return std::string("key 1: the free chain holds 2 pages, freeCount is 3");
     }},
    {"key free head past lastNumber",
     [](FileBlockImage& img) {
       put32(img.index, img.keyHeader(2) + 0, img.keys[1].lastNumber + 1);
       return "key 2: free page " + str(img.keys[1].lastNumber + 1) + " outside 1..";
     }},
    {"a page neither in the tree nor free",
     [](FileBlockImage& img) {
       // Raises lastNumber from 6 to 7. Key 1 has 53 pages, so row 7 is present in the file and
       // the page counts as unaccounted for, not as missing.
       put32(img.index, img.keyHeader(2) + 8, img.keys[1].lastNumber + 1);
       return "key 2: 1 of the pages 1.." + str(img.keys[1].lastNumber + 1) +
              " are neither in the tree nor on the free chain";
     }},
    {"data free chain loop",
     [](FileBlockImage& img) {
       // The chain runs 60, 17, 5. Record 5 held the end mark -1 and now links back to the head.
       put32(img.data, 5 * 32, 60);
       return std::string("data file: the free chain loops (record 60 is reached again)");
     }},
    {"data free chain through a record in use",
     [](FileBlockImage& img) {
       // A link of 0 is also the mark of a record in use, so the chain breaks at record 17 and
       // does not reach record 5.
       put32(img.data, 17 * 32, 0);
       return std::string("data file: record 17 is on the free chain with deletion mark 0");
     }},
    {"data freeCount wrong",
     [](FileBlockImage& img) {
       put32(img.data, 4, 4);
       return std::string("data file: the free chain holds 3 records, freeCount is 4");
     }},
    {"data free head past lastNumber",
     [](FileBlockImage& img) {
       put32(img.data, 0, 201);
       return std::string("data file: free chain: record 201 outside 1..200");
     }},
    {"writing mark set",
     [](FileBlockImage& img) {
       img.data[20] = 1;
       return std::string("data file: the writing mark is set");
     }},
    {"data file truncated",
     [](FileBlockImage& img) {
       // 201 slots of 32 bytes, the header's included, make 6432 bytes; the file is left with
       // 6422.
       img.data.resize(img.data.size() - 10);
       return "data file: " + str(201 * 32 - 10) + " bytes, lastNumber 200 needs " + str(201 * 32);
     }},
    {"index file cut inside a row",
     [](FileBlockImage& img) {
       img.index.resize(img.index.size() - 3);
       return std::string("not a whole number of ") + str(img.rowSize) + "-byte rows";
     }},
    {"index file missing its last row",
     [](FileBlockImage& img) {
       // Rows are numbered from 0 and row 0 holds the headers, so page 53 needs 54 rows; 53 are
       // left.
       img.index.resize(img.index.size() - static_cast<size_t>(img.rowSize));
       return "index file: " + str(img.keys[0].lastNumber) + " rows, the highest lastNumber " +
              str(img.keys[0].lastNumber) + " needs " + str(img.keys[0].lastNumber + 1);
     }},
};

TEST_F(IntegrityCheckTest, EveryDamageIsFoundAndNamed) {
  for (const DamageCase& c : kDamage) {
    SCOPED_TRACE(c.name);
    // A fresh image for each case, so that no damage carries over into the next.
    FileBlockImage img = baseImage();
    const std::string expected = c.damage(img);
    img.write("FB");
    const auto dataBefore = readFile("FB.DAT");
    const auto indexBefore = readFile("FB.IX");
    EXPECT_EQ(check(), KW_ERR_CONSISTENCY);
    EXPECT_NE(report_.find(expected), std::string::npos)
        << "expected: " << expected << "\nreport:\n"
        << report_;
    EXPECT_EQ(readFile("FB.DAT"), dataBefore) << "the check must not write";
    EXPECT_EQ(readFile("FB.IX"), indexBefore) << "the check must not write";
  }
}

TEST_F(IntegrityCheckTest, AJournalLeftInTheDialogFileIsReported) {
  baseImage().write("FB");
  writeFile("FB.DIA", {0, 0xE8, 0x03, 0, 0});  // a header image record begins
  // A code of its own: the files are between two states, not damaged.
  EXPECT_EQ(check(), KW_ERR_JOURNAL_PENDING);
  EXPECT_NE(report_.find("dialog file: a journal of 4 bytes waits to be replayed"),
            std::string::npos)
      << report_;
  // The first byte alone is no journal: the four bytes after it made the difference.
  writeFile("FB.DIA", {0});
  EXPECT_EQ(check(), 0) << report_;
}

TEST_F(IntegrityCheckTest, FilesThatCannotBeReadGiveTheirError) {
  EXPECT_EQ(check("MISSING"), KW_ERR_FILE_NOT_FOUND);
  EXPECT_NE(report_.find("MISSING.DAT cannot be opened: error 9903"), std::string::npos) << report_;
  FileBlockImage img = baseImage();
  // The data header names two keys, so the check has to look for an index file, and there is none.
  writeFile("NOIX.DAT", img.data);
  EXPECT_EQ(check("NOIX"), KW_ERR_FILE_NOT_FOUND);
  EXPECT_NE(report_.find("NOIX.IX cannot be opened"), std::string::npos) << report_;
  const std::string tooLong(KW_MAX_NAME + 5, 'n');
  EXPECT_EQ(check(tooLong.c_str()), KW_ERR_BAD_PATH);
}

TEST_F(IntegrityCheckTest, AFileBlockOpenedElsewhereIsRefused) {
  const KeyDefinition keys[] = {{8, 0}};
  ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "OPEN", 40, 1, keys), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "OPEN", 0, 0, 0, 0), 0);
  // The fileblock is still open through fb, and the check refuses it; once it is closed, the same
  // call succeeds.
  EXPECT_EQ(check("OPEN"), KW_ERR_ACCESS_DENIED) << report_;
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(check("OPEN"), 0) << report_;
}

TEST_F(IntegrityCheckTest, ManyViolationsAreCountedBeyondTheListedOnes) {
  FileBlockImage img = baseImage();
  for (const ImagePage& p : img.keys[1].pages) {
    const int count = le16(img.index, img.page(2, p.number));
    // 1000 above each RecRef: out of range, in the same order.
    for (int i = 0; i < count; ++i) {
      const size_t e = img.entry(2, p.number, i);
      // The smallest RecRef becomes 1001, past the 200 records. Adding the same amount to each
      // keeps equal keys in RecRef order, so no order violations join the count.
      put32(img.index, e, le32(img.index, e) + 1000);
    }
  }
  img.write("FB");
  EXPECT_EQ(check(), KW_ERR_CONSISTENCY);
  // 197 entries point past the data file; 20 are listed.
  EXPECT_NE(report_.find("(177 more violations not listed)"), std::string::npos) << report_;
  // Twenty listed violations and the line that counts the other 197 - 20 = 177.
  EXPECT_EQ(std::count(report_.begin(), report_.end(), '\n'), 21);
}

TEST_F(IntegrityCheckTest, SmallReportBuffersAreNeverOverrun) {
  FileBlockImage img = baseImage();
  // Two separate violations, a RecRef past the data file and a wrong freeCount, make the report
  // longer than the small sizes tried below.
  put32(img.index, img.entry(1, img.pagesAt(1, 0)[0], 0), 777);
  put32(img.data, 4, 9);
  img.write("FB");
  ASSERT_EQ(check(), KW_ERR_CONSISTENCY);
  const std::string full = report_;
  ASSERT_GT(full.size(), 40u);
  // The sizes around full.size() are the edge: at full.size() the last character gives way to the
  // terminator, at full.size() + 1 the text just fits, and one more leaves a byte over. Size 1 has
  // room for the terminator alone.
  for (const size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{40}, full.size(),
                            full.size() + 1, full.size() + 2}) {
    SCOPED_TRACE(size);
    // Exactly `size` bytes on the heap, so that a write past them is caught
    // by the address sanitizer.
    std::unique_ptr<char[]> buffer(new char[size]);
    std::memset(buffer.get(), 'q', size);
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "FB", buffer.get(), static_cast<int32_t>(size)),
              KW_ERR_CONSISTENCY);
    const size_t length = strnlen(buffer.get(), size);
    ASSERT_LT(length, size) << "not terminated";
    EXPECT_EQ(std::string(buffer.get(), length), full.substr(0, std::min(full.size(), size - 1)));
  }
  char untouched = 'q';
  // With size 0 there is no room even for a terminator, so the byte has to stay as it was; the
  // code is returned all the same.
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "FB", &untouched, 0), KW_ERR_CONSISTENCY);
  EXPECT_EQ(untouched, 'q');
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "FB", nullptr, 0), KW_ERR_CONSISTENCY);
}

TEST_F(IntegrityCheckTest, RefusedMemoryIsReportedAndNothingLeaks) {
  // Large enough for several bitmap blocks would need huge files; a key of
  // length 128 with 3000 entries needs eight page buffers and one block.
  withKey(128, 62, false, 3000, true).write("FB");
  const long before = AllocationCounter::outstanding();
  int32_t code = 0;
  // The first function arms the refusal of allocation n, the second runs the check and tells
  // whether a refusal happened, and the third judges that run. A run without a refusal has to
  // succeed, and one with a refusal has to give KW_ERR_NO_MEMORY; either way the count of
  // outstanding allocations has to be back at its starting value.
  forEachFault(
      [](int n) {
        AllocationCounter::reset();
        AllocationCounter::failAt(n);
      },
      [&] {
        code = check();
        const bool refused = AllocationCounter::refusedAny();
        // Turns the refusal off before returning, so that it cannot strike an allocation made
        // outside the check.
        AllocationCounter::failAt(0);
        return refused;
      },
      [&](int n, bool refused) {
        EXPECT_EQ(AllocationCounter::outstanding(), before);
        if (!refused) {
          EXPECT_EQ(code, 0) << report_;
          EXPECT_GT(n, 8) << "the check allocates its page buffers and bitmap";
          return;
        }
        EXPECT_EQ(code, KW_ERR_NO_MEMORY) << report_;
        // Bounds the loop, should the check keep meeting a refusal however large n grows.
        ASSERT_LT(n, 100);
      });
}

TEST_F(IntegrityCheckTest, TheCheckNeedsAnInitialisedRecord) {
  baseImage().write("FB");
  // The files are sound, so the code below comes from the state of the process data and not from
  // the fileblock.
  ASSERT_EQ(KWEXITISAM(pd_), 0);
  char report[64];
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "FB", report, sizeof report), KW_ERR_NOT_INITIALISED);
  EXPECT_EQ(KWXCHECKFILEBLOCK(nullptr, "FB", report, sizeof report), KW_ERR_BAD_PROCESS_DATA);
}

}  // namespace
}  // namespace tormeld::test

namespace tormeld::test {
namespace {

TEST_F(IntegrityCheckTest, TheSummaryDescribesEveryKey) {
  const FileBlockImage img = baseImage();
  img.write("FB");
  maint::CheckSummary summary;
  // No buffer for the text: the verdict is read from errorCode and the figures from summary.
  maint::CheckReport report(nullptr, 0);
  maint::checkFileBlock(pd_, "FB", &report, &summary);
  const int32_t code = pd_->errorCode;  // a packed field: copied, not bound
  ASSERT_EQ(code, 0);
  EXPECT_EQ(summary.recordSize, 32);
  EXPECT_EQ(summary.lastNumber, 200);
  EXPECT_EQ(summary.freeCount, 3);
  EXPECT_EQ(summary.numberOfKeys, 2);
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    const ImageKey& key = img.keys[static_cast<size_t>(k - 1)];
    // summary.keys is indexed by the key number itself, from 1, while the image's keys start at 0.
    const maint::KeySummary& s = summary.keys[k];
    EXPECT_TRUE(s.checked);
    EXPECT_EQ(s.keyLength, key.keyLength);
    EXPECT_EQ(s.pageCapacity, key.capacity);
    EXPECT_EQ(s.allowDuplicates, key.duplicates);
    EXPECT_EQ(s.entries, 197);
    EXPECT_EQ(s.height, key.height);
    EXPECT_EQ(s.treePages, static_cast<int32_t>(key.pages.size()));
    EXPECT_EQ(s.freePages, key.extraFreePages);
  }
}

}  // namespace
}  // namespace tormeld::test

namespace tormeld::test {
namespace {

// Random bytes of the files overwritten, many times: the check must end
// with a verdict every time (never crash, loop or read outside its
// buffers; the sanitizer build watches the last). Damage can be harmless
// (filler bytes), so both verdicts are allowed, but it must find most.
TEST_F(IntegrityCheckTest, RandomDamageAlwaysEndsInAVerdict) {
  const unsigned seed = 20240611;
  std::printf("seed %u\n", seed);
  // The fixed seed repeats the same damage on each run, so a round number in a failure message is
  // enough to find the case again.
  std::mt19937 random(seed);
  const FileBlockImage base = baseImage();
  int found = 0;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    FileBlockImage img = base;
    // One round in four damages the data file, the others the index file, where most of the
    // structure lies.
    std::vector<uint8_t>& file = round % 4 == 0 ? img.data : img.index;
    const int bytes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < bytes; ++i) {
      // Mostly the headers and the page starts, where damage matters.
      const size_t at =
          random() % 2 == 0 ? random() % std::min<size_t>(file.size(), 64) : random() % file.size();
      file[at] = static_cast<uint8_t>(random());
    }
    // Cuts off between 0 and size - 1 bytes, so at least one byte of the file remains.
    if (round % 7 == 0) file.resize(file.size() - random() % file.size());
    img.write("FB");
    const int32_t code = check();
    // Other codes fail the test: both files are there and can be opened, so whatever their bytes
    // hold has to end as consistent or as a violation.
    ASSERT_TRUE(code == 0 || code == KW_ERR_CONSISTENCY) << "round " << round << ": " << code;
    if (code == KW_ERR_CONSISTENCY) {
      ++found;
      EXPECT_FALSE(report_.empty());
    }
  }
  EXPECT_GT(found, kRounds / 2);
}

}  // namespace
}  // namespace tormeld::test
