// ztsuite-worker: the process in which the engine runs a test library's calls, so that a test function
// that crashes, exits or hangs ends this process and not the run.
#include "calls/WorkerMain.h"

int main(int argc, char** argv) { return RunCallWorker(argc, argv); }
