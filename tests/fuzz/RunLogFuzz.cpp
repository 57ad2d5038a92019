// The run-log reader behind `ztsuite report RUNDIR`, which reads what a killed run left: any bytes as a
// run.log are reported or refused with a reason, and every report written is a well-formed document.
#include "FuzzSupport.h"

#include "reports/RunReport.h"

#include <libxml/parser.h>

#include <ios>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string log(reinterpret_cast<const char*>(data), size);
    const auto runLog = fuzz::WriteScratch("run.log", log);
    const auto folder = fuzz::ScratchFolder();
    CRunReportPaths paths;
    paths.xml = (folder / "report.xml").string();
    paths.html = (folder / "report.html").string();
    paths.summary = (folder / "summary.txt").string();
    std::filesystem::remove(paths.xml);
    try {
        WriteRunReports(runLog.string(), 0, paths);
    } catch (const std::ios_base::failure&) {
        return 0; // refused, with a reason
    }
    xmlDocPtr doc = xmlReadFile(paths.xml.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    FUZZ_CHECK(doc != nullptr);
    xmlFreeDoc(doc);
    return 0;
}
