// tormeld.hpp against a model: random additions, rewrites and deletions of
// records with their entries in a key with duplicates and a unique key,
// finds of present and missing keys, and walks with range-for in both
// directions and from a key, each checked against a std::multimap and a
// std::map (fixed seed, printed). Around it: errors as exceptions with the
// code and the library's message and as codes of the "try" forms, the
// fileblock closing itself, and the record size checked before a call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/test_dir.h"
#include "tormeld.hpp"

namespace tormeld::test {
namespace {

struct Record {
  uint8_t reserved[4];
  char city[12];
  char number[9];
  int32_t payload;
};

// Records go in as objects of their type or as spans of bytes, never as a
// pointer or a span object taken for the record itself.
static_assert(tormeld::RecordObject<Record>);
static_assert(!tormeld::RecordObject<std::span<std::byte>>);
static_assert(!tormeld::RecordObject<const Record*>);

constexpr int16_t kCityKey = 1;    // 11 bytes, duplicates
constexpr int16_t kNumberKey = 2;  // 8 bytes, unique
const KeyDefinition kKeys[] = {{11, 1}, {8, 0}};

class CxxInterfaceTest : public DirTest {
 protected:
  tormeld::Isam isam_{{.netMode = KW_NET_NONE, .pageBuffers = 8}};
};

Record makeRecord(const std::string& city, const std::string& number, int32_t payload) {
  Record r{};
  std::memcpy(r.city, city.data(), city.size());
  std::memcpy(r.number, number.data(), number.size());
  r.payload = payload;
  return r;
}

// The model: city -> refs (in the index's order: city, then RecRef), number
// -> ref, ref -> record.
struct Model {
  std::multimap<std::pair<std::string, int32_t>, int> cities;
  std::map<std::string, int32_t> numbers;
  std::map<int32_t, Record> records;

  std::vector<Entry> cityEntries() const {
    std::vector<Entry> entries;
    for (const auto& [key, unused] : cities) entries.push_back({key.second, key.first});
    return entries;
  }
};

// The unique key of the n-th record: 8 digits.
std::string numberOf(int n) {
  std::string text = std::to_string(n % 100000000);
  return std::string(8 - text.size(), '0') + text;
}

std::vector<Entry> walk(tormeld::KeyRange range) {
  std::vector<Entry> entries;
  for (const Entry& e : range) entries.push_back(e);
  return entries;
}

TEST_F(CxxInterfaceTest, RandomOperationsAgreeWithAModel) {
  const uint32_t seed = 0x68707021u;
  std::cout << "[ seed     ] " << seed << "\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);
  const char* cities[] = {"Aarhus", "Bergen", "Oulu", "Tromso", "Turku", "Uppsala"};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };

  isam_.create("MODEL", sizeof(Record), kKeys);
  tormeld::OpenFileBlock fb = isam_.open("MODEL");
  ASSERT_EQ(fb.recordSize(), static_cast<int32_t>(sizeof(Record)));
  ASSERT_EQ(fb.numberOfKeys(), 2);
  Model model;
  int32_t counter = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int op = pick(10);
    if (op < 4 || model.records.empty()) {  // add a record and its entries
      const std::string city = cities[pick(6)];
      const std::string number = numberOf(counter++);
      const Record r = makeRecord(city, number, static_cast<int32_t>(rng()));
      const RecRef ref = fb.add(r);
      fb.addKey(kCityKey, ref, city);
      fb.addKey(kNumberKey, ref, number);
      model.cities.insert({{city, ref}, 0});
      model.numbers[number] = ref;
      model.records[ref] = r;
      // The unique key refuses a second entry, as a code and as an error.
      EXPECT_EQ(fb.tryAddKey(kNumberKey, ref + 1, number), KW_ERR_DUPLICATE_KEY);
    } else if (op < 6) {  // delete a record and its entries
      auto it = model.records.begin();
      std::advance(it, pick(static_cast<int>(model.records.size())));
      const auto [ref, r] = *it;
      const std::string city(r.city, strnlen(r.city, sizeof r.city));
      const std::string number(r.number, 8);
      fb.deleteKey(kCityKey, ref, city);
      fb.deleteKey(kNumberKey, ref, number);
      fb.remove(ref);
      model.cities.erase(model.cities.find({city, ref}));
      model.numbers.erase(number);
      model.records.erase(it);
      EXPECT_EQ(fb.tryDeleteKey(kNumberKey, ref, number), KW_ERR_DELETE_KEY_NOT_FOUND);
    } else if (op < 7) {  // rewrite a record's payload
      auto it = model.records.begin();
      std::advance(it, pick(static_cast<int>(model.records.size())));
      it->second.payload = static_cast<int32_t>(rng());
      fb.put(it->first, it->second);
    } else if (op < 9) {  // find present and missing numbers, read records
      const std::string number = numberOf(pick(counter + 5));
      Entry found;
      const int32_t code = fb.tryFind(kNumberKey, number, found);
      const auto expected = model.numbers.find(number);
      if (expected == model.numbers.end()) {
        EXPECT_EQ(code, KW_ERR_KEY_NOT_FOUND);
        EXPECT_EQ(found, Entry{});
      } else {
        ASSERT_EQ(code, 0);
        EXPECT_EQ(found, (Entry{expected->second, number}));
        Record r{};
        fb.get(found.ref, r);
        EXPECT_EQ(std::memcmp(&r, &model.records.at(found.ref), sizeof r), 0);
        EXPECT_TRUE(fb.keyExists(kNumberKey, number));
      }
    } else {  // walk the cities from one of them
      const std::string from = cities[pick(6)];
      std::vector<Entry> expected;
      for (auto it = model.cities.lower_bound({from, INT32_MIN}); it != model.cities.end(); ++it) {
        expected.push_back({it->first.second, it->first.first});
      }
      EXPECT_EQ(walk(fb.entriesFrom(kCityKey, from)), expected);
    }
    if (step % 250 == 249) {
      const std::vector<Entry> forward = model.cityEntries();
      EXPECT_EQ(walk(fb.entries(kCityKey)), forward);
      EXPECT_EQ(walk(fb.entriesBackward(kCityKey)),
                std::vector<Entry>(forward.rbegin(), forward.rend()));
      std::vector<Entry> numbers;
      for (const auto& [number, ref] : model.numbers) numbers.push_back({ref, number});
      EXPECT_EQ(walk(fb.entries(kNumberKey)), numbers);
      EXPECT_EQ(fb.usedRecords(), static_cast<int32_t>(model.records.size()));
      EXPECT_EQ(fb.usedKeys(kCityKey), static_cast<int32_t>(model.cities.size()));
      // Reopened, the fileblock holds the same.
      fb.close();
      EXPECT_FALSE(fb.isOpen());
      fb = isam_.open("MODEL");
      EXPECT_EQ(walk(fb.entries(kCityKey)), forward);
    }
  }
}

TEST_F(CxxInterfaceTest, ErrorsAreExceptionsWithTheCodeAndMessageOrCodes) {
  isam_.create("ERRORS", sizeof(Record), kKeys);
  tormeld::OpenFileBlock fb = isam_.open("ERRORS");
  try {
    fb.find(kNumberKey, "00000000");
    FAIL() << "no exception";
  } catch (const tormeld::Error& e) {
    EXPECT_EQ(e.code(), KW_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(e.libraryMessage(), KWISAMERRORMESSAGE(isam_.processData(), KW_ERR_KEY_NOT_FOUND));
    EXPECT_EQ(std::string(e.what()), e.libraryMessage() + " (error 10200)");
    EXPECT_EQ(e.errorClass(), 1);
  }
  // Every failing call reports the library's code; the record size is
  // checked before the library sees the record.
  struct Case {
    const char* what;
    int32_t code;
    int32_t expected;
  };
  RecRef ref = 99;
  uint8_t shortRecord[sizeof(Record) - 1] = {};
  std::vector<std::byte> buffer(sizeof(Record));
  const Case cases[] = {
      {"a key number out of range", fb.tryAddKey(3, 1, "x"), KW_ERR_BAD_KEY_NUMBER},
      {"a record one byte short", fb.tryAdd(std::as_bytes(std::span(shortRecord)), ref),
       KW_ERR_BAD_RECORD_SIZE},
      {"a record beyond the file", fb.tryGet(5, buffer), KW_ERR_READ},
      {"deleting a missing entry", fb.tryDeleteKey(kCityKey, 1, "Oulu"),
       KW_ERR_DELETE_KEY_NOT_FOUND},
      {"a name longer than any", isam_.tryCreate(std::string(KW_MAX_NAME + 1, 'a'), 30),
       KW_ERR_BAD_PATH},
      {"a missing fileblock",
       [&] {
         tormeld::OpenFileBlock other;
         return isam_.tryOpen("MISSING", other);
       }(),
       KW_ERR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
  EXPECT_EQ(ref, 0) << "the failed addition's RecRef";
  EXPECT_EQ(fb.usedRecords(), 0) << "the short record reached the library";
  EXPECT_THROW(isam_.open("MISSING"), tormeld::Error);
  // As an exception too.
  EXPECT_THROW(fb.add(std::as_bytes(std::span(shortRecord))), tormeld::Error);
}

TEST_F(CxxInterfaceTest, TheFileBlockClosesItselfAndMovesItsOwnership) {
  isam_.create("OWN", sizeof(Record), kKeys);
  FileBlock* handle = nullptr;
  {
    tormeld::OpenFileBlock fb = isam_.open("OWN");
    fb.addKey(kNumberKey, fb.add(makeRecord("Oulu", "00000001", 1)), "00000001");
    handle = fb.handle();
    tormeld::OpenFileBlock moved = std::move(fb);
    EXPECT_FALSE(fb.isOpen());
    EXPECT_EQ(moved.handle(), handle);
    uint8_t open = 0;
    ASSERT_EQ(KWFILEBLOCKISOPEN(isam_.processData(), handle, &open), 0);
    EXPECT_EQ(open, 1);
  }
  uint8_t open = 1;
  ASSERT_EQ(KWFILEBLOCKISOPEN(isam_.processData(), handle, &open), 0);
  EXPECT_EQ(open, 0) << "the fileblock stayed open";
  // What it wrote is on disk and the fileblock is consistent.
  char report[512] = "";
  EXPECT_EQ(KWXCHECKFILEBLOCK(isam_.processData(), "OWN", report, sizeof report), 0) << report;
  tormeld::OpenFileBlock again = isam_.open("OWN", {.readOnly = true});
  EXPECT_EQ(again.find(kNumberKey, "00000001").ref, 1);
  const Record record = makeRecord("Turku", "00000002", 2);
  RecRef ref = 5;
  EXPECT_EQ(again.tryAdd(std::as_bytes(std::span(&record, 1)), ref), KW_ERR_READ_ONLY);
  EXPECT_EQ(ref, 0);
}

TEST(CxxIsamTest, AFailedStartIsAnErrorOrAStatus) {
  TempDir dir;
  tormeld::Isam quiet(std::nothrow, {.netMode = 9, .pageBuffers = 8});
  EXPECT_EQ(quiet.status(), KW_ERR_NET_INIT);
  EXPECT_THROW(tormeld::Isam({.netMode = 9, .pageBuffers = 8}), tormeld::Error);
  tormeld::Isam ready(std::nothrow);
  EXPECT_EQ(ready.status(), 0);
  ASSERT_NE(ready.processData(), nullptr);
  EXPECT_EQ(ready.processData()->initialised, 1);
  tormeld::Isam moved = std::move(ready);
  EXPECT_EQ(ready.processData(), nullptr);
  EXPECT_EQ(moved.message(KW_ERR_FILE_NOT_FOUND), "Datei nicht gefunden");
}

}  // namespace
}  // namespace tormeld::test
