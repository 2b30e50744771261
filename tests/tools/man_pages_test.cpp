// The manual pages: they render without a warning, and every option and command the
// two programs accept is in them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "command/platform_options.h"
#include "run_tool.h"

namespace vandro::tooltest {
namespace {

const char* const kPages[] = {"vandro.1", "vandro-patch.1"};

// The page's source with roff's escaped minus signs turned into plain hyphens, so
// that "\-\-modem\-book" reads as the option a user types.
std::string pageWords(const std::string& page) {
    std::string text = readFile(docsDirectory() + "/" + page);
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) text.erase(at, 1);
    return text;
}

// The words of a usage text that are options: "-x", "--word" or "--" alone.
std::set<std::string> optionsIn(std::string text) {
    for (char& c : text)
        if (std::string_view("[]|=(),:").find(c) != std::string_view::npos) c = ' ';
    std::set<std::string> found;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        if (w.size() < 2 || w[0] != '-') continue;
        if (w.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos) found.insert(w);
    }
    return found;
}

// The command word of each "vandro-patch COMMAND ..." usage line.
std::vector<std::string> commandsIn(const std::string& usage) {
    std::vector<std::string> commands;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, command;
        words >> first;
        if (first == "usage:") words >> first;
        if (first != "vandro-patch" || !(words >> command)) continue;
        if (command[0] >= 'a' && command[0] <= 'z') commands.push_back(command);
    }
    return commands;
}

TEST(ManPages, RenderWithoutWarnings) {
    for (const char* page : kPages) {
        const std::string path = docsDirectory() + "/" + page;
        const RunResult groff = runProgram({"groff", "-ww", "-man", "-Tutf8", path});
        EXPECT_EQ(groff.status, 0) << page << ": " << groff.err;
        EXPECT_EQ(groff.err, "") << page;
        EXPECT_GT(groff.out.size(), 2000u) << page;
        const RunResult man = runProgram({"man", "--warnings", "-l", path}, [] { ::setenv("MANWIDTH", "80", 1); });
        EXPECT_EQ(man.status, 0) << page << ": " << man.err;
        EXPECT_EQ(man.err, "") << page;
    }
}

TEST(ManPages, NameEveryOptionOfVandro) {
    const std::string page = pageWords("vandro.1");
    std::set<std::string> options = optionsIn(usageText());
    ASSERT_GE(options.size(), 7u);
    // Accepted as well as shown in the usage text.
    PlatformOptions parsed;
    ASSERT_EQ(parsePlatformOptions({"-h"}, parsed), std::nullopt);
    ASSERT_TRUE(parsed.help);
    options.insert("-h");
    for (const std::string& o : options) EXPECT_NE(page.find(o), std::string::npos) << o;
    for (const char* section :
         {"DRIVES AND USER AREAS", "LINES", "The modem book", "PATCH IMAGE", "COMMANDS", "TERMINAL MODE", "EXAMPLES"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
}

TEST(ManPages, NameEveryOptionAndCommandOfVandroPatch) {
    const std::string page = pageWords("vandro-patch.1");
    const RunResult help = runProgram({patchBinary(), "--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> options = optionsIn(help.out);
    for (const char* o : {"--help", "-h", "--version", "--force", "-f"}) EXPECT_TRUE(options.count(o)) << o;
    for (const std::string& o : options) EXPECT_NE(page.find(o), std::string::npos) << o;
    const std::vector<std::string> commands = commandsIn(help.out);
    for (const std::string& c : commands) EXPECT_NE(page.find(".B " + c + "\n"), std::string::npos) << c;
    EXPECT_EQ(commands.size(), 7u);
}

}  // namespace
}  // namespace vandro::tooltest
