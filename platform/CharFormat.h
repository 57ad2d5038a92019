// Character format records of the rich-text pane, in a narrow and a wide form.
#pragma once

#include "platform/Types.h"

#include <cstdint>

// Which fields of a format record are set.
enum : std::uint32_t {
    CFM_BOLD = 0x00000001,
    CFM_ITALIC = 0x00000002,
    CFM_UNDERLINE = 0x00000004,
    CFM_COLOR = 0x40000000,
    CFM_BACKCOLOR = 0x04000000,
    CFM_WEIGHT = 0x00400000,
    CFM_FACE = 0x20000000,
};

// Effects bits, meaningful where the matching mask bit is set.
enum : std::uint32_t {
    CFE_BOLD = 0x00000001,
    CFE_ITALIC = 0x00000002,
    CFE_UNDERLINE = 0x00000004,
};

constexpr int LF_FACESIZE = 32;

// Narrow record: face name in UTF-8. dwMask is 0 while no format is set.
struct CHARFORMAT2A {
    std::uint32_t dwMask = 0;
    std::uint32_t dwEffects = 0;
    std::uint16_t wWeight = 0;
    COLORREF crTextColor = 0;
    COLORREF crBackColor = 0;
    char szFaceName[LF_FACESIZE] = {};
};

// Wide record: the same fields, face name as wide text.
struct CHARFORMAT2W {
    std::uint32_t dwMask = 0;
    std::uint32_t dwEffects = 0;
    std::uint16_t wWeight = 0;
    COLORREF crTextColor = 0;
    COLORREF crBackColor = 0;
    wchar_t szFaceName[LF_FACESIZE] = {};
};
