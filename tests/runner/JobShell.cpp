// What a shell does for a job at a terminal, for the tests of ztsuite there: run as the leader of a
// session over its standard input (a terminal), it starts its arguments (a program and its arguments)
// in a process group of their own, gives that group the terminal's foreground, waits for the program
// to end (a stop is left to the test to continue) and exits with its status.
#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {
// From a background group, setting the foreground raises SIGTTOU unless it is ignored.
void TakeForeground(pid_t group) {
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(STDIN_FILENO, group);
    ::signal(SIGTTOU, SIG_DFL);
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 64;
    const pid_t job = ::fork();
    if (job < 0)
        return 71;
    if (job == 0) {
        // Both sides set the group and the foreground, so that neither order of their running matters.
        ::setpgid(0, 0);
        TakeForeground(::getpid());
        ::execv(argv[1], argv + 1);
        _exit(127);
    }
    ::setpgid(job, job);
    TakeForeground(job);
    int status = 0;
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    TakeForeground(::getpgrp());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
