// The file-name parser over buffers of exactly the sizes the program gives it: the
// line buffer (capacity, count, 128 text bytes, the terminator's byte) and the FCB
// pair it fills (the first FCB's 16 bytes, then the second's name part), each on its
// own allocation so that a byte read or written past either is caught. The names
// must come from the typed text alone: the same line over two different leftovers
// of an earlier, longer line gives the same FCBs.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/workspace.h"
#include "disk/file_names.h"

namespace {

constexpr size_t kLineBufferSize = 2 + vandro::kCommandCapacity + 1;
constexpr size_t kPairSize = 32;

std::unique_ptr<uint8_t[]> parse(const uint8_t* text, size_t count, uint8_t leftover) {
    auto line = std::make_unique<uint8_t[]>(kLineBufferSize);
    auto pair = std::make_unique<uint8_t[]>(kPairSize);
    line[0] = vandro::kCommandCapacity;
    line[1] = static_cast<uint8_t>(count);
    std::memset(&line[2], leftover, vandro::kCommandCapacity + 1);
    std::memcpy(&line[2], text, count);
    vandro::parseFileNames(line.get(), pair.get());
    return pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t count = std::min<size_t>(size - 1, vandro::kCommandCapacity);
    const auto first = parse(data + 1, count, data[0]);
    const auto second = parse(data + 1, count, static_cast<uint8_t>(data[0] ^ 0x5A));
    if (std::memcmp(first.get(), second.get(), kPairSize) != 0) std::abort();
    return 0;
}
