// Emitters of structured control flow, returns and the one-word
// instructions.
#include "Spv.Builder/Module.h"

namespace Spv::Builder
{

// Emits the instructions that shape a function body: merge declarations, branches, returns and
// operand-free markers. Operands go to EmitNoResult, since none of these opcodes yields a value
// id, and the order of the calls carries meaning. SPIR-V wants LoopMerge or SelectionMerge
// directly before the branch that ends the header block. A branch, return or kill closes its
// block, so a new label has to come before any further code of the function.
Instruction* Module::LoopMerge(Instruction* mergeBlock, Instruction* continueTarget,
                               Specification::LoopControlMask loopControl)
{
    return EmitNoResult(Op::OpLoopMerge, {mergeBlock, continueTarget, CreateLiteral(loopControl)});
}

Instruction* Module::SelectionMerge(Instruction* mergeBlock,
                                    Specification::SelectionControlMask selectionControl)
{
    return EmitNoResult(Op::OpSelectionMerge, {mergeBlock, CreateLiteral(selectionControl)});
}

Instruction* Module::Branch(Instruction* targetLabel)
{
    return EmitNoResult(Op::OpBranch, {targetLabel});
}

Instruction* Module::BranchConditional(Instruction* condition, Instruction* trueLabel,
                                       Instruction* falseLabel, Sequence<Literal> branchWeights)
{
    Instruction* branch = EmitNoResult(Op::OpBranchConditional, {condition, trueLabel, falseLabel});
    // Weights are optional and follow the three ids as literals. An empty sequence leaves three
    // operands, while weights 3 and 1 give five and mark the true label as the likelier. SPIR-V
    // accepts either none or exactly two.
    for (const Literal& weight : branchWeights)
    {
        branch->AddOperand(CreateLiteral(weight));
    }
    return branch;
}

Instruction* Module::ReturnValue(Instruction* value)
{
    return EmitNoResult(Op::OpReturnValue, {value});
}

Instruction* Module::Return()
{
    return EmitNoResult(Op::OpReturn, {});
}

Instruction* Module::Kill()
{
    return EmitNoResult(Op::OpKill, {});
}

Instruction* Module::FunctionEnd()
{
    return EmitNoResult(Op::OpFunctionEnd, {});
}

Instruction* Module::EmitVertex()
{
    return EmitNoResult(Op::OpEmitVertex, {});
}

Instruction* Module::EndPrimitive()
{
    return EmitNoResult(Op::OpEndPrimitive, {});
}

Instruction* Module::BeginInvocationInterlockEXT()
{
    return EmitNoResult(Op::OpBeginInvocationInterlockEXT, {});
}

Instruction* Module::EndInvocationInterlockEXT()
{
    return EmitNoResult(Op::OpEndInvocationInterlockEXT, {});
}

} // namespace Spv::Builder
