// Fuzzed dial strings can spell any IPv4 address. A fuzz target that lets the
// built-in modem dial links this guard: it takes the place of connect() for the
// whole process and lets a connection through only to 127.0.0.1 on the one port the
// target allows (none by default); every other one is refused at once.
#pragma once
#include <cstdint>

namespace vandro::fuzz {

void allowLoopbackPort(uint16_t port);

}  // namespace vandro::fuzz
