// Runs a command and reports the peak resident memory of that command alone. A process forked from the
// benchmark driver keeps the driver's high-water mark across exec; one forked from this small program
// starts from a few hundred kilobytes, so its peak is the measured program's own.
//
//   zt_peakrss OUT_FILE COMMAND [ARGS...]   exits as COMMAND did; OUT_FILE receives "<peak KB>\n"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zt_peakrss OUT_FILE COMMAND [ARGS...]\n");
        return 127;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("zt_peakrss: fork");
        return 127;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "zt_peakrss: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("zt_peakrss: wait4");
            return 127;
        }
    }
    if (FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
