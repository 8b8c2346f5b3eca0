/*
 * Translates the guest's texture instructions into texture operations of the intermediate
 * representation. The InstEmit methods at the end decode an instruction and pass its fields to one
 * of five emitters: for samples and fetches, gathers, explicit derivatives, level queries and size
 * or sample-count queries. The first three build one flat source list and hand it to
 * EmitTextureSample; the two query emitters request a binding themselves and produce one operation
 * per result register. A source list has no labels, so the flags and the sampler type must agree
 * with what was pushed. Registers are often read earlier than they are pushed, because guest order
 * and source order differ.
 */
#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsTexture.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitTextureHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <cstdint>
#include <vector>

// Texture sampling, fetches, gathers, level-of-detail and size queries in
// their full-register forms. Each emitter reads its registers through two
// readers, one running from Ra and one from Rb; the order of the reads fixes
// which register feeds which source.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::CommentNode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::TextureFlags;
using Reader = InstEmitTextureHelper::RegisterReader;

namespace
{

// The guest's zero register. As a destination it ends an emitter early, and it is the upper bound
// of the loops that write several registers.
constexpr std::uint32_t RegisterZero = 255;

bool IsArray(SamplerType type)
{
    return HasFlag(type, SamplerType::Array);
}

// Strips modifiers such as Array, so that a comparison with Texture2D also matches a 2D array.
SamplerType BaseType(SamplerType type)
{
    return type & SamplerType::Mask;
}

std::int32_t Dimensions(SamplerType type)
{
    return SamplerTypeExtensions::GetDimensions(type);
}

std::int32_t ComponentCount(std::uint32_t mask)
{
    return std::popcount(mask);
}

// Takes a two's complement field out of a packed register. From 0xF1, offset 0 with 4 bits gives
// 1, and offset 4 with 4 bits gives -1.
Operand* ExtractSigned(EmitterContext& context, Operand* packed, std::int32_t offset, std::int32_t bits)
{
    return BitfieldExtractS32(context, packed, Const(offset), Const(bits));
}

// The callers fill this by position in a braced list. Keep the order of the fields: several
// neighbours have the same type, so a swap would still compile and feed the wrong registers.
struct TexArguments
{
    TextureFlags Flags = TextureFlags::None;
    TexDim Dim = TexDim::_1d;
    // Raw mode number. 0 leaves the level implicit and 1 means level 0 without a register. Larger
    // values read a register from Rb, used as a level for 3 and 7 and as a bias for 2 and 6.
    std::int32_t LodMode = 0;
    std::int32_t Handle = 0;
    std::uint32_t Mask = 0;
    std::uint32_t Ra = 0;
    std::uint32_t Rb = 0;
    std::uint32_t Rd = 0;
    bool IsMultisample = false;
    bool HasDepthCompare = false;
    bool HasOffset = false;
};

// Sources in the order the back end reads them: coordinates (with the array
// index last), depth reference, level, sample index, offsets, bias.
void EmitTex(EmitterContext& context, TexArguments a)
{
    if (a.Rd == RegisterZero || a.Mask == 0)
    {
        return;
    }
    // Ra supplies the array index and the coordinates. Rb supplies, in this order and where
    // present, handle, level or bias, packed offsets, depth reference and sample index.
    Reader ra(a.Ra);
    Reader rb(a.Rb);
    TextureFlags flags = a.Flags;
    bool isBindless = HasFlag(flags, TextureFlags::Bindless);
    SamplerType type = InstEmitTextureHelper::ConvertSamplerType(a.Dim);
    std::vector<Operand*> sources;

    // The guest puts the array index in front of the coordinates. It is read now to advance the
    // reader and handed to ReadCoordinates, which places it.
    Operand* arrayIndex = IsArray(type) ? ra.Read(context) : nullptr;
    if (isBindless)
    {
        sources.push_back(rb.Read(context));
    }

    bool hasLod = a.LodMode > 1;
    // True only for the Tld forms, as Tex passes no IntCoords.
    bool isFetchOnly = (flags & ~TextureFlags::Bindless) == TextureFlags::IntCoords;
    if (BaseType(type) == SamplerType::Texture1D && isFetchOnly && !a.HasDepthCompare && !hasLod &&
        !a.HasOffset && !IsArray(type) && !a.IsMultisample)
    {
        // A plain 1D fetch may really address a buffer texture, which has no levels, layers or
        // offsets. The bound form asks for the type of the image; the bindless form has no handle
        // to ask about and assumes a buffer. This must be settled before the coordinates are read,
        // because the type steers that read.
        if (isBindless ||
            BaseType(context.GpuAccessor().QuerySamplerType(a.Handle, -1)) == SamplerType::TextureBuffer)
        {
            type = SamplerType::TextureBuffer;
        }
    }

    // Taken before ReadCoordinates, which can turn a 1D texture into a 2D one. The offset loop
    // below needs the guest's count, not the widened one.
    std::int32_t coordinates = Dimensions(type);
    bool was1D = InstEmitTextureHelper::ReadCoordinates(context, ra, type, arrayIndex, sources);

    // Level and offsets are read here although they are pushed later: the depth reference and the
    // sample index follow them in Rb, and skipping a read would shift both.
    Operand* lod = hasLod ? rb.Read(context) : Const(0);
    Operand* packedOffset = a.HasOffset ? rb.Read(context) : nullptr;

    if (a.HasDepthCompare)
    {
        sources.push_back(rb.Read(context));
        type |= SamplerType::Shadow;
    }

    bool isLevel = a.LodMode == 1 || a.LodMode == 3 || a.LodMode == 7;
    // Multisample and buffer textures have no mip levels, so no level source is given for them. If
    // the mode names a register, it has still been consumed above, which keeps Rb in step.
    if (isLevel && !a.IsMultisample && type != SamplerType::TextureBuffer)
    {
        sources.push_back(lod);
        flags |= TextureFlags::LodLevel;
    }

    // The sample index precedes the offsets: a multisample fetch with
    // offsets would otherwise read its first offset as the sample.
    if (a.IsMultisample)
    {
        sources.push_back(rb.Read(context));
        type |= SamplerType::Multisample;
    }

    if (a.HasOffset)
    {
        for (std::int32_t i = 0; i < coordinates; i++)
        {
            // Four bits per axis, so the range is -8 to 7. The packed value 0x2F means x = -1 and
            // y = 2.
            sources.push_back(ExtractSigned(context, packedOffset, 4 * i, 4));
        }
        // The dimension added to a 1D texture needs an offset as well, or the source after it
        // would be taken for one.
        if (was1D)
        {
            sources.push_back(Const(0));
        }
        flags |= TextureFlags::Offset;
    }

    if (a.LodMode == 2 || a.LodMode == 6)
    {
        sources.push_back(lod);
        flags |= TextureFlags::LodBias;
    }

    // One register per set mask bit, packed from Rd: the mask 0b1001 fills two registers, not
    // four.
    std::vector<Operand*> dests = InstEmitTextureHelper::Destinations(a.Rd, ComponentCount(a.Mask));
    InstEmitTextureHelper::EmitTextureSample(context, type, flags, isBindless ? 0 : a.Handle,
                                             static_cast<std::int32_t>(a.Mask), dests, sources);
}

// Gathers one channel from the texels of a footprint. The Rb order is handle, offset registers,
// depth reference; the sources need the depth reference first and end with the channel selector.
void EmitTld4(EmitterContext& context, TexDim dim, TexComp component, std::int32_t handle, std::uint32_t mask,
              std::uint32_t raStart, std::uint32_t rbStart, std::uint32_t rd, TexOffset offsetMode,
              bool hasDepthCompare, bool isBindless)
{
    if (rd == RegisterZero || mask == 0)
    {
        return;
    }
    Reader ra(raStart);
    Reader rb(rbStart);
    SamplerType type = InstEmitTextureHelper::ConvertSamplerType(dim);
    std::vector<Operand*> sources;

    Operand* arrayIndex = IsArray(type) ? ra.Read(context) : nullptr;
    TextureFlags flags = TextureFlags::Gather;
    if (isBindless)
    {
        sources.push_back(rb.Read(context));
        flags |= TextureFlags::Bindless;
    }

    // Guest coordinate count, saved before the type can be widened to 2D.
    std::int32_t coordinates = Dimensions(type);
    bool was1D = InstEmitTextureHelper::ReadCoordinates(context, ra, type, arrayIndex, sources);

    bool hasOffsets = offsetMode == TexOffset::Aoffi || offsetMode == TexOffset::Ptp;
    Operand* offsetRegisters[2] = {nullptr, nullptr};
    if (hasOffsets)
    {
        offsetRegisters[0] = rb.Read(context);
        // Aoffi packs everything in one register, and the constant fills the unused slot without a
        // read. Reading a second register would take the depth reference by mistake.
        offsetRegisters[1] = offsetMode == TexOffset::Ptp ? rb.Read(context) : Const(0);
    }

    // The depth reference comes before the offsets in the sources although
    // its register follows theirs.
    if (hasDepthCompare)
    {
        sources.push_back(rb.Read(context));
        type |= SamplerType::Shadow;
    }

    if (hasOffsets)
    {
        std::int32_t sets = offsetMode == TexOffset::Ptp ? 4 : 1;
        // Signed 6-bit offsets, one per byte. Each offset of a texture
        // sampled as 2D gets the 0 of the added dimension: the four offsets
        // of a 1D gather are (x0, 0), (x1, 0), ..., not (x0, x1), (x2, x3).
        for (std::int32_t j = 0; j < sets * coordinates; j++)
        {
            // Register j / 4, byte j % 4. For a 2D gather with four offsets, j = 5 is the y of the
            // third offset and comes from bits 8-13 of the second register.
            sources.push_back(ExtractSigned(context, offsetRegisters[(j / 4) % 2], 8 * (j % 4), 6));
            if (was1D)
            {
                sources.push_back(Const(0));
            }
        }
        flags |= offsetMode == TexOffset::Ptp ? TextureFlags::Offsets : TextureFlags::Offset;
    }

    // A depth comparison has just one value per texel to gather, so the channel selector is left
    // out of the sources.
    if (!hasDepthCompare)
    {
        sources.push_back(Const(static_cast<std::int32_t>(component)));
    }

    std::vector<Operand*> dests = InstEmitTextureHelper::Destinations(rd, ComponentCount(mask));
    InstEmitTextureHelper::EmitTextureSample(context, type, flags, handle, static_cast<std::int32_t>(mask),
                                             dests, sources);
}

void EmitTxd(EmitterContext& context, TexDim dim, std::int32_t handle, std::uint32_t mask,
             std::uint32_t raStart, std::uint32_t rbStart, std::uint32_t rd, bool hasOffset, bool isBindless)
{
    if (rd == RegisterZero || mask == 0)
    {
        return;
    }
    Reader ra(raStart);
    Reader rb(rbStart);
    TextureFlags flags = TextureFlags::Derivatives;
    std::vector<Operand*> sources;
    // Unlike the other bindless forms, the handle is in the Ra registers.
    if (isBindless)
    {
        sources.push_back(ra.Read(context));
        flags |= TextureFlags::Bindless;
    }

    SamplerType type = InstEmitTextureHelper::ConvertSamplerType(dim);
    std::int32_t coordinates = Dimensions(type);
    // No array index is passed: it has no register of its own here and is unpacked from the one
    // that follows the coordinates.
    bool was1D = InstEmitTextureHelper::ReadCoordinates(context, ra, type, nullptr, sources);

    // Array index in the low half, offsets at bits 16-27.
    Operand* packed = ra.Read(context);
    if (IsArray(type))
    {
        // The mask keeps the offsets out of the layer number. In 0x00F10003 the layer is 3, the x
        // offset 1 and the y offset -1.
        sources.push_back(BitwiseAnd(context, packed, Const(0xFFFF)));
    }

    // The guest keeps each coordinate's pair together (d/dx, d/dy of x,
    // then of y, ...); a sample takes every d/dx, then every d/dy.
    std::vector<Operand*> derivatives;
    // All pairs are read before any is pushed, since the reader only moves forward while the
    // sources need another order.
    for (std::int32_t i = 0; i < 2 * coordinates; i++)
    {
        derivatives.push_back(rb.Read(context));
    }
    for (std::int32_t axis = 0; axis < 2; axis++)
    {
        for (std::int32_t i = 0; i < coordinates; i++)
        {
            // For 2D the registers are taken in the order 0, 2, 1, 3: first both d/dx, then both
            // d/dy.
            sources.push_back(derivatives[static_cast<std::size_t>(2 * i + axis)]);
        }
        // Inside the axis loop on purpose, since each of the two gradients of a widened 1D texture
        // needs its own second component.
        if (was1D)
        {
            sources.push_back(Const(0));
        }
    }

    if (hasOffset)
    {
        for (std::int32_t i = 0; i < coordinates; i++)
        {
            sources.push_back(ExtractSigned(context, packed, 16 + 4 * i, 4));
        }
        if (was1D)
        {
            sources.push_back(Const(0));
        }
        flags |= TextureFlags::Offset;
    }

    std::vector<Operand*> dests = InstEmitTextureHelper::Destinations(rd, ComponentCount(mask));
    InstEmitTextureHelper::EmitTextureSample(context, type, flags, handle, static_cast<std::int32_t>(mask),
                                             dests, sources);
}

// Queries the level of detail a sample at these coordinates would use. It bypasses
// EmitTextureSample because the results are computed and converted one component at a time.
void EmitTmml(EmitterContext& context, TexDim dim, std::int32_t handle, std::uint32_t mask,
              std::uint32_t raStart, std::uint32_t rbStart, std::uint32_t rd, bool isBindless)
{
    if (rd == RegisterZero || mask == 0)
    {
        return;
    }
    Reader ra(raStart);
    Reader rb(rbStart);
    TextureFlags flags = TextureFlags::None;
    std::vector<Operand*> sources;
    if (isBindless)
    {
        sources.push_back(rb.Read(context));
        flags = TextureFlags::Bindless;
    }

    SamplerType type = InstEmitTextureHelper::ConvertSamplerType(dim);
    Operand* arrayIndex = IsArray(type) ? ra.Read(context) : nullptr;
    InstEmitTextureHelper::ReadCoordinates(context, ra, type, arrayIndex, sources);

    SetBindingPair binding = InstEmitTextureHelper::GetBinding(context, Instruction::Lod, type,
                                                               TextureFormat::Unknown, flags, handle);

    std::uint32_t dest = rd;
    // Stops before the destination reaches RZ: with rd = 254 and the mask 3, only the first
    // component is written.
    for (std::int32_t i = 0; i < 4 && dest < RegisterZero; i++)
    {
        // Skipping leaves dest where it is, so results are packed: the mask 0b10 puts y in Rd
        // itself.
        if ((mask & (1u << i)) == 0)
        {
            continue;
        }
        if (i < 2)
        {
            // The guest's x and y are the host's y and x, as fixed point
            // with 8 fraction bits.
            Operand* level = Translation::Lod(context, type, flags, binding, i ^ 1, sources);
            // A level of 1.5 becomes 384. The conversion is signed, so a negative level such as
            // -0.5 survives as -128.
            Operand* scaled = FPMultiply(context, level, ConstF(256.0f), Instruction::FP32);
            Copy(context, Reg(dest), FP32ConvertToS32(context, scaled));
        }
        else
        {
            // The register is still written, with 0, so the shader does not go on with a stale
            // value, and the comment node marks the spot in the emitted code.
            context.Add(Common::New<CommentNode>("Unsupported component z or w found"));
            Copy(context, Reg(dest), Const(0));
        }
        dest++;
    }
}

// Answers size and sample-count queries. An RZ destination is tested before the query type, so an
// unsupported query whose result is discarded leaves no message.
void EmitTxq(EmitterContext& context, TexQuery query, std::int32_t handle, std::uint32_t mask,
             std::uint32_t raStart, std::uint32_t rd, bool isBindless)
{
    if (rd == RegisterZero)
    {
        return;
    }
    if (query != TexQuery::TexHeaderDimension && query != TexQuery::TexHeaderTextureType)
    {
        context.GpuAccessor().Log("Invalid or unsupported query type \"" + Common::EnumToString(query) +
                                  "\".");
        return;
    }
    bool isSampleCount = query == TexQuery::TexHeaderTextureType;
    // The sample count is only written for the z component.
    if (mask == 0 || (isSampleCount && (mask & 4) == 0))
    {
        return;
    }

    Reader ra(raStart);
    std::vector<Operand*> sources;
    if (isBindless)
    {
        sources.push_back(ra.Read(context));
    }
    sources.push_back(ra.Read(context));

    SamplerType type;
    TextureFlags flags;
    if (isBindless)
    {
        flags = TextureFlags::Bindless;
        if (isSampleCount)
        {
            type = SamplerType::Texture2D | SamplerType::Multisample;
        }
        else
        {
            // No texture can be looked up for a bindless handle, so the type is inferred from the
            // mask: asking for z suggests a 3D texture, anything else is treated as 2D.
            type = (mask & 4) != 0 ? SamplerType::Texture3D : SamplerType::Texture2D;
        }
    }
    else
    {
        flags = TextureFlags::None;
        type = context.GpuAccessor().QuerySamplerType(handle, -1);
        SamplerType base = BaseType(type);
        // Asking for the component past the coordinates reveals a layer
        // count: the texture is an array.
        if (!isSampleCount && !IsArray(type) &&
            (base == SamplerType::Texture1D || base == SamplerType::Texture2D) &&
            (mask & (1u << Dimensions(type))) != 0)
        {
            // For a 2D texture the bit past the coordinates is 4, so the mask 0b111 turns it into
            // a 2D array. For 1D it is 2.
            type |= SamplerType::Array;
        }
    }

    if (isSampleCount)
    {
        SetBindingPair binding = InstEmitTextureHelper::GetBinding(
            context, Instruction::TextureQuerySamples, type, TextureFormat::Unknown, flags, handle);
        // The count belongs to z, so it goes behind the registers that x and y would take: the
        // mask 7 puts it in Rd + 2, the mask 4 in Rd. The registers of x and y are not written.
        std::uint32_t dest = rd + static_cast<std::uint32_t>(ComponentCount(mask & 3));
        if (dest < RegisterZero)
        {
            Copy(context, Reg(dest), TextureQuerySamples(context, type, flags, binding, sources));
        }
        return;
    }

    SetBindingPair binding = InstEmitTextureHelper::GetBinding(context, Instruction::TextureQuerySize, type,
                                                               TextureFormat::Unknown, flags, handle);
    std::uint32_t dest = rd;
    // One size query per selected component, with packed results: the mask 0b101 writes component
    // 0 to Rd and component 2 to Rd + 1.
    for (std::int32_t i = 0; i < 4 && dest < RegisterZero; i++)
    {
        if ((mask & (1u << i)) != 0)
        {
            Copy(context, Reg(dest), TextureQuerySize(context, type, flags, binding, i, sources));
            dest++;
        }
    }
}

std::int32_t Handle(std::uint32_t imm13)
{
    return static_cast<std::int32_t>(imm13);
}

} // namespace

// The list follows the field order of TexArguments. The constant false is IsMultisample, which
// only the fetches can set.
void InstEmit::Tex(EmitterContext& context)
{
    InstTex op = context.GetOp<InstTex>();
    EmitTex(context, {TextureFlags::None, op.Dim(), static_cast<std::int32_t>(op.LodMode()),
                      Handle(op.Imm13()), op.WMask(), op.Ra(), op.Rb(), op.Rd(), false, op.Dc(), op.Aoffi()});
}

// The handle argument is 0 and unused: the Bindless flag makes EmitTex read it from Rb, ahead of
// the other Rb operands.
void InstEmit::TexB(EmitterContext& context)
{
    InstTexB op = context.GetOp<InstTexB>();
    EmitTex(context, {TextureFlags::Bindless, op.Dim(), static_cast<std::int32_t>(op.LodMode()), 0,
                      op.WMask(), op.Ra(), op.Rb(), op.Rd(), false, op.Dc(), op.Aoffib()});
}

// Fetches share EmitTex. Without the level bit, mode 1 supplies level 0 explicitly; with it, mode
// 3 reads the level from Rb. Depth comparison is never set for a fetch.
void InstEmit::Tld(EmitterContext& context)
{
    InstTld op = context.GetOp<InstTld>();
    EmitTex(context, {TextureFlags::IntCoords, op.Dim(), op.Lod() ? 3 : 1, Handle(op.Imm13()), op.WMask(),
                      op.Ra(), op.Rb(), op.Rd(), op.Ms(), false, op.Toff()});
}

void InstEmit::TldB(EmitterContext& context)
{
    InstTldB op = context.GetOp<InstTldB>();
    EmitTex(context, {TextureFlags::IntCoords | TextureFlags::Bindless, op.Dim(), op.Lod() ? 3 : 1, 0,
                      op.WMask(), op.Ra(), op.Rb(), op.Rd(), op.Ms(), false, op.Toff()});
}

// The bound and bindless gathers differ only in the handle and the last argument, which makes
// EmitTld4 take the handle from Rb and shifts the later Rb reads by one.
void InstEmit::Tld4(EmitterContext& context)
{
    InstTld4 op = context.GetOp<InstTld4>();
    EmitTld4(context, op.Dim(), op.Comp(), Handle(op.Imm13()), op.WMask(), op.Ra(), op.Rb(), op.Rd(),
             op.Offset(), op.Dc(), false);
}

void InstEmit::Tld4B(EmitterContext& context)
{
    InstTld4B op = context.GetOp<InstTld4B>();
    EmitTld4(context, op.Dim(), op.Comp(), 0, op.WMask(), op.Ra(), op.Rb(), op.Rd(), op.Offset(), op.Dc(),
             true);
}

void InstEmit::Tmml(EmitterContext& context)
{
    InstTmml op = context.GetOp<InstTmml>();
    EmitTmml(context, op.Dim(), Handle(op.Imm13()), op.WMask(), op.Ra(), op.Rb(), op.Rd(), false);
}

void InstEmit::TmmlB(EmitterContext& context)
{
    InstTmmlB op = context.GetOp<InstTmmlB>();
    EmitTmml(context, op.Dim(), 0, op.WMask(), op.Ra(), op.Rb(), op.Rd(), true);
}

void InstEmit::Txd(EmitterContext& context)
{
    InstTxd op = context.GetOp<InstTxd>();
    EmitTxd(context, op.Dim(), Handle(op.Imm13()), op.WMask(), op.Ra(), op.Rb(), op.Rd(), op.Toff(), false);
}

// The bindless handle comes from Ra here, so it is the coordinates that move up by one register
// while the derivatives stay at the start of Rb.
void InstEmit::TxdB(EmitterContext& context)
{
    InstTxdB op = context.GetOp<InstTxdB>();
    EmitTxd(context, op.Dim(), 0, op.WMask(), op.Ra(), op.Rb(), op.Rd(), op.Toff(), true);
}

// Queries have no Rb operands: the handle of the bindless form and the operand after it both come
// from Ra.
void InstEmit::Txq(EmitterContext& context)
{
    InstTxq op = context.GetOp<InstTxq>();
    EmitTxq(context, op.Query(), Handle(op.Imm13()), op.WMask(), op.Ra(), op.Rd(), false);
}

void InstEmit::TxqB(EmitterContext& context)
{
    InstTxqB op = context.GetOp<InstTxqB>();
    EmitTxq(context, op.Query(), 0, op.WMask(), op.Ra(), op.Rd(), true);
}

} // namespace Quelmar::Graphics::Shader::Instructions
