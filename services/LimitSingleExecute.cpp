// The single-instance guard over a file lock: one suite run at a time for a user (or for whoever shares
// the lock file), and a holder that dies frees the claim without any clean-up.
#include "services/LimitSingleExecute.h"

#include "platform/FileLock.h"

#include <cstdlib>
#include <ios>
#include <memory>
#include <mutex>

namespace {

std::mutex s_Mutex;
std::unique_ptr<CLimitSingleExecute> s_Instance;
std::string s_LockPathOverride;
std::uint32_t s_Socket = 0;
CLimitSingleExecute::CRefusal s_LastRefusal;

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string ResolveLockPath(const std::string& chosen) {
    if (!chosen.empty())
        return chosen;
    std::string path = EnvOrEmpty("ZTSUITE_LOCK_FILE");
    if (!path.empty())
        return path;
    const std::string runtimeDir = EnvOrEmpty("XDG_RUNTIME_DIR");
    if (!runtimeDir.empty())
        return runtimeDir + "/ztsuite.lock";
    return "/tmp/ztsuite-" + std::to_string(platform::CurrentUserId()) + ".lock";
}

} // namespace

CLimitSingleExecute* CLimitSingleExecute::GetSingleExecute() {
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (!s_Instance)
        s_Instance.reset(new CLimitSingleExecute());
    return s_Instance.get();
}

void CLimitSingleExecute::FreeSingleExecute() {
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Instance.reset();
}

void CLimitSingleExecute::SetLockPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_LockPathOverride = path;
}

void CLimitSingleExecute::SetSocket(std::uint32_t socket) {
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Socket = socket;
}

std::string CLimitSingleExecute::SocketLockPath(const std::string& stationLock, std::uint32_t socket) {
    return stationLock + ".socket-" + std::to_string(socket);
}

CLimitSingleExecute::CRefusal CLimitSingleExecute::LastRefusal() {
    std::lock_guard<std::mutex> lock(s_Mutex);
    return s_LastRefusal;
}

std::string CLimitSingleExecute::LockPath() {
    std::string chosen;
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        chosen = s_LockPathOverride;
    }
    return ResolveLockPath(chosen);
}

// Called with s_Mutex held (from GetSingleExecute): reads the override directly.
CLimitSingleExecute::CLimitSingleExecute() : m_Path(ResolveLockPath(s_LockPathOverride)) {
    try {
        if (s_Socket == 0) {
            m_Held = platform::TryLockFile(m_Path, m_Fd) == platform::ELockResult::eLocked;
        } else if (platform::TryLockFile(m_Path, m_StationFd, true) == platform::ELockResult::eLocked) {
            // The station's share first: a whole-station run that holds it is the one to name.
            m_Path = SocketLockPath(m_Path, s_Socket);
            m_Held = platform::TryLockFile(m_Path, m_Fd) == platform::ELockResult::eLocked;
            if (!m_Held)
                platform::UnlockFile(m_StationFd);
        }
    } catch (const std::ios_base::failure& e) {
        // A guard that cannot be set up refuses the run rather than let two runs overlap; the engine tells
        // the operator this reason, not that another run is going on.
        platform::UnlockFile(m_StationFd);
        m_Held = false;
        m_Error = e.what();
        if (m_Error.empty())
            m_Error = "cannot lock '" + m_Path + "'";
    }
    s_LastRefusal = {};
    if (!m_Held)
        s_LastRefusal = {m_Path, m_Error.empty() ? platform::LockHolder(m_Path) : 0, m_Error};
}

CLimitSingleExecute::~CLimitSingleExecute() {
    platform::UnlockFile(m_Fd);
    platform::UnlockFile(m_StationFd);
}
