// Link-time stand-in for a dependency that is missing when the library that needs it is loaded.
extern "C" unsigned zt_calls_from_absent() { return 1; }
