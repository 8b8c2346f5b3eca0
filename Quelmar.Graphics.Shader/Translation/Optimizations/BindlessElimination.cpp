/*
 * Replaces bindless texture and image operations, whose handle is a run-time value, with
 * operations on bindings from the resource manager. RunPass first tries to trace the handle to
 * constant buffer words, which then identify one binding. If that fails, it makes the operation an
 * indexed access to an array as long as the descriptor pool. If that fails too, the results become
 * 0 and the operation is removed. Both attempts return false only before they change the
 * operation, so the next step starts from it as it was.
 */
#include "Quelmar.Graphics.Shader/Translation/Optimizations/BindlessElimination.h"

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <vector>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::PhiNode;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;

namespace
{

// Stands for a whole pool instead of one handle. The handle values packed in TryConvertBindless
// end at bit 29, so this one, with bit 30 set, never equals any of them.
constexpr std::int32_t PoolHandle = 0x40000000;
constexpr std::int32_t TexturePoolLength = 0x8000;
// Matches the 12 bits a handle has for its sampler index; the 20-bit texture index can exceed its
// pool length and needs the clamp.
constexpr std::int32_t SamplerPoolLength = 0x1000;

bool IsCbuf(const IntermediateRepresentation::Operand* operand)
{
    return operand && operand->Type == OperandType::ConstantBuffer;
}

} // namespace

// Must pass before a word offset is packed into a handle value: offset 0x4000 would set bit 14,
// the lowest bit of the sampler's field.
bool BindlessElimination::CheckHandleWord(IGpuAccessor& gpuAccessor, std::int32_t wordOffset)
{
    if (wordOffset >= 0 && wordOffset < HandleWordLimit)
    {
        return true;
    }
    gpuAccessor.Log("Bindless handle word offset " + std::to_string(wordOffset) +
                    " does not fit the 14 bits of a handle value.");
    return false;
}

void BindlessElimination::RunPass(BasicBlock& block, ResourceManager& resourceManager, IGpuAccessor& gpuAccessor)
{
    for (BasicBlock::Node* node = block.Operations.First(); node;)
    {
        // Taken first because the node may be deleted below. Operations inserted in front of the
        // node are not visited by this loop.
        BasicBlock::Node* next = node->Next();
        auto* texOp = NodeCast<TextureOperation>(node->Value);
        if (!texOp || !HasFlag(texOp->Flags, TextureFlags::Bindless))
        {
            node = next;
            continue;
        }
        if (TryConvertBindless(block, resourceManager, gpuAccessor, *texOp) ||
            GenerateBindlessAccess(block, resourceManager, gpuAccessor, *texOp, node))
        {
            node = next;
            continue;
        }

        Instruction opcode = InstructionExtensions::Opcode(texOp->Inst);
        bool isImageData =
            opcode == Instruction::ImageLoad || opcode == Instruction::ImageStore || opcode == Instruction::ImageAtomic;
        std::string typeName =
            isImageData ? SamplerTypeExtensions::GetGlslImageTypeName(
                              texOp->Type, TextureFormatExtensions::GetComponentType(texOp->Format))
                        : SamplerTypeExtensions::GetGlslTextureTypeName(texOp->Type);
        gpuAccessor.Log("Failed to find handle source for bindless access of type \"" + typeName + "\".");

        // Other operations may still read these results, so each gets a definition before the
        // operation that produced it goes away.
        for (std::int32_t index = 0; index < texOp->DestsCount(); index++)
        {
            Operand* dest = texOp->GetDest(index);
            block.Operations.AddBefore(node, IntermediateRepresentation::NewOperation(Instruction::Copy, dest,
                                                                                      {OperandHelper::Const(0)}));
        }
        Utils::DeleteNode(node, texOp);
        node = next;
    }
}

// Looks for constant buffer words behind the handle. An image needs one word that holds the whole
// handle. A texture may also join two parts with BitwiseOr: the texture index in the low 20 bits
// and the sampler index in the high 12. False means none of these forms was found, and texOp is
// unchanged.
bool BindlessElimination::TryConvertBindless(BasicBlock& block, ResourceManager& resourceManager,
                                             IGpuAccessor& gpuAccessor, TextureOperation& texOp)
{
    if (texOp.SourcesCount() < 1)
    {
        return false;
    }
    Instruction opcode = InstructionExtensions::Opcode(texOp.Inst);
    bool isImage = InstructionExtensions::IsImage(opcode);
    bool isTexture = opcode == Instruction::TextureSample || InstructionExtensions::IsTextureQuery(opcode);
    if (!isImage && !isTexture)
    {
        return false;
    }

    if (isImage)
    {
        Operand* handle = Utils::FindLastOperation(texOp.GetSource(0), &block);
        if (!IsCbuf(handle))
        {
            return false;
        }
        std::int32_t word = handle->GetCbufOffset();
        std::int32_t slot = handle->GetCbufSlot();
        if (!CheckHandleWord(gpuAccessor, word))
        {
            return false;
        }
        // A format the operation already has is kept. An unknown one is asked for by handle word
        // and slot, before SetHandle, which passes the format on to the binding request.
        if (texOp.Format == TextureFormat::Unknown)
        {
            texOp.Format = opcode == Instruction::ImageAtomic
                               ? StructuredIr::ShaderProperties::GetTextureFormatAtomic(gpuAccessor, word, slot)
                               : StructuredIr::ShaderProperties::GetTextureFormat(gpuAccessor, word, slot);
        }
        SetHandle(resourceManager, gpuAccessor, texOp, word, slot, texOp.Type == SamplerType::TextureBuffer, true);
        return true;
    }

    Operand* source = texOp.GetSource(0);
    // A constant buffer word is the same in every lane, so moving it between lanes does not change
    // the handle; the search goes on from the value that was shuffled.
    if (const Operation* shuffle = Utils::AssignedBy(source, Instruction::Shuffle); shuffle && shuffle->SourcesCount() > 0)
    {
        source = shuffle->GetSource(0);
    }
    Operand* handle = Utils::FindLastOperation(source, &block);
    // Only these cases let SetHandle ask for the real sampler type; other operations keep the type
    // they were decoded with.
    bool queryType = texOp.Type == SamplerType::TextureBuffer || opcode == Instruction::TextureQuerySamples ||
                     opcode == Instruction::TextureQuerySize;
    if (!handle)
    {
        return false;
    }
    if (IsCbuf(handle))
    {
        if (!CheckHandleWord(gpuAccessor, handle->GetCbufOffset()))
        {
            return false;
        }
        SetHandle(resourceManager, gpuAccessor, texOp, handle->GetCbufOffset(), handle->GetCbufSlot(), queryType,
                  false);
        return true;
    }

    Operation* orOp = nullptr;
    if (!TryGetOperation(handle->Assignment, orOp) || orOp->Inst != Instruction::BitwiseOr ||
        orOp->SourcesCount() != 2)
    {
        return false;
    }
    Operand* a = Utils::FindLastOperation(orOp->GetSource(0), &block);
    Operand* b = Utils::FindLastOperation(orOp->GetSource(1), &block);
    if (!a || !b)
    {
        return false;
    }
    // A constant part always ends up in b, so the checks below need to look for a constant sampler
    // on one side only.
    if (a->Type == OperandType::Constant && b->Type != OperandType::Constant)
    {
        std::swap(a, b);
    }
    // Tells how the sampler part is stored, and lands in bits 28 and 29 of the handle value: 1 for
    // a word with its bits already in place, 2 for a word that is shifted left by 20 first, 3 for
    // a constant.
    std::int32_t kind = 1;

    const Operation* aOp = Utils::AssignedBy(a);
    if (!aOp)
    {
        if (const Operation* shift = Utils::AssignedBy(b, Instruction::ShiftLeft); shift && Utils::IsConstant(shift->GetSource(1), 20))
        {
            b = shift->GetSource(0);
            kind = 2;
        }
        else if (b->Type == OperandType::Constant && (static_cast<std::uint32_t>(b->Value) & 0xFFFFFu) == 0)
        {
            // Taken only when the low 20 bits are zero, because other bits would alter the texture
            // index. A constant that fails this keeps kind 1 and is turned down by the IsCbuf test
            // on b.
            kind = 3;
        }
    }
    else if (const Operation* bOp = Utils::AssignedBy(b);
             bOp && aOp->Inst == Instruction::BitwiseAnd && bOp->Inst == Instruction::BitwiseAnd)
    {
        // The OR may have its sides in either order, so the masks are tried both ways; afterwards
        // a is the texture word and b the sampler word.
        Operand* maskedA = GetSourceForMaskedHandle(*aOp, 0xFFFFF);
        Operand* maskedB = GetSourceForMaskedHandle(*bOp, 0xFFF00000);
        if (!maskedA || !maskedB)
        {
            maskedA = GetSourceForMaskedHandle(*bOp, 0xFFFFF);
            maskedB = GetSourceForMaskedHandle(*aOp, 0xFFF00000);
        }
        if (!maskedA || !maskedB)
        {
            return false;
        }
        a = maskedA;
        b = maskedB;
    }
    else if (aOp->Inst == Instruction::ShiftLeft && Utils::IsConstant(aOp->GetSource(1), 20))
    {
        // Here the shifted sampler part came first, so the sides are exchanged to keep the texture
        // word in a.
        Operand* shifted = aOp->GetSource(0);
        a = b;
        b = shifted;
        kind = 2;
    }

    if (!IsCbuf(a) || !CheckHandleWord(gpuAccessor, a->GetCbufOffset()))
    {
        return false;
    }
    std::int32_t handleValue;
    std::int32_t slotValue;
    if (kind == 3)
    {
        // For example, constant 0x00500000 gives sampler index 5; with the texture at word 8 the
        // handle value is 8 | 5 << 14 | 0x30000000 = 0x30014008.
        std::uint32_t sampler = (static_cast<std::uint32_t>(b->Value) >> 20) & 0xFFFu;
        handleValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(a->GetCbufOffset()) | sampler << 14 |
                                                0x30000000u);
        slotValue = a->GetCbufSlot() | 0x10000;
    }
    else
    {
        if (!IsCbuf(b) || !CheckHandleWord(gpuAccessor, b->GetCbufOffset()))
        {
            return false;
        }
        // Texture word in bits 0 to 13, sampler word in bits 14 to 27, kind above them. Words 8
        // and 9 with kind 1 give 0x10024008.
        handleValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(a->GetCbufOffset()) |
                                                static_cast<std::uint32_t>(b->GetCbufOffset()) << 14 |
                                                static_cast<std::uint32_t>(kind) << 28);
        // The sampler slot is stored plus one, so the upper half is nonzero even for slot 0 and
        // differs from the plain slot passed for a single-word handle. Slot 2 for both parts gives
        // 0x30002.
        slotValue = a->GetCbufSlot() | (b->GetCbufSlot() + 1) << 16;
    }
    SetHandle(resourceManager, gpuAccessor, texOp, handleValue, slotValue, queryType, false);
    return true;
}

// Returns the constant buffer operand of a masking operation, whichever side it is on, or null
// when the other side is not exactly the given mask.
BindlessElimination::Operand* BindlessElimination::GetSourceForMaskedHandle(const Operation& operation,
                                                                          std::uint32_t mask)
{
    if (operation.SourcesCount() < 2)
    {
        return nullptr;
    }
    Operand* x = operation.GetSource(0);
    Operand* y = operation.GetSource(1);
    auto isMask = [mask](const Operand* operand) {
        return operand && operand->Type == OperandType::Constant && static_cast<std::uint32_t>(operand->Value) == mask;
    };
    // With two constant buffer operands there is no constant to compare with the mask, so the slot
    // decides: the first is taken unless it is in slot 1.
    if (IsCbuf(x) && IsCbuf(y))
    {
        return x->GetCbufSlot() == 1 ? y : x;
    }
    if (IsCbuf(x) && isMask(y))
    {
        return x;
    }
    if (isMask(x) && IsCbuf(y))
    {
        return y;
    }
    return nullptr;
}

// Finds the operation that defines a handle, looking through one phi if all its sources are built
// alike; the first source then stands for the rest. On failure the output is null.
bool BindlessElimination::TryGetOperation(INode* node, Operation*& operation)
{
    operation = nullptr;
    if (auto* phi = NodeCast<PhiNode>(node))
    {
        if (phi->SourcesCount() < 1)
        {
            return false;
        }
        Operand* first = phi->GetSource(0);
        for (std::int32_t index = 1; index < phi->SourcesCount(); index++)
        {
            if (!IsSameOperand(first, phi->GetSource(index)))
            {
                return false;
            }
        }
        node = first ? first->Assignment : nullptr;
    }
    operation = NodeCast<Operation>(node);
    return operation != nullptr;
}

// Two different variables count as the same when both are a BitwiseOr of equal constant buffer
// operands in the same order. Swapped sides or a constant part give false, which keeps the handle
// from being resolved through the phi.
bool BindlessElimination::IsSameOperand(const Operand* x, const Operand* y)
{
    if (!x || !y || x->Type != y->Type || x->Type != OperandType::LocalVariable)
    {
        return false;
    }
    const Operation* xOp = Utils::AssignedBy(x, Instruction::BitwiseOr);
    const Operation* yOp = Utils::AssignedBy(y, Instruction::BitwiseOr);
    return xOp && yOp && xOp->SourcesCount() >= 2 && yOp->SourcesCount() >= 2 &&
           AreBothEqualConstantBuffers(xOp->GetSource(0), yOp->GetSource(0)) &&
           AreBothEqualConstantBuffers(xOp->GetSource(1), yOp->GetSource(1));
}

bool BindlessElimination::AreBothEqualConstantBuffers(const Operand* x, const Operand* y)
{
    return x && y && x->Type == y->Type && x->Value == y->Value && x->Type == OperandType::ConstantBuffer;
}

// Decides whether a handle may index the pool array: it has to come from memory, an input or a
// call. Constants and results of arithmetic are refused.
bool BindlessElimination::IsBindlessAccessAllowed(const Operand* operand)
{
    if (IsCbuf(operand))
    {
        return true;
    }
    // Copies are followed back to the value read from memory.
    const Operation* source = Utils::AssignedBy(Utils::SkipCopies(operand));
    if (!source)
    {
        return false;
    }
    // Global memory becomes a storage buffer load, a call of a generated
    // access helper that picks the buffer at run time, or a load through
    // the device address table: a handle read from it is a value read from
    // memory whichever form the access took.
    if (source->Inst == Instruction::Call)
    {
        return true;
    }
    return source->Inst == Instruction::Load &&
           (source->StorageKind == StorageKind::Input || source->StorageKind == StorageKind::StorageBuffer ||
            source->StorageKind == StorageKind::GlobalMemory);
}

// Turns the operation into an access to pool-sized arrays, with the indices cut out of the handle
// at run time. All checks come before the first emitted instruction, so a false return leaves the
// block as it was.
bool BindlessElimination::GenerateBindlessAccess(BasicBlock& /*block*/, ResourceManager& resourceManager,
                                                 IGpuAccessor& /*gpuAccessor*/, TextureOperation& texOp,
                                                 BasicBlock::Node* node)
{
    if (texOp.SourcesCount() < 1)
    {
        return false;
    }
    Operand* handle = texOp.GetSource(0);
    if (auto* phi = handle ? NodeCast<PhiNode>(handle->Assignment) : nullptr)
    {
        for (std::int32_t index = 0; index < phi->SourcesCount(); index++)
        {
            Operand* source = phi->GetSource(index);
            // A source that is itself a phi is accepted without following it, which also avoids
            // walking around a loop; every other source must pass the check.
            bool fromPhi = source && NodeCast<PhiNode>(source->Assignment);
            if (!fromPhi && !IsBindlessAccessAllowed(source))
            {
                return false;
            }
        }
    }
    else if (!IsBindlessAccessAllowed(handle))
    {
        return false;
    }

    Operand* texture = Utils::EmitBefore(node, Instruction::BitwiseAnd, {handle, OperandHelper::Const(0xFFFFF)});
    Operand* sampler = Utils::EmitBefore(node, Instruction::ShiftRightU32, {handle, OperandHelper::Const(20)});
    // Keeps the index inside the array: handle 0x00509000 has texture index 0x9000, which becomes
    // 0x7FFF, and sampler index 5.
    Operand* index =
        Utils::EmitBefore(node, Instruction::MinimumU32, {texture, OperandHelper::Const(TexturePoolLength - 1)});
    texOp.SetSource(0, index);

    bool isImage = InstructionExtensions::IsImage(texOp.Inst);
    Utils::SetArrayAtomicFormat(texOp);
    SetBindingPair pair = resourceManager.GetTextureOrImageBinding(texOp.Inst, texOp.Type, texOp.Format,
                                                                   texOp.Flags & ~TextureFlags::Bindless, 0,
                                                                   PoolHandle, TexturePoolLength, !isImage);
    if (isImage)
    {
        texOp.TurnIntoArray(pair);
        return true;
    }
    Operand* samplerIndex =
        Utils::EmitBefore(node, Instruction::MinimumU32, {sampler, OperandHelper::Const(SamplerPoolLength - 1)});
    // The sampler index goes right behind the texture index, moving the remaining sources up by
    // one. Images have no sampler and have returned by now.
    texOp.InsertSource(1, samplerIndex);
    SetBindingPair samplerPair = resourceManager.GetTextureOrImageBinding(
        texOp.Inst, SamplerType::None, texOp.Format, TextureFlags::None, 0, PoolHandle, SamplerPoolLength, false);
    texOp.TurnIntoArray(pair, samplerPair);
    return true;
}

// Binds the operation to one resolved handle. Any change of type, flags or sources has to come
// before the binding request, which is made with the final type and flags.
void BindlessElimination::SetHandle(ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                                    TextureOperation& texOp, std::int32_t handle, std::int32_t cbufSlot,
                                    bool queryType, bool isImage)
{
    if (queryType)
    {
        SamplerType hostType = gpuAccessor.QuerySamplerType(handle, cbufSlot);
        if (InstructionExtensions::IsTextureQuery(texOp.Inst))
        {
            texOp.Type = hostType;
        }
        else if (texOp.Type == SamplerType::TextureBuffer && hostType == SamplerType::Texture1D)
        {
            // The host has a 1D texture where the code expected a buffer, and it is accessed as a
            // 2D texture. Source 0 is still the handle and source 1 the coordinate, so the second
            // coordinate, 0, goes in at 2.
            texOp.InsertSource(2, OperandHelper::Const(0));
            if (!isImage && HasFlag(texOp.Flags, TextureFlags::IntCoords) &&
                !HasFlag(texOp.Flags, TextureFlags::LodLevel))
            {
                // A buffer fetch has no level of detail but an integer fetch from a 2D texture
                // needs one. The flag and the source must be added together, or the sources after
                // them would be read wrongly.
                texOp.Flags |= TextureFlags::LodLevel;
                texOp.InsertSource(3, OperandHelper::Const(0));
            }
            texOp.Type = SamplerType::Texture2D;
        }
    }
    SetBindingPair pair = resourceManager.GetTextureOrImageBinding(
        texOp.Inst, texOp.Type, texOp.Format, texOp.Flags & ~TextureFlags::Bindless, cbufSlot, handle);
    texOp.SetBinding(pair);
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
