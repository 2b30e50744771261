/* The floor of a stop-and-wait protocol on a link: the sender writes a 133-byte record,
 * waits, reads the one-byte answer; the receiver waits, reads until it has the record,
 * answers one byte. Both use the line on descriptor 0, which the benchmark sets raw.
 *   pingpong send RECORDS    waits for the receiver's first byte, then sends
 *   pingpong receive RECORDS sends one byte to start, then answers each record */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kRecord = 133 };

static void await(void) {
    struct pollfd watch = {0, POLLIN, 0};
    while (poll(&watch, 1, -1) < 0) {
    }
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    long records = atol(argv[2]);
    unsigned char buffer[4096];
    memset(buffer, 0x55, sizeof buffer);
    if (strcmp(argv[1], "send") == 0) {
        await();
        if (read(0, buffer, sizeof buffer) <= 0) return 1;
        for (long i = 0; i < records; ++i) {
            if (write(1, buffer, kRecord) != kRecord) return 1;
            await();
            if (read(0, buffer, sizeof buffer) <= 0) return 1;
        }
        return 0;
    }
    if (write(1, "C", 1) != 1) return 1;
    for (long i = 0; i < records; ++i) {
        long have = 0;
        while (have < kRecord) {
            await();
            ssize_t n = read(0, buffer, kRecord - have);
            if (n <= 0) return 1;
            have += n;
        }
        if (write(1, "\6", 1) != 1) return 1;
    }
    return 0;
}
