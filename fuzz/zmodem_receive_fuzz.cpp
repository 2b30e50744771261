// The ZMODEM receiver against a line that replays the fuzz input.
//
// The first bytes pick the receiver's options, the size of each read and the point
// at which the user presses CTL-X (or never). Once the input is used up, the line's
// clock jumps past every deadline, so the session must end in a bounded number of
// waits. The sink checks that the engine only writes to an open file, completes or
// abandons only that, and never holds more than its capacity.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "protocol/zmodem_receive.h"

namespace {

using namespace vandro;
using namespace vandro::protocol;

class ReplayPort final : public Port {
public:
    ReplayPort(const uint8_t* data, size_t size, size_t chunk, size_t cancelAt)
        : data_(data), size_(size), chunk_(chunk), cancelAt_(cancelAt) {}

    size_t receive(uint8_t* into, size_t most, Micros deadline) override {
        if (interruption() != Interruption::none) return 0;
        return receiveAfterStop(into, most, deadline);
    }
    size_t receiveAfterStop(uint8_t* into, size_t most, Micros deadline) override {
        if (at_ < size_) {
            const size_t n = std::min({most, chunk_, size_ - at_});
            std::copy_n(data_ + at_, n, into);
            at_ += n;
            return n;
        }
        // Nothing more will come: whatever was waited for times out now.
        if (++idleWaits_ > 100000) std::abort();
        if (deadline > clock_) clock_ = deadline;
        return 0;
    }
    void send(const uint8_t*, size_t count) override { sent_ += count; }
    void flush() override {}
    void purge() override {}
    void giveBack(const uint8_t*, size_t) override {}
    Micros now() override { return clock_ += Micros(1); }
    Interruption interruption() override {
        return cancelAt_ > 0 && at_ >= cancelAt_ ? Interruption::userCancel : Interruption::none;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t chunk_;
    size_t cancelAt_;
    size_t at_ = 0;
    size_t idleWaits_ = 0;
    uint64_t sent_ = 0;
    Micros clock_{1000000};
};

class CheckingSink final : public Sink {
public:
    Decision open(const FileInfo& info, bool resume) override {
        if (open_) std::abort();
        if (!info.name.empty() && info.name[0] == 'x') return {};
        open_ = true;
        data_.clear();
        if (resume) data_.assign(info.name.size() * 100, 'p');
        return {true, data_.size()};
    }
    bool write(const uint8_t* data, size_t count) override {
        if (!open_ || count == 0) std::abort();
        if (data_.size() + count > kCapacity) return false;
        data_.append(reinterpret_cast<const char*>(data), count);
        return true;
    }
    void complete() override {
        if (!open_) std::abort();
        open_ = false;
    }
    void abandon(bool) override {
        if (!open_) std::abort();
        open_ = false;
    }

private:
    static constexpr size_t kCapacity = 1 << 20;
    bool open_ = false;
    std::string data_;
};

class QuietView final : public View {
public:
    void progress(uint32_t, uint64_t, std::optional<uint64_t>) override {}
    void notice(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    ZmodemReceiveOptions options;
    options.startedBySender = flags & 1;
    options.resume = flags & 2;
    options.fullDuplex = !(flags & 4);
    options.escapeControls = flags & 8;
    options.bufferSize = (flags & 16) ? 2048 : 0;
    const size_t chunk = 1 + data[1] % 128;
    const size_t cancelAt = (flags & 32) ? data[2] * 16u : 0;
    ReplayPort port(data + 3, size - 3, chunk, cancelAt);
    CheckingSink sink;
    QuietView view;
    zmodemReceive(port, sink, view, options);
    return 0;
}
