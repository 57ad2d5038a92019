// The suite loader and parser through the runner's own calls: `ztsuite check` and `ztsuite list` of
// the input as a suite file. Every document is loaded or refused with a message; no fault, no leak.
// check never loads a library the fuzzer named.
#include "FuzzSupport.h"

#include "runner/RunnerOptions.h"
#include "runner/SuiteHost.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The document with the value of every "dll" attribute replaced by the name of a library that exists
// nowhere; nullopt when the bytes could spell the attribute or its value otherwise (another encoding,
// a DTD's defaults or entities).
std::optional<std::string> WithoutLibrary(const std::string& text) {
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (text.find('\0') != std::string::npos || lower.find("<!doctype") != std::string::npos ||
        text.rfind("\x4C\x6F\xA7\x94", 0) == 0)
        return std::nullopt;
    for (std::size_t at = lower.find("encoding"); at != std::string::npos; at = lower.find("encoding", at + 1))
        if (lower.compare(at, 16, "encoding=\"utf-8\"") != 0 && lower.compare(at, 16, "encoding='utf-8'") != 0)
            return std::nullopt;
    std::string out = text;
    for (std::size_t at = out.find("dll"); at != std::string::npos; at = out.find("dll", at + 1)) {
        std::size_t i = out.find_first_not_of(" \t\r\n", at + 3);
        if (i == std::string::npos || out[i] != '=')
            continue;
        i = out.find_first_not_of(" \t\r\n", i + 1);
        if (i == std::string::npos || (out[i] != '"' && out[i] != '\''))
            continue;
        const std::size_t close = out.find(out[i], i + 1);
        if (close == std::string::npos)
            continue;
        out.replace(i + 1, close - i - 1, "zt-fuzz-no-such-library.so");
    }
    return out;
}

} // namespace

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
    const std::string text = in.Rest();
    // check loads the test library the document names, and its initialisers run: never one the fuzzer
    // made up. A document that could name one in a way not seen here is listed instead.
    const std::optional<std::string> document = list ? text : WithoutLibrary(text);
    CRunnerOptions options;
    options.command = document ? (list ? ERunnerCommand::List : ERunnerCommand::Check) : ERunnerCommand::List;
    options.suite = fuzz::WriteScratch("suite.xml", document.value_or(text)).string();
    options.color = EColorMode::Never;
    // ZTSUITE_FUZZ_VERBOSE shows what the runner says about an input, for a look at one found.
    static std::FILE* sink = std::getenv("ZTSUITE_FUZZ_VERBOSE") ? stderr : std::fopen("/dev/null", "w");
    CSuiteHost host(options, sink, sink);
    const int status = options.command == ERunnerCommand::List ? host.List() : host.Check();
    FUZZ_CHECK(status == 0 || status == 2);
    return 0;
}
