// Special configuration variables: the check when the parser declares them, and their refresh at run
// start.
#include "EngineTestSupport.h"

using namespace engine_test;

namespace {

// Declares a Local variable as the parser does and hands it to the engine's check.
CVariable& Declare(CCallTree& engine, Attributes attributes) {
    // The variable has to be in the list before it can be looked up and checked. The attributes
    // are taken by value because operator[] needs a map it may modify. What comes back refers to
    // the listed variable and is not a copy, so the tests see in it whatever ProcessConfig()
    // changed.
    CVariableList::AddLocal(attributes);
    CVariable& variable = CVariableList::GetVariable(attributes[L"name"]);
    engine.ProcessConfig(attributes, variable);
    return variable;
}

} // namespace

// The attribute name is matched with its case: "ztconfig" is not "ZTconfig". Although LOG_TYPE
// would be a valid type, the variable is not marked and keeps its type and value.
TEST_F(EngineTest, OrdinaryVariableIsLeftAlone) {
    CVariable& v = Declare(
        *m_Engine, {{L"name", L"v"}, {L"type", L"LONG"}, {L"value", L"3"}, {L"ztconfig", L"LOG_TYPE"}});
    EXPECT_EQ(v.GetConfigName(), L"");
    EXPECT_EQ(v.GetType(), eLong);
    EXPECT_EQ(v.GetRawValue(), 3u);
}

TEST_F(EngineTest, UnknownConfigurationTypeEndsTheParse) {
    // Near misses on purpose: an empty type, a valid one in lower case and a valid one with a
    // trailing space. The match is exact, without trimming or case folding.
    for (const wchar_t* type : {L"", L"debug_mode", L"LOG_TYPE "}) {
        SCOPED_TRACE(Utf16ToUtf8(type));
        CVariableList::Clear();
        Attributes attributes{{L"name", L"v"}, {L"type", L"LONG"}, {L"ZTconfig", type}};
        CVariableList::AddLocal(attributes);
        try {
            m_Engine->ProcessConfig(attributes, CVariableList::GetVariable(L"v"));
            // Reached when nothing was thrown. The checks in the handler would then be skipped,
            // and without this line the case would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const CTestSuiteException& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Invalid test suite special configuration variable type: " + Utf16ToUtf8(type));
        }
        // A rejected type must leave the variable unmarked.
        EXPECT_EQ(CVariableList::GetVariable(L"v").GetConfigName(), L"");
    }
}

TEST_F(EngineTest, DebugModeVariableSetsTheRunType) {
    struct {
        const char* what;
        Attributes attributes;
        ERunType expected;
    } cases[] = {
        {"true", {{L"name", L"d"}, {L"type", L"BOOL"}, {L"value", L"true"}}, eDebugRun},
        {"false", {{L"name", L"d"}, {L"type", L"BOOL"}, {L"value", L"false"}}, eNormalRun},
        {"no value", {{L"name", L"d"}, {L"type", L"BOOL"}}, eNormalRun},
        // Only the low 32 bits count.
        {"high bits only", {{L"name", L"d"}, {L"type", L"LONGLONG"}, {L"value", L"0x100000000"}}, eNormalRun},
    };
    // Not const, because the configuration attribute, the same for each case, is added to the
    // case's own attributes below.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        CVariableList::Clear();
        // Starts from the opposite run type, so that a match at the end proves that the
        // declaration set it. 0x100000000 is 2 to the power of 32: its low 32 bits are 0, which
        // gives a normal run.
        m_Engine->SetRunType(c.expected == eDebugRun ? eNormalRun : eDebugRun);
        c.attributes[L"ZTconfig"] = L"DEBUG_MODE";
        CVariable& d = Declare(*m_Engine, c.attributes);
        EXPECT_EQ(d.GetConfigName(), L"DEBUG_MODE");
        EXPECT_EQ(m_Engine->GetRunType(), c.expected);
    }
}

// Three types with different effects: LOG_TYPE only marks the variable, PROMPT_FOR_PARAMS raises
// an application flag, and RT_DISPLAY_TEXT replaces both the type and the value.
TEST_F(EngineTest, MarkingOnlyAndPromptAndDisplayTextTypes) {
    CVariable& log = Declare(
        *m_Engine, {{L"name", L"log"}, {L"type", L"LONG"}, {L"value", L"9"}, {L"ZTconfig", L"LOG_TYPE"}});
    EXPECT_EQ(log.GetConfigName(), L"LOG_TYPE");
    EXPECT_EQ(log.GetType(), eLong);
    EXPECT_EQ(log.GetRawValue(), 9u);

    CAppState::m_sTheApp->m_PromptForParams = 0;
    // The variable has no value, yet the flag goes from 0 to 1: declaring it is enough.
    Declare(*m_Engine, {{L"name", L"prompt"}, {L"type", L"BOOL"}, {L"ZTconfig", L"PROMPT_FOR_PARAMS"}});
    EXPECT_EQ(CAppState::m_sTheApp->m_PromptForParams, 1);

    CVariable& text =
        Declare(*m_Engine, {{L"name", L"text"}, {L"type", L"LONG"}, {L"ZTconfig", L"RT_DISPLAY_TEXT"}});
    EXPECT_EQ(text.GetType(), ePVoid);
    // The declared LONG has become a pointer, and its value is the address of the output buffer
    // held as a number.
    EXPECT_EQ(text.GetRawValue(), reinterpret_cast<std::uintptr_t>(m_Output->GetOutputBuffer()));
    // The search goes by configuration type, not by the variable's own name, and returns the
    // listed variable itself.
    EXPECT_EQ(m_Engine->FindConfig(L"RT_DISPLAY_TEXT"), &text);
}

TEST_F(EngineTest, DisplayTextVariableCarriesTheOutputBufferIntoATestFunction) {
    Declare(*m_Engine, {{L"name", L"text"}, {L"type", L"LONG"}, {L"ZTconfig", L"RT_DISPLAY_TEXT"}});
    AddRoot();
    // The parameter's value is the name of the variable, which is resolved at the call. PassArg
    // then records the number it received, so the expected text is the buffer's address in
    // decimal.
    AddFunction(1, L"PassArg", {},
                {CNodeInfo({{L"type", L"PVOID"}, {L"passed", L"byVal"}, {L"value", L"text"}}, nullptr,
                           L"Parameter")});
    CheckAll();
    Run();
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{
                  "PassArg(" + std::to_string(reinterpret_cast<std::uintptr_t>(m_Output->GetOutputBuffer())) +
                  ")"}));
}

// Both variables start as LONG with the values 5 and 6. A run type or prompt mode of 0 or 1 turns
// them into BOOL with that value; anything else, here 7 and 2, leaves type and value as declared.
TEST_F(EngineTest, RunStartRefreshesDebugModeAndPromptVariables) {
    struct {
        const char* what;
        ERunType runType;
        std::int32_t promptMode;
        EDataType debugType;
        std::uint64_t debugValue;
        EDataType promptType;
        std::uint64_t promptValue;
    } cases[] = {
        {"normal run, mode 0", eNormalRun, 0, eBool, 0, eBool, 0},
        {"debug run, mode 1", eDebugRun, 1, eBool, 1, eBool, 1},
        {"other run type, mode 2", static_cast<ERunType>(7), 2, eLong, 5, eLong, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case declares the same three names again, so the previous ones have to go first.
        m_Engine->ClearTree();
        Declare(*m_Engine,
                {{L"name", L"a_debug"}, {L"type", L"LONG"}, {L"value", L"5"}, {L"ZTconfig", L"DEBUG_MODE"}});
        // A second variable of the same type is accepted; only the first by name is refreshed.
        Declare(*m_Engine,
                {{L"name", L"b_debug"}, {L"type", L"LONG"}, {L"value", L"5"}, {L"ZTconfig", L"DEBUG_MODE"}});
        Declare(*m_Engine, {{L"name", L"prompt"},
                            {L"type", L"LONG"},
                            {L"value", L"6"},
                            {L"ZTconfig", L"PROMPT_FOR_PARAMS"}});
        // Declaring the prompt variable has already raised this flag. Lowering it here means that
        // the 1 expected after the run was set by the run's start.
        CAppState::m_sTheApp->m_PromptForParams = 0;
        CAppState::m_sTheApp->m_PromptForParamsMode = c.promptMode;
        AddRoot();
        CheckAll();
        Run(c.runType);

        const CVariable& debug = CVariableList::GetVariable(L"a_debug");
        EXPECT_EQ(debug.GetType(), c.debugType);
        EXPECT_EQ(debug.GetRawValue(), c.debugValue);
        EXPECT_EQ(CVariableList::GetVariable(L"b_debug").GetType(), eLong);
        EXPECT_EQ(CVariableList::GetVariable(L"b_debug").GetRawValue(), 5u);
        const CVariable& prompt = CVariableList::GetVariable(L"prompt");
        EXPECT_EQ(prompt.GetType(), c.promptType);
        EXPECT_EQ(prompt.GetRawValue(), c.promptValue);
        // The flag says that a prompt variable exists, so it is 1 even for mode 0; the mode itself
        // goes into the variable.
        EXPECT_EQ(CAppState::m_sTheApp->m_PromptForParams, 1);
    }
}

TEST_F(EngineTest, RunStartClearsThePromptFlagWithoutAPromptVariable) {
    // Raised by hand, with no variable behind it, as if left over from an earlier suite.
    CAppState::m_sTheApp->m_PromptForParams = 1;
    AddRoot();
    CheckAll();
    Run();
    EXPECT_EQ(CAppState::m_sTheApp->m_PromptForParams, 0);
}
