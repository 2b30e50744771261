// What the streaming protocols (XMODEM-1K, YMODEM, ZMODEM) need of the world: the
// link, the files on either side, and the user's view. Each engine is written against
// these alone, so it runs the same on the real line, between two engines in a test and
// under a fuzzer; the transfer layer adapts the line, the drives and the console to them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vandro::protocol {

// Why a transfer must stop now, looked at by the engine between its waits.
enum class Interruption {
    none,
    userCancel,    // CTL-X from the keyboard
    carrierLost,   // the line lost its far end
    endingSignal,  // the program is asked to end
};

// How a transfer (one file, or a batch) ended.
enum class Outcome {
    completed,        // every file the sender offered was taken or skipped by agreement
    cancelledByUser,  // CTL-X: the remote side was told (its cancel sent)
    cancelledByRemote,
    tooManyErrors,  // retries or time-outs ran out
    diskFull,       // a file could not be written: the remote side was told
    carrierLost,
    endingSignal,
};

// The link. Reads never block past their deadline; writes may wait while the line
// cannot take more (flow control), but look at interruption() meanwhile.
class Port {
public:
    virtual ~Port() = default;
    // Up to `most` bytes that have arrived, waiting for the first until `deadline`;
    // 0 when none came by then or an interruption is pending.
    virtual size_t receive(uint8_t* into, size_t most, Micros deadline) = 0;
    // As receive, with the interruption already acted on: what the remote side says
    // right after the engine has sent its cancel.
    virtual size_t receiveAfterStop(uint8_t* into, size_t most, Micros deadline) = 0;
    // Queues bytes for the line.
    virtual void send(const uint8_t* bytes, size_t count) = 0;
    // What is queued goes out now.
    virtual void flush() = 0;
    // Drops what has arrived and not been taken.
    virtual void purge() = 0;
    // Bytes received that are not the protocol's (what the remote side sent after the
    // session had ended, a shell's prompt once the sender has gone, read with the last
    // frame): whoever reads the line next gets them first, in order.
    virtual void giveBack(const uint8_t* bytes, size_t count) = 0;
    virtual Micros now() = 0;
    virtual Interruption interruption() = 0;
};

// A file as a batch protocol names it. The name is the sender's, unchecked: the sink
// decides what it becomes on a drive.
struct FileInfo {
    std::string name;
    std::optional<uint64_t> size;
    std::optional<int64_t> modified;  // seconds since 1970, UTC
};

// Where received files go.
class Sink {
public:
    virtual ~Sink() = default;
    struct Decision {
        bool accept = false;
        uint64_t offset = 0;  // where the data starts: 0, or a kept partial file's length
    };
    // A file the sender offers. `resume` when the sender asked to continue a partial
    // file (the sink answers with its length, or 0 for a new file).
    virtual Decision open(const FileInfo& info, bool resume) = 0;
    // Data at the current end of the open file; false when it cannot be written (the
    // engine ends the transfer with diskFull).
    virtual bool write(const uint8_t* data, size_t count) = 0;
    // The open file is whole: it gets the sender's time when it was told one.
    virtual void complete() = 0;
    // The open file stopped short. `keepPartial` where the protocol can resume it
    // (ZMODEM): the sink keeps what arrived and tells the user; otherwise it is removed.
    virtual void abandon(bool keepPartial) = 0;
};

// How a file of the batch ended for the sender.
enum class FileEnd {
    taken,     // the receiver has it whole
    declined,  // the receiver would not have it
    unsent,    // left out, or stopped part-way: the engine's notice or the outcome says why
};

// What is sent.
class Source {
public:
    virtual ~Source() = default;
    // The next file of the batch (its name already the drive's name), or nothing at
    // the end; the file is open for read until the next call.
    virtual std::optional<FileInfo> next() = 0;
    // Bytes of the open file from `offset`; fewer than `most` only at its end.
    virtual size_t read(uint64_t offset, uint8_t* into, size_t most) = 0;
    // The open file's end: the file is closed.
    virtual void finished(FileEnd end) = 0;
};

// The user's view of a transfer.
class View {
public:
    virtual ~View() = default;
    // The running count: blocks so far, bytes so far of `total` (when known).
    virtual void progress(uint32_t blocks, uint64_t bytes, std::optional<uint64_t> total) = 0;
    // A line of text in the classic style, as "++ CRC error 3 ++" (no line end).
    virtual void notice(std::string_view text) = 0;
};

}  // namespace vandro::protocol
