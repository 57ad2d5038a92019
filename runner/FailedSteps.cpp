// A small text file, one line per entry, appended and flushed as failures happen:
//   ztsuite failed steps 1
//   suite /abs/suite.xml
//   started <microseconds since 1970>
//   step 2.1 Voltage sweep/Measure the output
//   result 2.1 17                       (the id of the failed test's record in the run log)
// Version 1 lists have no result lines and are read all the same.
#include "runner/FailedSteps.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// New lists start with this line. Read compares a file's whole first line with the two headers and
// refuses anything else, so a change of format needs its own header both here and in that check.
constexpr const char* kHeader = "ztsuite failed steps 2";
constexpr const char* kHeaderVersion1 = "ztsuite failed steps 1";

// Takes the reason from errno, so call it straight after the stdio call that failed, before
// another call can change errno.
std::ios_base::failure WriteFailure(const std::string& file) {
    return std::ios_base::failure("cannot write '" + file + "'",
                                  std::error_code(errno, std::system_category()));
}

// A line break inside a suite or step path would split its entry in two, and Read would refuse the
// second half as a damaged line. Here "a\nb" is written as "a b".
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

CFailedSteps::CFailedSteps(const std::string& folder, const std::string& suite)
    : m_File((fs::path(folder) / kFileName).string()) {
    // Mode "w" empties a list already in the folder, so a folder holds the failures of one run.
    m_Stream = std::fopen(m_File.c_str(), "w");
    if (!m_Stream)
        throw WriteFailure(m_File);
    // Wall clock rather than steady clock, because Newest compares the starts of runs made by
    // different processes.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    const std::string head =
        std::string(kHeader) + "\nsuite " + OneLine(suite) + "\nstarted " + std::to_string(micros) + "\n";
    if (std::fputs(head.c_str(), m_Stream) < 0 || std::fflush(m_Stream) != 0)
        throw WriteFailure(m_File);
}

CFailedSteps::~CFailedSteps() {
    if (m_Stream)
        std::fclose(m_Stream);
}

void CFailedSteps::Add(const std::string& position, const std::string& path) {
    // A position already in the set makes insert return false, so later passes of a loop add no
    // second step line.
    if (!m_Listed.insert(position).second)
        return;
    // The path comes last because it may hold blanks itself: Read ends the position at the first
    // blank and takes the rest as the path.
    const std::string line = "step " + position + " " + OneLine(path) + "\n";
    if (std::fputs(line.c_str(), m_Stream) < 0 || std::fflush(m_Stream) != 0)
        throw WriteFailure(m_File);
}

// Unlike Add, this drops no repeats: a step that failed in three passes gets three result lines,
// each with its own record id. The id must not be 0, which Read refuses as damaged.
void CFailedSteps::AddResult(const std::string& position, std::uint64_t recordId) {
    const std::string line = "result " + position + " " + std::to_string(recordId) + "\n";
    if (std::fputs(line.c_str(), m_Stream) < 0 || std::fflush(m_Stream) != 0)
        throw WriteFailure(m_File);
}

// Entries are told apart by their first word and may come in any order; a second suite or started
// line replaces the first. Any line that is neither known nor empty makes the whole list damaged.
CFailedSteps::CRecord CFailedSteps::Read(const std::string& folder) {
    CRecord record;
    record.file = (fs::path(folder) / kFileName).string();
    std::ifstream in(record.file);
    std::string line;
    // A file that is absent and one without a first line both end here.
    if (!in || !std::getline(in, line))
        throw std::runtime_error("'" + folder + "' is not a run folder of ztsuite (it has no " + kFileName +
                                 ")");
    if (line != kHeader && line != kHeaderVersion1)
        throw std::runtime_error(record.file + ": not a list of failed steps");
    for (std::size_t number = 2; std::getline(in, line); ++number) {
        if (line.rfind("suite ", 0) == 0) {
            record.suite = line.substr(6);
        } else if (line.rfind("started ", 0) == 0) {
            record.startedMicros = std::strtoll(line.c_str() + 8, nullptr, 10);
        } else if (line.rfind("step ", 0) == 0) {
            // The search starts just past "step ". In "step 2.1 Sweep" the blank is at 8, so the
            // position is the 3 characters from 5, "2.1". A line without that blank is all
            // position and has an empty path.
            const auto blank = line.find(' ', 5);
            const std::string position =
                line.substr(5, blank == std::string::npos ? std::string::npos : blank - 5);
            if (position.empty() || position.find_first_not_of("0123456789.") != std::string::npos)
                throw std::runtime_error(record.file + ":" + std::to_string(number) + ": damaged step '" +
                                         line + "'");
            record.steps.push_back({position, blank == std::string::npos ? "" : line.substr(blank + 1)});
        } else if (line.rfind("result ", 0) == 0) {
            const auto blank = line.find(' ', 7);
            const std::string position = line.substr(7, blank == std::string::npos ? 0 : blank - 7);
            char* end = nullptr;
            const unsigned long long id =
                blank == std::string::npos ? 0 : std::strtoull(line.c_str() + blank + 1, &end, 10);
            // The order of these tests matters: without a blank the position is empty and end is
            // still null, so the first test must throw before *end is read. An id followed by
            // other text, such as "17x", fails the last test.
            if (position.empty() || position.find_first_not_of("0123456789.") != std::string::npos || id == 0 ||
                *end != '\0')
                throw std::runtime_error(record.file + ":" + std::to_string(number) + ": damaged result '" +
                                         line + "'");
            record.results.emplace_back(position, id);
        } else if (!line.empty()) {
            throw std::runtime_error(record.file + ":" + std::to_string(number) + ": damaged line '" + line +
                                     "'");
        }
    }
    // The loop ends in the same way at the end of the file and on a read error; only bad() tells
    // them apart, so that part of a list is not returned as the whole.
    if (in.bad())
        throw std::runtime_error("cannot read " + record.file);
    return record;
}

std::string CFailedSteps::Newest(const std::string& logs, const std::string& suite) {
    std::string newest;
    // Below every real start, so a list whose start reads as 0 can still be chosen.
    std::int64_t newestStart = -1;
    std::error_code ec;
    // With the error code, a logs folder that cannot be opened gives an empty loop and so "", not
    // an exception.
    for (const auto& entry : fs::directory_iterator(logs, ec)) {
        if (!entry.is_directory(ec) || !fs::exists(entry.path() / kFileName, ec))
            continue;
        try {
            const CRecord record = Read(entry.path().string());
            // The suite is compared as plain text, so it must be spelled as it was when the list
            // was written. Of two equal starts, the folder met first stays.
            if (record.suite == suite && record.startedMicros > newestStart) {
                newestStart = record.startedMicros;
                newest = entry.path().string();
            }
        } catch (const std::runtime_error&) {
            // A damaged list is some other run's problem; the newest readable one is the answer.
        }
    }
    return newest;
}
