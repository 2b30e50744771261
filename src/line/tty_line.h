// The line on a tty device: a real serial port (--line /dev/ttyUSB0) or a pty slave.
//
// The device is raw 8N1 with CLOCAL and CREAD on and HUPCL off, so leaving the program
// leaves DTR as it is. Speed, DTR/RTS and the break condition are set as the program
// asks; a pty refuses some of those and is then simply not changed. A speed
// and hardware flow control asked for on the command line are set at the open. Received
// bytes are read in blocks into a buffer and handed out as asked for; written bytes
// are gathered and pushed out by push() as far as the kernel takes them, or by
// flush(), which waits for the kernel rather than drop a byte; writable() is false
// while the queue is full, so the program waits in its own waits, keys still heard.
// A speed, modem-line or break change waits for the bytes before it only while the
// line takes them: a line that takes nothing for two seconds (a peer that stopped
// reading, flow control that holds the transmitter) has what is queued dropped.
//
// A transfer's waits cost as little as the device allows. While bytes stream in, a
// wait for the line alone is a read on a second, blocking open of the device (the
// device then gives up such a read after a tenth of a second: VMIN 0, VTIME 1, until
// the program waits for keys again). On a slow line a record's frame is awaited as
// one run: the device wakes a poll once the run is in (VMIN), or once the time the
// run needs at the line's speed has passed twice over.
//
// A device that goes away (a USB adapter pulled) is not fatal: the line then reads as
// silent and writes are dropped. A port that can be known again (device_identity.h)
// is looked for once a second and opened again, locked as at the first open, once
// its path leads to the same device; what the path leads to in the meantime is
// never opened. A pty, or a device without an identity, stays lost. Losing the line
// and getting it back are each told once through the notice callback ("Line lost:
// /dev/x", "Line back: /dev/x"; a line that stays lost says why: "Line lost: /dev/x
// (a pty is not reopened)").
//
// On a pty master the termios are the slave's: the kernel applies a change made
// through the master to the other side, whose program has set up its own end. A line
// that finds itself on a master therefore changes none of them (raw mode, speed, wake
// settings); its own end reads raw as it is, and its waits wake for every byte.
#pragma once
#include <termios.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/line.h"
#include "platform/result.h"
#include "line/device_identity.h"
#include "line/lock_file.h"

namespace vandro {

struct TtyOptions {
    // False for a run started with a command on its command line: the open then keeps
    // the speed, format and modem lines the device has and sets only what reading
    // bytes unchanged needs. Later setSpeed/setModemControl calls act either way.
    bool configure = true;
    // False for --nolock: neither the flock nor the lock file.
    bool lock = true;
    // --speed: set at the open whatever `configure` says; 0 leaves the speed alone.
    unsigned speed = 0;
    // --flow: RTS/CTS on (true) or off (false); nothing keeps the rule of `configure`.
    std::optional<bool> rtsCts = std::nullopt;
    std::string lockDirectory = kLockDirectory;
    // Tells the device a path leads to, at the first open and before a reopen.
    std::function<DeviceIdentity(const std::string& path, dev_t device)> identify =
        [](const std::string& path, dev_t device) { return identifyDevice(path, device); };
};

class TtyLine final : public Line, public LinePacing {
public:
    using Notice = std::function<void(const std::string&)>;

    // Opens and sets up the device; fails with a message for the user when it cannot
    // be opened, is no tty, is in use or does not take the speed asked for. The line's
    // timers (the reopen, a run's wait, the drain before a control change) run on
    // `clock`.
    static Result<TtyLine> open(std::string path, Clock& clock, TtyOptions options = {}, Notice notice = {});
    ~TtyLine() override;
    TtyLine(TtyLine&&) = default;
    TtyLine& operator=(TtyLine&&) = delete;
    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;

    void setNotice(Notice notice) { notice_ = std::move(notice); }

    bool readable() override { return receiveHead_ < receiveTail_; }
    size_t read(uint8_t* into, size_t most) override;
    void write(const uint8_t* bytes, size_t count) override;
    LinePacing* pacing() override { return this; }
    // Sets the device's wake count (VMIN) to the bytes of the run still to come, until
    // bytes are read or the run's allowance at the line's speed has passed.
    void awaitRun(size_t count) override;
    // Reads through a second open file description of the device, one that blocks,
    // with the device set to give up a read after a tenth of a second (VMIN 0, VTIME
    // 1) while these waits go on.
    bool waitInRead() override;
    void endWaitsInRead() override;
    void flush() override;
    void push() override;
    bool outputWaiting() override { return fd_.valid() && transmitCount_ > 0; }
    // Room for the program's bytes ends a little before the queue does: the break
    // key's ETX, written without asking, always finds a place without waiting.
    bool writable() override { return !fd_ || transmitCount_ < kTransmitRoom; }

    // Any rate the driver takes; standard rates by their termios codes.
    void setSpeed(unsigned bitsPerSecond) override;
    unsigned bitsPerSecond() override;
    void setModemControl(bool dtr, bool rts) override;
    // TIOCSBRK now, TIOCCBRK when the time is up; what is written meanwhile waits for
    // the break to end.
    void sendBreak(Micros duration) override;
    // With RTS/CTS flow control (a full modem cable): DCD as the device reports it,
    // lost while the device is gone; otherwise, or where the device has no modem
    // lines (a pty), unknown, without asking the device.
    CarrierState carrier() override;

    // The device while it is open and the receive buffer has room; -1 otherwise.
    int pollFd() override;
    // Tries to open a lost device again once the second has passed; then, while the
    // device is there, pushes what is queued, lets a run's wait go when its time is
    // up and reads what the device has.
    void service() override;
    // While the device is lost: the moment of the next attempt to open it; while a
    // wait for a run is held back: the moment it is let go; during a break: its end.
    Micros nextTimer() override;

    bool lost() const { return !fd_; }
    const std::string& path() const { return path_; }

private:
    static constexpr size_t kReceiveSize = 16384;
    static constexpr size_t kReadBlock = 4096;
    static constexpr size_t kTransmitSize = 16384;
    static constexpr size_t kTransmitRoom = kTransmitSize - 16;
    static constexpr Micros kStalledLineLimit{2000000};
    static constexpr Micros kReopenInterval = Micros(1000000);

    TtyLine(std::string path, Clock& clock, TtyOptions options, Notice notice);
    Result<void> openFirst();
    // A reopen gives `expected`, the device the path must still lead to.
    Result<UniqueFd> openDevice(const dev_t* expected);
    bool setUp(int fd);
    bool applySettings(int fd, termios settings);
    bool applySpeed(int fd);
    Result<void> checkSpeedTaken(int fd) const;
    bool applyModemLines(int fd);
    void afterFailedControl();
    // Ends a break that is on; nothing when none is.
    void endBreak();
    void fill();
    size_t makeReadRoom();
    UniqueFd openReader();
    Micros runAllowance(size_t count) const;
    void runArrived(size_t count);
    void runLetGo();
    struct Wake {
        unsigned minimum;
        unsigned tenths;
        bool operator==(const Wake&) const = default;
    };
    Wake restingWake() const { return readTimerOn_ ? Wake{0, 1} : Wake{1, 0}; }
    bool setWake(Wake wake);
    size_t receiveRoom() const;
    bool waitWritable();
    void flushBeforeControl();
    void drainBeforeControl();
    Micros drainLook(size_t queued) const;
    void lose();
    std::string whyNotReopened() const;
    void tryReopen();
    void tell(const std::string& what);

    std::string path_;
    Clock& clock_;
    TtyOptions options_;
    Notice notice_;
    std::unique_ptr<LockFile> lockFile_;
    DeviceIdentity identity_;
    UniqueFd fd_;
    UniqueFd reader_;
    Micros nextReopen_ = kForever;
    // The device is a pty master: its termios belong to the other side.
    bool onPtyMaster_ = false;
    // The device's wake settings as set, and whether reads are timed (waits in the
    // read are going on); while a run is awaited, the bytes still to come and when
    // the wait is let go; how much slower than its speed the line has shown itself
    // (1 to 64), and the runs in time since that last changed.
    Wake wake_{1, 0};
    bool readTimerOn_ = false;
    size_t runToCome_ = 0;
    Micros runWaitEnds_ = kForever;
    unsigned runSlowness_ = 1;
    unsigned runsInTime_ = 0;

    // The end of a break condition that is on; kForever while none is.
    Micros breakEnds_ = kForever;

    bool speedChosen_ = false;
    unsigned rate_ = 0;
    bool modemSet_ = false;
    bool dtr_ = true;
    bool rts_ = true;

    std::array<uint8_t, kReceiveSize> receive_{};
    size_t receiveHead_ = 0;
    size_t receiveTail_ = 0;
    std::array<uint8_t, kTransmitSize> transmit_{};
    size_t transmitCount_ = 0;
};

}  // namespace vandro
