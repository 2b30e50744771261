// The telnet side of the built-in modem: option negotiation, skipped
// sub-negotiations and IAC escaping, with the server's stream fed whole, byte by
// byte and in random pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "softmodem/telnet_link.h"

namespace vandro::softmodem {
namespace {

constexpr char IAC = '\xFF';
constexpr char DONT = '\xFE';
constexpr char DO = '\xFD';
constexpr char WONT = '\xFC';
constexpr char WILL = '\xFB';
constexpr char SB = '\xFA';
constexpr char GA = '\xF9';
constexpr char NOP = '\xF1';
constexpr char SE = '\xF0';
constexpr char BINARY = 0;
constexpr char ECHO = 1;
constexpr char SGA = 3;
constexpr char TTYPE = 24;
constexpr char NAWS = 31;

std::string bytes(std::initializer_list<char> list) { return std::string(list); }

std::string text(const ModemBytes& queue) { return std::string(queue.begin(), queue.end()); }

struct Fed {
    std::string program;
    std::string network;
};

// A fresh link after its opening offers, fed `stream` cut at the given lengths.
Fed feed(TelnetLink& link, const std::string& stream, const std::vector<size_t>& pieces) {
    ModemBytes offers, program, network;
    link.start(offers);
    size_t at = 0;
    for (size_t piece : pieces) {
        link.receive(reinterpret_cast<const uint8_t*>(stream.data()) + at, piece, program, network);
        at += piece;
    }
    return {text(program), text(network)};
}

const std::string kServer =
    "ab" + bytes({IAC, IAC}) + "c" +
    bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA}) +  // answers to our offers
    bytes({IAC, WILL, ECHO}) +                                                   // accepted
    bytes({IAC, DO, TTYPE}) +                                                    // refused
    bytes({IAC, SB, TTYPE, 1, IAC, SE}) +                                        // skipped
    "d" + bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE}) +                  // skipped, IAC IAC inside
    bytes({IAC, WILL, NAWS}) +                                                   // refused
    bytes({IAC, NOP, IAC, GA}) + std::string("\r\0e", 3) +                       // CR NUL passes unchanged
    bytes({IAC, DONT, BINARY}) +                                                 // we stop sending binary
    bytes({IAC, DO, ECHO}) + "f" + bytes({IAC, IAC});                            // we do not echo

const std::string kProgramGets =
    "ab\xFF"
    "cd" +
    std::string("\r\0e", 3) + "f\xFF";
const std::string kWeAnswer =
    bytes({IAC, DO, ECHO, IAC, WONT, TTYPE, IAC, DONT, NAWS, IAC, WONT, BINARY, IAC, WONT, ECHO});

void expectNegotiated(const TelnetLink& link) {
    EXPECT_FALSE(link.localEnabled(BINARY));
    EXPECT_TRUE(link.remoteEnabled(BINARY));
    EXPECT_TRUE(link.localEnabled(SGA));
    EXPECT_TRUE(link.remoteEnabled(SGA));
    EXPECT_TRUE(link.remoteEnabled(ECHO));
    EXPECT_FALSE(link.localEnabled(ECHO));
    EXPECT_FALSE(link.localEnabled(TTYPE));
    EXPECT_FALSE(link.remoteEnabled(NAWS));
    EXPECT_FALSE(link.failed());
}

TEST(TelnetLink, OffersBinaryAndSuppressGoAheadBothWays) {
    TelnetLink link;
    ModemBytes network;
    link.start(network);
    EXPECT_EQ(text(network), bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
}

TEST(TelnetLink, ParsesTheServerStreamWhole) {
    TelnetLink link;
    Fed fed = feed(link, kServer, {kServer.size()});
    EXPECT_EQ(fed.program, kProgramGets);
    EXPECT_EQ(fed.network, kWeAnswer);
    expectNegotiated(link);
}

TEST(TelnetLink, ParsesTheServerStreamByteByByte) {
    TelnetLink link;
    Fed fed = feed(link, kServer, std::vector<size_t>(kServer.size(), 1));
    EXPECT_EQ(fed.program, kProgramGets);
    EXPECT_EQ(fed.network, kWeAnswer);
    expectNegotiated(link);
}

TEST(TelnetLink, ParsesTheServerStreamInRandomPieces) {
    std::mt19937 random(1143);
    for (int round = 0; round < 200; ++round) {
        std::vector<size_t> pieces;
        for (size_t left = kServer.size(); left > 0;) {
            size_t piece = std::uniform_int_distribution<size_t>(1, std::min<size_t>(left, 7))(random);
            pieces.push_back(piece);
            left -= piece;
        }
        TelnetLink link;
        Fed fed = feed(link, kServer, pieces);
        ASSERT_EQ(fed.program, kProgramGets) << "round " << round;
        ASSERT_EQ(fed.network, kWeAnswer) << "round " << round;
    }
}

TEST(TelnetLink, RefusalsOfOurOffersAndRepeatsAreNotAnswered) {
    TelnetLink link;
    const std::string refusals =
        bytes({IAC, WONT, BINARY, IAC, WONT, BINARY, IAC, DONT, SGA, IAC, DONT, SGA, IAC, WONT, ECHO});
    Fed fed = feed(link, refusals, {refusals.size()});
    EXPECT_EQ(fed.network, "");
    EXPECT_EQ(fed.program, "");
    EXPECT_FALSE(link.remoteEnabled(BINARY));
    EXPECT_FALSE(link.localEnabled(SGA));
}

// Both links as a server that takes BINARY both ways leaves them.
const std::string kBinaryAgreed = bytes({IAC, DO, BINARY, IAC, WILL, BINARY});

TEST(TelnetLink, EscapesEveryByteValueAndIsEightBitClean) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    TelnetLink sender;
    feed(sender, kBinaryAgreed, {kBinaryAgreed.size()});
    ModemBytes wire;
    sender.send(reinterpret_cast<const uint8_t*>(all.data()), all.size(), wire);
    EXPECT_EQ(text(wire), all + IAC);  // only 0xFF doubled, nothing added after CR

    TelnetLink receiver;
    feed(receiver, kBinaryAgreed, {kBinaryAgreed.size()});
    ModemBytes program, answers;
    const std::string onWire = text(wire);
    for (char c : onWire) receiver.receive(reinterpret_cast<const uint8_t*>(&c), 1, program, answers);
    EXPECT_EQ(text(program), all);
    EXPECT_EQ(text(answers), "");
}

// A server that refuses BINARY both ways: CR alone is CR NUL on the wire in each
// direction, CR LF is the server's own and stays; the rule ends where BINARY begins.
TEST(TelnetLink, WithoutBinaryTheEndOfLineRuleHoldsBothWays) {
    const std::string refused = bytes({IAC, WONT, BINARY, IAC, DONT, BINARY});
    const std::string server = refused + std::string("a\r\0b\r\nc\r\0\0\r\r\0d\xFF\xFF\r\0", 18) +
                               bytes({IAC, WILL, BINARY}) + std::string("\r\0e", 3);
    const std::string expected = std::string("a\rb\r\nc\r\0\r\rd\xFF\r", 13) + std::string("\r\0e", 3);
    std::mt19937 random(854);
    for (int round = 0; round < 100; ++round) {
        std::vector<size_t> pieces;
        for (size_t left = server.size(); left > 0;) {
            const size_t most = round == 0 ? 1 : std::min<size_t>(left, 5);
            pieces.push_back(std::uniform_int_distribution<size_t>(1, most)(random));
            left -= pieces.back();
        }
        TelnetLink link;
        const Fed fed = feed(link, server, pieces);
        ASSERT_EQ(fed.program, expected) << "round " << round;
    }

    TelnetLink link;
    feed(link, refused, {refused.size()});
    ModemBytes wire;
    const std::string typed("x\ry\r\nz\xFF\r", 8);
    link.send(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), wire);
    EXPECT_EQ(text(wire), std::string("x\r\0y\r\0\nz\xFF\xFF\r\0", 12));
}

// A sub-negotiation longer than the parser's buffer leaves nothing for the program,
// however it is cut; a short one that the parser warns about is skipped as usual and
// what follows it is data.
TEST(TelnetLink, AnOverlongSubnegotiationIsDroppedWhole) {
    const std::string overlong =
        bytes({IAC, SB, TTYPE}) + std::string(20000, 'X') + bytes({IAC, IAC}) + "Y" + bytes({IAC, SE});
    const std::string server = "a" + overlong + "b" + bytes({IAC, SB, TTYPE, 'Z', IAC, SE}) + "c" + overlong + "d";
    std::mt19937 random(1572);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> pieces;
        for (size_t left = server.size(); left > 0;) {
            const size_t most = round == 0 ? 1 : std::min<size_t>(left, 9000);
            pieces.push_back(std::uniform_int_distribution<size_t>(1, most)(random));
            left -= pieces.back();
        }
        TelnetLink link;
        const Fed fed = feed(link, server, pieces);
        ASSERT_EQ(fed.program, "abcd") << "round " << round;
        EXPECT_TRUE(link.takeDroppedNotice());
        EXPECT_FALSE(link.takeDroppedNotice());
        EXPECT_FALSE(link.failed());
    }
}

// The terminal is told only when the server asks: its type each time it is asked
// for, its window after our WILL and again on every change, 0xFF in a size doubled.
TEST(TelnetLink, TellsTheTerminalTypeAndWindowWhenAsked) {
    TelnetLink link({.type = "ANSI", .window = {80, 24}});
    ModemBytes offers, program, network;
    link.start(offers);
    EXPECT_EQ(text(offers), bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
    link.setWindow({100, 30}, network);
    EXPECT_EQ(text(network), "") << "a size told unasked";

    struct Step {
        const char* name;
        std::string server;
        std::string answer;
    };
    const std::string typeIs = bytes({IAC, SB, TTYPE, 0}) + "ANSI" + bytes({IAC, SE});
    const Step steps[] = {
        {"type asked for before it was agreed", bytes({IAC, SB, TTYPE, 1, IAC, SE}), ""},
        {"DO TTYPE", bytes({IAC, DO, TTYPE}), bytes({IAC, WILL, TTYPE})},
        {"SEND", bytes({IAC, SB, TTYPE, 1, IAC, SE}), typeIs},
        {"SEND again", bytes({IAC, SB, TTYPE, 1, IAC, SE}), typeIs},
        {"DO NAWS", bytes({IAC, DO, NAWS}), bytes({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 100, 0, 30, IAC, SE})},
        {"DO NAWS again", bytes({IAC, DO, NAWS}), ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        network.clear();
        link.receive(reinterpret_cast<const uint8_t*>(step.server.data()), step.server.size(), program, network);
        EXPECT_EQ(text(network), step.answer);
    }
    EXPECT_EQ(text(program), "");

    network.clear();
    link.setWindow({255, 300}, network);
    EXPECT_EQ(text(network), bytes({IAC, SB, NAWS, 0, IAC, IAC, 1, 44, IAC, SE}));
    network.clear();
    link.setWindow({}, network);
    EXPECT_EQ(text(network), "");
}

// A type or window we do not know is refused, and a later size is not told.
TEST(TelnetLink, RefusesATerminalItKnowsNothingAbout) {
    TelnetLink link({.type = "", .window = {0, 24}});
    const std::string server = bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE, IAC, DO, NAWS});
    Fed fed = feed(link, server, {server.size()});
    EXPECT_EQ(fed.network, bytes({IAC, WONT, TTYPE, IAC, WONT, NAWS}));
    ModemBytes network;
    link.setWindow({80, 24}, network);
    EXPECT_EQ(text(network), "");
}

TEST(TelnetTerminalType, IsAnsiForTheClassicTerminalAndThePlainConsoleTypeFor8Bit) {
    struct Case {
        bool eightBit;
        const char* term;
        std::string type;
    };
    const std::string longest(40, 'x');
    const std::string tooLong(41, 'x');
    const Case cases[] = {
        {false, "xterm-256color", "ANSI"},
        {false, nullptr, "ANSI"},
        {true, "xterm-256color", "xterm-256color"},
        {true, longest.c_str(), longest},
        {true, tooLong.c_str(), ""},
        {true, nullptr, ""},
        {true, "", ""},
        {true, "vt 100", ""},
        {true, "vt\xFF", ""},
        {true, "vt\x1B", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(telnetTerminalType(c.eightBit, c.term), c.type) << (c.term ? c.term : "(none)");
}

}  // namespace
}  // namespace vandro::softmodem
