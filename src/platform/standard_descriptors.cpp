#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"

namespace vandro {

bool guardStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one: the ones below it are open already.
        UniqueFd null(open("/dev/null", O_RDWR));
        if (null.get() != fd) return false;
        null.release();  // it stays open as the standard descriptor it stands in for
    }
    return true;
}

}  // namespace vandro
