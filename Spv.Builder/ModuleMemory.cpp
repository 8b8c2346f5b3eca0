// Emitters of function parameters and calls, phis, memory access, atomics
// and barriers.
#include "Spv.Builder/Module.h"

namespace Spv::Builder
{

// Takes no operands besides the type. SPIR-V matches parameters to the function type by position,
// so call this once per parameter, in order, after the function opens and before its first label.
Instruction* Module::FunctionParameter(Instruction* resultType)
{
    return EmitResult(Op::OpFunctionParameter, resultType, {});
}

// Puts the callee first and the arguments after it in parameter order: arguments {a, b} give the
// operands function, a, b. An empty sequence leaves just the callee, which is the form for a
// function without parameters.
Instruction* Module::FunctionCall(Instruction* resultType, Instruction* function,
                                  Sequence<Instruction*> arguments)
{
    Instruction* call = EmitResult(Op::OpFunctionCall, resultType, {function});
    for (Instruction* argument : arguments)
    {
        call->AddOperand(argument);
    }
    return call;
}

// Despite its name, parents holds alternating pairs of a value and the block it arrives from, such
// as {v1, block1, v2, block2}. The sequence is copied as given with no check for an even count,
// and SPIR-V wants phis ahead of the other instructions in their block.
Instruction* Module::Phi(Instruction* resultType, Sequence<Instruction*> parents)
{
    Instruction* phi = EmitResult(Op::OpPhi, resultType, {});
    for (Instruction* parent : parents)
    {
        phi->AddOperand(parent);
    }
    return phi;
}

Instruction* Module::Load(Instruction* resultType, Instruction* pointer,
                          std::optional<Specification::MemoryAccessMask> memoryAccess)
{
    Instruction* load = EmitResult(Op::OpLoad, resultType, {pointer});
    // An absent mask adds no operand at all, which differs from passing a mask of zero. Just the
    // mask is appended, so a bit that needs a further operand, such as Aligned, relies on the
    // caller to add it next.
    if (memoryAccess)
    {
        load->AddOperand(CreateLiteral(*memoryAccess));
    }
    return load;
}

// Here resultType is the pointer type of the member reached, not the type of its value. The
// indexes are ids of index values rather than literals, and SPIR-V requires a constant for a step
// into a struct.
Instruction* Module::AccessChain(Instruction* resultType, Instruction* base, Instruction* index)
{
    return EmitResult(Op::OpAccessChain, resultType, {base, index});
}

Instruction* Module::AccessChain(Instruction* resultType, Instruction* base, Instruction* index1,
                                 Instruction* index2)
{
    return EmitResult(Op::OpAccessChain, resultType, {base, index1, index2});
}

Instruction* Module::AccessChain(Instruction* resultType, Instruction* base, Instruction* index1,
                                 Instruction* index2, Instruction* index3)
{
    return EmitResult(Op::OpAccessChain, resultType, {base, index1, index2, index3});
}

// Serves index lists of any length; each entry descends one level, outermost first. With no
// indexes the chain holds the base alone.
Instruction* Module::AccessChain(Instruction* resultType, Instruction* base, Sequence<Instruction*> indexes)
{
    Instruction* chain = EmitResult(Op::OpAccessChain, resultType, {base});
    for (Instruction* index : indexes)
    {
        chain->AddOperand(index);
    }
    return chain;
}

// Yields a pointer to one texel for use by the atomic emitters. SPIR-V expects sample to be a
// constant zero when the image is not multisampled.
Instruction* Module::ImageTexelPointer(Instruction* resultType, Instruction* image, Instruction* coordinate,
                                       Instruction* sample)
{
    return EmitResult(Op::OpImageTexelPointer, resultType, {image, coordinate, sample});
}

// As in the other atomics, memory is the id of a scope constant and semantics the id of a memory
// semantics constant, not literals. The result is the value held before the operation.
Instruction* Module::AtomicExchange(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                    Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicExchange, resultType, {pointer, memory, semantics, value});
}

Instruction* Module::AtomicIAdd(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicIAdd, resultType, {pointer, memory, semantics, value});
}

// Signedness comes from the opcode: between 0xFFFFFFFF and 1, this one keeps 0xFFFFFFFF (-1) while
// AtomicUMin keeps 1.
Instruction* Module::AtomicSMin(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicSMin, resultType, {pointer, memory, semantics, value});
}

Instruction* Module::AtomicUMin(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicUMin, resultType, {pointer, memory, semantics, value});
}

Instruction* Module::AtomicSMax(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicSMax, resultType, {pointer, memory, semantics, value});
}

Instruction* Module::AtomicUMax(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicUMax, resultType, {pointer, memory, semantics, value});
}

Instruction* Module::AtomicAnd(Instruction* resultType, Instruction* pointer, Instruction* memory,
                               Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicAnd, resultType, {pointer, memory, semantics, value});
}

Instruction* Module::AtomicOr(Instruction* resultType, Instruction* pointer, Instruction* memory,
                              Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicOr, resultType, {pointer, memory, semantics, value});
}

Instruction* Module::AtomicXor(Instruction* resultType, Instruction* pointer, Instruction* memory,
                               Instruction* semantics, Instruction* value)
{
    return EmitResult(Op::OpAtomicXor, resultType, {pointer, memory, semantics, value});
}

// Has no value operand because the step is fixed at one; the result is still the value before the
// increment.
Instruction* Module::AtomicIIncrement(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                      Instruction* semantics)
{
    return EmitResult(Op::OpAtomicIIncrement, resultType, {pointer, memory, semantics});
}

Instruction* Module::AtomicIDecrement(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                      Instruction* semantics)
{
    return EmitResult(Op::OpAtomicIDecrement, resultType, {pointer, memory, semantics});
}

Instruction* Module::AtomicCompareExchange(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                           Instruction* equal, Instruction* unequal, Instruction* value,
                                           Instruction* comparator)
{
    // SPIR-V places the new value before the comparator, and swapping them still builds. With
    // value 9 and comparator 5, memory holding 5 becomes 9 and yields 5; memory holding 6 stays
    // and yields 6.
    return EmitResult(Op::OpAtomicCompareExchange, resultType,
                      {pointer, memory, equal, unequal, value, comparator});
}

// Has no result id, so the returned instruction cannot be used as a value operand. The optional
// mask must come after pointer and object, as it does in Load after the pointer.
Instruction* Module::Store(Instruction* pointer, Instruction* object,
                           std::optional<Specification::MemoryAccessMask> memoryAccess)
{
    Instruction* store = EmitNoResult(Op::OpStore, {pointer, object});
    if (memoryAccess)
    {
        store->AddOperand(CreateLiteral(*memoryAccess));
    }
    return store;
}

// Makes invocations in the execution scope wait for each other, and orders memory as semantics
// asks. All three operands are ids of constants.
Instruction* Module::ControlBarrier(Instruction* execution, Instruction* memory, Instruction* semantics)
{
    return EmitNoResult(Op::OpControlBarrier, {execution, memory, semantics});
}

// Orders memory accesses without making invocations wait, hence no execution scope.
Instruction* Module::MemoryBarrier(Instruction* memory, Instruction* semantics)
{
    return EmitNoResult(Op::OpMemoryBarrier, {memory, semantics});
}

} // namespace Spv::Builder
