// The world a protocol engine meets in its tests: a port on a descriptor (one end of a
// socket pair for two engines, the master of a raw pty for an lrzsz peer), files in
// memory on either side, and a view that keeps what it was told.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/port.h"
#include "sim/exec_args.h"

namespace vandro::protocol::test {

// A port on a descriptor it owns: a receive whose deadline has passed still hands over
// what has arrived (a streaming sender looks at the reverse channel that way), and an
// optional fault changes what arrives (noise tests).
class FdPort final : public Port {
public:
    explicit FdPort(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    ~FdPort() override {
        if (fd_ >= 0) close(fd_);
    }
    FdPort(const FdPort&) = delete;
    FdPort& operator=(const FdPort&) = delete;

    size_t receive(uint8_t* into, size_t most, Micros deadline) override {
        return receiveWithin(into, most, deadline, true);
    }
    size_t receiveAfterStop(uint8_t* into, size_t most, Micros deadline) override {
        return receiveWithin(into, most, deadline, false);
    }
    void send(const uint8_t* bytes, size_t count) override {
        std::string rewritten;
        if (rewrite) {
            rewritten.assign(reinterpret_cast<const char*>(bytes), count);
            rewrite(rewritten);
            bytes = reinterpret_cast<const uint8_t*>(rewritten.data());
            count = rewritten.size();
        }
        sends += 1;
        sent += count;
        while (count > 0) {
            const ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                // A pty whose far end has gone takes no more and never says so but by
                // hanging up.
                pollfd watch{fd_, POLLOUT, 0};
                if (poll(&watch, 1, 50) > 0 && (watch.revents & (POLLHUP | POLLERR))) return;
                if (interruption() != Interruption::none) return;
                continue;
            }
            if (n <= 0) return;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
    }
    void flush() override {}
    void purge() override {
        uint8_t scrap[4096];
        for (;;) {
            pollfd watch{fd_, POLLIN, 0};
            if (poll(&watch, 1, 0) <= 0 || ::read(fd_, scrap, sizeof scrap) <= 0) return;
        }
    }
    Micros now() override {
        return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
    }
    Interruption interruption() override { return interrupt.load(); }
    void giveBack(const uint8_t* bytes, size_t count) override {
        givenBack.append(reinterpret_cast<const char*>(bytes), count);
    }

    std::atomic<Interruption> interrupt{Interruption::none};
    // Changes what one send writes (the remote side's shell talking in the same write
    // as its program's last bytes).
    std::function<void(std::string& sent)> rewrite;
    std::string givenBack;  // what the engine gave back as not its own
    // Changes what arrives: bytes may be altered, and `count` lowered to drop some.
    std::function<void(uint8_t* bytes, size_t& count)> fault;
    uint64_t sends = 0;  // calls of send
    uint64_t sent = 0;   // bytes given to send

private:
    size_t receiveWithin(uint8_t* into, size_t most, Micros deadline, bool stopsAtInterruption) {
        for (;;) {
            if (stopsAtInterruption && interruption() != Interruption::none) return 0;
            const Micros left = deadline - now();
            const auto ms =
                left <= Micros::zero() ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            pollfd watch{fd_, POLLIN, 0};
            const int ready = poll(&watch, 1, static_cast<int>(std::min<long long>(ms, 50)));
            if (ready > 0) {
                const ssize_t n = ::read(fd_, into, most);
                if (n <= 0) {
                    // The far end is gone (a pty whose peer exited): nothing more comes.
                    if (ms > 0) usleep(1000);
                    return 0;
                }
                auto count = static_cast<size_t>(n);
                if (fault) fault(into, count);
                if (count > 0) return count;
            }
            if (ms == 0) return 0;
        }
    }

    int fd_;
};

// Two connected ports, for one engine against another (each in its own thread).
inline std::pair<int, int> socketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    return {fds[0], fds[1]};
}

// A peer program (sz, rz, sb, rb, sx, rx) on the slave of a raw pty, in `directory`;
// the master is the descriptor an FdPort takes.
struct PeerProcess {
    int master = -1;
    pid_t pid = -1;

    PeerProcess(const std::vector<std::string>& argv, const std::string& directory) {
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
        auto args = vandro::test::execArgs(argv);
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            setsid();
            dup2(slave, 0);
            dup2(slave, 1);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 2);
            close(master);
            if (chdir(directory.c_str()) != 0) _exit(126);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(slave);
    }
    // The master for an FdPort, which then owns it.
    int takeMaster() {
        const int fd = master;
        master = -1;
        return fd;
    }
    // The peer's exit status (-1 when it had to be killed after `seconds`).
    int wait(int seconds = 30) {
        for (int tenth = 0; tenth < seconds * 10; ++tenth) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(100000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }
    ~PeerProcess() {
        if (master >= 0) close(master);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
};

// Files in memory: what a source sends, what a sink received.
struct MemoryFile {
    std::string data;
    std::optional<int64_t> modified;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::vector<std::pair<std::string, MemoryFile>> files) : files_(std::move(files)) {}
    std::optional<FileInfo> next() override {
        if (index_ >= files_.size()) return std::nullopt;
        const auto& [name, file] = files_[index_++];
        return FileInfo{name, file.data.size(), file.modified};
    }
    size_t read(uint64_t offset, uint8_t* into, size_t most) override {
        const std::string& data = files_[index_ - 1].second.data;
        if (offset >= data.size()) return 0;
        const size_t n = std::min<size_t>(most, data.size() - offset);
        data.copy(reinterpret_cast<char*>(into), n, offset);
        return n;
    }
    void finished(FileEnd end) override { ends.push_back(end); }

    std::vector<FileEnd> ends;

private:
    std::vector<std::pair<std::string, MemoryFile>> files_;
    size_t index_ = 0;
};

class MemorySink final : public Sink {
public:
    Decision open(const FileInfo& info, bool resume) override {
        offered.push_back(info);
        if (declined.count(info.name)) return {};
        current_ = info.name;
        MemoryFile& file = files[current_];
        if (!resume || !partial.count(current_)) file.data.clear();
        file.modified = info.modified;
        return {true, file.data.size()};
    }
    bool write(const uint8_t* data, size_t count) override {
        if (files[current_].data.size() + count > capacity) return false;
        files[current_].data.append(reinterpret_cast<const char*>(data), count);
        return true;
    }
    void complete() override {
        completed.push_back(current_);
        partial.erase(current_);
    }
    void abandon(bool keepPartial) override {
        if (keepPartial)
            partial[current_] = true;
        else
            files.erase(current_);
    }

    std::map<std::string, MemoryFile> files;
    std::map<std::string, bool> partial;  // kept for a resume
    std::map<std::string, bool> declined;
    std::vector<FileInfo> offered;
    std::vector<std::string> completed;
    size_t capacity = SIZE_MAX;

private:
    std::string current_;
};

class RecordingView final : public View {
public:
    void progress(uint32_t blocks, uint64_t bytes, std::optional<uint64_t>) override {
        lastBlocks = blocks;
        lastBytes = bytes;
    }
    void notice(std::string_view text) override { notices.emplace_back(text); }

    uint32_t lastBlocks = 0;
    uint64_t lastBytes = 0;
    std::vector<std::string> notices;
};

}  // namespace vandro::protocol::test
