// Several units at once: `run --units`, a unit per test socket, each in an engine process of its own,
// with its socket's lock, settings, run folder and database row, and one exit status for them all.
#include "RunnerTestSupport.h"

#include "runner/Units.h"

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <csignal>

using namespace runner_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace {

std::string SleepStep(int ms, const char* type = "PassFailTest") {
    return std::string("    <Function name=\"Sleep\" type=\"") + type +
           "\"><Parameter name=\"ms\" type=\"LONG\" passed=\"byVal\" value=\"" + std::to_string(ms) +
           "\"/></Function>\n";
}

// Two tests around the unit's own step, and an exit group that says it ran.
std::string UnitSuite(const std::string& unitStep = "    <Function name=\"Unit\" type=\"PassFailTest\" label=\"The unit\"/>\n",
                      const std::string& exitSteps = "") {
    return Suite("  <Variables/><InitGroup/>\n  <Group name=\"Main\">\n" + Note(1, "First") + unitStep +
                 Note(2, "Last") + "  </Group>\n  <ExitGroup>" + exitSteps + Note(99, "Exit", "Action") +
                 "</ExitGroup>\n");
}

// The run folder of the run whose folder name ends so ("-socket2-SN2", "-units").
fs::path FolderEnding(const CRunnerFolder& folder, const std::string& tail) {
    for (const fs::path& dir : folder.RunFolders()) {
        const std::string name = dir.filename().string();
        if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            return dir;
    }
    return {};
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0)
            found.push_back(line);
    return found;
}

// serial -> outcome, as the results database holds the runs.
std::vector<std::string> DatabaseRuns(const fs::path& database) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open " + database.string()};
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT serial, outcome, folder FROM runs ORDER BY serial", -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        const std::string folder = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + " " +
                       reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)) + " " +
                       fs::path(folder).filename().string());
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

CSpawnOptions OnLock(const std::string& lock) {
    CSpawnOptions options;
    options.env = {{"ZTSUITE_LOCK_FILE", lock}};
    return options;
}

// Ctrl-C `times` times, each a while after the one before (signals sent at once may arrive as one).
void Interrupt(pid_t pid, int times) {
    for (int i = 0; i < times; ++i) {
        ::kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

bool WaitForCalls(const CRunnerFolder& folder, const std::string& start, std::size_t count) {
    return WaitUntil([&] { return Matching(folder.Calls(), start).size() >= count; }, std::chrono::seconds(20));
}

TEST(Units, TheWorstExitStatusWinsInItsOrder) {
    struct {
        std::vector<int> statuses;
        int worst;
    } cases[] = {
        {{0, 0, 0}, 0},     {{0, 1, 0}, 1},  {{1, 2, 0}, 2},   {{2, 3, 1}, 3},
        {{3, 130, 2}, 130}, {{}, 0},         {{0, 7}, 1}, // an unknown status counts as a failure
        {{7, 2}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorstExitStatus(c.statuses), c.worst) << ::testing::PrintToString(c.statuses);
}

TEST(Units, AUnitGetsTheCommandLineWithoutUnitsAndJunitAndWithItsSerialAndSocket) {
    EXPECT_THAT(UnitArguments({"run", "s.xml", "--units", "A,B", "--junit=x.xml", "--wait", "5", "--junit", "y.xml",
                               "--units=A,B"},
                              2, "B"),
                ElementsAre("run", "s.xml", "--wait", "5", "--serial", "B", "--socket", "2"));
    // After "--" the words are operands, and the unit's options come before it.
    EXPECT_THAT(UnitArguments({"run", "--units", "A", "--", "--junit"}, 1, "A"),
                ElementsAre("run", "--serial", "A", "--socket", "1", "--", "--junit"));
}

// The four units: one whose test crashes, one that hangs (ended by --step-timeout), one that fails
// and one that passes, each told its socket, serial and socket's settings.
TEST(Units, FourUnitsEndEachAsAloneWithACombinedReportAndTheWorstStatus) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", UnitSuite());
    // Each socket its own fixture mode; blanks around the section's name, keys and values do not count.
    const fs::path ini = folder.Write("station.ini", "[Fixture]\nMode = pass\n[Socket1]\nFixture.Mode = crash\n"
                                                     "[Socket2]\nFixture.Mode=hang\n[ socket3 ]\n  Fixture.Mode =  fail \n");
    const fs::path junit = folder.Root() / "ci" / "units.xml";
    const CRun run = folder.Run({"run", suite.string(), "--ini", ini.string(), "--units", "SN-A,SN-B,SN-C,SN-D",
                                 "--step-timeout", "1", "--junit", junit.string()});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_THAT(Matching(folder.Calls(), "Unit "),
                UnorderedElementsAre("Unit Station.Socket=1 Station.Serial=SN-A Fixture.Mode=crash",
                                     "Unit Station.Socket=2 Station.Serial=SN-B Fixture.Mode=hang",
                                     "Unit Station.Socket=3 Station.Serial=SN-C Fixture.Mode=fail",
                                     "Unit Station.Socket=4 Station.Serial=SN-D Fixture.Mode=pass"));
    // Every unit ran its exit group.
    EXPECT_EQ(Matching(folder.Calls(), "Note(99)").size(), 4u);

    const char* outcomes[] = {"Failed", "Failed", "Failed", "Passed"};
    const char* serials[] = {"SN-A", "SN-B", "SN-C", "SN-D"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(serials[i]);
        const fs::path dir = FolderEnding(folder, "-socket" + std::to_string(i + 1) + "-" + serials[i]);
        ASSERT_FALSE(dir.empty()) << run.Describe();
        const std::string summary = ReadText(dir / "summary.txt");
        EXPECT_THAT(summary, HasSubstr(std::string("Result: ") + outcomes[i] + "\n"));
        EXPECT_THAT(summary, HasSubstr(std::string("\nSerial: ") + serials[i] + "\n"));
        EXPECT_THAT(summary, HasSubstr("\nTests run: 3\n"));
        EXPECT_TRUE(SchemaErrors(dir / "report.xml").empty()) << SchemaErrors(dir / "report.xml");
    }
    EXPECT_THAT(ReadText(FolderEnding(folder, "-socket1-SN-A") / "report.xml"), HasSubstr("Test function Unit crashed: SIG"));
    EXPECT_THAT(ReadText(FolderEnding(folder, "-socket2-SN-B") / "report.xml"), HasSubstr("timed out after 1 s"));

    // Through a pipe: a line per finished test with the unit in front, then the table of units.
    EXPECT_THAT(run.out, HasSubstr("[socket 3 SN-C] [2/3] FAIL  Main/The unit"));
    EXPECT_THAT(run.out, HasSubstr("[socket 4 SN-D] [3/3] PASS  Main/Last"));
    EXPECT_THAT(run.out, HasSubstr("Units (4):"));
    // (Under the address sanitizer a crash is its SIGABRT.)
    EXPECT_THAT(run.out, HasSubstr("socket 1 SN-A: failed or aborted (1):\n  ABORT  Main/The unit: Test function "
                                   "Unit crashed: SIG"));

    // The combined report: a testsuite per unit, valid JUnit, also where --junit says.
    const fs::path combined = FolderEnding(folder, "-units");
    ASSERT_FALSE(combined.empty()) << run.Describe();
    const std::string xml = ReadText(combined / "report.xml");
    EXPECT_TRUE(SchemaErrors(combined / "report.xml").empty()) << SchemaErrors(combined / "report.xml");
    for (int i = 0; i < 4; ++i)
        EXPECT_THAT(xml, HasSubstr("<testsuite name=\"socket " + std::to_string(i + 1) + " " + serials[i] +
                                   ": Runner suite\" tests=\"3\""));
    EXPECT_THAT(xml, HasSubstr("<testsuites name=\"Runner suite\" tests=\"12\" failures=\"1\" errors=\"2\""));
    EXPECT_EQ(ReadText(junit), xml);
    const std::string summary = ReadText(combined / "summary.txt");
    EXPECT_THAT(summary, HasSubstr("Result: Failed\nUnits: 4\n"));
    EXPECT_THAT(summary, HasSubstr("socket 3 SN-C: FAIL  Main/The unit: the unit failed"));
    EXPECT_THAT(ReadText(combined / "socket-4.txt"), HasSubstr("ztsuite: Passed: 3 tests run"));

    // A database row per serial, each naming its own run folder.
    EXPECT_THAT(DatabaseRuns(folder.Logs() / "results.sqlite"),
                ElementsAre(HasSubstr("SN-A Failed "), HasSubstr("SN-B Failed "), HasSubstr("SN-C Failed "),
                            "SN-D Passed " + FolderEnding(folder, "-socket4-SN-D").filename().string()));

    // The combined report beside one of its units' own would count that unit twice.
    const CRun merged = folder.Run({"merge", (folder.Root() / "all.xml").string(), (combined / "report.xml").string(),
                                    (FolderEnding(folder, "-socket2-SN-B") / "report.xml").string()},
                                   {}, false);
    EXPECT_TRUE(merged.Exited(2)) << merged.Describe();
    EXPECT_THAT(merged.err, HasSubstr("is the combined report of several units and holds the run of"));
    EXPECT_FALSE(fs::exists(folder.Root() / "all.xml"));
}

// What a unit's own run ends with decides the run's status: an engine process that a crash ended (with
// --in-process) over one whose socket settings cannot be read over one that passed.
TEST(Units, TheRunEndsWithTheWorstOfItsUnits) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", UnitSuite());
    struct {
        const char* ini;
        std::vector<std::string> more;
        int status;
        std::string says;
    } cases[] = {
        {"[Socket2]\nFixture.Mode = fail\n", {}, 1, "socket 2 SN2: failed or aborted (1)"},
        {"[Socket1]\nFixture.Mode = crash\n", {"--in-process"}, 3, "Unit crashed: SIG"},
        {"[Socket2]\nPort = 5002\n", {}, 2, "[socket 2 SN2] ended: Not run (exit status 2): ztsuite: " + (folder.Root() / "station.ini").string() + ":2: 'port' in [socket2] is no Section.Key"},
        {"", {}, 0, "ztsuite: Passed: 2 units, 2 passed"},
        // Among units that passed, one with a warning names the run.
        {"[Socket2]\nFixture.Mode = warn\n", {}, 0, "ztsuite: Passed with warnings: 2 units, 2 passed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        const fs::path ini = folder.Write("station.ini", c.ini);
        std::vector<std::string> args = {"run", suite.string(), "--ini", ini.string(), "--units", "SN1,SN2"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(c.status)) << run.Describe();
        const std::string output = run.out + ReadText(FolderEnding(folder, "-units") / "socket-1.txt") +
                                   ReadText(FolderEnding(folder, "-units") / "socket-2.txt");
        EXPECT_THAT(output, HasSubstr(c.says));
        // Every unit that ran is in the combined report, one whose engine process a crash ended included
        // (its reports made from its run log).
        if (c.status != 2) {
            for (const char* unit : {"<testsuite name=\"socket 1 SN1: Runner suite\"", "<testsuite name=\"socket 2 SN2: Runner suite\""})
                EXPECT_THAT(ReadText(FolderEnding(folder, "-units") / "report.xml"), HasSubstr(unit));
        }
        fs::remove_all(folder.Logs());
    }
}

TEST(Units, WhatCannotNameTheUnitsIsRefusedBeforeAnyRuns) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", UnitSuite());
    struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--units", "A,B", "--serial", "C"}, "--serial names one unit and --units each unit"},
        {{"--units", "A,B,A"}, "serial 'A' is given twice"},
        {{"--units", "A,,B"}, "unit 2: serial '' refused"},
        {{"--units", "A,b/c"}, "unit 2: serial 'b/c' refused"},
        {{"--units", "A", "--socket", "2"}, "does not combine with --socket"},
        {{"--socket", "0"}, "sockets are numbered from 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr(c.says));
        EXPECT_TRUE(folder.Calls().empty());
    }
}

// Ctrl-C reaches every unit: the first cancels each (its running step is waited for), the second ends
// the running steps, and each unit's exit group runs; a third stops every unit at once.
TEST(Units, CtrlCCancelsEveryUnitAndEachRunsItsExitGroup) {
    CRunnerFolder folder;
    const fs::path ini = folder.Write("station.ini", "[Fixture]\nMode = hang\n");
    for (const int signals : {2, 3}) {
        SCOPED_TRACE(signals);
        // With three, the exit group is still running at the third.
        const fs::path suite = folder.WriteSuite(
            "suite.xml", UnitSuite("    <Function name=\"Unit\" type=\"PassFailTest\"/>\n",
                                   signals == 3 ? SleepStep(30000, "Action") : std::string()));
        fs::remove(folder.RecordFile());
        const pid_t pid = folder.Start({"run", suite.string(), "--ini", ini.string(), "--units", "SN1,SN2,SN3"});
        const bool hanging = WaitForCalls(folder, "Unit ", 3);
        Interrupt(pid, signals);
        const CRun run = folder.Finish(pid);
        ASSERT_TRUE(hanging) << run.Describe();
        if (signals == 2) {
            EXPECT_TRUE(run.Exited(1)) << run.Describe();
            EXPECT_EQ(Matching(folder.Calls(), "Note(99)").size(), 3u) << run.Describe();
            for (const char* tail : {"-socket1-SN1", "-socket2-SN2", "-socket3-SN3"})
                EXPECT_THAT(ReadText(FolderEnding(folder, tail) / "summary.txt"), HasSubstr("Result: Cancelled\n"));
            EXPECT_THAT(ReadText(FolderEnding(folder, "-units") / "summary.txt"), HasSubstr("Result: Cancelled\n"));
        } else {
            EXPECT_TRUE(run.Exited(130)) << run.Describe();
        }
        fs::remove_all(folder.Logs());
    }
}

// A socket is a slot of its own: two stations (two station locks) run at once; on one station a socket
// is held alone, the station's lock is shared by the sockets' runs, and a run without a socket holds it
// alone.
TEST(Units, SocketsOfOneStationExcludeEachOtherAsTheSingleInstanceGuardDoes) {
    CRunnerFolder folder;
    const fs::path slow = folder.WriteSuite("slow.xml", UnitSuite(SleepStep(30000)));
    const fs::path quick = folder.WriteSuite("quick.xml", UnitSuite());
    const std::string station = (folder.Root() / "station.lock").string();
    const CSpawnOptions onStation = OnLock(station);
    const pid_t holder = folder.Start({"run", slow.string(), "--units", "SN1,SN2"}, onStation);
    const bool sleeping = WaitForCalls(folder, "Sleep(", 2);

    struct {
        std::vector<std::string> args;
        std::string lock; // "" : the station's own
        int status;
        std::string says;
    } cases[] = {
        // Another station: its own lock.
        {{"--units", "SN1,SN2"}, (folder.Root() / "other.lock").string(), 0, "Passed: 2 units, 2 passed"},
        // The same socket of the same station.
        {{"--serial", "SN7", "--socket", "2"}, "", 1, "holds the single-instance lock " + station + ".socket-2"},
        // The whole station.
        {{}, "", 1, "holds the single-instance lock " + station + " "},
        // A free socket of the station.
        {{"--serial", "SN3", "--socket", "3"}, "", 0, "ztsuite: Passed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"run", quick.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args, OnLock(c.lock.empty() ? station : c.lock));
        EXPECT_TRUE(run.Exited(c.status)) << run.Describe();
        EXPECT_THAT(run.out + run.err + (c.args.empty() || c.args[0] != "--units"
                                             ? std::string()
                                             : ReadText(FolderEnding(folder, "-units") / "socket-1.txt")),
                    HasSubstr(c.says));
    }
    // The holder still runs: nothing above waited for it.
    int status = 0;
    EXPECT_EQ(::waitpid(holder, &status, WNOHANG), 0);
    Interrupt(holder, 2);
    const CRun held = folder.Finish(holder);
    ASSERT_TRUE(sleeping) << held.Describe();
    EXPECT_TRUE(held.Exited(1)) << held.Describe();

    // A run of the whole station excludes every socket's run.
    const pid_t whole = folder.Start({"run", slow.string()}, onStation);
    const bool wholeSleeping = WaitUntil(
        [&] { return Matching(folder.Calls(), "Sleep(").size() >= 3; }, std::chrono::seconds(20));
    const CRun refused = folder.Run({"run", quick.string(), "--units", "SN1"}, onStation);
    Interrupt(whole, 2);
    folder.Finish(whole);
    ASSERT_TRUE(wholeSleeping);
    EXPECT_TRUE(refused.Exited(1)) << refused.Describe();
    EXPECT_THAT(refused.out, HasSubstr("Did not execute"));
}

} // namespace
