// The worker program's body, in the engine's library so that the worker's test library finds the same
// variable store, exceptions and log calls it links against.
#pragma once

// Runs the worker: argv is "--slots FD SIZE --channel FD SIZE" as CCallWorker starts it. Returns the
// process's exit status (0 after the engine's quit; 2 for arguments it does not understand).
int RunCallWorker(int argc, char** argv);
