// The command-line information base and the parser that splits switches from values.
#include "platform/CommandLineInfo.h"

#include "platform/Utf.h"

#include <string>
#include <vector>

CCommandLineInfo::~CCommandLineInfo() = default;

void CCommandLineInfo::ParseParam(const wchar_t*, bool, bool) {}

void ParseCommandLine(CCommandLineInfo& info, int argc, const wchar_t* const* argv) {
    if (argv == nullptr)
        return;
    for (int i = 1; i < argc; ++i) {
        const wchar_t* arg = argv[i] != nullptr ? argv[i] : L"";
        const bool isSwitch = arg[0] == L'/' || arg[0] == L'-';
        info.ParseParam(isSwitch ? arg + 1 : arg, isSwitch, i == argc - 1);
    }
}

void ParseCommandLine(CCommandLineInfo& info, int argc, const char* const* argv) {
    if (argv == nullptr || argc < 1)
        return;
    // Converted up front so that the wide form sees exactly what main received, program name included.
    std::vector<std::wstring> wide;
    wide.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        wide.push_back(Utf8ToUtf16(argv[i]));
    std::vector<const wchar_t*> pointers;
    pointers.reserve(wide.size());
    for (const std::wstring& w : wide)
        pointers.push_back(w.c_str());
    ParseCommandLine(info, argc, pointers.data());
}
