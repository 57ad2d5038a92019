// Fills the argument store from an INI file, the files it includes, and the host's command line.
#pragma once

#include "services/IniArgs.h"

#include <cstddef>
#include <string>
#include <vector>

// An argument store read from an INI file. Section and key names are stored in lower case, values as
// they stand. A section "Include" with a key "file" names a further file, which is read where that line
// stands. Each file is read at most once per process, whichever builder asks for it, which stops
// include cycles. Missing or unreadable files are not errors: they simply add nothing.
class CIniArgsBuilder : public CIniArgs {
public:
    // The step, in characters, by which the buffers for reading a file grow.
    static constexpr std::size_t BUF_INCR = 512;

    // Reads `iniFileName` (UTF-8; may hold wildcards, the first match counts), then the registry.
    explicit CIniArgsBuilder(const std::string& iniFileName);
    CIniArgsBuilder(const CIniArgsBuilder& other);
    CIniArgsBuilder& operator=(const CIniArgsBuilder& other);
    ~CIniArgsBuilder() override;

    // Empties the INI values and reads `fileName` and what it includes, each include at the line that
    // names it; an include adds to the values read so far. Every include also sets what the two
    // queries below report, so after a failed include IniFileLoaded() is false.
    void Reload(const std::wstring& fileName);

    // True when the most recent Reload (an include counts) found its file, even one already read.
    bool IniFileLoaded() const;
    // The name given to the most recent Reload (an include counts), as given; "(null)" when empty.
    std::wstring LastIniFileOpened() const;

    // The files read so far in this process, by canonical path, in the order they were read.
    static std::vector<std::wstring> FilesRead();

    // Sets the command-line argument of the lower-cased key, replacing an earlier value.
    void AddCommandLineArg(const std::string& key, const std::string& value);
    // As above, and also stores the value as INI value of section and key (the key as given).
    void AddCommandLineArg(const std::string& section, const std::string& key, const std::string& value);

protected:
    // Appends each string of `list` (NUL-terminated strings ended by an empty string) to `out`, in order,
    // lower-cased when `lowerCase` is set. Nothing is appended when `size` is 0; otherwise the list
    // must hold its terminating empty string, which ends the walk.
    static void MakeVector(const wchar_t* list, std::size_t size, std::vector<std::wstring>& out,
                           bool lowerCase);

private:
    // Reads one file into the values without emptying them first; recurses for includes.
    void ReadFile(const std::wstring& fileName);

    std::wstring m_LastIniFileOpened;
    bool m_IniFileLoaded = false;
};
