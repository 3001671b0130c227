// tormeld who NAME: the workstations sharing a fileblock, one line each,
// and the sharing part of tormeld info.
#include <cstdio>
#include <vector>

#include "cli.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld who NAME\n"
    "\n"
    "Prints one line for every workstation that has the fileblock NAME open\n"
    "for sharing: its workstation number, whether it is inside a call or\n"
    "holds a read lock, and whether changes of other workstations wait for\n"
    "it. The numbers come from the locks the workstations hold, not from the\n"
    "dialog file; nothing is locked or changed to find them.\n";

// Every workstation number a dialog file can have.
constexpr int16_t kDialogLimit = 32767;

// Result of one sharing query. A code other than 0 means failure, and both callers then report it
// and use no other member. The counts in state are totals and may be larger than the vectors,
// which are cut to the capacity they were given.
struct Sharing {
  int32_t code = 0;
  KWXSharingState state{};
  std::vector<KWXWorkstation> workstations;
  std::vector<int32_t> records;
};

// Gives the library two buffers at full capacity, then shrinks each to the count the library
// reported. maxRecords bounds only the list of record numbers; state.recordsLocked still holds the
// full count.
Sharing readSharing(ProcessData* pd, const char* name, int32_t maxRecords) {
  Sharing s;
  // 32767 is also the largest int16_t, so the cast of the size in the call below loses nothing.
  s.workstations.resize(kDialogLimit);
  s.records.resize(static_cast<size_t>(maxRecords));
  s.code =
      KWXSHARINGSTATE(pd, name, &s.state, s.workstations.data(),
                      static_cast<int16_t>(s.workstations.size()), s.records.data(), maxRecords);
  // Takes the smaller of count and capacity, because resizing to a larger count would append blank
  // entries that the call never filled in.
  s.workstations.resize(static_cast<size_t>(
      s.state.workstationsInUse < kDialogLimit ? s.state.workstationsInUse : kDialogLimit));
  // With maxRecords 20, 35 locked records leave 20 entries here and 3 leave 3. With maxRecords 0
  // the vector is empty either way.
  s.records.resize(
      static_cast<size_t>(s.state.recordsLocked < maxRecords ? s.state.recordsLocked : maxRecords));
  return s;
}

}  // namespace

int printSharing(ProcessData* pd, const char* command, const char* name) {
  constexpr int32_t kListed = 20;
  const Sharing s = readSharing(pd, name, kListed);
  if (s.code != 0) return reportError(pd, command, name, s.code);
  const KWXSharingState& st = s.state;
  // Having no dialog file counts as a normal answer, so the lines on locks and records are left
  // out and the exit code is still success.
  if (st.dialogLength == 0) {
    std::printf("sharing      no dialog file\n");
    return kExitOk;
  }
  if (st.slotAreaValid) {
    std::printf("sharing      %d of %d workstation slots in use\n", st.workstationsInUse,
                st.workstationSlots);
  } else {
    std::printf("sharing      no valid slot area (%d bytes: %s), %d workstations\n",
                st.dialogLength, st.dialogLength == 1 ? "new" : "a journal to replay",
                st.workstationsInUse);
  }
  std::printf("locks        %s; %d inside a call or read-locked%s%s\n",
              st.fileBlockLocked ? "fileblock lock held" : "no fileblock lock", st.slotsHeld,
              st.joining ? "; a workstation is opening" : "",
              st.repairing ? "; a workstation is rolling back a journal" : "");
  // The total comes first, then at most 20 numbers. The loop prints the colon with the first
  // number, so a count of 0 ends as plain "record locks 0".
  std::printf("record locks %d", st.recordsLocked);
  for (size_t i = 0; i < s.records.size(); ++i)
    std::printf("%s%d", i == 0 ? ": " : ", ", s.records[i]);
  // Compares the total, not the size of the list, which never exceeds 20: 21 locks get the dots,
  // exactly 20 do not.
  if (st.recordsLocked > kListed) std::printf(", ...");
  std::printf("\n");
  return kExitOk;
}

// argv[0] is the command's own name, so argc 2 means exactly one argument. Help is recognised only
// as that single argument.
int runWho(int argc, char** argv) {
  if (argc == 2 && isHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc != 2) return usageError("who", "expects one fileblock name", kUsage);
  Session session("who");
  if (!session.ok()) return kExitFailed;
  // Capacity 0 for records, since this command prints none of their numbers.
  const Sharing s = readSharing(session.pd(), argv[1], 0);
  if (s.code != 0) return reportError(session.pd(), "who", argv[1], s.code);
  // A fileblock that nobody shares gives no output at all, and still the success code.
  for (const KWXWorkstation& w : s.workstations) {
    std::printf("workstation %d: %s%s\n", w.number,
                w.slotHeld ? "inside a call or read-locked" : "idle",
                w.changesPending ? ", changes of others pending" : "");
  }
  return kExitOk;
}

}  // namespace tormeld::cli
