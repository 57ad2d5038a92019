// Arithmetic expressions and conditions built from the input, of any shape the tree classes accept
// (operands missing, too many, of the wrong kind, unknown operators, variables of every type), then
// evaluated in a normal and a validation run. An arithmetic value is checked against a reading of the
// operators' meaning done here; every other outcome must be a value or the library's exception.
#include "FuzzSupport.h"

#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "services/AppState.h"
#include "services/OutputBuffer.h"
#include "services/UIUpdate.h"
#include "platform/Utf.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"
#include "ztsuite/VariableList.h"
#include "ztsuite/Exceptions.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kMaxDepth = 6;
constexpr int kMaxNodes = 64;

const wchar_t* const kLeaves[] = {L"a",   L"b",    L"q",   L"f",   L"p",          L"k",   L"0",
                                  L"1",   L"0x10", L"-1",  L"017", L"4294967295", L"true", L"NULL",
                                  L"add", L"",     L" 7x", L"zz"};
const wchar_t* const kArithOps[] = {L"add", L"sub", L"mul", L"div", L"mod", L"Add", L"pow", L""};
const wchar_t* const kBoolOps[] = {L"gt", L"gte", L"lt",  L"lte", L"eq",   L"ne",
                                   L"Not", L"And", L"Or", L"and", L"Xor", L""};

template <std::size_t N> const wchar_t* Pick(fuzz::CInput& in, const wchar_t* const (&table)[N]) {
    const std::uint8_t b = in.Byte();
    // Now and then a text of the input's own instead of a known one.
    if (b == 0xFF)
        return nullptr;
    return table[b % N];
}

std::wstring Text(fuzz::CInput& in, const wchar_t* picked) {
    return picked != nullptr ? std::wstring(picked) : Utf8ToUtf16(in.Text(12));
}

struct CBuilder {
    fuzz::CInput& in;
    int nodes = 0;

    // Fills `node` with 0 to 4 children: arithmetic ones, and now and then a condition in their place.
    void Arith(CArithTree* node, int depth) {
        const int children = depth >= kMaxDepth || ++nodes > kMaxNodes ? 0 : in.Byte() % 5;
        for (int i = 0; i < children; ++i) {
            const std::uint8_t kind = in.Byte();
            if (kind % 16 == 15) {
                node->AttachChild(new CBoolTree(L"eq"));
            } else if (kind % 2 == 0) {
                node->AddChild(Text(in, Pick(in, kLeaves)));
            } else {
                Arith(node->AddChild(Text(in, Pick(in, kArithOps))), depth + 1);
            }
        }
    }

    void Bool(CBoolTree* node, int depth) {
        const int children = depth >= kMaxDepth || ++nodes > kMaxNodes ? 0 : in.Byte() % 4;
        for (int i = 0; i < children; ++i) {
            if (in.Byte() % 8 == 7)
                node->AttachChild(new CArithTree(L"add"));
            else
                Bool(node->AddChild(Text(in, Pick(in, kBoolOps))), depth + 1);
        }
        // A comparison leaf takes operands; give any node 0 to 3 so that the wrong counts are tried too.
        const int operands = in.Byte() % 4;
        for (int i = 0; i < operands; ++i) {
            auto* operand = new CArithTree(Text(in, Pick(in, kArithOps)));
            node->AddOperand(operand);
            Arith(operand, depth + 1);
        }
    }
};

// The value of an expression as its operators mean it: operands left to right on 32 bits with
// wrap-around, children that are not expressions skipped; nullopt where the library must refuse.
std::optional<std::uint32_t> Expected(const CArithTree& node) {
    if (node.IsLeaf()) {
        try {
            return CVariableList::ExtractValue(node.GetText());
        } catch (const CZTException&) {
            return std::nullopt;
        }
    }
    if (node.GetChildCount() < 2)
        return std::nullopt;
    static const std::map<std::wstring, int> ops = {{L"add", 0}, {L"sub", 1}, {L"mul", 2}, {L"div", 3}, {L"mod", 4}};
    std::optional<std::uint32_t> result;
    for (const CParseTree* child : node.GetChildren()) {
        const auto* arith = dynamic_cast<const CArithTree*>(child);
        if (arith == nullptr)
            continue;
        if (!result) {
            result = Expected(*arith);
            if (!result)
                return std::nullopt;
            continue;
        }
        const auto op = ops.find(node.GetText());
        const std::optional<std::uint32_t> right = op == ops.end() ? std::nullopt : Expected(*arith);
        if (!right || (op->second >= 3 && *right == 0))
            return std::nullopt;
        const std::uint32_t l = *result, r = *right;
        result = op->second == 0 ? l + r : op->second == 1 ? l - r : op->second == 2 ? l * r : op->second == 3 ? l / r : l % r;
    }
    return result.value_or(0);
}

void Declare(fuzz::CInput& in) {
    CVariableList::Clear();
    const std::pair<const wchar_t*, const wchar_t*> locals[] = {
        {L"a", L"LONG"}, {L"b", L"BYTE"}, {L"q", L"LONGLONG"}, {L"f", L"BOOL"}, {L"p", L"PVOID"}, {L"k", L"LONG"}};
    for (const auto& [name, type] : locals) {
        std::map<std::wstring, std::wstring> attributes = {
            {L"name", name}, {L"type", type}, {L"value", std::to_wstring(in.Word())}};
        if (std::wstring(name) == L"k")
            CVariableList::AddDefine(attributes);
        else
            CVariableList::AddLocal(attributes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::CInput in(data, size);
    CAppState* app = CAppState::m_sTheApp;
    const std::uint8_t saved = app->m_Validation;
    Declare(in);
    CBuilder build{in};

    if (in.Byte() % 2 == 0) {
        CArithTree root(Text(in, Pick(in, kArithOps)));
        build.Arith(&root, 0);
        for (std::uint8_t validation : {0, 1}) {
            // A validation run reports a variable of the wrong type instead of refusing it.
            app->m_Validation = validation;
            const std::optional<std::uint32_t> expected = Expected(root);
            std::optional<std::uint32_t> value;
            try {
                value = root.Evaluate();
            } catch (const CZTException&) {
            }
            FUZZ_CHECK(value == expected);
        }
    } else {
        CBoolTree root(Text(in, Pick(in, kBoolOps)));
        build.Bool(&root, 0);
        std::optional<bool> first;
        for (int pass = 0; pass < 2; ++pass) {
            app->m_Validation = 0;
            std::optional<bool> value;
            try {
                value = root.Evaluate();
            } catch (const CZTException&) {
            }
            if (pass == 1)
                FUZZ_CHECK(value == first); // nothing in a condition changes what it reads
            first = value;
        }
        // A validation run holds every condition without reading it.
        app->m_Validation = 1;
        FUZZ_CHECK(root.Evaluate());
    }
    app->m_Validation = saved;
    // The traces and type reports of a validation run queue up for a pane nobody shows here.
    CUIUpdate::GetBuffer()->Clear();
    CMainWinState::GetOutput().GetOutputBuffer()->Clear();
    CVariableList::Clear();
    return 0;
}
