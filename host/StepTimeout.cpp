/*
 * Turns a timeout written as decimal seconds into whole milliseconds, and applies the same parser
 * to the INI setting, whose location is put in front of any error.
 */
#include "host/StepTimeout.h"

#include "services/IniArgs.h"

#include <cstdlib>
#include <stdexcept>

std::uint32_t ParseSeconds(const std::string& what, const std::string& text) {
    // strtod alone would also take signs, exponents, hex, "inf" and leading blanks; "5." and ".5"
    // pass here.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                        text.find('.') == text.rfind('.') && text != ".";
    char* end = nullptr;
    const double seconds = digits ? std::strtod(text.c_str(), &end) : 0;
    // The end check catches a locale whose decimal point is not '.', where strtod stops early.
    if (!digits || end == nullptr || *end != '\0' || seconds <= 0 || seconds > 86400)
        throw std::invalid_argument(what + " needs a number of seconds above 0 and at most 86400, not '" +
                                    text + "'");
    // Rounds to the nearest millisecond: "0.0004" gives 0.9, cut to 0, and so becomes 1 below,
    // since CHostedSuite takes 0 as no timeout.
    const auto ms = static_cast<std::uint32_t>(seconds * 1000 + 0.5);
    return ms == 0 ? 1 : ms;
}

std::optional<std::uint32_t> IniStepTimeout(const CIniArgs& settings, bool inProcess) {
    std::string text;
    if (!settings.GetArg("Zentrak", "StepTimeout", text))
        return std::nullopt;
    // Where it was written, so that the operator finds the line to change.
    const std::string where = settings.Where("Zentrak", "StepTimeout");
    if (inProcess)
        throw std::invalid_argument(where + "the setting Zentrak.StepTimeout needs the worker process; it cannot "
                                            "be used with --in-process");
    return ParseSeconds(where + "the setting Zentrak.StepTimeout", CIniArgs::Unblanked(text));
}
