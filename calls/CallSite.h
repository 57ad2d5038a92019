// Where the test library's functions run: in this process, or in a worker process that the engine
// supervises. The dispatcher marshals the arguments the same way for both and hands them here.
#pragma once

#include "platform/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CCallSite {
public:
    virtual ~CCallSite() = default;
    // An opaque handle of the function the library exports under exactly `name`, or null when it
    // exports none. Valid for as long as the site runs the same library.
    virtual void* Find(const std::string& name) = 0;
    // Calls `function` (a handle of Find) with the first `count` slots (count <= 20) as its arguments
    // and returns its 32-bit result. Bit i of `byReference` marks slot i as the address of a variable's
    // value slot. What the function throws passes through as the same exception type with the same
    // message; a site that loses the function's process throws CCallSiteLost.
    virtual std::uint32_t Call(void* function, const std::uint64_t* slots, std::uint32_t byReference,
                               std::size_t count) = 0;
};

// The calls run in this process, in a loaded module (null: nothing is found).
class CInProcessCallSite : public CCallSite {
public:
    explicit CInProcessCallSite(HMODULE module) : m_Module(module) {}
    void* Find(const std::string& name) override;
    std::uint32_t Call(void* function, const std::uint64_t* slots, std::uint32_t byReference,
                       std::size_t count) override;

private:
    HMODULE m_Module;
};

// A call that did not end in its process: the process died, was killed at the step timeout, or was
// ended on the operator's request. Not a std::exception, so that nothing but the dispatcher's last
// handler takes it for a failure of the function's own.
class CCallSiteLost {
public:
    explicit CCallSiteLost(std::string cause) : m_Cause(std::move(cause)) {}
    // "crashed: SIGSEGV (Segmentation fault)", "exited with status 3", "timed out after 30 s".
    const std::string& Cause() const { return m_Cause; }

private:
    std::string m_Cause;
};
