/*
 * Turns control flow graphs into SSA functions and checks the links such functions must keep. The
 * check walks the blocks twice: the first walk collects every local that is a destination, the
 * second holds each source against that set. It returns at the first violation found. The
 * conversion computes register usage for all graphs at once and then works graph by graph, each
 * step building on what the one before it found.
 */
#include "SsaFormCheck.h"

#include "support/IrDump.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/RegisterUsage.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"

#include <unordered_set>

namespace KorvaneTest
{

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;

std::string CheckSsaForm(const Function& function)
{
    IrDump dump;
    std::unordered_set<const Operand*> defined;
    // Definitions of all blocks are gathered before any source is looked at, because a phi at a
    // loop header may read a local that a later block assigns; a single walk would report that
    // read as unassigned.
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
                    // Locals are told apart by address, so `insert` fails both when two nodes
                    // share a destination and when one node lists it twice.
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
                    // The cast only fits the set's element type; the node is looked up, not
                    // changed.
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

std::vector<Function*> IntoSsa(std::vector<Quelmar::Graphics::Shader::Translation::ControlFlowGraph>& graphs)
{
    using namespace Quelmar::Graphics::Shader::Translation;
    // Runs over the whole program before the loop, since a call in one graph may need the usage of
    // another. Entry i belongs to graph i.
    std::vector<RegisterUsage::FunctionRegisterUsage> usages = RegisterUsage::RunPass(graphs);
    std::vector<Function*> functions;
    for (std::size_t i = 0; i < graphs.size(); i++)
    {
        RegisterUsage::FixupCalls(graphs[i].Blocks, usages);
        // Dominance frontiers are derived from the dominators, and renaming needs the frontiers to
        // know where values merge, so these three steps keep this order.
        Dominance::FindDominators(graphs[i]);
        Dominance::FindDominanceFrontiers(graphs[i].Blocks);
        Ssa::Rename(graphs[i].Blocks);
        functions.push_back(Quelmar::Common::New<Function>(
            graphs[i].Blocks, "fun" + std::to_string(i), false,
            static_cast<std::int32_t>(usages[i].InArguments.size()),
            static_cast<std::int32_t>(usages[i].OutArguments.size())));
    }
    return functions;
}

} // namespace KorvaneTest
