// The function keys: the intercept character and the ten stored strings.
#pragma once
#include <cstdint>

namespace vandro {

struct Program;

void prepareFunctionKeys(Program& p);
void sendFunctionKey(Program& p, uint8_t digit);

}  // namespace vandro
