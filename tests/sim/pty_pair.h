// Helpers for the tests that need a tty: a pty pair (the master is the far end, the
// slave the device or console under test), a temporary directory, and the CPU time
// this thread has used (to tell a sleeping wait from a spinning one).
#pragma once
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "sim/temp_dir.h"

namespace vandro::test {

struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    PtyPair() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        slavePath = name;
    }
    ~PtyPair() {
        closeMaster();
        if (slave >= 0) close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    void closeMaster() {
        if (master >= 0) close(master);
        master = -1;
    }

    // Everything, as the far end types or sends it.
    void send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::write(master, bytes.data(), bytes.size());
            if (n <= 0) throw std::runtime_error("write to pty master failed");
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    // What reached the far end: up to `count` bytes, ending early when nothing more
    // comes for idleMs.
    std::string receive(size_t count, int idleMs = 3000) const {
        std::string got;
        char block[4096];
        while (got.size() < count) {
            pollfd watch{master, POLLIN, 0};
            if (poll(&watch, 1, idleMs) <= 0) break;
            const ssize_t n = ::read(master, block, std::min(sizeof block, count - got.size()));
            if (n <= 0) break;
            got.append(block, static_cast<size_t>(n));
        }
        return got;
    }
};

inline termios settingsOf(int fd) {
    termios settings{};
    tcgetattr(fd, &settings);
    return settings;
}

inline std::chrono::microseconds threadCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    const auto micros = usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return std::chrono::microseconds(seconds * 1000000LL + micros);
}

// A byte sequence that is not periodic in 256, so a lost, doubled or swapped block
// shows.
inline std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    return bytes;
}

inline std::string allByteValues() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Index of the first difference, or npos when equal (keeps a megabyte out of a
// failure message).
inline size_t firstDifference(const std::string& a, const std::string& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return i;
    return a.size() == b.size() ? std::string::npos : common;
}

// A reader on the far end that starts late and takes `total` bytes in blocks with a
// pause between them, so that the side under test meets a full kernel buffer.
inline std::thread slowReader(const PtyPair& pty, std::string& got, size_t total, size_t block,
                              std::chrono::microseconds pause) {
    return std::thread([&pty, &got, total, block, pause] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (got.size() < total) {
            const std::string chunk = pty.receive(std::min(block, total - got.size()));
            if (chunk.empty()) break;
            got += chunk;
            std::this_thread::sleep_for(pause);
        }
    });
}

}  // namespace vandro::test
