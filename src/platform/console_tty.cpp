#include "platform/console_tty.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/signals.h"

namespace vandro {
namespace {

bool sameTty(int a, int b) {
    struct stat first {
    }, second{};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

int setAttributes(int fd, const termios& settings) {
    int result;
    while ((result = tcsetattr(fd, TCSANOW, &settings)) != 0 && errno == EINTR) {
    }
    return result;
}

}  // namespace

ConsoleTty::ConsoleTty(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {
    auto take = [this](int fd) {
        Console& console = consoles_[consoleCount_];
        if (isatty(fd) && tcgetattr(fd, &console.original) == 0) {
            console.fd = fd;
            console.wanted = rawFrom(console.original);
            console.applied = console.original;
            ++consoleCount_;
        }
    };
    take(inputFd_);
    if (!(consoleCount_ == 1 && isatty(outputFd_) && sameTty(inputFd_, outputFd_))) take(outputFd_);
}

ConsoleTty::~ConsoleTty() { restore(); }

termios ConsoleTty::rawFrom(const termios& original) {
    termios raw = original;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
#ifdef IUCLC
    raw.c_iflag &= ~IUCLC;
#endif
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

bool ConsoleTty::sameRawFields(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & (CSIZE | PARENB)) == (b.c_cflag & (CSIZE | PARENB)) && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

void ConsoleTty::enterRaw() {
    if (raw_) return;
    for (int i = 0; i < consoleCount_; ++i) {
        Console& console = consoles_[i];
        // Known to the repairs before it is changed, so no way out can miss it.
        rememberConsoleSettings(console.fd, console.original);
        const bool taken = setAttributes(console.fd, console.wanted) == 0 &&
                           tcgetattr(console.fd, &console.applied) == 0 &&
                           sameRawFields(console.applied, console.wanted);
        if (!taken) {
            for (int j = 0; j <= i; ++j) putBack(consoles_[j]);
            throw std::runtime_error("the console does not take raw mode");
        }
    }
    raw_ = true;
}

void ConsoleTty::restore() {
    flush();
    if (!raw_) return;
    for (int i = 0; i < consoleCount_; ++i) putBack(consoles_[i]);
    raw_ = false;
}

void ConsoleTty::putBack(Console& console) {
    setAttributes(console.fd, console.original);
    console.applied = console.original;
    forgetConsoleSettings(console.fd);
}

bool ConsoleTty::inputIsTty() const { return isatty(inputFd_) != 0; }

uint8_t ConsoleTty::takeKey() {
    if (!hasKey()) return 0;
    return keys_[keyHead_++];
}

bool ConsoleTty::pollKeys() {
    if (hasKey()) return true;
    if (ended_) return false;
    pollfd watch{inputFd_, POLLIN, 0};
    int ready = pollWithSignals(&watch, 1, Micros(0));
    // A signal taken by this look must not hide a key that is there.
    if (ready < 0 && errno == EINTR) ready = pollWithSignals(&watch, 1, Micros(0));
    if (ready > 0 && watch.revents != 0) readKeys();
    return hasKey();
}

void ConsoleTty::readKeys() {
    if (keyHead_ == keyTail_) keyHead_ = keyTail_ = 0;
    if (keyTail_ == kKeyBufferSize) return;
    const ssize_t n = ::read(inputFd_, &keys_[keyTail_], kKeyBufferSize - keyTail_);
    if (n > 0) {
        const size_t count = static_cast<size_t>(n);
        keyTail_ += lineFeedIsReturn_ ? foldLineEnds(&keys_[keyTail_], count) : count;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ended_ = true;
    }
}

// In place; returns the count kept. A CR at the end of one read still pairs with an
// LF at the start of the next.
size_t ConsoleTty::foldLineEnds(uint8_t* bytes, size_t count) {
    constexpr uint8_t CR = 0x0D, LF = 0x0A;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        const bool pairsWithCr = b == LF && lastReadWasCr_;
        lastReadWasCr_ = b == CR;
        if (pairsWithCr) continue;
        bytes[kept++] = b == LF ? CR : b;
    }
    return kept;
}

void ConsoleTty::write(uint8_t byte) {
    if (outputCount_ == kOutputBufferSize) flush();
    output_[outputCount_++] = byte;
}

void ConsoleTty::write(std::string_view text) { write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

void ConsoleTty::write(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        if (outputCount_ == kOutputBufferSize) flush();
        const size_t part = std::min(count, kOutputBufferSize - outputCount_);
        std::memcpy(&output_[outputCount_], bytes, part);
        outputCount_ += part;
        bytes += part;
        count -= part;
    }
}

// Each block is written only when the console says it has room, and the look lets
// the ending signals in: a console that stopped reading never makes the program
// deaf to SIGTERM. Once an end is asked for, a console that takes nothing for a
// moment is given up, so the exit path is never held by a screen nobody reads.
void ConsoleTty::flush() {
    size_t done = 0;
    while (done < outputCount_ && !outputGone_) {
        pollfd watch{outputFd_, POLLOUT, 0};
        const Micros limit = endingSignal() != 0 ? kEndingGrace : kForever;
        const int ready = pollWithSignals(&watch, 1, limit);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 || ready < 0 || (watch.revents & POLLNVAL)) {
            outputGone_ = true;
            break;
        }
        const size_t block = std::min(outputCount_ - done, kWriteBlock);
        const ssize_t n = ::write(outputFd_, &output_[done], block);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // EPIPE, EIO: nobody is there to read the screen any more.
            outputGone_ = true;
        }
    }
    outputCount_ = 0;
}

}  // namespace vandro
