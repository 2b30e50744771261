// One call of the built-in modem over TCP: a non-blocking connect that tries the
// host's addresses in turn, then the byte streams both ways, through telnet when the
// call is a telnet one.
//
// Nothing here blocks except the host-name look-up (a numeric address never waits).
// The socket sits in the modem's epoll set with exactly the interest the call needs:
// writable while connecting or while bytes wait to go out, readable only while the
// modem wants the remote's bytes (so a program that does not read leaves them in the
// kernel and TCP slows the sender down), hang-up only while the modem merely watches
// for the remote leaving. Bytes are never dropped while the call lasts, urgent ones
// included: they are read in their place in the stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "softmodem/modem_book.h"
#include "softmodem/telnet_link.h"

struct addrinfo;

namespace vandro::softmodem {

class ModemConnection {
public:
    enum class Status { connecting, connected, refused, failed, closed };
    enum class Reading { none, hangUpOnly, data };

    // Looks up the host and starts connecting to its first address.
    ModemConnection(int epollFd, const DialTarget& target);
    ~ModemConnection();
    ModemConnection(const ModemConnection&) = delete;
    ModemConnection& operator=(const ModemConnection&) = delete;

    Status status() const { return status_; }

    // The events epoll reported for the socket; the remote's bytes go to `toProgram`,
    // at most until it holds `limit` bytes.
    void handle(uint32_t events, ModemBytes& toProgram, size_t limit);
    // The call is answered: from now on bytes flow (a telnet call makes its offers).
    void goOnline();
    void setReading(Reading reading);
    // A byte from the program for the remote, and pushing queued bytes out.
    void send(uint8_t byte);
    void flush();
    size_t queued() const { return out_.size(); }
    // True once a call, after the telnet side dropped a sub-negotiation for its length.
    bool takeTelnetNotice() { return telnet_ && telnet_->takeDroppedNotice(); }

private:
    void tryNextAddress();
    void finishConnect();
    void readAvailable(ModemBytes& toProgram, size_t limit);
    void close(Status status);
    void updateInterest();

    int epollFd_;
    int fd_ = -1;
    bool telnetCall_;
    addrinfo* addresses_ = nullptr;
    addrinfo* nextAddress_ = nullptr;
    bool refused_ = false;
    Status status_ = Status::failed;
    Reading reading_ = Reading::none;
    uint32_t interest_ = 0;
    bool registered_ = false;
    std::unique_ptr<TelnetLink> telnet_;
    ModemBytes out_;
};

}  // namespace vandro::softmodem
