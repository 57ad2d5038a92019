// The command line of the ztsuite program: a command, its operands and GNU-style options, long ("--wait
// 10", "--wait=10") and short ("-v", "-qv"). Each option is one row of a table in RunnerOptions.cpp.
#pragma once

#include "console/ConsoleOptions.h"
#include "host/StepTimeout.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class ERunnerCommand { None, Run, List, Check, Console, Report, Merge, Upload, History, Help, Version };
enum class EColorMode { Auto, Always, Never };
// What the terminal shows of a run: a line per test, the whole output pane (-v), or failures only (-q).
enum class EOutputMode { Compact, Pane, Quiet };
enum class EOnCrash { Continue, Stop };

struct CRunnerArg {
    std::string section;
    std::string key;
    std::string value;
};

// Which part of a suite one machine runs: the top-level groups dealt round-robin, this machine's share.
struct CShard {
    std::uint32_t index = 0; // 0 .. count-1
    std::uint32_t count = 1;
    std::string source; // what chose it: "--shard" or the environment variables, for messages
};

struct CRunnerOptions {
    ERunnerCommand command = ERunnerCommand::None;
    std::vector<std::string> operands; // what follows the command
    std::string suite;                 // the first operand of the commands that take a suite
                                       // (report: the run folder; merge: the output)
    std::string product;
    bool validate = false;
    bool debug = false;
    std::string iniFile;
    std::vector<CRunnerArg> args;
    std::vector<std::string> only;
    std::vector<std::string> skip;
    std::string logsDir;
    std::optional<std::uint32_t> waitMs;
    std::optional<std::uint32_t> retries; // the operator's; else the INI file's
    std::optional<bool> answer; // how questions are answered without a terminal
    EColorMode color = EColorMode::Auto;
    EOutputMode output = EOutputMode::Compact;
    unsigned durations = 0; // the slowest tests listed at the end
    std::optional<unsigned> verbosity;
    bool strict = false; // check: findings are errors
    std::string lockFile;                   // empty: the default single-instance lock
    std::optional<std::string> rerunFailed; // a run folder whose failed steps are checked
    bool lastFailed = false;                // the same, with the newest run folder under the logs folder
    std::optional<CShard> shard;
    std::string shardStatusFile; // touched to say that sharding is understood (TEST_SHARD_STATUS_FILE)
    bool inProcess = false; // the test library's calls in this process, not a worker
    EOnCrash onCrash = EOnCrash::Continue;
    bool keepChildren = false; // what the test library leaves running outlives the run
    std::optional<std::uint32_t> stepTimeoutMs;
    // console only
    std::uint16_t port = 0;
    std::string listen = "127.0.0.1";
    bool noBrowser = false;
    std::vector<std::string> junit; // further places for report.xml
    std::string serial;             // the unit under test (Station.Serial), "" when not given
    std::uint32_t socket = 0;       // the station's test socket the unit is in (Station.Socket), 0: none
    // A unit per socket, by serial, socket 1 first; the console's --units N gives N empty serials.
    std::vector<std::string> units;
    std::vector<std::string> words; // the command line as given, after the program's name
    int unitStream = -1; // a unit of `run --units`: the descriptor of its stream to the parent
    std::string operatorName;       // who tests it (Station.Operator), "" when not given
    std::string results;            // the results database (--results), "" for the default
    std::string helpTopic;          // help: the command whose options to show ("" for the overview)
    // history only: which runs it reads (--serial and --shard choose too), and the page it writes
    std::string historySuite;
    std::string historyStation;
    std::string since, until; // as given: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC
    std::string reruns;       // "only", "none", or "" for both
    std::string html;
};

// The commands an option is for, a bit each, as help and the man page list them.
enum ERunnerCommandBits : unsigned {
    kForRun = 1u << 0,
    kForList = 1u << 1,
    kForCheck = 1u << 2,
    kForConsole = 1u << 3,
    kForReport = 1u << 4,
    kForMerge = 1u << 5,
    kForUpload = 1u << 6,
    kForHistory = 1u << 7,
    kForAny = (1u << 8) - 1,
};

// A row of the option table as help, the man page and their tests read it.
struct CRunnerOptionDoc {
    const char* name;  // "--wait"
    char letter;       // its short form, or 0
    const char* value; // its value's name, or nullptr for a switch
    unsigned commands; // ERunnerCommandBits: the commands it is for
    const char* help;  // what it does, in sentences; the first is its summary in the overview
};
std::vector<CRunnerOptionDoc> RunnerOptionDocs();

// A row of the command table, likewise.
struct CRunnerCommandDoc {
    const char* name;     // "run"
    const char* synopsis; // its operands: "SUITE.xml"
    unsigned bit;         // its ERunnerCommandBits bit
    const char* summary;  // one line
    const char* help;     // what it does, in paragraphs separated by "\n\n"
};
std::vector<CRunnerCommandDoc> RunnerCommandDocs();

// An exit status and the commands that can end with it.
struct CRunnerExitDoc {
    const char* code;
    unsigned commands;
    const char* meaning;
};
std::vector<CRunnerExitDoc> RunnerExitDocs();

// Parses argv (argv[0] is the program). Throws std::invalid_argument with a message for the operator
// when the command line is wrong; an unknown option or command names the nearest known one.
CRunnerOptions ParseRunnerOptions(int argc, const char* const* argv);

// What `console` is given, as the console takes it.
CConsoleOptions ConsoleOptionsOf(const CRunnerOptions& options);

// Completes the options from the environment (read through getenv): the shard from the sharding
// variables of GoogleTest and Bazel when --shard is not given. Throws std::invalid_argument, naming
// the variables, when they are incomplete or out of range.
void ApplyRunnerEnvironment(CRunnerOptions& options, const std::function<const char*(const char*)>& getenv);

// An operator's yes or no: y, yes, n or no in any letter case, blanks around ignored; nullopt otherwise.
std::optional<bool> ReadYesNo(const std::string& text);

// The known name nearest to a mistyped one (a few edits away, or the only one it begins), or "".
std::string NearestName(const std::string& typed, const std::vector<std::string>& known);

// `ztsuite --help`: the commands, every option in a line and the exit statuses.
std::string RunnerUsage();
// `ztsuite help COMMAND`, `ztsuite COMMAND --help`: that command and its options in full. An unknown
// command is refused with std::invalid_argument, naming the nearest one.
std::string RunnerCommandUsage(const std::string& command);
// The manual page (roff, man(7) macros), from the same tables.
std::string RunnerManPage(const std::string& version);
