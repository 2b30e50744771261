// A serial line as the program sees it: bytes in, bytes out, speed, the two modem
// control outputs and the break condition. Implemented by TtyLine (a device path),
// SoftModem (the built-in modem) and the simulated line of the tests.
//
// Received bytes are read from the kernel in blocks and handed out as the program
// asks for them; written bytes are gathered and pushed out by push(), which the host
// calls before every wait, or by flush(). Nothing is ever dropped: a flush that meets
// a full kernel buffer waits until the kernel takes the bytes, and a push leaves them
// queued; a line whose queue is full says so through writable(), so the program
// waits for it in its own waits, with the keyboard still heard.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace vandro {

// What the line knows of the far end being there (a modem's carrier, DCD).
enum class CarrierState { unknown, present, lost };

// What a line can do to make the program's waits cost less than a poll for every
// byte (TtyLine's device settings and its second descriptor); none of it changes
// which bytes are read or when a byte already received is seen. A line that has
// none of it gives none from Line::pacing().
class LinePacing {
public:
    // The caller reads the next `count` bytes as one run (a record's frame). A slow
    // line brings them one at a time, and a wait that woke for each would cost a
    // wake-up a byte: the line holds a wait's wake-up back until the run is in, but no
    // longer than the run needs at the line's speed, with room to spare, so a run cut
    // short only wakes the wait a little later.
    virtual void awaitRun(size_t count) = 0;
    // A wait for the line alone, in the read itself: blocks until received bytes come
    // (then Line::readable() is true) or about a tenth of a second has passed. While
    // bytes stream in this costs one system call where a poll and a read cost two.
    // False at once while the line cannot use one (a run's wait, a full buffer);
    // false after the time when nothing came.
    virtual bool waitInRead() = 0;
    // The waits in the read are over for now (the program waits for keys again): the
    // device goes back to its usual settings.
    virtual void endWaitsInRead() = 0;

protected:
    ~LinePacing() = default;
};

class Line {
public:
    virtual ~Line() = default;

    // True when a received byte is waiting in the line's own buffer. A query and
    // nothing more: it never looks at the device, never pushes output and never
    // reopens a line that went away (service() does those).
    virtual bool readable() = 0;
    // Up to `most` received bytes that are waiting in the line's own buffer, in order;
    // the count taken (0 when none is waiting).
    virtual size_t read(uint8_t* into, size_t most) = 0;
    // Queue bytes for transmission, in order after those queued before.
    virtual void write(const uint8_t* bytes, size_t count) = 0;
    // Push queued bytes to the kernel (or the peer), waiting until all are taken.
    virtual void flush() = 0;
    // Push what the kernel takes now, never waiting; what it does not take stays
    // queued, in order, for a later push or flush.
    virtual void push() { flush(); }
    // True while queued bytes wait for the kernel to take them.
    virtual bool outputWaiting() { return false; }
    // False while the line's queue cannot take more output (a stalled device or
    // peer). A query: what service() pushes out makes room.
    virtual bool writable() { return true; }

    virtual void setSpeed(unsigned bitsPerSecond) = 0;
    // The speed the device says it runs at; 0 for a line that has none of its own.
    virtual unsigned bitsPerSecond() { return 0; }
    virtual void setModemControl(bool dtr, bool rts) = 0;
    // A break condition on the line for `duration`, after the bytes queued before it;
    // bytes written meanwhile go after it. The line ends it itself once the time has
    // passed (service() at its timer), or sooner at a flush or a change of speed or
    // modem lines.
    virtual void sendBreak(Micros duration) = 0;

    // Whether the far end is there: present while a call is up, lost once it has
    // dropped, unknown where the line cannot tell (a cable, a port whose DCD is not
    // wired, the time before a first call). Cheap enough to ask once per wait: a
    // member read, or one ioctl for a device whose carrier is watched.
    virtual CarrierState carrier() { return CarrierState::unknown; }

    // Waiting support: a descriptor that becomes readable when the line has something
    // to do (-1 when there is none), the work to do when it does or when the program
    // looks for bytes or room (take in what came, push out what is queued as far as
    // it goes, run due timers, reopen a device that went away once its time has
    // come), and the next moment at which the line has timed work of its own.
    virtual int pollFd() { return -1; }
    virtual void service() {}
    virtual Micros nextTimer() { return kForever; }
    // The line's ways of making waits cheaper, or none.
    virtual LinePacing* pacing() { return nullptr; }
};

}  // namespace vandro
