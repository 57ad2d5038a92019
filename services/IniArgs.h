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

    void AddArg(const std::string& section, const std::string& key, const std::string& value);
    // Section and key match without regard to ASCII letter case. The number is read with strtoul
    // (base from the prefix); out is written only when the setting exists and reads as a number.
    bool GetArg(const std::string& section, const std::string& key, unsigned int& out) const;
    bool GetArg(const std::string& section, const std::string& key, std::string& out) const;
    bool ReloadRegistry();

    static void toLower(std::string& text);
    static void toLower(std::wstring& text);

    const std::map<std::string, std::map<std::string, std::string>>& IniValues() const { return m_IniArgs; }
    const std::map<std::string, std::string>& CommandLineArgs() const { return m_CmdLineArgs; }

protected:
    std::map<std::string, std::map<std::string, std::string>> m_IniArgs;
    std::map<std::string, std::string> m_CmdLineArgs;
};
