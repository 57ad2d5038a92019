// Character formats of the output pane and the conversion between the narrow and wide format records.
#include "services/FormatInfo.h"

#include "platform/Utf.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {
constexpr unsigned short kNormalWeight = 400;
}

void CFormatInfo::setBold(const bool& bold, const unsigned short& weight) {
    // Bold and weight travel together so that a control honouring either field shows the same thing.
    m_Format.dwMask |= CFM_BOLD | CFM_WEIGHT;
    if (bold) {
        m_Format.dwEffects |= CFE_BOLD;
        m_Format.wWeight = weight;
    } else {
        m_Format.dwEffects &= ~static_cast<std::uint32_t>(CFE_BOLD);
        m_Format.wWeight = kNormalWeight;
    }
}

void CFormatInfo::setItalic(const bool& italic) {
    m_Format.dwMask |= CFM_ITALIC;
    if (italic)
        m_Format.dwEffects |= CFE_ITALIC;
    else
        m_Format.dwEffects &= ~static_cast<std::uint32_t>(CFE_ITALIC);
}

void CFormatInfo::setColor(COLORREF colour) {
    m_Format.dwMask |= CFM_COLOR;
    m_Format.crTextColor = colour;
}

void CFormatInfo::setBackColor(COLORREF colour) {
    m_Format.dwMask |= CFM_BACKCOLOR;
    m_Format.crBackColor = colour;
}

void CFormatInfo::NarrowToWide(const CHARFORMAT2A& narrow, CHARFORMAT2W& wide) {
    wide.dwMask = narrow.dwMask;
    wide.dwEffects = narrow.dwEffects;
    wide.wWeight = narrow.wWeight;
    wide.crTextColor = narrow.crTextColor;
    wide.crBackColor = narrow.crBackColor;

    // The narrow face name need not be terminated when it fills the field.
    const std::string face(narrow.szFaceName, strnlen(narrow.szFaceName, LF_FACESIZE));
    const std::wstring wideFace = Utf8ToUtf16(face);
    std::wmemset(wide.szFaceName, L'\0', LF_FACESIZE);
    const std::size_t n = wideFace.size() < LF_FACESIZE - 1 ? wideFace.size() : LF_FACESIZE - 1;
    std::wmemcpy(wide.szFaceName, wideFace.data(), n);
}

void CFormatInfo::WideToNarrow(const CHARFORMAT2W& wide, CHARFORMAT2A& narrow) {
    narrow.dwMask = wide.dwMask;
    narrow.dwEffects = wide.dwEffects;
    narrow.wWeight = wide.wWeight;
    narrow.crTextColor = wide.crTextColor;
    narrow.crBackColor = wide.crBackColor;

    const std::wstring face(wide.szFaceName, wcsnlen(wide.szFaceName, LF_FACESIZE));
    const std::string utf8 = Utf16ToUtf8(face);
    // Cut at a character boundary: a face name cut inside a UTF-8 sequence would read back as U+FFFD.
    std::size_t n = utf8.size() < LF_FACESIZE - 1 ? utf8.size() : LF_FACESIZE - 1;
    while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
        --n;
    std::memset(narrow.szFaceName, 0, LF_FACESIZE);
    std::memcpy(narrow.szFaceName, utf8.data(), n);
}
