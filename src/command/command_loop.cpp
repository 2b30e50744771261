/*
 * Runs the program as a chain of Next values: startUp yields the first, and runLoop hands each one
 * to runEntry, which does the work it names and returns the one after, until terminate arrives. At
 * the prompt a line is read into the shared command buffer and classify picks a handler; single
 * letters are first parsed into the file control blocks and the option table, and dispatchCommand
 * then acts on the primary letter. That state lives in p.work, so parsing must come before
 * dispatch. An Abandoned exception only supplies the next step, while EndRequested leaves the loop
 * for the signal exit.
 */
#include "command/command_loop.h"

#include <string_view>

#include "command/help.h"
#include "command/program.h"
#include "transfer/transfer.h"
#include "console/console.h"
#include "disk/disk_commands.h"
#include "disk/file_names.h"
#include "files/bdos.h"
#include "modem/dialer.h"
#include "modem/modem_control.h"
#include "modem/phone_library.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "terminal/capture.h"
#include "terminal/function_keys.h"
#include "terminal/terminal.h"
#include "transfer/crc.h"
#include "transfer/link.h"
#include "transfer/stream_commands.h"
#include "transfer/transfer_commands.h"
#include "transfer/transfer_files.h"

namespace vandro {

namespace {

void printInvalid(Program& p) { printText(p.console, "++ Invalid command ++\r\n\x07"); }

// The reset shared by resetToPrompt and fileStillOpenCheck.
void resetForPrompt(Program& p) {
    resetTransferForPrompt(p.transfer);
    // parseOptions zeroes the entries it matches, so the table has to be refilled before another
    // line is parsed; otherwise an option used once would be refused the next time.
    p.work.command.optionTable = kOptionTemplate;
    p.work.command.startupCommand = false;
}

const uint8_t* typedText(const Program& p) { return p.work.commandBuffer.text(); }

void showDriveUserPrompt(Program& p) {
    consoleOut(p.console, static_cast<uint8_t>('A' + p.bdos.currentDisk()));
    const uint8_t user = p.bdos.getSetUser(Bdos::askUser);
    // User 0 is left out of the prompt: disk 1 with user 3 shows "B3>>COMMAND: ", with user 0
    // "B>>COMMAND: ".
    if (user != 0) printDecimal(p.console, user);
    printText(p.console, ">>COMMAND: ");
}

// Takes the drive from the first character and the user from the fourth and fifth. For "B: 12"
// disk 1 is selected, then t[3] = '1' and t[4] = '2' give 10 + 2 = 12. A blank fourth character
// keeps the user as it is.
Next selectDriveUser(Program& p) {
    const uint8_t* t = typedText(p);
    const int drive = t[0] - 'A';
    if (drive < 0 || drive >= Bdos::driveCount) return Next::invalidCommand();
    p.bdos.selectDisk(static_cast<uint8_t>(drive));
    if (t[3] == ' ') return Next::showPrompt();
    int user;
    // Only a leading 1 can begin a two-digit user. A blank after it is below '0', so "B: 1" stays
    // user 1.
    if (t[3] == '1' && t[4] >= '0')
        user = 10 + (t[4] - '0');
    else if (t[3] == '1')
        user = 1;
    else
        user = t[3] - '0';
    // Characters below '0' give a negative number ('/' gives -1), so both ends of the range are
    // checked before the cast to an unsigned byte.
    if (user < 0 || user >= Bdos::userCount) return Next::invalidCommand();
    p.bdos.getSetUser(static_cast<uint8_t>(user));
    return Next::showPrompt();
}

using Handler = Next (*)(Program&);

// In kKeywords an entry whose available test fails is passed over as if it were absent, and the
// line goes on to the later checks in classify.
struct Keyword {
    std::string_view word;
    Handler handler;
    bool (*available)(const Program&);
};

bool always(const Program&) { return true; }
// The exact opposite of the condition classify puts on CAL, so a configuration offers either NUM
// or CAL, not both.
bool numAvailable(const Program& p) { return !p.cfg.modemBoard() && !p.cfg.smartModem(); }
bool setAvailable(const Program& p) { return p.cfg.setBaudAllowed() != 0; }

// The three-letter commands in the order the line is tried against them.
const Keyword kKeywords[] = {
    {"LOG", [](Program& p) { return logCommand(p.disks); }, always},
    {"DIR", [](Program& p) { return dirCommand(p.disks); }, always},
    {"ERA", [](Program& p) { return eraCommand(p.disks); }, always},
    {"SPD", [](Program& p) { return spdCommand(p.settings); }, always},
    {"TIM", [](Program& p) { return timCommand(p.settings); }, always},
    {"TCC", [](Program& p) { return tccCommand(p.settings); }, always},
    {"TBR", [](Program& p) { return tbrCommand(p.settings); }, always},
    {"TLC", [](Program& p) { return tlcCommand(p.settings); }, always},
    {"TLF", [](Program& p) { return tlfCommand(p.settings); }, always},
    {"TXO", [](Program& p) { return txoCommand(p.settings); }, always},
    {"NUM", [](Program& p) { return numCommand(p.modem); }, numAvailable},
    {"SET", [](Program& p) { return setCommand(p.modem); }, setAvailable},
    {"WRT",
     [](Program& p) {
         // This handler and the one for DEL choose the next step themselves. showPrompt does not
         // go through resetForPrompt, unlike resetToPrompt.
         wrtCommand(p.terminal);
         return Next::showPrompt();
     },
     always},
    {"DEL",
     [](Program& p) {
         delCommand(p.terminal);
         return Next::showPrompt();
     },
     always},
    {"BYE", [](Program&) { return Next::bye(); }, always},
    {"DSC", [](Program&) { return Next::disconnect(); }, always},
    {"BPS", [](Program& p) { return bpsCommand(p.settings); }, always},
};

// The added protocols, in words the classic program leaves unused; also taken from
// the program's own command line.
const Keyword kAddedKeywords[] = {
    {"T1K", [](Program& p) { return t1kCommand(p.settings); }, always},
    {"YMS", [](Program& p) { return ymodemSendCommand(p.transfer); }, always},
    {"YMR", [](Program& p) { return ymodemReceiveCommand(p.transfer, false); }, always},
    {"YGR", [](Program& p) { return ymodemReceiveCommand(p.transfer, true); }, always},
    {"ZMS", [](Program& p) { return zmodemSendCommand(p.transfer, false); }, always},
    {"ZMR", [](Program& p) { return zmodemReceiveCommand(p.transfer, false); }, always},
};

// C and D are missing here although parseOptions and dispatchCommand know them: at the prompt C is
// reached through CAL, while D can come only from the program's own command line.
constexpr std::string_view kSingleLetterTable = "SRTELM";

// The file control blocks must be filled first, because parseOptions reads the letter and its
// options from the default FCB and not from the typed line.
Next runSingleLetter(Program& p) {
    parseFileNames(p.work.commandBuffer.data(), p.work.defaultFcb());
    if (auto refused = parseOptions(p)) return *refused;
    return Next::dispatch();
}

// The order of the tests matters: words are tried before single letters, since words such as LOG
// or TIM begin with a letter of kSingleLetterTable. With setBaudAllowed at 0, SET fails its test
// and falls through to be parsed as S with the options E and T.
Next classify(Program& p) {
    const uint8_t* t = typedText(p);
    if (t[1] == ':') return selectDriveUser(p);
    if (matchKeyword(t, "DOS")) return Next::exitProgram();
    newLine(p.console);
    for (const Keyword& k : kKeywords)
        if (matchKeyword(t, k.word) && k.available(p)) return k.handler(p);
    for (const Keyword& k : kAddedKeywords)
        if (matchKeyword(t, k.word)) return k.handler(p);
    if (matchKeyword(t, "CAL") && (p.cfg.modemBoard() || p.cfg.smartModem())) {
        // Blanking the L turns "CAL 5" into "CA  5", so the parser sees the primary letter C with
        // the option A, and A must be in the option table for the command to pass.
        p.work.commandBuffer.text()[2] = ' ';
        return runSingleLetter(p);
    }
    if (kSingleLetterTable.find(static_cast<char>(t[0])) != std::string_view::npos) return runSingleLetter(p);
    return Next::invalidCommand();
}

// The prompt loop, entered with a new line first; it ends with the typed command.
Next promptLoop(Program& p) {
    newLine(p.console);
    // CTL-E asks again without the free-space line and a leading blank brings it back. The flag
    // lasts for one call, so every new entry into the loop starts with it on.
    bool showFreeCount = true;
    for (;;) {
        if (showFreeCount && p.capture.captureFileOpen) {
            bufferSpaceLeft(p.terminal);
            printText(p.console, " Bytes of buffer free\r\n\n");
        }
        showDriveUserPrompt(p);
        readLine(p.console, p.work.commandBuffer.data());
        const uint8_t first = p.work.commandBuffer.text()[0];
        if (first == CTL_E) {
            showFreeCount = false;
            continue;
        }
        if (first == p.work.command.functionKeyTrigger) return showFunctionKeys(p);
        if (first == '?') return settingsDisplay(p.settings);
        if (first == ' ') {
            showFreeCount = true;
            continue;
        }
        return classify(p);
    }
}

}  // namespace

// resetToPrompt and fileStillOpenCheck restore the options before prompting; showPrompt and
// invalidCommand go straight to the prompt and leave them alone. A terminate comes back unchanged,
// though runLoop tests for it before calling.
Next runEntry(Program& p, Next next) {
    switch (next.kind) {
        case Next::Kind::resetToPrompt:
            forgetTransferFailure(p.transfer);
            resetForPrompt(p);
            return promptLoop(p);
        case Next::Kind::fileStillOpenCheck:
            if (!p.capture.captureFileOpen) {
                forgetTransferFailure(p.transfer);
            } else {
                printText(p.console, "\r\n** File still open, use DEL, DIR, WRT, E, L or T ** \r\n\x07");
            }
            resetForPrompt(p);
            return promptLoop(p);
        case Next::Kind::showPrompt: return promptLoop(p);
        case Next::Kind::invalidCommand: printInvalid(p); return promptLoop(p);
        case Next::Kind::exitProgram: return runExitSequence(p);
        case Next::Kind::bye: return hangUpAndExit(p.modem);
        case Next::Kind::disconnect: return disconnectLine(p.modem);
        case Next::Kind::terminal: return terminalLoop(p.terminal, next.firstReceived, next.announce);
        case Next::Kind::dispatch: return dispatchCommand(p);
        case Next::Kind::terminate: break;
    }
    return next;
}

// The first of the eleven name and type characters is the primary letter, and up to ten options
// follow, ending at the first blank. "SBQ" gives the letter S and zeroes the entries B and Q in
// optionTable to record them.
std::optional<Next> parseOptions(Program& p) {
    const uint8_t* first = p.work.defaultFcb() + 1;
    p.work.command.primaryLetter = first[0];
    if (first[0] == ' ') return std::nullopt;
    for (int i = 1; i < 11 && first[i] != ' '; ++i) {
        bool found = false;
        for (uint8_t& option : p.work.command.optionTable) {
            if (option == first[i]) {
                // A zeroed entry cannot match again, so a repeated letter is refused unless the
                // table holds it twice.
                option = 0;
                found = true;
                break;
            }
        }
        if (!found) {
            printInvalid(p);
            // Earlier letters may already have zeroed their entries, so the refusal goes through
            // resetToPrompt, which refills the table; invalidCommand would not.
            return Next::resetToPrompt();
        }
    }
    if (optionGiven(p.work, 'V')) giveOption(p.work, 'Q');
    const uint8_t letter = p.work.command.primaryLetter;
    if (std::string_view("DEMLTC").find(static_cast<char>(letter)) != std::string_view::npos) return std::nullopt;
    if (letter == 'S' || letter == 'R') {
        if (p.capture.captureFileOpen) return Next::fileStillOpenCheck();
        // Only R with B can do without a file name: "RB" passes, while "R" or "SB" alone is
        // stopped here.
        const bool needsName = letter == 'S' || !optionGiven(p.work, 'B');
        if (needsName && p.work.secondFcb()[1] == ' ') {
            printText(p.console, "++ Enter primary option plus file name ++\r\n\x07");
            return Next::resetToPrompt();
        }
        return std::nullopt;
    }
    // Returning nothing lets the caller go on to dispatchCommand, where an unknown letter reaches
    // the default branch and the options are reset.
    printText(p.console, "\r\n++ Bad option ++\r\n\n");
    flushReceiver(p.serial);
    return std::nullopt;
}

Next dispatchCommand(Program& p) {
    const uint8_t letter = p.work.command.primaryLetter;
    if (letter == 'S') {
        flushKeepingRequest(p.transfer);
    } else {
        flushReceiver(p.serial);
    }
    // Dialling returns before shiftSecondFcb, so dialCommand finds the names where parsing put
    // them; the commands below run after the shift.
    if (letter == 'C') return dialCommand(p.modem);
    shiftSecondFcb(p.disks);
    chooseEcho(p.terminal, letter);
    switch (letter) {
        case 'D': return Next::disconnect();
        case 'M': return helpPages(p);
        case 'R': return receiveCommand(p.transfer);
        case 'S': return sendCommand(p.transfer);
        case 'T':
        case 'E':
        case 'L': return enterTerminal(p.terminal);
        default: printInvalid(p); return Next::resetToPrompt();
    }
}

Next runExitSequence(Program& p) {
    p.bdos.setDta(p.work.defaultDta());
    // The fixed count-down before leaving: a short pause.
    const Micros until = p.host.now() + Micros(50000);
    while (p.host.now() < until) p.host.waitUntil(until, 0);
    echoWaitingKeys(p.console);
    if (p.capture.captureFileOpen) writeCaptureFile(p.terminal, CaptureWriter::exit);
    p.host.flushConsole();
    return Next::terminate(0);
}

namespace {

// The added command the program's own command line names, if it names one: its
// first word, parsed into the default FCB, is that word alone.
const Keyword* addedCommandGiven(Program& p) {
    const uint8_t* fcb = p.work.defaultFcb();
    for (const Keyword& k : kAddedKeywords) {
        bool same = true;
        for (int i = 0; i < fcb::nameTypeLength; ++i) {
            const auto wanted = static_cast<uint8_t>(i < static_cast<int>(k.word.size()) ? k.word[i] : ' ');
            // Every character of the field is compared, with blanks expected after the word, so
            // "YMSX" is not taken for YMS. The mask drops the top bit, which CP/M uses for file
            // attributes in these bytes.
            if ((fcb[fcb::name + i] & 0x7F) != wanted) same = false;
        }
        if (same) return &k;
    }
    return nullptr;
}

}  // namespace

// The added words are looked up before parseOptions, which would read "T1K" as T with the options
// 1 and K. With no command given the letter is a blank, 0x20, which is below 0x21, so the port is
// initialized and the prompt follows.
Next startUp(Program& p) {
    p.bdos.setDta(p.work.defaultDta());
    p.work.command.longWaitCount = scaleByClock(p.console, 624);
    p.work.command.shortWaitCount = scaleByClock(p.console, 39);
    printText(p.console, "\r\nVANDRO - (type M for Menu)\r\n");
    printSignOn(p.console);
    buildCrcTable(p.transfer);
    prepareFunctionKeys(p.terminal);
    if (const Keyword* added = addedCommandGiven(p)) {
        p.work.command.startupCommand = true;
        return added->handler(p);
    }
    if (auto refused = parseOptions(p)) return *refused;
    if (p.work.command.primaryLetter < 0x21) {
        initSerialPort(p.modem);
        return Next::resetToPrompt();
    }
    p.work.command.startupCommand = true;
    return Next::dispatch();
}

// Only the first two words reach the file control blocks, but startupWords keeps every word after
// the first with its case unchanged. "zms a.txt b.txt" is parsed as ZMS and A.TXT, while
// startupWords holds a.txt and b.txt.
void fillCommandLine(Program& p, const std::vector<std::string>& words) {
    LineBuffer<kCommandCapacity> line;
    std::string text;
    for (size_t i = 0; i < words.size() && i < 2; ++i) {
        if (i) text += ' ';
        text += words[i];
    }
    if (text.size() > kCommandCapacity) text.resize(kCommandCapacity);
    line.count() = static_cast<uint8_t>(text.size());
    for (int i = 0; i < kCommandCapacity; ++i)
        line.text()[i] = i < static_cast<int>(text.size()) ? toUpper(static_cast<uint8_t>(text[i])) : ' ';
    parseFileNames(line.data(), p.work.defaultFcb());
    // With no words or just one, both iterators are the end and the list becomes empty; begin() +
    // 1 on an empty vector would be undefined.
    p.work.command.startupWords.assign(words.size() > 1 ? words.begin() + 1 : words.end(), words.end());
}

namespace {

// The way out for an ending signal: the disk is left as a cancel and the exit
// sequence would leave it (no unfinished received file under its name, an open
// capture saved), and the status is the signal's.
int endBySignal(Program& p, int signal) {
    try {
        cancelForEndingSignal(p.transfer);
    } catch (const EndRequested&) {
        // Asked once more: the disk comes first.
    }
    // A separate try block, so that a second signal during the cancel above does not skip the work
    // on the disk.
    try {
        p.bdos.setDta(p.work.defaultDta());
        deleteUnfinishedFile(p.transfer);
        if (p.capture.captureFileOpen) writeCaptureFile(p.terminal, CaptureWriter::exit);
    } catch (const EndRequested&) {
        // Asked once more while saving: leave with what is done.
    } catch (const Abandoned&) {
        // A full disk ended the save with its message; the partial file stays.
    }
    p.host.flushConsole();
    // The status follows the Unix shell convention: SIGTERM, 15, gives 143.
    return 128 + signal;
}

}  // namespace

namespace {

// Each piece of work says what comes next; work abandoned deep inside says it through
// the one type it throws.
int runLoop(Program& p) {
    Next next;
    // startUp runs commands before the loop is entered, so it needs its own catch to turn
    // abandoned work into the next step.
    try {
        next = startUp(p);
    } catch (const Abandoned& a) {
        next = a.next;
    }
    for (;;) {
        if (next.kind == Next::Kind::terminate) {
            p.host.flushConsole();
            flushTransmitter(p.serial);
            return next.status;
        }
        try {
            next = runEntry(p, next);
        } catch (const Abandoned& a) {
            next = a.next;
        }
    }
}

}  // namespace

int runProgram(Program& p) {
    try {
        return runLoop(p);
    } catch (const EndRequested& e) {
        return endBySignal(p, e.signal);
    }
}

}  // namespace vandro
