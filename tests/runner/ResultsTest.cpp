// The results database through the program, against a real SQLite file: a run added once however often
// it is sent, shards sent by eight processes at once, a locked database leaving the run complete with
// its upload pending until upload or the next run sends it, a newer schema refused, none for no file.
#include "RunnerTestSupport.h"

#include "platform/System.h"

#include <gmock/gmock.h>

#include <sqlite3.h>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Eight top-level groups of two steps: one shard each for --shard N/8.
std::string Suite8() {
    std::string body = "  <Variables/><InitGroup/>\n";
    for (int g = 0; g < 8; ++g) {
        // Note gets 0, 10, up to 70, so a recorded call tells its group. In each group First
        // passes and Second fails, so a run that takes a whole group has two tests, one of them
        // failed, and exits with 1; a run that takes only First exits with 0.
        body += "  <Group name=\"G" + std::to_string(g) + "\">\n" + Note(g * 10, "First") +
                "    <Function name=\"Fail\" type=\"PassFailTest\" label=\"Second\"/>\n  </Group>\n";
    }
    return Suite(body);
}

// A connection of the test's own, to look at what the program wrote and to hold locks against it.
class CDb {
public:
    // sqlite3_open creates a missing file but not a missing folder, so the folder has to exist
    // first. A failed open is reported without ending the test.
    explicit CDb(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &m_Db), SQLITE_OK); }
    // Closing rolls back a transaction still open on this connection. It succeeds only when no
    // statement is left unfinalized, which Rows sees to.
    ~CDb() { sqlite3_close(m_Db); }
    // Runs one or more statements separated by semicolons and stops at the first that fails. Rows
    // returned by a statement are dropped.
    void Exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_Db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // SQLite allocates the message, so it is released with sqlite3_free, which accepts null
        // when there was no error.
        sqlite3_free(error);
    }
    // Every row of the query, its columns joined by '|'.
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* stmt = nullptr;
        // Only the first statement of the text is compiled. If that fails, stmt stays null, the
        // loop is skipped and the caller gets no rows besides the reported failure.
        EXPECT_EQ(sqlite3_prepare_v2(m_Db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(m_Db);
        // Anything but SQLITE_ROW ends the loop, so an error while stepping looks like the end of
        // the rows.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                // SQLite converts each value to text, so a REAL of 42 reads "42.0". SQL NULL
                // becomes the word NULL, while an empty string stays empty between its bars; the
                // two can therefore be told apart in the expected rows.
                row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
        // A statement left open could keep its read transaction, and with it a lock on the file
        // the program is about to write.
        sqlite3_finalize(stmt);
        return rows;
    }
    // Gives the first row only, so a query that may return several needs Rows. "no row" is
    // distinct from a row whose single column is NULL.
    std::string One(const std::string& sql) {
        const auto rows = Rows(sql);
        return rows.empty() ? "no row" : rows[0];
    }

private:
    // Owned by this object and closed in its destructor. Pass a CDb by reference, as Everything
    // does, because a copy would close the same handle again.
    sqlite3* m_Db = nullptr;
};

// Flattens the four tables into one string, so that two calls can be compared to show that nothing
// changed between them. Each row carries its table's name, and SELECT * brings in every column, so
// a row rewritten with one different value shows up too.
std::string Everything(CDb& db) {
    std::string all;
    for (const char* table : {"runs", "run_properties", "steps", "measurements"})
        for (const std::string& row : db.Rows(std::string("SELECT * FROM ") + table))
            all += std::string(table) + ": " + row + "\n";
    return all;
}

TEST(Results, ARunSentTwiceIsOneRunWithItsSteps) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite8());
    // Shards count from 0, so 3/8 takes the fourth group, G3, as the step rows below confirm.
    const CRun run = folder.Run({"run", suite.string(), "--shard", "3/8", "--serial", "SN-9"});
    ASSERT_TRUE(run.Exited(1)) << run.Describe(); // its failing step
    const fs::path database = folder.Logs() / "results.sqlite";
    EXPECT_THAT(run.err, Not(HasSubstr("results"))) << run.Describe();
    CDb db(database);
    // at(0) throws if the run left no folder, which fails the test instead of reading past the
    // end.
    const fs::path dir = folder.RunFolders().at(0);
    const std::string runId = db.One("SELECT run_id FROM runs");
    // The id is read from the database and looked for in the run log, which ties the row to this
    // folder.
    EXPECT_THAT(ReadText(dir / "run.log"), HasSubstr(" run=" + runId));
    EXPECT_EQ(db.One("SELECT suite, serial, outcome, tests, passed, failed FROM runs"),
              "Runner suite|SN-9|Failed|2|1|1");
    // The comparison first_failure <> '' yields 1 or 0, so the test checks that a failure text is
    // there without fixing its wording: 0 for First, 1 for Second.
    EXPECT_EQ(db.Rows("SELECT position, path, label, function, outcome, attempt, first_failure <> '' FROM steps"),
              (std::vector<std::string>{"1|G3|First|Note|passed|1|0", "2|G3|Second|Fail|failed|1|1"}));
    EXPECT_EQ(db.One("SELECT value FROM run_properties WHERE name = 'station'"), HostName());
    EXPECT_EQ(db.One("PRAGMA user_version"), "2");
    // WAL mode is stored in the file itself, so this separate connection sees what the program
    // set.
    EXPECT_EQ(db.One("PRAGMA journal_mode"), "wal");
    // Steps that measured nothing leave the table empty.
    EXPECT_EQ(db.One("SELECT count(*) FROM measurements"), "0");

    const std::string before = Everything(db);
    // The folder is given with a trailing slash, which must still lead to the same run.
    const CRun again = folder.Run({"upload", dir.string() + "/"}, {}, false);
    EXPECT_TRUE(again.Exited(0)) << again.Describe();
    EXPECT_THAT(again.out, HasSubstr("run " + runId + " already in " + database.string()));
    EXPECT_EQ(Everything(db), before);
}

TEST(Results, EightProcessesSendingEightShardsAtOnceKeepEveryRow) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite8());
    for (int shard = 0; shard < 8; ++shard) {
        // With no database written here, the uploads below are the first to send these runs, and
        // they do it at the same time.
        const CRun run = folder.Run({"run", suite.string(), "--shard", std::to_string(shard) + "/8", "--results", "none"});
        ASSERT_TRUE(run.Exited(1)) << run.Describe();
    }
    ASSERT_EQ(folder.RunFolders().size(), 8u);
    EXPECT_FALSE(fs::exists(folder.Logs() / "results.sqlite")) << "--results none wrote a database";
    // Nothing creates this file beforehand, so the eight processes also compete to create it and
    // its tables.
    const fs::path database = folder.Root() / "shared.sqlite";
    // Each process of its own, all started before any is waited for.
    std::vector<CRunnerFolder> outputs(8);
    std::vector<pid_t> pids;
    for (int i = 0; i < 8; ++i)
        pids.push_back(outputs[i].Start({"upload", folder.RunFolders()[i].string(), "--results", database.string()},
                                        {}, false));
    for (int i = 0; i < 8; ++i) {
        // Each pid is finished through the folder object that started it, so the two vectors must
        // keep the same order.
        const CRun run = outputs[i].Finish(pids[i]);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
    }
    CDb db(database);
    // Equal counts show that no run was stored twice and none was lost.
    EXPECT_EQ(db.One("SELECT count(*), count(DISTINCT run_id) FROM runs"), "8|8");
    // Eight runs of two steps make 16 rows, and both steps of a group share its path, which leaves
    // the 8 paths G0 to G7.
    EXPECT_EQ(db.One("SELECT count(*), count(DISTINCT path) FROM steps"), "16|8");
}

TEST(Results, ALockedDatabaseLeavesTheRunCompleteAndItsUploadPending) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite8());
    const fs::path database = folder.Logs() / "results.sqlite";
    // SQLite does not create folders, and holder opens the file before the program has run for the
    // first time.
    fs::create_directories(folder.Logs());
    CDb holder(database);
    // EXCLUSIVE takes the lock at once instead of at the first write, so the database is already
    // locked when the program starts.
    holder.Exec("BEGIN EXCLUSIVE");
    const CRun locked = folder.Run({"run", suite.string(), "--only", "G1/*"});
    EXPECT_TRUE(locked.Exited(1)) << locked.Describe(); // the run's own status: its failing step
    EXPECT_THAT(locked.err, HasSubstr("ztsuite: results upload pending: results database " + database.string()));
    EXPECT_THAT(locked.err, HasSubstr("locked"));
    const fs::path first = folder.RunFolders().at(0);
    EXPECT_THAT(ReadText(first / "summary.txt"), HasSubstr("\nUpload: pending (results database "));
    EXPECT_THAT(ReadText(first / "summary.txt"), HasSubstr("Result: Failed\n"));
    EXPECT_TRUE(fs::exists(first / "upload-pending.txt"));
    // Both steps of G1 are in the report, so the failed upload cost the run none of its results.
    EXPECT_EQ(ReadReport(first / "report.xml").testcases, 2);
    // Rebuilt from the run log, the summary still says so.
    const std::string summary = ReadText(first / "summary.txt");
    const CRun rebuilt = folder.Run({"report", first.string()}, {}, false);
    EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
    EXPECT_EQ(ReadText(first / "summary.txt"), summary);

    // Still locked, upload says it is pending and keeps the marker.
    const CRun stillLocked = folder.Run({"upload", first.string()}, {}, false);
    // Here status 1 comes from the upload itself, since this command runs no step.
    EXPECT_TRUE(stillLocked.Exited(1)) << stillLocked.Describe();
    EXPECT_THAT(stillLocked.err, HasSubstr("upload pending"));
    EXPECT_TRUE(fs::exists(first / "upload-pending.txt"));
    // Releases the lock and leaves the file without any change from holder.
    holder.Exec("ROLLBACK");

    // The next run under the same logs folder sends its own run, then the one left pending.
    const CRun next = folder.Run({"run", suite.string(), "--only", "G2/*"});
    EXPECT_TRUE(next.Exited(1)) << next.Describe();
    CDb db(database);
    // G2 comes from the run just made and G1 from the one that was pending, so both had to arrive.
    EXPECT_EQ(db.Rows("SELECT DISTINCT path FROM steps ORDER BY path"), (std::vector<std::string>{"G1", "G2"}));
    EXPECT_FALSE(fs::exists(first / "upload-pending.txt"));
    // Sent, the summary no longer says it is pending, and is otherwise as it was.
    EXPECT_EQ(ReadText(first / "summary.txt"), summary.substr(0, summary.find("Upload: pending (")));

    // And upload sends one later by hand.
    holder.Exec("BEGIN EXCLUSIVE");
    const CRun third = folder.Run({"run", suite.string(), "--only", "G3/*"});
    EXPECT_THAT(third.err, HasSubstr("upload pending"));
    holder.Exec("ROLLBACK");
    fs::path pending;
    // The folder is found by its marker rather than by its place in the list. Only the third run
    // can still have one, as the first run's marker was seen to be gone.
    for (const fs::path& dir : folder.RunFolders())
        if (fs::exists(dir / "upload-pending.txt"))
            pending = dir;
    // Stops here if no marker was found, since the upload below would otherwise be given an empty
    // path.
    ASSERT_FALSE(pending.empty());
    const CRun sent = folder.Run({"upload", pending.string()}, {}, false);
    EXPECT_TRUE(sent.Exited(0)) << sent.Describe();
    EXPECT_THAT(sent.out, HasSubstr(" sent to " + database.string()));
    // One run each for G1, G2 and G3, with none doubled by the repeated attempts.
    EXPECT_EQ(db.One("SELECT count(*) FROM runs"), "3");
    EXPECT_FALSE(fs::exists(pending / "upload-pending.txt"));
}

TEST(Results, ANewerSchemaIsRefusedAndTheRunStandsOnItsOwn) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite8());
    const fs::path database = folder.Root() / "newer.sqlite";
    {
        // The inner scope closes this connection before the program opens the file. Setting
        // user_version is enough to write a database that has a version but no tables.
        CDb db(database);
        db.Exec("PRAGMA user_version = 7");
    }
    // The target comes from the INI file here, where other tests use --results or the default
    // under the logs folder.
    const fs::path ini = folder.Write("results.ini", "[Zentrak]\nResults = " + database.string() + "\n");
    const CRun run = folder.Run({"run", suite.string(), "--only", "G0/First", "--ini", ini.string()});
    // Only the passing step is run, so status 0 shows that the refused upload does not alter the
    // run's own status.
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(run.err, HasSubstr("results database " + database.string() +
                                   " has schema version 7, newer than this ztsuite's 2"));
    CDb db(database);
    EXPECT_TRUE(db.Rows("SELECT name FROM sqlite_master").empty()) << "a table was added to a newer schema";
    // The refused upload must not fall back to the default file either.
    EXPECT_FALSE(fs::exists(folder.Logs() / "results.sqlite"));
}

TEST(Results, AnUnwritableTargetIsPendingAndAnotherKindOfUrlRefused) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite8());
    // The parent folders do not exist, so SQLite cannot create the file. This counts as pending,
    // and the run keeps its status 0.
    const CRun run = folder.Run({"run", suite.string(), "--only", "G0/First", "--results",
                                 (folder.Root() / "no" / "such" / "folder.sqlite").string()});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(run.err, HasSubstr("results upload pending: results database "));
    EXPECT_THAT(run.err, HasSubstr("cannot open it"));
    const CRun url = folder.Run({"upload", folder.RunFolders().at(0).string(), "--results", "mysql://db/x"}, {},
                                false);
    // A target of an unsupported kind is a usage error with status 2, unlike the status 1 of an
    // upload that stays pending.
    EXPECT_TRUE(url.Exited(2)) << url.Describe();
    EXPECT_THAT(url.err, HasSubstr("ztsuite writes an SQLite file (give its path) or a PostgreSQL database"));
    // A run given one is refused before it starts.
    const CRun refused = folder.Run({"run", suite.string(), "--results", "mysql://db/x"});
    EXPECT_TRUE(refused.Exited(2)) << refused.Describe();
    EXPECT_THAT(refused.err, HasSubstr("ztsuite writes an SQLite file (give its path) or a PostgreSQL database"));
    // The one folder belongs to the first run of this test.
    EXPECT_EQ(folder.RunFolders().size(), 1u) << "the refused run made a folder";
}

// What the measuring test library records, as the calls file's lines: "N NAME VALUE UNIT CMP LOW HIGH",
// "B NAME 0|1 EXPECTED", "T NAME VALUE EXPECTED MATCH".
std::string MeasuringSuite(CRunnerFolder& folder) {
    const std::string library = "libzt_runner_measuring_c.so";
    // The suite names the library by its bare file name, so a link under that name is put in the
    // test's folder.
    fs::create_symlink(fs::path(ZTSUITE_TEST_LIB_DIR) / library, folder.Root() / library);
    // The numbers split the seven recorded calls: Rails takes four from index 0 and Id three from
    // index 4. This matches the four rows at position 1 and three at position 2.
    return folder.Write("measuring.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"Power\">\n" +
                                                   MeasureLines("Rails", 0, 4) + MeasureLines("Id", 4, 3) + "  </Group>\n",
                                               "", library))
        .string();
}

// The run's measurements as the file holds them, one per row.
const std::vector<std::string> kMeasurementRows = {
    "1|vout|3.305|V|3.25|3.35|number|NULL|GELE|NULL|passed",
    "1|iout|2.5|A|0.0|2.0|number|NULL|GELE|NULL|failed",
    "1|ripple|0.01|V|NULL|0.02|number|NULL|LE|NULL|passed",
    "1|trim|3.31|NULL|3.25|3.35|number|NULL|NEAR|NULL|passed",
    "2|lit|1.0|NULL|NULL|NULL|bool|NULL|EQ|true|passed",
    "2|serial|NULL|NULL|NULL|NULL|text|SN-7|LIKE|SN-*|passed",
    "2|free|42.0|mA|NULL|NULL|number|NULL|NULL|NULL|NULL",
};
// Two lines show how calls become rows. "N trim 3.31 - 5 3.3 0.05" gives a nominal value and a
// tolerance, stored as the limits 3.25 and 3.35, with the unit "-" as NULL. "N free 42 mA 0 0 0"
// has no comparison, so its limits, comparison and verdict are all NULL.
const char* const kMeasurementCalls = "N vout 3.305 V 1 3.25 3.35\nN iout 2.5 A 1 0 2\nN ripple 0.01 V 4 0 0.02\n"
                                      "N trim 3.31 - 5 3.3 0.05\nB lit 1 1\nT serial SN-7 SN-* 1\nN free 42 mA 0 0 0\n";
// The text ends in an open ORDER BY, so the caller must append a column that orders the rows
// within a step.
const char* const kMeasurementQuery =
    "SELECT position, name, value, unit, low, high, kind, text_value, comparison, expected, verdict "
    "FROM measurements ORDER BY position, ";

TEST(Results, EachStepsMeasurementsAreRowsWithTheirLimitsAndVerdicts) {
    CRunnerFolder folder;
    const std::string suite = MeasuringSuite(folder);
    CSpawnOptions options;
    options.env.push_back({"ZT_MEASURE_CALLS", folder.Write("calls.txt", kMeasurementCalls).string()});
    const CRun run = folder.Run({"run", suite}, options);
    ASSERT_TRUE(run.Exited(1)) << run.Describe(); // iout is outside its limits
    CDb db(folder.Logs() / "results.sqlite");
    // SQLite keeps the order of insertion in rowid.
    EXPECT_EQ(db.Rows(std::string(kMeasurementQuery) + "rowid"), kMeasurementRows);
}

TEST(Results, AFileOfSchemaVersion1IsMigratedForwardKeepingItsRuns) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite8());
    const fs::path database = folder.Root() / "old.sqlite";
    {
        // Version 1's measurements table, and a run sent by a program of that version.
        CDb db(database);
        // This older measurements table has no kind, text_value, comparison, expected or verdict
        // column, and its one row lets the test see what a migration puts there. The run's
        // start_us of 0 makes it sort before any new run.
        db.Exec("CREATE TABLE runs (run_id TEXT PRIMARY KEY, suite TEXT NOT NULL, serial TEXT, operator TEXT,"
                " station TEXT, hostname TEXT, product TEXT, revision TEXT, started TEXT NOT NULL, start_us INTEGER"
                " NOT NULL, seconds REAL NOT NULL, outcome TEXT NOT NULL, interrupted INTEGER NOT NULL, tests INTEGER"
                " NOT NULL, passed INTEGER NOT NULL, warned INTEGER NOT NULL, failed INTEGER NOT NULL, aborted INTEGER"
                " NOT NULL, no_result INTEGER NOT NULL, skipped INTEGER NOT NULL, folder TEXT NOT NULL, uploaded TEXT"
                " NOT NULL);"
                "CREATE TABLE run_properties (run_id TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
                " PRIMARY KEY (run_id, name));"
                "CREATE TABLE steps (run_id TEXT NOT NULL, position INTEGER NOT NULL, path TEXT NOT NULL, pass TEXT NOT"
                " NULL, label TEXT NOT NULL, function TEXT NOT NULL, outcome TEXT NOT NULL, status INTEGER NOT NULL,"
                " attempt INTEGER NOT NULL, start_us INTEGER NOT NULL, seconds REAL NOT NULL, first_failure TEXT NOT"
                " NULL, PRIMARY KEY (run_id, position));"
                "CREATE INDEX steps_by_name ON steps(path, label, outcome);"
                "CREATE TABLE measurements (run_id TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL,"
                " value REAL, unit TEXT, low REAL, high REAL, PRIMARY KEY (run_id, position, name));"
                "INSERT INTO runs VALUES ('00ff', 'Old', NULL, NULL, 'bench', NULL, '', NULL, '2026-12-01T00:00:00Z',"
                " 0, 1.5, 'Passed', 0, 1, 1, 0, 0, 0, 0, 0, '/old', '2026-12-01T00:00:02Z');"
                "INSERT INTO measurements VALUES ('00ff', 1, 'vout', 3.3, 'V', 3.25, 3.35);"
                "PRAGMA user_version = 1;");
    }
    const CRun run = folder.Run({"run", suite.string(), "--only", "G0/First", "--results", database.string()});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    // The migration happens during an ordinary upload and says nothing on the error stream.
    EXPECT_THAT(run.err, Not(HasSubstr("results"))) << run.Describe();
    CDb db(database);
    EXPECT_EQ(db.One("PRAGMA user_version"), "2");
    EXPECT_EQ(db.Rows("SELECT suite FROM runs ORDER BY start_us"), (std::vector<std::string>{"Old", "Runner suite"}));
    // The new run's step measures nothing, so the only row is the old one. It gains the kind
    // "number", while its verdict stays NULL although the value lies within its limits: 3.3 is
    // between 3.25 and 3.35.
    EXPECT_EQ(db.One("SELECT name, value, kind, verdict FROM measurements"), "vout|3.3|number|NULL");
    // The migration also drops the index that the old file had on steps.
    EXPECT_EQ(db.One("SELECT count(*) FROM sqlite_master WHERE name = 'steps_by_name'"), "0");
}

} // namespace
