// One call of the built-in modem over TCP: a non-blocking connect that tries the
// host's addresses in turn, then the byte streams both ways, through telnet when the
// call is a telnet one.
//
// Nothing here blocks: a host name is looked up on a thread of its own
// (name_lookup.h), whose descriptor sits in the modem's epoll set until it is done;
// a numeric address is taken at once. The socket sits in the modem's epoll set with exactly the interest the call
// needs: writable while connecting or while bytes wait to go out, readable only while the modem wants the remote's
// bytes (so a program that does not read leaves them in the kernel and TCP slows the sender down), hang-up only while
// the modem merely watches for the remote leaving. Bytes are never dropped while the call lasts, urgent ones included:
// they are read in their place in the stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/descriptor.h"
#include "softmodem/modem_book.h"
#include "softmodem/name_lookup.h"
#include "softmodem/telnet_link.h"

namespace vandro::softmodem {

class ModemConnection {
public:
    enum class Status { lookingUp, connecting, connected, refused, unknownHost, failed, closed };
    enum class Reading { none, hangUpOnly, data };

    // Starts connecting to the host's first address, or looking its name up first.
    ModemConnection(int epollFd, const DialTarget& target, const Resolver& resolver);
    ~ModemConnection();
    ModemConnection(const ModemConnection&) = delete;
    ModemConnection& operator=(const ModemConnection&) = delete;

    Status status() const { return status_; }
    // Why the last address tried could not be reached (an errno value), once failed.
    int failure() const { return failure_; }

    // The events epoll reported for `fd` (the look-up's or the socket's); the remote's
    // bytes go to `toProgram`, at most until it holds `limit` bytes.
    void handle(int fd, uint32_t events, ModemBytes& toProgram, size_t limit);
    // The call is answered: from now on bytes flow (a telnet call makes its offers,
    // and tells the server about `terminal` when it asks).
    void goOnline(const TerminalDescription& terminal);
    // The user's window changed: a telnet server that asked for it hears of it.
    void setWindow(TerminalWindow window);
    void setReading(Reading reading);
    // A byte from the program for the remote, and pushing queued bytes out.
    void send(uint8_t byte);
    void flush();
    size_t queued() const { return out_.size(); }
    // True once a call, after the telnet side dropped a sub-negotiation for its length.
    bool takeTelnetNotice() { return telnet_ && telnet_->takeDroppedNotice(); }

private:
    void lookedUp();
    void tryNextAddress();
    void finishConnect();
    void readAvailable(ModemBytes& toProgram, size_t limit);
    void close(Status status);
    void updateInterest();

    int epollFd_;
    UniqueFd socket_;
    bool telnetCall_;
    std::unique_ptr<NameLookup> lookup_;
    Addresses addresses_;
    size_t nextAddress_ = 0;
    bool refused_ = false;
    int failure_ = 0;
    Status status_ = Status::failed;
    Reading reading_ = Reading::none;
    uint32_t interest_ = 0;
    bool registered_ = false;
    std::unique_ptr<TelnetLink> telnet_;
    ModemBytes out_;
};

}  // namespace vandro::softmodem
