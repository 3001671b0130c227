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

#define KW_MAX_KEYS 254
#define KW_MAX_KEY_LENGTH 128
#define KW_MAX_HEIGHT 8
#define KW_PAGE_BUFFER_SIZE 8512
#define KW_MIN_RECORD_SIZE 21

/* Network modes of KWINITISAM. */
#define KW_NET_NONE 0
#define KW_NET_NETWARE 1
#define KW_NET_SHARE 2

/* ------------------------------------------------------------------------ */
/* Error codes (0 = success)                                                 */
/* ------------------------------------------------------------------------ */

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

/* ------------------------------------------------------------------------ */
/* Records of the interface                                                  */
/* ------------------------------------------------------------------------ */

/* The fileblock handle is opaque. */
typedef struct FileBlock FileBlock;
/* The handle value meaning "this call has no fileblock". */
#define NO_FILEBLOCK ((FileBlock*)~(uintptr_t)0)

typedef struct ProcessData ProcessData;

/* Application callbacks. */
typedef void* (*KWAllocHook)(uint16_t count);
typedef void (*KWFreeHook)(void* block, uint16_t count);
typedef uint8_t (*KWLockRegion)(ProcessData* pd, int32_t offset, int32_t length, int16_t handle,
                                int16_t timeout, int16_t step);
typedef uint8_t (*KWUnlockRegion)(ProcessData* pd, int32_t offset, int32_t length, int16_t handle);
typedef uint8_t (*KWNetExit)(ProcessData* pd);
typedef void (*KWProcBuildKey)(void* record, int16_t keyNumber, char* keyBuffer, int32_t userValue);
typedef uint8_t (*KWFuncChangeDatS)(void* oldRecord, void* newRecord, int16_t* oldLength,
                                    int32_t userValue);
typedef void (*KWProcProgress)(int16_t keyNumber, int32_t countA, int32_t countB, void* record,
                               int16_t newLength, int32_t userValue);

#pragma pack(push, 1)

/* The caller-owned per-task record. Fields in the order and widths of the
 * interface; with 4-byte pointers it is 106 bytes long. */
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
  uint8_t zeroTermNames;      /* extensions are zero-terminated (else length-prefixed) */
  uint8_t zeroTermKeys;       /* caller's keys are zero-terminated */
  uint8_t zeroTermIndexKeys;  /* keys stored in the index are zero-terminated */
  uint8_t lockOnRead;         /* lock a record for the time of a network read */
  uint8_t forceWritingMark;   /* flush the data file after the writing mark */
  uint8_t initialised;        /* set by KWINITISAM */
  uint8_t checkNetPresent;    /* test the network at KWINITISAM */
  uint8_t defaultSeqSearch;   /* initial search-for-sequential switch of keys */
  uint8_t useDosCommit;       /* flush with the commit request */
  uint8_t reorgOption;        /* 0: the reorganisation skips empty key values */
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
typedef struct KWExtended {
  uint8_t bytes[10];
} KWExtended;

#pragma pack(pop)

/* ------------------------------------------------------------------------ */
/* Life cycle, memory and errors                                             */
/* ------------------------------------------------------------------------ */

KW_EXPORT ProcessData* KWMAKEPROCESSDATA(void* memory, KWAllocHook allocHook, KWFreeHook freeHook);
KW_EXPORT int32_t KWFREEPROCESSDATA(ProcessData** pd);
/* bufferCount: 0x8000 and above ask for the minimum of 8 buffers. */
KW_EXPORT int32_t KWINITISAM(ProcessData* pd, int16_t netMode, uint16_t bufferCount,
                             int16_t reserved, int32_t* buffersObtained);
KW_EXPORT int32_t KWEXITISAM(ProcessData* pd);
KW_EXPORT uint8_t KWISAMCHECKIPD(ProcessData* pd);
KW_EXPORT void KWISAMCLEAROK(ProcessData* pd);
KW_EXPORT void* KWISAMALLOC(ProcessData* pd, uint16_t count);
KW_EXPORT void KWISAMFREE(ProcessData* pd, void* block, uint16_t count);
KW_EXPORT const char* KWISAMERRORMESSAGE(ProcessData* pd, int32_t code);
KW_EXPORT int32_t KWISAMERRORCLASS(int32_t code);

/* ------------------------------------------------------------------------ */
/* File layer                                                                */
/* ------------------------------------------------------------------------ */

KW_EXPORT uint16_t KWISAMSWAPDOSVERSION(ProcessData* pd);
KW_EXPORT void KWISAMASSIGN(FileVar* file, const char* name);
KW_EXPORT uint8_t KWISAMEXISTS(ProcessData* pd, const char* name);
KW_EXPORT void KWISAMREWRITE(ProcessData* pd, FileVar* file);
KW_EXPORT void KWISAMRESET(ProcessData* pd, FileVar* file, uint8_t shared, uint8_t readOnly);
KW_EXPORT void KWISAMCLOSE(ProcessData* pd, FileVar* file);
KW_EXPORT void KWISAMDELETE(ProcessData* pd, FileVar* file);
KW_EXPORT void KWISAMRENAME(ProcessData* pd, FileVar* file, const char* newName);
KW_EXPORT void KWISAMLONGSEEK(ProcessData* pd, FileVar* file, int32_t position);
KW_EXPORT void KWISAMLONGSEEKEOF(ProcessData* pd, FileVar* file, int32_t* length);
KW_EXPORT void KWISAMBLOCKREADRETLEN(ProcessData* pd, FileVar* file, void* buffer, uint16_t count,
                                     uint16_t* countRead);
KW_EXPORT void KWISAMBLOCKREAD(ProcessData* pd, FileVar* file, void* buffer, uint16_t count);
KW_EXPORT void KWISAMBLOCKWRITE(ProcessData* pd, FileVar* file, const void* buffer,
                                uint16_t count);
KW_EXPORT void KWISAMGETBLOCK(ProcessData* pd, FileVar* file, int32_t position, int32_t length,
                              void* buffer);
KW_EXPORT void KWISAMPUTBLOCK(ProcessData* pd, FileVar* file, int32_t position, int32_t length,
                              const void* buffer);
KW_EXPORT void KWISAMFLUSH(ProcessData* pd, FileVar* file, uint8_t* committed, uint8_t network);

/* first and second receive KW_NAME_BUFFER bytes at most; a source longer
 * than KW_MAX_NAME yields two empty strings. */
KW_EXPORT void KWISAMEXTRACTFILENAMES(const char* source, char* first, char* second);
/* output receives KW_PATH_BUFFER bytes at most; a result longer than
 * KW_MAX_PATH yields the empty string and error 9900. */
KW_EXPORT char* KWISAMFORCEEXTENSION(ProcessData* pd, const char* name, const char* extension,
                                     char* output);
KW_EXPORT void KWISAMCOPYFILE(ProcessData* pd, const char* source, const char* destination,
                              uint8_t deleteSource);
KW_EXPORT void* KWISAMMEMMOVE(void* destination, const void* source, uint16_t count);
KW_EXPORT void KWISAMDELAY(ProcessData* pd, int32_t milliseconds);
KW_EXPORT int32_t KWEXTENDHANDLES(ProcessData* pd, int16_t handles);
/* form: high byte = destination zero-terminated, low byte = see the table of
 * the four forms. destination holds keyLength + 1 bytes. */
KW_EXPORT char* KWINVERTSTRING(uint16_t form, char* destination, const char* source,
                               uint8_t keyLength);

/* ------------------------------------------------------------------------ */
/* Network drivers and raw region locks                                      */
/* ------------------------------------------------------------------------ */

KW_EXPORT int32_t KWISAMLOCKRECORD(ProcessData* pd, int32_t offset, int32_t length, int16_t handle,
                                   int16_t timeout, int16_t step, uint8_t* locked);
KW_EXPORT int32_t KWISAMUNLOCKRECORD(ProcessData* pd, int32_t offset, int32_t length,
                                     int16_t handle, uint8_t* unlocked);
KW_EXPORT int32_t KWNONETCOMPILED(ProcessData* pd, uint8_t* noNet);
KW_EXPORT int32_t KWPEEKNONETCOMPILED(ProcessData* pd, uint8_t* noNet);
KW_EXPORT int32_t KWNETSUPPORTED(ProcessData* pd, int16_t* netMode);
KW_EXPORT int32_t KWPEEKNETSUPPORTED(ProcessData* pd, int16_t* netMode);
KW_EXPORT int32_t KWFORCEWRITINGMARK(ProcessData* pd, uint8_t value);
KW_EXPORT int32_t KWFORCENETBUFFERWRITETHROUGH(ProcessData* pd, uint8_t value);

/* ------------------------------------------------------------------------ */
/* Locking between workstations                                              */
/* ------------------------------------------------------------------------ */

/* On a fileblock opened without the network option every lock call does
 * nothing and succeeds, and every query reports false. A changing call on a
 * shared fileblock needs the fileblock lock (10398); a reading call takes
 * this workstation's slot for its duration unless the fileblock is locked or
 * read-locked. */
KW_EXPORT int32_t KWREADLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb);
KW_EXPORT int32_t KWLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb);
KW_EXPORT int32_t KWUNLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb);
KW_EXPORT int32_t KWREADLOCKALLOPENFILEBLOCKS(ProcessData* pd);
KW_EXPORT int32_t KWLOCKALLOPENFILEBLOCKS(ProcessData* pd);
KW_EXPORT int32_t KWUNLOCKALLOPENFILEBLOCKS(ProcessData* pd);
KW_EXPORT int32_t KWLOCKREC(ProcessData* pd, FileBlock* fb, int32_t ref);
KW_EXPORT int32_t KWUNLOCKREC(ProcessData* pd, FileBlock* fb, int32_t ref);
KW_EXPORT int32_t KWUNLOCKALLRECS(ProcessData* pd, FileBlock* fb);
KW_EXPORT int32_t KWRECISLOCKED(ProcessData* pd, FileBlock* fb, int32_t ref, uint8_t* locked);
KW_EXPORT int32_t KWPEEKRECISLOCKED(ProcessData* pd, FileBlock* fb, int32_t ref, uint8_t* locked);
KW_EXPORT int32_t KWARECISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
KW_EXPORT int32_t KWPEEKARECISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
KW_EXPORT int32_t KWFILEBLOCKISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
KW_EXPORT int32_t KWPEEKFILEBLOCKISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
KW_EXPORT int32_t KWFILEBLOCKISREADLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
KW_EXPORT int32_t KWPEEKFILEBLOCKISREADLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked);
KW_EXPORT int32_t KWISNETFILEBLOCK(ProcessData* pd, FileBlock* fb, uint8_t* network);
KW_EXPORT int32_t KWPEEKISNETFILEBLOCK(ProcessData* pd, FileBlock* fb, uint8_t* network);
/* After the network rolled back a transaction: drops every lock of the
 * fileblock without announcing anything, forgets the changes held in
 * memory, and makes the next call reload every header. */
KW_EXPORT int32_t KWINFORMTTSABORTSUCCESSFUL(ProcessData* pd, FileBlock* fb);
KW_EXPORT int32_t KWOTHERWSCHANGEDKEY(ProcessData* pd, FileBlock* fb, int16_t key,
                                      uint8_t* changed);

/* ------------------------------------------------------------------------ */
/* Fileblock queries                                                         */
/* ------------------------------------------------------------------------ */

KW_EXPORT int32_t KWGETISAMCONSTINFO(IsamConstInfo* info);
KW_EXPORT int32_t KWSETDOSRETRY(ProcessData* pd, int16_t retries, int16_t pause,
                                uint8_t* accepted);

/* ------------------------------------------------------------------------ */
/* Fileblocks                                                                */
/* ------------------------------------------------------------------------ */

/* A fileblock name names up to three files separated by ';' (data; index;
 * dialog); a missing part repeats the one before it. Extensions come from
 * the ProcessData. */
KW_EXPORT int32_t KWCREATEFILEBLOCK(ProcessData* pd, const char* name, int32_t recordSize,
                                    int16_t keys, const KeyDefinition* definitions);
KW_EXPORT int32_t KWDELETEFILEBLOCK(ProcessData* pd, const char* name);
KW_EXPORT int32_t KWOPENFILEBLOCK(ProcessData* pd, FileBlock** handle, const char* name,
                                  uint8_t readOnly, uint8_t withoutDialog, uint8_t saveMode,
                                  uint8_t network);
KW_EXPORT int32_t KWCLOSEFILEBLOCK(ProcessData* pd, FileBlock** handle);
KW_EXPORT int32_t KWCLOSEALLFILEBLOCKS(ProcessData* pd);
KW_EXPORT int32_t KWFLUSHFILEBLOCK(ProcessData* pd, FileBlock* fb);
KW_EXPORT int32_t KWFLUSHALLFILEBLOCKS(ProcessData* pd);
KW_EXPORT int32_t KWFILEBLOCKISOPEN(ProcessData* pd, FileBlock* fb, uint8_t* open);
KW_EXPORT int32_t KWPEEKFILEBLOCKISOPEN(ProcessData* pd, FileBlock* fb, uint8_t* open);

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

/* The first 4 bytes of a record belong to the library: keep them 0. */
KW_EXPORT int32_t KWADDREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record);
KW_EXPORT int32_t KWISAMADDREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record);
KW_EXPORT int32_t KWDELETEREC(ProcessData* pd, FileBlock* fb, int32_t ref);
KW_EXPORT int32_t KWPUTREC(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record,
                           uint8_t recordLocked);
KW_EXPORT int32_t KWGETREC(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer,
                           uint8_t recordLocked);
KW_EXPORT int32_t KWGETRECREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer);
KW_EXPORT int32_t KWUSEDRECS(ProcessData* pd, FileBlock* fb, int32_t* count);
KW_EXPORT int32_t KWFREERECS(ProcessData* pd, FileBlock* fb, int32_t* count);
KW_EXPORT int32_t KWFILELEN(ProcessData* pd, FileBlock* fb, int32_t* count);
KW_EXPORT int32_t KWGETNEXTUSEDADDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref);
KW_EXPORT int32_t KWGETAFTERNEXTUSEDADDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref);
KW_EXPORT int32_t KWISAMGETNUMRECADDRESS(ProcessData* pd, FileBlock* fb, int32_t** address);
KW_EXPORT int32_t KWGETRECORDINFO(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* offset,
                                  int32_t* recordSize, int16_t* handle);
KW_EXPORT int32_t KWPEEKGETRECORDINFO(ProcessData* pd, FileBlock* fb, int32_t ref,
                                      int32_t* offset, int32_t* recordSize, int16_t* handle);
KW_EXPORT int32_t KWDATRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size);
KW_EXPORT int32_t KWPEEKDATRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size);

/* ------------------------------------------------------------------------ */
/* Fileblock queries (continued)                                             */
/* ------------------------------------------------------------------------ */

KW_EXPORT int32_t KWUSEDKEYS(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* count);
KW_EXPORT int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys);
KW_EXPORT int32_t KWPEEKNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys);
KW_EXPORT int32_t KWKEYRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size);
KW_EXPORT int32_t KWPEEKKEYRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size);
KW_EXPORT int32_t KWMINIMUMDATKEYS(ProcessData* pd, FileBlock* fb, int32_t bytes,
                                   int32_t* records);
KW_EXPORT int32_t KWPEEKMINIMUMDATKEYS(ProcessData* pd, FileBlock* fb, int32_t bytes,
                                       int32_t* records);
/* name receives KW_PATH_BUFFER bytes at most. */
KW_EXPORT int32_t KWDATAFILENAME(ProcessData* pd, FileBlock* fb, char* name);
KW_EXPORT int32_t KWPEEKDATAFILENAME(ProcessData* pd, FileBlock* fb, char* name);
KW_EXPORT int32_t KWINDEXFILENAME(ProcessData* pd, FileBlock* fb, char* name);
KW_EXPORT int32_t KWPEEKINDEXFILENAME(ProcessData* pd, FileBlock* fb, char* name);
KW_EXPORT int32_t KWGETINTERNALDIALOGID(ProcessData* pd, FileBlock* fb, int16_t* id);
KW_EXPORT int32_t KWGETALLOWDUPKEYS(ProcessData* pd, FileBlock* fb, int16_t key,
                                    uint8_t* allowed);
KW_EXPORT int32_t KWGETKEYLEN(ProcessData* pd, FileBlock* fb, int16_t key, int16_t* length);

/* ------------------------------------------------------------------------ */
/* Keys                                                                      */
/* ------------------------------------------------------------------------ */

/* Key buffers are in the caller's form (ProcessData.zeroTermKeys): zero-
 * terminated, or a length byte followed by the bytes. A buffer that receives
 * a key holds keyLength + 1 bytes. Key numbers run from 1 to the number of
 * keys. */
KW_EXPORT int32_t KWCLEARKEY(ProcessData* pd, FileBlock* fb, int16_t key);
KW_EXPORT int32_t KWNEXTKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer);
KW_EXPORT int32_t KWPREVKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer);
KW_EXPORT int32_t KWFINDKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer);
KW_EXPORT int32_t KWSEARCHKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                              char* keyBuffer);
KW_EXPORT int32_t KWFINDKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                  char* keyBuffer, int16_t direction);
KW_EXPORT int32_t KWSEARCHKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                    char* keyBuffer);
KW_EXPORT int32_t KWKEYEXISTS(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                              const char* keyBuffer, uint8_t* exists);
KW_EXPORT int32_t KWNEXTDIFFKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                char* keyBuffer);
KW_EXPORT int32_t KWPREVDIFFKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                char* keyBuffer);
KW_EXPORT int32_t KWADDKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                           const char* keyBuffer);
KW_EXPORT int32_t KWDELETEKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                              const char* keyBuffer);
KW_EXPORT int32_t KWDELETEALLKEYS(ProcessData* pd, FileBlock* fb, int16_t key);
KW_EXPORT int32_t KWSETSEARCHFORSEQUENTIAL(ProcessData* pd, FileBlock* fb, int16_t key,
                                           int16_t value);
KW_EXPORT int32_t KWGETSEARCHFORSEQUENTIAL(ProcessData* pd, FileBlock* fb, int16_t key,
                                           uint8_t* value);
KW_EXPORT int32_t KWISAMGETSEQUENTIALOK(ProcessData* pd, FileBlock* fb, int16_t key,
                                        uint8_t* current);

/* ------------------------------------------------------------------------ */
/* Record slots and approximate positions                                    */
/* ------------------------------------------------------------------------ */

/* The slot in use at *ref (direction 0), at or after it (> 0) or at or
 * before it (< 0); KWNEXTRECREF and KWPREVRECREF start one slot further.
 * 10275 when there is none. */
KW_EXPORT int32_t KWFINDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref, int16_t direction);
KW_EXPORT int32_t KWNEXTRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref);
KW_EXPORT int32_t KWPREVRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref);
/* The first 32 bits of a record slot (its deletion mark). */
KW_EXPORT int32_t KWGETSTARTINGLONG(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* value);
/* Positions on a scale 0 .. scale: by record number, and by key order from
 * the top two levels of the key's tree. */
KW_EXPORT int32_t KWGETAPPRRECPOS(ProcessData* pd, FileBlock* fb, uint16_t* position,
                                  uint16_t scale, int32_t ref);
KW_EXPORT int32_t KWGETAPPRRECREF(ProcessData* pd, FileBlock* fb, uint16_t position, uint16_t scale,
                                  int32_t* ref);
KW_EXPORT int32_t KWGETAPPRRELPOS(ProcessData* pd, FileBlock* fb, int16_t key, uint16_t* position,
                                  uint16_t scale, const char* keyBuffer, int32_t ref);
/* keyBuffer receives keyLength + 1 bytes; the empty key and RecRef 0 stand
 * for the place before the first entry. */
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
KW_EXPORT int32_t KWCREATEVARIABLERECBUFFER(ProcessData* pd, FileBlock* fb, uint8_t* created);
KW_EXPORT int32_t KWRELEASEVARIABLERECBUFFER(ProcessData* pd);
KW_EXPORT int32_t KWSETVARIABLERECBUFFER(ProcessData* pd, uint16_t size, uint8_t* created);
KW_EXPORT int32_t KWADJUSTVARIABLERECBUFFER(ProcessData* pd, uint16_t size);
KW_EXPORT int32_t KWADDVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* data,
                                   uint16_t length);
/* Ends at once with an error left by the previous call (nothing deleted). */
KW_EXPORT int32_t KWDELETEVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref);
KW_EXPORT int32_t KWPUTVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref, const void* data,
                                   uint16_t length);
KW_EXPORT int32_t KWGETVARIABLERECPART(ProcessData* pd, FileBlock* fb, int32_t ref,
                                       void* destination, uint16_t* length);
/* destination holds 65520 bytes (or the record's length). */
KW_EXPORT int32_t KWGETVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination,
                                   uint16_t* length);
KW_EXPORT int32_t KWGETVRECPARTREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref,
                                        void* destination, uint16_t* length);
KW_EXPORT int32_t KWGETVRECREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination,
                                    uint16_t* length);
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
 * and call again to carry on. */
KW_EXPORT int32_t KWREORGFILEBLOCK(ProcessData* pd, const char* name, int32_t newRecordLength,
                                   int16_t numberOfKeys, const KeyDefinition* keys,
                                   int32_t oldRecordLength, KWProcBuildKey buildKey,
                                   KWFuncChangeDatS changeDatS, KWProcProgress progress,
                                   const ReorgUserData* user);
KW_EXPORT int32_t KWREBUILDFILEBLOCK(ProcessData* pd, const char* name, int32_t recordLength,
                                     int16_t numberOfKeys, const KeyDefinition* keys,
                                     KWProcBuildKey buildKey, KWProcProgress progress,
                                     const ReorgUserData* user);
KW_EXPORT int32_t KWREORGVFILEBLOCK(ProcessData* pd, const char* name, int32_t newRecordLength,
                                    int16_t numberOfKeys, const KeyDefinition* keys,
                                    int32_t oldRecordLength, uint16_t growth,
                                    KWProcBuildKey buildKey, KWFuncChangeDatS changeDatS,
                                    KWProcProgress progress, const ReorgUserData* user);
KW_EXPORT int32_t KWREBUILDVFILEBLOCK(ProcessData* pd, const char* name, int32_t recordLength,
                                      int16_t numberOfKeys, const KeyDefinition* keys,
                                      KWProcBuildKey buildKey, KWProcProgress progress,
                                      const ReorgUserData* user);
KW_EXPORT int32_t KWFIXTOVARFILEBLOCK(ProcessData* pd, const char* name, int32_t oldRecordLength,
                                      int32_t newRecordLength, int16_t numberOfKeys,
                                      const KeyDefinition* keys, KWProcBuildKey buildKey,
                                      KWProcProgress progress, const ReorgUserData* user);
/* The ready-made conversions (FuncChangeDatS). */
KW_EXPORT uint8_t ISAMCHANGEDATSELONGATECHECKZ(void* oldRecord, void* newRecord, int16_t* oldLength,
                                               int32_t user);
KW_EXPORT uint8_t ISAMCHANGEDATSNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                         int32_t user);
KW_EXPORT uint8_t ISAMCHANGEDATSFIXNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                            int32_t user);
KW_EXPORT uint8_t ISAMCHANGEDATSVARNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                            int32_t user);

/* Checks a fileblock that is not open for consistency without changing it:
 * headers, free chains, every key's tree and the file lengths. The report
 * (zero-terminated, cut to reportSize bytes) lists the first violations
 * found. Returns 0 when the fileblock is consistent, 10170 when it is not,
 * or the error that kept it from being read. */
KW_EXPORT int32_t KWXCHECKFILEBLOCK(ProcessData* pd, const char* name, char* report,
                                    int32_t reportSize);
/* The same check for a fileblock of variable-length records, which also
 * checks every record's chain: no continuation in two chains, every chain
 * sound and at most 65520 bytes long. Continuations that no head reaches
 * (left by an interrupted change) are noted, not counted as violations. */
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

#pragma pack(push, 1)
/* How a fileblock is shared at this moment, found without joining it: every
 * value comes from the lock regions the workstations hold (asked about, not
 * taken) and, for the pending changes, from their slots. */
typedef struct KWXSharingState {
  int32_t dialogLength;      /* bytes of the dialog file, 0 when there is none */
  uint8_t slotAreaValid;     /* it carries the marker and whole slots */
  uint8_t fileBlockLocked;   /* a workstation holds the fileblock lock */
  uint8_t joining;           /* a workstation is in the network part of open */
  uint8_t repairing;         /* a workstation holds the other slots for a rollback */
  int16_t workstationSlots;  /* slots of the dialog file, 0 when it is not valid */
  int16_t workstationsInUse; /* workstation numbers held */
  int16_t slotsHeld;         /* workstations inside a call or read-locked */
  int32_t recordsLocked;     /* records whose lock region is held */
} KWXSharingState;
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
KW_EXPORT char* KWSCHARTOKEY(uint16_t style, char* key, int8_t value);
KW_EXPORT int8_t KWKEYTOSCHAR(uint16_t style, const char* key);
KW_EXPORT char* KWUCHARTOKEY(uint16_t style, char* key, uint8_t value);
KW_EXPORT uint8_t KWKEYTOUCHAR(uint16_t style, const char* key);
KW_EXPORT char* KWSHORTTOKEY(uint16_t style, char* key, int16_t value);
KW_EXPORT int16_t KWKEYTOSHORT(uint16_t style, const char* key);
KW_EXPORT char* KWUSHORTTOKEY(uint16_t style, char* key, uint16_t value);
KW_EXPORT uint16_t KWKEYTOUSHORT(uint16_t style, const char* key);
KW_EXPORT char* KWLONGTOKEY(uint16_t style, char* key, int32_t value);
KW_EXPORT int32_t KWKEYTOLONG(uint16_t style, const char* key);
KW_EXPORT char* KWULONGTOKEY(uint16_t style, char* key, uint32_t value);
KW_EXPORT uint32_t KWKEYTOULONG(uint16_t style, const char* key);
KW_EXPORT char* KWINTTOKEY(uint16_t style, char* key, int16_t value);
KW_EXPORT int16_t KWKEYTOINT(uint16_t style, const char* key);
KW_EXPORT char* KWUINTTOKEY(uint16_t style, char* key, uint16_t value);
KW_EXPORT uint16_t KWKEYTOUINT(uint16_t style, const char* key);
KW_EXPORT char* KWLDBLTOKEY(uint16_t style, char* key, const KWExtended* value);
KW_EXPORT KWExtended* KWKEYTOLDBL(uint16_t style, KWExtended* result, const char* key);
KW_EXPORT char* KWDBLTOKEY(uint16_t style, char* key, const double* value);
KW_EXPORT double* KWKEYTODBL(uint16_t style, double* result, const char* key);
KW_EXPORT char* KWFLOATTOKEY(uint16_t style, char* key, const float* value);
KW_EXPORT float* KWKEYTOFLOAT(uint16_t style, float* result, const char* key);
KW_EXPORT char* KWREALTOKEY(uint16_t style, char* key, const KWReal* value);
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
KW_EXPORT char* KWCSTYLENUMKEY(char* result, const char* key);
KW_EXPORT char* KWPASCALSTYLENUMKEY(char* result, const char* key);

/* ---- field conversions ---- */

/* Conversions between a character array (CARR: exactly width characters, no
 * terminator) and typed values. Every function returns 0 on success and -1
 * on failure; the destination comes first. Text read from a CARR ends at its
 * first zero byte and is trimmed of characters with codes 0..32 and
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
KW_EXPORT int16_t KWCHAR2BOOLEAN(uint8_t* dest, char c);
/* dest receives width + 1 bytes. */
KW_EXPORT int16_t KWCARR2LBSTR(uint8_t* dest, const char* src, uint16_t width);
/* dest receives width + 1 bytes. */
KW_EXPORT int16_t KWCARR2AZSTR(char* dest, const char* src, uint16_t width);
/* src holds 8 characters. */
KW_EXPORT int16_t KWCARR2DATE(int32_t* dest, const char* src);
KW_EXPORT int16_t KWCARR2TIME(int32_t* dest, const char* src);
KW_EXPORT int16_t KWCARR2SIGNEDCHAR(int8_t* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2UNSIGNEDCHAR(uint8_t* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2INT(int16_t* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2UNSIGNEDINT(uint16_t* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2LONGINT(int32_t* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2UNSIGNEDLONGINT(uint32_t* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2FLOAT(float* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2REAL(KWReal* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2DOUBLE(double* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2LONGDOUBLE(KWExtended* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWCARR2COMP(int64_t* dest, const char* src, uint16_t width);
/* dest receives 8 characters; a day number outside 0..876581 gives
 * 19000000 and succeeds. */
KW_EXPORT int16_t KWDATE2CARR(char* dest, int32_t date);
/* dest receives 8 characters; a time outside 0..86399 fails. */
KW_EXPORT int16_t KWTIME2CARR(char* dest, int32_t time);
KW_EXPORT int16_t KWBOOLEAN2CHAR(char* dest, uint8_t value);
/* Copy min(length, width) characters and fill the width with blanks; the
 * AZSTR is read no further than width characters. */
KW_EXPORT int16_t KWLBSTR2CARR(char* dest, const uint8_t* src, uint16_t width);
KW_EXPORT int16_t KWAZSTR2CARR(char* dest, const char* src, uint16_t width);
KW_EXPORT int16_t KWSIGNEDCHAR2CARR(char* dest, int8_t value, uint16_t width);
KW_EXPORT int16_t KWUNSIGNEDCHAR2CARR(char* dest, uint8_t value, uint16_t width);
KW_EXPORT int16_t KWINT2CARR(char* dest, int16_t value, uint16_t width);
KW_EXPORT int16_t KWUNSIGNEDINT2CARR(char* dest, uint16_t value, uint16_t width);
KW_EXPORT int16_t KWLONGINT2CARR(char* dest, int32_t value, uint16_t width);
KW_EXPORT int16_t KWUNSIGNEDLONGINT2CARR(char* dest, uint32_t value, uint16_t width);
/* With decimals above 0 the text must have '.' before its last decimals
 * characters, so a non-number or an infinity fails. */
KW_EXPORT int16_t KWFLOAT2CARR(char* dest, float value, uint16_t width, uint16_t decimals);
KW_EXPORT int16_t KWREAL2CARR(char* dest, KWReal value, uint16_t width, uint16_t decimals);
KW_EXPORT int16_t KWDOUBLE2CARR(char* dest, double value, uint16_t width, uint16_t decimals);
KW_EXPORT int16_t KWLONGDOUBLE2CARR(char* dest, KWExtended value, uint16_t width,
                                    uint16_t decimals);
/* The undefined Comp is written as the non-number ("nan"). */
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

typedef struct DBaseProcessData DBaseProcessData;
typedef struct DBaseSettings DBaseSettings;
typedef struct ListHeader ListHeader;
typedef struct FieldNode FieldNode;

/* Callbacks of the exchange layer. */
typedef void (*KWEErrorCallback)(int16_t warning, int32_t isamCode, int32_t dbaseCode);
typedef int32_t (*KWEProgressCallback)(int16_t phase, ListHeader* list, int32_t count1,
                                       int32_t count2, int32_t count3, void* record,
                                       int32_t userValue);
typedef void (*KWETextCallback)(char* text, uint16_t length, int32_t userValue);
typedef int16_t (*KWEDecideWriteCallback)(ListHeader* list, uint16_t failedFields, void* isamRecord,
                                          void* dbaseRecord, int32_t userValue);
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

KW_EXPORT DBaseProcessData* KWEMAKEDBASEPROCESSDATA(void* memory, ProcessData* pd,
                                                    DBaseSettings* settings);
KW_EXPORT int32_t KWEFREEDBASEPROCESSDATA(DBaseProcessData** dpd);
KW_EXPORT DBaseSettings* KWEGETDBASEPROCESSDATAADDR(DBaseProcessData* dpd);
KW_EXPORT const char* KWEDBASEERRORMESSAGE(DBaseProcessData* dpd, int32_t code);

/* name: a buffer of KW_PATH_BUFFER bytes that receives the name of the last
 * file opened; a name whose forced extension does not fit is 9900. */
KW_EXPORT int32_t KWECREATELISTHEADERUSEDBASEFILES(DBaseProcessData* dpd, ListHeader** list,
                                                   char* name, uint16_t maxMemoLength);
KW_EXPORT int32_t KWECOMPLETEDBASELIST(DBaseProcessData* dpd, ListHeader* list, uint8_t azStrings,
                                       uint8_t addAutoRel, uint8_t useReal);
KW_EXPORT int32_t KWEDBASEIMPORT(DBaseProcessData* dpd, ListHeader* list, const char* fileBlockName,
                                 KWETypeDefCallback typeDef, KWEProgressCallback progress,
                                 KWETextCallback text, KWEDecideWriteCallback decideWrite,
                                 const CallbackUserValues* userValues);
KW_EXPORT int32_t KWECLOSEDBASEFILES(DBaseProcessData* dpd, ListHeader* list);

KW_EXPORT ListHeader* KWECREATELISTHEADEROPENFILEBLOCK(DBaseProcessData* dpd, const char* name);
KW_EXPORT uint8_t KWEADDFIELDNODE(DBaseProcessData* dpd, ListHeader** list, const char* name,
                                  CType ctype, uint16_t size, uint16_t offset, int16_t length,
                                  int16_t decimals);
KW_EXPORT int32_t KWECOMPLETEISAMLIST(DBaseProcessData* dpd, ListHeader* list, uint16_t version,
                                      uint8_t pascalTypes);
/* name: a buffer of KW_PATH_BUFFER bytes, rewritten as for the import. */
KW_EXPORT int32_t KWEDBASEEXPORT(DBaseProcessData* dpd, ListHeader* list, char* name, int16_t key,
                                 KWEProgressCallback progress, KWETextCallback text,
                                 KWEDecideWriteCallback decideWrite,
                                 const CallbackUserValues* userValues);
KW_EXPORT int32_t KWECLOSEISAMFILES(DBaseProcessData* dpd, ListHeader* list);
KW_EXPORT void KWEFREELISTHEADER(DBaseProcessData* dpd, ListHeader** list);
KW_EXPORT int16_t KWESTDDECIDEWRITE(ListHeader* list, uint16_t failedFields, void* isamRecord,
                                    void* dbaseRecord, int32_t userValue);

/* Declarations of the record a list describes. The C header uses <stdint.h>
 * types, packs the struct to byte alignment and declares gaps, so that its
 * sizeof is the record length; Boolean, Comp, Real and Extended are defined
 * unless TORMELD_RECORD_TYPES is defined. Result 0, 4 (not written), -1
 * (the close failed). */
KW_EXPORT int32_t KWEWRITECTYPEDEF(DBaseProcessData* dpd, ListHeader* list, const char* name,
                                   int32_t userValue);
KW_EXPORT int32_t KWEWRITEPASCALTYPEDEF(DBaseProcessData* dpd, ListHeader* list, const char* name,
                                        int32_t userValue);

#ifdef __cplusplus
}
#endif

#endif /* TORMELD_H */
