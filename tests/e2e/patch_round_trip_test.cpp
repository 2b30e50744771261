// An image made and edited with vandro-patch, then run with vandro --patch: the
// changed sign-on, prompt behaviour, phone library, function keys, log-on text and
// local-command key all show in the running program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace vandro::e2e {
namespace {

const std::string kPrompt = "A>>COMMAND: ";

// Runs vandro-patch with `args`; its exit status.
int runPatch(const std::vector<std::string>& args) {
    std::vector<std::string> all{patchBinary()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The image every test here runs with, made the way an installer makes it.
std::string patchedImage(const TempDir& dir) {
    std::string image = dir.file("site.img");
    const std::vector<std::vector<std::string>> edits = {
        {"new", image},
        // clockSpeed 1 keeps the paced sends (log-on text, function keys) short.
        {"set", image, "signOnText", "Harbour office, line 2\\r\\n", "smartModem", "off", "setBaudAllowed", "off",
         "functionKeyIntercept", "~", "disconnectKey", "CTL-K", "clockSpeed", "1"},
        {"set", image, "logonMessage", "JANE;DOE;A-LONGER-PASSWORD\\r"},
        {"phone", image, "B", "Example BBS", "555-0123"},
        {"fkey", image, "6", "G\\r"},
    };
    for (const auto& e : edits) EXPECT_EQ(runPatch(e), 0) << e[0] << " " << (e.size() > 2 ? e[2] : "");
    return image;
}

TEST(PatchRoundTrip, TheRunningProgramShowsWhatWasPatched) {
    TempDir dir;
    const std::string image = patchedImage(dir);
    LinePty line;
    Vandro v({"--line", line.slaveName(), "--nolock", "--patch", image}, dir.path());
    ASSERT_TRUE(v.expect("VANDRO - (type M for Menu)\r\nHarbour office, line 2\r\n")) << v.screen();
    ASSERT_TRUE(v.expect(kPrompt));

    // With neither modem flag on, NUM lists the library, holding the new entry.
    v.type("NUM\r");
    ASSERT_TRUE(v.expect("Library of Phone Numbers of Remote Systems")) << v.screen();
    ASSERT_TRUE(v.expect("Example BBS.............555-0123   ")) << v.screen();
    ASSERT_TRUE(v.expect(kPrompt));

    // The new intercept character shows the function-key table; the old one is just
    // an invalid command now.
    v.type("~\r");
    ASSERT_TRUE(v.expect("SPECIAL FUNCTION KEY TABLE\r\n\n~ current function key intercept character")) << v.screen();
    ASSERT_TRUE(v.expect("6 G<CR>\r\n")) << v.screen();
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("^\r");
    ASSERT_TRUE(v.expect("++ Invalid command ++\r\n\x07")) << v.screen();
    ASSERT_TRUE(v.expect(kPrompt));

    // In terminal mode the function key and the log-on key send the patched texts.
    line.readFor(300ms);
    v.type("T\r");
    v.type("~6");
    EXPECT_NE(line.readUntil("G\r", 10s).find("G\r"), std::string::npos);
    v.type("\x0F");  // logonKey, CTL-O
    EXPECT_NE(line.readUntil("PASSWORD\r", 10s).find("JANE;DOE;A-LONGER-PASSWORD\r"), std::string::npos);
    // CTL-K is the disconnect key now.
    v.type("\x0B");
    ASSERT_TRUE(v.expect("<< DISCONNECTED >>")) << v.screen();
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

// A listening socket on 127.0.0.1 that only has to see a connection arrive.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 1) == 0)
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (conn_ >= 0) ::close(conn_);
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    bool accepted(Millis limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        conn_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
};

TEST(PatchRoundTrip, APatchedLibraryEntryIsDialledByItsKey) {
    TempDir dir;
    const std::string image = dir.file("dial.img");
    ASSERT_EQ(runPatch({"new", image}), 0);
    ASSERT_EQ(runPatch({"phone", image, "B", "Example BBS", "555-0123"}), 0);
    Listener server;
    dir.write("bbs.book", "5550123 127.0.0.1:" + std::to_string(server.port()) + " raw\n");
    Vandro v({"--patch", image, "--modem-book", dir.file("bbs.book")}, dir.path());
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("CAL B\r");
    ASSERT_TRUE(v.expect("ATDP B=Example BBS.............555-0123 - try #1 ")) << v.screen();
    EXPECT_TRUE(server.accepted(20s));
    ASSERT_TRUE(v.expect("CONNECTED", 20s)) << v.screen();
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

}  // namespace
}  // namespace vandro::e2e
