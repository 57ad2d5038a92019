// The checks of `ztsuite check`. Each looks at one element at a time, as the document walk meets it,
// and adds what it finds; none of them changes the suite or refuses it.
#include "runner/SuiteCheck.h"

#include "calls/CallWorker.h"
#include "document/SuiteVocabulary.h"
#include "platform/DynamicLibrary.h"
#include "platform/NumberText.h"
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "services/Measurement.h"
#include "platform/Utf.h"
#include "services/DOMDoc.h"
#include "values/ValueText.h"
#include "ztsuite/VariableList.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <optional>
#include <map>
#include <string_view>

namespace {

std::string Narrow(std::wstring_view text) { return Utf16ToUtf8(std::wstring(text)); }
std::string Quoted(std::wstring_view text) { return "'" + Narrow(text) + "'"; }

// One element as the checks see it.
struct CElementView {
    XmlElement element = nullptr;
    std::wstring kind; // the element's name without a namespace prefix
    CDOMDoc::AttributeMap attributes;
    int line = 0;

    // The element as the tree shows it, Function "Measure" (MeasureVoltage): made for a finding only,
    // since most elements have none.
    std::string Shown(const CDOMDoc& document) const {
        std::string shown = Narrow(document.MakeDisplayString(element));
        if (const auto colon = shown.find(':'); colon != std::string::npos && colon < shown.find(' '))
            shown.erase(0, colon + 1);
        return shown;
    }

    const std::wstring& Attr(const wchar_t* name) const {
        static const std::wstring empty;
        const auto it = attributes.find(name);
        return it == attributes.end() ? empty : it->second;
    }
    bool Has(const wchar_t* name) const { return attributes.count(name) != 0; }
};

struct CCheckContext {
    const CDOMDoc& document;
    CCheckFindings& findings;
    CCallWorker* library; // null when it did not load
    std::string dllName;
    std::vector<std::wstring> exported; // the functions the library's file exports, for "did you mean"

    void Add(const CElementView& at, const std::string& message) const {
        findings.Add(at.line, at.Shown(document) + ": " + message);
    }
};

// The candidate nearest to `name`, when it is near enough to be a likely misspelling (the vocabulary's
// rule, which the load's messages use too).
const std::wstring* Nearest(const std::wstring& name, const std::vector<std::wstring>& candidates) {
    const std::wstring nearest = NearestSuiteName(name, candidates);
    return nearest.empty() ? nullptr : &*std::find(candidates.begin(), candidates.end(), nearest);
}

// The attributes each element has a meaning for are the vocabulary's; any other is kept with its node but
// read by nothing.
void CheckAttributeNames(const CCheckContext& context, const CElementView& view) {
    const CSuiteElement* known = FindSuiteElement(view.kind);
    if (known == nullptr)
        return;
    const std::vector<std::wstring>& names = known->attributes;
    for (const auto& [name, value] : view.attributes) {
        // Attributes in another namespace (xsi:schemaLocation, an editor's own) belong to other readers.
        if (name.find(L':') != std::wstring::npos)
            continue;
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        std::string message = "attribute " + Quoted(name) + " is not one " + Narrow(view.kind) + " has";
        if (const std::wstring* nearest = Nearest(name, names))
            message += " (did you mean " + Quoted(*nearest) + "?)";
        else if (names.empty())
            message += " (it has no attributes)";
        else
            message += " (it has " + Narrow(JoinNames(names, L", ")) + ")";
        context.Add(view, message + "; it is kept, and nothing reads it");
    }
}

void CheckFunctionExported(const CCheckContext& context, const CElementView& view) {
    if (view.kind != L"Function" || !context.library)
        return;
    const std::wstring& name = view.Attr(L"name");
    // A name with an embedded null would be cut short and could find another function.
    if (name.find(L'\0') == std::wstring::npos && context.library->Find(Narrow(name)))
        return;
    std::string message = "the test library " + context.dllName + " exports no function " + Quoted(name);
    if (const std::wstring* nearest = Nearest(name, context.exported))
        message += " (did you mean " + Quoted(*nearest) + "?)";
    context.Add(view, message + "; the run aborts this call");
}

// The most arguments a call passes; a Function with more is never called and its step aborts.
constexpr long kMostCallParameters = 20;

void CheckParameterCount(const CCheckContext& context, const CElementView& view) {
    if (view.kind != L"Function")
        return;
    XmlNodeList children;
    long length = 0;
    context.document.GetChildList(view.element, children, length);
    long parameters = 0;
    for (long i = 0; i < length; ++i) {
        std::wstring kind;
        if (XmlElement child = context.document.AsElement(context.document.GetChildNode(i, children)))
            kind = context.document.GetElementName(child);
        if (const auto colon = kind.find(L':'); colon != std::wstring::npos)
            kind.erase(0, colon + 1);
        parameters += kind == L"Parameter" ? 1 : 0;
    }
    if (parameters > kMostCallParameters)
        context.Add(view, std::to_string(parameters) + " parameters, more than the " +
                              std::to_string(kMostCallParameters) +
                              " a call can pass: the run does not call it and aborts the step");
}

// Why a literal of `type` does not mean what it says, naming the value the run uses; empty when it
// does, and when the text is no number (the caller decides what that means where it stands).
std::string LiteralProblem(EDataType type, std::wstring_view text) {
    bool keyword = false;
    if (CValueText::ReadKeyword(text, keyword))
        return {};
    // The exact number, before the reading saturates it and cuts it to a width: those are what the
    // check is looking for.
    platform::CNumberReading number;
    if (!platform::ReadNumberText(text, number))
        return {};
    const std::string used = std::to_string(CValueText::ValueOf(type, text));
    const std::wstring_view rest = text.substr(number.end);
    if (rest.find_first_not_of(L" \t\n\v\f\r") != std::wstring_view::npos) {
        if (number.octalStop)
            return "value " + Quoted(text) + " starts with 0, so it is read as octal, which stops at the " +
                   Quoted(rest.substr(0, 1)) + "; the run will use " + used;
        return "value " + Quoted(text) + " has " + Quoted(rest) + " after the number, which is ignored; the run will use " + used;
    }
    // What each type holds unchanged: a BOOL 0 or 1; a negative number only as the two's complement
    // of its width; a PVOID literal is read in 32 bits and never sign-extended.
    std::uint64_t maxPositive = 0;
    std::uint64_t maxNegative = 0;
    switch (type) {
    case eBool: maxPositive = 1; break;
    case eByte: maxPositive = 0xFF; maxNegative = 0x80; break;
    case eShort: maxPositive = 0xFFFF; maxNegative = 0x8000; break;
    case eLong: maxPositive = 0xFFFFFFFFu; maxNegative = 0x80000000u; break;
    case ePVoid: maxPositive = 0xFFFFFFFFu; break;
    case eLonglong: maxPositive = ~std::uint64_t{0}; maxNegative = std::uint64_t{1} << 63; break;
    }
    const bool fits = !number.overflow && number.magnitude <= (number.negative ? maxNegative : maxPositive);
    if (fits)
        return {};
    return "value " + Quoted(text) + " does not fit in a " + Narrow(GetTypeName(type)) + "; the run will use " + used;
}

// A text that may name a variable or be a literal read as `type`.
void CheckValueText(const CCheckContext& context, const CElementView& view, const wchar_t* attribute,
                    EDataType type, bool variableFirst) {
    if (!view.Has(attribute))
        return;
    const std::wstring& text = view.Attr(attribute);
    if (variableFirst && CVariableList::VariableExists(text))
        return;
    std::uint64_t ignored = 0;
    if (CValueText::LiteralValue(type, text, ignored)) {
        if (const std::string problem = LiteralProblem(type, text); !problem.empty())
            context.Add(view, "\"" + Narrow(attribute) + "\": " + problem);
        return;
    }
    if (!CVariableList::VariableExists(text))
        context.Add(view, "\"" + Narrow(attribute) + "\": " + Quoted(text) +
                              " is neither a number nor a declared variable");
}

// A by-reference parameter: the variable must exist, be readable as the parameter's type and not be a
// Define, or the run aborts the call with the store's message, named here.
void CheckReferenceParameter(const CCheckContext& context, const CElementView& view) {
    if (!view.Has(L"value"))
        return;
    const std::wstring& name = view.Attr(L"value");
    if (!CVariableList::VariableExists(name)) {
        context.Add(view, "\"value\": " + Quoted(name) + " is not a declared variable");
        return;
    }
    const CVariable& variable = CVariableList::GetVariable(name);
    EDataType type{};
    if (!CValueText::FindType(view.Attr(L"type"), type))
        return; // an unknown type passes 0 without looking at the variable; CheckReadings names it
    if (!CValueText::CanRead(type, variable.GetType()))
        context.Add(view, "\"value\": " + Quoted(name) + " is a " + Narrow(GetTypeName(variable.GetType())) +
                              ", which cannot be passed by reference as a " + Narrow(GetTypeName(type)) +
                              "; the run aborts this call (Variable " + Quoted(name) + " not of type " +
                              Quoted(GetTypeName(type)) + ")");
    else if (variable.IsDefine())
        context.Add(view, "\"value\": " + Quoted(name) +
                              " is a Define, which cannot be passed by reference; the run aborts this call");
}

// A text that must name a variable.
void CheckVariableName(const CCheckContext& context, const CElementView& view, const wchar_t* attribute) {
    if (!view.Has(attribute))
        return;
    const std::wstring& name = view.Attr(attribute);
    if (!CVariableList::VariableExists(name))
        context.Add(view, "\"" + Narrow(attribute) + "\": " + Quoted(name) + " is not a declared variable");
}

void CheckValues(const CCheckContext& context, const CElementView& view) {
    EDataType type = eLong;
    if (view.kind == L"Local" || view.kind == L"Define") {
        // The initial value is always a literal: a text that is no number is the value 0.
        const std::wstring& text = view.Attr(L"value");
        if (!CValueText::FindType(view.Attr(L"type"), type) || text.empty())
            return;
        std::uint64_t ignored = 0;
        if (!CValueText::LiteralValue(type, text, ignored))
            context.Add(view, "value " + Quoted(text) + " is not a number (nor true, false or NULL); the run will use 0");
        else if (const std::string problem = LiteralProblem(type, text); !problem.empty())
            context.Add(view, problem);
    } else if (view.kind == L"Parameter") {
        if (view.Attr(L"passed") == L"byVal") {
            if (CValueText::FindType(view.Attr(L"type"), type))
                CheckValueText(context, view, L"value", type, false);
        } else {
            CheckReferenceParameter(context, view);
        }
    } else if (view.kind == L"Value") {
        CheckValueText(context, view, L"value", eLong, true);
    } else if (view.kind == L"Group") {
        if (!view.Attr(L"iterator").empty())
            CheckVariableName(context, view, L"iterator");
        for (const wchar_t* bound : {L"from", L"to", L"interval"})
            if (!view.Attr(bound).empty())
                CheckValueText(context, view, bound, eLong, true);
    }
}

// Readings the document format gives that an author may not mean; stored documents rely on them, so
// they stay, and are shown.
void CheckReadings(const CCheckContext& context, const CElementView& view) {
    if (view.kind == L"Function") {
        const std::wstring& type = view.Attr(L"type");
        if (type != L"PassFailTest" && type != L"Action")
            context.Add(view, "type " + Quoted(type) + " is neither 'PassFailTest' nor 'Action'; it is counted as a "
                              "test, but does not make the suite one of pass/fail tests");
        return;
    }
    if (view.kind != L"Parameter")
        return;
    const char* const passedValues =
        "; the accepted values are 'byVal' (the value is passed) and 'byRef' (the variable's address is passed)";
    const std::wstring& passed = view.Attr(L"passed");
    if (passed.empty())
        context.Add(view, std::string("no \"passed\": the variable's address is passed (by reference)") + passedValues);
    else if (passed != L"byVal" && passed != L"byRef")
        context.Add(view, "\"passed\": " + Quoted(passed) + " is read as by reference (the variable's address is "
                          "passed)" + passedValues);
    EDataType type{};
    if (!CValueText::FindType(view.Attr(L"type"), type))
        context.Add(view, "type " + Quoted(view.Attr(L"type")) + " is not a parameter type: it takes one argument "
                          "slot and passes 0; the accepted types are PVOID, BOOL, BYTE, SHORT, LONG and LONGLONG");
}

using ElementCheck = void (*)(const CCheckContext&, const CElementView&);
// Every check, in the order its findings read best when several fall on one line.
constexpr ElementCheck kElementChecks[] = {CheckAttributeNames, CheckReadings, CheckFunctionExported,
                                           CheckParameterCount, CheckValues};

void Walk(const CDOMDoc& document, XmlElement element, const CCheckContext& context) {
    CElementView view;
    view.element = element;
    view.kind = document.GetElementName(element);
    if (const auto colon = view.kind.find(L':'); colon != std::wstring::npos)
        view.kind.erase(0, colon + 1);
    view.attributes = document.GetAllAttributes(element);
    view.line = document.LineOf(element);
    for (ElementCheck check : kElementChecks)
        check(context, view);

    XmlNodeList children;
    long length = 0;
    document.GetChildList(element, children, length);
    for (long i = 0; i < length; ++i)
        if (XmlElement child = document.AsElement(document.GetChildNode(i, children)))
            Walk(document, child, context);
}

} // namespace

int CCheckFindings::Report(std::FILE* out, bool strict, const std::string& summary) const {
    std::vector<CCheckFinding> sorted = m_Findings;
    // The suite's own findings in line order, then those of other files.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CCheckFinding& a, const CCheckFinding& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    const char* kind = strict ? "error" : "warning";
    if (!m_Library.empty())
        std::fprintf(out, "Test library: %s\n", m_Library.c_str());
    for (const CCheckFinding& f : sorted) {
        const std::string& file = f.file.empty() ? m_File : f.file;
        const std::string where = f.line > 0 ? file + ":" + std::to_string(f.line) : file;
        std::fprintf(out, "%s: %s: %s\n", where.c_str(), kind, f.message.c_str());
    }
    const std::size_t n = sorted.size();
    const std::string count = std::to_string(n) + " " + kind + (n == 1 ? "" : "s");
    if (strict && n > 0) {
        std::fprintf(out, "%s: %s\n", m_File.c_str(), count.c_str());
        return 2;
    }
    std::fprintf(out, "%s: %s; %s\n", m_File.c_str(), summary.c_str(), count.c_str());
    return 0;
}

void CheckSuite(const CDOMDoc& document, const std::wstring& dllName, std::chrono::milliseconds loadBound,
                CCheckFindings& findings) {
    XmlElement root = document.GetRootElement();
    if (!root)
        return;
    // Loaded as the run loads it, in a worker process, so that a library whose loading crashes or exits
    // is a finding rather than the end of the check; the worker ends before the findings are printed.
    CCallWorker::Options options;
    options.stepTimeout = loadBound;
    CCallWorker library(options);
    CCallWorker::LoadFailure failure;
    const bool loaded =
        !dllName.empty() &&
        library.Start(platform::ResolveLibraryPath(Narrow(dllName), Narrow(CAppState::m_sTheApp->m_BasePath)),
                      failure);
    CCheckContext context{document, findings, loaded ? &library : nullptr, Quoted(dllName), {}};
    if (loaded)
        for (const std::string& name : platform::ExportedFunctions(library.LoadedPath()))
            context.exported.push_back(Utf8ToUtf16(name));
    if (loaded)
        findings.SetLibrary(library.LoadedPath());
    if (!dllName.empty() && !loaded && failure.timedOut) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", static_cast<double>(loadBound.count()) / 1000.0);
        findings.Add(document.LineOf(root), Narrow(document.MakeDisplayString(root)) +
                                                ": the test library did not finish loading within " + bound +
                                                " s (--step-timeout or Zentrak.StepTimeout sets the bound)");
    } else if (!dllName.empty() && !loaded) {
        std::string why = failure.text;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
            why.pop_back();
        findings.Add(document.LineOf(root), Narrow(document.MakeDisplayString(root)) + ": the test library " + context.dllName + " does not load (" + why +
                                                "); the run will refuse the suite, and its functions are not checked");
    }
    Walk(document, root, context);
}

void CheckLimits(const CIniArgs& settings, CCheckFindings& findings) {
    for (const auto& [section, keys] : settings.IniValues()) {
        std::string name = CIniArgs::Unblanked(section);
        CIniArgs::toLower(name);
        if (name != "limits")
            continue;
        for (const auto& [key, value] : keys) {
            std::string error;
            if (LimitsReadable(value, error))
                continue;
            const std::optional<CArgOrigin> origin = settings.Origin(section, key);
            const std::string message = "[Limits] " + CIniArgs::Unblanked(key) + ": " + error;
            if (origin && !origin->file.empty())
                findings.AddIn(origin->file, origin->line, message);
            else
                findings.Add(0, message + " (given on the command line)");
        }
    }
}
