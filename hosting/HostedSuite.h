// The suite as every host of the engine loads it: the windows it registers, the settings a load reads
// (the application state, the INI file and the operator's settings, the step timeout), the engine and
// the document, and the isolation of the run's calls. The runner, the console and the load benchmark
// each say what they do with a failure; what they share is written here once.
#pragma once

#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/TreeWithDataCtrl.h"
#include "engine/CallTree.h"
#include "platform/RichText.h"
#include "platform/Window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDOMDocTestSuite;
class CIniArgsBuilder;

// The headless windows a host registers: the parser inserts the nodes into the tree, the pane's text
// goes to the output.
struct CSuiteWindows {
    CWnd mainWnd;
    CTreeWithDataCtrl tree;
    CDocDisplay display{tree};
    CRichEditCtrl richText{40, 120};
    CDocOutput output{richText};
};

// What a host reads a suite with.
struct CSuiteSettings {
    struct CSetting {
        std::string section, key, value;
    };
    std::string suite; // the suite file as the operator named it
    std::string product;
    std::string iniFile; // empty: none
    std::vector<CSetting> settings; // the operator's section.key=value, over the INI file's
    // The unit under test (Station.Serial, "": as the settings say) and the station's test socket it is
    // in (Station.Socket, from 1; 0: none, the station's one run), over every other setting. A socket
    // also brings its INI section [SocketN] in, under the operator's settings, and its own lock.
    std::string serial;
    std::uint32_t socket = 0;
    std::optional<unsigned> verbosity;
    std::optional<std::uint32_t> waitMs;
    std::optional<std::uint32_t> retries;
    std::optional<std::uint32_t> stepTimeoutMs; // the operator's; else the INI file's
    bool validate = false;
    bool inProcess = false;
    bool stopOnCrash = false;
    // The document is kept after the parse, for a host that walks it again.
    bool keepDocument = false;
};

// Why a load stopped, for the host to say in its own words.
struct CSuiteLoadFailure {
    enum class EKind {
        eNone,
        eNoSuiteFile,
        eIniFile,        // the INI file the operator named cannot be read
        eIniInclude,     // `text`: the include that cannot be found
        eStepTimeout,    // `text`: why the INI file's step timeout is refused
        eSocketSection,  // `text`: why a line of the socket's INI section is refused
        eNotForProduct,  // `text`: the suite names products, not this one, and lists them
        eDocumentErrors, // the document's errors (CDOMDocTestSuite::GetErrors)
        eParse,          // `text`: the parser's message, at `line` (0: none known)
    };
    EKind kind = EKind::eNone;
    std::string text;
    int line = 0;
};

class CHostedSuite {
public:
    // Over the host's windows, which it keeps alive at least as long as this object.
    explicit CHostedSuite(CSuiteWindows& windows);
    // Ends the load (Unload), and the main window's registration.
    ~CHostedSuite();
    CHostedSuite(const CHostedSuite&) = delete;
    CHostedSuite& operator=(const CHostedSuite&) = delete;

    // Registers the windows with the library: the main window, the display and the output pane. The
    // library keeps the first registration of a process for good.
    void RegisterWindows();

    // The load's stages, in order; each false with `failure` said, the suite then not loaded. Prepare
    // sets the application state for the suite (validation, verbosity, display pacing, base folder),
    // reads the INI file with the operator's settings over it and the step timeout, and makes the
    // engine and the document; Read reads and validates the file; Parse builds the nodes into the tree.
    bool Prepare(const CSuiteSettings& settings, CSuiteLoadFailure& failure);
    bool Read(CSuiteLoadFailure& failure);
    bool Parse(CSuiteLoadFailure& failure);
    // All three.
    bool Load(const CSuiteSettings& settings, CSuiteLoadFailure& failure);
    // Frees the document and the engine (the nodes in the tree with them).
    void Unload();

    // The isolation of the run's calls for these settings: in a worker unless in process (then the
    // load is tried in a child first), with the step timeout; `endRequested` ends a running call.
    CCallIsolation Isolation(std::function<bool()> endRequested) const;

    // Valid after Prepare: the absolute suite path, and the step timeout in force (0: none).
    const std::string& SuitePath() const { return m_SuitePath; }
    std::uint32_t StepTimeoutMs() const { return m_StepTimeoutMs; }
    // Valid after Prepare: each engine setting of an INI file that could not be read and was passed over
    // for its default, in the one wording of a lenient reading ("FILE:LINE: 'TEXT' WHY and is read as
    // VALUE"), with the file and line apart for the hosts that place it themselves.
    struct CPassedOver {
        std::string file;
        int line = 0;
        std::string notice;
        std::string reading; // the notice without its "FILE:LINE: "
    };
    const std::vector<CPassedOver>& PassedOver() const { return m_PassedOver; }
    // Null before Prepare made them and after Unload.
    CCallTree* Engine() const { return m_Engine.get(); }
    CDOMDocTestSuite* Document() const { return m_Document.get(); }
    // Gives the engine and the document up to the caller (a host that leaves them to the process's end).
    std::unique_ptr<CCallTree> TakeEngine() { return std::move(m_Engine); }
    std::unique_ptr<CDOMDocTestSuite> TakeDocument();

private:
    void NamePassedOver(const CSuiteSettings& settings);

    CSuiteWindows& m_Windows;
    CSuiteSettings m_Settings;
    std::string m_SuitePath;
    std::uint32_t m_StepTimeoutMs = 0;
    std::vector<CPassedOver> m_PassedOver;
    std::unique_ptr<CIniArgsBuilder> m_IniArgs;
    std::unique_ptr<CCallTree> m_Engine;
    std::unique_ptr<CDOMDocTestSuite> m_Document;
};
