/*
 * Rewrites texture and surface instructions as 64-bit words. A texture handler validates the mode
 * bits, resolves the descriptor through BoundTexture or takes a bindless handle from a register,
 * stages its operands, emits the texture word and ends with TexResults, which needs the same
 * component mask as the word. That order matters, because TexResults reuses staging registers that
 * the word must already have read. Surface handlers call Handle for an image slot and use the
 * mapped registers directly, without staging or result moves.
 */
#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

#include <bit>
#include <string>

namespace korvane_qelto
{

// Texture sampling, texel fetches, size and level-of-detail queries and
// surface accesses. Every texture instruction is lowered the same way: its
// operands are copied into fixed staging registers with unguarded moves, one
// guarded 64-bit texture word reads them and writes R248-R251, and guarded
// moves hand the results to the sm86 destinations. Surface instructions map
// onto one 64-bit word each.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

constexpr int Coordinates = 240; // R240-R243
constexpr int Extras = 244;      // R244-R247: level of detail, offsets, reference, derivatives
constexpr int Results = 248;     // R248-R251
// These two are also the third and fourth Extras registers. Packing may overwrite them because it
// runs after the texture word has read its operands.
constexpr int PackLow = 246;
constexpr int PackHigh = 247;

// Descriptor windows of the 64-bit program's texture constant buffer, in
// words: texture slot k at byte 0x168 + 8k (128 slots), image slot k at byte
// 0x120 + 8k (9 slots, ending right below the first texture slot). The GPU
// accessor looks slots up in the same windows.
constexpr std::int64_t TextureWindowWord = 0x168 / 4;
constexpr std::int64_t TextureSlots = 128;
// Word 72; nine slots of two words end at word 90, which is TextureWindowWord.
constexpr std::int64_t ImageWindowWord = 0x120 / 4;
constexpr std::int64_t ImageSlots = 9;

// The largest value of the 13-bit index field. A handle word read from the instruction has 14
// bits, so callers must compare it with this limit.
constexpr std::uint32_t MaxTextureIndex = 8191;

// Number of coordinates and 64-bit `TexDim` of an sm86 dimension code;
// code 6 has none.
struct Dimension
{
    std::uint32_t Count = 0;
    std::uint32_t TexDim = 0;
};
// Indexed by the three bits 61-63, so no code can run off the end. Handlers that use the table
// refuse code 6 first. Code 5 takes three coordinates although its `TexDim` is 3.
constexpr Dimension Dimensions[8] = {{1, 0}, {2, 2}, {3, 4}, {3, 6}, {2, 1}, {3, 3}, {0, 0}, {4, 7}};

// Values in the first operand group of an instruction passing `total` values,
// the coordinates first: up to four values are split in half (the first group
// takes the odd one); more than four put the coordinates in the first group and
// everything after them in the second (a 3D sample with a level and an offset
// passes x, y, z in Ra and the level and offset in Rb, not x, y, z, level in Ra).
constexpr std::uint32_t SplitOf(std::uint32_t coordinates, std::uint32_t total)
{
    // Two coordinates and one extra give (3 + 1) / 2 = 2 values in Ra. Three coordinates and one
    // extra also give 2, so z moves to Rb; with two extras the total is 5 and all three
    // coordinates stay in Ra.
    return total > 4 ? coordinates : (total + 1) / 2;
}

// The 64-bit texture forms and the field builders they share.
constexpr std::uint64_t TldBase = 0xdc00000000000000;
// TldB, TxqB and TexB are emitted without Staging: their low bytes 0xf8 and 0xf0 already name R248
// and R240. Moving the staging registers means changing these constants too.
constexpr std::uint64_t TldB = 0xdd0000000f40f0f8;
constexpr std::uint64_t Tld4Base = 0xc800000000000000;
constexpr std::uint64_t TxdBase = 0xde00000000000000;
constexpr std::uint64_t TxqBase = 0xdf48000000000000;
constexpr std::uint64_t TxqB = 0xdf5000000040f0f8;
constexpr std::uint64_t TexBase = 0xc000000000000000;
constexpr std::uint64_t TexB = 0xde8000000f40f0f8;
constexpr std::uint64_t TmmlBase = 0xdf58000000000000;
constexpr std::uint64_t TmmlB = 0xdf60000000000000;
constexpr std::uint64_t Suld = 0xeb08000000000000;
constexpr std::uint64_t Sust = 0xeb28000000000000;
constexpr std::uint64_t SuredBase = 0xeb58000000000000;
constexpr std::uint64_t SuatomBase = 0xea00000000000000;
constexpr std::uint64_t TexDimField(std::uint32_t dim) { return W::Field(dim, 28, 3); }
constexpr std::uint64_t MaskField(std::uint32_t mask) { return W::Field(mask, 31, 4); }
constexpr std::uint64_t IndexField(std::uint32_t index) { return W::Field(index, 36, 13); }
// Results and Coordinates are fixed; `rb` is Extras, or RZ when the instruction has no further
// operands.
constexpr std::uint64_t Staging(int rb) { return W::Rd(Results) | W::Ra(Coordinates) | W::Rb(rb); }
constexpr std::uint64_t AllBits51 = W::Field(7, 51, 3);
// TXQ query `TexHeaderDimension`.
constexpr std::uint64_t QueryDimension = W::Field(1, 22, 6);

// Registers a surface coordinate of each dimension code takes.
constexpr std::uint32_t SurfaceCoordinates[6] = {1, 1, 2, 2, 3, 3};

} // namespace

// Gives the descriptor's word index in the constant buffer. Without a binding table the
// instruction's own word is kept. With one, the word is turned into an entry number and then into
// a slot of the texture or image window.
std::uint32_t AmpereLowering::Lowerer::Handle(bool image)
{
    const std::uint32_t w = Current.Bits(40, 14);
    if (!IsCompute || HandleTable == nullptr)
    {
        return w;
    }
    // The table holds the byte offset of the first entry, the number of textures and the number of
    // images. Entries take 8 bytes each, textures first.
    const std::int64_t start = (*HandleTable)[0];
    const std::int64_t textures = (*HandleTable)[1];
    const std::int64_t images = (*HandleTable)[2];
    const std::int64_t byte = std::int64_t{w} * 4;
    const std::int64_t s = (byte - start) / 8;
    // The comparison with `start` cannot be dropped: division rounds toward zero, so a byte 4
    // below the start would also give entry 0.
    if (byte < start || (byte - start) % 8 != 0 || s >= textures + images)
    {
        throw Fail("handle word " + std::to_string(w) + " outside the binding table (start 0x" +
                   Hex(static_cast<std::uint64_t>(start)) + ", " + std::to_string(textures) + " textures, " +
                   std::to_string(images) + " images)");
    }
    const bool isImage = s >= textures;
    // An image instruction must not reach a texture entry, nor the reverse, since the two kinds
    // are renumbered into different windows.
    if (isImage != image)
    {
        throw Fail("handle word " + std::to_string(w) + " is a " + (image ? "texture" : "image") + " entry");
    }
    // Textures and images get separate windows, the ones the GPU accessor
    // reads its slots from.
    if (image)
    {
        const std::int64_t slot = s - textures;
        if (slot >= ImageSlots)
        {
            throw Fail("image entry " + std::to_string(slot) + " beyond the " + std::to_string(ImageSlots) +
                       " image slots");
        }
        // With 3 textures, entry 4 is image slot 1 and yields word 72 + 2 = 74.
        return static_cast<std::uint32_t>(ImageWindowWord + 2 * slot);
    }
    if (s >= TextureSlots)
    {
        throw Fail("texture entry " + std::to_string(s) + " beyond the " + std::to_string(TextureSlots) +
                   " texture slots");
    }
    // With start 32, word 12 is byte 48, so entry 2, and yields word 90 + 4 = 94.
    return static_cast<std::uint32_t>(TextureWindowWord + 2 * s);
}

int AmpereLowering::Lowerer::GroupRegister(std::uint32_t base, std::uint32_t i)
{
    // A group based at RZ stays RZ for each member; it does not count up from 255.
    if (base == RZ)
    {
        return RZ;
    }
    // Checked before mapping: a group starting at R253 has members 0 and 1, while member 2 would
    // be RZ and is refused.
    if (base + i >= RZ)
    {
        throw Fail("register group R" + std::to_string(base) + " runs past R254");
    }
    return Gpr(base + i);
}

// Treats Ra and Rb as one list of values, the first k from Ra and the rest from Rb. With k = 2,
// value 2 is the first register of Rb.
int AmpereLowering::Lowerer::SplitOperand(std::uint32_t k, std::uint32_t i)
{
    return i < k ? GroupRegister(Current.Bits(24, 8), i) : GroupRegister(Current.Bits(32, 8), i - k);
}

// Copies the value list into R240 onward and R244 onward. Callers may pass at most four of each,
// or the copies would run into the next staging group. The extras follow the coordinates in the
// list, wherever the split falls.
void AmpereLowering::Lowerer::StageOperands(std::uint32_t coordinates, std::uint32_t extras, std::uint32_t k)
{
    for (std::uint32_t i = 0; i < coordinates; ++i)
    {
        Mov(Coordinates + static_cast<int>(i), SplitOperand(k, i), false);
    }
    for (std::uint32_t j = 0; j < extras; ++j)
    {
        Mov(Extras + static_cast<int>(j), SplitOperand(k, coordinates + j), false);
    }
}

// Resolves the descriptor first and tests the bank second, so a binding table failure is reported
// ahead of a wrong bank. Bank 2 is accepted in general, bank 0 for compute programs only.
std::uint32_t AmpereLowering::Lowerer::BoundTexture(std::string_view offsetText, std::string_view bankText)
{
    const std::uint32_t index = Handle(false);
    if (index > MaxTextureIndex)
    {
        throw Fail(offsetText);
    }
    const std::uint32_t bank = Current.Bits(54, 5);
    if (bank != 2 && !(bank == 0 && IsCompute))
    {
        // A text ending in a blank names the bank after it.
        throw Fail(bankText.ends_with(' ') ? std::string(bankText) + std::to_string(bank) : std::string(bankText));
    }
    return index;
}

// The texture word leaves the selected components packed together from R248, so only the number of
// mask bits matters here, not their positions.
void AmpereLowering::Lowerer::TexResults(std::uint32_t mask, bool packed)
{
    const std::uint32_t d1 = Current.Bits(16, 8);
    const std::uint32_t d2 = Current.Bits(64, 8);
    const int count = std::popcount(mask & 0xf);
    if (!packed)
    {
        for (int i = 0; i < count; ++i)
        {
            // Mask 0b1011 has three results: R248 goes to d1, R249 to d1 + 1 and R250 to d2. If d2
            // is RZ, all of them go to consecutive registers from d1.
            const bool first = d2 == RZ || i < 2;
            const std::uint32_t base = first ? d1 : d2;
            const std::uint32_t offset = first ? static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i - 2);
            if (base == RZ)
            {
                continue;
            }
            // Guarded, so the destination keeps its old value when the instruction is not
            // executed.
            Mov(GroupRegister(base, offset), Results + i, true);
        }
        return;
    }
    // Combines two results into one register. A negative `high` means there is no second
    // component, and the upper half becomes zero. Only the final word is guarded, because the
    // earlier ones write scratch registers.
    const auto pack = [this](int d, int low, int high)
    {
        if (d == RZ)
        {
            return;
        }
        Emit(F::Narrow(PackLow, low));
        if (high >= 0)
        {
            Emit(F::Narrow(PackHigh, high));
        }
        else
        {
            Mov32i(PackHigh, 0, false);
        }
        Emit(F::PackHalves(d, PackHigh, PackLow, Guard));
    };
    pack(d1 == RZ ? RZ : GroupRegister(d1, 0), Results, count >= 2 ? Results + 1 : -1);
    if (count >= 3)
    {
        // The third and fourth components go to d2, or to d1 + 1 if d2 is RZ. With both RZ they
        // are dropped.
        const int second = d2 != RZ ? GroupRegister(d2, 0) : d1 != RZ ? GroupRegister(d1, 1) : RZ;
        pack(second, Results + 2, count >= 4 ? Results + 3 : -1);
    }
}

void AmpereLowering::Lowerer::Tld()
{
    const std::uint32_t g = Current.Bits(61, 3);
    const std::uint32_t mask = Current.Bits(72, 4);
    const std::uint32_t mode = Current.Bits(87, 3);
    const bool offset = Current.Bit(76);
    const bool multisample = Current.Bit(78);
    // Multisample fetches are accepted only for dimension code 1, with mode 1 and no offset, so
    // they never compete with another extra value.
    if (g == 6 || Current.Bit(77) || Current.Bit(79) || Current.Bit(59) || Current.Bits(81, 3) != 7 ||
        (mode != 1 && mode != 3) || mask == 0 || (multisample && (g != 1 || mode != 1 || offset)))
    {
        throw Fail("TLD mode");
    }
    const std::uint32_t index = BoundTexture("TLD descriptor offset", "TLD descriptor bank ");

    const std::uint32_t n = Dimensions[g].Count;
    // At most two values: the one mode 3 adds and an offset, or the multisample value alone.
    const std::uint32_t extras = (mode == 3 ? 1u : 0u) + (offset ? 1u : 0u) + (multisample ? 1u : 0u);
    const std::uint32_t k = SplitOf(n, n + extras);
    StageOperands(n, extras, k);
    // The flags at bits 35, 50 and 55 tell the word which extras were staged, so they must agree
    // with the count above.
    Emit(TldBase | Guard | Staging(extras != 0 ? Extras : RZ) | TexDimField(Dimensions[g].TexDim) |
         MaskField(mask) | W::Bit(offset, 35) | IndexField(index) | W::Bit(Current.Bit(90), 49) |
         W::Bit(multisample, 50) | AllBits51 | W::Bit(mode == 3, 55));
    TexResults(mask, false);
}

void AmpereLowering::Lowerer::Txq()
{
    const std::uint32_t mask = Current.Bits(72, 4);
    if (Current.Bits(59, 5) != 0 || mask == 0 || Current.Bits(76, 14) != 0 || Current.Bit(91))
    {
        throw Fail("TXQ mode");
    }
    const std::uint32_t index = BoundTexture("TXQ mode", "TXQ descriptor bank ");
    // Ra is the mapped source register itself, not R240: the one operand needs no staging, and Rb
    // is not used.
    Emit(TxqBase | Guard | W::Rd(Results) | W::Ra(Gpr(Current.Bits(24, 8))) | QueryDimension | MaskField(mask) |
         IndexField(index) | W::Bit(Current.Bit(90), 49));
    TexResults(mask, false);
}

void AmpereLowering::Lowerer::Tld4()
{
    const std::uint32_t g = Current.Bits(61, 3);
    const std::uint32_t mask = Current.Bits(72, 4);
    const std::uint32_t offsets = Current.Bits(76, 2);
    const bool reference = Current.Bit(78);
    if ((g != 1 && g != 5) || offsets == 3 || Current.Bits(81, 3) != 7 || Current.Bit(59) || mask == 0 ||
        Current.Bit(89))
    {
        throw Fail("TLD4 mode");
    }
    const std::uint32_t bank = Current.Bits(54, 5);
    const std::uint32_t index = Handle(false);
    // The same test as in BoundTexture, written out here because the failure text names both bank
    // and index.
    if (index > MaxTextureIndex || (bank != 2 && !(bank == 0 && IsCompute)))
    {
        throw Fail("TLD4 descriptor c[" + std::to_string(bank) + "] 0x" + Hex(index));
    }

    const std::uint32_t n = Dimensions[g].Count;
    // The offset code is also the number of registers the offsets take: 0, 1 or 2. Code 3 was
    // refused above.
    const std::uint32_t extras = offsets + (reference ? 1u : 0u);
    // Dimension code 1 with two offset registers and a reference gives 2 + 3 = 5 values, so x and
    // y stay in Ra and the rest comes from Rb.
    const std::uint32_t k = SplitOf(n, n + extras);
    StageOperands(n, extras, k);
    Emit(Tld4Base | Guard | Staging(extras != 0 ? Extras : RZ) | TexDimField(Dimensions[g].TexDim) |
         MaskField(mask) | IndexField(index) | W::Bit(Current.Bit(90), 49) | W::Bit(reference, 50) | AllBits51 |
         W::Field(offsets, 54, 2) | W::Field(Current.Bits(87, 2), 56, 2));
    // Bit 79 asks for two components packed into each destination register.
    TexResults(mask, Current.Bit(79));
}

void AmpereLowering::Lowerer::Txd()
{
    const std::uint32_t g = Current.Bits(61, 3);
    std::uint32_t mask = Current.Bits(72, 4);
    if (Current.Bits(76, 5) != 0 || Current.Bits(85, 5) != 0 || Current.Bits(91, 5) != 0 ||
        Current.Bits(81, 4) != 0xf || Current.Bits(59, 2) != 0 || (g != 1 && g != 5) || mask == 0)
    {
        throw Fail("TXD mode");
    }
    const std::uint32_t index = BoundTexture("TXD descriptor offset", "TXD descriptor bank ");
    const std::uint32_t d1 = Current.Bits(16, 8);
    const std::uint32_t d2 = Current.Bits(64, 8);
    if (d2 == RZ)
    {
        // One destination pair: only the two lowest components.
        const std::uint32_t lowest = mask & (0u - mask);
        // A value ANDed with its own negation keeps its lowest set bit: mask 0b1101 gives 0b0001,
        // then 0b0100 from the rest, so 0b0101 is used. This must happen before the word is built,
        // so that it writes exactly the results TexResults moves.
        const std::uint32_t rest = mask & ~lowest;
        mask = lowest | (rest & (0u - rest));
    }
    // With no destination at all nothing is emitted, but only after the mode and descriptor have
    // been checked.
    if (d1 == RZ && d2 == RZ)
    {
        return;
    }
    const std::uint32_t ra = Current.Bits(24, 8);
    const std::uint32_t rb = Current.Bits(32, 8);
    // The split is fixed in this instruction: coordinates in Ra, four derivatives in Rb. SplitOf
    // does not apply.
    for (std::uint32_t i = 0; i < Dimensions[g].Count; ++i)
    {
        Mov(Coordinates + static_cast<int>(i), GroupRegister(ra, i), false);
    }
    // Both forms take each coordinate's d/dx and d/dy together.
    for (std::uint32_t j = 0; j < 4; ++j)
    {
        Mov(Extras + static_cast<int>(j), GroupRegister(rb, j), false);
    }
    Emit(TxdBase | Guard | Staging(Extras) | TexDimField(Dimensions[g].TexDim) | MaskField(mask) |
         IndexField(index) | W::Bit(Current.Bit(90), 49) | AllBits51);
    TexResults(mask, false);
}

// Handles three ways to name the texture: a constant buffer slot (0xb60), a handle in a uniform
// register (0xf60) and a handle in a general register (0x361). The last two share one bindless
// word.
void AmpereLowering::Lowerer::Tex(std::uint32_t op)
{
    const std::uint32_t g = Current.Bits(61, 3);
    const std::uint32_t mask = Current.Bits(72, 4);
    const bool offsets = Current.Bit(76);
    const bool compare = Current.Bit(78);
    const std::uint32_t mode = Current.Bits(87, 3);
    const bool registerHandle = op == 0x361;
    // Bit 59 has to be set for the general register handle and clear for the other two forms.
    if (g == 6 || Current.Bit(77) || Current.Bits(81, 3) != 7 || Current.Bit(59) != registerHandle || mode == 4 ||
        mode == 5 || mask == 0)
    {
        throw Fail("TEX mode");
    }
    std::uint32_t index = 0;
    int uniformHandle = RZ;
    if (op == 0xb60)
    {
        index = BoundTexture("TEX descriptor offset", "TEX descriptor bank ");
    }
    else if (op == 0xf60)
    {
        if (Current.Bits(46, 13) != 0)
        {
            throw Fail("bindless TEX mode");
        }
        uniformHandle = Ur(Current.Bits(40, 6));
    }
    else if (Current.Bits(40, 19) != 0)
    {
        throw Fail("TEX.B mode");
    }

    const std::uint32_t n = Dimensions[g].Count;
    // A handle in a general register sits in the value list between the coordinates and the other
    // extras, so it counts toward the total and shifts them by one.
    const std::uint32_t b = registerHandle ? 1 : 0;
    // These modes pass a level or bias value; modes 0 and 1 pass none.
    const bool lod = mode == 2 || mode == 3 || mode == 6 || mode == 7;
    const std::uint32_t total = n + b + (lod ? 1u : 0u) + (offsets ? 1u : 0u) + (compare ? 1u : 0u);
    // A register handle with bit 60 clear passes only the coordinates in Ra.
    const std::uint32_t k = registerHandle && !Current.Bit(60) ? n : SplitOf(n, total);
    const auto value = [&](std::uint32_t i) { return SplitOperand(k, i); };
    // Only the coordinates are staged here. The handle and the optional values follow one by one,
    // because which of them exist varies.
    StageOperands(n, 0, k);
    int extra = Extras;
    std::uint32_t j = n + b;
    if (op != 0xb60)
    {
        // The bindless word expects the handle first, in R244, wherever it came from.
        Mov(extra++, registerHandle ? value(n) : uniformHandle, false);
    }
    // List and staging registers use the same order, and `j` advances only for values that are
    // present. With 0x361, two coordinates, a level and a reference the total is 5, so Rb holds
    // handle, level and reference, which go to R244, R245 and R246. All four extras together just
    // fill R244-R247.
    for (const bool present : {lod, offsets, compare})
    {
        if (present)
        {
            Mov(extra++, value(j++), false);
        }
    }
    const std::uint64_t common = Guard | TexDimField(Dimensions[g].TexDim) | MaskField(mask) |
                                 W::Bit(Current.Bit(90), 49) | W::Bit(compare, 50) | AllBits51;
    if (op == 0xb60)
    {
        Emit(TexBase | common | Staging(extra != Extras ? Extras : RZ) | IndexField(index) |
             W::Bit(offsets, 54) | W::Field(mode, 55, 3));
    }
    else
    {
        // This word has no descriptor index, and its offset and mode bits lie at 36-39, inside the
        // field the bound word uses for the index.
        Emit(TexB | common | W::Bit(offsets, 36) | W::Field(mode, 37, 3));
    }
    TexResults(mask, Current.Bit(79));
}

void AmpereLowering::Lowerer::Tmml(std::uint32_t op)
{
    const std::uint32_t g = Current.Bits(61, 3);
    const std::uint32_t mask = Current.Bits(72, 4);
    const bool registerHandle = op == 0x36a;
    // Codes above 3 are refused, which also keeps the doubled dimension code below within its
    // three-bit field.
    if (g > 3 || Current.Bits(76, 14) != 0 || mask == 0 || Current.Bit(59) != registerHandle)
    {
        throw Fail("TMML mode");
    }
    std::uint32_t index = 0;
    int handle = RZ;
    if (op == 0xb69)
    {
        index = BoundTexture("TMML descriptor", "TMML descriptor");
    }
    else if (op == 0xf69)
    {
        // Bit 91 marks the uniform register handle: it is required here and refused in the general
        // register form.
        if (Current.Bits(46, 13) != 0 || !Current.Bit(91))
        {
            throw Fail("bindless TMML mode");
        }
        handle = Ur(Current.Bits(40, 6));
    }
    else
    {
        if (Current.Bits(40, 19) != 0 || Current.Bit(91))
        {
            throw Fail("TMML.B mode");
        }
        handle = Gpr(Current.Bits(32, 8));
    }
    const std::uint32_t n = Dimensions[g].Count;
    const std::uint32_t rb = Current.Bits(32, 8);
    // All coordinates are in Ra if Rb is RZ or holds the handle. Otherwise they are split: three
    // coordinates put two in Ra and one in Rb.
    const std::uint32_t k = rb == RZ || registerHandle ? n : (n + 1) / 2;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        Mov(Coordinates + static_cast<int>(i),
            i < k ? GroupRegister(Current.Bits(24, 8), i) : GroupRegister(rb, i - k), false);
    }
    // For codes 0 to 3 twice the code equals the table's `TexDim`: 0, 2, 4 and 6.
    const std::uint64_t common = Guard | TexDimField(2 * g) | MaskField(mask) | W::Bit(Current.Bit(90), 49);
    if (op == 0xb69)
    {
        Emit(TmmlBase | common | Staging(RZ) | IndexField(index));
    }
    else
    {
        // The handle is the only extra operand, so it takes R244, which TmmlB receives through
        // Staging.
        Mov(Extras, handle, false);
        Emit(TmmlB | common | Staging(Extras));
    }
    TexResults(mask, false);
}

void AmpereLowering::Lowerer::TldBindless()
{
    const std::uint32_t g = Current.Bits(61, 3);
    const std::uint32_t mask = Current.Bits(72, 4);
    // Only mode 1 is accepted, so there is no level to stage, and bit 60 must be set.
    if (Current.Bits(46, 13) != 0 || !Current.Bit(91) || !Current.Bit(60) || Current.Bit(59) ||
        Current.Bits(76, 5) != 0 || Current.Bits(81, 3) != 7 || Current.Bits(87, 3) != 1 ||
        (g != 0 && g != 1 && g != 2 && g != 5) || mask == 0)
    {
        throw Fail("bindless TLD mode");
    }
    const int handle = Ur(Current.Bits(40, 6));
    const std::uint32_t ra = Current.Bits(24, 8);
    const std::uint32_t rb = Current.Bits(32, 8);
    // Codes 2 and 5 have three coordinates, the first two in Ra and the last in Rb. Code 1 has one
    // in each, and code 0 reads Ra alone.
    const bool three = g == 2 || g == 5;
    Mov(Coordinates, GroupRegister(ra, 0), false);
    if (three)
    {
        Mov(Coordinates + 1, GroupRegister(ra, 1), false);
    }
    if (g != 0)
    {
        Mov(three ? Coordinates + 2 : Coordinates + 1, GroupRegister(rb, 0), false);
    }
    Mov(Extras, handle, false);
    // The same values as in the Dimensions table, for the four codes accepted here.
    const std::uint32_t dim = g == 5 ? 3 : g == 2 ? 4 : g == 1 ? 2 : 0;
    Emit(TldB | Guard | TexDimField(dim) | MaskField(mask) | W::Bit(Current.Bit(90), 49) | AllBits51);
    TexResults(mask, false);
}

void AmpereLowering::Lowerer::TxqBindless()
{
    const std::uint32_t mask = Current.Bits(72, 4);
    if (Current.Bits(59, 5) != 1 || mask == 0 || Current.Bits(76, 14) != 0 || Current.Bit(91) ||
        Current.Bits(32, 27) != 0)
    {
        throw Fail("TXQ.B mode");
    }
    const std::uint32_t ra = Current.Bits(24, 8);
    // Two consecutive values from Ra go to R240 and R241, the registers TxqB reads from. A base
    // register R254 is refused, because its second member would be RZ.
    Mov(Coordinates, GroupRegister(ra, 0), false);
    Mov(Coordinates + 1, GroupRegister(ra, 1), false);
    Emit(TxqB | Guard | MaskField(mask) | W::Bit(Current.Bit(90), 49));
    TexResults(mask, false);
}

void AmpereLowering::Lowerer::SurfaceAccess(bool store)
{
    // The component mask in bits 72-75 is taken out before the comparison; the remaining bits must
    // match one of the listed modes exactly.
    const std::uint32_t f = Current.Bits(64, 32) & ~(0xfu << 8);
    const std::uint32_t mask = Current.Bits(72, 4);
    const std::uint32_t dim = Current.Bits(61, 3);
    const bool modeOk = store ? (f == 0x100000 || f == 0x10a000) : f == 0x1e0000;
    const std::uint32_t bank = Current.Bits(54, 5);
    // The limit on `dim` also protects the SurfaceCoordinates lookup, which has six entries.
    if (!modeOk || mask == 0 || dim > 5 || Current.Bits(59, 2) != 0 || (bank != 2 && !(bank == 0 && IsCompute)))
    {
        throw Fail("surface access mode");
    }
    const std::uint32_t index = Handle(true);
    // Still needed after Handle, which returns the raw 14-bit word when there is no binding table.
    if (index > MaxTextureIndex)
    {
        throw Fail("surface access mode");
    }
    const int components = std::popcount(mask);
    // The word names only the first data register, so the registers are mapped as one group: mask
    // 0b0111 needs three in a row.
    const int data = store ? Gpr(Current.Bits(32, 8), components) : Gpr(Current.Bits(16, 8), components);
    const int coordinates = Gpr(Current.Bits(24, 8), static_cast<int>(SurfaceCoordinates[dim]));
    // A load writes its destination directly, so no guarded moves have to follow.
    Emit((store ? Sust : Suld) | Guard | W::Rd(data) | W::Ra(coordinates) | W::Field(mask, 20, 4) |
         W::Field(dim, 33, 3) | IndexField(index));
}

void AmpereLowering::Lowerer::Sured()
{
    const std::uint32_t dim = Current.Bits(61, 3);
    const std::uint32_t bank = Current.Bits(54, 5);
    // Dimension codes 1 and 3 are the only ones accepted, taking one and two coordinate registers.
    // Bits 87-89 are left out of the comparison because they select the operation.
    if ((Current.Bits(64, 32) & ~(7u << 23)) != 0x10e000 || (dim != 1 && dim != 3) || Current.Bits(59, 2) != 0 ||
        (bank != 2 && !(bank == 0 && IsCompute)))
    {
        throw Fail("SURED mode");
    }
    const std::uint32_t index = Handle(true);
    if (index > MaxTextureIndex)
    {
        throw Fail("SURED mode");
    }
    const int data = Gpr(Current.Bits(32, 8));
    const int coordinates = Gpr(Current.Bits(24, 8), static_cast<int>(SurfaceCoordinates[dim]));
    // There is no result, so the data register goes into the Rd position, as in Red.
    Emit(SuredBase | Guard | W::Rd(data) | W::Ra(coordinates) | W::Field(Current.Bits(87, 3), 24, 3) |
         W::Field(dim, 33, 3) | IndexField(index));
}

void AmpereLowering::Lowerer::Suatom()
{
    const std::uint32_t dim = Current.Bits(61, 3);
    const std::uint32_t op = Current.Bits(87, 4);
    const std::uint32_t bank = Current.Bits(54, 5);
    // Unlike Sured, this accepts each of the six dimension codes; operation codes above 8 are
    // refused, as in the global and shared atomics.
    if ((Current.Bits(64, 32) & ~(0xfu << 23)) != 0x1ee000 || op > 8 || dim > 5 || Current.Bits(59, 2) != 0 ||
        (bank != 2 && !(bank == 0 && IsCompute)))
    {
        throw Fail("SUATOM mode");
    }
    const std::uint32_t index = Handle(true);
    if (index > MaxTextureIndex)
    {
        throw Fail("SUATOM mode");
    }
    const int d = Gpr(Current.Bits(16, 8));
    const int data = Gpr(Current.Bits(32, 8));
    const int coordinates = Gpr(Current.Bits(24, 8), static_cast<int>(SurfaceCoordinates[dim]));
    // Here the result takes Rd and the data moves to Rb, so the operation goes to bit 29, above
    // the Rb field.
    Emit(SuatomBase | Guard | W::Rd(d) | W::Ra(coordinates) | W::Rb(data) | W::Field(op, 29, 4) |
         W::Field(dim, 33, 3) | IndexField(index));
}

} // namespace korvane_qelto
