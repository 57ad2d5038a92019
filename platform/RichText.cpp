// The headless rich-text pane: text, per-character formats kept as runs, selection and a line view.
#include "platform/RichText.h"

#include "platform/System.h"

#include <algorithm>
#include <cassert>
#include <cwchar>
#include <functional>

namespace {

// MergeFormat stamps this full mask on every record it changes. SameCharFormat compares masks too,
// so a record with a partial mask would never join an otherwise equal run.
constexpr std::uint32_t kAllFields =
    CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_BACKCOLOR | CFM_WEIGHT | CFM_FACE;
constexpr std::uint16_t kNormalWeight = 400;
constexpr std::uint16_t kBoldWeight = 700;
// Applies when a change carries a weight but no bold bit: weight 600 switches CFE_BOLD on, 599
// switches it off.
constexpr std::uint16_t kFirstBoldWeight = 600;

void SetEffect(std::uint32_t& effects, std::uint32_t bit, bool on) {
    if (on)
        effects |= bit;
    else
        effects &= ~bit;
}

// Sets the fields that change names in its mask on a record that has every field set. Bold and
// weight are two views of one property, so setting either keeps the other consistent.
void MergeFormat(CHARFORMAT2W& into, const CHARFORMAT2W& change) {
    const std::uint32_t mask = change.dwMask;
    // A change that names both bold and weight has each taken as given, with neither derived from
    // the other. With bold alone, on gives weight 700 and off gives 400.
    if (mask & CFM_BOLD) {
        const bool bold = (change.dwEffects & CFE_BOLD) != 0;
        SetEffect(into.dwEffects, CFE_BOLD, bold);
        if (!(mask & CFM_WEIGHT))
            into.wWeight = bold ? kBoldWeight : kNormalWeight;
    }
    if (mask & CFM_WEIGHT) {
        into.wWeight = change.wWeight;
        if (!(mask & CFM_BOLD))
            SetEffect(into.dwEffects, CFE_BOLD, change.wWeight >= kFirstBoldWeight);
    }
    if (mask & CFM_ITALIC)
        SetEffect(into.dwEffects, CFE_ITALIC, (change.dwEffects & CFE_ITALIC) != 0);
    if (mask & CFM_UNDERLINE)
        SetEffect(into.dwEffects, CFE_UNDERLINE, (change.dwEffects & CFE_UNDERLINE) != 0);
    if (mask & CFM_COLOR)
        into.crTextColor = change.crTextColor;
    if (mask & CFM_BACKCOLOR)
        into.crBackColor = change.crBackColor;
    if (mask & CFM_FACE) {
        // The whole array is copied, including what follows the terminator, and SameCharFormat
        // compares the whole array as well. The last element is then forced to NUL so that an
        // unterminated name cannot run on.
        std::wmemcpy(into.szFaceName, change.szFaceName, LF_FACESIZE);
        into.szFaceName[LF_FACESIZE - 1] = L'\0';
    }
    into.dwMask = kAllFields;
}

CHARFORMAT2W InitialDefaultFormat() {
    CHARFORMAT2W format;
    format.dwMask = kAllFields;
    format.wWeight = kNormalWeight;
    format.crTextColor = GetSysColor(COLOR_WINDOWTEXT);
    format.crBackColor = GetSysColor(COLOR_WINDOW);
    std::wcsncpy(format.szFaceName, L"Monospace", LF_FACESIZE - 1);
    return format;
}

// Floor division, so that points above or left of the view map to the lines and columns before it.
std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
    std::int32_t q = a / b;
    // C++ division rounds toward zero, so a negative quotient with a remainder is one too high: -1
    // / 16 gives 0, and this makes it -1.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The first line start after index (upper) or at or after it (lower), from `first` on, looked for back
// from the end in growing steps first: the pane follows its end, so nearly every question is about its
// last lines, and a plain search over a long run's million line starts reads memory far from them.
std::vector<std::int32_t>::const_iterator FromTheEnd(const std::vector<std::int32_t>& starts, std::size_t first,
                                                     std::int32_t index, bool upper) {
    const auto past = [&](std::size_t i) { return upper ? starts[i] > index : starts[i] >= index; };
    // With 1000 starts and first 0, the probes are 999, 997, 993 and so on. If 997 is past the
    // index and 993 is not, the answer lies in [994, 997] and only that stretch is searched by
    // halves. When nothing from first on is past, the result is the end iterator.
    std::size_t lo = starts.size(), hi = starts.size(); // the answer lies in [lo, hi]
    for (std::size_t step = 1; lo > first; step *= 2) {
        // Comparing the distance with the step first keeps the unsigned subtraction from wrapping
        // below first; the last probe is then first itself.
        const std::size_t probe = lo - first > step ? lo - step : first;
        if (!past(probe)) {
            lo = probe + 1;
            break;
        }
        lo = hi = probe;
    }
    const auto from = starts.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto to = starts.begin() + static_cast<std::ptrdiff_t>(hi);
    return upper ? std::upper_bound(from, to, index) : std::lower_bound(from, to, index);
}

} // namespace

bool SameCharFormat(const CHARFORMAT2W& a, const CHARFORMAT2W& b) {
    return a.dwMask == b.dwMask && a.dwEffects == b.dwEffects && a.wWeight == b.wWeight &&
           a.crTextColor == b.crTextColor && a.crBackColor == b.crBackColor &&
           std::wmemcmp(a.szFaceName, b.szFaceName, LF_FACESIZE) == 0;
}

// The typing format is copied from m_DefaultFormat, which must therefore be declared before it in
// the class. At least one line and one column are kept, so GetRect has a positive extent. The
// column count wraps nothing: lines break only at the break characters EnsureLines finds.
CRichEditCtrl::CRichEditCtrl(std::int32_t visibleLines, std::int32_t columns)
    : m_DefaultFormat(InitialDefaultFormat()), m_TypingFormat(m_DefaultFormat),
      m_VisibleLines(std::max<std::int32_t>(1, visibleLines)), m_Columns(std::max<std::int32_t>(1, columns)) {
}

CRichEditCtrl::~CRichEditCtrl() = default;

// Leaves 0 <= cpMin <= cpMax <= text length, which the erase and insert steps depend on. In a text
// of 10 characters {5, -1} becomes {5, 10}, and {12, 4} becomes {4, 10}. A cpMin of -1 collapses
// the selection to its end.
void CRichEditCtrl::SetSel(const _charrange& range) {
    const std::int32_t length = GetTextLength();
    if (range.cpMin == -1) {
        m_Sel = _charrange{m_Sel.cpMax, m_Sel.cpMax};
        return;
    }
    std::int32_t start = std::clamp<std::int32_t>(range.cpMin, 0, length);
    std::int32_t end = range.cpMax < 0 || range.cpMax > length ? length : range.cpMax;
    if (start > end)
        std::swap(start, end);
    m_Sel = _charrange{start, end};
}

void CRichEditCtrl::ReplaceSel(const wchar_t* text, bool /*canUndo*/) {
    std::wstring_view inserted = text != nullptr ? std::wstring_view(text) : std::wstring_view();
    // Text taken from the control itself is copied first: the erase below would change it.
    std::wstring own;
    // std::less orders pointers into unrelated arrays, which the plain operator does not promise.
    // The + 1 in the upper bound also catches a pointer to the text's own terminator.
    const std::less<const wchar_t*> before;
    if (text != nullptr && !before(text, m_Text.data()) && before(text, m_Text.data() + m_Text.size() + 1)) {
        own = inserted;
        inserted = own;
    }
    // m_Sel still holds the old range while the text is edited, so the insert position is saved
    // here and the selection is set last. Replacing {3, 7} with two characters leaves the caret at
    // 5. Null text just deletes the selection.
    const std::int32_t at = m_Sel.cpMin;
    EraseText(m_Sel.cpMin, m_Sel.cpMax);
    InsertText(at, inserted, m_TypingFormat);
    const std::int32_t caret = at + static_cast<std::int32_t>(inserted.size());
    m_Sel = _charrange{caret, caret};
    ClampView();
}

// With an empty selection no stored text changes; the format waits in m_TypingFormat for the next
// ReplaceSel.
bool CRichEditCtrl::SetSelectionCharFormat(const CHARFORMAT2W& format) {
    if (m_Sel.cpMin == m_Sel.cpMax)
        MergeFormat(m_TypingFormat, format);
    else
        ApplyFormat(m_Sel.cpMin, m_Sel.cpMax, format);
    return true;
}

std::uint32_t CRichEditCtrl::GetDefaultCharFormat(CHARFORMAT2W& format) const {
    format = m_DefaultFormat;
    return format.dwMask;
}

// Existing runs and the typing format keep their values; the new default reaches them only through
// SetWindowText.
bool CRichEditCtrl::SetDefaultCharFormat(const CHARFORMAT2W& format) {
    MergeFormat(m_DefaultFormat, format);
    return true;
}

void CRichEditCtrl::SetWindowText(const wchar_t* text) {
    // The copy is complete before the old text is released, so a pointer into the control's own
    // text works here too. Empty text has no runs at all.
    m_Text = text != nullptr ? std::wstring(text) : std::wstring();
    m_Runs.clear();
    if (!m_Text.empty())
        m_Runs.push_back(CFormatRun{_charrange{0, GetTextLength()}, m_DefaultFormat});
    m_TypingFormat = m_DefaultFormat;
    m_Sel = _charrange{0, 0};
    m_FirstVisible = 0;
    TextChangedAt(0);
}

std::int32_t CRichEditCtrl::GetLineCount() const {
    EnsureLines();
    // A break at the very end opens an empty last line: "abc\n" has starts 0 and 4, so it counts
    // as two lines.
    return static_cast<std::int32_t>(m_LineStarts.size());
}

std::int32_t CRichEditCtrl::LineIndex(std::int32_t line) const {
    EnsureLines();
    if (line == -1)
        line = LineFromChar(m_Sel.cpMin);
    if (line < 0 || line >= static_cast<std::int32_t>(m_LineStarts.size()))
        return -1;
    return m_LineStarts[static_cast<std::size_t>(line)];
}

std::int32_t CRichEditCtrl::LineFromChar(std::int32_t index) const {
    EnsureLines();
    if (index == -1)
        index = m_Sel.cpMin;
    index = std::clamp<std::int32_t>(index, 0, GetTextLength());
    // The line wanted is the one before the first start beyond the index. With starts 0, 4, 9 and
    // index 4, that start is entry 2, so the line is 1. Entry 0 is never beyond a clamped index,
    // so the result cannot be negative.
    const auto after = FromTheEnd(m_LineStarts, 0, index, true);
    return static_cast<std::int32_t>(after - m_LineStarts.begin()) - 1;
}

CPoint CRichEditCtrl::PosFromChar(std::int32_t index) const {
    index = std::clamp<std::int32_t>(index, 0, GetTextLength());
    const std::int32_t line = LineFromChar(index);
    // Reading m_LineStarts directly is valid only because LineFromChar has just brought it up to
    // date.
    const std::int32_t column = index - m_LineStarts[static_cast<std::size_t>(line)];
    return CPoint{column * kCharWidth, (line - m_FirstVisible) * kLineHeight};
}

std::int32_t CRichEditCtrl::CharFromPos(const CPoint& point) const {
    // GetLineCount must come first, since it refreshes the line starts read below. A point right
    // of the text gives the position before the line's break, and one left of it gives the line
    // start.
    const std::int32_t lastLine = GetLineCount() - 1;
    const std::int32_t line =
        std::clamp<std::int32_t>(m_FirstVisible + FloorDiv(point.y, kLineHeight), 0, lastLine);
    const std::int32_t column = std::max<std::int32_t>(0, FloorDiv(point.x, kCharWidth));
    const std::int32_t start = m_LineStarts[static_cast<std::size_t>(line)];
    return std::min(start + column, LineEnd(line));
}

void CRichEditCtrl::GetRect(CRect& rect) const {
    rect = CRect{0, 0, m_Columns * kCharWidth, m_VisibleLines * kLineHeight};
}

bool CRichEditCtrl::LineScroll(std::int32_t lines, std::int32_t /*chars*/) {
    // The sum is taken in 64 bits so that a very large scroll amount is clamped instead of
    // overflowing.
    const std::int64_t wanted = static_cast<std::int64_t>(m_FirstVisible) + lines;
    m_FirstVisible = static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, 0, GetLineCount() - 1));
    return true;
}

void CRichEditCtrl::SetVisibleLines(std::int32_t lines) {
    m_VisibleLines = std::max<std::int32_t>(1, lines);
}

CHARFORMAT2W CRichEditCtrl::GetCharFormatAt(std::int32_t index) const {
    // The position just after the last character has no run, so it reports the format that text
    // inserted there would get.
    if (index < 0 || index >= GetTextLength())
        return m_TypingFormat;
    return m_Runs[RunAt(index)].format;
}

std::size_t CRichEditCtrl::RunAt(std::int32_t index) const {
    assert(index >= 0 && index < GetTextLength() && "RunAt needs a position inside the text");
    // Runs are sorted, leave no gaps and exclude their end, so the first run ending beyond the
    // index contains it. With runs [0, 5) and [5, 9), index 5 finds the second.
    const auto it =
        std::upper_bound(m_Runs.begin(), m_Runs.end(), index,
                         [](std::int32_t i, const CFormatRun& run) { return i < run.range.cpMax; });
    return static_cast<std::size_t>(it - m_Runs.begin());
}

// Makes a run boundary at the index, and does nothing at the text's ends or where one already
// exists. Splitting [0, 10) at 4 gives [0, 4) and [4, 10) with equal formats, so callers coalesce
// afterwards.
void CRichEditCtrl::SplitAt(std::int32_t index) {
    if (index <= 0 || index >= GetTextLength())
        return;
    const std::size_t i = RunAt(index);
    if (m_Runs[i].range.cpMin == index)
        return;
    CFormatRun tail = m_Runs[i];
    tail.range.cpMin = index;
    m_Runs[i].range.cpMax = index;
    m_Runs.insert(m_Runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
}

void CRichEditCtrl::Coalesce(std::size_t first, std::size_t last) {
    if (m_Runs.empty())
        return;
    // Each run is compared with the one before it, so run 0 is never a candidate. After a merge i
    // stays put, because a new neighbour has moved into its place, and last shrinks with the list.
    std::size_t i = std::max<std::size_t>(first, 1);
    last = std::min(last, m_Runs.size() - 1);
    while (i <= last && i < m_Runs.size()) {
        if (SameCharFormat(m_Runs[i - 1].format, m_Runs[i].format)) {
            m_Runs[i - 1].range.cpMax = m_Runs[i].range.cpMax;
            m_Runs.erase(m_Runs.begin() + static_cast<std::ptrdiff_t>(i));
            --last;
        } else {
            ++i;
        }
    }
}

// The first run at or after the position (the run count when none is).
static std::size_t FirstRunFrom(const std::vector<CFormatRun>& runs, std::int32_t index) {
    const auto it =
        std::lower_bound(runs.begin(), runs.end(), index,
                         [](const CFormatRun& run, std::int32_t i) { return run.range.cpMin < i; });
    return static_cast<std::size_t>(it - runs.begin());
}

void CRichEditCtrl::EraseText(std::int32_t start, std::int32_t end) {
    if (start >= end)
        return;
    // Both splits must precede the text erase, as SplitAt checks against the current length.
    // Erasing 3 to 7 from runs [0, 5) and [5, 9) splits them into four, drops the middle two and
    // shifts [7, 9) to [3, 5).
    SplitAt(start);
    SplitAt(end);
    const std::size_t first = FirstRunFrom(m_Runs, start);
    std::size_t last = first;
    while (last < m_Runs.size() && m_Runs[last].range.cpMax <= end)
        ++last;
    m_Runs.erase(m_Runs.begin() + static_cast<std::ptrdiff_t>(first),
                 m_Runs.begin() + static_cast<std::ptrdiff_t>(last));
    const std::int32_t removed = end - start;
    for (std::size_t i = first; i < m_Runs.size(); ++i) {
        m_Runs[i].range.cpMin -= removed;
        m_Runs[i].range.cpMax -= removed;
    }
    m_Text.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(removed));
    // Removal creates one new seam, between the runs now at first - 1 and first; at the start of
    // the text there is none.
    if (first > 0)
        Coalesce(first, first);
    TextChangedAt(start);
}

void CRichEditCtrl::InsertText(std::int32_t at, std::wstring_view text, const CHARFORMAT2W& format) {
    if (text.empty())
        return;
    const auto added = static_cast<std::int32_t>(text.size());
    SplitAt(at);
    const std::size_t i = FirstRunFrom(m_Runs, at);
    for (std::size_t j = i; j < m_Runs.size(); ++j) {
        m_Runs[j].range.cpMin += added;
        m_Runs[j].range.cpMax += added;
    }
    m_Runs.insert(m_Runs.begin() + static_cast<std::ptrdiff_t>(i),
                  CFormatRun{_charrange{at, at + added}, format});
    m_Text.insert(static_cast<std::size_t>(at), text);
    // Checks both seams of the new run. Text appended in the format of the last run therefore
    // extends that run instead of adding one.
    Coalesce(i, i + 1);
    TextChangedAt(at);
}

void CRichEditCtrl::ApplyFormat(std::int32_t start, std::int32_t end, const CHARFORMAT2W& format) {
    // Only the change mark moves: a format cannot alter line breaks, so the line starts stay
    // valid.
    m_ChangedFrom = std::min(m_ChangedFrom, start);
    SplitAt(start);
    SplitAt(end);
    const std::size_t first = FirstRunFrom(m_Runs, start);
    std::size_t last = first;
    while (last < m_Runs.size() && m_Runs[last].range.cpMax <= end) {
        MergeFormat(m_Runs[last].format, format);
        ++last;
    }
    // Here last is one past the changed runs, so the run following the range is also tested
    // against its new neighbour.
    Coalesce(first, last);
}

// Hands over the lowest position changed since the previous call and resets the mark to the text
// length. A result equal to the length means no remaining character changed. A later append starts
// at that old length and so is still reported.
std::int32_t CRichEditCtrl::TakeChangedFrom() {
    const std::int32_t from = std::min(m_ChangedFrom, GetTextLength());
    m_ChangedFrom = GetTextLength();
    return from;
}

void CRichEditCtrl::TextChangedAt(std::int32_t index) {
    m_ChangedFrom = std::min(m_ChangedFrom, index);
    // While the lines are dirty the lowest position counts; once they are clean the old value is
    // stale and is replaced. This has to read m_LinesDirty before the next line sets it.
    m_RescanFrom = m_LinesDirty ? std::min(m_RescanFrom, index) : index;
    m_LinesDirty = true;
}

void CRichEditCtrl::EnsureLines() const {
    if (!m_LinesDirty)
        return;
    m_LinesDirty = false;
    // Whether a position starts a line depends on the character before it and on itself ("\r" then
    // "\n" is one break), so every start at or after the first changed position is rescanned.
    const auto keep = FromTheEnd(m_LineStarts, 1, m_RescanFrom, false);
    m_LineStarts.erase(keep, m_LineStarts.end());
    const std::size_t length = m_Text.size();
    const wchar_t* const text = m_Text.data();
    // The next "\r" and the next "\n" are each found with wmemchr (which scans many characters at a
    // time) and looked for again only once passed, so every character is read at most twice.
    const auto find = [&](wchar_t c, std::size_t from) {
        const wchar_t* found = from < length ? std::wmemchr(text + from, c, length - from) : nullptr;
        return found != nullptr ? static_cast<std::size_t>(found - text) : length;
    };
    // Scanning resumes at the last start kept, so an append rereads only the last line and the new
    // text.
    std::size_t i = static_cast<std::size_t>(m_LineStarts.back());
    std::size_t cr = find(L'\r', i), lf = find(L'\n', i);
    while (std::min(cr, lf) < length) {
        const std::size_t at = std::min(cr, lf);
        // "\r" then "\n" is one break.
        i = at == cr && at + 1 < length && text[at + 1] == L'\n' ? at + 2 : at + 1;
        m_LineStarts.push_back(static_cast<std::int32_t>(i));
        if (cr < i)
            cr = find(L'\r', i);
        if (lf < i)
            lf = find(L'\n', i);
    }
}

std::int32_t CRichEditCtrl::LineEnd(std::int32_t line) const {
    EnsureLines();
    const auto next = static_cast<std::size_t>(line) + 1;
    if (next >= m_LineStarts.size())
        return GetTextLength();
    const std::int32_t nextStart = m_LineStarts[next];
    const std::int32_t start = m_LineStarts[static_cast<std::size_t>(line)];
    std::int32_t end = nextStart - 1;
    if (end > start && m_Text[static_cast<std::size_t>(end)] == L'\n' &&
        m_Text[static_cast<std::size_t>(end - 1)] == L'\r')
        --end;
    return end;
}

// Only pulls the view back when an edit leaves fewer lines; it never scrolls forward to follow new
// text.
void CRichEditCtrl::ClampView() {
    const std::int32_t lastLine = GetLineCount() - 1;
    if (m_FirstVisible > lastLine)
        m_FirstVisible = lastLine;
}

// The target must already have every field filled in, because its mask is set to all fields
// whatever it held before.
void MergeCharFormat(CHARFORMAT2W& into, const CHARFORMAT2W& change) {
    MergeFormat(into, change);
}
