#include "terminal/function_keys.h"

#include <string_view>

#include "terminal/terminal.h"

namespace vandro {

void prepareFunctionKeys(Terminal& term) {
    const uint8_t k = term.cfg.functionKeyIntercept() & 0x7F;
    term.work.command.functionKeyTrigger = k;
    if (k < 0x20)
        term.work.command.functionKeyChars = {'^', static_cast<uint8_t>(k + 0x40)};
    else
        term.work.command.functionKeyChars = {' ', k};
}

std::string_view functionKeyText(const Terminal& term, uint8_t digit) {
    const uint8_t v = digit & 0x0F;
    const uint8_t* table = term.cfg.functionKeyTable();
    // The first byte holding the key's value starts its entry. The scan stays inside
    // the table, so a patched table without that key or without a NUL sends less,
    // never bytes from beyond it.
    int start = 0;
    while (start < kFunctionKeyTableSize && table[start] != v) ++start;
    if (start == kFunctionKeyTableSize) return {};
    ++start;
    int end = start;
    while (end < kFunctionKeyTableSize && table[end] != 0) ++end;
    return {reinterpret_cast<const char*>(table + start), static_cast<size_t>(end - start)};
}

void sendFunctionKey(Terminal& term, uint8_t digit) { sendPacedText(term, functionKeyText(term, digit)); }

}  // namespace vandro
