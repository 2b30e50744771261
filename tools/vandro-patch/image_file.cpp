/*
 * Moves an image between disk and a ConfigBlock, reporting trouble as a Failure that names the
 * path. Reading accepts a regular file of exactly the image's size and copies it into a block.
 * Storing first settles the real target and its mode, then fills a temporary file, and renames it
 * as the last step that can fail. That order matters: before the rename, each error path removes
 * the temporary file and the target is still untouched.
 */
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/descriptor.h"

namespace vandro::patch {
namespace {

std::string reason() { return std::strerror(errno); }

// Reads errno when called, so it belongs right after the failed system call, before any clean-up
// that could change errno.
Failure failed(const std::string& what) { return {what + ": " + reason()}; }

mode_t newFileMode() {
    // The umask can be read only by setting it, so it is zeroed and put straight back. A mask of
    // 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The file a store lands in, and the mode it gets.
Result<void> resolveTarget(const std::string& path, std::string& target, mode_t& mode) {
    std::error_code ec;
    target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        // Renaming onto a link's own name would replace the link and leave the file behind it as
        // it was.
        const auto real = std::filesystem::weakly_canonical(path, ec);
        if (ec) return Failure{path + ": cannot follow the link: " + ec.message()};
        target = real.string();
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return failed(target);
        mode = newFileMode();
        return {};
    }
    if (!S_ISREG(st.st_mode)) return Failure{target + ": not a regular file"};
    // A rename needs write permission on the directory, not on the file, so without this check a
    // read-only file would be replaced.
    if (::access(target.c_str(), W_OK) != 0) return Failure{target + ": may not be written (" + reason() + ")"};
    mode = st.st_mode & 07777;
    return {};
}

void syncDirectory(const std::string& dir) {
    const UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return;
    ::fsync(directory.get());  // the rename is done; a directory that cannot be synced is no failure of the edit
}

}  // namespace

Result<ConfigBlock> readImage(const std::string& path) {
    // O_NONBLOCK: a FIFO is refused below instead of waiting here for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return failed(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(path);
    if (!S_ISREG(st.st_mode)) return Failure{path + ": not a regular file"};
    // The spare byte tells an oversized file from an exact one without reading all of it.
    std::vector<uint8_t> data(kImageSize + 1);
    size_t got = 0;
    while (got < data.size()) {
        // A read may return fewer bytes than asked for, so the loop goes on until end of file or a
        // full buffer.
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(path);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got != kImageSize)
        return Failure{
            path + ": " +
            (got > kImageSize ? std::string("more than ") + std::to_string(kImageSize) : std::to_string(got)) +
            " bytes; an image holds exactly " + std::to_string(kImageSize)};
    ConfigBlock block;
    std::memcpy(block.bytes().data(), data.data(), kImageSize);
    return block;
}

Result<void> storeImage(const std::string& path, const ConfigBlock& block) {
    std::string target;
    mode_t mode = 0;
    if (Result<void> resolved = resolveTarget(path, target, mode); !resolved) return resolved;
    const std::filesystem::path targetPath(target);
    const std::string dir = targetPath.has_parent_path() ? targetPath.parent_path().string() : ".";
    // The temporary file shares the target's directory because a rename cannot cross file systems.
    // mkstemp overwrites the X's in place, so temp holds the real name afterwards.
    std::string temp = dir + "/." + targetPath.filename().string() + ".XXXXXX";
    UniqueFd fd(::mkstemp(temp.data()));
    if (!fd) return failed("cannot create a temporary file in " + dir);
    const auto fail = [&](const std::string& what) {
        // The message is built before the unlink, which may overwrite errno.
        Failure failure = failed(what);
        ::unlink(temp.c_str());
        return failure;
    };
    if (!writeAll(fd.get(), block.bytes().data(), kImageSize).ok()) return fail("cannot write " + temp);
    // mkstemp creates the file with mode 0600; fchmod sets the wanted mode regardless of the
    // umask.
    if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of " + temp);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return fail("cannot flush " + temp);
    // Closing can report a late write error, so it is checked while the old file is still in
    // place.
    if (!fd.close()) return fail("cannot close " + temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot rename " + temp + " to " + target);
    syncDirectory(dir);
    return {};
}

}  // namespace vandro::patch
