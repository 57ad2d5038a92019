// The command line of the ztsuite program: a command, a suite file and GNU-style options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ERunnerCommand { None, Run, List, Check, Help, Version };
enum class EColorMode { Auto, Always, Never };

struct CRunnerArg {
    std::string section;
    std::string key;
    std::string value;
};

struct CRunnerOptions {
    ERunnerCommand command = ERunnerCommand::None;
    std::string suite;
    std::string product;
    bool validate = false;
    bool debug = false;
    std::string iniFile;
    std::vector<CRunnerArg> args;
    std::vector<std::string> only;
    std::vector<std::string> skip;
    std::string logsDir;
    std::optional<std::uint32_t> waitMs;
    std::optional<bool> answer; // how questions are answered without a terminal
    EColorMode color = EColorMode::Auto;
    std::optional<unsigned> verbosity;
    bool strict = false; // check: findings are errors
};

// Parses argv (argv[0] is the program). Throws std::invalid_argument with a message for the operator
// when the command line is wrong.
CRunnerOptions ParseRunnerOptions(int argc, const char* const* argv);

// The --help text.
const char* RunnerUsage();
