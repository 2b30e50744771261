#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vandro::patch {
namespace {

std::string reason() { return std::strerror(errno); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close can be reported.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The file a store lands in, and the mode it gets.
std::optional<std::string> resolveTarget(const std::string& path, std::string& target, mode_t& mode) {
    std::error_code ec;
    target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto real = std::filesystem::weakly_canonical(path, ec);
        if (ec) return path + ": cannot follow the link: " + ec.message();
        target = real.string();
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return target + ": " + reason();
        mode = newFileMode();
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return target + ": not a regular file";
    if (::access(target.c_str(), W_OK) != 0) return target + ": may not be written (" + reason() + ")";
    mode = st.st_mode & 07777;
    return std::nullopt;
}

void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename is done; a directory that cannot be synced is no failure of the edit
    ::close(fd);
}

}  // namespace

std::optional<std::string> readImage(const std::string& path, ConfigBlock& block) {
    // O_NONBLOCK: a FIFO is refused below instead of waiting here for a writer.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return path + ": " + reason();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return path + ": " + reason();
    if (!S_ISREG(st.st_mode)) return path + ": not a regular file";
    std::vector<uint8_t> data(kImageSize + 1);
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return path + ": " + reason();
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got != kImageSize)
        return path + ": " +
               (got > kImageSize ? std::string("more than ") + std::to_string(kImageSize) : std::to_string(got)) +
               " bytes; an image holds exactly " + std::to_string(kImageSize);
    std::memcpy(block.bytes().data(), data.data(), kImageSize);
    return std::nullopt;
}

std::optional<std::string> storeImage(const std::string& path, const ConfigBlock& block) {
    std::string target;
    mode_t mode = 0;
    if (auto fault = resolveTarget(path, target, mode)) return fault;
    const std::filesystem::path targetPath(target);
    const std::string dir = targetPath.has_parent_path() ? targetPath.parent_path().string() : ".";
    std::string temp = dir + "/." + targetPath.filename().string() + ".XXXXXX";
    Descriptor fd(::mkstemp(temp.data()));
    if (fd.get() < 0) return "cannot create a temporary file in " + dir + ": " + reason();
    const auto fail = [&](const std::string& what) {
        std::string message = what + ": " + reason();
        ::unlink(temp.c_str());
        return message;
    };
    if (!writeAll(fd.get(), block.bytes().data(), kImageSize)) return fail("cannot write " + temp);
    if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of " + temp);
    if (::fsync(fd.get()) != 0) return fail("cannot flush " + temp);
    if (!fd.close()) return fail("cannot close " + temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot rename " + temp + " to " + target);
    syncDirectory(dir);
    return std::nullopt;
}

}  // namespace vandro::patch
