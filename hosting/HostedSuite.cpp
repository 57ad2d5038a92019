// The shared load of a suite: its stages, the state they set, and what a failed one says.
#include "hosting/HostedSuite.h"

#include "display/MainWinState.h"
#include "document/DOMDocTestSuite.h"
#include "host/IniArgsBuilder.h"
#include "host/Socket.h"
#include "host/StepTimeout.h"
#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/LimitSingleExecute.h"
#include "services/RunReporter.h"
#include "ztsuite/Exceptions.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// A non-forced display update at most this often: enough for a live view, cheap for long runs.
constexpr std::uint32_t kDisplayUpdateMs = 50;
} // namespace

CHostedSuite::CHostedSuite(CSuiteWindows& windows) : m_Windows(windows) {}

void CHostedSuite::RegisterWindows() {
    CMainWinState::SetMainWnds(&m_Windows.mainWnd, m_Windows.display, m_Windows.output);
    AfxSetMainWnd(&m_Windows.mainWnd);
}

CHostedSuite::~CHostedSuite() {
    Unload();
    CAppState* app = CAppState::m_sTheApp;
    if (app->m_pIniArgs == m_IniArgs.get())
        app->m_pIniArgs = nullptr;
    AfxSetMainWnd(nullptr);
}

bool CHostedSuite::Prepare(const CSuiteSettings& settings, CSuiteLoadFailure& failure) {
    using EKind = CSuiteLoadFailure::EKind;
    Unload();
    m_Settings = settings;
    CAppState* app = CAppState::m_sTheApp;
    std::error_code ec;
    const fs::path suite = fs::absolute(settings.suite, ec);
    m_SuitePath = suite.string();
    if (!fs::is_regular_file(suite, ec)) {
        failure = {EKind::eNoSuiteFile, {}, 0};
        return false;
    }
    app->m_Validation = settings.validate ? 1 : 0;
    app->m_LogVerbosity = static_cast<std::uint8_t>(settings.verbosity.value_or(5));
    // The run reads its verbosity from the settings store when it starts; the operator's verbosity is
    // the word for this run, so it becomes the store's value rather than being overridden by it.
    if (settings.verbosity)
        ::setenv("ZTSUITE_REG_ZTLogVerbosity", std::to_string(*settings.verbosity).c_str(), 1);
    app->m_MinDisplayUpdateTime = kDisplayUpdateMs;
    app->m_BasePath = Utf8ToUtf16(suite.parent_path().string());

    m_IniArgs = std::make_unique<CIniArgsBuilder>(settings.iniFile);
    if (!settings.iniFile.empty() && !m_IniArgs->IniFileLoaded()) {
        // The flag tells only about the last file tried: when that is an include, the file the
        // operator named was read and the include is the one to name.
        const std::string last = Utf16ToUtf8(m_IniArgs->LastIniFileOpened());
        failure = last != settings.iniFile ? CSuiteLoadFailure{EKind::eIniInclude, last, 0}
                                           : CSuiteLoadFailure{EKind::eIniFile, {}, 0};
        return false;
    }
    try {
        ApplySocketSection(*m_IniArgs, settings.socket);
    } catch (const std::invalid_argument& e) {
        failure = {EKind::eSocketSection, e.what(), 0};
        return false;
    }
    for (const CSuiteSettings::CSetting& setting : settings.settings)
        m_IniArgs->AddCommandLineArg(setting.section, setting.key, setting.value);
    if (settings.socket != 0)
        m_IniArgs->AddCommandLineArg("Station", "Socket", std::to_string(settings.socket));
    if (!settings.serial.empty())
        m_IniArgs->AddCommandLineArg("Station", "Serial", settings.serial);
    CLimitSingleExecute::SetSocket(settings.socket);
    app->m_pIniArgs = m_IniArgs.get();

    // The operator's step timeout, else the INI file's; both need the worker process.
    m_StepTimeoutMs = settings.stepTimeoutMs.value_or(0);
    if (!settings.stepTimeoutMs) {
        try {
            m_StepTimeoutMs = IniStepTimeout(*m_IniArgs, settings.inProcess).value_or(0);
        } catch (const std::invalid_argument& e) {
            failure = {EKind::eStepTimeout, e.what(), 0};
            return false;
        }
    }

    m_Engine = std::make_unique<CCallTree>();
    if (settings.waitMs)
        m_Engine->BetweenTestWaitPeriod(*settings.waitMs);
    if (settings.retries)
        m_Engine->Retries(*settings.retries);
    NamePassedOver(settings);
    m_Engine->SetCurrentXMLFileName(Utf8ToUtf16(m_SuitePath));
    m_Document = std::make_unique<CDOMDocTestSuite>(*m_Engine);
    // A host that walks the whole document after the parse keeps it: reading it twice would hold it
    // and the nodes together all the same, and take longer.
    m_Document->KeepDocumentAfterParse(settings.keepDocument);
    return true;
}

void CHostedSuite::NamePassedOver(const CSuiteSettings& settings) {
    // The engine reads its wait and its retries as whole numbers and passes over what is none; the
    // operator's option wins over the file, so then nothing of the file is passed over.
    m_PassedOver.clear();
    auto passedOver = [&](bool given, const char* key, const std::string& what, const std::string& readAs) {
        std::string text;
        unsigned number = 0;
        if (given || !m_IniArgs->GetArg("Zentrak", key, text) || m_IniArgs->GetArg("Zentrak", key, number))
            return;
        const std::optional<CArgOrigin> origin = m_IniArgs->Origin("Zentrak", key);
        if (!origin)
            return; // from the command line, which refuses what it cannot read
        const std::string notice =
            CRunReporter::LenientReadingText(origin->file, origin->line, CIniArgs::Unblanked(text), what, readAs);
        const std::string where = origin->file + ":" + std::to_string(origin->line) + ": ";
        m_PassedOver.push_back({origin->file, origin->line, notice, notice.substr(where.size())});
    };
    passedOver(settings.waitMs.has_value(), "BetweenTestWaitPeriod",
               "is no whole number of milliseconds for Zentrak.BetweenTestWaitPeriod",
               std::to_string(m_Engine->BetweenTestWaitPeriod()) + " ms, the default");
    passedOver(settings.retries.has_value(), "Retries", "is no whole number of retries for Zentrak.Retries",
               "0, no retries");
}

bool CHostedSuite::Read(CSuiteLoadFailure& failure) {
    const std::wstring file = Utf8ToUtf16(m_SuitePath);
    const std::wstring product = Utf8ToUtf16(m_Settings.product);
    if (m_Document->CanLoadDoc(file.c_str(), product.c_str()))
        return true;
    if (m_Document->GetErrors().empty())
        failure = {CSuiteLoadFailure::EKind::eNotForProduct, Utf16ToUtf8(m_Document->LastError()), 0};
    else
        failure.kind = CSuiteLoadFailure::EKind::eDocumentErrors;
    return false;
}

bool CHostedSuite::Parse(CSuiteLoadFailure& failure) {
    try {
        m_Document->ParseDoc();
    } catch (const CZTException& e) {
        failure = {CSuiteLoadFailure::EKind::eParse, e.what(), std::max(m_Document->ErrorLine(), 0)};
        return false;
    }
    return true;
}

bool CHostedSuite::Load(const CSuiteSettings& settings, CSuiteLoadFailure& failure) {
    return Prepare(settings, failure) && Read(failure) && Parse(failure);
}

void CHostedSuite::Unload() {
    // The parser's nodes live in the tree; free them before the tree is emptied.
    m_Document.reset();
    m_Engine.reset();
}

std::unique_ptr<CDOMDocTestSuite> CHostedSuite::TakeDocument() { return std::move(m_Document); }

CCallIsolation CHostedSuite::Isolation(std::function<bool()> endRequested) const {
    CCallIsolation isolation;
    isolation.inWorker = !m_Settings.inProcess;
    isolation.probeLoad = m_Settings.inProcess;
    isolation.stepTimeout = std::chrono::milliseconds(m_StepTimeoutMs);
    isolation.stopOnCrash = m_Settings.stopOnCrash;
    isolation.endRequested = std::move(endRequested);
    return isolation;
}
