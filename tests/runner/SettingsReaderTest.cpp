// The public reader of the run's settings (ztsuite/Settings.h) from a test library in C and one in C++,
// with the calls in the worker and in the engine's own process: the same answers from each.
#include "RunnerTestSupport.h"

#include "platform/System.h"

#include <gmock/gmock.h>

using namespace runner_test;
using ::testing::ElementsAreArray;

namespace {

// Runs ztsuite on a one-step suite for each pairing of library, ini file and process mode, eight
// runs in all. The step's function writes its lookups to the record file, and the test compares
// those lines with Expected, which depends on the library and the station but not on the mode.
struct CLibrary {
    const char* file;
    const char* function;
    const char* tag; // what each recorded line begins with
};
constexpr CLibrary kLibraries[] = {
    {"libzt_runner_settings_c.so", "ReadSettingsC", "C"},
    {"libzt_runner_settings_cpp.so", "ReadSettingsCpp", "C++"},
};

// Section and key match whatever their case and surrounding blanks, while the recorded line
// repeats them as asked: with "C" and "bench-9" the second line is "C [ station ].[\tNAME ]
// =bench-9". Serial and operator come from the command line, not the ini file.
std::vector<std::string> Expected(const std::string& tag, const std::string& station) {
    std::vector<std::string> lines = {
        tag + " [Station].[Serial] =SN-5",
        tag + " [ station ].[\tNAME ] =" + station,
        tag + " [STATION].[operator] =Ann Lee",
        tag + " [bench].[probe] =/dev/ttyUSB0",
        tag + " [Bench].[Missing] absent",
        tag + " [Nowhere].[Serial] absent",
    };
    if (tag == "C")
        lines.push_back("C null absent");
    return lines;
}

TEST(SettingsReader, ALibraryReadsTheRunsSettingsInEitherProcess) {
    struct Case {
        const char* what;
        const char* ini;
        // What [Station] Name must read as; without that section in the ini file it is the host's
        // name.
        std::string station;
    } cases[] = {
        {"a station named", "[Station]\nName = bench-9 \n[ Bench ]\n  Probe  = /dev/ttyUSB0 \n", "bench-9"},
        {"the host as station", "[Bench]\nprobe=/dev/ttyUSB0\n", HostName()},
    };
    for (const CLibrary& library : kLibraries) {
        for (const Case& c : cases) {
            for (const bool inProcess : {false, true}) {
                SCOPED_TRACE(std::string(library.tag) + ", " + c.what + (inProcess ? ", in process" : ", worker"));
                // A new folder per run, since create_symlink throws on an existing link and
                // Calls() must hold this run's lines alone.
                CRunnerFolder folder;
                const fs::path suite = folder.Write(
                    "suite.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"Main\">\n"
                                       "    <Function name=\"" + std::string(library.function) +
                                           "\" type=\"PassFailTest\"/>\n  </Group>\n",
                                       "", library.file));
                fs::create_symlink(fs::path(ZTSUITE_TEST_LIB_DIR) / library.file, folder.Root() / library.file);
                const fs::path ini = folder.Write("bench.ini", c.ini);
                std::vector<std::string> args{"run", suite.string(), "--ini", ini.string(), "--serial", "SN-5",
                                              "--operator", "Ann Lee"};
                if (inProcess)
                    args.push_back("--in-process");
                const CRun run = folder.Run(args);
                ASSERT_TRUE(run.Exited(0)) << run.Describe();
                // Order and count matter too: seven lines for C, six for C++.
                EXPECT_THAT(folder.Calls(), ElementsAreArray(Expected(library.tag, c.station)));
            }
        }
    }
}

} // namespace
