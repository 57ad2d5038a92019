// The worker program's body, in the engine's library so that the worker's test library finds the same
// variable store, exceptions and log calls it links against.
#pragma once

#include <cstdint>

// The version of the messages between the engine and its worker that this library speaks.
std::uint32_t WorkerProtocolVersion();

// Runs the worker: argv is "--slots FD SIZE --channel FD SIZE --engine PID" as CCallWorker starts it. The worker
// answers the engine's hello with `protocol` and serves only an engine of that version. Returns the
// process's exit status (0 after the engine's quit; 2 for arguments it does not understand, or an
// engine of another version).
int RunCallWorker(int argc, char** argv, std::uint32_t protocol);
