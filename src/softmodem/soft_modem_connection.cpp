/*
 * Carries one call from name look-up through connecting to the exchange of bytes, driven by the
 * epoll events passed to handle(). Addresses are tried one after another until a connect succeeds
 * or is under way. Outgoing bytes gather in out_, through the telnet link if there is one, and
 * flush() moves them to the socket; incoming ones go straight to the caller's queue. The epoll
 * registration follows status_, reading_ and out_, so a change to any of these has to be followed
 * by updateInterest().
 */
#include "softmodem/soft_modem_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace vandro::softmodem {

namespace {

constexpr size_t kChunk = 16 * 1024;

// A byte the peer sends as urgent data stays in its place in the stream. Read
// apart, it would vanish from the bytes we read: a telnet server's Synch (IAC DM,
// sent when the far end flushes its output, with the IAC as the urgent byte) would
// reach the parser as a lone DM and then the program as a stray data byte.
void keepUrgentDataInline(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
}

}  // namespace

ModemConnection::ModemConnection(int epollFd, const DialTarget& target, const Resolver& resolver)
    : epollFd_(epollFd), telnetCall_(target.telnet) {
    // A numeric host is tried at once, so status() may already be connected, refused or failed
    // when the constructor returns.
    if (std::optional<Addresses> numeric = numericAddresses(target.host, target.port)) {
        addresses_ = std::move(*numeric);
        tryNextAddress();
        return;
    }
    lookup_ = std::make_unique<NameLookup>(resolver, target.host, target.port);
    status_ = Status::lookingUp;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = lookup_->fd();
    // Without this registration nothing would wake the host for the answer, so the call fails here
    // instead of waiting.
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, lookup_->fd(), &event) != 0) {
        failure_ = errno;
        lookup_.reset();
        status_ = Status::failed;
    }
}

ModemConnection::~ModemConnection() {
    close(Status::closed);
    // Done while lookup_ still exists, as its descriptor is needed to take it out of the set.
    if (lookup_) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, lookup_->fd(), nullptr);
}

void ModemConnection::lookedUp() {
    std::optional<Addresses> found = lookup_->result();
    // No answer yet: the look-up stays registered for the next event.
    if (!found) return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, lookup_->fd(), nullptr);
    lookup_.reset();
    addresses_ = std::move(*found);
    if (addresses_.empty()) {
        status_ = Status::unknownHost;
        return;
    }
    tryNextAddress();
}

// Each address in turn until one connects or starts connecting; when none is left,
// a refusal by any of them makes the call busy.
void ModemConnection::tryNextAddress() {
    // nextAddress_ keeps its place between calls. If the first of three addresses fails at once
    // and the second is in progress, it stands at 2, and a later failure of the second goes on to
    // the third.
    while (nextAddress_ < addresses_.size()) {
        const Address& address = addresses_[nextAddress_++];
        socket_.reset(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket_) {
            failure_ = errno;
            continue;
        }
        keepUrgentDataInline(socket_.get());
        int rc = ::connect(socket_.get(), address.get(), address.length);
        // EINPROGRESS is the usual answer of a non-blocking connect; handle() learns the result
        // once the socket turns writable.
        if (rc == 0 || errno == EINPROGRESS) {
            status_ = rc == 0 ? Status::connected : Status::connecting;
            if (rc == 0) finishConnect();
            updateInterest();
            return;
        }
        failure_ = errno;
        if (errno == ECONNREFUSED) refused_ = true;
        socket_.reset();
    }
    status_ = refused_ ? Status::refused : Status::failed;
}

void ModemConnection::finishConnect() {
    status_ = Status::connected;
    // Turns off Nagle's algorithm, which would hold back single typed characters while earlier
    // data is unacknowledged.
    int on = 1;
    ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void ModemConnection::handle(int fd, uint32_t events, ModemBytes& toProgram, size_t limit) {
    if (lookup_ && fd == lookup_->fd()) return lookedUp();
    if (!socket_ || fd != socket_.get()) return;
    if (status_ == Status::connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        // An event merely says that the connect has ended; SO_ERROR says how.
        if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) {
            finishConnect();
            updateInterest();
            return;
        }
        if (error == EINPROGRESS) return;
        failure_ = error;
        if (error == ECONNREFUSED) refused_ = true;
        // Also clears registered_, so that updateInterest() adds the next socket to the epoll set
        // rather than modifying an entry it does not have.
        close(Status::failed);
        tryNextAddress();
        return;
    }
    if (events & EPOLLOUT) flush();
    // flush() closes the call when sending fails.
    if (!socket_) return;
    // While data is wanted, a hang-up is read out rather than acted on at once, so bytes the
    // remote sent before leaving still arrive; recv() then returns 0 and closes the call.
    if (reading_ == Reading::data && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        readAvailable(toProgram, limit);
    else if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        close(Status::closed);
}

void ModemConnection::goOnline(const TerminalDescription& terminal) {
    // The link is made once, so going online again keeps what was negotiated. Until it exists
    // readAvailable() passes bytes on raw, so on a telnet call this must come before
    // setReading(Reading::data).
    if (telnetCall_ && !telnet_) {
        telnet_ = std::make_unique<TelnetLink>(terminal);
        telnet_->start(out_);
    }
    flush();
}

void ModemConnection::setWindow(TerminalWindow window) {
    if (!telnet_ || status_ != Status::connected) return;
    telnet_->setWindow(window, out_);
    flush();
}

void ModemConnection::setReading(Reading reading) {
    if (reading == reading_) return;
    reading_ = reading;
    updateInterest();
}

// Just queues the byte; a flush() has to follow to send it. Bytes given while no connection is up
// are discarded.
void ModemConnection::send(uint8_t byte) {
    if (status_ != Status::connected) return;
    if (telnet_)
        telnet_->send(&byte, 1, out_);
    else
        out_.push_back(byte);
}

void ModemConnection::flush() {
    uint8_t chunk[kChunk];
    while (status_ == Status::connected && !out_.empty()) {
        const size_t size = std::min(out_.size(), kChunk);
        std::copy_n(out_.begin(), size, chunk);
        // MSG_NOSIGNAL makes a connection closed by the remote an error return instead of a
        // SIGPIPE, which would end the process by default.
        ssize_t sent = ::send(socket_.get(), chunk, size, MSG_NOSIGNAL);
        if (sent > 0) {
            out_.erase(out_.begin(), out_.begin() + sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        close(Status::closed);
        return;
    }
    // Asks for EPOLLOUT if bytes are left and drops it once the queue is empty; an idle socket is
    // nearly always writable and would keep waking the host.
    updateInterest();
}

// Reads until the socket is empty or the program's queue is full; the end of the
// remote's stream (or an error) closes the call once everything before it is in.
void ModemConnection::readAvailable(ModemBytes& toProgram, size_t limit) {
    uint8_t chunk[kChunk];
    while (socket_.valid() && toProgram.size() < limit) {
        // With a limit of 65536 and 60000 bytes queued, at most 5536 are read; the rest waits in
        // the kernel.
        const size_t room = std::min(kChunk, limit - toProgram.size());
        ssize_t got = ::recv(socket_.get(), chunk, room, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {
            close(Status::closed);
            return;
        }
        if (!telnet_) {
            toProgram.insert(toProgram.end(), chunk, chunk + got);
            continue;
        }
        telnet_->receive(chunk, static_cast<size_t>(got), toProgram, out_);
        if (telnet_->failed()) {
            close(Status::closed);
            return;
        }
    }
    // The telnet link may have queued replies while it parsed the input.
    if (!out_.empty()) flush();
}

void ModemConnection::close(Status status) {
    // Deregistered before the reset, while the descriptor number still belongs to this socket.
    if (socket_ && registered_) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, socket_.get(), nullptr);
    socket_.reset();
    registered_ = false;
    interest_ = 0;
    status_ = status;
    out_.clear();
}

void ModemConnection::updateInterest() {
    if (!socket_) return;
    uint32_t wanted = 0;
    if (status_ == Status::connecting || !out_.empty()) wanted |= EPOLLOUT;
    if (status_ == Status::connected && reading_ == Reading::data) wanted |= EPOLLIN;
    if (status_ == Status::connected && reading_ == Reading::hangUpOnly) wanted |= EPOLLRDHUP;
    if (registered_ && wanted == interest_) return;
    epoll_event event{};
    event.events = wanted;
    event.data.fd = socket_.get();
    // epoll reports EPOLLHUP and EPOLLERR even for an empty mask, so a socket with nothing wanted
    // is removed altogether.
    if (wanted == 0) {
        if (registered_) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, socket_.get(), nullptr);
        registered_ = false;
    } else {
        ::epoll_ctl(epollFd_, registered_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket_.get(), &event);
        registered_ = true;
    }
    interest_ = wanted;
}

}  // namespace vandro::softmodem
