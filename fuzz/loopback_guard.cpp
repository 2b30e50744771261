/*
 * Defines connect() as a filter on address and port; a match goes to the kernel by raw syscall,
 * since calling connect() here would recurse.
 */
#include "loopback_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
// In host byte order; 0 refuses every port.
std::atomic<uint16_t> allowed{0};
}

void vandro::fuzz::allowLoopbackPort(uint16_t port) { allowed = port; }

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
    if (addr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        if (in->sin_addr.s_addr == htonl(INADDR_LOOPBACK) && allowed != 0 && ntohs(in->sin_port) == allowed)
            return static_cast<int>(syscall(SYS_connect, fd, addr, len));
    }
    // Null, non-IPv4 and too-short addresses end here too.
    errno = ECONNREFUSED;
    return -1;
}
