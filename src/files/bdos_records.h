// 128-byte records: where an FCB's extent, s2 and current record point, how they
// advance, and reading and writing one record of a host file.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "files/fcb.h"

namespace vandro::bdos {

inline constexpr int kRecordBytes = fcb::recordSize;
inline constexpr uint32_t kRecordsPerExtent = 128;
inline constexpr uint32_t kExtentsPerModule = 32;
inline constexpr uint32_t kModules = 256;  // s2 is a whole byte
// One past the last record an FCB can address (128 MiB): sequential work stops
// there instead of wrapping to record 0 and overwriting the file's start.
inline constexpr uint32_t kRecordLimit = kModules * kExtentsPerModule * kRecordsPerExtent;
inline constexpr uint8_t kCtrlZ = 0x1A;

// ((s2 * 32) + extent) * 128 + current record.
uint32_t recordPosition(const uint8_t* fcb);
// Points the FCB at record n (n may be kRecordLimit: the FCB is then used up) and
// sets its record count from the file's size in records.
void setRecordPosition(uint8_t* fcb, uint32_t n, uint64_t fileRecords);
// The record count alone: how many of the file's records lie in the FCB's extent.
void setRecordCount(uint8_t* fcb, uint64_t fileRecords);
uint64_t recordsOf(off_t bytes);

enum class ReadResult { record, end, error };
// A last partial record comes back filled up with Ctrl-Z.
ReadResult readRecord(int fd, uint32_t record, uint8_t* buffer);
// False on any failure (no space, quota, file size limit, I/O error, short write);
// a partly written new record is cut off again.
bool writeRecord(int fd, uint32_t record, const uint8_t* buffer);

// `count` records from `record` on with one host call where the host allows: the
// records read (a last partial one filled up with Ctrl-Z), or -1 on a read error.
int64_t readRecords(int fd, uint32_t record, uint8_t* buffer, uint32_t count);
// The whole records written; a partly written record is cut off again.
uint32_t writeRecords(int fd, uint32_t record, const uint8_t* buffer, uint32_t count);

}  // namespace vandro::bdos
