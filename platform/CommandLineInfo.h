// The command-line information base that the host's argument collectors derive from, and the parser
// that feeds it one argument at a time.
#pragma once

// Receives the arguments of a command line one at a time; the base ignores them all.
class CCommandLineInfo {
public:
    CCommandLineInfo() = default;
    CCommandLineInfo(const CCommandLineInfo&) = default;
    CCommandLineInfo& operator=(const CCommandLineInfo&) = default;
    virtual ~CCommandLineInfo();

    // Called once per argument, in order. A switch arrives without its leading "/" or "-" and with
    // isSwitch true; isLast is true for the final argument. The text lives only for the call.
    virtual void ParseParam(const wchar_t* param, bool isSwitch, bool isLast);
};

// Hands every argument to info.ParseParam, in order. argc and argv are as main receives them:
// argv[0], the program's name, is not an argument and is skipped. An argument that begins with "/" or
// "-" is a switch (passed without that first character), so a value cannot itself begin with either.
// The narrow form reads the arguments as UTF-8. Whatever ParseParam throws propagates to the caller;
// the arguments after the failing one are not passed.
void ParseCommandLine(CCommandLineInfo& info, int argc, const wchar_t* const* argv);
void ParseCommandLine(CCommandLineInfo& info, int argc, const char* const* argv);
