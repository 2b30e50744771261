// Reading a fuzzer's input as a script: bytes taken from the front, then timed
// chunks (a tag byte, a length byte, the bytes) that go to the keyboard or the line
// of a simulated world. A short input simply ends the script.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/sim_world.h"

namespace vandro::fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t left() const { return size_ - at_; }
    uint8_t byte(uint8_t otherwise = 0) { return empty() ? otherwise : data_[at_++]; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    std::string bytes(size_t count) {
        const size_t n = count < left() ? count : left();
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }
    // A string of up to 255 bytes, its length first.
    std::string counted() { return bytes(byte()); }
    std::string rest() { return bytes(left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A pause chosen by one byte's low five bits: none, or 2^(k-1) ms up to about 18 min.
inline Micros pause(uint8_t code) {
    const unsigned k = code & 0x1F;
    if (k == 0) return Micros(0);
    return std::chrono::duration_cast<Micros>(std::chrono::milliseconds(1LL << (k > 21 ? 20 : k - 1)));
}

// The rest of the input as timed chunks: tag bit 7 set sends the bytes as keys,
// clear as line bytes; the tag's low bits are the pause since the previous chunk.
inline void scheduleChunks(Input& in, sim::World& w, Micros start = Micros(0)) {
    Micros at = start;
    while (!in.empty()) {
        const uint8_t tag = in.byte();
        at += pause(tag);
        const std::string chunk = in.counted();
        if (tag & 0x80)
            w.keysAt(at, chunk);
        else
            w.remote.sendAt(at, chunk);
    }
}

// Virtual time a fuzzed run may take: long enough for every time-out and retry
// count the program has, short enough to keep each input fast.
inline constexpr Micros kRunLimit = std::chrono::hours(3);

inline constexpr size_t kLineBacklogLimit = size_t{1} << 20;

// Runs the world; a run that reaches the limit of virtual time or of unread line
// bytes simply ends.
inline void runBounded(sim::World& w, const std::vector<std::string>& words) {
    w.timeLimit = kRunLimit;
    // A scripted peer that answers every request at once can flood the line faster
    // than the program reads it (a real line would pace it, and a real sender gives
    // up): such a run ends like one that runs out of time.
    w.lineBacklogLimit = kLineBacklogLimit;
    try {
        w.run(words);
    } catch (const sim::RunLimitExceeded&) {
    }
    // VANDRO_FUZZ_SHOW=1 when reproducing a finding: the screen and the line's output.
    if (std::getenv("VANDRO_FUZZ_SHOW")) {
        std::fprintf(stderr, "--- screen ---\n%s\n--- sent on the line (%zu bytes) ---\n", w.screen().c_str(),
                     w.remote.received().size());
        for (unsigned char c : w.remote.received()) std::fprintf(stderr, "%02X ", c);
        std::fprintf(stderr, "\n--- at %lld s ---\n", static_cast<long long>(w.elapsed().count() / 1000000));
    }
}

// The program has come back to its command prompt and waits there.
inline bool atPrompt(const std::string& screen) {
    static const std::string kPrompt = ">>COMMAND: ";
    return screen.size() >= kPrompt.size() &&
           screen.compare(screen.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0;
}

// A file of the target's own for the whole run, made once under /tmp, that each
// input is written to when the target reads it back through the program's loading.
class ScratchFile {
public:
    explicit ScratchFile(std::string_view kind) {
        std::string pattern = "/tmp/vandro-fuzz-" + std::string(kind) + "-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        path_ = pattern;
    }
    const std::string& path() const { return path_; }
    void write(std::string_view bytes) const {
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

private:
    std::string path_;
};

// A host file's bytes, or nothing when it cannot be read.
inline std::optional<std::string> readHostFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string s;
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, n);
    std::fclose(f);
    return s;
}

// Writes a host file whole; a file that cannot be made is left unmade.
inline void writeHostFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Removes a host path with everything below it, a directory made read-only included;
// a link is removed, never followed.
inline void removeHostTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), 0755);
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") removeHostTree(path + "/" + name);
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace vandro::fuzz
