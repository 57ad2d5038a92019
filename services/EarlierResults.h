// A test's earlier results that did not pass (in the run a rerun reruns; the attempts before a retry),
// as the run log keeps them beside the test's record and the reports read them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One earlier result: an abort (else a failure) and what it said, saying which result it was ("run
// RUNDIR: ...").
struct CEarlierResult {
    bool abort = false;
    std::string message; // one line
};

// The run log property of a test's earlier results: "earlier." and the id of the test's record.
std::string EarlierResultsProperty(std::uint64_t recordId);
bool IsEarlierResultsProperty(const std::string& name);

// The property's value, one line per result, first to latest: "abort" or "failure", a tab, the message.
std::string EarlierResultsText(const std::vector<CEarlierResult>& results);
std::vector<CEarlierResult> EarlierResultsFromText(const std::string& text);
