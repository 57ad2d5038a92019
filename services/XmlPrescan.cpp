// The scan before the parse: a small state machine over the document's code units, resumable between
// reads, that skips text and attribute values with memchr where the units are bytes.
#include "services/XmlPrescan.h"

#include <algorithm>
#include <cstring>

namespace {

bool Blank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only '\n' counts, so a "\r\n" pair is one line and a lone '\r' is none.
std::uint64_t Lines(const char* from, const char* to) {
    return static_cast<std::uint64_t>(std::count(from, to, '\n'));
}

} // namespace

// Gathers bytes in m_head across calls and returns false until it holds four. With reads of 3 and
// 10 bytes, the first call keeps 3 and the second takes 1 more, so used is 1 and Feed carries on
// from there.
bool CXmlPrescan::DetectWidth(const char* bytes, std::size_t size, std::size_t& used) {
    // The first four bytes tell, as they tell the parser: a byte order mark, or '<' in a wide unit.
    const std::size_t take = std::min(size, 4 - m_head.size());
    m_head.append(bytes, take);
    used = take;
    if (m_head.size() < 4)
        return false;
    const auto b = [this](int i) { return static_cast<unsigned char>(m_head[static_cast<std::size_t>(i)]); };
    // The 4-byte patterns must be tested first: FF FE 00 00 also begins with the 2-byte mark FF
    // FE.
    if ((b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) || (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0))
        m_width = 4, m_bigEndian = false;
    else if ((b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) || (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<'))
        m_width = 4, m_bigEndian = true;
    else if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == '<' && b(1) == 0 && b(3) == 0))
        m_width = 2, m_bigEndian = false;
    else if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0 && b(1) == '<' && b(2) == 0))
        m_width = 2, m_bigEndian = true;
    else
        m_width = 1;
    return true;
}

// Advances the state by one code unit. Every character compared is ASCII, so the bytes of a longer
// UTF-8 sequence can pass through singly without being taken for markup.
void CXmlPrescan::Unit(char32_t c) {
    switch (m_state) {
    case EState::Text:
        if (c == '<')
            m_state = EState::Open;
        break;
    case EState::Open:
        if (c == '!') {
            m_state = EState::Bang;
        } else if (c == '?') {
            m_state = EState::Pi;
            m_run = 0;
        } else if (c == '/') {
            m_state = EState::EndTag;
        } else if (Blank(c) || c == '>') {
            m_state = EState::Text; // not markup the parser will take either
        } else {
            m_state = EState::Name;
            // The name is kept for Element(). A unit outside ASCII becomes one '?', so a two-byte
            // UTF-8 letter shows as two.
            m_name.assign(1, c < 0x80 ? static_cast<char>(c) : '?');
            m_attributes = 0;
        }
        break;
    case EState::Bang:
        m_state = c == '-' ? EState::BangDash : c == '[' ? EState::Cdata : EState::Declaration;
        m_run = 0;
        break;
    case EState::BangDash:
        m_state = c == '-' ? EState::Comment : EState::Declaration;
        m_run = 0;
        break;
    case EState::Comment:
    case EState::Cdata: {
        const char32_t close = m_state == EState::Comment ? '-' : ']';
        // The run may exceed two, so "--->" closes a comment as "-->" does. It starts at 0 on
        // entry, so the '>' of "<!-->" closes nothing.
        if (c == close)
            ++m_run;
        else if (c == '>' && m_run >= 2)
            m_state = EState::Text;
        else
            m_run = 0;
        break;
    }
    case EState::Pi:
        // Tested before m_run is updated, so it asks whether the unit just before '>' was '?'.
        if (c == '>' && m_run != 0)
            m_state = EState::Text;
        m_run = c == '?' ? 1 : 0;
        break;
    case EState::EndTag:
    case EState::Declaration:
        if (c == '>')
            m_state = EState::Text;
        break;
    case EState::Name:
        if (Blank(c) || c == '/') {
            m_state = EState::Tag;
        } else if (c == '>') {
            m_state = EState::Text;
        } else if (m_name.size() < 200) {
            m_name += c < 0x80 ? static_cast<char>(c) : '?';
        }
        break;
    case EState::Tag:
        if (c == '"' || c == '\'') {
            m_state = EState::Quoted;
            m_quote = c;
        } else if (c == '=') {
            // Attributes are counted by their '=', and one inside a value is not seen here because
            // the state is then Quoted. The 256th passes, the 257th is the finding.
            if (++m_attributes > kMaxAttributes)
                m_finding = EFinding::TooManyAttributes;
        } else if (c == '>') {
            m_state = EState::Text;
        }
        break;
    case EState::Quoted:
        if (c == m_quote)
            m_state = EState::Tag;
        break;
    }
}

// State, line and any split unit carry over between calls, so a document may be cut into reads at
// any byte.
CXmlPrescan::EFinding CXmlPrescan::Feed(const char* bytes, std::size_t size) {
    if (m_finding != EFinding::None || size == 0)
        return m_finding;
    if (m_width == 0) {
        std::size_t used = 0;
        if (!DetectWidth(bytes, size, used))
            return m_finding;
        // The bytes taken to tell the width are scanned with the rest.
        std::string head = std::move(m_head);
        head.append(bytes + used, size - used);
        m_head.clear();
        // m_width is set by now, so this recursion goes one level deep.
        return Feed(head.data(), head.size());
    }
    if (m_width == 1) {
        const char* end = bytes + size;
        // Found up front because the memchr skips below would jump over a NUL. What precedes it is
        // still scanned, so an earlier excess of attributes is reported first.
        const char* nul = static_cast<const char*>(std::memchr(bytes, 0, size));
        const char* limit = nul != nullptr ? nul : end;
        const char* p = bytes;
        while (p < limit) {
            // Text and attribute values are most of a document: skipped to the one byte that ends them.
            if (m_state == EState::Text || m_state == EState::Quoted) {
                const char stop = m_state == EState::Text ? '<' : static_cast<char>(m_quote);
                const char* at = static_cast<const char*>(std::memchr(p, stop, static_cast<std::size_t>(limit - p)));
                if (at == nullptr)
                    break;
                p = at;
            }
            Unit(static_cast<unsigned char>(*p++));
            if (m_finding != EFinding::None) {
                m_line += Lines(bytes, p);
                return m_finding;
            }
        }
        m_line += Lines(bytes, limit);
        if (nul != nullptr)
            m_finding = EFinding::NulCharacter;
        return m_finding;
    }
    // Declared out here because bytes may point into it until the function returns.
    std::string joined;
    if (!m_partial.empty()) {
        joined = std::move(m_partial) + std::string(bytes, size);
        m_partial.clear();
        bytes = joined.data();
        size = joined.size();
    }
    const std::size_t whole = size - size % m_width;
    for (std::size_t at = 0; at < whole; at += m_width) {
        char32_t c = 0;
        for (unsigned i = 0; i < m_width; ++i) {
            // Picks the most significant byte first in either order: little-endian 3C 00 reads 00,
            // then 3C, giving 0x3C.
            const auto byte = static_cast<unsigned char>(bytes[at + (m_bigEndian ? i : m_width - 1 - i)]);
            c = (c << 8) | byte;
        }
        // Zero bytes are normal in wide units; only a unit that is zero as a whole is a NUL.
        if (c == 0) {
            m_finding = EFinding::NulCharacter;
            return m_finding;
        }
        if (c == '\n')
            ++m_line;
        Unit(c);
        if (m_finding != EFinding::None)
            return m_finding;
    }
    // Keeps the incomplete unit for the next call: 7 bytes at width 4 scan 4 and leave 3.
    m_partial.assign(bytes + whole, size - whole);
    return m_finding;
}
