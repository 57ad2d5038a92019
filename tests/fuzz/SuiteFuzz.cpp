// The suite loader and parser through the runner's own calls: `ztsuite check` and `ztsuite list` of
// the input as a suite file. Every document is loaded or refused with a message; no fault, no leak.
#include "FuzzSupport.h"

#include "runner/RunnerOptions.h"
#include "runner/SuiteHost.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine claims the single-instance lock only for a run, but never one shared with the machine.
    ::setenv("ZTSUITE_LOCK_FILE", (fuzz::ScratchFolder() / "ztsuite.lock").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024)
        return 0;
    fuzz::CInput in(data, size);
    const bool list = in.Byte() % 2 == 1;
    CRunnerOptions options;
    options.command = list ? ERunnerCommand::List : ERunnerCommand::Check;
    options.suite = fuzz::WriteScratch("suite.xml", in.Rest()).string();
    options.color = EColorMode::Never;
    // ZTSUITE_FUZZ_VERBOSE shows what the runner says about an input, for a look at one found.
    static std::FILE* sink = std::getenv("ZTSUITE_FUZZ_VERBOSE") ? stderr : std::fopen("/dev/null", "w");
    CSuiteHost host(options, sink, sink);
    const int status = list ? host.List() : host.Check();
    FUZZ_CHECK(status == 0 || status == 2);
    return 0;
}
