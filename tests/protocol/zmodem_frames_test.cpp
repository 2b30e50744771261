/*
 * Checks the byte level of ZMODEM in both directions: FrameWriter's output is compared with
 * literal wire bytes or fed back through FrameReader, and hand-made or damaged streams go to the
 * reader. hex and escapedData each return one piece of writer output. readAll drives a new reader
 * over a stream in chunks of a chosen size and collects its events, headers and payloads in a
 * Read. Escape and drop settings are made before the first byte passes.
 */
#include "protocol/zmodem_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandro::protocol::zmodem {
namespace {

// How every hex header begins: two ZPADs, ZDLE, then B.
const std::string kLead = "**\x18";

using Bytes = std::vector<uint8_t>;
using Event = FrameReader::Event;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes hex(const Header& header) {
    FrameWriter writer;
    Bytes out;
    writer.hexHeader(header, out);
    return out;
}

// The fourteen hex digits are the type, four header bytes and a CRC-16. Positions go low byte
// first, so 4096 (0x1000) is 00100000, while withFlags fills the last byte, so 0x23 is 00000023.
// An XON follows the line end except after ack and finish.
TEST(ZmodemFrames, HexHeadersAreTheBytesLrzszSends) {
    const struct {
        Header header;
        std::string wire;
    } cases[] = {
        {Header::at(FrameType::requestInit, 0), kLead + "B00000000000000\r\x8a\x11"},
        {Header::withFlags(FrameType::receiverInit, 0x23), kLead + "B0100000023be50\r\x8a\x11"},
        {Header::withFlags(FrameType::receiverInit, 0x63), kLead + "B0100000063f694\r\x8a\x11"},
        {Header::at(FrameType::position, 0), kLead + "B0900000000a87c\r\x8a\x11"},
        {Header::at(FrameType::position, 4096), kLead + "B0900100000eb1f\r\x8a\x11"},
        {Header::at(FrameType::ack, 1024), kLead + "B03000400003212\r\x8a"},
        {Header{FrameType::skip, {0, 0, 0, 0x23}}, kLead + "B05000000233756\r\x8a\x11"},
        {Header::withFlags(FrameType::senderInit, 0x40), kLead + "B02000000400c47\r\x8a\x11"},
        {Header::at(FrameType::finish, 0), kLead + "B0800000000022d\r\x8a"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(c.header), bytesOf(c.wire)) << c.wire.substr(4, 14);
}

TEST(ZmodemFrames, BinaryFileOfferDataAndEndAreTheBytesLrzszSends) {
    FrameWriter writer;
    Bytes out;
    writer.binaryHeader(Header::withFlags(FrameType::file, 0), true, out);
    // The length is given because the text holds NULs: 10 bytes of name and 31 of details. The
    // literal is split because \012 would be read as one octal escape. 13603256645 is the file's
    // time in octal, 1577934245 in decimal.
    const std::string about(
        "hello.txt\0"
        "12 13603256645 100644 0 2 3012\0",
        41);
    writer.subpacket(reinterpret_cast<const uint8_t*>(about.data()), about.size(), SubpacketEnd::endAndAck, true, out);
    Bytes expected = {0x2a, 0x18, 0x43, 0x04, 0, 0, 0, 0, 0xdd, 0x51, 0xa2, 0x33};
    expected.insert(expected.end(), about.begin(), about.end());
    for (const uint8_t b : {0x18, 0x6b, 0x1f, 0x70, 0x36, 0x61, 0x11}) expected.push_back(b);
    EXPECT_EQ(out, expected);

    out.clear();
    writer.binaryHeader(Header::at(FrameType::data, 0), true, out);
    const std::string hello = "hello world\n";
    writer.subpacket(reinterpret_cast<const uint8_t*>(hello.data()), hello.size(), SubpacketEnd::endOfFrame, true, out);
    writer.binaryHeader(Header::at(FrameType::endOfFile, 12), true, out);
    expected = {0x2a, 0x18, 0x43, 0x0a, 0, 0, 0, 0, 0xbc, 0xef, 0x92, 0x8c};
    expected.insert(expected.end(), hello.begin(), hello.end());
    for (const uint8_t b :
         {0x18, 0x68, 0xa9, 0x52, 0x1b, 0xd4, 0x2a, 0x18, 0x43, 0x0b, 0x0c, 0, 0, 0, 0xb4, 0x79, 0x24, 0xfb})
        expected.push_back(b);
    EXPECT_EQ(out, expected);
}

// The data part of a subpacket as it goes on the line (its end and CRC cut off).
Bytes escapedData(const Bytes& data, bool allControls) {
    FrameWriter writer;
    writer.setEscapeControls(allControls);
    Bytes out;
    writer.subpacket(data.data(), data.size(), SubpacketEnd::goOn, false, out);
    // ZDLE, the end mark and a CRC-16 make four bytes, as long as neither CRC byte needs an
    // escape. endAndAck would add an XON as a fifth.
    out.resize(out.size() - 4);
    return out;
}

TEST(ZmodemFrames, EscapingAsLrzszDoesWithAndWithoutEscapedControls) {
    // An escaped byte goes as ZDLE and the byte with bit 0x40 flipped, so 0x11 becomes 0x18 0x51.
    EXPECT_EQ(escapedData({0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93}, false),
              (Bytes{0x18, 0x50, 0x18, 0x51, 0x18, 0x53, 0x18, 0x58, 0x18, 0xD0, 0x18, 0xD1, 0x18, 0xD3}));
    // Here a CR is escaped only after an @, with or without the high bit: after 0x40 it becomes
    // 0x18 0x4D, after 0x41 it goes bare.
    EXPECT_EQ(escapedData({0x40, 0x0D, 0xC0, 0x8D, 0x41, 0x0D}, false),
              (Bytes{0x40, 0x18, 0x4D, 0xC0, 0x18, 0xCD, 0x41, 0x0D}));
    EXPECT_EQ(escapedData({0x00, 0x1F, 0x98, 0x7F, 0xFF}, false), (Bytes{0x00, 0x1F, 0x98, 0x7F, 0xFF}));
    EXPECT_EQ(escapedData({0x00, 0x0D, 0x98, 0x7F, 0xFF}, true),
              (Bytes{0x18, 0x40, 0x18, 0x4D, 0x18, 0xD8, 0x7F, 0xFF}));
    // ZSINIT's empty Attn from `sz -e`: a NUL escaped, ZCRCW, CRC-16, XON.
    FrameWriter writer;
    writer.setEscapeControls(true);
    Bytes out;
    const uint8_t nul = 0;
    writer.subpacket(&nul, 1, SubpacketEnd::endAndAck, false, out);
    EXPECT_EQ(out, (Bytes{0x18, 0x40, 0x18, 0x6B, 0xDD, 0xCD, 0x11}));
}

TEST(ZmodemFrames, NoRunOfPlusSignsReachesTheLine) {
    // Modems may take +++ as a call to command mode. The usual escape cannot break the run: 0x2B
    // with 0x40 flipped is 0x6B, which after a ZDLE ends the subpacket.
    const Bytes pluses(64, '+');
    for (const bool all : {false, true}) {
        const Bytes wire = escapedData(pluses, all);
        for (size_t i = 1; i < wire.size(); ++i) ASSERT_FALSE(wire[i - 1] == '+' && wire[i] == '+') << i;
    }
}

// Everything the reader made of `wire`, fed `chunk` bytes at a time.
struct Read {
    std::vector<Event> events;
    std::vector<Bytes> subpackets;
    std::vector<Header> headers;
};

// One reader serves the whole stream, so a frame cut between two chunks has to be carried on by
// its state. chunk must not be zero, or the loop would never advance.
Read readAll(const Bytes& wire, size_t chunk, bool dropControls = false) {
    FrameReader reader;
    reader.setDropControls(dropControls);
    Read read;
    for (size_t at = 0; at < wire.size(); at += chunk) {
        const uint8_t* p = wire.data() + at;
        const uint8_t* end = wire.data() + std::min(wire.size(), at + chunk);
        // take moves p past what it used and returns at the first event, so one chunk can yield
        // several. After none, the next chunk is needed.
        while (p < end) {
            const Event event = reader.take(p, end);
            if (event == Event::none) break;
            read.events.push_back(event);
            if (event == Event::header) read.headers.push_back(reader.header());
            if (event == Event::subpacket) read.subpackets.emplace_back(reader.data(), reader.data() + reader.size());
        }
    }
    return read;
}

TEST(ZmodemFrames, EveryByteValueSurvivesEachEscapingAndCheck) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    Bytes pluses(300, '+');
    for (const bool escapeAll : {false, true}) {
        for (const bool crc32 : {false, true}) {
            FrameWriter writer;
            writer.setEscapeControls(escapeAll);
            Bytes wire;
            writer.binaryHeader(Header::at(FrameType::data, 0x01020304), crc32, wire);
            // One header serves all three subpackets: goOnAndAck and goOn promise more data, and
            // endOfFrame sends the reader back to looking for a header.
            writer.subpacket(all.data(), all.size(), SubpacketEnd::goOnAndAck, crc32, wire);
            writer.subpacket(pluses.data(), pluses.size(), SubpacketEnd::goOn, crc32, wire);
            writer.subpacket(all.data(), 0, SubpacketEnd::endOfFrame, crc32, wire);
            writer.hexHeader(Header::at(FrameType::endOfFile, 556), wire);
            for (const size_t chunk : {size_t{1}, size_t{7}, wire.size()}) {
                // Controls are dropped only where the writer escapes them all. Otherwise a bare
                // 0x00 is payload, and dropping it would spoil the CRC.
                const Read read = readAll(wire, chunk, escapeAll);
                ASSERT_EQ(read.events, (std::vector<Event>{Event::header, Event::subpacket, Event::subpacket,
                                                           Event::subpacket, Event::header}))
                    << escapeAll << crc32 << chunk;
                EXPECT_EQ(read.headers[0].position(), 0x01020304u);
                EXPECT_EQ(read.subpackets[0], all);
                EXPECT_EQ(read.subpackets[1], pluses);
                EXPECT_TRUE(read.subpackets[2].empty());
                EXPECT_EQ(read.headers[1].type, FrameType::endOfFile);
                EXPECT_EQ(read.headers[1].position(), 556u);
            }
        }
    }
}

TEST(ZmodemFrames, ReaderTakesLrzszsAlternativesAndDropsFlowControl) {
    // A hex header with a plain LF and upper-case digits with their parity bit set.
    Bytes wire = bytesOf(kLead + "B0100000023be50\r\n");
    Read read = readAll(wire, 1);
    ASSERT_EQ(read.events, std::vector<Event>{Event::header});
    EXPECT_EQ(read.headers[0].zf0(), 0x23);
    wire = bytesOf("*" + kLead + "B09");
    for (const char c : std::string("00100000EB1F")) wire.push_back(static_cast<uint8_t>(c | 0x80));
    read = readAll(wire, 3);
    ASSERT_EQ(read.events, std::vector<Event>{Event::header});
    EXPECT_EQ(read.headers[0].position(), 4096u);
    // ZRUB0, ZRUB1 and an escaped 0x98, with XONs scattered in the data and CRC.
    FrameWriter writer;
    Bytes frame;
    writer.binaryHeader(Header::at(FrameType::data, 0), false, frame);
    const Bytes data = {0x7F, 0xFF, 0x98};
    writer.subpacket(data.data(), data.size(), SubpacketEnd::endOfFrame, false, frame);
    Bytes body(frame.begin() + 10, frame.end());  // after the header
    // The same data encoded by hand: after a ZDLE, 0x6C stands for 0x7F, 0x6D for 0xFF and 0xD8
    // for 0x98. The bare 0x11 and 0x93 must vanish.
    Bytes encoded = {0x18, 0x6C, 0x11, 0x18, 0x6D, 0x18, 0xD8, 0x93, 0x18, 0x68};
    // The CRC covers the decoded bytes and the end mark, not the escapes, so the writer's own two
    // bytes fit this encoding too.
    encoded.insert(encoded.end(), body.end() - 2, body.end());
    Bytes all(frame.begin(), frame.begin() + 10);
    all.insert(all.end(), encoded.begin(), encoded.end());
    read = readAll(all, 1);
    ASSERT_EQ(read.events, (std::vector<Event>{Event::header, Event::subpacket}));
    EXPECT_EQ(read.subpackets[0], data);
}

TEST(ZmodemFrames, DamageIsReportedAndTheReaderFindsTheNextHeader) {
    FrameWriter writer;
    Bytes good;
    writer.binaryHeader(Header::at(FrameType::data, 0), true, good);
    const Bytes data(100, 'x');
    writer.subpacket(data.data(), data.size(), SubpacketEnd::endOfFrame, true, good);
    Bytes eof;
    writer.hexHeader(Header::at(FrameType::endOfFile, 100), eof);

    Bytes flipped = good;
    // The header takes 12 bytes, so index 40 lies in the data. The x becomes y, a plain character
    // that only the CRC can give away.
    flipped[40] ^= 0x01;
    flipped.insert(flipped.end(), eof.begin(), eof.end());
    EXPECT_EQ(readAll(flipped, 5).events, (std::vector<Event>{Event::header, Event::dataError, Event::header}));

    Bytes badHeader = good;
    badHeader[4] ^= 0x04;
    EXPECT_EQ(readAll(badHeader, 64).events.front(), Event::headerError);

    Bytes badEscape(good.begin(), good.begin() + 20);
    // A ZDLE followed by 0x20 is no valid escape, so the reader gives the subpacket up there
    // instead of waiting for its end mark.
    badEscape.insert(badEscape.end(), {0x18, 0x20});
    badEscape.insert(badEscape.end(), eof.begin(), eof.end());
    EXPECT_EQ(readAll(badEscape, 64).events, (std::vector<Event>{Event::header, Event::dataError, Event::header}));

    Bytes endless(good.begin(), good.begin() + 12);
    // No end mark comes, so the reader has to give up by itself once kMaxSubpacket is exceeded.
    // The y's left over are reported as garbage.
    endless.resize(endless.size() + FrameReader::kMaxSubpacket + 10, 'y');
    endless.insert(endless.end(), eof.begin(), eof.end());
    EXPECT_EQ(readAll(endless, 1000).events,
              (std::vector<Event>{Event::header, Event::dataError, Event::garbage, Event::header}));
}

TEST(ZmodemFrames, FiveCansCancelAndFourDoNot) {
    // cd is added separately because c and d are hex digits, and \x18cd would be read as a single
    // escape.
    Bytes four = bytesOf(std::string("ab\x18\x18\x18\x18") + "cd");
    const Read read = readAll(four, 1);
    for (const Event event : read.events) EXPECT_NE(event, Event::cancelled);
    Bytes five = bytesOf("\x18\x18\x18\x18\x18\x08\x08");
    // The fifth CAN raises the event at once, so the two backspaces behind it come out as garbage
    // of their own.
    EXPECT_EQ(readAll(five, five.size()).events, (std::vector<Event>{Event::cancelled, Event::garbage}));
    // Inside a subpacket as well.
    FrameWriter writer;
    Bytes wire;
    writer.binaryHeader(Header::at(FrameType::data, 0), false, wire);
    wire.insert(wire.end(), {'a', 'b', 0x18, 0x18, 0x18, 0x18, 0x18});
    EXPECT_EQ(readAll(wire, 2).events, (std::vector<Event>{Event::header, Event::cancelled}));
}

TEST(ZmodemFrames, TextBeforeAHeaderIsReportedAsSkipped) {
    Bytes wire = bytesOf("rz\r");
    const Bytes header = hex(Header::at(FrameType::requestInit, 0));
    wire.insert(wire.end(), header.begin(), header.end());
    FrameReader reader;
    const uint8_t* at = wire.data();
    // take stops between the text and the header, leaving at where the next call finds the header.
    ASSERT_EQ(reader.take(at, wire.data() + wire.size()), Event::garbage);
    EXPECT_EQ(reader.skipped(), 3u);
    EXPECT_EQ(reader.take(at, wire.data() + wire.size()), Event::header);
    EXPECT_EQ(reader.take(at, wire.data() + wire.size()), Event::none);
    // A star before an escaped byte, as the rest of a stream being passed over holds
    // them, is no damaged header.
    Bytes stream = {'*', 0x18, 0x58, 'x', '*', '*', 0x18, 0x51};
    stream.insert(stream.end(), header.begin(), header.end());
    EXPECT_EQ(readAll(stream, stream.size()).events,
              (std::vector<Event>{Event::garbage, Event::garbage, Event::header}));
}

}  // namespace
}  // namespace vandro::protocol::zmodem
