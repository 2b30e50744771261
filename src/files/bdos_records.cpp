/*
 * Converts between an FCB's position bytes and a record number, and moves 128-byte records between
 * a buffer and a host descriptor. Every transfer names its own offset, so calls do not depend on a
 * current file position. Transfers the host cuts short are continued, and those interrupted by a
 * signal are repeated. Reads fill up a partial last record, and writes try to cut one off, so that
 * callers deal in whole records.
 */
#include "files/bdos_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/disk_faults.h"

namespace vandro::bdos {

namespace {

constexpr uint32_t kRecordsPerModule = kExtentsPerModule * kRecordsPerExtent;

off_t offsetOf(uint32_t record) { return static_cast<off_t>(record) * kRecordBytes; }

// The file keeps whole records: a new record that went in only in part goes again.
void cutPartialRecord(int fd, off_t offset) {
    struct stat st;
    // Cuts only when the file ends inside this record: with offset 256, a size of 300 goes back to
    // 256. At 384 or more the record was there before, and truncating would lose it and all that
    // follows.
    if (fstat(fd, &st) != 0 || st.st_size <= offset || st.st_size >= offset + kRecordBytes) return;
    if (ftruncate(fd, offset) != 0) {
        // The write is reported as failed either way.
    }
}

}  // namespace

uint32_t recordPosition(const uint8_t* f) {
    // With s2 1, extent 2 and current record 5 this is (32 + 2) * 128 + 5 = 4357. A current record
    // of 128 gives the first record of the next extent.
    return (uint32_t{f[fcb::s2]} * kExtentsPerModule + f[fcb::extent]) * kRecordsPerExtent + f[fcb::currentRecord];
}

void setRecordPosition(uint8_t* f, uint32_t n, uint64_t fileRecords) {
    if (n >= kRecordLimit) {
        // The last extent with its current record at 128: nothing follows.
        f[fcb::s2] = kModules - 1;
        f[fcb::extent] = kExtentsPerModule - 1;
        // Read back, this is (255 * 32 + 31) * 128 + 128 = 1048576, which is kRecordLimit again,
        // so a used-up FCB stays recognisable.
        f[fcb::currentRecord] = kRecordsPerExtent;
    } else {
        // Record 4357 gives s2 4357 / 4096 = 1, extent 34 % 32 = 2 and current record 5.
        f[fcb::s2] = static_cast<uint8_t>(n / kRecordsPerModule);
        f[fcb::extent] = static_cast<uint8_t>(n / kRecordsPerExtent % kExtentsPerModule);
        f[fcb::currentRecord] = static_cast<uint8_t>(n % kRecordsPerExtent);
    }
    setRecordCount(f, fileRecords);
}

void setRecordCount(uint8_t* f, uint64_t fileRecords) {
    const uint64_t extentStart = (uint64_t{f[fcb::s2]} * kExtentsPerModule + f[fcb::extent]) * kRecordsPerExtent;
    // The comparison keeps the unsigned subtraction from wrapping. In a file of 300 records,
    // extent 0 gets 128, extent 2 gets 300 - 256 = 44, and extent 3 gets 0.
    const uint64_t inExtent = fileRecords > extentStart ? fileRecords - extentStart : 0;
    f[fcb::recordCount] = static_cast<uint8_t>(std::min<uint64_t>(inExtent, kRecordsPerExtent));
}

uint64_t recordsOf(off_t bytes) {
    // Rounds up, so 129 bytes count as two records.
    return bytes <= 0 ? 0 : (static_cast<uint64_t>(bytes) + kRecordBytes - 1) / kRecordBytes;
}

ReadResult readRecord(int fd, uint32_t record, uint8_t* buffer) {
    size_t got = 0;
    while (got < kRecordBytes) {
        const ssize_t n = pread(fd, buffer + got, kRecordBytes - got, offsetOf(record) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadResult::error;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Only a read without a single byte is the end; a tail of 100 bytes is a record and gets 28
    // fill bytes.
    if (got == 0) return ReadResult::end;
    std::memset(buffer + got, kCtrlZ, kRecordBytes - got);
    return ReadResult::record;
}

bool writeRecord(int fd, uint32_t record, const uint8_t* buffer) {
    const off_t offset = offsetOf(record);
    size_t put = 0;
    while (put < kRecordBytes) {
        const ssize_t n = diskWrite(fd, buffer + put, kRecordBytes - put, offset + static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        // Zero stops the loop as well, since repeating a write that makes no progress might never
        // finish.
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    if (put == kRecordBytes) return true;
    if (put > 0) cutPartialRecord(fd, offset);
    return false;
}

int64_t readRecords(int fd, uint32_t record, uint8_t* buffer, uint32_t count) {
    const size_t want = size_t{count} * kRecordBytes;
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(fd, buffer + got, want - got, offsetOf(record) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // 300 bytes make 3 records with 84 bytes of fill. `got` never exceeds `want`, so the fill
    // stays within the `count` records the buffer must have room for.
    const size_t records = (got + kRecordBytes - 1) / kRecordBytes;
    std::memset(buffer + got, kCtrlZ, records * kRecordBytes - got);
    return static_cast<int64_t>(records);
}

uint32_t writeRecords(int fd, uint32_t record, const uint8_t* buffer, uint32_t count) {
    const off_t offset = offsetOf(record);
    const size_t want = size_t{count} * kRecordBytes;
    size_t put = 0;
    while (put < want) {
        const ssize_t n = diskWrite(fd, buffer + put, want - put, offset + static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    // With 300 bytes written, 2 records are whole and the other 44 bytes are cut off at offset +
    // 256.
    const auto whole = static_cast<uint32_t>(put / kRecordBytes);
    if (put % kRecordBytes != 0) cutPartialRecord(fd, offset + static_cast<off_t>(whole) * kRecordBytes);
    return whole;
}

}  // namespace vandro::bdos
