// The command lines and INI arguments: the runner's options, the host's "/switch value" pairs and the
// argument store filled from an INI file and from the command line. Wrong input is refused with the
// exceptions their contracts name, never a fault.
#include "FuzzSupport.h"

#include "host/IniArgsBuilder.h"
#include "host/ZTCommandLine.h"
#include "platform/CommandLineInfo.h"
#include "platform/Utf.h"
#include "runner/RunnerOptions.h"
#include "ztsuite/Exceptions.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The input as arguments: NUL separates them, as in an argument vector.
std::vector<std::string> Arguments(const std::string& text) {
    std::vector<std::string> args{"ztsuite"};
    std::string current;
    for (char c : text) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    args.push_back(current);
    return args;
}

bool IsLower(const std::string& text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192)
        return 0;
    fuzz::CInput in(data, size);
    const std::uint8_t mode = in.Byte();
    const std::vector<std::string> args = Arguments(in.Rest());
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    switch (mode % 3) {
    case 0:
        try {
            const CRunnerOptions options = ParseRunnerOptions(argc, argv.data());
            FUZZ_CHECK(options.command != ERunnerCommand::None);
        } catch (const std::invalid_argument& e) {
            FUZZ_CHECK(e.what()[0] != '\0');
        }
        break;
    case 1: {
        CZTCommandLine line;
        try {
            ParseCommandLine(line, argc, argv.data());
        } catch (const CZTException& e) {
            FUZZ_CHECK(e.what()[0] != '\0');
        }
        for (const auto& [name, value] : line.GetAllArgs())
            FUZZ_CHECK(IsLower(name));
        break;
    }
    default: {
        // The first argument is an INI file's text, the others SECTION.KEY=VALUE settings.
        const std::wstring file = Utf8ToUtf16(fuzz::WriteScratch("args.ini", args.size() > 1 ? args[1] : "").string());
        CIniArgsBuilder builder("");
        builder.Reload(file);
        for (std::size_t i = 2; i < args.size(); ++i) {
            const std::string& a = args[i];
            const std::size_t dot = a.find('.');
            const std::size_t eq = a.find('=');
            if (dot != std::string::npos && eq != std::string::npos && dot < eq)
                builder.AddCommandLineArg(a.substr(0, dot), a.substr(dot + 1, eq - dot - 1), a.substr(eq + 1));
            else
                builder.AddCommandLineArg(a, a);
        }
        for (const auto& [section, keys] : builder.IniValues()) {
            for (const auto& [key, value] : keys) {
                std::string read;
                FUZZ_CHECK(builder.GetArg(section, key, read) && read == value);
                unsigned number = 0;
                builder.GetArg(section, key, number);
            }
        }
        for (const auto& [key, value] : builder.CommandLineArgs()) {
            std::string read;
            FUZZ_CHECK(builder.GetCommandLineArg(key, read) && read == value);
        }
        break;
    }
    }
    return 0;
}
