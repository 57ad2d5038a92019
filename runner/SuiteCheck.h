// What `ztsuite check` finds in a suite that loads: mistakes that loading accepts and that a run meets
// only when it gets there (a function the test library lacks, an undeclared variable), or never (a
// misspelt attribute, a literal the run reads as another value).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CDOMDoc;
class CIniArgs;

// One finding: where it is and what is wrong, as plain text (never a format).
struct CCheckFinding {
    int line = 0; // from 1; 0 when it belongs to no line
    std::string message;
    std::string file; // empty: the suite file; else another file the check read (an INI file)
};

// The findings of one check of one suite file, reported together at the end.
class CCheckFindings {
public:
    explicit CCheckFindings(std::string file) : m_File(std::move(file)) {}

    void Add(int line, std::string message) { m_Findings.push_back({line, std::move(message), {}}); }
    // A finding in another file than the suite (an INI file's line).
    void AddIn(std::string file, int line, std::string message) {
        m_Findings.push_back({line, std::move(message), std::move(file)});
    }
    // The file the test library was loaded from; empty when it did not load.
    void SetLibrary(std::string path) { m_Library = std::move(path); }
    const std::vector<CCheckFinding>& All() const { return m_Findings; }

    // Prints "Test library: PATH" when it loaded, every finding in line order as "file:line: warning:
    // message" ("error:" when strict), then the count, followed by `summary` when nothing is wrong
    // enough to fail. Returns the exit status: 2 when strict and anything was found, else 0.
    int Report(std::FILE* out, bool strict, const std::string& summary) const;

private:
    std::string m_File;
    std::string m_Library;
    std::vector<CCheckFinding> m_Findings;
};

// How long check waits for the test library to load when neither --step-timeout nor the setting
// Zentrak.StepTimeout says.
inline constexpr std::uint32_t kCheckLoadBoundMs = 60000;

// Checks a suite that has been loaded and parsed (the variable store holds its variables). The test
// library `dllName` is loaded as a run loads it, in a worker process (its static initialisers run
// there, and a crash or exit in them is a finding; none of its functions is called), which ends
// before this returns. A load not finished within `loadBound` is ended, and is a finding too.
void CheckSuite(const CDOMDoc& document, const std::wstring& dllName, std::chrono::milliseconds loadBound,
                CCheckFindings& findings);

// The [Limits] entries of the run's settings that read as no limits, each where it was written.
void CheckLimits(const CIniArgs& settings, CCheckFindings& findings);
