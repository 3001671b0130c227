// Fault loops over import and export: the Nth allocation, write or read
// fails (N = 1, 2, ... until a run injects no fault). After each: the code
// of the failure was reported and returned, nothing leaked, no file is left
// open, the fileblock is consistent, and a .DBF left behind holds a prefix
// of the records, every one whole with its memo text.
#include <cmath>
#include <string>
#include <vector>

#include "dbase/dbase_support.h"
#include "support/fault_loop.h"
#include "support/fault_platform.h"
#include "support/scoped_platform.h"

namespace tormeld::test {
namespace {

using Fault = platform::FaultPlatform::Fault;

// The four field sizes add up to 619 bytes, and the offsets in kFields below follow from them: 0,
// 4, 8 and 19. A change to one size has to be carried into kFields and into the offsets SetUp
// writes at.
constexpr int32_t kSize = 4 + 4 + 11 + 600;
// NOTES is far wider than a dBASE character field can be, so it travels as a memo. That brings the
// .DBT file into the fault loops besides the .DBF.
const std::vector<FieldDef> kFields = {{"_DelMark", ReservedCType, 4, 0},
                                        {"NUM", LongIntCType, 4, 4},
                                        {"NAME", AZStringCType, 11, 8},
                                        {"NOTES", AZStringCType, 600, 19}};

// What a record holds, as it comes back from an import.
struct Row {
  int32_t number;
  std::string name, notes;
  bool operator==(const Row&) const = default;
};

// SetUp makes the source fileblock "src". The helpers then take it through a .DBF and back into
// rows, so a test can compare what survived a fault with a reference read the same way.
class FaultsTest : public DbaseTest {
 protected:
  void SetUp() override {
    DbaseTest::SetUp();
    createFileBlock("src", kSize);
    FileBlock* fb = openFileBlock("src");
    // Record i holds i * 111, "name" and i, and a note of i * 97 copies of one letter. The notes
    // run from 97 to 582 characters, so they fit the 600-byte field, and the last is longer than
    // one 512-byte memo block.
    for (int i = 1; i <= 6; ++i) {
      RecordBuilder r(kSize);
      r.put<int32_t>(4, i * 111).text(8, "name" + std::to_string(i));
      r.text(19, std::string(static_cast<size_t>(i * 97), static_cast<char>('a' + i)));
      addRecord(fb, r.bytes());
    }
    // One deleted record stays in the source, so an export has something to leave out. Five of the
    // six records come through, which is the reference size the first test asserts.
    ASSERT_EQ(KWDELETEREC(pd_, fb, 3), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }

  // Exports "src" to NAME.DBF; the result.
  int32_t exportSource(const char* name, uint16_t version) {
    ListHeader* list = isamList("src", kFields, version);
    // A -1 cannot be mistaken for a result of the export, whose codes in these tests are 0 and 4.
    if (list == nullptr) return -1;
    char buffer[KW_PATH_BUFFER] = {};
    // The buffer starts zeroed and at most its size less one is copied, so the name stays
    // terminated even when it is cut.
    std::strncpy(buffer, name, sizeof buffer - 1);
    const int32_t code =
        KWEDBASEEXPORT(dpd_, list, buffer, 0, nullptr, nullptr, KWESTDDECIDEWRITE, nullptr);
    dropList(&list);
    return code;
  }
  // The rows of a fileblock made by an import.
  std::vector<Row> rowsOf(const std::string& fileBlock) {
    std::vector<Row> rows;
    for (const Bytes& r : recordsOf(fileBlock)) {
      // The offsets are those of the imported layout, not of kFields. NUM is 11 digits wide in the
      // .DBF and comes back as an 8-byte double, so NAME moves from 8 to 4 + 8 = 12 and NOTES to
      // 12 + 11 = 23.
      rows.push_back({static_cast<int32_t>(std::lround(valueAt<double>(r, 4))), trimmedAz(r, 12),
                      azAt(r, 23)});
    }
    return rows;
  }
  // NAME.DBF imported into `fileBlock`: the import's result.
  int32_t importFile(const char* name, const char* fileBlock) {
    char buffer[KW_PATH_BUFFER] = {};
    std::strncpy(buffer, name, sizeof buffer - 1);
    ListHeader* list = nullptr;
    // Each step runs only if the one before returned 0, so the result is the code of the first
    // step that failed. The 600 leaves room for the longest note.
    int32_t code = KWECREATELISTHEADERUSEDBASEFILES(dpd_, &list, buffer, 600);
    // The offsets in rowsOf fit the record layout these arguments produce. Other arguments here
    // would need other offsets there.
    if (code == 0) code = KWECOMPLETEDBASELIST(dpd_, list, 1, 0, 0);
    if (code == 0) {
      code = KWEDBASEIMPORT(dpd_, list, fileBlock, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // This is reached after a failure at each of the steps, so the list must be released here even
    // when it was never completed.
    dropList(&list);
    return code;
  }
  // The rows NAME.DBF holds, read back through an import without faults.
  std::vector<Row> rowsInDbf(const char* name) {
    // The fileblock "check" is reused by each call. That works because an import replaces an
    // existing fileblock.
    EXPECT_EQ(importFile(name, "check"), 0) << name;
    return rowsOf("check");
  }
  // The code of the first report, which the call returned as its result.
  void expectReported(int32_t result) {
    // The first report is the cause, and later ones may only follow from it. A fatal assertion
    // leaves just this helper, so the calling test goes on.
    ASSERT_FALSE(reports().empty());
    const Report& r = reports().front();
    // An error of the dBASE layer is returned as 4, whatever its own code is. An error from the
    // ISAM layer is returned as its error class.
    EXPECT_EQ(result, r.dbaseCode != 0 ? 4 : KWISAMERRORCLASS(r.isamCode)) << r;
  }
  static bool isPrefix(const std::vector<Row>& part, const std::vector<Row>& whole) {
    // The size test has to come first, because std::equal would otherwise read past the end of a
    // shorter `whole`. An empty part counts as a prefix.
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
  }
};

TEST_F(FaultsTest, ExportWithEveryAllocationRefused) {
  ASSERT_EQ(exportSource("ref", KW_DBASE_III), 0);
  // The reference is itself a round trip through a .DBF. Both sides of the later comparison have
  // therefore gone through the same conversions.
  const std::vector<Row> reference = rowsInDbf("ref");
  ASSERT_EQ(reference.size(), 5u);
  // The list is built once, outside the loop, so the refusals fall on the export's own allocations
  // and not on those that build a list.
  ListHeader* list = isamList("src", kFields, KW_DBASE_III);
  // One export first, so that the list holds its memo record.
  char first[KW_PATH_BUFFER] = "first";
  ASSERT_EQ(KWEDBASEEXPORT(dpd_, list, first, 0, nullptr, nullptr, KWESTDDECIDEWRITE, nullptr), 0);
  RefusedAllocation allocation;
  int32_t code = 0;
  const int runs = forEachFault(
      [&](int n) { allocation.arm(n); },
      [&] {
        char buffer[KW_PATH_BUFFER] = "out";
        // The same list serves again after a failed export. Each run thus also shows that the
        // failure before it left the list usable.
        code = KWEDBASEEXPORT(dpd_, list, buffer, 0, nullptr, nullptr, KWESTDDECIDEWRITE, nullptr);
        return allocation.refused();
      },
      [&](int, bool refused) {
        EXPECT_EQ(AllocationCounter::outstanding(), allocation.blocks) << "leak";
        // This holds after success as well as failure: the export gives its .DBF handle back
        // either way.
        EXPECT_EQ(got(list->dbaseFile->dbfFile.handle), -1) << "the .DBF stays open";
        if (!refused) {
          EXPECT_EQ(code, 0);
          EXPECT_EQ(rowsInDbf("out"), reference);
          return;
        }
        EXPECT_EQ(code, 4);
        // Comparing the whole vector also rules out a second report that merely follows from the
        // first.
        EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_NO_MEMORY)});
      });
  // Without a lower bound, a hook that refused nothing would end the loop at its first run and the
  // test would still pass.
  EXPECT_GT(runs, 3) << "the descriptors and both record buffers";
  dropList(&list);
}

TEST_F(FaultsTest, ImportWithEveryAllocationRefused) {
  ASSERT_EQ(exportSource("in", KW_DBASE_III), 0);
  const std::vector<Row> reference = rowsInDbf("in");
  RefusedAllocation allocation;
  int32_t code = 0;
  const int runs = forEachFault([&](int n) { allocation.arm(n); },
                                [&] {
                                  // The whole chain runs under the refusals: creating the list,
                                  // completing it, importing, and dropping it.
                                  code = importFile("in", "fb");
                                  return allocation.refused();
                                },
                                [&](int, bool refused) {
                                  EXPECT_EQ(AllocationCounter::outstanding(), allocation.blocks)
                                      << "leak";
                                  if (!refused) {
                                    EXPECT_EQ(code, 0);
                                    EXPECT_EQ(rowsOf("fb"), reference);
                                    return;
                                  }
                                  // No fixed code is expected, since the refused allocation may
                                  // belong to either layer. The report tells which result fits.
                                  expectReported(code);
                                  // A refusal before the fileblock was created leaves no data
                                  // file, and then there is nothing to check.
                                  if (fileExists("fb.DAT")) {
                                    expectConsistent("fb");
                                    EXPECT_TRUE(isPrefix(rowsOf("fb"), reference));
                                    // The next run must start without this fileblock, or
                                    // fileExists would find the old one and its rows would be
                                    // checked as new.
                                    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
                                  }
                                });
  EXPECT_GT(runs, 10);
}

TEST_F(FaultsTest, ExportWithEveryWriteFailing) {
  for (const uint16_t version : {KW_DBASE_III, KW_DBASE_IV}) {
    ASSERT_EQ(exportSource("ref", version), 0);
    const std::vector<Row> reference = rowsInDbf("ref");
    for (const Fault fault : {Fault::kFailWrite, Fault::kShortWrite}) {
      SCOPED_TRACE(std::to_string(version) + (fault == Fault::kFailWrite ? " failed" : " short"));
      int armed = 0;
      int32_t code = 0;
      // Arming only notes N here. The injector is created inside the run, so that it covers the
      // export and nothing else.
      const int runs = forEachFault([&](int n) { armed = n; },
                                    [&] {
                                      reports().clear();
                                      // Output of the run before must go first. Otherwise an
                                      // export that failed early could leave an old, complete
                                      // out.DBF to be read as its own.
                                      std::remove("out.DBF");
                                      std::remove("out.DBT");
                                      ListHeader* list = isamList("src", kFields, version);
                                      bool injected = false;
                                      {
                                        ScopedFaults faults;
                                        // Only paths with "out." are hit, so the source fileblock
                                        // stays out of reach and N counts writes to the exported
                                        // files.
                                        faults->setPathFilter("out.");
                                        faults->arm(fault, armed, platform::kDosGeneralFailure, 0);
                                        char buffer[KW_PATH_BUFFER] = "out";
                                        code = KWEDBASEEXPORT(dpd_, list, buffer, 0, nullptr,
                                                              nullptr, KWESTDDECIDEWRITE, nullptr);
                                        // The answer has to be fetched while the injector still
                                        // exists. It ends with this block, before the list is
                                        // dropped and the output is read back.
                                        injected = faults->injected();
                                      }
                                      dropList(&list);
                                      return injected;
                                    },
                                    [&](int, bool injected) {
                                      if (!injected) {
                                        EXPECT_EQ(code, 0);
                                        EXPECT_EQ(rowsInDbf("out"), reference);
                                        return;
                                      }
                                      expectReported(code);
                                      // What the header counts is there, whole; a header that never
                                      // got written is refused with a clear code.
                                      reports().clear();
                                      // The reports were cleared just before because
                                      // expectReported looks at the first one, which has to come
                                      // from this import and not from the export.
                                      const int32_t read = importFile("out", "check");
                                      if (read == 0) {
                                        EXPECT_TRUE(isPrefix(rowsOf("check"), reference));
                                      } else {
                                        expectReported(read);
                                        EXPECT_LT(fileSize("out.DBF"), 32 + 4 * 32 + 1)
                                            << "only a header cut short";
                                      }
                                    });
      EXPECT_GT(runs, 10) << "the loop must have failed the export's writes";
    }
  }
}

TEST_F(FaultsTest, ImportWithEveryWriteOrReadFailing) {
  ASSERT_EQ(exportSource("in", KW_DBASE_IV), 0);
  const std::vector<Row> reference = rowsInDbf("in");
  // Reads are failed too, since an import reads the .DBF and the memo file while it writes the
  // fileblock.
  for (const Fault fault : {Fault::kFailWrite, Fault::kShortWrite, Fault::kFailRead}) {
    SCOPED_TRACE(static_cast<int>(fault));
    int armed = 0;
    int32_t code = 0;
    const int runs = forEachFault([&](int n) { armed = n; },
                                  [&] {
                                    reports().clear();
                                    ScopedFaults faults;
                                    // No path filter is set, so N runs over the transfers of the
                                    // .DBF, its memo file and the new fileblock alike.
                                    faults->arm(fault, armed, platform::kDosGeneralFailure, 0);
                                    code = importFile("in", "fb");
                                    // The return value is taken before the injector is destroyed,
                                    // and the check that follows then runs without faults.
                                    return faults->injected();
                                  },
                                  [&](int, bool injected) {
                                    if (!injected) {
                                      EXPECT_EQ(code, 0);
                                      EXPECT_EQ(rowsOf("fb"), reference);
                                      return;
                                    }
                                    expectReported(code);
                                    if (fileExists("fb.DAT")) {
                                      expectConsistent("fb");
                                      EXPECT_TRUE(isPrefix(rowsOf("fb"), reference));
                                      ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
                                    }
                                  });
    EXPECT_GT(runs, 5) << "the loop must have failed the import's transfers";
  }
}

}  // namespace
}  // namespace tormeld::test
