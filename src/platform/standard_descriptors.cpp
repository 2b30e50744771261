#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vandro {

bool guardStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one: the ones below it are open already.
        const int null = open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0) close(null);
            return false;
        }
    }
    return true;
}

}  // namespace vandro
