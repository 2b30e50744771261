// A disk that fails on cue, for tests: the nth host call of one kind fails with the
// error given (and every later one of that kind too, as a full disk stays full), or
// the nth write goes in only in part. In effect while it lives; it also counts calls.
#pragma once
#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "files/disk_faults.h"

namespace vandro::test {

class FailingDisk final : public bdos::DiskFaults {
public:
    FailingDisk() { bdos::setDiskFaults(this); }
    ~FailingDisk() override { bdos::setDiskFaults(nullptr); }
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    // From the nth call of `call` on (counted from 1), or only that one.
    void failAt(bdos::DiskCall call, int nth, int error, bool onlyThatOne = false) {
        plan_ = {call, nth, error, onlyThatOne, kWhole};
    }
    // The nth write puts only `bytes` bytes; the retry of the rest fails with ENOSPC.
    void shortWriteAt(int nth, size_t bytes) { plan_ = {bdos::DiskCall::write, nth, 0, false, bytes}; }

    int calls(bdos::DiskCall call) const { return counts_[static_cast<size_t>(call)]; }

    int before(bdos::DiskCall call, size_t& bytes) override {
        const int n = ++counts_[static_cast<size_t>(call)];
        if (plan_.nth == 0 || call != plan_.call || n < plan_.nth) return 0;
        if (plan_.shortBytes != kWhole) {
            if (n > plan_.nth) return ENOSPC;
            bytes = plan_.shortBytes;
            return 0;
        }
        if (plan_.onlyThatOne && n > plan_.nth) return 0;
        return plan_.error;
    }

private:
    static constexpr size_t kWhole = static_cast<size_t>(-1);
    struct Plan {
        bdos::DiskCall call = bdos::DiskCall::create;
        int nth = 0;  // 0: never
        int error = 0;
        bool onlyThatOne = false;
        size_t shortBytes = kWhole;
    } plan_;
    std::array<int, 5> counts_{};
};

// The host names of the pending files (received files not yet whole) in a directory.
inline std::vector<std::string> pendingFilesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".vandro-")) names.push_back(name);
    }
    return names;
}

}  // namespace vandro::test
