// What the console tty's tests look for in a terminal's settings: raw mode, and the
// settings found at the start put back.
#pragma once
#include <gtest/gtest.h>
#include <termios.h>

namespace vandro::test {

inline bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

inline void expectRaw(const termios& set) {
    EXPECT_EQ(set.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(set.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK), 0u);
    EXPECT_EQ(set.c_oflag & OPOST, 0u);
    EXPECT_EQ(set.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(set.c_cc[VMIN], 1);
    EXPECT_EQ(set.c_cc[VTIME], 0);
}

}  // namespace vandro::test
