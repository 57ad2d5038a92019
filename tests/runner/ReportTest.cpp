// The reports as their readers take them: report.xml validated against the JUnit schema that CI
// plugins use, one (classname, name) per executed step, skipped steps, every outcome word, the
// transcript, the report rebuilt after a kill, and the join of several runs' reports.
#include "RunnerTestSupport.h"

#include "services/TestSuiteLog.h"

#include <gmock/gmock.h>

#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>

using namespace runner_test;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs ztsuite on small suites built from string pieces and reads back what each run left: the XML
// report, the summary, the transcript, the page and the run log. Fn and the constants make the
// suite text, CRunnerFolder runs the program, and ReadJUnit turns a report into a CJUnit that the
// tests search by name or compare in order. The report command is then run over a finished or
// killed run's folder and compared with what that run left, and merge joins files written through
// --junit. OnlyRunFolder needs a folder that has seen one run, so tests with several runs make a
// CRunnerFolder for each or use the --junit files.
std::string Attr(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// One testcase element. kind is "pass" unless the element has a child such as skipped, failure or
// error, whose name it then takes; message is that child's attribute, and out is the text of
// system-out.
struct CCase {
    std::string classname, name, time, kind, message, out;
};

// A report read back: its first testsuite's attributes and properties, and every test case.
struct CJUnit {
    std::map<std::string, std::string> suite, properties;
    std::vector<CCase> cases;

    // Keeps the order of the report, so a comparison with an expected list also checks the order
    // in which the steps are written.
    std::vector<std::pair<std::string, std::string>> Pairs() const {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const CCase& c : cases)
            pairs.emplace_back(c.classname, c.name);
        return pairs;
    }
    // Gives the first case of that name whatever its classname, or null. The pointer leads into
    // cases, so it holds only while this report lives and its cases are not changed; tests assert
    // it before use where a missing case is likely.
    const CCase* Find(const std::string& name) const {
        for (const CCase& c : cases)
            if (c.name == name)
                return &c;
        return nullptr;
    }
};

// A file that cannot be read, or that has no suite element, is recorded as a test failure and
// gives an empty report. The caller goes on, and a later at() on the empty maps throws instead of
// reading a wrong value.
CJUnit ReadJUnit(const fs::path& file) {
    CJUnit report;
    // NONET keeps libxml2 from fetching anything over the network, and the other two flags keep
    // its own messages off the terminal, as the failure below names the file.
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        ADD_FAILURE() << "cannot read " << file;
        return report;
    }
    xmlNode* root = xmlDocGetRootElement(doc);
    // The first child of the root is often the white space before the first element, so text nodes
    // are passed over until an element comes. Later suites of the same file are not read.
    xmlNode* suite = root ? root->children : nullptr;
    while (suite && suite->type != XML_ELEMENT_NODE)
        suite = suite->next;
    if (!suite) {
        ADD_FAILURE() << "no testsuite in " << file;
        xmlFreeDoc(doc);
        return report;
    }
    // The attributes are taken as they come rather than from a fixed list, so a test can ask for
    // any of them by name.
    for (xmlAttr* a = suite->properties; a; a = a->next)
        report.suite[reinterpret_cast<const char*>(a->name)] = Attr(suite, reinterpret_cast<const char*>(a->name));
    for (xmlNode* n = suite->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        const std::string element = reinterpret_cast<const char*>(n->name);
        if (element == "properties") {
            // Stored by name, so of two properties with one name the later value stays.
            for (xmlNode* p = n->children; p; p = p->next)
                if (p->type == XML_ELEMENT_NODE)
                    report.properties[Attr(p, "name")] = Attr(p, "value");
        } else if (element == "testcase") {
            // A case begins as a pass, because JUnit has no element for success: it is the lack of
            // a failure, error or skipped child that says so.
            CCase c{Attr(n, "classname"), Attr(n, "name"), Attr(n, "time"), "pass", "", ""};
            for (xmlNode* part = n->children; part; part = part->next) {
                if (part->type != XML_ELEMENT_NODE)
                    continue;
                const std::string kind = reinterpret_cast<const char*>(part->name);
                // libxml2 allocates this text anew for the caller, so it is freed at the end of
                // each turn, after the branches have copied it.
                xmlChar* content = xmlNodeGetContent(part);
                // Output does not change the kind. A step that warns has just a system-out child
                // and so stays "pass", with its warning in out.
                if (kind == "system-out") {
                    c.out = reinterpret_cast<const char*>(content);
                } else {
                    c.kind = kind;
                    c.message = Attr(part, "message");
                }
                xmlFree(content);
            }
            report.cases.push_back(c);
        }
    }
    // Everything kept has been copied into strings by now, so the report does not depend on the
    // document.
    xmlFreeDoc(doc);
    return report;
}

// The count is checked without ending the test, so the empty case needs its own answer: an empty
// path instead of an access past the end of the vector.
fs::path OnlyRunFolder(const CRunnerFolder& folder) {
    const auto runs = folder.RunFolders();
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? fs::path() : runs[0];
}

// Builds one test step. The names go into the XML unescaped, so a label must not hold characters
// such as & or <; children is XML itself, for a condition or a parameter.
std::string Fn(const std::string& function, const std::string& label, const std::string& children = "") {
    return "    <Function name=\"" + function + "\" type=\"PassFailTest\" label=\"" + label + "\">" + children +
           "</Function>\n";
}

// Both variables start at 0 in each run. These strings are joined into kEverything while the
// globals are initialised, which happens in the order of their definition, so they must stay above
// it.
const std::string kVariables =
    "  <Variables><Local name=\"channel\" type=\"LONG\" value=\"0\"/><Local name=\"tries\" type=\"LONG\" "
    "value=\"0\"/></Variables>\n";
// The init step and the exit step are tests as well: a suite that uses both has two more cases
// than its groups hold.
const std::string kInit = "  <InitGroup>\n" + Fn("Pass", "Init check") + "  </InitGroup>\n";
const std::string kExit = "  <ExitGroup>\n" + Fn("Pass", "Exit check") + "  </ExitGroup>\n";

// Every kind of step a report must name apart: passes of a loop with an iterator and of one without,
// a step whose condition is false in some passes, two steps of one label, every outcome, a name
// outside ASCII.
const std::string kEverything =
    kVariables + kInit +
    "  <Group name=\"Voltage sweep\" iterator=\"channel\" from=\"0\" to=\"3\">\n" + Fn("Pass", "Measure the output") +
    Fn("Pass", "Only channel 1",
       "<Condition><Comparison operator=\"eq\"><Value value=\"channel\"/><Value value=\"1\"/></Comparison></Condition>") +
    "  </Group>\n"
    "  <Group name=\"Outcomes\">\n" +
    Fn("Pass", "same") + Fn("Pass", "same") + Fn("Warn", "warns") + Fn("Fail", "fails") + Fn("Abort", "aborts") +
    Fn("Pass", "Mesure \xC3\xA0 25 \xC2\xB0" "C \xE2\x9C\x93") +
    "  </Group>\n"
    "  <Group name=\"Retry\">\n"
    "    <LoopTerminate><Comparison operator=\"gte\"><Value value=\"tries\"/><Value value=\"20\"/></Comparison></LoopTerminate>\n" +
    Fn("Bump", "try", "<Parameter name=\"t\" type=\"LONG\" passed=\"byRef\" value=\"tries\"/>") + "  </Group>\n" + kExit;

// The suite gives 16 cases: 1 init, 3 passes of 2 steps in the sweep, 6 outcomes, 2 passes of the
// retry and 1 exit. Two of them are skipped, which leaves 14 tests run.
TEST(ReportXml, EveryStepIsATestOfItsOwnInAValidReport) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(kEverything));
    const fs::path fixed = folder.Root() / "results" / "ztsuite.xml";
    // --verbose 0 hides the group lines on the terminal; the transcript keeps them.
    const CRun run = folder.Run({"run", suite.string(), "--product", "alpha", "--verbose", "0", "--junit", fixed.string()});
    // One failing and one aborting step are enough for status 1; the groups after them still run,
    // as the cases of Retry and ExitGroup show.
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    const fs::path runFolder = OnlyRunFolder(folder);
    const fs::path xml = runFolder / "report.xml";
    EXPECT_EQ(SchemaErrors(xml), "");
    const std::string text = ReadText(xml);
    // XML readers turn a raw carriage return into a line feed, while a written reference keeps it,
    // so both forms are looked for in the text and not in the parsed report.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("&#13;"), std::string::npos);
    EXPECT_EQ(ReadText(fixed), text) << "--junit writes the same report";

    const CJUnit report = ReadJUnit(xml);
    const std::string s = "Runner suite";
    // The sweep covers channels 0, 1 and 2, as the "to" value is left out. Retry has no iterator,
    // so its passes are numbered: Bump adds 10 to tries, 0 becomes 10 and then 20, and the group
    // ends after pass 2. The second "same" gets #2, since nothing else would tell the two apart.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {s + "/InitGroup", "Init check"},
        {s + "/Voltage sweep", "Measure the output [channel=0]"},
        {s + "/Voltage sweep", "Only channel 1 [channel=0]"},
        {s + "/Voltage sweep", "Measure the output [channel=1]"},
        {s + "/Voltage sweep", "Only channel 1 [channel=1]"},
        {s + "/Voltage sweep", "Measure the output [channel=2]"},
        {s + "/Voltage sweep", "Only channel 1 [channel=2]"},
        {s + "/Outcomes", "same"},
        {s + "/Outcomes", "same #2"},
        {s + "/Outcomes", "warns"},
        {s + "/Outcomes", "fails"},
        {s + "/Outcomes", "aborts"},
        {s + "/Outcomes", "Mesure \xC3\xA0 25 \xC2\xB0" "C \xE2\x9C\x93"},
        {s + "/Retry", "try [pass 1]"},
        {s + "/Retry", "try [pass 2]"},
        {s + "/ExitGroup", "Exit check"},
    };
    EXPECT_THAT(report.Pairs(), ElementsAreArray(expected));
    // Skipped cases are part of tests here, unlike in the summary below, which counts 16 - 2 = 14
    // tests run.
    EXPECT_EQ(report.suite.at("tests"), "16");
    EXPECT_EQ(report.suite.at("failures"), "1");
    EXPECT_EQ(report.suite.at("errors"), "1");
    EXPECT_EQ(report.suite.at("skipped"), "2");
    // Date and time to the second, with neither a fraction nor a time zone after it.
    EXPECT_THAT(report.suite.at("timestamp"), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}"));
    EXPECT_FALSE(report.suite.at("hostname").empty());
    // Each time has six decimals and no exponent, which printing a very small number in a general
    // format could produce.
    for (const CCase& c : report.cases)
        EXPECT_THAT(c.time, ::testing::MatchesRegex("[0-9]+\\.[0-9]{6}")) << c.name;

    // The step's condition is true in pass 1 alone, so the passes 0 and 2 are the two skipped
    // cases.
    for (const char* name : {"Only channel 1 [channel=0]", "Only channel 1 [channel=2]"}) {
        ASSERT_TRUE(report.Find(name));
        EXPECT_EQ(report.Find(name)->kind, "skipped");
        EXPECT_EQ(report.Find(name)->message, "Not run: its condition is false");
    }
    // A test that fails is a failure and one that aborts is an error, which lets a reader of the
    // report count the two apart.
    EXPECT_EQ(report.Find("fails")->kind, "failure");
    EXPECT_EQ(report.Find("fails")->message, "a failure from the test library");
    EXPECT_EQ(report.Find("aborts")->kind, "error");
    EXPECT_EQ(report.Find("aborts")->message, "Function Abort did not succeed.  Return value = 0x40000000");
    // JUnit has no word for a warning, so the step passes and the text of the warning is found in
    // its output.
    EXPECT_EQ(report.Find("warns")->kind, "pass");
    EXPECT_THAT(report.Find("warns")->out, HasSubstr("WARNING: a warning from the test library"));

    // The outcome is Failed although one step aborted; Aborted is the word for a run that ended
    // early, as other tests here show.
    EXPECT_EQ(report.properties.at("outcome"), "Failed");
    EXPECT_EQ(report.properties.at("runType"), "0");
    EXPECT_EQ(report.properties.at("validation"), "false");
    EXPECT_EQ(report.properties.at("product"), "alpha");
    EXPECT_EQ(report.properties.at("interrupted"), "false");
    // The library as loaded: the one beside the suite.
    EXPECT_EQ(fs::canonical(report.properties.at("library")), fs::canonical(fs::path(ZTSUITE_TEST_LIB_DIR) / kLibraryName));
    EXPECT_EQ(report.properties.count("suiteFile"), 0u) << "no path of this machine";

    // The summary counts the skipped steps apart; they are no tests run.
    const std::string summary = ReadText(runFolder / "summary.txt");
    EXPECT_THAT(summary, HasSubstr("Tests run: 14\n"));
    EXPECT_THAT(summary, HasSubstr("Skipped (condition false): 2\n"));
    EXPECT_THAT(summary, HasSubstr("Result: Failed\n"));
    // The last line on the terminal is the result, so a reader of the output's end sees the same
    // word and count as in the summary.
    EXPECT_THAT(Lines(run.out).back(), ::testing::StartsWith("ztsuite: Failed: 14 tests run"));

    // The transcript has what the terminal left out at its verbosity.
    const std::string output = ReadText(runFolder / "output.txt");
    // The same group line is looked for in both places: absent on the terminal shows that
    // --verbose 0 took effect, and present in output.txt that the transcript does not depend on
    // it.
    EXPECT_THAT(run.out, Not(HasSubstr("name=Outcomes")));
    EXPECT_THAT(output, HasSubstr("name=Outcomes"));
    EXPECT_THAT(output, HasSubstr("Function Abort did not succeed.  Return value = 0x40000000\n"));
    EXPECT_EQ(output.find('\r'), std::string::npos);
}

// A group whose condition is false in some passes of a loop: its test steps (an action aside, and a
// step cleared with --skip) are each listed once per skipped pass, with the passes around the group and
// none for a loop inside it, and counted as skipped wherever the run is summed up.
TEST(ReportXml, TheTestsOfAGroupNotRunAreListedAsSkippedWithTheGroupAndItsCondition) {
    // True for channel 1 alone, so the group Odd is skipped in the passes 0 and 2 of the sweep.
    const std::string condition =
        "<Condition><Comparison operator=\"eq\"><Value value=\"channel\"/><Value value=\"1\"/></Comparison></Condition>";
    const std::string body =
        kVariables + kInit + "  <Group name=\"Sweep\" iterator=\"channel\" from=\"0\" to=\"3\">\n" +
        Fn("Pass", "always") + "  <Group name=\"Odd\">" + condition + "\n" + Fn("Pass", "only one") +
        "    <Function name=\"Pass\" type=\"Action\" label=\"an action\"/>\n" + Fn("Pass", "cleared") +
        "  <Group name=\"Inner\" iterator=\"tries\" from=\"0\" to=\"2\">\n" + Fn("Pass", "deep") +
        "  </Group>\n  </Group>\n  </Group>\n";
    const std::string document = Suite(body);
    // The line of the group is counted from the text, one more than the line feeds before it, so
    // the expected message stays right when the text that Suite puts around the body changes.
    const auto oddLine = 1 + std::count(document.begin(), document.begin() + document.find("<Group name=\"Odd\""), '\n');
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", document);
    // Clearing a step with --skip differs from a false condition: the cleared step must not appear
    // at all, not even as skipped.
    const CRun run = folder.Run({"run", suite.string(), "--skip", "Sweep/Odd/cleared"});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    const fs::path runFolder = OnlyRunFolder(folder);
    EXPECT_EQ(SchemaErrors(runFolder / "report.xml"), "");
    const CJUnit report = ReadJUnit(runFolder / "report.xml");
    const std::string s = "Runner suite/Sweep";
    // The skipped cases are gathered in report order, and each message is checked on the way, so
    // the steps of Inner must also name Odd, the group whose condition was false, and not their
    // own group.
    std::vector<std::pair<std::string, std::string>> skipped;
    for (const CCase& c : report.cases) {
        if (c.kind != "skipped")
            continue;
        skipped.emplace_back(c.classname, c.name);
        EXPECT_EQ(c.message, "Not run: the condition of Group \"Odd\", line " + std::to_string(oddLine) +
                                 " of suite.xml is false: channel eq 1");
    }
    // "deep" appears once for each skipped pass although Inner would have run it twice: its loop
    // did not start, so there is no value of tries to name. The action and the cleared step are
    // missing.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {s + "/Odd", "only one [channel=0]"}, {s + "/Odd/Inner", "deep [channel=0]"},
        {s + "/Odd", "only one [channel=2]"}, {s + "/Odd/Inner", "deep [channel=2]"},
    };
    EXPECT_THAT(skipped, ElementsAreArray(expected));
    EXPECT_EQ(report.suite.at("skipped"), "4");
    EXPECT_EQ(report.suite.at("tests"), "11") << "1 init, 3 always, 1 only one, 2 deep and 4 skipped";
    EXPECT_EQ(report.Find("cleared [channel=0]"), nullptr) << "a step not checked is no test of this run";

    const std::string summary = ReadText(runFolder / "summary.txt");
    // The 4 skipped cases are taken from the 11 of the report, which leaves 7, all passed.
    EXPECT_THAT(summary, HasSubstr("Tests run: 7\n"));
    EXPECT_THAT(summary, HasSubstr("Skipped (condition false): 4\n"));
    EXPECT_THAT(summary, HasSubstr("Result: Passed\n"));
    EXPECT_THAT(Lines(run.out).back(),
                ::testing::StartsWith("ztsuite: Passed: 7 tests run, 7 passed, 0 with warnings, 0 failed, 0 aborted, "
                                      "4 skipped in "));
    // The page lists them too, with their reason.
    const std::string page = ReadText(runFolder / "report.html");
    EXPECT_THAT(page, HasSubstr("\"deep [channel=2]\",5,"));
    // The reason is looked for without the quoted name of the group, which a page may have to
    // write in another form.
    EXPECT_THAT(page, HasSubstr("is false: channel eq 1"));
}

// A validation run calls a function without parameters and one with a by-reference parameter; the one
// whose parameters are all by value is not called. Its status 1 counts as the counts always had it;
// every view shows it as not called, also the reports rebuilt from the run log.
TEST(ReportXml, AValidationRunShowsTheStepsItDidNotCall) {
    // With the init step the suite has 4 tests. Note has just a by-value parameter and is the one
    // left uncalled.
    const std::string body = kVariables + kInit + "  <Group name=\"G\">\n" + Fn("Pass", "no parameters") +
                             Fn("Note", "by value", "<Parameter name=\"t\" type=\"LONG\" passed=\"byVal\" value=\"1\"/>") +
                             Fn("Bump", "by reference", "<Parameter name=\"t\" type=\"LONG\" passed=\"byRef\" value=\"tries\"/>") +
                             "  </Group>\n";
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(body));
    const CRun run = folder.Run({"run", suite.string(), "--validate"});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    // The library's own list of calls is the proof: Pass for the init step, Pass for the step
    // without parameters and Bump with 0, and no Note between them.
    EXPECT_EQ(folder.Calls(), (std::vector<std::string>{"Pass", "Pass", "Bump(0)"}));
    EXPECT_THAT(run.out, HasSubstr("] NOT CALLED G/by value (t=1)  "));
    EXPECT_THAT(run.out, HasSubstr("] PASS  G/no parameters  "));
    EXPECT_THAT(run.out, HasSubstr("] PASS  G/by reference (t=&0)  "));
    // The step not called is inside the 4 passed and is named once more at the end, so the numbers
    // of this line do not add up to 5 tests.
    EXPECT_THAT(Lines(run.out).back(), ::testing::StartsWith("ztsuite: Passed: 4 tests run, 4 passed, 0 with warnings, "
                                                             "0 failed, 0 aborted, 1 not called (validation run) in "));
    const fs::path runFolder = OnlyRunFolder(folder);
    const fs::path xml = runFolder / "report.xml";
    EXPECT_EQ(SchemaErrors(xml), "");
    const std::string written = ReadText(xml);
    const CJUnit report = ReadJUnit(xml);
    ASSERT_TRUE(report.Find("by value"));
    // The report shows the step as skipped while the summary counts it as passed; the two views
    // differ on purpose here, and both are checked.
    EXPECT_EQ(report.Find("by value")->kind, "skipped");
    EXPECT_EQ(report.Find("by value")->message, "not called in a validation run");
    EXPECT_EQ(report.Find("no parameters")->kind, "pass");
    EXPECT_EQ(report.Find("by reference")->kind, "pass");
    EXPECT_EQ(report.suite.at("skipped"), "1");
    // The counts stay as they were: the step's status 1 is a pass there.
    const std::string summary = ReadText(runFolder / "summary.txt");
    EXPECT_THAT(summary, HasSubstr("Tests run: 4\nPassed: 4\n"));
    // This line is about false conditions alone, so the step that was not called does not raise
    // it.
    EXPECT_THAT(summary, HasSubstr("Skipped (condition false): 0\n"));
    const std::string page = ReadText(runFolder / "report.html");
    EXPECT_THAT(page, HasSubstr("\"by value\",6,"));
    EXPECT_THAT(page, HasSubstr("1 not called"));

    // Rebuilt from the run log, the reports say the same.
    fs::remove(xml);
    // report.xml was removed first, so the comparison below cannot succeed with the file that the
    // run left.
    const CRun rebuilt = folder.Run({"report", runFolder.string()}, {}, false);
    EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
    EXPECT_EQ(ReadText(xml), written);
}

// A step's groups however the walk comes to it: down into a child group, back up to a parent after a
// child, through a loop with plain groups inside it, and into a second group of the same name. The
// transcript (at verbosity 0, groups only) has each group's line after its blank lines, and a validation
// run also the pass each group is in.
TEST(ReportXml, EveryStepIsNamedByAllItsGroupsWhereverTheWalkComesFrom) {
    // The groups nest as A(a1, B(b1, C(c1), b2), a2, L(D(d1)), B(b3)) and then E(e1). b2 and a2
    // follow a child group, which is where a path kept from the child would show.
    const std::string body = kVariables + kInit +
                             "  <Group name=\"A\">\n" + Fn("Pass", "a1") +
                             "  <Group name=\"B\">\n" + Fn("Pass", "b1") +
                             "  <Group name=\"C\">\n" + Fn("Pass", "c1") + "  </Group>\n" +
                             Fn("Pass", "b2") + "  </Group>\n" + Fn("Pass", "a2") +
                             "  <Group name=\"L\" iterator=\"channel\" from=\"0\" to=\"2\">\n"
                             "  <Group name=\"D\">\n" + Fn("Pass", "d1") + "  </Group>\n  </Group>\n"
                             "  <Group name=\"B\">\n" + Fn("Pass", "b3") + "  </Group>\n"
                             "  </Group>\n  <Group name=\"E\">\n" + Fn("Pass", "e1") + "  </Group>\n" + kExit;
    // Both texts begin with the line feed that ends the library's line, as the comparison starts
    // there. L is announced once though it runs twice, while D inside it is announced in each
    // pass.
    const std::string kPlain = "\n\n\n\nType=Group\nname=A\n\n\n\nType=Group\nname=B\n\n\n\nType=Group\nname=C\n\n\n\n\n\n"
                               "Type=Group\nfrom=0; iterator=channel; name=L; to=2\n\n\nType=Group\nname=D\n\n\n\n"
                               "Type=Group\nname=D\n\n\n\nType=Group\nname=B\n\n\n\nType=Group\nname=E\n\n\n";
    // A validation run also writes a line on entering each pass and one on leaving each group, so
    // L shows 0x0 and then 0x1 while D starts again at 0x0.
    const std::string kValidated =
        "\n\n\n\nType=Group\nname=A\n\n\nExecuting Group A:  iterator=0x0\n\n\n\nType=Group\nname=B\n\n\n"
        "Executing Group B:  iterator=0x0\n\n\n\nType=Group\nname=C\n\n\nExecuting Group C:  iterator=0x0\n\n"
        "Exiting group \"C\"\n\nExiting group \"B\"\n\n\n\nType=Group\nfrom=0; iterator=channel; name=L; to=2\n\n\n"
        "Executing Group L:  iterator=0x0\n\n\nType=Group\nname=D\n\n\nExecuting Group D:  iterator=0x0\n\n"
        "Exiting group \"D\"\n\n\nExecuting Group L:  iterator=0x1\n\n\nType=Group\nname=D\n\n\n"
        "Executing Group D:  iterator=0x0\n\nExiting group \"D\"\nExiting group \"L\"\n\n\nType=Group\nname=B\n\n\n"
        "Executing Group B:  iterator=0x0\n\nExiting group \"B\"\nExiting group \"A\"\n\n\nType=Group\nname=E\n\n\n"
        "Executing Group E:  iterator=0x0\n\nExiting group \"E\"\n\nValidation was successful\n";
    const std::string s = "Runner suite";
    // b1 and b3 share the path A/B, as the second group of that name has nothing in its path to
    // tell it apart. D has no iterator, so its step names the pass of L around it.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {s + "/InitGroup", "Init check"},   {s + "/A", "a1"},
        {s + "/A/B", "b1"},                 {s + "/A/B/C", "c1"},
        {s + "/A/B", "b2"},                 {s + "/A", "a2"},
        {s + "/A/L/D", "d1 [channel=0]"},   {s + "/A/L/D", "d1 [channel=1]"},
        {s + "/A/B", "b3"},                 {s + "/E", "e1"},
        {s + "/ExitGroup", "Exit check"},
    };
    // The list of cases must be the same in both modes. The steps have no parameters, so a
    // validation run calls each of them too; just the transcript differs.
    for (const bool validate : {false, true}) {
        SCOPED_TRACE(validate ? "validation run" : "normal run");
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", Suite(body));
        std::vector<std::string> args = {"run", suite.string(), "--verbose", "0"};
        if (validate)
            args.push_back("--validate");
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        const fs::path runFolder = OnlyRunFolder(folder);
        EXPECT_THAT(ReadJUnit(runFolder / "report.xml").Pairs(), ElementsAreArray(expected));
        // Past the library's line, which names a folder of this run.
        const std::string output = ReadText(runFolder / "output.txt");
        // The cut is made at the first line feed, which stays in. Without one, find gives npos, on
        // which substr would throw; the minimum makes it the end of the text, and the comparison
        // fails with a readable message.
        EXPECT_EQ(output.substr(std::min(output.find('\n'), output.size())), validate ? kValidated : kPlain);
    }
}

// A step's place in loops within loops: the steps of one pass share it, and every pass of either loop,
// the inner one starting again in each outer pass, names its own.
TEST(ReportXml, EveryPassOfNestedLoopsNamesItsSteps) {
    // x and y belong to the inner loop, and z comes after it in the outer one, so z shows whether
    // the inner variable is dropped once its loop has ended.
    const std::string body = kVariables + kInit +
                             "  <Group name=\"Out\" iterator=\"channel\" from=\"0\" to=\"2\">\n"
                             "  <Group name=\"In\" iterator=\"tries\" from=\"0\" to=\"2\">\n" +
                             Fn("Pass", "x") + Fn("Pass", "y") + "  </Group>\n" + Fn("Pass", "z") + "  </Group>\n" +
                             kExit;
    const std::string s = "Runner suite";
    std::vector<std::pair<std::string, std::string>> expected = {{s + "/InitGroup", "Init check"}};
    // Two outer passes of 2 times 2 inner steps and one z give 10 cases, 12 with init and exit.
    // The first is "x [channel=0, tries=0]", and z after it is just "z [channel=0]".
    for (int channel = 0; channel < 2; ++channel) {
        const std::string outer = "channel=" + std::to_string(channel);
        for (int tries = 0; tries < 2; ++tries) {
            const std::string pass = " [" + outer + ", tries=" + std::to_string(tries) + "]";
            expected.push_back({s + "/Out/In", "x" + pass});
            expected.push_back({s + "/Out/In", "y" + pass});
        }
        expected.push_back({s + "/Out", "z [" + outer + "]"});
    }
    expected.push_back({s + "/ExitGroup", "Exit check"});
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(body));
    const CRun run = folder.Run({"run", suite.string(), "--verbose", "0"});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(ReadJUnit(OnlyRunFolder(folder) / "report.xml").Pairs(), ElementsAreArray(expected));
}

TEST(ReportXml, EachOutcomeHasItsWordEverywhere) {
    const std::string group = "  <Group name=\"G\">\n";
    // One row for each word. In the fourth the failing init step is an Action and so no test: the
    // run is Aborted before its group starts, and the status is 1 as for a failure. Warnings leave
    // the status at 0.
    struct {
        const char* name;
        std::string body;
        std::vector<std::string> args;
        const char* word;
        int status;
        const char* validation;
    } cases[] = {
        {"pass", kVariables + kInit + group + Fn("Pass", "p") + "  </Group>\n", {}, "Passed", 0, "false"},
        {"warning", kVariables + kInit + group + Fn("Warn", "w") + "  </Group>\n", {}, "Passed with warnings", 0, "false"},
        {"failure", kVariables + kInit + group + Fn("Fail", "f") + "  </Group>\n", {}, "Failed", 1, "false"},
        {"abort before any test", kVariables + "  <InitGroup><Function name=\"Fail\" type=\"Action\"/></InitGroup>\n" + group +
         Fn("Pass", "p") + "  </Group>\n", {}, "Aborted", 1, "false"},
        {"validation run", kVariables + kInit + group + Fn("Pass", "p") + "  </Group>\n", {"--validate"}, "Passed", 0, "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each row, as OnlyRunFolder expects a single run in it.
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", Suite(c.body));
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(c.status)) << run.Describe();
        const fs::path runFolder = OnlyRunFolder(folder);
        EXPECT_EQ(SchemaErrors(runFolder / "report.xml"), "");
        const CJUnit report = ReadJUnit(runFolder / "report.xml");
        EXPECT_EQ(report.properties.at("outcome"), c.word);
        EXPECT_EQ(report.properties.at("validation"), c.validation);
        // The line feed on both sides fixes the whole line: without the one at the end, "Passed"
        // would also be found in "Passed with warnings". The colon does the same on the terminal's
        // last line.
        EXPECT_THAT(ReadText(runFolder / "summary.txt"), HasSubstr(std::string("\nResult: ") + c.word + "\n"));
        EXPECT_THAT(Lines(run.out).back(), ::testing::StartsWith(std::string("ztsuite: ") + c.word + ": "));
    }
}

TEST(ReportXml, ACrashedStepIsAnAbortOfItsOwnAndTheRunGoesOn) {
    CRunnerFolder folder;
    // The init step is an Action, so the cases of the report are those of Main.
    const std::string body = kVariables + "  <InitGroup><Function name=\"Pass\" type=\"Action\"/></InitGroup>\n" +
                             "  <Group name=\"Main\">\n" + Fn("Pass", "before") + Fn("Crash", "crashes") +
                             Fn("Pass", "after") + "  </Group>\n";
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(body));
    // A sanitizer build lets the worker die of its own signal, as a plain build does.
    CSpawnOptions options;
    // With handle_segv=0 AddressSanitizer leaves the signal to the system, so the message can name
    // SIGSEGV instead of an exit of the sanitizer. A build without it does not read this variable.
    options.env.push_back({"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_abort=0:abort_on_error=0"});
    const CRun run = folder.Run({"run", suite.string()}, options);
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    const fs::path runFolder = OnlyRunFolder(folder);
    EXPECT_EQ(SchemaErrors(runFolder / "report.xml"), "");
    const CJUnit report = ReadJUnit(runFolder / "report.xml");
    ASSERT_TRUE(report.Find("crashes")) << ReadText(runFolder / "report.xml");
    // A crash counts as an error, like an abort that the function reports itself, and not as a
    // failure of the tested thing.
    EXPECT_EQ(report.Find("crashes")->kind, "error");
    EXPECT_THAT(report.Find("crashes")->message, HasSubstr("Test function Crash crashed: SIGSEGV"));
    // The step after the crash has run and passed, so losing the process that made the call does
    // not end the run.
    ASSERT_TRUE(report.Find("after"));
    EXPECT_EQ(report.Find("after")->kind, "pass");
    // The run reached its end, so the outcome is Failed and not Aborted, though its one bad step
    // is an error.
    EXPECT_EQ(report.properties.at("outcome"), "Failed");
    EXPECT_THAT(ReadText(runFolder / "summary.txt"), HasSubstr("\nResult: Failed\n"));
}

TEST(ReportXml, ARefusedRunSaysItDidNotExecuteAndNeverPassed) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(kVariables + kInit + "  <Group name=\"G\">\n" + Fn("Pass", "p") + "  </Group>\n"));
    const fs::path signals = folder.Root() / "holder";
    fs::create_directories(signals);
    // Another process holds the lock file for the whole time of the run. It speaks through files:
    // it makes "held" once it has the lock, and ends when "quit" appears.
    CChildProcess holder({"hold", folder.LockFile().string(), signals.string()});
    // Without this wait the run could take the lock before the holder does and pass.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(signals / "held"); }, std::chrono::seconds(20)));
    const CRun run = folder.Run({"run", suite.string()});
    // Written after the run has ended, since releasing the lock earlier could let the run begin.
    // The wait then collects the child before the checks, so a failing check leaves no process
    // behind.
    std::ofstream(signals / "quit") << "quit";
    holder.Wait();

    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    // Even a refused run makes its folder and a valid report, with no case in it, so a CI job that
    // collects reports finds the refusal and not a missing file.
    const fs::path runFolder = OnlyRunFolder(folder);
    EXPECT_EQ(SchemaErrors(runFolder / "report.xml"), "");
    const CJUnit report = ReadJUnit(runFolder / "report.xml");
    EXPECT_EQ(report.properties.at("outcome"), "Did not execute");
    EXPECT_TRUE(report.cases.empty());
    const std::string summary = ReadText(runFolder / "summary.txt");
    EXPECT_THAT(summary, HasSubstr("\nResult: Did not execute\n"));
    EXPECT_THAT(Lines(run.out).back(), ::testing::StartsWith("ztsuite: Did not execute: 0 tests run"));
}

// The reports rebuilt from a finished run's log end as the run did: the files, then the counts with the
// outcome (the time being the run log's, from the run's start to its end).
TEST(ReportCommand, ARebuiltReportEndsWithTheCountsAsTheRunDid) {
    // The suite has every outcome, so each count of the last line is above zero and a mixed-up
    // pair would show.
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(kEverything));
    const CRun run = folder.Run({"run", suite.string(), "-q"});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    const fs::path runFolder = OnlyRunFolder(folder);
    // As a shell completes the folder's name: with a slash after it.
    const CRun rebuilt = folder.Run({"report", runFolder.string() + "/"}, {}, false);
    EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
    // The time is cut off at the last " in ", as the two commands measure it differently. A line
    // without one stays whole, since rfind then gives npos.
    const auto withoutTime = [](const std::string& line) { return line.substr(0, line.rfind(" in ")); };
    const std::vector<std::string> ran = Lines(run.out), again = Lines(rebuilt.out);
    // These sizes are asserted because the lines below index into both lists. The rebuild prints
    // four lines and no more: three files and the counts.
    ASSERT_GE(ran.size(), 4u);
    ASSERT_EQ(again.size(), 4u) << rebuilt.out;
    // Of the 14 tests run, 11 passed: init, 3 measurements, 1 for channel 1, both "same", the one
    // outside ASCII, 2 tries and exit.
    EXPECT_THAT(ran.back(),
                ::testing::StartsWith(
                    "ztsuite: Failed: 14 tests run, 11 passed, 1 with warnings, 1 failed, 1 aborted, 2 skipped in "));
    EXPECT_EQ(withoutTime(again.back()), withoutTime(ran.back()));
    EXPECT_THAT(again.back(), ::testing::MatchesRegex(".* in [0-9.]+ (us|ms|s)"));
    // The folder was given with a slash at its end, and the paths printed must not have it
    // doubled.
    EXPECT_EQ(again[0], "ztsuite: report " + (runFolder / "report.xml").string());
    EXPECT_EQ(again[1], "ztsuite: page " + (runFolder / "report.html").string());
    EXPECT_EQ(again[2], "ztsuite: summary " + (runFolder / "summary.txt").string());
}

// Each call's record keeps what it was given, in a worker and in process: a value passed, and a
// variable passed by reference before and after the call (Bump adds 10 to it).
TEST(RunLog, EachCallsRecordKeepsItsArguments) {
    const std::string body = kVariables + kInit + "  <Group name=\"G\">\n" +
                             Fn("Note", "by value", "<Parameter name=\"tag\" type=\"LONG\" passed=\"byVal\" value=\"9\"/>") +
                             Fn("Bump", "by reference", "<Parameter name=\"t\" type=\"LONG\" passed=\"byRef\" value=\"tries\"/>") +
                             Fn("Bump", "again", "<Parameter name=\"t\" type=\"LONG\" passed=\"byRef\" value=\"tries\"/>") +
                             "  </Group>\n";
    // The empty string is the ordinary way, a worker process; a worker has to send the changed
    // value back, while in process it is there already, so both are checked.
    for (const char* mode : {"", "--in-process"}) {
        SCOPED_TRACE(*mode ? mode : "in a worker");
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", Suite(body));
        std::vector<std::string> args = {"run", suite.string(), "-q"};
        if (*mode != '\0')
            args.push_back(mode);
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        // Each record is copied into the map under the step's label, which works because the four
        // labels differ.
        std::map<std::string, CStepRecord> byName;
        EXPECT_TRUE(CTestSuiteLog::ReadRunLog((OnlyRunFolder(folder) / "run.log").string(), 0,
                                              [&](const CStepRecord& r) { byName[r.name] = r; }));
        // A label that is missing gives a new empty record here, and the count then fails the test
        // before anything is read from it. References into a std::map stay valid when later
        // lookups insert.
        const CStepArguments& note = byName["by value"].arguments;
        ASSERT_EQ(note.Count(), 1u);
        // The last part of the shape is false for a value and true for a reference, and just a
        // reference has a value after the call.
        EXPECT_EQ(note.Shape(0), (CArgumentShape{"tag", 4, false}));
        EXPECT_EQ(note.Before(0), 9u);
        const CStepArguments& bump = byName["by reference"].arguments;
        ASSERT_EQ(bump.Count(), 1u);
        EXPECT_EQ(bump.Shape(0), (CArgumentShape{"t", 4, true}));
        // Bump found tries at 0 and left 10; both values are kept, so a reader of the log can see
        // what the call changed.
        EXPECT_EQ(bump.Before(0), 0u);
        EXPECT_TRUE(bump.HasAfter(0));
        EXPECT_EQ(bump.After(0), 10u);
        // The second call starts from the 10 that the first one left and ends at 20, so the value
        // went back into the suite's variable and not just into the log.
        const CStepArguments& again = byName["again"].arguments;
        ASSERT_EQ(again.Count(), 1u);
        EXPECT_EQ(again.Before(0), 10u);
        EXPECT_EQ(again.After(0), 20u);
        EXPECT_EQ(byName["Init check"].arguments.Count(), 0u) << "no parameters, nothing passed";
    }
}

// `report RUNDIR` writes the reports the run wrote, byte for byte, though the run's transcript grew
// after them: a validation run's verdict is written after the reports and belongs to no step.
TEST(ReportCommand, ARebuiltReportIsTheReportTheRunWrote) {
    // kEverything has failing steps, so both rows exit with 1, and the validation run writes its
    // verdict as not successful.
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* afterReports; // in output.txt after what the reports read, or nothing
    } cases[] = {
        {"a run", {"-q"}, nullptr},
        {"a validation run", {"-q", "--validate"}, "Validation was NOT successful"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", Suite(kEverything));
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(1)) << run.Describe();
        const fs::path runFolder = OnlyRunFolder(folder);
        // Makes sure that the transcript did grow with this text; without it the comparison below
        // would not test what the rebuild has to leave out.
        if (c.afterReports != nullptr) {
            EXPECT_THAT(ReadText(runFolder / "output.txt"), HasSubstr(c.afterReports));
        }
        // Read before the report command runs, since that command writes to the same three names.
        std::map<std::string, std::string> written;
        for (const char* report : {"report.xml", "report.html", "summary.txt"})
            written[report] = ReadText(runFolder / report);
        const CRun rebuilt = folder.Run({"report", runFolder.string()}, {}, false);
        EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
        // An empty file is refused first, as two empty texts would otherwise count as equal.
        for (const auto& [report, text] : written) {
            EXPECT_FALSE(text.empty()) << report;
            const std::string again = ReadText(runFolder / report);
            // With both ends given, mismatch stops at the shorter text, so the position is inside
            // or at the end of both and the two substr calls below cannot throw. It is used for
            // the message alone.
            const std::size_t at = static_cast<std::size_t>(
                std::mismatch(text.begin(), text.end(), again.begin(), again.end()).first - text.begin());
            EXPECT_TRUE(again == text) << report << " rebuilt differs from the run's at byte " << at << ": the run's \""
                                       << text.substr(at, 60) << "\", rebuilt \"" << again.substr(at, 60) << "\"";
        }
    }
}

// The run log without its step-start records, as a run log written before steps recorded their start
// (up to the zero tail a killed run leaves).
std::string WithoutStepStarts(const std::string& log) {
    // Walks the log by lines: a step-start record is jumped over whole, and each other line is
    // copied with its line feed.
    std::string out;
    // A killed run leaves zero bytes after its last record, and the first of them ends the walk.
    for (std::size_t at = 0; at < log.size() && log[at] != '\0';) {
        const std::size_t eol = log.find('\n', at);
        // A last line without its line feed is left out, as it was not written completely.
        if (eol == std::string::npos)
            break;
        const std::string header = log.substr(at, eol - at);
        std::size_t name = 0, function = 0, path = 0, pass = 0;
        if (header.rfind("ZTSTEP1 ", 0) == 0) {
            // Reads the number after the key; stoul stops at the blank that follows. The blank at
            // the start of each key keeps it from matching the end of a longer word.
            const auto size = [&](const char* key) {
                return std::stoul(header.substr(header.find(key) + std::strlen(key)));
            };
            name = size(" name="), function = size(" function="), path = size(" path="), pass = size(" pass=");
            // The header gives the lengths of four texts that follow it without a separator, and
            // one more character closes the record. With lengths 5, 4, 4 and 3 the next record
            // begins 18 characters after the header's line feed. The texts are skipped by length,
            // so a line feed inside one does no harm.
            at = eol + 1 + name + function + path + pass + 1;
            continue;
        }
        out += log.substr(at, eol + 1 - at);
        at = eol + 1;
    }
    return out;
}

TEST(ReportCommand, AReportRebuiltAfterKill9HoldsEveryFinishedStepAndNamesTheOneCutShort) {
    CRunnerFolder folder;
    // Init, then step with i=0 and i=1, make three finished steps; Tail has the single pass i=5,
    // in which the step hangs and is killed.
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/></Variables>\n" + kInit +
                           "  <Group name=\"Long\" iterator=\"i\" from=\"0\" to=\"2\">\n" + Fn("Pass", "step") +
                           "  </Group>\n  <Group name=\"Tail\" iterator=\"i\" from=\"5\" to=\"6\">\n" +
                           Fn("Hang", "hangs") + "  </Group>\n"));
    // A report of an earlier run stands where --junit points, as a CI job's results folder keeps it;
    // the path is given relative to the folder the run starts in.
    const fs::path junit = folder.Root() / "results" / "junit.xml";
    fs::create_directories(junit.parent_path());
    std::ofstream(junit) << "<testsuites name=\"stale\"/>\n";
    // The run starts in the root of the folder, while the report command below is not given this
    // option, so the relative path has to be understood from where the run was.
    CSpawnOptions inRoot;
    inRoot.cwd = folder.Root().string();
    const pid_t pid = folder.Start({"run", suite.string(), "--junit", "results/junit.xml"}, inRoot);
    // The call list of the library shows that Hang was entered. The run cannot go past it, so the
    // kill falls into this step however slow the machine is.
    const auto hanging = [&] {
        const std::vector<std::string> calls = folder.Calls();
        return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("Hang(", 0) == 0; });
    };
    const bool started = WaitUntil(hanging, std::chrono::seconds(20));
    ::kill(pid, SIGKILL);
    // The kill and this wait come before the assertion, so a run that did not reach the step in 20
    // s is ended as well and not left behind.
    const CRun killed = folder.Finish(pid);
    ASSERT_TRUE(started) << killed.Describe();
    const fs::path runFolder = OnlyRunFolder(folder);
    // SIGKILL cannot be caught, so the run had no chance to write its report; what is found later
    // comes from the rebuild.
    EXPECT_FALSE(fs::exists(runFolder / "report.xml"));

    // The finished steps, as the run log holds them.
    std::vector<std::string> finished;
    // Puts the name and the pass together as the report does, so that "step" in pass "i=0" becomes
    // "step [i=0]" and the two lists can be compared directly.
    CTestSuiteLog::ReadRunLog((runFolder / "run.log").string(), 0,
                              [&](const CTestLogRecord& r) {
                                  finished.push_back(r.pass.empty() ? r.name : r.name + " [" + r.pass + "]");
                              });
    // Asserted, since the later checks build on this number: three finished steps and, in the
    // report, one more.
    ASSERT_EQ(finished.size(), 3u);

    const CRun rebuilt = folder.Run({"report", runFolder.string()}, {}, false);
    EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
    EXPECT_EQ(SchemaErrors(runFolder / "report.xml"), "");
    const CJUnit report = ReadJUnit(runFolder / "report.xml");
    ASSERT_EQ(report.cases.size(), finished.size() + 1) << ReadText(runFolder / "report.xml");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < finished.size(); ++i) {
        names.push_back(report.cases[i].name);
        EXPECT_EQ(report.cases[i].kind, "pass");
    }
    EXPECT_EQ(names, finished);
    // Index 0 is the init step, so the first pass of the loop stands at 1.
    EXPECT_EQ(names.at(1), "step [i=0]");
    // The step the run was cut short in is an error every reader counts, named and placed as the step.
    const std::string cutShort = "The run was cut short while this step was running (Tail, i=5)";
    // The cut step comes last, after the finished ones. The log has its start but no result, and
    // the start holds the group and the pass that the message names.
    const CCase& last = report.cases.back();
    EXPECT_EQ(last.name, "hangs [i=5]");
    EXPECT_THAT(last.classname, ::testing::EndsWith("/Tail"));
    EXPECT_EQ(last.kind, "error");
    EXPECT_EQ(last.message, cutShort);
    // The report counts the cut step as an error, while the counts of the summary keep to the
    // steps that have a result: 0 aborted and 1 run error.
    EXPECT_EQ(report.suite.at("errors"), "1");
    EXPECT_EQ(report.suite.at("failures"), "0");
    EXPECT_EQ(report.properties.at("interrupted"), "true");
    EXPECT_EQ(report.properties.at("outcome"), "Aborted");
    // The counts are what the run recorded; the step is the run's error.
    const std::string summary = ReadText(runFolder / "summary.txt");
    EXPECT_THAT(summary, HasSubstr("\nTests run: 3\nPassed: 3\n"));
    EXPECT_THAT(summary, HasSubstr("\nRun errors: 1\n  hangs: " + cutShort + "\n"));
    EXPECT_THAT(summary, HasSubstr("\nResult: Aborted\n"));
    EXPECT_THAT(Lines(rebuilt.out).back(),
                ::testing::StartsWith("ztsuite: Aborted: 3 tests run, 3 passed, 0 with warnings, 0 failed, 0 aborted, 1 run error in "));
    EXPECT_THAT(ReadText(runFolder / "report.html"), HasSubstr(cutShort));

    // Rebuilt from another folder, the --junit file is the rebuilt report too, not the stale one, and
    // the report does not name this machine's path.
    EXPECT_EQ(ReadText(junit), ReadText(runFolder / "report.xml"));
    EXPECT_THAT(ReadText(runFolder / "report.xml"), Not(HasSubstr("junit.xml")));
    EXPECT_THAT(ReadText(runFolder / "report.html"), Not(HasSubstr("junit.xml")));

    // A further report path that is a folder is refused before anything is rewritten.
    const std::string before = ReadText(runFolder / "report.xml");
    // The folder's root exists, so it is a real folder and not a path that could still be made a
    // file. Status 2 is also what a missing run log gives below.
    const CRun intoFolder = folder.Run({"report", runFolder.string(), "--junit", folder.Root().string()}, {}, false);
    EXPECT_TRUE(intoFolder.Exited(2)) << intoFolder.Describe();
    EXPECT_THAT(intoFolder.err, HasSubstr("--junit '" + folder.Root().string() + "' names a folder"));
    EXPECT_EQ(ReadText(runFolder / "report.xml"), before);

    // A folder without a run log is named, not reported as empty.
    const CRun missing = folder.Run({"report", (folder.Root() / "nothing").string()}, {}, false);
    EXPECT_TRUE(missing.Exited(2)) << missing.Describe();
    EXPECT_THAT(missing.err, HasSubstr("nothing"));

    // A run log written before steps recorded their start still rebuilds, without naming one.
    const fs::path older = folder.Root() / "older";
    fs::create_directories(older);
    // Written in binary so that the bytes stay as they are, since the records are read by length.
    // The new folder holds this one file, so the rebuild has nothing else to take a step from.
    std::ofstream(older / "run.log", std::ios::binary) << WithoutStepStarts(ReadText(runFolder / "run.log"));
    const CRun olderRebuilt = folder.Run({"report", older.string()}, {}, false);
    EXPECT_TRUE(olderRebuilt.Exited(0)) << olderRebuilt.Describe();
    const CJUnit olderReport = ReadJUnit(older / "report.xml");
    // Without the start records the hanging step is unknown: three cases and no error. The outcome
    // is still Aborted, so a run that was cut short does not pass for a finished one.
    EXPECT_EQ(olderReport.cases.size(), finished.size());
    EXPECT_EQ(olderReport.suite.at("errors"), "0");
    EXPECT_EQ(olderReport.properties.at("outcome"), "Aborted");
    EXPECT_THAT(ReadText(older / "summary.txt"), Not(HasSubstr("Run errors")));
}

TEST(MergeCommand, ShardsJoinIntoOneValidReportWithTheirInitAndExitEntriesApart) {
    CRunnerFolder folder;
    // Group A has 2 tests, B has 1 and C has 2, and one of them fails. Each partial run executes
    // the init and the exit step again, which is why merge has to keep those apart.
    const std::string body = kVariables + kInit + "  <Group name=\"A\">\n" + Fn("Pass", "a1") + Fn("Fail", "a2") +
                             "  </Group>\n  <Group name=\"B\">\n" + Fn("Pass", "b1") + "  </Group>\n" +
                             "  <Group name=\"C\">\n" + Fn("Warn", "c1") + Fn("Pass", "c2") + "  </Group>\n" + kExit;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(body));
    std::vector<std::string> reports;
    for (const char* shard : {"A", "B", "C"}) {
        const fs::path out = folder.Root() / (std::string("shard-") + shard + ".xml");
        // The status is not checked, as the run of group A has a failing step and exits with 1.
        folder.Run({"run", suite.string(), "--only", std::string(shard) + "/*", "--junit", out.string()});
        reports.push_back(out.string());
    }
    const fs::path merged = folder.Root() / "merged.xml";
    std::vector<std::string> args = {"merge", merged.string()};
    args.insert(args.end(), reports.begin(), reports.end());
    const CRun run = folder.Run(args, {}, false);
    // merge answers for the joining alone: it exits with 0 although the joined report holds a
    // failure.
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(SchemaErrors(merged), "");

    const CJUnit report = ReadJUnit(merged);
    // The merged time is the sum of the inputs' times and not the longest of them; the tolerance
    // allows for the rounding of the written decimals.
    double seconds = 0;
    for (const std::string& shard : reports)
        seconds += std::stod(ReadJUnit(shard).suite.at("time"));
    EXPECT_NEAR(std::stod(report.suite.at("time")), seconds, 1e-5);
    // Three runs with init and exit give 6, and the groups add 2, 1 and 2, so 11 in all.
    EXPECT_EQ(report.suite.at("tests"), std::to_string(3 * 2 + 2 + 1 + 2));
    EXPECT_EQ(report.suite.at("failures"), "1");
    const auto pairs = report.Pairs();
    // A set drops equal pairs, so it is as large as the list just when none occurs twice.
    EXPECT_EQ(std::set(pairs.begin(), pairs.end()).size(), pairs.size()) << "every pair is unique";
    // Runs that are no shards keep their place among the inputs, from 1.
    for (int shard = 1; shard <= 3; ++shard) {
        const std::string tag = " [shard " + std::to_string(shard) + "]";
        // Counts the exact pair, so both a missing tag and an entry taken in twice fail here.
        EXPECT_EQ(std::count(pairs.begin(), pairs.end(), std::pair<std::string, std::string>("Runner suite/InitGroup" + tag, "Init check")), 1);
        EXPECT_EQ(std::count(pairs.begin(), pairs.end(), std::pair<std::string, std::string>("Runner suite/ExitGroup" + tag, "Exit check")), 1);
    }
    EXPECT_EQ(report.properties.at("shards"), "3");

    // A file that is no report is named.
    const fs::path bogus = folder.Write("bogus.xml", "<html/>");
    // The good report comes first, so the message must pick out the one that is wrong.
    const CRun bad = folder.Run({"merge", merged.string(), reports[0], bogus.string()}, {}, false);
    EXPECT_TRUE(bad.Exited(2)) << bad.Describe();
    EXPECT_THAT(bad.err, HasSubstr("bogus.xml: not a JUnit report"));
}

// merge refuses, naming the files, what would count a test twice; a shard is labelled by its index;
// a report written before runs had an identity is merged as before, with a warning.
TEST(MergeCommand, RefusesWhatWouldCountATestTwice) {
    CRunnerFolder folder;
    // No step fails in this suite, so each run below can be held to status 0.
    const std::string body = kVariables + kInit + "  <Group name=\"A\">\n" + Fn("Pass", "a1") + "  </Group>\n" +
                             "  <Group name=\"B\">\n" + Fn("Pass", "b1") + "  </Group>\n" + kExit;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(body));
    const fs::path results = folder.Root() / "results";
    // Runs the suite with the extra options and gives back the path of its report. The inputs must
    // come from separate runs, so the two for shard 0 of 2 differ in their run while their shard
    // is the same.
    auto run = [&](const std::string& file, std::vector<std::string> extra) {
        const fs::path out = results / file;
        std::vector<std::string> args = {"run", suite.string(), "--junit", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_TRUE(folder.Run(args).Exited(0));
        return out.string();
    };
    const std::string shard0 = run("s0.xml", {"--shard", "0/2"});
    const std::string shard1 = run("s1.xml", {"--shard", "1/2"});
    const std::string shard0Again = run("s0-again.xml", {"--shard", "0/2"});
    const std::string shard0Of3 = run("s0-of-3.xml", {"--shard", "0/3"});
    const std::string full = run("full.xml", {});
    // The shard is written into the report itself, and that is where merge finds it, as the file
    // names say nothing it could rely on.
    EXPECT_THAT(ReadText(shard1), HasSubstr("<property name=\"shard\" value=\"1/2\"/>"));

    const std::string merged = (results / "merged.xml").string();
    // The shards are given in reverse, so a label taken from the place among the inputs would give
    // shard 0 the wrong number, or count from 1.
    const CRun good = folder.Run({"merge", merged, shard1, shard0}, {}, false);
    ASSERT_TRUE(good.Exited(0)) << good.Describe();
    EXPECT_EQ(SchemaErrors(merged), "");
    const auto pairs = ReadJUnit(merged).Pairs();
    for (const char* tag : {" [shard 0]", " [shard 1]"})
        EXPECT_EQ(std::count(pairs.begin(), pairs.end(),
                             std::pair<std::string, std::string>(std::string("Runner suite/InitGroup") + tag, "Init check")),
                  1)
            << tag << ": labelled by the shard's index, whatever the order of the inputs";
    // Kept to show that a refused merge leaves the earlier result as it was, down to the byte.
    const std::string before = ReadText(merged);

    // Each row is a different way to count a test twice or to mix parts of different splits. In
    // the first the earlier result is an input too; the second gives one file twice, so the run is
    // the same, and the third gives two runs of one shard.
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        std::string says;
    } refused[] = {
        {"its own output among the inputs", {shard0, shard1, merged}, merged + " is the output " + merged + " itself"},
        {"one report twice", {shard0, shard1, shard0}, shard0 + " and " + shard0 + " hold the same run ("},
        {"one shard twice", {shard0, shard1, shard0Again}, shard0 + " and " + shard0Again + " are both shard 0 of 2"},
        {"shards of different counts", {shard0Of3, shard1},
         shard0Of3 + " is shard 0 of 3 and " + shard1 + " shard 1 of 2: shards of different counts"},
        {"a full run beside shards", {shard0, full},
         full + " is a full run and " + shard0 + " shard 0 of 2: a full run is not merged with shards"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"merge", merged};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const CRun r = folder.Run(args, {}, false);
        EXPECT_TRUE(r.Exited(2)) << r.Describe();
        EXPECT_THAT(r.err, HasSubstr(c.says)) << r.Describe();
        // Checked in each row, so a refusal has to come before the output is opened for writing.
        EXPECT_EQ(ReadText(merged), before) << "nothing written";
    }

    // A report from before runs had an identity: merged as before, with a warning that names it.
    std::string old = ReadText(shard0);
    // Takes out the whole runId line, from its indentation up to and including the line feed: the
    // length is the end of the line minus its start plus one. The shard property stays. Should the
    // line be missing, erase throws and the test fails.
    old.erase(old.find("      <property name=\"runId\""), old.find("\n", old.find("<property name=\"runId\"")) -
                                                                   old.find("      <property name=\"runId\"") + 1);
    const fs::path legacy = folder.Write("legacy.xml", old);
    // Both inputs are shard 0 of 2, which was refused above for two reports with an identity;
    // without a runId on one of them merge goes on and warns instead.
    const CRun warned = folder.Run({"merge", merged, legacy.string(), shard0Again}, {}, false);
    EXPECT_TRUE(warned.Exited(0)) << warned.Describe();
    EXPECT_THAT(warned.err, HasSubstr("warning: " + legacy.string() + " has no run identity"));
}

} // namespace
