/*
 * Encodes single compact texture instructions (TEXS, TLDS, TLD4S and their F16 forms), runs them
 * through the emitter and compares the resulting intermediate operations with expected tables. The
 * encoding helpers fill one shared bit layout, so a case varies just the fields it is about. The
 * harness member of the fixture takes the word, keeps the emitted operations for later inspection
 * and carries the accessor, whose sampler types feed the emitter and whose notes record rejected
 * encodings. Accessor state therefore has to be set, or cleared, before Emit, and the operations
 * read after it. Registers, constants and locals are compared as rendered text.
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
using Strings = std::vector<std::string>;

// Goes into the 13-bit field at bit 36, and is also the key under which the layout test registers
// a sampler type. The two have to agree, or the type set for a case does not belong to the encoded
// texture.
constexpr std::uint32_t Handle = 0x33;
constexpr std::uint32_t RZ = 255;

// Ra = R2, Rb = R8; results to R20 (and R21), Rd2 unused unless given.
GuestWordEncoder Compact(Quelmar::Graphics::Shader::Decoders::InstEmitter form, std::uint32_t rd2 = RZ,
                         std::uint32_t rd = 20)
{
    // The handle takes bits 36 to 48, which leaves bit 50 and up free for the mask, target and
    // flag fields the callers add.
    return Encode(form).Rd(rd).Ra(2).Rb(8).Rd2(rd2).Bits(36, 13, Handle);
}

// With the defaults, mask 4 and no Rd2, a word asks for components 0 and 1 in R20 and R21. Note
// the argument order: rd2 comes before rd, so Texs(1, 4, RZ, 254) changes Rd and leaves Rd2
// unused.
GuestWordEncoder Texs(std::uint32_t target, std::uint32_t writeMask = 4, std::uint32_t rd2 = RZ,
                      std::uint32_t rd = 20)
{
    return Compact(&InstEmit::Texs, rd2, rd).Bits(50, 3, writeMask).Bits(53, 4, target);
}

GuestWordEncoder Tlds(std::uint32_t target)
{
    return Compact(&InstEmit::Tlds).Bits(50, 3, 4).Bits(53, 4, target);
}

// Bits 50 to 53 hold the compare flag, the offset flag and the gather component here, where the
// other two forms keep their write mask and the start of their target. This form therefore has no
// mask or target argument.
GuestWordEncoder Tld4s(bool dc, bool aoffi, std::uint32_t component)
{
    return Compact(&InstEmit::Tld4s).Bit(50, dc).Bit(51, aoffi).Bits(52, 2, component);
}

// Builds the text of a signed bit field read, which has to match the rendered operand character
// for character: Bfe("R8", 4, 4) is "BitfieldExtractS32(R8, 4, 4)", the second 4-bit offset packed
// in R8.
std::string Bfe(const std::string& value, int offset, int bits)
{
    return "BitfieldExtractS32(" + value + ", " + std::to_string(offset) + ", " + std::to_string(bits) + ")";
}

struct LayoutCase
{
    const char* Name;
    // The encoder converts to the finished 64-bit word as the table is initialised.
    std::uint64_t Word;
    S Type;
    F Flags;
    Strings Sources;
    // What the accessor reports for the handle, as opposed to Type, which is what the emitted
    // operation must carry. It matters for TLDS target 0: a buffer keeps its single coordinate,
    // while a 1D texture is fetched as 2D with a second coordinate of 0.
    S AccessorType = S::Texture2D;
};

class TextureCompactTest : public ::testing::Test
{
protected:
    EmitterHarness h_;

    // The dump of an emission with no instruction words, used as the baseline for words that must
    // emit nothing. Comparing whole dumps also catches stray register reads or copies, which a
    // search for texture operations would miss.
    std::string EmptyDump()
    {
        h_.Emit({});
        return h_.Dump();
    }
};

TEST_F(TextureCompactTest, SourceLayoutsOfEveryTarget)
{
    // Sources stand in a fixed order whatever registers they come from: coordinates, array index,
    // depth reference, level, offsets, gather component. TEXS 9 shows the reordering: the array
    // index is in R2, ahead of the coordinates, yet the sources are R3, R8 (coordinates), R2
    // (index), R9 (depth), 0 (level). A gather with depth comparison has no component source, so
    // the 2 encoded in "Tld4s depth" does not appear.
    const LayoutCase cases[] = {
        {"Texs 0: 1D at level zero", Texs(0), S::Texture2D, F::LodLevel, {"R2", "0", "0"}},
        {"Texs 1: 2D", Texs(1), S::Texture2D, F::None, {"R2", "R8"}},
        {"Texs 2: 2D level zero", Texs(2), S::Texture2D, F::LodLevel, {"R2", "R8", "0"}},
        {"Texs 3: 2D level", Texs(3), S::Texture2D, F::LodLevel, {"R2", "R3", "R8"}},
        {"Texs 4: 2D depth", Texs(4), S::Texture2D | S::Shadow, F::None, {"R2", "R3", "R8"}},
        {"Texs 5: 2D depth and level",
         Texs(5),
         S::Texture2D | S::Shadow,
         F::LodLevel,
         {"R2", "R3", "R8", "R9"}},
        {"Texs 6: 2D depth at level zero",
         Texs(6),
         S::Texture2D | S::Shadow,
         F::LodLevel,
         {"R2", "R3", "R8", "0"}},
        {"Texs 7: 2D array", Texs(7), S::Texture2D | S::Array, F::None, {"R3", "R8", "R2"}},
        {"Texs 8: 2D array level zero",
         Texs(8),
         S::Texture2D | S::Array,
         F::LodLevel,
         {"R3", "R8", "R2", "0"}},
        {"Texs 9: 2D array depth",
         Texs(9),
         S::Texture2D | S::Array | S::Shadow,
         F::LodLevel,
         {"R3", "R8", "R2", "R9", "0"}},
        {"Texs 10: 3D", Texs(10), S::Texture3D, F::None, {"R2", "R3", "R8"}},
        {"Texs 11: 3D level zero", Texs(11), S::Texture3D, F::LodLevel, {"R2", "R3", "R8", "0"}},
        {"Texs 12: cube", Texs(12), S::TextureCube, F::None, {"R2", "R3", "R8"}},
        {"Texs 13: cube level", Texs(13), S::TextureCube, F::LodLevel, {"R2", "R3", "R8", "R9"}},
        {"Tlds 0: 1D", Tlds(0), S::Texture2D, F::IntCoords | F::LodLevel, {"R2", "0", "0"}, S::Texture1D},
        {"Tlds 0: buffer", Tlds(0), S::TextureBuffer, F::IntCoords, {"R2"}, S::TextureBuffer},
        {"Tlds 1: 1D level", Tlds(1), S::Texture2D, F::IntCoords | F::LodLevel, {"R2", "0", "R8"}},
        {"Tlds 2: 2D level zero", Tlds(2), S::Texture2D, F::IntCoords | F::LodLevel, {"R2", "R8", "0"}},
        {"Tlds 4: 2D offset",
         Tlds(4),
         S::Texture2D,
         F::IntCoords | F::LodLevel | F::Offset,
         {"R2", "R3", "0", Bfe("R8", 0, 4), Bfe("R8", 4, 4)}},
        {"Tlds 5: 2D level", Tlds(5), S::Texture2D, F::IntCoords | F::LodLevel, {"R2", "R3", "R8"}},
        {"Tlds 6: multisample",
         Tlds(6),
         S::Texture2D | S::Multisample,
         F::IntCoords | F::LodLevel,
         {"R2", "R3", "R8"}},
        {"Tlds 7: 3D", Tlds(7), S::Texture3D, F::IntCoords | F::LodLevel, {"R2", "R3", "R8", "0"}},
        {"Tlds 8: 2D array",
         Tlds(8),
         S::Texture2D | S::Array,
         F::IntCoords | F::LodLevel,
         {"R8", "R9", "R2", "0"}},
        {"Tlds 12: level and offset",
         Tlds(12),
         S::Texture2D,
         F::IntCoords | F::LodLevel | F::Offset,
         {"R2", "R3", "R8", Bfe("R9", 0, 4), Bfe("R9", 4, 4)}},
        {"Tld4s", Tld4s(false, false, 1), S::Texture2D, F::Gather, {"R2", "R8", "1"}},
        {"Tld4s offset",
         Tld4s(false, true, 3),
         S::Texture2D,
         F::Gather | F::Offset,
         {"R2", "R3", Bfe("R8", 0, 6), Bfe("R8", 8, 6), "3"}},
        {"Tld4s depth", Tld4s(true, false, 2), S::Texture2D | S::Shadow, F::Gather, {"R2", "R3", "R8"}},
        // The depth reference is the Rb register after the offsets'.
        {"Tld4s depth and offset",
         Tld4s(true, true, 0),
         S::Texture2D | S::Shadow,
         F::Gather | F::Offset,
         {"R2", "R3", "R9", Bfe("R8", 0, 6), Bfe("R8", 8, 6)}},
    };
    for (const LayoutCase& c : cases)
    {
        // Assigned for every case, not just the special ones, so that the buffer type of one row
        // does not carry over into the next.
        h_.Accessor.SamplerTypes[Handle] = c.AccessorType;
        std::vector<TextureShape> shapes = TextureShapes(h_.Emit({c.Word}));
        // A depth comparison samples one component (see the test below).
        bool comparison = HasFlag(c.Type, S::Shadow) && !HasFlag(c.Flags, F::Gather);
        // The whole list is compared, so a second texture operation fails the case too. Mask 3
        // means components 0 and 1, hence R20 and R21; a plain comparison has mask 1 and R20
        // alone. A gather with comparison still returns several components, so it keeps mask 3.
        EXPECT_EQ(shapes,
                  (std::vector<TextureShape>{
                      {Instruction::TextureSample, c.Type, TextureFormat::Unknown, c.Flags,
                       comparison ? 1 : 3, comparison ? Strings{"R20"} : Strings{"R20", "R21"}, c.Sources}}))
            << c.Name;
    }
}

TEST_F(TextureCompactTest, InvalidTargetsAreNotedAndEmitNothing)
{
    const std::string empty = EmptyDump();
    struct Case
    {
        std::uint64_t Word;
        const char* Note;
    };
    std::vector<Case> cases = {{Texs(14), "Invalid texture sampler type."},
                               {Texs(15), "Invalid texture sampler type."}};
    // Together with the nine TLDS targets in the layout table (0, 1, 2, 4 to 8 and 12), these
    // seven cover all 16 values of the 4-bit field.
    for (std::uint32_t target : {3u, 9u, 10u, 11u, 13u, 14u, 15u})
    {
        cases.push_back({Tlds(target), "Invalid texel fetch sampler type."});
    }
    for (const Case& c : cases)
    {
        // The check below expects exactly one note, so those of earlier words have to go first.
        h_.Accessor.Notes.clear();
        h_.Emit({c.Word});
        EXPECT_EQ(h_.Dump(), empty) << std::hex << c.Word;
        EXPECT_EQ(h_.Accessor.Notes, Strings{c.Note});
    }
}

// The write-mask table: row by whether Rd2 is in use, column by WMask.
// Components 0 and 1 go to Rd, Rd + 1, components 2 and 3 to Rd2, Rd2 + 1.
TEST_F(TextureCompactTest, WriteMasksAndDestinations)
{
    // Bit i of Mask stands for component i, and Dests lists one register per set bit, lowest
    // component first.
    struct Case
    {
        std::uint32_t WriteMask;
        std::uint32_t Rd2;
        std::int32_t Mask;
        Strings Dests;
    };
    // Registers are filled by position among the requested components, not by component number.
    // Mask 0x9 asks for components 0 and 3, which land in R20 and R21; mask 0xE asks for 1, 2 and
    // 3, which land in R20, R21 and R30. Rd2 is reached from the third requested component on.
    const Case cases[] = {
        {0, RZ, 0x1, {"R20"}},
        {1, RZ, 0x2, {"R20"}},
        {2, RZ, 0x4, {"R20"}},
        {3, RZ, 0x8, {"R20"}},
        {4, RZ, 0x3, {"R20", "R21"}},
        {5, RZ, 0x9, {"R20", "R21"}},
        {6, RZ, 0xA, {"R20", "R21"}},
        {7, RZ, 0xC, {"R20", "R21"}},
        {0, 30, 0x7, {"R20", "R21", "R30"}},
        {1, 30, 0xB, {"R20", "R21", "R30"}},
        {2, 30, 0xD, {"R20", "R21", "R30"}},
        {3, 30, 0xE, {"R20", "R21", "R30"}},
        {4, 30, 0xF, {"R20", "R21", "R30", "R31"}},
    };
    for (const Case& c : cases)
    {
        std::vector<TextureShape> shapes = TextureShapes(h_.Emit({Texs(1, c.WriteMask, c.Rd2)}));
        // Stops the test here, because the next lines index the first shape.
        ASSERT_EQ(shapes.size(), 1u) << c.WriteMask << " " << c.Rd2;
        EXPECT_EQ(shapes[0].Index, c.Mask) << c.WriteMask << " " << c.Rd2;
        EXPECT_EQ(shapes[0].Dests, c.Dests) << c.WriteMask << " " << c.Rd2;
    }

    // Tld4s always uses column 4.
    EXPECT_EQ(TextureShapes(h_.Emit({Compact(&InstEmit::Tld4s, 30)})).at(0).Index, 0xF);
    // Bits 50 to 52 are clear in this word. Read as a write mask they would be column 0, giving
    // 0x1; the expected 0x3 shows that they are not.
    EXPECT_EQ(TextureShapes(h_.Emit({Compact(&InstEmit::Tld4s)})).at(0).Index, 0x3);
}

// Columns 5-7 of the second row write nothing: no sample, no reads; both
// destinations RZ likewise.
TEST_F(TextureCompactTest, EmptyMasksEmitNothing)
{
    const std::string empty = EmptyDump();
    // Columns 5 and 7 are empty just because Rd2 is 30; with Rd2 RZ they select 0x9 and 0xC. The
    // third word has a usable mask but nowhere to put its results, and the last repeats the empty
    // column case for a half-precision form.
    const std::uint64_t words[] = {
        Texs(1, 5, 30),
        Texs(1, 7, 30),
        Texs(1, 4, RZ, RZ),
        Compact(&InstEmit::TldsF16, 30).Bits(50, 3, 6).Bits(53, 4, 5),
    };
    for (std::uint64_t word : words)
    {
        h_.Emit({word});
        EXPECT_EQ(h_.Dump(), empty) << std::hex << word;
    }
    // An empty mask is a legal encoding, unlike an invalid target, so none of the four words may
    // leave a note.
    EXPECT_TRUE(h_.Accessor.Notes.empty());
}

// A component whose register is RZ goes to a local of its own, never to a
// constant destination.
TEST_F(TextureCompactTest, RegisterZeroDestinationsAreThrowAwayLocals)
{
    struct Case
    {
        std::uint64_t Word;
        Strings Dests;
    };
    // Mask column 4 with the two destination pairs. RZ as Rd discards both of its components
    // rather than wrapping past 255, and a pair starting at R254 discards its second one, since
    // 254 + 1 is RZ. With Rd2 RZ there are two components instead of four.
    const Case cases[] = {
        {Texs(1, 4, 30, RZ), {"local", "local", "R30", "R31"}},
        {Texs(1, 4, RZ, 254), {"R254", "local"}},
        {Texs(1, 4, 254, 20), {"R20", "R21", "R254", "local"}},
    };
    for (const Case& c : cases)
    {
        const TextureOperation* sample = FirstTextureOperation(h_.Emit({c.Word}));
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(IrDestExpressions(*sample), c.Dests);
        for (int i = 0; i < sample->DestsCount(); i++)
        {
            EXPECT_NE(sample->GetDest(i)->Type, OperandType::Constant);
        }
    }
}

// A depth comparison has one result: it is sampled once, as the lowest
// requested component, and copied to every other destination.
TEST_F(TextureCompactTest, DepthComparisonsFillEveryComponent)
{
    // Column 4 with Rd2 in use requests all four components (0xF), yet the operation has mask 1
    // and R20 alone; the other three registers appear as copies below.
    std::vector<TextureShape> shapes = TextureShapes(h_.Emit({Texs(5, 4, 30)}));
    EXPECT_EQ(shapes, (std::vector<TextureShape>{{Instruction::TextureSample,
                                                  S::Texture2D | S::Shadow,
                                                  TextureFormat::Unknown,
                                                  F::LodLevel,
                                                  1,
                                                  {"R20"},
                                                  {"R2", "R3", "R8", "R9"}}}));
    EXPECT_EQ(CopiesAfterTexture(h_.Operations()), (Strings{"R21 = R20", "R30 = R20", "R31 = R20"}));
}

// F16: every component goes to a local; Rd and Rd2 receive the packed
// halves, unwritten halves 0.
TEST_F(TextureCompactTest, HalfPrecisionFormsPackTheirResults)
{
    struct Case
    {
        std::uint64_t Word;
        std::int32_t Mask;
        Strings Written;
    };
    // Locals are numbered by position, so d2 is the third sampled component. Mask 0x7 has three,
    // which leaves the upper half of R30 at 0. In the last case Rd is RZ: all four components are
    // still sampled, but only the pack of d2 and d3 reaches a register.
    const Case cases[] = {
        {Compact(&InstEmit::TexsF16, 30).Bits(50, 3, 4).Bits(53, 4, 1),
         0xF,
         {"R20 = PackHalf2x16(d0, d1)", "R30 = PackHalf2x16(d2, d3)"}},
        {Compact(&InstEmit::TexsF16, 30).Bits(50, 3, 0).Bits(53, 4, 1),
         0x7,
         {"R20 = PackHalf2x16(d0, d1)", "R30 = PackHalf2x16(d2, 0)"}},
        {Compact(&InstEmit::TldsF16).Bits(50, 3, 0).Bits(53, 4, 2), 0x1, {"R20 = PackHalf2x16(d0, 0)"}},
        {Compact(&InstEmit::Tld4sF16, 30, RZ), 0xF, {"R30 = PackHalf2x16(d2, d3)"}},
    };
    for (const Case& c : cases)
    {
        h_.Emit({c.Word});
        const TextureOperation* sample = nullptr;
        Strings written;
        // The sample has to be met before the packs, since their operands are named after its
        // destinations; a pack found earlier is skipped.
        for (const Operation* operation : h_.Operations())
        {
            if (auto* texture = NodeCast<TextureOperation>(operation))
            {
                sample = texture;
                continue;
            }
            if (operation->Inst != Instruction::PackHalf2x16 || sample == nullptr)
            {
                continue;
            }
            // Names a pack operand. Locals all render as "local", so a destination is recognised
            // by operand identity and given its index; anything else, such as the constant 0 of an
            // unwritten half, falls back to its text.
            auto half = [&](const Operand* operand)
            {
                for (int i = 0; i < sample->DestsCount(); i++)
                {
                    if (sample->GetDest(i) == operand)
                    {
                        return "d" + std::to_string(i);
                    }
                }
                return IrExpression(operand);
            };
            const Operand* packed = operation->Dest();
            // A pack writes an intermediate operand, and a separate copy moves that to the guest
            // register. Following the copy gives the register's name; a pack with no copy adds
            // nothing to the list.
            for (const Operation* copy : h_.Operations())
            {
                if (copy->Inst == Instruction::Copy && copy->GetSource(0) == packed)
                {
                    written.push_back(IrExpression(copy->Dest()) + " = PackHalf2x16(" +
                                      half(operation->GetSource(0)) + ", " + half(operation->GetSource(1)) +
                                      ")");
                }
            }
        }
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->Index, c.Mask);
        // One local per set bit of the mask, so 0x7 expects three. No guest register may be a
        // direct destination of the sample in these forms.
        EXPECT_EQ(
            IrDestExpressions(*sample),
            Strings(static_cast<std::size_t>(std::popcount(static_cast<std::uint32_t>(c.Mask))), "local"));
        EXPECT_EQ(written, c.Written);
    }
}

} // namespace
