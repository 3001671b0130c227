// The tormeld command-line tool, run as a program: the demo and its
// fileblock, check on a damaged copy, and the errors of bad arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access/fileblock_support.h"
#include "support/file_bytes.h"
#include "support/process_data_fixture.h"
#include "support/test_dir.h"
#include "tools/tool_run.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

class CliTest : public DirTest {};

TEST_F(CliTest, TheDemoRunsAndItsFileBlockPassesCheck) {
  const ToolRun demo = runTool("demo sample");
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_TRUE(contains(demo.out, "check          consistent")) << demo.out;
  EXPECT_TRUE(contains(demo.out, "counts         agree")) << demo.out;
  // 5000 customers, every tenth deleted, every twentieth back again.
  EXPECT_TRUE(contains(demo.out, "4750 in use, 250 deleted")) << demo.out;

  const ToolRun check = runTool("check sample/CUSTOMER");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_TRUE(contains(check.out, "sample/CUSTOMER: consistent"));

  const ToolRun info = runTool("info sample/CUSTOMER");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(contains(info.out, "record size  64 bytes")) << info.out;
  EXPECT_TRUE(contains(info.out, "4750 in use, 250 deleted, 5001 slots")) << info.out;

  // The demo replaces its own fileblock when run again.
  EXPECT_EQ(runTool("demo sample").status, 0);
}

TEST_F(CliTest, KeysWalkInBothOrders) {
  ASSERT_EQ(runTool("demo sample").status, 0);
  const ToolRun forward = runTool("keys sample/CUSTOMER 1 --count 3");
  ASSERT_EQ(forward.status, 0) << forward.err;
  // Customer numbers are 100000 + 7919 i mod 100000; the smallest ones
  // that remain are 100000 (re-added) and 100017, 100034 (i = 1, 2).
  EXPECT_TRUE(contains(forward.out, "\"00100000\"\n")) << forward.out;
  EXPECT_TRUE(contains(forward.out, "\"00100017\"\n")) << forward.out;
  EXPECT_TRUE(contains(forward.out, "\"00100034\"\n")) << forward.out;
  EXPECT_EQ(std::count(forward.out.begin(), forward.out.end(), '\n'), 3);

  const ToolRun cities = runTool("keys sample/CUSTOMER 2 --from Bergen --count 2");
  ASSERT_EQ(cities.status, 0) << cities.err;
  EXPECT_EQ(std::count(cities.out.begin(), cities.out.end(), '\n'), 2);
  EXPECT_TRUE(contains(cities.out, "\"Bergen\"")) << cities.out;

  const ToolRun backward = runTool("keys sample/CUSTOMER 2 --reverse --from Bergen --count 1");
  ASSERT_EQ(backward.status, 0) << backward.err;
  EXPECT_TRUE(contains(backward.out, "\"Bergen\"")) << backward.out;

  // Nothing at or below "0" in key 1: no lines, no error.
  const ToolRun none = runTool("keys sample/CUSTOMER 1 --reverse --from 0");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
}

TEST_F(CliTest, CheckFailsOnADamagedCopy) {
  ASSERT_EQ(runTool("demo sample").status, 0);
  // Record count in the data header raised past the file's end.
  auto data = readFile("sample/CUSTOMER.DAT");
  ASSERT_GT(data.size(), 21u);
  data[8] = static_cast<uint8_t>(data[8] + 10);
  writeFile("sample/CUSTOMER.DAT", data);
  const ToolRun check = runTool("check sample/CUSTOMER");
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(contains(check.err, "data file:")) << check.err;
  EXPECT_TRUE(contains(check.err, "inconsistent")) << check.err;
}

struct BadCall {
  const char* args;
  int status;
  const char* message;
};

TEST_F(CliTest, BadCallsGiveAClearMessageAndAnErrorStatus) {
  const BadCall cases[] = {
      {"", 2, "usage: tormeld COMMAND"},
      {"frobnicate", 2, "unknown command 'frobnicate'"},
      {"check", 2, "expects one fileblock name"},
      {"check MISSING", 1, "Datei nicht gefunden (error 9903)"},
      {"info MISSING", 1, "(error 9903)"},
      {"dump MISSING", 1, "(error 9903)"},
      {"keys MISSING 1", 1, "(error 9903)"},
      {"keys MISSING", 2, "expects a fileblock name and a key number"},
      {"keys MISSING 0", 2, "the key number must be 1 to 254"},
      {"dump X --from abc", 2, "--from takes a record number"},
      {"dump X --count", 2, "--count a number"},
      {"dump X --bogus", 2, "unknown option"},
      {"version extra", 2, "takes no arguments"},
      {"demo", 2, "expects one directory"},
  };
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
  }
}

TEST_F(CliTest, AWrongKeyNumberNamesTheKey) {
  ASSERT_EQ(runTool("demo sample").status, 0);
  const ToolRun run = runTool("keys sample/CUSTOMER 3");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "key 3 of sample/CUSTOMER")) << run.err;
  EXPECT_TRUE(contains(run.err, "(error 10164)")) << run.err;
}

TEST_F(CliTest, EveryCommandHasHelp) {
  for (const char* command :
       {"info", "check", "recover", "dump", "keys", "who", "demo", "version"}) {
    SCOPED_TRACE(command);
    const ToolRun run = runTool(std::string(command) + " --help");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, std::string("usage: tormeld ") + command)) << run.out;
  }
  const ToolRun top = runTool("--help");
  EXPECT_EQ(top.status, 0);
  EXPECT_TRUE(contains(top.out, "commands:"));
}

// info and who on a fileblock that two workstations share, one of them
// inside a read lock and holding a record lock: found from their locks,
// without joining.
TEST_F(CliTest, InfoAndWhoShowTheWorkstationsSharingAFileBlock) {
  ProcessData* a = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  ProcessData* b = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  ASSERT_EQ(KWINITISAM(a, KW_NET_SHARE, 16, 0, nullptr), 0);
  ASSERT_EQ(KWINITISAM(b, KW_NET_SHARE, 16, 0, nullptr), 0);
  const KeyDefinition key = {8, 0};
  ASSERT_EQ(KWCREATEFILEBLOCK(a, "shop", 32, 1, &key), 0);
  FileBlock* fa = nullptr;
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(a, &fa, "shop", 0, 0, 0, 1), 0);
  ASSERT_EQ(KWOPENFILEBLOCK(b, &fb, "shop", 0, 0, 0, 1), 0);
  char record[32] = {};
  int32_t ref = 0;
  ASSERT_EQ(KWLOCKFILEBLOCK(a, fa), 0);
  ASSERT_EQ(KWADDREC(a, fa, &ref, record), 0);
  ASSERT_EQ(KWUNLOCKFILEBLOCK(a, fa), 0);
  ASSERT_EQ(KWLOCKREC(a, fa, ref), 0);
  ASSERT_EQ(KWREADLOCKFILEBLOCK(b, fb), 0);
  int16_t wa = 0, wb = 0;
  ASSERT_EQ(KWGETINTERNALDIALOGID(a, fa, &wa), 0);
  ASSERT_EQ(KWGETINTERNALDIALOGID(b, fb, &wb), 0);

  const ToolRun info = runTool("info shop");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(contains(info.out, "sharing      2 of 50 workstation slots in use")) << info.out;
  EXPECT_TRUE(contains(info.out, "no fileblock lock; 1 inside a call or read-locked")) << info.out;
  EXPECT_TRUE(contains(info.out, "record locks 1: " + std::to_string(ref))) << info.out;
  EXPECT_TRUE(contains(info.out, "records      1 in use")) << info.out;

  const ToolRun who = runTool("who shop");
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_TRUE(
      contains(who.out, "workstation " + std::to_string(wb) + ": inside a call or read-locked"))
      << who.out;
  EXPECT_TRUE(contains(who.out, "workstation " + std::to_string(wa) + ": idle")) << who.out;
  EXPECT_EQ(std::count(who.out.begin(), who.out.end(), '\n'), 2) << who.out;

  ASSERT_EQ(KWUNLOCKFILEBLOCK(b, fb), 0);
  ASSERT_EQ(KWLOCKFILEBLOCK(b, fb), 0);
  EXPECT_TRUE(contains(runTool("info shop").out, "fileblock lock held")) << "the writer is seen";
  ASSERT_EQ(KWCLOSEFILEBLOCK(b, &fb), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(a, &fa), 0);
  EXPECT_EQ(runTool("who shop").out, "") << "nobody shares it any more";
  KWEXITISAM(a);
  KWEXITISAM(b);
  KWFREEPROCESSDATA(&a);
  KWFREEPROCESSDATA(&b);
}

TEST_F(CliTest, DumpShowsRecordsAsHexAndText) {
  ASSERT_EQ(runTool("demo sample").status, 0);
  const ToolRun run = runTool("dump sample/CUSTOMER --from 2 --count 2");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "record 2\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "record 3\n")) << run.out;
  EXPECT_FALSE(contains(run.out, "record 4")) << run.out;
  // 64-byte records: four lines of 16 bytes each, offsets 0 to 0x30.
  EXPECT_TRUE(contains(run.out, "  000030 ")) << run.out;
  EXPECT_FALSE(contains(run.out, "  000040 ")) << run.out;
  // Record 11 holds customer i = 10, deleted and not re-added. When it was
  // deleted the chain was empty (record 1 of customer 0 had been deleted and
  // reused at once), so its link ends the chain.
  const ToolRun deleted = runTool("dump sample/CUSTOMER --from 11 --count 1");
  EXPECT_TRUE(contains(deleted.out, "record 11 (deleted, next -1)\n")) << deleted.out;
}

// Records longer than the piece the tool reads at a time: every byte is
// shown at its offset, across the pieces.
TEST_F(CliTest, DumpShowsLongRecordsWhole) {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  ASSERT_EQ(KWINITISAM(pd, KW_NET_NONE, 8, 0, nullptr), 0);
  ASSERT_EQ(KWCREATEFILEBLOCK(pd, "LONG", 10000, 0, nullptr), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd, &fb, "LONG", 0, 0, 0, 0), 0);
  std::vector<uint8_t> record(10000);
  for (size_t i = 4; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i / 16);
  int32_t ref = 0;
  ASSERT_EQ(KWADDREC(pd, fb, &ref, record.data()), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
  const ToolRun run = runTool("dump LONG");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "record 1\n")) << run.err;
  // Line 0x1000 (the second piece) holds bytes of value 0x100 / 16 = 0x00
  // cut to a byte: i / 16 = 256 gives 0x00, the line after it 0x01.
  EXPECT_TRUE(contains(run.out, "  000ff0  ff ff ff")) << run.out.substr(0, 200);
  EXPECT_TRUE(contains(run.out, "  001000  00 00 00")) << run.out.substr(0, 200);
  EXPECT_TRUE(contains(run.out, "  001010  01 01 01"));
  EXPECT_TRUE(contains(run.out, "  002700  70 70 70 70 70 70 70 70 70 70 70 70 70 70 70 70"));
  EXPECT_FALSE(contains(run.out, "  002710 "));
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 625);
}

// What the tool allocates is bounded by what the files hold, whatever the
// header says: a record size the data file cannot hold is refused at the
// open, and records are read in pieces, so a dump runs in a few megabytes
// of address space.
TEST_F(CliTest, DumpAllocatesNoMoreThanTheFilesHold) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit gives";
#else
  auto makeFileBlock = [](const char* name, int32_t recordSize, long fileLength) {
    Bytes header(21, 0);
    put32(header, 0, -1);
    put32(header, 8, static_cast<int32_t>(fileLength / recordSize - 1));  // lastNumber
    put32(header, 12, recordSize);
    const std::string path = std::string(name) + ".DAT";
    writeFile(path, header);
    ASSERT_EQ(::truncate(path.c_str(), fileLength), 0);
  };
  const std::string limit = "ulimit -v 131072; ";  // 128 MB of address space
  // A header naming records of 2 GB in a small file.
  makeFileBlock("HUGE", INT32_MAX, 4096);
  const ToolRun huge = runShell(limit + TORMELD_CLI + " dump HUGE");
  EXPECT_EQ(huge.status, 1) << huge.err;
  EXPECT_TRUE(contains(huge.err, "(error 10010)")) << huge.err;
  // Records of 256 MB that the (sparse) file does hold.
  makeFileBlock("BIG", 1 << 28, 1L << 29);
  const ToolRun big = runShell(limit + TORMELD_CLI + " dump BIG --count 0");
  EXPECT_EQ(big.status, 0) << big.err;
#endif
}

// rebuild and reorg on a fileblock left with the writing mark, and the
// advice of check for it.
class ReorganiseCliTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise();
  }
  // "fb": 40 records of 30 bytes, key 1 = bytes 4..9 (unique), key 2 =
  // bytes 10..11 (duplicates), then the writing mark set as a killed
  // process leaves it.
  void makeInterrupted() {
    const KeyDefinition keys[] = {{6, 0}, {2, 1}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "fb", 30, 2, keys), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "fb", 0, 0, 0, 0), 0);
    for (int i = 0; i < 40; ++i) {
      char record[30] = {};
      std::snprintf(record + 4, 26, "R%05dG%d", i, i % 3);
      int32_t ref = 0;
      ASSERT_EQ(KWADDREC(pd_, fb, &ref, record), 0);
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    auto data = readFile("fb.DAT");
    data[20] = 1;
    writeFile("fb.DAT", data);
  }
};

TEST_F(ReorganiseCliTest, CheckAdvisesARebuildWhichRepairsTheFileBlock) {
  makeInterrupted();
  ToolRun r = runTool("check fb");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "error 10010")) << r.err;
  EXPECT_TRUE(contains(r.err, "tormeld rebuild fb --record-size 30")) << r.err;
  r = runTool("rebuild fb --record-size 30 --key 6@4 --key 2:dup@10");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "fb: rebuilt")) << r.out;
  r = runTool("check fb");
  EXPECT_EQ(r.status, 0) << r.err;
  r = runTool("check fb --variable");  // fixed records with zeros read as empty chains
  EXPECT_EQ(r.status, 0) << r.err;
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "fb", 1, 0, 0, 0), 0);
  int32_t count = 0;
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &count), 0);
  EXPECT_EQ(count, 40);
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 2, &count), 0);
  EXPECT_EQ(count, 40);
  int32_t ref = 0;
  char key[8] = "R00017";
  EXPECT_EQ(KWFINDKEY(pd_, fb, 1, &ref, key), 0);
  EXPECT_EQ(ref, 18);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(ReorganiseCliTest, ReorgChangesTheRecordSizeAndTellsHowToCarryOn) {
  makeInterrupted();
  ToolRun r = runTool("reorg fb --old-record-size 30 --record-size 40 --key 6@4");
  EXPECT_EQ(r.status, 0) << r.err;
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "fb", 1, 0, 0, 0), 0);
  int32_t size = 0;
  EXPECT_EQ(KWDATRECORDSIZE(pd_, fb, &size), 0);
  EXPECT_EQ(size, 40);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  writeFile("fb.SAV", readFile("fb.DAT"));
  r = runTool("rebuild fb --record-size 40 --key 6@4");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "fb.SAV holds the data")) << r.err;
  EXPECT_TRUE(contains(r.err, "error 10465")) << r.err;
  for (const char* bad :
       {"rebuild fb", "rebuild fb --record-size 20", "rebuild --record-size 40",
        "rebuild fb --record-size 40 --key 6", "rebuild fb --record-size 40 --key 0@1",
        "rebuild fb --record-size 40 --key 6:x@1", "reorg fb --record-size 40",
        "rebuild fb --record-size 40 --key 8@35"}) {
    EXPECT_EQ(runTool(bad).status, 2) << bad;
  }
  EXPECT_EQ(runTool("rebuild --help").status, 0);
}

// A save-mode application killed in the middle of a change leaves a
// journal: the commands that read say so and name recover, check tells it
// apart from damage, and recover replays it.
using RecoverCliTest = ReorganiseCliTest;

TEST_F(RecoverCliTest, AfterACrashInSaveModeRecoverReplaysTheJournal) {
  const KeyDefinition keys[] = {{6, 0}};
  ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "sv", 30, 1, keys), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "sv", 0, 0, 1, 0), 0);
  for (int i = 0; i < 20; ++i) {
    char record[30] = {};
    std::snprintf(record + 4, 26, "R%05d", i);
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd_, fb, &ref, record), 0);
    ASSERT_EQ(KWADDKEY(pd_, fb, 1, ref, record + 4), 0);
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  // The child dies before its second write to the index file: the journal
  // of its insertion is whole, the index file may be half changed.
  const ChildEnd end = runInChild([](ProcessData* pd, platform::FaultPlatform& faults) {
    FileBlock* child = nullptr;
    if (KWOPENFILEBLOCK(pd, &child, "sv", 0, 0, 1, 0) != 0) return false;
    faults.setPathFilter("sv.IX");
    faults.arm(Fault::kCrashDrop, 2);
    KWADDKEY(pd, child, 1, 1, "A00000");
    return false;
  });
  ASSERT_EQ(end, ChildEnd::kCrashed);
  ASSERT_GT(fileSize("sv.DIA"), 1);
  for (const char* command : {"info sv", "keys sv 1", "dump sv --count 1", "check sv"}) {
    const ToolRun r = runTool(command);
    EXPECT_EQ(r.status, 3) << command << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "its journal waits to be replayed; run 'tormeld recover sv'"))
        << command << ": " << r.err;
  }
  const ToolRun recover = runTool("recover sv");
  EXPECT_EQ(recover.status, 0) << recover.err;
  EXPECT_TRUE(contains(recover.out, "sv: the journal is replayed\n")) << recover.out;
  EXPECT_TRUE(contains(recover.out, "sv: consistent\n")) << recover.out;
  EXPECT_EQ(fileSize("sv.DIA"), 1);
  const ToolRun info = runTool("info sv");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(contains(info.out, "20 in use")) << info.out;
  EXPECT_EQ(runTool("check sv").status, 0);
  const ToolRun again = runTool("recover sv");
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(contains(again.out, "no journal was waiting to be replayed")) << again.out;
  EXPECT_EQ(runTool("recover --help").status, 0);
  EXPECT_EQ(runTool("recover").status, 2);
}

}  // namespace
}  // namespace tormeld::test
