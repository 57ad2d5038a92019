// The common base of arithmetic expressions and conditions: a node text, a parent link and the owned,
// ordered children.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CParseTree {
public:
    // A node with this text and parent (not owned; null at the root) and no children.
    explicit CParseTree(const std::wstring& text, CParseTree* parent = nullptr);
    CParseTree(const CParseTree&) = delete;
    CParseTree& operator=(const CParseTree&) = delete;
    // Destroys every non-null child, first to last.
    virtual ~CParseTree();

    // Creates a child of the derived kind with this text, appends it as the last child and returns it.
    // The node owns the child.
    virtual CParseTree* AddChild(const std::wstring& text) = 0;
    // Appends an existing subtree as the last child and takes ownership of it; sets its parent to this
    // node. The subtree must not be owned by another node.
    virtual CParseTree* AttachChild(CParseTree* child) = 0;

    // The operator name of an inner node; the value text of a leaf.
    const std::wstring& GetText() const { return m_Text; }
    void SetText(const std::wstring& text) { m_Text = text; }
    CParseTree* GetParent() const { return m_pParent; }
    void SetParent(CParseTree* parent) { m_pParent = parent; }
    // The children in order; owned by this node, valid while it lives.
    const std::vector<CParseTree*>& GetChildren() const { return m_Children; }
    std::size_t GetChildCount() const { return m_Children.size(); }
    bool IsLeaf() const { return m_Children.empty(); }
    // The document line the node was read from, for what a run says about it; 0 when unknown.
    int Line() const { return m_Line; }
    void SetLine(int line) { m_Line = line; }

protected:
    // Appends `child` (owned from now on) and makes this node its parent; null is kept as a null slot.
    void AppendChild(CParseTree* child);

private:
    std::wstring m_Text;
    CParseTree* m_pParent;
    std::vector<CParseTree*> m_Children;
    int m_Line = 0;
};
