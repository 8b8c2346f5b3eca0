/*
 * Encodes surface instructions (image loads, stores, atomics and reductions) one word at a time,
 * emits them and compares the resulting IR with expected texture operations. The helpers build the
 * words: one sets the fields the forms share, another adds the immediate handle of the bound
 * forms, while bindless forms name a handle register instead. The tests pass the words to the
 * harness and then look at the texture operations, the copies that follow them, the accessor's
 * notes and calls, or the whole dump. The fixture registers a format for the bound handle first,
 * and bound expectations without a format of their own in the word rest on it.
 */
#include "support/EmitterHarness.h"
#include "support/IrExpression.h"
#include "support/TextureShape.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

namespace
{

using S = SamplerType;
using F = TextureFlags;
using T = TextureFormat;
using I = Instruction;
using Strings = std::vector<std::string>;

// The immediate handle that Bound puts into the word. It is also the key of the registered image
// format, and a note about it prints it in decimal, as 64.
constexpr std::uint32_t Handle = 0x40;
// As a destination this register drops the result, so a load into it emits nothing while an atomic
// still has to run.
constexpr std::uint32_t RZ = 255;

// Dimension values.
constexpr std::uint32_t D1 = 0;
// A buffer has one coordinate and no zero padding, unlike the 1D shapes, which are addressed as
// 2D.
constexpr std::uint32_t Buffer = 1;
// The layer follows the coordinates, so 1D arrays read R0 and R1 but pass R0, 0, R1: the zero
// stands in for y.
constexpr std::uint32_t D1Array = 2;
constexpr std::uint32_t D2 = 3;
constexpr std::uint32_t D2Array = 4;
// The last usable value. The three-bit field also holds 6 and 7, which the tests use as dimensions
// without a sampler type.
constexpr std::uint32_t D3 = 5;

// Ra = R0, Rb = R4, Rd = R8, Rc = R12 (bindless forms).
GuestWordEncoder Surface(Quelmar::Graphics::Shader::Decoders::InstEmitter form, std::uint32_t dim,
                         std::uint32_t rd = 8)
{
    // Coordinates are consecutive registers from Ra, so 2D reads R0 and R1, and 3D or 2D array
    // reads R0 to R2. Bits takes the lowest bit, the width and the value; the dimension fills bits
    // 33 to 35.
    GuestWordEncoder word = Encode(form).Rd(rd).Ra(0).Bits(33, 3, dim);
    return word;
}

// For bound forms alone. The handle fills bits 36 to 48, and SuatomB keeps its size at bits 36 to
// 38, so applying this to that form would overwrite the size.
GuestWordEncoder Bound(GuestWordEncoder word)
{
    return word.Bits(36, 13, Handle);
}

GuestWordEncoder Suld(std::uint32_t dim, std::uint32_t rgba, std::uint32_t rd = 8)
{
    // The mask has one bit per component, x lowest. Loaded components are packed into consecutive
    // registers: mask 0x5 (x and z) fills R8 and R9, not R8 and R10.
    return Bound(Surface(&InstEmit::Suld, dim, rd).Bits(20, 4, rgba));
}

// Raw load: the size picks the format, so the registered image format plays no part. Bits 20 to
// 23, the component mask of Suld, are split here into a three-bit size and the byte-address flag.
GuestWordEncoder SuldD(std::uint32_t dim, std::uint32_t size, bool ba = false)
{
    return Bound(Surface(&InstEmit::SuldD, dim).Bits(20, 3, size).Bit(23, ba));
}

// The stored registers start at Rd, so R8 is a source here and not a destination.
GuestWordEncoder Sust(std::uint32_t dim, std::uint32_t rgba)
{
    return Bound(Surface(&InstEmit::Sust, dim).Bits(20, 4, rgba));
}

// The operand is R4. Operation (29 to 32), dimension (33 to 35), handle (36 to 48) and size (51 to
// 53) don't overlap, so the order of the calls doesn't matter.
GuestWordEncoder Suatom(std::uint32_t dim, std::uint32_t op, std::uint32_t size, std::uint32_t rd = 8)
{
    return Bound(Surface(&InstEmit::Suatom, dim, rd).Rb(4).Bits(29, 4, op).Bits(51, 3, size));
}

// The handle comes from R12, which leaves bits 36 to 38 free for the size that the bound form
// keeps at bit 51. The form is a parameter because SuatomB and SuatomB2 share this layout.
GuestWordEncoder SuatomB(Quelmar::Graphics::Shader::Decoders::InstEmitter form, std::uint32_t dim,
                         std::uint32_t op, std::uint32_t size)
{
    return Surface(form, dim).Rb(4).Bits(29, 4, op).Bits(36, 3, size).Rc(12);
}

// No Rb is set, since a reduction takes its operand from Rd. The operation has three bits here,
// against four in Suatom, and bit 23 between size and operation is the byte-address flag.
GuestWordEncoder Sured(std::uint32_t dim, std::uint32_t op, std::uint32_t size)
{
    return Bound(Surface(&InstEmit::Sured, dim).Bits(20, 3, size).Bits(24, 3, op));
}

// The expected text of a byte address turned into a texel index. The shift is the base-2 logarithm
// of the texel size: 4 bytes give 2, 8 bytes give 3, 16 bytes give 4. It applies to x alone; y and
// the layer stay as they are.
std::string Shift(const std::string& value, int bits)
{
    return "ShiftRightS32(" + value + ", " + std::to_string(bits) + ")";
}

class SurfaceTest : public ::testing::Test
{
protected:
    // Shared by the cases of a test. Notes gather in its accessor across Emit calls, so a test
    // that checks them case by case must clear them first.
    EmitterHarness h_;

    // Without this entry the bound forms that take their format from the image would have no
    // R32Uint to find.
    void SetUp() override { h_.Accessor.ImageFormats[Handle] = T::R32Uint; }

    // The dump of a program with no instruction words. It is the baseline for "emits nothing",
    // because even an empty program may have a dump that isn't empty text.
    std::string EmptyDump()
    {
        h_.Emit({});
        return h_.Dump();
    }
};

struct LayoutCase
{
    const char* Name;
    std::uint64_t Word;
    // In order: instruction, sampler type, format, flags, component mask, destinations, sources.
    // The mask is filled in for loads; stores and atomics have 0 there, and a store shows its mask
    // through its sources instead.
    TextureShape Expected;
};

TEST_F(SurfaceTest, SourceLayoutsOfEveryForm)
{
    const Strings R8to11 = {"R8", "R9", "R10", "R11"};
    // Sources run handle (bindless only), coordinates, then data. A store pads skipped components
    // with 0 up to the last one written: mask 0xA gives 0, R8, 0, R9, and mask 0x4 gives 0, 0, R8
    // with no w. A load from R253 with all four components keeps two destinations, R253 and R254,
    // as the next number is RZ.
    const LayoutCase cases[] = {
        {"Suld 2D",
         Suld(D2, 0xF),
         {I::ImageLoad, S::Texture2D, T::R32Uint, F::None, 0xF, R8to11, {"R0", "R1"}}},
        {"Suld 1D addressed as 2D",
         Suld(D1, 0x3),
         {I::ImageLoad, S::Texture2D, T::R32Uint, F::None, 0x3, {"R8", "R9"}, {"R0", "0"}}},
        {"Suld buffer",
         Suld(Buffer, 0x1),
         {I::ImageLoad, S::TextureBuffer, T::R32Uint, F::None, 0x1, {"R8"}, {"R0"}}},
        {"Suld 1D array",
         Suld(D1Array, 0x1),
         {I::ImageLoad, S::Texture2D | S::Array, T::R32Uint, F::None, 0x1, {"R8"}, {"R0", "0", "R1"}}},
        {"Suld 2D array",
         Suld(D2Array, 0x1),
         {I::ImageLoad, S::Texture2D | S::Array, T::R32Uint, F::None, 0x1, {"R8"}, {"R0", "R1", "R2"}}},
        {"Suld 3D, coherent",
         Suld(D3, 0x1).Bits(24, 2, 1),
         {I::ImageLoad, S::Texture3D, T::R32Uint, F::Coherent, 0x1, {"R8"}, {"R0", "R1", "R2"}}},
        {"Suld at the end of the file",
         Suld(D2, 0xF, 253),
         {I::ImageLoad, S::Texture2D, T::R32Uint, F::None, 0xF, {"R253", "R254"}, {"R0", "R1"}}},
        {"SuldB",
         Surface(&InstEmit::SuldB, D2).Bits(20, 4, 0x5).Rc(12),
         {I::ImageLoad, S::Texture2D, T::Unknown, F::Bindless, 0x5, {"R8", "R9"}, {"R12", "R0", "R1"}}},
        {"SuldD 128-bit by byte address",
         SuldD(D2, 6, true),
         {I::ImageLoad, S::Texture2D, T::R32G32B32A32Uint, F::None, 0xF, R8to11, {Shift("R0", 4), "R1"}}},
        {"SuldDB 64-bit by byte address",
         Surface(&InstEmit::SuldDB, D2).Bits(20, 3, 5).Bit(23).Rc(12),
         {I::ImageLoad,
          S::Texture2D,
          T::R32G32Uint,
          F::Bindless,
          0x3,
          {"R8", "R9"},
          {"R12", Shift("R0", 3), "R1"}}},
        {"Sust all components",
         Sust(D2, 0xF),
         {I::ImageStore, S::Texture2D, T::R32Uint, F::None, 0, {}, {"R0", "R1", "R8", "R9", "R10", "R11"}}},
        // Each register lands in its own component.
        {"Sust components y and w",
         Sust(D2, 0xA),
         {I::ImageStore, S::Texture2D, T::R32Uint, F::None, 0, {}, {"R0", "R1", "0", "R8", "0", "R9"}}},
        {"Sust component z",
         Sust(D1, 0x4),
         {I::ImageStore, S::Texture2D, T::R32Uint, F::None, 0, {}, {"R0", "0", "0", "0", "R8"}}},
        {"SustB coherent",
         Surface(&InstEmit::SustB, Buffer).Bits(20, 4, 0x1).Bits(24, 2, 1).Rc(12),
         {I::ImageStore,
          S::TextureBuffer,
          T::Unknown,
          F::Bindless | F::Coherent,
          0,
          {},
          {"R12", "R0", "R8"}}},
        {"SustD 128-bit (size 7)",
         Bound(Surface(&InstEmit::SustD, D2).Bits(20, 3, 7)),
         {I::ImageStore,
          S::Texture2D,
          T::R32G32B32A32Uint,
          F::None,
          0,
          {},
          {"R0", "R1", "R8", "R9", "R10", "R11"}}},
        // Bindless: the byte address is source 1, not the handle.
        {"SustDB 32-bit by byte address",
         Surface(&InstEmit::SustDB, Buffer).Bits(20, 3, 4).Bit(23).Rc(12),
         {I::ImageStore, S::TextureBuffer, T::R32Uint, F::Bindless, 0, {}, {"R12", Shift("R0", 2), "R8"}}},
        {"Suatom add",
         Suatom(D2, 0, 0),
         {I::ImageAtomic, S::Texture2D, T::R32Uint, F::Add, 0, {"local"}, {"R0", "R1", "R4"}}},
        {"Suatom signed minimum by byte address",
         Suatom(D2, 1, 1).Bit(28),
         {I::ImageAtomic, S::Texture2D, T::R32Sint, F::Minimum, 0, {"local"}, {Shift("R0", 2), "R1", "R4"}}},
        {"Suatom exchange in the image's format",
         Suatom(D2Array, 8, 6),
         {I::ImageAtomic,
          S::Texture2D | S::Array,
          T::R32Uint,
          F::Swap,
          0,
          {"local"},
          {"R0", "R1", "R2", "R4"}}},
        // Exchanging a float moves the same bits as exchanging an integer.
        {"Suatom float exchange",
         Suatom(D2, 8, 3),
         {I::ImageAtomic, S::Texture2D, T::R32Uint, F::Swap, 0, {"local"}, {"R0", "R1", "R4"}}},
        {"SuatomCas on a float",
         Bound(Surface(&InstEmit::SuatomCas, D2).Rb(4).Bits(51, 3, 3)),
         {I::ImageAtomic, S::Texture2D, T::R32Uint, F::CAS, 0, {"local"}, {"R0", "R1", "R4", "R5"}}},
        {"SuatomB add",
         SuatomB(&InstEmit::SuatomB, D1, 0, 0),
         {I::ImageAtomic,
          S::Texture2D,
          T::R32Uint,
          F::Bindless | F::Add,
          0,
          {"local"},
          {"R12", "R0", "0", "R4"}}},
        {"SuatomB2 maximum",
         SuatomB(&InstEmit::SuatomB2, D3, 2, 1),
         {I::ImageAtomic,
          S::Texture3D,
          T::R32Sint,
          F::Bindless | F::Maximum,
          0,
          {"local"},
          {"R12", "R0", "R1", "R2", "R4"}}},
        {"SuatomB in the image's format",
         SuatomB(&InstEmit::SuatomB, D2, 7, 6),
         {I::ImageAtomic,
          S::Texture2D,
          T::Unknown,
          F::Bindless | F::BitwiseXor,
          0,
          {"local"},
          {"R12", "R0", "R1", "R4"}}},
        // Bits 29-32 are not an operation here.
        {"SuatomCas",
         Bound(Surface(&InstEmit::SuatomCas, D2).Rb(4).Bits(29, 4, 5).Bits(51, 3, 1)),
         {I::ImageAtomic, S::Texture2D, T::R32Sint, F::CAS, 0, {"local"}, {"R0", "R1", "R4", "R5"}}},
        {"SuatomCasB",
         Surface(&InstEmit::SuatomCasB, Buffer).Rb(4).Bits(36, 3, 0).Rc(12),
         {I::ImageAtomic,
          S::TextureBuffer,
          T::R32Uint,
          F::Bindless | F::CAS,
          0,
          {"local"},
          {"R12", "R0", "R4", "R5"}}},
        {"Sured: the value comes from Rd",
         Sured(D2, 6, 0),
         {I::ImageAtomic, S::Texture2D, T::R32Uint, F::BitwiseOr, 0, {"local"}, {"R0", "R1", "R8"}}},
        {"SuredB and by byte address",
         Surface(&InstEmit::SuredB, D1Array).Bits(20, 3, 1).Bit(23).Bits(24, 3, 5).Rc(12),
         {I::ImageAtomic,
          S::Texture2D | S::Array,
          T::R32Sint,
          F::Bindless | F::BitwiseAnd,
          0,
          {"local"},
          {"R12", Shift("R0", 2), "0", "R1", "R8"}}},
    };
    for (const LayoutCase& c : cases)
    {
        // Comparing whole vectors also catches a second texture operation, which a check of the
        // first one alone would miss.
        EXPECT_EQ(TextureShapes(h_.Emit({c.Word})), std::vector<TextureShape>{c.Expected}) << c.Name;
    }
    // One check after the loop is enough, because a note from any case would still be there.
    EXPECT_TRUE(h_.Accessor.Notes.empty());
}

// An atomic's result goes to Rd; a reduction's nowhere; RZ drops it.
TEST_F(SurfaceTest, AtomicResults)
{
    // An empty list means no register copy follows the atomic. Sured has Rd = R8 too, but reads it
    // as the operand and must not write it.
    const std::pair<std::uint64_t, Strings> cases[] = {
        {Suatom(D2, 0, 0), {"R8 = ImageAtomic(R0, R1, R4)"}},
        {Suatom(D2, 0, 0, RZ), {}},
        {Sured(D2, 0, 0), {}},
    };
    for (const auto& [word, copies] : cases)
    {
        // The atomic must remain even when its result is dropped, since it still changes the
        // image.
        EXPECT_EQ(TextureShapes(h_.Emit({word})).size(), 1u) << std::hex << word;
        EXPECT_EQ(CopiesAfterTexture(h_.Operations()), copies) << std::hex << word;
    }
}

// Increment and decrement wrap at their operand, which no host image atomic
// does: a loop reads the texel (adding 0), steps it and writes it back with a
// compare-and-swap on the same address; the atomic's result is the value
// read. Every other operation stays one atomic.
TEST_F(SurfaceTest, IncrementAndDecrementStepThroughACompareAndSwapLoop)
{
    // The text of the first atomic's result. It appears inside the stepped value, as the comparand
    // of the swap and in the copy to Rd, which ties all three to one read.
    const std::string read = "ImageAtomic(R0, R1, 0)";
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        // The value the swap writes, built from the value read and the operand.
        std::string Stepped;
        // Empty for the reduction, which returns nothing. The loop below also uses this to tell
        // the two operand registers apart.
        Strings Copies;
    };
    // With operand 5, increment turns 4 into 5, but 5 into 0: the compare 5 < 5 is false and its
    // zero mask clears the sum. Decrement turns 3 into 2; 0 minus 1 becomes the largest unsigned
    // value, which the minimum brings down to 5. A texel of 9 also becomes 5.
    const Case cases[] = {
        {"Suatom increment", Suatom(D2, 3, 0), "BitwiseAnd(Add(" + read + ", 1), CompareLessU32(" + read + ", R4))",
         {"R8 = " + read}},
        {"Suatom decrement", Suatom(D2, 4, 0), "MinimumU32(Subtract(" + read + ", 1), R4)", {"R8 = " + read}},
        {"Sured increment", Sured(D2, 3, 0), "BitwiseAnd(Add(" + read + ", 1), CompareLessU32(" + read + ", R8))",
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<TextureShape> shapes = TextureShapes(h_.Emit({c.Word}));
        const std::string operand = c.Copies.empty() ? "R8" : "R4";
        // The order matters: the swap compares against the value just read, so it succeeds only if
        // the texel hasn't changed in between. Both use the same coordinates and format.
        const std::vector<TextureShape> expected = {
            {I::ImageAtomic, S::Texture2D, T::R32Uint, F::Add, 0, {"local"}, {"R0", "R1", "0"}},
            {I::ImageAtomic, S::Texture2D, T::R32Uint, F::CAS, 0, {"local"}, {"R0", "R1", read, c.Stepped}},
        };
        EXPECT_EQ(shapes, expected);
        // Rd receives the value from before the step, not the stepped one.
        EXPECT_EQ(CopiesAfterTexture(h_.Operations()), c.Copies);
    }
    EXPECT_TRUE(h_.Accessor.Notes.empty());
}

// The compiler's bound atomics in the image's own format (top bits
// 11101010011110): imageAtomicAdd into R9 and an imageAtomicExchange whose
// result is dropped, on an r32ui image.
TEST_F(SurfaceTest, ImageFormatAtomicsOfTheCompiler)
{
    // The test's handle, and no guard predicate.
    const std::uint64_t handleBits = std::uint64_t{0x1FFF} << 36;
    // The handle field is cleared first, because OR alone would mix the old handle with the new
    // one. Bits 16 to 18 need no clearing, as 7 sets all three.
    const auto withHandle = [&](std::uint64_t word)
    { return (word & ~handleBits) | std::uint64_t{Handle} << 36 | std::uint64_t{7} << 16; };
    struct Case
    {
        std::uint64_t Word;
        TextureShape Expected;
        Strings Copies;
    };
    // Both words have size 7 in bits 51 to 53, so the format comes from the fixture's entry. Bits
    // 29 to 32 hold operation 0 (add) in the first and 8 (exchange) in the second. The low byte is
    // Rd: 09 gives R9, and FF is RZ, so no copy is expected.
    const Case cases[] = {
        {withHandle(0xEA781C4600470009),
         {I::ImageAtomic, S::Texture2D, T::R32Uint, F::Add, 0, {"local"}, {"R0", "R1", "R4"}},
         {"R9 = ImageAtomic(R0, R1, R4)"}},
        {withHandle(0xEA7804B7004002FF),
         {I::ImageAtomic, S::Texture2D, T::R32Uint, F::Swap, 0, {"local"}, {"R2", "R3", "R4"}},
         {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(TextureShapes(h_.Emit({c.Word})), std::vector<TextureShape>{c.Expected}) << std::hex << c.Word;
        EXPECT_EQ(CopiesAfterTexture(h_.Operations()), c.Copies) << std::hex << c.Word;
    }
    EXPECT_TRUE(h_.Accessor.Notes.empty());
}

// Narrow raw loads widen their value in place.
TEST_F(SurfaceTest, RawLoadsWidenNarrowElements)
{
    struct Case
    {
        std::uint32_t Size;
        T Format;
        // What is copied back into R8 after the load; empty when the loaded value already fills
        // the register.
        std::string Widened;
    };
    // Even sizes below 4 are unsigned and clear the upper bits, odd ones are signed and extend the
    // sign. A loaded byte 0xFF becomes 255 with size 0 and -1 with size 1.
    const Case cases[] = {
        {0, T::R8Uint, "BitwiseAnd(R8, 255)"},
        {1, T::R8Sint, "BitfieldExtractS32(R8, 0, 8)"},
        {2, T::R16Uint, "BitwiseAnd(R8, 65535)"},
        {3, T::R16Sint, "BitfieldExtractS32(R8, 0, 16)"},
        {4, T::R32Uint, ""},
    };
    for (const Case& c : cases)
    {
        h_.Emit({SuldD(D2, c.Size)});
        std::vector<TextureShape> shapes = TextureShapes(h_.Operations());
        EXPECT_EQ(shapes, (std::vector<TextureShape>{
                              {I::ImageLoad, S::Texture2D, c.Format, F::None, 0x1, {"R8"}, {"R0", "R1"}}}))
            << c.Size;
        std::string widened;
        bool afterLoad = false;
        for (const Operation* operation : h_.Operations())
        {
            // Set at the load and never reset, so copies to R8 before it don't count as widening.
            afterLoad = afterLoad || NodeCast<TextureOperation>(operation) != nullptr;
            if (afterLoad && operation->Inst == Instruction::Copy && IrExpression(operation->Dest()) == "R8")
            {
                // A later copy replaces an earlier one, so the last value written to R8 is what
                // gets compared. With no such copy the string stays empty, as size 4 expects.
                widened = IrExpression(operation->GetSource(0));
            }
        }
        EXPECT_EQ(widened, c.Widened) << c.Size;
    }
}

TEST_F(SurfaceTest, AtomicFormatsFromTheImage)
{
    // Both sizes in the image's format are atomics on its 32-bit texel.
    for (std::uint32_t size : {6u, 7u})
    {
        std::vector<TextureShape> own = TextureShapes(h_.Emit({Suatom(D2, 8, size)}));
        EXPECT_EQ(own, (std::vector<TextureShape>{
                           {I::ImageAtomic, S::Texture2D, T::R32Uint, F::Swap, 0, {"local"}, {"R0", "R1", "R4"}}}))
            << size;
    }
    EXPECT_TRUE(h_.Accessor.Notes.empty());

    // Replaces the fixture's format with one that the atomic can't use. The notes were checked to
    // be empty just before, so the single note expected below comes from this case.
    h_.Accessor.ImageFormats[Handle] = T::R8G8B8A8Unorm;
    std::vector<TextureShape> shapes = TextureShapes(h_.Emit({Suatom(D2, 0, 6)}));
    ASSERT_EQ(shapes.size(), 1u);
    // The atomic is still emitted, with R32Sint as the fallback format, rather than dropped.
    EXPECT_EQ(shapes[0].Format, T::R32Sint);
    EXPECT_EQ(h_.Accessor.Notes, Strings{"Unsupported format for texture 64: R8G8B8A8Unorm."});

    // A bindless atomic leaves the format to the bindless pass.
    EmitterHarness bindless;
    // A separate harness with no registered format, since the format has to stay Unknown and must
    // not even be asked for.
    shapes = TextureShapes(bindless.Emit({SuatomB(&InstEmit::SuatomB, D2, 0, 6)}));
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].Format, T::Unknown);
    EXPECT_TRUE(bindless.Accessor.CallsTo("QueryTextureFormat").empty());
}

TEST_F(SurfaceTest, BoundFormsAskForAnImageBinding)
{
    h_.Emit({Suld(D1Array, 0x1)});
    // The second argument tells a buffer from other images: false for this 1D array, true for the
    // buffer store below.
    EXPECT_EQ(h_.Accessor.CallsTo("CreateImageBinding"), Strings{"CreateImageBinding(1,false)"});
    const auto& images = h_.Resources().Images();
    ASSERT_EQ(images.Count(), 1u);
    EXPECT_EQ(images.begin()->Value.Type, S::Texture2D | S::Array);
    // The format is part of the key while the sampler type is in the value.
    EXPECT_EQ(images.begin()->Key.Format, T::R32Uint);

    EmitterHarness buffer;
    buffer.Emit({Sust(Buffer, 0x1)});
    // A new harness keeps the first load's call out of this list, which is compared as a whole.
    EXPECT_EQ(buffer.Accessor.CallsTo("CreateImageBinding"), Strings{"CreateImageBinding(1,true)"});
}

// Guest-program problems: a note (or nothing) and no IR at all.
TEST_F(SurfaceTest, UnusableInstructionsEmitNothing)
{
    const std::string empty = EmptyDump();
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        Strings Notes;
    };
    // Dimensions 6 and 7 have no sampler type. A load into RZ with dimension 7 expects no note, so
    // the dropped destination takes precedence over the bad dimension. Sizes 2 to 5 are refused
    // for add, although a float exchange or compare-and-swap of size 3 is accepted, as the layout
    // cases show.
    const Case cases[] = {
        {"atomic without a type", Suatom(6, 0, 0), {"Invalid image atomic sampler type."}},
        {"bindless atomic without a type",
         SuatomB(&InstEmit::SuatomB2, 7, 0, 0),
         {"Invalid image atomic sampler type."}},
        {"reduction without a type", Sured(7, 0, 0), {"Invalid image reduction sampler type."}},
        {"store without a type", Sust(6, 0xF), {"Invalid image store sampler type."}},
        {"load without a type", Suld(7, 0xF), {"Invalid image load sampler type."}},
        {"load without a type into RZ", Suld(7, 0xF, RZ), {}},
        {"load into RZ", Suld(D2, 0xF, RZ), {}},
        {"load of no component", Suld(D2, 0x0), {}},
        {"store of no component", Sust(D2, 0x0), {}},
        {"atomic operation 9", Suatom(D2, 9, 0), {"Unsupported image atomic operation \"9\"."}},
        {"atomic operation 15",
         SuatomB(&InstEmit::SuatomB, D2, 15, 0),
         {"Unsupported image atomic operation \"15\"."}},
        {"64-bit atomic", Suatom(D2, 0, 2), {"Unsupported image atomic size \"U64\"."}},
        {"float atomic", Suatom(D2, 0, 3), {"Unsupported image atomic size \"F32FtzRn\"."}},
        {"half-pair atomic", Suatom(D2, 0, 4), {"Unsupported image atomic size \"F16x2FtzRn\"."}},
        {"signed 64-bit atomic", Suatom(D2, 0, 5), {"Unsupported image atomic size \"S64\"."}},
        {"64-bit compare-and-swap",
         Surface(&InstEmit::SuatomCasB, D2).Bits(36, 3, 2).Rc(12),
         {"Unsupported image atomic size \"U64\"."}},
        {"64-bit reduction", Sured(D2, 0, 5), {"Unsupported image reduction size \"S64\"."}},
    };
    for (const Case& c : cases)
    {
        // Otherwise the notes of earlier cases would still be in the list and the exact comparison
        // would fail.
        h_.Accessor.Notes.clear();
        h_.Emit({c.Word});
        // The full dump is compared, not just the texture operations, so leftover copies or
        // address arithmetic would also show up.
        EXPECT_EQ(h_.Dump(), empty) << c.Name;
        EXPECT_EQ(h_.Accessor.Notes, c.Notes) << c.Name;
    }
}

} // namespace
