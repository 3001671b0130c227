// Field lists: a ListHeader and its chain of FieldNodes, which describe one
// record layout on the dBASE side and the fileblock side.
//
// A dBASE list (kind 1) starts from a .DBF file and is completed with the
// fileblock side; an ISAM list (kind 0) starts from an open fileblock, gets
// its fields one by one and is completed with the dBASE side. A list is
// complete for a direction when it has the expected kind, at least one
// field, both file records and, for every node, both field records; only a
// complete list is imported, exported or declared, so that none of them
// ever follows a missing side. A completion that fails releases what it
// built, and leaves the list as it was before the call.
#ifndef TORMELD_DBASE_FIELD_LISTS_H
#define TORMELD_DBASE_FIELD_LISTS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

inline constexpr uint8_t kIsamList = 0;
inline constexpr uint8_t kDbaseList = 1;

// Names of the special fields.
inline constexpr char kDelMarkName[] = "_DelMark";
inline constexpr char kAutoRelName[] = "_AutoRel";

bool isComplete(const ListHeader* list, uint8_t kind);
// Every node has its fileblock side (what the declaration writers need).
bool hasIsamSide(const ListHeader* list);

// Allocation of a node with its name (at most 10 characters, cut), zeroed
// otherwise; null without memory.
FieldNode* newNode(DBaseProcessData* dpd, const char* name);
// Releases a node and its two field records.
void freeNode(DBaseProcessData* dpd, FieldNode* node);
// Releases the .DBF side (DBaseFileInfo, MemoInfo) of a list; files are not
// closed.
void freeDbaseFile(DBaseProcessData* dpd, ListHeader* list);

// KWEFREELISTHEADER: everything of the list, the caller's pointer null.
void freeList(DBaseProcessData* dpd, ListHeader** list);

// KWECREATELISTHEADEROPENFILEBLOCK. REQUIRES: the validity test passed.
ListHeader* createIsamList(DBaseProcessData* dpd, const char* name);
// KWEADDFIELDNODE. REQUIRES: the validity test passed.
bool addFieldNode(DBaseProcessData* dpd, ListHeader** list, const char* name, CType ctype,
                  uint16_t size, uint16_t offset, int16_t length, int16_t decimals);
// KWECOMPLETEISAMLIST. REQUIRES: the validity test passed.
int32_t completeIsamList(DBaseProcessData* dpd, ListHeader* list, uint16_t version,
                         bool pascalTypes);
// KWECLOSEISAMFILES. REQUIRES: the validity test passed.
int32_t closeIsamFiles(DBaseProcessData* dpd, ListHeader* list);
// KWESTDDECIDEWRITE.
int16_t standardDecideWrite(const ListHeader* list, const void* isamRecord,
                            const void* dbaseRecord);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_FIELD_LISTS_H
