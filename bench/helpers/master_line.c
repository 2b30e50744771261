/* Preloaded into a program that opens its line by path, so that it can sit on the
 * master side of a bare openpty pair: opening the path named by BENCH_LINE_PATH
 * yields a duplicate of the inherited descriptor BENCH_LINE_FD (the master), with the
 * flags the program asked for. Every other open goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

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
