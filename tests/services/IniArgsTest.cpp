// The argument store and the settings store it mirrors.
#include "services/IniArgs.h"

#include "platform/Registry.h"
#include "services/Harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Exercises the argument store, which keeps texts by section and key, and the settings lookup
// whose results ReloadRegistry copies into the store. Tests of the store alone build their own
// CIniArgs and share nothing. The settings tests go through a fixture, because the settings and
// the environment belong to the whole process and must be emptied around each test. Output
// variables start with a marker value in several tests, so that a failed lookup can be shown to
// leave the caller's variable untouched.
TEST(IniArgs, GetArgReadsNumbersWithTheirBase) {
    // The prefix picks the base: 0x or 0X is hexadecimal and a leading zero octal, so "010" reads
    // as 8 and "09" is refused because 9 is no octal digit. 4294967295 is the largest 32-bit
    // value, and one more is refused rather than wrapped to 0. Blanks and line ends around the
    // number are accepted, a sign or trailing letters are not.
    struct {
        const char* value;
        bool found;
        unsigned expected;
    } cases[] = {
        {"500", true, 500},       {"0x1F", true, 31},
        {"0X1f", true, 31},       {"010", true, 8},
        {"0", true, 0},           {" 42", true, 42}, // INI values arrive untrimmed
        {"42 \r\n", true, 42},    {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"99999999999999999999999", false, 0},
        {"-1", false, 0},         {"+1", false, 0},
        {"", false, 0},           {"abc", false, 0},
        {"12abc", false, 0},      {"0x", false, 0},
        {"09", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CIniArgs args;
        args.AddArg("Zentrak", "BetweenTestWaitPeriod", c.value);
        // 777 is none of the expected values, so both a write on failure and a missing write on
        // success show up.
        unsigned out = 777;
        EXPECT_EQ(args.GetArg("Zentrak", "BetweenTestWaitPeriod", out), c.found);
        EXPECT_EQ(out, c.found ? c.expected : 777u); // the caller's default survives a bad value
    }
}

TEST(IniArgs, NamesMatchWithoutRegardToAsciiCase) {
    CIniArgs args;
    args.AddArg("zentrak", "betweentestwaitperiod", "100");
    args.AddArg("ZENTRAK", "BetweenTestWaitPeriod", "200"); // replaces, keeps the first spelling
    // In UTF-8 the bytes C3 84 and C3 A4 are the capital and the small letter a with diaeresis.
    // Neither byte is ASCII, so the two spellings stay different sections, while the key K is
    // still found as k.
    args.AddArg("\xc3\x84rger", "K", "umlaut");
    // The two spellings of zentrak share one section and the umlaut section is the other; a third
    // would mean that case had split a name.
    ASSERT_EQ(args.IniValues().size(), 2u);
    EXPECT_EQ(args.IniValues().at("zentrak").at("betweentestwaitperiod"), "200");

    struct {
        const char* section;
        const char* key;
        bool found;
        const char* expected;
    } cases[] = {
        {"Zentrak", "BetweenTestWaitPeriod", true, "200"},
        {"zEnTrAk", "BETWEENTESTWAITPERIOD", true, "200"},
        {"Zentrak", "BetweenTestWait", false, "unchanged"},
        {"Other", "BetweenTestWaitPeriod", false, "unchanged"},
        {"\xc3\x84rger", "k", true, "umlaut"},
        {"\xc3\xa4rger", "k", false, "unchanged"}, // only ASCII letters fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        std::string out = "unchanged";
        EXPECT_EQ(args.GetArg(c.section, c.key, out), c.found);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(IniArgs, RemoveArgForgetsTheValueAndWhereItWasRead) {
    CIniArgs args;
    args.AddArg("Station", "Serial", "SN-1", CArgOrigin{"station.ini", 4});
    // Stored beside the first entry under a key of its own, and without an origin. GetArg finds it
    // by the bare name once the exact key is gone, but RemoveArg does not, so removing it takes a
    // second call that spells the blanks.
    args.AddArg("Station", " Serial ", "blank");
    args.AddArg("Station", "Name", "bench");
    args.RemoveArg("STATION", "serial"); // as AddArg matches: letter case folds
    std::string out;
    ASSERT_TRUE(args.GetArg("Station", "Serial", out));
    EXPECT_EQ(out, "blank") << "only the key of that spelling goes; one written with blanks is another";
    EXPECT_FALSE(args.Origin("Station", "Serial"));
    args.RemoveArg("Station", " Serial ");
    EXPECT_FALSE(args.GetArg("Station", "Serial", out));
    ASSERT_TRUE(args.GetArg("Station", "Name", out));
    EXPECT_EQ(out, "bench");
    args.RemoveArg("Nowhere", "Serial"); // nothing to forget is no error
    args.AddArg("Station", "Serial", "SN-2");
    EXPECT_FALSE(args.Origin("Station", "Serial")) << "a value stored again has no origin left over";
}

TEST(IniArgs, CommandLineArgumentsAreFoundByKey) {
    struct CommandLine : CIniArgs {
        // Fills m_CmdLineArgs directly, so the lookup is tested without parsing a command line.
        void Set(const std::string& key, const std::string& value) { m_CmdLineArgs[key] = value; }
    } args;
    args.Set("port", "5");
    std::string out = "unchanged";
    EXPECT_TRUE(args.GetCommandLineArg("PORT", out));
    EXPECT_EQ(out, "5");
    out = "unchanged";
    EXPECT_FALSE(args.GetCommandLineArg("name", out));
    EXPECT_EQ(out, "unchanged");
}

TEST(IniArgs, ToLowerFoldsAsciiNarrowAndAnyLetterWide) {
    struct {
        std::string narrow;
        std::string expected;
    } narrow[] = {{"MiXeD 123_[Z]", "mixed 123_[z]"}, {"\xc3\x84", "\xc3\x84"}, {"", ""}};
    for (const auto& c : narrow) {
        SCOPED_TRACE(c.narrow);
        // toLower changes its argument in place, so it works on a copy of the constant case.
        std::string text = c.narrow;
        CIniArgs::toLower(text);
        EXPECT_EQ(text, c.expected);
    }
    std::wstring wide = L"Include FILE";
    CIniArgs::toLower(wide);
    EXPECT_EQ(wide, L"include file");
}

// The settings store is process-wide: each test starts with it and the variables it reads empty.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Empties both sources a lookup reads. Running it before a test keeps out variables inherited
    // from the shell, and running it after keeps a test's own values from the next. Only these two
    // variables are cleared, so a test that sets another one must add it here.
    static void Reset() {
        platform::ClearRegistry();
        ::unsetenv("ZTSUITE_REG_ZTLogVerbosity");
        ::unsetenv("ZTSUITE_REG_ZTMinimumDisplayUpdateTime");
    }
    static std::wstring Key() {
        std::string key;
        GetZTKey(key);
        // Widens the key one char at a time, which is right only while the key is plain ASCII.
        return std::wstring(key.begin(), key.end());
    }
};

TEST_F(SettingsTest, ValuesComeFromThisProcessThenTheEnvironment) {
    // A null env leaves the variable unset while the last row sets it to an empty text; both read
    // as not found. Text from the environment follows the base prefix, so "0x10" gives 16, and
    // text that is no number from 0 to 4294967295 counts as no value.
    struct {
        const char* env;
        bool set;
        std::uint32_t setValue;
        bool found;
        std::uint32_t expected;
    } cases[] = {
        {nullptr, false, 0, false, 0},      {"3", false, 0, true, 3},
        {"0x10", false, 0, true, 16},       {"3", true, 9, true, 9}, // what the process set wins
        {"abc", false, 0, false, 0},        {"-1", false, 0, false, 0},
        {"4294967296", false, 0, false, 0}, {"", false, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        // Needed for each row and not just each test: without it the 9 set in the fourth row would
        // still be found in the "abc" row.
        Reset();
        if (c.env)
            ::setenv("ZTSUITE_REG_ZTLogVerbosity", c.env, 1);
        if (c.set)
            platform::SetRegistryDword(HKEY_LOCAL_MACHINE, Key(), L"ZTLogVerbosity", c.setValue);
        std::uint32_t value = 777;
        EXPECT_EQ(TS_GetRegistryDword(HKEY_LOCAL_MACHINE, Key().c_str(), L"ZTLogVerbosity", &value), c.found);
        EXPECT_EQ(value, c.found ? c.expected : 777u);
    }
}

TEST_F(SettingsTest, NamesFoldCaseAndHivesStayApart) {
    platform::SetRegistryDword(HKEY_LOCAL_MACHINE, L"Software\\ZTSuite", L"ZTMinimumDisplayUpdateTime", 250);
    std::uint32_t value = 0;
    EXPECT_TRUE(
        TS_GetRegistryDword(HKEY_LOCAL_MACHINE, L"software\\ztsuite", L"ztminimumdisplayupdatetime", &value));
    EXPECT_EQ(value, 250u);
    EXPECT_FALSE(
        TS_GetRegistryDword(HKEY_CURRENT_USER, L"Software\\ZTSuite", L"ZTMinimumDisplayUpdateTime", &value));
    // A null value name is answered with "not found", even though the key itself holds a value.
    EXPECT_FALSE(TS_GetRegistryDword(HKEY_LOCAL_MACHINE, L"Software\\ZTSuite", nullptr, &value));
    // A null output still answers whether the value exists.
    EXPECT_TRUE(TS_GetRegistryDword(HKEY_LOCAL_MACHINE, L"Software\\ZTSuite", L"ZTMinimumDisplayUpdateTime",
                                    nullptr));
}

TEST_F(SettingsTest, ReloadRegistryMirrorsTheEngineSettings) {
    CIniArgs args;
    // "stale" is not one of the settings, so only dropping the whole section can remove it, and
    // the lower-case name shows that the section is matched without regard to case. With no
    // setting to read, the reload returns false and leaves no empty section behind.
    args.AddArg("registry", "stale", "1");
    EXPECT_FALSE(args.ReloadRegistry());
    EXPECT_TRUE(args.IniValues().empty()); // the old section went with it

    // One setting comes from the process and the other from the environment, so the reload has to
    // consult both sources.
    platform::SetRegistryDword(HKEY_LOCAL_MACHINE, Key(), L"ZTMinimumDisplayUpdateTime", 250);
    ::setenv("ZTSUITE_REG_ZTLogVerbosity", "3", 1);
    EXPECT_TRUE(args.ReloadRegistry());
    unsigned verbosity = 0, updateTime = 0;
    EXPECT_TRUE(args.GetArg("Registry", "ZTLogVerbosity", verbosity));
    EXPECT_TRUE(args.GetArg("Registry", "ZTMinimumDisplayUpdateTime", updateTime));
    EXPECT_EQ(verbosity, 3u);
    EXPECT_EQ(updateTime, 250u);
}

} // namespace
