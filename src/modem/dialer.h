// The CAL command: dialling through the modem, results, redial, dial lists.
#pragma once

namespace vandro {

struct Program;

// Ends in terminal mode, at the prompt, or through the dialer's exits.
void dialCommand(Program& p);

}  // namespace vandro
