#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/INode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"

#include <span>
#include <string>
#include <unordered_map>

namespace KorvaneTest
{

// Deterministic text form of IR for tests. Locals and labels are numbered
// in order of first appearance (%0, %1, ... and L0, L1, ...), blocks by
// their position in the function. One line per node:
//
//   %2 = Add.FP32 %0, 1065353216
//   Store.StorageBuffer 3, %1, %2
//   %4 = Phi [b1: %2], [b2: %3]
//   // a comment
class IrDump
{
public:
    std::string Operand(const Quelmar::Graphics::Shader::IntermediateRepresentation::Operand* operand);
    std::string Node(const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node);
    std::string Block(const Quelmar::Graphics::Shader::IntermediateRepresentation::BasicBlock* block);
    std::string Function(const Quelmar::Graphics::Shader::IntermediateRepresentation::Function& function);

    // Whole functions, in order, as "function <name>" sections.
    static std::string
    Functions(std::span<Quelmar::Graphics::Shader::IntermediateRepresentation::Function* const> functions);

private:
    std::string
    BlockName(const Quelmar::Graphics::Shader::IntermediateRepresentation::BasicBlock* block) const;

    std::unordered_map<const void*, int> locals_;
    std::unordered_map<const void*, int> labels_;
    std::unordered_map<const void*, int> blocks_;
};

} // namespace KorvaneTest
