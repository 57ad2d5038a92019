// How many colours the live output may use, and the escape sequence of a colour at that depth.
#pragma once

#include "runner/RunnerOptions.h"

#include <cstdint>
#include <functional>
#include <string>

enum class EColourDepth { None, Basic16, Palette256, TrueColour };

// None when colours are off: --color never; with auto, a stream that is not a terminal, NO_COLOR set
// and not empty, or TERM=dumb. Otherwise what the terminal announces: COLORTERM truecolor or 24bit,
// else a TERM naming 256color, else the 16 basic colours. getenv reads the environment.
EColourDepth ChooseColourDepth(EColorMode mode, bool terminal,
                               const std::function<const char*(const char*)>& getenv);

// The sequence that sets the text (or background) colour 0x00BBGGRR: exact in TrueColour, the nearest
// of the 256-colour palette or of the 16 basic colours otherwise; "" for None.
std::string ColourCode(EColourDepth depth, bool background, std::uint32_t colour);
