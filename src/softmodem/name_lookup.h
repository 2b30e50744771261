// A host name's addresses, looked up without holding the program.
//
// The system's look-up (getaddrinfo) may ask a name server that answers late or
// never; made in the program's own thread it would freeze the program for as long:
// no key heard, no dial aborted, no ending signal taken. So a name is looked up on a
// thread of its own, which wakes a descriptor when it is done. Nobody ever waits for
// that thread: a call given up while its look-up still runs simply leaves it to end
// by itself, and its answer is thrown away. A numeric address needs no look-up and
// is taken at once.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vandro::softmodem {

struct Address {
    int family = AF_UNSPEC;
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
using Addresses = std::vector<Address>;

// Where names are looked up: the system's resolver, or a test's stand-in. It may
// take as long as it likes; it runs on the look-up's own thread. No address is a
// failed look-up.
using Resolver = std::function<Addresses(const std::string& host, uint16_t port)>;
Addresses systemResolver(const std::string& host, uint16_t port);

// The addresses a numeric host (an IPv4 or IPv6 address) stands for, found without
// asking anyone; nothing for a name.
std::optional<Addresses> numericAddresses(const std::string& host, uint16_t port);

class NameLookup {
public:
    // Starts looking `host` up with `resolver`.
    NameLookup(Resolver resolver, const std::string& host, uint16_t port);
    // Never waits for the look-up.
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Readable once the look-up is done.
    int fd() const;
    // The addresses found, once the look-up is done (empty when it failed).
    std::optional<Addresses> result();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vandro::softmodem
