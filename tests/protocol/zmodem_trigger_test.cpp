/*
 * Feeds terminal text one byte at a time to a fresh ZmodemTrigger and checks where it reports a
 * transfer's start and of which kind. scan() does the feeding and keeps each result other than
 * nothing, paired with the index of the byte that caused it. The headers are written out by hand
 * or built by FrameWriter through hexHeader().
 */
#include "protocol/zmodem_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/zmodem_frames.h"

namespace vandro::protocol {
namespace {

// How every hex header begins: two ZPADs, ZDLE, then B.
const std::string kLead = "**\x18";

using Found = ZmodemTrigger::Found;

// Where in `text` the trigger found something, and what.
std::vector<std::pair<size_t, Found>> scan(const std::string& text) {
    ZmodemTrigger trigger;
    std::vector<std::pair<size_t, Found>> found;
    for (size_t i = 0; i < text.size(); ++i) {
        const Found f = trigger.take(static_cast<uint8_t>(text[i]));
        if (f != Found::nothing) found.emplace_back(i, f);
    }
    return found;
}

std::string hexHeader(const zmodem::Header& header) {
    zmodem::FrameWriter writer;
    std::vector<uint8_t> out;
    writer.hexHeader(header, out);
    return std::string(out.begin(), out.end());
}

TEST(ZmodemTrigger, ASendersStartAndAWaitingReceiverAreFoundAtTheirLastDigit) {
    // The find comes with the last digit, before the header's line end. Here "rz\r" fills 0 to 2,
    // the lead 3 to 5, B is 6 and the fourteen digits are 7 to 20, hence 20.
    const std::string sz = "rz\r" + kLead + "B00000000000000\r\x8a\x11";
    EXPECT_EQ(scan(sz), (std::vector<std::pair<size_t, Found>>{{20, Found::senderStarted}}));
    const std::string rz = kLead + "B0100000023be50\r\x8a\x11";
    EXPECT_EQ(scan(rz), (std::vector<std::pair<size_t, Found>>{{17, Found::receiverWaits}}));
    const std::string rzEscaping = "login: *" + kLead + "B0100000063f694\r\x8a\x11";
    EXPECT_EQ(scan(rzEscaping).size(), 1u);
    EXPECT_EQ(scan(rzEscaping)[0].second, Found::receiverWaits);
}

TEST(ZmodemTrigger, TextCommandsAndDamagedHeadersStartNothing) {
    const std::string cases[] = {
        "** Welcome ** to the **B00 board **\r\n",
        kLead + "B00000000000001\r\n",                                               // CRC wrong
        kLead + "A00000000000000",                                                   // not hex
        kLead + "B0000000000000",                                                    // one digit short, then text
        kLead + "B00000 00000000",                                                   // broken by a space
        hexHeader(zmodem::Header::withFlags(zmodem::FrameType::requestInit, 0x12)),  // a remote command
        hexHeader(zmodem::Header::at(zmodem::FrameType::position, 0)),
    };
    for (const std::string& text : cases) EXPECT_TRUE(scan(text).empty()) << text;
}

TEST(ZmodemTrigger, AHeaderRightAfterABrokenOneIsStillFound) {
    // The * after B00 breaks the first header and runs into the two of the next lead, so three
    // stand in a row. The broken header must report nothing and must not hide the whole one.
    const std::string text = kLead + "B00*" + kLead + "B00000000000000\r\x8a";
    ASSERT_EQ(scan(text).size(), 1u);
    EXPECT_EQ(scan(text)[0].second, Found::senderStarted);
}

}  // namespace
}  // namespace vandro::protocol
