// The area's thread looks at the units a few times a second; a step that ends sooner than `after` costs
// the run a clock read and two uncontended locks, and the screen nothing.
#include "runner/LiveArea.h"

namespace {

constexpr std::chrono::milliseconds kTick{200};
// Where the terminal does not say how wide it is, the width most are.
constexpr unsigned kDefaultColumns = 80;

// The text cut to at most `columns` characters (a character a column: paths are mostly ASCII).
void AppendCut(std::string& out, const std::string& text, unsigned columns) {
    unsigned count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && ++count > columns)
            return;
        out += text[i];
    }
}

} // namespace

CLiveArea::CLiveArea(std::FILE* stream, EMode mode, Columns columns, std::chrono::milliseconds after)
    : m_Stream(stream), m_Mode(mode), m_Columns(std::move(columns)), m_After(after) {}

CLiveArea::~CLiveArea() {
    {
        std::lock_guard lock(m_Lock);
        m_Stopping = true;
    }
    m_Wake.notify_one();
    if (m_Ticker.joinable())
        m_Ticker.join();
    std::string out;
    Erase(out);
    Emit(out);
    std::fflush(m_Stream);
}

std::string CLiveArea::Line(const std::string& what, std::chrono::seconds running) {
    return "\xE2\x80\xA6 running  " + what + "  " + std::to_string(running.count()) + " s";
}

void CLiveArea::Begin(std::size_t unit, Describe describe) {
    if (m_Mode == EMode::Off)
        return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_Lock);
    if (m_Units.size() <= unit)
        m_Units.resize(unit + 1);
    CUnit& u = m_Units[unit];
    u.running = true;
    u.since = now;
    u.describe = std::move(describe);
    u.what.clear();
    u.shownSeconds = -1;
    if (!m_Ticker.joinable())
        m_Ticker = std::thread([this] { Tick(); });
}

void CLiveArea::End(std::size_t unit) {
    if (m_Mode == EMode::Off)
        return;
    std::lock_guard lock(m_Lock);
    if (unit >= m_Units.size())
        return;
    CUnit& u = m_Units[unit];
    const bool shown = u.shownSeconds >= 0;
    u.running = false;
    u.describe = {};
    u.shownSeconds = -1;
    if (m_Mode != EMode::InPlace || !shown)
        return; // a standing line stays as it was written
    std::string out;
    Erase(out);
    Draw(out);
    Emit(out);
}

void CLiveArea::Write(std::string_view text) {
    if (text.empty())
        return;
    if (m_Mode == EMode::Off) {
        std::fwrite(text.data(), 1, text.size(), m_Stream);
        return;
    }
    std::lock_guard lock(m_Lock);
    m_AtLineStart = text.back() == '\n';
    m_Hidden = false;
    if (m_Mode == EMode::Standing || (m_Drawn == 0 && !AnyShown())) {
        std::fwrite(text.data(), 1, text.size(), m_Stream);
        return;
    }
    std::string out;
    Erase(out);
    out += text;
    Draw(out);
    Emit(out);
}

bool CLiveArea::AnyShown() const {
    for (const CUnit& u : m_Units)
        if (u.running && u.shownSeconds >= 0)
            return true;
    return false;
}

void CLiveArea::Clear() {
    if (m_Mode != EMode::InPlace)
        return;
    std::lock_guard lock(m_Lock);
    m_Hidden = true;
    std::string out;
    Erase(out);
    Emit(out);
}

void CLiveArea::Tick() {
    std::unique_lock lock(m_Lock);
    while (!m_Wake.wait_for(lock, kTick, [this] { return m_Stopping; })) {
        const auto now = std::chrono::steady_clock::now();
        bool changed = false;
        std::string out;
        for (CUnit& u : m_Units) {
            if (!u.running || now - u.since < m_After)
                continue;
            const long seconds =
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - u.since).count());
            if (u.shownSeconds == seconds || (m_Mode == EMode::Standing && u.shownSeconds >= 0))
                continue;
            if (m_Mode == EMode::Standing && !m_AtLineStart)
                continue; // the run's text is in the middle of a line: the next tick may find its end
            if (u.describe) {
                u.what = u.describe();
                u.describe = {};
            }
            u.shownSeconds = seconds;
            if (m_Mode == EMode::Standing)
                out += Line(u.what, std::chrono::seconds(seconds)) + "\n";
            changed = true;
        }
        if (!changed)
            continue;
        if (m_Mode == EMode::InPlace) {
            Erase(out);
            Draw(out);
        }
        Emit(out);
    }
}

void CLiveArea::Erase(std::string& out) {
    if (m_Drawn == 0)
        return;
    out += "\r\x1b[K";
    for (std::size_t i = 1; i < m_Drawn; ++i)
        out += "\x1b[A\x1b[K";
    m_Drawn = 0;
}

void CLiveArea::Draw(std::string& out) {
    if (m_Mode != EMode::InPlace || !m_AtLineStart || m_Hidden)
        return;
    unsigned columns = m_Columns ? m_Columns() : 0;
    if (columns == 0)
        columns = kDefaultColumns;
    for (const CUnit& u : m_Units) {
        if (!u.running || u.shownSeconds < 0)
            continue;
        if (m_Drawn++ != 0)
            out += '\n';
        // One column short of the width: a line that fills it leaves some terminals' cursor past it.
        AppendCut(out, Line(u.what, std::chrono::seconds(u.shownSeconds)), columns - 1);
    }
}

void CLiveArea::Emit(const std::string& out) {
    if (out.empty())
        return;
    std::fwrite(out.data(), 1, out.size(), m_Stream);
    std::fflush(m_Stream);
}
