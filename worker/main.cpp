// ztsuite-worker: the process in which the engine runs a test library's calls, so that a test function
// that crashes, exits or hangs ends this process and not the run.
#include "calls/WorkerMain.h"

int main(int argc, char** argv) {
#ifdef ZTSUITE_WORKER_PROTOCOL
    // A worker that speaks another version: the tests build one to see the engine refuse it.
    return RunCallWorker(argc, argv, ZTSUITE_WORKER_PROTOCOL);
#else
    return RunCallWorker(argc, argv, WorkerProtocolVersion());
#endif
}
