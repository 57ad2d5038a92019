// The shared scratch buffer for formatted texts: one per thread, so writers on different threads never
// share it. What it returns stays valid until the next call on the same thread.
#include "services/SimpleBuffer.h"

char* GetFormatBuffer(std::size_t size) {
    thread_local CSimpleBuffer buffer;
    return buffer.Get(size);
}
