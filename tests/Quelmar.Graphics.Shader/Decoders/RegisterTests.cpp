/*
 * Checks that a register is identified by its index and type together, in equality, in its hash
 * code and as a key of an unordered set. The hash cases pin the exact bit layout.
 */
#include "Quelmar.Graphics.Shader/Decoders/Register.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <unordered_set>

using namespace Quelmar::Graphics::Shader::Decoders;

namespace
{

TEST(RegisterTest, EqualOnlyWhenIndexAndTypeMatch)
{
    const Register r5(5, RegisterType::General);
    EXPECT_EQ(r5, Register(5, RegisterType::General));
    EXPECT_TRUE(r5.Equals(Register(5, RegisterType::General)));
    EXPECT_NE(r5, Register(5, RegisterType::Predicate));
    EXPECT_NE(r5, Register(6, RegisterType::General));
    EXPECT_FALSE(r5.Equals(Register(5, RegisterType::Flag)));
}

struct HashCase
{
    Register Reg;
    std::int32_t Hash;
};

void PrintTo(const HashCase& c, std::ostream* os)
{
    *os << c.Reg.Index << "/" << static_cast<int>(c.Reg.Type);
}

class RegisterHashTest : public ::testing::TestWithParam<HashCase>
{
};

TEST_P(RegisterHashTest, TypeInTheHighHalfIndexInTheLowHalf)
{
    const HashCase& c = GetParam();
    EXPECT_EQ(c.Reg.GetHashCode(), c.Hash);
    // The hash is widened as an unsigned value. For INT32_MIN it must be 0x80000000, not a
    // sign-extended 64-bit number.
    EXPECT_EQ(std::hash<Register>{}(c.Reg), static_cast<std::uint32_t>(c.Hash));
}

// The layout is (type << 16) | (index & 0xFFFF), so type 1 with index 5 gives 0x10005. Index
// 0x12345 is cut to 0x2345 before the type is added, and type 0x18000 is cut to 0x8000, which sets
// the sign bit.
INSTANTIATE_TEST_SUITE_P(Cases, RegisterHashTest,
                         ::testing::Values(HashCase{Register(5, RegisterType::General), 0x10005},
                                           HashCase{Register(5, RegisterType::Predicate), 0x20005},
                                           HashCase{Register(3, RegisterType::Flag), 3},
                                           HashCase{Register(255, RegisterType::General), 0x100FF},
                                           // Only the low 16 bits of each part count.
                                           HashCase{Register(-1, RegisterType::General), 0x1FFFF},
                                           HashCase{Register(0x12345, RegisterType::General), 0x12345},
                                           HashCase{Register(0, static_cast<RegisterType>(0x18000)),
                                                    INT32_MIN}));

TEST(RegisterTest, WorksAsAHashSetKey)
{
    std::unordered_set<Register> set;
    set.insert(Register(5, RegisterType::General));
    set.insert(Register(5, RegisterType::Predicate));
    set.insert(Register(5, RegisterType::General));
    // The third insert equals the first, so it adds nothing.
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(Register(5, RegisterType::Predicate)), 1u);
    EXPECT_EQ(set.count(Register(5, RegisterType::Flag)), 0u);
}

} // namespace
