// The program's help and its manual page, both written from the option and command tables of
// RunnerOptions.cpp: a row added there is in `--help`, in its commands' help and in the manual page, which
// the build generates (runner/ManPageMain.cpp), so none of them can fall behind the parser.
#include "runner/RunnerOptions.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Longest line Wrap aims for. A word that ends exactly in column 80 still fits: at column 74 a
// five-letter word gives 74 + 1 + 5 = 80 and stays, a six-letter one moves down.
constexpr std::size_t kWidth = 80;
// Column where the text beside a label starts. Labels carry a two-space indent, so "  --product
// NAME" is 16 characters and gets 8 blanks of padding.
constexpr std::size_t kOptionColumn = 24;

// Words of text wrapped to width, each line after the first (and the first too when `first` is empty)
// indented by indent. "first" is what stands at the start of the first line (an option's name).
std::string Wrap(const std::string& text, std::size_t indent, const std::string& first = "") {
    std::string out = first;
    std::size_t column = first.size();
    // The + 1 keeps at least two blanks between label and text. With indent 24 a label of 22
    // characters shares its line, one of 23 does not: "  --step-timeout SECONDS" has 24, so its
    // text begins below it.
    if (column + 1 >= indent && !first.empty()) { // a long name: its text starts on the next line
        out += "\n";
        column = 0;
    }
    // Stays false after a label, so that the first word is set off by padding up to indent and not
    // by a single blank.
    bool lineStarted = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // An empty word comes from two blanks in a row or a leading blank; skipping it folds runs
        // of blanks into one. Only ' ' separates words here, so a newline inside text would be
        // counted as part of a word.
        if (word.empty())
            continue;
        // The test needs a word already on the line. A word too long for the width is therefore
        // put on a line of its own, uncut, rather than pushing out empty lines.
        if (lineStarted && column + 1 + word.size() > kWidth) {
            out += "\n";
            column = 0;
            lineStarted = false;
        }
        if (!lineStarted) {
            out.append(indent > column ? indent - column : 0, ' ');
            column = indent > column ? indent : column;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStarted = true;
    }
    // The newline is added even for empty text, so callers can join results without adding their
    // own.
    return out + "\n";
}

// Paragraphs ("\n\n" between them), each wrapped, with an empty line between.
std::string Paragraphs(const std::string& text, std::size_t indent) {
    std::string out;
    std::size_t at = 0;
    // The <= lets an empty text through once, which yields one empty line. The loop ends at the
    // break, when no further "\n\n" is found.
    while (at <= text.size()) {
        const std::size_t end = text.find("\n\n", at);
        // Wrap already ended the previous paragraph's line, so one more newline makes the empty
        // line: "a\n\nb" becomes "a", an empty line, "b".
        out += (out.empty() ? "" : "\n") +
               Wrap(text.substr(at, end == std::string::npos ? std::string::npos : end - at), indent);
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return out;
}

// The first sentence, for the overview's one line.
std::string Summary(const std::string& help) {
    // A stop counts only with a blank after it, so the one in "report.xml" does not cut the
    // sentence, while an abbreviation followed by a blank would. For --wait the result is
    // "milliseconds to wait after each test".
    const std::size_t end = help.find(". ");
    std::string first = end == std::string::npos ? help : help.substr(0, end);
    if (!first.empty() && first.back() == '.')
        first.pop_back();
    if (!first.empty() && first[0] >= 'A' && first[0] <= 'Z')
        first[0] = static_cast<char>(first[0] - 'A' + 'a');
    return first;
}

// Gives "-q, --quiet" for a switch with a letter and "--wait MS" for an option with a value. A
// null value marks a switch.
std::string Label(const CRunnerOptionDoc& o) {
    std::string label = o.letter ? std::string("-") + o.letter + ", " + o.name : std::string(o.name);
    if (o.value)
        label += std::string(" ") + o.value;
    return label;
}

const CRunnerCommandDoc& Command(const std::string& name) {
    // Static because the function returns a reference into the vector; a local one would be gone
    // when the caller reads it.
    static const std::vector<CRunnerCommandDoc> commands = RunnerCommandDocs();
    for (const CRunnerCommandDoc& c : commands)
        if (name == c.name)
            return c;
    throw std::invalid_argument("unknown command '" + name + "'");
}

// What the commands that take the option are called, for the manual page: "run, list and check".
std::string CommandNames(unsigned bits) {
    std::vector<std::string> names;
    for (const CRunnerCommandDoc& c : RunnerCommandDocs())
        if (c.bit & bits)
            names.emplace_back(c.name);
    std::string text;
    // The test for the first name comes before the one for the last, so a single name gets no
    // separator. Two names give "run and list", three "run, list and check". A command whose bit
    // is 0, such as help, matches no mask and is not named.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// Shared by the overview, each command's help and the manual page, so it is kept as plain text and
// wrapped or escaped where it is used.
const char* const kNumbers =
    "Numbers (MS, N, INDEX/COUNT) are read as the INI file reads its values: decimal, 0x "
    "hexadecimal or 0 octal. A mistyped option or command names the nearest one.";

// The manual page's ENVIRONMENT and FILES: a name and what it is.
struct CNamed {
    const char* name;
    const char* meaning;
};
const CNamed kEnvironment[] = {
    {"ZTSUITE_LOCK_FILE", "The single-instance lock file when --lock is not given."},
    {"ZTSUITE_SCHEMA_DIR", "A folder holding ZTTestSuiteSchema.xsd (default: the installed share/ztsuite)."},
    {"ZTSUITE_WORKER", "The worker program the test library's calls run in (default: ztsuite-worker, "
                       "installed beside libztsuite.so)."},
    {"ZTSUITE_REG_ZTLogVerbosity", "The log verbosity, read when a run starts (--verbose wins)."},
    {"ZTSUITE_REG_ZTMinimumDisplayUpdateTime", "The milliseconds between display updates."},
    {"GTEST_SHARD_INDEX, GTEST_TOTAL_SHARDS, TEST_SHARD_INDEX, TEST_TOTAL_SHARDS",
     "The shard to run when --shard is not given."},
    {"TEST_SHARD_STATUS_FILE", "Touched to say that sharding is understood."},
    {"NO_COLOR, TERM, COLORTERM", "Whether and how --color auto colours the output."},
    {"LD_LIBRARY_PATH", "Where a bare test library name is looked for when it is not beside the suite."},
};

const CNamed kFiles[] = {
    {"/usr/share/ztsuite/ZTTestSuiteSchema.xsd", "The schema suites are validated against."},
    {"/usr/share/ztsuite/examples/",
     "Example suites with their test libraries in C and C++, a CMake project."},
    {"/usr/share/doc/ztsuite/suite-format.md", "The reference of the suite format."},
    {"./ztsuite-logs/", "Where runs write their results unless --logs names another folder."},
};

// roff: a backslash is "\e", a minus "\-" (so that it is not a hyphen), and a line must not begin with
// "." or "'", which would make it a request.
std::string Roff(const std::string& text) {
    // Escaping goes character by character, so "--wait" becomes "\-\-wait". Double quotes pass
    // through unchanged: text placed inside a quoted macro argument must not hold one.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // Done after the loop, or the backslash of "\&" would itself be escaped. Only the start of the
    // text is looked at, so text with inner newlines has to be split first, as RoffParagraphs
    // does.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// Paragraphs as roff: one input line each (the formatter fills them), .IP between.
std::string RoffParagraphs(const std::string& text, const char* between) {
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = text.find("\n\n", at);
        if (!out.empty())
            out += std::string(between) + "\n";
        // Each paragraph is escaped by itself, which guards a leading "." in any of them. The text
        // in between is written raw, because it is a request such as ".IP" that must keep its dot.
        out += Roff(text.substr(at, end == std::string::npos ? std::string::npos : end - at)) + "\n";
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return out;
}

std::string RoffOptionHead(const CRunnerOptionDoc& o) {
    // .BI sets its arguments in turn bold and italic and joins them without a blank, so the blank
    // before the value sits inside the first quoted argument: .BI "\-\-wait " "MS".
    const std::string names = o.letter ? Roff(std::string("-") + o.letter + ", " + o.name) : Roff(o.name);
    if (o.value)
        return ".BI \"" + names + " \" \"" + Roff(o.value) + "\"\n";
    return ".B " + names + "\n";
}

} // namespace

std::string RunnerUsage() {
    std::string out = "Usage: ztsuite COMMAND OPERANDS [OPTIONS]\n"
                      "       ztsuite help COMMAND   (or ztsuite COMMAND --help): that command in full\n\n"
                      "Commands:\n";
    // The same column serves commands and options. "  run SUITE.xml" is short enough to share its
    // line with the summary; merge's longer operands push its summary to the next line.
    for (const CRunnerCommandDoc& c : RunnerCommandDocs())
        out += Wrap(c.summary, kOptionColumn, std::string("  ") + c.name + " " + c.synopsis);
    out += "\nOptions (ztsuite help COMMAND says which a command takes, and each in full):\n";
    for (const CRunnerOptionDoc& o : RunnerOptionDocs())
        out += Wrap(Summary(o.help), kOptionColumn, "  " + Label(o));
    out += "\n" + Wrap(kNumbers, 0) + "\nExit status:\n";
    // Indent 7 leaves two blanks after the longest code, "  130", which takes five columns.
    for (const CRunnerExitDoc& e : RunnerExitDocs())
        out += Wrap(Summary(e.meaning), 7, std::string("  ") + e.code);
    out += "\nThe manual page, man ztsuite, has all of it.\n";
    return out;
}

std::string RunnerCommandUsage(const std::string& name) {
    // Throws std::invalid_argument for a name not in the table, the empty string included; an
    // empty help topic means the overview, which is RunnerUsage's work.
    const CRunnerCommandDoc& command = Command(name);
    // The extra blank depends on the synopsis being non-empty, so that history reads "ztsuite
    // history [OPTIONS]" with single blanks.
    std::string out = "Usage: ztsuite " + name + (*command.synopsis ? " " : "") + command.synopsis + " [OPTIONS]\n\n" +
                      Paragraphs(command.help, 0) + "\nOptions:\n";
    // The command's bit picks the rows here and for the exit statuses below. Unlike the overview,
    // which shows summaries, this prints the whole help text.
    for (const CRunnerOptionDoc& o : RunnerOptionDocs())
        if (o.commands & command.bit)
            out += Wrap(o.help, kOptionColumn, "  " + Label(o));
    out += "\n" + Wrap(kNumbers, 0) + "\nExit status:\n";
    for (const CRunnerExitDoc& e : RunnerExitDocs())
        if (e.commands & command.bit)
            out += Wrap(e.meaning, 7, std::string("  ") + e.code);
    return out;
}

std::string RunnerManPage(const std::string& version) {
    // The version goes through Roff because it may hold a minus or a backslash. The literal parts
    // are roff already and must not be escaped again. ".nh" and ".ad l" turn off hyphenation and
    // right-justified lines.
    std::string out =
        ".\\\" Generated when ztsuite is built, from the option and command tables of its command line.\n"
        ".TH ZTSUITE 1 \"\" \"ztsuite " +
        Roff(version) +
        "\" \"User Commands\"\n"
        ".nh\n.ad l\n.SH NAME\nztsuite \\- run, list and check XML test suites against a test library\n"
        ".SH SYNOPSIS\n";
    for (const CRunnerCommandDoc& c : RunnerCommandDocs())
        out += ".B ztsuite " + Roff(c.name) + "\n.I " + Roff(c.synopsis) + "\n.RI [ OPTIONS ]\n.br\n";
    out += ".SH DESCRIPTION\n" +
           Roff("A suite is an XML document that names a test library (a shared object whose exported "
                "functions are the tests), declares variables and calls the library's functions with "
                "parameters taken from them. ztsuite validates the suite against its schema, shows it as a "
                "tree of checkable nodes and runs the checked part, recording pass, warning, failure and "
                "abort for every test in a run log, a JUnit-style report, a page and a summary file.") +
           "\n.SH COMMANDS\n";
    for (const CRunnerCommandDoc& c : RunnerCommandDocs()) {
        out += ".TP\n.BI \"" + Roff(c.name) + " \" \"" + Roff(c.synopsis) + "\"\n" +
               RoffParagraphs(c.help, ".IP");
        std::string names;
        // Options that every command takes are left out here, or each command's list would end
        // with the same names; they still have their entries under OPTIONS.
        for (const CRunnerOptionDoc& o : RunnerOptionDocs())
            if ((o.commands & c.bit) && o.commands != kForAny)
                names += (names.empty() ? "" : ", ") + std::string(o.name);
        // Without this test a command with no options of its own, such as help, would get an empty
        // "Options: ." line.
        if (!names.empty())
            out += ".IP\n" + Roff("Options: " + names + ".") + "\n";
    }
    out += ".SH OPTIONS\n";
    for (const CRunnerOptionDoc& o : RunnerOptionDocs()) {
        // Option help is escaped as one piece, not split as command help is, so a row's help has
        // to stay a single paragraph.
        out += ".TP\n" + RoffOptionHead(o) + Roff(o.help) + "\n";
        if (o.commands != kForAny)
            out += Roff("For " + CommandNames(o.commands) + ".") + "\n";
    }
    // ".PP" ends the indentation of the last option's ".TP" entry, so the note on numbers stands
    // at the margin.
    out += ".PP\n" + Roff(kNumbers) + "\n.SH \"EXIT STATUS\"\n";
    for (const CRunnerExitDoc& e : RunnerExitDocs())
        out += ".TP\n.B " + Roff(e.code) + "\n" + Roff(e.meaning) + "\n";
    out += ".SH ENVIRONMENT\n";
    for (const CNamed& e : kEnvironment)
        out += ".TP\n.B " + Roff(e.name) + "\n" + Roff(e.meaning) + "\n";
    out += ".SH FILES\n";
    for (const CNamed& f : kFiles)
        out += ".TP\n.I " + Roff(f.name) + "\n" + Roff(f.meaning) + "\n";
    // The minus is escaped by hand, since this literal does not pass through Roff.
    out += ".SH \"SEE ALSO\"\n.BR pkg\\-config (1),\n.BR cmake (1)\n";
    return out;
}
