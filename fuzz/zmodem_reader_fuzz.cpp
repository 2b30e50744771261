// The ZMODEM frame reader fed line bytes, and the writer's frames read back.
//
// The first byte picks the reader's options and how the bytes come (one at a time
// up to 64 at a time). The input is read as line bytes: every call must use up its
// bytes or report something, and a subpacket never grows past its bound. Then the
// input is written as a header and a subpacket under the flags the first byte picks
// and read back: exactly that header and those bytes must come out.
#include <cstdlib>
#include <vector>

#include "protocol/zmodem_frames.h"

namespace {

using namespace vandro::protocol::zmodem;
using Event = FrameReader::Event;

void readAsLine(const uint8_t* data, size_t size, uint8_t mode) {
    FrameReader reader;
    reader.setDropControls(mode & 1);
    const size_t chunk = 1 + (mode >> 2) % 64;
    for (size_t at = 0; at < size; at += chunk) {
        const uint8_t* p = data + at;
        const uint8_t* end = data + std::min(size, at + chunk);
        while (p < end) {
            const uint8_t* before = p;
            const Event event = reader.take(p, end);
            if (reader.size() > FrameReader::kMaxSubpacket) std::abort();
            if (event == Event::none && p != end) std::abort();
            if (event == Event::none) break;
            if (p == before && event != Event::garbage) std::abort();
        }
    }
}

void roundTrip(const uint8_t* data, size_t size, uint8_t mode) {
    size = std::min(size, FrameReader::kMaxSubpacket);
    const bool all = mode & 2;
    const bool crc32 = mode & 4;
    const auto end = static_cast<SubpacketEnd>('h' + (mode >> 3) % 4);
    FrameWriter writer;
    writer.setEscapeControls(all);
    std::vector<uint8_t> wire;
    const uint32_t position =
        size > 4 ? data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24 : 0;
    writer.binaryHeader(Header::at(FrameType::data, position), crc32, wire);
    writer.subpacket(data, size, end, crc32, wire);
    FrameReader reader;
    reader.setDropControls(all);
    const uint8_t* p = wire.data();
    const uint8_t* stop = wire.data() + wire.size();
    if (reader.take(p, stop) != Event::header || reader.header().position() != position) std::abort();
    if (reader.take(p, stop) != Event::subpacket || reader.end() != end || reader.size() != size) std::abort();
    if (size > 0 && !std::equal(data, data + size, reader.data())) std::abort();
    // What follows a ZCRCW is the XON that every reader drops.
    if (reader.take(p, stop) != Event::none || p != stop) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    readAsLine(data + 1, size - 1, mode);
    roundTrip(data + 1, size - 1, mode);
    return 0;
}
