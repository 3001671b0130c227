/*
 * tormeld.h - the public interface of TORMELD, the Korvat ISAM library.
 *
 * This is the only header an application includes. It is valid C (C99 and
 * later) and C++. Every function is exported with C linkage under exactly the
 * upper-case name of the catalogue; arguments are in catalogue order.
 *
 * Type mapping of the interface: a 16-bit value is int16_t, a 16-bit unsigned
 * value uint16_t, a 32-bit value int32_t; error codes and record numbers
 * (RecRef) are int32_t; a Boolean is uint8_t (0 false, any other value true,
 * the library writes 1). Pointers have the native width.
 */
#ifndef TORMELD_H
#define TORMELD_H

#include <stddef.h>
#include <stdint.h>

#if defined(TORMELD_BUILDING)
#define KW_EXPORT __attribute__((visibility("default")))
#else
#define KW_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Limits                                                                    */
/* ------------------------------------------------------------------------ */

/* Longest path a FileVar holds (characters, without the terminator). */
#define KW_MAX_PATH 259
/* Longest fileblock name: three paths and their two separators. */
#define KW_MAX_NAME (3 * KW_MAX_PATH + 2)
/* Buffers that the library fills with a path hold KW_MAX_PATH + 1 bytes. */
#define KW_PATH_BUFFER (KW_MAX_PATH + 1)
/* Buffers that receive parts of a fileblock name hold KW_MAX_NAME + 1 bytes. */
#define KW_NAME_BUFFER (KW_MAX_NAME + 1)

/* Most keys a fileblock has. */
#define KW_MAX_KEYS 254
/* Longest key: characters, without the terminator or the length byte. */
#define KW_MAX_KEY_LENGTH 128
/* Most levels of a key's tree; an addition that would need a ninth is 10522. */
#define KW_MAX_HEIGHT 8
/* Bytes of one page buffer. */
#define KW_PAGE_BUFFER_SIZE 8512
/* Shortest record of a fileblock, its first 4 bytes included. */
#define KW_MIN_RECORD_SIZE 21

/* Network modes of KWINITISAM. */
#define KW_NET_NONE 0
#define KW_NET_NETWARE 1
#define KW_NET_SHARE 2

/* ------------------------------------------------------------------------ */
/* Error codes (0 = success)                                                 */
/* ------------------------------------------------------------------------ */

/* The German text of a code is KWISAMERRORMESSAGE's, its class (0 .. 4)
 * KWISAMERRORCLASS's. The codes 10200 .. 10299 are the outcomes of searches
 * and steps (nothing found, no next key): they leave the fileblock intact. */

#define KW_OK 0
#define KW_ERR_REORG_NO_BUILD_KEY 9000
#define KW_ERR_REORG_NO_CHANGE_DATS 9001
#define KW_ERR_REPORT_FILE 9100
#define KW_ERR_REPORT_STREAM 9116
#define KW_ERR_BAD_PATH 9900
#define KW_ERR_TOO_MANY_OPEN_FILES 9901
#define KW_ERR_DIRECTORY_FULL 9902
#define KW_ERR_FILE_NOT_FOUND 9903
#define KW_ERR_BAD_HANDLE 9904
#define KW_ERR_BAD_ACCESS_CODE 9908
#define KW_ERR_TOO_FEW_PAGE_BUFFERS 10000
#define KW_ERR_SAVE_ADD_RECORD 10001
#define KW_ERR_SAVE_DELETE_RECORD 10002
#define KW_ERR_SAVE_ADD_KEY 10003
#define KW_ERR_SAVE_DELETE_KEY 10004
#define KW_ERR_SAVE_DELETE_ALL_KEYS 10005
/* A group's commit, or a rewrite inside a group, failed; the group was
 * undone (see KWXBEGINGROUP). */
#define KW_ERR_SAVE_COMMIT_GROUP 10006
#define KW_ERR_SAVE_PUT_RECORD 10007
#define KW_ERR_NEEDS_REBUILD 10010
#define KW_ERR_BAD_RECORD_SIZE 10020
#define KW_ERR_NO_MEMORY_KEY_DESCRIPTORS 10030
#define KW_ERR_NO_MEMORY 10040
#define KW_ERR_BAD_NUMBER_OF_KEYS 10050
#define KW_ERR_BAD_KEY_LENGTH 10055
#define KW_ERR_TOO_MANY_KEYS_OR_READ 10060
#define KW_ERR_READ_ONLY 10065
#define KW_ERR_READ 10070
#define KW_ERR_WRITE 10075
#define KW_ERR_NOT_OPEN 10080
#define KW_ERR_NO_MEMORY_CREATE 10090
#define KW_ERR_NO_MEMORY_OPEN 10100
#define KW_ERR_DRIVE_NOT_READY 10110
#define KW_ERR_PAGE_SIZE 10120
#define KW_ERR_MAX_KEY_LEN 10121
#define KW_ERR_MAX_PAGE_SIZE 10122
#define KW_ERR_KEY_TOO_LONG 10125
#define KW_ERR_RECORD_ZERO 10130
#define KW_ERR_RECORD_OUT_OF_RANGE 10135
#define KW_ERR_ACCESS_DENIED 10140
#define KW_ERR_NO_HANDLE_FOR_FLUSH 10150
#define KW_ERR_NOT_CLOSED_CLEANLY 10160
#define KW_ERR_BAD_KEY_NUMBER 10164
#define KW_ERR_CONSISTENCY 10170
#define KW_ERR_REPAIR_FAILED 10180
#define KW_ERR_DOS_VERSION 10190
#define KW_ERR_NO_MEMORY_HANDLE_TABLE 10191
#define KW_ERR_HANDLE_TABLE 10192
#define KW_ERR_KEY_NOT_FOUND 10200
#define KW_ERR_RECORD_LOCKED 10205
#define KW_ERR_NO_KEY_AT_OR_AFTER 10210
#define KW_ERR_DELETE_KEY_NOT_FOUND 10220
#define KW_ERR_DUPLICATE_KEY 10230
#define KW_ERR_NO_NEXT_DIFF_KEY 10240
#define KW_ERR_NO_PREV_DIFF_KEY 10245
#define KW_ERR_NO_NEXT_KEY 10250
#define KW_ERR_NEXT_NOT_SEQUENTIAL 10255
#define KW_ERR_NO_PREV_KEY 10260
#define KW_ERR_PREV_NOT_SEQUENTIAL 10265
#define KW_ERR_KEY_AND_REF_NOT_FOUND 10270
#define KW_ERR_REF_NOT_FOUND 10275
#define KW_ERR_INDEX_EMPTY_RECORDS 10280
#define KW_ERR_INDEX_EMPTY_KEYS 10285
#define KW_ERR_TOO_MANY_WORKSTATIONS 10306
#define KW_ERR_NET_INIT 10310
#define KW_ERR_NET_EXIT 10315
#define KW_ERR_CLOSE_FILEBLOCK_LOCK 10322
#define KW_ERR_CLOSE_RECORD_LOCKS 10323
#define KW_ERR_FILEBLOCK_LOCK 10330
#define KW_ERR_FILEBLOCK_READ_LOCK 10332
#define KW_ERR_RECORD_LOCK 10335
#define KW_ERR_RECORD_LOCK_MEMORY 10337
#define KW_ERR_FILEBLOCK_UNLOCK 10340
#define KW_ERR_FILEBLOCK_UNLOCK_SLOT 10341
#define KW_ERR_FILEBLOCK_UNLOCK_OPEN 10342
#define KW_ERR_RECORD_UNLOCK 10345
#define KW_ERR_LOCKED_AT_OPEN 10355
#define KW_ERR_NO_MEMORY_NET 10356
#define KW_ERR_REPAIR_NOT_EXCLUSIVE 10360
#define KW_ERR_LOCKED_APPROX 10390
#define KW_ERR_LOCKED_AT_EXIT 10397
#define KW_ERR_NEEDS_FILEBLOCK_LOCK 10398
#define KW_ERR_LOCKED_AT_ENTRY 10399
#define KW_ERR_DATA_FILE_NOT_FOUND 10410
#define KW_ERR_NO_BUFFER 10411
#define KW_ERR_RECORD_OVER_64K 10412
#define KW_ERR_TOO_MANY_RECORDS 10415
#define KW_ERR_BAD_POSITION 10420
#define KW_ERR_BAD_POSITION_KEYS 10425
#define KW_ERR_REPAIR_READ_ONLY 10430
#define KW_ERR_PAGE_OVER_16K 10435
#define KW_ERR_DIALOG_READ_ONLY 10440
#define KW_ERR_NO_FILEBLOCK 10445
#define KW_ERR_RECURSIVE_CALL 10446
#define KW_ERR_ALREADY_INITIALISED 10450
#define KW_ERR_NOT_INITIALISED 10455
#define KW_ERR_REORG_ABORTED 10460
#define KW_ERR_DATA_AND_SAVE_FILE 10465
#define KW_ERR_BUILD_KEY_CALLBACK 10470
#define KW_ERR_NET_MODE 10480
#define KW_ERR_BAD_PROCESS_DATA 10500
/* KWPUTREC of a record that is deleted (its slot is on the free chain). */
#define KW_ERR_RECORD_DELETED 10520
/* KWADDREC or KWPUTREC of a record whose first 4 bytes are not 0. */
#define KW_ERR_RECORD_START_NOT_ZERO 10521
/* KWADDKEY that would need a ninth level of the key's tree. */
#define KW_ERR_TREE_TOO_HIGH 10522
/* A record or page number, a count or a file position past 2^31 - 1. */
#define KW_ERR_NUMBER_RANGE 10523
/* KWXCHECKFILEBLOCK: a journal waits to be replayed by a writable open. */
#define KW_ERR_JOURNAL_PENDING 10524
/* Atomic groups (KWXBEGINGROUP): a group begun twice, an end without a
 * begin, a group on a fileblock not in save mode, a group undone after a
 * failure, the fileblock lock given up inside a group. */
#define KW_ERR_GROUP_ACTIVE 10530
#define KW_ERR_NO_GROUP 10531
#define KW_ERR_GROUP_NEEDS_SAVE_MODE 10532
#define KW_ERR_GROUP_ROLLED_BACK 10533
#define KW_ERR_GROUP_KEEPS_LOCK 10534
/* KWXHOLDRECORDS on a fileblock in save mode or shared on a network. */
#define KW_ERR_RECORDS_NOT_HELD 10535

/* ------------------------------------------------------------------------ */
/* Records of the interface                                                  */
/* ------------------------------------------------------------------------ */

/* The fileblock handle is opaque. */
typedef struct FileBlock FileBlock;
/* The handle value meaning "this call has no fileblock". */
#define NO_FILEBLOCK ((FileBlock*)~(uintptr_t)0)

/* The caller-owned per-task record, declared below. */
typedef struct ProcessData ProcessData;

/* Application callbacks. */
/* Allocation hook: a block of count bytes, or NULL when there is none. */
typedef void* (*KWAllocHook)(uint16_t count);
/* Release hook: gives back a block of the allocation hook with its count. */
typedef void (*KWFreeHook)(void* block, uint16_t count);
/* Network driver: locks length bytes at offset of the file, retrying every
 * step ms for up to timeout ms; true when the region is held. */
typedef uint8_t (*KWLockRegion)(ProcessData* pd, int32_t offset, int32_t length, int16_t handle,
                                int16_t timeout, int16_t step);
/* Network driver: releases a region of KWLockRegion; true on success. */
typedef uint8_t (*KWUnlockRegion)(ProcessData* pd, int32_t offset, int32_t length, int16_t handle);
/* Network driver: its exit at KWEXITISAM; false makes the exit report 10315. */
typedef uint8_t (*KWNetExit)(ProcessData* pd);
/* Reorganisation: writes the value of key keyNumber (1 ..) of record into
 * keyBuffer (256 bytes) in the caller's key form; an error code it leaves in
 * the ProcessData ends the reorganisation with 10470. */
typedef void (*KWProcBuildKey)(void* record, int16_t keyNumber, char* keyBuffer, int32_t userValue);
/* Reorganisation: makes newRecord from oldRecord (*oldLength bytes, the
 * length the following old records are read with); true adds newRecord,
 * false drops it. */
typedef uint8_t (*KWFuncChangeDatS)(void* oldRecord, void* newRecord, int16_t* oldLength,
                                    int32_t userValue);
/* Reorganisation: progress, keyNumber 0 in the copy pass (countA records
 * read, countB added), else key keyNumber (countA the record, countB the
 * entries added); an error code it leaves in the ProcessData ends the
 * reorganisation with 10460. */
typedef void (*KWProcProgress)(int16_t keyNumber, int32_t countA, int32_t countB, void* record,
                               int16_t newLength, int32_t userValue);

#pragma pack(push, 1)

/* The caller-owned per-task record. Fields in the order and widths of the
 * interface; with 4-byte pointers it is 106 bytes long. KWMAKEPROCESSDATA
 * fills it with the values in the comments (Booleans 0 unless named); the
 * option fields may be changed before KWINITISAM. */
struct ProcessData {
  uint16_t magicLow;          /* 0xBEEF */
  uint16_t magicHigh;         /* 0xDEAD */
  uint8_t ownsMemory;         /* the library allocated the record */
  uint8_t writeThrough;       /* flush after each write also on a network */
  int16_t layoutVersion;      /* 3 */
  void* varRecBuffer;         /* work buffer of variable-length records */
  uint16_t varRecBufferSize;  /* its size */
  int32_t errorCode;          /* code of the last operation, 0 = success */
  int16_t firstDosError;      /* first DOS error since the last clear */
  int16_t dosFunction;        /* AX of the DOS request of that error */
  char extData[4];            /* "DAT" */
  char extIndex[4];           /* "IX" */
  char extDialog[4];          /* "DIA" */
  char extSave[4];            /* "SAV" */
  char extMessage[4];         /* "MSG" */
  uint8_t zeroTermNames;      /* 1: extensions are zero-terminated (0: length-prefixed) */
  uint8_t zeroTermKeys;       /* 1: caller's keys are zero-terminated (0: length byte first) */
  uint8_t zeroTermIndexKeys;  /* 1: keys stored in the index are zero-terminated (0: length byte) */
  uint8_t lockOnRead;         /* lock a record for the time of a network read */
  uint8_t forceWritingMark;   /* flush the data file after the writing mark */
  uint8_t initialised;        /* set by KWINITISAM */
  uint8_t checkNetPresent;    /* 1: test the network at KWINITISAM */
  uint8_t defaultSeqSearch;   /* 1: initial search-for-sequential switch of keys */
  uint8_t useDosCommit;       /* flush with the commit request */
  uint8_t reorgOption;        /* 1; 0: the reorganisation skips empty key values */
  int16_t maxWorkstations;    /* slots of a new dialog file (50) */
  int16_t fbLockFactor;       /* fileblock lock waits this times lockTimeout (4) */
  int16_t lockTimeout;        /* ms a record lock keeps retrying (768) */
  int16_t lockRetryStep;      /* ms between lock attempts (64) */
  int16_t messageLanguage;    /* 1 = German messages, else empty strings */
  void* pageRing;             /* least recently used node of the page ring */
  void* openList;             /* list of open fileblocks */
  uint16_t pageCount;         /* number of page buffers */
  int16_t netMaxWorkstations; /* 0 without network, else maxWorkstations */
  int16_t netMode;            /* 0 none, 1 NetWare, 2 DOS SHARE */
  KWLockRegion lockRegion;    /* installed by the network driver */
  KWUnlockRegion unlockRegion;
  KWNetExit netExit;
  int32_t delayCalibration;   /* -1 = not calibrated */
  uint8_t driveNotReady;      /* critical-error flag: next request reports 10110 */
  uint8_t accessFault;        /* critical-error flag: next request reports 10140 */
  KWAllocHook allocHook;
  KWFreeHook freeHook;
  uint32_t checkWord;         /* 0x21524111 */
};

/* One file: its DOS handle (-1 when closed) and its path name. */
typedef struct FileVar {
  int16_t handle;
  char name[KW_MAX_PATH + 1];
} FileVar;

/* The library's fixed limits (KWGETISAMCONSTINFO). */
typedef struct IsamConstInfo {
  int16_t version;            /* 848 = 3.50 */
  int16_t minRecordSize;      /* 21 */
  int16_t pageBufferSize;     /* 8512 */
  int16_t maxPageSize;        /* 8500 */
  int16_t maxEntriesPerPage;  /* 62 */
  int16_t newEntriesPerPage;  /* 62 */
  int16_t maxHeight;          /* 8 */
  int16_t reserved14;         /* 4 */
  int16_t maxKeyLength;       /* 128 */
  int16_t maxKeys;            /* 254 */
  uint8_t reserved20;         /* 0 */
  uint8_t reserved21;         /* 0 */
  int16_t reserved22;         /* 3 */
  int16_t reserved24;         /* 1 */
} IsamConstInfo;

/* The user values of the reorganisation's callbacks, in this order: the one
 * passed to ProcBuildKey, to the progress callback, to FuncChangeDatS. */
typedef struct ReorgUserData {
  int32_t buildKey;
  int32_t progress;
  int32_t changeDatS;
} ReorgUserData;

/* One entry of the key definition list of KWCREATEFILEBLOCK. */
typedef struct KeyDefinition {
  uint8_t keyLength;       /* 1 to 128 */
  uint8_t allowDuplicates; /* Boolean */
} KeyDefinition;

/* The 6-byte Real and the 80-bit Extended, little endian. */
typedef struct KWReal {
  uint8_t bytes[6];
} KWReal;
/* The 80-bit Extended (long double of the x87), little endian. */
typedef struct KWExtended {
  uint8_t bytes[10];
} KWExtended;

#pragma pack(pop)

/* ------------------------------------------------------------------------ */
/* Life cycle, memory and errors                                             */
/* ------------------------------------------------------------------------ */

/* Every call that takes a ProcessData and returns an int32_t code checks the
 * record first (10500 when it is not valid), and needs KWINITISAM done
 * (10455) unless it is one of KWINITISAM, KWFREEPROCESSDATA,
 * KWEXTENDHANDLES, KWGETVARIABLERECREBUILT and the variable-record buffer
 * calls. Such a call leaves its code in pd->errorCode as well; an out value
 * gets its failure value (0, false, -1, NULL or the empty string) when the
 * call fails. */

/* Makes a ProcessData in memory (NULL: allocated through the hooks, or the
 * heap without them) with the default values; returns it, or NULL when
 * memory already holds a valid record or nothing could be allocated. */
KW_EXPORT ProcessData* KWMAKEPROCESSDATA(void* memory, KWAllocHook allocHook, KWFreeHook freeHook);
/* Releases (*pd then NULL) or wipes the record and its variable-record
 * buffer; call KWEXITISAM first, this closes nothing. Returns 0 or 10500. */
KW_EXPORT int32_t KWFREEPROCESSDATA(ProcessData** pd);
/* Starts the library on pd: network mode (KW_NET_*), page buffers (0x8000
 * and above ask for the minimum of 8; *buffersObtained receives the number
 * made). Returns 0, 10450 when done already, 10000 for fewer than 8
 * buffers, or the network's error. */
KW_EXPORT int32_t KWINITISAM(ProcessData* pd, int16_t netMode, uint16_t bufferCount,
                             int16_t reserved, int32_t* buffersObtained);
/* Closes every open fileblock (one whose close fails is released all the
 * same, its writing mark left on disk), releases the page buffers and stops
 * the network driver. Returns 0 or the first error; 10455 before KWINITISAM. */
KW_EXPORT int32_t KWEXITISAM(ProcessData* pd);
/* Returns 1 when pd is a valid ProcessData (magic words and signature), else 0. */
KW_EXPORT uint8_t KWISAMCHECKIPD(ProcessData* pd);
/* Clears errorCode, firstDosError, dosFunction and the two critical-error flags. */
KW_EXPORT void KWISAMCLEAROK(ProcessData* pd);
/* Returns a block of count bytes from pd's allocation hook (or the heap), or NULL. */
KW_EXPORT void* KWISAMALLOC(ProcessData* pd, uint16_t count);
/* Gives back a block of KWISAMALLOC with the count it was allocated with. */
KW_EXPORT void KWISAMFREE(ProcessData* pd, void* block, uint16_t count);
/* Returns the code's German message, or "" for a code without one or when
 * pd->messageLanguage is not 1; the string is the library's, never freed. */
KW_EXPORT const char* KWISAMERRORMESSAGE(ProcessData* pd, int32_t code);
/* Returns the code's class: 0 success; 1 the outcome of a search or step
 * (9000, 9001, 9903, 10200 .. 10299), nothing is damaged; 2 a condition of
 * locks, medium, access rights or path (9900, 10065, 10110, 10306, 10330,
 * 10332, 10335, 10355, 10360, 10390, 10397, 10399); 3 a failure in save mode
 * (10001 .. 10009); 4 every other code. Needs no ProcessData. */
KW_EXPORT int32_t KWISAMERRORCLASS(int32_t code);

/* ------------------------------------------------------------------------ */
/* File layer                                                                */
/* ------------------------------------------------------------------------ */

/* These calls run without the call frame and need no KWINITISAM: they clear
 * no error, set pd->errorCode only when they fail (so an earlier code may
 * stand), and store an out value only when their request succeeds. With a
 * ProcessData that is not valid they do nothing. A NULL FileVar is 9904. */

/* Returns the DOS version, major in the high byte (3.30 is 0x031E); 0 for a bad pd. */
KW_EXPORT uint16_t KWISAMSWAPDOSVERSION(ProcessData* pd);
/* Names file (a name longer than KW_MAX_PATH leaves it empty); handle -1. */
KW_EXPORT void KWISAMASSIGN(FileVar* file, const char* name);
/* Returns 1 when the file exists; a failed query is 0 and no error code. */
KW_EXPORT uint8_t KWISAMEXISTS(ProcessData* pd, const char* name);
/* Creates or truncates the named file, open for reading and writing. */
KW_EXPORT void KWISAMREWRITE(ProcessData* pd, FileVar* file);
/* Opens the named file: shared (deny none) or exclusive, read-only or read-write. */
KW_EXPORT void KWISAMRESET(ProcessData* pd, FileVar* file, uint8_t shared, uint8_t readOnly);
/* Closes the file; the handle becomes -1 only when the close succeeds. */
KW_EXPORT void KWISAMCLOSE(ProcessData* pd, FileVar* file);
/* Deletes the named file (it need not be open; an open file is 10140). */
KW_EXPORT void KWISAMDELETE(ProcessData* pd, FileVar* file);
/* Renames the named file to newName (never over an existing file); file keeps its name. */
KW_EXPORT void KWISAMRENAME(ProcessData* pd, FileVar* file, const char* newName);
/* Moves the file pointer to position bytes from the start. */
KW_EXPORT void KWISAMLONGSEEK(ProcessData* pd, FileVar* file, int32_t position);
/* Moves the file pointer to the end; *length receives the file's length. */
KW_EXPORT void KWISAMLONGSEEKEOF(ProcessData* pd, FileVar* file, int32_t* length);
/* Reads up to count bytes at the pointer; *countRead receives the bytes read
 * (fewer at the end of the file, no error). */
KW_EXPORT void KWISAMBLOCKREADRETLEN(ProcessData* pd, FileVar* file, void* buffer, uint16_t count,
                                     uint16_t* countRead);
/* Reads exactly count bytes at the pointer; fewer are 10070. */
KW_EXPORT void KWISAMBLOCKREAD(ProcessData* pd, FileVar* file, void* buffer, uint16_t count);
/* Writes exactly count bytes at the pointer; fewer are 10075. */
KW_EXPORT void KWISAMBLOCKWRITE(ProcessData* pd, FileVar* file, const void* buffer,
                                uint16_t count);
/* Reads length bytes (any length, 64 KB pieces) at position; a negative length is 10070. */
KW_EXPORT void KWISAMGETBLOCK(ProcessData* pd, FileVar* file, int32_t position, int32_t length,
                              void* buffer);
/* Writes length bytes (any length, 64 KB pieces) at position; a negative length is 10075. */
KW_EXPORT void KWISAMPUTBLOCK(ProcessData* pd, FileVar* file, int32_t position, int32_t length,
                              const void* buffer);
/* Brings the file's data onto the disk. *committed: 1 when it was done on the
 * open handle (commit, or a closed duplicate), 0 when no handle was free and
 * a local file was closed and reopened exclusively (a network file: 10150). */
KW_EXPORT void KWISAMFLUSH(ProcessData* pd, FileVar* file, uint8_t* committed, uint8_t network);

/* Splits source, white space removed, at its first ';' into first and
 * second (no ';': both are the whole text). Each receives KW_NAME_BUFFER
 * bytes at most; a source longer than KW_MAX_NAME yields two empty strings. */
KW_EXPORT void KWISAMEXTRACTFILENAMES(const char* source, char* first, char* second);
/* Writes name with its extension replaced by (or extended with) extension,
 * in the form zeroTermNames names, into output and returns output. output
 * receives KW_PATH_BUFFER bytes at most; a result longer than KW_MAX_PATH
 * yields the empty string and error 9900. */
KW_EXPORT char* KWISAMFORCEEXTENSION(ProcessData* pd, const char* name, const char* extension,
                                     char* output);
/* Copies source to destination (created or truncated), then deletes source
 * when asked; 10420 without a copy buffer. A partly written destination
 * stays after a failure. */
KW_EXPORT void KWISAMCOPYFILE(ProcessData* pd, const char* source, const char* destination,
                              uint8_t deleteSource);
/* Moves count bytes, overlapping regions included; returns destination. */
KW_EXPORT void* KWISAMMEMMOVE(void* destination, const void* source, uint16_t count);
/* Waits milliseconds (at most an hour; 0 or less returns at once). */
KW_EXPORT void KWISAMDELAY(ProcessData* pd, int32_t milliseconds);
/* Asks for a handle table of handles entries; returns 0, 10192 when it is not
 * granted, or 10500. */
KW_EXPORT int32_t KWEXTENDHANDLES(ProcessData* pd, int16_t handles);
/* Writes the key of source that sorts in reverse order (a longer string with
 * the same start before the shorter one) into destination and returns it.
 * form: the high byte set makes destination zero-terminated (else
 * length-prefixed); source is zero-terminated only when both bytes are set
 * (else length-prefixed); every form but both clear makes a key without a
 * zero byte, as a zero-terminated index needs.
 * destination holds keyLength + 1 bytes; a source longer than keyLength
 * gives the empty key. */
KW_EXPORT char* KWINVERTSTRING(uint16_t form, char* destination, const char* source,
                               uint8_t keyLength);

/* ------------------------------------------------------------------------ */
/* Network drivers and raw region locks                                      */
/* ------------------------------------------------------------------------ */

/* The KWPEEK forms of this and the following sections do what the plain
 * call does, and keep the error state of the previous call when they
 * succeed. */

/* Locks length bytes at offset of a file handle through the installed
 * driver (retrying every step ms for up to timeout ms); *locked 1 when held. */
KW_EXPORT int32_t KWISAMLOCKRECORD(ProcessData* pd, int32_t offset, int32_t length, int16_t handle,
                                   int16_t timeout, int16_t step, uint8_t* locked);
/* Releases such a region through the driver; *unlocked 1 on success. */
KW_EXPORT int32_t KWISAMUNLOCKRECORD(ProcessData* pd, int32_t offset, int32_t length,
                                     int16_t handle, uint8_t* unlocked);
/* *noNet receives 0: the network support is always built in. */
KW_EXPORT int32_t KWNONETCOMPILED(ProcessData* pd, uint8_t* noNet);
/* As KWNONETCOMPILED, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKNONETCOMPILED(ProcessData* pd, uint8_t* noNet);
/* *netMode receives the network mode KWINITISAM was given (KW_NET_*). */
KW_EXPORT int32_t KWNETSUPPORTED(ProcessData* pd, int16_t* netMode);
/* As KWNETSUPPORTED, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKNETSUPPORTED(ProcessData* pd, int16_t* netMode);
/* Sets pd->forceWritingMark: the data file is flushed right after its
 * writing mark is set. Returns 0 or the frame's error. */
KW_EXPORT int32_t KWFORCEWRITINGMARK(ProcessData* pd, uint8_t value);
/* Sets pd->writeThrough: flush after each write also on a network. */
KW_EXPORT int32_t KWFORCENETBUFFERWRITETHROUGH(ProcessData* pd, uint8_t value);

/* ------------------------------------------------------------------------ */
/* Locking between workstations                                              */
/* ------------------------------------------------------------------------ */

/* On a fileblock opened without the network option every lock call does
 * nothing and succeeds, and every query reports false. A changing call on a
 * shared fileblock needs the fileblock lock (10398); a reading call takes
 * this workstation's slot for its duration unless the fileblock is locked or
 * read-locked. */
/* Takes a read lock: no other workstation changes the fileblock while it is
 * held, and this one's reads need no slot each; 10332 when not granted. */
KW_EXPORT int32_t KWREADLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb);
/* Takes the fileblock lock, which changing calls need; 10330 when not granted. */
KW_EXPORT int32_t KWLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb);
/* Gives up the fileblock lock (announcing the changes to the others) or the
 * read lock; 10340 when a region cannot be released. */
KW_EXPORT int32_t KWUNLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb);
/* Read-locks every open fileblock in order of opening; at the first failure
 * all are unlocked again and its code is the result. */
KW_EXPORT int32_t KWREADLOCKALLOPENFILEBLOCKS(ProcessData* pd);
/* Locks every open fileblock in order of opening; at the first failure all
 * are unlocked again and its code is the result. */
KW_EXPORT int32_t KWLOCKALLOPENFILEBLOCKS(ProcessData* pd);
/* Unlocks every open fileblock; the result is the last failure, or 0. */
KW_EXPORT int32_t KWUNLOCKALLOPENFILEBLOCKS(ProcessData* pd);
/* Locks record ref for this workstation (nothing when held already); 10335
 * when not granted within lockTimeout, 10130 for 0, 10135 out of range. */
KW_EXPORT int32_t KWLOCKREC(ProcessData* pd, FileBlock* fb, int32_t ref);
/* Releases the lock of record ref (nothing when not held); 10345 when the
 * region could not be released (the record is no longer held all the same). */
KW_EXPORT int32_t KWUNLOCKREC(ProcessData* pd, FileBlock* fb, int32_t ref);
/* Releases every record lock of the fileblock, stopping at the first failure. */
KW_EXPORT int32_t KWUNLOCKALLRECS(ProcessData* pd, FileBlock* fb);
/* *locked 1 when this workstation holds the lock of record ref. */
KW_EXPORT int32_t KWRECISLOCKED(ProcessData* pd, FileBlock* fb, int32_t ref, uint8_t* locked);
/* As KWRECISLOCKED, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKRECISLOCKED(ProcessData* pd, FileBlock* fb, int32_t ref, uint8_t* locked);
/* *locked 1 when this workstation holds the lock of any record of the fileblock. */
KW_EXPORT int32_t KWARECISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
/* As KWARECISLOCKED, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKARECISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
/* *locked 1 when this workstation holds the fileblock lock. */
KW_EXPORT int32_t KWFILEBLOCKISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
/* As KWFILEBLOCKISLOCKED, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKFILEBLOCKISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
/* *locked 1 when this workstation holds a read lock of the fileblock. */
KW_EXPORT int32_t KWFILEBLOCKISREADLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
/* As KWFILEBLOCKISREADLOCKED, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKFILEBLOCKISREADLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
/* *network 1 when the fileblock was opened shared (network option, a network mode). */
KW_EXPORT int32_t KWISNETFILEBLOCK(ProcessData* pd, FileBlock* fb, uint8_t* network);
/* As KWISNETFILEBLOCK, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKISNETFILEBLOCK(ProcessData* pd, FileBlock* fb, uint8_t* network);
/* After the network rolled back a transaction: drops every lock of the
 * fileblock without announcing anything, forgets the changes held in
 * memory, and makes the next call reload every header. Returns 0 or the
 * frame's error. */
KW_EXPORT int32_t KWINFORMTTSABORTSUCCESSFUL(ProcessData* pd, FileBlock* fb);
/* *changed 1 when another workstation announced a change of key since this
 * one last synchronised (0 while this one holds the fileblock or a read lock). */
KW_EXPORT int32_t KWOTHERWSCHANGEDKEY(ProcessData* pd, FileBlock* fb, int16_t key,
                                      uint8_t* changed);

/* ------------------------------------------------------------------------ */
/* Fileblock queries                                                         */
/* ------------------------------------------------------------------------ */

/* Fills info with the library's fixed limits; always returns 0 (no pd needed). */
KW_EXPORT int32_t KWGETISAMCONSTINFO(IsamConstInfo* info);
/* Sets the system's sharing retry count and pause; *accepted 1 when taken. */
KW_EXPORT int32_t KWSETDOSRETRY(ProcessData* pd, int16_t retries, int16_t pause,
                                uint8_t* accepted);

/* ------------------------------------------------------------------------ */
/* Fileblocks                                                                */
/* ------------------------------------------------------------------------ */

/* A fileblock name names up to three files separated by ';' (data; index;
 * dialog); a missing part repeats the one before it. Extensions come from
 * the ProcessData.
 *
 * Every call that takes a FileBlock* needs one that is open on this
 * ProcessData: any other handle, NULL and NO_FILEBLOCK included, is 10445
 * and is never read. KWFILEBLOCKISOPEN only asks, and KWCLOSEFILEBLOCK
 * reports a handle that is not open as 10080. A change that fails half
 * made (outside save mode: 10010; in save mode with a failed rollback:
 * 10180) leaves the fileblock refusing every further change with that
 * code; its flush and close report it, and the next open asks for a
 * rebuild (10010) or replays the journal. */

/* Makes a new, empty fileblock: recordSize >= 21 (10020), 0 .. 254 keys
 * (10050) of 1 .. 128 characters (10055). An existing fileblock of the name
 * is replaced: its files are deleted first, and are gone also when the
 * creation then fails (which leaves no file behind); files in use are 10140.
 * Nothing stays open. Returns 0 or the error. */
KW_EXPORT int32_t KWCREATEFILEBLOCK(ProcessData* pd, const char* name, int32_t recordSize,
                                    int16_t keys, const KeyDefinition* definitions);
/* Deletes the fileblock's index, dialog and data files; the result is the
 * data file's (9903 when it does not exist, 10140 when it is open). */
KW_EXPORT int32_t KWDELETEFILEBLOCK(ProcessData* pd, const char* name);
/* Opens a fileblock; *handle receives it (untouched on failure). withoutDialog
 * implies readOnly, and readOnly clears saveMode; saveMode journals every
 * change in the dialog file; network shares it between workstations when
 * KWINITISAM chose a network mode. A journal left by a crash is replayed
 * first (a read-only open: 10440; a damaged journal: 10180, nothing
 * written). 10010 when the fileblock needs a rebuild (writing mark set,
 * headers the files cannot hold). */
KW_EXPORT int32_t KWOPENFILEBLOCK(ProcessData* pd, FileBlock** handle, const char* name,
                                  uint8_t readOnly, uint8_t withoutDialog, uint8_t saveMode,
                                  uint8_t network);
/* Writes back what only memory holds, clears the writing mark, closes the
 * files and sets *handle to NULL. A failed write-back keeps the fileblock
 * open to try again (a damaged one is released and reports its code);
 * 10160 when a file or the workstation number was not released cleanly;
 * 10080 when not open. */
KW_EXPORT int32_t KWCLOSEFILEBLOCK(ProcessData* pd, FileBlock** handle);
/* Closes every open fileblock of pd; returns the first error, or 0. */
KW_EXPORT int32_t KWCLOSEALLFILEBLOCKS(ProcessData* pd);
/* Writes back the headers and pages held in memory and makes the files
 * durable, so the disk is in a clean state (writing mark cleared); a shared
 * fileblock writes only while this workstation holds the fileblock lock. */
KW_EXPORT int32_t KWFLUSHFILEBLOCK(ProcessData* pd, FileBlock* fb);
/* Flushes every open fileblock in order of opening; stops at the first error. */
KW_EXPORT int32_t KWFLUSHALLFILEBLOCKS(ProcessData* pd);
/* *open 1 when fb is a fileblock open on pd (any handle may be asked about). */
KW_EXPORT int32_t KWFILEBLOCKISOPEN(ProcessData* pd, FileBlock* fb, uint8_t* open);
/* As KWFILEBLOCKISOPEN, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKFILEBLOCKISOPEN(ProcessData* pd, FileBlock* fb, uint8_t* open);

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

/* Records have the fileblock's record size and are named by their RecRef,
 * 1 .. the highest number handed out. The first 4 bytes of a record belong
 * to the library: keep them 0 (a deleted record holds its free-chain link
 * there). recordLocked 1 says that this workstation holds the record's
 * lock; else a change of a shared fileblock needs the fileblock lock
 * (10398), and a read takes this workstation's slot for its duration. */

/* Adds a record (reusing a deleted slot first); *ref receives its RecRef (0
 * on failure). 10521 when its first 4 bytes are not 0 (nothing written). */
KW_EXPORT int32_t KWADDREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record);
/* KWADDREC without the call frame (no lock, read-only or damage checks, no
 * KWINITISAM test); returns the code, which also stays in pd->errorCode. */
KW_EXPORT int32_t KWISAMADDREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record);
/* Deletes record ref (its slot goes on the free chain; its keys are the
 * caller's to delete); 10135 when it is out of range or deleted already. */
KW_EXPORT int32_t KWDELETEREC(ProcessData* pd, FileBlock* fb, int32_t ref);
/* Writes record ref anew; 10130 for 0, 10135 out of range, 10520 when it is
 * deleted, 10521 when the first 4 bytes of record are not 0. In save mode
 * the rewrite itself is not journalled. */
KW_EXPORT int32_t KWPUTREC(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record,
                           uint8_t recordLocked);
/* Reads the slot of record ref into buffer (record size bytes); a deleted
 * record reads with its link in the first 4 bytes, a slot past the file is
 * 10070. */
KW_EXPORT int32_t KWGETREC(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer,
                           uint8_t recordLocked);
/* KWGETREC that also reads a record another workstation has locked: then
 * bytes 4 .. size - 1 are delivered and the result is 10205. */
KW_EXPORT int32_t KWGETRECREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer);
/* *count receives the records in use (handed out minus deleted). */
KW_EXPORT int32_t KWUSEDRECS(ProcessData* pd, FileBlock* fb, int32_t* count);
/* *count receives the deleted records (the length of the free chain). */
KW_EXPORT int32_t KWFREERECS(ProcessData* pd, FileBlock* fb, int32_t* count);
/* *count receives the slots of the data file, header slot included
 * (the highest RecRef + 1). */
KW_EXPORT int32_t KWFILELEN(ProcessData* pd, FileBlock* fb, int32_t* count);
/* *ref receives the RecRef the next addition hands out (-1 on failure;
 * 10170 when the free chain leaves the file). */
KW_EXPORT int32_t KWGETNEXTUSEDADDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref);
/* *ref receives the RecRef the addition after the next one hands out. */
KW_EXPORT int32_t KWGETAFTERNEXTUSEDADDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref);
/* *address receives the address of the fileblock's highest RecRef handed
 * out, valid while the fileblock is open; read it, never write it. */
KW_EXPORT int32_t KWISAMGETNUMRECADDRESS(ProcessData* pd, FileBlock* fb, int32_t** address);
/* Where record ref lies: its file offset, the record size and the data
 * file's handle; 10135 when the offset would pass 2^31 - 1. */
KW_EXPORT int32_t KWGETRECORDINFO(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* offset,
                                  int32_t* recordSize, int16_t* handle);
/* As KWGETRECORDINFO, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKGETRECORDINFO(ProcessData* pd, FileBlock* fb, int32_t ref,
                                      int32_t* offset, int32_t* recordSize, int16_t* handle);
/* *size receives the record size of the data file. */
KW_EXPORT int32_t KWDATRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size);
/* As KWDATRECORDSIZE, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKDATRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size);

/* ------------------------------------------------------------------------ */
/* Fileblock queries (continued)                                             */
/* ------------------------------------------------------------------------ */

/* *count receives the entries of key key (10164 for a key the fileblock lacks). */
KW_EXPORT int32_t KWUSEDKEYS(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* count);
/* *keys receives the fileblock's number of keys. */
KW_EXPORT int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys);
/* As KWNROFKEYS, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys);
/* *size receives the bytes of one row of the index file (a page of every key). */
KW_EXPORT int32_t KWKEYRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size);
/* As KWKEYRECORDSIZE, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKKEYRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size);
/* *records receives how many records fit into bytes of disk at least, index
 * pages half full counted in. */
KW_EXPORT int32_t KWMINIMUMDATKEYS(ProcessData* pd, FileBlock* fb, int32_t bytes,
                                   int32_t* records);
/* As KWMINIMUMDATKEYS, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKMINIMUMDATKEYS(ProcessData* pd, FileBlock* fb, int32_t bytes,
                                       int32_t* records);
/* name receives the data file's path (KW_PATH_BUFFER bytes at most). */
KW_EXPORT int32_t KWDATAFILENAME(ProcessData* pd, FileBlock* fb, char* name);
/* As KWDATAFILENAME, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKDATAFILENAME(ProcessData* pd, FileBlock* fb, char* name);
/* name receives the index file's path, "" without keys (KW_PATH_BUFFER bytes at most). */
KW_EXPORT int32_t KWINDEXFILENAME(ProcessData* pd, FileBlock* fb, char* name);
/* As KWINDEXFILENAME, keeping the error state of the previous call when it succeeds. */
KW_EXPORT int32_t KWPEEKINDEXFILENAME(ProcessData* pd, FileBlock* fb, char* name);
/* *id receives this workstation's number on a shared fileblock, else 0. */
KW_EXPORT int32_t KWGETINTERNALDIALOGID(ProcessData* pd, FileBlock* fb, int16_t* id);
/* *allowed 1 when key key allows duplicate key values. */
KW_EXPORT int32_t KWGETALLOWDUPKEYS(ProcessData* pd, FileBlock* fb, int16_t key,
                                    uint8_t* allowed);
/* *length receives the key length of key key (1 .. 128). */
KW_EXPORT int32_t KWGETKEYLEN(ProcessData* pd, FileBlock* fb, int16_t key, int16_t* length);

/* ------------------------------------------------------------------------ */
/* Keys                                                                      */
/* ------------------------------------------------------------------------ */

/* Key buffers are in the caller's form (ProcessData.zeroTermKeys): zero-
 * terminated (the default), or a length byte followed by the bytes; a key
 * longer than the key length is cut to it. Key numbers run from 1 to the
 * number of keys (10164 otherwise). An entry is a key value with the RecRef
 * of its record; each key keeps a position, which the steps move.
 *
 * The calls that hand back an entry (KWNEXTKEY, KWPREVKEY, KWSEARCHKEY,
 * KWFINDKEYANDREF, KWSEARCHKEYANDREF, KWNEXTDIFFKEY, KWPREVDIFFKEY,
 * KWGETAPPRKEYANDREF) write the found key back into keyBuffer, in the
 * caller's form, and its RecRef into *ref: keyBuffer must be writable and
 * hold keyLength + 1 bytes, also when it only carries the key sought. A
 * NULL keyBuffer or ref finds nothing. The codes 10200 .. 10299 say that
 * nothing was found. */

/* Clears the position of key key: KWNEXTKEY then gives the first entry,
 * KWPREVKEY the last. */
KW_EXPORT int32_t KWCLEARKEY(ProcessData* pd, FileBlock* fb, int16_t key);
/* Steps to the entry after the position and hands it back (the first entry
 * after KWCLEARKEY or the open); 10250 after the last. A change of the key
 * loses the position: the step then starts from (keyBuffer, *ref) when the
 * search for sequential is on (the default), else it is 10255. */
KW_EXPORT int32_t KWNEXTKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer);
/* Steps to the entry before the position and hands it back (the last entry
 * after KWCLEARKEY or the open); 10260 before the first. A lost position is
 * handled as by KWNEXTKEY (10265). */
KW_EXPORT int32_t KWPREVKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer);
/* *ref receives the RecRef of the first entry whose key equals keyBuffer
 * (only read here), 0 and 10200 when there is none; sets the position. */
KW_EXPORT int32_t KWFINDKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer);
/* Hands back the first entry whose key is equal to or greater than
 * keyBuffer (written back: writable, keyLength + 1 bytes); 10210 when there
 * is none. */
KW_EXPORT int32_t KWSEARCHKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                              char* keyBuffer);
/* Hands back the entry (keyBuffer, *ref) itself (direction 0; 10270 when
 * missing), the first at or after it (direction > 0) or the last at or
 * before it (direction < 0). */
KW_EXPORT int32_t KWFINDKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                  char* keyBuffer, int16_t direction);
/* Hands back the first entry at or after (keyBuffer, *ref), or the last
 * entry of the key when none follows. */
KW_EXPORT int32_t KWSEARCHKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                    char* keyBuffer);
/* *exists 1 when the entry (keyBuffer, ref) exists (ref 0, or a key without
 * duplicates: the key value alone); the position stays. */
KW_EXPORT int32_t KWKEYEXISTS(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                              const char* keyBuffer, uint8_t* exists);
/* Hands back the first entry whose key is greater than keyBuffer; 10240
 * when there is none. */
KW_EXPORT int32_t KWNEXTDIFFKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                char* keyBuffer);
/* Hands back the last entry whose key is less than keyBuffer; 10245 when
 * there is none. */
KW_EXPORT int32_t KWPREVDIFFKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                char* keyBuffer);
/* Adds the entry (keyBuffer, ref); 10230 when the key allows no duplicates
 * and holds the value, 10522 when the tree would need a ninth level. */
KW_EXPORT int32_t KWADDKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                           const char* keyBuffer);
/* Deletes the entry (keyBuffer, ref); 10220 when it does not exist. */
KW_EXPORT int32_t KWDELETEKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                              const char* keyBuffer);
/* Deletes every entry of key key: the key starts again empty, without pages. */
KW_EXPORT int32_t KWDELETEALLKEYS(ProcessData* pd, FileBlock* fb, int16_t key);
/* Sets the search-for-sequential switch of key key (value's low byte). */
KW_EXPORT int32_t KWSETSEARCHFORSEQUENTIAL(ProcessData* pd, FileBlock* fb, int16_t key,
                                           int16_t value);
/* *value receives the search-for-sequential switch of key key. */
KW_EXPORT int32_t KWGETSEARCHFORSEQUENTIAL(ProcessData* pd, FileBlock* fb, int16_t key,
                                           uint8_t* value);
/* *current 1 when key key has a position a step can continue from. */
KW_EXPORT int32_t KWISAMGETSEQUENTIALOK(ProcessData* pd, FileBlock* fb, int16_t key,
                                        uint8_t* current);

/* ------------------------------------------------------------------------ */
/* Record slots and approximate positions                                    */
/* ------------------------------------------------------------------------ */

/* *ref receives the slot in use at *ref (direction 0), the first at or
 * after it (> 0) or the last at or before it (< 0); 10275 when there is
 * none, 10390 when another workstation's lock is met. */
KW_EXPORT int32_t KWFINDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref, int16_t direction);
/* *ref receives the first slot in use after *ref; 10275 when there is none. */
KW_EXPORT int32_t KWNEXTRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref);
/* *ref receives the last slot in use before *ref; 10275 when there is none. */
KW_EXPORT int32_t KWPREVRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref);
/* *value receives the first 32 bits of slot ref (0 for a record in use, the
 * free-chain link of a deleted one); 10070 beyond the file. */
KW_EXPORT int32_t KWGETSTARTINGLONG(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* value);
/* Positions on a scale 0 .. scale: by record number, and by key order from
 * the top two levels of the key's tree. */
/* *position receives where record ref lies among the slots (10425 for scale 0). */
KW_EXPORT int32_t KWGETAPPRRECPOS(ProcessData* pd, FileBlock* fb, uint16_t* position,
                                  uint16_t scale, int32_t ref);
/* *ref receives the record near position (10420 for scale 0 or a position above it). */
KW_EXPORT int32_t KWGETAPPRRECREF(ProcessData* pd, FileBlock* fb, uint16_t position, uint16_t scale,
                                  int32_t* ref);
/* *position receives where the entry (keyBuffer, ref) lies in key key's
 * order (10285 for an empty index). */
KW_EXPORT int32_t KWGETAPPRRELPOS(ProcessData* pd, FileBlock* fb, int16_t key, uint16_t* position,
                                  uint16_t scale, const char* keyBuffer, int32_t ref);
/* Hands back the entry near position in key key's order (10280 for an empty
 * index): keyBuffer (writable, keyLength + 1 bytes) and *ref; the empty key
 * and RecRef 0 stand for the place before the first entry. */
KW_EXPORT int32_t KWGETAPPRKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, uint16_t position,
                                     uint16_t scale, char* keyBuffer, int32_t* ref);

/* ------------------------------------------------------------------------ */
/* Variable-length records                                                   */
/* ------------------------------------------------------------------------ */

/* Records of up to 65520 bytes stored as chains of the fileblock's fixed
 * records; the RecRef of the head names the record, and keys point to heads.
 * The first 4 bytes of a variable record belong to the library (keep them 0).
 * These calls check pd themselves and return the error code; the work buffer
 * lives in pd (varRecBuffer) until it is released or pd is freed. The read
 * calls set *length to the bytes delivered (the partial forms take the
 * capacity of destination in *length). */
/* Replaces the work buffer by one of the fileblock's record length (10412
 * above 65535); *created 1 on success, 10040 without memory. */
KW_EXPORT int32_t KWCREATEVARIABLERECBUFFER(ProcessData* pd, FileBlock* fb, uint8_t* created);
/* Releases the work buffer (nothing when there is none). */
KW_EXPORT int32_t KWRELEASEVARIABLERECBUFFER(ProcessData* pd);
/* Replaces the work buffer by one of size bytes (0: none); *created 1 on
 * success, 10040 without memory. */
KW_EXPORT int32_t KWSETVARIABLERECBUFFER(ProcessData* pd, uint16_t size, uint8_t* created);
/* Makes the work buffer at least size bytes long; 10040 without memory (no
 * buffer is held then). */
KW_EXPORT int32_t KWADJUSTVARIABLERECBUFFER(ProcessData* pd, uint16_t size);
/* Adds a variable record of length bytes (at most 65520, 10412); *ref
 * receives its head's RecRef (0 on failure, which removes what was added). */
KW_EXPORT int32_t KWADDVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* data,
                                   uint16_t length);
/* Deletes the head ref and then its continuations. Ends at once with an
 * error left by the previous call (nothing deleted). */
KW_EXPORT int32_t KWDELETEVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref);
/* Replaces the variable record of head ref by length bytes; the RecRef stays. */
KW_EXPORT int32_t KWPUTVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref, const void* data,
                                   uint16_t length);
/* Reads at most *length bytes of the record's start into destination;
 * *length receives the bytes delivered. */
KW_EXPORT int32_t KWGETVARIABLERECPART(ProcessData* pd, FileBlock* fb, int32_t ref,
                                       void* destination, uint16_t* length);
/* Reads the whole record into destination, which holds 65520 bytes (or the
 * record's length); *length receives the bytes delivered. */
KW_EXPORT int32_t KWGETVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination,
                                   uint16_t* length);
/* KWGETVARIABLERECPART that also reads a head another workstation has
 * locked (then 10205). */
KW_EXPORT int32_t KWGETVRECPARTREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref,
                                        void* destination, uint16_t* length);
/* KWGETVARIABLEREC that also reads a head another workstation has locked
 * (then 10205). */
KW_EXPORT int32_t KWGETVRECREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination,
                                    uint16_t* length);
/* *length receives the record's total length, read from its chain's trailers. */
KW_EXPORT int32_t KWGETVARIABLERECLENGTH(ProcessData* pd, FileBlock* fb, int32_t ref,
                                         uint16_t* length);
/* Reads the next variable record of a raw data file (not open as a
 * fileblock) behind *position (start with 0); destination holds the
 * record's length, which a call with lengthOnly tells without moving
 * *position. *length 0: no further record. */
KW_EXPORT int32_t KWGETVARIABLERECREBUILT(ProcessData* pd, FileVar* file, uint16_t recordLength,
                                          int32_t* position, uint8_t lengthOnly, void* destination,
                                          uint16_t* length, uint16_t maxContinuations);

/* ------------------------------------------------------------------------ */
/* Reorganisation and rebuilding                                             */
/* ------------------------------------------------------------------------ */

/* name is "data;index;save" (missing parts as described in the README); the
 * fileblock must not be open. The data file is renamed (or copied) to the
 * save file, the fileblock made anew, every record of the save file passed
 * through changeDatS into it, the save file deleted, and every key built
 * with buildKey; duplicates in a key without duplicates go to the report
 * file (extMessage) and are removed. When both the save file and a data
 * file exist (10465), the save file holds the data: delete the new data file
 * and call again to carry on. Returns 0 or the error (9000 without buildKey
 * for keys, 9001 without changeDatS, 10460 stopped by progress, 10470 by
 * buildKey). */
KW_EXPORT int32_t KWREORGFILEBLOCK(ProcessData* pd, const char* name, int32_t newRecordLength,
                                   int16_t numberOfKeys, const KeyDefinition* keys,
                                   int32_t oldRecordLength, KWProcBuildKey buildKey,
                                   KWFuncChangeDatS changeDatS, KWProcProgress progress,
                                   const ReorgUserData* user);
/* KWREORGFILEBLOCK with the record length unchanged and
 * ISAMCHANGEDATSFIXNOCHANGE: rebuilds the keys and drops deleted records. */
KW_EXPORT int32_t KWREBUILDFILEBLOCK(ProcessData* pd, const char* name, int32_t recordLength,
                                     int16_t numberOfKeys, const KeyDefinition* keys,
                                     KWProcBuildKey buildKey, KWProcProgress progress,
                                     const ReorgUserData* user);
/* KWREORGFILEBLOCK for variable-length records: whole records pass through
 * changeDatS, whose new-record buffer has growth bytes beyond the old length. */
KW_EXPORT int32_t KWREORGVFILEBLOCK(ProcessData* pd, const char* name, int32_t newRecordLength,
                                    int16_t numberOfKeys, const KeyDefinition* keys,
                                    int32_t oldRecordLength, uint16_t growth,
                                    KWProcBuildKey buildKey, KWFuncChangeDatS changeDatS,
                                    KWProcProgress progress, const ReorgUserData* user);
/* KWREORGVFILEBLOCK with the record length unchanged and
 * ISAMCHANGEDATSVARNOCHANGE: rebuilds the keys and drops deleted chains. */
KW_EXPORT int32_t KWREBUILDVFILEBLOCK(ProcessData* pd, const char* name, int32_t recordLength,
                                      int16_t numberOfKeys, const KeyDefinition* keys,
                                      KWProcBuildKey buildKey, KWProcProgress progress,
                                      const ReorgUserData* user);
/* Turns a fileblock of fixed records into one of variable-length records of
 * newRecordLength (an intermediate fileblock without keys, then
 * KWREORGVFILEBLOCK; after a stop, finish with the length old + 6). */
KW_EXPORT int32_t KWFIXTOVARFILEBLOCK(ProcessData* pd, const char* name, int32_t oldRecordLength,
                                      int32_t newRecordLength, int16_t numberOfKeys,
                                      const KeyDefinition* keys, KWProcBuildKey buildKey,
                                      KWProcProgress progress, const ReorgUserData* user);
/* The ready-made conversions (FuncChangeDatS); user is ignored. */
/* Copies *oldLength bytes and appends the length (16 bits) and 4 zero bytes:
 * the record becomes a one-piece variable record; true when the old record
 * starts with 4 zero bytes. */
KW_EXPORT uint8_t ISAMCHANGEDATSELONGATECHECKZ(void* oldRecord, void* newRecord, int16_t* oldLength,
                                               int32_t user);
/* Copies *oldLength bytes, deleted records too; always true. */
KW_EXPORT uint8_t ISAMCHANGEDATSNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                         int32_t user);
/* Copies *oldLength bytes of a record starting with 4 zero bytes and returns
 * true; false (nothing copied) for a deleted record. */
KW_EXPORT uint8_t ISAMCHANGEDATSFIXNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                            int32_t user);
/* The same for a variable record: copies *oldLength bytes when it starts
 * with 4 zero bytes and returns true, else false. */
KW_EXPORT uint8_t ISAMCHANGEDATSVARNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                            int32_t user);

/* Checks a fileblock that is not open for consistency without changing it:
 * headers, free chains, every key's tree, the file lengths, that every key
 * entry names a record in use. The report (zero-terminated,
 * cut to reportSize bytes) lists the first violations found, and lines
 * starting "warning: " (records not on the free chain whose first 4 bytes
 * are not 0) and notes that are no violations. Returns 0 when the
 * fileblock is consistent (warnings may be listed), 10170 when it is not,
 * 10524 when a journal waits to be replayed by a writable open (the other
 * files are then between two states and are not checked), or the error
 * that kept it from being read (9903 a missing file, 10140 a file in
 * exclusive use elsewhere). */
KW_EXPORT int32_t KWXCHECKFILEBLOCK(ProcessData* pd, const char* name, char* report,
                                    int32_t reportSize);
/* The same check for a fileblock of variable-length records, with the same
 * results, which also checks every record's chain: no continuation in two
 * chains, every chain sound and at most 65520 bytes long, every record
 * either on the free chain, a head or a continuation. Continuations that no
 * head reaches (left by an interrupted change) are noted, not counted as
 * violations. */
KW_EXPORT int32_t KWXCHECKVFILEBLOCK(ProcessData* pd, const char* name, char* report,
                                     int32_t reportSize);

/* What the check learns about the tree of one key (KWXCHECKSUMMARY). */
#pragma pack(push, 1)
typedef struct KWXKeySummary {
  int32_t entries;     /* entries found in the tree */
  int32_t height;      /* levels from the root to the leaves, 0 for an empty tree */
  int32_t treePages;   /* pages reached from the root */
  int32_t freePages;   /* pages on the key's free chain */
  uint8_t checked;     /* 1: the key's header was usable and its tree was walked */
  uint8_t reserved[3]; /* 0; keeps every field of an array aligned */
} KWXKeySummary;
#pragma pack(pop)

/* Checks a fileblock as KWXCHECKFILEBLOCK does, with the same results, and
 * fills summaries[k - 1] for the keys k = 1 .. count (count 0 .. 254); a key
 * the fileblock does not have, or whose tree could not be walked, gets
 * checked = 0. A count outside 0 .. 254, or summaries null with a count
 * above 0, is 10164 and checks nothing. */
KW_EXPORT int32_t KWXCHECKSUMMARY(ProcessData* pd, const char* name, KWXKeySummary* summaries,
                                  int16_t count);

/* Atomic groups. Every change of the fileblock between KWXBEGINGROUP and
 * KWXCOMMITGROUP is one unit: after a crash at any moment an ordinary open
 * finds the fileblock as it was before the group or as the commit left it.
 * The fileblock must be open in save mode (10532 otherwise; a read-only one
 * is 10065); one group at a time per fileblock (10530); a commit or
 * rollback without a group is 10531. The whole group is one save-mode
 * cycle: its operations journal what they change, and the commit makes the
 * changes durable once and empties the journal once, so a group of many
 * operations costs about what one costs alone.
 *
 * Inside a group every operation sees the group's changes. An operation
 * that fails after it began to change the fileblock undoes the whole group
 * and reports its save-mode code (10001 to 10005, 10007 for KWPUTREC); a
 * failed commit undoes it and reports 10006. The group is then over: every
 * later change of the fileblock answers 10533 until KWXCOMMITGROUP or
 * KWXROLLBACKGROUP, which answers 10533 once, so that a caller who tests
 * only the commit learns of the failure. An operation refused before it
 * changes anything (10125, 10135, 10220, 10230, ...) leaves the group going.
 * A record or index page freed inside a group is reused only after the
 * commit (additions after a deletion extend the file). KWXROLLBACKGROUP
 * undoes the group on request; KWCLOSEFILEBLOCK, KWCLOSEALLFILEBLOCKS and
 * KWEXITISAM inside a group undo it as well.
 *
 * A dialog file left by an interrupted group holds journal records of this
 * library's own (a mark first, and the old bytes of rewritten records):
 * opening the fileblock with this library replays it; a reader that knows
 * only the records of the format refuses it with 10180 before it restores
 * anything.
 *
 * Groups and the fileblock lock: on a network fileblock the journal lives
 * in the dialog file while the fileblock lock is held, so a group needs the
 * lock for its whole length. KWXBEGINGROUP, KWXCOMMITGROUP and
 * KWXROLLBACKGROUP without it are 10398; KWUNLOCKFILEBLOCK,
 * KWREADLOCKFILEBLOCK and KWUNLOCKALLOPENFILEBLOCKS inside a group answer
 * 10534 and keep the lock. Other workstations see the group's changes when
 * the lock is given up after the commit, all of them at once;
 * KWINFORMTTSABORTSUCCESSFUL inside a group undoes it first. */
KW_EXPORT int32_t KWXBEGINGROUP(ProcessData* pd, FileBlock* fb);
/* Ends the group: its changes are made durable and the journal emptied.
 * Returns 0; 10006 when that failed and the group was undone; 10533 once
 * after a group that failed before; 10531 without a group. */
KW_EXPORT int32_t KWXCOMMITGROUP(ProcessData* pd, FileBlock* fb);
/* Undoes the group's changes and ends it. Returns 0; 10533 once after a
 * group that failed before (already undone); 10531 without a group; 10180
 * when the journal cannot be replayed (it stays for the next open). */
KW_EXPORT int32_t KWXROLLBACKGROUP(ProcessData* pd, FileBlock* fb);

/* Held records. Outside save mode every record is normally in the
 * operating system's hands when KWADDREC returns, so that a rebuild after a
 * crash of the process finds it. With on = 1, records added at the end of
 * the data file wait in memory instead, up to 64 KB together, and are
 * written in one piece by the next other request on the data file (a read,
 * a rewrite, a deletion, a reuse of a deleted slot, KWGETRECORDINFO), by
 * KWFLUSHFILEBLOCK and by the close; on = 0 writes them at once. Every
 * read of the fileblock sees them. What a crash of the process loses is
 * only the records added since the last such request, the newest ones:
 * the data file is always what writing each record at once had made of it
 * at some earlier moment, so the writing mark and a rebuild work as
 * before. A write of held records that fails keeps them held and fails
 * the call that needed it. Returns 0; 10535 on a fileblock in save mode or
 * shared on a network (its records are written at once); 10065 on a
 * read-only fileblock. */
KW_EXPORT int32_t KWXHOLDRECORDS(ProcessData* pd, FileBlock* fb, uint8_t on);

#pragma pack(push, 1)
/* How a fileblock is shared at this moment, found without joining it: every
 * value comes from the lock regions the workstations hold (asked about, not
 * taken) and, for the pending changes, from their slots. */
typedef struct KWXSharingState {
  int32_t dialogLength;      /* bytes of the dialog file, 0 when there is none */
  int32_t recordsLocked;     /* records whose lock region is held */
  int16_t workstationSlots;  /* slots of the dialog file, 0 when it is not valid */
  int16_t workstationsInUse; /* workstation numbers held */
  int16_t slotsHeld;         /* workstations inside a call or read-locked */
  uint8_t slotAreaValid;     /* it carries the marker and whole slots */
  uint8_t fileBlockLocked;   /* a workstation holds the fileblock lock */
  uint8_t joining;           /* a workstation is in the network part of open */
  uint8_t repairing;         /* a workstation holds the other slots for a rollback */
  uint8_t reserved[2];       /* 0; keeps every field aligned */
} KWXSharingState;
/* One workstation of KWXSHARINGSTATE. */
typedef struct KWXWorkstation {
  int16_t number;         /* 1 .. workstationSlots (or up to 65534) */
  uint8_t slotHeld;       /* inside a call or read-locked */
  uint8_t changesPending; /* its slot names changes it has not applied yet */
} KWXWorkstation;
#pragma pack(pop)

/* Fills state, the first maxWorkstations workstations holding a number (in
 * number order) and the first maxRecords locked records (in record order);
 * the arrays may be NULL when their size is 0. Returns 0, or the error that
 * kept the files from being read (10140 when a workstation uses the
 * fileblock exclusively). */
KW_EXPORT int32_t KWXSHARINGSTATE(ProcessData* pd, const char* name, KWXSharingState* state,
                                  KWXWorkstation* workstations, int16_t maxWorkstations,
                                  int32_t* lockedRecords, int32_t maxRecords);

/* ---- key encoders ---- */

/* Keys whose unsigned byte order is the numeric order. style (KeyStyle): low
 * byte non-zero = seven-bit form (no byte is zero, every byte 0x80..0xFF),
 * high byte non-zero = seven-bit form written zero-terminated; 0 = plain form
 * (a length byte n, then n value bytes). Encoders write the key into key and
 * return key: the plain form takes n + 1 bytes, the seven-bit forms
 * ceil(8n / 7) + 1 (n = 1, 2, 4, 4, 6, 8, 10 for char, short/int, long,
 * float, Real, double, Extended; long and unsigned long take 5 seven-bit
 * bytes). Integers are passed by value; float, double, Extended (long double,
 * the 80-bit format) and Real by pointer, and only read. Decoders read a key
 * in the form style names: the plain form reads the n + 1 bytes whatever its
 * length byte says; the seven-bit forms read no further than the terminator
 * or the length byte, and a key that is too short reads as padded with zero
 * bits. The floating decoders store the value through result and return it.
 * A Real whose exponent byte is 0 is zero and encodes as the Real of six
 * zero bytes. No function reports an error. */
/* Encodes a signed char (n = 1) into key; returns key. */
KW_EXPORT char* KWSCHARTOKEY(uint16_t style, char* key, int8_t value);
/* Returns the signed char a key of KWSCHARTOKEY holds. */
KW_EXPORT int8_t KWKEYTOSCHAR(uint16_t style, const char* key);
/* Encodes an unsigned char (n = 1) into key; returns key. */
KW_EXPORT char* KWUCHARTOKEY(uint16_t style, char* key, uint8_t value);
/* Returns the unsigned char a key of KWUCHARTOKEY holds. */
KW_EXPORT uint8_t KWKEYTOUCHAR(uint16_t style, const char* key);
/* Encodes a short (n = 2) into key; returns key. */
KW_EXPORT char* KWSHORTTOKEY(uint16_t style, char* key, int16_t value);
/* Returns the short a key of KWSHORTTOKEY holds. */
KW_EXPORT int16_t KWKEYTOSHORT(uint16_t style, const char* key);
/* Encodes an unsigned short (n = 2) into key; returns key. */
KW_EXPORT char* KWUSHORTTOKEY(uint16_t style, char* key, uint16_t value);
/* Returns the unsigned short a key of KWUSHORTTOKEY holds. */
KW_EXPORT uint16_t KWKEYTOUSHORT(uint16_t style, const char* key);
/* Encodes a long (n = 4) into key; returns key. */
KW_EXPORT char* KWLONGTOKEY(uint16_t style, char* key, int32_t value);
/* Returns the long a key of KWLONGTOKEY holds. */
KW_EXPORT int32_t KWKEYTOLONG(uint16_t style, const char* key);
/* Encodes an unsigned long (n = 4) into key; returns key. */
KW_EXPORT char* KWULONGTOKEY(uint16_t style, char* key, uint32_t value);
/* Returns the unsigned long a key of KWULONGTOKEY holds. */
KW_EXPORT uint32_t KWKEYTOULONG(uint16_t style, const char* key);
/* Encodes an int of 16 bits (n = 2) into key; returns key. */
KW_EXPORT char* KWINTTOKEY(uint16_t style, char* key, int16_t value);
/* Returns the 16-bit int a key of KWINTTOKEY holds. */
KW_EXPORT int16_t KWKEYTOINT(uint16_t style, const char* key);
/* Encodes an unsigned int of 16 bits (n = 2) into key; returns key. */
KW_EXPORT char* KWUINTTOKEY(uint16_t style, char* key, uint16_t value);
/* Returns the 16-bit unsigned int a key of KWUINTTOKEY holds. */
KW_EXPORT uint16_t KWKEYTOUINT(uint16_t style, const char* key);
/* Encodes an Extended (n = 10) into key; returns key. */
KW_EXPORT char* KWLDBLTOKEY(uint16_t style, char* key, const KWExtended* value);
/* Stores the Extended a key of KWLDBLTOKEY holds in *result; returns result. */
KW_EXPORT KWExtended* KWKEYTOLDBL(uint16_t style, KWExtended* result, const char* key);
/* Encodes a double (n = 8) into key; returns key. */
KW_EXPORT char* KWDBLTOKEY(uint16_t style, char* key, const double* value);
/* Stores the double a key of KWDBLTOKEY holds in *result; returns result. */
KW_EXPORT double* KWKEYTODBL(uint16_t style, double* result, const char* key);
/* Encodes a float (n = 4) into key; returns key. */
KW_EXPORT char* KWFLOATTOKEY(uint16_t style, char* key, const float* value);
/* Stores the float a key of KWFLOATTOKEY holds in *result; returns result. */
KW_EXPORT float* KWKEYTOFLOAT(uint16_t style, float* result, const char* key);
/* Encodes a Real (n = 6) into key; returns key. */
KW_EXPORT char* KWREALTOKEY(uint16_t style, char* key, const KWReal* value);
/* Stores the Real a key of KWREALTOKEY holds in *result; returns result. */
KW_EXPORT KWReal* KWKEYTOREAL(uint16_t style, KWReal* result, const char* key);
/* The key that sorts in reverse order, exactly keyLength bytes long (a key
 * that is a prefix of another sorts after it); result receives keyLength + 1
 * bytes (length-prefixed forms: at most 256, the length byte is
 * min(keyLength, 255)). result may be key. */
KW_EXPORT char* KWDESCENDINGKEY(uint16_t style, char* result, const char* key,
                                uint16_t keyLength);
/* Plain numeric key -> seven-bit, length-prefixed key (result receives up to
 * 256 bytes; a key longer than 223 bytes gives the empty key), and back.
 * result may be key. */
/* Writes the seven-bit form of the plain key into result; returns result. */
KW_EXPORT char* KWCSTYLENUMKEY(char* result, const char* key);
/* Writes the plain form of the seven-bit key into result; returns result. */
KW_EXPORT char* KWPASCALSTYLENUMKEY(char* result, const char* key);

/* ---- field conversions ---- */

/* Conversions between a character array (CARR: exactly width characters, no
 * terminator) and typed values. Every function returns 0 on success and -1
 * on failure; the destination comes first. The string copies KWCARR2LBSTR
 * and KWCARR2AZSTR take the width characters unchanged, blanks and zero
 * bytes included. The number, date and time conversions read a CARR up to
 * its first zero byte and trim the text of characters with codes 0..32 and
 * 128..255; a blank field is the value 0. Numbers are an optional '-' and
 * digits ('.' too for the real types): no '+', no exponent. Integers are cut
 * to the destination's width without a range check; a Real too large for its
 * format becomes zero; Comp truncates toward zero, and a magnitude of 2^63 or
 * more stores the undefined Comp (only the sign bit set) and fails. Dates are
 * day numbers from 1 January 1600 (0) to 31 December 3999 (876581) as
 * 'YYYYMMDD', times seconds since midnight as 'HH:MM:SS'; a date or time
 * that does not exist stores -1 and fails. Numbers are written right-aligned
 * with printf formats in the "C" locale and must fill exactly width
 * characters. Values (float, double, Real, Comp, Extended) are passed by
 * value. Widths go up to 255: the number, date and time conversions fail for
 * a wider field (KWCARR2LBSTR too); the string copies take any width. */
/* Stores 1 for 'T', 'Y', 'J', 0 for 'F', 'N' (either case); another stores 0 and fails. */
KW_EXPORT int16_t KWCHAR2BOOLEAN(uint8_t* dest, char c);
/* Copies the width characters unchanged into a length-prefixed string;
 * dest receives width + 1 bytes; fails for a width above 255. */
KW_EXPORT int16_t KWCARR2LBSTR(uint8_t* dest, const char* src, uint16_t width);
/* Copies the width characters unchanged and appends a zero byte; dest
 * receives width + 1 bytes. */
KW_EXPORT int16_t KWCARR2AZSTR(char* dest, const char* src, uint16_t width);
/* Reads a date 'YYYYMMDD' (src holds 8 characters) into a day number. */
KW_EXPORT int16_t KWCARR2DATE(int32_t* dest, const char* src);
/* Reads a time 'HH:MM:SS' (src holds 8 characters) into seconds since midnight. */
KW_EXPORT int16_t KWCARR2TIME(int32_t* dest, const char* src);
/* Reads an integer into a signed char. */
KW_EXPORT int16_t KWCARR2SIGNEDCHAR(int8_t* dest, const char* src, uint16_t width);
/* Reads an integer into an unsigned char. */
KW_EXPORT int16_t KWCARR2UNSIGNEDCHAR(uint8_t* dest, const char* src, uint16_t width);
/* Reads an integer into a 16-bit int. */
KW_EXPORT int16_t KWCARR2INT(int16_t* dest, const char* src, uint16_t width);
/* Reads an integer into a 16-bit unsigned int. */
KW_EXPORT int16_t KWCARR2UNSIGNEDINT(uint16_t* dest, const char* src, uint16_t width);
/* Reads an integer into a 32-bit int. */
KW_EXPORT int16_t KWCARR2LONGINT(int32_t* dest, const char* src, uint16_t width);
/* Reads an integer into a 32-bit unsigned int. */
KW_EXPORT int16_t KWCARR2UNSIGNEDLONGINT(uint32_t* dest, const char* src, uint16_t width);
/* Reads a number into a float. */
KW_EXPORT int16_t KWCARR2FLOAT(float* dest, const char* src, uint16_t width);
/* Reads a number into a Real. */
KW_EXPORT int16_t KWCARR2REAL(KWReal* dest, const char* src, uint16_t width);
/* Reads a number into a double. */
KW_EXPORT int16_t KWCARR2DOUBLE(double* dest, const char* src, uint16_t width);
/* Reads a number into an Extended. */
KW_EXPORT int16_t KWCARR2LONGDOUBLE(KWExtended* dest, const char* src, uint16_t width);
/* Reads a number into a Comp (64-bit integer, truncated toward zero). */
KW_EXPORT int16_t KWCARR2COMP(int64_t* dest, const char* src, uint16_t width);
/* Writes a day number as 'YYYYMMDD' (dest receives 8 characters); a day
 * number outside 0..876581 gives 19000000 and succeeds. */
KW_EXPORT int16_t KWDATE2CARR(char* dest, int32_t date);
/* Writes seconds since midnight as 'HH:MM:SS' (dest receives 8 characters);
 * a time outside 0..86399 fails. */
KW_EXPORT int16_t KWTIME2CARR(char* dest, int32_t time);
/* Writes 'T' for a value other than 0, else 'F'. */
KW_EXPORT int16_t KWBOOLEAN2CHAR(char* dest, uint8_t value);
/* Copy min(length, width) characters and fill the width with blanks; the
 * AZSTR is read no further than width characters. */
/* Copies a length-prefixed string into width characters, blank-filled. */
KW_EXPORT int16_t KWLBSTR2CARR(char* dest, const uint8_t* src, uint16_t width);
/* Copies a zero-terminated string into width characters, blank-filled. */
KW_EXPORT int16_t KWAZSTR2CARR(char* dest, const char* src, uint16_t width);
/* Writes a signed char right-aligned into width characters. */
KW_EXPORT int16_t KWSIGNEDCHAR2CARR(char* dest, int8_t value, uint16_t width);
/* Writes an unsigned char right-aligned into width characters. */
KW_EXPORT int16_t KWUNSIGNEDCHAR2CARR(char* dest, uint8_t value, uint16_t width);
/* Writes a 16-bit int right-aligned into width characters. */
KW_EXPORT int16_t KWINT2CARR(char* dest, int16_t value, uint16_t width);
/* Writes a 16-bit unsigned int right-aligned into width characters. */
KW_EXPORT int16_t KWUNSIGNEDINT2CARR(char* dest, uint16_t value, uint16_t width);
/* Writes a 32-bit int right-aligned into width characters. */
KW_EXPORT int16_t KWLONGINT2CARR(char* dest, int32_t value, uint16_t width);
/* Writes a 32-bit unsigned int right-aligned into width characters. */
KW_EXPORT int16_t KWUNSIGNEDLONGINT2CARR(char* dest, uint32_t value, uint16_t width);
/* Writes a float right-aligned into width characters with decimals
 * decimals. With decimals above 0 the text must have '.' before its last
 * decimals characters, so a non-number or an infinity fails. */
KW_EXPORT int16_t KWFLOAT2CARR(char* dest, float value, uint16_t width, uint16_t decimals);
/* Writes a Real with decimals decimals, as KWFLOAT2CARR. */
KW_EXPORT int16_t KWREAL2CARR(char* dest, KWReal value, uint16_t width, uint16_t decimals);
/* Writes a double with decimals decimals, as KWFLOAT2CARR. */
KW_EXPORT int16_t KWDOUBLE2CARR(char* dest, double value, uint16_t width, uint16_t decimals);
/* Writes an Extended with decimals decimals, as KWFLOAT2CARR. */
KW_EXPORT int16_t KWLONGDOUBLE2CARR(char* dest, KWExtended value, uint16_t width,
                                    uint16_t decimals);
/* Writes a Comp right-aligned into width characters; the undefined Comp is
 * written as the non-number ("nan"). */
KW_EXPORT int16_t KWCOMP2CARR(char* dest, int64_t value, uint16_t width);

/* ------------------------------------------------------------------------ */
/* dBASE exchange                                                            */
/* ------------------------------------------------------------------------ */

/* Results of the exchange layer: 0 success; KW_DBASE_FAILED when the
 * arguments failed the validity test or the layer's own error (9011..9032,
 * reported through the error callback) stopped the operation; any other
 * value is the error class (KWISAMERRORCLASS) of an error of the library
 * below, whose code was reported through the error callback and stays in
 * the ProcessData. */
#define KW_DBASE_FAILED 4

#define KW_ERR_DBASE_END_OF_FILE 9011
#define KW_ERR_DBASE_NO_MEMORY 9012
#define KW_ERR_DBASE_VERSION 9013
#define KW_ERR_DBASE_MEMO_FILE 9014
#define KW_ERR_DBASE_RECORD_TOO_LONG 9015
#define KW_ERR_DBASE_BAD_CTYPE 9016
#define KW_ERR_DBASE_TYPEDEF_FILE 9017
#define KW_ERR_DBASE_CONVERSION 9018
#define KW_ERR_DBASE_BAD_LIST 9019
#define KW_ERR_DBASE_TOO_MANY_FIELDS 9020
#define KW_ERR_DBASE_BAD_FIELD_TYPE 9021
#define KW_ERR_DBASE_FIELD_TOO_WIDE 9022
#define KW_ERR_DBASE_TOO_MANY_DECIMALS 9023
#define KW_ERR_DBASE_TYPE_VERSION 9024
#define KW_ERR_DBASE_AUTOREL 9025
#define KW_ERR_DBASE_NO_MEMO 9026
#define KW_ERR_DBASE_DUMP_OPEN 9027
#define KW_ERR_DBASE_DUMP_WRITE 9028
#define KW_ERR_DBASE_DUMP_CLOSE 9029
#define KW_ERR_DBASE_PROGRAMMING 9030
#define KW_ERR_DBASE_DUPLICATE_FIELD 9031
#define KW_ERR_DBASE_NO_FIELDS 9032

/* dBASE versions of KWECOMPLETEISAMLIST and DBaseFileInfo.dbaseVersion. */
#define KW_DBASE_III 0x0300
#define KW_DBASE_IV 0x0400

/* Field types (CType) and the bytes a field of the type takes in a
 * fileblock record: Reserved 4 (the deletion mark), Boolean, Char, Byte,
 * ShortInt 1, Integer, Word 2, LongInt, Single, Date, Time, DoubleWord 4,
 * Real 6, Comp, Double 8, Extended 10; String and AZString as declared. */
typedef int16_t CType;
enum {
  ReservedCType = 0,
  BooleanCType = 1,
  CharCType = 2,
  ByteCType = 3,
  ShortIntCType = 4,
  IntegerCType = 5,
  WordCType = 6,
  LongIntCType = 7,
  CompCType = 8,
  RealCType = 9,
  SingleCType = 10,
  DoubleCType = 11,
  ExtendedCType = 12,
  StringCType = 13,
  AZStringCType = 15,
  DateCType = 16,
  TimeCType = 17,
  DoubleWordCType = 254
};

/* Phases of the progress callback. */
#define KW_PROGRESS_START 0
#define KW_PROGRESS_RECORD 1
#define KW_PROGRESS_END 2

/* Answers of the decide-write callback. */
#define KW_DECIDE_WRITE 0
#define KW_DECIDE_SKIP 1
#define KW_DECIDE_STOP 2

/* The records of the layer, declared below. */
typedef struct DBaseProcessData DBaseProcessData;
typedef struct DBaseSettings DBaseSettings;
typedef struct ListHeader ListHeader;
typedef struct FieldNode FieldNode;

/* Callbacks of the exchange layer. */
/* Hears of each error (warning 0, the operation ends) or warning (1, it goes
 * on): the library's code in isamCode or the layer's in dbaseCode. */
typedef void (*KWEErrorCallback)(int16_t warning, int32_t isamCode, int32_t dbaseCode);
/* Progress (KW_PROGRESS_*): at the start the input records and the record
 * length, then records processed, written and with conversion errors;
 * returns non-zero to stop before the next record. */
typedef int32_t (*KWEProgressCallback)(int16_t phase, ListHeader* list, int32_t count1,
                                       int32_t count2, int32_t count3, void* record,
                                       int32_t userValue);
/* Sees (and may change in place) the text just placed into a character field. */
typedef void (*KWETextCallback)(char* text, uint16_t length, int32_t userValue);
/* Decides about a converted record: returns a KW_DECIDE_* answer. */
typedef int16_t (*KWEDecideWriteCallback)(ListHeader* list, uint16_t failedFields, void* isamRecord,
                                          void* dbaseRecord, int32_t userValue);
/* Called by the import with the new data file's name; returns non-zero on failure. */
typedef int32_t (*KWETypeDefCallback)(DBaseProcessData* dpd, ListHeader* list,
                                      const char* dataFileName, int32_t userValue);

#pragma pack(push, 1)

/* The layer's per-task record (19 bytes with 4-byte pointers). */
struct DBaseProcessData {
  uint16_t magicLow;        /* 0xBEEF */
  uint16_t magicHigh;       /* 0xDEAD */
  uint8_t ownsMemory;       /* the library allocated the record */
  int16_t recordKind;       /* 1 */
  ProcessData* processData; /* memory, error state and message language */
  DBaseSettings* settings;  /* never null in a valid record */
  uint32_t checkWord;       /* 0x21524111 */
};

/* Settings, possibly shared by several DBaseProcessData (38 bytes with
 * 4-byte pointers). The extensions follow ProcessData.zeroTermNames. */
struct DBaseSettings {
  uint16_t magicLow;              /* 0xBEEF */
  uint16_t magicHigh;             /* 0xDEAD */
  uint8_t ownsMemory;             /* the layer allocated the record */
  uint8_t users;                  /* DBaseProcessData records that use it (kept by the layer) */
  char extDbf[4];                 /* "DBF" */
  char extMemo[4];                /* "DBT" */
  char extDump[4];                /* "DMP" */
  char extCDecl[4];               /* "H" */
  char extPascalDecl[4];          /* "" */
  int32_t firstAutoRel;           /* first value of the "_AutoRel" field (1) */
  KWEErrorCallback errorCallback; /* null: errors are not reported */
  uint32_t checkWord;             /* 0x21524111 */
};

/* The fileblock side of a list. */
typedef struct IsamFileInfo {
  uint16_t recordLength; /* length of the fileblock's records */
  FileBlock* fileBlock;  /* the open fileblock, null when none */
} IsamFileInfo;

/* The .DBT side of a dBASE list. */
typedef struct MemoInfo {
  FileVar dbtFile;
  uint8_t memoDirty;      /* the next free block must be written back */
  uint8_t memoHeader[24]; /* first 24 bytes of the .DBT: next free block at 0, block size at 20 */
  uint16_t maxMemoLength; /* bytes of a memo text in a fileblock record, terminator included */
} MemoInfo;

/* The .DBF side of a list. */
typedef struct DBaseFileInfo {
  uint8_t header[12];    /* version, date (3), record count (32), header and record length (16) */
  uint16_t dbaseVersion; /* KW_DBASE_III or KW_DBASE_IV */
  int32_t currentRecord; /* record (from 1) at which the .DBF is positioned */
  uint8_t fieldCount;    /* field descriptors, the deletion flag not counted */
  FileVar dbfFile;
  uint8_t headerDirty; /* record count and date are written back at close */
  MemoInfo* memo;      /* null when no memo file is in use */
} DBaseFileInfo;

/* The dBASE side of a field. For the "_AutoRel" pseudo field present is 0
 * and bytes 1 to 4 hold its running 32-bit counter instead. */
typedef struct DBaseFieldInfo {
  uint8_t present; /* 1 for every real field */
  uint8_t type;    /* 'C', 'N', 'F', 'D', 'L', 'M', or 0 for the deletion flag */
  uint8_t width;
  uint8_t decimals;
  uint16_t offset; /* in the dBASE record; the deletion flag is at 0 */
} DBaseFieldInfo;

/* The fileblock side of a field. */
typedef struct IsamFieldInfo {
  CType ctype;
  uint16_t size;    /* bytes in the fileblock record */
  uint16_t offset;  /* position in the fileblock record */
  int16_t length;   /* dBASE width on export, -1 = the type's default */
  int16_t decimals; /* dBASE decimals on export, -1 = the type's default */
} IsamFieldInfo;

/* One field of a list. */
struct FieldNode {
  char name[11];              /* at most 10 characters, zero-terminated */
  int32_t convResult;         /* conversion result for the record in hand, 0 = converted */
  DBaseFieldInfo* dbaseField; /* null until the dBASE side is known */
  IsamFieldInfo* isamField;   /* null until the fileblock side is known */
  FieldNode* next;
};

/* A record layout on both sides. */
struct ListHeader {
  uint8_t kind; /* 1 = dBASE list (from a .DBF), 0 = ISAM list (from a fileblock) */
  FieldNode* firstField;
  DBaseFileInfo* dbaseFile;
  IsamFileInfo* isamFile;
};

/* User values handed to the callbacks. */
typedef struct CallbackUserValues {
  int32_t progress;
  int32_t text;
  int32_t decideWrite;
  int32_t typeDef;
} CallbackUserValues;

#pragma pack(pop)

/* Makes the layer's record on pd in memory (NULL: allocated) with settings
 * (NULL: new default settings); returns it, or NULL when memory holds a
 * valid record already or nothing could be allocated. */
KW_EXPORT DBaseProcessData* KWEMAKEDBASEPROCESSDATA(void* memory, ProcessData* pd,
                                                    DBaseSettings* settings);
/* Releases (*dpd then NULL) or wipes the record and its settings (shared
 * settings with it); returns 0, or 4 for a record that is not valid. */
KW_EXPORT int32_t KWEFREEDBASEPROCESSDATA(DBaseProcessData** dpd);
/* Returns the record's settings, or NULL for a record that is not valid. */
KW_EXPORT DBaseSettings* KWEGETDBASEPROCESSDATAADDR(DBaseProcessData* dpd);
/* Returns the German message of a code 9011 .. 9032, else "" (also when the
 * ProcessData's messageLanguage is not 1). */
KW_EXPORT const char* KWEDBASEERRORMESSAGE(DBaseProcessData* dpd, int32_t code);

/* Opens the .DBF (and its .DBT) named by name and makes a dBASE list of its
 * fields into *list. name: a buffer of KW_PATH_BUFFER bytes that receives
 * the name of the last file opened; a name whose forced extension does not
 * fit is 9900. */
KW_EXPORT int32_t KWECREATELISTHEADERUSEDBASEFILES(DBaseProcessData* dpd, ListHeader** list,
                                                   char* name, uint16_t maxMemoLength);
/* Adds the fileblock side to a dBASE list: 'C' fields as AZString when
 * azStrings, an "_AutoRel" counter field second when addAutoRel, numbers as
 * Real when useReal and they fit. */
KW_EXPORT int32_t KWECOMPLETEDBASELIST(DBaseProcessData* dpd, ListHeader* list, uint8_t azStrings,
                                       uint8_t addAutoRel, uint8_t useReal);
/* Creates the fileblock fileBlockName from a complete dBASE list, copies
 * every dBASE record into it and closes it; the dBASE files stay open. */
KW_EXPORT int32_t KWEDBASEIMPORT(DBaseProcessData* dpd, ListHeader* list, const char* fileBlockName,
                                 KWETypeDefCallback typeDef, KWEProgressCallback progress,
                                 KWETextCallback text, KWEDecideWriteCallback decideWrite,
                                 const CallbackUserValues* userValues);
/* Closes the .DBF and .DBT of a dBASE list (nothing when closed already). */
KW_EXPORT int32_t KWECLOSEDBASEFILES(DBaseProcessData* dpd, ListHeader* list);

/* Opens the fileblock name and returns an ISAM list on it without fields,
 * or NULL (the error reported through the error callback). */
KW_EXPORT ListHeader* KWECREATELISTHEADEROPENFILEBLOCK(DBaseProcessData* dpd, const char* name);
/* Appends a field (name upper-cased, at most 10 characters) of the record
 * to an ISAM list; returns 1, or 0 after closing and releasing the list
 * (*list then NULL). */
KW_EXPORT uint8_t KWEADDFIELDNODE(DBaseProcessData* dpd, ListHeader** list, const char* name,
                                  CType ctype, uint16_t size, uint16_t offset, int16_t length,
                                  int16_t decimals);
/* Adds the dBASE side to an ISAM list for dBASE version (KW_DBASE_III or
 * KW_DBASE_IV); pascalTypes admits the Pascal-only types (Comp, Real). */
KW_EXPORT int32_t KWECOMPLETEISAMLIST(DBaseProcessData* dpd, ListHeader* list, uint16_t version,
                                      uint8_t pascalTypes);
/* Writes the records of a complete ISAM list's fileblock, in the order of
 * key (0: record order), into a new .DBF (and .DBT) name; the fileblock
 * stays open. name: a buffer of KW_PATH_BUFFER bytes, rewritten as for the
 * import. */
KW_EXPORT int32_t KWEDBASEEXPORT(DBaseProcessData* dpd, ListHeader* list, char* name, int16_t key,
                                 KWEProgressCallback progress, KWETextCallback text,
                                 KWEDecideWriteCallback decideWrite,
                                 const CallbackUserValues* userValues);
/* Closes the fileblock of an ISAM list. */
KW_EXPORT int32_t KWECLOSEISAMFILES(DBaseProcessData* dpd, ListHeader* list);
/* Releases a list and sets *list to NULL; its files are not closed. */
KW_EXPORT void KWEFREELISTHEADER(DBaseProcessData* dpd, ListHeader** list);
/* The standard decide-write callback: 1 (skip) for a deleted record (a
 * dBASE record marked '*', a fileblock record whose first 4 bytes are not
 * 0), else 0 (write). */
KW_EXPORT int16_t KWESTDDECIDEWRITE(ListHeader* list, uint16_t failedFields, void* isamRecord,
                                    void* dbaseRecord, int32_t userValue);

/* Declarations of the record a list describes. The C header uses <stdint.h>
 * types, packs the struct to byte alignment and declares gaps, so that its
 * sizeof is the record length; Boolean, Comp, Real and Extended are defined
 * unless TORMELD_RECORD_TYPES is defined. Result 0, 4 (not written), -1
 * (the close failed). */
/* Writes the C declaration of the list's record into the file name (extCDecl). */
KW_EXPORT int32_t KWEWRITECTYPEDEF(DBaseProcessData* dpd, ListHeader* list, const char* name,
                                   int32_t userValue);
/* Writes the Pascal declaration of the list's record into the file name
 * (extPascalDecl), with the same results. */
KW_EXPORT int32_t KWEWRITEPASCALTYPEDEF(DBaseProcessData* dpd, ListHeader* list, const char* name,
                                        int32_t userValue);

#ifdef __cplusplus
}
#endif

#endif /* TORMELD_H */
