/* Preloaded into every program that the benchmarks put on the master side of a bare
 * openpty pair, so that it sits there as on a port of its own.
 *
 * A termios change made through a pty master is applied by the kernel to the SLAVE,
 * the other program's end: the sender's raw mode would replace the settings the
 * receiver chose for itself. sz, for one, turns on IXON and BRKINT, which move the
 * slave's input from the kernel's fast raw path to its character-by-character one and
 * make the receiver on the slave about four times slower, unless it happens to set
 * its own end again after sz did (rz does, as the file begins). On a serial
 * line each program's settings apply to its own port only; so here tcsetattr on a pty
 * master does nothing and reports success.
 *
 * For a program that opens its line by path (vandro): opening the path named by
 * BENCH_LINE_PATH yields a duplicate of the inherited descriptor BENCH_LINE_FD (the
 * master), with the flags the program asked for. Every other open goes through
 * unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>

static int mapped(const char *path, int flags) {
    const char *want = getenv("BENCH_LINE_PATH");
    const char *fd = getenv("BENCH_LINE_FD");
    if (!want || !fd || strcmp(path, want) != 0) return -2;
    int copy = fcntl(atoi(fd), (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    if (copy >= 0) fcntl(copy, F_SETFL, flags & (O_NONBLOCK | O_APPEND));
    return copy;
}

#define OPEN_WRAPPER(name)                                                   \
    int name(const char *path, int flags, ...) {                             \
        static int (*real)(const char *, int, ...);                          \
        va_list args;                                                        \
        va_start(args, flags);                                               \
        int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, int) : 0; \
        va_end(args);                                                        \
        int fd = mapped(path, flags);                                        \
        if (fd != -2) return fd;                                             \
        if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name); \
        return real(path, flags, mode);                                      \
    }
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

int __open_2(const char *path, int flags) { return open(path, flags); }
int __open64_2(const char *path, int flags) { return open(path, flags); }

/* Only a pty master has a pty number to tell. */
int tcsetattr(int fd, int when, const struct termios *settings) {
    static int (*real)(int, int, const struct termios *);
    unsigned number;
    if (ioctl(fd, TIOCGPTN, &number) == 0) return 0;
    if (!real) real = (int (*)(int, int, const struct termios *))dlsym(RTLD_NEXT, "tcsetattr");
    return real(fd, when, settings);
}
