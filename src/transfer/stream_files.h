// The drives as the streaming protocols' files: what YMS and ZMS send (the names
// and patterns of the command, as SB takes them), and where YMR, YGR and ZMR put
// what arrives (the current drive and user, under the drive's 8.3 name for the
// sender's name, whole or not at all, with the sender's size and time).
#pragma once
#include <cstdint>
#include <string>

#include "protocol/port.h"
#include "transfer/stream_link.h"
#include "transfer/transfer.h"

namespace vandro {

class DriveSource final : public protocol::Source {
public:
    // The list is built from the command's words, as SB builds it.
    DriveSource(Transfer& t, LinePort& port, ConsoleView& view);

    std::optional<protocol::FileInfo> next() override;
    size_t read(uint64_t offset, uint8_t* into, size_t most) override;
    void finished(protocol::FileEnd end) override;

    int sent() const { return sent_; }
    int offered() const { return offered_; }

private:
    Transfer& t_;
    LinePort& port_;
    ConsoleView& view_;
    std::string name_;
    int sent_ = 0;
    int offered_ = 0;
};

class DriveSink final : public protocol::Sink {
public:
    DriveSink(Transfer& t, ConsoleView& view) : t_(t), view_(view) {}

    Decision open(const protocol::FileInfo& info, bool resume) override;
    bool write(const uint8_t* data, size_t count) override;
    void complete() override;
    void abandon(bool keepPartial) override;

    int received() const { return received_; }

private:
    // The name a sender's name is saved under, into the default FCB; false (the user
    // told why) when the file is to be skipped.
    bool chooseName(const protocol::FileInfo& info);

    Transfer& t_;
    ConsoleView& view_;
    std::string name_;
    std::optional<int64_t> modified_;
    bool open_ = false;
    // The open file is an earlier partial one the sender resumes: whatever happens,
    // it is never removed.
    bool resumed_ = false;
    uint64_t stored_ = 0;  // bytes of the open file on the drive
    int received_ = 0;
};

}  // namespace vandro
