// The built-in modem's book: parsing its text (and the same text from a file), then
// every entry found again by its number, and dial strings resolved against it.
// A book that parses holds each number once, and each entry leads back to itself.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "softmodem/modem_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vandro::Result<vandro::softmodem::ModemBook> parsed = vandro::softmodem::parseModemBook(text);
    static const vandro::softmodem::ModemBook kNone;
    const vandro::softmodem::ModemBook& book = parsed ? *parsed : kNone;
    if (!parsed && parsed.error().rfind("modem book line ", 0) != 0) std::abort();
    for (const auto& entry : book.entries) {
        if (entry.number.empty() || entry.target.host.empty() || entry.target.port == 0) std::abort();
        if (book.find(entry.number) != &entry) std::abort();
        const auto target = vandro::softmodem::resolveDialled(book, "ATDT" + entry.number);
        if (!target || !(*target == entry.target)) std::abort();
    }
    // Each line of the text dialled as it stands.
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        (void)vandro::softmodem::resolveDialled(book, text.substr(at, end - at));
        at = end + 1;
    }
    static const vandro::fuzz::ScratchFile bookFile("book");
    bookFile.write(text);
    const vandro::Result<vandro::softmodem::ModemBook> loaded = vandro::softmodem::loadModemBook(bookFile.path());
    if (loaded.ok() != parsed.ok()) std::abort();
    if (loaded && loaded->entries.size() != book.entries.size()) std::abort();
    return 0;
}
