#include "disk/file_names.h"

#include <algorithm>

#include "core/program.h"

namespace vandro {

void clearFcbName(uint8_t* fcb) {
    for (int i = 1; i <= 11; ++i) fcb[i] = ' ';
    for (int i = 12; i < 33; ++i) fcb[i] = 0;
}

void clearFcb(uint8_t* fcb) {
    fcb[0] = 0;
    clearFcbName(fcb);
}

namespace {

constexpr uint8_t kEnd = 0x0D;

bool isTerminator(uint8_t c) { return c == kEnd || c == '.' || c == ' '; }

// A read position in the line that never leaves it: the CR written after the last
// character is the line's last byte, and every look beyond it reads CR again.
struct Cursor {
    const uint8_t* at;
    const uint8_t* end;  // just past the CR

    uint8_t peek(int ahead = 0) const { return at + ahead < end ? at[ahead] : kEnd; }
    uint8_t take() {
        const uint8_t c = peek();
        if (at < end) ++at;
        return c;
    }
};

// Copies characters into `width` field bytes until a terminator, which is consumed
// and returned; characters beyond the field are read and dropped.
uint8_t copyField(Cursor& cursor, uint8_t* field, int width) {
    int kept = 0;
    for (;;) {
        const uint8_t c = cursor.take();
        if (isTerminator(c)) return c;
        if (kept < width) field[kept++] = c;
    }
}

void takeDrivePrefix(Cursor& cursor, uint8_t* driveByte) {
    if (cursor.peek() == kEnd || cursor.peek(1) != ':') return;
    *driveByte = static_cast<uint8_t>((cursor.take() & 0x5F) - 0x40);
    cursor.take();
}

void expandStars(uint8_t* field, int width) {
    for (int i = 0; i < width; ++i) {
        if (field[i] != '*') continue;
        for (int j = i; j < width; ++j) field[j] = '?';
        return;
    }
}

void clearPair(uint8_t* pair) {
    pair[0] = 0;
    for (int i = 1; i <= 11; ++i) pair[i] = ' ';
    for (int i = 12; i <= 16; ++i) pair[i] = 0;
    for (int i = 17; i <= 27; ++i) pair[i] = ' ';
    for (int i = 28; i <= 31; ++i) pair[i] = 0;
}

void parseSecondName(Cursor& cursor, uint8_t* pair) {
    while (cursor.peek() == ' ') cursor.take();
    takeDrivePrefix(cursor, &pair[16]);
    if (copyField(cursor, &pair[17], 8) == kEnd) return;
    copyField(cursor, &pair[25], 3);
}

}  // namespace

void parseFileNames(uint8_t* lineBuffer, uint8_t* pair) {
    clearPair(pair);
    uint8_t* text = lineText(lineBuffer);
    // The buffer holds its capacity and one byte more, whatever the count claims.
    const int count = std::min<int>(lineCount(lineBuffer), lineCapacity(lineBuffer));
    text[count] = kEnd;
    Cursor cursor{text, text + count + 1};
    takeDrivePrefix(cursor, &pair[0]);
    uint8_t end = copyField(cursor, &pair[1], 8);
    if (end == '.') end = copyField(cursor, &pair[9], 3);
    if (end != kEnd) parseSecondName(cursor, pair);
    for (int base : {0, 16}) {
        expandStars(&pair[base + 1], 8);
        expandStars(&pair[base + 9], 3);
    }
}

void shiftSecondFcb(Program& p) {
    uint8_t* first = p.defaultFcb();
    const uint8_t* second = p.secondFcb();
    uint8_t copy[16];
    for (int i = 0; i < 16; ++i) copy[i] = second[i];
    for (int i = 0; i < 16; ++i) first[i] = copy[i];
    first[12] = 0;
    first[32] = 0;
}

}  // namespace vandro
