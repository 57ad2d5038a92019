/*
 * Checks CDLLWrapper against small libraries built for the tests: what a successful load exposes,
 * which error code and text a failed one keeps, when a dialog is shown, and in which folder a
 * relative name is looked for. A test constructs the wrapper with a path and a report flag, then
 * reads the outcome through its accessors. Where several copies of a library compete, calling the
 * exported function Which tells them apart. The base path, working folder, handlers and main
 * window belong to the whole process, so the fixture puts them back after each test.
 */
#include "calls/DLLWrapper.h"

#include "CallsTestSupport.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/UIUpdate.h"
#include "ztsuite/TestStatus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

using calls_test::DialogRecorder;
using calls_test::LibraryPath;
using calls_test::WideLibraryPath;

namespace {

using WhichFn = TEST_STATUS (*)();

// Gives 0 both when nothing was loaded and when Which is not exported, because GetFunction returns
// null in either case. The two libraries answer 1 (zt_calls_which_a) and 2 (zt_calls_which_b), so
// 0 stays free to mean "not loaded" in the tables below.
TEST_STATUS CallWhich(const CDLLWrapper& loader) {
    void* address = loader.GetFunction(L"Which");
    if (address == nullptr)
        return 0;
    // The looked-up address carries no type, so WhichFn must match the exported signature exactly;
    // the compiler cannot check it.
    return reinterpret_cast<WhichFn>(address)();
}

std::wstring Wide(const std::filesystem::path& path) { return path.wstring(); }

// The application state's base path and working folder are process-wide: each test gets them back.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_SavedBase = CAppState::m_sTheApp->m_BasePath;
        m_SavedCwd = std::filesystem::current_path();
    }
    // Also runs when an ASSERT has left the test body early, which cleanup at the end of the body
    // would not.
    void TearDown() override {
        CAppState::m_sTheApp->m_BasePath = m_SavedBase;
        // The saved path is absolute, so it can be restored from whatever folder the test moved
        // to.
        std::filesystem::current_path(m_SavedCwd);
        // The updater outlives the test, and a handler that captured the test's locals by
        // reference would dangle from here on.
        CUIUpdate::GetUIUpdate()->SetHandler(nullptr);
        platform::SetDialogHandler(nullptr);
        AfxSetMainWnd(nullptr);
    }

    std::wstring m_SavedBase;
    std::filesystem::path m_SavedCwd;
};

TEST_F(LoaderTest, LoadsLooksUpExactNamesAndReleases) {
    DialogRecorder dialogs;
    // Reporting is on, so the empty request list at the end shows that neither the load nor the
    // failed lookups raise a dialog.
    CDLLWrapper loader(WideLibraryPath("zt_calls_recording").c_str(), true);
    ASSERT_TRUE(loader.IsValid()) << std::string(loader.GetDiagnostic().begin(), loader.GetDiagnostic().end());
    EXPECT_NE(loader.GetModule(), nullptr);
    EXPECT_EQ(loader.GetErrorCode(), 0u);
    EXPECT_EQ(loader.GetDiagnostic(), L"");
    EXPECT_NE(loader.GetFunction(L"Take0"), nullptr);
    EXPECT_EQ(loader.GetFunction(L"take0"), nullptr);
    EXPECT_EQ(loader.GetFunction(L"TAKE0"), nullptr);
    EXPECT_EQ(loader.GetFunction(L"NotExported"), nullptr);
    // The explicit length of 7 keeps the embedded null and the x after it. A lookup that stopped
    // at the null would see "Take0" and wrongly find it.
    EXPECT_EQ(loader.GetFunction(std::wstring(L"Take0\0x", 7)), nullptr);
    // Only the library's own functions: not those of the libraries it needs, not its variables.
    EXPECT_EQ(loader.GetFunction(L"malloc"), nullptr);
    // dlsym on a library's handle also searches the libraries it depends on, so a bare dlsym would
    // find this one in the C library.
    EXPECT_EQ(loader.GetFunction(L"exit"), nullptr);
    EXPECT_EQ(loader.GetFunction(L"RecordingData"), nullptr);
    EXPECT_TRUE(dialogs.Requests().empty());
}

// No path means no load was attempted: the error code stays 0 and no dialog appears, even with
// reporting on.
TEST_F(LoaderTest, NullAndEmptyPathsLoadNothingAndReportNothing) {
    DialogRecorder dialogs;
    const wchar_t* paths[] = {nullptr, L""};
    for (const wchar_t* path : paths) {
        SCOPED_TRACE(path == nullptr ? "null" : "empty");
        CDLLWrapper loader(path, true);
        EXPECT_FALSE(loader.IsValid());
        EXPECT_EQ(loader.GetModule(), nullptr);
        EXPECT_EQ(loader.GetErrorCode(), 0u);
        EXPECT_EQ(loader.GetDiagnostic(), L"");
        EXPECT_EQ(loader.GetFunction(L"Take0"), nullptr);
    }
    EXPECT_TRUE(dialogs.Requests().empty());
}

TEST_F(LoaderTest, FailedLoadsKeepTheirCodeAndTheLoadersText) {
    CTempFolder folder;
    const auto text = folder.Path() / "libx.so";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the load. It is longer than the 64 bytes of a 64-bit ELF header, so the refusal must come
    // from the content, not from a short file.
    std::ofstream(text) << "This is a text file that only pretends to be a shared library.\n"
                           "It has more than one ELF header's worth of bytes in it.\n";
    const auto directory = folder.Path() / "libdir.so";
    std::filesystem::create_directory(directory);
    const auto missing = folder.Path() / "libmissing.so";

    struct Case {
        std::wstring path;
        std::uint32_t code;
        std::wstring textStart; // the text names the file at fault first
        // Empty where the wording is left open: find then returns 0, which passes.
        std::wstring textHas;
    } cases[] = {
        {Wide(missing), ENOENT, Wide(missing) + L": ", L"No such file or directory"},
        {L"libzt_calls_found_nowhere.so", ENOENT, L"libzt_calls_found_nowhere.so: ", L"No such file"},
        {Wide(text), ENOEXEC, Wide(text) + L": ", L""},
        {Wide(directory), EISDIR, Wide(directory) + L": ", L""},
        {WideLibraryPath("zt_calls_unresolved"), ELIBBAD, WideLibraryPath("zt_calls_unresolved") + L": ",
         L"zt_calls_never_defined"},
        {WideLibraryPath("zt_calls_missing_dependency"), ELIBACC, L"libzt_calls_absent.so: ",
         L"cannot open shared object file"},
    };
    // The code and the named file follow the cause. For a missing dependency the text starts with
    // the dependency's name, not with the library that was asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        CDLLWrapper loader(c.path.c_str(), false);
        EXPECT_FALSE(loader.IsValid());
        EXPECT_EQ(loader.GetModule(), nullptr);
        EXPECT_EQ(loader.GetErrorCode(), c.code);
        const std::wstring& diagnostic = loader.GetDiagnostic();
        // Stops the test here because back() on an empty string is undefined.
        ASSERT_FALSE(diagnostic.empty());
        EXPECT_EQ(diagnostic.back(), L'\n');
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test.
        EXPECT_EQ(diagnostic.rfind(c.textStart, 0), 0u) << std::string(diagnostic.begin(), diagnostic.end());
        EXPECT_NE(diagnostic.find(c.textHas), std::wstring::npos);
        EXPECT_EQ(loader.GetFunction(L"Which"), nullptr);
    }
}

TEST_F(LoaderTest, UnreadableFileIsRefusedWithItsAccessCode) {
    CTempFolder folder;
    const auto file = folder.Path() / "libsecret.so";
    std::filesystem::copy_file(LibraryPath("zt_calls_which_a"), file);
    std::filesystem::permissions(file, std::filesystem::perms::none);
    // Permission bits do not hold back a privileged user, so the test tries to open the file
    // instead of assuming that it cannot.
    if (std::ifstream(file).is_open())
        GTEST_SKIP() << "this user reads files without read permission";
    CDLLWrapper loader(Wide(file).c_str(), false);
    EXPECT_FALSE(loader.IsValid());
    EXPECT_EQ(loader.GetErrorCode(), static_cast<std::uint32_t>(EACCES));
}

TEST_F(LoaderTest, ReportsAFailedLoadOnceAfterUpdatingTheDisplay) {
    int forcedUpdates = 0;
    // Counts forced updates only. UpdateUI never drops those for pacing, so the count is exact
    // whatever the minimum display time is.
    CUIUpdate::GetUIUpdate()->SetHandler([&](bool force) { forcedUpdates += force ? 1 : 0; });
    struct Seen {
        CDialogRequest request;
        // The count at the moment the dialog was requested. Values of 1 and then 2 show one forced
        // update before each dialog, which a total taken at the end could not.
        int forcedUpdatesBefore;
    };
    std::vector<Seen> seen;
    platform::SetDialogHandler([&](const CDialogRequest& request) {
        seen.push_back({request, forcedUpdates});
        return IDOK;
    });
    CTempFolder folder;
    // The file does not exist, so the load fails with ENOENT, which is 2 on Linux, the number
    // expected in the dialog's text.
    const std::wstring path = Wide(folder.Path() / "lib%s%d.so");
    // Made while no main window is set, so the dialog's parent falls back to the active window;
    // the second loader gets the main window.
    CDLLWrapper withoutWindow(path.c_str(), true);
    CWnd mainWindow;
    AfxSetMainWnd(&mainWindow);
    CDLLWrapper withWindow(path.c_str(), true);
    AfxSetMainWnd(nullptr);

    ASSERT_EQ(seen.size(), 2u);
    const CDialogRequest& first = seen[0].request;
    EXPECT_EQ(first.kind, EDialogKind::TaskDialog);
    EXPECT_EQ(first.title, L"DLL Load Error");
    EXPECT_EQ(first.icon, EDialogIcon::Error);
    EXPECT_FALSE(first.yesNo);
    // The path is quoted as it was passed, never read as a format.
    EXPECT_EQ(first.text,
              L"Couldn't load " + path + L".\n\nLoad failed with error 2: " + withoutWindow.GetDiagnostic());
    EXPECT_EQ(seen[0].forcedUpdatesBefore, 1);
    EXPECT_EQ(first.parent, GetActiveWindow());
    EXPECT_EQ(seen[1].request.parent, &mainWindow);
    EXPECT_EQ(seen[1].forcedUpdatesBefore, 2);
}

// Covers the two silent cases: a failure with reporting off and a success with reporting on.
TEST_F(LoaderTest, NoDialogWithoutReportOrForASuccessfulLoad) {
    DialogRecorder dialogs;
    CDLLWrapper failed(L"/nonexistent/libnothing.so", false);
    CDLLWrapper loaded(WideLibraryPath("zt_calls_which_a").c_str(), true);
    EXPECT_FALSE(failed.IsValid());
    EXPECT_TRUE(loaded.IsValid());
    EXPECT_TRUE(dialogs.Requests().empty());
}

// A suite names its library by file name; the one beside the suite must win over copies the
// working folder holds, and names not beside the suite keep the platform's own rules.
TEST_F(LoaderTest, RelativeNamesPreferTheLibraryBesideTheSuite) {
    CTempFolder folder;
    const auto suite = folder.Path() / "suite";
    const auto work = folder.Path() / "work";
    std::filesystem::create_directories(suite / "sub");
    std::filesystem::create_directories(work / "sub");
    std::filesystem::copy_file(LibraryPath("zt_calls_which_a"), suite / "libwhich.so");
    std::filesystem::copy_file(LibraryPath("zt_calls_which_a"), suite / "sub" / "libwhich.so");
    std::filesystem::copy_file(LibraryPath("zt_calls_which_b"), work / "libwhich.so");
    std::filesystem::copy_file(LibraryPath("zt_calls_which_b"), work / "sub" / "libwhich.so");
    // Only the working folder has this file. With the suite as base, both "./libonlyhere.so" and
    // "sub/../libonlyhere.so" must give 0, although the platform's loader would find either one
    // from here, since work/sub exists.
    std::filesystem::copy_file(LibraryPath("zt_calls_which_b"), work / "libonlyhere.so");
    std::filesystem::current_path(work);

    struct Case {
        std::wstring base;
        std::wstring name;
        TEST_STATUS which; // 1: the suite's copy, 2: the working folder's copy, 0: not loaded
    } cases[] = {
        {Wide(suite), L"sub/libwhich.so", 1},
        {Wide(suite) + L"/", L"sub/libwhich.so", 1},
        {Wide(suite), L"./libwhich.so", 1},
        {L"", L"./libwhich.so", 2},                       // no suite folder: the loader's own rules
        {Wide(suite), L"./libonlyhere.so", 0},            // a name with a '/' is the suite folder's only
        {Wide(suite), L"sub/../libonlyhere.so", 0},
        {Wide(suite), Wide(work / "libwhich.so"), 2},     // absolute names are taken as they are
        {Wide(suite), L"libwhich.so", 1},
        {L"", L"libwhich.so", 0},                         // a bare name is searched, not the working folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base.begin(), c.base.end()) + " | " + std::string(c.name.begin(), c.name.end()));
        // Must be set before the loader is constructed, since the load happens in the constructor.
        CAppState::m_sTheApp->m_BasePath = c.base;
        CDLLWrapper loader(c.name.c_str(), false);
        EXPECT_EQ(CallWhich(loader), c.which);
        // Confirms that a 0 from CallWhich came from a failed load and not from a library without
        // Which.
        EXPECT_EQ(loader.IsValid(), c.which != 0);
    }
}

TEST_F(LoaderTest, RelativeBaseFolderIsMadeAbsolute) {
    CTempFolder folder;
    std::filesystem::create_directories(folder.Path() / "suite");
    std::filesystem::copy_file(LibraryPath("zt_calls_which_a"), folder.Path() / "suite" / "libwhich.so");
    std::filesystem::copy_file(LibraryPath("zt_calls_which_b"), folder.Path() / "libwhich.so");
    // The relative base "suite" is resolved against this folder. The copy directly in it answers
    // 2, so a result of 1 shows that the base was used.
    std::filesystem::current_path(folder.Path());
    CAppState::m_sTheApp->m_BasePath = L"suite";
    CDLLWrapper loader(L"libwhich.so", false);
    EXPECT_EQ(CallWhich(loader), 1u);
}

// The base folder is empty, so a bare name that is not found there must still reach the system's
// library search.
TEST_F(LoaderTest, BareNamesNotBesideTheSuiteUseTheSystemSearch) {
    CTempFolder folder;
    CAppState::m_sTheApp->m_BasePath = Wide(folder.Path());
    CDLLWrapper loader(L"libc.so.6", false);
    EXPECT_TRUE(loader.IsValid()) << std::string(loader.GetDiagnostic().begin(), loader.GetDiagnostic().end());
    // In glibc for x86-64 strlen is an indirect function symbol, so a lookup limited to functions
    // has to accept that kind too.
    EXPECT_NE(loader.GetFunction(L"strlen"), nullptr);
}

} // namespace
