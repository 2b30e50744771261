/*
 * Runs the program against queued events instead of real devices. Keys, line bytes, breaks and
 * signals enter through schedule, which files them by virtual time. deliverDue then moves those
 * that are due into the key and line buffers the program reads from. Program output goes the other
 * way, through SimLine::write to the Remote, whose reactor may queue new input in reply. Time
 * moves in waitUntil alone, so a program that computes without waiting uses no virtual time.
 */
#include "sim/sim_world.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "command/command_loop.h"

namespace vandro::sim {

// Thrown by waitUntil when the script has nothing left, and turned into an empty result by run.
// RunLimitExceeded and EndRequested are not caught in run.
struct SimEnd {};

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// ---- Remote -------------------------------------------------------------------

Micros Remote::now() const { return world_->now_; }

void Remote::send(const std::string& bytes, Micros after) {
    world_->schedule(world_->now_ + after, bytes, World::Kind::line);
}

void Remote::sendAt(Micros at, const std::string& bytes) { world_->schedule(at, bytes, World::Kind::line); }

void Remote::sendPaced(const std::string& bytes, Micros interval, Micros after) {
    Micros at = world_->now_ + after;
    for (char c : bytes) {
        world_->schedule(at, std::string(1, c), World::Kind::line);
        at += interval;
    }
}

// ---- SimLine ------------------------------------------------------------------

bool SimLine::readable() { return world_.lineHasByte(); }

void SimLine::service() { world_.deliverDue(); }

size_t SimLine::read(uint8_t* into, size_t most) {
    // Takes bytes deliverDue has already moved to the line, without delivering more itself. With
    // nothing waiting it returns 0 and does not block.
    size_t got = 0;
    while (got < most && readable()) into[got++] = static_cast<uint8_t>(world_.lineInput_[world_.lineHead_++]);
    return got;
}

// The remote hears each byte as it is written: its reactor may answer at once.
void SimLine::write(const uint8_t* bytes, size_t count) {
    Remote& r = world_.remote;
    for (size_t i = 0; i < count; ++i) {
        // The byte is recorded before the reactor runs, so a reactor that looks at received()
        // finds it there. What the reactor sends is queued and reaches lineInput_ at a later
        // deliverDue.
        r.received_.push_back(static_cast<char>(bytes[i]));
        if (r.reactor_) r.reactor_(r, bytes[i]);
    }
}

bool SimLine::writable() { return world_.remote.accepting_ && world_.now_ >= world_.remote.stalledUntil_; }

void SimLine::setSpeed(unsigned bps) { world_.remote.speed_ = bps; }

void SimLine::setModemControl(bool dtr, bool rts) {
    world_.remote.rts_ = rts;
    // The line starts with DTR on; only changes are recorded.
    auto& history = world_.remote.dtrHistory_;
    // An empty history counts as on, so a first call with DTR on records nothing, while a first
    // call with DTR off records a drop.
    const bool was = history.empty() ? true : history.back().on;
    if (was != dtr) history.push_back({world_.now_, dtr});
}

void SimLine::sendBreak(Micros duration) {
    world_.remote.breakHistory_.push_back({world_.now_, world_.now_ + duration});
}

CarrierState SimLine::carrier() { return world_.remote.carrier; }

// ---- World --------------------------------------------------------------------

World::World() : line_(*this) {
    // The order matters: the Program is built on the Bdos, and drivePath maps drive A through
    // bdos_, which must exist by then.
    remote.world_ = this;
    bdos_ = std::make_unique<Bdos>();
    program_ = std::make_unique<Program>(*this, *bdos_);
    drivePath('A');
}

// The program goes before the Bdos it was given by reference; the temporary directory goes later,
// as a member.
World::~World() {
    program_.reset();
    bdos_.reset();
}

// The directory is made and mapped on the first request and remembered after that. Drive 'C'
// becomes index 2 for the Bdos. Letters are taken as given, so 'c' would be a different key.
std::string World::drivePath(char drive) {
    auto it = drives_.find(drive);
    if (it != drives_.end()) return it->second;
    std::string path = tempRoot_.path() + "/" + std::string(1, drive);
    mkdir(path.c_str(), 0755);
    drives_[drive] = path;
    bdos_->mapDrive(drive - 'A', path);
    return path;
}

void World::writeFile(char drive, const std::string& name, const std::string& bytes) {
    std::ofstream out(drivePath(drive) + "/" + name, std::ios::binary);
    out << bytes;
}

// Returns nothing when the file can't be opened and an empty string when it is empty. Asking for a
// drive that has not been used yet creates it.
std::optional<std::string> World::readFile(char drive, const std::string& name) {
    std::ifstream in(drivePath(drive) + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void World::schedule(Micros at, const std::string& bytes, Kind kind) {
    // A time in the past becomes now, so the clock can't be set back by an old event. The sequence
    // number in the key keeps events of the same time in the order they were scheduled.
    if (at < now_) at = now_;
    events_.emplace(std::make_pair(at, sequence_++), TimedBytes{at, bytes, kind});
}

void World::keys(const std::string& text) { schedule(now_, text, Kind::keys); }
void World::keysAt(Micros at, const std::string& text) { schedule(at, text, Kind::keys); }
void World::keysAfter(const std::string& screenText, const std::string& k) { conditional_.push_back({screenText, k}); }
void World::breakAt(Micros at) { schedule(at, "", Kind::breakKey); }
void World::endingSignalAt(Micros at, int signal) {
    schedule(at, std::string(1, static_cast<char>(signal)), Kind::endingSignal);
}

// The signal is cleared before the throw, so one signal raises one exception and later waits go on
// as usual.
void World::passOnEndRequest() {
    if (endingSignal_ == 0) return;
    const int signal = endingSignal_;
    endingSignal_ = 0;
    throw EndRequested{signal};
}

void World::deliverDue() {
    while (!events_.empty() && events_.begin()->first.first <= now_) {
        TimedBytes e = std::move(events_.begin()->second);
        // The event is taken out before it is handled, because a break writes to the line and the
        // remote's reactor may schedule more events. Those due now are picked up by this same
        // loop.
        events_.erase(events_.begin());
        switch (e.kind) {
            case Kind::keys: keyInput_ += e.bytes; break;
            case Kind::line:
                lineInput_ += e.bytes;
                // Read bytes stay in lineInput_, so the backlog is the size less the read
                // position: 500 bytes with lineHead_ at 480 leave 20 waiting.
                if (lineInput_.size() - lineHead_ > lineBacklogLimit) throw RunLimitExceeded{};
                break;
            case Kind::breakKey: {  // what the host's break handling does
                const uint8_t etx = 0x03;
                line_.write(&etx, 1);
                break;
            }
            case Kind::endingSignal: endingSignal_ = static_cast<unsigned char>(e.bytes[0]); break;
        }
    }
    releaseConditionalKeys();
}

// Batches are released strictly in order, each looking for its text after the previous match. If
// "A>" is found at 10, the next search starts at 12, so the same prompt must appear again to
// release a second batch.
void World::releaseConditionalKeys() {
    while (!conditional_.empty()) {
        const size_t found = screen_.find(conditional_.front().screenText, conditionalSearchFrom_);
        if (found == std::string::npos) return;
        conditionalSearchFrom_ = found + conditional_.front().screenText.size();
        keyInput_ += conditional_.front().keys;
        conditional_.erase(conditional_.begin());
    }
}

std::optional<Micros> World::nextEventTime() const {
    if (events_.empty()) return std::nullopt;
    return events_.begin()->first.first;
}

bool World::keyReady() {
    deliverDue();
    passOnEndRequest();
    return keyHasByte();
}

uint8_t World::takeKey() { return static_cast<uint8_t>(keyInput_[keyHead_++]); }

bool World::keysToCome() const {
    if (keyHasByte() || !conditional_.empty()) return true;
    for (const auto& e : events_)
        if (e.second.kind == Kind::keys) return true;
    return false;
}

bool World::keyboardEnded() {
    deliverDue();
    return endOfInput_ && !keysToCome();
}

void World::waitUntil(Micros deadline, unsigned sources) {
    deliverDue();
    passOnEndRequest();
    if ((sources & kWaitLine) && lineHasByte()) return;
    if ((sources & kWaitKey) && keyHasByte()) return;
    if (now_ >= deadline) return;
    const auto next = nextEventTime();
    if (deadline == kForever) {
        // Nothing will ever wake this wait: the script is used up.
        if (!next) throw SimEnd{};
        // A wait for a key alone also ends the run when events remain but none can bring a key. If
        // the line is waited for too, those events may still matter and the wait goes on.
        if ((sources & kWaitKey) && !keysToCome() && !endOfInput_ && !(sources & kWaitLine)) throw SimEnd{};
    }
    // Jumps to whichever comes first: with a deadline at 100 ms and an event at 40 ms the clock
    // stops at 40 ms. The caller may therefore return before its deadline, and the limit is
    // checked before the clock moves.
    Micros target = deadline;
    if (next && *next < target) target = *next;
    if (target > timeLimit) throw RunLimitExceeded{};
    now_ = target;
    deliverDue();
    passOnEndRequest();
}

std::optional<int> World::run(const std::vector<std::string>& commandLine) {
    fillCommandLine(*program_, commandLine);
    try {
        return runProgram(*program_);
    } catch (const SimEnd&) {
        return std::nullopt;
    }
}

}  // namespace vandro::sim
