// The results database in a real PostgreSQL server the tests start themselves: a run added once however
// often it is sent, eight processes sending eight shards at once into a fresh database, the server
// stopped in mid-run leaving the upload pending until upload sends it, a newer schema refused, and the
// password kept out of the URL and out of every file of the run.
#include "PostgresServer.h"
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs ztsuite as a child process against databases of one PostgreSQL server that the tests here
// share, then checks the exit status, the output, the files of the run and, over a separate
// connection, the rows that arrived. Each test takes a new database and a new output folder, so
// its counts need no allowance for other tests. The suite built here has groups G0 to G7 with one
// passing and one failing step each, so a shard of eight holds two steps and exits with 1.
std::string Suite8() {
    std::string body = "  <Variables/><InitGroup/>\n";
    for (int g = 0; g < 8; ++g)
        body += "  <Group name=\"G" + std::to_string(g) + "\">\n" + Note(g * 10, "First") +
                "    <Function name=\"Fail\" type=\"PassFailTest\" label=\"Second\"/>\n  </Group>\n";
    return Suite(body);
}

// The server is static, since making a database cluster and starting it is slow, while folder, db
// and suite are members: GoogleTest builds a new fixture object for each test, so these begin
// fresh.
class Postgres : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!CPostgresServer::Missing().empty())
            return;
        server = new CPostgresServer();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // Without the binaries server is still null here. Both FAIL and GTEST_SKIP return from
        // SetUp, and GoogleTest then leaves out the test body, so nothing goes on to use the null
        // pointer.
        if (const std::string missing = CPostgresServer::Missing(); !missing.empty()) {
            // CI has the package: there a missing server is a failure, not a skip.
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        // The server's constructor throws when initdb or the start fails, which leaves server null
        // even with the binaries installed.
        ASSERT_NE(server, nullptr);
        // A database of its own for each test.
        static int tests = 0;
        // The names run test1, test2 and so on; CreateDatabase puts them into its SQL unquoted, so
        // they must stay plain lower-case identifiers.
        db = "test" + std::to_string(++tests);
        server->CreateDatabase(db);
        suite = folder.WriteSuite("suite.xml", Suite8());
    }
    CRun Run(std::vector<std::string> args, bool withDefaults = true) {
        CSpawnOptions options;
        options.env.push_back(server->PasswordEnv());
        return folder.Run(std::move(args), options, withDefaults);
    }

    static inline CPostgresServer* server = nullptr;
    CRunnerFolder folder;
    std::string db;
    fs::path suite;
};

// Every file under folder that holds text.
std::vector<fs::path> FilesHolding(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> holding;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && ReadText(entry.path()).find(text) != std::string::npos)
            holding.push_back(entry.path());
    return holding;
}

TEST_F(Postgres, ARunSentTwiceIsOneRunAndThePasswordIsInNoFileOfIt) {
    const std::string url = server->Url(db);
    const CRun run = Run({"run", suite.string(), "--shard", "3/8", "--serial", "SN-9", "--results", url});
    ASSERT_TRUE(run.Exited(1)) << run.Describe(); // its failing step
    EXPECT_THAT(run.err, Not(HasSubstr("results"))) << run.Describe();
    const fs::path dir = folder.RunFolders().at(0);
    const std::string runId = server->One(db, "SELECT run_id FROM runs");
    EXPECT_THAT(ReadText(dir / "run.log"), HasSubstr(" run=" + runId));
    // Shard 3 of 8 is group G3: Note passes and Fail fails, hence 2 tests, 1 passed and 1 failed.
    EXPECT_EQ(server->One(db, "SELECT suite, serial, outcome, tests, passed, failed FROM runs"),
              "Runner suite|SN-9|Failed|2|1|1");
    // PostgreSQL prints the comparison with '' as t or f, so this checks which step has a first
    // failure without fixing its text.
    EXPECT_EQ(server->Rows(db, "SELECT position, path, label, function, outcome, attempt, first_failure <> '' "
                               "FROM steps ORDER BY position"),
              (std::vector<std::string>{"1|G3|First|Note|passed|1|f", "2|G3|Second|Fail|failed|1|t"}));
    EXPECT_EQ(server->One(db, "SELECT value FROM run_properties WHERE name = 'shard'"), "3/8");
    EXPECT_EQ(server->One(db, "SELECT version FROM schema_version"), "2");

    // Row 1 is the failing step with all its columns; comparing it whole after the second sending
    // would show a row written anew with other values.
    const std::string before = server->Rows(db, "SELECT * FROM steps ORDER BY position").at(1);
    const CRun again = Run({"upload", dir.string(), "--results", url}, false);
    EXPECT_TRUE(again.Exited(0)) << again.Describe();
    EXPECT_THAT(again.out, HasSubstr("run " + runId + " already in " + url));
    EXPECT_EQ(server->One(db, "SELECT count(*) FROM runs"), "1");
    EXPECT_EQ(server->Rows(db, "SELECT * FROM steps ORDER BY position").at(1), before);

    // The password reached libpq from the environment alone: no file of the run, or of the logs, has it.
    EXPECT_THAT(FilesHolding(folder.Logs(), server->Password()), ::testing::IsEmpty());
    // A URL holding one is refused before the run, without repeating it.
    const std::string withPassword = "postgresql://zt:" + server->Password() + "@/" + db;
    // The password can stand before the @ or in the query; Url already holds ?host=, so the second
    // form goes on with &.
    for (const std::string& given : {withPassword, server->Url(db) + "&password=" + server->Password()}) {
        const CRun refused = Run({"run", suite.string(), "--results", given});
        EXPECT_TRUE(refused.Exited(2)) << refused.Describe();
        EXPECT_THAT(refused.err, HasSubstr("holds a password"));
        EXPECT_THAT(refused.err, HasSubstr("PGPASSWORD or the password file"));
        EXPECT_THAT(refused.err + refused.out, Not(HasSubstr(server->Password())));
    }
    EXPECT_EQ(folder.RunFolders().size(), 1u) << "a refused run made a folder";
}

TEST_F(Postgres, EightProcessesSendingEightShardsAtOnceIntoAFreshDatabaseKeepEveryRow) {
    // With --results none the runs leave eight folders and an untouched database, so the uploads
    // below are the first to reach it.
    for (int shard = 0; shard < 8; ++shard) {
        const CRun run = Run({"run", suite.string(), "--shard", std::to_string(shard) + "/8", "--results", "none"});
        ASSERT_TRUE(run.Exited(1)) << run.Describe();
    }
    // No schema yet: the eight race to make it, and one does.
    std::vector<CRunnerFolder> outputs(8);
    std::vector<pid_t> pids;
    CSpawnOptions options;
    options.env.push_back(server->PasswordEnv());
    // Start does not wait, so all eight are launched before the first Finish; waiting inside this
    // loop would send them one after another and test no race.
    for (int i = 0; i < 8; ++i)
        pids.push_back(outputs[i].Start({"upload", folder.RunFolders()[i].string(), "--results", server->Url(db)},
                                        options, false));
    for (int i = 0; i < 8; ++i) {
        const CRun run = outputs[i].Finish(pids[i]);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
    }
    EXPECT_EQ(server->One(db, "SELECT count(*), count(DISTINCT run_id) FROM runs"), "8|8");
    // Eight shards of 2 steps give 16 rows, and the 8 distinct paths are G0 to G7.
    EXPECT_EQ(server->One(db, "SELECT count(*), count(DISTINCT path) FROM steps"), "16|8");
}

TEST_F(Postgres, TheServerStoppedInMidRunLeavesTheRunCompleteAndItsUploadPending) {
    // The 1500 ms sleep keeps the run going after Before has been printed, which gives the test
    // time to stop the server before the results are sent.
    const fs::path slow = folder.WriteSuite("slow.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"G\">\n" +
                                                              Note(1, "Before") +
                                                              "    <Function name=\"Sleep\" type=\"PassFailTest\" label=\"Wait\">"
                                                              "<Parameter name=\"ms\" type=\"LONG\" passed=\"byVal\" value=\"1500\"/>"
                                                              "</Function>\n  </Group>\n"));
    CSpawnOptions options;
    options.env.push_back(server->PasswordEnv());
    const pid_t pid = folder.Start({"run", slow.string(), "--results", server->Url(db)}, options);
    // Stopped once the run is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The wait gives up after 30 s, so a run that prints nothing cannot block the test here.
    while (folder.OutputSoFar().find("Before") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stop returns once postgres has ended, and the restart comes after Finish: a server back
    // earlier could accept the results and leave nothing pending.
    server->Stop();
    const CRun run = folder.Finish(pid);
    // The same data and socket folders are used again, so the URL in the marker still leads to the
    // same database.
    server->Start();
    EXPECT_TRUE(run.Exited(0)) << run.Describe(); // the run's own status
    EXPECT_THAT(run.err, HasSubstr("ztsuite: results upload pending: results database " + server->Url(db) +
                                   ": cannot connect"));
    const fs::path dir = folder.RunFolders().at(0);
    EXPECT_THAT(ReadText(dir / "summary.txt"), HasSubstr("Result: Passed\n"));
    EXPECT_THAT(ReadText(dir / "summary.txt"), HasSubstr("\nUpload: pending (results database "));
    EXPECT_EQ(ReadReport(dir / "report.xml").testcases, 2);
    EXPECT_EQ(ReadText(dir / "upload-pending.txt").substr(0, server->Url(db).size() + 1), server->Url(db) + "\n");

    // upload finds the database in the marker.
    const CRun sent = Run({"upload", dir.string()}, false);
    EXPECT_TRUE(sent.Exited(0)) << sent.Describe();
    EXPECT_THAT(sent.out, HasSubstr(" sent to " + server->Url(db)));
    EXPECT_FALSE(fs::exists(dir / "upload-pending.txt"));
    EXPECT_THAT(ReadText(dir / "summary.txt"), Not(HasSubstr("Upload: pending")));
    EXPECT_EQ(server->Rows(db, "SELECT label, outcome FROM steps ORDER BY position"),
              (std::vector<std::string>{"Before|passed", "Wait|passed"}));
}

TEST_F(Postgres, ANewerSchemaIsRefusedAndNothingIsAdded) {
    // The version is set to 7 by hand in a database without other tables, so the count of 1 below
    // shows that ztsuite created none.
    server->Exec(db, "CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (7)");
    // G0/First passes, so exit status 0 shows that a refused database leaves the run's own result
    // as it was.
    const CRun run = Run({"run", suite.string(), "--only", "G0/First", "--results", server->Url(db)});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(run.err, HasSubstr("results database " + server->Url(db) +
                                   " has schema version 7, newer than this ztsuite's 2: use a newer ztsuite, "
                                   "or another --results database"));
    EXPECT_EQ(server->One(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "1");
}

TEST_F(Postgres, EachStepsMeasurementsAreRowsAsInSqlite) {
    const std::string library = "libzt_runner_measuring_c.so";
    fs::create_symlink(fs::path(ZTSUITE_TEST_LIB_DIR) / library, folder.Root() / library);
    const fs::path measuring = folder.Write(
        "measuring.xml",
        Suite("  <Variables/><InitGroup/>\n  <Group name=\"Power\">\n" + MeasureLines("Rails", 0, 2) + "  </Group>\n", "", library));
    CSpawnOptions options;
    options.env.push_back(server->PasswordEnv());
    options.env.push_back({"ZT_MEASURE_CALLS", folder.Write("calls.txt", "N vout 3.305 V 1 3.25 3.35\nT serial SN-7 SN-* 1\n").string()});
    const CRun run = folder.Run({"run", measuring.string(), "--results", server->Url(db)}, options);
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    // Both rows have position 1, so the order needs the name: descending puts vout before serial.
    // Rows prints a null column as NULL, here the columns that belong to the other kind of
    // measurement.
    EXPECT_EQ(server->Rows(db, "SELECT position, name, value, unit, low, high, kind, text_value, comparison, expected, "
                               "verdict FROM measurements ORDER BY name DESC"),
              (std::vector<std::string>{"1|vout|3.305|V|3.25|3.35|number|NULL|GELE|NULL|passed",
                                        "1|serial|NULL|NULL|NULL|NULL|text|SN-7|LIKE|SN-*|passed"}));
}

} // namespace
