// The command-line parser: what each ParseParam call receives.
#include "platform/CommandLineInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One ParseParam call as it was received. The tests run ParseCommandLine on a Recorder and compare
// its whole list with the expected one, so the number and order of calls count as much as the text
// and the two flags.
struct Call {
    std::wstring param;
    bool isSwitch;
    bool isLast;
    friend bool operator==(const Call&, const Call&) = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The text goes
// through PrintToString because a narrow stream cannot print a std::wstring.
void PrintTo(const Call& c, std::ostream* os) {
    *os << "{" << testing::PrintToString(c.param) << (c.isSwitch ? ", switch" : ", value")
        << (c.isLast ? ", last}" : "}");
}

class Recorder : public CCommandLineInfo {
public:
    void ParseParam(const wchar_t* param, bool isSwitch, bool isLast) override {
        // The text is copied into the Call, so the record does not depend on how long `param`
        // stays valid.
        calls.push_back({param, isSwitch, isLast});
    }
    std::vector<Call> calls;
};

TEST(ParseCommandLine, SplitsSwitchesFromValuesAndSkipsTheProgramName) {
    // Exactly one leading '/' or '-' is taken off, so "--twice" arrives as "-twice" and "/" as an
    // empty switch, while "" is an empty value. The last literal is split because "\x9Fe" would be
    // read as one hex escape.
    const char* argv[] = {"prog",
                          "/Port",
                          "5",
                          "-name",
                          "--twice",
                          "/",
                          "",
                          "a-b/c",
                          "Gr\xC3\xB6\xC3\x9F"
                          "e"};
    Recorder r;
    ParseCommandLine(r, static_cast<int>(std::size(argv)), argv);
    const std::vector<Call> expected = {
        {L"Port", true, false},   {L"5", false, false},
        {L"name", true, false},   {L"-twice", true, false},
        {L"", true, false},       {L"", false, false},
        {L"a-b/c", false, false}, {L"Gr\u00F6\u00DFe", false, true},
    };
    EXPECT_EQ(r.calls, expected);
}

TEST(ParseCommandLine, WideFormAndDegenerateArgumentLists) {
    const wchar_t* argv[] = {L"prog", L"-x", L"1"};
    Recorder r;
    ParseCommandLine(r, 3, argv);
    EXPECT_EQ(r.calls, (std::vector<Call>{{L"x", true, false}, {L"1", false, true}}));

    Recorder none;
    // Only the program name, no arguments at all, and a null array with a count of 3: none may
    // lead to a call.
    ParseCommandLine(none, 1, argv);
    ParseCommandLine(none, 0, argv);
    ParseCommandLine(none, 3, static_cast<const wchar_t* const*>(nullptr));
    EXPECT_TRUE(none.calls.empty());
}

TEST(ParseCommandLine, BaseIgnoresArgumentsAndAThrowStopsTheWalk) {
    const char* argv[] = {"prog", "/a", "1", "/b", "2"};
    CCommandLineInfo base;
    ParseCommandLine(base, 5, argv); // must simply return

    struct Thrower : Recorder {
        void ParseParam(const wchar_t* param, bool isSwitch, bool isLast) override {
            // Recording comes before the throw, so the throwing call is counted too: "/a" and "1"
            // make 2, and "/b" is never reached.
            Recorder::ParseParam(param, isSwitch, isLast);
            if (std::wstring(param) == L"1")
                throw std::runtime_error("stop");
        }
    } t;
    EXPECT_THROW(ParseCommandLine(t, 5, argv), std::runtime_error);
    EXPECT_EQ(t.calls.size(), 2u);
}

} // namespace
