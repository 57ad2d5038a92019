// The shared load of a suite against real files: the settings it reads and the state it sets, each
// way it stops, and the isolation it gives the run.
#include "hosting/HostedSuite.h"

#include "document/DOMDocTestSuite.h"
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Suite(const std::string& groupBody, const std::string& rootAttributes = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<TestSuite xmlns=\"http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd\" name=\"Hosted\" "
           "dll=\"libnothing.so\"" + rootAttributes + ">\n"
           "  <Variables><Local name=\"v\" type=\"LONG\" value=\"1\"/></Variables>\n"
           "  <InitGroup/>\n  <Group name=\"Main\">\n" + groupBody + "  </Group>\n</TestSuite>\n";
}
// Ends with a newline, so another element can be appended on a line of its own.
const std::string kStep = "    <Function name=\"Pass\" type=\"PassFailTest\"/>\n";

// The library keeps the first registration of a process for good: the tests share one set of windows
// that lives as long, as the runner's hosts do.
CSuiteWindows& Windows() {
    // Held by a pointer that is not deleted, so no destructor runs at exit while the library still
    // has the registration.
    static CSuiteWindows* windows = new CSuiteWindows;
    return *windows;
}

TEST(HostedSuite, LoadsWithTheINIFileTheOperatorsSettingsAndTheirStepTimeout) {
    CTempFolder folder("ztsuite-hosting");
    CSuiteSettings settings;
    settings.suite = folder.Write("suite.xml", Suite(kStep)).string();
    // The port is set here and again in the operator's settings, so the check can tell which wins;
    // rig is set only here, so it shows that unrelated keys survive. StepTimeout is in seconds:
    // 2.5 is expected back as 2500 ms.
    settings.iniFile = folder.Write("bench.ini", "[Zentrak]\nStepTimeout=2.5\n[Bench]\nport=7\nrig=A\n").string();
    settings.settings = {{"Bench", "port", "9"}};
    settings.verbosity = 3;
    settings.validate = true;
    CSuiteWindows& windows = Windows();
    {
        // The inner block destroys the hosted suite before the test ends, so that the check after
        // it sees the application state once its owner is gone.
        CHostedSuite hosted(windows);
        hosted.RegisterWindows();
        CSuiteLoadFailure failure;
        ASSERT_TRUE(hosted.Load(settings, failure)) << failure.text;
        EXPECT_EQ(failure.kind, CSuiteLoadFailure::EKind::eNone);
        ASSERT_NE(hosted.Engine(), nullptr);
        EXPECT_NE(windows.tree.GetRootItem(), nullptr) << "the nodes are in the host's tree";
        const CAppState& app = *CAppState::m_sTheApp;
        EXPECT_EQ(app.m_Validation, 1);
        EXPECT_EQ(app.m_LogVerbosity, 3);
        EXPECT_EQ(app.m_BasePath, folder.Path().wstring());
        // Stops the test here on null, as the lines below go through this pointer.
        ASSERT_NE(app.m_pIniArgs, nullptr);
        std::string port, rig;
        EXPECT_TRUE(app.m_pIniArgs->GetArg("Bench", "port", port));
        EXPECT_TRUE(app.m_pIniArgs->GetArg("Bench", "rig", rig));
        EXPECT_EQ(port, "9") << "the operator's setting over the INI file's";
        EXPECT_EQ(rig, "A");
        EXPECT_EQ(hosted.StepTimeoutMs(), 2500u);
        // The callback comes back as endRequested, which is called below to show that it is the
        // one passed in.
        const CCallIsolation isolation = hosted.Isolation([] { return true; });
        EXPECT_TRUE(isolation.inWorker);
        EXPECT_FALSE(isolation.probeLoad);
        EXPECT_EQ(isolation.stepTimeout.count(), 2500);
        EXPECT_TRUE(isolation.endRequested());

        // Running in process flips both flags seen above: no worker, and the library is probed
        // instead.
        settings.inProcess = true;
        // Zero is a value in its own right, unlike leaving the field unset, which let the INI
        // file's 2500 ms through in the first load.
        settings.stepTimeoutMs = 0; // the operator's word: no limit, whatever the INI file says
        ASSERT_TRUE(hosted.Load(settings, failure)) << "a second load replaces the first";
        EXPECT_EQ(hosted.StepTimeoutMs(), 0u);
        EXPECT_FALSE(hosted.Isolation({}).inWorker);
        EXPECT_TRUE(hosted.Isolation({}).probeLoad);
        hosted.Unload();
        EXPECT_EQ(hosted.Engine(), nullptr);
    }
    EXPECT_EQ(CAppState::m_sTheApp->m_pIniArgs, nullptr) << "the settings go with the hosted suite";
    // The shared windows outlive this test, so their tree is emptied by hand for the next one.
    windows.tree.ClearAllItemData();
    windows.tree.DeleteAllItems();
}

// Each row spoils one input and leaves the rest valid, so the load stops for that reason alone.
TEST(HostedSuite, EachWayALoadStopsIsNamedForTheHostToSay) {
    using EKind = CSuiteLoadFailure::EKind;
    struct {
        const char* name;
        std::string document; // empty: no suite file
        std::string ini;      // empty: none; "-": a file that is not there
        std::string product;
        EKind kind;
        // An empty text is found in every message, so such a row checks only the kind and the
        // line.
        std::string text; // a part of it
        int line;
    } cases[] = {
        {"no suite file", "", "", "", EKind::eNoSuiteFile, "", 0},
        {"no INI file", Suite(kStep), "-", "", EKind::eIniFile, "", 0},
        {"an include not found", Suite(kStep), "[Include]\nFile=absent.ini\n", "", EKind::eIniInclude, "absent.ini", 0},
        {"a step timeout that is no number", Suite(kStep), "[Zentrak]\nStepTimeout=soon\n", "", EKind::eStepTimeout,
         "StepTimeout", 0},
        {"another product", Suite(kStep, " products=\"alpha\""), "", "gamma", EKind::eNotForProduct,
         "the suite is not for product 'gamma': it is for alpha", 0},
        {"against the schema", Suite(kStep + "    <Bogus/>\n"), "", "", EKind::eDocumentErrors, "", 0},
        {"a set of an unknown variable", Suite("    <Set variable=\"nosuch\"><Value value=\"1\"/></Set>\n"), "", "",
         EKind::eParse, "nosuch", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempFolder folder("ztsuite-hosting");
        CSuiteSettings settings;
        settings.suite = c.document.empty() ? folder / "absent.xml" : folder.Write("suite.xml", c.document).string();
        // The dash gives a path that is never written, while an empty text leaves iniFile unset,
        // so a missing file and no file at all stay separate cases.
        if (c.ini == "-")
            settings.iniFile = folder / "absent.ini";
        else if (!c.ini.empty())
            settings.iniFile = folder.Write("bench.ini", c.ini).string();
        settings.product = c.product;
        CSuiteWindows& windows = Windows();
        CHostedSuite hosted(windows);
        hosted.RegisterWindows();
        CSuiteLoadFailure failure;
        // A non-fatal check, so that a load that wrongly succeeds still reaches the cleanup below
        // and leaves no nodes in the shared tree for the next row.
        EXPECT_FALSE(hosted.Load(settings, failure));
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_NE(failure.text.find(c.text), std::string::npos) << failure.text;
        // Only the unknown variable has a line: its Set element is the first of the group body,
        // hence 6. The other rows expect 0.
        EXPECT_EQ(failure.line, c.line);
        // Schema errors are listed by the document, so they are looked at before Unload.
        if (c.kind == EKind::eDocumentErrors) {
            EXPECT_FALSE(hosted.Document()->GetErrors().empty());
        }
        hosted.Unload();
        windows.tree.ClearAllItemData();
        windows.tree.DeleteAllItems();
    }
}

} // namespace
