// The host's command line as pairs of a switch and the value that follows it.
#pragma once

#include "platform/CommandLineInfo.h"

#include <map>
#include <string>

// Collects "/name value" pairs: every switch followed by a value is stored under its lower-case name;
// the switch "ini" names the run's INI file instead. Fill it with ParseCommandLine.
class CZTCommandLine : public CCommandLineInfo {
public:
    CZTCommandLine();
    ~CZTCommandLine() override;

    // Takes one argument. Throws CZTAppException for a value before any switch or after an empty one
    // ("Invalid command line argument: ...") and for a second value of a switch other than "ini"
    // ("Duplicate command line argument: \"/switch value\""); pairs stored before stay stored.
    void ParseParam(const wchar_t* param, bool isSwitch, bool isLast) override;

    // Switch name (lower case, UTF-8) to its trimmed UTF-8 value; lives as long as this object.
    std::map<std::string, std::string>& GetAllArgs();
    // The value of the last "ini" switch (UTF-8, trimmed); empty if there was none.
    std::string GetIniFileName() const;

private:
    std::map<std::string, std::string> m_Arguments;
    std::string m_IniFileName;
    std::string m_CurrentSwitch; // the switch the next value belongs to; empty when none may follow
};
