// A real telnet daemon for the end-to-end tests: it accepts one connection on
// 127.0.0.1 and runs on it as a super-server would run it (the socket as its standard
// input, output and error), with a shell in place of a login.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vandro::e2e {

inline const char* const kTelnetd = "/usr/sbin/telnetd";
// The remote shell's prompt, set by the tests so that it cannot be mistaken.
inline const std::string kShellPrompt = "remote-ready> ";

class TelnetDaemon {
public:
    TelnetDaemon() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // Everything the child needs is made before the fork: after it, only calls
        // that are safe in a copy of a threaded process.
        const char* argv[] = {kTelnetd, "-h", "-E", "/bin/sh", nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            const int conn = ::accept(listen_, nullptr, nullptr);
            if (conn < 0) _exit(126);
            for (int fd = 0; fd < 3; ++fd) dup2(conn, fd);
            execv(kTelnetd, const_cast<char* const*>(argv));
            _exit(127);
        }
    }
    ~TelnetDaemon() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (listen_ >= 0) ::close(listen_);
    }
    TelnetDaemon(const TelnetDaemon&) = delete;
    TelnetDaemon& operator=(const TelnetDaemon&) = delete;

    bool ok() const { return pid_ > 0 && port_ != 0; }
    uint16_t port() const { return port_; }

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vandro::e2e
