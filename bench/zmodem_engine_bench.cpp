// ZMODEM throughput beside lrzsz in the same run: sz to rz, our sender to rz, sz to
// our receiver, and our engines to each other, for 1 and 16 MiB (or the sizes given in
// MiB on the command line), three runs each, medians printed with the CPU per MiB of
// each side; first on a bare pty pair, then through a relay between two pty pairs that
// holds every byte 10 ms in each direction (a 20 ms round trip, no bandwidth limit).
// It asserts nothing.
//
// Built by hand against an unsanitized build of the protocol library:
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DVANDRO_TESTS=OFF
//   cmake --build build-rel --target vandro_protocol
//   c++ -std=c++20 -O2 -Isrc -Itests bench/zmodem_engine_bench.cpp build-rel/libvandro_protocol.a -lutil -o zbench
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/zmodem_fixture.h"

namespace {

using namespace vandro;
using namespace vandro::protocol;
using namespace vandro::protocol::test;

// What one run yields: wall-clock time, CPU time of each side, and whether the received bytes
// equal those sent. The CPU fields are totals for the run; main divides them by the size when it
// prints.
struct Figures {
    double seconds = 0;
    double senderCpu = 0;    // seconds
    double receiverCpu = 0;  // seconds
    bool exact = false;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The CPU time of the calling thread: the engine's own, without the relay's.
double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Seconds on the steady clock, whose zero point means nothing by itself: use it for differences,
// which a change of the system time can't disturb.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A program on one end of a pty pair, without the other end (whose close it must see).
pid_t spawnOn(int fd, int otherEnd, const std::vector<std::string>& argv, const std::string& directory) {
    const pid_t pid = fork();
    if (pid == 0) {
        close(otherEnd);
        dup2(fd, 0);
        dup2(fd, 1);
        // The programs' messages go to /dev/null, so that they don't mix with the results table or
        // the trace on stderr.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        // The working directory is what ties the programs to their files: sz is given the bare
        // name data.bin, and rz stores what it receives where it runs.
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        // The pointers refer to the strings in argv, which stay alive until execvp replaces the
        // process. The array must end in a null pointer.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when execvp fails. _exit leaves without flushing the stdio buffers copied from
        // the parent, which would otherwise print their contents twice.
        _exit(127);
    }
    return pid;
}

// Blocks until the program ends, reaps it and returns its user plus system time. wait4 reports on
// this one child, so two programs can be waited for in turn without mixing their figures.
double waitCpu(pid_t pid) {
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

std::pair<int, int> rawPty() {
    int master = -1, slave = -1;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    // Raw mode keeps the line from echoing, translating line ends or acting on control characters,
    // all of which would corrupt a binary transfer.
    termios raw{};
    for (const int fd : {master, slave}) {
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    return {master, slave};
}

// Two ends for the two sides of a transfer: the ends of one pty pair, or the slaves of
// two pairs whose masters a relay joins with a delay each way.
class Line {
public:
    // Without a delay the two ends are a master and its slave, and no thread runs. With one, both
    // ends are slaves, and the relay thread starts last, once both masters are in place.
    explicit Line(Micros delay) : delay_(delay) {
        if (delay_ == Micros::zero()) {
            std::tie(first, second) = rawPty();
        } else {
            std::tie(masterA_, first) = rawPty();
            std::tie(masterB_, second) = rawPty();
            // Programs started on the ends don't inherit the relay's masters across exec.
            for (const int fd : {masterA_, masterB_}) fcntl(fd, F_SETFD, FD_CLOEXEC);
            relay_ = std::thread([this] { relay(); });
        }
    }
    ~Line() {
        // The order matters: the thread must have ended before the masters are closed, or it could
        // go on using descriptor numbers that are closed or already given to something else.
        stop_ = true;
        if (relay_.joinable()) relay_.join();
        for (const int fd : {masterA_, masterB_})
            if (fd >= 0) close(fd);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The two ends; each is closed by whoever takes it.
    int first = -1;
    int second = -1;

private:
    // A block as it was read, with the time from which it may go on. Bytes are cut from its front
    // as the destination takes them.
    struct Held {
        Micros due;
        std::string bytes;
    };
    static Micros clock() {
        return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
    }
    // Bytes from `from` are written to `to` once they have waited the delay.
    void move(int from, int to, std::deque<Held>& held, bool readable) {
        if (readable) {
            char buffer[16384];
            const ssize_t n = read(from, buffer, sizeof buffer);
            // The time is stamped after the read: a block read at 5,000 us with a delay of 10,000
            // is due at 15,000. As the delay is the same for each block, the queue stays in order
            // of due time and checking its front is enough.
            if (n > 0) held.push_back({clock() + delay_, std::string(buffer, static_cast<size_t>(n))});
        }
        while (!held.empty() && held.front().due <= clock()) {
            const ssize_t n = write(to, held.front().bytes.data(), held.front().bytes.size());
            // A full destination makes the non-blocking write fail. The block stays at the front
            // and is tried again in the next round.
            if (n <= 0) break;
            // After a short write the rest keeps its place and its due time: if 4,096 of 16,384
            // bytes are taken, the other 12,288 go first next time.
            held.front().bytes.erase(0, static_cast<size_t>(n));
            if (held.front().bytes.empty()) held.pop_front();
        }
    }
    void relay() {
        // One thread serves both directions, so a write to a full master must not block: it would
        // hold up the other direction too, and the check of stop_.
        for (const int fd : {masterA_, masterB_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::deque<Held> aToB, bToA;
        while (!stop_) {
            pollfd watch[2] = {{masterA_, POLLIN, 0}, {masterB_, POLLIN, 0}};
            // The one-millisecond timeout replaces working out the next due time: held blocks and
            // stop_ are looked at again even when nothing arrives. Once a slave is closed, poll
            // reports POLLHUP at once each time, and the sleep keeps the loop from spinning while
            // the other direction finishes.
            if (poll(watch, 2, 1) > 0 && ((watch[0].revents | watch[1].revents) & POLLHUP)) usleep(1000);
            move(masterA_, masterB_, aToB, watch[0].revents & POLLIN);
            move(masterB_, masterA_, bToA, watch[1].revents & POLLIN);
        }
    }

    Micros delay_;
    int masterA_ = -1;
    int masterB_ = -1;
    // Set by the destructor's thread and read by the relay thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread relay_;
};

// A file that can't be opened gives an empty string, so a transfer that left no file compares as
// not exact.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Figures lrzszBoth(const std::string& data, const std::string& from, const std::string& to, Micros delay) {
    Line line(delay);
    const int master = line.first, slave = line.second;
    const double start = now();
    const pid_t rz = spawnOn(slave, master, {"rz"}, to);
    const pid_t sz = spawnOn(master, slave, {"sz", "data.bin"}, from);
    // The parent gives up its copies of both ends. While it held them, neither program could see a
    // hangup when the other one exits.
    close(master);
    close(slave);
    Figures f;
    f.senderCpu = waitCpu(sz);
    f.receiverCpu = waitCpu(rz);
    // Taken after both programs have exited, so it includes their start-up and shutdown as well as
    // the transfer.
    f.seconds = now() - start;
    f.exact = readFile(to + "/data.bin") == data;
    return f;
}

Figures oursToRz(const std::string& data, const std::string& to, Micros delay) {
    Line line(delay);
    const int master = line.first, slave = line.second;
    const double start = now();
    const pid_t rz = spawnOn(slave, master, {"rz"}, to);
    close(slave);
    MemorySource source({{"data.bin", {data, 1577934245}}});
    RecordingView view;
    // CPU counting starts after the source has been filled, so copying the test data is not
    // charged to the sender, though the wall clock is already running.
    const double cpu = threadCpu();
    {
        LookingPort port(master);
        zmodemSend(port, source, view, {});
    }
    Figures f;
    f.senderCpu = threadCpu() - cpu;
    f.receiverCpu = waitCpu(rz);
    f.seconds = now() - start;
    f.exact = readFile(to + "/data.bin") == data;
    return f;
}

Figures szToOurs(const std::string& data, const std::string& from, Micros delay) {
    Line line(delay);
    const int master = line.first, slave = line.second;
    const double start = now();
    const pid_t sz = spawnOn(slave, master, {"sz", "data.bin"}, from);
    close(slave);
    MemorySink sink;
    RecordingView view;
    const double cpu = threadCpu();
    {
        LookingPort port(master);
        const Micros t0 = port.now();
        // With ZBENCH_TRACE set, the port's hook prints blocks shorter than 64 bytes in hex, with
        // the microseconds since t0, and leaves them unchanged. Longer blocks are skipped, which
        // keeps bulk data out of the trace.
        if (getenv("ZBENCH_TRACE"))
            port.fault = [&](uint8_t* b, size_t& n) {
                if (n < 64) {
                    std::fprintf(stderr, "%lld us: %zu:", static_cast<long long>((port.now() - t0).count()), n);
                    for (size_t i = 0; i < n; ++i) std::fprintf(stderr, " %02x", b[i]);
                    std::fprintf(stderr, "\n");
                }
            };
        zmodemReceive(port, sink, view, {});
        if (getenv("ZBENCH_TRACE"))
            std::fprintf(stderr, "%lld us: done\n", static_cast<long long>((port.now() - t0).count()));
    }
    Figures f;
    f.receiverCpu = threadCpu() - cpu;
    f.senderCpu = waitCpu(sz);
    f.seconds = now() - start;
    f.exact = sink.files["data.bin"].data == data;
    if (getenv("ZBENCH_NOTICES"))
        for (const auto& n : view.notices) std::fprintf(stderr, "receiver: %s\n", n.c_str());
    return f;
}

Figures oursToOurs(const std::string& data, Micros delay) {
    Line line(delay);
    const int master = line.first, slave = line.second;
    MemorySource source({{"data.bin", {data, 1577934245}}});
    MemorySink sink;
    RecordingView senderView, receiverView;
    const double start = now();
    Figures f;
    {
        LookingPort senderPort(master), receiverPort(slave);
        // The receiver runs in a thread of its own and the sender in this one. threadCpu counts
        // the calling thread, so each side must take both of its readings itself.
        std::thread receiver([&] {
            const double cpu = threadCpu();
            zmodemReceive(receiverPort, sink, receiverView, {});
            f.receiverCpu = threadCpu() - cpu;
        });
        const double cpu = threadCpu();
        zmodemSend(senderPort, source, senderView, {});
        f.senderCpu = threadCpu() - cpu;
        // The join comes before the ports go out of scope, since the thread uses one of them, and
        // before f and sink are read below.
        receiver.join();
    }
    f.seconds = now() - start;
    f.exact = sink.files["data.bin"].data == data;
    return f;
}

Figures median(std::vector<Figures> runs) {
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
    // The middle run is taken whole, so its CPU figures belong to the same run as its time: of
    // 0.9, 0.5 and 0.7 s, the 0.7 s run. The list must not be empty.
    Figures m = runs[runs.size() / 2];
    // One damaged transfer marks the whole row, even if it was not the middle run.
    m.exact = std::all_of(runs.begin(), runs.end(), [](const Figures& f) { return f.exact; });
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each row as soon as it is measured, even when the output goes to a file
    // or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> sizes = {1, 16};
    if (argc > 1) {
        sizes.clear();
        sizes.reserve(static_cast<size_t>(argc));
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    }
    // The process number keeps benchmarks running at the same time out of each other's files.
    const std::string base = std::filesystem::temp_directory_path() / ("zbench-" + std::to_string(getpid()));
    const std::string from = base + "/from", to = base + "/to";
    std::filesystem::create_directories(from);
    std::filesystem::create_directories(to);
    std::printf("%-14s %6s %5s %9s %7s %13s %13s %s\n", "pairing", "delay", "MiB", "seconds", "ratio", "send cpu/MiB",
                "recv cpu/MiB", "exact");
    for (const Micros delay : {Micros::zero(), Micros(10000)}) {
        for (const int mib : sizes) {
            const std::string data = patterned(static_cast<size_t>(mib) << 20, 42);
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before sz opens it.
            std::ofstream(from + "/data.bin", std::ios::binary) << data;
            // Removes the previous run's result before rz runs: a leftover copy would let a failed
            // transfer pass as exact. The pairings that receive in memory don't need it.
            const auto clean = [&] { std::filesystem::remove(to + "/data.bin"); };
            struct Pairing {
                const char* name;
                std::function<Figures()> run;
            };
            const Pairing pairings[] = {
                {"sz -> rz",
                 [&] {
                     clean();
                     return lrzszBoth(data, from, to, delay);
                 }},
                {"ours -> rz",
                 [&] {
                     clean();
                     return oursToRz(data, to, delay);
                 }},
                {"sz -> ours", [&] { return szToOurs(data, from, delay); }},
                {"ours -> ours", [&] { return oursToOurs(data, delay); }},
            };
            double baseline = 0;
            for (const Pairing& p : pairings) {
                std::vector<Figures> runs;
                runs.reserve(3);
                for (int run = 0; run < 3; ++run) runs.push_back(p.run());
                const Figures m = median(runs);
                // The first pairing, sz to rz, sets the baseline for this size and delay, so its
                // ratio is 1.00. Against a baseline of 0.50 s, a median of 0.40 s prints as 0.80,
                // and less than 1 means faster.
                if (baseline == 0) baseline = m.seconds;
                std::printf("%-14s %4lldms %5d %9.3f %7.2f %13.4f %13.4f %s\n", p.name,
                            static_cast<long long>(delay.count() / 1000), mib, m.seconds, m.seconds / baseline,
                            m.senderCpu / mib, m.receiverCpu / mib, m.exact ? "yes" : "NO");
            }
        }
    }
    std::filesystem::remove_all(base);
    return 0;
}
