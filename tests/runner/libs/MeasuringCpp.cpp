// The measuring test library compiled as C++: the same calls through the C++ forms of the interface.
#include "Measuring.c"
