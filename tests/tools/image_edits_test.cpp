// The installer's edits on an image in memory: the field table, value notation, the
// tables' layouts, and every refusal leaving the block untouched.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "config/config_block.h"
#include "config/field_table.h"
#include "config/image_edits.h"
#include "config/text_notation.h"

namespace vandro {
namespace {

// Checks the edits that change a ConfigBlock in memory: fields, texts, phone library entries,
// function keys and dial macros. An edit returns nullopt when it is done and otherwise a message
// that starts with the field or table name. The tests look at the block after an accepted edit, by
// raw offset or typed accessor, and often run validate() on the whole image as well. Refused edits
// come from a table, each run on a block of its own and compared with the bytes from before. The
// last tests damage a block directly to exercise validateImage(), and pass all 256 byte values
// through the text notation.
std::optional<std::string> validate(const ConfigBlock& b) { return validateImage(b.bytes().data(), b.bytes().size()); }

// A misspelt name comes back as "no field ...", which fails the success checks and also the
// refusal table, where the message must start with the field's own name.
std::optional<std::string> set(ConfigBlock& b, std::string_view name, std::string_view value) {
    const FieldInfo* f = findField(name);
    if (!f) return "no field " + std::string(name);
    return setField(b, *f, value);
}

TEST(FieldTable, NamesEveryFieldOnceInOffsetOrder) {
    std::set<std::string_view> names;
    // The comparison with last is strict, so two fields at one offset fail just like two out of
    // order.
    uint16_t last = 0;
    for (const FieldInfo& f : fieldTable()) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        EXPECT_GT(f.offset, last) << f.name;
        last = f.offset;
        // Addresses are compared, not contents: findField() has to return the entry in the table
        // itself.
        EXPECT_EQ(findField(f.name), &f);
    }
    EXPECT_EQ(names.size(), 44u);
    // The table's spelling is crcMode, so this passes only if the lookup ignores case.
    EXPECT_EQ(findField("CRCMODE")->offset, offset::crcMode);
    EXPECT_EQ(findField("logonText")->kind, FieldKind::logonText);
    EXPECT_EQ(findField("nosuchField"), nullptr);
    // Every shipped value lies within its field's range.
    const ConfigBlock shipped;
    for (const FieldInfo& f : fieldTable()) EXPECT_EQ(checkFieldValue(f, shipped.at(f.offset)), std::nullopt) << f.name;
}

// A control key is written as CTL-K, ^n or a number, and its value is the low five bits of the
// character: K is 0x4B and gives 0x0B, _ is 0x5F and gives 0x1F, @ is 0x40 and gives 0. For
// functionKeyIntercept a lone ^ is the character itself, while ^N is 0x0E. The words off and on
// store 0x00 and 0xFF.
TEST(SetField, WritesEachKindOfValue) {
    struct Case {
        const char* field;
        const char* value;
        uint16_t offset;
        uint8_t expected;
    } cases[] = {
        {"crcMode", "off", offset::crcMode, 0x00},
        {"clearScreenOk", "ON", offset::clearScreenOk, 0xFF},
        {"xonWait", "0x01", offset::xonWait, 0x01},
        {"clockSpeed", "1", offset::clockSpeed, 1},
        {"clockSpeed", "0xFF", offset::clockSpeed, 0xFF},
        {"transferBufferRecords", "128", offset::transferBufferRecords, 128},
        {"modemSpeedIndex", "9", offset::modemSpeedIndex, 9},
        {"breakKey", "CTL-K", offset::breakKey, 0x0B},
        {"disconnectKey", "^n", offset::disconnectKey, 0x0E},
        {"localPrefixKey", "ctl-_", offset::localPrefixKey, 0x1F},
        {"logonKey", "CTL-@", offset::logonKey, 0x00},
        {"printerKey", "0x1E", offset::printerKey, 0x1E},
        {"dialMethod", "T", offset::dialMethod, 'T'},
        {"functionKeyIntercept", "^", offset::functionKeyIntercept, '^'},
        {"functionKeyIntercept", "^N", offset::functionKeyIntercept, 0x0E},
        {"functionKeyIntercept", "0xDE", offset::functionKeyIntercept, 0xDE},
    };
    for (const Case& c : cases) {
        ConfigBlock b;
        EXPECT_EQ(set(b, c.field, c.value), std::nullopt) << c.field << " " << c.value;
        EXPECT_EQ(b.at(c.offset), c.expected) << c.field << " " << c.value;
        EXPECT_EQ(validate(b), std::nullopt) << c.field;
    }
}

TEST(SetField, TextsTakeEscapesAndClearTheirFiller) {
    ConfigBlock b;
    ASSERT_EQ(set(b, "clearToEndSequence", "\\e[K\\x07"), std::nullopt);
    EXPECT_EQ(b.clearToEndSequence(), "\x1B[K\x07");
    EXPECT_EQ(b.at(offset::clearToEndSequence + 4), 0);
    ASSERT_EQ(set(b, "signOnText", "Hi\\r\\n"), std::nullopt);
    EXPECT_EQ(b.signOnText(), "Hi\r\n");
    // The text fills bytes 0 to 3, so the filler starts at 4. Remains of a longer text would show
    // here although the accessor returned the right string.
    for (int i = 4; i < kSignOnCapacity; ++i) EXPECT_EQ(b.at(offset::signOnText + i), 0) << i;
    const std::string fifty(50, 'x');
    ASSERT_EQ(set(b, "signOnText", fifty), std::nullopt);
    EXPECT_EQ(b.signOnText(), fifty);
    ASSERT_EQ(set(b, "clearScreenSequence", ""), std::nullopt);
    EXPECT_EQ(b.clearScreenSequence(), "");
    EXPECT_EQ(validate(b), std::nullopt);
}

// The logon text lives in one of two places, and logonPointer says which. Up to 12 decoded
// characters stay in the shipped field; from 13 on the text goes to the stretch that starts at
// kLogonOverflowStart. The pointer must change together with the text, and the place left behind
// is cleared. One block serves throughout, because each step depends on where the last one left
// the text.
TEST(SetField, LogonTextMovesToTheFreeStretchWhenLongAndBack) {
    ConfigBlock b;
    ASSERT_EQ(set(b, "logonMessage", "JANE;DOE\\r\\n"), std::nullopt);
    EXPECT_EQ(b.logonPointer(), offset::logonMessage);
    EXPECT_EQ(b.logonText(), "JANE;DOE\r\n");

    const std::string twelve(12, 'a'), thirteen(13, 'b');
    ASSERT_EQ(set(b, "logonMessage", twelve), std::nullopt);
    EXPECT_EQ(b.logonPointer(), offset::logonMessage);
    ASSERT_EQ(set(b, "logonMessage", thirteen), std::nullopt);
    EXPECT_EQ(b.logonPointer(), kLogonOverflowStart);
    EXPECT_EQ(b.logonText(), thirteen);
    EXPECT_EQ(b.at(offset::logonMessage), 0);  // the shipped field no longer holds a stale text
    EXPECT_EQ(validate(b), std::nullopt);

    const std::string longest(kLogonTextMax, 'c');
    ASSERT_EQ(set(b, "logonMessage", longest), std::nullopt);
    EXPECT_EQ(b.logonText(), longest);
    // kLogonOverflowEnd is one past the stretch, so even the longest text leaves the final byte
    // for its NUL.
    EXPECT_EQ(b.at(kLogonOverflowEnd - 1), 0);
    EXPECT_EQ(b.dialMacro(0), "xxxxxxx,,,,,,xxxxxxxx,,");  // the neighbour is untouched

    ASSERT_EQ(set(b, "logonMessage", "X"), std::nullopt);
    EXPECT_EQ(b.logonPointer(), offset::logonMessage);
    for (uint16_t at = kLogonOverflowStart; at < kLogonOverflowEnd; ++at) ASSERT_EQ(b.at(at), 0) << at;
    EXPECT_EQ(validate(b), std::nullopt);
}

// An entry is the key, '=' and 32 characters, with the name at the left, the number at the right
// and at least one '.' between. Example BBS has 11 characters and 555-0123 has 8, which leaves 32
// - 11 - 8 = 13 dots. Keys count from A = 0, so C is entry 2 and 9 is entry 35; a lower-case key
// is stored as a capital.
TEST(LibraryEntry, NameLeftNumberRightDotsBetween) {
    ConfigBlock b;
    ASSERT_EQ(setLibraryEntry(b, "c", "Example BBS", "555-0123"), std::nullopt);
    EXPECT_EQ(b.libraryEntry(2), "C=Example BBS.............555-0123");
    // 31 characters together still leave one '.'.
    ASSERT_EQ(setLibraryEntry(b, "9", std::string(20, 'N'), "1-555-555-0"), std::nullopt);
    EXPECT_EQ(b.libraryEntry(35), "9=" + std::string(20, 'N') + ".1-555-555-0");
    // A '.' in the name with nothing diallable after it is fine.
    ASSERT_EQ(setLibraryEntry(b, "A", "Acme Inc.", "555"), std::nullopt);
    EXPECT_EQ(validate(b), std::nullopt);
}

TEST(FunctionKeys, ReplacingOneTextKeepsTheOthersInOrder) {
    ConfigBlock b;
    ASSERT_EQ(setFunctionKey(b, "6", "G\\r"), std::nullopt);
    const auto keys = readFunctionKeys(b);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->texts[6], "G\r");
    EXPECT_EQ(keys->texts[5], "RBBS \r");
    EXPECT_EQ(keys->texts[9], "Nice chatting, see you again soon... \r");
    // The shipped table uses 131 bytes. The text of key 6 shrinks from 8 characters to 2 and
    // nothing else changes in size, so 125 stay in use.
    EXPECT_EQ(keys->bytesUsed, 131 - 8 + 2);
    for (int i = keys->bytesUsed; i < kFunctionKeyTableSize; ++i) ASSERT_EQ(b.functionKeyTable()[i], 0) << i;

    // The table is full at exactly 388 bytes.
    const int room = kFunctionKeyTableSize - (keys->bytesUsed - 2);
    // The table without the text of key 6 takes 125 - 2 = 123 bytes, which leaves room for 388 -
    // 123 = 265 characters. One more is refused below and must leave these 265 in place.
    ASSERT_EQ(setFunctionKey(b, "6", std::string(room, 'z')), std::nullopt);
    EXPECT_EQ(readFunctionKeys(b)->bytesUsed, kFunctionKeyTableSize);
    EXPECT_EQ(validate(b), std::nullopt);
    ASSERT_TRUE(setFunctionKey(b, "6", std::string(room + 1, 'z')).has_value());
    EXPECT_EQ(readFunctionKeys(b)->texts[6], std::string(room, 'z'));
}

TEST(DialMacros, HoldUpToTwentyThreeCharacters) {
    ConfigBlock b;
    ASSERT_EQ(setDialMacro(b, "2", "9,,"), std::nullopt);
    EXPECT_EQ(b.dialMacro(1), "9,,");
    ASSERT_EQ(setDialMacro(b, "<", std::string(23, '1')), std::nullopt);
    EXPECT_EQ(b.dialMacro(0), std::string(23, '1'));
    // The '$' ends a macro and takes the byte after the 23rd character. That is why 24 characters
    // do not fit and a '$' inside a macro is refused.
    EXPECT_EQ(b.at(offset::dialMacros + 23), '$');
    EXPECT_EQ(validate(b), std::nullopt);
}

// Each edit the program could not live with: the message names the field and the
// block keeps every byte it had.
TEST(Edits, RefusalsNameTheFieldAndChangeNothing) {
    using Edit = std::function<std::optional<std::string>(ConfigBlock&)>;
    struct Case {
        const char* expected;
        Edit edit;
    } cases[] = {
        {"signOnText", [](ConfigBlock& b) { return set(b, "signOnText", std::string(51, 'x')); }},
        {"clearScreenSequence", [](ConfigBlock& b) { return set(b, "clearScreenSequence", "\\e[2J"); }},
        {"clearToEndSequence", [](ConfigBlock& b) { return set(b, "clearToEndSequence", "\\e[0;K"); }},
        {"clearToEndSequence", [](ConfigBlock& b) { return set(b, "clearToEndSequence", "a\\x00"); }},
        {"logonMessage", [](ConfigBlock& b) { return set(b, "logonMessage", std::string(kLogonTextMax + 1, 'x')); }},
        {"signOnText", [](ConfigBlock& b) { return set(b, "signOnText", "bad \\q escape"); }},
        {"signOnText", [](ConfigBlock& b) { return set(b, "signOnText", "half \\x4"); }},
        {"transferBufferRecords", [](ConfigBlock& b) { return set(b, "transferBufferRecords", "0"); }},
        {"transferBufferRecords", [](ConfigBlock& b) { return set(b, "transferBufferRecords", "129"); }},
        {"modemSpeedIndex", [](ConfigBlock& b) { return set(b, "modemSpeedIndex", "10"); }},
        {"charDelay", [](ConfigBlock& b) { return set(b, "charDelay", "ten"); }},
        {"clockSpeed", [](ConfigBlock& b) { return set(b, "clockSpeed", "256"); }},
        {"crcMode", [](ConfigBlock& b) { return set(b, "crcMode", "maybe"); }},
        {"breakKey", [](ConfigBlock& b) { return set(b, "breakKey", "0x20"); }},
        {"breakKey", [](ConfigBlock& b) { return set(b, "breakKey", "A"); }},
        {"dialMethod", [](ConfigBlock& b) { return set(b, "dialMethod", "$"); }},
        {"dialMethod", [](ConfigBlock& b) { return set(b, "dialMethod", "TP"); }},
        {"logonPointer", [](ConfigBlock& b) { return set(b, "logonPointer", "0x10D0"); }},
        {"PhoneLibrary", [](ConfigBlock& b) { return setLibraryEntry(b, "A", "Cheap $ Board", "555-0100"); }},
        {"PhoneLibrary", [](ConfigBlock& b) { return setLibraryEntry(b, "A", "Board", "555-01$0"); }},
        {"PhoneLibrary", [](ConfigBlock& b) { return setLibraryEntry(b, "A", "Tab\tBoard", "555"); }},
        {"PhoneLibrary", [](ConfigBlock& b) { return setLibraryEntry(b, "B", std::string(20, 'N'), "1-555-555-01"); }},
        {"PhoneLibrary", [](ConfigBlock& b) { return setLibraryEntry(b, "C", "St. Louis 2", "555"); }},
        {"PhoneLibrary", [](ConfigBlock& b) { return setLibraryEntry(b, "[", "Board", "555"); }},
        {"PhoneLibrary", [](ConfigBlock& b) { return setLibraryEntry(b, "AB", "Board", "555"); }},
        {"FunctionKeyTable", [](ConfigBlock& b) { return setFunctionKey(b, "3", "a\\x09b"); }},
        {"FunctionKeyTable", [](ConfigBlock& b) { return setFunctionKey(b, "3", "a\\x00b"); }},
        {"FunctionKeyTable", [](ConfigBlock& b) { return setFunctionKey(b, "0", std::string(300, 'x')); }},
        {"FunctionKeyTable", [](ConfigBlock& b) { return setFunctionKey(b, "x", "text"); }},
        {"DialMacros", [](ConfigBlock& b) { return setDialMacro(b, "1", "12$4"); }},
        {"DialMacros", [](ConfigBlock& b) { return setDialMacro(b, "2", std::string(24, ',')); }},
        {"DialMacros", [](ConfigBlock& b) { return setDialMacro(b, "3", ","); }},
    };
    for (const Case& c : cases) {
        ConfigBlock b;
        const auto before = b.bytes();
        const auto fault = c.edit(b);
        ASSERT_TRUE(fault.has_value()) << c.expected;
        // With position 0, rfind matches only at the start, so the name has to open the message
        // and not just occur in it.
        EXPECT_EQ(fault->rfind(c.expected, 0), 0u) << *fault;
        EXPECT_TRUE(b.bytes() == before) << *fault;
    }
}

// The image check that vandro --patch applies catches what only a hand-made image
// can hold.
TEST(ValidateImage, RefusesFieldsOutsideTheirRangesAndEntriesWithoutADot) {
    // The setters and at() used for the damage take values that setField() refuses, such as 10 for
    // modemSpeedIndex.
    struct Case {
        const char* field;
        std::function<void(ConfigBlock&)> damage;
    } cases[] = {
        {"modemSpeedIndex", [](ConfigBlock& b) { b.set_modemSpeedIndex(10); }},
        {"lineDelay", [](ConfigBlock& b) { b.set_lineDelay(0xFF); }},
        {"captureStartKey", [](ConfigBlock& b) { b.set_captureStartKey('Y'); }},
        {"dialMethod", [](ConfigBlock& b) { b.set_dialMethod('$'); }},
        {"PhoneLibrary: entry D",
         [](ConfigBlock& b) {
             // Entry 3 is D, counting from A = 0. Its key and '=' in bytes 0 and 1 stay, and all
             // the rest becomes 'x', so no '.' is left.
             for (int i = 2; i < kLibraryEntrySize; ++i) b.at(offset::phoneLibrary + 3 * kLibraryEntrySize + i) = 'x';
         }},
    };
    for (const Case& c : cases) {
        ConfigBlock b;
        c.damage(b);
        const auto fault = validate(b);
        ASSERT_TRUE(fault.has_value()) << c.field;
        EXPECT_EQ(fault->rfind(c.field, 0), 0u) << *fault;
    }
    // Entries after one that begins with NUL are never dialled and not checked.
    ConfigBlock ended;
    ended.at(offset::phoneLibrary + 3 * kLibraryEntrySize) = 0;
    // Entry E gets the damage that was refused in D above. It passes here only because the NUL in
    // D ends the list before it.
    for (int i = 2; i < kLibraryEntrySize; ++i) ended.at(offset::phoneLibrary + 4 * kLibraryEntrySize + i) = 'x';
    EXPECT_EQ(validate(ended), std::nullopt);
}

TEST(TextNotation, EveryByteSurvivesQuotingAndParsing) {
    std::string all;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    // The string starts with NUL, so quoting and parsing must go by length.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string quoted = quoteText(all);
    ASSERT_EQ(quoted.front(), '"');
    ASSERT_EQ(quoted.back(), '"');
    std::string back;
    // quoteText() adds the enclosing quotes and parseTextNotation() expects the text without them,
    // so substr drops the first and last character.
    ASSERT_EQ(parseTextNotation(quoted.substr(1, quoted.size() - 2), back), std::nullopt);
    EXPECT_EQ(back, all);
    EXPECT_EQ(quoteText("\x1BY\r\n\"\\"), "\"\\eY\\r\\n\\\"\\\\\"");
    EXPECT_TRUE(parseTextNotation("ends in \\", back).has_value());
    EXPECT_TRUE(parseTextNotation("\\xZ1", back).has_value());
}

}  // namespace
}  // namespace vandro
