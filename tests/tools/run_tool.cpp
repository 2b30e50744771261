/*
 * Runs a child program with its output and error text on separate pipes and returns both with its
 * exit status. runProgram forks, the child redirects its descriptors and execs, and the parent
 * drains the pipes to their end before it waits for the child. The remaining functions locate the
 * build's binary and the docs and copy whole files in binary mode.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/exec_args.h"

namespace vandro::tooltest {
namespace {

// Reads both pipes until both are closed, so that neither side can block the child.
void drain(int outFd, int errFd, RunResult& r) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer is gone may report POLLHUP without POLLIN, so that too must lead
            // to the read that returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::function<void()>& beforeExec) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    auto args = test::execArgs(argv);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        if (beforeExec) beforeExec();
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends must be closed by now, or the reads would never see the end.
    RunResult r;
    drain(out[0], err[0], r);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 137; a failed exec gives 127.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string patchBinary() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vandro-patch").string();
}

std::string docsDirectory() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs").string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vandro::tooltest
