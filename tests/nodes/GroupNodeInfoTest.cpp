// The group node's iteration, driven as the engine drives it: the end test before every pass, the
// step after it.
#include "nodes/GroupNodeInfo.h"

#include "NodesTestSupport.h"
#include "values/BoolTree.h"
#include "ztsuite/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Attributes = CNodeInfo::AttributeMap;

struct Pass {
    std::uint32_t counter;
    std::uint64_t variable; // the iterator variable's whole slot during the pass
    friend bool operator==(const Pass&, const Pass&) = default;
};

std::ostream& operator<<(std::ostream& out, const Pass& pass) {
    return out << "{" << pass.counter << ", 0x" << std::hex << pass.variable << std::dec << "}";
}

class GroupNodeInfoTest : public NodesTest {
protected:
    // Runs the loop with a bound on the passes, so that a faulty end test cannot hang the test.
    // duringPass runs as the group's children would, after the pass was recorded.
    static std::vector<Pass> Drive(CGroupNodeInfo& group, std::size_t limit = 20,
                                   const std::function<void(std::size_t)>& duringPass = {}) {
        std::vector<Pass> passes;
        group.InitIterator();
        while (!group.IsLoopDone()) {
            const CVariable* variable = group.GetIteratorVariable();
            passes.push_back({group.GetCurrent(), variable ? variable->GetRawValue() : 0});
            if (duringPass)
                duringPass(passes.size() - 1);
            if (passes.size() >= limit)
                break;
            group.StepIterator();
        }
        return passes;
    }
    static std::vector<std::uint32_t> Counters(const std::vector<Pass>& passes) {
        std::vector<std::uint32_t> counters;
        for (const Pass& pass : passes)
            counters.push_back(pass.counter);
        return counters;
    }
};

TEST_F(GroupNodeInfoTest, CounterValuesRunAsTheRangeSays) {
    Declare(L"lo", L"LONG", L"2");
    Declare(L"hi", L"LONG", L"4");
    const struct {
        Attributes attributes;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {{}, {0}}, // no iteration attributes: once
        {{{L"from", L"0"}, {L"to", L"3"}, {L"interval", L"1"}}, {0, 1, 2}},
        {{{L"from", L"0"}, {L"to", L"3"}, {L"breakConditionType", L"NonStrict"}}, {0, 1, 2, 3}},
        {{{L"from", L"3"}, {L"to", L"0"}, {L"iterType", L"Decr"}}, {3, 2, 1}},
        {{{L"from", L"3"}, {L"to", L"0"}, {L"iterType", L"Decr"}, {L"breakConditionType", L"NonStrict"}},
         {3, 2, 1, 0}},
        {{{L"from", L"10"}, {L"to", L"5"}, {L"interval", L"2"}, {L"iterType", L"Decr"}}, {10, 8, 6}},
        {{{L"from", L"5"}, {L"interval", L"1"}}, {5}},
        {{{L"from", L"0"}, {L"iterType", L"Decr"}}, {}},
        {{{L"from", L"5"}, {L"to", L"2"}}, {}},
        {{{L"from", L"5"}, {L"to", L"2"}, {L"breakConditionType", L"NonStrict"}}, {5}},
        {{{L"from", L"lo"}, {L"to", L"hi"}}, {2, 3}},
        {{{L"from", L"0"}, {L"to", L"10"}, {L"interval", L"0x4"}}, {0, 4, 8}},
        // The guard: a counter that stepped below 0 wrapped to a large value and counts as past the end.
        {{{L"from", L"5"},
          {L"to", L"0"},
          {L"interval", L"2"},
          {L"iterType", L"Decr"},
          {L"breakConditionType", L"NonStrict"}},
         {5, 3, 1}},
        {{{L"from", L"5"}, {L"to", L"0"}, {L"interval", L"2"}, {L"iterType", L"Decr"}}, {5, 3, 1}},
        // Attribute values are exact: these count up with a strict end.
        {{{L"from", L"0"}, {L"to", L"2"}, {L"iterType", L"decr"}, {L"breakConditionType", L"nonstrict"}},
         {0, 1}},
    };
    for (const auto& c : cases) {
        std::wstring trace;
        for (const auto& [name, value] : c.attributes)
            trace += name + L"=" + value + L" ";
        SCOPED_TRACE(std::string(trace.begin(), trace.end()));
        CGroupNodeInfo group(c.attributes);
        EXPECT_EQ(Counters(Drive(group)), c.expected);
    }
}

TEST_F(GroupNodeInfoTest, IteratorVariableFollowsTheCounterAndHoldsTheNextValueAfterTheLoop) {
    CVariable& i = Declare(L"i", L"LONG", L"99");
    CGroupNodeInfo group({{L"from", L"0"}, {L"to", L"3"}, {L"iterator", L"i"}});
    const std::vector<Pass> expected{{0, 0}, {1, 1}, {2, 2}};
    EXPECT_EQ(Drive(group), expected);
    EXPECT_EQ(i.GetRawValue(), 3u);
    EXPECT_EQ(i.GetType(), eLong);
}

TEST_F(GroupNodeInfoTest, WideIteratorsAreSignExtendedWhenTheCounterGoesBelowZero) {
    CVariable& wide = Declare(L"w", L"LONGLONG", L"5");
    CGroupNodeInfo group({{L"from", L"0"},
                          {L"to", L"0"},
                          {L"interval", L"1"},
                          {L"iterType", L"Decr"},
                          {L"breakConditionType", L"NonStrict"},
                          {L"iterator", L"w"}});
    const std::vector<Pass> expected{{0, 0}};
    EXPECT_EQ(Drive(group), expected);
    EXPECT_EQ(wide.GetRawValue(), 0xFFFFFFFFFFFFFFFFull);

    CVariable& pointer = Declare(L"p", L"PVOID", L"0");
    CGroupNodeInfo down(
        {{L"from", L"1"}, {L"to", L"0"}, {L"interval", L"3"}, {L"iterType", L"Decr"}, {L"iterator", L"p"}});
    EXPECT_EQ(Counters(Drive(down)), std::vector<std::uint32_t>{1});
    EXPECT_EQ(pointer.GetRawValue(), 0xFFFFFFFFFFFFFFFEull);
}

TEST_F(GroupNodeInfoTest, NarrowIteratorsKeepTheirTypeAndAreReReadBeforeEachStep) {
    CVariable& flag = Declare(L"b", L"BOOL", L"0");
    CGroupNodeInfo up({{L"from", L"0"}, {L"to", L"2"}, {L"iterator", L"b"}});
    const std::vector<Pass> expectedUp{{0, 0}, {1, 1}};
    EXPECT_EQ(Drive(up), expectedUp);
    EXPECT_EQ(flag.GetRawValue(), 1u); // counter 2 stored as TRUE
    EXPECT_EQ(flag.GetType(), eBool);

    // Counting down from 3 stores TRUE; the step re-reads that 1, so the counter drops to 0 at once.
    CGroupNodeInfo down({{L"from", L"3"}, {L"to", L"0"}, {L"iterType", L"Decr"}, {L"iterator", L"b"}});
    const std::vector<Pass> expectedDown{{3, 1}};
    EXPECT_EQ(Drive(down), expectedDown);
    EXPECT_EQ(flag.GetRawValue(), 0u);

    CVariable& byte = Declare(L"y", L"BYTE", L"0");
    CGroupNodeInfo wraps({{L"from", L"0x1FE"}, {L"to", L"0x200"}, {L"iterator", L"y"}});
    const std::vector<Pass> expectedBytes{{0x1FE, 0xFE}, {0xFF, 0xFF}};
    EXPECT_EQ(Drive(wraps, 2), expectedBytes);
    EXPECT_EQ(byte.GetType(), eByte);
}

TEST_F(GroupNodeInfoTest, ChildrenWritingTheIteratorChangeTheNextCounter) {
    CVariable& i = Declare(L"i", L"LONG", L"0");
    CGroupNodeInfo group({{L"from", L"0"}, {L"to", L"20"}, {L"interval", L"5"}, {L"iterator", L"i"}});
    const auto passes = Drive(group, 20, [&](std::size_t pass) {
        if (pass == 0)
            *static_cast<std::uint32_t*>(i.ValueSlot()) = 10;
    });
    EXPECT_EQ(Counters(passes), (std::vector<std::uint32_t>{0, 15}));
}

TEST_F(GroupNodeInfoTest, NextIterationExpressionComputesEachNextCounter) {
    Declare(L"i", L"LONG", L"0");
    CGroupNodeInfo doubling({{L"from", L"1"}, {L"to", L"10"}, {L"iterator", L"i"}});
    doubling.SetNextIteration(Expression(L"mul", L"i", L"2"));
    EXPECT_EQ(Counters(Drive(doubling)), (std::vector<std::uint32_t>{1, 2, 4, 8}));

    // An expression that never reaches the end keeps the loop going until the caller stops it.
    CGroupNodeInfo stuck({{L"from", L"0"}, {L"to", L"10"}});
    stuck.SetNextIteration(new CArithTree(L"7"));
    stuck.SetNextIteration(new CArithTree(L"3")); // replaces (and deletes) the first
    EXPECT_EQ(Counters(Drive(stuck, 4)), (std::vector<std::uint32_t>{0, 3, 3, 3}));

    stuck.SetLoopTerminate(Condition(true));
    ASSERT_NE(stuck.GetLoopTerminate(), nullptr);
    EXPECT_TRUE(stuck.GetLoopTerminate()->Evaluate());
}

TEST_F(GroupNodeInfoTest, AnIteratorNamingNoVariableFails) {
    CGroupNodeInfo group({{L"from", L"0"}, {L"to", L"2"}, {L"iterator", L"missing"}});
    try {
        group.InitIterator();
        ADD_FAILURE() << "no exception";
    } catch (const CTestSuiteException& error) {
        EXPECT_STREQ(error.what(), "No such iterator: missing");
    }
}

TEST_F(GroupNodeInfoTest, AnAbsentIteratorKeepsTheVariableOfEarlierIterations) {
    // A variable with the empty name must not become the iterator of a group that names none.
    CVariable& unnamed = Declare(L"", L"LONG", L"77");
    CGroupNodeInfo group({{L"from", L"1"}, {L"to", L"3"}});
    Drive(group);
    EXPECT_EQ(group.GetIteratorVariable(), nullptr);
    EXPECT_EQ(unnamed.GetRawValue(), 77u);
}

TEST_F(GroupNodeInfoTest, DiagnosticLineWhileExecuting) {
    CGroupNodeInfo group({{L"name", L"Loop %d"}, {L"from", L"10"}, {L"to", L"12"}});
    group.InitIterator();
    wchar_t* text = nullptr;
    group.GetDiagnosticString(&text, false);
    EXPECT_STREQ(text, L"Type=Group\nfrom=10; name=Loop %d; to=12\n");

    group.SetExecuting(true);
    group.StepIterator();
    group.GetDiagnosticString(&text, false);
    EXPECT_STREQ(text, L"Executing Group Loop %d:  iterator=0xb\n");
}

// What can make a second pass, and the name in UTF-8, are read once from attributes that never change;
// the expression and the end condition count whenever they are set.
TEST_F(GroupNodeInfoTest, LoopKindAndNarrowNameFromTheAttributes) {
    const struct {
        Attributes attributes;
        bool loop;
    } cases[] = {
        {{{L"name", L"Plain"}}, false},
        {{{L"name", L"From"}, {L"from", L"3"}, {L"interval", L"2"}}, false},
        {{{L"name", L"To"}, {L"to", L"3"}}, true},
        {{{L"name", L"Iterated"}, {L"iterator", L"i"}}, true},
    };
    for (const auto& c : cases) {
        CGroupNodeInfo group(c.attributes);
        SCOPED_TRACE(group.NarrowName());
        EXPECT_EQ(group.IsLoop(), c.loop);
    }
    CGroupNodeInfo interned(CNodeInfo::CInterned(),
                            {{CNodeInfo::InternName(L"to"), L"2"}, {CNodeInfo::InternName(L"name"), L"L"}});
    EXPECT_TRUE(interned.IsLoop());
    EXPECT_EQ(interned.NarrowName(), "L");
    CGroupNodeInfo plain(Attributes{{L"name", L"S\u00fcd \u20ac"}});
    EXPECT_EQ(plain.NarrowName(), "S\xc3\xbc" "d \xe2\x82\xac");
    plain.SetLoopTerminate(new CBoolTree(L""));
    EXPECT_TRUE(plain.IsLoop());
    EXPECT_EQ(CGroupNodeInfo(Attributes{}).NarrowName(), "");
}

} // namespace
