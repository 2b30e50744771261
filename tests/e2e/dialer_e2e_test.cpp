// Dialling out through the built-in modem to servers on 127.0.0.1, as a new user
// would: a modem book, CAL, the result, terminal mode, redial, a dial list, and an
// XMODEM receive over a raw and over a telnet connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/harness.h"
#include "e2e/loopback.h"

namespace vandro::e2e {
namespace {

// The shipped library's first two entries, as CAL shows them.
const std::string kEntryA = "A=Harbor Light RBBS.1-555-555-0100";
const std::string kEntryB = "B=Maple Ridge CBBS........555-0101";
const std::string kPrompt = "A>>COMMAND: ";
const std::string kRedialQuestion = "\r\n  Redial?  Yes, No, Continuous, Quiet continuous: \x07";

// A listening TCP socket on 127.0.0.1 (port chosen by the kernel unless given).
class TcpListener {
public:
    explicit TcpListener(uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~TcpListener() {
        if (fd_ >= 0) ::close(fd_);
        if (conn_ >= 0) ::close(conn_);
    }
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }

    // The first connection, or -1 when none comes in time. The listener keeps it.
    int accept(Millis limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
        conn_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_;
    }
    void send(const std::string& bytes) const { (void)!::write(conn_, bytes.data(), bytes.size()); }
    // The far end hangs up.
    void closeConnection() {
        ::close(conn_);
        conn_ = -1;
    }
    // What arrives until `text` has come or the time is up.
    std::string readUntil(const std::string& text, Millis limit) const {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[512];
            const ssize_t n = ::read(conn_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
};

std::string bookLine(const std::string& number, uint16_t port, const std::string& kind = "raw",
                     const std::string& host = "127.0.0.1") {
    return number + " " + host + ":" + std::to_string(port) + " " + kind + "\n";
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The book names the system by its address, or by a name the hosts file gives.
TEST(DialerE2e, CalReachesATcpServerAndTerminalModeCarriesTextBothWays) {
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TempDir dir;
        TcpListener server;
        ASSERT_TRUE(server.ok());
        dir.write("modem.book", "# the test's systems\n" + bookLine("1-555-555-0100", server.port(), "raw", host));
        Vandro v({"--modem-book", dir.file("modem.book")}, dir.path());
        ASSERT_TRUE(v.expect(kPrompt));
        v.type("CAL A\r");
        ASSERT_TRUE(v.expect("ATDP " + kEntryA + " - try #1 "));
        ASSERT_GE(server.accept(20s), 0);
        ASSERT_TRUE(v.expect(kConnected + kTerminalNow, 20s)) << v.screen();
        // The modem's own "CONNECT 1200" line was read by the dialer and flushed.
        server.send("Welcome to the far side\r\n");
        ASSERT_TRUE(v.expect("Welcome to the far side\r\n"));
        v.type("hello there\r");
        EXPECT_NE(server.readUntil("there\r", 10s).find("hello there\r"), std::string::npos);
        v.type("\x05");
        ASSERT_TRUE(v.expect(kPrompt));
        v.type("DOS\r");
        EXPECT_EQ(v.waitExit(), 0);
    }
}

// The built-in modem says on a line of its own why a listed system did not answer,
// before the dialer's word for its result.
TEST(DialerE2e, RefusedAndUnknownNumbersAskToRedial) {
    const uint16_t port = freePort();
    const std::string refused = "\r\n<< 127.0.0.1:" + std::to_string(port) + ": connection refused >>\r\n";
    struct Case {
        const char* typed;
        std::string outcome;
    } cases[] = {
        {"CAL A\r", refused + "\r\n\nBusy."},    // listed, but the port refuses
        {"CAL 555-0199\r", "\r\n\nNo answer."},  // not in the book
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("modem.book", bookLine("1-555-555-0100", port));
        Vandro v({"--modem-book", dir.file("modem.book")}, dir.path());
        ASSERT_TRUE(v.expect(kPrompt));
        v.type(c.typed);
        ASSERT_TRUE(v.expect(" - try #1 " + c.outcome + kRedialQuestion, 20s)) << v.screen();
        v.type("N");
        ASSERT_TRUE(v.expect("N\r\n\r\n" + kPrompt)) << c.typed;
        v.type("DOS\r");
        EXPECT_EQ(v.waitExit(), 0);
    }
}

TEST(DialerE2e, ContinuousRedialCountsAttemptsUntilTheSystemAnswers) {
    TempDir dir;
    const uint16_t port = freePort();
    dir.write("modem.book", bookLine("1-555-555-0100", port));
    Vandro v({"--modem-book", dir.file("modem.book")}, dir.path());
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("CAL A\r");
    ASSERT_TRUE(v.expect("Busy." + kRedialQuestion, 20s)) << v.screen();
    v.type("C");
    ASSERT_TRUE(v.expect("\rATDP " + kEntryA + " - try #2 ", 20s)) << v.screen();
    ASSERT_TRUE(v.expect("\rATDP " + kEntryA + " - try #3 ", 20s)) << v.screen();
    // Now the system comes up: a later attempt gets through, and the bell rings.
    TcpListener server(port);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(v.expect(kConnected, 30s)) << v.screen();
    ASSERT_GE(server.accept(5s), 0);
    ASSERT_TRUE(v.expect("\x07", 5s));
    v.type("x");
    ASSERT_TRUE(v.expect(kTerminalNow));
    const std::string screen = v.screen();
    EXPECT_EQ(count(screen, "Busy."), 1);
    EXPECT_EQ(count(screen, "Redial?"), 1);
    // The key that stopped the bell is not sent.
    server.send("ok\r\n");
    EXPECT_EQ(server.readUntil("x", 1s).find('x'), std::string::npos);
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(DialerE2e, CtlXStopsAContinuousRedial) {
    TempDir dir;
    dir.write("modem.book", bookLine("1-555-555-0100", freePort()));
    Vandro v({"--modem-book", dir.file("modem.book")}, dir.path());
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("CAL A\r");
    ASSERT_TRUE(v.expect(kRedialQuestion, 20s));
    v.type("C");
    ASSERT_TRUE(v.expect(" - try #2 ", 20s));
    v.type("\x18");
    ASSERT_TRUE(v.expect("\r\n\r\n" + kPrompt, 20s)) << v.screen();
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(DialerE2e, DialListTriesTheNextKeyAndConnectsToTerminalMode) {
    TempDir dir;
    TcpListener server;
    ASSERT_TRUE(server.ok());
    const uint16_t refused = freePort();
    dir.write("modem.book", bookLine("1-555-555-0100", refused) + bookLine("555-0101", server.port()));
    Vandro v({"--modem-book", dir.file("modem.book")}, dir.path());
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("CAL A/B\r");
    const std::string why = "\r\n<< 127.0.0.1:" + std::to_string(refused) + ": connection refused >>\r\n";
    ASSERT_TRUE(v.expect("ATDP " + kEntryA + " - try #1 " + why + "\rATDP " + kEntryB + " - try #2 ", 30s))
        << v.screen();
    ASSERT_GE(server.accept(20s), 0);
    ASSERT_TRUE(v.expect(kConnected + kTerminalNow, 20s)) << v.screen();
    EXPECT_EQ(v.screen().find("Redial?"), std::string::npos);
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

// sx's output for the telnet side: every 0xFF doubled.
std::string doubleIac(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        out.push_back(c);
        if (static_cast<uint8_t>(c) == 0xFF) out.push_back(c);
    }
    return out;
}

// The client's bytes for sx: IAC IAC becomes 0xFF, negotiation and sub-negotiation
// are dropped. The state lives across chunks.
struct TelnetInput {
    enum class S { data, iac, option, sub, subIac } s = S::data;
    std::string operator()(const std::string& bytes) {
        std::string out;
        for (char ch : bytes) {
            const uint8_t c = static_cast<uint8_t>(ch);
            switch (s) {
                case S::data:
                    if (c == 0xFF)
                        s = S::iac;
                    else
                        out.push_back(ch);
                    break;
                case S::iac:
                    if (c == 0xFF) {
                        out.push_back(ch);
                        s = S::data;
                    } else if (c >= 251 && c <= 254) {
                        s = S::option;  // WILL WONT DO DONT and their option byte
                    } else if (c == 250) {
                        s = S::sub;
                    } else {
                        s = S::data;
                    }
                    break;
                case S::option: s = S::data; break;
                case S::sub:
                    if (c == 0xFF) s = S::subIac;
                    break;
                case S::subIac: s = c == 240 ? S::data : S::sub; break;
            }
        }
        return out;
    }
};

// A file that tests both the transparency and the escape guard of the modem: runs of
// 0xFF (the telnet escape) and a "+++" inside the data.
std::string transferData() { return randomBytes(5000, 6) + std::string(300, '\xFF') + "+++" + randomBytes(700, 7); }

// Dials A, leaves terminal mode, receives FILE.BIN and checks it byte for byte.
void receiveFileOverTheLine(Vandro& v, const TempDir& dir, const std::string& data) {
    ASSERT_TRUE(v.expect(kConnected + kTerminalNow, 20s)) << v.screen();
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("R FILE.BIN\r");
    ASSERT_TRUE(v.expect("[Transfer completed]", 90s)) << v.screen();
    const std::optional<std::string> received = dir.read("FILE.BIN");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size(), paddedToRecords(data).size());
    EXPECT_TRUE(*received == paddedToRecords(data));
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("DOS\r");
    EXPECT_EQ(v.waitExit(), 0);
}

TEST(DialerE2e, XmodemReceiveFromSxServedOverRawTcp) {
    if (!commandExists("sx") || !commandExists("socat")) GTEST_SKIP() << "needs sx (lrzsz) and socat";
    TempDir dir;
    const std::string data = transferData();
    dir.write("send.bin", data);
    const uint16_t port = freePort();
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    const std::string exec = "EXEC:sx -X " + dir.file("send.bin");
    struct Socat {
        pid_t pid = fork();
        ~Socat() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } socat;
    if (socat.pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);  // sx's progress display
        execlp("socat", "socat", listen.c_str(), exec.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200 && !listeningOn(port); ++i) usleep(25000);
    ASSERT_TRUE(listeningOn(port));
    dir.write("modem.book", bookLine("1-555-555-0100", port));
    Vandro v({"--modem-book", dir.file("modem.book")}, dir.path());
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("CAL A\r");
    receiveFileOverTheLine(v, dir, data);
}

TEST(DialerE2e, XmodemReceiveOverATelnetEntry) {
    if (!commandExists("sx")) GTEST_SKIP() << "needs sx (lrzsz)";
    TempDir dir;
    const std::string data = transferData();
    dir.write("send.bin", data);
    TcpListener server;
    ASSERT_TRUE(server.ok());
    dir.write("modem.book", bookLine("1-555-555-0100", server.port(), "telnet"));
    Vandro v({"--modem-book", dir.file("modem.book")}, dir.path());
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("CAL A\r");
    const int conn = server.accept(20s);
    ASSERT_GE(conn, 0);
    // The server's side of the negotiation: binary and suppress-go-ahead both ways.
    server.send(std::string("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x03", 12));
    Peer sx({"sx", "-X", dir.file("send.bin")}, conn, dir.path(), doubleIac, TelnetInput{});
    receiveFileOverTheLine(v, dir, data);
}

// A call that is up: CAL asks before it dials into it, and a receive over it ends at
// once when the far end hangs up, instead of after its nine time-outs.
TEST(DialerE2e, ACallThatIsUpIsAskedAboutAndItsDropEndsATransfer) {
    TempDir dir;
    TcpListener server;
    ASSERT_TRUE(server.ok());
    dir.write("modem.book", bookLine("1-555-555-0100", server.port()));
    Vandro v({"--modem-book", dir.file("modem.book")}, dir.path());
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("CAL A\r");
    ASSERT_GE(server.accept(20s), 0);
    ASSERT_TRUE(v.expect(kConnected + kTerminalNow, 20s)) << v.screen();
    v.type("\x05");
    ASSERT_TRUE(v.expect(kPrompt));
    v.type("CAL A\r");
    ASSERT_TRUE(v.expect("A call is up - hang up first?  (Y/N): ")) << v.screen();
    v.type("N");
    ASSERT_TRUE(v.expect(kPrompt)) << v.screen();
    EXPECT_EQ(server.readUntil("ATD", 500ms).find("ATD"), std::string::npos);
    v.type("R FILE.BIN\r");
    ASSERT_TRUE(v.expect("Waiting.....")) << v.screen();
    server.closeConnection();
    EXPECT_TRUE(v.expect("++ RECEIVED FILE CANCELLED ++", 15s)) << v.screen();
    EXPECT_EQ(v.screen().find("++ Timeout 2"), std::string::npos) << v.screen();
    EXPECT_FALSE(dir.read("FILE.BIN").has_value());
}

}  // namespace
}  // namespace vandro::e2e
