// GNU-style option parsing over two tables, the commands and the options: "--name value", "--name=value",
// short letters alone or together ("-qv"), and "--" ending the options. Adding an option is one row.
#include "runner/RunnerOptions.h"

#include "platform/EditDistance.h"
#include "platform/NumberText.h"
#include "host/Station.h"
#include "services/IniArgs.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace {

// A whole number read as the INI store reads its values, so that "--wait 0x10" and
// "BetweenTestWaitPeriod=0x10" mean the same.
// More attempts than this are a typing error, not a station's need.
constexpr std::uint32_t kMaxRetries = 1000;

// Reads text as an unsigned number of at most max, max itself included. option serves only the
// messages, so callers pass whatever the user will recognise, such as "--wait" or the name of an
// environment variable pair.
std::uint32_t Number(const std::string& option, const std::string& text, std::uint32_t max) {
    std::uint32_t value = 0;
    // Both failures throw, so past the switch value has been read. A number too big for 32 bits is
    // refused here, before the caller's own limit is looked at.
    switch (platform::ReadUnsigned32(text, value)) {
    case platform::ENumberText::eNumber:
        break;
    case platform::ENumberText::eTooLarge:
        throw std::invalid_argument("option " + option + ": '" + text + "' is too large");
    case platform::ENumberText::eNotANumber:
        throw std::invalid_argument("option " + option +
                                    " needs a whole number (decimal, 0x hexadecimal or 0 octal), not '" +
                                    text + "'");
    }
    // The tighter limit of the single option: "--port 70000" reads well as a 32-bit number but
    // exceeds 65535, and this message names the limit.
    if (value > max)
        throw std::invalid_argument("option " + option + ": '" + text + "' is too large (at most " +
                                    std::to_string(max) + ")");
    return value;
}

bool SameName(const std::string& a, const char* b) {
    // Only a comes from the user and goes through Unblanked; b is a literal of this file. Both are
    // lowered, so "zentrak.retries" is checked like "Zentrak.Retries".
    std::string x = CIniArgs::Unblanked(a), y = b;
    CIniArgs::toLower(x);
    CIniArgs::toLower(y);
    return x == y;
}

CRunnerArg ParseArg(const std::string& text) {
    // Only the first "=" and the first "." count, so the value may hold more of either:
    // "A.B=x.y=z" has the value "x.y=z". "A.B.C=1" is section "A" with key "B.C".
    const auto eq = text.find('=');
    const auto dot = text.find('.');
    // dot > eq means that the only dots are in the value, dot == 0 that the section is empty, dot
    // + 1 == eq that the key is. An empty value passes: "A.B=" is accepted.
    if (eq == std::string::npos || dot == std::string::npos || dot > eq || dot == 0 || dot + 1 == eq)
        throw std::invalid_argument("option --arg needs SECTION.KEY=VALUE, not '" + text + "'");
    // For "Zentrak.Retries=3" dot is 7 and eq is 15: the section is the first 7 characters, the
    // key the 15 - 7 - 1 = 7 after the dot, the value what follows the "=".
    CRunnerArg arg{text.substr(0, dot), text.substr(dot + 1, eq - dot - 1), text.substr(eq + 1)};
    // The engine's own number settings are read here, as --wait is: what an INI file cannot read is
    // named and passed over, what the command line cannot read is refused.
    if (SameName(arg.section, "Zentrak") && SameName(arg.key, "BetweenTestWaitPeriod")) {
        // Called for its exception alone. The number is dropped and the setting keeps its text,
        // since the settings store takes strings.
        Number("--arg Zentrak.BetweenTestWaitPeriod", CIniArgs::Unblanked(arg.value), 0xFFFFFFFFu);
    }
    if (SameName(arg.section, "Zentrak") && SameName(arg.key, "Retries")) {
        // The same limit as --retries, so that neither way of giving the setting accepts a count
        // the other refuses.
        Number("--arg Zentrak.Retries", CIniArgs::Unblanked(arg.value), kMaxRetries);
    }
    return arg;
}

// Passes the value through unless it is empty, as "--logs=" or a quoted empty argument gives it.
// what completes the message: "option --logs needs a folder".
std::string NotEmpty(const std::string& option, const std::string& value, const char* what) {
    if (value.empty())
        throw std::invalid_argument("option " + option + " needs " + what);
    return value;
}

// INDEX/COUNT, shards numbered from 0. from names what gave it, for the message.
CShard ParseShard(const std::string& from, const std::string& index, const std::string& count) {
    CShard shard;
    // Kept beside the numbers so that a later conflict between two environment pairs can say where
    // each shard came from.
    shard.source = from;
    shard.count = Number(from, count, std::numeric_limits<std::uint32_t>::max());
    shard.index = Number(from, index, std::numeric_limits<std::uint32_t>::max());
    // Must come before the comparison below: with a count of 0 no index would be low enough, and
    // the user would be told that the index is wrong instead of the count.
    if (shard.count == 0)
        throw std::invalid_argument(from + ": the shard count must be at least 1");
    // The last valid index is count - 1: 2/3 is accepted, 3/3 refused.
    if (shard.index >= shard.count)
        throw std::invalid_argument(from + ": shard index " + index + " is not below the count " + count +
                                    " (shards are numbered from 0)");
    return shard;
}

// An option as given: its name as typed ("--wait", "-v") and its value ("" for a switch).
struct CGiven {
    // References to the parser's strings, valid only while apply runs. A handler copies what it
    // wants to keep.
    const std::string& name;
    const std::string& value;
};
using ApplyFn = void (*)(CRunnerOptions& options, const CGiven& given);

// -v and -q ask for opposite things; saying both is a mistake to name, not one to settle silently.
void SetOutput(CRunnerOptions& options, const CGiven& given, EOutputMode mode) {
    // Compact stands for neither switch given so far. Repeating a switch is accepted, so "-q -q"
    // is fine, while "-qv" throws at the "v". given.name holds the spelling that was typed.
    if (options.output != EOutputMode::Compact && options.output != mode)
        throw std::invalid_argument("option " + given.name + ": -v (--pane) and -q (--quiet) do not combine");
    options.output = mode;
}

// One row feeds two readers. The parser uses name, letter, value and apply; commands and help
// reach the help texts and the manual page through RunnerOptionDocs. Whether value is null decides
// if the parser consumes an argument for the option. apply is a plain function pointer, so a row's
// lambda cannot capture anything and works on the options passed to it.
struct COption {
    const char* name;  // "--wait"
    char letter;       // its short form, or 0
    const char* value; // the name of its value in messages, or nullptr for a switch
    unsigned commands; // ERunnerCommandBits: the commands whose help and manual entry list it
    const char* help;  // for help and the manual page: sentences, the first one its summary
    ApplyFn apply;
};

// More sockets than a fixture has: a slip, not a station (the console's --units N).
constexpr std::uint32_t kMaxUnits = 64;


// Masks shared by the rows below. A command added to one of them appears in the help of each
// option that uses it.
constexpr unsigned kLoads = kForRun | kForList | kForCheck | kForConsole; // what loads a suite as run does
constexpr unsigned kRuns = kForRun | kForConsole;                         // what runs one

// The options, in the order help lists them. Help and version end the parsing where they stand.
const COption kOptions[] = {
    {"--product", 0, "NAME", kLoads,
     "The product the suite's products filter is matched against. A suite whose filter does not name it is "
     "refused (exit status 2).",
     [](CRunnerOptions& o, const CGiven& g) { o.product = g.value; }},
    {"--validate", 0, nullptr, kForRun | kForList,
     "A validation run: no popups, and only functions with a by-reference parameter are called. Variable "
     "type errors are reported instead of ending the call.",
     [](CRunnerOptions& o, const CGiven&) { o.validate = true; }},
    {"--debug", 0, nullptr, kForRun | kForList,
     "A debug run: conditions count as true, groups run their children once. Without it a DEBUG_MODE "
     "variable of the suite decides.",
     [](CRunnerOptions& o, const CGiven&) { o.debug = true; }},
    {"--strict", 0, nullptr, kForCheck | kForRun,
     "The findings of check are errors (exit status 2) instead of warnings (exit status 0); run refuses a "
     "suite with any of them before it runs (exit status 2).",
     [](CRunnerOptions& o, const CGiven&) { o.strict = true; }},
    {"--ini", 0, "FILE", kLoads,
     "Settings from an INI file. [Include] File=other.ini reads another; a relative include is taken from "
     "the current folder.",
     [](CRunnerOptions& o, const CGiven& g) { o.iniFile = g.value; }},
    {"--arg", 0, "SECTION.KEY=VALUE", kLoads, "A setting as if read from an INI file (repeatable).",
     [](CRunnerOptions& o, const CGiven& g) { o.args.push_back(ParseArg(g.value)); }},
    {"--only", 0, "PATH", kForRun | kForList,
     "Check only the branches whose path matches (repeatable). A path is the names of the groups and the "
     "label (or name) of a function, joined by \"/\"; sets and questions show their variable, information "
     "popups their text. Shell wildcards (*, ?, [..]) apply, and \"*\" also matches \"/\": --only 'Power/*'. "
     "Without --only, --skip, --rerun-failed, --last-failed and --shard the whole suite runs.",
     [](CRunnerOptions& o, const CGiven& g) { o.only.push_back(g.value); }},
    {"--skip", 0, "PATH", kForRun | kForList,
     "Clear the branches whose path matches (repeatable); paths as for --only.",
     [](CRunnerOptions& o, const CGiven& g) { o.skip.push_back(g.value); }},
    {"--rerun-failed", 0, "RUNDIR", kForRun | kForList,
     "Run again, in full and with that run's --only, --skip and --shard, each top-level group that holds a "
     "function step that failed or aborted in that run (found by its place in the tree, so a renamed step "
     "is still found): its Set nodes and earlier steps give the failed steps their inputs, and a looping "
     "group loops with all its steps. A variable that only a group left out writes is named. A step that "
     "passes now is flaky; when every one does, the run ends Passed (flaky), exit status 0. Takes --skip, "
     "not --only.",
     [](CRunnerOptions& o, const CGiven& g) { o.rerunFailed = NotEmpty(g.name, g.value, "a run folder"); }},
    {"--last-failed", 0, nullptr, kForRun | kForList,
     "The same as --rerun-failed, for the newest run folder of this suite under --logs.",
     [](CRunnerOptions& o, const CGiven&) { o.lastFailed = true; }},
    {"--shard", 0, "INDEX/COUNT", kForRun | kForList | kForHistory,
     "Run one share of the suite, for spreading it over COUNT machines. The top-level groups are dealt "
     "round-robin in document order: shard INDEX (from 0) keeps every COUNT-th from its own on, the others "
     "are unchecked, and every shard runs the init and exit groups. Without the option, "
     "GTEST_SHARD_INDEX/GTEST_TOTAL_SHARDS or TEST_SHARD_INDEX/TEST_TOTAL_SHARDS choose the shard, and "
     "TEST_SHARD_STATUS_FILE is touched. For history: the runs of that shard.",
     [](CRunnerOptions& o, const CGiven& g) {
         // Split at the first slash: "1/3" gives index "1" and count "3". A second slash stays in
         // the count and is left for Number to judge.
         const auto slash = g.value.find('/');
         // Has to be caught before the split: npos + 1 is 0, so without a slash the whole text
         // would be taken both as the index and as the count.
         if (slash == std::string::npos)
             throw std::invalid_argument("option " + g.name + " needs INDEX/COUNT (for example 0/3), not '" +
                                         g.value + "'");
         o.shard = ParseShard(g.name, g.value.substr(0, slash), g.value.substr(slash + 1));
     }},
    {"--logs", 0, "DIR", kRuns | kForList | kForHistory,
     "Where results go (default ./ztsuite-logs). Each run gets a sub-folder of its own for its run log, "
     "report.xml, report.html, summary.txt and output.txt; for list, it is where --last-failed looks; for "
     "history, where its default results.sqlite is.",
     [](CRunnerOptions& o, const CGiven& g) { o.logsDir = NotEmpty(g.name, g.value, "a folder"); }},
    {"--junit", 0, "PATH", kForRun | kForReport,
     "Also write the run's report.xml to PATH (repeatable). For CI jobs that collect results/*.xml; its "
     "folder is made when missing.",
     [](CRunnerOptions& o, const CGiven& g) { o.junit.push_back(NotEmpty(g.name, g.value, "a file name")); }},
    {"--serial", 0, "SN", kRuns | kForHistory,
     "The serial number of the unit under test (setting Station.Serial): 1 to 64 ASCII letters, digits, "
     "'.', '_' and '-', not starting with '.'. It is in the run log and every report. For history: the runs "
     "of that unit.",
     [](CRunnerOptions& o, const CGiven& g) {
         // SerialProblem gives the reason for a refusal, or an empty string for a good serial. The
         // message prints the serial through SerialShown rather than raw.
         if (const std::string problem = SerialProblem(g.value); !problem.empty())
             throw std::invalid_argument("option " + g.name + ": serial '" + SerialShown(g.value) +
                                         "' refused: " + problem);
         o.serial = g.value;
     }},
    {"--units", 0, "SN1,SN2,...", kRuns,
     "Run the suite on several units at once, a unit per test socket of the station: the serials in socket "
     "order, sockets numbered from 1 (shards count from 0). Each unit runs in an engine process of its own, "
     "as --serial SN --socket N would run it alone: its own worker, run folder (named with its socket and "
     "serial), reports and results database row; a crash, hang or cancel in one never stops the others. "
     "Questions are asked one at a time with the socket and serial in front. A combined report.xml and "
     "summary.txt go into a folder SUITE-TIME-units under --logs (--junit PATH writes the combined "
     "report.xml there too). The exit status is the worst of the units', in the order 130, 3, 2, 1, 0. "
     "Not with --serial or --socket. For console: a card per socket, each with its serial field, state, step, "
     "counts and result, each socket a console of its own; a number alone (1 to 64) is how many sockets, their "
     "serials typed into the cards.",
     [](CRunnerOptions& o, const CGiven& g) {
         // A second --units replaces the first list. Without the clear the units of both would add
         // up, and a serial named in both would be refused as a duplicate.
         o.units.clear();
         std::string::size_type start = 0;
         // Runs once more than there are commas. For "A1,B2" the first pass takes "A1" and moves
         // start to 3, the second finds no comma and takes "B2". A trailing comma leads to a last
         // pass with an empty serial, which is checked like the others.
         for (;;) {
             const auto comma = g.value.find(',', start);
             // Without a further comma the count comma - start is larger than what is left, and
             // substr stops at the end of the text.
             const std::string serial = CIniArgs::Unblanked(g.value.substr(start, comma - start));
             // The current serial is not in the list yet, so size() + 1 is its position counted
             // from 1, which is also its socket number. A bare number such as "4" passes as a
             // serial here; ParseRunnerOptions decides later whether it meant a count of sockets.
             if (const std::string problem = SerialProblem(serial); !problem.empty())
                 throw std::invalid_argument("option " + g.name + ": unit " + std::to_string(o.units.size() + 1) +
                                             ": serial '" + SerialShown(serial) + "' refused: " + problem);
             // An exact comparison, so serials that differ only in letter case are two units.
             if (std::find(o.units.begin(), o.units.end(), serial) != o.units.end())
                 throw std::invalid_argument("option " + g.name + ": serial '" + serial +
                                             "' is given twice: each socket holds a unit of its own");
             // The position in this vector is the socket order, so the serials must not be sorted
             // or regrouped.
             o.units.push_back(serial);
             if (comma == std::string::npos)
                 break;
             start = comma + 1;
         }
     }},
    {"--socket", 0, "N", kRuns,
     "The station's test socket (from 1) the unit is in (setting Station.Socket), for a station that tests "
     "several units side by side: the run holds the socket's own single-instance lock (the station's lock "
     "with .socket-N appended) and shares the station's with the other sockets' runs; the INI section "
     "[SocketN] applies its lines Section.Key = Value as --arg would; the run folder is named with the "
     "socket and serial.",
     [](CRunnerOptions& o, const CGiven& g) {
         // Stored before the check, which does no harm because the exception ends the parsing.
         o.socket = Number(g.name, g.value, 0xFFFFFFFFu);
         // 0 is the value that means no socket was given, and ParseRunnerOptions tests for it, so
         // it cannot also be a socket's number.
         if (o.socket == 0)
             throw std::invalid_argument("option " + g.name + ": sockets are numbered from 1");
     }},
    {"--operator", 0, "NAME", kRuns,
     "Who runs the test (setting Station.Operator), for the run log and every report. The station is the "
     "setting Station.Name, else the host name.",
     [](CRunnerOptions& o, const CGiven& g) { o.operatorName = NotEmpty(g.name, g.value, "a name"); }},
    {"--results", 0, "PATH|URL|none", kRuns | kForUpload | kForHistory,
     "The results database every run is added to after its reports are written, and the one history reads "
     "(setting Zentrak.Results): an SQLite file (default results.sqlite in the logs folder) or, for many stations, postgresql://HOST/DB "
     "(the password from PGPASSWORD or the password file, never in the URL); none: no database. A database "
     "that is down, locked, full or slow never fails the run: its upload is then pending, and upload or the "
     "next run under the same logs folder sends it.",
     [](CRunnerOptions& o, const CGiven& g) { o.results = NotEmpty(g.name, g.value, "a file, a URL or none"); }},
    {"--suite", 0, "NAME", kForHistory, "The runs of the suite of that name (as the reports name it).",
     [](CRunnerOptions& o, const CGiven& g) { o.historySuite = NotEmpty(g.name, g.value, "a suite's name"); }},
    {"--station", 0, "NAME", kForHistory, "The runs of that station (the setting Station.Name, else the host name).",
     [](CRunnerOptions& o, const CGiven& g) { o.historyStation = NotEmpty(g.name, g.value, "a station's name"); }},
    {"--since", 0, "DATE", kForHistory,
     "The runs that started on or after DATE: YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS], in UTC.",
     [](CRunnerOptions& o, const CGiven& g) { o.since = NotEmpty(g.name, g.value, "a date"); }},
    {"--until", 0, "DATE", kForHistory,
     "The runs that started before the end of DATE (a day given alone counts whole), in UTC.",
     [](CRunnerOptions& o, const CGiven& g) { o.until = NotEmpty(g.name, g.value, "a date"); }},
    {"--reruns", 0, "only|none", kForHistory,
     "Only the reruns (--rerun-failed, --last-failed), or none of them; both by default.",
     [](CRunnerOptions& o, const CGiven& g) {
         // The words are matched exactly, in lower case, and the text itself is kept for the
         // history query to interpret.
         if (g.value != "only" && g.value != "none")
             throw std::invalid_argument("option " + g.name + ": '" + g.value + "' is neither only nor none");
         o.reruns = g.value;
     }},
    {"--html", 0, "FILE", kForHistory,
     "Also write the history as a page with charts to FILE: yield over time, the failures by step, and each "
     "measurement's values over time and histogram with its limits. The page needs nothing else, online or "
     "off.",
     [](CRunnerOptions& o, const CGiven& g) { o.html = NotEmpty(g.name, g.value, "a file"); }},
    {"--wait", 0, "MS", kRuns,
     "Milliseconds to wait after each test. Default none, or the INI setting Zentrak.BetweenTestWaitPeriod.",
     [](CRunnerOptions& o, const CGiven& g) { o.waitMs = Number(g.name, g.value, 0xFFFFFFFFu); }},
    {"--retries", 0, "N", kRuns,
     "Call a test of the main sequence (not an Action) that fails or aborts, its worker lost included, "
     "again, up to N more times, with the wait after each attempt and its parameters read again as the "
     "failed attempt left them. Not after a cancel, nor after a lost worker with --on-crash stop. Default "
     "0, or the INI setting Zentrak.Retries. Unlike a run without it, where every call is counted, only a "
     "test's last attempt counts (its node, the counts, summary.txt, the result); report.xml lists the "
     "earlier ones (flakyFailure for a test that passed on a retry, rerunFailure for one that never did), "
     "and a run whose only failures passed on a retry ends Passed (flaky), exit status 0.",
     [](CRunnerOptions& o, const CGiven& g) { o.retries = Number(g.name, g.value, kMaxRetries); }},
    {"--answer", 0, "yes|no", kForRun,
     "Answer every question so, without asking. Without it a question is asked when standard input is a "
     "terminal (y, yes, n or no, in any letter case) and otherwise stops the run with an error.",
     [](CRunnerOptions& o, const CGiven& g) {
         // The answer is an optional, and the test below asks whether there is one, not whether it
         // is yes: "--answer no" stores false and passes, "--answer maybe" stores nothing and is
         // refused.
         o.answer = ReadYesNo(g.value);
         if (!o.answer)
             throw std::invalid_argument("option " + g.name + " takes yes or no, not '" + g.value + "'");
     }},
    {"--color", 0, "auto|always|never", kForRun,
     "Colours, bold and italic in the live output. auto leaves them out when standard output is not a "
     "terminal, NO_COLOR is set and not empty, or TERM is dumb; always wins over both. 24-bit colour when "
     "COLORTERM says truecolor or 24bit, else 256 colours when TERM names 256color, else the 16 basic "
     "ones. --colour is the same option.",
     [](CRunnerOptions& o, const CGiven& g) {
         // Matched exactly, unlike --answer, which goes through ReadYesNo and so ignores letter
         // case.
         if (g.value == "auto")
             o.color = EColorMode::Auto;
         else if (g.value == "always")
             o.color = EColorMode::Always;
         else if (g.value == "never")
             o.color = EColorMode::Never;
         else
             throw std::invalid_argument("option " + g.name + " takes auto, always or never, not '" +
                                         g.value + "'");
     }},
    {"--pane", 'v', nullptr, kForRun,
     "Show the whole output pane live instead of a line per test. The pane is shown as the engine writes "
     "it.",
     [](CRunnerOptions& o, const CGiven& g) { SetOutput(o, g, EOutputMode::Pane); }},
    {"--quiet", 'q', nullptr, kForRun,
     "Show only failures, aborts and the end. Popups are shown in every mode.",
     [](CRunnerOptions& o, const CGiven& g) { SetOutput(o, g, EOutputMode::Quiet); }},
    {"--durations", 0, "N", kForRun, "List the N slowest tests at the end.",
     [](CRunnerOptions& o, const CGiven& g) { o.durations = Number(g.name, g.value, 1000000); }},
    {"--verbose", 0, "N", kRuns,
     "Show verbose lines of level N and below (default 5: everything). 0 shows only errors and the lines "
     "always shown.",
     [](CRunnerOptions& o, const CGiven& g) { o.verbosity = Number(g.name, g.value, 255); }},
    {"--in-process", 0, nullptr, kRuns,
     "Call the test library in the ztsuite process itself (for a debugger, and as the speed reference). "
     "By default its calls run in a worker process, so that a test function that crashes, exits or hangs "
     "aborts its own step and the run goes on.",
     [](CRunnerOptions& o, const CGiven&) { o.inProcess = true; }},
    {"--on-crash", 0, "continue|stop", kRuns,
     "What follows a lost worker process: the next step (continue, the default) or the exit group (stop). "
     "A continued run goes on in a new worker, in which the init group's functions have run again first; "
     "the exit group runs either way. Not with --in-process.",
     [](CRunnerOptions& o, const CGiven& g) {
         // Only records the choice. Its conflict with --in-process is tested after all arguments
         // are read, because either option may come first.
         if (g.value == "continue")
             o.onCrash = EOnCrash::Continue;
         else if (g.value == "stop")
             o.onCrash = EOnCrash::Stop;
         else
             throw std::invalid_argument("option " + g.name + " takes continue or stop, not '" + g.value +
                                         "'");
     }},
    {"--keep-children", 0, nullptr, kForRun,
     "Leave running what the test library started and left running (a service it means to leave behind). "
     "By default it is ended after the exit group: SIGTERM, then SIGKILL 2 s later. Either way the run "
     "names the processes.",
     [](CRunnerOptions& o, const CGiven&) { o.keepChildren = true; }},
    {"--step-timeout", 0, "SECONDS", kRuns | kForCheck,
     "End a call that has not returned after SECONDS (30, 0.5), aborting its step. Default none, or the INI "
     "setting Zentrak.StepTimeout; not with --in-process. For check: how long the test library may take to "
     "load (default 60), with --in-process too.",
     [](CRunnerOptions& o, const CGiven& g) { o.stepTimeoutMs = ParseSeconds("option " + g.name, g.value); }},
    {"--lock", 0, "PATH", kRuns,
     "The single-instance lock file: one suite run at a time per lock. Default ZTSUITE_LOCK_FILE, else "
     "$XDG_RUNTIME_DIR/ztsuite.lock, else /tmp/ztsuite-UID.lock.",
     [](CRunnerOptions& o, const CGiven& g) { o.lockFile = NotEmpty(g.name, g.value, "a file"); }},
    {"--port", 0, "N", kForConsole, "The port to serve on (default: a free one).",
     [](CRunnerOptions& o, const CGiven& g) {
         // The limit of 65535 makes the cast to 16 bits lossless. 0 is accepted here as well.
         o.port = static_cast<std::uint16_t>(Number(g.name, g.value, 65535));
     }},
    {"--listen", 0, "ADDR", kForConsole,
     "The address to serve on (default 127.0.0.1, this machine only). The printed address carries a token "
     "that every request needs.",
     [](CRunnerOptions& o, const CGiven& g) { o.listen = NotEmpty(g.name, g.value, "an address"); }},
    {"--no-browser", 0, nullptr, kForConsole,
     "Only print the address; without it the default browser opens when there is a display.",
     [](CRunnerOptions& o, const CGiven&) { o.noBrowser = true; }},
    {"--help", 'h', nullptr, kForAny,
     "Show the options of the command before it, or without one the overview.",
     [](CRunnerOptions& o, const CGiven&) { o.command = ERunnerCommand::Help; }},
    {"--version", 0, nullptr, kForAny, "Show the version.",
     [](CRunnerOptions& o, const CGiven&) { o.command = ERunnerCommand::Version; }},
};

// --colour is taken for --color without a row of its own, so that help and suggestions name one.
const COption* Find(const std::string& name) {
    // Names must match in full: a shortened option is not accepted, though UnknownOption may
    // suggest the long one. Messages still show "--colour" when that was typed, since the caller
    // keeps the typed name.
    const std::string wanted = name == "--colour" ? "--color" : name;
    // The returned pointer refers to the static table, so it stays valid and must not be freed.
    for (const COption& o : kOptions)
        if (wanted == o.name)
            return &o;
    return nullptr;
}

const COption* FindLetter(char letter) {
    // Rows without a short form have letter 0; the first test keeps them from ever matching.
    for (const COption& o : kOptions)
        if (o.letter != 0 && o.letter == letter)
            return &o;
    return nullptr;
}

// least and most bound the number of operands and default to exactly one. ParseRunnerOptions
// checks least only when operand is set, because its text completes the message "needs ...", but
// checks most for each command.
struct CCommand {
    const char* name;
    ERunnerCommand command;
    unsigned bit;         // ERunnerCommandBits
    const char* synopsis; // its operands as help shows them
    const char* summary;  // its line in the overview
    const char* help;     // what it does, paragraphs separated by "\n\n"
    const char* operand;  // what its operands are, for messages, or nullptr for none
    std::size_t least = 1, most = 1;
};

// help must stay the last row, because CommandList leaves it out by position. The other rows are
// in the order in which help and the manual page show them. A row without a limit on its operands
// sets most to the largest size_t.
const CCommand kCommands[] = {
    {"run", ERunnerCommand::Run, kForRun, "SUITE.xml",
     "run the checked part of a suite against its test library",
     "Runs the checked part of the suite (the whole suite unless --only, --skip, --rerun-failed, "
     "--last-failed or --shard choose) and writes the run log, report.xml, report.html and summary.txt "
     "into a folder of its own under --logs.\n\n"
     "It shows a line per finished test as it goes: the count so far (and the total, when it is known "
     "before the run), PASS, WARN, FAIL or ABORT, the step's path with the iteration of each looping group, "
     "the values it was passed (by reference: \"&\" and the value passed) and its duration; failures and "
     "aborts with their messages. An action gets a line too, without a count. A step that runs longer "
     "than a second says so while it runs. At the end, "
     "a recap of every failed and aborted test, report.html's path and the time the run took; the last line "
     "says how it ended. Messages and prompts go to standard error.\n\n"
     "The suite's test library (its dll attribute): an absolute name is used as given; a relative name with "
     "a \"/\" is taken from the suite file's folder only; a bare name from beside the suite file when it is "
     "there, else from the loader's search path (LD_LIBRARY_PATH, the system folders). At a terminal an "
     "information popup waits for Enter and a question for y, yes, n or no; without a terminal nothing "
     "waits.\n\n"
     "Ctrl-C (or SIGTERM) cancels a run: the running test is waited for and counted, the rest is skipped, "
     "the exit group still runs and the reports are written (exit status 1). A second one ends the running "
     "test (its step is aborted), then the exit group runs and the reports are written; a third stops at "
     "once (exit status 130). With --in-process the second stops at once.",
     "a suite file"},
    {"list", ERunnerCommand::List, kForList, "SUITE.xml",
     "show the tree: one line per node, with its kind, check mark and path",
     "Shows the suite's tree, one line per node, indented: its check mark ([x] checked, [-] some of it, "
     "[ ] not), its kind and its path, with the selection options applied as run applies them.",
     "a suite file"},
    {"check", ERunnerCommand::Check, kForCheck, "SUITE.xml",
     "validate, load the test library, and report what a run would trip over",
     "Loads the suite as run does (an error that would refuse it is printed with file and line, exit status "
     "2) and then loads its test library in a worker process, as a run does: its static initialisers run "
     "there, none of its functions is called.\n\n"
     "It reports, with file and line: a function the suite calls that the library does not export; a "
     "variable referenced but not declared; a literal that the run reads as another value, naming the value "
     "the run will use; an attribute that its element does not have, with the nearest name it has; a test "
     "library that does not load; a Parameter without passed, or with one other than byVal and byRef; a "
     "Parameter type that is none of the six; a Function type other than PassFailTest and Action. The last "
     "line gives the count. The findings are warnings unless --strict makes them errors; run --strict "
     "refuses a suite with any of them before it runs.",
     "a suite file"},
    {"console", ERunnerCommand::Console, kForConsole, "SUITE.xml",
     "serve the suite to a browser, for many runs",
     "Loads the suite as run does and serves it as a page on 127.0.0.1 and a free port: its tree with check "
     "boxes and colours, the live output pane, Run (with Validation and Debug), Cancel, the popups as "
     "dialogs and the reports. It prints the page's address, which carries the token every request needs, "
     "opens the default browser when there is a display, and stays up for as many runs as the operator "
     "starts, until Ctrl-C or the page's Quit button.\n\n"
     "Anyone who can read the address can drive the station: share it as you would a password, and use "
     "--listen only on a network you trust (there is no TLS).",
     "a suite file"},
    {"report", ERunnerCommand::Report, kForReport, "RUNDIR",
     "rebuild a run folder's reports from its run log alone",
     "Rebuilds report.xml, report.html and summary.txt of a run folder from its run log alone, a run whose "
     "process was killed included (its outcome is then Aborted, with the property interrupted=true, and the "
     "step it was cut short in is an error of the run). It ends as a run does: the files it wrote, then the outcome with the counts and the run's time.",
     "a run folder"},
    {"merge", ERunnerCommand::Merge, kForMerge, "OUT.xml REPORT.xml...",
     "join the JUnit reports of several runs (shards) into one",
     "Joins the JUnit reports of several runs (shards) into OUT.xml: counts and times summed, names kept "
     "unique, each shard's init and exit entries kept apart.",
     "the output file and at least one report", 2, std::numeric_limits<std::size_t>::max()},
    {"upload", ERunnerCommand::Upload, kForUpload, "RUNDIR...",
     "add run folders to the results database",
     "Adds each run folder's run (finished, or rebuilt after a kill) to the results database: the one its "
     "pending upload names, else --results, else results.sqlite beside the run folder. A run already there "
     "is left as it is, so sending one twice changes nothing.",
     "at least one run folder", 1, std::numeric_limits<std::size_t>::max()},
    {"history", ERunnerCommand::History, kForHistory, "",
     "yields, failures, flaky steps and measurements across the runs of the results database",
     "Reads the results database (--results, else results.sqlite in --logs) and shows, for the runs chosen "
     "by --suite, --serial, --station, --since, --until, --shard and --reruns: the first-pass and final yield "
     "per suite (a unit is a serial; a run without one is a unit of its own; first pass: its first run "
     "passed, final: its last run did) and per step (first pass: it passed on its first attempt); the "
     "failure Pareto, steps by their failures; the flaky steps, passed on a retry or on a rerun, or both "
     "passed and failed for one serial; and per measurement n, mean, standard deviation, min, max and the "
     "capability against its latest limits (Cpk with both, Cpu or Cpl with one; n/a when n < 2 or the "
     "deviation is 0). --html FILE writes it as a page with charts too.",
     nullptr, 0, 0},
    {"help", ERunnerCommand::Help, 0, "[COMMAND]", "show a command's options, or this overview",
     "Shows COMMAND and its options in full, as COMMAND --help does; without one, the overview.", nullptr, 0,
     1},
};

// The exit statuses, for help and the manual page.
struct CExitStatus {
    const char* code;
    unsigned commands; // the commands that can end with it
    const char* meaning;
};
// commands filters the rows in a single command's help; the overview and the manual page print the
// whole table.
const CExitStatus kExitStatuses[] = {
    {"0", kForAny,
     "The suite passed or completed (warnings alone do not fail it), or a rerun passed every step that "
     "had failed (Passed (flaky)); check found nothing, or only warnings; report, merge or help did their "
     "work."},
    {"1", kRuns | kForUpload | kForHistory,
     "The suite failed, aborted (a crash, exit or timeout of a test function included), was cancelled or "
     "did not execute (another run held the single-instance lock: standard error names the lock and its "
     "holder), or its report or summary could not be written. For upload: a run is still pending (standard "
     "error says why). For history: the database could not be read, or the page not written."},
    {"2", kForAny,
     "The suite could not be loaded (invalid or malformed document, refused for the product, a parse "
     "error, a test library that is missing or whose loading crashes or exits), the command line is wrong, "
     "check --strict or run --strict found something, or report or merge could not read or write a file."},
    {"3", kRuns,
     "With --in-process: a test function crashed or called exit, which ended ztsuite; standard error names "
     "the function and the cause, and the run log keeps every step that finished before."},
    {"130", kRuns, "The last Ctrl-C or SIGTERM stopped it at once."},
};

std::string CommandList() {
    std::string names;
    const std::size_t count = std::size(kCommands) - 1; // help is not one to suggest as a task
    // Gives "run, list, check, console, report, merge, upload or history". The last separator
    // depends on count, which is already one short of the table, so "or" falls before history.
    for (std::size_t i = 0; i < count; ++i)
        names += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(kCommands[i].name);
    return names;
}

// The command of that name; an unknown one is refused, naming the nearest.
const CCommand* FindCommand(const std::string& name) {
    // Never returns null: it finds a row or throws, so callers use the result without a test. The
    // comparison is exact, letter case included.
    for (const CCommand& c : kCommands)
        if (name == c.name)
            return &c;
    // All names are candidates here, help too, unlike the list in the message.
    std::vector<std::string> names;
    for (const CCommand& c : kCommands)
        names.emplace_back(c.name);
    // Empty when nothing is close enough, and then the message ends after the list. "chek" is one
    // edit from "check" and gets the suggestion.
    const std::string nearest = NearestName(name, names);
    throw std::invalid_argument("unknown command '" + name + "' (" + CommandList() + ")" +
                                (nearest.empty() ? "" : "; did you mean '" + nearest + "'?"));
}

// The command whose help was asked for; help's own help is the overview ("").
std::string HelpTopic(const std::string& name) {
    // An unknown topic throws here, while the command line is being read, so the help writer gets
    // a name that is in the table or an empty one.
    const CCommand* command = FindCommand(name);
    return command->command == ERunnerCommand::Help ? std::string() : std::string(command->name);
}

// Builds the message but leaves the throwing to the caller. For a long option the parser passes
// the name without its "=value", since the value would distort the comparison.
std::string UnknownOption(const std::string& word) {
    std::vector<std::string> names;
    for (const COption& o : kOptions)
        names.emplace_back(o.name);
    // "-verbose" is one dash short of an option more often than it is a group of letters.
    const std::string typed = word.rfind("--", 0) == 0 ? word : "-" + word;
    // With the dash added "-verbose" is compared as "--verbose", at distance 0, while the message
    // still quotes the word as typed.
    const std::string nearest = NearestName(typed, names);
    return "unknown option '" + word + "'" + (nearest.empty() ? "" : "; did you mean '" + nearest + "'?");
}

} // namespace

// Reads an answer as a person types it: " Yes\n" is yes. Three results are possible, and an empty
// optional means not understood, which callers must keep apart from no.
std::optional<bool> ReadYesNo(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Nothing but blanks, an empty line included, is no answer. Past this point there is a
    // character that is not blank, so the search from the end below also finds one.
    if (first == std::string::npos)
        return std::nullopt;
    std::string word = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // Lowers ASCII letters by hand, so the result does not depend on the locale.
    for (char& c : word)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (word == "y" || word == "yes")
        return true;
    if (word == "n" || word == "no")
        return false;
    return std::nullopt;
}

// Two ways to a suggestion: the name with the fewest edits, or else the one name that typed is the
// beginning of. An empty result means no suggestion, as also happens when known is empty. The
// distance must also be below the typed length, otherwise a word of one or two letters could be
// replaced entirely and match something unrelated.
std::string NearestName(const std::string& typed, const std::vector<std::string>& known) {
    std::string best;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    std::string onlyPrefixed;
    std::size_t prefixed = 0;
    for (const std::string& name : known) {
        // Option and command names are ASCII.
        const std::size_t d = EditDistance(std::wstring(typed.begin(), typed.end()), std::wstring(name.begin(), name.end()));
        // Strictly smaller, so of several names equally near the first in the list wins and the
        // suggestion follows the order of the table.
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
        // rfind from position 0 tests whether name begins with typed. Three characters are the
        // least that counts, and the dashes of an option are among them.
        if (typed.size() >= 3 && name.rfind(typed, 0) == 0) {
            ++prefixed;
            onlyPrefixed = name;
        }
    }
    // Two edits make most typos; more would suggest unrelated names for short ones.
    if (bestDistance <= 2 && bestDistance < typed.size())
        return best;
    // Serves words cut short, which are many edits away from the full name: "--dur" is six short
    // of "--durations" but starts only that one. If two names share the beginning there is no way
    // to choose, so none is suggested.
    return prefixed == 1 ? onlyPrefixed : std::string();
}

// Works in three stages: the loop applies options and collects the other words, then combinations
// that hold for any command are checked, then the command is looked up and its operands are
// checked. Options and operands may be mixed in any order, so no check on a pair of options may
// move into the loop. A mistake throws std::invalid_argument with the message for the user.
// argv[0] is skipped, so argc must be at least 1.
CRunnerOptions ParseRunnerOptions(int argc, const char* const* argv) {
    CRunnerOptions options;
    // The arguments exactly as given, without the program name, taken before anything is
    // interpreted.
    options.words.assign(argv + 1, argv + argc);
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" is shorter than two characters and so counts as an operand, as does any word
        // after "--". That is how a file whose name begins with a dash can be given.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            positional.push_back(word);
            continue;
        }
        // The marker itself is dropped. A second "--" is an operand, because optionsEnded is
        // tested before this line is reached.
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // The value of the option at hand: inline, or the next argument.
        auto take = [&](const std::string& name,
                        const std::optional<std::string>& inlineValue) -> std::string {
            // Tests whether a value was attached, not whether it has text: "--logs=" yields an
            // empty string and does not reach for the next argument.
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw std::invalid_argument("option " + name + " needs a value");
            // Moves the loop's own index, captured by reference, so the value is not read again as
            // an option or operand. The next argument is taken whatever it looks like: "--product
            // --debug" sets the product to "--debug".
            return argv[++i];
        };
        auto apply = [&](const COption& option, const std::string& name, const std::string& value) {
            option.apply(options, CGiven{name, value});
        };
        if (word[1] == '-') {
            // The first "=" ends the name, so "--arg=A.B=1" is --arg with the value "A.B=1".
            // Without one, substr takes the whole word.
            const auto eq = word.find('=');
            const std::string name = word.substr(0, eq);
            std::optional<std::string> inlineValue;
            if (eq != std::string::npos)
                inlineValue = word.substr(eq + 1);
            const COption* option = Find(name);
            if (!option)
                throw std::invalid_argument(UnknownOption(name));
            // Refuses "--debug=1" and also "--debug=", since an empty attached value is still a
            // value.
            if (!option->value && inlineValue)
                throw std::invalid_argument("option " + name + " takes no value");
            // take must run only for options with a value; for a switch it would swallow the next
            // argument.
            apply(*option, name, option->value ? take(name, inlineValue) : std::string());
        } else {
            // Letters together; a letter that takes a value takes the rest of the word, or the next one.
            for (std::size_t at = 1; at < word.size(); ++at) {
                // Letters are applied one after another, so those before an unknown letter have
                // already taken effect when the exception leaves. The message quotes the whole
                // word, which lets "-verbose" lead to "--verbose".
                const COption* option = FindLetter(word[at]);
                if (!option)
                    throw std::invalid_argument(UnknownOption(word));
                const std::string name = std::string("-") + word[at];
                std::optional<std::string> rest;
                // A rest of the word is passed on as it stands, an "=" at its start included. With
                // nothing left, take goes to the next argument.
                if (option->value && at + 1 < word.size())
                    rest = word.substr(at + 1);
                apply(*option, name, option->value ? take(name, rest) : std::string());
                // The rest of the word was the value and must not be read as more letters.
                if (option->value)
                    break;
            }
        }
        // Inside the loop command is set only by the rows of --help and --version; the command
        // word is looked up after it. Returning here means that later arguments are not examined,
        // so "--version" works even with a mistake behind it, though one before it has already
        // thrown.
        if (options.command == ERunnerCommand::Version)
            return options;
        if (options.command == ERunnerCommand::Help) {
            // "ztsuite run --help", like "ztsuite help run", is run's help.
            const std::size_t at = !positional.empty() && positional[0] == "help" ? 1 : 0;
            // Only words before --help can be the topic: "run --help" shows run's help, "--help
            // run" the overview. For "help list --help" the index starts at 1 and the topic is
            // list. An unknown word throws.
            if (at < positional.size())
                options.helpTopic = HelpTopic(positional[at]);
            return options;
        }
    }

    // units is still the list as typed here, so the test also covers the console's form with a
    // plain number.
    if (!options.units.empty() && !options.serial.empty())
        throw std::invalid_argument("--serial names one unit and --units each unit: give one of them");
    if (!options.units.empty() && options.socket != 0)
        throw std::invalid_argument("--units gives each unit its socket: it does not combine with --socket");
    if (options.rerunFailed && options.lastFailed)
        throw std::invalid_argument("give --rerun-failed RUNDIR or --last-failed, not both");
    // The message names the option that was used; the check before this one has made sure that
    // only one of the two is set.
    if ((options.rerunFailed || options.lastFailed) && !options.only.empty())
        throw std::invalid_argument(std::string(options.lastFailed ? "--last-failed" : "--rerun-failed") +
                                    " chooses the steps itself: it does not combine with --only");

    if (positional.empty())
        throw std::invalid_argument("no command given (" + CommandList() + ")");
    // A reference into positional, which is not changed from here on.
    const std::string& name = positional[0];
    const CCommand* command = FindCommand(name);
    options.command = command->command;
    options.operands.assign(positional.begin() + 1, positional.end());
    // Counts below least are named by what is missing: "merge" with one operand is told that it
    // needs the output file and at least one report.
    if (command->operand && options.operands.size() < command->least)
        throw std::invalid_argument("command '" + name + "' needs " + command->operand);
    // The first operand too many is the one at index most, which exists because size is above
    // most. "run a.xml b.xml" names "b.xml"; history takes none, so its first operand is refused.
    if (options.operands.size() > command->most)
        throw std::invalid_argument("unexpected argument '" + options.operands[command->most] + "'");
    // Ends before the checks that concern running a suite. "help run" and "run --help" arrive at
    // the same helpTopic.
    if (options.command == ERunnerCommand::Help) {
        if (!options.operands.empty())
            options.helpTopic = HelpTopic(options.operands[0]);
        return options;
    }
    // The first operand whatever the command: a suite file for run, a run folder for report, the
    // output file for merge. Each command with an operand text needs at least one, so the index is
    // valid.
    if (command->operand)
        options.suite = options.operands[0];
    // check is exempt because there the time limits the loading of the test library, which
    // --in-process does not rule out.
    if (options.inProcess && options.stepTimeoutMs && options.command != ERunnerCommand::Check)
        throw std::invalid_argument("option --step-timeout needs the worker process; it cannot be used with "
                                    "--in-process");
    // The console's --units N: that many sockets, their serials to come. A run's units are its serials,
    // whatever they look like.
    if (options.command == ERunnerCommand::Console && options.units.size() == 1 &&
        options.units[0].find_first_not_of("0123456789") == std::string::npos) {
        // Reached only for a single entry made of digits alone: "--units 4" means four sockets,
        // "--units 4,5" two units with those serials. Number reads it like other numbers, so "010"
        // is octal and means 8.
        const std::uint32_t count = Number("--units", options.units[0], kMaxUnits);
        if (count == 0)
            throw std::invalid_argument("option --units needs at least one socket, not 0");
        // Replaces the number by that many empty serials. From here on units.size() is the number
        // of sockets in both forms, and an empty entry means that the serial is not known yet.
        options.units.assign(count, std::string());
    }
    // Limits a typed list; a count has passed the same limit above. It stands after the conversion
    // so that it sees sockets in either case.
    if (options.units.size() > kMaxUnits)
        throw std::invalid_argument("option --units: at most " + std::to_string(kMaxUnits) + " sockets, not " +
                                    std::to_string(options.units.size()));
    // Only stop is refused. An explicit "--on-crash continue" together with --in-process passes.
    if (options.inProcess && options.onCrash == EOnCrash::Stop)
        throw std::invalid_argument("option --on-crash needs the worker process; it cannot be used with "
                                    "--in-process");
    return options;
}

// Copies field by field what the console uses, so an option added for the console also needs its
// line here. Choices such as --only, --skip, --shard, --validate and --debug are not passed on. It
// expects the result of ParseRunnerOptions, in which a number of units has already become a list.
CConsoleOptions ConsoleOptionsOf(const CRunnerOptions& options) {
    CConsoleOptions console;
    console.suite = options.suite;
    console.product = options.product;
    console.iniFile = options.iniFile;
    // The console has an argument type of its own, filled by position: section, key, value. The
    // order is kept.
    for (const CRunnerArg& a : options.args)
        console.args.push_back({a.section, a.key, a.value});
    console.serial = options.serial;
    console.operatorName = options.operatorName;
    console.results = options.results;
    console.logsDir = options.logsDir;
    console.waitMs = options.waitMs;
    console.retries = options.retries;
    console.verbosity = options.verbosity;
    console.lockFile = options.lockFile;
    console.inProcess = options.inProcess;
    console.stepTimeoutMs = options.stepTimeoutMs;
    // Narrowed to a flag: anything but an explicit stop counts as going on.
    console.stopOnCrash = options.onCrash == EOnCrash::Stop;
    console.listen = options.listen;
    console.port = options.port;
    // Turned round: the command line has a switch to suppress the browser, the console a flag to
    // open it.
    console.openBrowser = !options.noBrowser;
    // May hold empty strings, one for each socket whose serial has not been given.
    console.unitSerials = options.units;
    console.socket = options.socket;
    return console;
}

// To be called after ParseRunnerOptions, because it looks at whether --shard was given. The lookup
// comes in as a parameter that hides the C function of the same name, so a caller can supply an
// environment of its own. Throws std::invalid_argument when the variables contradict each other or
// hold no valid shard.
void ApplyRunnerEnvironment(CRunnerOptions& options, const std::function<const char*(const char*)>& getenv) {
    auto read = [&](const char* name) {
        // A variable that is not set gives null, which must not reach std::string. It becomes an
        // empty string, so unset and empty are treated alike below.
        const char* value = getenv(name);
        return value ? std::string(value) : std::string();
    };
    // Stands before the return for --shard, so that the status file is also noted when the command
    // line chose the shard.
    if (const std::string status = read("TEST_SHARD_STATUS_FILE"); !status.empty())
        options.shardStatusFile = status;
    if (options.shard)
        return; // the command line wins over the environment
    // Bazel's names first, then GoogleTest's; a runner that sets both must mean one shard.
    std::optional<CShard> found;
    // Both pairs are always examined, even after the first has given a shard, since a
    // contradiction between them shows only then.
    for (const auto& [indexName, countName] : {std::pair{"TEST_SHARD_INDEX", "TEST_TOTAL_SHARDS"},
                                               std::pair{"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS"}}) {
        const std::string index = read(indexName), count = read(countName);
        if (index.empty() && count.empty())
            continue;
        const std::string from = std::string(indexName) + "/" + countName;
        // Half a pair is refused rather than ignored; otherwise each machine would run the whole
        // suite while its runner believes the work is shared. The message names the variable that
        // is set first, then the absent one.
        if (index.empty() || count.empty())
            throw std::invalid_argument("the environment sets " +
                                        std::string(index.empty() ? countName : indexName) + " without " +
                                        (index.empty() ? indexName : countName));
        // The same rules as for --shard: an index of 3 with a total of 3 throws, and the message
        // starts with the names of the two variables.
        CShard shard = ParseShard(from, index, count);
        // Only the numbers are compared. Two pairs that agree are fine, and the first one found
        // stays, with its source.
        if (found && (found->index != shard.index || found->count != shard.count))
            throw std::invalid_argument("the environment names two shards: " + found->source + " and " +
                                        from);
        if (!found)
            found = shard;
    }
    // Still empty when neither pair is set, which leaves the run without a shard.
    options.shard = found;
}

// Hands out the rows in table order without their handlers, so help can be written without access
// to the parser's types. The braces fill CRunnerOptionDoc by position: a member added or moved
// there needs the same change here.
std::vector<CRunnerOptionDoc> RunnerOptionDocs() {
    std::vector<CRunnerOptionDoc> docs;
    for (const COption& o : kOptions)
        docs.push_back({o.name, o.letter, o.value, o.commands, o.help});
    return docs;
}

// Also filled by position, and in another order than CCommand: the synopsis comes before the bit.
// The limits on operands and the operand text stay inside the parser.
std::vector<CRunnerCommandDoc> RunnerCommandDocs() {
    std::vector<CRunnerCommandDoc> docs;
    for (const CCommand& c : kCommands)
        docs.push_back({c.name, c.synopsis, c.bit, c.summary, c.help});
    return docs;
}

// Keeps the order of the table, which is the order in which the codes are printed.
std::vector<CRunnerExitDoc> RunnerExitDocs() {
    std::vector<CRunnerExitDoc> docs;
    for (const CExitStatus& e : kExitStatuses)
        docs.push_back({e.code, e.commands, e.meaning});
    return docs;
}
