// `ztsuite merge`'s JUnit reader: the input, cut in two at its first NUL byte, as two reports to join.
// Each pair is joined or refused with a message naming a file; a joined report is a well-formed
// document.
#include "FuzzSupport.h"

#include "reports/MergeReports.h"

#include <libxml/parser.h>

#include <ios>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const auto first = fuzz::WriteScratch("a.xml", input.substr(0, cut));
    std::vector<std::string> reports{first.string()};
    if (cut != std::string::npos)
        reports.push_back(fuzz::WriteScratch("b.xml", input.substr(cut + 1)).string());
    const std::string out = (fuzz::ScratchFolder() / "merged.xml").string();
    std::filesystem::remove(out);
    try {
        MergeJUnitReports(out, reports);
    } catch (const std::ios_base::failure&) {
        FUZZ_CHECK(false && "the merged report could not be written to the scratch folder");
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        FUZZ_CHECK(what.find("a.xml") != std::string::npos || what.find("b.xml") != std::string::npos);
        return 0;
    }
    xmlDocPtr doc = xmlReadFile(out.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    FUZZ_CHECK(doc != nullptr);
    xmlFreeDoc(doc);
    return 0;
}
