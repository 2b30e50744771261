#include "platform/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/descriptor.h"

namespace vandro {

namespace {

Failure tooLarge(size_t limit) { return {"larger than " + std::to_string(limit) + " bytes"}; }

Failure systemReason() { return {std::strerror(errno)}; }

}  // namespace

Result<std::string> readRegularFile(const std::string& path, size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return systemReason();
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return systemReason();
    if (!S_ISREG(info.st_mode))
        return Failure{S_ISDIR(info.st_mode) ? "a directory, not a file" : "not a regular file"};
    if (static_cast<unsigned long long>(info.st_size) > limit) return tooLarge(limit);

    // Room for what the file holds now, grown as it grows, up to one byte more than
    // the limit (which tells a file that grew past it): a small file costs a small
    // buffer.
    const size_t ceiling = limit + 1;
    std::string data(std::min<size_t>(static_cast<size_t>(info.st_size), limit) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (data.size() == ceiling) break;
            data.resize(std::min(ceiling, data.size() * 2));
        }
        const ssize_t n = read(file.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemReason();
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > limit) return tooLarge(limit);
    data.resize(got);
    return data;
}

}  // namespace vandro
