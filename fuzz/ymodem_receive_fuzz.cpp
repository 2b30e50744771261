// A YMODEM receive fed the input as the line: a flags byte, then chunks (a length
// byte, that many bytes, each chunk one arrival; length 0 a silence that outlasts the
// wait). Once the input is used up the clock jumps past every deadline, so the run
// must end. Whatever comes, a file is never written past the size its header gave,
// one kept as whole has exactly that size, and no file is left open at the end.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "protocol/ymodem.h"

using namespace vandro;
using namespace vandro::protocol;

namespace {

class ReplayPort final : public Port {
public:
    ReplayPort(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

    size_t receive(uint8_t* into, size_t most, Micros deadline) override {
        if (at_ == end_ || ++reads_ > kMostReads) return silence(deadline);
        const size_t length = *at_++;
        if (length == 0) return silence(deadline);
        const size_t count = std::min({length, most, static_cast<size_t>(end_ - at_)});
        std::copy_n(at_, count, into);
        at_ += count;
        now_ += Micros(100);
        return count;
    }
    size_t receiveAfterStop(uint8_t* into, size_t most, Micros deadline) override {
        return receive(into, most, deadline);
    }
    void send(const uint8_t*, size_t count) override { sent_ += count; }
    void flush() override {}
    void purge() override {}
    void giveBack(const uint8_t*, size_t) override {}
    Micros now() override { return now_; }
    Interruption interruption() override { return Interruption::none; }

private:
    // Enough for any input the fuzzer makes; a loop that reads without end is a finding.
    static constexpr size_t kMostReads = 1u << 20;

    size_t silence(Micros deadline) {
        now_ = std::max(now_, deadline);
        return 0;
    }

    const uint8_t* at_;
    const uint8_t* end_;
    Micros now_{0};
    size_t reads_ = 0;
    size_t sent_ = 0;
};

// Files kept in memory, each checked against what its header said.
class CheckingSink final : public Sink {
public:
    CheckingSink(bool declineAll, size_t capacity) : declineAll_(declineAll), capacity_(capacity) {}

    Decision open(const FileInfo& info, bool resume) override {
        if (open_ || resume) abort();
        if (declineAll_) return {};
        info_ = info;
        data_.clear();
        open_ = true;
        return {true, 0};
    }
    bool write(const uint8_t* data, size_t count) override {
        if (!open_) abort();
        if (data_.size() + count > capacity_) return false;
        data_.append(reinterpret_cast<const char*>(data), count);
        if (info_.size && data_.size() > *info_.size) abort();
        return true;
    }
    void complete() override {
        if (!open_ || (info_.size && data_.size() != *info_.size)) abort();
        open_ = false;
    }
    void abandon(bool keepPartial) override {
        if (!open_ || keepPartial) abort();
        open_ = false;
    }
    bool isOpen() const { return open_; }

private:
    bool declineAll_;
    size_t capacity_;
    FileInfo info_;
    std::string data_;
    bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    ReplayPort port(data + 1, size - 1);
    CheckingSink sink(flags & 2, flags & 4 ? 3000 : SIZE_MAX);
    struct : View {
        void progress(uint32_t, uint64_t, std::optional<uint64_t>) override {}
        void notice(std::string_view) override {}
    } view;
    YmodemReceiveOptions options;
    options.streaming = flags & 1;
    ymodemReceive(port, sink, view, options);
    if (sink.isOpen()) abort();
    return 0;
}
