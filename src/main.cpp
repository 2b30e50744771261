// vandro: the platform's own options, then the program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include "command/command_loop.h"
#include "command/platform_options.h"
#include "config/config_block.h"
#include "command/program.h"
#include "files/bdos.h"
#include "line/tty_line.h"
#include "modem/modem_control.h"
#include "platform/console_tty.h"
#include "platform/real_host.h"
#include "platform/signals.h"
#include "platform/standard_descriptors.h"
#include "softmodem/modem_book.h"
#include "softmodem/soft_modem.h"
#include "version.h"

namespace {

// Printed by --help after usageText, so the two together make the whole help.
constexpr const char* kHelp =
    "VANDRO - an interactive serial-line communications program\n"
    "\n"
    "  --line DEVICE|modem  the serial line: a tty device (a serial port or a pty)\n"
    "                       or the built-in modem (default: modem); a device path as\n"
    "                       the first word does the same\n"
    "  --speed BPS          the device's speed, 50 to 4000000 bps (SET changes it later)\n"
    "  --flow none|rtscts   hardware flow control on the device (default: none)\n"
    "  --direct             a cable, not a modem: no modem commands and no modem pauses\n"
    "  --drive X=DIR        map drive X (A-P) to a directory (A defaults to .)\n"
    "  --patch FILE         run with a patch image (see vandro-patch(1))\n"
    "  --modem-book FILE    numbers the built-in modem can dial: NUMBER HOST[:PORT] [telnet|raw]\n"
    "  --nolock             do not lock the serial device\n"
    "  --8bit               terminal mode passes bytes with bit 7 and control bytes (UTF-8, ANSI)\n"
    "  --charset cp437      as --8bit, showing the PC character set's upper half as UTF-8\n"
    "  --help, --version    this text; the version\n"
    "  COMMAND [FILE...]    run a command at once (R, S, T, E, L, C, D, M with options)\n"
    "\n"
    "At the COMMAND: prompt type M for the menu, DOS to leave. See vandro(1).\n";
// The help's --drive line spells the last drive letter out.
static_assert(vandro::Bdos::lastDriveLetter == 'P', "the --drive help names drives A-P");

// Hands the status back so that a caller can report and leave in one statement: 1 for a failure at
// run time, while main itself returns 2 for bad options.
int fail(const std::string& message, int status) {
    std::fprintf(stderr, "vandro: %s\n", message.c_str());
    return status;
}

// The book is moved into the built-in modem and plays no part for a tty device. Both kinds of line
// are given the clock, so the caller declares it before the line and it outlives it.
vandro::Result<std::unique_ptr<vandro::Line>> openLine(const vandro::PlatformOptions& options, vandro::Clock& clock,
                                                       vandro::softmodem::ModemBook book) {
    if (options.line == "modem")
        return std::unique_ptr<vandro::Line>(std::make_unique<vandro::softmodem::SoftModem>(clock, std::move(book)));
    vandro::TtyOptions tty;
    // Only a run without command words asks for the device to be configured. With a command given,
    // open is told to leave that out.
    tty.configure = options.words.empty();
    tty.lock = !options.noLock;
    tty.speed = options.speed;
    tty.rtsCts = options.rtsCts;
    vandro::Result<vandro::TtyLine> opened = vandro::TtyLine::open(options.line, clock, tty);
    // The two Result types differ, so the error text is wrapped again for the caller.
    if (!opened) return vandro::Failure{opened.error()};
    return std::unique_ptr<vandro::Line>(std::make_unique<vandro::TtyLine>(std::move(opened).value()));
}

// The line options that the built-in modem has no use for, as one note; empty when
// none was given.
std::string ignoredByTheModem(const vandro::PlatformOptions& options) {
    std::vector<std::string> given;
    if (options.speed != 0) given.push_back("--speed");
    if (options.rtsCts) given.push_back("--flow");
    if (options.direct) given.push_back("--direct");
    std::string list;
    // The first name gets no separator, the last gets " and ", and those between get a comma.
    // Three names give "--speed, --flow and --direct", two give "--speed and --flow".
    for (size_t i = 0; i < given.size(); ++i) list += (i == 0 ? "" : i + 1 == given.size() ? " and " : ", ") + given[i];
    return list.empty() ? list : "the built-in modem ignores " + list;
}

int runOnLine(const vandro::PlatformOptions& options, const vandro::ConfigBlock& image) {
    // A book that was named but does not load ends the run before any line is opened, even when
    // the line is a tty device. With no book named, the modem gets an empty one.
    vandro::softmodem::ModemBook book;
    if (!options.modemBook.empty()) {
        vandro::Result<vandro::softmodem::ModemBook> loaded = vandro::softmodem::loadModemBook(options.modemBook);
        if (!loaded) return fail(loaded.error(), 1);
        book = std::move(loaded).value();
    }
    // Locals are destroyed in reverse order: the program goes first, then host, console and bdos,
    // then the line, the clock and the signal guard. The host is built on the console, line and
    // clock, so keep these declared before it.
    vandro::SignalGuard signals;
    vandro::SteadyClock clock;
    const bool builtInModem = options.line == "modem";
    if (builtInModem)
        if (const std::string note = ignoredByTheModem(options); !note.empty())
            std::fprintf(stderr, "vandro: %s\n", note.c_str());
    vandro::Result<std::unique_ptr<vandro::Line>> opened = openLine(options, clock, std::move(book));
    if (!opened) return fail(opened.error(), 1);
    const std::unique_ptr<vandro::Line> line = std::move(opened).value();
    vandro::Bdos bdos;
    for (const auto& [drive, dir] : options.drives) bdos.mapDrive(drive, dir);
    vandro::ConsoleTty console;
    // A script's lines end in LF where a keyboard's end in CR.
    if (!console.inputIsTty()) console.takeLineFeedAsReturn();
    vandro::RealHost host(console, *line, clock);
    // The host needs the line to be built, so the line can be given its way to report through the
    // host only now. At most one of the two casts succeeds, and the steps below it suit that kind
    // of line alone.
    if (auto* tty = dynamic_cast<vandro::TtyLine*>(line.get()))
        tty->setNotice([&host](const std::string& text) { host.notice(text); });
    if (auto* modem = dynamic_cast<vandro::softmodem::SoftModem*>(line.get())) {
        modem->setNotice([&host](const std::string& text) { host.notice(text); });
        modem->setTerminalType(vandro::softmodem::telnetTerminalType(options.eightBit, std::getenv("TERM")));
        // The lambda keeps a plain pointer to the modem, which the line variable owns. It is
        // called once for the size at the start and then given to the host for later changes.
        const auto tellWindow = [modem] { modem->setWindow(vandro::softmodem::windowOf(STDOUT_FILENO)); };
        tellWindow();
        host.setWindowChange(tellWindow);
    }
    auto program = std::make_unique<vandro::Program>(host, bdos);
    // The image goes in before the options are applied. chooseLineSpeed below writes a speed index
    // into the modem's settings, and a later assignment could overwrite it.
    program->cfg = image;
    program->terminal.eightBit = options.eightBit;
    program->terminal.charset = options.charset;
    program->terminal.zmodemAuto = options.zmodemAuto;
    chooseLongBlocks(program->transfer, options.longBlocks);
    // The built-in modem skips both options, in keeping with the note printed above, and direct
    // stays false. Speed 0 means that --speed was not given.
    if (!builtInModem) {
        if (options.speed != 0) vandro::chooseLineSpeed(program->modem, options.speed);
        program->modem.direct = options.direct;
    }
    vandro::fillCommandLine(*program, options.words);
    return vandro::runProgram(*program);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a descriptor: nothing may land on 0, 1 or 2 by chance.
    if (!vandro::guardStandardDescriptors()) return 1;
    std::vector<std::string> args(argv + 1, argv + argc);
    vandro::PlatformOptions options;
    if (auto fault = vandro::parsePlatformOptions(args, options)) {
        std::fprintf(stderr, "vandro: %s\n%s", fault->c_str(), vandro::usageText().c_str());
        return 2;
    }
    // Help and version are answered before drives and the patch file are looked at, so they work
    // even when those are wrong.
    if (options.help) {
        std::fputs(vandro::usageText().c_str(), stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("vandro %s\n", vandro::kVersion);
        return 0;
    }
    // Has to come before runOnLine, which picks the line by options.line and takes options.words
    // as the command to run.
    vandro::takeDeviceWord(options, vandro::isCharacterDevice);
    // Said now, not found later as a directory that is perhaps full.
    if (auto fault = vandro::checkDriveDirectories(options)) return fail(*fault, 1);
    // Without --patch the program runs with the default-constructed settings.
    vandro::ConfigBlock image;
    if (!options.patchFile.empty()) {
        vandro::Result<vandro::ConfigBlock> loaded = vandro::loadImageFile(options.patchFile);
        if (!loaded) return fail(loaded.error(), 1);
        image = *loaded;
    }
    // Catching here makes the stack unwind, so the destructors in runOnLine have run by the time
    // the message is printed.
    try {
        return runOnLine(options, image);
    } catch (const std::exception& e) {
        return fail(std::string("fatal: ") + e.what(), 1);
    }
}
