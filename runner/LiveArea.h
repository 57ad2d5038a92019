// The bottom of the terminal that changes while a run goes: a line for each unit of the run whose step
// has gone on for more than a second ("… running  Sweep/Measure [i=2]  3 s"), under everything else
// the run writes. One unit runs now; the area keeps a line per unit so that several can run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class CLiveArea {
public:
    enum class EMode {
        // A terminal that moves its cursor: the lines are redrawn as their seconds go up and removed
        // when their step ends, so that the step's result line takes the place of its line.
        InPlace,
        // A pipe, a file or a terminal without cursor movement (TERM=dumb): a line is written once,
        // when its step passes the second, and stays.
        Standing,
        Off,
    };
    // What a line says of its step ("Sweep/Measure [i=2]"). Called on the area's own thread, only
    // between the Begin that gave it and the End of that unit, and at most once per Begin.
    using Describe = std::function<std::string()>;
    // The terminal's width now, in columns (0: unknown); asked before the lines are drawn in place,
    // which are cut to fit so that a wrapped line never spoils the next redraw.
    using Columns = std::function<unsigned()>;

    // Writes to stream, which the area must be the only writer of while a line of it is shown.
    CLiveArea(std::FILE* stream, EMode mode, Columns columns = {},
              std::chrono::milliseconds after = std::chrono::seconds(1));
    // Stops the area's thread, removes the lines still shown and flushes the stream.
    ~CLiveArea();
    CLiveArea(const CLiveArea&) = delete;
    CLiveArea& operator=(const CLiveArea&) = delete;

    EMode Mode() const { return m_Mode; }

    // A step of the unit began; its line shows once it has run for longer than `after`.
    void Begin(std::size_t unit, Describe describe);
    // The step of the unit ended: its line goes (in place) before the result line is written.
    void End(std::size_t unit);
    // Text of the run (result lines, the pane), written above the lines, which are drawn again under
    // it once it ends a line. Standing and Off: the text as it is.
    void Write(std::string_view text);
    // Takes the lines off the screen until the next Write, so that a message on another stream of the
    // same terminal (a prompt, an error) starts on a line of its own.
    void Clear();

    // A unit's line: "… running  WHAT  N s".
    static std::string Line(const std::string& what, std::chrono::seconds running);

private:
    struct CUnit {
        bool running = false;
        std::chrono::steady_clock::time_point since;
        Describe describe;
        std::string what;       // described once, when it first shows
        long shownSeconds = -1; // what the screen says; -1: not shown
    };

    void Tick();
    bool AnyShown() const;
    // Under m_Lock: the sequences that take the drawn lines off, and that draw the shown ones again.
    void Erase(std::string& out);
    void Draw(std::string& out);
    void Emit(const std::string& out);

    std::FILE* m_Stream;
    const EMode m_Mode;
    Columns m_Columns;
    const std::chrono::milliseconds m_After;

    std::mutex m_Lock;
    std::vector<CUnit> m_Units;
    std::size_t m_Drawn = 0;   // lines on the screen now, the cursor at the end of the last
    bool m_AtLineStart = true; // the run's own text ended a line: a line of the area may follow
    bool m_Hidden = false;     // cleared for another stream's text, until the run's next Write
    bool m_Stopping = false;
    std::condition_variable m_Wake;
    std::thread m_Ticker; // started with the first Begin
};
