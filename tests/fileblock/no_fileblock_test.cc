// NO_FILEBLOCK, the value the library itself leaves in a handle variable
// after a failed open or a close, given to every export that works on a
// fileblock: each refuses it with 10445 like any handle that is not open,
// touches nothing through it, and gives its out values their failure
// values. The same calls on a fileblock that is open succeed, so the table
// reaches each export's body.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Runs each export twice, first on NO_FILEBLOCK and then on a real fileblock, so that a refusal
// can be put down to the handle and not to the other arguments. SetUp creates and opens "fb" with
// one record and one key, and the table from calls() works on that shared fileblock. Its entries
// run in order and some of them change the fileblock, so the counts expected further down rest on
// the entries above. The last test does the same for exports whose success on this fileblock is
// not certain, and there compares codes only.
class NoFileBlockTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(16);
    // One key of length 4 with the second member 0; KWGETKEYLEN and KWGETALLOWDUPKEYS are expected
    // to report these as 4 and 0.
    const KeyDefinition keys[] = {{4, 0}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "fb", 30, 1, keys), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &open_, "fb", 0, 0, 0, 0), 0);
    // record_ has no initialiser, so without this the record added below would hold indeterminate
    // bytes.
    std::memset(record_, 0, sizeof record_);
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd_, open_, &ref, record_), 0);
    // The table asks for record 1 by number and for the key "abcd" with reference 1, so the first
    // record has to get exactly this reference.
    ASSERT_EQ(ref, 1);
    ASSERT_EQ(KWADDKEY(pd_, open_, 1, 1, "abcd"), 0);
  }

  FileBlock* open_ = nullptr;
  // Matches the record length given to KWCREATEFILEBLOCK. The record calls are passed no length,
  // so a shorter buffer would be overrun.
  uint8_t record_[30];
};

// One export on a handle; `failed` checks the out values of a failing call.
struct Call {
  const char* name;
  // `failing` only selects the out values to expect and does not alter the call. The returned code
  // is left for the test to compare.
  std::function<int32_t(ProcessData*, FileBlock*, bool failing)> run;
};

// The order of the entries matters. SetUp leaves record 1, KWADDREC adds 2 and KWISAMADDREC adds
// 3, and the counts that follow rely on that; KWDELETEREC and KWDELETEALLKEYS come last because
// they take away what earlier entries look for. The lambdas keep a copy of the `record` pointer,
// so the buffer must outlive the returned table.
std::vector<Call> calls(uint8_t* record) {
  // Fills a writable buffer afresh for each lookup. It needs 5 bytes with the terminator, and the
  // buffers passed in have 8.
  auto key = [](char* buffer) { std::strcpy(buffer, "abcd"); };
  return {
      {"KWADDREC",
       [=](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t ref = 5;
         const int32_t code = KWADDREC(pd, fb, &ref, record);
         // A refusal must store 0 over the 5. Success gives 2, because SetUp has taken reference
         // 1; a refused call that still used up a slot would shift this number.
         EXPECT_EQ(ref, failing ? 0 : 2);
         return code;
       }},
      {"KWISAMADDREC",
       [=](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t ref = 5;
         const int32_t code = KWISAMADDREC(pd, fb, &ref, record);
         // Only success fixes the reference here: 3, following the 2 of the entry before. What a
         // refusal leaves in ref is not checked, unlike for KWADDREC.
         if (!failing) {
           EXPECT_EQ(ref, 3);
         }
         return code;
       }},
      {"KWGETREC",
       [=](ProcessData* pd, FileBlock* fb, bool) { return KWGETREC(pd, fb, 1, record, 0); }},
      {"KWGETREC locked",
       [=](ProcessData* pd, FileBlock* fb, bool) { return KWGETREC(pd, fb, 1, record, 1); }},
      {"KWGETRECREADONLY",
       [=](ProcessData* pd, FileBlock* fb, bool) { return KWGETRECREADONLY(pd, fb, 1, record); }},
      {"KWPUTREC",
       [=](ProcessData* pd, FileBlock* fb, bool) { return KWPUTREC(pd, fb, 1, record, 0); }},
      {"KWPUTREC locked",
       [=](ProcessData* pd, FileBlock* fb, bool) { return KWPUTREC(pd, fb, 1, record, 1); }},
      {"KWUSEDRECS",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t n = 5;
         const int32_t code = KWUSEDRECS(pd, fb, &n);
         // Record 1 from SetUp plus 2 and 3 from the two adding entries above.
         EXPECT_EQ(n, failing ? 0 : 3);
         return code;
       }},
      {"KWFREERECS",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t n = 5;
         const int32_t code = KWFREERECS(pd, fb, &n);
         // 0 on both paths: a refusal stores it, and on the open fileblock nothing has been
         // deleted yet, since KWDELETEREC runs near the end of the table.
         EXPECT_EQ(n, 0);
         (void)failing;
         return code;
       }},
      {"KWFILELEN",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t n = 5;
         const int32_t code = KWFILELEN(pd, fb, &n);
         // One more than the 3 records in use, with none free. This agrees with KWGETRECORDINFO
         // below, where record 1 starts one record length into the file.
         EXPECT_EQ(n, failing ? 0 : 4);
         return code;
       }},
      {"KWGETNEXTUSEDADDRECREF",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t r = 5;
         const int32_t code = KWGETNEXTUSEDADDRECREF(pd, fb, &r);
         // A refusal gives -1 here, not 0. On success the answer is 4, the next reference after
         // records 1 to 3.
         EXPECT_EQ(r, failing ? -1 : 4);
         return code;
       }},
      {"KWGETAFTERNEXTUSEDADDRECREF",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t r = 5;
         const int32_t code = KWGETAFTERNEXTUSEDADDRECREF(pd, fb, &r);
         // One further than the entry above: after 4 comes 5.
         EXPECT_EQ(r, failing ? -1 : 5);
         return code;
       }},
      {"KWISAMGETNUMRECADDRESS",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t dummy = 0;
         // Points at a real variable before the call, so a null afterwards must have been stored
         // by the refusal.
         int32_t* address = &dummy;
         const int32_t code = KWISAMGETNUMRECADDRESS(pd, fb, &address);
         if (failing) {
           EXPECT_EQ(address, nullptr);
         } else {
           // On success the count is read through the address handed out, and it is the same 3
           // that KWUSEDRECS reports.
           EXPECT_EQ(*address, 3);
         }
         return code;
       }},
      {"KWGETRECORDINFO",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t offset = 5, size = 5;
         int16_t handle = 5;
         const int32_t code = KWGETRECORDINFO(pd, fb, 1, &offset, &size, &handle);
         // With 30-byte records, record 1 starts at 1 * 30 = 30 and not at 0, so one record length
         // lies in front of it.
         EXPECT_EQ(offset, failing ? 0 : 30);
         EXPECT_EQ(size, failing ? 0 : 30);
         // The handle of an open file is not predictable, so only the -1 of a refusal is checked.
         if (failing) {
           EXPECT_EQ(handle, -1);
         }
         return code;
       }},
      {"KWPEEKGETRECORDINFO",
       [](ProcessData* pd, FileBlock* fb, bool) {
         int32_t offset = 5, size = 5;
         int16_t handle = 5;
         // For the query variants the table compares the code alone; the plain export's entry just
         // above checks the out values for the same arguments.
         return KWPEEKGETRECORDINFO(pd, fb, 1, &offset, &size, &handle);
       }},
      {"KWDATRECORDSIZE",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t size = 5;
         const int32_t code = KWDATRECORDSIZE(pd, fb, &size);
         EXPECT_EQ(size, failing ? 0 : 30);
         return code;
       }},
      {"KWPEEKDATRECORDSIZE",
       [](ProcessData* pd, FileBlock* fb, bool) {
         int32_t size = 5;
         return KWPEEKDATRECORDSIZE(pd, fb, &size);
       }},
      {"KWFLUSHFILEBLOCK",
       [](ProcessData* pd, FileBlock* fb, bool) { return KWFLUSHFILEBLOCK(pd, fb); }},
      {"KWUSEDKEYS",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t n = 5;
         const int32_t code = KWUSEDKEYS(pd, fb, 1, &n);
         // Only "abcd" from SetUp is in the index at this point; KWADDKEY adds its second key
         // further down.
         EXPECT_EQ(n, failing ? 0 : 1);
         return code;
       }},
      {"KWNROFKEYS",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int16_t n = 5;
         const int32_t code = KWNROFKEYS(pd, fb, &n);
         EXPECT_EQ(n, failing ? 0 : 1);
         return code;
       }},
      {"KWPEEKNROFKEYS",
       [](ProcessData* pd, FileBlock* fb, bool) {
         int16_t n = 5;
         return KWPEEKNROFKEYS(pd, fb, &n);
       }},
      {"KWKEYRECORDSIZE",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t n = 5;
         const int32_t code = KWKEYRECORDSIZE(pd, fb, &n);
         EXPECT_EQ(n, failing ? 0 : 6 + 62 * 13);
         return code;
       }},
      {"KWPEEKKEYRECORDSIZE",
       [](ProcessData* pd, FileBlock* fb, bool) {
         int32_t n = 5;
         return KWPEEKKEYRECORDSIZE(pd, fb, &n);
       }},
      {"KWMINIMUMDATKEYS",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int32_t n = 5;
         const int32_t code = KWMINIMUMDATKEYS(pd, fb, 1000000, &n);
         // The exact number for the argument 1000000 is left open; success only has to give a
         // positive one.
         if (failing) {
           EXPECT_EQ(n, 0);
         } else {
           EXPECT_GT(n, 0);
         }
         return code;
       }},
      {"KWPEEKMINIMUMDATKEYS",
       [](ProcessData* pd, FileBlock* fb, bool) {
         int32_t n = 5;
         return KWPEEKMINIMUMDATKEYS(pd, fb, 1000000, &n);
       }},
      {"KWDATAFILENAME",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         // Starts as a non-empty string, so the empty name expected after a refusal has to be
         // written by the call.
         char name[KW_PATH_BUFFER] = "x";
         const int32_t code = KWDATAFILENAME(pd, fb, name);
         EXPECT_EQ(std::string(name), failing ? "" : "fb.DAT");
         return code;
       }},
      {"KWPEEKDATAFILENAME",
       [](ProcessData* pd, FileBlock* fb, bool) {
         char name[KW_PATH_BUFFER] = "x";
         return KWPEEKDATAFILENAME(pd, fb, name);
       }},
      {"KWINDEXFILENAME",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         char name[KW_PATH_BUFFER] = "x";
         const int32_t code = KWINDEXFILENAME(pd, fb, name);
         // The index file has the same base name as the data file, with IX in place of DAT.
         EXPECT_EQ(std::string(name), failing ? "" : "fb.IX");
         return code;
       }},
      {"KWPEEKINDEXFILENAME",
       [](ProcessData* pd, FileBlock* fb, bool) {
         char name[KW_PATH_BUFFER] = "x";
         return KWPEEKINDEXFILENAME(pd, fb, name);
       }},
      {"KWGETINTERNALDIALOGID",
       [](ProcessData* pd, FileBlock* fb, bool) {
         int16_t id = 5;
         const int32_t code = KWGETINTERNALDIALOGID(pd, fb, &id);
         // 0 is expected with and without an open fileblock, so here the return code alone tells
         // the two runs apart.
         EXPECT_EQ(id, 0);
         return code;
       }},
      {"KWGETALLOWDUPKEYS",
       [](ProcessData* pd, FileBlock* fb, bool) {
         uint8_t allowed = 5;
         const int32_t code = KWGETALLOWDUPKEYS(pd, fb, 1, &allowed);
         // 0 on both paths: it is the failure value, and also the answer for the key defined as
         // {4, 0} in SetUp.
         EXPECT_EQ(allowed, 0);
         return code;
       }},
      {"KWGETKEYLEN",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         int16_t length = 5;
         const int32_t code = KWGETKEYLEN(pd, fb, 1, &length);
         EXPECT_EQ(length, failing ? 0 : 4);
         return code;
       }},
      {"KWCLEARKEY", [](ProcessData* pd, FileBlock* fb, bool) { return KWCLEARKEY(pd, fb, 1); }},
      {"KWNEXTKEY",
       [=](ProcessData* pd, FileBlock* fb, bool) {
         char buffer[8];
         int32_t ref = 0;
         // Makes the step independent of where earlier entries left the position in the index. Its
         // own code is dropped; on NO_FILEBLOCK the call below must be refused in its own right.
         KWCLEARKEY(pd, fb, 1);
         return KWNEXTKEY(pd, fb, 1, &ref, buffer);
       }},
      {"KWPREVKEY",
       [=](ProcessData* pd, FileBlock* fb, bool) {
         char buffer[8];
         int32_t ref = 0;
         // Cleared for the backward step as well. With a single key in the index, both directions
         // have to find one from here.
         KWCLEARKEY(pd, fb, 1);
         return KWPREVKEY(pd, fb, 1, &ref, buffer);
       }},
      {"KWFINDKEY",
       [=](ProcessData* pd, FileBlock* fb, bool) {
         char buffer[8];
         key(buffer);
         int32_t ref = 0;
         return KWFINDKEY(pd, fb, 1, &ref, buffer);
       }},
      {"KWSEARCHKEY",
       [=](ProcessData* pd, FileBlock* fb, bool) {
         char buffer[8];
         key(buffer);
         int32_t ref = 0;
         return KWSEARCHKEY(pd, fb, 1, &ref, buffer);
       }},
      {"KWFINDKEYANDREF",
       [=](ProcessData* pd, FileBlock* fb, bool) {
         char buffer[8];
         key(buffer);
         // An input here, unlike the 0 in the entries above: it has to be the reference stored
         // with "abcd", which is 1.
         int32_t ref = 1;
         return KWFINDKEYANDREF(pd, fb, 1, &ref, buffer, 0);
       }},
      {"KWSEARCHKEYANDREF",
       [=](ProcessData* pd, FileBlock* fb, bool) {
         char buffer[8];
         key(buffer);
         int32_t ref = 1;
         return KWSEARCHKEYANDREF(pd, fb, 1, &ref, buffer);
       }},
      {"KWKEYEXISTS",
       [](ProcessData* pd, FileBlock* fb, bool failing) {
         uint8_t exists = 5;
         const int32_t code = KWKEYEXISTS(pd, fb, 1, 1, "abcd", &exists);
         // The pair asked for, reference 1 with "abcd", is the one SetUp added, so the open
         // fileblock has to answer 1.
         EXPECT_EQ(exists, failing ? 0 : 1);
         return code;
       }},
      {"KWNEXTDIFFKEY",
       [=](ProcessData* pd, FileBlock* fb, bool) {
         // Not a key itself, but it sorts before "abcd", so a different key does follow and the
         // call can succeed.
         char buffer[8] = "ab";
         int32_t ref = 0;
         return KWNEXTDIFFKEY(pd, fb, 1, &ref, buffer);
       }},
      {"KWPREVDIFFKEY",
       [=](ProcessData* pd, FileBlock* fb, bool) {
         // Sorts after "abcd", the only key at this point, so there is one to find going
         // backwards.
         char buffer[8] = "b";
         int32_t ref = 0;
         return KWPREVDIFFKEY(pd, fb, 1, &ref, buffer);
       }},
      {"KWADDKEY",
       [](ProcessData* pd, FileBlock* fb, bool) { return KWADDKEY(pd, fb, 1, 2, "bcde"); }},
      {"KWDELETEKEY",
       [](ProcessData* pd, FileBlock* fb, bool) { return KWDELETEKEY(pd, fb, 1, 2, "bcde"); }},
      {"KWSETSEARCHFORSEQUENTIAL",
       [](ProcessData* pd, FileBlock* fb, bool) { return KWSETSEARCHFORSEQUENTIAL(pd, fb, 1, 1); }},
      {"KWGETSEARCHFORSEQUENTIAL",
       [](ProcessData* pd, FileBlock* fb, bool) {
         uint8_t value = 0;
         return KWGETSEARCHFORSEQUENTIAL(pd, fb, 1, &value);
       }},
      {"KWISAMGETSEQUENTIALOK",
       [](ProcessData* pd, FileBlock* fb, bool) {
         uint8_t current = 0;
         return KWISAMGETSEQUENTIALOK(pd, fb, 1, &current);
       }},
      {"KWDELETEREC", [](ProcessData* pd, FileBlock* fb, bool) { return KWDELETEREC(pd, fb, 2); }},
      {"KWDELETEALLKEYS",
       [](ProcessData* pd, FileBlock* fb, bool) { return KWDELETEALLKEYS(pd, fb, 1); }},
  };
}

TEST_F(NoFileBlockTest, EveryFileBlockExportRefusesIt) {
  for (const Call& c : calls(record_)) {
    SCOPED_TRACE(c.name);
    // Reset before each refusal, so that the code found in the record below comes from this call
    // and not from an earlier one.
    pd_->errorCode = 0;
    // The refused run comes first, so any change it made to the open fileblock would upset the
    // numbers expected from the run after it.
    EXPECT_EQ(c.run(pd_, NO_FILEBLOCK, true), KW_ERR_NO_FILEBLOCK);
    EXPECT_EQ(+pd_->errorCode, KW_ERR_NO_FILEBLOCK);
    // The open fileblock is unharmed and the call works on it.
    EXPECT_EQ(c.run(pd_, open_, false), 0);
  }
  uint8_t isOpen = 5;
  // The one call here that does not refuse the handle: asking whether it is open is a valid
  // question, answered with code 0 and the value 0.
  EXPECT_EQ(KWFILEBLOCKISOPEN(pd_, NO_FILEBLOCK, &isOpen), 0);
  EXPECT_EQ(isOpen, 0) << "NO_FILEBLOCK names no open fileblock";
}

TEST_F(NoFileBlockTest, ATestForgottenAfterAFailedOpenMeetsACleanRefusal) {
  FileBlock* fb = NO_FILEBLOCK;
  EXPECT_EQ(KWOPENFILEBLOCK(pd_, &fb, "missing", 0, 0, 0, 0), KW_ERR_FILE_NOT_FOUND);
  int32_t ref = 0;
  EXPECT_EQ(KWADDREC(pd_, fb, &ref, record_), KW_ERR_NO_FILEBLOCK);
  EXPECT_EQ(KWFLUSHFILEBLOCK(pd_, fb), KW_ERR_NO_FILEBLOCK);
  // Closing reports KW_ERR_NOT_OPEN for this handle, where the two calls above report
  // KW_ERR_NO_FILEBLOCK.
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), KW_ERR_NOT_OPEN);
}

// The exports of the locks, the record-slot scans, the approximate
// positions and the variable records: on a local fileblock some of them
// have nothing to do or refuse for their own reasons; NO_FILEBLOCK is
// refused by each all the same, and never reaches a body.
TEST_F(NoFileBlockTest, TheOtherFamiliesRefuseItToo) {
  using Run = std::function<int32_t(FileBlock*)>;
  // Local copies for the lambdas to capture by value; naming the members inside them would capture
  // `this` instead.
  ProcessData* pd = pd_;
  uint8_t* record = record_;
  // The out variables in these entries only give the calls somewhere to write. Their values are
  // not checked, only the code.
  const std::vector<std::pair<const char*, Run>> calls = {
      {"KWREADLOCKFILEBLOCK", [=](FileBlock* fb) { return KWREADLOCKFILEBLOCK(pd, fb); }},
      {"KWLOCKFILEBLOCK", [=](FileBlock* fb) { return KWLOCKFILEBLOCK(pd, fb); }},
      {"KWUNLOCKFILEBLOCK", [=](FileBlock* fb) { return KWUNLOCKFILEBLOCK(pd, fb); }},
      {"KWLOCKREC", [=](FileBlock* fb) { return KWLOCKREC(pd, fb, 1); }},
      {"KWUNLOCKREC", [=](FileBlock* fb) { return KWUNLOCKREC(pd, fb, 1); }},
      {"KWUNLOCKALLRECS", [=](FileBlock* fb) { return KWUNLOCKALLRECS(pd, fb); }},
      {"KWRECISLOCKED",
       [=](FileBlock* fb) {
         uint8_t b = 5;
         return KWRECISLOCKED(pd, fb, 1, &b);
       }},
      {"KWARECISLOCKED",
       [=](FileBlock* fb) {
         uint8_t b = 5;
         return KWARECISLOCKED(pd, fb, &b);
       }},
      {"KWFILEBLOCKISLOCKED",
       [=](FileBlock* fb) {
         uint8_t b = 5;
         return KWFILEBLOCKISLOCKED(pd, fb, &b);
       }},
      {"KWFILEBLOCKISREADLOCKED",
       [=](FileBlock* fb) {
         uint8_t b = 5;
         return KWFILEBLOCKISREADLOCKED(pd, fb, &b);
       }},
      {"KWISNETFILEBLOCK",
       [=](FileBlock* fb) {
         uint8_t b = 5;
         return KWISNETFILEBLOCK(pd, fb, &b);
       }},
      {"KWINFORMTTSABORTSUCCESSFUL",
       [=](FileBlock* fb) { return KWINFORMTTSABORTSUCCESSFUL(pd, fb); }},
      {"KWOTHERWSCHANGEDKEY",
       [=](FileBlock* fb) {
         uint8_t b = 5;
         return KWOTHERWSCHANGEDKEY(pd, fb, 1, &b);
       }},
      {"KWFINDRECREF",
       [=](FileBlock* fb) {
         int32_t r = 1;
         return KWFINDRECREF(pd, fb, &r, 1);
       }},
      {"KWNEXTRECREF",
       [=](FileBlock* fb) {
         int32_t r = 0;
         return KWNEXTRECREF(pd, fb, &r);
       }},
      {"KWPREVRECREF",
       [=](FileBlock* fb) {
         int32_t r = 2;
         return KWPREVRECREF(pd, fb, &r);
       }},
      {"KWGETSTARTINGLONG",
       [=](FileBlock* fb) {
         int32_t v = 5;
         return KWGETSTARTINGLONG(pd, fb, 1, &v);
       }},
      {"KWGETAPPRRECPOS",
       [=](FileBlock* fb) {
         uint16_t at = 5;
         return KWGETAPPRRECPOS(pd, fb, &at, 100, 1);
       }},
      {"KWGETAPPRRECREF",
       [=](FileBlock* fb) {
         int32_t r = 5;
         return KWGETAPPRRECREF(pd, fb, 50, 100, &r);
       }},
      {"KWGETAPPRRELPOS",
       [=](FileBlock* fb) {
         uint16_t at = 5;
         return KWGETAPPRRELPOS(pd, fb, 1, &at, 100, "abcd", 1);
       }},
      {"KWGETAPPRKEYANDREF",
       [=](FileBlock* fb) {
         // Room for a key of 4 characters and its terminator.
         char key[8];
         int32_t r = 5;
         return KWGETAPPRKEYANDREF(pd, fb, 1, 50, 100, key, &r);
       }},
      {"KWADDVARIABLEREC",
       [=](FileBlock* fb) {
         int32_t r = 0;
         return KWADDVARIABLEREC(pd, fb, &r, record, 10);
       }},
      {"KWGETVARIABLERECLENGTH",
       [=](FileBlock* fb) {
         uint16_t length = 0;
         return KWGETVARIABLERECLENGTH(pd, fb, 1, &length);
       }},
  };
  for (const auto& [name, run] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(NO_FILEBLOCK), KW_ERR_NO_FILEBLOCK);
    // Asks only for some other outcome, not for 0, because this table mixes calls that succeed
    // with calls that may fail for a different reason.
    EXPECT_NE(run(open_), KW_ERR_NO_FILEBLOCK) << "an open fileblock reaches the body";
  }
}

}  // namespace
}  // namespace tormeld::test
