// The function keys: the intercept character and the ten stored strings.
#pragma once
#include <cstdint>
#include <string_view>

namespace vandro {

struct Terminal;

void prepareFunctionKeys(Terminal& term);
// The stored text of a key ('0'-'9'), as sendFunctionKey sends it.
std::string_view functionKeyText(const Terminal& term, uint8_t digit);
void sendFunctionKey(Terminal& term, uint8_t digit);

}  // namespace vandro
