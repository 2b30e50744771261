// The installer's text notation, as vandro-patch takes a text on its command line:
// what parses, quoted, parses back to the same bytes, and any bytes quoted do too.
// Then the text set as each kind of text the image holds (a text field, the log-on
// text, a function key, a dial template): an edit the installer accepts leaves an
// image the program's check accepts, and the text stored is the text given.
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_block.h"
#include "config/field_table.h"
#include "config/image_edits.h"
#include "config/text_notation.h"

namespace {

using namespace vandro;

void roundTrip(std::string_view bytes) {
    const std::string quoted = quoteText(bytes);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
    for (char c : quoted)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
    std::string back;
    if (parseTextNotation(std::string_view(quoted).substr(1, quoted.size() - 2), back) || back != bytes) std::abort();
}

void checkImage(const ConfigBlock& block) {
    if (validateImage(block.bytes().data(), kImageSize)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view notation(reinterpret_cast<const char*>(data), size);
    roundTrip(notation);
    std::string bytes;
    if (parseTextNotation(notation, bytes)) return 0;
    roundTrip(bytes);
    for (const FieldInfo& field : fieldTable()) {
        if (field.kind != FieldKind::text && field.kind != FieldKind::logonText) continue;
        ConfigBlock block;
        if (setField(block, field, notation)) continue;
        checkImage(block);
        const auto* text = reinterpret_cast<const char*>(block.ptr(field.offset));
        const std::string_view stored = field.kind == FieldKind::logonText
                                            ? block.logonText()
                                            : std::string_view(text, strnlen(text, field.capacity));
        if (stored != bytes) std::abort();
    }
    ConfigBlock keys;
    if (!setFunctionKey(keys, "7", notation)) {
        checkImage(keys);
        const auto entries = readFunctionKeys(keys);
        if (!entries || entries->texts[7] != bytes) std::abort();
    }
    ConfigBlock macros;
    if (!setDialMacro(macros, "2", notation)) {
        checkImage(macros);
        if (macros.dialMacro(1) != bytes) std::abort();
    }
    return 0;
}
