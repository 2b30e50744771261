#include "disk/file_names.h"

#include <algorithm>

#include "disk/disks.h"

namespace vandro {

void clearFcbName(uint8_t* fcb) {
    std::fill_n(fcb + fcb::name, fcb::nameTypeLength, ' ');
    std::fill(fcb + fcb::extent, fcb + fcb::currentRecord + 1, 0);
}

void clearFcb(uint8_t* fcb) {
    fcb[fcb::drive] = 0;
    clearFcbName(fcb);
}

namespace {

constexpr uint8_t kEnd = 0x0D;
// The second name of a line goes where the first FCB's allocation map begins, as a
// rename's new name does.
constexpr int kSecond = fcb::newName;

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

// Both halves up to the record count: drive 0, blank name and type, zero extent,
// s1, s2 and record count.
void clearPair(uint8_t* pair) {
    for (uint8_t* f : {pair, pair + kSecond}) {
        f[fcb::drive] = 0;
        std::fill_n(f + fcb::name, fcb::nameTypeLength, ' ');
        std::fill(f + fcb::extent, f + fcb::recordCount + 1, 0);
    }
}

void parseSecondName(Cursor& cursor, uint8_t* pair) {
    uint8_t* second = pair + kSecond;
    while (cursor.peek() == ' ') cursor.take();
    takeDrivePrefix(cursor, &second[fcb::drive]);
    if (copyField(cursor, &second[fcb::name], fcb::nameLength) == kEnd) return;
    copyField(cursor, &second[fcb::type], fcb::typeLength);
}

}  // namespace

void parseFileNames(uint8_t* lineBuffer, uint8_t* pair) {
    clearPair(pair);
    uint8_t* text = lineText(lineBuffer);
    // The buffer holds its capacity and one byte more, whatever the count claims.
    const int count = std::min<int>(lineCount(lineBuffer), lineCapacity(lineBuffer));
    text[count] = kEnd;
    Cursor cursor{text, text + count + 1};
    takeDrivePrefix(cursor, &pair[fcb::drive]);
    uint8_t end = copyField(cursor, &pair[fcb::name], fcb::nameLength);
    if (end == '.') end = copyField(cursor, &pair[fcb::type], fcb::typeLength);
    if (end != kEnd) parseSecondName(cursor, pair);
    for (uint8_t* f : {pair, pair + kSecond}) {
        expandStars(&f[fcb::name], fcb::nameLength);
        expandStars(&f[fcb::type], fcb::typeLength);
    }
}

void shiftSecondFcb(Disks& disks) {
    uint8_t* first = disks.work.defaultFcb();
    std::copy_n(disks.work.secondFcb(), kSecond, first);
    first[fcb::extent] = 0;
    first[fcb::currentRecord] = 0;
}

}  // namespace vandro
