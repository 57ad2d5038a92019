// The argument store: INI values by section and key, plus command-line arguments.
#pragma once

#include <map>
#include <string>

class CIniArgs {
public:
    CIniArgs() = default;
    CIniArgs(const CIniArgs&) = default;
    CIniArgs& operator=(const CIniArgs&) = default;
    virtual ~CIniArgs();

    // Stores under section and key; a section or key that matches an existing one without regard to
    // ASCII letter case reuses it (the value replaces the old one, the first spelling stays).
    void AddArg(const std::string& section, const std::string& key, const std::string& value);
    // Section and key match without regard to ASCII letter case. The number is read as
    // platform::ReadUnsigned32 reads it; out is written only when the setting exists and reads as one.
    bool GetArg(const std::string& section, const std::string& key, unsigned int& out) const;
    bool GetArg(const std::string& section, const std::string& key, std::string& out) const;
    // A command-line argument by key (ASCII letter case ignored); out is written only when it exists.
    bool GetCommandLineArg(const std::string& key, std::string& out) const;
    // Mirrors the engine's settings found in the settings store ("ZTLogVerbosity",
    // "ZTMinimumDisplayUpdateTime" under the product key) into section "Registry", replacing that
    // section; true when at least one was found.
    bool ReloadRegistry();

    static void toLower(std::string& text);
    static void toLower(std::wstring& text);

    const std::map<std::string, std::map<std::string, std::string>>& IniValues() const { return m_IniArgs; }
    const std::map<std::string, std::string>& CommandLineArgs() const { return m_CmdLineArgs; }

protected:
    std::map<std::string, std::map<std::string, std::string>> m_IniArgs;
    std::map<std::string, std::string> m_CmdLineArgs;
};
