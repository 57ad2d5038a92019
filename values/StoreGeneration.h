// A count that changes whenever a name may find another variable in this process's store, so that a
// reader may keep what a name found between two reads.
#pragma once

#include <cstdint>
#include <string>

class CVariable;

// Changes when a variable is added, when the store is cleared or finished, and when the store starts or
// stops asking the engine over a worker's channel. 0 while it asks the engine: a worker keeps nothing.
// A variable's type and define flag are not covered (a library may change them on what it was
// handed): a reader checks them on every read.
std::uint64_t StoreGeneration();

// The variable this process's store holds under `name`, found with one lookup; null when there is none,
// and while the store asks the engine. Valid until the generation changes.
CVariable* FindStoreVariable(const std::wstring& name);
