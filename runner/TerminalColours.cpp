// Colours for terminals that do not take 24-bit ones: the nearest palette entry by squared distance in
// RGB, over the xterm palette that most terminals use for the 16 basic colours and the 6x6x6 cube.
#include "runner/TerminalColours.h"

#include <array>
#include <cstring>
#include <limits>

namespace {

// Channels run from 0 to 255 but are signed, so that Distance can subtract them in either order.
struct CRgb {
    int r, g, b;
};

int Distance(const CRgb& a, const CRgb& b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The order is that of the terminal's colour numbers: ColourCode turns an index straight into an
// escape code, so entries must not be moved.
constexpr std::array<CRgb, 16> kBasic = {{{0, 0, 0},
                                          {205, 0, 0},
                                          {0, 205, 0},
                                          {205, 205, 0},
                                          {0, 0, 238},
                                          {205, 0, 205},
                                          {0, 205, 205},
                                          {229, 229, 229},
                                          {127, 127, 127},
                                          {255, 0, 0},
                                          {0, 255, 0},
                                          {255, 255, 0},
                                          {92, 92, 255},
                                          {255, 0, 255},
                                          {0, 255, 255},
                                          {255, 255, 255}}};

constexpr std::array<int, 6> kCube = {0, 95, 135, 175, 215, 255};

// Index in kCube of the level nearest to v. The levels are uneven, so the first two gaps are split
// by hand at their midpoints (48 and 115); from 95 on they are 40 apart, and 155 gives (155 - 35)
// / 40 = 3, level 175.
int CubeStep(int v) {
    return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40;
}

// The nearest of the cube (16-231) and the grey ramp (232-255).
int Nearest256(const CRgb& c) {
    const int r = CubeStep(c.r), g = CubeStep(c.g), b = CubeStep(c.b);
    const CRgb cube{kCube[r], kCube[g], kCube[b]};
    const int average = (c.r + c.g + c.b) / 3;
    // The ramp has 24 levels, 8 to 238. The upper bound keeps the result within the palette: an
    // average of 255 would otherwise give step 25 and entry 257.
    const int grey = average > 238 ? 23 : average < 3 ? 0 : (average - 3) / 10;
    const int level = 8 + 10 * grey;
    const CRgb ramp{level, level, level};
    // A tie goes to the cube. For 128,128,128 the cube offers 135 (distance 147) and the ramp
    // exactly 128, so the result is 232 + 12 = 244.
    return Distance(c, ramp) < Distance(c, cube) ? 232 + grey : 16 + 36 * r + 6 * g + b;
}

int Nearest16(const CRgb& c) {
    int best = 0, bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < 16; ++i) {
        const int d = Distance(c, kBasic[static_cast<std::size_t>(i)]);
        // Strictly less, so the lowest index wins a tie.
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

bool Set(const char* value) {
    return value && *value;
}

} // namespace

EColourDepth ChooseColourDepth(EColorMode mode, bool terminal,
                               const std::function<const char*(const char*)>& getenv) {
    if (mode == EColorMode::Never)
        return EColourDepth::None;
    const char* term = getenv("TERM");
    // Only Auto can be turned off by the stream or the environment; any mode that gets past here
    // ends with at least the 16 colours.
    if (mode == EColorMode::Auto &&
        (!terminal || Set(getenv("NO_COLOR")) || (term && std::strcmp(term, "dumb") == 0)))
        return EColourDepth::None;
    const char* colorTerm = getenv("COLORTERM");
    if (colorTerm && (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0))
        return EColourDepth::TrueColour;
    if (term && std::strstr(term, "256color"))
        return EColourDepth::Palette256;
    return EColourDepth::Basic16;
}

std::string ColourCode(EColourDepth depth, bool background, std::uint32_t colour) {
    // Red is the low byte; bits above the 24th are ignored.
    const CRgb c{static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                 static_cast<int>((colour >> 16) & 0xFF)};
    switch (depth) {
    case EColourDepth::None:
        return "";
    case EColourDepth::TrueColour:
        return "\x1b[" + std::string(background ? "48" : "38") + ";2;" + std::to_string(c.r) + ";" +
               std::to_string(c.g) + ";" + std::to_string(c.b) + "m";
    case EColourDepth::Palette256:
        return "\x1b[" + std::string(background ? "48" : "38") + ";5;" + std::to_string(Nearest256(c)) + "m";
    case EColourDepth::Basic16: {
        const int i = Nearest16(c);
        // Entries 0-7 use codes 30-37 and 8-15 use 90-97, with 10 more for a background: entry 9
        // is 91 as text, 101 as background.
        const int code = (i < 8 ? 30 + i : 90 + i - 8) + (background ? 10 : 0);
        return "\x1b[" + std::to_string(code) + "m";
    }
    }
    return "";
}
