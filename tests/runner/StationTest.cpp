// Who and what was tested: --serial, --operator and Station.Name as facts of the run, in every file the
// run leaves; a serial that cannot be one refused before anything runs.
#include "RunnerTestSupport.h"

#include "platform/System.h"

#include <gmock/gmock.h>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The suite has one group whose only step is a Note call. That is enough for an accepted run to
// pass and leave a run folder, and in the refusal test an empty call record then shows that not
// even this step started.
std::string OneStep() {
    return Suite("  <Variables/><InitGroup/>\n  <Group name=\"Main\">\n" + Note(1, "First") + "  </Group>\n");
}

// The element is matched as plain text, so attribute order and quoting must equal what the report
// writes. Nothing is escaped here: pass only values that XML would leave unchanged.
std::string Property(const std::string& name, const std::string& value) {
    return "<property name=\"" + name + "\" value=\"" + value + "\"/>";
}

TEST(Station, SerialOperatorAndStationAreFactsOfTheRun) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", OneStep());
    // The INI file's serial and operator lose to the command line's; its station stands.
    const fs::path ini = folder.Write("station.ini", "[Station]\nName = bench-3\nSerial=FROM-INI\n"
                                                     "Operator = Ini Person\n");
    const CRun run = folder.Run({"run", suite.string(), "--ini", ini.string(), "--serial", "SN_0042-b.7",
                                 "--operator", "Ann Lee"});
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    ASSERT_EQ(folder.RunFolders().size(), 1u);
    const fs::path dir = folder.RunFolders()[0];
    const std::string summary = ReadText(dir / "summary.txt");
    // One string across three lines also fixes their order and that nothing stands between them.
    // An operator taken from the INI file would break the match.
    EXPECT_THAT(summary, HasSubstr("\nSerial: SN_0042-b.7\nOperator: Ann Lee\nStation: bench-3\n"));
    const std::string xml = ReadText(dir / "report.xml");
    EXPECT_THAT(xml, HasSubstr(Property("serial", "SN_0042-b.7")));
    EXPECT_THAT(xml, HasSubstr(Property("operator", "Ann Lee")));
    EXPECT_THAT(xml, HasSubstr(Property("station", "bench-3")));
    // The property checks above would still pass if both serials were written; this one rules out
    // the losing serial anywhere in the report.
    EXPECT_THAT(xml, Not(HasSubstr("FROM-INI")));
    const std::string html = ReadText(dir / "report.html");
    EXPECT_THAT(html, HasSubstr("<tr><td>serial</td><td>SN_0042-b.7</td></tr>"));
    EXPECT_THAT(html, HasSubstr("<tr><td>station</td><td>bench-3</td></tr>"));
    EXPECT_THAT(ReadText(dir / "run.log"), HasSubstr("SN_0042-b.7"));

    // Rebuilt from the run log alone, the reports keep them.
    const CRun rebuilt = folder.Run({"report", dir.string()}, {}, false);
    ASSERT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
    // The summary was read before the report command ran, so the text left by the run is compared
    // whole with what is on disk afterwards.
    EXPECT_EQ(ReadText(dir / "summary.txt"), summary);
}

TEST(Station, WithoutSettingsTheStationIsTheHostAndTheSerialAbsent) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", OneStep());
    const CRun run = folder.Run({"run", suite.string()});
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    // With no run folder, at(0) throws and fails the test, where operator[] would read past the
    // end.
    const std::string summary = ReadText(folder.RunFolders().at(0) / "summary.txt");
    EXPECT_THAT(summary, HasSubstr("\nStation: " + HostName() + "\n"));
    EXPECT_THAT(summary, Not(HasSubstr("Serial:")));
    EXPECT_THAT(summary, Not(HasSubstr("Operator:")));
}

TEST(Station, AnIniSerialIsTakenWhenTheCommandLineHasNone) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", OneStep());
    // Blanks inside the brackets, lower-case names, an indented key and trailing blanks must all
    // be tolerated. The expected line ends right after U-77, so a blank kept from the file would
    // fail the match.
    const fs::path ini = folder.Write("station.ini", "[ station ]\n  serial = U-77  \n");
    const CRun run = folder.Run({"run", suite.string(), "--ini", ini.string()});
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(ReadText(folder.RunFolders().at(0) / "summary.txt"), HasSubstr("\nSerial: U-77\n"));
}

TEST(Station, ASerialThatCannotBeOneIsRefusedBeforeTheRun) {
    struct Case {
        std::string serial;
        // This may be only the start of the quoted serial: for 65 sevens just '777 is looked for.
        // Bytes outside printable ASCII are expected as \x and two upper-case hex digits, so the
        // two bytes of an accented letter appear as \xC3\xA9.
        const char* named; // what the message shows of it
        const char* why;
    } cases[] = {
        {"ab/cd", "'ab/cd'", "not '/'"},
        {".hidden", "'.hidden'", "cannot start with '.'"},
        {"AB\x01" "C", "'AB\\x01C'", "not '\\x01'"},
        {"caf\xC3\xA9", "'caf\\xC3\\xA9'", "not '\\xC3'"},
        {std::string(65, '7'), "'777", "at most 64 characters, not 65"},
        {"", "''", "cannot be empty"},
    };
    for (const Case& c : cases) {
        for (const bool fromIni : {false, true}) {
            SCOPED_TRACE(std::string(fromIni ? "INI " : "--serial ") + c.named);
            // A new folder for each combination keeps the two emptiness checks below about this
            // run alone.
            CRunnerFolder folder;
            const fs::path suite = folder.WriteSuite("suite.xml", OneStep());
            std::vector<std::string> args{"run", suite.string()};
            if (fromIni) {
                // The serial stands on the file's second line, which is why the error must point
                // at station.ini:2. For the empty case the line is a bare "Serial=", which must be
                // refused and not treated as no serial given.
                const fs::path ini = folder.Write("station.ini", "[Station]\nSerial=" + c.serial + "\n");
                args.insert(args.end(), {"--ini", ini.string()});
            } else {
                args.insert(args.end(), {"--serial", c.serial});
            }
            const CRun run = folder.Run(args);
            EXPECT_TRUE(run.Exited(2)) << run.Describe();
            EXPECT_THAT(run.err, HasSubstr("serial " + std::string(c.named))) << run.Describe();
            EXPECT_THAT(run.err, HasSubstr(c.why)) << run.Describe();
            if (fromIni) {
                EXPECT_THAT(run.err, HasSubstr("station.ini:2: ")) << run.Describe();
            }
            EXPECT_TRUE(folder.Calls().empty()) << "a step ran";
            EXPECT_TRUE(folder.RunFolders().empty()) << "a run folder was made";
        }
    }
    // The longest serial there may be is taken.
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", OneStep());
    // 64 characters pass here and 65 are refused in the table, so the limit is held from both
    // sides.
    const CRun run = folder.Run({"run", suite.string(), "--serial", std::string(64, '7')});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
}

} // namespace
