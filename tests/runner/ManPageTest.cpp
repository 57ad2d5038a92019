// The installed manual page against the program's option table: every option, command and exit status
// of the table has its entry, with its text, and the page has no entry the table lacks.
#include "RunnerTestSupport.h"
#include "runner/RunnerOptions.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using ::testing::HasSubstr;

namespace {

// roff back to plain text, for the little that the page uses: "\-", "\e", "\&", font changes.
std::string Plain(std::string line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            if (next == '-')
                out += '-';
            else if (next == 'e')
                out += '\\';
            else if (next == 'f' && i + 1 < line.size())
                ++i; // \fB, \fI, \fR
            // "\&": nothing
            continue;
        }
        out += line[i];
    }
    return out;
}

// The page's sections: for each, its entries (.TP, then the head line) with the text under each.
using Entries = std::map<std::string, std::string>;
std::map<std::string, Entries> ReadSections(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "no manual page at " << path;
    std::map<std::string, Entries> sections;
    std::string section, head, line;
    bool headNext = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            section.erase(std::remove(section.begin(), section.end(), '"'), section.end());
            head.clear();
            continue;
        }
        if (line == ".TP") {
            headNext = true;
            continue;
        }
        if (headNext) {
            // ".B name", ".BI "name " "VALUE"", ".I path": the macro and the space after it go
            head = line.substr(line.find(' ') + 1);
            // ".BI" alternates its quoted arguments without a space between them
            for (std::size_t at; (at = head.find("\" \"")) != std::string::npos;)
                head.erase(at, 3);
            head.erase(std::remove(head.begin(), head.end(), '"'), head.end());
            head = Plain(head);
            sections[section][head];
            headNext = false;
            continue;
        }
        if (!head.empty() && !line.empty() && line[0] != '.')
            sections[section][head] += Plain(line) + " ";
    }
    return sections;
}

std::string Label(const CRunnerOptionDoc& o) {
    std::string label = o.letter ? std::string("-") + o.letter + ", " + o.name : std::string(o.name);
    return o.value ? label + " " + o.value : label;
}

TEST(ManPage, HasAnEntryForEveryOptionCommandAndExitStatusOfTheTableAndNoOther) {
    const auto sections = ReadSections(ZTSUITE_MAN_PAGE);
    ASSERT_TRUE(sections.count("OPTIONS") && sections.count("COMMANDS") && sections.count("EXIT STATUS"));

    std::set<std::string> options, commands, statuses;
    for (const CRunnerOptionDoc& o : RunnerOptionDocs()) {
        SCOPED_TRACE(o.name);
        options.insert(Label(o));
        ASSERT_TRUE(sections.at("OPTIONS").count(Label(o)));
        EXPECT_THAT(sections.at("OPTIONS").at(Label(o)), HasSubstr(o.help));
    }
    for (const CRunnerCommandDoc& c : RunnerCommandDocs()) {
        const std::string head = std::string(c.name) + " " + c.synopsis;
        commands.insert(head);
        ASSERT_TRUE(sections.at("COMMANDS").count(head)) << head;
        // The first paragraph of what it does.
        const std::string help = c.help;
        EXPECT_THAT(sections.at("COMMANDS").at(head), HasSubstr(help.substr(0, help.find("\n\n"))));
    }
    for (const CRunnerExitDoc& e : RunnerExitDocs()) {
        statuses.insert(e.code);
        ASSERT_TRUE(sections.at("EXIT STATUS").count(e.code)) << e.code;
        EXPECT_THAT(sections.at("EXIT STATUS").at(e.code), HasSubstr(e.meaning));
    }
    // Nothing the table does not have (a page written by hand would keep a removed option).
    auto heads = [&](const char* section) {
        std::set<std::string> names;
        for (const auto& [head, text] : sections.at(section))
            names.insert(head);
        return names;
    };
    EXPECT_EQ(heads("OPTIONS"), options);
    EXPECT_EQ(heads("COMMANDS"), commands);
    EXPECT_EQ(heads("EXIT STATUS"), statuses);

    // What the page once lacked.
    for (const char* command : {"console SUITE.xml", "report RUNDIR", "merge OUT.xml REPORT.xml..."})
        EXPECT_TRUE(commands.count(command)) << command;
    for (const char* option :
         {"-q, --quiet", "-v, --pane", "--junit PATH", "--durations N", "--rerun-failed RUNDIR",
          "--last-failed", "--shard INDEX/COUNT", "--in-process", "--on-crash continue|stop",
          "--step-timeout SECONDS", "--lock PATH", "--port N", "--listen ADDR", "--no-browser"})
        EXPECT_TRUE(options.count(option)) << option;
    for (const char* status : {"3", "130"})
        EXPECT_TRUE(statuses.count(status)) << status;
}

} // namespace
