// The single-instance guard: one suite run at a time across processes, held as a lock on a file that the
// kernel releases when the holder dies.
#pragma once

#include <cstdint>
#include <string>

class CLimitSingleExecute {
public:
    // Creates the guard on first use, trying to take the claim.
    static CLimitSingleExecute* GetSingleExecute();
    // Releases the claim (if held) and forgets the guard; the next GetSingleExecute tries again.
    static void FreeSingleExecute();
    // The lock file: ZTSUITE_LOCK_FILE, else $XDG_RUNTIME_DIR/ztsuite.lock, else /tmp/ztsuite-<uid>.lock.
    // A host or test may choose another before the next GetSingleExecute; an empty path restores the
    // default choice.
    static void SetLockPath(const std::string& path);
    static std::string LockPath();

    // True when another open of the lock file holds the claim (another process, as a rule).
    bool IsAnotherInstanceRunning() const { return !m_Held && m_Error.empty(); }
    // True when the lock file cannot be opened or locked at all (its folder is missing, say): nobody
    // holds the claim, but a run is refused rather than left unguarded. Error() says why, naming the file.
    bool IsUnusable() const { return !m_Error.empty(); }
    const std::string& Error() const { return m_Error; }
    // Why the latest guard of this process did not take the claim, for the host's message after the run
    // (the guard itself is gone by then): the lock file, the process that held it (0: not known) and,
    // when the file could not be used at all, why. All empty once a guard takes the claim.
    struct CRefusal {
        std::string path;
        std::int64_t holder = 0;
        std::string error;
    };
    static CRefusal LastRefusal();

    // The lock file this guard tried.
    const std::string& Path() const { return m_Path; }

    ~CLimitSingleExecute();

private:
    CLimitSingleExecute();
    std::string m_Path;
    std::string m_Error;
    int m_Fd = -1;
    bool m_Held = false;
};
