// A Bdos with drive A on a fresh temporary directory, FCBs made from "NAME.TYP"
// texts, and small helpers for host files.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "files/bdos.h"
#include "sim/temp_dir.h"

namespace vandro::bdos_test {

namespace fs = std::filesystem;
using test::TempDir;

using Fcb = std::array<uint8_t, 36>;
inline constexpr uint8_t kCtrlZ = 0x1A;
inline constexpr int kRecord = 128;

// The 11 name and type bytes, blank padded, taken as they are ("FOO.TXT", "A?.*"
// is not expanded). Bytes at 16 onward stay zero.
inline Fcb fcbFor(std::string_view text, uint8_t drive = 0) {
    Fcb fcb{};
    fcb[0] = drive;
    for (int i = 1; i <= 11; ++i) fcb[i] = ' ';
    const size_t dot = text.find('.');
    const std::string_view name = text.substr(0, dot);
    const std::string_view type = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    for (size_t i = 0; i < name.size() && i < 8; ++i) fcb[1 + i] = static_cast<uint8_t>(name[i]);
    for (size_t i = 0; i < type.size() && i < 3; ++i) fcb[9 + i] = static_cast<uint8_t>(type[i]);
    return fcb;
}

// A rename FCB: old name at 1, new name at 17.
inline Fcb renameFcb(std::string_view from, std::string_view to) {
    Fcb fcb = fcbFor(from);
    const Fcb second = fcbFor(to);
    std::copy(second.begin(), second.begin() + 16, fcb.begin() + 16);
    return fcb;
}

inline void writeHostFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline mode_t modeOf(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline uint32_t randomRecord(const Fcb& fcb) { return fcb[33] | fcb[34] << 8 | fcb[35] << 16; }

class BdosTest : public ::testing::Test {
protected:
    void SetUp() override {
        bdos.mapDrive(0, drive.path());
        bdos.setDta(dta.data());
    }

    // "NAME.TYP" of the entry search first/next left at the DTA (blanks dropped).
    std::string entryName() const {
        std::string name;
        for (int i = 1; i <= 8; ++i)
            if ((dta[i] & 0x7F) != ' ') name += static_cast<char>(dta[i] & 0x7F);
        std::string type;
        for (int i = 9; i <= 11; ++i)
            if ((dta[i] & 0x7F) != ' ') type += static_cast<char>(dta[i] & 0x7F);
        return type.empty() ? name : name + "." + type;
    }

    std::vector<std::string> search(std::string_view pattern, uint8_t drive = 0) {
        std::vector<std::string> names;
        Fcb fcb = fcbFor(pattern, drive);
        for (uint8_t r = bdos.searchFirst(fcb.data()); r != 0xFF; r = bdos.searchNext()) {
            EXPECT_EQ(r, 0);
            names.push_back(entryName());
        }
        return names;
    }

    TempDir drive;
    Bdos bdos;
    std::array<uint8_t, kRecord> dta{};
};

}  // namespace vandro::bdos_test
