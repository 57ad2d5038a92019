// GNU-style option parsing: "--name value", "--name=value", and "--" ending the options.
#include "runner/RunnerOptions.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("option " + option + " needs a whole number, not '" + text + "'");
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > max)
        throw std::invalid_argument("option " + option + ": '" + text + "' is too large");
    return value;
}

CRunnerArg ParseArg(const std::string& text) {
    const auto eq = text.find('=');
    const auto dot = text.find('.');
    if (eq == std::string::npos || dot == std::string::npos || dot > eq || dot == 0 || dot + 1 == eq)
        throw std::invalid_argument("option --arg needs SECTION.KEY=VALUE, not '" + text + "'");
    return {text.substr(0, dot), text.substr(dot + 1, eq - dot - 1), text.substr(eq + 1)};
}

} // namespace

CRunnerOptions ParseRunnerOptions(int argc, const char* const* argv) {
    CRunnerOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "-h" || word == "--help") {
            options.command = ERunnerCommand::Help;
            return options;
        }
        if (word == "--version") {
            options.command = ERunnerCommand::Version;
            return options;
        }
        std::string name = word;
        std::optional<std::string> inlineValue;
        if (const auto eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = word.substr(0, eq);
            inlineValue = word.substr(eq + 1);
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw std::invalid_argument("option " + name + " needs a value");
            return argv[++i];
        };
        auto noValue = [&] {
            if (inlineValue)
                throw std::invalid_argument("option " + name + " takes no value");
        };
        if (name == "--product") {
            options.product = value();
        } else if (name == "--validate") {
            noValue();
            options.validate = true;
        } else if (name == "--strict") {
            noValue();
            options.strict = true;
        } else if (name == "--debug") {
            noValue();
            options.debug = true;
        } else if (name == "--ini") {
            options.iniFile = value();
        } else if (name == "--arg") {
            options.args.push_back(ParseArg(value()));
        } else if (name == "--only") {
            options.only.push_back(value());
        } else if (name == "--skip") {
            options.skip.push_back(value());
        } else if (name == "--logs") {
            options.logsDir = value();
            if (options.logsDir.empty())
                throw std::invalid_argument("option --logs needs a folder");
        } else if (name == "--wait") {
            options.waitMs = static_cast<std::uint32_t>(ParseNumber(name, value(), 0xFFFFFFFFu));
        } else if (name == "--answer") {
            const std::string v = value();
            if (v == "yes")
                options.answer = true;
            else if (v == "no")
                options.answer = false;
            else
                throw std::invalid_argument("option --answer takes yes or no, not '" + v + "'");
        } else if (name == "--color" || name == "--colour") {
            const std::string v = value();
            if (v == "auto")
                options.color = EColorMode::Auto;
            else if (v == "always")
                options.color = EColorMode::Always;
            else if (v == "never")
                options.color = EColorMode::Never;
            else
                throw std::invalid_argument("option --color takes auto, always or never, not '" + v + "'");
        } else if (name == "--verbose") {
            options.verbosity = static_cast<unsigned>(ParseNumber(name, value(), 255));
        } else {
            throw std::invalid_argument("unknown option '" + word + "'");
        }
    }

    if (positional.empty())
        throw std::invalid_argument("no command given (run, list or check)");
    const std::string& command = positional[0];
    if (command == "run")
        options.command = ERunnerCommand::Run;
    else if (command == "list")
        options.command = ERunnerCommand::List;
    else if (command == "check")
        options.command = ERunnerCommand::Check;
    else if (command == "help")
        options.command = ERunnerCommand::Help;
    else
        throw std::invalid_argument("unknown command '" + command + "' (run, list or check)");
    if (options.command == ERunnerCommand::Help)
        return options;
    if (positional.size() < 2)
        throw std::invalid_argument("command '" + command + "' needs a suite file");
    if (positional.size() > 2)
        throw std::invalid_argument("unexpected argument '" + positional[2] + "'");
    options.suite = positional[1];
    return options;
}

const char* RunnerUsage() {
    return R"(Usage: ztsuite COMMAND SUITE.xml [OPTIONS]

Commands:
  run SUITE.xml     run the checked part of a suite against its test library
  list SUITE.xml    show the tree: one line per node, indented, with its kind,
                    its check mark ([x] checked, [-] some of it, [ ] not) and its path
  check SUITE.xml   validate and parse, load the test library (calling none of its
                    functions), and report with file and line what a run would
                    trip over: functions the library lacks, undeclared variables,
                    literals read as another value, unknown attributes

Options (run; list takes --product, --debug, --validate, --only, --skip, --ini, --arg):
  --product NAME        the product the suite's product filter is matched against
  --validate            a validation run: no popups, functions with only by-value
                        parameters are not called, variable type errors are reported
                        instead of ending the call
  --debug               a debug run: conditions count as true, groups run once;
                        without it, a DEBUG_MODE variable of the suite decides
  --ini FILE            read settings from an INI file (with [Include] File=...;
                        a relative include is taken from the current folder)
  --arg SECTION.KEY=VALUE
                        add a setting, as if read from an INI file (repeatable)
  --only PATH           check only the branches whose path matches (repeatable);
                        without --only and --skip the whole suite runs
  --skip PATH           clear the branches whose path matches (repeatable)
                        A path is the names of the groups and the label (or name)
                        of a function, joined by "/"; sets and questions show their
                        variable, information popups their text. Shell wildcards
                        (*, ?, [..]) apply, and "*" also matches "/".
                        Example: --only 'Power/*'
  --logs DIR            where the run log, report.xml and summary.txt go; each run
                        gets its own sub-folder (default: ./ztsuite-logs)
  --wait MS             milliseconds to wait after each test (default: none, or the
                        INI setting Zentrak.BetweenTestWaitPeriod)
  --answer yes|no       answer every question so, without asking; without it a
                        question is asked when standard input is a terminal, and
                        otherwise stops the run with an error
  --color auto|always|never
                        colours, bold and italic in the live output (auto: when
                        standard output is a terminal)
  --verbose N           log verbosity: verbose lines of level N and below are shown
                        (default 5: all; 0: only errors and always-shown lines)
  --strict              check: findings are errors (exit status 2), not warnings
  -h, --help            show this text
  --version             show the version

Exit status:
  0  the suite passed or completed (warnings alone do not fail it)
  1  the suite failed, aborted, was cancelled or did not execute
  2  the suite could not be loaded (invalid or malformed document, refused for
     the product, a parse error, a missing test library) or the command line is wrong;
     check --strict found something

The suite's test library (its dll attribute) is found beside the suite file when
the name is relative. At a terminal an information popup shows its text and waits
for Enter, and a question waits for y or n; without a terminal nothing waits.

Ctrl-C (or SIGTERM) cancels a run between tests: the exit group still runs and the
reports are written. A second Ctrl-C stops at once.
)";
}
