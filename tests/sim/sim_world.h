// The simulated world for unit and scenario tests: a scripted console (keys in,
// screen out), a scripted remote on the line, a virtual clock that jumps to the next
// event or deadline whenever the program waits, and temporary directories as drives.
// A run ends when the program waits for a key and nothing is left to happen.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/program.h"
#include "files/bdos.h"
#include "sim/screen_text.h"
#include "sim/temp_dir.h"
#include "platform/host.h"

namespace vandro::sim {

using namespace std::chrono_literals;

class World;

// The far end of the line: what the program sent, and what it will receive.
class Remote {
public:
    // Everything the program has written to the line so far.
    const std::string& received() const { return received_; }
    void clearReceived() { received_.clear(); }
    // Bytes that reach the program at the current virtual time (plus `after`).
    void send(const std::string& bytes, Micros after = Micros(0));
    // Bytes that reach the program at an absolute virtual time.
    void sendAt(Micros at, const std::string& bytes);
    // Bytes one at a time, `interval` apart, starting `after` from now.
    void sendPaced(const std::string& bytes, Micros interval, Micros after = Micros(0));
    // Called for every byte the program writes, at the moment it writes it.
    void onReceive(std::function<void(Remote&, uint8_t)> reactor) { reactor_ = std::move(reactor); }
    // While false the program's transmitter is not ready (the line takes no output).
    void setAcceptingOutput(bool accepting) { accepting_ = accepting; }
    // The transmitter is not ready until the given virtual time.
    void stallOutputUntil(Micros until) { stalledUntil_ = until; }

    Micros now() const;
    // Line control as the program set it: speed, the history of DTR changes, RTS as
    // it is now, and each break condition from its start to its end (kForever while on).
    unsigned speed() const { return speed_; }
    struct Dtr {
        Micros at;
        bool on;
    };
    const std::vector<Dtr>& dtrHistory() const { return dtrHistory_; }
    bool rts() const { return rts_; }
    struct Break {
        Micros from;
        Micros to;
    };
    const std::vector<Break>& breakHistory() const { return breakHistory_; }
    int breaks() const { return static_cast<int>(breakHistory_.size()); }
    // What the line says of the far end (a modem's carrier); unknown by default.
    CarrierState carrier = CarrierState::unknown;

private:
    friend class World;
    friend class SimLine;
    World* world_ = nullptr;
    std::string received_;
    std::function<void(Remote&, uint8_t)> reactor_;
    bool accepting_ = true;
    Micros stalledUntil_{0};
    unsigned speed_ = 0;
    std::vector<Dtr> dtrHistory_;
    bool rts_ = true;
    std::vector<Break> breakHistory_;
};

class SimLine final : public Line {
public:
    explicit SimLine(World& w) : world_(w) {}
    bool readable() override;
    size_t read(uint8_t* into, size_t most) override;
    void write(const uint8_t* bytes, size_t count) override;
    void flush() override {}
    bool writable() override;
    void setSpeed(unsigned bps) override;
    void setModemControl(bool dtr, bool rts) override;
    void sendBreak(Micros duration) override;
    CarrierState carrier() override;
    // What the remote sent has reached the line by now.
    void service() override;

private:
    World& world_;
};

struct RunLimitExceeded {};

class World final : public Host {
public:
    World();
    ~World() override;

    Program& program() { return *program_; }
    ConfigBlock& config() { return program_->cfg; }
    Remote remote;

    // Keys typed at the current virtual time (available at once, in order).
    void keys(const std::string& text);
    // Keys typed at an absolute virtual time.
    void keysAt(Micros at, const std::string& text);
    // Keys typed as soon as the screen shows `text` (after the previous conditional batch).
    void keysAfter(const std::string& screenText, const std::string& keys);
    // The break key (SIGINT) at a virtual time: ETX goes to the line.
    void breakAt(Micros at);
    // An ending signal (SIGTERM, SIGHUP, SIGQUIT) at a virtual time: the first wait
    // from then on throws EndRequested, as the real host's does.
    void endingSignalAt(Micros at, int signal);
    // When the keys are used up, the console reports end of input instead of ending the run.
    void endOfInputWhenDone() { endOfInput_ = true; }

    // Runs the program with its own command line words; returns the exit status when it
    // ended, or nothing when the run ended because the key script was used up.
    std::optional<int> run(const std::vector<std::string>& commandLine = {});
    // All console output so far.
    std::string screen() const { return screen_; }
    void clearScreen() { screen_.clear(); }
    // Virtual time elapsed since the world was made.
    Micros elapsed() const { return now_; }

    // Drives: A is a temporary directory; others are made on request.
    std::string drivePath(char drive);
    void writeFile(char drive, const std::string& name, const std::string& bytes);
    std::optional<std::string> readFile(char drive, const std::string& name);
    bool fileExists(char drive, const std::string& name) { return readFile(drive, name).has_value(); }

    // Host
    Micros now() override { return now_; }
    void waitUntil(Micros deadline, unsigned sources) override;
    bool keyReady() override;
    uint8_t takeKey() override;
    uint8_t peekKey() override { return static_cast<uint8_t>(keyInput_[keyHead_]); }
    bool keysAreScripted() override { return scriptedKeys; }
    bool keyboardEnded() override;
    void consoleWrite(uint8_t byte) override { screen_.push_back(static_cast<char>(byte)); }
    void flushConsole() override {}
    Line& line() override { return line_; }

    // The keys are a script's (a piped console), not typed at a terminal.
    bool scriptedKeys = false;
    // Limit of virtual time for one run (a runaway loop ends the run).
    Micros timeLimit = std::chrono::hours(48);
    // Limit of line bytes waiting unread (a peer that floods the line ends the run).
    size_t lineBacklogLimit = SIZE_MAX;

private:
    friend class SimLine;
    friend class Remote;
    enum class Kind { line, keys, breakKey, endingSignal };
    struct TimedBytes {
        Micros at;
        std::string bytes;
        Kind kind;
    };
    struct Conditional {
        std::string screenText;
        std::string keys;
    };
    void schedule(Micros at, const std::string& bytes, Kind kind);
    bool keysToCome() const;
    void deliverDue();
    void releaseConditionalKeys();
    std::optional<Micros> nextEventTime() const;
    bool lineHasByte() const { return lineHead_ < lineInput_.size(); }
    bool keyHasByte() const { return keyHead_ < keyInput_.size(); }

    Micros now_{0};
    uint64_t sequence_ = 0;
    std::multimap<std::pair<Micros, uint64_t>, TimedBytes> events_;
    std::string lineInput_;
    size_t lineHead_ = 0;
    std::string keyInput_;
    size_t keyHead_ = 0;
    std::vector<Conditional> conditional_;
    size_t conditionalSearchFrom_ = 0;
    std::string screen_;
    bool endOfInput_ = false;
    int endingSignal_ = 0;
    void passOnEndRequest();
    SimLine line_;
    test::TempDir tempRoot_{"vandro-sim"};
    std::map<char, std::string> drives_;
    std::unique_ptr<Bdos> bdos_;
    std::unique_ptr<Program> program_;
};

// Bytes as a string, for building line traffic in tests.
std::string bytes(std::initializer_list<int> values);

inline std::string afterBanner(const World& w) { return afterBanner(w.screen()); }

}  // namespace vandro::sim
