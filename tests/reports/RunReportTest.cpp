// The reports read back from a run log: the exact bytes of report.xml, summary.txt and the data part of
// report.html for a fixed run log, so that a faster writer cannot change a byte of what readers see.
#include "reports/RunReport.h"
#include "reports/UniqueNames.h"

#include "../services/TestSupport.h"
#include "services/SecondsText.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "platform/File.h"
#include "ztsuite/TestStatus.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

const std::int64_t kStart = 1767225600000000; // 2026-01-01T00:00:00Z

struct CRecord {
    std::uint64_t id = 0;
    std::string name = {};
    std::string path = {};
    std::string pass = {};
    std::uint32_t status = TS_PASSED;
    std::string messages = {};
    std::string error = {};
    std::uint32_t aborts = 0, failures = 0, warnings = 0;
    bool actual = true;
    std::string skip = {};
    std::string seconds = "0.000120";
    std::uint64_t from = 0, to = 0;
};

std::string RecordText(const CRecord& r) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", r.status);
    const std::int64_t start = kStart + static_cast<std::int64_t>(r.id) * 1000;
    return "ZTLOG2 id=" + std::to_string(r.id) + " actual=" + (r.actual ? "1" : "0") + " status=" + status +
           " aborts=" + std::to_string(r.aborts) + " failures=" + std::to_string(r.failures) +
           " warnings=" + std::to_string(r.warnings) + " seconds=" + r.seconds + " start=" + std::to_string(start) +
           " out=" + std::to_string(r.from) + "-" + std::to_string(r.to) + " name=" + std::to_string(r.name.size()) +
           " error=" + std::to_string(r.error.size()) + " messages=" + std::to_string(r.messages.size()) +
           " path=" + std::to_string(r.path.size()) + " pass=" + std::to_string(r.pass.size()) +
           " skip=" + std::to_string(r.skip.size()) + "\n" + r.name + r.error + r.messages + r.path + r.pass +
           r.skip + "\n";
}

std::string Property(const std::string& name, const std::string& value) {
    return "ZTPROP1 name=" + std::to_string(name.size()) + " value=" + std::to_string(value.size()) + "\n" + name +
           value + "\n";
}

// Every kind of case, engine entries, a superseded record, skips, quoted bytes, and names that repeat
// in every way a suite makes them repeat: sibling labels, loops that run again, iterators set back,
// passes counting down, a label that spells a pass or a number suffix.
std::string GoldenRunLog() {
    std::vector<CRecord> records;
    std::uint64_t id = 0;
    auto add = [&](CRecord r) {
        r.id = ++id;
        records.push_back(std::move(r));
    };
    add({.name = "Init check", .path = "InitGroup"});
    add({.name = "Init entry", .path = "InitGroup", .status = TS_FAILED, .messages = "FAILURE: init <bad>\n",
         .error = "init <bad>", .failures = 1, .actual = false});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            for (const char* label : {"Step 0", "Step 1"})
                add({.name = label, .path = "Outer/Plain/Inner",
                     .pass = "i=" + std::to_string(i) + ", j=" + std::to_string(j)});
    // The same loop once more with the same passes, and an iterator set back by a step.
    for (int j = 0; j < 4; ++j)
        add({.name = "Step 0", .path = "Outer/Plain/Inner", .pass = "i=0, j=" + std::to_string(j)});
    for (int v : {0, 1, 2, 1, 2, 3, -1, -2, -1})
        add({.name = "set back", .path = "Loop", .pass = "k=" + std::to_string(v)});
    for (int v = 10; v >= 4; v -= 3)
        add({.name = "down", .path = "Loop", .pass = "k=" + std::to_string(v)});
    for (int n = 1; n <= 3; ++n)
        add({.name = "try", .path = "Retry", .pass = "pass " + std::to_string(n)});
    add({.name = "try", .path = "Retry", .pass = "pass 2"});
    add({.name = "same", .path = "Outcomes"});
    add({.name = "same", .path = "Outcomes"});
    add({.name = "same #2", .path = "Outcomes"});
    add({.name = "same", .path = "Outcomes"});
    add({.name = "x [i=1]", .path = "Outcomes"});
    add({.name = "x", .path = "Outcomes", .pass = "i=1"});
    add({.name = "x", .path = "Outcomes", .pass = "i=01"});
    add({.name = "x", .path = "Outcomes", .pass = "i=-0"});
    add({.name = "x", .path = "Outcomes", .pass = "i=1"});
    add({.name = "warns", .path = "Outcomes", .status = TS_PASSED | TS_WARNING,
         .messages = "WARNING: a \"warning\"\r\n", .warnings = 1});
    add({.name = "warns silently", .path = "Outcomes", .status = TS_WARNING});
    add({.name = "fails <&>\x01\xff", .path = "Outcomes", .status = TS_FAILED,
         .messages = "FAILURE: text\twith\r\nbreaks\n", .error = "text\twith", .failures = 1, .seconds = "1.500000",
         .from = 10, .to = 40});
    add({.name = "fails quietly", .path = "Outcomes", .status = TS_FAILED});
    add({.name = "aborts", .path = "Outcomes", .status = TS_ABORTED, .aborts = 1, .seconds = "12.345678"});
    add({.name = "no result", .path = "Outcomes", .status = 0});
    add({.name = "skipped", .path = "Outcomes", .status = 0, .skip = "Not run: its condition is false"});
    add({.name = "Mesure \xC3\xA0 25 \xC2\xB0" "C", .path = "Outcomes/Nested group", .pass = "ch=3"});
    // Durations as a hand-written run log may give them: a tie at the sixth decimal, negative zero.
    for (const char* seconds : {"0.0078125", "0.0000005", "0.0000015", "-0.000000", "123456.7890125", "7"})
        add({.name = std::string("takes ") + seconds, .path = "Times", .seconds = seconds});
    // A reopened log: its second record supersedes the first.
    add({.name = "reopened", .path = "Outcomes"});
    CRecord again = records.back();
    again.status = TS_PASSED | TS_ABORTED;
    again.aborts = 1;
    again.error = "TEST SUITE ABORTED BY USER.";
    again.messages = "ABORT: TEST SUITE ABORTED BY USER.\n";
    records.push_back(again);
    add({.name = "Exit check", .path = "ExitGroup"});

    std::string text = "ZTRUN1 pid=1 start=" + std::to_string(kStart) + "\n";
    text += Property("hostname", "golden-host");
    text += Property("suiteFile", "/somewhere/golden suite.xml");
    text += Property("revision", "7");
    text += Property("revisionDate", "2026-01-01");
    text += Property("product", "alpha & <beta>");
    text += "ZTLIB1 bytes=12\nlibgolden.so\n";
    for (const CRecord& r : records)
        text += RecordText(r);
    text += "ZTEND1 stage=2 aborted=0 cancel=0 end=" + std::to_string(kStart + 5123456) + " part=4\n_rc1\n";
    return text;
}

// The page's own parts (style, script) are left out: what is pinned is what the run says.
std::string HtmlData(const std::string& page) {
    const auto from = page.find("<h1>");
    const auto to = page.find("</script>", page.find("id=\"zt-data\""));
    if (from == std::string::npos || to == std::string::npos)
        return page;
    return page.substr(from, to - from);
}

TEST(RunReportGolden, ReportsOfAFixedRunLogKeepEveryByte) {
    CTempFolder temp;
    const std::string dir = temp.Path().string();
    const std::string runLog = dir + "/run.log";
    platform::WriteFileReplacing(runLog, GoldenRunLog());
    platform::WriteFileReplacing(dir + "/output.txt",
                                 std::string("before\nthe pane of the failing step\nafter\n"));
    CRunReportPaths paths;
    paths.xml = dir + "/report.xml";
    paths.html = dir + "/report.html";
    paths.summary = dir + "/summary.txt";
    paths.output = dir + "/output.txt";
    EXPECT_EQ(WriteRunReports(runLog, 0, paths), EOutcome::eFailed);

    const std::string golden = std::string(ZTSUITE_TEST_DATA_DIR) + "/golden/";
    const struct {
        std::string written, golden;
    } files[] = {
        {ReadText(paths.xml), ReadText(golden + "report.xml")},
        {ReadText(paths.summary), ReadText(golden + "summary.txt")},
        {HtmlData(ReadText(paths.html)), ReadText(golden + "report-data.html")},
    };
    // ZTSUITE_WRITE_GOLDEN=1 writes the files anew, when a format changes on purpose.
    if (std::getenv("ZTSUITE_WRITE_GOLDEN") != nullptr) {
        platform::WriteFileReplacing(golden + "report.xml", files[0].written);
        platform::WriteFileReplacing(golden + "summary.txt", files[1].written);
        platform::WriteFileReplacing(golden + "report-data.html", files[2].written);
        GTEST_SKIP() << "golden files written";
    }
    for (const auto& file : files) {
        EXPECT_FALSE(file.golden.empty());
        EXPECT_EQ(file.written, file.golden);
    }
}

// report.html of a run folder holding `log` as its run log and `transcript` as its output.txt.
std::string PageOf(const std::string& dir, const std::string& log, const std::string& transcript,
                   CRunReportPaths& paths) {
    platform::WriteFileReplacing(dir + "/run.log", log);
    platform::WriteFileReplacing(dir + "/output.txt", transcript);
    paths.html = dir + "/report.html";
    paths.output = dir + "/output.txt";
    WriteRunReports(dir + "/run.log", 0, paths);
    return ReadText(paths.html);
}

// Each row of the page gets its own output: the transcript from its place to the next row's, at most
// 16 KB of it cut at a character and saying how much is left; nothing for a skipped step; the last row
// to the transcript's end.
TEST(RunReportPage, EachRowHasItsOwnOutputUpToTheNextRows) {
    CTempFolder temp;
    const std::string dir = temp.Path().string();
    const std::string first = "x" + [] {
        std::string e;
        for (int i = 0; i < 10000; ++i)
            e += "\xC3\xA9";
        return e;
    }(); // 20,001 bytes; the 16,384th is the first of a two-byte character
    const std::string text = first + "B's output" + "D's output";
    const std::uint64_t b = first.size(), d = b + 10;
    std::string log = "ZTRUN1 pid=1 start=" + std::to_string(kStart) + "\n";
    log += RecordText({.id = 1, .name = "A", .path = "G", .from = 0, .to = b});
    log += RecordText({.id = 2, .name = "B", .path = "G", .from = b, .to = d});
    log += RecordText({.id = 3,
                       .name = "C",
                       .path = "G",
                       .status = 0,
                       .skip = "Not run: its condition is false",
                       .from = d,
                       .to = d});
    log += RecordText({.id = 4, .name = "D", .path = "G", .from = d, .to = d});
    log += "ZTEND1 stage=2 aborted=0 cancel=0 end=" + std::to_string(kStart + 5000) + " part=0\n\n";
    CRunReportPaths paths;
    const std::string page = PageOf(dir, log, text, paths);
    const std::string shown = first.substr(0, 16383); // the cut character left out whole
    EXPECT_NE(page.find("\"out\":[\"" + shown + "\\n... " + std::to_string(first.size() - shown.size()) +
                        " more bytes in output.txt\",\"B's output\",\"\",\"D's output\"]}"),
              std::string::npos)
        << page.substr(page.find("\"out\":"), 200);

    // Without a transcript the rows have no output, and the page is still written.
    paths.output = dir + "/missing.txt";
    WriteRunReports(dir + "/run.log", 0, paths);
    EXPECT_NE(ReadText(paths.html).find("\"out\":[\"\",\"\",\"\",\"\"]}"), std::string::npos);
}

// Rows of many windows of the transcript, read in run order: every row gets exactly its own bytes,
// those of a row that crosses from one window into the next included, and a long row still its cut.
TEST(RunReportPage, RowsAcrossTheTranscriptsWindowsGetTheirOwnOutput) {
    CTempFolder temp;
    const std::string dir = temp.Path().string();
    std::string text, log = "ZTRUN1 pid=1 start=" + std::to_string(kStart) + "\n";
    std::string expected = "\"out\":[";
    for (std::uint64_t id = 1; id <= 4000; ++id) {
        // Lengths from 0 to 400 bytes, and every 1,000th row (from the 500th) 70,000: the rows cross window ends at
        // every offset a window can end on.
        const std::size_t length = id % 1000 == 500 ? 70000 : (id * 7919) % 401;
        std::string own = "r" + std::to_string(id) + ":";
        own += std::string(length > own.size() ? length - own.size() : 0, static_cast<char>('a' + id % 26));
        const std::uint64_t from = text.size();
        text += own;
        log += RecordText({.id = id, .name = "S" + std::to_string(id), .path = "G", .from = from, .to = text.size()});
        expected += (id == 1 ? "\"" : ",\"") +
                    (own.size() > 16384 ? own.substr(0, 16384) + "\\n... " + std::to_string(own.size() - 16384) +
                                              " more bytes in output.txt"
                                        : own) +
                    "\"";
    }
    expected += "]}";
    log += "ZTEND1 stage=2 aborted=0 cancel=0 end=" + std::to_string(kStart + 5000000) + " part=0\n\n";
    CRunReportPaths paths;
    const std::string page = PageOf(dir, log, text, paths);
    const std::size_t at = page.find("\"out\":[");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page.substr(at, expected.size()), expected);
}

// Run folders written before steps had records of their own (a run with loops, failures, aborts, a
// crash, a missing function and a skip; the same in process, where the crash ended the process; a
// validation run; a cancelled run) rebuild from their run logs alone to the very reports the code of
// that time wrote from them (report.html as the page is since: its format changed on purpose later).
TEST(RunReportBefore, OlderRunFoldersRebuildToTheSameReports) {
    const std::string data = std::string(ZTSUITE_TEST_DATA_DIR) + "/before-step-records/";
    for (const char* run : {"mixed", "mixed-in-process", "mixed-validation", "long-cancel"}) {
        SCOPED_TRACE(run);
        CTempFolder temp;
        const std::string dir = temp.Path().string();
        for (const char* file : {"run.log", "output.txt"})
            platform::WriteFileReplacing(dir + "/" + file, ReadText(data + run + "/" + file));
        CRunReportPaths paths;
        paths.xml = dir + "/report.xml";
        paths.html = dir + "/report.html";
        paths.summary = dir + "/summary.txt";
        paths.output = dir + "/output.txt";
        WriteRunReports(dir + "/run.log", 0, paths);
        for (const char* file : {"report.xml", "report.html", "summary.txt"}) {
            // A format changed on purpose (the page's, lately) is written anew as the golden files are.
            if (std::getenv("ZTSUITE_WRITE_GOLDEN") != nullptr)
                platform::WriteFileReplacing(data + run + "/" + file, ReadText(dir + "/" + file));
            const std::string before = ReadText(data + run + "/" + file);
            EXPECT_FALSE(before.empty()) << file;
            EXPECT_EQ(ReadText(dir + "/" + file), before) << file;
        }
    }
}

// The runId property of a report, empty when it has none.
std::string ReportRunId(const std::string& xml) {
    const std::string key = "<property name=\"runId\" value=\"";
    const auto at = xml.find(key);
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size();
    return xml.substr(from, xml.find('"', from) - from);
}

// Each run has an identity of its own, made as its suite log is: in its run marker, in its report, and
// in the report rebuilt from the run log. Two runs into one folder (one run log) stay apart, and the
// rebuilt report is the last run's.
TEST(RunIdentity, EachRunHasItsOwnAndTheRunLogKeepsIt) {
    CTempFolder temp;
    const std::string dir = temp.Path().string();
    std::string ids[2];
    for (std::string& id : ids) {
        CTestSuiteLog suite(dir);
        suite.SetSuiteName("identity.xml");
        suite.m_RunStage = 2;
        CTestLog* log = suite.AddTestLog("step");
        log->RecordStatus(TS_PASSED);
        log->Close();
        ASSERT_TRUE(suite.CreateReportFile());
        id = suite.RunId();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(ReportRunId(ReadText(dir + "/report.xml")), id);
    }
    EXPECT_NE(ids[0], ids[1]);
    const std::string runLog = ReadText(dir + "/run.log");
    for (const std::string& id : ids)
        EXPECT_NE(runLog.find(" run=" + id + "\n"), std::string::npos) << id;

    CRunReportPaths paths;
    paths.xml = dir + "/rebuilt.xml";
    WriteRunReports(dir + "/run.log", 0, paths);
    EXPECT_EQ(ReportRunId(ReadText(paths.xml)), ids[1]);
    EXPECT_EQ(ReadText(paths.xml), ReadText(dir + "/report.xml"));
}

// A run log written before runs had an identity, or one whose marker's identity is damaged, gives a
// report without one rather than one with text from the marker.
TEST(RunIdentity, AMarkerWithoutAWellFormedOneGivesNone) {
    CTempFolder temp;
    const std::string dir = temp.Path().string();
    for (const char* marker : {"ZTRUN1 pid=1 start=5\n", "ZTRUN1 pid=1 start=5 run=0123abcd\"/><x\n",
                               "ZTRUN1 pid=1 start=5 run=\n"}) {
        platform::WriteFileReplacing(dir + "/run.log",
                                     std::string(marker) + "ZTEND1 stage=2 aborted=0 cancel=0 end=6 part=0\n\n");
        CRunReportPaths paths;
        paths.xml = dir + "/report.xml";
        WriteRunReports(dir + "/run.log", 0, paths);
        const std::string xml = ReadText(paths.xml);
        EXPECT_EQ(xml.find("runId"), std::string::npos) << marker;
    }
}

} // namespace

namespace {

// What the names must be: every pair remembered, as a plain set does.
class CReferenceNames {
public:
    std::string Take(const std::string& classname, const std::string& name) {
        if (m_Seen.insert({classname, name}).second)
            return name;
        for (unsigned n = 2;; ++n) {
            const std::string numbered = name + " #" + std::to_string(n);
            if (m_Seen.insert({classname, numbered}).second)
                return numbered;
        }
    }

private:
    std::set<std::pair<std::string, std::string>> m_Seen;
};

struct CStep {
    std::string classname, name;
};

// Steps of loops in the ways suites run them: counted loops nested (up and down, any interval), a loop
// run again, iterators set back, counts that differ from pass to pass, labels that spell passes.
std::vector<CStep> LoopSteps(std::mt19937& random) {
    std::vector<CStep> steps;
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const char* classnames[] = {"S/Outer/Inner", "S/Other"};
    const char* labels[] = {"Step 1", "Step 2", "x [i=1]", "x", "Step 1 #2"};
    for (int block = 0; block < 12; ++block) {
        const std::string classname = classnames[pick(0, 1)];
        const int outerFrom = pick(-3, 3), outerStep = pick(0, 1) ? pick(1, 3) : -pick(1, 3);
        const int innerFrom = pick(-2, 2), innerStep = pick(0, 1) ? 1 : -2;
        const int outerCount = pick(1, 4);
        const bool ragged = pick(0, 3) == 0, setBack = pick(0, 3) == 0, plain = pick(0, 5) == 0;
        for (int a = 0; a < outerCount; ++a) {
            const int innerCount = ragged ? pick(1, 4) : 3;
            for (int b = 0; b < innerCount; ++b) {
                int inner = innerFrom + b * innerStep;
                if (setBack && b == 2)
                    inner = innerFrom; // the step wrote the iterator
                for (const char* label : labels) {
                    if (pick(0, 4) == 0)
                        continue; // a condition kept it from running
                    std::string name = label;
                    if (!plain)
                        name += " [i=" + std::to_string(outerFrom + a * outerStep) + ", j=" + std::to_string(inner) + "]";
                    steps.push_back({classname, name});
                }
            }
        }
        if (pick(0, 2) == 0)
            steps.push_back({classname, "Step 1 [pass " + std::to_string(pick(1, 3)) + "]"});
    }
    return steps;
}

TEST(UniqueNames, EqualThoseOfASetOfEveryPairTaken) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        CReferenceNames reference;
        CUniqueNames names;
        for (const CStep& step : LoopSteps(random)) {
            std::string name = step.name;
            names.Take(step.classname, name);
            ASSERT_EQ(name, reference.Take(step.classname, step.name)) << "seed " << seed;
        }
    }
}

// The same label many times over, with labels that spell a suffix in between: each repeat still gets
// the first suffix not taken, also where a label took one before the repeats reached it.
TEST(UniqueNames, RepeatsResumeAtTheFirstSuffixNotTaken) {
    CReferenceNames reference;
    CUniqueNames names;
    const std::vector<std::string> labels = {"X", "X", "X #3", "X", "X", "X #2", "X #5", "X", "X", "X #2",
                                             "X #2", "X", "Y", "X #9", "X", "X", "X", "X"};
    for (int round = 0; round < 50; ++round) {
        for (const std::string& label : labels) {
            std::string name = label;
            names.Take("Group", name);
            ASSERT_EQ(name, reference.Take("Group", label)) << "round " << round << ", label " << label;
        }
    }
}

TEST(UniqueNames, ACountedLoopCostsTheSameAfterAMillionPasses) {
    CUniqueNames names;
    std::size_t afterFirstPasses = 0;
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 1000; ++j) {
            for (int label = 0; label < 10; ++label) {
                std::string name = "Step " + std::to_string(label) + " [i=" + std::to_string(i) + ", j=" +
                                   std::to_string(j) + "]";
                names.Take("Loop/Outer/Plain/Inner", name);
                ASSERT_EQ(name.find('#'), std::string::npos);
            }
        }
        if (i == 1)
            afterFirstPasses = names.Remembered();
    }
    EXPECT_EQ(names.Remembered(), afterFirstPasses);
    EXPECT_LE(names.Remembered(), 10u);
    // A name taken long ago is still known.
    std::string again = "Step 3 [i=0, j=17]";
    names.Take("Loop/Outer/Plain/Inner", again);
    EXPECT_EQ(again, "Step 3 [i=0, j=17] #2");
}

} // namespace

namespace {

std::string ToChars6(double seconds) {
    char text[400];
    return std::string(text, std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6).ptr);
}

// The durations are written without the general formatter where no tie can decide the last digit; the
// text must be the general formatter's whatever the value.
TEST(Seconds6, WritesWhatToCharsWritesAndReadsBackAsItsText) {
    std::vector<double> values = {0.0, -0.0, 1e-300, 0.0000005, 0.0000015, 0.0078125, 0.4999995, 0.9999995,
                                  1.0, 59.9999999, 123456.7890125, 549755.813887, 549755.813888, 1e9, 1e300,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), -3.25};
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::pow(10.0, std::uniform_int_distribution<int>(-7, 6)(random));
        values.push_back(std::uniform_real_distribution<double>(0, scale)(random));
        // Exact ties at the sixth decimal: a millionth times an odd number of halves, which only the odd
        // multiples of 2^-7 are among doubles.
        values.push_back(std::ldexp(2.0 * std::uniform_int_distribution<int>(0, 1 << 20)(random) + 1, -7));
    }
    for (double seconds : values) {
        std::string text;
        AppendSeconds6(text, seconds);
        ASSERT_EQ(text, ToChars6(seconds)) << std::hexfloat << seconds;
        if (!std::isfinite(seconds))
            continue;
        double read = 0;
        std::from_chars(text.data(), text.data() + text.size(), read, std::chars_format::fixed);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(Seconds6Value(seconds)), std::bit_cast<std::uint64_t>(read))
            << std::hexfloat << seconds;
    }
}

} // namespace
