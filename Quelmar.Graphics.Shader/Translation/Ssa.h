#pragma once

#include "Quelmar.Graphics.Shader/Decoders/Register.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

// Replaces the guest registers of a function by single-assignment locals,
// adding phis lazily: a join in a register's iterated dominance frontier
// gets a phi only when a lookup needs the register's value there.
class Ssa
{
public:
    Ssa() = delete;

    // Needs immediate dominators, dominance frontiers, indices and
    // predecessor lists of every block.
    static void Rename(std::span<IntermediateRepresentation::BasicBlock* const> blocks);

    // General r -> r, predicate p -> 255 + p, flag f -> 262 + f.
    static std::int32_t GetKeyFromRegister(Decoders::Register reg);
    static Decoders::Register GetRegisterFromKey(std::int32_t key);

    static constexpr std::int32_t KeyCount = 266;

private:
    class DefMap;
    class LocalDefMap;

    struct Definition
    {
        IntermediateRepresentation::BasicBlock* Block;
        IntermediateRepresentation::Operand* Local;
    };

    static IntermediateRepresentation::Operand* FindDefinitionForCurr(DefMap& defs,
                                                                      IntermediateRepresentation::BasicBlock* block,
                                                                      Decoders::Register reg);
    static Definition FindDefinition(DefMap& defs, IntermediateRepresentation::BasicBlock* block,
                                     Decoders::Register reg);
    static IntermediateRepresentation::Operand* InsertPhi(DefMap& defs,
                                                          IntermediateRepresentation::BasicBlock* block,
                                                          Decoders::Register reg);
    static void AddPhi(IntermediateRepresentation::BasicBlock* block, IntermediateRepresentation::PhiNode* phi);
};

} // namespace Quelmar::Graphics::Shader::Translation
