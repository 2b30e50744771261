// The shipped patch image and the checks made on an image file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <cstdlib>

#include "config/config_block.h"

namespace vandro {
namespace {

TEST(ShippedImage, FieldsAtTheirOffsets) {
    // A default-constructed block holds the shipped image, which is what the other tests start
    // from before they change a field.
    const ConfigBlock b;
    EXPECT_EQ(b.bytes().size(), 4048u);
    EXPECT_EQ(b.smartModem(), 0xFF);
    EXPECT_EQ(b.clockSpeed(), 40);
    EXPECT_EQ(b.at(0x10F), 0xFF);  // crcMode
    EXPECT_EQ(b.disconnectKey(), 0x0E);
    EXPECT_EQ(b.at(0x128), 0xFA);
    EXPECT_EQ(b.logonPointer(), 0x01FC);
    EXPECT_EQ(b.clearToEndSequence(), "\x1BY");
    EXPECT_EQ(b.clearScreenSequence(), "\x1A");
    EXPECT_EQ(b.signOnText(), "Generic Version (standard BDOS calls) for IBM-PC\r\n");
    // The 50 bytes include the closing CR and LF.
    EXPECT_EQ(b.signOnText().size(), 50u);
    EXPECT_EQ(b.at(0x1FA), 0);
    EXPECT_EQ(b.logonText().size(), 12u);
    EXPECT_EQ(b.dialMacro(0), "xxxxxxx,,,,,,xxxxxxxx,,");
    EXPECT_EQ(b.dialMacro(1), "xxxxxxx,,,,,,xxxxxxxx,,");
    EXPECT_EQ(b.transferBufferRecords(), 32);
    EXPECT_EQ(b.functionKeyIntercept(), '^');
    EXPECT_EQ(b.at(0x0F4A), 0);  // the NUL after the phone library
}

TEST(ShippedImage, PhoneLibraryEntriesFollowTheLayout) {
    const ConfigBlock b;
    // Entries are keyed in this order, so index 0 is "A", 25 is "Z" and 26 is "0". The loop needs
    // kLibraryEntries to be no more than these 36 characters.
    const char* keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int k = 0; k < kLibraryEntries; ++k) {
        const std::string_view e = b.libraryEntry(k);
        EXPECT_EQ(e[0], keys[k]);
        EXPECT_EQ(e[1], '=');
        const size_t dot = e.find('.');
        // Must stop the test on failure, since the position is used below to cut out the name.
        ASSERT_NE(dot, std::string_view::npos);
        // "$" ends a text in CP/M's string output, and validateImage refuses a library that holds
        // one.
        EXPECT_EQ(e.find('$'), std::string_view::npos);
        // Dots fill the space between name and number, so the name ends at the first dot and the
        // number starts after the last.
        const std::string_view number = e.substr(e.find_last_of('.') + 1);
        EXPECT_GE(number.size(), 6u);
        EXPECT_LE(number.size(), 14u);
        // The name never holds a dialling character after a '.'.
        for (char c : e.substr(2, dot - 2)) EXPECT_NE(c, '.');
    }
    EXPECT_EQ(validateImage(b.bytes().data(), b.bytes().size()), std::nullopt);
}

TEST(ValidateImage, RefusesWhatTheProgramCannotRelyOn) {
    // Pairs a change that breaks one field with the name the message must contain. The lambdas
    // capture nothing, which lets them convert to a plain function pointer.
    struct Case {
        const char* field;
        void (*damage)(ConfigBlock&);
    } cases[] = {
        {"PhoneLibrary", [](ConfigBlock& b) { b.at(offset::phoneLibrary + 40) = '$'; }},
        {"signOnText",
         [](ConfigBlock& b) {
             // Filling the whole capacity leaves no room for the end of the text.
             for (int i = 0; i < kSignOnCapacity; ++i) b.at(offset::signOnText + i) = 'x';
         }},
        {"clearToEndSequence",
         [](ConfigBlock& b) {
             for (int i = 0; i < 5; ++i) b.at(offset::clearToEndSequence + i) = 'x';
         }},
        {"transferBufferRecords", [](ConfigBlock& b) { b.set_transferBufferRecords(0); }},
        {"transferBufferRecords", [](ConfigBlock& b) { b.set_transferBufferRecords(129); }},
        {"logonPointer", [](ConfigBlock& b) { b.set_logonPointer(0x2000); }},
        {"logonPointer", [](ConfigBlock& b) { b.set_logonPointer(0x0080); }},
        {"DialMacros",
         [](ConfigBlock& b) {
             for (int i = 0; i < 24; ++i) b.at(offset::dialMacros + i) = ',';
         }},
    };
    for (const Case& c : cases) {
        // Starting from a fresh shipped image means that a single field is wrong, so the message
        // cannot be about an earlier case's damage.
        ConfigBlock b;
        c.damage(b);
        const auto fault = validateImage(b.bytes().data(), b.bytes().size());
        ASSERT_TRUE(fault.has_value()) << c.field;
        EXPECT_NE(fault->find(c.field), std::string::npos) << *fault;
    }
    const ConfigBlock b;
    // One byte less than the 4048 of a full image. The data itself is valid, so the length alone
    // causes the refusal.
    const auto size = validateImage(b.bytes().data(), 4047);
    ASSERT_TRUE(size.has_value());
    EXPECT_NE(size->find("size"), std::string::npos);
}

TEST(LoadImageFile, ReadsAValidFileAndRefusesABrokenOne) {
    // An array rather than a pointer to a literal, because mkstemp writes the chosen name over the
    // X characters.
    char path[] = "/tmp/vandro-image-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ConfigBlock changed;
    // Differs from the shipped 40, so a loader that returned the default block would be noticed.
    changed.set_clockSpeed(1);
    ASSERT_EQ(write(fd, changed.bytes().data(), changed.bytes().size()), 4048);
    close(fd);
    const Result<ConfigBlock> loaded = loadImageFile(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->clockSpeed(), 1);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded again. "short" gives the 5 bytes in the message.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "short";
    const Result<ConfigBlock> refused = loadImageFile(path);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind(std::string(path) + ": image size: 5 bytes", 0), 0u) << refused.error();
    std::remove(path);
}

}  // namespace
}  // namespace vandro
