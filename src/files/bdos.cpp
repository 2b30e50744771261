#include "files/bdos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "files/bdos_directory.h"
#include "files/bdos_names.h"
#include "files/bdos_open_files.h"
#include "files/bdos_pending.h"
#include "files/bdos_records.h"
#include "files/bdos_streams.h"
#include "files/disk_faults.h"

namespace vandro {

using namespace bdos;

namespace {

constexpr uint8_t kVersion = 0x22;
constexpr uint32_t kRandomRecordMax = 0xFFFFFF;
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int kNewFileFlags = O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

constexpr uint32_t kBytesPerSector = 128;
constexpr uint32_t kSectorsPerKilobyte = 8;

std::string absolute(const std::string& directory) {
    if (directory.empty() || directory.front() == '/') return directory;
    std::error_code ec;
    const auto path = std::filesystem::absolute(directory, ec);
    return ec ? directory : path.string();
}

std::string workingDirectory() {
    std::error_code ec;
    const auto path = std::filesystem::current_path(ec);
    return ec ? std::string(".") : path.string();
}

bool changeMode(const UserDirectory& dir, const HostEntry& entry, mode_t mode) {
    const UniqueFd file(openat(dir.fd(), entry.hostName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        // A file its owner may not read: the entry was just seen as a regular file.
        return errno == EACCES && fchmodat(dir.fd(), entry.hostName.c_str(), mode, 0) == 0;
    }
    struct stat st;
    return fstat(file.get(), &st) == 0 && st.st_ino == entry.inode && fchmod(file.get(), mode) == 0;
}

bool renameNoReplace(const UserDirectory& dir, const std::string& from, const std::string& to) {
    if (diskRename(dir.fd(), from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Some file systems cannot refuse to replace; the caller has already looked.
    if (errno != EINVAL && errno != ENOSYS) return false;
    return diskRename(dir.fd(), from.c_str(), to.c_str(), 0) == 0;
}

}  // namespace

struct Bdos::Impl {
    struct Search {
        const uint8_t* fcb = nullptr;
        int user = 0;
        std::vector<HostEntry> entries;
        size_t next = 0;
    };

    std::array<std::string, driveCount> drives;
    std::string noPath;
    int currentDrive = 0;
    int currentUser = 0;
    OpenFiles files;
    Search search;
    std::array<uint8_t, kRecordBytes> scratchDta{};

    std::optional<FileKey> keyOf(const uint8_t* fcb, Wildcards wildcards) const;
    // Function 19 over one name, or over every match of a pattern when allowed.
    uint8_t erase(uint8_t* fcb, Wildcards wildcards);
    UserDirectory directoryOf(const FileKey& key, bool create) const;
    OpenFile* openByKey(const FileKey& key, HostEntry& entry);
    OpenFile* fileFor(uint8_t* fcb, bool forWrite, HostEntry& entry);
    uint8_t searchFrom(uint8_t* dta);
    // The file a stream function means: only the one bound to this very FCB, never
    // another file its name may lead to meanwhile.
    OpenFile* streamOf(const uint8_t* fcb);
    // The same for a received file, while its host name still leads to it and it may
    // be written.
    OpenFile* receivedStreamOf(const uint8_t* fcb);

    // Where a new file of the FCB's name goes, and the file of that name there now;
    // nothing where the name cannot take a new file (no plain name, no directory, a
    // read-only file of the name).
    struct MakeTarget {
        FileKey key;
        UserDirectory dir;
        std::optional<HostEntry> existing;
    };
    std::optional<MakeTarget> makeTarget(const uint8_t* fcb) const;
    // The file made at `fd` bound to the FCB, as an empty file of no records.
    uint8_t bindMade(uint8_t* fcb, MakeTarget& target, const std::string& hostName, UniqueFd fd, bool pending);
};

std::optional<Bdos::Impl::MakeTarget> Bdos::Impl::makeTarget(const uint8_t* fcb) const {
    const auto key = keyOf(fcb, Wildcards::refused);
    if (!key) return std::nullopt;
    UserDirectory dir = directoryOf(*key, true);
    if (!dir.valid()) return std::nullopt;
    auto existing = dir.find(key->name);
    if (existing && existing->readOnly()) return std::nullopt;
    return MakeTarget{*key, std::move(dir), std::move(existing)};
}

uint8_t Bdos::Impl::bindMade(uint8_t* fcb, MakeTarget& target, const std::string& hostName, UniqueFd fd, bool pending) {
    if (!fd) return failed;
    OpenFile* file = files.adopt(target.key, std::move(target.dir), hostName, std::move(fd), pending);
    if (!file) return failed;
    files.bind(file, fcb);
    fcb[fcb::recordCount] = 0;
    return ok;
}

uint8_t Bdos::Impl::erase(uint8_t* fcb, Wildcards wildcards) {
    const auto key = keyOf(fcb, wildcards);
    if (!key) return failed;
    const UserDirectory dir = directoryOf(*key, false);
    bool matched = false;
    bool refused = false;
    // Only the file each name stands for: another host spelling of it is another
    // file, which nobody named and the listing did not show.
    for (const HostEntry& entry : dir.shown()) {
        if (!matches(key->name, entry.name)) continue;
        matched = true;
        if (entry.readOnly()) {
            refused = true;
            continue;
        }
        files.dropName({key->drive, key->user, entry.name});
        if (unlinkat(dir.fd(), entry.hostName.c_str(), 0) != 0) refused = true;
    }
    return matched && !refused ? ok : failed;
}

std::optional<FileKey> Bdos::Impl::keyOf(const uint8_t* fcb, Wildcards wildcards) const {
    const uint8_t driveByte = fcb[fcb::drive];
    if (driveByte > driveCount) return std::nullopt;
    const int drive = driveByte == 0 ? currentDrive : driveByte - 1;
    if (drives[drive].empty()) return std::nullopt;
    const auto name = nameFromFcb(fcb + fcb::name, wildcards);
    if (!name) return std::nullopt;
    return FileKey{drive, currentUser, *name};
}

UserDirectory Bdos::Impl::directoryOf(const FileKey& key, bool create) const {
    return UserDirectory::open(drives[key.drive], key.user, create);
}

OpenFile* Bdos::Impl::openByKey(const FileKey& key, HostEntry& entry) {
    if (OpenFile* kept = files.find(key)) {
        if (auto now = kept->current()) {
            entry = *now;
            return kept;
        }
        files.discard(kept);
    }
    UserDirectory dir = directoryOf(key, false);
    const auto found = dir.find(key.name);
    if (!found) return nullptr;
    entry = *found;
    return files.open(key, std::move(dir), *found);
}

// The host file an FCB reads or writes: the one it opened or made while that is
// still there under its name, else whatever its name means now. A pending file that
// has gone is not looked for by its name: the file of that name is another one, and
// what was meant for the pending file must not land in it.
OpenFile* Bdos::Impl::fileFor(uint8_t* fcb, bool forWrite, HostEntry& entry) {
    const auto name = nameFromFcb(fcb + fcb::name, Wildcards::refused);
    if (!name) return nullptr;
    OpenFile* file = files.boundTo(fcb, *name);
    if (file) {
        const auto now = file->current();
        if (now && !(forWrite && !file->writable && !now->readOnly())) {
            entry = *now;
            return file;
        }
        // It stays bound, so that its close reports it gone.
        if (file->pending) return nullptr;
        files.discard(file);
    }
    const auto key = keyOf(fcb, Wildcards::refused);
    if (!key) return nullptr;
    file = openByKey(*key, entry);
    if (file && forWrite && !file->writable && !entry.readOnly()) {
        // Opened while it was read-only, writable since.
        files.discard(file);
        file = openByKey(*key, entry);
    }
    if (file) files.bind(file, fcb);
    return file;
}

uint8_t Bdos::Impl::searchFrom(uint8_t* dta) {
    // The pattern is read again from the FCB: a directory walk searches first for
    // the last name found, puts its pattern back and searches on from there.
    const auto pattern = search.fcb ? nameFromFcb(search.fcb + fcb::name, Wildcards::allowed) : std::nullopt;
    if (!pattern) return failed;
    for (; search.next < search.entries.size(); ++search.next) {
        const HostEntry& entry = search.entries[search.next];
        if (!matches(*pattern, entry.name)) continue;
        std::memset(dta, 0, dirEntry::size);
        dta[dirEntry::user] = static_cast<uint8_t>(search.user);
        std::copy(entry.name.begin(), entry.name.end(), dta + dirEntry::name);
        if (entry.readOnly()) dta[dirEntry::readOnlyByte] |= fcb::attributeBit;
        if (entry.system()) dta[dirEntry::systemByte] |= fcb::attributeBit;
        ++search.next;
        return ok;
    }
    return failed;
}

OpenFile* Bdos::Impl::streamOf(const uint8_t* fcb) {
    const auto name = nameFromFcb(fcb + fcb::name, Wildcards::refused);
    return name ? files.boundTo(fcb, *name) : nullptr;
}

OpenFile* Bdos::Impl::receivedStreamOf(const uint8_t* fcb) {
    OpenFile* file = streamOf(fcb);
    if (!file || !file->writable) return nullptr;
    const auto now = file->current();
    return now && !now->readOnly() ? file : nullptr;
}

Bdos::Bdos() : impl_(new Impl) {
    impl_->drives[0] = workingDirectory();
    dta_ = impl_->scratchDta.data();
}

Bdos::~Bdos() { delete impl_; }

void Bdos::mapDrive(int drive, const std::string& directory) {
    if (drive < 0 || drive >= driveCount) return;
    impl_->files.dropDrive(drive);
    impl_->search = {};
    impl_->drives[drive] = absolute(directory);
}

const std::string& Bdos::drivePath(int drive) const {
    if (drive < 0 || drive >= driveCount) return impl_->noPath;
    return impl_->drives[drive];
}

uint8_t Bdos::version() { return kVersion; }

void Bdos::resetDiskSystem() {
    impl_->files.dropAll();
    impl_->search = {};
    impl_->currentDrive = 0;
}

void Bdos::selectDisk(uint8_t drive) {
    if (drive < driveCount) impl_->currentDrive = drive;
}

uint8_t Bdos::currentDisk() const { return static_cast<uint8_t>(impl_->currentDrive); }

void Bdos::setDta(uint8_t* dta) { dta_ = dta ? dta : impl_->scratchDta.data(); }

uint8_t Bdos::getSetUser(uint8_t user) {
    if (user != askUser && user < userCount) impl_->currentUser = user;
    return static_cast<uint8_t>(impl_->currentUser);
}

uint8_t Bdos::openFile(uint8_t* fcb) {
    const auto key = impl_->keyOf(fcb, Wildcards::refused);
    if (!key) return failed;
    impl_->files.unbind(fcb);
    HostEntry entry;
    OpenFile* file = impl_->openByKey(*key, entry);
    if (!file) return failed;
    impl_->files.bind(file, fcb);
    setRecordCount(fcb, recordsOf(entry.size));
    return ok;
}

uint8_t Bdos::makeFile(uint8_t* fcb) {
    auto target = impl_->makeTarget(fcb);
    if (!target) return failed;
    // An existing file of the name is emptied in place rather than doubled.
    const auto& existing = target->existing;
    const std::string hostName = existing ? existing->hostName : hostNameOf(target->key.name);
    impl_->files.dropName(target->key);
    impl_->files.unbind(fcb);
    const int dirFd = target->dir.fd();
    UniqueFd fd(existing ? openat(dirFd, hostName.c_str(), kNewFileFlags)
                         : diskCreate(dirFd, hostName.c_str(), kNewFileFlags, kNewFileMode));
    return impl_->bindMade(fcb, *target, hostName, std::move(fd), false);
}

uint8_t Bdos::makePendingFile(uint8_t* fcb) {
    // Refused where makeFile refuses: the name must be free for a file to take.
    auto target = impl_->makeTarget(fcb);
    if (!target) return failed;
    if (!target->existing && hostNameBlocked(target->dir, hostNameOf(target->key.name))) return failed;
    // One file is received at a time: an earlier one of ours that was never closed
    // is no longer wanted, and neither are the leftovers of runs that have gone.
    impl_->files.dropPending();
    removeAbandonedPending(target->dir);
    impl_->files.unbind(fcb);
    const std::string hostName = pendingHostName(target->key.name);
    return impl_->bindMade(fcb, *target, hostName, createPending(target->dir, hostName), true);
}

bool Bdos::abandonPendingFile(const uint8_t* fcb) {
    const auto key = impl_->keyOf(fcb, Wildcards::refused);
    if (!key) return false;
    OpenFile* file = impl_->files.findPending(*key);
    return file && impl_->files.discard(file);
}

uint8_t Bdos::closeFile(uint8_t* fcb) {
    const auto name = nameFromFcb(fcb + fcb::name, Wildcards::refused);
    if (!name) return failed;
    const auto key = impl_->keyOf(fcb, Wildcards::refused);
    OpenFile* file = impl_->files.boundTo(fcb, *name);
    if (!file && key) file = impl_->files.find(*key);
    if (file) {
        const bool present = file->current().has_value();
        const bool closed = impl_->files.close(file);
        return present && closed ? ok : failed;
    }
    if (!key) return failed;
    return impl_->directoryOf(*key, false).find(key->name) ? ok : failed;
}

uint8_t Bdos::searchFirst(uint8_t* fcb) {
    impl_->search = {};
    const auto key = impl_->keyOf(fcb, Wildcards::allowed);
    if (!key) return failed;
    impl_->search = {fcb, key->user, impl_->directoryOf(*key, false).shown(), 0};
    return impl_->searchFrom(dta_);
}

uint8_t Bdos::searchNext() { return impl_->searchFrom(dta_); }

uint8_t Bdos::deleteFile(uint8_t* fcb) { return impl_->erase(fcb, Wildcards::refused); }

uint8_t Bdos::deleteMatching(uint8_t* fcb) { return impl_->erase(fcb, Wildcards::allowed); }

uint8_t Bdos::readSequential(uint8_t* fcb) {
    const uint32_t position = recordPosition(fcb);
    if (position >= kRecordLimit) return endOfFile;
    HostEntry entry;
    OpenFile* file = impl_->fileFor(fcb, false, entry);
    if (!file) return endOfFile;
    switch (readRecord(file->fd.get(), position, dta_)) {
        case ReadResult::end: return endOfFile;
        case ReadResult::error:
            // Callers that count any other result as a record must not get stale data,
            // nor the same failing record forever.
            std::memset(dta_, kCtrlZ, kRecordBytes);
            setRecordPosition(fcb, position + 1, recordsOf(entry.size));
            return failed;
        case ReadResult::record: break;
    }
    setRecordPosition(fcb, position + 1, recordsOf(entry.size));
    return ok;
}

uint8_t Bdos::writeSequential(uint8_t* fcb) {
    const uint32_t position = recordPosition(fcb);
    if (position >= kRecordLimit) return diskFull;
    HostEntry entry;
    OpenFile* file = impl_->fileFor(fcb, true, entry);
    if (!file || !file->writable || entry.readOnly()) return noFile;
    if (!writeRecord(file->fd.get(), position, dta_)) return diskFull;
    file->written = true;
    setRecordPosition(fcb, position + 1, std::max<uint64_t>(recordsOf(entry.size), position + 1));
    return ok;
}

uint32_t Bdos::readSequentialRun(uint8_t* fcb, uint8_t* records, uint32_t count) {
    const uint32_t position = recordPosition(fcb);
    if (position >= kRecordLimit) return 0;
    count = std::min(count, kRecordLimit - position);
    HostEntry entry;
    OpenFile* file = impl_->fileFor(fcb, false, entry);
    if (!file) return 0;
    const int64_t got = readRecords(file->fd.get(), position, records, count);
    if (got >= 0) {
        if (got > 0) setRecordPosition(fcb, position + static_cast<uint32_t>(got), recordsOf(entry.size));
        return static_cast<uint32_t>(got);
    }
    uint8_t* const dta = dta_;
    uint32_t done = 0;
    for (; done < count; ++done) {
        dta_ = records + size_t{done} * kRecordBytes;
        if (readSequential(fcb) == endOfFile) break;
    }
    dta_ = dta;
    return done;
}

uint32_t Bdos::writeSequentialRun(uint8_t* fcb, const uint8_t* records, uint32_t count) {
    const uint32_t position = recordPosition(fcb);
    if (position >= kRecordLimit) return 0;
    count = std::min(count, kRecordLimit - position);
    HostEntry entry;
    OpenFile* file = impl_->fileFor(fcb, true, entry);
    if (!file || !file->writable || entry.readOnly()) return 0;
    const uint32_t put = writeRecords(file->fd.get(), position, records, count);
    if (put == 0) return 0;
    file->written = true;
    setRecordPosition(fcb, position + put, std::max<uint64_t>(recordsOf(entry.size), position + put));
    return put;
}

uint8_t Bdos::renameFile(uint8_t* fcb) {
    const auto key = impl_->keyOf(fcb, Wildcards::refused);
    const auto newName = nameFromFcb(fcb + fcb::newName + fcb::name, Wildcards::refused);
    if (!key || !newName) return failed;
    const UserDirectory dir = impl_->directoryOf(*key, false);
    const auto old = dir.find(key->name);
    if (!old || old->readOnly()) return failed;
    const auto target = dir.find(*newName);
    if (target && (target->device != old->device || target->inode != old->inode)) return failed;
    impl_->files.dropName(*key);
    impl_->files.dropName({key->drive, key->user, *newName});
    const std::string newHost = hostNameOf(*newName);
    if (newHost == old->hostName) return ok;
    return renameNoReplace(dir, old->hostName, newHost) ? ok : failed;
}

uint8_t Bdos::setAttributes(uint8_t* fcb) {
    const auto key = impl_->keyOf(fcb, Wildcards::allowed);
    if (!key) return failed;
    const bool readOnly = fcb[fcb::readOnlyByte] & fcb::attributeBit;
    const bool system = fcb[fcb::systemByte] & fcb::attributeBit;
    const UserDirectory dir = impl_->directoryOf(*key, false);
    bool matched = false;
    bool unchanged = false;
    for (const HostEntry& entry : dir.entries()) {
        if (!matches(key->name, entry.name)) continue;
        matched = true;
        mode_t mode = entry.mode & 07777;
        mode = readOnly ? mode & ~kWriteBits : mode | S_IWUSR;
        mode = system ? mode | S_IXUSR : mode & ~S_IXUSR;
        if (!changeMode(dir, entry, mode)) unchanged = true;
    }
    return matched && !unchanged ? ok : failed;
}

void Bdos::computeFileSize(uint8_t* fcb) {
    uint32_t records = 0;
    if (const auto key = impl_->keyOf(fcb, Wildcards::refused)) {
        if (const auto entry = impl_->directoryOf(*key, false).find(key->name))
            records = static_cast<uint32_t>(std::min<uint64_t>(recordsOf(entry->size), kRandomRecordMax));
    }
    fcb[fcb::randomRecord] = static_cast<uint8_t>(records);
    fcb[fcb::randomRecord + 1] = static_cast<uint8_t>(records >> 8);
    fcb[fcb::randomRecord + 2] = static_cast<uint8_t>(records >> 16);
}

std::optional<StreamFacts> Bdos::streamFacts(const uint8_t* fcb) {
    const auto key = impl_->keyOf(fcb, Wildcards::refused);
    if (!key) return std::nullopt;
    const UserDirectory dir = impl_->directoryOf(*key, false);
    const auto entry = dir.find(key->name);
    return entry ? factsOf(dir, entry->hostName) : std::nullopt;
}

std::optional<StreamFacts> Bdos::openStream(uint8_t* fcb) {
    if (openFile(fcb) == failed) return std::nullopt;
    const OpenFile* file = impl_->streamOf(fcb);
    return file ? factsOf(file->fd.get()) : std::nullopt;
}

std::optional<size_t> Bdos::readStreamAt(const uint8_t* fcb, uint64_t offset, uint8_t* into, size_t most) {
    const OpenFile* file = impl_->streamOf(fcb);
    if (!file) return std::nullopt;
    return readBytesAt(file->fd.get(), offset, into, most);
}

Bdos::Result Bdos::writeStreamBytes(uint8_t* fcb, const uint8_t* bytes, size_t count) {
    OpenFile* file = impl_->receivedStreamOf(fcb);
    if (!file) return noFile;
    if (count == 0) return ok;
    if (!appendBytes(file->fd.get(), bytes, count)) return diskFull;
    file->written = true;
    return ok;
}

Bdos::Result Bdos::closeStream(uint8_t* fcb, std::optional<int64_t> modified) {
    OpenFile* file = impl_->receivedStreamOf(fcb);
    if (!file) return failed;
    if (modified) {
        if (!setModified(file->fd.get(), *modified)) return failed;
        // The time is the file's to keep, as its data is.
        file->written = true;
    }
    return impl_->files.close(file) ? ok : failed;
}

Bdos::Result Bdos::keepPartial(uint8_t* fcb) {
    OpenFile* file = impl_->receivedStreamOf(fcb);
    if (!file) return failed;
    if (!file->pending) return impl_->files.close(file) ? ok : failed;
    const Kept kept = keepUnderFreeName(*file);
    if (kept == Kept::no) return failed;
    // Under its name now: letting it go only closes it.
    impl_->files.discard(file);
    return kept == Kept::kept ? ok : failed;
}

std::optional<uint64_t> Bdos::openForResume(uint8_t* fcb) {
    const auto key = impl_->keyOf(fcb, Wildcards::refused);
    if (!key) return std::nullopt;
    UserDirectory dir = impl_->directoryOf(*key, false);
    const auto found = dir.find(key->name);
    if (!found || found->readOnly()) return std::nullopt;
    // One file is received at a time, as with a pending file.
    impl_->files.dropPending();
    removeAbandonedPending(dir);
    impl_->files.dropName(*key);
    impl_->files.unbind(fcb);
    OpenFile* file = impl_->files.open(*key, std::move(dir), *found);
    if (!file) return std::nullopt;
    const auto facts = factsOf(file->fd.get());
    if (!file->writable || !facts || !appendableInPlace(file->fd.get())) {
        impl_->files.discard(file);
        return std::nullopt;
    }
    impl_->files.bind(file, fcb);
    return facts->size;
}

Bdos::FreeSpace Bdos::freeSpace() {
    FreeSpace space{kSectorsPerKilobyte, 0, kBytesPerSector};
    const std::string& path = impl_->drives[impl_->currentDrive];
    struct statvfs fs;
    if (path.empty() || statvfs(path.c_str(), &fs) != 0) return space;
    const uint64_t bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // Clusters grow until their count fits 32 bits; the product stays the free space.
    uint64_t clusters = bytes / (uint64_t{kBytesPerSector} * space.sectorsPerCluster);
    while (clusters > UINT32_MAX) {
        space.sectorsPerCluster *= 2;
        clusters = bytes / (uint64_t{kBytesPerSector} * space.sectorsPerCluster);
    }
    space.freeClusters = static_cast<uint32_t>(clusters);
    return space;
}

}  // namespace vandro
