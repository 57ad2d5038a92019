// N trivial GoogleTest tests registered at start-up (N from --tests=N), for the sizes where a generated
// source of N TEST() cases would take hours to compile. Each test is registered, run and reported by
// the same path as a TEST() case, and does the same work as the generated ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint32_t g_out = 0, g_total = 0;

__attribute__((noinline)) std::uint32_t StepRef(std::uint64_t value, std::uint32_t* out, std::uint64_t step,
                                                std::uint32_t* total) {
    *out = static_cast<std::uint32_t>(value);
    *total += static_cast<std::uint32_t>(step);
    return 1;
}

class StepTest : public testing::Test {
public:
    explicit StepTest(std::uint64_t index) : m_Index(index) {}
    void TestBody() override { EXPECT_EQ(1u, StepRef(m_Index, &g_out, 1u, &g_total)); }

private:
    std::uint64_t m_Index;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    long long tests = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tests=", 8) == 0)
            tests = std::atoll(argv[i] + 8);
    }
    if (tests < 0) {
        std::fprintf(stderr, "usage: %s --tests=N [GoogleTest flags]\n", argv[0]);
        return 2;
    }
    for (long long i = 0; i < tests; ++i) {
        const std::string name = "T" + std::to_string(i);
        const auto index = static_cast<std::uint64_t>(i);
        testing::RegisterTest("Bench", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [index]() -> testing::Test* { return new StepTest(index); });
    }
    return RUN_ALL_TESTS();
}
