// The line options of the platform's command line: the values taken, the values
// refused with a message naming the option.
#include "command/platform_options.h"

#include <gtest/gtest.h>

namespace vandro {
namespace {

TEST(PlatformOptions, LineSettingsAndTheirDefaults) {
    PlatformOptions plain;
    ASSERT_EQ(parsePlatformOptions({"R", "X.TXT"}, plain), std::nullopt);
    // Zero stands for "no speed given", which is unambiguous because a typed 0 is refused. Flow
    // control needs a third state beside on and off, hence the optional.
    EXPECT_EQ(plain.speed, 0u);
    EXPECT_EQ(plain.rtsCts, std::nullopt);
    EXPECT_FALSE(plain.direct);

    struct Case {
        std::vector<std::string> args;
        unsigned speed;
        std::optional<bool> rtsCts;
    };
    // Both spellings, "--speed 50" and "--speed=4000000", are covered, along with the two ends of
    // the accepted range. "0115200" is read as decimal in spite of its leading zero.
    const Case cases[] = {
        {{"--speed", "50"}, 50, std::nullopt},
        {{"--speed=4000000"}, 4000000, std::nullopt},
        {{"--speed", "31250", "--flow", "rtscts"}, 31250, true},
        {{"--flow=none", "--speed", "0115200"}, 115200, false},
    };
    for (const Case& c : cases) {
        // Parsing fills the struct passed in, so a new one per case keeps one case's values out of
        // the next.
        PlatformOptions parsed;
        ASSERT_EQ(parsePlatformOptions(c.args, parsed), std::nullopt) << c.args[0];
        EXPECT_EQ(parsed.speed, c.speed) << c.args[0];
        EXPECT_EQ(parsed.rtsCts, c.rtsCts) << c.args[0];
    }

    PlatformOptions direct;
    // After "--" everything is a word. Without that rule the final "--speed" would be an option
    // lacking its value.
    ASSERT_EQ(parsePlatformOptions({"--direct", "--", "--speed"}, direct), std::nullopt);
    EXPECT_TRUE(direct.direct);
    EXPECT_EQ(direct.speed, 0u);
    EXPECT_EQ(direct.words, std::vector<std::string>{"--speed"});
}

TEST(PlatformOptions, BadLineSettingsNameTheOption) {
    // 49 and 4000001 lie one step outside the range, and the twenty nines exceed 64 bits. Signs, a
    // trailing blank, an exponent and a hex prefix are refused too, and flow names must match in
    // case.
    const std::vector<std::string> cases[] = {
        {"--speed"},
        {"--speed", ""},
        {"--speed", "49"},
        {"--speed", "4000001"},
        {"--speed", "0"},
        {"--speed", "-300"},
        {"--speed", "+300"},
        {"--speed", "9600 "},
        {"--speed", "1e5"},
        {"--speed", "0x100"},
        {"--speed=99999999999999999999"},
        {"--flow"},
        {"--flow", "xonxoff"},
        {"--flow=RTSCTS"},
    };
    for (const std::vector<std::string>& args : cases) {
        PlatformOptions parsed;
        const auto fault = parsePlatformOptions(args, parsed);
        // Cuts "--speed=999..." down to "--speed". Without a "=", find gives npos and the whole
        // argument is kept.
        const std::string option = args[0].substr(0, args[0].find('='));
        ASSERT_TRUE(fault.has_value()) << args.back();
        // rfind with position 0 tries the start of the string alone, so the message has to begin
        // with the option.
        EXPECT_EQ(fault->rfind(option, 0), 0u) << *fault;
    }
}

TEST(PlatformOptions, AFirstWordThatIsADeviceIsTheLine) {
    // Stands in for the host's device check. "R" counts as a device here so that a case can show
    // the check is not enough without a "/" in the word.
    const auto device = [](const std::string& path) { return path == "/dev/ttyUSB0" || path == "R"; };
    struct Case {
        std::vector<std::string> args;
        std::string line;
        std::vector<std::string> words;
    };
    // "modem" is the line when none is named. In the last case --line gives that same value and
    // the device word still stays with the program, so what counts is that the option was given,
    // not that its value differs.
    const Case cases[] = {
        {{"/dev/ttyUSB0"}, "/dev/ttyUSB0", {}},
        {{"--speed", "9600", "/dev/ttyUSB0", "R", "X.TXT"}, "/dev/ttyUSB0", {"R", "X.TXT"}},
        // A classic word holds no '/', even where a device of that name is found.
        {{"R", "/dev/ttyUSB0"}, "modem", {"R", "/dev/ttyUSB0"}},
        {{"./notadevice"}, "modem", {"./notadevice"}},
        // --line names the line: the word is the program's.
        {{"--line", "modem", "/dev/ttyUSB0"}, "modem", {"/dev/ttyUSB0"}},
    };
    for (const Case& c : cases) {
        PlatformOptions parsed;
        ASSERT_EQ(parsePlatformOptions(c.args, parsed), std::nullopt);
        takeDeviceWord(parsed, device);
        EXPECT_EQ(parsed.line, c.line) << c.args.back();
        EXPECT_EQ(parsed.words, c.words) << c.args.back();
    }
}

TEST(PlatformOptions, ADriveWithoutItsDirectoryIsNamed) {
    PlatformOptions parsed;
    // Parsing accepts a directory that does not exist; the check is a separate step. "A=/" passes
    // it, so the fault must come from the second drive, whose letter is shown in upper case.
    ASSERT_EQ(parsePlatformOptions({"--drive", "A=/", "--drive", "c=/nonexistent/vandro"}, parsed), std::nullopt);
    const auto fault = checkDriveDirectories(parsed);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(*fault, "--drive C=/nonexistent/vandro: No such file or directory");
    PlatformOptions file;
    // A path that exists but is no directory gets its own message.
    ASSERT_EQ(parsePlatformOptions({"--drive", "B=/dev/null"}, file), std::nullopt);
    EXPECT_EQ(checkDriveDirectories(file), "--drive B=/dev/null: not a directory");
    PlatformOptions fine;
    ASSERT_EQ(parsePlatformOptions({"--drive", "B=/tmp"}, fine), std::nullopt);
    EXPECT_EQ(checkDriveDirectories(fine), std::nullopt);
}

}  // namespace
}  // namespace vandro
