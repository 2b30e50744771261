// Taking a port's lock file over whatever an earlier lock file holds: any bytes, our
// own PID, a PID whose process is gone, a live one (init's), a symlink to a file of
// someone else's, a directory. The device name comes from the input too. A lock file
// of a live process other than ours stands and the port is refused with its PID;
// anything else is replaced by a lock file of our PID inside the lock directory, and
// nothing else is ever written or removed: the link's target stays as it was, and no
// temporary file is left behind.
//
// Mode byte (low three bits): 0-2 the rest as the file's text, 3 our PID, 4 a PID
// that is gone, 5 init's PID, 6 a symlink to a file holding the rest, 7 a directory.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "line/lock_file.h"
#include "sim/temp_dir.h"

namespace {

using namespace vandro;

const test::TempDir& root() {
    static const test::TempDir dir("vandro-fuzz-lock");
    return dir;
}

std::string lockDirectory() { return root().path() + "/lock"; }
std::string victimPath() { return root().path() + "/victim"; }

std::string pidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A PID no process has: one past the highest the kernel hands out.
pid_t goneProcess() {
    FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r");
    long max = 4194304;
    if (f) {
        if (std::fscanf(f, "%ld", &max) != 1) max = 4194304;
        std::fclose(f);
    }
    return static_cast<pid_t>(max + 1);
}

bool processAlive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Nothing in the lock directory but `allowed` (empty: nothing at all).
void checkOnly(const std::string& allowed) {
    DIR* dir = opendir(lockDirectory().c_str());
    if (!dir) std::abort();
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != allowed) std::abort();
    }
    closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::removeHostTree(lockDirectory());
    fuzz::removeHostTree(victimPath());
    mkdir(lockDirectory().c_str(), 0755);
    const uint8_t mode = in.byte();
    // A device name of the input's, without NUL; empty stands for a plain one.
    std::string device = in.counted();
    device.erase(std::remove(device.begin(), device.end(), '\0'), device.end());
    if (device.empty()) device = "ttyFUZZ0";
    const std::string lockName = LockFile::fileName(device);
    if (lockName.find('/') != std::string::npos) std::abort();
    const std::string lock = lockDirectory() + "/" + lockName;
    std::string text;
    switch (mode & 7) {
        case 3: text = pidText(getpid()); break;
        case 4: text = pidText(goneProcess()); break;
        case 5: text = pidText(1); break;
        default: text = in.rest();
    }
    std::optional<std::string> victim;
    if ((mode & 7) == 6) {
        fuzz::writeHostFile(victimPath(), text);
        victim = text;
        if (symlink(victimPath().c_str(), lock.c_str()) != 0) return 0;
    } else if ((mode & 7) == 7) {
        mkdir(lock.c_str(), 0755);
    } else {
        fuzz::writeHostFile(lock, text);
    }
    const std::optional<std::string> before = fuzz::readHostFile(lock);
    bool refused = false;
    if (auto taken = LockFile::take(device, lockDirectory())) {
        if (!taken->path().empty()) {
            if (taken->path() != lock || fuzz::readHostFile(lock) != pidText(getpid())) std::abort();
            checkOnly(lockName);
        }
    } else {
        // Refused only for a live holder named in the file, whose lock stands.
        refused = true;
        const std::string& message = taken.error();
        const size_t at = message.rfind(' ');
        const long holder = std::strtol(message.c_str() + at + 1, nullptr, 10);
        if (holder == getpid() || !processAlive(holder)) std::abort();
        if (!before || before->find(std::to_string(holder)) == std::string::npos || fuzz::readHostFile(lock) != before)
            std::abort();
    }
    // Our lock is gone again with the port, and no temporary file of ours is left; a
    // live holder's lock, or a directory in the way, stays.
    checkOnly(refused || (mode & 7) == 7 ? lockName : std::string());
    if (victim && fuzz::readHostFile(victimPath()) != victim) std::abort();
    return 0;
}
