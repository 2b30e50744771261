#include "transfer/stream_commands.h"

#include <csignal>
#include <string_view>

#include "console/console.h"
#include "platform/host.h"
#include "protocol/ymodem.h"
#include "protocol/zmodem_receive.h"
#include "protocol/zmodem_send.h"
#include "serial/serial.h"
#include "transfer/link.h"
#include "transfer/stream_files.h"
#include "transfer/stream_link.h"
#include "transfer/transfer_commands.h"

namespace vandro {

namespace {

using protocol::Outcome;

// What the user is told of an outcome the engine has not told already.
std::string_view outcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::completed: return "";
        case Outcome::cancelledByUser: return "++ FILE CANCELLED ++";
        case Outcome::cancelledByRemote: return "++ CANCELLED BY REMOTE ++";
        case Outcome::tooManyErrors: return "++ TOO MANY ERRORS, TRANSFER CANCELLED ++";
        case Outcome::diskFull: return "++ DISK FULL, TRANSFER CANCELLED ++";
        case Outcome::carrierLost: return "++ CARRIER LOST, TRANSFER CANCELLED ++";
        case Outcome::endingSignal: return "";
    }
    return "";
}

// The frame every streaming command runs in: refused while a capture file is open
// (as R and S), the start message, the engine, then the end of a transfer. An ending
// signal that came meanwhile is handed on once the engine has told the remote side.
template <typename Run>
Next runStreaming(Transfer& t, std::string_view ready, Run run) {
    if (t.capture.captureFileOpen) return Next::fileStillOpenCheck();
    if (!quiet(t)) {
        printText(t.console, ready);
        printText(t.console, "\r\nTo cancel: use CTL-X\r\n");
    }
    LinePort port(t);
    const Outcome outcome = run(port);
    flushTransmitter(t.serial);
    // A sender stopped in the middle of a write hears the cancel only once its write
    // goes through: what it still streams is taken off the line until it falls quiet.
    if (outcome != Outcome::completed && outcome != Outcome::carrierLost) dropUntilQuiet(t);
    if (const auto signal = port.endingSignal()) throw EndRequested{*signal};
    if (outcome == Outcome::endingSignal) throw EndRequested{SIGTERM};
    if (outcome != Outcome::completed) {
        printText(t.console, "\r\n");
        printText(t.console, outcomeText(outcome));
        printText(t.console, "\r\n\x07");
        t.transferFailed = 1;
        return finishTransfer(t, LineAfterTransfer::leftAsItIs);
    }
    return completeTransfer(t);
}

}  // namespace

Next ymodemSendCommand(Transfer& t) {
    return runStreaming(t, "Ready to send in YMODEM batch mode", [&t](LinePort& port) {
        ConsoleView view(t, "Sending");
        DriveSource source(t, port, view);
        return protocol::ymodemSend(port, source, view);
    });
}

Next ymodemReceiveCommand(Transfer& t, bool streaming) {
    const std::string_view ready =
        streaming ? "Ready to receive in YMODEM-g batch mode" : "Ready to receive in YMODEM batch mode";
    return runStreaming(t, ready, [&t, streaming](LinePort& port) {
        ConsoleView view(t, "Receiving");
        DriveSink sink(t, view);
        protocol::YmodemReceiveOptions options;
        options.streaming = streaming;
        return protocol::ymodemReceive(port, sink, view, options);
    });
}

Next zmodemSendCommand(Transfer& t, bool receiverWaits) {
    return runStreaming(t, "Ready to send by ZMODEM", [&t, receiverWaits](LinePort& port) {
        ConsoleView view(t, "Sending");
        DriveSource source(t, port, view);
        protocol::ZmodemSendOptions options;
        // "rz" and a return start a receiver in a remote shell; one that waits already
        // would take them for noise.
        options.announce = !receiverWaits;
        return protocol::zmodemSend(port, source, view, options);
    });
}

Next zmodemReceiveCommand(Transfer& t, bool startedBySender) {
    return runStreaming(t, "Ready to receive by ZMODEM", [&t, startedBySender](LinePort& port) {
        ConsoleView view(t, "Receiving");
        DriveSink sink(t, view);
        protocol::ZmodemReceiveOptions options;
        options.startedBySender = startedBySender;
        options.resume = true;
        return protocol::zmodemReceive(port, sink, view, options);
    });
}

void zmodemRefuseUpload(Transfer& t) {
    sendCancelBytes(t);
    flushTransmitter(t.serial);
}

}  // namespace vandro
