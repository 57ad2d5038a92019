// Looks at a document's bytes as they are read, before the XML parser does, for what the parser must
// never be given: a NUL character, which XML allows nowhere (the parser takes one after the root for the
// end of the input and ignores what follows), and a start tag with so many attributes that the parser's
// check for repeated names, which compares each with every other, would run for minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CXmlPrescan {
public:
    // Far above the widest element of the suite schema (a few attributes, with the namespace
    // declarations a root may carry).
    static constexpr std::size_t kMaxAttributes = 256;

    enum class EFinding { None, NulCharacter, TooManyAttributes };

    // Takes the next bytes of the document; returns the finding once one is seen (and from then on).
    EFinding Feed(const char* bytes, std::size_t size);

    EFinding Finding() const { return m_finding; }
    // Where the finding is: its line (from 1) and, for a start tag, the element's name as written.
    std::uint64_t Line() const { return m_line; }
    const std::string& Element() const { return m_name; }

private:
    enum class EState {
        Text,       // between markup
        Open,       // after '<'
        Bang,       // after "<!"
        BangDash,   // after "<!-"
        Comment,    // inside "<!--", m_run counting the '-' just seen
        Cdata,      // inside "<![", m_run counting the ']' just seen
        Pi,         // inside "<?", m_run 1 after a '?'
        EndTag,     // inside "</"
        Declaration,// inside "<!" other than a comment or CDATA
        Name,       // a start tag's name
        Tag,        // a start tag after its name
        Quoted,     // an attribute value inside m_quote
    };

    void Unit(char32_t c);
    bool DetectWidth(const char* bytes, std::size_t size, std::size_t& used);

    EFinding m_finding = EFinding::None;
    EState m_state = EState::Text;
    std::uint64_t m_line = 1;
    std::size_t m_attributes = 0;
    int m_run = 0;
    char32_t m_quote = 0;
    std::string m_name;
    // The document's code unit: 1 byte (UTF-8 and the other ASCII-based encodings), 2 or 4, with
    // `m_bigEndian`; 0 until the first bytes tell.
    unsigned m_width = 0;
    bool m_bigEndian = false;
    std::string m_head;    // the first bytes, until the width is known
    std::string m_partial; // a code unit split across two reads
};
