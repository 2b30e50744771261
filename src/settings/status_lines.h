// The one-line reports of the settings: each settings command prints its own after a
// change, and the "?" display prints them all. Every line ends with CR LF.
#pragma once

namespace vandro {

struct Program;

// Both delays of the terminal-mode file output, with a blank line before them.
void showDelays(Program& p);
// The line speed, or the speed assumed for the time-to-send message when the
// program does not set the line speed itself.
void showSpeedLine(Program& p);
void showCrcMode(Program& p);
void showBackspaceMode(Program& p);
void showLocalMode(Program& p);
void showLfMode(Program& p);
void showXoffMode(Program& p);
void showXonMode(Program& p);

}  // namespace vandro
