// Searches and steps over a key: the codes at the ends, the order of key
// forms and duplicates, the next and previous different key, key-form
// conversions, the argument errors, and stepping while the tree changes
// between the steps (the position is then found again from the caller's key
// and RecRef).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "index/index_support.h"

namespace tormeld::test {
namespace {

// A call's code and, on success, what it handed back.
struct Result {
  int32_t code;
  std::string key;
  int32_t ref;
  bool operator==(const Result&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Result& r) {
  os << "{" << r.code << ", \"";
  for (unsigned char ch : r.key) {
    if (ch >= 32 && ch < 127) {
      os << ch;
    } else {
      os << "\\x" << std::hex << static_cast<int>(ch) << std::dec;
    }
  }
  return os << "\", " << r.ref << "}";
}
Result ok(std::string key, int32_t ref) { return {0, std::move(key), ref}; }
Result fails(int32_t code) { return {code, "", 0}; }

using Step = int32_t (*)(ProcessData*, FileBlock*, int16_t, int32_t*, char*);

class NavigationTest : public IndexTest {
 public:
  // One key of length L (key 1) and a second key of length 4; the key forms
  // are set before the fileblock opens.
  void open(int keyLength, bool duplicates, bool callerZero = true, bool indexZero = true,
            uint16_t buffers = 16) {
    pd_->zeroTermKeys = callerZero ? 1 : 0;
    pd_->zeroTermIndexKeys = indexZero ? 1 : 0;
    setUpFileBlock({KeyDefinition{static_cast<uint8_t>(keyLength), static_cast<uint8_t>(duplicates)},
                    KeyDefinition{4, 0}},
                   buffers);
  }
  void addAll(const std::vector<std::pair<std::string, int32_t>>& entries) {
    for (const auto& [k, r] : entries) ASSERT_EQ(add(1, k, r), 0) << k << "/" << r;
  }
  Result call(Step f, const std::string& key = "", int32_t ref = 0) {
    buf_ = callerKey(key, zeroTerm());
    ref_ = ref;
    return again(f);
  }
  // The same call with whatever the buffer and RecRef hold now.
  Result again(Step f) { return outcome(f(pd_, fb_, 1, &ref_, buf_.data())); }
  Result findKeyAndRef(const std::string& key, int32_t ref, int16_t direction) {
    buf_ = callerKey(key, zeroTerm());
    ref_ = ref;
    return outcome(KWFINDKEYANDREF(pd_, fb_, 1, &ref_, buf_.data(), direction));
  }
  Result outcome(int32_t code) {
    EXPECT_EQ(code, int32_t{pd_->errorCode});  // a copy: the field is packed
    if (code != 0) return fails(code);
    return ok(keyText(buf_.data(), zeroTerm()), ref_);
  }
  bool exists(const std::string& key, int32_t ref) {
    KeyBuf b = callerKey(key, zeroTerm());
    uint8_t e = 2;
    EXPECT_EQ(KWKEYEXISTS(pd_, fb_, 1, ref, b.data(), &e), 0);
    return e == 1;
  }
  bool current() {
    uint8_t c = 2;
    EXPECT_EQ(KWISAMGETSEQUENTIALOK(pd_, fb_, 1, &c), 0);
    return c == 1;
  }
  // Every entry from the first on, by KWNEXTKEY.
  std::vector<Result> walk() {
    std::vector<Result> out;
    EXPECT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
    for (Result r = call(KWNEXTKEY); r.code == 0; r = again(KWNEXTKEY)) out.push_back(r);
    return out;
  }

  KeyBuf buf_;
  int32_t ref_ = 0;
};

// ---- the empty index ------------------------------------------------------

struct EmptyCase {
  const char* name;
  std::function<Result(NavigationTest&)> run;
  int32_t code;
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class EmptyIndexTest : public NavigationTest, public ::testing::WithParamInterface<EmptyCase> {};

const EmptyCase kEmptyCases[] = {
    {"FindKey", [](NavigationTest& t) { return t.call(KWFINDKEY, "A"); }, KW_ERR_KEY_NOT_FOUND},
    {"SearchKey", [](NavigationTest& t) { return t.call(KWSEARCHKEY, "A"); },
     KW_ERR_NO_KEY_AT_OR_AFTER},
    {"NextKey", [](NavigationTest& t) { return t.call(KWNEXTKEY); }, KW_ERR_NO_NEXT_KEY},
    {"PrevKey", [](NavigationTest& t) { return t.call(KWPREVKEY); }, KW_ERR_NO_PREV_KEY},
    {"NextDiffKey", [](NavigationTest& t) { return t.call(KWNEXTDIFFKEY, "A"); },
     KW_ERR_NO_NEXT_DIFF_KEY},
    {"PrevDiffKey", [](NavigationTest& t) { return t.call(KWPREVDIFFKEY, "A"); },
     KW_ERR_NO_PREV_DIFF_KEY},
    {"FindKeyAndRefForward", [](NavigationTest& t) { return t.findKeyAndRef("A", 1, 1); },
     KW_ERR_NO_NEXT_KEY},
    {"FindKeyAndRefExact", [](NavigationTest& t) { return t.findKeyAndRef("A", 1, 0); },
     KW_ERR_KEY_AND_REF_NOT_FOUND},
    {"FindKeyAndRefBackward", [](NavigationTest& t) { return t.findKeyAndRef("A", 1, -1); },
     KW_ERR_NO_PREV_KEY},
    // Nothing above and nothing at all: the step back fails too.
    {"SearchKeyAndRef", [](NavigationTest& t) { return t.call(KWSEARCHKEYANDREF, "A", 1); },
     KW_ERR_NO_PREV_KEY},
};

TEST_P(EmptyIndexTest, ReportsTheOperationsCode) {
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates ? "duplicates" : "unique");
    if (duplicates) restart();
    open(2, duplicates);
    EXPECT_EQ(GetParam().run(*this), fails(GetParam().code));
    // The failure leaves no position: the key is current and the next step
    // starts at the first entry.
    EXPECT_TRUE(current());
    ASSERT_EQ(add(1, "B", 2), 0);
    EXPECT_EQ(call(KWNEXTKEY), ok("B", 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyIndexTest, ::testing::ValuesIn(kEmptyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the next and previous different key ----------------------------------

struct DiffCase {
  const char* name;
  std::vector<std::string> keys;  // entries (RecRefs 1, 2, ...)
  Step step;
  std::string from;
  Result expected;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class DiffKeyTest : public NavigationTest, public ::testing::WithParamInterface<DiffCase> {};

const std::string kFF = "\xff";

const DiffCase kDiffCases[] = {
    // A shorter key gets the byte 1 appended: "A\1" finds AB.
    {"AppendsByteOne", {"A", "AB", "B"}, KWNEXTDIFFKEY, "A", ok("AB", 2)},
    // A full-length key has its last character raised: AC finds B.
    {"RaisesLastCharacter", {"A", "AB", "B"}, KWNEXTDIFFKEY, "AB", ok("B", 3)},
    {"NothingAboveTheLast", {"A", "AB", "B"}, KWNEXTDIFFKEY, "B", fails(KW_ERR_NO_NEXT_DIFF_KEY)},
    {"CarryAboveEveryEntry", {"A", "AB", "B"}, KWNEXTDIFFKEY, "B" + kFF,
     fails(KW_ERR_NO_NEXT_DIFF_KEY)},
    // B and 255: the 255 carries into B. The smallest key above every key
    // equal to "B\xff" is "C" itself, so an entry C is found (a search for
    // "C\1" would pass over it).
    {"CarryFindsTheShorterKey", {"A", "B" + kFF, "C", "C\x01", "D"}, KWNEXTDIFFKEY, "B" + kFF,
     ok("C", 3)},
    {"CarryRunsOutOfTheFront", {"A", "B"}, KWNEXTDIFFKEY, kFF + kFF, fails(KW_ERR_NO_NEXT_DIFF_KEY)},
    {"FromBelowEveryEntry", {"B", "C"}, KWNEXTDIFFKEY, "A", ok("B", 1)},
    {"PrevDiffOfTheMiddle", {"A", "AB", "B"}, KWPREVDIFFKEY, "AB", ok("A", 1)},
    {"PrevDiffOfTheLast", {"A", "AB", "B"}, KWPREVDIFFKEY, "B", ok("AB", 2)},
    {"PrevDiffOfAMissingKey", {"A", "AB", "B"}, KWPREVDIFFKEY, "AA", ok("A", 1)},
    {"PrevDiffAboveEveryEntry", {"A", "AB", "B"}, KWPREVDIFFKEY, "Z", ok("B", 3)},
    {"PrevDiffOfTheFirst", {"A", "AB", "B"}, KWPREVDIFFKEY, "A", fails(KW_ERR_NO_PREV_DIFF_KEY)},
};

TEST_P(DiffKeyTest, FindsTheNeighbourKey) {
  const DiffCase& c = GetParam();
  open(2, false);
  int32_t ref = 1;
  for (const std::string& k : c.keys) ASSERT_EQ(add(1, k, ref++), 0) << k;
  EXPECT_EQ(call(c.step, c.from), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiffKeyTest, ::testing::ValuesIn(kDiffCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NavigationTest, DiffKeysSkipEveryDuplicate) {
  open(2, true);
  addAll({{"A", 5}, {"B", 7}, {"B", 3}, {"B", 9}, {"C", 1}, {"C", 2}});
  EXPECT_EQ(call(KWNEXTDIFFKEY, "A", 5), ok("B", 3));
  EXPECT_EQ(call(KWNEXTDIFFKEY, "B", 3), ok("C", 1));
  EXPECT_EQ(call(KWPREVDIFFKEY, "C", 2), ok("B", 9));
  EXPECT_EQ(call(KWPREVDIFFKEY, "B", 7), ok("A", 5));
  // A failed carry clears the position: the next step starts at the first.
  EXPECT_EQ(call(KWNEXTDIFFKEY, kFF + kFF), fails(KW_ERR_NO_NEXT_DIFF_KEY));
  EXPECT_EQ(again(KWNEXTKEY), ok("A", 5));
}

// In mixed key forms the next different key is formed so that it stays
// above the caller's key after the conversion.
TEST_F(NavigationTest, DiffKeysInMixedForms) {
  for (bool callerZero : {true, false}) {
    SCOPED_TRACE(callerZero ? "caller zero-terminated" : "caller length-prefixed");
    if (!callerZero) restart();
    open(2, false, callerZero, !callerZero);
    addAll({{"A", 1}, {"AB", 2}, {"B", 3}});
    EXPECT_EQ(call(KWNEXTDIFFKEY, "A"), ok("AB", 2));
    EXPECT_EQ(call(KWNEXTDIFFKEY, "AB"), ok("B", 3));
    EXPECT_EQ(call(KWPREVDIFFKEY, "AB"), ok("A", 1));
  }
}

// ---- duplicates ----------------------------------------------------------

TEST_F(NavigationTest, DuplicatesLieInRecRefOrder) {
  open(2, true);
  addAll({{"W", 1}, {"X", 7}, {"X", 3}, {"X", 9}, {"Y", 2}});
  EXPECT_EQ(call(KWFINDKEY, "X"), ok("X", 3));
  EXPECT_EQ(again(KWNEXTKEY), ok("X", 7));
  EXPECT_EQ(again(KWNEXTKEY), ok("X", 9));
  EXPECT_EQ(again(KWNEXTKEY), ok("Y", 2));
  EXPECT_EQ(findKeyAndRef("X", 5, 1), ok("X", 7));
  EXPECT_EQ(findKeyAndRef("X", 5, -1), ok("X", 3));
  EXPECT_EQ(findKeyAndRef("X", 5, 0), fails(KW_ERR_KEY_AND_REF_NOT_FOUND));
  EXPECT_EQ(findKeyAndRef("X", 9, 0), ok("X", 9));
  EXPECT_EQ(findKeyAndRef("X", 10, 1), ok("Y", 2));
  EXPECT_EQ(findKeyAndRef("X", 1, -1), ok("W", 1));
  EXPECT_EQ(call(KWSEARCHKEY, "X", 8), ok("X", 3));
  EXPECT_EQ(call(KWSEARCHKEYANDREF, "X", 8), ok("X", 9));
  // KWFINDKEY of a missing key between entries, and its buffer.
  EXPECT_EQ(call(KWFINDKEY, "XA"), fails(KW_ERR_KEY_NOT_FOUND));
  EXPECT_EQ(ref_, 0);
  // With RecRef 0 any entry of the key counts; otherwise the exact one.
  EXPECT_TRUE(exists("X", 0));
  EXPECT_TRUE(exists("X", 7));
  EXPECT_FALSE(exists("X", 5));
  EXPECT_FALSE(exists("Z", 0));
}

TEST_F(NavigationTest, FindKeyLeavesTheBufferAndHandsBackTheFirstRecRef) {
  open(3, true);
  addAll({{"AB", 4}, {"AB", 2}});
  buf_ = callerKey("AB", true);
  buf_.bytes[3] = 'q';  // a byte behind the terminator that must stay
  ref_ = 77;
  EXPECT_EQ(KWFINDKEY(pd_, fb_, 1, &ref_, buf_.data()), 0);
  EXPECT_EQ(ref_, 2);
  EXPECT_EQ(buf_.bytes[3], 'q');
}

// ---- the ends of the index -----------------------------------------------

TEST_F(NavigationTest, SearchKeyAndRefAboveEveryEntryGivesTheLast) {
  open(2, false);
  addAll({{"A", 1}, {"C", 2}, {"E", 3}});
  EXPECT_EQ(call(KWSEARCHKEYANDREF, "Z", 9), ok("E", 3));
  EXPECT_EQ(call(KWSEARCHKEYANDREF, "D", 9), ok("E", 3));
  EXPECT_EQ(call(KWSEARCHKEYANDREF, "C", 9), ok("C", 2));
  EXPECT_EQ(call(KWSEARCHKEY, "Z"), fails(KW_ERR_NO_KEY_AT_OR_AFTER));
  EXPECT_EQ(call(KWSEARCHKEY, "B"), ok("C", 2));
  EXPECT_EQ(call(KWFINDKEY, "B"), fails(KW_ERR_KEY_NOT_FOUND));
}

TEST_F(NavigationTest, StepsWrapAroundAfterEachEnd) {
  open(2, false);
  addAll({{"A", 1}, {"B", 2}, {"C", 3}});
  EXPECT_EQ(call(KWFINDKEY, "C"), ok("C", 3));
  EXPECT_EQ(again(KWNEXTKEY), fails(KW_ERR_NO_NEXT_KEY));
  EXPECT_EQ(again(KWNEXTKEY), ok("A", 1));
  EXPECT_EQ(again(KWPREVKEY), fails(KW_ERR_NO_PREV_KEY));
  EXPECT_EQ(again(KWPREVKEY), ok("C", 3));
  EXPECT_EQ(again(KWPREVKEY), ok("B", 2));
  EXPECT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
  EXPECT_EQ(again(KWPREVKEY), ok("C", 3));
}

// A search that finds nothing leaves the position on the greatest entry
// below the sought key.
TEST_F(NavigationTest, FailedSearchLeavesThePositionBetweenEntries) {
  open(2, false);
  addAll({{"A", 1}, {"C", 2}, {"E", 3}});
  EXPECT_EQ(call(KWFINDKEY, "D"), fails(KW_ERR_KEY_NOT_FOUND));
  EXPECT_EQ(again(KWNEXTKEY), ok("E", 3));
  EXPECT_EQ(findKeyAndRef("B", 1, 0), fails(KW_ERR_KEY_AND_REF_NOT_FOUND));
  EXPECT_EQ(again(KWNEXTKEY), ok("C", 2));
}

// ---- length-prefixed index keys --------------------------------------------

TEST_F(NavigationTest, LengthPrefixedKeysOrderByBytesThenLength) {
  open(3, false, false, false);
  const std::string ab0("AB\0", 3), a0b("A\0B", 3), a0c("A\0C", 3), empty;
  addAll({{ab0, 1}, {"AB", 2}, {a0c, 3}, {a0b, 4}, {"A", 5}, {empty, 6}});
  const std::vector<Result> expected = {ok(empty, 6), ok("A", 5), ok(a0b, 4),
                                        ok(a0c, 3),   ok("AB", 2), ok(ab0, 1)};
  EXPECT_EQ(walk(), expected);
  EXPECT_EQ(call(KWFINDKEY, "AB"), ok("AB", 2));
  EXPECT_EQ(call(KWFINDKEY, ab0), ok(ab0, 1));
  EXPECT_EQ(call(KWFINDKEY, std::string("A\0", 2)), fails(KW_ERR_KEY_NOT_FOUND));
  EXPECT_EQ(call(KWSEARCHKEY, std::string("A\0", 2)), ok(a0b, 4));
  EXPECT_EQ(add(1, a0b, 9), KW_ERR_DUPLICATE_KEY);
  // The next different key of a key with zero bytes: one more byte.
  EXPECT_EQ(call(KWNEXTDIFFKEY, a0b), ok(a0c, 3));
  EXPECT_EQ(call(KWNEXTDIFFKEY, "A"), ok(a0b, 4));
}

// ---- key forms -------------------------------------------------------------

struct FormCase {
  const char* name;
  bool callerZero, indexZero;
  std::string sought;  // passed to the searches, in the caller's form
  Result expected;     // KWFINDKEY and KWFINDKEYANDREF (direction 0)
  Result searched;     // KWSEARCHKEY
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class KeyFormTest : public NavigationTest, public ::testing::WithParamInterface<FormCase> {};

const FormCase kFormCases[] = {
    {"ZeroToZero", true, true, "ABC", ok("ABC", 1), ok("ABC", 1)},
    {"ZeroToPrefixed", true, false, "ABC", ok("ABC", 1), ok("ABC", 1)},
    {"PrefixedToZero", false, true, "ABC", ok("ABC", 1), ok("ABC", 1)},
    {"PrefixedToPrefixed", false, false, "ABC", ok("ABC", 1), ok("ABC", 1)},
    // A converted key is cut to the key length, and the buffer receives
    // the key found; a key in the index's own form passes unchanged, and
    // the longer key is another key.
    {"LongZeroKeyIsCutForPrefixedIndex", true, false, "ABCD", ok("ABC", 1), ok("ABC", 1)},
    {"LongPrefixedKeyIsCutForZeroIndex", false, true, "ABCD", ok("ABC", 1), ok("ABC", 1)},
    {"LongZeroKeyIsNotCutInTheSameForm", true, true, "ABCD", fails(KW_ERR_KEY_NOT_FOUND),
     ok("B", 3)},
    {"LongPrefixedKeyIsNotCutInTheSameForm", false, false, "ABCD", fails(KW_ERR_KEY_NOT_FOUND),
     ok("B", 3)},
};

TEST_P(KeyFormTest, KeysAreConvertedBetweenForms) {
  const FormCase& c = GetParam();
  open(3, false, c.callerZero, c.indexZero);
  ASSERT_EQ(add(1, "ABC", 1), 0);
  ASSERT_EQ(add(1, "AB", 2), 0);
  ASSERT_EQ(add(1, "B", 3), 0);
  Result r = call(KWFINDKEY, c.sought);
  // KWFINDKEY leaves the buffer: read the key back by a step instead.
  if (r.code == 0) {
    EXPECT_EQ(call(KWFINDKEY, c.sought).ref, c.expected.ref);
    EXPECT_EQ(again(KWPREVKEY), ok("AB", 2));
    r = again(KWNEXTKEY);
  }
  EXPECT_EQ(r, c.expected);
  EXPECT_EQ(call(KWSEARCHKEY, c.sought), c.searched);
  const Result exact = findKeyAndRef(c.sought, 1, 0);
  if (c.expected.code == 0) {
    EXPECT_EQ(exact, c.expected);
  } else {
    EXPECT_EQ(exact, fails(KW_ERR_KEY_AND_REF_NOT_FOUND));
  }
  // The index holds the keys in its own form.
  const IndexImage image = onDisk();
  std::vector<std::pair<std::string, int32_t>> stored = {{"AB", 2}, {"ABC", 1}, {"B", 3}};
  EXPECT_EQ(image.key(1).inOrder(), stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFormTest, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- argument errors -------------------------------------------------------

struct LengthCase {
  const char* name;
  bool callerZero, indexZero;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class KeyLengthTest : public NavigationTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(KeyLengthTest, OneCharacterTooLongIsRefused) {
  open(5, false, GetParam().callerZero, GetParam().indexZero);
  EXPECT_EQ(add(1, "ABCDEF", 1), KW_ERR_KEY_TOO_LONG);
  EXPECT_EQ(usedKeys(1), 0);
  EXPECT_EQ(add(1, "ABCDE", 1), 0);
  EXPECT_EQ(add(1, "", 2), 0);
  EXPECT_EQ(usedKeys(1), 2);
  const std::vector<Result> expected = {ok("", 2), ok("ABCDE", 1)};
  EXPECT_EQ(walk(), expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, KeyLengthTest,
                         ::testing::Values(LengthCase{"ZeroZero", true, true},
                                           LengthCase{"ZeroPrefixed", true, false},
                                           LengthCase{"PrefixedZero", false, true},
                                           LengthCase{"PrefixedPrefixed", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NavigationTest, SameKeyAndRecRefTwiceIsADuplicate) {
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates ? "duplicates" : "unique");
    if (duplicates) restart();
    open(3, duplicates);
    ASSERT_EQ(add(1, "K", 4), 0);
    EXPECT_EQ(add(1, "K", 4), KW_ERR_DUPLICATE_KEY);
    // Another RecRef: a second entry only with duplicates.
    EXPECT_EQ(add(1, "K", 5), duplicates ? 0 : KW_ERR_DUPLICATE_KEY);
    EXPECT_EQ(usedKeys(1), duplicates ? 2 : 1);
    EXPECT_EQ(joined(checkAllTrees(onDisk())), "");
  }
}

TEST_F(NavigationTest, DeleteWithTheWrongRecRef) {
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates ? "duplicates" : "unique");
    if (duplicates) restart();
    open(3, duplicates);
    ASSERT_EQ(add(1, "K", 4), 0);
    ASSERT_EQ(add(1, "L", 5), 0);
    EXPECT_EQ(remove(1, "M", 4), KW_ERR_DELETE_KEY_NOT_FOUND);
    // Without duplicates the RecRef is ignored.
    EXPECT_EQ(remove(1, "K", 9), duplicates ? KW_ERR_DELETE_KEY_NOT_FOUND : 0);
    EXPECT_EQ(usedKeys(1), duplicates ? 2 : 1);
    EXPECT_EQ(exists("K", 0), duplicates);
    EXPECT_EQ(remove(1, "L", 5), 0);
    EXPECT_EQ(remove(1, "L", 5), KW_ERR_DELETE_KEY_NOT_FOUND);
  }
}

TEST_F(NavigationTest, BadKeyNumbersAreRefused) {
  open(3, false);
  ASSERT_EQ(add(1, "K", 4), 0);
  for (int16_t k : {int16_t{0}, int16_t{3}, int16_t{-1}, int16_t{255}}) {
    SCOPED_TRACE(k);
    KeyBuf b = callerKey("K", true);
    int32_t ref = 4;
    uint8_t flag = 7;
    EXPECT_EQ(KWADDKEY(pd_, fb_, k, 4, b.data()), KW_ERR_BAD_KEY_NUMBER);
    EXPECT_EQ(KWDELETEKEY(pd_, fb_, k, 4, b.data()), KW_ERR_BAD_KEY_NUMBER);
    EXPECT_EQ(KWDELETEALLKEYS(pd_, fb_, k), KW_ERR_BAD_KEY_NUMBER);
    EXPECT_EQ(KWCLEARKEY(pd_, fb_, k), KW_ERR_BAD_KEY_NUMBER);
    for (Step f : {KWFINDKEY, KWSEARCHKEY, KWNEXTKEY, KWPREVKEY, KWSEARCHKEYANDREF,
                   KWNEXTDIFFKEY, KWPREVDIFFKEY}) {
      EXPECT_EQ(f(pd_, fb_, k, &ref, b.data()), KW_ERR_BAD_KEY_NUMBER);
    }
    EXPECT_EQ(KWFINDKEYANDREF(pd_, fb_, k, &ref, b.data(), 0), KW_ERR_BAD_KEY_NUMBER);
    EXPECT_EQ(KWKEYEXISTS(pd_, fb_, k, 4, b.data(), &flag), KW_ERR_BAD_KEY_NUMBER);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(KWSETSEARCHFORSEQUENTIAL(pd_, fb_, k, 1), KW_ERR_BAD_KEY_NUMBER);
    flag = 7;
    EXPECT_EQ(KWGETSEARCHFORSEQUENTIAL(pd_, fb_, k, &flag), KW_ERR_BAD_KEY_NUMBER);
    EXPECT_EQ(flag, 0);
    flag = 7;
    EXPECT_EQ(KWISAMGETSEQUENTIALOK(pd_, fb_, k, &flag), KW_ERR_BAD_KEY_NUMBER);
    EXPECT_EQ(flag, 0);
  }
  EXPECT_EQ(usedKeys(1), 1);
}

// ---- navigation under change ----------------------------------------------

// Keys 10, 20, ..., 100 (RecRef = the number). Between steps the tree
// changes; each step continues from the key and RecRef in the buffer:
// forwards with the first entry above them, backwards with the entry before
// them if they still exist, else with the greatest entry below them.
struct ChangeStep {
  enum Kind { kNext, kPrev, kAdd, kDelete } kind;
  long key;       // for kAdd / kDelete; for steps the expected key (0: the end)
  int32_t ref = 0;
};

struct ChangeCase {
  const char* name;
  bool duplicates;
  std::vector<ChangeStep> steps;
};

using CS = ChangeStep;

const ChangeCase kChangeCases[] = {
    {"ForwardPastAnAddedEntry", false,
     {{CS::kNext, 10}, {CS::kNext, 20}, {CS::kAdd, 25}, {CS::kNext, 25}, {CS::kNext, 30}}},
    {"ForwardPastADeletedNextEntry", false,
     {{CS::kNext, 10}, {CS::kDelete, 20}, {CS::kNext, 30}, {CS::kNext, 40}}},
    {"ForwardFromADeletedCurrentEntry", false,
     {{CS::kNext, 10}, {CS::kNext, 20}, {CS::kDelete, 20}, {CS::kNext, 30}}},
    {"ForwardIgnoresEntriesAddedBelow", false,
     {{CS::kNext, 10}, {CS::kNext, 20}, {CS::kAdd, 15}, {CS::kNext, 30}, {CS::kPrev, 20}}},
    {"ForwardAfterDeletingTheRest", false,
     {{CS::kNext, 10}, {CS::kNext, 20}, {CS::kDelete, 30}, {CS::kDelete, 40}, {CS::kDelete, 50},
      {CS::kDelete, 60}, {CS::kDelete, 70}, {CS::kDelete, 80}, {CS::kDelete, 90},
      {CS::kDelete, 100}, {CS::kNext, 0}, {CS::kNext, 10}}},
    {"BackwardFromAnExistingEntrySeesAnAddedOne", false,
     {{CS::kPrev, 100}, {CS::kPrev, 90}, {CS::kAdd, 85}, {CS::kPrev, 85}, {CS::kPrev, 80}}},
    {"BackwardFromADeletedCurrentEntry", false,
     {{CS::kPrev, 100}, {CS::kPrev, 90}, {CS::kDelete, 90}, {CS::kPrev, 80}, {CS::kPrev, 70}}},
    {"BackwardFromADeletedEntryWithANewOneBelow", false,
     {{CS::kPrev, 100}, {CS::kPrev, 90}, {CS::kAdd, 89}, {CS::kDelete, 90}, {CS::kPrev, 89}}},
    {"BackwardPastADeletedPreviousEntry", false,
     {{CS::kPrev, 100}, {CS::kDelete, 90}, {CS::kPrev, 80}}},
    {"BackwardIgnoresEntriesAddedAbove", false,
     {{CS::kPrev, 100}, {CS::kPrev, 90}, {CS::kAdd, 95}, {CS::kPrev, 80}, {CS::kNext, 90}}},
    {"DuplicatesForwardFromADeletedEntry", true,
     {{CS::kNext, 10, 10}, {CS::kAdd, 10, 3}, {CS::kAdd, 10, 30}, {CS::kDelete, 10, 10},
      {CS::kNext, 10, 30}, {CS::kNext, 20, 20}}},
    {"DuplicatesBackwardSeesAnAddedRecRef", true,
     {{CS::kNext, 10, 10}, {CS::kNext, 20, 20}, {CS::kAdd, 20, 5}, {CS::kPrev, 20, 5},
      {CS::kAdd, 10, 11}, {CS::kDelete, 20, 5}, {CS::kPrev, 10, 11}, {CS::kPrev, 10, 10}}},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeTest : public NavigationTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, StepsContinueFromTheCallersKey) {
  const ChangeCase& c = GetParam();
  for (uint16_t buffers : {uint16_t{8}, uint16_t{64}}) {
    SCOPED_TRACE(buffers);
    if (buffers != 8) restart();
    open(3, c.duplicates, true, true, buffers);
    for (long k = 10; k <= 100; k += 10) ASSERT_EQ(add(1, numKey(k, 3), static_cast<int32_t>(k)), 0);
    ASSERT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const ChangeStep& s = c.steps[i];
      SCOPED_TRACE(i);
      const int32_t ref = s.ref != 0 ? s.ref : static_cast<int32_t>(s.key);
      switch (s.kind) {
        case CS::kAdd:
          ASSERT_EQ(add(1, numKey(s.key, 3), ref), 0);
          EXPECT_FALSE(current());
          break;
        case CS::kDelete:
          ASSERT_EQ(remove(1, numKey(s.key, 3), ref), 0);
          EXPECT_FALSE(current());
          break;
        case CS::kNext:
        case CS::kPrev: {
          const Result r = again(s.kind == CS::kNext ? KWNEXTKEY : KWPREVKEY);
          if (s.key == 0) {
            EXPECT_EQ(r, fails(s.kind == CS::kNext ? KW_ERR_NO_NEXT_KEY : KW_ERR_NO_PREV_KEY));
          } else {
            EXPECT_EQ(r, ok(numKey(s.key, 3), ref));
          }
          EXPECT_TRUE(current());
          break;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same with the tree several levels deep and pages evicted all the time:
// keys every 10 from 10 to 9990; the step after each change crosses pages.
TEST_F(NavigationTest, StepsUnderChangeAcrossPages) {
  open(4, false, true, true, 8);
  for (long k = 10; k < 10000; k += 10) ASSERT_EQ(add(1, numKey(k, 4), static_cast<int32_t>(k)), 0);
  ASSERT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
  long expected = 10;
  // Forwards: before each step delete the next entry and add one just
  // below the current one; the step must land on the entry after the
  // deleted one. Left behind: 10, 30, ..., 9990 and 9, 29, ..., 9969.
  EXPECT_EQ(again(KWNEXTKEY), ok(numKey(10, 4), 10));
  while (expected + 20 < 10000) {
    ASSERT_EQ(remove(1, numKey(expected + 10, 4), 0), 0);
    ASSERT_EQ(add(1, numKey(expected - 1, 4), static_cast<int32_t>(expected - 1)), 0);
    expected += 20;
    ASSERT_EQ(again(KWNEXTKEY), ok(numKey(expected, 4), static_cast<int32_t>(expected)));
  }
  ASSERT_EQ(expected, 9990);
  // Backwards: delete the current entry, step back twice (the survivor
  // below it, then the added entry below that), delete that one too and
  // step forwards to the survivor again.
  auto at = [](long k) { return ok(numKey(k, 4), static_cast<int32_t>(k)); };
  while (expected > 30) {
    ASSERT_EQ(remove(1, numKey(expected, 4), 0), 0);
    ASSERT_EQ(again(KWPREVKEY), at(expected - 20));
    ASSERT_EQ(again(KWPREVKEY), at(expected - 21));
    ASSERT_EQ(remove(1, numKey(expected - 21, 4), 0), 0);
    ASSERT_EQ(again(KWNEXTKEY), at(expected - 20));
    expected -= 20;
  }
  const std::vector<Result> rest = {at(9), at(10), at(30)};
  EXPECT_EQ(walk(), rest);
  EXPECT_EQ(joined(checkAllTrees(onDisk())), "");
}

TEST_F(NavigationTest, WithoutSequentialSearchAStepAfterAChangeFails) {
  open(3, false);
  for (long k = 10; k <= 50; k += 10) ASSERT_EQ(add(1, numKey(k, 3), static_cast<int32_t>(k)), 0);
  ASSERT_EQ(KWSETSEARCHFORSEQUENTIAL(pd_, fb_, 1, 0x100), 0);  // the low byte is 0
  uint8_t value = 7;
  ASSERT_EQ(KWGETSEARCHFORSEQUENTIAL(pd_, fb_, 1, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(call(KWFINDKEY, numKey(20, 3)), ok(numKey(20, 3), 20));
  EXPECT_TRUE(current());
  EXPECT_EQ(again(KWNEXTKEY), ok(numKey(30, 3), 30));
  ASSERT_EQ(add(1, numKey(35, 3), 35), 0);
  EXPECT_FALSE(current());
  EXPECT_EQ(again(KWNEXTKEY), fails(KW_ERR_NEXT_NOT_SEQUENTIAL));
  EXPECT_EQ(again(KWPREVKEY), fails(KW_ERR_PREV_NOT_SEQUENTIAL));
  EXPECT_FALSE(current());
  // A search makes the position current again.
  EXPECT_EQ(call(KWFINDKEY, numKey(30, 3)), ok(numKey(30, 3), 30));
  EXPECT_TRUE(current());
  EXPECT_EQ(again(KWNEXTKEY), ok(numKey(35, 3), 35));
  // Switched back on, the step re-finds its place.
  ASSERT_EQ(remove(1, numKey(40, 3), 0), 0);
  ASSERT_EQ(KWSETSEARCHFORSEQUENTIAL(pd_, fb_, 1, 1), 0);
  EXPECT_EQ(again(KWNEXTKEY), ok(numKey(50, 3), 50));
  // KWCLEARKEY is current too: the next step starts at the first entry.
  ASSERT_EQ(add(1, numKey(5, 3), 5), 0);
  ASSERT_EQ(KWSETSEARCHFORSEQUENTIAL(pd_, fb_, 1, 0), 0);
  ASSERT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
  EXPECT_TRUE(current());
  EXPECT_EQ(again(KWNEXTKEY), ok(numKey(5, 3), 5));
}

// KWKEYEXISTS and changes of another key do not touch the position.
TEST_F(NavigationTest, KeyExistsAndOtherKeysLeaveThePosition) {
  open(3, false);
  for (long k = 10; k <= 50; k += 10) ASSERT_EQ(add(1, numKey(k, 3), static_cast<int32_t>(k)), 0);
  ASSERT_EQ(KWSETSEARCHFORSEQUENTIAL(pd_, fb_, 1, 0), 0);
  EXPECT_EQ(call(KWFINDKEY, numKey(20, 3)), ok(numKey(20, 3), 20));
  EXPECT_TRUE(exists(numKey(50, 3), 0));
  EXPECT_FALSE(exists(numKey(55, 3), 0));
  ASSERT_EQ(add(2, "X", 1), 0);
  EXPECT_TRUE(current());
  EXPECT_EQ(again(KWNEXTKEY), ok(numKey(30, 3), 30));
}

}  // namespace
}  // namespace tormeld::test
