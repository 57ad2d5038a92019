// A host outside the project: every public header compiles on its own install, and the installed
// library finds its installed schema and loads a suite through the parser.
#include "ztsuite/ztsuite.h"

#include "calls/DLLWrapper.h"
#include "calls/FunctionNodeInfo.h"
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "display/NodeColours.h"
#include "display/TreeWithDataCtrl.h"
#include "document/DOMDocTestSuite.h"
#include "engine/CallTree.h"
#include "host/IniArgsBuilder.h"
#include "host/ZTCommandLine.h"
#include "nodes/BoolPopupNodeInfo.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/InfoPopupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "nodes/SetNodeInfo.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main() {
    const std::wstring schema = CDOMDoc::MakeFullSchemaPath(CDOMDocTestSuite::kSchemaFileName);
    const std::filesystem::path path(std::string(schema.begin(), schema.end()));
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "the installed library looks for its schema at %s, which does not exist\n",
                     path.c_str());
        return 1;
    }
    CCallTree engine;
    CDOMDocTestSuite document(engine);
    const std::wstring suite = L"power-supply.xml";
    if (!document.CanLoadDoc(suite.c_str(), L"")) {
        std::fprintf(stderr, "power-supply.xml does not load\n");
        return 1;
    }
    std::printf("schema %s; power-supply.xml loads\n", path.c_str());
    return 0;
}
