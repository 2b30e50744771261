// The one-line reports of the settings: each settings command prints its own after a
// change, and the "?" display prints them all. Every line ends with CR LF.
#pragma once

namespace vandro {

struct Settings;

// Both delays of the terminal-mode file output, with a blank line before them.
void showDelays(Settings& settings);
// The line speed, or the speed assumed for the time-to-send message when the
// program does not set the line speed itself.
void showSpeedLine(Settings& settings);
void showCrcMode(Settings& settings);
void showSendBlocks(Settings& settings);
void showBackspaceMode(Settings& settings);
void showLocalMode(Settings& settings);
void showLfMode(Settings& settings);
void showXoffMode(Settings& settings);
void showXonMode(Settings& settings);

}  // namespace vandro
