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
#include "transfer/transfer_commands.h"
#include "transfer/transfer_files.h"

namespace vandro {

namespace {

void printInvalid(Program& p) { printText(p.console, "++ Invalid command ++\r\n\x07"); }

// The reset shared by resetToPrompt and fileStillOpenCheck.
void resetForPrompt(Program& p) {
    resetTransferForPrompt(p.transfer);
    p.work.command.optionTable = kOptionTemplate;
    p.work.command.startupCommand = false;
}

const uint8_t* typedText(const Program& p) { return p.work.commandBuffer.text(); }

void showDriveUserPrompt(Program& p) {
    consoleOut(p.console, static_cast<uint8_t>('A' + p.bdos.currentDisk()));
    const uint8_t user = p.bdos.getSetUser(Bdos::askUser);
    if (user != 0) printDecimal(p.console, user);
    printText(p.console, ">>COMMAND: ");
}

void selectDriveUser(Program& p) {
    const uint8_t* t = typedText(p);
    const int drive = t[0] - 'A';
    if (drive < 0 || drive >= Bdos::driveCount) invalidCommand();
    p.bdos.selectDisk(static_cast<uint8_t>(drive));
    if (t[3] == ' ') showPrompt();
    int user;
    if (t[3] == '1' && t[4] >= '0')
        user = 10 + (t[4] - '0');
    else if (t[3] == '1')
        user = 1;
    else
        user = t[3] - '0';
    if (user < 0 || user >= Bdos::userCount) invalidCommand();
    p.bdos.getSetUser(static_cast<uint8_t>(user));
    showPrompt();
}

using Handler = void (*)(Program&);

struct Keyword {
    std::string_view word;
    Handler handler;
    bool (*available)(const Program&);
};

bool always(const Program&) { return true; }
bool numAvailable(const Program& p) { return !p.cfg.modemBoard() && !p.cfg.smartModem(); }
bool setAvailable(const Program& p) { return p.cfg.setBaudAllowed() != 0; }

// The three-letter commands in the order the line is tried against them.
const Keyword kKeywords[] = {
    {"LOG", [](Program& p) { logCommand(p.disks); }, always},
    {"DIR", [](Program& p) { dirCommand(p.disks); }, always},
    {"ERA", [](Program& p) { eraCommand(p.disks); }, always},
    {"SPD", [](Program& p) { spdCommand(p.settings); }, always},
    {"TIM", [](Program& p) { timCommand(p.settings); }, always},
    {"TCC", [](Program& p) { tccCommand(p.settings); }, always},
    {"TBR", [](Program& p) { tbrCommand(p.settings); }, always},
    {"TLC", [](Program& p) { tlcCommand(p.settings); }, always},
    {"TLF", [](Program& p) { tlfCommand(p.settings); }, always},
    {"TXO", [](Program& p) { txoCommand(p.settings); }, always},
    {"NUM", [](Program& p) { numCommand(p.modem); }, numAvailable},
    {"SET", [](Program& p) { setCommand(p.modem); }, setAvailable},
    {"WRT", [](Program& p) { wrtCommand(p.terminal); }, always},
    {"DEL", [](Program& p) { delCommand(p.terminal); }, always},
    {"BYE", [](Program&) { byeCommand(); }, always},
    {"DSC", [](Program&) { disconnectCommand(); }, always},
    {"BPS", [](Program& p) { bpsCommand(p.settings); }, always},
};

constexpr std::string_view kSingleLetterTable = "SRTELM";

[[noreturn]] void runSingleLetter(Program& p) {
    parseFileNames(p.work.commandBuffer.data(), p.work.defaultFcb());
    parseOptions(p);
    throw DispatchCommand{};
}

[[noreturn]] void classify(Program& p) {
    const uint8_t* t = typedText(p);
    if (t[1] == ':') selectDriveUser(p);
    if (matchKeyword(t, "DOS")) exitProgram();
    newLine(p.console);
    for (const Keyword& k : kKeywords) {
        if (matchKeyword(t, k.word) && k.available(p)) {
            k.handler(p);
            showPrompt();
        }
    }
    if (matchKeyword(t, "CAL") && (p.cfg.modemBoard() || p.cfg.smartModem())) {
        p.work.commandBuffer.text()[2] = ' ';
        runSingleLetter(p);
    }
    if (kSingleLetterTable.find(static_cast<char>(t[0])) != std::string_view::npos) runSingleLetter(p);
    invalidCommand();
}

// The prompt loop, entered with a new line first.
[[noreturn]] void promptLoop(Program& p) {
    newLine(p.console);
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
        if (first == p.work.command.functionKeyTrigger) showFunctionKeys(p);
        if (first == '?') settingsDisplay(p.settings);
        if (first == ' ') {
            showFreeCount = true;
            continue;
        }
        classify(p);
    }
}

}  // namespace

void runEntry(Program& p, Entry entry) {
    switch (entry) {
        case Entry::resetToPrompt:
            forgetTransferFailure(p.transfer);
            resetForPrompt(p);
            promptLoop(p);
        case Entry::fileStillOpenCheck:
            if (!p.capture.captureFileOpen) {
                forgetTransferFailure(p.transfer);
            } else {
                printText(p.console, "\r\n** File still open, use DEL, DIR, WRT, E, L or T ** \r\n\x07");
            }
            resetForPrompt(p);
            promptLoop(p);
        case Entry::showPrompt: promptLoop(p);
        case Entry::invalidCommand: printInvalid(p); promptLoop(p);
        case Entry::exitProgram: runExitSequence(p);
        case Entry::bye: hangUpAndExit(p.modem);
        case Entry::disconnect: disconnectLine(p.modem);
    }
}

void parseOptions(Program& p) {
    const uint8_t* first = p.work.defaultFcb() + 1;
    p.work.command.primaryLetter = first[0];
    if (first[0] == ' ') return;
    for (int i = 1; i < 11 && first[i] != ' '; ++i) {
        bool found = false;
        for (uint8_t& option : p.work.command.optionTable) {
            if (option == first[i]) {
                option = 0;
                found = true;
                break;
            }
        }
        if (!found) {
            printInvalid(p);
            resetToPrompt();
        }
    }
    if (optionGiven(p.work, 'V')) giveOption(p.work, 'Q');
    const uint8_t letter = p.work.command.primaryLetter;
    if (std::string_view("DEMLTC").find(static_cast<char>(letter)) != std::string_view::npos) return;
    if (letter == 'S' || letter == 'R') {
        if (p.capture.captureFileOpen) fileStillOpenCheck();
        const bool needsName = letter == 'S' || !optionGiven(p.work, 'B');
        if (needsName && p.work.secondFcb()[1] == ' ') {
            printText(p.console, "++ Enter primary option plus file name ++\r\n\x07");
            resetToPrompt();
        }
        return;
    }
    printText(p.console, "\r\n++ Bad option ++\r\n\n");
    flushReceiver(p.serial);
}

void dispatchCommand(Program& p) {
    const uint8_t letter = p.work.command.primaryLetter;
    if (letter == 'S') {
        flushKeepingRequest(p.transfer);
    } else {
        flushReceiver(p.serial);
    }
    if (letter == 'C') {
        dialCommand(p.modem);
        resetToPrompt();
    }
    shiftSecondFcb(p.disks);
    p.terminal.echoMode = 0;
    p.terminal.localEchoMode = 0;
    switch (letter) {
        case 'D': disconnectCommand(); break;
        case 'M': helpPages(p); break;
        case 'R': receiveCommand(p.transfer); break;
        case 'S': sendCommand(p.transfer); break;
        case 'T': enterTerminal(p.terminal); break;
        case 'E':
            p.terminal.echoMode = 'E';
            enterTerminal(p.terminal);
            break;
        case 'L':
            p.terminal.localEchoMode = 'L';
            enterTerminal(p.terminal);
            break;
        default: printInvalid(p); resetToPrompt();
    }
    // A command that comes back here has ended without naming its entry point.
    showPrompt();
}

void runExitSequence(Program& p) {
    p.bdos.setDta(p.work.defaultDta());
    // The fixed count-down before leaving: a short pause.
    const Micros until = p.host.now() + Micros(50000);
    while (p.host.now() < until) p.host.waitUntil(until, 0);
    echoWaitingKeys(p.console);
    if (p.capture.captureFileOpen) writeCaptureFile(p.terminal, CaptureWriter::exit);
    p.host.flushConsole();
    throw Terminate{0};
}

void startUp(Program& p) {
    p.bdos.setDta(p.work.defaultDta());
    p.work.command.longWaitCount = scaleByClock(p.console, 624);
    p.work.command.shortWaitCount = scaleByClock(p.console, 39);
    printText(p.console, "\r\nVANDRO - (type M for Menu)\r\n");
    printSignOn(p.console);
    buildCrcTable(p.transfer);
    prepareFunctionKeys(p.terminal);
    parseOptions(p);
    if (p.work.command.primaryLetter < 0x21) {
        initSerialPort(p.modem);
        resetToPrompt();
    }
    p.work.command.startupCommand = true;
    throw DispatchCommand{};
}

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
    try {
        p.bdos.setDta(p.work.defaultDta());
        deleteUnfinishedFile(p.transfer);
        if (p.capture.captureFileOpen) writeCaptureFile(p.terminal, CaptureWriter::exit);
    } catch (const EndRequested&) {
        // Asked once more while saving: leave with what is done.
    } catch (const LoopEntry&) {
        // A full disk ended the save with its message; the partial file stays.
    } catch (const EnterTerminal&) {
    } catch (const DispatchCommand&) {
    } catch (const Terminate&) {
    }
    p.host.flushConsole();
    return 128 + signal;
}

}  // namespace

int runProgram(Program& p) {
    enum class Kind { entry, terminal, dispatch };
    Kind kind = Kind::entry;
    Entry entry = Entry::resetToPrompt;
    int firstReceived = -1;
    bool announce = false;
    bool started = false;
    for (;;) {
        try {
            if (!started) {
                started = true;
                startUp(p);
            }
            switch (kind) {
                case Kind::entry: runEntry(p, entry); break;
                case Kind::terminal: terminalLoop(p.terminal, firstReceived, announce); break;
                case Kind::dispatch: dispatchCommand(p); break;
            }
            kind = Kind::entry;
            entry = Entry::showPrompt;
        } catch (const LoopEntry& e) {
            kind = Kind::entry;
            entry = e.entry;
        } catch (const EnterTerminal& t) {
            kind = Kind::terminal;
            firstReceived = t.firstReceived;
            announce = t.announce;
        } catch (const DispatchCommand&) {
            kind = Kind::dispatch;
        } catch (const Terminate& t) {
            p.host.flushConsole();
            flushTransmitter(p.serial);
            return t.status;
        } catch (const EndRequested& e) {
            return endBySignal(p, e.signal);
        }
    }
}

}  // namespace vandro
