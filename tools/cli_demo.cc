// tormeld demo DIR: the main job on a built-in sample of customers.
//
// Record layout (64 bytes, little-endian):
//   OFFSET SIZE FIELD
//        0    4 (the library's deletion mark, kept 0)
//        4    4 customer number
//        8   28 name, zero-padded
//       36   20 city, zero-padded
//       56    8 balance in cents, signed
// Keys: 1 = customer number as 8 decimal digits (unique), 2 = city
// (duplicates).
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "cli.h"

namespace tormeld::cli {
namespace {

// Builds a sample fileblock and puts the library through adding, walking, deleting, finding and
// checking. runDemo() prepares the directory and session, and Demo::run() drives the steps in a
// fixed order. Each change passes through inGroup(), and library codes mostly go through ok(),
// which prints the error and sets failed_; later steps test that flag. The customers come from a
// seeded generator, so a second pass can produce the same ones again. At the end the counts from
// the walks, the library's counters and the integrity check must all agree for exit status 0.
constexpr const char* kUsage =
    "usage: tormeld demo DIR\n"
    "\n"
    "Creates the fileblock DIR/CUSTOMER with a few thousand generated\n"
    "customers (number, name, city, balance) and two keys: the customer\n"
    "number (unique) and the city (with duplicates). The fileblock is open in\n"
    "save mode, and every customer is added and deleted in a group of its own\n"
    "(the record and both keys: after a crash all three or none). Walks both\n"
    "keys in both orders, deletes and re-adds customers, finds some, checks\n"
    "the fileblock and prints a summary. DIR is created if it does not exist;\n"
    "a CUSTOMER fileblock already in it is replaced.\n";

constexpr int kRecordSize = 64;
constexpr int kCustomers = 5000;
constexpr int kShown = 5;
// Key numbers start at 1 and follow the order of keys[] in run(), so arrays with one entry per key
// are indexed with the key number minus 1.
constexpr int16_t kNumberKey = 1;
constexpr int16_t kCityKey = 2;
constexpr int kNumberLength = 8;
constexpr int kCityLength = 20;

// A draw picks names by position, so adding or reordering entries changes the whole sample. The
// longest pair, "Johanna Lindqvist", has 17 characters and fits the 28-byte name field with its
// final zero.
constexpr const char* kFirstNames[] = {
    "Anna",  "Bjorn",  "Carla",  "Dario", "Elin", "Farid",   "Greta", "Hannes", "Ines",
    "Jonas", "Katrin", "Lars",   "Maren", "Nils", "Olga",    "Pavel", "Rosa",   "Sven",
    "Tilde", "Urs",    "Vera",   "Wim",   "Yara", "Zeno",    "Agnes", "Bruno",  "Cecile",
    "Emil",  "Frida",  "Gustav", "Hilde", "Ivo",  "Johanna", "Karl",  "Lotte",  "Mats"};
constexpr const char* kLastNames[] = {
    "Albrecht", "Berg",    "Castell",  "Dahl",      "Eriksen", "Falk",   "Gruber", "Hansen",
    "Iversen",  "Jansen",  "Keller",   "Lindqvist", "Moser",   "Nyberg", "Olsen",  "Petersen",
    "Quist",    "Richter", "Sandberg", "Thorsen",   "Ulrich",  "Vogel",  "Weber",  "Winther",
    "Zeller",   "Brandt",  "Engel",    "Holm",      "Kruse",   "Lund"};
// Cities with weights: bigger ones get more customers.
struct City {
  const char* name;
  int weight;
};
constexpr City kCities[] = {
    {"Aarhus", 6},   {"Basel", 5},      {"Bergen", 5},    {"Bremen", 6},      {"Brno", 3},
    {"Dresden", 6},  {"Gdansk", 4},     {"Goeteborg", 7}, {"Graz", 4},        {"Hamburg", 12},
    {"Helsinki", 8}, {"Innsbruck", 3},  {"Kiel", 3},      {"Koebenhavn", 10}, {"Linz", 3},
    {"Luebeck", 3},  {"Malmoe", 5},     {"Muenchen", 11}, {"Oslo", 9},        {"Rostock", 3},
    {"Salzburg", 4}, {"Stockholm", 11}, {"Tallinn", 4},   {"Tampere", 3},     {"Trondheim", 3},
    {"Turku", 3},    {"Uppsala", 4},    {"Wien", 12},     {"Wroclaw", 4},     {"Zuerich", 8}};

// A small deterministic generator (64-bit linear congruential, top bits).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which is well defined, so the same seed gives the
    // same sequence everywhere.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 31 bits, since the low bits of such a generator repeat with short periods.
    return static_cast<uint32_t>(state_ >> 33);
  }
  // n must not be 0. Each call uses up one draw, so the number and order of calls determine all
  // later customers.
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint64_t state_;
};
constexpr uint64_t kSeed = 0x70524D454CD15EEDULL;

// The in-memory form of a record. The text sizes equal the field sizes on disk, which lets
// encode() and decode() copy whole arrays.
struct Customer {
  int32_t number;
  char name[28];
  char city[20];
  int64_t cents;
};

// Stores the lowest byte first whatever the machine's own order: 100000 is 0x000186A0 and becomes
// A0 86 01 00. load32() is the inverse.
void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void encode(const Customer& c, uint8_t* record) {
  // Clears the record first, so that bytes 0 to 3, the deletion mark, stay 0.
  std::memset(record, 0, kRecordSize);
  store32(record + 4, static_cast<uint32_t>(c.number));
  std::memcpy(record + 8, c.name, sizeof c.name);
  std::memcpy(record + 36, c.city, sizeof c.city);
  // The signed amount is split as its 64-bit two's complement pattern, low half at 56 and high
  // half at 60. For -1 all eight bytes are FF, and decode() joins them to -1 again.
  store32(record + 56, static_cast<uint32_t>(static_cast<uint64_t>(c.cents)));
  store32(record + 60, static_cast<uint32_t>(static_cast<uint64_t>(c.cents) >> 32));
}
void decode(const uint8_t* record, Customer* c) {
  c->number = static_cast<int32_t>(load32(record + 4));
  std::memcpy(c->name, record + 8, sizeof c->name);
  // Forces a final zero, so that printing or comparing the text stops inside the array even if the
  // stored field is full.
  c->name[sizeof c->name - 1] = 0;
  std::memcpy(c->city, record + 36, sizeof c->city);
  c->city[sizeof c->city - 1] = 0;
  c->cents =
      static_cast<int64_t>(uint64_t{load32(record + 56)} | uint64_t{load32(record + 60)} << 32);
}

// Customer i of the sample: numbers are spread over 100000..199999 in an
// order unlike their key order, so that insertions land all over the tree.
Customer makeCustomer(int i, Random& random) {
  // Zeroing the whole struct matters: encode() copies the full arrays, and the bytes after the
  // text must be the zero padding of the record.
  Customer c{};
  // 7919 shares no factor with 100000, so the numbers are distinct for any 100000 successive
  // values of i, as the unique key requires. Customers 0, 1 and 13 get 100000, 107919 and 102947.
  c.number = 100000 + static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % 100000);
  std::snprintf(c.name, sizeof c.name, "%s %s", kFirstNames[random.below(std::size(kFirstNames))],
                kLastNames[random.below(std::size(kLastNames))]);
  int total = 0;
  for (const City& city : kCities) total += city.weight;
  // The weights add up to 172, so pick lies in 0..171. Each city that is passed takes its weight
  // off: 12 becomes 6 after Aarhus and 1 after Basel, which is below Bergen's 5, so Bergen is
  // chosen. Bergen thus owns the picks 11 to 15.
  int pick = static_cast<int>(random.below(static_cast<uint32_t>(total)));
  for (const City& city : kCities) {
    if (pick < city.weight) {
      std::snprintf(c.city, sizeof c.city, "%s", city.name);
      break;
    }
    pick -= city.weight;
  }
  c.cents = static_cast<int64_t>(random.below(5500000)) - 500000;  // -5000.00 .. 49999.99
  return c;
}

void numberKey(int32_t number, char* key) {
  // Leading zeros make text order equal number order: 107919 becomes "00107919". The buffer needs
  // room for 9 characters.
  std::snprintf(key, kNumberLength + 1, "%08d", number);
}

// An amount of cents as text with two decimals, "-" in front when negative.
void formatCents(int64_t cents, char* out, size_t size) {
  // Negating in unsigned arithmetic also works for the smallest int64_t, which has no positive
  // counterpart. The sign is printed apart, so that -5 gives "-0.05" although its whole part is 0.
  const unsigned long long magnitude = cents < 0 ? 0ULL - static_cast<unsigned long long>(cents)
                                                 : static_cast<unsigned long long>(cents);
  std::snprintf(out, size, "%s%llu.%02llu", cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

void printCustomer(const Customer& c, int32_t ref) {
  char balance[32];
  formatCents(c.cents, balance, sizeof balance);
  std::printf("    %6d  %-26s %-12s %10s   (record %d)\n", c.number, c.name, c.city, balance, ref);
}

// The demo's steps share the open fileblock and stop at the first error.
class Demo {
 public:
  Demo(ProcessData* pd, std::string name) : pd_(pd), name_(std::move(name)) {}
  int run();

 private:
  // Returns true for code 0; otherwise it prints the error and sets failed_ for good. Chained with
  // &&, it stops a sequence at the first failure.
  bool ok(int32_t code, const char* what) {
    if (code == 0) return true;
    reportError(pd_, "demo", what, code);
    failed_ = true;
    return false;
  }
  bool inGroup(const char* what, const std::function<bool()>& steps);
  bool addCustomer(const Customer& c, int32_t* ref);
  bool removeCustomer(int32_t ref);
  bool walk(int16_t key, bool reverse, const char* title, long long* count);
  bool finds();

  ProcessData* pd_;
  std::string name_;
  FileBlock* fb_ = nullptr;
  bool failed_ = false;
  int groups_ = 0;
  // The record number of customer i. A re-added customer overwrites its entry, because the new
  // record may have another number.
  int32_t refs_[kCustomers] = {};
  // Whether customer i should be in the fileblock now; finds() uses it to tell an expected miss
  // from a lost customer.
  bool present_[kCustomers] = {};
};

// A customer is one change: its record and both keys in one group, so that
// a crash leaves all three or none. After a failed step the group is
// rolled back (a failure that undid the group already is answered by the
// rollback with 10533, which ends it).
bool Demo::inGroup(const char* what, const std::function<bool()>& steps) {
  if (!ok(KWXBEGINGROUP(pd_, fb_), what)) return false;
  if (!steps()) {
    // The code is not looked at, because the failed step has already been reported through ok().
    KWXROLLBACKGROUP(pd_, fb_);
    return false;
  }
  // Counted before the commit, but a failed commit sets failed_ and run() then returns before
  // printing the count.
  ++groups_;
  return ok(KWXCOMMITGROUP(pd_, fb_), what);
}

bool Demo::addCustomer(const Customer& c, int32_t* ref) {
  uint8_t record[kRecordSize];
  encode(c, record);
  char key[kCityLength + 1];
  numberKey(c.number, key);
  return inGroup("adding a customer", [&] {
    // The record goes first, since both keys need the number that KWADDREC stores in *ref.
    return ok(KWADDREC(pd_, fb_, ref, record), "adding a record") &&
           ok(KWADDKEY(pd_, fb_, kNumberKey, *ref, key), "adding a customer number") &&
           ok(KWADDKEY(pd_, fb_, kCityKey, *ref, c.city), "adding a city");
  });
}

bool Demo::removeCustomer(int32_t ref) {
  uint8_t record[kRecordSize];
  // The keys to delete are rebuilt from the stored record, so the caller needs only its number.
  // This read happens before the group begins.
  if (!ok(KWGETREC(pd_, fb_, ref, record, 0), "reading a record")) return false;
  Customer c;
  decode(record, &c);
  char key[kCityLength + 1];
  numberKey(c.number, key);
  return inGroup("removing a customer", [&] {
    // A key entry is named by its text and record number together; for the city this picks one
    // among many equal texts.
    return ok(KWDELETEKEY(pd_, fb_, kNumberKey, ref, key), "deleting a customer number") &&
           ok(KWDELETEKEY(pd_, fb_, kCityKey, ref, c.city), "deleting a city") &&
           ok(KWDELETEREC(pd_, fb_, ref), "deleting a record");
  });
}

bool Demo::walk(int16_t key, bool reverse, const char* title, long long* count) {
  std::printf("  %s:\n", title);
  *count = 0;
  // Forgets the position left by earlier work on this key, so the walk starts at the first entry,
  // or at the last when reversed.
  if (!ok(KWCLEARKEY(pd_, fb_, key), "clearing a key position")) return false;
  char text[KW_MAX_KEY_LENGTH + 2] = "";
  int32_t ref = 0;
  std::string previous;
  for (;;) {
    const int32_t code =
        reverse ? KWPREVKEY(pd_, fb_, key, &ref, text) : KWNEXTKEY(pd_, fb_, key, &ref, text);
    // Running out of entries is the normal end, with a different code for each direction. Other
    // nonzero codes are errors.
    if (code == (reverse ? KW_ERR_NO_PREV_KEY : KW_ERR_NO_NEXT_KEY)) break;
    if (!ok(code, "walking a key")) return false;
    // The order is the point of a key: verify it on the way.
    if (*count > 0 && (reverse ? previous.compare(text) < 0 : previous.compare(text) > 0)) {
      std::fprintf(stderr, "tormeld demo: key %d out of order at \"%s\"\n", key, text);
      failed_ = true;
      return false;
    }
    previous = text;
    // Only the first few customers are read and printed; for the rest the walk touches just the
    // key.
    if (*count < kShown) {
      uint8_t record[kRecordSize];
      if (!ok(KWGETREC(pd_, fb_, ref, record, 0), "reading a record")) return false;
      Customer c;
      decode(record, &c);
      printCustomer(c, ref);
    }
    ++*count;
  }
  std::printf("    ... %lld entries in all\n", *count);
  return true;
}

bool Demo::finds() {
  std::printf("\nfinds\n");
  // Two customers that are there and one that was deleted (index 10 is).
  for (const int i : {0, 4321, 10}) {
    // The same formula as in makeCustomer(), and it must stay so. Indexes 0, 4321 and 10 give
    // 100000, 117999 and 179190.
    const int32_t number = 100000 + static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % 100000);
    char key[kNumberLength + 1];
    numberKey(number, key);
    int32_t ref = 0;
    const int32_t code = KWFINDKEY(pd_, fb_, kNumberKey, &ref, key);
    if (code == KW_ERR_KEY_NOT_FOUND) {
      std::printf("  customer %d: not found (deleted)\n", number);
      if (present_[i]) {
        std::fprintf(stderr, "tormeld demo: customer %d should be there\n", number);
        failed_ = true;
        return false;
      }
      continue;
    }
    if (!ok(code, "finding a customer")) return false;
    uint8_t record[kRecordSize];
    if (!ok(KWGETREC(pd_, fb_, ref, record, 0), "reading a record")) return false;
    Customer c;
    decode(record, &c);
    std::printf("  customer %d:\n", number);
    printCustomer(c, ref);
  }
  // Every customer of one city: the first entry of the city, then steps.
  const char* city = "Bergen";
  char key[kCityLength + 1];
  std::snprintf(key, sizeof key, "%s", city);
  int32_t ref = 0;
  // Sets the position from which the KWNEXTKEY calls of the loop go on.
  if (!ok(KWFINDKEY(pd_, fb_, kCityKey, &ref, key), "finding a city")) return false;
  long long inCity = 0;
  int64_t balance = 0;
  // Each step overwrites key with the text of the entry reached, so the comparison sees where the
  // next city begins.
  for (int32_t code = 0; code == 0 && std::strcmp(key, city) == 0;
       code = KWNEXTKEY(pd_, fb_, kCityKey, &ref, key)) {
    uint8_t record[kRecordSize];
    if (!ok(KWGETREC(pd_, fb_, ref, record, 0), "reading a record")) return false;
    Customer c;
    decode(record, &c);
    balance += c.cents;
    ++inCity;
  }
  char total[32];
  formatCents(balance, total, sizeof total);
  std::printf("  customers in %s: %lld, total balance %s\n", city, inCity, total);
  return true;
}

int Demo::run() {
  const auto start = std::chrono::steady_clock::now();
  const char* name = name_.c_str();
  const int32_t removed = KWDELETEFILEBLOCK(pd_, name);
  // On a first run there is nothing to delete, so the two not-found codes are accepted.
  if (removed != 0 && removed != KW_ERR_FILE_NOT_FOUND && removed != KW_ERR_DATA_FILE_NOT_FOUND) {
    return reportError(pd_, "demo", "removing the previous sample", removed);
  }
  // Each entry is the key length and whether duplicates are allowed: 8 and unique, then 20 with
  // duplicates.
  const KeyDefinition keys[] = {{kNumberLength, 0}, {kCityLength, 1}};
  if (!ok(KWCREATEFILEBLOCK(pd_, name, kRecordSize, 2, keys), "creating the fileblock")) {
    return kExitFailed;
  }
  // Save mode: every change is journalled, and a group makes a customer's
  // record and keys one.
  if (!ok(KWOPENFILEBLOCK(pd_, &fb_, name, 0, 0, 1, 0), "opening the fileblock")) {
    return kExitFailed;
  }
  std::printf(
      "fileblock %s: %d-byte customer records, key 1 customer number (unique), key 2 "
      "city (duplicates)\n\n",
      name, kRecordSize);

  Random random(kSeed);
  {
    // The enclosing block ends the bar's life, and its destructor wipes the line before the next
    // output.
    Progress progress("adding customers", kCustomers);
    for (int i = 0; i < kCustomers && !failed_; ++i) {
      if (addCustomer(makeCustomer(i, random), &refs_[i])) present_[i] = true;
      progress.update(i + 1);
    }
  }
  long long walked[4] = {};
  if (!failed_) {
    std::printf("added %d customers\n", kCustomers);
    walk(kNumberKey, false, "by customer number, ascending", &walked[0]);
  }
  if (!failed_) walk(kNumberKey, true, "by customer number, descending", &walked[1]);
  if (!failed_) walk(kCityKey, false, "by city, ascending", &walked[2]);
  if (!failed_) walk(kCityKey, true, "by city, descending", &walked[3]);

  // Every tenth customer leaves, and every second of those comes back as a
  // new record (which reuses a deleted record's number).
  int deleted = 0, readded = 0;
  if (!failed_) {
    Progress progress("deleting and re-adding", kCustomers / 10);
    Random again(kSeed);
    for (int i = 0; i < kCustomers && !failed_; ++i) {
      // Every customer is generated, even those skipped below, because each uses four draws;
      // skipping the call would shift the generator and give the later ones other names and
      // cities.
      const Customer c = makeCustomer(i, again);
      if (i % 10 != 0) continue;
      if (!removeCustomer(refs_[i])) break;
      present_[i] = false;
      ++deleted;
      // An i such as 0 or 20 comes back, while 10 or 30 stays deleted. That makes 500 deletions
      // and 250 returns.
      if (i % 20 == 0 && addCustomer(c, &refs_[i])) {
        present_[i] = true;
        ++readded;
      }
      progress.update(i / 10 + 1);
    }
  }
  // With 5000 customers this is 5000 - 500 + 250 = 4750, which both later walks and the record and
  // key counters must match.
  const long long expected = kCustomers - deleted + readded;
  long long after[2] = {};
  if (!failed_) {
    std::printf("\ndeleted %d customers, re-added %d\n", deleted, readded);
    walk(kNumberKey, false, "by customer number, ascending", &after[0]);
  }
  if (!failed_) walk(kCityKey, true, "by city, descending", &after[1]);
  if (!failed_) finds();
  int32_t used = 0, free = 0, numbers = 0, cities = 0;
  if (!failed_) {
    ok(KWUSEDRECS(pd_, fb_, &used), "counting records");
    if (!failed_) ok(KWFREERECS(pd_, fb_, &free), "counting records");
    if (!failed_) ok(KWUSEDKEYS(pd_, fb_, kNumberKey, &numbers), "counting keys");
    if (!failed_) ok(KWUSEDKEYS(pd_, fb_, kCityKey, &cities), "counting keys");
  }
  // Closes even after a failure, but its code is reported only when nothing failed before. The
  // integrity check below needs the fileblock closed.
  const int32_t closed = KWCLOSEFILEBLOCK(pd_, &fb_);
  if (failed_) return kExitFailed;
  if (!ok(closed, "closing the fileblock")) return kExitFailed;

  bool countsAgree = walked[0] == kCustomers && walked[1] == kCustomers &&
                     walked[2] == kCustomers && walked[3] == kCustomers && after[0] == expected &&
                     after[1] == expected && used == expected && numbers == expected &&
                     cities == expected;
  // Static storage starts zeroed, so the report is a valid empty string until the check writes to
  // it, and 16 KB stay off the stack.
  static char report[16 * 1024];
  const int32_t check = KWXCHECKFILEBLOCK(pd_, name, report, sizeof report);
  static KWXKeySummary summary[2];
  KWXCHECKSUMMARY(pd_, name, summary, 2);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  std::printf("\nsummary\n");
  std::printf("  records        %d in use, %d deleted (free for reuse)\n", used, free);
  std::printf("  key 1 number   %d entries, height %d, %d pages\n", numbers,
              summary[kNumberKey - 1].height, summary[kNumberKey - 1].treePages);
  std::printf("  key 2 city     %d entries, height %d, %d pages\n", cities,
              summary[kCityKey - 1].height, summary[kCityKey - 1].treePages);
  std::printf("  groups         %d committed (a customer's record and keys each)\n", groups_);
  std::printf("  counts         %s\n", countsAgree ? "agree" : "DO NOT AGREE");
  if (check == 0) {
    std::printf("  check          consistent\n");
  } else {
    std::printf("  check          %s\n", check == KW_ERR_CONSISTENCY ? "INCONSISTENT" : "failed");
    std::fputs(report, stderr);
  }
  std::printf("  time           %lld ms\n", static_cast<long long>(elapsed.count()));
  // An inconsistency has been shown with its report above; other codes mean the check itself could
  // not finish and get a regular error message.
  if (check != 0 && check != KW_ERR_CONSISTENCY) return reportError(pd_, "demo", "check", check);
  return check == 0 && countsAgree ? kExitOk : kExitFailed;
}

}  // namespace

int runDemo(int argc, char** argv) {
  if (argc == 2 && isHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc != 2) return usageError("demo", "expects one directory", kUsage);
  const std::string dir = argv[1];
  // Creates only the last component of the path. EEXIST is accepted here but can also mean an
  // ordinary file, which the stat() below sorts out.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "tormeld demo: cannot create the directory %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return kExitFailed;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "tormeld demo: %s is not a directory\n", dir.c_str());
    return kExitFailed;
  }
  Session session("demo");
  if (!session.ok()) return kExitFailed;
  Demo demo(session.pd(), dir + "/CUSTOMER");
  return demo.run();
}

}  // namespace tormeld::cli
