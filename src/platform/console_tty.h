// The console: the program's input and output descriptors (stdin and stdout).
//
// This module owns every terminal setting of them: the settings found at start, which
// are put back on every way out (also on SIGTERM, SIGHUP and crashes, through the
// repairs of signals.h), the raw settings wanted, and the settings the kernel reports
// after applying them, which are checked against the wanted ones. Raw means: no echo,
// no line editing, no signals from keys (Ctrl-C is an ordinary key; the break key is
// SIGINT from outside), no flow-control keys, and no CR/LF changes in or out: the
// program writes its own CR LF. A console that is no tty (a pipe, a file) is used
// as it is, unless asked to end its lines at LF as a script's lines end.
//
// Output is gathered and written in blocks; a write that cannot keep up waits for the
// console, it never drops. Input is read in blocks into a key buffer.
#pragma once
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vandro {

class ConsoleTty {
public:
    explicit ConsoleTty(int inputFd = STDIN_FILENO, int outputFd = STDOUT_FILENO);
    // Flushes the output and puts the settings found back.
    ~ConsoleTty();
    ConsoleTty(const ConsoleTty&) = delete;
    ConsoleTty& operator=(const ConsoleTty&) = delete;

    // Raw mode on each tty among the two descriptors (once when both are one tty).
    // Throws std::runtime_error when a tty does not take it (and leaves it as found).
    void enterRaw();
    // Flushes the output and puts the settings found back; enterRaw() may follow.
    void restore();
    bool isRaw() const { return raw_; }
    bool inputIsTty() const;

    int inputFd() const { return inputFd_; }
    bool hasKey() const { return keyHead_ < keyTail_; }
    // The key buffer can take another read.
    bool keyRoom() const { return keyHead_ > 0 || keyTail_ < kKeyBufferSize; }
    // The next key; 0 when there is none.
    uint8_t takeKey();
    // The next key left in the buffer; 0 when there is none.
    uint8_t peekKey() const { return hasKey() ? keys_[keyHead_] : 0; }
    // The input is at its end (end of file, or the tty went away) and no key is left.
    bool inputEnded() const { return ended_ && !hasKey(); }
    // Nothing more will be read from the input, though keys read may still wait: a
    // wait no longer watches it (an ended pipe is always readable).
    bool inputAtEnd() const { return ended_; }
    // Looks for typed keys without waiting and reads what has come; true when a key
    // is waiting.
    bool pollKeys();
    // One read of the input, for when a wait found it readable.
    void readKeys();
    // From now on an LF read is taken as the CR of the Return key, and the LF of a
    // CR LF pair is dropped, so that each line of a script ends in one CR.
    void takeLineFeedAsReturn() { lineFeedIsReturn_ = true; }

    void write(uint8_t byte);
    void write(std::string_view text);
    void write(const uint8_t* bytes, size_t count);
    // Writes all gathered output, waiting while the console cannot take it.
    void flush();
    bool outputWaiting() const { return outputCount_ > 0; }

private:
    static constexpr size_t kKeyBufferSize = 4096;
    static constexpr size_t kOutputBufferSize = 16384;
    static constexpr size_t kWriteBlock = 4096;

    struct Console {
        int fd;
        termios original;
        termios wanted;
        termios applied;
    };

    static termios rawFrom(const termios& original);
    static bool sameRawFields(const termios& a, const termios& b);
    void putBack(Console& console);
    size_t foldLineEnds(uint8_t* bytes, size_t count);

    int inputFd_;
    int outputFd_;
    std::array<Console, 2> consoles_{};
    int consoleCount_ = 0;
    bool raw_ = false;

    std::array<uint8_t, kKeyBufferSize> keys_{};
    size_t keyHead_ = 0;
    size_t keyTail_ = 0;
    bool ended_ = false;
    bool lineFeedIsReturn_ = false;
    bool lastReadWasCr_ = false;

    std::array<uint8_t, kOutputBufferSize> output_{};
    size_t outputCount_ = 0;
    bool outputGone_ = false;
};

}  // namespace vandro
