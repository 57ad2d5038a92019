// The argument store: INI values by section and key, plus command-line arguments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Where a value of the store was read: an INI file and the line that gave it.
struct CArgOrigin {
    std::string file;
    int line = 0; // 0: not known
};

class CIniArgs {
public:
    CIniArgs() = default;
    CIniArgs(const CIniArgs&) = default;
    CIniArgs& operator=(const CIniArgs&) = default;
    virtual ~CIniArgs();

    // Stores under section and key; a section or key that matches an existing one without regard to
    // ASCII letter case reuses it (the value replaces the old one, the first spelling stays).
    void AddArg(const std::string& section, const std::string& key, const std::string& value);
    // The same, for a value read from a file: where it was read is kept beside it (a later AddArg
    // without one, from the command line, forgets it).
    void AddArg(const std::string& section, const std::string& key, const std::string& value,
                const CArgOrigin& origin);
    // Forgets the value stored under section and key, matched as AddArg matches them (a key written with
    // blanks around it is another key).
    void RemoveArg(const std::string& section, const std::string& key);
    // Section and key match without regard to ASCII letter case and to blanks around them, as people
    // write INI files ("BetweenTestWaitPeriod = 300"); what was stored keeps its blanks, and a name
    // stored exactly as asked (in any letter case) wins over one with blanks. The number is
    // read, blanks around it ignored, as platform::ReadUnsigned32 reads it; out is written only when
    // the setting exists and reads as one.
    bool GetArg(const std::string& section, const std::string& key, unsigned int& out) const;
    bool GetArg(const std::string& section, const std::string& key, std::string& out) const;
    // Where the value found for section and key was read; nothing when it came from elsewhere (the
    // command line, the settings store) or is absent.
    std::optional<CArgOrigin> Origin(const std::string& section, const std::string& key) const;
    // "FILE:LINE: " for a value read from a file, "" otherwise: the start of a message about it.
    std::string Where(const std::string& section, const std::string& key) const;
    // A command-line argument by key (ASCII letter case ignored); out is written only when it exists.
    bool GetCommandLineArg(const std::string& key, std::string& out) const;
    // Mirrors the engine's settings found in the settings store ("ZTLogVerbosity",
    // "ZTMinimumDisplayUpdateTime" under the product key) into section "Registry", replacing that
    // section; true when at least one was found.
    bool ReloadRegistry();

    // `text` without the blanks and tabs around it, as the engine reads its own settings.
    static std::string Unblanked(std::string_view text);

    static void toLower(std::string& text);
    static void toLower(std::wstring& text);

    const std::map<std::string, std::map<std::string, std::string>>& IniValues() const { return m_IniArgs; }
    const std::map<std::string, std::string>& CommandLineArgs() const { return m_CmdLineArgs; }

protected:
    std::map<std::string, std::map<std::string, std::string>> m_IniArgs;
    std::map<std::string, std::string> m_CmdLineArgs;
    // By section and key as stored in m_IniArgs.
    std::map<std::string, std::map<std::string, CArgOrigin>> m_Origins;
};
