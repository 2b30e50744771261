// The built-in modem dialling out to TCP peers on 127.0.0.1: results and their pace,
// aborts, data both ways, the end of a call, DTR, the +++ escape, backpressure and
// telnet calls. The fake clock moves only when a test moves it; sockets are real.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "soft_modem_fixture.h"
#include "sim/line_look.h"

namespace vandro::softmodem {
namespace {

using namespace std::string_literals;
using State = SoftModem::State;

std::string pattern(size_t size, size_t from = 0) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(((from + i) * 7 + (from + i) / 251) & 0xFF);
    return out;
}

bool descriptorReady(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

class SoftModemDial : public ::testing::Test {
protected:
    void SetUp() override { make("123 127.0.0.1:" + std::to_string(server.port()) + " raw\n"); }

    void make(const std::string& book, Resolver resolver = systemResolver) {
        modem = std::make_unique<SoftModem>(clock, bookOf(book), std::move(resolver));
        type(*modem, "ATE0\r");
        ASSERT_EQ(output(*modem), "ATE0\r\r\nOK\r\n");
    }

    // Dials 123 and waits for the answer; the server has the call.
    void connect(const std::string& dial = "ATDT 123\r") {
        type(*modem, dial);
        ASSERT_TRUE(server.accept());
        ASSERT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");
        ASSERT_EQ(modem->state(), State::online);
    }

    // Services the modem until it has handed over `size` bytes (or gives up).
    std::string collect(size_t size) {
        std::string got;
        for (int i = 0; i < 200 && got.size() < size; ++i) {
            serviceOnce(*modem);
            got += output(*modem);
        }
        return got;
    }

    // Nothing for the program after a few rounds of socket work at this moment.
    void expectSilence() {
        for (int i = 0; i < 3; ++i) serviceOnce(*modem, 5);
        EXPECT_FALSE(test::lookForBytes(*modem));
    }

    void escape() {
        clock.advance(1s);
        type(*modem, "+++");
        clock.advance(1s);
        modem->service();
        ASSERT_EQ(output(*modem), "\r\nOK\r\n");
        ASSERT_EQ(modem->state(), State::onlineCommand);
    }

    FakeClock clock;
    LoopbackPort server{true};
    std::unique_ptr<SoftModem> modem;
};

TEST_F(SoftModemDial, ConnectComesAtARealModemsPace) {
    type(*modem, "ATDT 1-23\r");
    ASSERT_TRUE(server.accept());
    expectSilence();
    EXPECT_FALSE(descriptorReady(modem->pollFd()));  // nothing to do until the answer is due
    EXPECT_EQ(modem->nextTimer(), clock.now() + 1s);
    clock.advance(999ms);
    expectSilence();
    clock.advance(1ms);
    modem->service();
    EXPECT_EQ(output(*modem), "\r\nCONNECT 1200\r\n");
    EXPECT_EQ(modem->state(), State::online);
}

TEST_F(SoftModemDial, CommaPausesComeBeforeTheCall) {
    type(*modem, "ATDT 1,,23\r");
    clock.advance(3900ms);
    expectSilence();
    EXPECT_FALSE(waitReadable(server.fd(), 50));  // no connection attempt yet
    clock.advance(100ms);
    modem->service();
    ASSERT_TRUE(server.accept());
    clock.advance(900ms);
    expectSilence();
    clock.advance(100ms);
    modem->service();
    EXPECT_EQ(output(*modem), "\r\nCONNECT 1200\r\n");
}

TEST_F(SoftModemDial, NumericResultCarriesTheProgramsSpeed) {
    modem->setSpeed(2400);
    type(*modem, "ATV0\r");
    EXPECT_EQ(output(*modem), "0\r");
    type(*modem, "ATDP123\r");
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(awaitOutput(*modem, clock), "10\r");
}

TEST_F(SoftModemDial, DataPassesBothWaysUnchangedUntilTheRemoteCloses) {
    connect();
    const std::string up("hello\xFF\x00+\r\n", 10);
    type(*modem, up);
    EXPECT_EQ(server.receive(up.size()), up);
    const std::string down = pattern(5000);
    server.send(down);
    EXPECT_EQ(collect(down.size()), down);
    EXPECT_FALSE(descriptorReady(modem->pollFd()));  // an idle call sleeps
    EXPECT_EQ(modem->nextTimer(), kForever);

    server.send("bye");
    server.closePeer();
    EXPECT_EQ(collect(17), "bye\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->state(), State::command);
    type(*modem, "AT\r");
    EXPECT_EQ(output(*modem), "\r\nOK\r\n");
}

TEST_F(SoftModemDial, ARefusedConnectionIsBusy) {
    LoopbackPort closed(false);
    make("5 127.0.0.1:" + std::to_string(closed.port()) + "\n");
    type(*modem, "ATD5\r");
    expectSilence();
    clock.advance(999ms);
    expectSilence();
    clock.advance(1ms);
    EXPECT_EQ(awaitOutput(*modem, clock), "\r\nBUSY\r\n");
    EXPECT_EQ(modem->state(), State::command);
}

TEST_F(SoftModemDial, AnUnknownNumberIsNoCarrierAfterASecond) {
    type(*modem, "ATDT 555-0199\r");
    expectSilence();
    clock.advance(999ms);
    EXPECT_FALSE(test::lookForBytes(*modem));
    clock.advance(1ms);
    EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->nextTimer(), kForever);
}

TEST_F(SoftModemDial, OnlyAModemWithoutABookSaysHowToGiveOne) {
    struct Case {
        const char* name;
        std::string book;
        std::string dial;
        bool notice;
    };
    const std::string address = "127000000001" + std::to_string(server.port());
    const Case cases[] = {
        {"no book, a number", "", "ATDT 555-0199\r", true},
        {"a book without the number", "123 127.0.0.1:1 raw\n", "ATDT 555-0199\r", false},
        {"no book, twelve digits naming an address", "", "ATDT " + address + "\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.book);
        std::vector<std::string> notices;
        modem->setNotice([&](const std::string& text) { notices.push_back(text); });
        type(*modem, c.dial);
        const std::string result = awaitOutput(*modem, clock);
        if (!c.notice) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        EXPECT_EQ(result, "\r\nNO CARRIER\r\n");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("--modem-book FILE"), std::string::npos) << notices[0];
    }
}

TEST_F(SoftModemDial, AHostNameReachesTheListener) {
    make("9 localhost:" + std::to_string(server.port()) + "\n");
    type(*modem, "ATD9\r");
    EXPECT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");
    EXPECT_TRUE(server.accept());
}

TEST_F(SoftModemDial, TwelveDigitsDialAnAddressAndPort) {
    type(*modem, "ATDT 127 000 000 001 " + std::to_string(server.port()) + "\r");
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");
}

// A name server that answers, with 127.0.0.1, only once the test lets it (or after
// five seconds, so that a modem that waits for it cannot hang the test).
class HeldNameServer {
public:
    Resolver resolver() {
        return [state = state_](const std::string&, uint16_t port) {
            std::unique_lock lock(state->mutex);
            ++state->asked;
            state->wakeUp.wait_for(lock, 5s, [&] { return state->released; });
            ++state->answered;
            return numericAddresses("127.0.0.1", port).value_or(Addresses{});
        };
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->wakeUp.notify_all();
    }
    int asked() { return count(&State::asked); }
    int answered() { return count(&State::answered); }
    ~HeldNameServer() { release(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wakeUp;
        bool released = false;
        int asked = 0;
        int answered = 0;
    };
    int count(int State::*which) {
        std::lock_guard lock(state_->mutex);
        return (*state_).*which;
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A name server that does not answer holds neither the program nor the dial: the
// dial is aborted by a byte at once, and gives up at the end of the carrier wait.
TEST_F(SoftModemDial, ALookUpThatDoesNotAnswerHoldsNothing) {
    HeldNameServer names;
    make("9 slow.example:" + std::to_string(server.port()) + "\n", names.resolver());
    type(*modem, "ATD9\r");
    clock.advance(1s);
    expectSilence();
    EXPECT_EQ(names.answered(), 0) << "the modem waited for the name server";
    type(*modem, "x");
    EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");

    type(*modem, "ATS7=3D9\r");
    clock.advance(2900ms);
    expectSilence();
    clock.advance(100ms);
    modem->service();
    EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->state(), State::command);
    EXPECT_EQ(names.answered(), 0);

    // Answers that come after their calls are over are thrown away.
    names.release();
    for (int i = 0; i < 50 && names.answered() < 2; ++i) serviceOnce(*modem, 10);
    EXPECT_EQ(names.answered(), 2);
    expectSilence();
    EXPECT_FALSE(waitReadable(server.fd(), 50));
}

TEST_F(SoftModemDial, ALateAnswerStillConnectsAndANumericAddressIsNeverLookedUp) {
    HeldNameServer names;
    const std::string port = std::to_string(server.port());
    make("9 slow.example:" + port + "\n8 127.0.0.1:" + port + "\n", names.resolver());
    type(*modem, "ATD9\r");
    clock.advance(1s);
    expectSilence();
    EXPECT_FALSE(waitReadable(server.fd(), 0));
    names.release();
    EXPECT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");
    ASSERT_TRUE(server.accept());
    server.closePeer();
    EXPECT_EQ(awaitOutput(*modem, clock), "\r\nNO CARRIER\r\n");

    type(*modem, "ATD8\r");
    EXPECT_TRUE(waitReadable(server.fd(), 0)) << "a numeric address waited for a look-up";
    EXPECT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");
    EXPECT_EQ(names.asked(), 1);
}

// A call that does not get through keeps its result code and says why, once, with
// the result. Nothing leaves the machine: a broadcast address is refused by the
// kernel itself.
TEST_F(SoftModemDial, ACallThatFailsSaysWhyWithItsResult) {
    HeldNameServer names;
    LoopbackPort closed(false);
    const std::string closedPort = std::to_string(closed.port());
    const Resolver nothingFound = [](const std::string&, uint16_t) { return Addresses{}; };
    struct Case {
        const char* name;
        std::string book;
        Resolver resolver;
        std::string result;
        std::string notice;
    };
    const Case cases[] = {
        {"refused", "9 127.0.0.1:" + closedPort + "\n", systemResolver, "\r\nBUSY\r\n",
         "127.0.0.1:" + closedPort + ": connection refused"},
        {"unknown host", "9 nosuch.example:23\n", nothingFound, "\r\nNO CARRIER\r\n", "nosuch.example: unknown host"},
        {"unreachable", "9 255.255.255.255:23\n", systemResolver, "\r\nNO CARRIER\r\n",
         "255.255.255.255:23: network unreachable"},
        {"no answer from the name server", "9 slow.example:23\n", names.resolver(), "\r\nNO CARRIER\r\n",
         "slow.example: timed out looking the name up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.book, c.resolver);
        std::vector<std::string> notices;
        modem->setNotice([&](const std::string& text) { notices.push_back(text); });
        type(*modem, "ATS7=3D9\r");
        expectSilence();
        EXPECT_TRUE(notices.empty()) << "told before the result";
        EXPECT_EQ(awaitOutput(*modem, clock), c.result);
        EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    }
}

TEST_F(SoftModemDial, AByteWhileDiallingAbortsTheCall) {
    type(*modem, "ATDT 1,23\r");
    clock.advance(500ms);
    type(*modem, "x");
    EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->state(), State::command);
    type(*modem, std::string(30, '\b') + "\r");
    clock.advance(10s);
    expectSilence();
    EXPECT_FALSE(waitReadable(server.fd(), 50));  // the call never went out
    type(*modem, "AT\r");
    EXPECT_EQ(output(*modem), "\r\nOK\r\n");
}

TEST_F(SoftModemDial, AByteAfterTheRemoteAnsweredStillAbortsBeforeConnect) {
    type(*modem, "ATDT 123\r");
    ASSERT_TRUE(server.accept());
    expectSilence();
    type(*modem, "\r");
    EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(server.closedByModem());
    clock.advance(5s);
    expectSilence();
}

TEST_F(SoftModemDial, NoAnswerWithinTheCarrierWaitIsNoCarrier) {
    // A listener whose queue is full leaves further connects pending.
    LoopbackPort full(true, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(full.port());
        // Pending or refused alike: what counts is the queue it fills.
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    make("7 127.0.0.1:" + std::to_string(full.port()) + "\n");
    std::vector<std::string> notices;
    modem->setNotice([&](const std::string& text) { notices.push_back(text); });
    type(*modem, "ATS7=5D7\r");
    clock.advance(4900ms);
    expectSilence();
    clock.advance(100ms);
    modem->service();
    EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->state(), State::command);
    EXPECT_EQ(notices, std::vector<std::string>{"127.0.0.1:" + std::to_string(full.port()) + ": timed out"});
    for (int fd : fillers) ::close(fd);
}

// The carrier is there while a call is up, in online command state too, and stays
// lost once the call has ended, by the remote, ATH or DTR, until the next dial; a
// dial that gets no call never had one.
TEST_F(SoftModemDial, TheCarrierFollowsTheCall) {
    const std::function<void()> endings[] = {
        [this] {
            server.closePeer();
            EXPECT_EQ(collect(14), "\r\nNO CARRIER\r\n");
        },
        [this] {
            escape();
            type(*modem, "ATH\r");
            EXPECT_EQ(output(*modem), "\r\nOK\r\n");
        },
        [this] {
            modem->setModemControl(false, true);
            clock.advance(60ms);
            EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");
            modem->setModemControl(true, true);
        },
    };
    EXPECT_EQ(modem->carrier(), CarrierState::unknown);
    for (const auto& end : endings) {
        connect();
        EXPECT_EQ(modem->carrier(), CarrierState::present);
        end();
        EXPECT_EQ(modem->state(), State::command);
        EXPECT_EQ(modem->carrier(), CarrierState::lost);
        type(*modem, "AT\r");
        EXPECT_EQ(output(*modem), "\r\nOK\r\n");
        EXPECT_EQ(modem->carrier(), CarrierState::lost);
    }
    type(*modem, "ATDT 555-0199\r");
    EXPECT_EQ(modem->carrier(), CarrierState::unknown);
    EXPECT_EQ(awaitOutput(*modem, clock), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->carrier(), CarrierState::unknown);
}

TEST_F(SoftModemDial, DtrLowForMoreThan50msHangsUp) {
    connect();
    modem->setModemControl(false, true);
    clock.advance(30ms);
    modem->setModemControl(true, true);
    clock.advance(1s);
    expectSilence();
    EXPECT_EQ(modem->state(), State::online);

    modem->setModemControl(false, true);
    clock.advance(50ms);
    modem->service();
    EXPECT_FALSE(test::lookForBytes(*modem));
    clock.advance(1ms);
    modem->service();
    EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->state(), State::command);
    EXPECT_TRUE(server.closedByModem());
    EXPECT_FALSE(modem->settings().echo);  // &D2 keeps what the program set
}

TEST_F(SoftModemDial, DtrLowWhileDiallingAbortsTheCall) {
    type(*modem, "ATDT 1,23\r");
    modem->setModemControl(false, true);
    clock.advance(60ms);
    EXPECT_EQ(output(*modem), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->state(), State::command);
    modem->setModemControl(true, true);
    clock.advance(5s);
    expectSilence();
    EXPECT_FALSE(waitReadable(server.fd(), 50));
}

TEST_F(SoftModemDial, PlusesInsideTheDataStreamDoNotEscape) {
    connect();
    clock.advance(2s);
    type(*modem, "ab+++cd");
    clock.advance(5s);
    type(*modem, "+++x");
    clock.advance(5s);
    expectSilence();
    EXPECT_EQ(modem->state(), State::online);
    EXPECT_EQ(server.receive(11), "ab+++cd+++x");
}

TEST_F(SoftModemDial, EscapeWithGuardTimesThenResumeAndHangUp) {
    connect();
    clock.advance(1s);
    type(*modem, "+++");
    EXPECT_EQ(server.receive(3), "+++");  // the escape characters still reach the remote
    clock.advance(999ms);
    modem->service();
    EXPECT_FALSE(test::lookForBytes(*modem));
    clock.advance(1ms);
    modem->service();
    EXPECT_EQ(output(*modem), "\r\nOK\r\n");
    EXPECT_EQ(modem->state(), State::onlineCommand);

    server.send("held");
    type(*modem, "ATS7?\r");
    EXPECT_EQ(output(*modem), "\r\n050\r\n\r\nOK\r\n");
    type(*modem, "ATO\r");
    // The held bytes follow the result, in the same look when they are in by then.
    std::string resumed = output(*modem);
    resumed += collect(std::string("\r\nCONNECT 1200\r\nheld").size() - resumed.size());
    EXPECT_EQ(resumed, "\r\nCONNECT 1200\r\nheld");
    type(*modem, "more");
    EXPECT_EQ(server.receive(4), "more");

    escape();
    type(*modem, "ATH\r");
    EXPECT_EQ(output(*modem), "\r\nOK\r\n");
    EXPECT_EQ(modem->state(), State::command);
    EXPECT_TRUE(server.closedByModem());
}

TEST_F(SoftModemDial, ZInOnlineCommandStateHangsUpAndResets) {
    connect();
    escape();
    type(*modem, "ATZ\r");
    EXPECT_EQ(output(*modem), "\r\nOK\r\n");
    EXPECT_EQ(modem->state(), State::command);
    EXPECT_TRUE(modem->settings().echo);
    EXPECT_TRUE(server.closedByModem());
}

TEST_F(SoftModemDial, TheRemoteLeavingInOnlineCommandStateIsNoCarrier) {
    connect();
    escape();
    EXPECT_FALSE(descriptorReady(modem->pollFd()));
    server.closePeer();
    EXPECT_EQ(collect(14), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->state(), State::command);
}

TEST_F(SoftModemDial, ASlowProgramStopsTheReadingAndLosesNothing) {
    connect();
    const size_t total = 1024 * 1024;
    const std::string data = pattern(total);
    size_t sent = 0;
    auto sendSome = [&] {
        if (sent == total) return;
        ssize_t n = ::send(server.peer(), data.data() + sent, std::min<size_t>(total - sent, 65536), MSG_DONTWAIT);
        if (n > 0) sent += static_cast<size_t>(n);
    };
    for (int i = 0; i < 100; ++i) {
        sendSome();
        serviceOnce(*modem, 1);
    }
    ASSERT_GT(sent, SoftModem::kReceiveHighWater);
    EXPECT_FALSE(descriptorReady(modem->pollFd()));  // the modem sleeps with the socket unread

    std::string got;
    for (int i = 0; i < 20000 && got.size() < total; ++i) {
        got += output(*modem);
        sendSome();
        serviceOnce(*modem, 1);
    }
    got += output(*modem);
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == data);
}

TEST_F(SoftModemDial, ARemoteThatDoesNotReadMakesTheLineBusyAndLosesNothing) {
    connect();
    const size_t block = 4096;
    size_t written = 0;
    for (int i = 0; i < 16384 && modem->writable(); ++i) {
        type(*modem, pattern(block, written));
        written += block;
    }
    ASSERT_FALSE(modem->writable());
    EXPECT_EQ(modem->state(), State::online);

    std::string got;
    char buffer[65536];
    for (int i = 0; i < 100000 && got.size() < written; ++i) {
        ssize_t n = ::recv(server.peer(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
        serviceOnce(*modem, 0);
    }
    ASSERT_EQ(got.size(), written);
    EXPECT_TRUE(got == pattern(written));
    EXPECT_TRUE(modem->writable());
}

TEST_F(SoftModemDial, TelnetCallNegotiatesAndMapsIacBothWays) {
    make("77 127.0.0.1:" + std::to_string(server.port()) + " telnet\n");
    type(*modem, "ATDT77\r");
    ASSERT_TRUE(server.accept());
    ASSERT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");
    EXPECT_EQ(server.receive(12), "\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x03"s);

    server.send(
        "\xFF\xFD\x18"
        "a\xFF\xFF"
        "b\xFF\xFA\x18\x01\xFF\xF0"
        "c"s);
    EXPECT_EQ(collect(4),
              "a\xFF"
              "bc");
    EXPECT_EQ(server.receive(3), "\xFF\xFC\x18"s);  // WONT TTYPE

    // Until the server takes BINARY a CR goes as CR NUL; from then on alone.
    type(*modem, "\xFF\r"s);
    EXPECT_EQ(server.receive(4), "\xFF\xFF\r\0"s);
    server.send(
        "\xFF\xFD\x00"
        "d"s);  // DO BINARY
    EXPECT_EQ(collect(1), "d");
    type(*modem, "\xFF\r"s);
    EXPECT_EQ(server.receive(3), "\xFF\xFF\r"s);
}

// A telnet server that asks hears the terminal's type and window, and of a new
// window at once, in online command state too; a raw call carries the remote's bytes
// as they are and never hears of the terminal.
TEST_F(SoftModemDial, ATelnetServerThatAsksHearsOfTheTerminalARawOneNever) {
    for (const bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "telnet" : "raw");
        make("77 127.0.0.1:" + std::to_string(server.port()) + (telnet ? " telnet\n" : " raw\n"));
        modem->setTerminalType("ANSI");
        modem->setWindow({80, 25});
        type(*modem, "ATDT77\r");
        ASSERT_TRUE(server.accept());
        ASSERT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");
        if (telnet) {
            ASSERT_EQ(server.receive(12).size(), 12u);  // the opening offers
        }
        modem->setWindow({90, 30});
        const std::string asks = "\xFF\xFD\x18\xFF\xFA\x18\x01\xFF\xF0\xFF\xFD\x1F"s;
        server.send(asks + "x");
        if (!telnet) {
            EXPECT_EQ(collect(asks.size() + 1), asks + "x");
            EXPECT_FALSE(waitReadable(server.peer(), 100)) << "the raw call answered";
            continue;
        }
        EXPECT_EQ(collect(1), "x");
        EXPECT_EQ(server.receive(22),
                  "\xFF\xFB\x18\xFF\xFA\x18\x00"
                  "ANSI\xFF\xF0\xFF\xFB\x1F\xFF\xFA\x1F\x00\x5A\x00\x1E\xFF\xF0"s);
        escape();
        EXPECT_EQ(server.receive(3), "+++");
        modem->setWindow({132, 43});
        EXPECT_EQ(server.receive(9), "\xFF\xFA\x1F\x00\x84\x00\x2B\xFF\xF0"s);
    }
}

// A byte sent as urgent data keeps its place in the stream instead of vanishing from it.
TEST_F(SoftModemDial, AnUrgentByteArrivesInItsPlace) {
    connect();
    server.send("a");
    ASSERT_EQ(::send(server.peer(), "x", 1, MSG_OOB), 1);
    server.send("b");
    EXPECT_EQ(collect(3), "axb");
}

// A telnet daemon whose far end flushes its output sends a Synch, IAC DM with the IAC
// as the urgent byte: a command, of which nothing reaches the program.
TEST_F(SoftModemDial, ATelnetSynchLeavesNothingForTheProgram) {
    make("77 127.0.0.1:" + std::to_string(server.port()) + " telnet\n");
    type(*modem, "ATDT77\r");
    ASSERT_TRUE(server.accept());
    ASSERT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");
    server.send("a");
    ASSERT_EQ(::send(server.peer(), "\xFF", 1, MSG_OOB), 1);
    server.send(
        "\xF2"
        "b");
    EXPECT_EQ(collect(2), "ab");
}

// A sub-negotiation longer than the telnet parser's buffer is dropped whole, IAC IAC
// and all: none of it reaches the program, and the user is told once a call.
TEST_F(SoftModemDial, AnOverlongTelnetSubnegotiationIsDroppedAndToldOnce) {
    make("77 127.0.0.1:" + std::to_string(server.port()) + " telnet\n");
    std::vector<std::string> notices;
    modem->setNotice([&](const std::string& text) { notices.push_back(text); });
    type(*modem, "ATDT77\r");
    ASSERT_TRUE(server.accept());
    ASSERT_EQ(awaitOutput(*modem, clock), "\r\nCONNECT 1200\r\n");

    const std::string overlong = "\xFF\xFA\x18" + std::string(40000, 'X') + "\xFF\xFFY\xFF\xF0"s;
    server.send("a" + overlong + "b" + overlong + "c");
    EXPECT_EQ(collect(3), "abc");
    expectSilence();
    EXPECT_EQ(notices, std::vector<std::string>{"Telnet: an overlong subnegotiation was dropped"});
}

}  // namespace
}  // namespace vandro::softmodem
