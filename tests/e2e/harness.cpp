/*
 * Starts real programs on ptys, pipes and sockets and lets a test talk to them under time limits.
 * Console output is gathered only while the test calls in: a pump appends it to one growing
 * buffer, and a cursor remembers how far matching has come. A peer program instead has a relay
 * thread that copies bytes between its socket and the line for as long as the object lives.
 * Descriptors are non-blocking, so a poll decides how long to wait and a read cannot hang. Exit
 * statuses are kept once collected, because a process can be reaped only once.
 */
#include "e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/descriptor.h"
#include "sim/exec_args.h"

namespace vandro::e2e {

std::string vandroBinary() { return VANDRO_BINARY; }
std::string patchBinary() { return VANDRO_PATCH_BINARY; }

namespace {

// A side that takes nothing for this long is stuck: what it would not take is dropped
// and the test finds out by what is missing.
constexpr Micros kWriteStall = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

// A peer that ends early must not take the test process with it: writes to its
// closed socket fail instead of raising SIGPIPE.
const bool kSigpipeIgnored = [] {
    // This runs during static initialisation, before any test starts a process. An ignored signal
    // stays ignored across fork and exec, so the spawned programs begin with SIGPIPE ignored too.
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Gives 0 on time-out and a negative value on error; callers treat both as nothing to read. A zero
// time-out only looks.
int pollOne(int fd, short events, Millis timeout) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count()));
}

void makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Polls every 10 ms until the process ends. A normal exit gives its status, a death by signal
// gives 128 plus the number (SIGTERM, 15, gives 143), and a failed waitpid gives -1. An empty
// result means still running. A zero limit still checks once.
std::optional<int> reap(pid_t pid, Millis limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (Clock::now() >= end) return std::nullopt;
        usleep(10000);
    }
}

void killAndReap(pid_t pid) {
    // For kill, 0 and -1 address whole groups of processes, so an unset pid must stop here.
    if (pid <= 0) return;
    // A process that has already ended is just collected. Otherwise it gets two seconds to obey
    // SIGTERM before SIGKILL, which it cannot catch.
    if (!reap(pid, 0ms)) {
        kill(pid, SIGTERM);
        if (!reap(pid, 2s)) {
            kill(pid, SIGKILL);
            reap(pid, 5s);
        }
    }
}

}  // namespace

// ---- LinePty ------------------------------------------------------------------

LinePty::LinePty() {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    // Raw mode stops the terminal layer from echoing bytes or translating CR and LF, so binary
    // data passes unchanged even before the program sets its own mode.
    makeRaw(slave);
    makeRaw(master_);
    slaveKeep_ = slave;
    slaveName_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

LinePty::~LinePty() {
    if (master_ >= 0) close(master_);
    if (slaveKeep_ >= 0) close(slaveKeep_);
}

void LinePty::write(const std::string& bytes) { static_cast<void>(writeAll(master_, bytes, kWriteStall)); }

// Collects for the whole of total, even after data has arrived, so it suits checks that something
// was not sent.
std::string LinePty::readFor(Millis total) {
    std::string got;
    const auto end = Clock::now() + total;
    char buf[4096];
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
        if (pollOne(master_, POLLIN, left) <= 0) continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            usleep(10000);
    }
    return got;
}

// The search covers everything gathered, so text split between two reads is found. The result may
// run past text, and after a time-out it simply lacks it.
std::string LinePty::readUntil(const std::string& text, Millis limit) {
    std::string got;
    const auto end = Clock::now() + limit;
    char buf[4096];
    while (got.find(text) == std::string::npos && Clock::now() < end) {
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
        if (pollOne(master_, POLLIN, left) <= 0) continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            usleep(10000);
    }
    return got;
}

// ---- Vandro -------------------------------------------------------------------

Vandro::Vandro(const std::vector<std::string>& args, const std::string& cwd, ConsoleKind kind) {
    std::vector<std::string> full = {vandroBinary()};
    full.insert(full.end(), args.begin(), args.end());
    if (kind == ConsoleKind::pipes) {
        startOnPipes(full, cwd);
        return;
    }
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    // The argument array is built before the fork: other threads may be running, and the child
    // should not allocate memory between fork and exec.
    auto argv = test::execArgs(full);
    pid_ = forkpty(&console_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        // Status 126 means the directory could not be entered and 127 that exec failed. _exit
        // skips the test process's own exit handlers and buffered output in the child.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    fcntl(console_, F_SETFL, fcntl(console_, F_GETFL) | O_NONBLOCK);
}

void Vandro::startOnPipes(const std::vector<std::string>& full, const std::string& cwd) {
    int in[2], out[2];
    // dup2 clears close-on-exec on the copies, so the program keeps just its standard streams. If
    // it inherited the write end of its own input, it would never see end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    auto argv = test::execArgs(full);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    console_ = out[0];
    fcntl(console_, F_SETFL, fcntl(console_, F_GETFL) | O_NONBLOCK);
}

Vandro::~Vandro() {
    // After a successful waitExit() the pid is -1 and this does nothing.
    killAndReap(pid_);
    if (console_ >= 0) close(console_);
    endInput();
}

void Vandro::type(const std::string& keys) {
    static_cast<void>(writeAll(input_ >= 0 ? input_ : console_, keys, kWriteStall));
}

void Vandro::endInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

// Waits for the first bytes only, then takes all that is ready. The inner loop relies on the
// non-blocking descriptor to stop it.
void Vandro::pump(Millis limit) {
    if (pollOne(console_, POLLIN, limit) <= 0) return;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(console_, buf, sizeof buf);
        if (n <= 0) return;
        screen_.append(buf, static_cast<size_t>(n));
    }
}

// Searching starts after the previous match, so a repeated prompt must be a new one: the 12
// characters of "A>>COMMAND: " found at offset 30 move the cursor to 42. Text before a match is
// skipped for good. A time-out leaves the cursor where it was.
bool Vandro::expect(const std::string& text, Millis limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        const size_t at = screen_.find(text, matched_);
        if (at != std::string::npos) {
            matched_ = at + text.size();
            return true;
        }
        if (Clock::now() >= end) return false;
        pump(20ms);
    }
}

std::string Vandro::screen() {
    pump(0ms);
    return screen_;
}

std::optional<int> Vandro::waitExit(Millis limit) {
    if (status_) return status_;
    const auto end = Clock::now() + limit;
    for (;;) {
        // Output is drained while waiting, since a program blocked on a full console could never
        // exit.
        pump(0ms);
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Picks up what was written between the last drain and the exit.
            pump(0ms);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The system may reuse a reaped pid, so it is forgotten to keep signal() and the
            // destructor off a stranger.
            pid_ = -1;
            return status_;
        }
        if (Clock::now() >= end) return std::nullopt;
        pump(20ms);
    }
}

void Vandro::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

// ---- Peer ---------------------------------------------------------------------

Peer::Peer(const std::vector<std::string>& argv, int lineFd, const std::string& cwd, Filter toLine, Filter fromLine)
    : lineFd_(lineFd), toLine_(std::move(toLine)), fromLine_(std::move(fromLine)) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair failed");
    int errPipe[2];
    if (pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    if (pipe(stopPipe_) != 0) throw std::runtime_error("pipe failed");
    auto v = test::execArgs(argv);
    pid_ = fork();
    if (pid_ == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        dup2(errPipe[1], 2);
        close(sv[0]);
        close(sv[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        execvp(v[0], v.data());
        _exit(127);
    }
    // The parent gives up its copies of the peer's ends, otherwise the relay could never see end
    // of file on the socket.
    close(sv[1]);
    close(errPipe[1]);
    sock_ = sv[0];
    errPipe_ = errPipe[0];
    fcntl(sock_, F_SETFL, fcntl(sock_, F_GETFL) | O_NONBLOCK);
    fcntl(errPipe_, F_SETFL, fcntl(errPipe_, F_GETFL) | O_NONBLOCK);
    // The thread starts last because relay() uses the descriptors set up above.
    thread_ = std::thread([this] { relay(); });
}

void Peer::relay() {
    char buf[8192];
    bool sockOpen = true;
    bool lineOpen = true;
    for (;;) {
        // poll skips an entry whose descriptor is negative, which is how a closed line drops out.
        pollfd fds[4] = {{sock_, static_cast<short>(sockOpen ? POLLIN : 0), 0},
                         {lineOpen ? lineFd_ : -1, POLLIN, 0},
                         {errPipe_, POLLIN, 0},
                         {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 4, 200) < 0 && errno != EINTR) return;
        if (fds[3].revents) return;
        // A hang-up can arrive with bytes still unread, so it leads to a read as well; only a read
        // of 0 marks the end.
        if (sockOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::read(sock_, buf, sizeof buf);
            if (n > 0) {
                std::string chunk(buf, static_cast<size_t>(n));
                // Filters see chunks as read happened to return them, so a packet may be split or
                // joined with another.
                static_cast<void>(writeAll(lineFd_, toLine_ ? toLine_(chunk) : chunk, kWriteStall));
            } else if (n == 0) {
                sockOpen = false;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(lineFd_, buf, sizeof buf);
            // Once the peer's side has closed, line bytes are still read but dropped.
            if (n > 0 && sockOpen) {
                std::string chunk(buf, static_cast<size_t>(n));
                static_cast<void>(writeAll(sock_, fromLine_ ? fromLine_(chunk) : chunk, kWriteStall));
            } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                lineOpen = false;  // the other side is gone: stop watching it
            }
        }
        if (fds[2].revents & POLLIN) {
            const ssize_t n = ::read(errPipe_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(errMutex_);
                err_.append(buf, static_cast<size_t>(n));
            }
        }
    }
}

std::optional<int> Peer::wait(Millis limit) {
    if (status_) return status_;
    // A time-out stores nothing, so the call can be repeated. The relay keeps running meanwhile.
    status_ = reap(pid_, limit);
    if (status_) pid_ = -1;
    return status_;
}

std::string Peer::stderrText() {
    std::lock_guard<std::mutex> lock(errMutex_);
    return err_;
}

Peer::~Peer() {
    // The order matters: the peer ends while its relay still runs, then the stop byte wakes the
    // thread, and descriptors close only after the join. Closing them earlier could leave the
    // relay using a reused number.
    killAndReap(pid_);
    if (stopPipe_[1] >= 0) {
        const char stop = 1;
        (void)::write(stopPipe_[1], &stop, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {sock_, errPipe_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) close(fd);
}

// ---- helpers ------------------------------------------------------------------

std::string writePatchImage(const TempDir& dir, const std::function<void(ConfigBlock&)>& edit) {
    // Without an edit the image holds the default block. The file name is fixed, so a second call
    // for the same directory replaces the first image.
    ConfigBlock block;
    if (edit) edit(block);
    std::string path = dir.file("vandro.img");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.bytes().data()), static_cast<std::streamsize>(block.bytes().size()));
    return path;
}

std::string randomBytes(size_t n, unsigned seed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every run.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// 300 bytes grow by 84 to 384, while 256 bytes or an empty string stay as they are.
std::string paddedToRecords(const std::string& data) {
    std::string s = data;
    while (s.size() % 128 != 0) s.push_back('\x1A');
    return s;
}

bool commandExists(const std::string& name) {
    const std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace vandro::e2e
