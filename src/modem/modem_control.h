// The modem's command texts and the operations built on them: reset, speaker,
// drain, and the SET, DSC and BYE commands.
#pragma once
#include <string_view>

namespace vandro {

struct Program;

// Sends a text up to its '$', showing each character as it goes out.
void sendModemText(Program& p, std::string_view text);
void resetModem(Program& p);
void speakerOff(Program& p);
void speakerOn(Program& p);
void drainLine(Program& p);

void setCommand(Program& p);         // SET
[[noreturn]] void disconnectCommand(Program& p);  // DSC, the disconnect key, D
[[noreturn]] void byeCommand(Program& p);         // BYE, a transfer's X

}  // namespace vandro
