// The frame of a suite document: the TestSuite root and its order of children, the revision and
// library-load texts, the variables, the init and exit groups and the nested groups.
#include "document/DOMDocTestSuite.h"

#include "engine/CallTree.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "platform/Utf.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"
#include "ztsuite/VariableList.h"

#include <cstdint>
#include <memory>

// Takes the children in a fixed order, with comments allowed anywhere: an optional Version, an
// optional DllLoadError, Variables, InitGroup, then Groups closed by at most one ExitGroup.
// Returns the number of nodes counted for the display tree, the root included. Variables, init and
// exit content add 0, so a suite with two empty groups gives 1 + 1 + 1 = 3.
std::size_t CDOMDocTestSuite::ParseTestSuite(XmlElement element) {
    CurrentNode current(*this, element);
    // Raised before AddToTree, which places the root at this level; groups parsed further down
    // then stand one level deeper. The matching decrement at the end restores the caller's level.
    ++m_NestingLevel;
    if (!ConfirmElementName(element, L"TestSuite"))
        Raise(element,
              L"Unexpected root element '" + GetElementName(element) + L"'.  Expecting 'TestSuite'.");

    // An attribute that is present but empty is refused just like a missing one, and the same
    // holds for the name below.
    m_dllName = GetAttribute(element, L"dll");
    if (m_dllName.empty())
        Raise(element, L"TestSuite missing required DLL attribute.");
    m_callTree.SetDLLName(m_dllName);
    m_suiteName = GetAttribute(element, L"name");
    if (m_suiteName.empty())
        Raise(element, L"TestSuite missing required name attribute.");
    m_callTree.SetLogFileName(m_suiteName.c_str());

    // The unique_ptr holds the node until the tree has taken it, so an exception while the display
    // text is being made still frees it. The type text "Root" matters: it is what makes a plain
    // CNodeInfo a valid node type for the engine.
    auto owned = std::make_unique<CNodeInfo>(GetAllAttributes(element), nullptr, L"Root");
    CNodeInfo* const root = owned.get();
    const std::wstring text = MakeDisplayString(element);
    m_callTree.AddToTree(m_NestingLevel, text.c_str(), reinterpret_cast<std::uintptr_t>(root));
    owned.release(); // the tree's now

    // Starts at 1 for the root itself, so the total stored at the end includes the node it is
    // stored on.
    std::size_t count = 1;
    XmlNodeList list;
    // Stays 0 for an element without children, and the loop below then makes no pass.
    long length = 0;
    if (HasChildren(element))
        GetChildList(element, list, length);
    // Gives the index of the first child at or after from that is not a comment, or length when
    // only comments are left, which is what ends the loop.
    const auto nextNonComment = [&](long from) {
        while (from < length && IsNodeComment(GetChildNode(from, list)))
            ++from;
        return from;
    };
    // Counts the main children handled so far: 0 expects Variables, 1 expects InitGroup, and every
    // higher value expects Group or ExitGroup. Version and DllLoadError do not advance it, because
    // they are consumed within the pass for step 0.
    int step = 0;
    bool groupSeen = false;
    bool exitGroupSeen = false;
    for (long i = nextNonComment(0); i < length; i = nextNonComment(i + 1)) {
        XmlNode node = GetChildNode(i, list);
        XmlElement child = AsElement(node);
        // Tested before the element's name is looked at, so a second ExitGroup is refused here as
        // well as a late Group.
        if (exitGroupSeen)
            RaiseUnexpected(node, child, L"'.  Non-comment item after 'ExitGroup'.");
        std::size_t added = 0;
        if (step == 0) {
            // One pass can consume up to three children. With Version, DllLoadError and Variables
            // at indexes 0, 1 and 2, i moves from 0 to 2 here and the loop goes on at 3 with step
            // 1. Version has to come first: placed after DllLoadError it would meet the check for
            // Variables and be refused.
            if (ConfirmElementName(child, L"Version")) {
                ParseVersion(child);
                i = nextNonComment(i + 1);
                node = GetChildNode(i, list);
                child = AsElement(node);
            }
            if (ConfirmElementName(child, L"DllLoadError")) {
                ParseDllLoadError(child);
                i = nextNonComment(i + 1);
                node = GetChildNode(i, list);
                child = AsElement(node);
            }
            // If the children run out after Version or DllLoadError there may be no node to blame,
            // so the error is then reported on the TestSuite element.
            if (!ConfirmElementName(child, L"Variables"))
                RaiseUnexpected(node != nullptr ? node : element, child, L"'.  Expecting 'Variables'.");
            added = ParseVariables(child);
        } else if (step == 1) {
            if (!ConfirmElementName(child, L"InitGroup"))
                RaiseUnexpected(node, child, L"'.  Expecting 'InitGroup'.");
            added = ParseInitGroup(child);
        } else if (ConfirmElementName(child, L"ExitGroup")) {
            // ExitGroup is recognised from step 2 on, so this flag is what enforces at least one
            // Group between InitGroup and ExitGroup.
            if (!groupSeen)
                RaiseUnexpected(node, child, L"'.  There must be at least one 'Group' before 'ExitGroup'.");
            added = ParseExitGroup(child);
            exitGroupSeen = true;
        } else if (ConfirmElementName(child, L"Group")) {
            added = ParseGroup(child);
            groupSeen = true;
        } else {
            RaiseUnexpected(node, child,
                            groupSeen ? L"'.  Expecting 'Group' or 'ExitGroup'." : L"'.  Expecting 'Group'.");
        }
        count += added;
        ++step;
    }

    root->SetTotalDescendents(count);
    --m_NestingLevel;
    return count;
}

// Both attributes are optional and may come in either order, but one with another name is an
// error. The values are converted because the engine keeps the revision texts as UTF-8.
void CDOMDocTestSuite::ParseVersion(XmlElement element) {
    CurrentNode current(*this, element);
    for (const auto& [name, value] : GetAllAttributes(element)) {
        if (name == L"RevisionNumber")
            m_callTree.SetRevisionNumber(Utf16ToUtf8(value));
        else if (name == L"RevisionDate")
            m_callTree.SetRevisionDate(Utf16ToUtf8(value));
        else
            Raise(element, L"Unexpected Revision Type: '" + name +
                               L"'.  Expected values 'RevisionNumber', 'RevisionDate'.");
    }
}

void CDOMDocTestSuite::ParseDllLoadError(XmlElement element) {
    CurrentNode current(*this, element);
    for (const auto& [name, value] : GetAllAttributes(element)) {
        if (name == L"ErrorText")
            m_callTree.SetDLLLoadErrorText(value);
        else
            Raise(element, L"Unexpected DllLoadError Type: '" + name + L"'.  Expected values 'ErrorText'.");
    }
}

std::size_t CDOMDocTestSuite::ParseVariables(XmlElement element) {
    CurrentNode current(*this, element);
    // Define and Local may be mixed freely and are declared in document order. The run type is
    // settled only after the last of them, since a DEBUG_MODE variable sets it through
    // ProcessConfig while the children are being read.
    ForEachChild(element, [&](XmlNode node, XmlElement child) {
        if (ConfirmElementName(child, L"Define"))
            ParseDefine(child);
        else if (ConfirmElementName(child, L"Local"))
            ParseLocal(child);
        else
            RaiseUnexpected(node, child, L"'.  Expecting 'Local' or 'Define'.");
    });
    // A run type the host chose for this file outranks the document's own DEBUG_MODE variable.
    m_callTree.UpdateDebugMode();
    // Variables are not nodes of the display tree, so they add nothing to the root's total.
    return 0;
}

std::size_t CDOMDocTestSuite::ParseLocal(XmlElement element) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    CDOMDoc::AttributeMap attributes = GetAllAttributes(element);
    // The declaration must come first: GetVariable then looks up the variable by the name just
    // declared, and ProcessConfig may write a configuration name, type or value into it. Without a
    // "ZTconfig" attribute ProcessConfig changes nothing.
    CVariableList::AddLocal(attributes);
    m_callTree.ProcessConfig(attributes, CVariableList::GetVariable(attributes[L"name"]));
    --m_NestingLevel;
    return 0;
}

std::size_t CDOMDocTestSuite::ParseDefine(XmlElement element) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    CDOMDoc::AttributeMap attributes = GetAllAttributes(element);
    // Same order as in ParseLocal: declare, look up by name, then apply the configuration
    // attribute to the declared variable.
    CVariableList::AddDefine(attributes);
    m_callTree.ProcessConfig(attributes, CVariableList::GetVariable(attributes[L"name"]));
    --m_NestingLevel;
    return 0;
}

namespace {
// Starts with a quote because it closes the quoted element name that precedes it in the message.
// Both groups share it, so it must change with the elements that either of them accepts.
const wchar_t* const kInitExitSuffix = L"'.  Expecting 'Set', 'InfoPopup', 'BooleanPopup' or 'Function'.";
} // namespace

// Nested groups are not accepted here. The counts returned by the child parsers are dropped and 0
// is returned, because init nodes belong to the engine's own list and not to the display tree.
std::size_t CDOMDocTestSuite::ParseInitGroup(XmlElement element) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    ForEachChild(element, [&](XmlNode node, XmlElement child) {
        if (ConfirmElementName(child, L"Function"))
            ParseFunction(child, eInit);
        else if (ConfirmElementName(child, L"Set"))
            ParseSet(child, eInit);
        else if (ConfirmElementName(child, L"InfoPopup"))
            ParseInfoPopup(child, eInit);
        else if (ConfirmElementName(child, L"BooleanPopup"))
            ParseBoolPopup(child, eInit);
        else
            RaiseUnexpected(node, child, kInitExitSuffix);
    });
    --m_NestingLevel;
    return 0;
}

// Accepts the same four elements as ParseInitGroup, but passes eExit so that the steps are kept
// for the end of the run. Its result is 0 for the same reason.
std::size_t CDOMDocTestSuite::ParseExitGroup(XmlElement element) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    ForEachChild(element, [&](XmlNode node, XmlElement child) {
        if (ConfirmElementName(child, L"Function"))
            ParseFunction(child, eExit);
        else if (ConfirmElementName(child, L"Set"))
            ParseSet(child, eExit);
        else if (ConfirmElementName(child, L"InfoPopup"))
            ParseInfoPopup(child, eExit);
        else if (ConfirmElementName(child, L"BooleanPopup"))
            ParseBoolPopup(child, eExit);
        else
            RaiseUnexpected(node, child, kInitExitSuffix);
    });
    --m_NestingLevel;
    return 0;
}

// Calls itself for nested groups and returns the size of the whole subtree, this group included:
// an empty group gives 1, and a group holding just one empty group gives 2.
std::size_t CDOMDocTestSuite::ParseGroup(XmlElement element) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    auto owned = std::make_unique<CGroupNodeInfo>(CNodeInfo::CInterned(), NodeAttributes(element));
    CGroupNodeInfo* const group = owned.get();
    const std::wstring text = DisplayString(element, *group);
    m_callTree.AddToTree(m_NestingLevel, text.c_str(), reinterpret_cast<std::uintptr_t>(group));
    // Remembered by node address, so that later messages can name the line of the document the
    // group came from.
    m_callTree.SetNodeLine(group, LineOf(element));
    owned.release(); // the tree's now

    std::size_t count = 1;
    ForEachChild(element, [&](XmlNode node, XmlElement child) {
        if (ConfirmElementName(child, L"NextIteration")) {
            // NextIteration, Condition and LoopTerminate configure the group itself. They are not
            // steps, so they leave count alone, and they may stand anywhere among the children.
            group->SetNextIteration(ParseNextIterator(child));
        } else if (ConfirmElementName(child, L"Condition")) {
            // A malformed condition arrives as null and leaves the group without one.
            group->AddCondition(ParseCondition(child));
        } else if (ConfirmElementName(child, L"LoopTerminate")) {
            // Read by the same parser as Condition, so both elements take the same form of
            // expression.
            group->SetLoopTerminate(ParseCondition(child));
        } else if (ConfirmElementName(child, L"Group")) {
            count += ParseGroup(child);
        } else if (ConfirmElementName(child, L"Function")) {
            count += ParseFunction(child, eMainSequence);
        } else if (ConfirmElementName(child, L"Set")) {
            count += ParseSet(child, eMainSequence);
        } else if (ConfirmElementName(child, L"InfoPopup")) {
            count += ParseInfoPopup(child, eMainSequence);
        } else if (ConfirmElementName(child, L"BooleanPopup")) {
            count += ParseBoolPopup(child, eMainSequence);
        } else {
            RaiseUnexpected(node, child,
                            L"'.  Expecting 'NextIteration', 'Condition', 'LoopTerminate', 'Group', 'Set', "
                            L"'InfoPopup', 'BooleanPopup' or 'Function'.");
        }
    });

    // Set only after every child has been read, as the nested groups' totals are part of it.
    group->SetTotalDescendents(count);
    --m_NestingLevel;
    return count;
}
