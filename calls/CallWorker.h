// The worker process that runs the test library's calls for the engine: started from the
// ztsuite-worker program, which loads the library; supervised while it calls a function (it may die,
// hang or be ended on request); replaced by a new one after it is lost. The variable store, the logs
// and the pane stay in the engine: the worker's library reaches them through the channel, and the
// variables' value slots are shared memory that both map.
//
// Why a program of its own rather than a fork of the engine: a fork copies only the calling thread, so
// locks that other threads of the engine hold (the output queue's, the allocator's, a sanitizer's) stay
// held in the child for good, and a library loaded in the engine would find the threads it started
// gone; the engine would also have to load the library, running its constructors in the engine,
// which is what the worker is there to prevent. A fresh program starts with none of that, loads the
// library itself, and costs a few milliseconds, paid once per run and once after each lost worker.
#pragma once

#include "calls/CallSite.h"
#include "platform/ProcessGroup.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

class CCallWorker : public CCallSite {
public:
    struct Options {
        // A call that has not returned after this long is ended (0: no limit).
        std::chrono::milliseconds stepTimeout{0};
        // Asked while a call runs; true ends the call at once (the operator asked twice to stop).
        std::function<bool()> endRequested;
        // What a worker's library leaves running in the worker's process group is left alone when the
        // worker ends, instead of being ended (a library that means to leave a service running).
        bool keepChildren = false;
    };

    // What a failed start or load found.
    struct LoadFailure {
        std::uint32_t code = 0;
        std::string text; // ends in a line break
        // The load was ended unfinished: it ran past stepTimeout, or Start's `cancelled` asked for it
        // (code 0, "loading was cancelled after N s").
        bool timedOut = false;
        bool cancelled = false;
    };

    explicit CCallWorker(Options options);
    // Ends a worker that still runs.
    ~CCallWorker() override;
    CCallWorker(const CCallWorker&) = delete;
    CCallWorker& operator=(const CCallWorker&) = delete;

    // Starts a worker and has it load the library at `path` (absolute, or as the platform's loader
    // takes it). True when it loaded; otherwise the worker is gone and `failure` says why: the loader's
    // code and text; for a library whose loading crashed, exited or threw, ELIBBAD and the cause; for
    // a worker program of another protocol version, EPROTO, the program and both versions (nothing
    // was loaded then). `cancelled`, when given, is asked while this load runs: true ends it (the
    // operator asked to stop), and `failure` says so.
    bool Start(const std::string& path, LoadFailure& failure, const std::function<bool()>& cancelled = {});
    // The file the last Start loaded, as the worker's loader found it (absolute); empty before.
    const std::string& LoadedPath() const { return m_LoadedPath; }
    // True while a worker is there to take calls; one found to have ended since its last call counts
    // as lost.
    bool IsRunning();
    // Ends the worker (a clean quit when it is idle), then what is left in its process group: SIGTERM,
    // and SIGKILL 2 s later for what is still there (unless keepChildren). A lost worker's group is
    // ended so when the next worker starts, or at Stop.
    void Stop();
    // What the ends of worker groups found still running since the last call; each once.
    std::vector<platform::LeftBehind> TakeLeftBehind();
    // How many workers were lost so far, and the cause of the last loss.
    unsigned Losses() const { return m_Losses; }

    void* Find(const std::string& name) override;
    std::uint32_t Call(void* function, const std::uint64_t* slots, std::uint32_t byReference,
                       std::size_t count) override;

    // The worker program: ZTSUITE_WORKER when set, else ztsuite-worker beside libztsuite.so.
    static std::string WorkerProgram();

private:
    struct Process;
    [[noreturn]] void Lose(const std::string& cause);
    // The start's stages: the protocol versions compared, then the library loaded. False, with
    // `failure` said, when the worker is refused or the library did not load.
    bool Greet(LoadFailure& failure);
    bool Load(const std::string& path, LoadFailure& failure);
    // The pane variable (RT_DISPLAY_TEXT) holds the address of this worker's pane queue while a worker
    // serves, so that the library reads the one address it can use however it reads the variable; the
    // engine's own is put back when the worker stops for good.
    void ShowWorkerPane(std::uint64_t address);
    void RestoreEnginePane();
    // True, with `failure` said, when the start was given up because Start's `cancelled` asked for it.
    bool Cancelled(LoadFailure& failure) const;
    bool StillWaiting();
    void EndLeftovers();

    Options m_Options;
    std::unique_ptr<Process> m_Process;
    std::map<std::string, void*> m_Found;
    std::map<void*, std::string> m_Names;
    unsigned m_Losses = 0;
    std::string m_LossCause;
    std::string m_LoadedPath;
    std::optional<std::uint64_t> m_EnginePane; // the pane variable's value before a worker's was put there
    std::chrono::steady_clock::time_point m_CallStarted;
    // Why StillWaiting gave up last, where the load tells its causes apart.
    enum class EGaveUp { eNo, eTimedOut, eCancelled } m_GaveUp = EGaveUp::eNo;
    // Start's `cancelled` while it loads, else null.
    const std::function<bool()>* m_LoadCancelled = nullptr;
    // The process group of the last worker started, until it is ended; the terminal it may borrow.
    int m_Group = 0;
    int m_Terminal = -1;
    std::vector<platform::LeftBehind> m_LeftBehind;
    std::chrono::steady_clock::time_point m_LoadStarted;
};
