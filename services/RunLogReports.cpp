// The report writer the suite log calls through.
#include "services/RunLogReports.h"

#include <ios>

namespace {

CRunReportWriter s_Writer;

} // namespace

void SetRunReportWriter(const CRunReportWriter& writer) {
    s_Writer = writer;
}

const CRunReportWriter& RunReportWriter() {
    if (s_Writer.start == nullptr || s_Writer.fromRunLog == nullptr)
        throw std::ios_base::failure("no report writer is installed: the run's reports cannot be written");
    return s_Writer;
}
