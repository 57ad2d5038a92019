// Structure shared by expression and condition trees.
#include "values/ParseTree.h"

CParseTree::CParseTree(const std::wstring& text, CParseTree* parent) : m_Text(text), m_pParent(parent) {}

CParseTree::~CParseTree() {
    // First to last, as the children were built; a vector of owners would destroy them in reverse.
    for (CParseTree* child : m_Children)
        delete child;
}

void CParseTree::AppendChild(CParseTree* child) {
    if (child != nullptr)
        child->m_pParent = this;
    m_Children.push_back(child);
}
