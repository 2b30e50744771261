/* Preloaded into lrzsz's rx by the transfer benchmark: rx discards its pending input
 * (TCFLSH) after every acknowledgement. On a pty the sender's next record is often
 * already queued by then, so the discard throws it away and rx waits out a time-out
 * before asking again. A serial port hides this race behind its slow bytes; on a pty
 * it costs seconds. Here the discard does nothing and rx runs at the link's pace. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>

int tcflush(int fd, int queue) {
    (void)fd;
    (void)queue;
    return 0;
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (request == TCFLSH) return 0;
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, argument);
}
