// One side of a relay between two programs: a raw pty pair whose slave the program on
// that side opens by name. The slave stays open here, so that the pair outlives the
// programs that open and close it.
#pragma once
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct RelayPty {
    int master = -1, slave = -1;
    std::string name;
    explicit RelayPty(const char* program) {
        char path[128];
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "%s: openpty failed\n", program);
            std::exit(1);
        }
        name = path;
        for (int fd : {master, slave}) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
};
