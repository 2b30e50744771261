// Host file names as a drive shows them: a directory of files with names the input
// chooses (any bytes but '/' and NUL, of any length and case), beside a directory and
// a symlink out of the drive, read through the disk functions. A name that fits 8.3
// in the CP/M set shows once (host spellings of one name as one entry), upper case,
// and leads back to a host file of that name (the upper-case spelling first);
// nothing else shows, and no symlink is followed. A delete takes the one host file
// its name opens (another spelling then shows in its place), a rename or a make only
// the file it names, and a new name lands as its upper-case host name inside the
// drive.
//
// Input: a count, the names (each counted; its first byte: bit 0 a directory, bit 1 a
// symlink out of the drive), then the entry to delete, a rename and a make (the
// eleven FCB name bytes each).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/bdos.h"
#include "files/bdos_names.h"
#include "fuzz_input.h"
#include "sim/temp_dir.h"

namespace {

using namespace vandro;
using Fcb = std::array<uint8_t, 36>;
constexpr uint8_t kFailed = 0xFF;

const test::TempDir& root() {
    static const test::TempDir dir("vandro-fuzz-names");
    return dir;
}
std::string drive() { return root().path() + "/drive"; }
std::string outside() { return root().path() + "/outside"; }

// A new file only: a name given twice keeps what it was made as first.
void makeHostFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

// Every entry of the drive's directory: host name to its bytes (a directory or a
// symlink as a marker of its own).
std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    DIR* dir = opendir(drive().c_str());
    if (!dir) std::abort();
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const std::string path = drive() + "/" + name;
        if (lstat(path.c_str(), &st) != 0) std::abort();
        if (S_ISDIR(st.st_mode))
            out[name] = "<dir>";
        else if (S_ISLNK(st.st_mode))
            out[name] = "<link>";
        else
            out[name] = fuzz::readHostFile(path).value_or("<unreadable>");
    }
    closedir(dir);
    return out;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

Fcb fcbOf(const bdos::CpmName& name) {
    Fcb fcb{};
    std::copy(name.begin(), name.end(), fcb.begin() + 1);
    return fcb;
}

// The regular host files that show under `name`.
std::vector<std::string> filesNamed(const std::map<std::string, std::string>& files, const bdos::CpmName& name) {
    std::vector<std::string> out;
    for (const auto& [host, bytes] : files) {
        if (bytes == "<dir>" || bytes == "<link>") continue;
        if (bdos::cpmNameOfHost(host) == name) out.push_back(host);
    }
    return out;
}

// The names as the search shows them.
std::vector<bdos::CpmName> listing(Bdos& disk, uint8_t* dta) {
    std::vector<bdos::CpmName> out;
    Fcb pattern{};
    std::fill(pattern.begin() + 1, pattern.begin() + 12, '?');
    for (uint8_t r = disk.searchFirst(pattern.data()); r != kFailed; r = disk.searchNext()) {
        const uint8_t* entry = dta + 32 * (r & 3);
        uint8_t bytes[11];
        for (int i = 0; i < 11; ++i) bytes[i] = entry[1 + i] & 0x7F;
        const auto name = bdos::nameFromFcb(bytes, bdos::Wildcards::refused);
        if (!name || !std::equal(name->begin(), name->end(), bytes)) std::abort();  // not a plain name
        out.push_back(*name);
    }
    return out;
}

// VANDRO_FUZZ_SHOW=1: the drive's entries before and after a step.
void show(const char* step, const std::map<std::string, std::string>& before,
          const std::map<std::string, std::string>& after) {
    if (!std::getenv("VANDRO_FUZZ_SHOW")) return;
    std::fprintf(stderr, "--- %s\n", step);
    for (const auto* files : {&before, &after}) {
        for (const auto& [name, bytes] : *files) std::fprintf(stderr, "  [%s] %s\n", name.c_str(), bytes.c_str());
        std::fprintf(stderr, "  --\n");
    }
}

// Only `host` (and, under `added`, one new file) may differ from `before`.
void checkOnlyChanged(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                      const std::string& host, const std::string& added = "") {
    for (const auto& [name, bytes] : before)
        if (name != host && name != added && (!after.count(name) || after.at(name) != bytes)) std::abort();
    for (const auto& [name, bytes] : after)
        if (!before.count(name) && name != added) std::abort();
}

std::array<uint8_t, 11> elevenBytes(fuzz::Input& in) {
    std::array<uint8_t, 11> bytes{};
    for (uint8_t& b : bytes) b = in.byte(' ');
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::removeHostTree(drive());
    mkdir(drive().c_str(), 0755);
    fuzz::writeHostFile(outside(), "outside the drive");
    const int count = 1 + in.byte() % 8;
    for (int i = 0; i < count; ++i) {
        const uint8_t kind = in.byte();
        std::string name = in.bytes(in.byte() % 20);
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }), name.end());
        if (name.empty() || name == "." || name == "..") continue;
        const std::string path = drive() + "/" + name;
        if (kind & 1)
            mkdir(path.c_str(), 0755);
        else if (kind & 2)
            (void)symlink(outside().c_str(), path.c_str());
        else
            makeHostFile(path, "file " + std::to_string(i) + " " + name);
    }
    const auto files = snapshot();

    // Each host name's own mapping: what shows leads back to that name.
    for (const auto& [host, bytes] : files) {
        const auto name = bdos::cpmNameOfHost(host);
        if (!name) continue;
        if (bdos::hostNameOf(*name) != upper(host)) std::abort();
        if (bdos::nameFromFcb(name->data(), bdos::Wildcards::refused) != name) std::abort();
    }

    Bdos disk;
    disk.mapDrive(0, drive());
    std::array<uint8_t, 128> dta{};
    disk.setDta(dta.data());
    const auto shown = listing(disk, dta.data());
    // Host spellings of one name show as one entry.
    std::set<bdos::CpmName> visible;
    for (const auto& [host, bytes] : files)
        if (bytes != "<dir>" && bytes != "<link>")
            if (const auto name = bdos::cpmNameOfHost(host)) visible.insert(*name);
    if (std::set<bdos::CpmName>(shown.begin(), shown.end()) != visible || shown.size() != visible.size()) std::abort();

    // Each name opens a file of that name, the upper-case spelling first.
    std::map<bdos::CpmName, std::string> opened;
    for (const auto& name : shown) {
        const auto twins = filesNamed(files, name);
        if (twins.empty()) std::abort();
        Fcb fcb = fcbOf(name);
        if (disk.openFile(fcb.data()) == kFailed) std::abort();
        dta.fill(0);
        const uint8_t read = disk.readSequential(fcb.data());
        disk.closeFile(fcb.data());
        std::string host;
        for (const auto& twin : twins) {
            const std::string& bytes = files.at(twin);
            if (read == 0 && std::memcmp(dta.data(), bytes.data(), bytes.size()) == 0) host = twin;
        }
        if (host.empty()) std::abort();
        const auto upperTwin = std::find(twins.begin(), twins.end(), bdos::hostNameOf(name));
        if (upperTwin != twins.end() && host != *upperTwin) std::abort();
        opened[name] = host;
    }
    if (std::memcmp(fuzz::readHostFile(outside())->data(), "outside the drive", 17) != 0) std::abort();

    // A delete takes the file its name opens and no other: a second host spelling of
    // the name stays, and the listing shows the name for it.
    if (!shown.empty()) {
        const auto& name = shown[in.byte() % shown.size()];
        const auto before = snapshot();
        Fcb fcb = fcbOf(name);
        if (disk.deleteFile(fcb.data()) == kFailed) std::abort();
        auto after = snapshot();
        show("delete", before, after);
        const std::string& host = opened.at(name);
        if (after.count(host)) std::abort();
        after[host] = before.at(host);
        if (after != before) std::abort();
        after.erase(host);
        const auto left = listing(disk, dta.data());
        const bool stillShown = std::find(left.begin(), left.end(), name) != left.end();
        if (stillShown != !filesNamed(after, name).empty()) std::abort();
    }

    // A rename to any name: refused, or the one file now under the new upper-case name.
    const auto renamed = elevenBytes(in);
    const auto current = listing(disk, dta.data());
    if (!current.empty()) {
        const auto& name = current[in.byte() % current.size()];
        const auto host = filesNamed(snapshot(), name);
        const auto before = snapshot();
        Fcb fcb = fcbOf(name);
        std::copy(renamed.begin(), renamed.end(), fcb.begin() + 17);
        const uint8_t result = disk.renameFile(fcb.data());
        const auto after = snapshot();
        show("rename", before, after);
        const auto to = bdos::nameFromFcb(renamed.data(), bdos::Wildcards::refused);
        if (result == kFailed) {
            if (after != before) std::abort();
        } else if (!to) {
            std::abort();  // a rename to a name that is no plain name
        } else {
            // Never over a file that was there: a name taken is refused. A file
            // renamed to its own name stays, or takes its upper-case spelling.
            const std::string target = bdos::hostNameOf(*to);
            if (!after.count(target) || (before.count(target) && !(*to == name && after == before))) std::abort();
            size_t gone = 0;
            for (const auto& h : host)
                if (!after.count(h)) ++gone, checkOnlyChanged(before, after, h, target);
            if (gone != (after == before ? 0 : 1)) std::abort();
        }
    }

    // A make of any name: refused, or a file under its upper-case name, empty.
    const auto made = elevenBytes(in);
    {
        const auto before = snapshot();
        Fcb fcb{};
        std::copy(made.begin(), made.end(), fcb.begin() + 1);
        const uint8_t result = disk.makeFile(fcb.data());
        disk.closeFile(fcb.data());
        const auto after = snapshot();
        show("make", before, after);
        if (result == kFailed) {
            if (after != before) std::abort();
        } else {
            const auto name = bdos::nameFromFcb(made.data(), bdos::Wildcards::refused);
            if (!name) std::abort();  // made under a name that is no plain name
            // The file of that name emptied (the one the name opens), or a new one
            // under the upper-case name.
            std::string emptied = bdos::hostNameOf(*name);
            for (const auto& twin : filesNamed(before, *name))
                if (after.count(twin) && after.at(twin).empty() && !before.at(twin).empty()) emptied = twin;
            if (!after.count(emptied) || !after.at(emptied).empty()) std::abort();
            checkOnlyChanged(before, after, emptied, bdos::hostNameOf(*name));
        }
    }
    return 0;
}
