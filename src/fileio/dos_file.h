// The file primitives. Every byte the library moves between memory and disk
// passes through them. A primitive reports nothing by its result: it leaves
// the outcome in the ProcessData (errorCode, firstDosError, dosFunction) and
// the caller tests errorCode after the call. A primitive overwrites errorCode
// only when it fails.
//
// Error capture of every primitive that calls the platform:
//  1. before the call, while firstDosError is 0, dosFunction := the request's
//     AX value (so it names the last request, or the first one that failed);
//  2. a pending critical error wins: driveNotReady gives 10110, accessFault
//     10140, both flags are cleared, and the request is not made, so that
//     it stores no result and leaves nothing behind (the application can
//     only have raised the flags before the request; the version query, the
//     sharing retry and the requests inside flush skip this step);
//  3. a failure stores the DOS error in firstDosError (when 0) and the
//     translated code in errorCode.
#ifndef TORMELD_FILEIO_DOS_FILE_H
#define TORMELD_FILEIO_DOS_FILE_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::fileio {

// Copies `name` into the FileVar and marks it closed. A name longer than
// KW_MAX_PATH (or a null name) leaves the empty name, which every request
// refuses as a bad path; returns false then.
bool assign(FileVar* file, const char* name);

uint16_t dosVersion(ProcessData* pd);
bool exists(ProcessData* pd, const char* name);
void rewrite(ProcessData* pd, FileVar* file);
void reset(ProcessData* pd, FileVar* file, bool shared, bool readOnly);
void close(ProcessData* pd, FileVar* file);
void remove(ProcessData* pd, FileVar* file);
void rename(ProcessData* pd, FileVar* file, const char* newName);
void seek(ProcessData* pd, FileVar* file, int32_t position);
void seekEnd(ProcessData* pd, FileVar* file, int32_t* length);
void readReturningLength(ProcessData* pd, FileVar* file, void* buffer, uint16_t count,
                         uint16_t* countRead);
void read(ProcessData* pd, FileVar* file, void* buffer, uint16_t count);
void write(ProcessData* pd, FileVar* file, const void* buffer, uint16_t count);
// Positioned transfers of any length, in pieces of 65520 bytes. The last
// piece is transferred even when it is empty: a put of 0 bytes therefore cuts
// (or extends) the file at `position`.
void getBlock(ProcessData* pd, FileVar* file, int32_t position, int32_t length, void* buffer);
void putBlock(ProcessData* pd, FileVar* file, int32_t position, int32_t length, const void* buffer);
// A hint that `length` bytes at `position` are read soon (no request, no
// error, the file pointer stays).
void prefetch(const FileVar* file, int32_t position, int32_t length);
// Lets writes that extend the file wait in memory until the next other
// request on it (Platform::holdAppends): for bytes that no crash of the
// process may need. Turning it off writes what waits; a failure is a write
// error.
void holdAppends(ProcessData* pd, FileVar* file, bool on);
// Writes `length` zero bytes at `position` (nothing when length <= 0).
void zeroFill(ProcessData* pd, FileVar* file, int32_t position, int32_t length);
// Brings the file's data onto the disk; *committed tells whether it did.
void flush(ProcessData* pd, FileVar* file, bool* committed, bool networkFile);
// The sharing retry setting; true when accepted. Sets no error code.
bool setSharingRetry(ProcessData* pd, uint16_t retries, uint16_t pause);
// Asks for a handle table of at least `wanted` entries; 10300 when the
// system's table stays smaller. Clears the error state first.
void extendHandles(ProcessData* pd, uint16_t wanted);

inline constexpr uint16_t kChunk = 0xFFF0;  // 65520

}  // namespace tormeld::fileio

#endif  // TORMELD_FILEIO_DOS_FILE_H
