// The patch image: its check and its load from a file, then the program run with an
// image that passed, so that every field the check lets through is one the program
// can live with.
//
// Mode byte even: the rest of the input is the file as it stands. Mode byte odd:
// pokes into the shipped image (offset, value; the count first), then timed chunks
// of keys and line bytes for a session with the image loaded.
#include <cstdlib>
#include <string>

#include "config/config_block.h"
#include "config/image_edits.h"
#include "fuzz_input.h"

namespace {

using namespace vandro;
using namespace std::chrono_literals;

const fuzz::ScratchFile& imageFile() {
    static const fuzz::ScratchFile file("image");
    return file;
}

// Every text the fields give lies inside the image.
void readFields(const ConfigBlock& block) {
    const auto* begin = reinterpret_cast<const char*>(block.bytes().data());
    const auto inside = [begin](std::string_view text) {
        if (text.empty()) return;
        if (text.data() < begin || text.data() + text.size() > begin + kImageSize) std::abort();
    };
    for (auto text : {block.logonText(), block.clearToEndSequence(), block.clearScreenSequence(), block.signOnText(),
                      block.dialMacro(0), block.dialMacro(1)})
        inside(text);
    for (int k = 0; k < kLibraryEntries; ++k) inside(block.libraryEntry(k));
    if (auto keys = readFunctionKeys(block))
        if (keys->bytesUsed > kFunctionKeyTableSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    std::string image;
    if (mode & 1) {
        const ConfigBlock shipped;
        image.assign(reinterpret_cast<const char*>(shipped.bytes().data()), kImageSize);
        for (int pokes = in.byte(); pokes > 0 && in.left() >= 3; --pokes) {
            const uint16_t at = in.word() % kImageSize;
            image[at] = static_cast<char>(in.byte());
        }
    } else {
        image = in.rest();
    }
    const auto verdict = validateImage(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    imageFile().write(image);
    const Result<ConfigBlock> loaded = loadImageFile(imageFile().path());
    if (verdict.has_value() == loaded.ok()) std::abort();
    if (verdict) return 0;
    readFields(*loaded);
    sim::World w;
    w.config() = *loaded;
    fuzz::scheduleChunks(in, w);
    fuzz::runBounded(w, {});
    return 0;
}
