// ztsuite: runs, lists and checks test suites from the command line.
#include "runner/RunnerOptions.h"
#include "runner/SuiteHost.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#ifndef ZTSUITE_VERSION
#define ZTSUITE_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    CRunnerOptions options;
    try {
        options = ParseRunnerOptions(argc, argv);
        // Only what chooses the part of a suite reads the sharding variables: help stays help.
        if (options.command == ERunnerCommand::Run || options.command == ERunnerCommand::List)
            ApplyRunnerEnvironment(options, [](const char* name) { return std::getenv(name); });
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ztsuite: %s\nTry 'ztsuite --help'.\n", e.what());
        return 2;
    }
    switch (options.command) {
    case ERunnerCommand::Help:
        std::fputs(RunnerUsage(), stdout);
        return 0;
    case ERunnerCommand::Version:
        std::printf("ztsuite %s\n", ZTSUITE_VERSION);
        return 0;
    default:
        break;
    }
    try {
        CSuiteHost host(options, stdout, stderr);
        switch (options.command) {
        case ERunnerCommand::Run:
            return host.Run();
        case ERunnerCommand::List:
            return host.List();
        case ERunnerCommand::Check:
            return host.Check();
        default:
            return 2;
        }
    } catch (const std::bad_alloc&) {
        std::fputs("ztsuite: out of memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztsuite: %s\n", e.what());
        return 1;
    }
}
