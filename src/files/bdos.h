// The disk operating system's FCB file functions over host directories.
//
// Drives A-P map to host directories (drive A defaults to the current directory;
// an unmapped drive is an empty drive on which every file function fails). User n
// (1-15) is the subdirectory named n of the drive's directory, made on first write.
// Only regular host files whose names fit 8.3 in the CP/M character set are
// visible; they are shown upper case and looked up without regard to case; new
// files get upper case names. A name that is not a plain CP/M name never becomes a
// host path, and no symlink is followed out of a drive.
//
// Attributes live in the host file's mode: read-only is the missing owner write
// permission (clearing it gives the owner write permission back), the system
// attribute is the owner execute bit (S_IXUSR). A read-only file is neither
// written, made anew, renamed nor deleted.
//
// FCBs are laid out as files/fcb.h says. Records are addressed by ((s2 * 32) +
// extent) * 128 + current record; the allocation map is never touched. Results are
// those of the original functions (Bdos::Result).
//
// Sequential reads and writes keep the host file open between calls; the file is
// bound to the FCB that opened or made it and found again by name whenever it has
// been deleted, renamed or replaced in between.
//
// The streaming protocols move files as bytes instead: a stream reads the file it
// opened at any offset, and a received stream gets exactly the bytes sent (no
// Ctrl-Z padding) and the sender's modification time.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "files/fcb.h"

namespace vandro {

// A directory entry as a search leaves it at the DTA: 32 bytes, the user number where
// an FCB has its drive, then the name and type with their attribute bits as in an
// FCB, the rest zero. A record holds four entries; the search's result says which
// one it filled.
namespace dirEntry {
inline constexpr int size = 32;
inline constexpr int user = 0, name = fcb::name, type = fcb::type;
inline constexpr int readOnlyByte = fcb::readOnlyByte, systemByte = fcb::systemByte;
inline constexpr int perRecord = 4;

// The entry a search that answered `result` (not failed) left in `record`.
inline const uint8_t* found(const uint8_t* record, uint8_t result) { return record + size * (result % perRecord); }
}  // namespace dirEntry

// What a file header of the streaming protocols tells of a file: its exact length in
// bytes and its modification time in seconds since 1970 (UTC).
struct StreamFacts {
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const StreamFacts&) const = default;
};

class Bdos {
public:
    // Drives A-P: an FCB's drive byte 1-16 (0 the current one), selectDisk's 0-15.
    static constexpr int driveCount = 16;
    static constexpr char lastDriveLetter = 'A' + driveCount - 1;
    // User areas 0-15.
    static constexpr int userCount = 16;

    // What the file functions answer, in the original values. Most answer ok or
    // failed (not there, refused, or an error of the host); a search's ok is the
    // place of its entry among the four of the DTA's record, always the first here.
    // A sequential read or write says more.
    enum Result : uint8_t {
        ok = 0,
        failed = 0xFF,
        endOfFile = 1,  // read: past the last record, or no such file
        noFile = 1,     // write: no such file, or a read-only one
        diskFull = 2,   // write: the record would not go
    };
    // getSetUser's argument that leaves the user as it is and only asks.
    static constexpr uint8_t askUser = 0xFF;

    Bdos();
    ~Bdos();
    Bdos(const Bdos&) = delete;
    Bdos& operator=(const Bdos&) = delete;

    // Map drive (0 = A) to a host directory; an empty path unmaps it.
    void mapDrive(int drive, const std::string& directory);
    const std::string& drivePath(int drive) const;

    uint8_t version();  // 12: nonzero
    // 13: selects drive A and closes every kept file (a pending one is removed); user
    // and DTA stay.
    void resetDiskSystem();
    void selectDisk(uint8_t drive);  // 14: 0 = A
    // 15: failed = not found; sets the record count of the FCB's extent.
    uint8_t openFile(uint8_t* fcb);
    // 16: failed = error (the file has vanished, or its data or the new file's directory
    // entry could not be synced).
    uint8_t closeFile(uint8_t* fcb);
    // 17: failed = none, else ok: the entry at the DTA (dirEntry). Entries come
    // sorted by name.
    uint8_t searchFirst(uint8_t* fcb);
    // 18: continues the last search first, matching against that FCB as it reads
    // now (so the FCB must stay alive in between).
    uint8_t searchNext();
    // 19 for one file: a name holding '?' is refused (failed) and deletes nothing, so
    // a name that came from elsewhere can never take other files with it. A name
    // deletes the one host file it opens: where two host spellings show as one name,
    // the other stays and is the file of that name from then on.
    uint8_t deleteFile(uint8_t* fcb);
    // 19 as ERA uses it: every name a '?' pattern matches, each as deleteFile takes
    // it; failed when nothing matched or a match was read-only (the others are
    // deleted all the same).
    uint8_t deleteMatching(uint8_t* fcb);
    // 20: ok (a last partial record filled up with Ctrl-Z), endOfFile, or failed on
    // a host read error (the DTA then holds Ctrl-Z and the FCB has moved on, so a
    // loop over the file still ends).
    uint8_t readSequential(uint8_t* fcb);
    // 21: ok, noFile, or diskFull (no space, quota, file size limit, I/O error,
    // short write, or past the last FCB record).
    uint8_t writeSequential(uint8_t* fcb);
    // Runs of sequential records for a transfer's buffer: the same as `count` calls of
    // readSequential or writeSequential with the DTA stepping through `records`, but
    // with one look at the file (a file replaced behind the FCB is noticed at the start
    // of a run) and one host call. Each returns the records done; a read stops short at
    // the end of the file, a write at the first record that would not go (as
    // writeSequential's failure). A read error ends the run's fast path: from there
    // the records go one at a time, as readSequential gives them.
    uint32_t readSequentialRun(uint8_t* fcb, uint8_t* records, uint32_t count);
    uint32_t writeSequentialRun(uint8_t* fcb, const uint8_t* records, uint32_t count);
    // 22: failed = directory full (bad name, read-only file of that name, no
    // directory). An existing file of the name is emptied.
    uint8_t makeFile(uint8_t* fcb);
    // 22 for a file being received: refused as makeFile refuses, but the data goes to
    // a pending host file in the same directory (bdos_pending.h) that no search,
    // open, rename or delete sees, and the name stays as it was. closeFile then puts
    // the whole file under the name: its data synced, renamed onto the name (a file
    // of that name is replaced), the directory synced. A close that cannot put it
    // there reports an error and leaves it pending. Making one lets go of any other
    // pending file of ours and removes what runs that have gone left behind.
    uint8_t makePendingFile(uint8_t* fcb);
    // Removes the pending file made for the FCB's drive and name; false when there
    // was none (never made, or closed under its name since).
    bool abandonPendingFile(const uint8_t* fcb);
    // 23: new name at fcb + 16; failed when the old name is missing or read-only or
    // the new one is another file's. A file renamed to its own name is ok and stays
    // as it is, but for its host name, which takes the upper-case spelling.
    uint8_t renameFile(uint8_t* fcb);
    uint8_t currentDisk() const;  // 25
    void setDta(uint8_t* dta);    // 26 (nullptr: a private area)
    uint8_t* dta() const { return dta_; }
    // 30: read-only and system from bit 7 of type bytes 1 and 2, for every match.
    uint8_t setAttributes(uint8_t* fcb);
    uint8_t getSetUser(uint8_t user);  // 32: askUser asks
    // 35: random record (24 bits) = ceil(bytes / 128); 0 when not found.
    void computeFileSize(uint8_t* fcb);

    // Byte streams for the streaming protocols, under every rule of the file functions
    // (plain names only, without '?', looked up without regard to case, in the current
    // user area; read-only files never written; no symlink followed).
    //
    // Sending. The facts of the file a name means now; nothing when there is none.
    std::optional<StreamFacts> streamFacts(const uint8_t* fcb);
    // Opens the named file for reading at any offset and binds it to the FCB, as
    // openFile does; the facts of exactly the file opened, nothing when it is not there.
    std::optional<StreamFacts> openStream(uint8_t* fcb);
    // Up to `most` bytes at `offset` of the file openStream (or a receive) bound to the
    // FCB: fewer only at its end, none at or past it. Nothing on a host read error or
    // when the FCB no longer holds a file. A file renamed or replaced meanwhile is
    // still read as it was opened, so every offset comes from the same file.
    std::optional<size_t> readStreamAt(const uint8_t* fcb, uint64_t offset, uint8_t* into, size_t most);

    // Receiving: makePendingFile or openForResume, writeStreamBytes, then closeStream
    // (or keepPartial when the receive is interrupted). Appends all of the bytes to
    // the file makePendingFile or openForResume bound to the FCB, or none of them: ok;
    // noFile when the FCB holds no such file any more (it was removed or replaced
    // behind our back, or is read-only); diskFull when the bytes would not all go (the
    // file then ends where it ended before the call).
    Result writeStreamBytes(uint8_t* fcb, const uint8_t* bytes, size_t count);
    // Closes the FCB's received file with the sender's modification time when one is
    // given. A pending file gets the time first, then is put under its name as
    // closeFile puts it, so that the name never shows it with the time of receipt; a
    // close that fails leaves it pending, as closeFile's does (a time that would not
    // be set included). A resumed file gets the time and is synced. failed when the
    // FCB holds no received file or any of this fails (when only the directory's sync
    // failed, the file is under its name all the same).
    Result closeStream(uint8_t* fcb, std::optional<int64_t> modified);
    // Keeps an interrupted receive to be resumed later: a pending file is synced and
    // put under its name, but only while the name is free (a partial file never
    // replaces a file), its directory synced; a resumed file is synced and closed.
    // The time stays the time of receipt. failed when the FCB holds no received file
    // or it could not be kept: a pending one then stays pending, unless only the
    // directory's sync failed, which leaves it under its name.
    Result keepPartial(uint8_t* fcb);
    // Opens the named file to append what a resumed receive brings, and binds it to
    // the FCB: its length now, nothing when there is no such file or it may not be
    // appended to (read-only, not a regular file of the drive, or a file with other
    // links, which would change a file elsewhere). Like makePendingFile it lets go of
    // another pending file of ours and removes the leftovers of runs that have gone.
    std::optional<uint64_t> openForResume(uint8_t* fcb);

    struct FreeSpace {
        uint32_t sectorsPerCluster;
        uint32_t freeClusters;
        uint32_t bytesPerSector;
    };
    // Of the current drive: sectors of 128 bytes, clusters of 1 KiB (larger only
    // when the count would not fit 32 bits); no free clusters on an unmapped drive.
    FreeSpace freeSpace();

private:
    struct Impl;
    Impl* impl_;
    uint8_t* dta_ = nullptr;
};

}  // namespace vandro
