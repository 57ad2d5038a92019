// ztsuite: runs, lists and checks test suites from the command line.
#include "console/Console.h"
#include "reports/MergeReports.h"
#include "reports/RunReport.h"
#include "results/ResultsDatabase.h"
#include "runner/CompactView.h"
#include "runner/ConsoleResults.h"
#include "runner/HistoryCommand.h"
#include "runner/ReportPaths.h"
#include "runner/RunnerOptions.h"
#include "runner/SuiteHost.h"
#include "runner/Units.h"
#include "runner/Upload.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <new>
#include <stdexcept>

#include <fcntl.h>

#ifndef ZTSUITE_VERSION
#define ZTSUITE_VERSION "0.0.0"
#endif

namespace {
int Console(const CRunnerOptions& options) {
    CConsoleOptions console = ConsoleOptionsOf(options);
    try {
        ConnectConsoleToResults(console, options);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ztsuite: %s\n", e.what());
        return 2;
    }
    try {
        return RunConsole(console, stdout, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztsuite: %s\n", e.what());
        return 1;
    }
}

// "ztsuite report RUNDIR": the reports of a run folder again, from its run log alone.
int RebuildReports(const CRunnerOptions& options) {
    // A folder named with its trailing slash (as a shell completes it) still names its files once.
    std::string folder = options.suite;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (const std::string refused = RefusedReportPath(options.junit); !refused.empty()) {
        std::fprintf(stderr, "ztsuite: %s\n", refused.c_str());
        return 2;
    }
    CRunReportPaths paths;
    paths.xml = folder + "/report.xml";
    paths.moreXml = options.junit;
    paths.html = folder + "/report.html";
    paths.summary = folder + "/summary.txt";
    paths.measurements = folder + "/measurements.csv";
    paths.output = folder + "/output.txt";
    try {
        const CRunTally t = RebuildRunReports(folder + "/run.log", 0, paths);
        // The summary a run wrote ended with its pending upload: the rebuilt one says so too while it is.
        if (const std::string why = PendingReason(folder); !why.empty())
            std::ofstream(paths.summary, std::ios::app) << "Upload: pending (" << why << ")\n";
        // As the run ended, the time being the run log's, from the run's start to its end.
        std::printf("ztsuite: report %s\nztsuite: page %s\nztsuite: summary %s\n%s", paths.xml.c_str(),
                    paths.html.c_str(), paths.summary.c_str(),
                    CCompactView::EndLine(OutcomeWord(t.outcome), t.tests, t.passed, t.warned, t.failed,
                                          t.aborted, t.validation, t.seconds,
                                          CCompactView::Besides(t.skipped, t.notCalled, t.failedActions, t.runErrors))
                        .c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztsuite: %s: cannot rebuild the reports: %s\n", folder.c_str(), e.what());
        return 2;
    }
}

// "ztsuite merge OUT.xml REPORT.xml...".
int MergeReports(const CRunnerOptions& options) {
    try {
        const std::string& out = options.operands.front();
        const std::vector<std::string> reports(options.operands.begin() + 1, options.operands.end());
        std::string measurements;
        for (const std::string& warning : MergeJUnitReports(out, reports, &measurements))
            std::fprintf(stderr, "ztsuite: merge: warning: %s\n", warning.c_str());
        std::printf("ztsuite: merged %zu reports into %s\n", reports.size(), out.c_str());
        if (!measurements.empty())
            std::printf("ztsuite: merged their measurements into %s\n", measurements.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztsuite: merge: %s\n", e.what());
        return 2;
    }
}

} // namespace

int main(int argc, char** argv) {
    CRunnerOptions options;
    try {
        options = ParseRunnerOptions(argc, argv);
        // Only what chooses the part of a suite reads the sharding variables: help stays help.
        if (options.command == ERunnerCommand::Run || options.command == ERunnerCommand::List)
            ApplyRunnerEnvironment(options, [](const char* name) { return std::getenv(name); });
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ztsuite: %s\nTry 'ztsuite --help'.\n", e.what());
        return 2;
    }
    switch (options.command) {
    case ERunnerCommand::Help:
        std::fputs((options.helpTopic.empty() ? RunnerUsage() : RunnerCommandUsage(options.helpTopic)).c_str(),
                   stdout);
        return 0;
    case ERunnerCommand::Version:
        std::printf("ztsuite %s\n", ZTSUITE_VERSION);
        return 0;
    case ERunnerCommand::Report:
        return RebuildReports(options);
    case ERunnerCommand::Merge:
        return MergeReports(options);
    case ERunnerCommand::Upload:
        return UploadRuns(options);
    case ERunnerCommand::History:
        return ShowHistory(options);
    default:
        break;
    }
    if (options.command == ERunnerCommand::Console)
        return Console(options);
    if (options.command == ERunnerCommand::Run && !options.units.empty())
        return RunUnits(options, stdout, stderr);
    // A unit of `run --units`: its stream to the parent, which no process it starts inherits.
    if (const char* stream = std::getenv("ZTSUITE_UNIT_STREAM"); stream && options.command == ERunnerCommand::Run) {
        options.unitStream = std::atoi(stream);
        ::unsetenv("ZTSUITE_UNIT_STREAM");
        ::fcntl(options.unitStream, F_SETFD, FD_CLOEXEC);
    }
    try {
        CSuiteHost host(options, stdout, stderr);
        host.EndsWithProcess();
        switch (options.command) {
        case ERunnerCommand::Run:
            return host.Run();
        case ERunnerCommand::List:
            return host.List();
        case ERunnerCommand::Check:
            return host.Check();
        default:
            return 2;
        }
    } catch (const std::bad_alloc&) {
        std::fputs("ztsuite: out of memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztsuite: %s\n", e.what());
        return 1;
    }
}
