// What the ZMODEM tests add to the port fixture: seeded noise, patterned files, and two
// engines run against each other on a socket pair.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "port_fixture.h"
#include "protocol/zmodem_receive.h"
#include "protocol/zmodem_send.h"

namespace vandro::protocol::test {

// The port the ZMODEM tests were written against: the fixture's.
using LookingPort = FdPort;

// Seeded line noise: now and then a bit flipped or a byte lost.
inline std::function<void(uint8_t*, size_t&)> seededNoise(uint32_t seed, unsigned oneIn) {
    auto random = std::make_shared<std::mt19937>(seed);
    return [random, oneIn](uint8_t* bytes, size_t& count) {
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            const unsigned roll = (*random)() % oneIn;
            if (roll == 0) continue;  // lost
            uint8_t byte = bytes[i];
            if (roll == 1) byte ^= static_cast<uint8_t>(1u << ((*random)() % 8));
            bytes[kept++] = byte;
        }
        count = kept;
    };
}

// A file of `size` bytes that differ from their neighbours.
inline std::string patterned(size_t size, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

struct SessionResult {
    Outcome sent = Outcome::completed;
    Outcome received = Outcome::completed;
    std::vector<std::string> senderNotices, receiverNotices;
    std::string senderGaveBack, receiverGaveBack;
};

// One engine sends `source` to the other, each on its own end of a socket pair; the
// hooks may change either port before the run (faults, interruptions).
inline SessionResult runSession(MemorySource& source, MemorySink& sink, const ZmodemSendOptions& sendOptions,
                                const ZmodemReceiveOptions& receiveOptions,
                                const std::function<void(LookingPort& sender, LookingPort& receiver)>& prepare = {}) {
    auto [a, b] = socketPair();
    LookingPort senderPort(a), receiverPort(b);
    if (prepare) prepare(senderPort, receiverPort);
    RecordingView senderView, receiverView;
    SessionResult result;
    std::thread receiver([&] { result.received = zmodemReceive(receiverPort, sink, receiverView, receiveOptions); });
    result.sent = zmodemSend(senderPort, source, senderView, sendOptions);
    receiver.join();
    result.senderNotices = senderView.notices;
    result.receiverNotices = receiverView.notices;
    result.senderGaveBack = senderPort.givenBack;
    result.receiverGaveBack = receiverPort.givenBack;
    return result;
}

}  // namespace vandro::protocol::test
