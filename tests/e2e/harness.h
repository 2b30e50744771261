// The end-to-end harness: the real vandro binary with its console on a pty, its line
// on another pty (or a relay), peers such as sx/rx spawned on socketpairs, temporary
// drives and patch images. Every wait has a limit; destructors clean up processes.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_block.h"
#include "sim/temp_dir.h"

namespace vandro::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

std::string vandroBinary();
std::string patchBinary();

using test::TempDir;

// A pty pair for the line: vandro opens slaveName(); the test talks on master().
class LinePty {
public:
    LinePty();
    ~LinePty();
    int master() const { return master_; }
    const std::string& slaveName() const { return slaveName_; }
    void write(const std::string& bytes);
    // Reads what arrives within `quiet` of silence (after the first byte), up to `limit`.
    std::string readFor(Millis total);
    // Reads until `text` has arrived (returns everything read) or the time is up.
    std::string readUntil(const std::string& text, Millis limit);

private:
    int master_ = -1;
    int slaveKeep_ = -1;  // held open so the pty survives vandro closing it
    std::string slaveName_;
};

// vandro with its console on a pty of its own, or on two pipes as a script runs it.
enum class ConsoleKind { pty, pipes };

class Vandro {
public:
    explicit Vandro(const std::vector<std::string>& args, const std::string& cwd = "",
                    ConsoleKind kind = ConsoleKind::pty);
    ~Vandro();
    Vandro(const Vandro&) = delete;
    Vandro& operator=(const Vandro&) = delete;

    void type(const std::string& keys);
    // A piped console only: its input ends, as at the end of a script.
    void endInput();
    // Waits until the console output after the last expect() match contains `text`.
    bool expect(const std::string& text, Millis limit = 10s);
    std::string screen();
    // Waits for the process to end: its exit status, or nothing on time-out.
    std::optional<int> waitExit(Millis limit = 10s);
    pid_t pid() const { return pid_; }
    void signal(int sig);

private:
    void startOnPipes(const std::vector<std::string>& full, const std::string& cwd);
    void pump(Millis limit);
    pid_t pid_ = -1;
    int console_ = -1;
    int input_ = -1;  // the piped console's input; the pty takes keys on console_
    std::string screen_;
    size_t matched_ = 0;
    std::optional<int> status_;
};

// A peer process (e.g. sx or rx) with stdin/stdout on one end of a socketpair; the other
// end is relayed to and from an fd (a pty master) by a thread, optionally through a
// byte filter per direction. The socketpair end stays open until the peer is reaped, so
// the peer's last bytes are never lost when it exits.
class Peer {
public:
    using Filter = std::function<std::string(const std::string&)>;
    Peer(const std::vector<std::string>& argv, int lineFd, const std::string& cwd = "", Filter toLine = {},
         Filter fromLine = {});
    ~Peer();
    // Waits for the peer to end: its exit status, or nothing on time-out.
    std::optional<int> wait(Millis limit);
    std::string stderrText();

private:
    void relay();
    pid_t pid_ = -1;
    int sock_ = -1;
    int lineFd_ = -1;
    int errPipe_ = -1;
    int stopPipe_[2] = {-1, -1};
    Filter toLine_, fromLine_;
    std::thread thread_;
    std::mutex errMutex_;
    std::string err_;
    std::optional<int> status_;
};

// A patch image file with changes made by `edit` (clockSpeed 1 makes every scaled
// pause 20 times shorter, for tests that sit through time-outs).
std::string writePatchImage(const TempDir& dir, const std::function<void(ConfigBlock&)>& edit);

std::string randomBytes(size_t n, unsigned seed);
// The file as XMODEM delivers it: padded with Ctrl-Z to whole 128-byte records.
std::string paddedToRecords(const std::string& data);
bool commandExists(const std::string& name);

}  // namespace vandro::e2e
