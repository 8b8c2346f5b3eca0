/*
 * Lowers the guest's surface instructions to image operations of the intermediate representation.
 * The public emitters at the end decode an instruction and flatten it through a small template
 * into AtomicArguments or AccessArguments, which go to EmitImageAtomic, EmitSuld or EmitSust.
 * These three run their checks first, so a rejected instruction has read no register and added no
 * operation. They then let ImageAddress collect the address operands, append the values, ask for a
 * binding and emit the operation. The sources are positional and the register readers advance as
 * they are used, so the order of the reads and pushes is part of the result.
 */
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsSurface.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitTextureHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Surface (storage image) loads, stores, atomics and reductions. Bound forms
// name the image by Imm13, bindless forms carry the handle from Rc as their
// first source. Problems of the guest program become notes and emit nothing.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::TextureFlags;
using Reader = InstEmitTextureHelper::RegisterReader;

namespace
{

// Index of the guest's zero register RZ. As the destination of a load it means that the result is
// discarded, and reductions carry it as their result register.
constexpr std::uint32_t RegisterZero = 255;

// Returns None for a field value outside the named dimensions. The emitters test for that before
// they read registers, so None never reaches a binding.
SamplerType ConvertSamplerType(SuDim dim)
{
    switch (dim)
    {
    case SuDim::_1d:
        return SamplerType::Texture1D;
    case SuDim::Buffer:
        return SamplerType::TextureBuffer;
    case SuDim::Array1d:
        return SamplerType::Texture1D | SamplerType::Array;
    case SuDim::_2d:
        return SamplerType::Texture2D;
    case SuDim::Array2d:
        return SamplerType::Texture2D | SamplerType::Array;
    case SuDim::_3d:
        return SamplerType::Texture3D;
    }
    return SamplerType::None;
}

// The element of the raw forms: 7 behaves as 6.
struct ElementSize
{
    // Number of consecutive registers the element fills. It also gives the load mask: 2 components
    // make (1 << 2) - 1 = 3, 4 make 15.
    std::int32_t Components;
    // Shift from byte offset to element index for the byte-addressed forms: with 2, byte offset 64
    // is element 16.
    std::int32_t SizeInBytesLog2;
    TextureFormat Format;
};

ElementSize GetElementSize(SuSize size)
{
    switch (size)
    {
    case SuSize::U8:
        return {1, 0, TextureFormat::R8Uint};
    case SuSize::S8:
        return {1, 0, TextureFormat::R8Sint};
    case SuSize::U16:
        return {1, 1, TextureFormat::R16Uint};
    case SuSize::S16:
        return {1, 1, TextureFormat::R16Sint};
    case SuSize::B32:
        return {1, 2, TextureFormat::R32Uint};
    case SuSize::B64:
        return {2, 3, TextureFormat::R32G32Uint};
    default:
        return {4, 4, TextureFormat::R32G32B32A32Uint};
    }
}

// Used only as the shift of a byte address: offset 24 becomes element 6 with a shift of 2, element
// 3 with a shift of 3.
std::int32_t GetComponentSizeInBytesLog2(SuatomSize size)
{
    switch (size)
    {
    case SuatomSize::U64:
    case SuatomSize::S64:
    case SuatomSize::ImageFormat64:
        return 3;
    default:
        return 2;
    }
}

// Within EmitImageAtomic this result stands only for U32 and S32. The two image-format sizes reach
// the default case and have their format replaced right after the call, and the remaining sizes
// have been rewritten or rejected by then.
TextureFormat GetTextureFormat(SuatomSize size)
{
    switch (size)
    {
    case SuatomSize::U32:
        return TextureFormat::R32Uint;
    case SuatomSize::S32:
        return TextureFormat::R32Sint;
    case SuatomSize::F32FtzRn:
        return TextureFormat::R32Float;
    case SuatomSize::F16x2FtzRn:
        return TextureFormat::R16G16Float;
    default:
        return TextureFormat::R32G32Uint;
    }
}

// The host's image atomics work on one 32-bit integer texel; 64-bit and
// floating-point operands have no counterpart. Both sizes "in the image's
// format" take the image's R32Uint or R32Sint (R32Sint for any other), so
// they are 32-bit atomics too: the compiler's bound image atomics carry the
// 64-bit one.
bool IsAtomicSizeSupported(SuatomSize size)
{
    return size == SuatomSize::U32 || size == SuatomSize::S32 || size == SuatomSize::ImageFormat32 ||
           size == SuatomSize::ImageFormat64;
}

// The operation bits of an atomic; nothing for the values without a name.
std::optional<TextureFlags> GetAtomicOpFlags(SuatomOp op)
{
    // Reduction casts a raw field to SuatomOp, so a value outside the enumeration can arrive here.
    // It drops out of the switch and becomes an empty optional, which the caller turns into a
    // note.
    switch (op)
    {
    case SuatomOp::Add:
        return TextureFlags::Add;
    case SuatomOp::Min:
        return TextureFlags::Minimum;
    case SuatomOp::Max:
        return TextureFlags::Maximum;
    case SuatomOp::Inc:
        return TextureFlags::Increment;
    case SuatomOp::Dec:
        return TextureFlags::Decrement;
    case SuatomOp::And:
        return TextureFlags::BitwiseAnd;
    case SuatomOp::Or:
        return TextureFlags::BitwiseOr;
    case SuatomOp::Xor:
        return TextureFlags::BitwiseXor;
    case SuatomOp::Exch:
        return TextureFlags::Swap;
    }
    return std::nullopt;
}

// Gives only the bits that describe the access. The operation bits of an atomic are ORed in
// separately, which lets EmitWrappingStep combine the same access bits with two different
// operations.
TextureFlags AccessFlags(bool isBindless, bool isCoherent)
{
    TextureFlags flags = isBindless ? TextureFlags::Bindless : TextureFlags::None;
    return isCoherent ? flags | TextureFlags::Coherent : flags;
}

void Note(EmitterContext& context, std::string text)
{
    context.GpuAccessor().Log(std::move(text));
}

// The image operand every form shares: the bindless handle, the
// coordinates (a 1D image addressed as 2D) and the array index. False, with
// nothing read, when the dimension names no image type.
struct ImageAddress
{
    SamplerType Type = SamplerType::None;
    // Order matters to the consumers: bindless handle if there is one, coordinates, array index,
    // and after them the values the emitters append.
    std::vector<Operand*> Sources;
    bool IsBindless = false;

    // Appends to Sources and does not clear it, so call it once on a fresh object, before
    // ScaleByteAddress and before any value is pushed.
    bool Read(EmitterContext& context, SuDim dim, bool isBindless, std::uint32_t rc, std::uint32_t ra)
    {
        Type = ConvertSamplerType(dim);
        IsBindless = isBindless;
        if (Type == SamplerType::None)
        {
            return false;
        }
        // One reader serves the coordinates and the array index. The index therefore comes from
        // the register after the last coordinate: with Ra = 4, a 2D array takes x from R4, y from
        // R5 and the layer from R6.
        Reader reader(ra);
        if (isBindless)
        {
            Sources.push_back(Copy(context, Reg(rc)));
        }
        // The null argument says that no array index has been read yet. Texture instructions keep
        // it in front of the coordinates, surfaces behind them, hence the separate push below.
        InstEmitTextureHelper::ReadCoordinates(context, reader, Type, nullptr, Sources);
        if (HasFlag(Type, SamplerType::Array))
        {
            Sources.push_back(reader.Read(context));
        }
        return true;
    }

    // The first coordinate is a byte offset: make it an element index.
    void ScaleByteAddress(EmitterContext& context, std::int32_t sizeInBytesLog2)
    {
        // Skips the handle, which sits at index 0 in the bindless forms. Shifting that instead
        // would select another image.
        std::size_t first = IsBindless ? 1 : 0;
        // The shift is arithmetic so that a negative offset stays negative: -4 >> 2 is -1, while a
        // logical shift would give the large positive index 0x3FFFFFFF. Only x is in bytes; y, z
        // and the layer stay as they are.
        Sources[first] = ShiftRightS32(context, Sources[first], Const(sizeInBytesLog2));
    }
};

// One description for plain atomics, compare-and-swap and reductions, filled by Atomic or
// Reduction. The defaults suit the fields a form does not set.
struct AtomicArguments
{
    SuDim Dim = SuDim::_1d;
    // Ignored when IsCompareAndSwap is set.
    SuatomOp Op = SuatomOp::Add;
    SuatomSize Size = SuatomSize::U32;
    // Immediate of the bound forms, 0 in the bindless ones, whose handle is read from Rc at run
    // time.
    std::int32_t Handle = 0;
    std::uint32_t Ra = 0;
    // First operand register: Rb of the atomics, Rd of the reductions.
    std::uint32_t Rb = 0;
    // Read only when IsBindless is set; the bound forms pass 0 here, which does not mean register
    // R0.
    std::uint32_t Rc = 0;
    // The result register; RZ for the reductions.
    std::uint32_t Rd = RegisterZero;
    bool ByteAddress = false;
    bool IsBindless = false;
    bool IsCompareAndSwap = false;
    bool IsReduction = false;
};

// Increment and decrement through a compare-and-swap loop on the texel
// (see InstEmitHelper::EmitWrappingStep); adding 0 reads it atomically. The
// address sources are those of the atomic, the operand last.
Operand* EmitWrappingStep(EmitterContext& context, const ImageAddress& address, TextureFormat format,
                          TextureFlags accessFlags, SetBindingPair binding, bool isIncrement)
{
    // Drops the operand from the end, leaving just what locates the texel. This relies on the
    // caller having pushed exactly one value after the address, which holds because
    // compare-and-swap never comes this way.
    const std::vector<Operand*> texel(address.Sources.begin(), address.Sources.end() - 1);
    const auto atomic = [&](TextureFlags op, std::initializer_list<Operand*> values)
    {
        // A fresh copy for each access: values appended for the atomic read must not turn up among
        // the sources of the compare-and-swap.
        std::vector<Operand*> sources = texel;
        sources.insert(sources.end(), values);
        return ImageAtomic(context, address.Type, format, accessFlags | op, binding, sources);
    };
    // The first callback supplies the current texel, the second tries to replace it when it still
    // equals the comparand. The shared helper builds the retry loop around them.
    return InstEmitHelper::EmitWrappingStep(
        context, isIncrement, address.Sources.back(), [&] { return atomic(TextureFlags::Add, {Const(0)}); },
        [&](Operand* comparand, Operand* value) { return atomic(TextureFlags::CAS, {comparand, value}); });
}

// Takes the arguments by value because it may rewrite the size. The checks run in the order
// dimension, size, operation, so an instruction with several problems produces one note, for the
// first of them.
void EmitImageAtomic(EmitterContext& context, AtomicArguments a)
{
    const char* kind = a.IsReduction ? "reduction" : "atomic";
    // Exchange and compare-and-swap only compare and move bits: on a 32-bit
    // float operand they are the same operations in the image's own 32-bit
    // format.
    if ((a.IsCompareAndSwap || a.Op == SuatomOp::Exch) && a.Size == SuatomSize::F32FtzRn)
    {
        // Has to happen before the size check, which refuses F32FtzRn. An exchange of a float
        // passes as ImageFormat32, while a float Add keeps its size and ends in the note below.
        a.Size = SuatomSize::ImageFormat32;
    }
    ImageAddress address;
    if (ConvertSamplerType(a.Dim) == SamplerType::None)
    {
        Note(context, std::string("Invalid image ") + kind + " sampler type.");
        return;
    }
    if (!IsAtomicSizeSupported(a.Size))
    {
        Note(context,
             std::string("Unsupported image ") + kind + " size \"" + Common::EnumToString(a.Size) + "\".");
        return;
    }
    // Compare-and-swap takes its own bit whatever Op holds, so the placeholder its callers pass
    // never selects an operation.
    std::optional<TextureFlags> opFlags = a.IsCompareAndSwap ? TextureFlags::CAS : GetAtomicOpFlags(a.Op);
    if (!opFlags)
    {
        Note(context,
             std::string("Unsupported image ") + kind + " operation \"" + Common::EnumToString(a.Op) + "\".");
        return;
    }

    // The returned bool can be ignored: the same dimension was converted and checked above, so the
    // read cannot fail here.
    address.Read(context, a.Dim, a.IsBindless, a.Rc, a.Ra);
    if (a.ByteAddress)
    {
        // Must come before the operands are pushed or at least leave them alone; it touches only
        // the first coordinate, found from the front of the list.
        address.ScaleByteAddress(context, GetComponentSizeInBytesLog2(a.Size));
    }

    TextureFormat format = GetTextureFormat(a.Size);
    if (a.Size == SuatomSize::ImageFormat32 || a.Size == SuatomSize::ImageFormat64)
    {
        // A bindless handle is known only at run time, so there is no image whose format could be
        // looked up during translation and Unknown is used.
        format = a.IsBindless ? TextureFormat::Unknown
                              : StructuredIr::ShaderProperties::GetTextureFormatAtomic(context.GpuAccessor(),
                                                                                       a.Handle, -1);
    }

    Reader values(a.Rb);
    // Compare-and-swap: the value compared with the texel, then the new one.
    address.Sources.push_back(values.Read(context));
    // The second read advances to the register after Rb. With Rb = 8, R8 is the comparand and R9
    // the replacement.
    if (a.IsCompareAndSwap)
    {
        address.Sources.push_back(values.Read(context));
    }

    // The binding is requested with the operation bit included, for the wrapping operations too,
    // although those are carried out by other atomics.
    TextureFlags flags = AccessFlags(a.IsBindless, false) | *opFlags;
    SetBindingPair binding = InstEmitTextureHelper::GetBinding(context, Instruction::ImageAtomic,
                                                               address.Type, format, flags, a.Handle);
    Operand* result = nullptr;
    if (*opFlags == TextureFlags::Increment || *opFlags == TextureFlags::Decrement)
    {
        // Passes the access bits without Increment or Decrement. The helper ORs in Add and CAS
        // itself, and a leftover operation bit would mix two operations in one flag set.
        result = EmitWrappingStep(context, address, format, AccessFlags(a.IsBindless, false), binding,
                                  *opFlags == TextureFlags::Increment);
    }
    else
    {
        result = ImageAtomic(context, address.Type, format, flags, binding, address.Sources);
    }
    // Reductions share this line: their Rd is RZ, so the old texel value goes nowhere.
    Copy(context, Reg(a.Rd), result);
}

// Shared by loads and stores, in two kinds. Component forms select channels with Rgba, data forms
// describe a raw element with Size; IsComponentForm tells which of the two fields is meaningful.
struct AccessArguments
{
    bool IsCoherent = false;
    SuDim Dim = SuDim::_1d;
    // Component forms leave this at U8. Code that acts on it must test IsComponentForm first, or
    // it would treat their registers as bytes.
    SuSize Size = SuSize::U8;
    std::int32_t Handle = 0;
    // Channel mask, bit 0 for the first component. Data forms leave it at None, which there does
    // not mean an empty access.
    SuRgba Rgba = SuRgba::None;
    std::uint32_t Ra = 0;
    // Destination of loads, first value register of stores.
    std::uint32_t Rd = 0;
    std::uint32_t Rc = 0;
    bool IsComponentForm = false;
    bool ByteAddress = false;
    bool IsBindless = false;
};

// The format of the component forms: the image's own when it is an integer
// format (bound), else Unknown.
TextureFormat ComponentFormFormat(EmitterContext& context, const AccessArguments& a)
{
    return a.IsBindless
               ? TextureFormat::Unknown
               : StructuredIr::ShaderProperties::GetTextureFormat(context.GpuAccessor(), a.Handle, -1);
}

// Loads texels into consecutive registers from Rd. Sub-word elements are loaded first and then
// narrowed in place by a second step on Rd.
void EmitSuld(EmitterContext& context, const AccessArguments& a)
{
    if (a.Rd == RegisterZero)
    {
        return;
    }
    if (ConvertSamplerType(a.Dim) == SamplerType::None)
    {
        Note(context, "Invalid image load sampler type.");
        return;
    }
    ElementSize element = GetElementSize(a.Size);
    // Data forms load all components of the element, so a B64 load has the mask 3. The element
    // size computed above is unused by the component forms.
    auto mask = static_cast<std::uint32_t>(a.IsComponentForm ? static_cast<std::int32_t>(a.Rgba)
                                                             : (1 << element.Components) - 1);
    // Reached with 0 only by component forms without a selected channel, since an element has at
    // least one component.
    if (mask == 0)
    {
        return;
    }

    ImageAddress address;
    address.Read(context, a.Dim, a.IsBindless, a.Rc, a.Ra);
    TextureFlags flags = AccessFlags(a.IsBindless, a.IsCoherent);
    TextureFormat format;
    if (a.IsComponentForm)
    {
        format = ComponentFormFormat(context, a);
    }
    else
    {
        if (a.ByteAddress)
        {
            address.ScaleByteAddress(context, element.SizeInBytesLog2);
        }
        format = element.Format;
    }

    // The registers are packed: the count is the number of set bits, not the highest one. The mask
    // 0b1010 needs two destinations, Rd and the one after it.
    std::vector<Operand*> dests = InstEmitTextureHelper::Destinations(a.Rd, std::popcount(mask));
    SetBindingPair binding = InstEmitTextureHelper::GetBinding(context, Instruction::ImageLoad, address.Type,
                                                               format, flags, a.Handle);
    ImageLoad(context, address.Type, format, flags, binding, static_cast<std::int32_t>(mask), dests,
              address.Sources);

    // This return is needed for correctness. Size still holds its U8 default in the component
    // forms, and falling through would cut the first loaded channel to 8 bits.
    if (a.IsComponentForm)
    {
        return;
    }
    Operand* d = Reg(a.Rd);
    // Gives the register the full 32-bit value the guest expects from a narrow load. A byte 0xFF
    // becomes 255 for U8 and -1 for S8; 32-bit and wider elements already fill their registers.
    switch (a.Size)
    {
    case SuSize::U8:
        Copy(context, d, InstEmitHelper::ZeroExtendTo32(context, d, 8));
        break;
    case SuSize::S8:
        Copy(context, d, BitfieldExtractS32(context, d, Const(0), Const(8)));
        break;
    case SuSize::U16:
        Copy(context, d, InstEmitHelper::ZeroExtendTo32(context, d, 16));
        break;
    case SuSize::S16:
        Copy(context, d, BitfieldExtractS32(context, d, Const(0), Const(16)));
        break;
    default:
        break;
    }
}

// Mirrors EmitSuld with one difference: Rd is a source here, so RZ does not end the emission.
// Storing from the zero register is a real write.
void EmitSust(EmitterContext& context, const AccessArguments& a)
{
    if (ConvertSamplerType(a.Dim) == SamplerType::None)
    {
        Note(context, "Invalid image store sampler type.");
        return;
    }
    auto rgba = static_cast<std::uint32_t>(a.Rgba);
    // The form has to be tested along with the mask, because data forms have no mask and would
    // otherwise all be dropped.
    if (a.IsComponentForm && rgba == 0)
    {
        return;
    }

    ImageAddress address;
    address.Read(context, a.Dim, a.IsBindless, a.Rc, a.Ra);
    Reader values(a.Rd);
    TextureFormat format;
    if (a.IsComponentForm)
    {
        // Consecutive registers go to the selected components in order; the
        // host writes whole texels, so the components in between that the
        // mask leaves out are written as 0.
        for (std::uint32_t i = 0; i < 4 && (rgba >> i) != 0; i++)
        {
            // With the mask 0b1001 the sources become Rd, 0, 0, Rd+1. The loop stops after the
            // highest selected bit, so 0b0010 yields only 0, Rd.
            address.Sources.push_back((rgba & (1u << i)) != 0 ? values.Read(context) : Const(0));
        }
        format = ComponentFormFormat(context, a);
    }
    else
    {
        ElementSize element = GetElementSize(a.Size);
        if (a.ByteAddress)
        {
            address.ScaleByteAddress(context, element.SizeInBytesLog2);
        }
        for (std::int32_t i = 0; i < element.Components; i++)
        {
            address.Sources.push_back(values.Read(context));
        }
        // The guest stores the low bits of the register. The host converts
        // a value its 8- or 16-bit format cannot hold as it likes (the CPU
        // driver saturates it), so the value is brought into the element's
        // range first: the low bits, sign-extended for the signed sizes.
        Operand*& value = address.Sources.back();
        // The reference points into Sources, so an assignment replaces the source itself. The four
        // narrow sizes have a single component, which makes the last source the whole element. A
        // register holding 0x1FF is stored as 0xFF for U8, and 0x80 becomes -128 for S8.
        switch (a.Size)
        {
        case SuSize::U8:
            value = InstEmitHelper::ZeroExtendTo32(context, value, 8);
            break;
        case SuSize::S8:
            value = BitfieldExtractS32(context, value, Const(0), Const(8));
            break;
        case SuSize::U16:
            value = InstEmitHelper::ZeroExtendTo32(context, value, 16);
            break;
        case SuSize::S16:
            value = BitfieldExtractS32(context, value, Const(0), Const(16));
            break;
        default:
            break;
        }
        format = element.Format;
    }

    TextureFlags flags = AccessFlags(a.IsBindless, a.IsCoherent);
    SetBindingPair binding = InstEmitTextureHelper::GetBinding(context, Instruction::ImageStore, address.Type,
                                                               format, flags, a.Handle);
    ImageStore(context, address.Type, format, flags, binding, address.Sources);
}

std::int32_t Handle(std::uint32_t imm13)
{
    return static_cast<std::int32_t>(imm13);
}

// The operation is a parameter of its own instead of being read from the instruction, because the
// compare-and-swap emitters pass a fixed placeholder.
template <typename T>
AtomicArguments Atomic(const T& op, SuatomOp atomicOp, std::int32_t handle, std::uint32_t rc, bool isBindless,
                       bool isCompareAndSwap)
{
    AtomicArguments a;
    a.Dim = op.Dim();
    a.Op = atomicOp;
    a.Size = op.Size();
    a.Handle = handle;
    a.Ra = op.Ra();
    a.Rb = op.Rb();
    a.Rc = rc;
    a.Rd = op.Rd();
    a.ByteAddress = op.Ba();
    a.IsBindless = isBindless;
    a.IsCompareAndSwap = isCompareAndSwap;
    return a;
}

template <typename T>
AtomicArguments Reduction(const T& op, std::int32_t handle, std::uint32_t rc, bool isBindless)
{
    AtomicArguments a;
    a.Dim = op.Dim();
    // Carries the number over unchanged, so it relies on the reduction's operation field numbering
    // its operations as SuatomOp does.
    a.Op = static_cast<SuatomOp>(op.Op());
    a.Size = op.Size();
    a.Handle = handle;
    a.Ra = op.Ra();
    // A reduction returns nothing and keeps its operand in the Rd field. It moves to Rb here, and
    // a.Rd is left at its RZ default.
    a.Rb = op.Rd();
    a.Rc = rc;
    a.ByteAddress = op.Ba();
    a.IsBindless = isBindless;
    a.IsReduction = true;
    return a;
}

template <typename T>
AccessArguments ComponentAccess(const T& op, std::int32_t handle, std::uint32_t rc, bool isBindless)
{
    AccessArguments a;
    // Compared as a number, which keeps the template independent of the type CacheOp has in each
    // instruction record.
    a.IsCoherent = static_cast<std::int32_t>(op.CacheOp()) == 1;
    a.Dim = op.Dim();
    a.Handle = handle;
    a.Rgba = op.Rgba();
    a.Ra = op.Ra();
    a.Rd = op.Rd();
    a.Rc = rc;
    a.IsComponentForm = true;
    a.IsBindless = isBindless;
    return a;
}

// The raw counterpart of ComponentAccess. It sets Size and ByteAddress and leaves Rgba and
// IsComponentForm at their defaults, which is how the emitters recognise it.
template <typename T>
AccessArguments DataAccess(const T& op, std::int32_t handle, std::uint32_t rc, bool isBindless)
{
    AccessArguments a;
    a.IsCoherent = static_cast<std::int32_t>(op.CacheOp()) == 1;
    a.Dim = op.Dim();
    a.Size = op.Size();
    a.Handle = handle;
    a.Ra = op.Ra();
    a.Rd = op.Rd();
    a.Rc = rc;
    a.ByteAddress = op.Ba();
    a.IsBindless = isBindless;
    return a;
}

} // namespace

// Bound pattern, repeated below: the immediate is the handle, Rc is a dummy 0 and isBindless is
// false. Bindless emitters pass 0 as the handle and the real Rc. The flag must match the pair, as
// it decides which one is used.
void InstEmit::Suatom(EmitterContext& context)
{
    auto op = context.GetOp<InstSuatom>();
    EmitImageAtomic(context, Atomic(op, op.Op(), Handle(op.Imm13()), 0, false, false));
}

void InstEmit::SuatomB(EmitterContext& context)
{
    auto op = context.GetOp<InstSuatomB>();
    EmitImageAtomic(context, Atomic(op, op.Op(), 0, op.Rc(), true, false));
}

// A second encoding of the bindless atomic that lowers exactly like SuatomB; only the record used
// for decoding differs.
void InstEmit::SuatomB2(EmitterContext& context)
{
    auto op = context.GetOp<InstSuatomB2>();
    EmitImageAtomic(context, Atomic(op, op.Op(), 0, op.Rc(), true, false));
}

// Add is just a placeholder; the final true selects compare-and-swap.
void InstEmit::SuatomCas(EmitterContext& context)
{
    auto op = context.GetOp<InstSuatomCas>();
    EmitImageAtomic(context, Atomic(op, SuatomOp::Add, Handle(op.Imm13()), 0, false, true));
}

void InstEmit::SuatomCasB(EmitterContext& context)
{
    auto op = context.GetOp<InstSuatomCasB>();
    EmitImageAtomic(context, Atomic(op, SuatomOp::Add, 0, op.Rc(), true, true));
}

// Shares the atomic path, so a reduction meets the same limits on size and operation as an atomic
// does.
void InstEmit::Sured(EmitterContext& context)
{
    auto op = context.GetOp<InstSured>();
    EmitImageAtomic(context, Reduction(op, Handle(op.Imm13()), 0, false));
}

void InstEmit::SuredB(EmitterContext& context)
{
    auto op = context.GetOp<InstSuredB>();
    EmitImageAtomic(context, Reduction(op, 0, op.Rc(), true));
}

void InstEmit::Suld(EmitterContext& context)
{
    auto op = context.GetOp<InstSuld>();
    EmitSuld(context, ComponentAccess(op, Handle(op.Imm13()), 0, false));
}

void InstEmit::SuldB(EmitterContext& context)
{
    auto op = context.GetOp<InstSuldB>();
    EmitSuld(context, ComponentAccess(op, 0, op.Rc(), true));
}

// Raw form: DataAccess makes EmitSuld use the element size and, where requested, byte addressing.
void InstEmit::SuldD(EmitterContext& context)
{
    auto op = context.GetOp<InstSuldD>();
    EmitSuld(context, DataAccess(op, Handle(op.Imm13()), 0, false));
}

void InstEmit::SuldDB(EmitterContext& context)
{
    auto op = context.GetOp<InstSuldDB>();
    EmitSuld(context, DataAccess(op, 0, op.Rc(), true));
}

// Component form: the registers from Rd are spread over the channels of the mask.
void InstEmit::Sust(EmitterContext& context)
{
    auto op = context.GetOp<InstSust>();
    EmitSust(context, ComponentAccess(op, Handle(op.Imm13()), 0, false));
}

void InstEmit::SustB(EmitterContext& context)
{
    auto op = context.GetOp<InstSustB>();
    EmitSust(context, ComponentAccess(op, 0, op.Rc(), true));
}

void InstEmit::SustD(EmitterContext& context)
{
    auto op = context.GetOp<InstSustD>();
    EmitSust(context, DataAccess(op, Handle(op.Imm13()), 0, false));
}

void InstEmit::SustDB(EmitterContext& context)
{
    auto op = context.GetOp<InstSustDB>();
    EmitSust(context, DataAccess(op, 0, op.Rc(), true));
}

} // namespace Quelmar::Graphics::Shader::Instructions
