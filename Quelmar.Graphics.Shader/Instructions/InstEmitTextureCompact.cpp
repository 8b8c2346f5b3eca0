/*
 * Turns the compact texture instructions into one sampling call plus the register reads and writes
 * around it. Each entry point flattens its decoded op into a CompactArguments record, and EmitTexs
 * does the rest. There the target is resolved to a sampler type and flags first, because the
 * source list depends on both; then the write mask fixes how many results there are, the sources
 * are read, and EmitTextureSample emits the sample. Two readers, one starting at Ra and one at Rb,
 * advance with each read, so the order of the reads decides which register feeds which source.
 */
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsTexture.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitTextureHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The compact texture instructions TEXS, TLDS and TLD4S: a 4-bit target
// selects the texture kind and options, the sources come from at most two
// register pairs, and up to four components go to the register pairs Rd and
// Rd2 through a fixed write-mask table. The F16 forms pack the results as
// half-precision pairs.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::TextureFlags;
using Reader = InstEmitTextureHelper::RegisterReader;

namespace
{

// Index of the zero register. As a destination it means the result is discarded, and as Rd2 it
// also selects the first row of the mask table.
constexpr std::uint32_t RegisterZero = 255;

// Selects the decoding path in ResolveTarget and ReadSources. Texs and Tlds interpret the target
// through their own enum and source table, while Tld4s has no target and works from its two option
// bits.
enum class TexsType : std::int32_t
{
    Texs = 0,
    Tlds = 1,
    Tld4s = 2,
};

// Row: whether Rd2 is in use; column: the write-mask index.
constexpr std::array<std::array<std::int32_t, 8>, 2> TexsWriteMasks = {{
    {0x1, 0x2, 0x4, 0x8, 0x3, 0x9, 0xA, 0xC},
    {0x7, 0xB, 0xD, 0xE, 0xF, 0x0, 0x0, 0x0},
}};

// Tld4s always writes xy, or xyzw with Rd2.
constexpr std::uint32_t Tld4sWriteMaskIndex = 4;

// A value outside the listed cases leaves the switch and gives None, which ResolveTarget reports
// as an invalid target. Variants that differ only in their level of detail share a type, since
// that choice is carried by the flags.
SamplerType ConvertSamplerType(TexsTarget target)
{
    switch (target)
    {
    case TexsTarget::Texture1DLodZero:
        return SamplerType::Texture1D;
    case TexsTarget::Texture2D:
    case TexsTarget::Texture2DLodZero:
    case TexsTarget::Texture2DLodLevel:
        return SamplerType::Texture2D;
    case TexsTarget::Texture2DDepthCompare:
    case TexsTarget::Texture2DLodLevelDepthCompare:
    case TexsTarget::Texture2DLodZeroDepthCompare:
        return SamplerType::Texture2D | SamplerType::Shadow;
    case TexsTarget::Texture2DArray:
    case TexsTarget::Texture2DArrayLodZero:
        return SamplerType::Texture2D | SamplerType::Array;
    case TexsTarget::Texture2DArrayLodZeroDepthCompare:
        return SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow;
    case TexsTarget::Texture3D:
    case TexsTarget::Texture3DLodZero:
        return SamplerType::Texture3D;
    case TexsTarget::TextureCube:
    case TexsTarget::TextureCubeLodLevel:
        return SamplerType::TextureCube;
    }
    return SamplerType::None;
}

// LodLevel is set for the zero-level targets as well as for those with a level register: both pass
// an explicit level, and for the former it is a constant 0 from the source list.
TextureFlags ConvertTextureFlags(TexsTarget target)
{
    switch (target)
    {
    case TexsTarget::Texture1DLodZero:
    case TexsTarget::Texture2DLodZero:
    case TexsTarget::Texture2DLodLevel:
    case TexsTarget::Texture2DLodLevelDepthCompare:
    case TexsTarget::Texture2DLodZeroDepthCompare:
    case TexsTarget::Texture2DArrayLodZero:
    case TexsTarget::Texture2DArrayLodZeroDepthCompare:
    case TexsTarget::Texture3DLodZero:
    case TexsTarget::TextureCubeLodLevel:
        return TextureFlags::LodLevel;
    default:
        return TextureFlags::None;
    }
}

SamplerType ConvertSamplerType(TldsTarget target)
{
    switch (target)
    {
    case TldsTarget::Texture1DLodZero:
    case TldsTarget::Texture1DLodLevel:
        return SamplerType::Texture1D;
    case TldsTarget::Texture2DLodZero:
    case TldsTarget::Texture2DLodZeroOffset:
    case TldsTarget::Texture2DLodLevel:
    case TldsTarget::Texture2DLodLevelOffset:
        return SamplerType::Texture2D;
    case TldsTarget::Texture2DLodZeroMultisample:
        return SamplerType::Texture2D | SamplerType::Multisample;
    case TldsTarget::Texture3DLodZero:
        return SamplerType::Texture3D;
    case TldsTarget::Texture2DArrayLodZero:
        return SamplerType::Texture2D | SamplerType::Array;
    }
    return SamplerType::None;
}

// Every target that has a sampler type also gets LodLevel here; ResolveTarget removes it again for
// a buffer. Offset makes ReadSources unpack one more register after the source list.
TextureFlags ConvertTextureFlags(TldsTarget target)
{
    switch (target)
    {
    case TldsTarget::Texture1DLodZero:
    case TldsTarget::Texture1DLodLevel:
    case TldsTarget::Texture2DLodZero:
    case TldsTarget::Texture2DLodLevel:
    case TldsTarget::Texture2DLodZeroMultisample:
    case TldsTarget::Texture3DLodZero:
    case TldsTarget::Texture2DArrayLodZero:
        return TextureFlags::LodLevel;
    case TldsTarget::Texture2DLodZeroOffset:
    case TldsTarget::Texture2DLodLevelOffset:
        return TextureFlags::LodLevel | TextureFlags::Offset;
    }
    return TextureFlags::None;
}

// The registers each target reads, in source order: 'a' the next Ra
// register, 'b' the next Rb register, '0' Const(0), 'i' the array index
// (the first Ra register, read before everything else).
std::string_view TexsSourceList(TexsTarget target)
{
    // Indexed by the numeric value of the target, so the order must match the enum. For example,
    // "ab0" with Ra = 4 and Rb = 8 yields R4, R8 and the constant 0.
    constexpr std::array<std::string_view, 14> lists = {
        "a00", "ab",   "ab0",   "aab", "aab",  "aabb", "aab0",
        "abi", "abi0", "abib0", "aab", "aab0", "aab",  "aabb",
    };
    // A negative value becomes a very large index here, so the one upper-bound test covers both
    // ends.
    auto index = static_cast<std::size_t>(target);
    return index < lists.size() ? lists[index] : std::string_view();
}

// Uses the same letters as the TEXS table. Packed texel offsets are not part of a list:
// ReadSources takes them from the next Rb register, so a list with one 'b' moves them to Rb + 1.
std::string_view TldsSourceList(TldsTarget target)
{
    constexpr std::array<std::string_view, 13> lists = {
        "a00", "a0b", "ab0", "", "aa0", "aab", "aab", "aab0", "bbi0", "", "", "", "aab",
    };
    auto index = static_cast<std::size_t>(target);
    return index < lists.size() ? lists[index] : std::string_view();
}

// Appends one operand per letter. The readers are passed by reference and keep their position, so
// the caller can go on reading where the list stopped.
void ReadSourceList(EmitterContext& context, std::string_view list, Reader& ra, Reader& rb,
                    std::vector<Operand*>& sources)
{
    // The array index is in the first Ra register but comes later in the sources, so it has to be
    // consumed before the loop. With Ra = 4, Rb = 8 and "abib0", R4 is read first and the sources
    // become R5, R8, R4, R9, 0.
    Operand* arrayIndex = list.find('i') != std::string_view::npos ? ra.Read(context) : nullptr;
    for (char c : list)
    {
        switch (c)
        {
        case 'a':
            sources.push_back(ra.Read(context));
            break;
        case 'b':
            sources.push_back(rb.Read(context));
            break;
        case 'i':
            sources.push_back(arrayIndex);
            break;
        default:
            sources.push_back(Const(0));
            break;
        }
    }
}

// One-dimensional targets read as 2D: the Const(0) second coordinate is in
// their source lists already.
SamplerType As2D(SamplerType type)
{
    // Only the bits under Mask are replaced, so modifiers such as Array or Shadow survive.
    return (type & SamplerType::Mask) == SamplerType::Texture1D
               ? (type & ~SamplerType::Mask) | SamplerType::Texture2D
               : type;
}

// Holds the decoded fields in one plain form, so that EmitTexs needs no template over the op
// types. Target is an integer because its meaning depends on Type.
struct CompactArguments
{
    TexsType Type = TexsType::Texs;
    std::int32_t Target = 0;
    std::int32_t Handle = 0;
    // A column of TexsWriteMasks, not a component mask.
    std::uint32_t WriteMaskIndex = 0;
    std::uint32_t Ra = 0;
    std::uint32_t Rb = 0;
    std::uint32_t Rd = 0;
    std::uint32_t Rd2 = 0;
    bool IsF16 = false;
    // Tld4s only.
    bool HasDepthCompare = false;
    bool HasOffset = false;
    std::int32_t Component = 0;
};

// Type and flags of one instruction; false when its target is invalid
// (noted).
bool ResolveTarget(EmitterContext& context, const CompactArguments& a, SamplerType& type, TextureFlags& flags)
{
    switch (a.Type)
    {
    case TexsType::Texs:
    {
        auto target = static_cast<TexsTarget>(a.Target);
        type = As2D(ConvertSamplerType(target));
        flags = ConvertTextureFlags(target);
        if (type == SamplerType::None)
        {
            context.GpuAccessor().Log("Invalid texture sampler type.");
            return false;
        }
        return true;
    }
    case TexsType::Tlds:
    {
        auto target = static_cast<TldsTarget>(a.Target);
        type = As2D(ConvertSamplerType(target));
        // Fetches address texels by integer coordinates, so IntCoords is set whatever the target.
        flags = ConvertTextureFlags(target) | TextureFlags::IntCoords;
        if (type == SamplerType::None)
        {
            context.GpuAccessor().Log("Invalid texel fetch sampler type.");
            return false;
        }
        // This target can also stand for a buffer texture, which only the query by handle tells
        // apart. The test looks at the target because As2D has already turned the type into 2D.
        // LodLevel is dropped since ReadSources then passes a single coordinate and no level.
        if (target == TldsTarget::Texture1DLodZero && (context.GpuAccessor().QuerySamplerType(a.Handle, -1) &
                                                       SamplerType::Mask) == SamplerType::TextureBuffer)
        {
            type = SamplerType::TextureBuffer;
            flags &= ~TextureFlags::LodLevel;
        }
        return true;
    }
    case TexsType::Tld4s:
        // The type is two-dimensional in both cases, so As2D is not needed and no target can be
        // invalid.
        type = a.HasDepthCompare ? SamplerType::Texture2D | SamplerType::Shadow : SamplerType::Texture2D;
        flags = a.HasOffset ? TextureFlags::Gather | TextureFlags::Offset : TextureFlags::Gather;
        return true;
    }
    // The three enumerators return above, so only a value outside the enum gets here; unlike a bad
    // target it is thrown, not logged.
    throw Common::ArgumentException("Invalid TEXS type \"" +
                                    std::to_string(static_cast<std::int32_t>(a.Type)) + "\".");
}

// The type and flags must be the ones ResolveTarget returned: they decide whether this is a buffer
// fetch and whether offsets are unpacked. Each Read consumes a register, so moving one changes
// which register it takes.
std::vector<Operand*> ReadSources(EmitterContext& context, const CompactArguments& a, SamplerType type,
                                  TextureFlags flags)
{
    Reader ra(a.Ra);
    Reader rb(a.Rb);
    std::vector<Operand*> sources;
    // Tested before the table lookup, because a buffer fetch takes just the one coordinate and
    // none of the constants a list would add.
    if (type == SamplerType::TextureBuffer)
    {
        sources.push_back(ra.Read(context));
        return sources;
    }
    if (a.Type == TexsType::Texs)
    {
        ReadSourceList(context, TexsSourceList(static_cast<TexsTarget>(a.Target)), ra, rb, sources);
        return sources;
    }
    if (a.Type == TexsType::Tlds)
    {
        ReadSourceList(context, TldsSourceList(static_cast<TldsTarget>(a.Target)), ra, rb, sources);
        if (HasFlag(flags, TextureFlags::Offset))
        {
            // One signed 4-bit field per dimension, from bit 0 upwards, each in the range -8 to 7.
            // A packed value of 0x1F gives -1 for the first and 1 for the second.
            Operand* packed = rb.Read(context);
            for (std::int32_t i = 0; i < SamplerTypeExtensions::GetDimensions(type); i++)
            {
                sources.push_back(BitfieldExtractS32(context, packed, Const(4 * i), Const(4)));
            }
        }
        return sources;
    }

    sources.push_back(ra.Read(context));
    // With either option both coordinates come from Ra, which leaves Rb for the extras; otherwise
    // the second coordinate is in Rb. With Ra = 4, Rb = 8 and both options set, the sources are
    // R4, R5, R9 and then the two offsets unpacked from R8.
    sources.push_back(a.HasDepthCompare || a.HasOffset ? ra.Read(context) : rb.Read(context));
    Operand* packed = a.HasOffset ? rb.Read(context) : nullptr;
    // The depth reference follows the coordinates; its register follows the
    // offsets'.
    if (a.HasDepthCompare)
    {
        sources.push_back(rb.Read(context));
    }
    if (a.HasOffset)
    {
        for (std::int32_t i = 0; i < 2; i++)
        {
            // The fields are signed, 6 bits wide and start at bits 0 and 8, so each offset lies
            // between -32 and 31.
            sources.push_back(BitfieldExtractS32(context, packed, Const(8 * i), Const(6)));
        }
    }
    // A comparison gather works on the depth value, so the component selector is passed only
    // without one.
    if (!a.HasDepthCompare)
    {
        sources.push_back(Const(a.Component));
    }
    return sources;
}

// Common path of the six entry points. It emits nothing when both destinations are RZ, when the
// target is invalid or when the mask is empty.
void EmitTexs(EmitterContext& context, const CompactArguments& a)
{
    if (a.Rd == RegisterZero && a.Rd2 == RegisterZero)
    {
        return;
    }
    SamplerType type = SamplerType::None;
    TextureFlags flags = TextureFlags::None;
    if (!ResolveTarget(context, a, type, flags))
    {
        return;
    }
    bool usesRd2 = a.Rd2 != RegisterZero;
    // The same index means different masks depending on Rd2: index 1 is 0x2 without it and 0xB
    // with it. The first row has at most two bits set and the non-zero masks of the second have
    // three or four, so a third component appears only when Rd2 is a real register. The & 7 keeps
    // the index inside the row.
    auto mask = static_cast<std::uint32_t>(TexsWriteMasks[usesRd2 ? 1 : 0][a.WriteMaskIndex & 7]);
    // Nothing is written, so nothing is read either.
    if (mask == 0)
    {
        return;
    }
    std::vector<Operand*> sources = ReadSources(context, a, type, flags);

    // Components 0 and 1 go to the pair of Rd, 2 and 3 to the pair of Rd2.
    // A component whose register is RZ lands in a throw-away local.
    std::array<std::array<Operand*, 2>, 2> halves = {{{Const(0), Const(0)}, {Const(0), Const(0)}}};
    std::vector<Operand*> dests;
    std::int32_t count = std::popcount(mask);
    // Results are placed by position, not by component number: mask 0x9 with Rd = 4 puts x in R4
    // and w in R5, and mask 0xB puts w in Rd2.
    for (std::int32_t j = 0; j < count; j++)
    {
        std::size_t pair = j < 2 ? 0 : 1;
        std::uint32_t base = pair == 0 ? a.Rd : a.Rd2;
        std::uint32_t r = base + static_cast<std::uint32_t>(j & 1);
        if (a.IsF16)
        {
            // Two half-precision results share one register, so they wait in locals until the
            // sample is emitted and are packed afterwards.
            Operand* local = Local();
            halves[pair][static_cast<std::size_t>(j & 1)] = local;
            dests.push_back(local);
        }
        else
        {
            // The second test also catches Rd = 254, whose partner would be register 255.
            dests.push_back(base == RegisterZero || r >= RegisterZero ? Local() : Reg(r));
        }
    }

    InstEmitTextureHelper::EmitTextureSample(context, type, flags, a.Handle, static_cast<std::int32_t>(mask),
                                             dests, sources);

    if (a.IsF16)
    {
        std::array<std::uint32_t, 2> registers = {a.Rd, a.Rd2};
        for (std::size_t pair = 0; pair < 2; pair++)
        {
            // A pair with one result keeps the initial 0 in its upper half: with mask 0x7, Rd
            // receives x and y, and Rd2 receives z and 0.
            if (registers[pair] != RegisterZero)
            {
                Copy(context, Reg(registers[pair]), PackHalf2x16(context, halves[pair][0], halves[pair][1]));
            }
        }
    }
}

// Works for the TEXS and TLDS ops, which offer the same accessors. The type must match the op,
// because it decides which enum the stored target is cast back to.
template <typename T> CompactArguments TexsArguments(const T& op, TexsType type, bool isF16)
{
    CompactArguments a;
    a.Type = type;
    a.Target = static_cast<std::int32_t>(op.Target());
    a.Handle = static_cast<std::int32_t>(op.Imm13());
    a.WriteMaskIndex = op.WMask();
    a.Ra = op.Ra();
    a.Rb = op.Rb();
    a.Rd = op.Rd();
    a.Rd2 = op.Rd2();
    a.IsF16 = isF16;
    return a;
}

// Target stays 0 and is not read for this type. The fixed mask index gives 0x3, or 0xF when Rd2 is
// in use.
template <typename T> CompactArguments Tld4sArguments(const T& op, bool isF16)
{
    CompactArguments a;
    a.Type = TexsType::Tld4s;
    a.Handle = static_cast<std::int32_t>(op.Imm13());
    a.WriteMaskIndex = Tld4sWriteMaskIndex;
    a.Ra = op.Ra();
    a.Rb = op.Rb();
    a.Rd = op.Rd();
    a.Rd2 = op.Rd2();
    a.IsF16 = isF16;
    a.HasDepthCompare = op.Dc();
    a.HasOffset = op.Aoffi();
    a.Component = static_cast<std::int32_t>(op.Comp());
    return a;
}

} // namespace

void InstEmit::Texs(EmitterContext& context)
{
    EmitTexs(context, TexsArguments(context.GetOp<InstTexs>(), TexsType::Texs, false));
}

// Decodes and samples just as Texs does; the flag changes only how the results reach the
// registers.
void InstEmit::TexsF16(EmitterContext& context)
{
    EmitTexs(context, TexsArguments(context.GetOp<InstTexsF16>(), TexsType::Texs, true));
}

// Shares the argument builder with TEXS; passing Tlds makes EmitTexs treat the target as a texel
// fetch.
void InstEmit::Tlds(EmitterContext& context)
{
    EmitTexs(context, TexsArguments(context.GetOp<InstTlds>(), TexsType::Tlds, false));
}

void InstEmit::TldsF16(EmitterContext& context)
{
    EmitTexs(context, TexsArguments(context.GetOp<InstTldsF16>(), TexsType::Tlds, true));
}

// The gathered values go to Rd and Rd + 1 and, when Rd2 is in use, to Rd2 and Rd2 + 1 as well.
void InstEmit::Tld4s(EmitterContext& context)
{
    EmitTexs(context, Tld4sArguments(context.GetOp<InstTld4s>(), false));
}

// With Rd2 in use the four gathered values end up in two registers, the first two in Rd and the
// last two in Rd2.
void InstEmit::Tld4sF16(EmitterContext& context)
{
    EmitTexs(context, Tld4sArguments(context.GetOp<InstTld4sF16>(), true));
}

} // namespace Quelmar::Graphics::Shader::Instructions
