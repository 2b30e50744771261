/*
 * Each handler passes its Program straight to invalidCommand, so a settings command or the display
 * is answered as an invalid one and reads or changes no setting here.
 */
#include "settings/settings.h"

#include "command/command_loop.h"

namespace vandro {

// Placeholders until the settings commands land.
void spdCommand(Program& p) { invalidCommand(p); }
void timCommand(Program& p) { invalidCommand(p); }
void tccCommand(Program& p) { invalidCommand(p); }
void tbrCommand(Program& p) { invalidCommand(p); }
void tlcCommand(Program& p) { invalidCommand(p); }
void tlfCommand(Program& p) { invalidCommand(p); }
void txoCommand(Program& p) { invalidCommand(p); }
void settingsDisplay(Program& p) { invalidCommand(p); }

}  // namespace vandro
