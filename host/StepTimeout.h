// How long a call may run before the engine ends it: the operator's --step-timeout or the INI setting
// Zentrak.StepTimeout, read the same way by every host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CIniArgs;

// A number of seconds as --step-timeout and the INI key StepTimeout give it ("30", "0.5"), in
// milliseconds. Throws std::invalid_argument naming `what` when it is not a positive number of at most
// a day.
std::uint32_t ParseSeconds(const std::string& what, const std::string& text);

// The setting Zentrak.StepTimeout in milliseconds, or nothing when the settings do not have it. Throws
// std::invalid_argument with the operator's message when its value is not a number of seconds, or when
// the calls run in this process (only a worker's call can be ended).
std::optional<std::uint32_t> IniStepTimeout(const CIniArgs& settings, bool inProcess);
