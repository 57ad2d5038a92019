// What the suite log asks of a run's reports, without naming them: the reports sit above the logs
// (reports/), and install their writer here when the library loads.
#pragma once

#include "services/RunLog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CRunReportPaths {
    std::string xml;                  // empty: not written
    std::vector<std::string> moreXml; // the same report elsewhere (--junit)
    std::string html;
    std::string summary;
    std::string measurements; // measurements.csv, written with the summary when the run has any
    std::string output; // the run's transcript, quoted around failures in the HTML; may be missing
};

// The reports of one run, built from its run log's records as they arrive.
class IRunReports : public CRunLogVisitor {
public:
    // False when the parts cannot be used: the reports must then be read back from the run log.
    virtual bool Usable() = 0;
    // Writes what paths name, each file complete under its final name or not at all. Throws
    // std::ios_base::failure naming the file and the reason, also when the parts are not usable.
    virtual void Write(const CRunReportPaths& paths) = 0;
};

struct CRunReportWriter {
    // The reports of a run about to be written, their parts in scratch files of scratchFolder. Throws
    // std::ios_base::failure when they cannot be started.
    std::unique_ptr<IRunReports> (*start)(const std::string& scratchFolder) = nullptr;
    // Reads the run log from offset (the last run in it whose marker is at or after offset) and writes
    // what paths name. Throws std::ios_base::failure naming the file and the reason.
    void (*fromRunLog)(const std::string& runLog, std::uint64_t offset,
                       const CRunReportPaths& paths) = nullptr;
};

// Installed once, before any run; the suite log uses it from then on.
void SetRunReportWriter(const CRunReportWriter& writer);
// Throws std::ios_base::failure when none was installed: a run never ends without its reports unsaid.
const CRunReportWriter& RunReportWriter();
