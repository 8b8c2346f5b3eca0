#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IAstNode.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"

#include <string>
#include <unordered_map>

namespace KorvaneTest
{

// Deterministic text of a structured function for tests. Locals are named
// t0, t1, ... in order of first appearance; one statement per line, four
// blanks per level:
//
//   t0 = 0
//   if (LogicalNot(t1)) {
//       Store.LocalMemory(0, 1, t2)
//   }
//   else {
//   }
//   do {
//       t3 = Add(t3, 1)
//   } while (t4)
class AstText
{
public:
    std::string Function(const Quelmar::Graphics::Shader::StructuredIr::StructuredFunction& function);
    std::string Block(const Quelmar::Graphics::Shader::StructuredIr::AstBlock& block, int depth = 0);
    std::string Statement(const Quelmar::Graphics::Shader::StructuredIr::IAstNode* node, int depth = 0);
    std::string Expression(const Quelmar::Graphics::Shader::StructuredIr::IAstNode* node);

private:
    std::unordered_map<const void*, int> locals_;
};

} // namespace KorvaneTest
