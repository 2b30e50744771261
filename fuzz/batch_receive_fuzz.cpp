// The batch name exchange on receive (RB), in the simulated world, with files
// already on the drive.
//
// Mode byte even: the line bytes come as timed chunks. Mode byte odd: a scripted
// batch sender offers names the input chooses (any bytes, any length) with stray
// bytes between them, and files the input fills. Whatever arrives, nothing may
// leave the drive's directory, and a file already there may change only when a
// name offered is exactly its own (or, for NAME.BAK, names NAME with another type:
// the backup of a file received over NAME.TYP). Anything else aborts the run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

#include "fuzz_input.h"
#include "sim/xmodem_peer.h"

namespace {

using namespace vandro;
using namespace std::chrono_literals;

const std::map<std::string, std::string> kOnDrive = {{"KEEP.BAK", "old backup\r\n"},
                                                     {"NOTES.BAK", "notes backup\r\n"},
                                                     {"KEEP.TXT", "keep me\r\n"},
                                                     {"DATA.DAT", std::string(300, 'd')},
                                                     {"X", "no type\r\n"}};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The names offered, as the 11 characters of a name and type, blank padded.
bool mayTouch(const std::vector<std::string>& offered, const std::string& file) {
    const std::string own = sim::fcbName(file);
    for (std::string name : offered) {
        name = upper(name);
        name.resize(11, ' ');
        if (name == own) return true;
        if (own.substr(8) == "BAK" && name.compare(0, 8, own, 0, 8) == 0) return true;
    }
    return false;
}

void checkDirectory(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) std::abort();
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (lstat((path + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
    }
    closedir(dir);
}

// Nothing beside the drive's own directory in the world's root.
void checkRoot(const std::string& drive) {
    const std::string root = drive.substr(0, drive.rfind('/'));
    DIR* dir = opendir(root.c_str());
    if (!dir) std::abort();
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "A") std::abort();
    }
    closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::World w;
    for (const auto& [name, bytes] : kOnDrive) w.writeFile('A', name, bytes);
    const uint8_t mode = in.byte();
    w.config().set_backupOnReceive(mode & 2 ? 0 : 1);
    const std::string word = mode & 4 ? "RBQ" : "RB";
    std::vector<std::string> offered;
    if (mode & 1) {
        std::vector<sim::BatchSender::File> files;
        const int count = 1 + in.byte() % 4;
        for (int i = 0; i < count; ++i) {
            std::string name = in.bytes(1 + in.byte() % 14);
            if (name.empty()) name = "A";
            std::string body = in.bytes(in.word() % 1024);
            offered.push_back(name);
            files.push_back({name, body});
        }
        sim::BatchSender sender(w.remote, files);
        const std::string stray = in.counted();
        if (!stray.empty())
            sender.extraBeforeByte = [stray](int file, int index) {
                const uint8_t pick = static_cast<uint8_t>(stray[static_cast<size_t>(file * 11 + index) % stray.size()]);
                return pick < 0x40 ? std::string(1, static_cast<char>(pick)) : std::string();
            };
        fuzz::runBounded(w, {word});
        checkRoot(w.drivePath('A'));
        checkDirectory(w.drivePath('A'));
        for (const auto& [name, bytes] : kOnDrive)
            if (w.readFile('A', name) != bytes && !mayTouch(offered, name)) std::abort();
        return 0;
    }
    fuzz::scheduleChunks(in, w, 100ms);
    fuzz::runBounded(w, {word});
    checkRoot(w.drivePath('A'));
    checkDirectory(w.drivePath('A'));
    return 0;
}
