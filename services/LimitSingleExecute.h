// The single-instance guard: one suite run at a time across processes, held as a lock on a file that the
// kernel releases when the holder dies. A station with several test sockets runs one suite per socket:
// a socket's run shares the station's lock with the other sockets' runs and holds the socket's own lock
// (the station's path with ".socket-N" appended) alone, so a run without a socket, which holds the
// station's lock alone, excludes them all.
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
    // The socket the next guard claims (from 1; 0, the default: none, the whole station).
    static void SetSocket(std::uint32_t socket);
    // The lock of one socket of the station whose lock is stationLock.
    static std::string SocketLockPath(const std::string& stationLock, std::uint32_t socket);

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

    // The lock file this guard tried (of a socket's two, the one that refused, else the socket's).
    const std::string& Path() const { return m_Path; }

    ~CLimitSingleExecute();

private:
    CLimitSingleExecute();
    std::string m_Path;
    std::string m_Error;
    int m_Fd = -1;
    int m_StationFd = -1; // a socket's run: its share of the station's lock
    bool m_Held = false;
};
