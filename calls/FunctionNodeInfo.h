// The node of one call of an exported function of the test library: its parameter records, the status
// of its last call, and the dispatcher that marshals the parameters and makes the call.
#pragma once

#include "calls/StackBuffer.h"
#include "nodes/CallableNode.h"
#include "platform/Types.h"
#include "ztsuite/TestStatus.h"
#include "ztsuite/VariableList.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CArgumentShapes;
struct CStepArguments;

class CCallSite;

// What a parameter's last reading of the store found: a literal's argument, or the variable its name
// found. Every step reads each of its parameters, and a name lookup costs more than the rest of the read.
struct CKeptArgument {
    std::uint64_t generation = 0; // the store's generation it was found in; 0: nothing kept
    EDataType type = ePVoid;
    bool byReference = false;
    std::wstring text;
    CVariable* variable = nullptr; // null: `literal` is the argument
    std::uint64_t literal = 0;
};

class CFunctionNodeInfo : public CCallableNode {
public:
    // Largest argument slot count a node can need: 25 parameters of two slots each.
    static constexpr std::size_t MAX_ARGUMENT_SLOTS = 50;

    // Takes ownership of condition (may be null) and copies the parameter records (plain "Parameter"
    // nodes, in document order). The pass/fail-test flag is set when "type" is exactly "PassFailTest";
    // the result status starts at 1.
    CFunctionNodeInfo(AttributeMap attributes, CBoolTree* const condition, std::vector<CNodeInfo> parameters);
    CFunctionNodeInfo(CInterned, AttributeList attributes, CBoolTree* const condition,
                      std::vector<CNodeInfo> parameters);
    ~CFunctionNodeInfo() override;

    // Sets the node's executing flag and the application state's function-executing flag together.
    void SetExecuting(bool executing) override;
    // The cached line " <type> Function:  <name> (<label>)<condition>\n", rebuilt when empty or on
    // refresh. *out points into the node and stays valid until the next call or the node's destruction.
    void GetDiagnosticString(wchar_t** out, bool refresh) override;
    // A function node is run by the engine through Invoke, never through this.
    void Execute() override {}
    bool IsFunctionCall() const override { return true; }

    const std::vector<CNodeInfo>& GetParameters() const { return m_Parameters; }
    // 8-byte argument slots the parameters need: 2 for "LONGLONG" passed "byVal" and for "PVOID",
    // 1 for anything else. Never less than the number of parameters; 0 without parameters.
    std::size_t GetArgumentSlotCount() const;

    TEST_STATUS GetResultStatus() const { return m_ResultStatus; }
    void SetResultStatus(TEST_STATUS status) { m_ResultStatus = status; }

    // Looks `name` up in `module` (a null module exports nothing), marshals the parameters from the
    // variable store and calls the function; returns its status, which is also stored as the result
    // status (except when the function is missing outside a validation run: 0x40000000 is returned and
    // the node keeps its result). Everything that escapes the marshalling or the call becomes an abort
    // (0x40000000, or 0x60000000 when the call had not returned) with its explanation in the logs or the
    // output pane; only std::bad_alloc passes through.
    TEST_STATUS Invoke(HMODULE module, const CString& name);
    // The same, with the function found and called through `site` (this process or a worker). A call
    // whose process is lost (CCallSiteLost) is an abort (0x60000000) whose explanation names the
    // function and the cause, in the error format.
    TEST_STATUS Invoke(CCallSite& site, const CString& name);

    // Invoke's worker, instantiated for N = 1 to 50: lays parameter i into slot i, then calls `function`
    // (null: never called) with exactly as many arguments as there are parameters, unless a validation
    // run skips it or there are more than 20. Exceptions of the CZTException family from the call become
    // the status 0x40000000; other failures pass through to the caller. A parameter beyond the buffer
    // throws CTestSuiteException "ERROR:  bad index into StackBuffer.".
    template <std::size_t N>
    TEST_STATUS DoCall(void* function, StackBuffer<N> buffer);

private:
    // The exported function of `name` in `module`: looked up once per module instance and name, since
    // the lookup costs more than the rest of a short call; the cache is dropped whenever any library is
    // loaded or freed, so an address never outlives its library. Null when there is none.
    void* ResolveFunction(HMODULE module, const CString& name);
    // Invoke with the function already looked up (null: not exported) on the site that calls it.
    TEST_STATUS InvokeFound(CCallSite& site, void* function, const CString& name);
    // InvokeFound's call: through DoCall with the node's slot count, every failure but an allocation's
    // turned into an abort with its explanation.
    TEST_STATUS CallCatching(void* function, const CString& name);
    // DoCall's marshalling: each parameter's value or slot address laid into slots[i] (of `capacity`),
    // with its verbose line (queued at once when `lineByLine`). Throws what a getter throws, the lines
    // before it queued.
    struct CMarshalled {
        bool hasReference = false;
        std::uint32_t byReference = 0; // a bit per slot passed by reference
    };
    CMarshalled MarshalParameters(std::uint64_t* slots, std::size_t capacity, bool lineByLine, std::wstring& lines);
    // Adds a verbose line of this step (null: none) to the step's `lines` (the calling thread's: a call
    // never nests, and a node run once keeps no room for them), which go to the pane as one text: the
    // lines of a step are one format, so one text shows exactly what a text per line showed.
    void AddVerboseLine(std::wstring& lines, const wchar_t* line, bool queueNow);
    // Queues the step's lines collected so far.
    void QueueVerboseLines(std::wstring& lines);
    // The step's record of its arguments: as passed (slots as marshalled, `count` of them), and the
    // by-reference variables' values once the call returned.
    void RecordArguments(CStepArguments& arguments, const std::uint64_t* slots, std::size_t count);
    void RecordArgumentsAfter(CStepArguments& arguments, const std::uint64_t* slots, std::size_t count) const;

    std::vector<CNodeInfo> m_Parameters;
    std::vector<CKeptArgument> m_Kept; // a reading per parameter, made on its first call
    // What the record keeps of each parameter that passes something, and the slot each takes: made at
    // the first call, since a node's parameters never change.
    std::shared_ptr<const CArgumentShapes> m_ArgumentShapes;
    std::vector<std::uint8_t> m_ArgumentSlots;
    TEST_STATUS m_ResultStatus = 1;
    struct SResolved {
        HMODULE module = nullptr;
        std::uint64_t generation = 0;
        CString name;
        void* function = nullptr;
        bool valid = false;
    } m_Resolved;
    // The last lines this node queued and their UTF-8, which are mostly the same from one step to the
    // next.
    std::wstring m_VerboseQueued;
    std::string m_VerboseUtf8;
    std::wstring m_RunningText; // the status line while the node runs
};
