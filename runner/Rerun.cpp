// The earlier run a rerun reads: its list of failed steps with the record of each failed test, and its
// run log for the selection it made and what those tests said.
#include "runner/Rerun.h"

#include "calls/FunctionNodeInfo.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/SetNodeInfo.h"
#include "platform/Utf.h"
#include "services/TestSuiteLog.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"
#include "ztsuite/TestStatus.h"
#include "ztsuite/VariableList.h"

#include <cstdio>
#include <ios>
#include <sstream>
#include <unordered_map>

namespace {

// Undoes Joined. Empty lines are dropped, so the empty text of a property that was not set gives
// an empty list, not a list with one empty entry.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Entries must hold no line break of their own, or Lines would give back two for one.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Trailing blanks go after the replacement, so "no answer\r\n" ends up as "no answer".
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// What that run's report said of a test that did not pass.
CEarlierResult ResultOf(const CTestLogRecord& r) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(r.status));
    CEarlierResult result;
    // Either sign is enough: the abort bit in the status or a count of aborts in the record.
    result.abort = (r.status & TS_ABORTED) != 0 || r.aborts != 0;
    if (!r.firstError.empty())
        result.message = OneLine(r.firstError);
    else
        result.message = std::string(result.abort ? "Aborted" : "Failed") + " with status " + status;
    return result;
}

// Gathers the log in memory, since the results can be looked up by id only once the records are
// there. A repeated id or property name keeps its last value.
class CReader final : public CRunLogVisitor {
public:
    void OnRecord(const CTestLogRecord& record) override { records[record.id] = record; }
    void OnProperty(const std::string& name, const std::string& value) override { properties[name] = value; }

    std::unordered_map<std::uint64_t, CTestLogRecord> records;
    std::map<std::string, std::string> properties;
};

// Collects the leaves that name an existing variable, so numbers and other text fall away. A null
// tree adds nothing, which lets callers pass an absent expression unchecked. The variables must
// exist when this runs, as the list is asked then.
void AddNames(const CParseTree* tree, std::set<std::wstring>& into) {
    if (tree == nullptr)
        return;
    if (tree->IsLeaf() && CVariableList::VariableExists(tree->GetText()))
        into.insert(tree->GetText());
    for (const CParseTree* child : tree->GetChildren())
        AddNames(child, into);
    // The operands of a condition are arithmetic trees of their own, walked in addition to its
    // children.
    if (const auto* condition = dynamic_cast<const CBoolTree*>(tree))
        for (const CArithTree* operand : condition->GetOperands())
            AddNames(operand, into);
}

// An attribute may hold a constant instead of a name: a bound of "10" is left out unless a
// variable is called that.
void AddName(const CString& name, std::set<std::wstring>& into) {
    if (!name.empty() && CVariableList::VariableExists(name))
        into.insert(name);
}

} // namespace

CRerunSource CRerunSource::Read(const std::string& folder) {
    CRerunSource source;
    source.folder = folder;
    source.steps = CFailedSteps::Read(folder);
    CReader reader;
    // Only the run log may be absent. An error from the list of failed steps, read above, goes to
    // the caller, because without it there is nothing to rerun.
    try {
        CTestSuiteLog::ReadRunLog(folder + "/run.log", 0, reader);
    } catch (const std::ios_base::failure&) {
        return source; // no run log to read: the steps alone, as a rerun always had them
    }
    // A property the log does not have reads as empty text here, which means no selection.
    source.only = Lines(reader.properties["only"]);
    source.skip = Lines(reader.properties["skip"]);
    source.shard = reader.properties["shard"];
    // The key holds the pass as well as the position, so a loop step that failed in passes 1 and 3
    // keeps both messages. An id without a record in the log is passed over, and a version 1 list
    // yields no results.
    for (const auto& [position, id] : source.steps.results) {
        const auto found = reader.records.find(id);
        if (found != reader.records.end())
            source.results[{position, found->second.pass}] = ResultOf(found->second);
    }
    return source;
}

// The property names must stay the ones CRerunSource::Read looks up. An empty part is not written,
// and Read gives it back as empty all the same.
void RecordSelection(CTestSuiteLog& log, const std::vector<std::string>& only, const std::vector<std::string>& skip,
                     const std::string& shard) {
    if (!only.empty())
        log.SetProperty("only", Joined(only));
    if (!skip.empty())
        log.SetProperty("skip", Joined(skip));
    if (!shard.empty())
        log.SetProperty("shard", shard);
}

// Adds to the set without clearing it, so one set can gather several nodes.
void VariablesWritten(const CNodeInfo& node, std::set<std::wstring>& into) {
    const CString& type = node.GetType();
    if (type == L"Set" || type == L"BooleanPopup")
        AddName(node.AttributeRef(L"variable"), into);
    if (dynamic_cast<const CGroupNodeInfo*>(&node) != nullptr)
        AddName(node.AttributeRef(L"iterator"), into);
    if (const auto* function = dynamic_cast<const CFunctionNodeInfo*>(&node))
        for (const CNodeInfo& parameter : function->GetParameters())
            if (parameter.Known(CNodeInfo::EKnown::Passed) != L"byVal")
                AddName(parameter.Known(CNodeInfo::EKnown::Value), into);
}

// Covers the node's own condition first, whatever its type, then what its kind adds: a Set's
// expression, a group's loop expressions and bounds, a function's parameters.
void VariablesRead(const CNodeInfo& node, std::set<std::wstring>& into) {
    AddNames(node.GetCondition(), into);
    if (const auto* set = dynamic_cast<const CSetNodeInfo*>(&node))
        AddNames(set->GetExpression(), into);
    if (const auto* group = dynamic_cast<const CGroupNodeInfo*>(&node)) {
        AddNames(group->GetLoopTerminate(), into);
        AddNames(group->GetNextIteration(), into);
        for (const wchar_t* bound : {L"from", L"to", L"interval"})
            AddName(node.AttributeRef(bound), into);
    }
    // The way of passing is not looked at here, so a variable passed by reference is in both the
    // read and the written set.
    if (const auto* function = dynamic_cast<const CFunctionNodeInfo*>(&node))
        for (const CNodeInfo& parameter : function->GetParameters())
            AddName(parameter.Known(CNodeInfo::EKnown::Value), into);
}
