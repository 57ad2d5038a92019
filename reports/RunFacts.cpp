// The run's facts, step by step.
#include "reports/RunFacts.h"

#include "services/RunReporter.h"

#include <algorithm>

void CLatestRecords::OnRecord(const CTestLogRecord& record) {
    if (!record.skipReason.empty()) {
        if (m_HasPending)
            m_Skips.push_back(record);
        else
            OnLatest(record);
        return;
    }
    if (m_HasPending && m_Pending.id == record.id) {
        m_Pending = record;
        return;
    }
    Flush();
    // Assigned, not built: the strings keep their capacity from one step to the next.
    m_Pending = record;
    m_HasPending = true;
}

void CLatestRecords::Flush() {
    if (m_HasPending)
        OnLatest(m_Pending);
    m_HasPending = false;
    for (const CTestLogRecord& skip : m_Skips)
        OnLatest(skip);
    m_Skips.clear();
}

std::string CRunFacts::Title() const {
    if (auto it = properties.find("suite"); it != properties.end() && !it->second.empty())
        return it->second;
    // Without a name of its own the suite goes by its file's, never by a path of this machine.
    if (auto it = properties.find("suiteFile"); it != properties.end() && !it->second.empty()) {
        std::string name = it->second.substr(it->second.find_last_of('/') + 1);
        if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
            name.resize(dot);
        return name;
    }
    return "suite";
}

void CRunFacts::Add(const CTestLogRecord& r) {
    const ECase kind = Classify(r);
    lastMicros = std::max(lastMicros, r.startUnixMicros + static_cast<std::int64_t>(r.seconds * 1e6));
    if (kind == ECase::eSkipped) {
        ++cases;
        ++skipped;
        return;
    }
    if (kind == ECase::eFailure || kind == ECase::eAbort) {
        anyFailureOrAbort = true;
        if (!r.actual)
            runErrors[r.id] = {r.name, r.firstError};
        if (!r.actual && !r.function.empty())
            ++failedActions;
    }
    if (kind == ECase::eWarning)
        anyWarning = true;
    if (r.actual) {
        ++testCount;
        switch (kind) {
        case ECase::eNotCalled:
            ++notCalled;
            [[fallthrough]]; // its status 1 is a pass to the counts
        case ECase::ePass:
            ++passed;
            break;
        case ECase::eWarning:
            ++warned;
            break;
        case ECase::eFailure:
            ++failed;
            break;
        case ECase::eAbort:
            ++aborted;
            break;
        default:
            ++noResult;
        }
    }
    if (InReport(r, kind)) {
        ++cases;
        if (kind == ECase::eFailure)
            ++caseFailures;
        else if (kind == ECase::eAbort || kind == ECase::eNoResult)
            ++caseErrors;
    }
}

std::vector<std::string> CRunFacts::Notices() const {
    std::vector<std::string> notices;
    // Their names number them in order, so the properties' own order is theirs.
    for (auto it = properties.lower_bound("notice."); it != properties.end() && CRunReporter::IsNoticeProperty(it->first);
         ++it)
        notices.push_back(it->second);
    return notices;
}
