/*
 * Tests a map from operand pointers to tree nodes, first at a size that forces growth and then
 * with a repeated key. Nodes live in an arena declared ahead of the map and the keys are owned by
 * the test, so both outlast the lookups. Expectations compare node addresses, not node contents.
 */
#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/OperandNodeMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Quelmar::Graphics::Shader::StructuredIr;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Operand;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;

namespace
{

// Many keys (so the table grows several times and probes collide), every
// one found with its own node afterwards, absent keys not found, and the
// table usable again after Clear.
TEST(OperandNodeMapTest, FindsEveryAddedOperandAcrossGrowthAndClear)
{
    Quelmar::Common::Arena arena;
    std::vector<std::unique_ptr<Operand>> keys;
    std::vector<AstOperand*> nodes;
    for (int i = 0; i < 1000; i++)
    {
        // The keys are built alike, with the same type and value 0, so only their addresses tell
        // them apart; a map comparing contents would fold them into one entry and fail the count.
        keys.push_back(std::make_unique<Operand>(OperandType::LocalVariable, 0));
        nodes.push_back(arena.New<AstOperand>(OperandType::LocalVariable, i));
    }
    Operand absent(OperandType::LocalVariable, 0);

    OperandNodeMap map;
    EXPECT_EQ(map.Find(keys[0].get()), nullptr);
    for (int round = 0; round < 2; round++)
    {
        for (std::size_t i = 0; i < keys.size(); i++)
        {
            // Half added before the first lookups, to mix growth with reads.
            map.Add(keys[i].get(), nodes[i]);
            // With 1000 keys this fires once per round, at i = 500: keys 0 to 500 must be found,
            // and key 501, not added yet, must not.
            if (i == keys.size() / 2)
            {
                for (std::size_t j = 0; j <= i; j++)
                {
                    ASSERT_EQ(map.Find(keys[j].get()), nodes[j]) << j;
                }
                EXPECT_EQ(map.Find(keys[i + 1].get()), nullptr);
            }
        }
        EXPECT_EQ(map.Count(), keys.size());
        for (std::size_t i = 0; i < keys.size(); i++)
        {
            ASSERT_EQ(map.Find(keys[i].get()), nodes[i]) << i;
        }
        EXPECT_EQ(map.Find(&absent), nullptr);
        EXPECT_EQ(map.Find(nullptr), nullptr);

        // The second round adds the same keys again, so a count left over from the first would
        // show.
        map.Clear();
        EXPECT_EQ(map.Count(), 0u);
        EXPECT_EQ(map.Find(keys[0].get()), nullptr);
        EXPECT_EQ(map.Find(keys[999].get()), nullptr);
    }
}

TEST(OperandNodeMapTest, AddingAKeyAgainReplacesItsNode)
{
    Quelmar::Common::Arena arena;
    Operand key(OperandType::LocalVariable, 0);
    AstOperand* first = arena.New<AstOperand>(OperandType::LocalVariable, 1);
    AstOperand* second = arena.New<AstOperand>(OperandType::LocalVariable, 2);
    OperandNodeMap map;
    map.Add(&key, first);
    map.Add(&key, second);
    // A null key is dropped without making an entry: the count stays 1.
    map.Add(nullptr, first);
    EXPECT_EQ(map.Count(), 1u);
    EXPECT_EQ(map.Find(&key), second);
}

} // namespace
