#include "SsaFormCheck.h"

#include "support/IrDump.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"

#include <unordered_set>

namespace KorvaneTest
{

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;

std::string CheckSsaForm(const Function& function)
{
    IrDump dump;
    std::unordered_set<const Operand*> defined;
    for (const BasicBlock* block : function.Blocks)
    {
        for (const INode* node : block->Operations)
        {
            for (std::int32_t i = 0; i < node->DestsCount(); i++)
            {
                const Operand* dest = node->GetDest(i);
                if (dest && dest->Type == OperandType::Register)
                {
                    return "register destination in " + dump.Node(node);
                }
                if (dest && dest->Type == OperandType::LocalVariable)
                {
                    if (!defined.insert(dest).second)
                    {
                        return "second definition of a local in " + dump.Node(node);
                    }
                    if (dest->Assignment != node)
                    {
                        return "assignment link broken in " + dump.Node(node);
                    }
                }
            }
        }
    }
    for (const BasicBlock* block : function.Blocks)
    {
        for (const INode* node : block->Operations)
        {
            for (std::int32_t i = 0; i < node->SourcesCount(); i++)
            {
                const Operand* source = node->GetSource(i);
                if (!source)
                {
                    continue;
                }
                if (source->Type == OperandType::Register)
                {
                    return "register source in " + dump.Node(node);
                }
                if (source->Type == OperandType::LocalVariable)
                {
                    if (!defined.contains(source))
                    {
                        return "local without an assigning node in " + dump.Node(node);
                    }
                    if (!source->Uses.Contains(const_cast<INode*>(node)))
                    {
                        return "use link missing in " + dump.Node(node);
                    }
                }
            }
        }
    }
    return "";
}

} // namespace KorvaneTest
