/*
 * Prints the help shown for the M command and the table of function keys. The three menu pages are
 * written in turn, with pagePause between them letting the user stop early, and both displays hand
 * control back by asking for the prompt. Lines and keys are taken from the configuration block
 * where they depend on it, so the text follows the settings in force. Nothing here changes the
 * program's settings; output goes straight to the console through a few small line helpers.
 */
#include "command/help.h"

#include <string_view>

#include "command/command_loop.h"
#include "command/program.h"
#include "console/console.h"

namespace vandro {

namespace {

void blanks(Program& p, int n) {
    for (int i = 0; i < n; ++i) consoleOut(p.console, ' ');
}

// One line of a page: leading blanks, the text, CR LF.
void line(Program& p, int indent, std::string_view text) {
    blanks(p, indent);
    printText(p.console, text);
    printText(p.console, "\r\n");
}

// A bare LF: the empty lines of the pages.
void emptyLine(Program& p) { printText(p.console, "\n"); }

// Ends the line itself, so a caller may print the start of the line first and finish it with a
// key, as the TLC entry does.
void keyLine(Program& p, uint8_t key, std::string_view text) {
    printCtlKey(p.console, key, text);
    printText(p.console, "\r\n");
}

void singleLetterPage(Program& p) {
    line(p, 18, "Single Letter Commands");
    // A bare LF is enough for an empty line because line() has just ended with CR LF and the
    // cursor is already in the first column.
    emptyLine(p);
    line(p, 1, "?  - Display current settings");
    directOut(p.console, p.work.command.functionKeyChars[0]);
    directOut(p.console, p.work.command.functionKeyChars[1]);
    // The indent is 0 because the two intercept characters printed just before already fill the
    // columns where the other entries have a blank and their letter.
    line(p, 0, "  - Functclion key intercept character, then (0-9)");
    line(p, 1, "M  - Display the menu");
    line(p, 1, "E  - Terminal mode with echo");
    line(p, 1, "L  - Terminal mode with local echo");
    line(p, 1, "T  - Terminal mode");
    line(p, 9, "For copying text to disk use T (E or L) FILENAME.TYP");
    line(p, 9, "Start or Stop toggles described on subsequent screen.");
    line(p, 1, "R  - Receive CP/M file using Christensen Protocol");
    line(p, 1, "S  - Send CP/M file using Christensen Protocol");
    line(p, 9, "COMMAND: R (or S) FILENAME.TYP");
    line(p, 9, "R and S can use the following subcommands:");
    line(p, 12, "B  - Bulk transfer using wildcards (e.g., *.*)");
    line(p, 12, "D  - Disconnect when done");
    line(p, 12, "Q  - Quiet mode (no messages to console)");
    line(p, 12, "V[R][S] -View (R) and/or (S) bytes on console");
    line(p, 12, "X  - When done, disconnect, go to CP/M");
    emptyLine(p);
    line(p, 6, "The single letter commands may also be used on the");
    line(p, 6, "command line when the program is initially executed.");
    emptyLine(p);
}

// Lines of commands that are switched off, or do not fit the modem, are left out.
void threeLetterPage(Program& p) {
    const ConfigBlock& c = p.cfg;
    // True for either kind of modem, and the reason NUM and CAL never appear together. These tests
    // only choose what the page lists; leaving a line out does not take its word out of the
    // keyword table in command_loop.cpp, where TIM, for one, is tried regardless.
    const bool modem = c.modemBoard() || c.smartModem();
    line(p, 16, "Three Letter Commands");
    emptyLine(p);
    line(p, 0, "DOS - Exit from this program to DOS");
    line(p, 0, "DIR - List directory and space free (may specify drive)");
    line(p, 0, "ERA - Erase file (may specify drive)");
    line(p, 0, "LOG - Change default drive/user no. (specify drive/user)");
    line(p, 6, "and reset disks.  e.g. LOG A0: or LOG B:  (user # unchanged)");
    line(p, 0, "SPD - Set file output speed in terminal mode");
    if (!modem && !c.setBaudAllowed()) line(p, 0, "TIM - Select Baud rate for \"time-to-send\" msg.");
    if (c.allowToggleCrc()) line(p, 0, "TCC - Toggle CRC/Checksum mode on receive");
    if (c.allowToggleBackspace()) line(p, 0, "TBR - Toggle backspace to rubout conversion");
    if (c.allowToggleLocal()) {
        // Printed without a line end, since the configured prefix key has to follow on the same
        // line; keyLine then adds it with an empty text and closes the line.
        printText(p.console, "TLC - Toggle local command immediate or after ");
        keyLine(p, c.localPrefixKey(), "");
    }
    if (c.allowToggleLf()) line(p, 0, "TLF - Toggle LF after CR in \"L\" or \"T\" mode for a disk file");
    if (c.allowToggleXoff()) line(p, 0, "TXO - Toggle XOFF testing in terminal mode file output");
    if (!modem) line(p, 0, "NUM - List remote systems");
    if (!c.modemBoard() && c.setBaudAllowed()) line(p, 0, "SET - Set modem baud rate");
    line(p, 0, "BYE - Disconnect, then return to CP/M");
    if (modem) line(p, 0, "CAL - Dial number");
    line(p, 0, "DSC - Disconnect from the phone line");
    line(p, 0, "T1K - Toggle 1K blocks for S and SB to a CRC receiver");
    line(p, 0, "YMS - YMODEM batch send (e.g. YMS *.TXT); YMR receive, YGR streaming");
    line(p, 0, "ZMS - ZMODEM send (e.g. ZMS B:*.*); ZMR receive, also started by the remote");
    emptyLine(p);
    line(p, 10, "The following are terminal text buffer commands:");
    emptyLine(p);
    line(p, 0, "DEL - Delete memory buffer and file");
    line(p, 0, "WRT - Write memory buffer to disk file");
    emptyLine(p);
}

// Every key is shown with its configured value.
void localCommandPage(Program& p) {
    const ConfigBlock& c = p.cfg;
    line(p, 8, "Local Commands while in Terminal Mode");
    emptyLine(p);
    keyLine(p, c.breakKey(), "  - Send a break tone for 300 ms.");
    if (c.modemBoard()) keyLine(p, c.baudChangeKey(), "  - Change baud rate");
    // Unlike its neighbours this key is a constant and does not come from the configuration block.
    keyLine(p, CTL_E, "  - Exit to command mode");
    if (c.logonAllowed()) keyLine(p, c.logonKey(), "  - Send log-on message");
    keyLine(p, c.disconnectKey(), "  - Disconnect from the phone line");
    if (c.printerAllowed()) keyLine(p, c.printerKey(), "  - Toggle printer");
    emptyLine(p);
    keyLine(p, c.captureStartKey(), "  - Start copy into buffer");
    keyLine(p, c.captureStopKey(), "  - Stop copy into buffer");
    emptyLine(p);
    line(p, 13, "Start & Stop may be toggled as often as desired.");
    line(p, 13, "A \";\" at start of line indicates buffer is copying.");
    line(p, 13, "XOFF automatically used to stop input when writing");
    line(p, 16, "full buffer to disk, XON sent to resume.");
    emptyLine(p);
    keyLine(p, c.asciiSendKey(), "  - Transfer ASCII file to remote");
    emptyLine(p);
    // The same key has opposite meanings in the two modes. Without the prefix mode it sends a
    // local control character on to the remote; with it, the key announces that the next character
    // is a local command.
    if (!c.localNeedsPrefix()) {
        keyLine(p, c.localPrefixKey(), "  - Send local control character to remote");
        emptyLine(p);
    } else {
        keyLine(p, c.localPrefixKey(), "  - Next character will be used for local control");
    }
}

void extraHelpHook(Program&) {}

// A table byte as the display shows it: CR as <CR>, anything else unchanged.
void showTableByte(Program& p, uint8_t b) {
    if (b == CR) {
        for (char c : std::string_view("<CR>")) directOut(p.console, static_cast<uint8_t>(c));
        return;
    }
    directOut(p.console, b);
}

}  // namespace

// Stopping at either pause gives the same result as reading to the end, showPrompt, so the caller
// cannot tell them apart. There is no pause after the last page, which stays on the screen above
// the prompt.
Next helpPages(Program& p) {
    newPage(p.console);
    singleLetterPage(p);
    if (!pagePause(p)) return Next::showPrompt();
    threeLetterPage(p);
    if (!pagePause(p)) return Next::showPrompt();
    localCommandPage(p);
    extraHelpHook(p);
    return Next::showPrompt();
}

// Returns false only for CTL-C; whatever other key is read starts a new page and returns true. The
// caller has to stop printing on false, as nothing else ends the display.
bool pagePause(Program& p) {
    printText(p.console, "HIT any KEY to CONTINUE");
    if (readKey(p.console) == CTL_C) {
        // Moves off the "HIT any KEY" line, so that what is printed next does not run on from it.
        newLine(p.console);
        return false;
    }
    newPage(p.console);
    return true;
}

Next showFunctionKeys(Program& p) {
    newPage(p.console);
    blanks(p, 9);
    printText(p.console, "SPECIAL FUNCTION KEY TABLE\r\n\n");
    // The top bit is dropped before the test, so the key is judged and shown as a 7-bit character.
    const uint8_t k = p.cfg.functionKeyIntercept() & 0x7F;
    if (k < 0x20) {
        printText(p.console, "CTL-");
        // Control characters are shown by the letter 0x40 above them: 0x05 becomes 0x45 and prints
        // as CTL-E.
        directOut(p.console, static_cast<uint8_t>(k + 0x40));
    } else {
        directOut(p.console, k);
    }
    printText(p.console, " current function key intercept character\r\n\n");
    // The entries one after the other: key byte, text, NUL; never read past the table.
    const uint8_t* table = p.cfg.functionKeyTable();
    // The position carries over from entry to entry, because the texts differ in length and an
    // entry can only be found by walking through those before it.
    int at = 0;
    // Ends after ten entries or at the end of the table, whichever comes first. The bytes 3, 'H',
    // 'I', CR, 0 are shown as "3 HI<CR>", and a key byte followed at once by NUL shows only its
    // digit and a blank.
    for (int entry = 0; entry < 10 && at < kFunctionKeyTableSize; ++entry) {
        directOut(p.console, static_cast<uint8_t>(table[at++] + '0'));
        directOut(p.console, ' ');
        while (at < kFunctionKeyTableSize && table[at] != 0) showTableByte(p, table[at++]);
        // Steps over the NUL to the next key byte. If the text ran to the end of the table without
        // one, this moves past the end and the loop condition stops before another read.
        ++at;
        newLine(p.console);
    }
    newLine(p.console);
    return Next::showPrompt();
}

}  // namespace vandro
