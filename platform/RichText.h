// A headless rich-text pane: the text, a character format for every character, a selection, and a
// view of a fixed number of lines, so that a host can draw it anywhere (a terminal, a log) and the
// library can scroll and select in it as in an interactive control.
#pragma once

#include "platform/CharFormat.h"
#include "platform/Types.h"
#include "platform/Window.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const CPoint&, const CPoint&) = default;
};

struct CRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
};

// A stretch of characters sharing one format. The format has every field set (dwMask says which).
struct CFormatRun {
    _charrange range;
    CHARFORMAT2W format;
};

// Positions are wchar_t indexes into the text. A line ends at "\r\n", "\r" or "\n" (each counts as one
// line break, so texts written with any convention show the same lines); the break belongs to the line
// it ends. The text has no final paragraph mark: the character count is the length of the text.
//
// Inserted text takes the typing format: the default format, changed by setting a format on an empty
// selection (as a caret format in an editor) and reset by SetWindowText. It does not inherit the format
// of the text before it, so an item without a format of its own shows in the typing format.
//
// Geometry: every line is kLineHeight pixels high, every character kCharWidth pixels wide; the
// formatting rectangle starts at (0, 0) and is as high as the visible lines. The first visible line
// can be scrolled anywhere from 0 to the last line.
//
// Not thread-safe: use it from the user-interface thread (the output pane does so under its lock).
class CRichEditCtrl : public CWnd {
public:
    static constexpr std::int32_t kLineHeight = 16;
    static constexpr std::int32_t kCharWidth = 8;

    explicit CRichEditCtrl(std::int32_t visibleLines = 20, std::int32_t columns = 80);
    ~CRichEditCtrl() override;

    // Character count, in wchar_t units.
    std::int32_t GetTextLength() const { return static_cast<std::int32_t>(m_Text.size()); }
    // Room for this many characters before the text's storage grows again: a host whose pane takes
    // millions of characters reserves it once, so that growing never copies what is there. (The room
    // is address space; memory is used as the text fills it.)
    void ReserveText(std::int32_t characters) { m_Text.reserve(static_cast<std::size_t>(std::max(characters, 0))); }

    // The selection, cpMin <= cpMax; an empty selection is the caret.
    void GetSel(_charrange& range) const { range = m_Sel; }
    _charrange GetSel() const { return m_Sel; }
    // A negative or too large end means the end of the text; a start of -1 removes the selection
    // (the caret stays at the end of the old selection); a start after the end is swapped with it.
    void SetSel(const _charrange& range);
    void SetSel(std::int32_t start, std::int32_t end) { SetSel(_charrange{start, end}); }

    // Replaces the selection with the text (null reads as empty) in the typing format and leaves the
    // caret after it. There is no undo.
    void ReplaceSel(const wchar_t* text, bool canUndo = false);

    // Sets the fields named by format.dwMask on the selected characters; on an empty selection, on
    // the typing format instead. Returns true.
    bool SetSelectionCharFormat(const CHARFORMAT2W& format);
    // Fills format with the default format (every field set) and returns its field mask.
    std::uint32_t GetDefaultCharFormat(CHARFORMAT2W& format) const;
    // Sets the fields named by format.dwMask on the default format (used by later SetWindowText).
    bool SetDefaultCharFormat(const CHARFORMAT2W& format);

    // Replaces the whole text (null reads as empty) in the default format; caret and view at the start.
    void SetWindowText(const wchar_t* text);

    std::int32_t GetFirstVisibleLine() const { return m_FirstVisible; }
    // At least 1: an empty text has one empty line; a text ending in a line break has an empty last line.
    std::int32_t GetLineCount() const;
    // Start of the line (-1: the caret's line); -1 when the line does not exist.
    std::int32_t LineIndex(std::int32_t line = -1) const;
    // Line of the character (-1: the caret's line); positions past the end give the last line.
    std::int32_t LineFromChar(std::int32_t index) const;
    // Client position of the character's top left corner; lines above the view have negative y.
    CPoint PosFromChar(std::int32_t index) const;
    // The character nearest to the point, within the text.
    std::int32_t CharFromPos(const CPoint& point) const;
    void GetRect(CRect& rect) const;
    // Scrolls the view by lines (negative: up), kept within the text. Horizontal scrolling is ignored.
    bool LineScroll(std::int32_t lines, std::int32_t chars = 0);

    void SetRedraw(bool redraw = true) { m_Redraw = redraw; }
    bool IsRedrawEnabled() const { return m_Redraw; }

    std::int32_t GetVisibleLines() const { return m_VisibleLines; }
    void SetVisibleLines(std::int32_t lines); // at least 1

    // For hosts that draw the pane and for tests: the text, its format runs in order (covering the
    // whole text, neighbours always differ), and the format of one character (the typing format at the
    // end of the text). References stay valid until the next change.
    const std::wstring& GetText() const { return m_Text; }
    const std::vector<CFormatRun>& GetRuns() const { return m_Runs; }
    CHARFORMAT2W GetCharFormatAt(std::int32_t index) const;
    CHARFORMAT2W GetTypingFormat() const { return m_TypingFormat; }
    // The first position whose text or format changed since the last call (the text length when
    // nothing did), and starts watching afresh: a view that mirrors the pane redraws from there on
    // instead of comparing every run.
    std::int32_t TakeChangedFrom();

private:
    std::size_t RunAt(std::int32_t index) const;
    void SplitAt(std::int32_t index);
    void Coalesce(std::size_t first, std::size_t last);
    void EraseText(std::int32_t start, std::int32_t end);
    void InsertText(std::int32_t at, std::wstring_view text, const CHARFORMAT2W& format);
    void TextChangedAt(std::int32_t index);
    void EnsureLines() const;
    void ApplyFormat(std::int32_t start, std::int32_t end, const CHARFORMAT2W& format);
    std::int32_t LineEnd(std::int32_t line) const; // end of the line's text, before its break
    void ClampView();

    std::wstring m_Text;
    std::vector<CFormatRun> m_Runs;
    _charrange m_Sel{0, 0};
    CHARFORMAT2W m_DefaultFormat;
    CHARFORMAT2W m_TypingFormat;
    std::int32_t m_FirstVisible = 0;
    std::int32_t m_VisibleLines;
    std::int32_t m_Columns;
    bool m_Redraw = true;

    // Line starts, rescanned lazily from the first change on: appending at the end, the common case of
    // an output pane, scans only the new text.
    std::int32_t m_ChangedFrom = 0;
    mutable std::vector<std::int32_t> m_LineStarts{0};
    mutable std::int32_t m_RescanFrom = 0;
    mutable bool m_LinesDirty = false;
};

// True when both records have the same mask and the same value in every field.
bool SameCharFormat(const CHARFORMAT2W& a, const CHARFORMAT2W& b);
// Sets the fields change.dwMask names on into, which has every field set, as the control does when a
// format is set on text (bold and weight kept consistent).
void MergeCharFormat(CHARFORMAT2W& into, const CHARFORMAT2W& change);
