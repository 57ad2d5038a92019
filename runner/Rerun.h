// What a rerun (--rerun-failed RUNDIR, --last-failed) takes from the run it reruns: the steps that failed
// there by their place, the selection that run made (its --only, --skip and --shard), and each failed
// test's result there, so that the rerun tests what that run tested and says what changed.
#pragma once

#include "runner/FailedSteps.h"
#include "services/EarlierResults.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CNodeInfo;
class CTestSuiteLog;

class CRerunSource {
public:
    // The run folder's list of failed steps and its run log. Throws std::runtime_error naming the file
    // when the folder is no run of ztsuite or its list is damaged; a run log that cannot be read leaves
    // the selection and the results empty (a run folder written before they were kept reads so too).
    static CRerunSource Read(const std::string& folder);

    std::string folder;
    CFailedSteps::CRecord steps;
    // That run's selection, as its command line gave it.
    std::vector<std::string> only, skip;
    std::string shard; // "INDEX/COUNT", empty when it was not a shard
    // That run's result of each test that failed or aborted, by the step's place and its pass ("i=2").
    std::map<std::pair<std::string, std::string>, CEarlierResult> results;
};

// The run log properties that keep a run's selection, for a later rerun.
void RecordSelection(CTestSuiteLog& log, const std::vector<std::string>& only, const std::vector<std::string>& skip,
                     const std::string& shard);

// The variables a node writes as the document shows it (a Set's or a question's variable, a group's
// iterator, a function's by-reference parameters), and those it reads (its condition's and its
// expressions' names, a group's bounds, a function's parameters). Only names of declared variables.
void VariablesWritten(const CNodeInfo& node, std::set<std::wstring>& into);
void VariablesRead(const CNodeInfo& node, std::set<std::wstring>& into);
