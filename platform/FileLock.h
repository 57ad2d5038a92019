// An exclusive, advisory lock on a file, held until released or until the holding process dies
// (the kernel drops it then, so a crashed holder never leaves a stale claim).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class ELockResult { eLocked, eBusy };

// Opens path (creating it) and tries to lock it without waiting. eLocked: handle is set and owns the
// lock until UnlockFile. eBusy: another open of the file holds the lock (in this process or another);
// handle is -1. Throws std::ios_base::failure, naming the path, when the file cannot be opened or locked
// for any other reason.
// shared: a lock that other shared ones may hold beside it, and that an exclusive one excludes.
ELockResult TryLockFile(const std::string& path, int& handle, bool shared = false);

// Releases a lock taken by TryLockFile and closes it; handle becomes -1. A handle of -1 is ignored.
void UnlockFile(int& handle);

// The process that holds the lock on path, as the kernel lists it (/proc/locks), or 0 when none is
// listed or it cannot be told. Reads only: the lock file may be any file an operator named.
std::int64_t LockHolder(const std::string& path);

// The real user id of the process, for per-user lock names.
std::uint32_t CurrentUserId();

} // namespace platform
