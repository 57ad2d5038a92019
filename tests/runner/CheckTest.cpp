// ztsuite check: the mistakes a suite can hold that loading accepts, each reported with its file and
// line; warnings by default, errors with --strict, the count at the end.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The variables stand on line 4 and the group's content on line 5: a case's mistake is on line 5, in
// the group or in variables that begin with a line break.
std::string CaseSuite(const std::string& variables, const std::string& line5) {
    return Suite("  <Variables>\n" + variables + "\n  </Variables><InitGroup/><Group name=\"G\">" + line5 +
                 "\n  </Group>\n");
}

const std::string kVariables = "<Local name=\"n\" type=\"LONG\" value=\"1\"/>";

// One row holds one mistake. The variables and line5 go to CaseSuite, and expected is looked for
// as a substring, so a row may leave out the start of the message, as the one for 'Calibrate'
// does.
struct CCheckCase {
    const char* what;
    std::string variables;
    std::string line5;
    std::string expected; // the finding's text after "file:5: warning: "
};

// Each row is checked twice, first with plain check and then with --strict, to show that the same
// finding changes from a warning that leaves the exit status at 0 to an error that makes it 2.
TEST(Check, ReportsEachMistakeWithFileAndLine) {
    // A step without a finding of its own, for rows whose mistake lies in the group or condition
    // around it.
    const std::string pass = "<Function name=\"Pass\" type=\"PassFailTest\"/>";
    // The values in the messages follow from the type. Within 64 bits a BYTE keeps the low eight
    // bits: 300 - 256 = 44, 256 gives 0, and -129 + 256 = 127. A LONG does not wrap but stops at
    // its largest unsigned value, so 5000000000 gives 4294967295, and 2^64 as a LONGLONG gives
    // 2^64 - 1 in the same way. A BOOL of 2 becomes 1, and '08' reads as octal 0 because the 8 is
    // no octal digit.
    const CCheckCase cases[] = {
        {"a function the library lacks", kVariables, "<Function name=\"Pas\" type=\"PassFailTest\"/>",
         "Function \"Pas\": the test library 'libzt_runner_recorder.so' exports no function 'Pas' (did you mean "
         "'Pass'?); the run aborts this call"},
        {"a function far from every exported name", kVariables, "<Function name=\"Calibrate\" type=\"Action\"/>",
         "exports no function 'Calibrate'; the run aborts this call"},
        {"a Define passed by reference", kVariables + "<Define name=\"d\" type=\"LONG\" value=\"1\"/>",
         "<Function name=\"Bump\" type=\"Action\"><Parameter name=\"r\" type=\"LONG\" passed=\"byRef\" value=\"d\"/></Function>",
         "Parameter \"r\": \"value\": 'd' is a Define, which cannot be passed by reference; the run aborts this call"},
        {"a reference of a type the variable cannot be read as",
         kVariables + "<Local name=\"wide\" type=\"LONGLONG\" value=\"1\"/>",
         "<Function name=\"Bump\" type=\"Action\"><Parameter name=\"r\" type=\"LONG\" passed=\"byRef\" value=\"wide\"/></Function>",
         "Parameter \"r\": \"value\": 'wide' is a LONGLONG, which cannot be passed by reference as a LONG; the run "
         "aborts this call (Variable 'wide' not of type 'LONG')"},
        {"a Function with more parameters than a call passes", kVariables,
         "<Function name=\"Pass\" type=\"Action\">" + [] {
             // Built in place because the row needs 21 parameters, the smallest number above the
             // 20 that a call can pass.
             std::string parameters;
             // All 21 parameters share the name p. As the row must end with exactly one warning,
             // this also shows that repeated names add no finding.
             for (int i = 0; i < 21; ++i)
                 parameters += "<Parameter name=\"p\" type=\"LONG\" passed=\"byVal\" value=\"1\"/>";
             return parameters;
         }() + "</Function>",
         "Function \"Pass\": 21 parameters, more than the 20 a call can pass: the run does not call it and aborts "
         "the step"},
        {"an undeclared variable passed by reference", kVariables,
         "<Function name=\"Bump\" type=\"Action\"><Parameter name=\"r\" type=\"LONG\" passed=\"byRef\" value=\"m\"/></Function>",
         "Parameter \"r\": \"value\": 'm' is not a declared variable"},
        {"an undeclared variable passed by value", kVariables,
         "<Function name=\"Note\" type=\"Action\"><Parameter name=\"t\" type=\"LONG\" passed=\"byVal\" value=\"two\"/></Function>",
         "Parameter \"t\": \"value\": 'two' is neither a number nor a declared variable"},
        {"an undeclared iterator", kVariables, "<Group name=\"I\" iterator=\"k\" from=\"0\" to=\"2\">" + pass + "</Group>",
         "Group \"I\": \"iterator\": 'k' is not a declared variable"},
        {"an undeclared bound", kVariables, "<Group name=\"I\" iterator=\"n\" from=\"0\" to=\"last\">" + pass + "</Group>",
         "Group \"I\": \"to\": 'last' is neither a number nor a declared variable"},
        {"an undeclared variable in a condition", kVariables,
         "<Group name=\"C\"><Condition><Comparison operator=\"eq\"><Value value=\"n\"/><Value value=\"nn\"/>"
         "</Comparison></Condition>" + pass + "</Group>",
         "Value: \"value\": 'nn' is neither a number nor a declared variable"},
        {"a LONG given a word", "\n<Local name=\"w\" type=\"LONG\" value=\"two\"/>", "",
         "Local \"w\": value 'two' is not a number (nor true, false or NULL); the run will use 0"},
        {"text after the number", "\n<Local name=\"w\" type=\"LONG\" value=\"12abc\"/>", "",
         "Local \"w\": value '12abc' has 'abc' after the number, which is ignored; the run will use 12"},
        {"an octal number with an 8", "\n<Define name=\"w\" type=\"SHORT\" value=\"08\"/>", "",
         "Define \"w\": value '08' starts with 0, so it is read as octal, which stops at the '8'; the run will use 0"},
        {"a BYTE too large", "\n<Local name=\"w\" type=\"BYTE\" value=\"300\"/>", "",
         "Local \"w\": value '300' does not fit in a BYTE; the run will use 44"},
        {"a LONG beyond 32 bits", "\n<Local name=\"w\" type=\"LONG\" value=\"5000000000\"/>", "",
         "Local \"w\": value '5000000000' does not fit in a LONG; the run will use 4294967295"},
        {"a LONGLONG beyond 64 bits", "\n<Local name=\"w\" type=\"LONGLONG\" value=\"0x10000000000000000\"/>", "",
         "value '0x10000000000000000' does not fit in a LONGLONG; the run will use 18446744073709551615"},
        {"a BOOL of 2", "\n<Local name=\"w\" type=\"BOOL\" value=\"2\"/>", "",
         "Local \"w\": value '2' does not fit in a BOOL; the run will use 1"},
        {"a negative beyond a BYTE", "\n<Local name=\"w\" type=\"BYTE\" value=\"-129\"/>", "",
         "value '-129' does not fit in a BYTE; the run will use 127"},
        {"a by-value literal too large", kVariables,
         "<Function name=\"Note\" type=\"Action\"><Parameter name=\"t\" type=\"BYTE\" passed=\"byVal\" value=\"256\"/></Function>",
         "Parameter \"t\": \"value\": value '256' does not fit in a BYTE; the run will use 0"},
        {"a parameter without passed", kVariables,
         "<Function name=\"Bump\" type=\"Action\"><Parameter name=\"r\" type=\"LONG\" value=\"n\"/></Function>",
         "Parameter \"r\": no \"passed\": the variable's address is passed (by reference); the accepted values are "
         "'byVal' (the value is passed) and 'byRef' (the variable's address is passed)"},
        {"a passed other than byVal and byRef", kVariables,
         "<Function name=\"Bump\" type=\"Action\"><Parameter name=\"r\" type=\"LONG\" passed=\"reference\" value=\"n\"/></Function>",
         "Parameter \"r\": \"passed\": 'reference' is read as by reference (the variable's address is passed)"},
        {"an unknown parameter type", kVariables,
         "<Function name=\"Note\" type=\"Action\"><Parameter name=\"t\" type=\"DWORD\" passed=\"byVal\" value=\"1\"/></Function>",
         "Parameter \"t\": type 'DWORD' is not a parameter type: it takes one argument slot and passes 0; the accepted "
         "types are PVOID, BOOL, BYTE, SHORT, LONG and LONGLONG"},
        {"a function type of neither kind", kVariables, "<Function name=\"Pass\" type=\"passfail\"/>",
         "Function \"Pass\": type 'passfail' is neither 'PassFailTest' nor 'Action'; it is counted as a test"},
        {"a misspelt attribute", kVariables, "<Function nmae=\"Pass\" name=\"Pass\" type=\"Action\"/>",
         "Function \"Pass\": attribute 'nmae' is not one Function has (did you mean 'name'?); it is kept, and nothing reads it"},
        {"an attribute far from every name", kVariables, "<InfoPopup text=\"Hi\" colour=\"red\"/>",
         "attribute 'colour' is not one InfoPopup has (it has text, button)"},
        {"an attribute on an element without any", kVariables,
         "<Group name=\"C\"><Condition negate=\"1\"><Comparison operator=\"eq\"><Value value=\"1\"/><Value value=\"1\"/>"
         "</Comparison></Condition>" + pass + "</Group>",
         "Condition: attribute 'negate' is not one Condition has (it has no attributes)"},
    };
    // One folder serves all rows, each of which writes suite.xml again, so the look at Calls()
    // after the loop covers every run made here, strict ones included.
    CRunnerFolder folder;
    for (const CCheckCase& c : cases) {
        // Names the row in the message of any expectation that fails inside this iteration, since
        // they all share the same source lines.
        SCOPED_TRACE(c.what);
        const fs::path suite = folder.WriteSuite("suite.xml", CaseSuite(c.variables, c.line5));
        const CRun run = folder.Run({"check", suite.string()});
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        // Position and text are matched separately because expected may start in the middle of a
        // message. The count of one warning further down ties them together: with a single
        // finding, both matches must come from it.
        EXPECT_THAT(run.out, HasSubstr(suite.string() + ":5: warning: ")) << run.Describe();
        EXPECT_THAT(run.out, HasSubstr(c.expected)) << run.Describe();
        EXPECT_THAT(run.out, HasSubstr(suite.string() + ": valid; ")) << run.Describe();
        // The line break right after the singular word matters: without it a longer ending would
        // match too. A row whose suite holds a second, unintended mistake fails here.
        EXPECT_THAT(run.out, HasSubstr("; 1 warning\n")) << run.Describe();

        // The suite is left as it was, so any difference in the output comes from --strict alone.
        const CRun strict = folder.Run({"check", "--strict", suite.string()});
        EXPECT_TRUE(strict.Exited(2)) << strict.Describe();
        EXPECT_THAT(strict.out, HasSubstr(suite.string() + ":5: error: " ));
        // With an error the closing line gives only the count after the path, where the run above
        // had "valid; " first.
        EXPECT_THAT(strict.out, HasSubstr(suite.string() + ": 1 error\n"));
    }
    // Several rows name functions that the library does export, such as Pass and Bump, so an empty
    // record shows that they were looked up without being called.
    EXPECT_TRUE(folder.Calls().empty()) << "check calls no test function";
}

TEST(Check, AcceptsWhatReadsAsWritten) {
    // Every literal here means what it says at its type; names are declared; the library has every function.
    const std::string suite = CaseSuite(
        "<Local name=\"n\" type=\"LONG\" value=\"0x7fffffff\"/><Local name=\"b\" type=\"BYTE\" value=\"-128\"/>"
        "<Local name=\"s\" type=\"SHORT\" value=\" 010 \"/><Local name=\"f\" type=\"BOOL\" value=\"TRUE\"/>"
        "<Local name=\"p\" type=\"PVOID\" value=\"NULL\"/><Local name=\"e\" type=\"LONG\"/>"
        "<Local name=\"ll\" type=\"LONGLONG\" value=\"18446744073709551615\"/>",
        "<Group name=\"I\" iterator=\"n\" from=\"0\" to=\"b\" interval=\"2\">"
        "<Function name=\"Values\" type=\"PassFailTest\" label=\"v\" xmlns:x=\"urn:x\" x:note=\"kept\">"
        "<Parameter name=\"a\" type=\"LONG\" passed=\"byVal\" value=\"-1\"/>"
        "<Parameter name=\"b\" type=\"LONG\" passed=\"byVal\" value=\"s\"/>"
        "<Parameter name=\"c\" type=\"LONG\" passed=\"byRef\" value=\"n\"/></Function>"
        "<Set variable=\"n\"><Expression operator=\"add\"><Value value=\"n\"/><Value value=\"1\"/></Expression></Set>"
        "</Group>");
    // Several literals sit at the edge of what is accepted: -128 fits a BYTE while -129 is
    // reported in the test above, and 18446744073709551615 is the largest 64-bit value while 2^64
    // is reported. Blanks around a number, a Local without a value and an attribute from a foreign
    // namespace are accepted as well.
    CRunnerFolder folder;
    const fs::path file = folder.WriteSuite("clean.xml", suite);
    // Run with --strict so that any finding at all would show in the exit status, which plain
    // check leaves at 0 for warnings.
    const CRun run = folder.Run({"check", "--strict", file.string()});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr(file.string() + ": valid; 5 tree nodes, 0 init and 0 exit nodes; 0 errors\n"));
    // The colon keeps this from matching the "0 errors" of the closing line; it matches only the
    // label that a finding carries.
    EXPECT_THAT(run.out, Not(HasSubstr("error:")));
}

TEST(Check, ALibraryThatDoesNotLoadIsAFindingAndRunStillRefusesIt) {
    CRunnerFolder folder;
    // The function name is the misspelt one that the first row of
    // ReportsEachMistakeWithFileAndLine reports. Here it must go unreported, since without a
    // loaded library there is no list of exports to compare it with.
    const std::string text = CaseSuite(kVariables, "<Function name=\"Pas\" type=\"Action\"/>");
    const fs::path suite = folder.Write("alone/suite.xml", text); // no library beside it
    const CRun run = folder.Run({"check", suite.string()});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr(suite.string() + ":2: warning: TestSuite \"Runner suite\": the test library "
                                                    "'libzt_runner_recorder.so' does not load ("));
    EXPECT_THAT(run.out, Not(HasSubstr("exports no function"))) << "nothing to look functions up in";
    // Only the load is counted; the unknown function adds nothing to it.
    EXPECT_THAT(run.out, HasSubstr("; 1 warning\n"));
    // The missing library is a mere warning to plain check, but both a strict check and a real run
    // end with 2 on it.
    EXPECT_TRUE(folder.Run({"check", "--strict", suite.string()}).Exited(2));
    EXPECT_TRUE(folder.Run({"run", suite.string()}).Exited(2));
}

// Suites name this library by its path in the test library folder, so they need no copy or link of
// it beside them.
const std::string kLoadFaultLibrary = std::string(ZTSUITE_TEST_LIB_DIR) + "/libzt_runner_load_fault.so";

// A suite over the library whose loading goes wrong, with a misspelt attribute on line 4 that the
// check finds all the same.
fs::path WriteLoadFaultSuite(const CRunnerFolder& folder) {
    return folder.Write("suite.xml",
                        Suite("  <Variables>" + kVariables + "</Variables><InitGroup/>\n  <Group name=\"G\">"
                              "<Function name=\"Pass\" type=\"Action\" lable=\"x\"/></Group>\n",
                              "", kLoadFaultLibrary));
}

// The library is loaded in a worker process: a constructor that crashes, exits or throws is a finding
// of the check, which goes on with everything else and ends as it always does.
TEST(Check, ALibraryWhoseLoadingCrashesOrExitsIsAFindingNotTheEndOfTheCheck) {
    // Each fault gets its own folder and its own process environment, so nothing one load leaves
    // behind reaches the next.
    for (const CLoadFault& c : kLoadFaults) {
        SCOPED_TRACE(c.fault);
        CRunnerFolder folder;
        const fs::path suite = WriteLoadFaultSuite(folder);
        CSpawnOptions options = LetWorkersCrash();
        // The library is the same for every row; this variable picks the way in which its loading
        // goes wrong.
        options.env.push_back({"ZT_LOAD_FAULT", c.fault});
        const CRun run = folder.Run({"check", suite.string()}, options);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        // The cause follows the opening bracket directly and no closing one is expected, so the
        // message may go on after it.
        EXPECT_THAT(run.out, HasSubstr(":2: warning: TestSuite \"Runner suite\": the test library '" + kLoadFaultLibrary +
                                       "' does not load (" + c.cause));
        EXPECT_THAT(run.out, HasSubstr(":4: warning: Function \"Pass\": attribute 'lable'")) << "the rest is checked";
        EXPECT_THAT(run.out, HasSubstr("valid; ")) << run.Describe();
        // One warning for the load and one for the attribute. The function Pass gives none, as its
        // name cannot be looked up in a library that did not load.
        EXPECT_THAT(run.out, HasSubstr("; 2 warnings\n"));
        // The same options are passed again because the fault is chosen through them; without them
        // this run would not meet it.
        EXPECT_TRUE(folder.Run({"check", "--strict", suite.string()}, options).Exited(2));
    }
}

// A library whose initialiser never returns is a finding once the bound has passed: --step-timeout,
// else the setting Zentrak.StepTimeout (else 60 s); the trial load is a child process with --in-process
// too. The loading process is ended, and the rest of the suite is checked.
TEST(Check, ALoadThatNeverEndsIsAFindingOnceTheBoundHasPassed) {
    // Three ways to arrive at the same bound of 0.5 s, so one expected message fits all of them.
    // The last row adds --in-process, which must not change the outcome.
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"--step-timeout", {"--step-timeout", "0.5"}},
        {"Zentrak.StepTimeout", {"--arg", "Zentrak.StepTimeout=0.5"}},
        {"--in-process", {"--in-process", "--step-timeout", "0.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRunnerFolder folder;
        const fs::path suite = WriteLoadFaultSuite(folder);
        CSpawnOptions options;
        options.env.push_back({"ZT_LOAD_FAULT", "hang"});
        std::vector<std::string> args = {"check", suite.string()};
        // The row's options come after the command and the suite, and the strict run at the end of
        // the loop reuses the same list with one more entry.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args, options);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_THAT(run.out, HasSubstr(":2: warning: TestSuite \"Runner suite\": the test library did not finish "
                                       "loading within 0.5 s (--step-timeout or Zentrak.StepTimeout sets the bound)"));
        EXPECT_THAT(run.out, HasSubstr(":4: warning: Function \"Pass\": attribute 'lable'")) << "the rest is checked";
        EXPECT_THAT(run.out, HasSubstr("; 2 warnings\n"));
        // A recorded entry carries the process id after its opening bracket; stoi reads the digits
        // and stops at the first character that is not one.
        for (const std::string& call : folder.Calls()) {
            const pid_t loading = std::stoi(call.substr(call.find('(') + 1));
            // Signal 0 delivers nothing and only asks whether the process exists. A process that
            // has ended but has not been waited for still counts as existing, so -1 needs it to be
            // both ended and reaped.
            EXPECT_EQ(::kill(loading, 0), -1) << "the loading process " << loading << " is gone";
        }
        args.push_back("--strict");
        EXPECT_TRUE(folder.Run(args, options).Exited(2));
    }
}

TEST(Check, LoadsTheLibraryAsARunDoesAndCallsNothing) {
    CRunnerFolder folder;
    const std::string library = "libzt_runner_init.so";
    // The suite names the library by its bare file name, so a link to it is placed in the folder
    // where the suite is written.
    fs::create_symlink(fs::path(ZTSUITE_TEST_LIB_DIR) / library, folder.Root() / library);
    const fs::path suite = folder.Write(
        "init.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"G\"><Function name=\"InitPass\" "
                          "type=\"PassFailTest\"/></Group>\n",
                          "", library));
    const fs::path trace = folder.Root() / "init.txt";
    CSpawnOptions options;
    // The path lies inside the test's own folder, so the record read below can only come from this
    // run.
    options.env = {{"ZT_INIT_RECORD", trace.string()}};
    const CRun run = folder.Run({"check", "--strict", suite.string()}, options);
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    // The whole text is compared, so anything written besides the one line of the initialisers
    // fails the test.
    EXPECT_EQ(ReadText(trace), "initialised\n") << "initialisers ran, and no test function";
}

TEST(Check, FindingsComeInLineOrderAndAreCounted) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml", CaseSuite("<Local name=\"w\" type=\"BYTE\" value=\"300\"/>",
                               "<Function name=\"Nope\" type=\"Action\" lable=\"x\"/>"));
    const CRun run = folder.Run({"check", suite.string()});
    const std::vector<std::string> lines = Lines(run.out);
    // Five lines are the library's path, three findings and the closing count. This is an ASSERT
    // because the lines are indexed right after it, which would read past the end of a shorter
    // list.
    ASSERT_EQ(lines.size(), 5u) << run.Describe();
    EXPECT_EQ(lines[0], "Test library: " + (suite.parent_path() / kLibraryName).string());
    EXPECT_THAT(lines[1], HasSubstr(":4: warning: Local \"w\""));
    EXPECT_THAT(lines[2], HasSubstr(":5: warning: Function \"Nope\": attribute 'lable'"));
    EXPECT_THAT(lines[3], HasSubstr(":5: warning: Function \"Nope\": the test library"));
    EXPECT_THAT(lines[4], HasSubstr("; 3 warnings"));
    // The run keeps what check warns about: the unknown attribute does not refuse the suite.
    EXPECT_TRUE(folder.Run({"run", suite.string()}).Exited(1));
}

} // namespace

namespace {

// An ASCII document as UTF-16LE with its byte order mark, as an editor saves it.
std::string Utf16(const std::string& ascii) {
    // The two bytes FF FE are the byte order mark for little-endian UTF-16; the low byte of each
    // character then comes first.
    std::string wide = "\xFF\xFE";
    // An ASCII character becomes its own byte followed by a zero byte, so 'A' turns into 41 00.
    // This holds only for ASCII input, as no other character is converted.
    for (const char c : ascii) {
        wide += c;
        // Appended as a single char, because a string literal holding only a zero would add
        // nothing.
        wide += '\0';
    }
    return wide;
}

std::string Attributes(std::size_t count) {
    std::string text;
    // Numbers the names a0, a1 and so on, since XML forbids the same attribute twice in one tag.
    // Each starts with a blank, so the result can follow an element name or another attribute
    // directly.
    for (std::size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"1\"";
    return text;
}

} // namespace

TEST(Check, RefusesANulCharacterAnywhereAndAStartTagWithTooManyAttributes) {
    const std::string suite = Suite("<Variables/><InitGroup/><Group name=\"G\"/><ExitGroup/>");
    // Works on a copy, as the UTF-8 text is used by other rows. The declared encoding has to agree
    // with the bytes that Utf16 produces; the replacement needs "UTF-8" to occur in the text, or
    // replace throws.
    const std::string utf16 = Utf16(std::string(suite).replace(suite.find("UTF-8"), 5, "UTF-16"));
    const std::string tooMany = "more than 256 attributes; elements with more are refused";
    // Strings that hold zero bytes are built with an explicit length, because a plain literal
    // would end at the first zero. In the UTF-16 row the six bytes are a line break, a NUL
    // character and a 'j'. The zero bytes inside ordinary UTF-16 characters are no NUL characters,
    // so that document is accepted. For the attribute limit, 256 generated ones plus name make
    // 257, the first count above 256.
    struct Case {
        const char* what;
        std::string document;
        std::string refusal; // empty: the document is accepted
    } cases[] = {
        {"a NUL after the root, junk behind it", suite + "\n" + std::string(1, '\0') + "junk<x/>",
         ":5: The file '"},
        {"a NUL inside the root", std::string(suite).insert(suite.find("<Variables"), 1, '\0'), ":3: The file '"},
        {"a UTF-16 document, all its zero bytes", utf16, ""},
        {"a UTF-16 document with a NUL character after the root", utf16 + std::string("\n\0\0\0j\0", 6), ":5: The file '"},
        {"comments, processing instructions and blanks after the root", suite + "<!-- end -->\n<?done?>\n \n", ""},
        {"an element with 257 attributes",
         Suite("<Variables/><InitGroup/>\n<Group name=\"G\"" + Attributes(256) + "/><ExitGroup/>"),
         ":4: The element 'Group' has " + tooMany},
        {"an element with 1,000,000 attributes",
         Suite("<Variables/><InitGroup/>\n<Group" + Attributes(1000000) + " name=\"G\"/><ExitGroup/>"),
         ":4: The element 'Group' has " + tooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRunnerFolder folder;
        const fs::path file = folder.WriteSuite("suite.xml", c.document);
        const CRun run = folder.Run({"check", file.string()});
        // For an accepted document only the exit status is checked, and the refusal checks below
        // are skipped.
        if (c.refusal.empty()) {
            EXPECT_TRUE(run.Exited(0)) << run.Describe();
            continue;
        }
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr(file.string() + c.refusal)) << run.Describe();
        // Only the refusals for a NUL begin with "The file". The file's name stands in the middle
        // of that sentence, so its end is checked on its own here.
        if (c.refusal.find("The file") != std::string::npos) {
            EXPECT_THAT(run.err, HasSubstr("holds a NUL character, which XML allows nowhere"));
        }
        // The scan stops the parser where it found the fault: nothing the parser says of the cut follows.
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.Describe();
    }
}

namespace {

// A document the schema refuses is said in the reference's words by check and by run alike.
TEST(Check, SchemaErrorsNameWhatToWriteThroughCheckAndRun) {
    // Appears only in the expected message, which has to quote the namespace in full so that the
    // reader can copy it.
    const std::string ns = "http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd";
    const struct {
        const char* what;
        std::string document;
        std::string line; // the one error line, after the file's path
    } cases[] = {
        {"a misspelt element", CaseSuite(kVariables, "<Fuction name=\"Pass\" type=\"PassFailTest\"/>"),
         ":5: Unknown element 'Fuction' in Group. Did you mean Function? Allowed in Group: NextIteration, "
         "Condition, LoopTerminate, Group, Function, Set, InfoPopup or BooleanPopup."},
        {"no namespace", "<TestSuite name=\"s\" dll=\"" + std::string(kLibraryName) + "\">\n  <Variables/>\n</TestSuite>\n",
         ":1: The root element TestSuite is in no namespace. A suite document starts with <TestSuite xmlns=\"" + ns +
             "\">, and every element in it is in that namespace."},
    };
    // Each document goes through both commands in the same folder, and what they print on standard
    // error must be identical.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", c.document);
        for (const char* command : {"check", "run"}) {
            SCOPED_TRACE(command);
            const CRun run = folder.Run({command, suite.string()}, {}, std::string(command) == "run");
            EXPECT_TRUE(run.Exited(2)) << run.Describe();
            // Compared for equality, so a second message after the first, or any other text, fails
            // the test.
            EXPECT_EQ(run.err, suite.string() + c.line + "\n") << run.Describe();
            // Not even the "Test library:" line is printed, which shows that the document is
            // refused before that point.
            EXPECT_EQ(run.out, "");
        }
        // Looked at after both commands: a run that refuses its document calls no function either.
        EXPECT_TRUE(folder.Calls().empty());
    }
}

} // namespace
