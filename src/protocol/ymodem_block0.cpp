#include "protocol/ymodem_block0.h"

#include <cstring>
#include <limits>
#include <string>

namespace vandro::protocol {

namespace {

// Where the common senders put a record count, the file's size in 128-byte records,
// when the string leaves the last two bytes of a short header free. Receivers ignore
// it; it is written so that a header is the same byte for byte.
constexpr size_t kRecordCountAt = kShortBlockSize - 2;

std::string octal(uint64_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    } while (value != 0);
    return digits;
}

std::string headerString(const Block0Fields& fields) {
    const FileInfo& file = fields.file;
    std::string text = file.name;
    text.push_back('\0');
    if (!file.size) return text;
    const int64_t modified = file.modified.value_or(0);
    text += std::to_string(*file.size) + ' ' + octal(modified > 0 ? static_cast<uint64_t>(modified) : 0) + ' ' +
            octal(fields.mode) + " 0";
    if (fields.filesLeft && fields.bytesLeft)
        text += ' ' + std::to_string(*fields.filesLeft) + ' ' + std::to_string(*fields.bytesLeft);
    text.push_back('\0');
    return text;
}

// Reads the fields after the name, one at a time, each a number in its base.
class FieldReader {
public:
    FieldReader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}

    // The next field, or nothing when it is missing or not a number that fits;
    // after a nothing every later field is nothing too.
    std::optional<uint64_t> next(unsigned base) {
        if (stopped_) return stop();
        while (at_ < end_ && *at_ == ' ') ++at_;
        if (at_ == end_ || !isDigit(*at_, base)) return stop();
        uint64_t value = 0;
        for (; at_ < end_ && isDigit(*at_, base); ++at_) {
            const unsigned digit = *at_ - '0';
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) return stop();
            value = value * base + digit;
        }
        // "12abc": the number stands, and what is glued to it ends the fields.
        if (at_ < end_ && *at_ != ' ') stopped_ = true;
        return value;
    }

private:
    static bool isDigit(uint8_t byte, unsigned base) { return byte >= '0' && byte < '0' + base; }
    std::optional<uint64_t> stop() {
        stopped_ = true;
        return std::nullopt;
    }

    const uint8_t* at_;
    const uint8_t* end_;
    bool stopped_ = false;
};

}  // namespace

size_t writeBlock0(const Block0Fields& fields, std::array<uint8_t, kLongBlockSize>& into) {
    const std::string& name = fields.file.name;
    if (name.empty() || name.find('\0') != std::string::npos) return 0;
    const std::string text = headerString(fields);
    if (text.size() > kLongBlockSize) return 0;
    into.fill(0);
    std::memcpy(into.data(), text.data(), text.size());
    if (text.size() > kShortBlockSize) return kLongBlockSize;
    if (text.size() <= kRecordCountAt && fields.file.size) {
        const uint64_t records = (*fields.file.size + kShortBlockSize - 1) / kShortBlockSize;
        into[kRecordCountAt] = static_cast<uint8_t>(records >> 8);
        into[kRecordCountAt + 1] = static_cast<uint8_t>(records);
    }
    return kShortBlockSize;
}

void writeEndOfBatch(std::array<uint8_t, kLongBlockSize>& into) { into.fill(0); }

std::optional<FileInfo> readBlock0(const uint8_t* data, size_t size) {
    if (size == 0) return std::nullopt;
    const auto* end = data + size;
    const auto* nameEnd = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (nameEnd == nullptr) return std::nullopt;
    FileInfo file;
    file.name.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(nameEnd - data));
    if (file.name.empty()) return file;
    const auto* fieldsBegin = nameEnd + 1;
    const auto* fieldsEnd = static_cast<const uint8_t*>(std::memchr(fieldsBegin, 0, end - fieldsBegin));
    FieldReader fields(fieldsBegin, fieldsEnd != nullptr ? fieldsEnd : end);
    file.size = fields.next(10);
    const auto modified = fields.next(8);
    // 0 is the sender's "time unknown".
    if (modified && *modified != 0 && *modified <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        file.modified = static_cast<int64_t>(*modified);
    return file;
}

}  // namespace vandro::protocol
