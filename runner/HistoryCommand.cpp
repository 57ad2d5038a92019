/*
 * Turns the command's options into a database target and a filter, reads the matching history
 * once, and shows that one result as text and, on request, as a page. The options are settled
 * before the database is opened, so a wrong one is reported without touching it. Dates go through
 * one parser, which can give either the start or the end of the span a text names.
 */
#include "runner/HistoryCommand.h"

#include "platform/File.h"
#include "results/History.h"
#include "runner/Upload.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

constexpr std::chrono::milliseconds kHistoryBudget{30000};

} // namespace

std::int64_t HistoryDate(const std::string& option, const std::string& text, bool endOfIt) {
    std::tm tm{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    // The last %c catches a surplus character: it makes the count 7, which no shape accepts. The
    // sizes pin the digits, so "2024-5-1" reads 3 numbers but is refused for its 8 characters.
    const int read = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                                 &second, &tail);
    const bool shape = (read == 3 && text.size() == 10) || (read == 5 && text.size() == 16) ||
                       (read == 6 && text.size() == 19);
    if (!shape || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        throw std::invalid_argument("option " + option + ": '" + text +
                                    "' is no date: give YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (UTC)");
    // A tm counts years from 1900 and months from 0.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::int64_t seconds = timegm(&tm);
    // timegm carries a day past the month's end into the next month: a date that does not exist is refused.
    const std::time_t back = static_cast<std::time_t>(seconds);
    // For example, 2023-02-30 comes back as 2 March, and day 2 is not 30.
    std::tm check{};
    if (!gmtime_r(&back, &check) || check.tm_mday != day || check.tm_mon != month - 1)
        throw std::invalid_argument("option " + option + ": '" + text + "' is no date of the calendar");
    // The count of numbers read tells how long the named span is: 2024-05-01 moves on to 2 May
    // 00:00, and 2024-05-01T10:30 to 10:31:00.
    if (endOfIt)
        seconds += read == 3 ? 86400 : read == 5 ? 60 : 1;
    return seconds * 1000000;
}

int ShowHistory(const CRunnerOptions& options) {
    CHistoryFilter filter;
    std::string database;
    try {
        database = ResultsTarget(options.results, nullptr, options.logsDir.empty() ? "ztsuite-logs" : options.logsDir);
        // Caught below like a bad date, so it also returns 2.
        if (database.empty())
            throw std::invalid_argument("history: --results none reads nothing");
        filter.suite = options.historySuite;
        filter.serial = options.serial;
        filter.station = options.historyStation;
        if (!options.since.empty())
            filter.sinceUs = HistoryDate("--since", options.since, false);
        if (!options.until.empty())
            filter.untilUs = HistoryDate("--until", options.until, true);
        // Shard 2 of 4 is looked up as the text "2/4".
        if (options.shard)
            filter.shard = std::to_string(options.shard->index) + "/" + std::to_string(options.shard->count);
        // Other values leave the filter's default in place.
        if (options.reruns == "only")
            filter.reruns = CHistoryFilter::EReruns::eOnly;
        else if (options.reruns == "none")
            filter.reruns = CHistoryFilter::EReruns::eNone;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ztsuite: %s\n", e.what());
        return 2;
    }
    // Declared outside the try because both outputs need it after the database handle has gone out
    // of scope.
    CHistory history;
    try {
        const auto db = OpenResults(database, kHistoryBudget);
        history = ReadHistory(*db, database, filter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ztsuite: history: %s\n", e.what());
        return 1;
    }
    // Printed before the page is tried, so a page that cannot be written still leaves the tables
    // on stdout, though the command returns 1.
    std::fputs(HistoryText(history).c_str(), stdout);
    if (!options.html.empty()) {
        try {
            platform::WriteFileReplacing(options.html, HistoryPage(history));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ztsuite: history: the page %s was not written: %s\n", options.html.c_str(), e.what());
            return 1;
        }
        std::printf("ztsuite: page %s\n", options.html.c_str());
    }
    return 0;
}
