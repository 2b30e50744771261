/*
 * Finds the addresses of a host, either at once for a numeric one or on a detached thread for a
 * name. The thread and the NameLookup object share one reference-counted block: the thread stores
 * its answer there and then signals an eventfd, and the owner watches that descriptor and collects
 * the answer. Failure of any kind shows up as an empty list.
 */
#include "softmodem/name_lookup.h"

#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/descriptor.h"

namespace vandro::softmodem {

namespace {

Addresses lookUp(const std::string& host, uint16_t port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
    Addresses addresses;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        address.family = at->ai_family;
        address.length = at->ai_addrlen;
        // The address is copied out because freeaddrinfo releases the whole list below.
        std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

// The program's signals are for its own thread, which takes them in its waits.
class AllSignalsBlocked {
public:
    // A new thread inherits the signal mask of its creator, so blocking around the thread's
    // construction is enough; the destructor gives the creator its old mask back.
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

Addresses systemResolver(const std::string& host, uint16_t port) { return lookUp(host, port, 0); }

std::optional<Addresses> numericAddresses(const std::string& host, uint16_t port) {
    Addresses addresses = lookUp(host, port, AI_NUMERICHOST);
    if (addresses.empty()) return std::nullopt;
    return addresses;
}

// What the look-up's thread and its owner share; whichever lets go last closes the
// descriptor.
struct NameLookup::Shared {
    std::mutex mutex;
    bool done = false;
    Addresses addresses;
    UniqueFd event;

    void finish(Addresses found) {
        {
            std::lock_guard lock(mutex);
            addresses = std::move(found);
            done = true;
        }
        // The answer is stored before the descriptor is signalled, so whoever sees it readable
        // finds `done` set.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(event.get(), &one, sizeof one);
    }
};

NameLookup::NameLookup(Resolver resolver, const std::string& host, uint16_t port)
    : shared_(std::make_shared<Shared>()) {
    shared_->event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared_->event) throw std::system_error(errno, std::generic_category(), "built-in modem: eventfd");
    try {
        AllSignalsBlocked blocked;
        // The lambda holds its own reference to the shared block and its own copies of host and
        // port, so it can outlive this object.
        std::thread([shared = shared_, resolver = std::move(resolver), host, port] {
            shared->finish(resolver(host, port));
        }).detach();
    } catch (const std::system_error&) {
        shared_->finish({});  // no thread to look it up with: the call fails as a look-up would
    }
}

NameLookup::~NameLookup() = default;

int NameLookup::fd() const { return shared_->event.get(); }

std::optional<Addresses> NameLookup::result() {
    // The descriptor is not drained here, so it stays readable and a later call returns the same
    // addresses again.
    std::lock_guard lock(shared_->mutex);
    if (!shared_->done) return std::nullopt;
    return shared_->addresses;
}

}  // namespace vandro::softmodem
