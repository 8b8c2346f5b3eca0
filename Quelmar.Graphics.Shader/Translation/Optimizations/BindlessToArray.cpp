/*
 * Rewrites a bindless texture operation in place so that it reads one element of a bound array,
 * chosen by an index computed in the shader. Both runs walk the nodes of a block, trace the handle
 * in source 0 back to the constant-buffer load that produced it, ask the resource manager for an
 * array binding and replace the handle with a clamped element index. The checks come before the
 * first change, so an operation that does not match the expected shape keeps its handle and its
 * bindless flag. The two runs differ in the shapes they accept and in how they derive the index.
 */
#include "Quelmar.Graphics.Shader/Translation/Optimizations/BindlessToArray.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;
using IntermediateRepresentation::TextureOperation;

namespace
{

// The texture array of the SPIR-V run: one entry per 64-bit word pair of
// the constant buffer, the first 32 of them.
constexpr std::int32_t ArrayLength = 32;
// The GLSL run's array of constant buffer 2.
constexpr std::int32_t OglArrayLength = 4;
// Serves both as the only slot the GLSL run accepts and as the slot named in its binding request.
constexpr std::int32_t OglHandleSlot = 2;
// Handle kind 1: the texture word OR'ed with a separate sampler word.
constexpr std::uint32_t SeparateSamplerKind = 0x10000000;

// A local variable as an index means the position is known only at run time; a load at constant
// indices has no need of an array.
bool IsLocal(const Operand* operand)
{
    return operand && operand->Type == OperandType::LocalVariable;
}

// A load of a constant buffer the resource manager knows, at vector 0 of the
// binding's single field, with four sources; the guest slot on success.
bool IsConstantBufferLoad(const Operation* load, const ResourceManager& resourceManager, std::int32_t& slot)
{
    // Gives the caller a defined slot on the early returns too; it carries meaning only when the
    // result is true.
    slot = 0;
    if (!load || load->Inst != Instruction::Load || load->StorageKind != StorageKind::ConstantBuffer ||
        load->SourcesCount() != 4)
    {
        return false;
    }
    // Source 0 holds the binding number of the buffer, not the guest slot, so the resource manager
    // has to translate it.
    const Operand* binding = load->GetSource(0);
    return binding && binding->Type == OperandType::Constant &&
           resourceManager.TryGetConstantBufferSlot(binding->Value, slot) && Utils::IsConstant(load->GetSource(1), 0);
}

// Accepts null, which the cast yields for nodes that are not texture operations. The source count
// check lets both converters read source 0 without testing again.
bool IsBindless(const TextureOperation* texOp)
{
    return texOp && HasFlag(texOp->Flags, TextureFlags::Bindless) && texOp->SourcesCount() >= 1;
}

} // namespace

void BindlessToArray::RunPass(BasicBlock& block, ResourceManager& resourceManager, IGpuAccessor& /*gpuAccessor*/)
{
    for (BasicBlock::Node* node = block.Operations.First(); node; node = node->Next())
    {
        auto* texOp = NodeCast<TextureOperation>(node->Value);
        if (IsBindless(texOp))
        {
            // The result is not needed: on false the operation is still bindless and a later pass
            // can take it. New nodes go in before the current one, so the walk does not visit
            // them.
            TryConvert(block, resourceManager, *texOp, node);
        }
    }
}

void BindlessToArray::RunPassOgl(BasicBlock& block, ResourceManager& resourceManager)
{
    for (BasicBlock::Node* node = block.Operations.First(); node; node = node->Next())
    {
        auto* texOp = NodeCast<TextureOperation>(node->Value);
        if (IsBindless(texOp))
        {
            TryConvertOgl(resourceManager, *texOp, node);
        }
    }
}

bool BindlessToArray::TryConvert(BasicBlock& block, ResourceManager& resourceManager, TextureOperation& texOp,
                                 BasicBlock::Node* node)
{
    // Looks through the block for the operation that really produced the handle, as the source may
    // only be a copy of it.
    Operand* handle = Utils::FindLastOperation(texOp.GetSource(0), &block);
    Operation* load = Utils::AssignedBy(handle);
    if (!load)
    {
        return false;
    }

    // Stays null when one word holds the whole handle; the binding request below depends on that
    // distinction.
    const Operand* samplerWord = nullptr;
    if (load->Inst == Instruction::BitwiseOr && load->SourcesCount() >= 2)
    {
        Operand* a = Utils::FindLastOperation(load->GetSource(0), &block);
        Operand* b = Utils::FindLastOperation(load->GetSource(1), &block);
        bool aIsCbuf = a && a->Type == OperandType::ConstantBuffer;
        bool bIsCbuf = b && b->Type == OperandType::ConstantBuffer;
        if (aIsCbuf && Utils::AssignedBy(b))
        {
            // One side of the OR must be a plain constant-buffer operand and the other the result
            // of an operation. That operation takes the place of the OR as the load to be checked.
            samplerWord = a;
            load = Utils::AssignedBy(b);
        }
        else if (Utils::AssignedBy(a) && bIsCbuf)
        {
            samplerWord = b;
            load = Utils::AssignedBy(a);
        }
    }

    std::int32_t slot = 0;
    if (!IsConstantBufferLoad(load, resourceManager, slot) || !IsLocal(load->GetSource(2)) ||
        !IsLocal(load->GetSource(3)))
    {
        return false;
    }
    Operand* vectorIndex = load->GetSource(2);
    Operand* componentIndex = load->GetSource(3);

    auto slotValue = static_cast<std::uint32_t>(slot);
    std::uint32_t handleValue = 0;
    if (samplerWord)
    {
        // The sampler's slot is stored plus one in the upper half, so that slot 0 differs from no
        // separate sampler. Texture slot 2 with a sampler word at slot 3, offset 5 gives slot
        // value 0x00040002 and handle value 0x10014000.
        slotValue |= (static_cast<std::uint32_t>(samplerWord->GetCbufSlot()) + 1) << 16;
        handleValue = static_cast<std::uint32_t>(samplerWord->GetCbufOffset()) << 14 | SeparateSamplerKind;
    }

    // Has to precede the binding request, which passes on the format of the operation.
    Utils::SetArrayAtomicFormat(texOp);
    SetBindingPair pair = resourceManager.GetTextureOrImageBinding(
        texOp.Inst, texOp.Type, texOp.Format, texOp.Flags & ~TextureFlags::Bindless,
        static_cast<std::int32_t>(slotValue), static_cast<std::int32_t>(handleValue), ArrayLength, false);
    texOp.TurnIntoArray(pair);

    // A vector has four words and so two 64-bit entries: entry = vector * 2 + component / 2.
    // Vector 3, component 2 is word 14 and gives entry 7. The unsigned minimum also brings a sum
    // with the top bit set down to 31.
    Operand* vector = Utils::EmitBefore(node, Instruction::ShiftLeft, {vectorIndex, OperandHelper::Const(1)});
    Operand* component = Utils::EmitBefore(node, Instruction::ShiftRightU32, {componentIndex, OperandHelper::Const(1)});
    Operand* sum = Utils::EmitBefore(node, Instruction::Add, {vector, component});
    Operand* index = Utils::EmitBefore(node, Instruction::MinimumU32, {sum, OperandHelper::Const(ArrayLength - 1)});
    texOp.SetSource(0, index);
    return true;
}

bool BindlessToArray::TryConvertOgl(ResourceManager& resourceManager, TextureOperation& texOp,
                                    BasicBlock::Node* node)
{
    // Unlike the other run, this one takes the direct producer of the handle and does not accept
    // an OR with a sampler word.
    const Operation* load = Utils::AssignedBy(texOp.GetSource(0));
    std::int32_t slot = 0;
    if (!IsConstantBufferLoad(load, resourceManager, slot) || slot != OglHandleSlot)
    {
        return false;
    }
    // Walks the vector index backwards through two right shifts to an addition, x + c. Each step
    // yields null when the instruction differs, which ends the chain at the check below.
    const Operation* vectorShift = Utils::AssignedBy(load->GetSource(2), Instruction::ShiftRightU32);
    const Operation* wordShift =
        vectorShift && vectorShift->SourcesCount() >= 1
            ? Utils::AssignedBy(vectorShift->GetSource(0), Instruction::ShiftRightU32)
            : nullptr;
    const Operation* add =
        wordShift && wordShift->SourcesCount() >= 1 ? Utils::AssignedBy(wordShift->GetSource(0), Instruction::Add) : nullptr;
    if (!add || add->SourcesCount() < 2 || !add->GetSource(1) || add->GetSource(1)->Type != OperandType::Constant)
    {
        return false;
    }
    // The constant is a byte offset, while the binding request wants words: c = 32 becomes word 8.
    std::int32_t byteOffset = add->GetSource(1)->Value;

    SetBindingPair pair = resourceManager.GetTextureOrImageBinding(texOp.Inst, texOp.Type, texOp.Format,
                                                                   texOp.Flags & ~TextureFlags::Bindless,
                                                                   OglHandleSlot, byteOffset / 4, OglArrayLength, false);
    texOp.TurnIntoArray(pair);

    // The run-time offset may point past the array; the index stays on its
    // last element rather than reach past the declared array.
    Operand* entry = Utils::EmitBefore(node, Instruction::ShiftRightU32, {add->GetSource(0), OperandHelper::Const(3)});
    Operand* index =
        Utils::EmitBefore(node, Instruction::MinimumU32, {entry, OperandHelper::Const(OglArrayLength - 1)});
    // Source 0 held the handle and now holds the element index: x = 16 selects element 2, and x =
    // 40 would be 5 but is held at 3.
    texOp.SetSource(0, index);
    return true;
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
