// ZMODEM throughput on a bare pty pair, beside lrzsz in the same run: sz to rz, our
// sender to rz, sz to our receiver, and our engines to each other, for 1 and 16 MiB
// (or the sizes given in MiB on the command line), three runs each, medians printed
// with the CPU per MiB of each side. It asserts nothing.
//
// Built by hand against an unsanitized build of the protocol library:
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DVANDRO_TESTS=OFF
//   cmake --build build-rel --target vandro_protocol
//   c++ -std=c++20 -O2 -Isrc -Itests bench/zmodem_engine_bench.cpp build-rel/libvandro_protocol.a -lutil -o zbench
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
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

struct Figures {
    double seconds = 0;
    double senderCpu = 0;    // seconds
    double receiverCpu = 0;  // seconds
    bool exact = false;
};

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double selfCpu() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A program on one end of a pty pair, without the other end (whose close it must see).
pid_t spawnOn(int fd, int otherEnd, const std::vector<std::string>& argv, const std::string& directory) {
    const pid_t pid = fork();
    if (pid == 0) {
        close(otherEnd);
        dup2(fd, 0);
        dup2(fd, 1);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

double waitCpu(pid_t pid) {
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

std::pair<int, int> rawPty() {
    int master = -1, slave = -1;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios raw{};
    for (const int fd : {master, slave}) {
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    return {master, slave};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Figures lrzszBoth(const std::string& data, const std::string& from, const std::string& to) {
    auto [master, slave] = rawPty();
    const double start = now();
    const pid_t rz = spawnOn(slave, master, {"rz"}, to);
    const pid_t sz = spawnOn(master, slave, {"sz", "data.bin"}, from);
    close(master);
    close(slave);
    Figures f;
    f.senderCpu = waitCpu(sz);
    f.receiverCpu = waitCpu(rz);
    f.seconds = now() - start;
    f.exact = readFile(to + "/data.bin") == data;
    return f;
}

Figures oursToRz(const std::string& data, const std::string& to) {
    auto [master, slave] = rawPty();
    const double start = now();
    const pid_t rz = spawnOn(slave, master, {"rz"}, to);
    close(slave);
    MemorySource source({{"data.bin", {data, 1577934245}}});
    RecordingView view;
    const double cpu = selfCpu();
    {
        LookingPort port(master);
        zmodemSend(port, source, view, {});
    }
    Figures f;
    f.senderCpu = selfCpu() - cpu;
    f.receiverCpu = waitCpu(rz);
    f.seconds = now() - start;
    f.exact = readFile(to + "/data.bin") == data;
    return f;
}

Figures szToOurs(const std::string& data, const std::string& from) {
    auto [master, slave] = rawPty();
    const double start = now();
    const pid_t sz = spawnOn(slave, master, {"sz", "data.bin"}, from);
    close(slave);
    MemorySink sink;
    RecordingView view;
    const double cpu = selfCpu();
    {
        LookingPort port(master);
        zmodemReceive(port, sink, view, {});
    }
    Figures f;
    f.receiverCpu = selfCpu() - cpu;
    f.senderCpu = waitCpu(sz);
    f.seconds = now() - start;
    f.exact = sink.files["data.bin"].data == data;
    return f;
}

Figures oursToOurs(const std::string& data) {
    auto [master, slave] = rawPty();
    MemorySource source({{"data.bin", {data, 1577934245}}});
    MemorySink sink;
    RecordingView senderView, receiverView;
    const double start = now();
    const double cpu = selfCpu();
    {
        LookingPort senderPort(master), receiverPort(slave);
        std::thread receiver([&] { zmodemReceive(receiverPort, sink, receiverView, {}); });
        zmodemSend(senderPort, source, senderView, {});
        receiver.join();
    }
    Figures f;
    f.seconds = now() - start;
    f.senderCpu = selfCpu() - cpu;  // both engines together
    f.exact = sink.files["data.bin"].data == data;
    return f;
}

Figures median(std::vector<Figures> runs) {
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
    Figures m = runs[runs.size() / 2];
    m.exact = std::all_of(runs.begin(), runs.end(), [](const Figures& f) { return f.exact; });
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1, 16};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    }
    const std::string base = std::filesystem::temp_directory_path() / ("zbench-" + std::to_string(getpid()));
    const std::string from = base + "/from", to = base + "/to";
    std::filesystem::create_directories(from);
    std::filesystem::create_directories(to);
    std::printf("%-14s %5s %9s %7s %13s %13s %s\n", "pairing", "MiB", "seconds", "ratio", "send cpu/MiB",
                "recv cpu/MiB", "exact");
    for (const int mib : sizes) {
        const std::string data = patterned(static_cast<size_t>(mib) << 20, 42);
        std::ofstream(from + "/data.bin", std::ios::binary) << data;
        const auto clean = [&] { std::filesystem::remove(to + "/data.bin"); };
        struct Pairing {
            const char* name;
            std::function<Figures()> run;
        };
        const Pairing pairings[] = {
            {"sz -> rz",
             [&] {
                 clean();
                 return lrzszBoth(data, from, to);
             }},
            {"ours -> rz",
             [&] {
                 clean();
                 return oursToRz(data, to);
             }},
            {"sz -> ours", [&] { return szToOurs(data, from); }},
            {"ours -> ours", [&] { return oursToOurs(data); }},
        };
        double baseline = 0;
        for (const Pairing& p : pairings) {
            std::vector<Figures> runs;
            for (int run = 0; run < 3; ++run) runs.push_back(p.run());
            const Figures m = median(runs);
            if (baseline == 0) baseline = m.seconds;
            std::printf("%-14s %5d %9.3f %7.2f %13.4f %13.4f %s\n", p.name, mib, m.seconds, m.seconds / baseline,
                        m.senderCpu / mib, m.receiverCpu / mib, m.exact ? "yes" : "NO");
        }
    }
    std::filesystem::remove_all(base);
    return 0;
}
