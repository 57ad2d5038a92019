// The run log's form of a test's earlier results.
#include "services/EarlierResults.h"

#include <sstream>

namespace {

// Blanks out line breaks because one inside a message would split its record in two when the text
// is read back by line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return text;
}

} // namespace

std::string EarlierResultsProperty(std::uint64_t recordId) {
    return "earlier." + std::to_string(recordId);
}

// With position 0, rfind can match only at the start; the id after the prefix is not checked.
bool IsEarlierResultsProperty(const std::string& name) {
    return name.rfind("earlier.", 0) == 0;
}

std::string EarlierResultsText(const std::vector<CEarlierResult>& results) {
    std::string text;
    for (const CEarlierResult& r : results)
        text += std::string(text.empty() ? "" : "\n") + (r.abort ? "abort\t" : "failure\t") + OneLine(r.message);
    return text;
}

std::vector<CEarlierResult> EarlierResultsFromText(const std::string& text) {
    std::vector<CEarlierResult> results;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        const auto tab = line.find('\t');
        // Without a tab, npos makes compare take the whole line, so "abort" alone gives an abort
        // with an empty message; any other word counts as a failure.
        results.push_back({line.compare(0, tab, "abort") == 0,
                           tab == std::string::npos ? std::string() : line.substr(tab + 1)});
    }
    return results;
}
