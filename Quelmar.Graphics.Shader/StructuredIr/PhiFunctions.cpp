/*
 * Rewrites phis as plain copies by walking each block's operation list, appending to the source
 * blocks and replacing the phi in place; a throw on bad input leaves the earlier rewrites done.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/PhiFunctions.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

using namespace IntermediateRepresentation;

void PhiFunctions::Remove(std::span<BasicBlock* const> blocks)
{
    for (BasicBlock* block : blocks)
    {
        if (!block)
        {
            throw Common::ArgumentException("Value cannot be null.", "blocks");
        }
        BasicBlock::Node* node = block->Operations.First();
        while (node)
        {
            auto* phi = NodeCast<PhiNode>(node->Value);
            if (!phi)
            {
                node = node->Next();
                continue;
            }
            // One fresh local per phi: with a = phi(b) and b = phi(a) on a loop edge, t1 = b and
            // t2 = a both run before either destination is written.
            Operand* temp = OperandHelper::Local();
            for (const PhiNode::PhiSource& source : phi->Sources())
            {
                if (!source.Block || !source.Value)
                {
                    throw Common::InvalidOperationException("A phi source has no block or no value.");
                }
                source.Block->Append(NewOperation(Instruction::Copy, temp, {source.Value}));
            }
            block->Operations.AddAfter(node, NewOperation(Instruction::Copy, phi->Dest, {temp}));
            // Read after the insertion, so the walk continues at the new Copy, which is not a phi
            // and is stepped over. It must also be read before the node is removed.
            BasicBlock::Node* next = node->Next();
            block->Operations.Remove(node);
            node = next;
        }
    }
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
