// The YMODEM header reader fed any block: it must never read past the block, a name
// it finds must end inside it, and a header it reads must read the same once written
// again.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "protocol/ymodem_block0.h"

using namespace vandro::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the block, so that a read past it is caught.
    const std::vector<uint8_t> block(data, data + std::min(size, kLongBlockSize));
    const auto file = readBlock0(block.data(), block.size());
    if (!file || file->name.empty()) return 0;
    if (file->name.size() >= block.size() || file->name.find('\0') != std::string::npos) abort();
    std::array<uint8_t, kLongBlockSize> written{};
    const size_t length = writeBlock0({*file}, written);
    if (length == 0) return 0;  // too long to write again: the fields grew with the digits
    const auto again = readBlock0(written.data(), length);
    if (!again || again->name != file->name || again->size != file->size) abort();
    if (file->size && again->modified != file->modified) abort();
    return 0;
}
