// The host's command line: switch/value pairs, the INI file name and the two errors.
#include "host/ZTCommandLine.h"

#include "ztsuite/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Args = std::map<std::string, std::string>;

struct Parsed {
    Args args;
    std::string ini;
    std::string error; // empty when parsing succeeded
};

Parsed Parse(const std::vector<const char*>& arguments) {
    const char* argv[16] = {"host"};
    // Slot 0 holds the program name, so at most 15 of the 16 entries are free for arguments.
    if (arguments.size() >= std::size(argv)) {
        ADD_FAILURE() << "too many arguments for the test's argv";
        return {};
    }
    std::copy(arguments.begin(), arguments.end(), argv + 1);
    CZTCommandLine cl;
    Parsed p;
    try {
        ParseCommandLine(cl, static_cast<int>(arguments.size() + 1), argv);
    } catch (const CZTAppException& e) {
        p.error = e.what();
    }
    // Read after a failure too, so that the Errors test can check which pairs were stored before
    // the exception.
    p.args = cl.GetAllArgs();
    p.ini = cl.GetIniFileName();
    return p;
}

// A switch waits for the value after it; another switch or the end of the line drops it, so
// /verbose leaves no entry. Values lose their outer white space first and then the enclosing
// quotes, while quotes inside stay. The ini switch sets the file name, where the last one wins,
// and does not enter the map.
TEST(ZTCommandLine, Pairs) {
    struct {
        std::vector<const char*> argv;
        Args args;
        std::string ini;
    } cases[] = {
        {{"/Port", "5", "/NAME", " \t\"Test Bench 3\"\r\n "}, {{"port", "5"}, {"name", "Test Bench 3"}}, ""},
        {{"-Mode", "fast"}, {{"mode", "fast"}}, ""},
        {{"/ini", "a.ini", "/ini", "b.ini"}, {}, "b.ini"},
        {{"/INI", " \"c:/x y.ini\" ", "/k", "v"}, {{"k", "v"}}, "c:/x y.ini"},
        {{"/verbose", "/x", "1"}, {{"x", "1"}}, ""},
        {{"/x", "1", "/verbose"}, {{"x", "1"}}, ""},
        {{"/empty", "\"\""}, {{"empty", ""}}, ""},
        {{"/In ner", "a \"b\" c"}, {{"in ner", "a \"b\" c"}}, ""},
        // Only ASCII letters are folded, byte by byte.
        {{"/\xC3\x84Q", "1"}, {{"\xC3\x84q", "1"}}, ""},
        {{}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const Parsed p = Parse(c.argv);
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.args, c.args);
        EXPECT_EQ(p.ini, c.ini);
    }
}

// The switch stays current after its value, so in "/a 1 2" the 2 counts as a second value for /a.
// The message repeats switch and value as typed, which is why " 2 " keeps its blanks. A lone "/"
// takes the place of the earlier switch, so "lost" is invalid and not a duplicate for /k. The
// first value stays in the map.
TEST(ZTCommandLine, Errors) {
    struct {
        std::vector<const char*> argv;
        std::string error;
        Args storedBefore;
    } cases[] = {
        {{"/a", "1", "2"}, "Duplicate command line argument: \"/a 2\"", {{"a", "1"}}},
        {{"/a", "1", "/A", "2"}, "Duplicate command line argument: \"/A 2\"", {{"a", "1"}}},
        {{"/x", "0", "-Aa", "1", "/aA", " 2 "},
         "Duplicate command line argument: \"/aA  2 \"",
         {{"x", "0"}, {"aa", "1"}}},
        {{"stray"}, "Invalid command line argument: stray", {}},
        {{"/k", "v", "/", "lost"}, "Invalid command line argument: lost", {{"k", "v"}}},
        {{"-", "\xC3\xA9t\xC3\xA9"}, "Invalid command line argument: \xC3\xA9t\xC3\xA9", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const Parsed p = Parse(c.argv);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.args, c.storedBefore);
    }
}

TEST(ZTCommandLine, MessageIsNotAFormatAndMapIsShared) {
    CZTCommandLine cl;
    EXPECT_THROW(
        {
            try {
                cl.ParseParam(L"%s%n", false, true);
            } catch (const CZTAppException& e) {
                EXPECT_STREQ(e.what(), "Invalid command line argument: %s%n");
                // Rethrown so that EXPECT_THROW still sees the exception after its text was
                // checked.
                throw;
            }
        },
        CZTAppException);

    cl.ParseParam(L"k", true, false);
    cl.ParseParam(L"v", false, true);
    cl.GetAllArgs().erase("k"); // the host may edit the map in place
    EXPECT_TRUE(cl.GetAllArgs().empty());
}

} // namespace
