// Measurements through the ztsuite program, from a test library compiled as C and one compiled as C++,
// with the calls in the worker process and in the engine's own: the verdict of each comparison at and
// around its bounds, limits from the run's INI files, the calls the interface refuses, and what the
// run log keeps of them.
#include "RunnerTestSupport.h"

#include "services/Measurement.h"
#include "services/TestSuiteLog.h"
#include "ztsuite/Measurements.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <map>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// One way to run the tests: a test library and where its calls are made. RunMeasuring uses the
// bare file name three times, in the suite's text, as the link's name and to find the built
// library, so it holds no folder.
struct CFlavour {
    const char* library;
    // RunMeasuring looks at its first character, so it must be "" and never null when there is
    // nothing to add.
    const char* mode; // an extra argument of run, or ""
};
// Tests pick entries by index, so the order counts: 0 is the C library in the worker, 1 the same
// library in the engine's process, 3 the C++ library in the engine's process. The crash test in
// particular needs an entry that runs in the worker.
constexpr CFlavour kFlavours[] = {
    {"libzt_runner_measuring_c.so", ""},
    {"libzt_runner_measuring_c.so", "--in-process"},
    {"libzt_runner_measuring_cpp.so", ""},
    {"libzt_runner_measuring_cpp.so", "--in-process"},
};

// Seventeen significant digits bring every finite double back unchanged when the text is read.
// With fewer, a neighbour such as nextafter(3.25, HUGE_VAL) would be written as 3.25 and the cases
// just outside a bound would test the bound itself. The longest such text is far below 64
// characters.
std::string Exact(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// A step that makes the calls of lines first .. first + count - 1.
std::string Step(const std::string& label, int first, int count = 1) {
    // Lines count from 0, so Step("free", 0, 5) makes the first five calls of the file and a count
    // of 0 makes none. The label is also the key under which tests look the step up in
    // CMeasuredRun::steps, so it must differ from the suite's other labels. It enters the XML
    // unescaped and can hold no quote, '<' or '&'.
    return "<Function name=\"MeasureLines\" type=\"PassFailTest\" label=\"" + label +
           "\"><Parameter name=\"first\" type=\"LONG\" passed=\"byVal\" value=\"" + std::to_string(first) +
           "\"/><Parameter name=\"count\" type=\"LONG\" passed=\"byVal\" value=\"" + std::to_string(count) +
           "\"/></Function>\n";
}

// What one run leaves behind, seen from three sides: the program's exit and output, what the
// library got back from each call, and what the run log recorded. Tests set the last two against
// each other.
struct CMeasuredRun {
    CRun run;
    std::vector<std::string> results;          // the library's, one per call
    std::vector<std::string> loads;            // the library's, one per load of it (engine, worker)
    std::map<std::string, CStepRecord> steps; // by label, the latest record of each
};

// Runs `groups` (the suite's body after its init group) over the flavour's library with `calls` as
// the file of calls.
CMeasuredRun RunMeasuring(CRunnerFolder& folder, const CFlavour& flavour, const std::string& groups,
                          const std::vector<std::string>& calls, std::vector<std::string> args = {},
                          CSpawnOptions options = {}, const std::string& variables = "<Variables/>") {
    // The suite file, the calls and the results have fixed names in the folder, so a second run in
    // the same folder replaces them; only the run folders pile up.
    const fs::path suite =
        folder.Write("suite.xml", Suite("  " + variables + "<InitGroup/>\n" + groups, "", flavour.library));
    const fs::path link = folder.Root() / flavour.library;
    // The suite names the library without a path, so a link to the built one is put beside it. On
    // a second run in the same folder the link is already there, and create_symlink would throw.
    if (!fs::exists(link))
        fs::create_symlink(fs::path(ZTSUITE_TEST_LIB_DIR) / flavour.library, link);
    // One call to a line, in order: the index of a call in `calls` is the line number that Step
    // takes as `first`.
    std::string text;
    for (const std::string& c : calls)
        text += c + "\n";
    const fs::path callsFile = folder.Write("calls.txt", text);
    const fs::path results = folder.Root() / "results.txt";
    // Without this, a second run in the same folder that wrote no results would be judged by those
    // of the first.
    fs::remove(results);
    // The two paths reach the library through the environment, so the steps' parameters need to
    // carry line numbers only.
    options.env.push_back({"ZT_MEASURE_CALLS", callsFile.string()});
    options.env.push_back({"ZT_MEASURE_RESULTS", results.string()});
    // The command and the suite go in front of the caller's arguments and the mode goes last, for
    // example: run suite.xml --lock FILE --retries 2 --in-process.
    args.insert(args.begin(), {"run", suite.string(), "--lock", folder.LockFile().string()});
    // An empty mode is left out altogether, as an empty string would still count as an argument of
    // the program.
    if (*flavour.mode)
        args.push_back(flavour.mode);
    CMeasuredRun measured;
    measured.run = folder.Run(args, options);
    // The library writes both kinds of line into one file. With the "load " lines sorted out,
    // results[i] belongs to the i-th call made, however often the library was loaded.
    for (const std::string& line : Lines(ReadText(results)))
        (line.rfind("load ", 0) == 0 ? measured.loads : measured.results).push_back(line);
    // This reads the log of every run folder, not just the newest, and a later record replaces an
    // earlier one with the same label. A test that looks at `steps` therefore gives each run a
    // folder of its own; the merge test, which runs twice in one, ignores the returned value.
    for (const fs::path& run : folder.RunFolders())
        CTestSuiteLog::ReadRunLog((run / "run.log").string(), 0,
                                  [&](const CStepRecord& r) { measured.steps[r.name] = r; });
    return measured;
}

// The measurements a step's record holds, in the order of its facts. Facts of other names are
// never given to the decoder, and a measurement that does not decode is left out without a word,
// so tests check the size before they index the result.
std::vector<CMeasurement> Measurements(const CStepRecord& record) {
    std::vector<CMeasurement> all;
    for (const auto& [name, value] : record.facts) {
        CMeasurement m;
        if (name == kMeasurementFact && DecodeMeasurement(value, m))
            all.push_back(m);
    }
    return all;
}

// One call, written as a line of the calls file, and whether its comparison should pass. N is
// followed by name, value, unit, comparison and two limits; B by name, value and expected value; T
// by name, value, expected text and a flag that is 1 when the text is a pattern such as ser*.
struct CCase {
    std::string call;
    bool passes;
};

// Each comparison at, just inside and just outside each of its bounds; the infinities and NaN.
std::vector<CCase> ComparisonCases() {
    // 3.25 is exact in binary and 3.35 is not. That does no harm here: the value and the limit
    // start from the same double and go through Exact alike, so "at the bound" means equal to the
    // last bit.
    const double lo = 3.25, hi = 3.35, inf = HUGE_VAL;
    // The next double in each direction, the smallest step there is: about 4.4e-16 at 3.25. A
    // comparison that rounded or allowed some slack would give the wrong verdict for these.
    const auto below = [](double v) { return std::nextafter(v, -HUGE_VAL); };
    const auto above = [](double v) { return std::nextafter(v, HUGE_VAL); };
    // For ZT_CMP_NEAR the last two numbers are nominal value and tolerance; for the other
    // comparisons they are the low and the high limit.
    const auto number = [&](double v, int cmp, double a, double b) {
        return "N v " + Exact(v) + " V " + std::to_string(cmp) + " " + Exact(a) + " " + Exact(b);
    };
    // A one-sided comparison gets 0 for the limit it does not use, and the cases would show it if
    // that 0 counted: 3.25 passes AT_LEAST although it is above 0, and minus infinity passes
    // AT_MOST although it is below. NaN has to fail every comparison; since each ordering test on
    // NaN is false, code that only asked "below low or above high?" would let it through.
    std::vector<CCase> cases = {
        {number(lo, ZT_CMP_BETWEEN, lo, hi), true},
        {number(above(lo), ZT_CMP_BETWEEN, lo, hi), true},
        {number(below(lo), ZT_CMP_BETWEEN, lo, hi), false},
        {number(hi, ZT_CMP_BETWEEN, lo, hi), true},
        {number(below(hi), ZT_CMP_BETWEEN, lo, hi), true},
        {number(above(hi), ZT_CMP_BETWEEN, lo, hi), false},
        {number(lo, ZT_CMP_BETWEEN_EXCLUSIVE, lo, hi), false},
        {number(above(lo), ZT_CMP_BETWEEN_EXCLUSIVE, lo, hi), true},
        {number(below(lo), ZT_CMP_BETWEEN_EXCLUSIVE, lo, hi), false},
        {number(hi, ZT_CMP_BETWEEN_EXCLUSIVE, lo, hi), false},
        {number(below(hi), ZT_CMP_BETWEEN_EXCLUSIVE, lo, hi), true},
        {number(above(hi), ZT_CMP_BETWEEN_EXCLUSIVE, lo, hi), false},
        {number(lo, ZT_CMP_AT_LEAST, lo, 0), true},
        {number(above(lo), ZT_CMP_AT_LEAST, lo, 0), true},
        {number(below(lo), ZT_CMP_AT_LEAST, lo, 0), false},
        {number(inf, ZT_CMP_AT_LEAST, lo, 0), true},
        {number(-inf, ZT_CMP_AT_LEAST, lo, 0), false},
        {number(hi, ZT_CMP_AT_MOST, 0, hi), true},
        {number(below(hi), ZT_CMP_AT_MOST, 0, hi), true},
        {number(above(hi), ZT_CMP_AT_MOST, 0, hi), false},
        {number(-inf, ZT_CMP_AT_MOST, 0, hi), true},
        {number(inf, ZT_CMP_AT_MOST, 0, hi), false},
        // Nominal 10, tolerance 0.5: the bounds 9.5 and 10.5 are exact in binary.
        {number(10, ZT_CMP_NEAR, 10, 0.5), true},
        {number(10.5, ZT_CMP_NEAR, 10, 0.5), true},
        {number(below(10.5), ZT_CMP_NEAR, 10, 0.5), true},
        {number(above(10.5), ZT_CMP_NEAR, 10, 0.5), false},
        {number(9.5, ZT_CMP_NEAR, 10, 0.5), true},
        {number(above(9.5), ZT_CMP_NEAR, 10, 0.5), true},
        {number(below(9.5), ZT_CMP_NEAR, 10, 0.5), false},
        {number(inf, ZT_CMP_NEAR, 10, 0.5), false},
        {"N v nan V 1 3.25 3.35", false},
        {"N v nan V 2 3.25 3.35", false},
        {"N v nan V 3 3.25 0", false},
        {"N v nan V 4 0 3.35", false},
        {"N v nan V 5 10 0.5", false},
        {"B v 1 1", true},
        {"B v 0 1", false},
        {"B v 0 0", true},
        {"T v OK OK 0", true},
        {"T v ok OK 0", false},
        {"T v serial42 ser* 1", true},
        {"T v xserial ser* 1", false},
    };
    return cases;
}

// Each case gets a step of its own because all of them record the name v, and a name can be
// recorded only once in a step. Separate steps also give each case its own outcome, record and
// messages to check.
TEST(Measurements, EachComparisonAtAndAroundItsBounds) {
    const std::vector<CCase> cases = ComparisonCases();
    std::vector<std::string> calls;
    std::string steps;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Case i is line i of the calls file and is made by the step "case i", so one index finds
        // the call, its result and its record.
        calls.push_back(cases[i].call);
        steps += Step("case " + std::to_string(i), static_cast<int>(i));
    }
    for (const CFlavour& flavour : kFlavours) {
        SCOPED_TRACE(std::string(flavour.library) + " " + flavour.mode);
        CRunnerFolder folder;
        const CMeasuredRun m = RunMeasuring(folder, flavour, "  <Group name=\"Main\">\n" + steps + "  </Group>\n", calls);
        // The table holds failing cases, so the run as a whole ends with 1.
        EXPECT_TRUE(m.run.Exited(1)) << m.run.Describe();
        ASSERT_EQ(m.results.size(), cases.size()) << m.run.Describe();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].call);
            // A value outside its limits is a verdict and not an error: the call returns 0 with an
            // empty error text, and the step is failed, not aborted.
            EXPECT_EQ(m.results[i], std::string("ret=") + (cases[i].passes ? "1" : "0") + " err=");
            const auto step = m.steps.find("case " + std::to_string(i));
            ASSERT_NE(step, m.steps.end());
            EXPECT_EQ(step->second.outcome, cases[i].passes ? EStepOutcome::ePassed : EStepOutcome::eFailed);
            // Besides the return value, the verdict is checked in the record that went through the
            // run log, so a loss on the way from library to log would show.
            const std::vector<CMeasurement> kept = Measurements(step->second);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0].verdict, cases[i].passes ? EVerdict::ePassed : EVerdict::eFailed);
            // The test log names the measurement, its value, unit and limits.
            EXPECT_THAT(step->second.messages, HasSubstr("Measurement " + MeasurementLine(kept[0])));
            EXPECT_THAT(step->second.messages,
                        HasSubstr(cases[i].passes ? ": within its limits" : "FAILURE: Measurement v="));
        }
    }
}

// A measurement without limits is recorded with the verdict eNone and leaves no message. Only the
// return value singles out NaN: that call gives 0, yet the step still passes.
TEST(Measurements, WithoutLimitsNothingIsWrittenAndNaNDoesNotPass) {
    for (const CFlavour& flavour : kFlavours) {
        SCOPED_TRACE(std::string(flavour.library) + " " + flavour.mode);
        CRunnerFolder folder;
        // "No limits" is written differently for each kind: comparison 0 for N, an expected value
        // of -1 for B, and "-" for T. In the place of the unit "-" means none, which is why b
        // prints as "b=inf".
        const CMeasuredRun m = RunMeasuring(folder, flavour, "  <Group name=\"Main\">\n" + Step("free", 0, 5) + "  </Group>\n",
                                            {"N a 3.305 V 0 0 0", "N b inf - 0 0 0", "N c nan V 0 0 0", "B d 1 -1",
                                             "T e anything - 0"});
        EXPECT_TRUE(m.run.Exited(0)) << m.run.Describe();
        // The library also tries a measurement while it is being loaded, when no step is running,
        // and that call must be refused. The check for emptiness keeps the loop below from passing
        // with nothing to look at.
        ASSERT_FALSE(m.loads.empty());
        for (const std::string& load : m.loads)
            EXPECT_EQ(load, "load ret=0 err=Measurement early: no test function is running.");
        EXPECT_EQ(m.results, (std::vector<std::string>{"ret=1 err=", "ret=1 err=", "ret=0 err=", "ret=1 err=",
                                                         "ret=1 err="}));
        const CStepRecord& free = m.steps.at("free");
        EXPECT_EQ(free.outcome, EStepOutcome::ePassed);
        EXPECT_EQ(free.messages, "");
        const std::vector<CMeasurement> kept = Measurements(free);
        ASSERT_EQ(kept.size(), 5u);
        for (const CMeasurement& k : kept)
            EXPECT_EQ(k.verdict, EVerdict::eNone) << k.name;
        EXPECT_EQ(MeasurementLine(kept[0]), "a=3.305 V");
        EXPECT_EQ(MeasurementLine(kept[1]), "b=inf");
        // NaN is not equal even to itself, so neither EXPECT_EQ nor a comparison with the input
        // could confirm it.
        EXPECT_TRUE(std::isnan(kept[2].value));
        EXPECT_EQ(MeasurementLine(kept[4]), "e=anything");
    }
}

// A refused call returns 0 with a reason and aborts its step, unlike a value outside its limits,
// which fails it. The three refusals are a name used twice in a step, a low limit above the high
// one, and a comparison number that does not exist.
TEST(Measurements, RefusedCallsRecordNothingAndAbortTheStep) {
    for (const CFlavour& flavour : kFlavours) {
        SCOPED_TRACE(std::string(flavour.library) + " " + flavour.mode);
        CRunnerFolder folder;
        const CMeasuredRun m = RunMeasuring(
            folder, flavour,
            "  <Group name=\"Main\">\n" + Step("twice", 0, 2) + Step("contradicting", 2) + Step("no comparison", 3) +
                Step("next step", 4) + "  </Group>\n",
            {"N vout 3.3 V 1 3 4", "N vout 3.3 V 1 3 4", "N w 1 V 1 2 1", "N w 1 V 9 0 0", "N vout 1 V 0 0 0"});
        EXPECT_TRUE(m.run.Exited(1)) << m.run.Describe();
        // Five results mean that every call was made: an aborted step does not keep the next ones
        // from running.
        ASSERT_EQ(m.results.size(), 5u) << m.run.Describe();
        EXPECT_EQ(m.results[1], "ret=0 err=Measurement vout was already recorded in this step.");
        EXPECT_EQ(m.results[2], "ret=0 err=Measurement w: the low limit 2 is above the high limit 1.");
        EXPECT_THAT(m.results[3], StartsWith("ret=0 err=Measurement w: 9 is not a comparison"));
        EXPECT_EQ(m.results[4], "ret=1 err="); // the name is free again in the next step
        EXPECT_EQ(m.steps.at("twice").outcome, EStepOutcome::eAborted);
        // Only the second vout was refused. The first was recorded before it and stays in the
        // record of the aborted step.
        EXPECT_EQ(Measurements(m.steps.at("twice")).size(), 1u);
        EXPECT_THAT(m.steps.at("twice").messages, HasSubstr("ABORT: Function exited unexpectedly:  Measurement vout was already recorded in this step."));
        EXPECT_EQ(m.steps.at("contradicting").outcome, EStepOutcome::eAborted);
        EXPECT_TRUE(Measurements(m.steps.at("contradicting")).empty());
        EXPECT_EQ(m.steps.at("no comparison").outcome, EStepOutcome::eAborted);
        EXPECT_EQ(m.steps.at("next step").outcome, EStepOutcome::ePassed);
    }
}

// The calls bring no limits of their own, so every verdict comes from the INI files. vout has two
// keys: in Voltage sweep/Measure the output the one with the path wins and 3.305 lies in 3.25 to
// 3.35; in Other/Measure again only the plain key fits and 3.305 is above 3.1.
TEST(Measurements, LimitsComeFromAnIncludedIniFileTheLongestKeyWinning) {
    for (const CFlavour& flavour : kFlavours) {
        SCOPED_TRACE(std::string(flavour.library) + " " + flavour.mode);
        CRunnerFolder folder;
        // The keys differ from the names in the suite in case and have blanks around them, so the
        // test also covers that both are ignored. The line of `broken` is the eighth of this text,
        // the number the message further down expects; a line added above it would shift that.
        const fs::path limits = folder.Write("variant-b.ini", "; limits of variant B\n[ Limits ]\n"
                                                              "  VOUT =  3.0 , 3.1 , V \n"
                                                              "\tvoltage sweep/Measure the Output/vout = 3.25, 3.35, V\n"
                                                              "ripple = <= 0.02\n"
                                                              "state = true\n"
                                                              "serial = like SN-*\n"
                                                              "broken = 3.25; 3.35\n");
        // This is the only file named on the command line. It has no limits itself, so they can
        // come only through its [Include].
        const fs::path ini = folder.Write("station.ini", "[Include]\nfile=" + limits.string() + "\n");
        const CMeasuredRun m = RunMeasuring(
            folder, flavour,
            "  <Group name=\"Voltage sweep\">\n" + Step("Measure the output", 0, 2) + "  </Group>\n" +
                "  <Group name=\"Other\">\n" + Step("Measure again", 2, 4) + "  </Group>\n",
            {"N vout 3.305 - 0 0 0", "N ripple 0.01 V 0 0 0", "N vout 3.305 V 0 0 0", "B state 0 -1",
             "T serial SN-0042 - 0", "N broken 3.3 V 0 0 0"},
            {"--ini", ini.string()});
        EXPECT_TRUE(m.run.Exited(1)) << m.run.Describe();
        const std::vector<CMeasurement> first = Measurements(m.steps.at("Measure the output"));
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(MeasurementLine(first[0]), "vout=3.305 V [3.25, 3.35]"); // the unit from the limits
        EXPECT_EQ(first[0].verdict, EVerdict::ePassed);
        EXPECT_EQ(MeasurementLine(first[1]), "ripple=0.01 V <= 0.02");
        EXPECT_EQ(m.steps.at("Measure the output").outcome, EStepOutcome::ePassed);

        const CStepRecord& again = m.steps.at("Measure again");
        const std::vector<CMeasurement> second = Measurements(again);
        // In call order: vout fails against the plain key, state is 0 where true is wanted,
        // SN-0042 fits SN-*, and broken fails because its limits cannot be read. Unreadable limits
        // thus count as a failure and not as no limits.
        ASSERT_EQ(second.size(), 4u);
        EXPECT_EQ(MeasurementLine(second[0]), "vout=3.305 V [3, 3.1]");
        EXPECT_EQ(second[0].verdict, EVerdict::eFailed);
        EXPECT_EQ(second[1].verdict, EVerdict::eFailed);
        EXPECT_EQ(second[2].verdict, EVerdict::ePassed);
        EXPECT_EQ(second[3].verdict, EVerdict::eFailed);
        EXPECT_THAT(again.messages, HasSubstr("FAILURE: Measurement vout=3.305 V [3, 3.1]: outside its limits"));
        // The message gives the included file and the line in it, not station.ini, which was the
        // one passed to --ini.
        EXPECT_THAT(again.messages, HasSubstr("Measurement broken=3.3 V has unreadable limits: " + limits.string() +
                                              ":8: [Limits] broken: \"3.25; 3.35\" is none of"));
        EXPECT_EQ(again.outcome, EStepOutcome::eFailed);
    }
}

// The README's [Limits] block, read as it stands there (its spacing, its key with a step's path): each
// form gives the verdict the README says.
TEST(Measurements, TheReadmesLimitsReadAsItSays) {
    // The test depends on the README's text: a fenced ini block whose first line is [Limits]. If
    // the block is moved it is still found; if its heading changes, the assertion below stops the
    // test.
    const std::string readme = ReadText(ZTSUITE_README);
    const std::size_t from = readme.find("```ini\n[Limits]\n");
    ASSERT_NE(from, std::string::npos) << "the README's [Limits] block";
    // The opening fence is skipped but the [Limits] line is kept, as the INI file needs it. The
    // search for the closing fence starts after the opening one, which it would otherwise find
    // again.
    const std::size_t start = from + std::string("```ini\n").size();
    const std::string block = readme.substr(start, readme.find("```", start) - start);
    CRunnerFolder folder;
    const fs::path ini = folder.Write("limits.ini", block);
    // The calls carry no limits, so a key missing from the README would give the verdict eNone,
    // which matches neither true nor false here, and the test would fail.
    const std::vector<std::pair<std::string, bool>> calls = {
        {"N vout 3.305 V 0 0 0", true},   {"N ripple 0.021 - 0 0 0", false}, {"N floor 3.25 V 0 0 0", true},
        {"N window 3.25 V 0 0 0", false}, {"N trim 3.36 V 0 0 0", false},    {"T serial SN-7 - 0", true},
        {"T firmware 1.4.2 - 0", true},
    };
    std::vector<std::string> lines;
    std::string steps;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        lines.push_back(calls[i].first);
        // The first step has the group and label that the README's key with a path names. The
        // others get neutral labels, so only keys without that path can apply to them.
        steps += Step(i == 0 ? "Measure the output" : "step " + std::to_string(i), static_cast<int>(i));
    }
    const CMeasuredRun m = RunMeasuring(folder, kFlavours[1], "  <Group name=\"Voltage sweep\">\n" + steps + "  </Group>\n",
                                        lines, {"--ini", ini.string()});
    EXPECT_TRUE(m.run.Exited(1)) << m.run.Describe();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].first);
        const std::vector<CMeasurement> kept =
            Measurements(m.steps.at(i == 0 ? "Measure the output" : "step " + std::to_string(i)));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].verdict, calls[i].second ? EVerdict::ePassed : EVerdict::eFailed) << MeasurementLine(kept[0]);
    }
    EXPECT_EQ(MeasurementLine(Measurements(m.steps.at("Measure the output"))[0]), "vout=3.305 V [3.25, 3.35]");
}

// A single line of the calls file makes the library record m0 to m9999, hence one result for ten
// thousand measurements. With the size and the last entry both right, none was dropped. The two
// flavours cover the way through the worker and the one inside the engine.
TEST(Measurements, TenThousandInOneStep) {
    for (const CFlavour& flavour : {kFlavours[0], kFlavours[1]}) {
        SCOPED_TRACE(flavour.mode);
        CRunnerFolder folder;
        const CMeasuredRun m =
            RunMeasuring(folder, flavour, "  <Group name=\"Main\">\n" + Step("many", 0) + "  </Group>\n", {"MANY 10000"});
        EXPECT_TRUE(m.run.Exited(0)) << m.run.Describe();
        EXPECT_EQ(m.results, std::vector<std::string>{"ret=1 err="});
        const std::vector<CMeasurement> kept = Measurements(m.steps.at("many"));
        ASSERT_EQ(kept.size(), 10000u);
        EXPECT_EQ(MeasurementLine(kept[9999]), "m9999=9999 V [0, 10000]");
    }
}

// The first call records a value and the second brings the process down, so the value must have
// left the worker before the step ended. In the engine's own process the crash would take the
// engine along, hence the worker flavour alone.
TEST(Measurements, ARecordingKeptWhenTheFunctionThenCrashes) {
    CRunnerFolder folder;
    const CMeasuredRun m = RunMeasuring(folder, kFlavours[0],
                                        "  <Group name=\"Main\">\n" + Step("crashing", 0, 2) + "  </Group>\n",
                                        {"N kept 1.5 V 1 1 2", "CRASH"}, {}, LetWorkersCrash());
    EXPECT_TRUE(m.run.Exited(1)) << m.run.Describe();
    const CStepRecord& crashing = m.steps.at("crashing");
    // The crash aborts the step but does not touch the measurement, which keeps the verdict it got
    // when it was made.
    EXPECT_EQ(crashing.outcome, EStepOutcome::eAborted);
    const std::vector<CMeasurement> kept = Measurements(crashing);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(MeasurementLine(kept[0]), "kept=1.5 V [1, 2]");
    EXPECT_EQ(kept[0].verdict, EVerdict::ePassed);
}

// The same four measurements have to appear alike on the terminal, in measurements.csv, in
// summary.txt and in report.xml. "Plain" makes no calls (count 0), so it must add neither a row
// nor to the count.
TEST(Measurements, TheViewsShowThem) {
    for (const CFlavour& flavour : {kFlavours[0], kFlavours[3]}) {
        SCOPED_TRACE(std::string(flavour.library) + " " + flavour.mode);
        CRunnerFolder folder;
        const CMeasuredRun m = RunMeasuring(
            folder, flavour,
            "  <Group name=\"Power\">\n" + Step("Measure", 0, 3) + Step("Identify", 3) + Step("Plain", 5, 0) +
                "  </Group>\n",
            {"N vout 3.305 V 1 3.25 3.35", "N vout2 3.405 V 1 3.25 3.35", "N free 7 - 0 0 0", "T serial a,\"b\" - 0"});
        EXPECT_TRUE(m.run.Exited(1)) << m.run.Describe();
        EXPECT_THAT(m.run.out, HasSubstr("Power/Measure (first=0, count=3)  vout=3.305 V [3.25, 3.35], "
                                         "vout2=3.405 V [3.25, 3.35] (outside), free=7  "))
            << m.run.Describe();
        EXPECT_THAT(m.run.out, HasSubstr("Power/Identify (first=3, count=1)  serial=a,\"b\"  "));
        ASSERT_EQ(folder.RunFolders().size(), 1u);
        const fs::path run = folder.RunFolders()[0];
        // The run's id starts every row of measurements.csv. It differs from run to run, so it is
        // taken from the record rather than written into the expected text.
        const std::string id = m.steps.at("Measure").runId;
        ASSERT_EQ(id.size(), 32u);
        // The whole file is compared, including its CRLF line ends. Fields that do not apply stay
        // empty, and a text with commas or quotes is quoted with its quotes doubled: a,"b" becomes
        // "a,""b""".
        const std::string csv = "run,step,passes,attempt,name,value,unit,low,high,comparison,verdict\r\n" + id +
                                ",Power/Measure,,1,vout,3.305,V,3.25,3.35,GELE,passed\r\n" + id +
                                ",Power/Measure,,1,vout2,3.405,V,3.25,3.35,GELE,failed\r\n" + id +
                                ",Power/Measure,,1,free,7,,,,,\r\n" + id +
                                ",Power/Identify,,1,serial,\"a,\"\"b\"\"\",,,,,\r\n";
        EXPECT_EQ(ReadText(run / "measurements.csv"), csv);
        EXPECT_THAT(ReadText(run / "summary.txt"), HasSubstr("\nMeasurements: 4, 1 outside their limits\n"));

        const std::string xml = ReadText(run / "report.xml");
        EXPECT_EQ(SchemaErrors(run / "report.xml"), "");
        EXPECT_THAT(xml, HasSubstr("<failure type=\"failure\" message=\"Measurement vout2=3.405 V [3.25, 3.35]: "
                                   "outside its limits\"/>"));
        // The closing tag belongs to the expected text, so the step's output must end with its
        // measurements.
        EXPECT_THAT(xml, HasSubstr("measured: vout=3.305 V [3.25, 3.35] passed\nmeasured: vout2=3.405 V [3.25, "
                                   "3.35] failed\nmeasured: free=7\n</system-out>"));
        EXPECT_THAT(xml, HasSubstr("measured: serial=a,\"b\"\n</system-out>"));

        // Rebuilt from the run log alone, they are the same.
        fs::remove(run / "measurements.csv");
        // The csv was deleted, so it can only come back from the log. summary.txt and report.xml
        // stay where they are and must read the same after the report command as before it.
        const std::string summary = ReadText(run / "summary.txt");
        const CRun rebuilt = folder.Run({"report", run.string()}, {}, false);
        EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
        EXPECT_EQ(ReadText(run / "measurements.csv"), csv);
        EXPECT_EQ(ReadText(run / "summary.txt"), summary);
        EXPECT_EQ(ReadText(run / "report.xml"), xml);
    }
}

// A step tried again keeps each attempt's measurements: measurements.csv has a row per attempt, while
// the terminal, report.xml and summary.txt count the last attempt's alone.
TEST(Measurements, EachAttemptOfARetriedStepKeepsItsOwn) {
    // The step takes its line number by reference from the variable `line`, and the function moves
    // it on, so each attempt makes a different call: the first measures 3.405 and fails, the
    // second 3.305 and passes. Two retries are allowed, but two results show that the passing
    // attempt was the last.
    for (const CFlavour& flavour : {kFlavours[0], kFlavours[3]}) {
        SCOPED_TRACE(std::string(flavour.library) + " " + flavour.mode);
        CRunnerFolder folder;
        const CMeasuredRun m = RunMeasuring(
            folder, flavour,
            "  <Group name=\"Power\">\n<Function name=\"MeasureNextLine\" type=\"PassFailTest\" label=\"Settle\">"
            "<Parameter name=\"next\" type=\"LONG\" passed=\"byRef\" value=\"line\"/></Function>\n  </Group>\n",
            {"N vout 3.405 V 1 3.25 3.35", "N vout 3.305 V 1 3.25 3.35"}, {"--retries", "2"}, {},
            "<Variables><Local name=\"line\" type=\"LONG\" value=\"0\"/></Variables>");
        // The step passed in the end, so the run ends with 0 in spite of the failed first attempt.
        EXPECT_TRUE(m.run.Exited(0)) << m.run.Describe();
        EXPECT_EQ(m.results, (std::vector<std::string>{"ret=0 err=", "ret=1 err="}));
        EXPECT_THAT(m.run.out, HasSubstr("Power/Settle (next=&1)  vout=3.305 V [3.25, 3.35]  "));
        const CStepRecord& settle = m.steps.at("Settle");
        // Measurements() sees the last attempt alone, while AllAttemptsMeasurements() gives both,
        // oldest first, numbered from 1 and with the last one marked.
        ASSERT_EQ(Measurements(settle).size(), 1u);
        EXPECT_EQ(Measurements(settle)[0].value, 3.305);
        const std::vector<CAttemptMeasurement> all = AllAttemptsMeasurements(settle);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].attempt, 1u);
        EXPECT_FALSE(all[0].last);
        EXPECT_EQ(all[0].m.verdict, EVerdict::eFailed);
        EXPECT_EQ(all[1].attempt, 2u);
        EXPECT_TRUE(all[1].last);
        EXPECT_EQ(all[1].m.verdict, EVerdict::ePassed);

        const fs::path run = folder.RunFolders().at(0);
        const std::string id = settle.runId;
        const std::string csv = "run,step,passes,attempt,name,value,unit,low,high,comparison,verdict\r\n" + id +
                                ",Power/Settle,,1,vout,3.405,V,3.25,3.35,GELE,failed\r\n" + id +
                                ",Power/Settle,,2,vout,3.305,V,3.25,3.35,GELE,passed\r\n";
        EXPECT_EQ(ReadText(run / "measurements.csv"), csv);
        // One measurement and none outside: the failed 3.405 of attempt 1 is not counted here,
        // although it has its row in the csv. In report.xml it appears as a flakyFailure.
        EXPECT_THAT(ReadText(run / "summary.txt"), HasSubstr("\nMeasurements: 1, 0 outside their limits\n"));
        EXPECT_EQ(SchemaErrors(run / "report.xml"), "");
        const std::string xml = ReadText(run / "report.xml");
        EXPECT_THAT(xml, HasSubstr("measured: vout=3.305 V [3.25, 3.35] passed\n"));
        EXPECT_THAT(xml, HasSubstr("<flakyFailure type=\"failure\" message=\"attempt 1: Measurement vout=3.405 V"));
        // The run log must hold the earlier attempt too, or the rebuilt file would lack its row.
        fs::remove(run / "measurements.csv");
        const CRun rebuilt = folder.Run({"report", run.string()}, {}, false);
        EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
        EXPECT_EQ(ReadText(run / "measurements.csv"), csv);
    }
}

// merge joins the shards' measurements files as it joins their reports: measurements.csv beside a run
// folder's report.xml, NAME.measurements.csv beside another; a report that lists measurements without
// its file is a warning, a file that is none refuses the merge before anything is written.
TEST(Measurements, MergeJoinsTheShardsMeasurements) {
    // Both shards run in one folder. Shard 0/2 runs P/p, which passes, and 1/2 runs Q/q, which
    // fails; the second also writes its report to shard-1.xml, outside its run folder and so away
    // from its measurements file.
    CRunnerFolder folder;
    const std::string groups = "  <Group name=\"P\">\n" + Step("p", 0) + "  </Group>\n  <Group name=\"Q\">\n" +
                               Step("q", 1) + "  </Group>\n";
    const std::vector<std::string> calls = {"N vout 3.305 V 1 3.25 3.35", "N vout 3.405 V 1 3.25 3.35"};
    const fs::path copy = folder.Root() / "shard-1.xml";
    RunMeasuring(folder, kFlavours[1], groups, calls, {"--shard", "0/2"});
    RunMeasuring(folder, kFlavours[1], groups, calls, {"--shard", "1/2", "--junit", copy.string()});
    std::vector<fs::path> runs = folder.RunFolders();
    ASSERT_EQ(runs.size(), 2u);
    // The first shard's folder first (folders of one second are not named in run order).
    if (ReadText(runs[0] / "measurements.csv").find(",P/p,") == std::string::npos)
        std::swap(runs[0], runs[1]);
    // Each file's header row is cut off at its first line end. The merged file must have the
    // header once and then the rows in the order in which the reports were named.
    std::string rows;
    for (const fs::path& run : runs) {
        const std::string csv = ReadText(run / "measurements.csv");
        rows += csv.substr(csv.find("\r\n") + 2);
    }
    EXPECT_THAT(rows, HasSubstr(",P/p,,1,vout,3.305,V,3.25,3.35,GELE,passed\r\n"));
    EXPECT_THAT(rows, HasSubstr(",Q/q,,1,vout,3.405,V,3.25,3.35,GELE,failed\r\n"));

    const fs::path merged = folder.Root() / "merged.xml";
    const CRun run = folder.Run({"merge", merged.string(), (runs[0] / "report.xml").string(),
                                 (runs[1] / "report.xml").string()}, {}, false);
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    const fs::path csv = folder.Root() / "merged.measurements.csv";
    EXPECT_THAT(run.out, HasSubstr("ztsuite: merged their measurements into " + csv.string()));
    EXPECT_EQ(ReadText(csv), "run,step,passes,attempt,name,value,unit,low,high,comparison,verdict\r\n" + rows);
    // With a measurements file beside each report there is nothing to warn about.
    EXPECT_EQ(run.err, "");

    // A copy made by --junit has no measurements file beside it: named, and left out.
    const fs::path partly = folder.Root() / "partly.xml";
    const CRun warned = folder.Run({"merge", partly.string(), (runs[0] / "report.xml").string(), copy.string()}, {}, false);
    EXPECT_TRUE(warned.Exited(0)) << warned.Describe();
    EXPECT_THAT(warned.err, HasSubstr("warning: " + copy.string() + " lists measurements, but " +
                                      (folder.Root() / "shard-1.measurements.csv").string() + " is not there"));
    // Only the first shard's rows are left, so the result equals that shard's own file to the
    // byte.
    EXPECT_EQ(ReadText(folder.Root() / "partly.measurements.csv"),
              ReadText(runs[0] / "measurements.csv"));

    // The next merge takes the same two reports as the one before, which succeeded with a warning.
    // The only change is that the missing file now exists, with a header that is not the expected
    // one, and this turns the warning into a refusal with exit status 2.
    folder.Write("shard-1.measurements.csv", "name,value\r\nvout,3\r\n");
    const fs::path refused = folder.Root() / "refused.xml";
    const CRun bad = folder.Run({"merge", refused.string(), (runs[0] / "report.xml").string(), copy.string()}, {}, false);
    EXPECT_TRUE(bad.Exited(2)) << bad.Describe();
    EXPECT_THAT(bad.err, HasSubstr("shard-1.measurements.csv: not a measurements file of this ztsuite"));
    // Neither output may exist after the refusal, not even the joined report, whose inputs were
    // both readable.
    EXPECT_FALSE(fs::exists(refused));
    EXPECT_FALSE(fs::exists(folder.Root() / "refused.measurements.csv"));
}

// The check command reports limits it cannot read without any measurement being made: the suite
// has no measuring step. They are warnings, so the exit status stays 0.
TEST(Measurements, CheckWarnsOfLimitsThatDoNotReadWithTheirFileAndLine) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"Main\">\n" +
                                                                Note(1, "a") + "  </Group>\n"));
    const fs::path limits = folder.Write("limits.ini", "[Limits]\n vout = 3.25, 3.35, V\nripple = < 0.02\n"
                                                       "window = [3.4, 3.3]\nserial = like SN-*\nfloor = >= 3.25, V ; a comment\n");
    const CRun run = folder.Run({"check", suite.string(), "--ini", limits.string(), "--arg", "Limits.trim=3.3 +- 0.1"}, {}, false);
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr(limits.string() + ":3: warning: [Limits] ripple: \"< 0.02\" is none of"));
    EXPECT_THAT(run.out, HasSubstr(limits.string() + ":4: warning: [Limits] window: the low limit 3.4 is above the high limit 3.3"));
    EXPECT_THAT(run.out, HasSubstr(limits.string() + ":6: warning: [Limits] floor: the unit \"V ; a comment\" holds a ';'"));
    // This limit came from --arg, so its warning has no file or line to name.
    EXPECT_THAT(run.out, HasSubstr("warning: [Limits] trim: \"3.3 +- 0.1\" is none of"));
    // The four are ripple, window, floor and trim. vout and serial read well and must not be
    // mentioned.
    EXPECT_THAT(run.out, HasSubstr("4 warnings")) << run.Describe();
    EXPECT_THAT(run.out, Not(HasSubstr("vout"))) << run.Describe();
}

} // namespace
