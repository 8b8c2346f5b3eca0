/*
 * Encodes guest texture instructions field by field, translates them with the emitter harness and
 * compares the texture operations that come out. The helpers at the top build the instruction
 * words, and a test may chain further Bit calls on their result to switch on depth compare,
 * offsets or multisampling. Shapes then emits one word and reduces its IR to comparable records of
 * instruction, type, flags, index, destinations and sources. The sampler type that the fake
 * accessor reports for Handle steers some translations, so it has to be set before the word is
 * emitted. The harness lives as long as one test, so loops inside a test share its accessor.
 */
#include "support/EmitterHarness.h"
#include "support/IrExpression.h"
#include "support/TextureShape.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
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

// The bound forms carry this value in the 13 bits from bit 36, and the tests use it as the key
// into the accessor's SamplerTypes. Both sides must agree, or the type a case asks for is not the
// one looked up.
constexpr std::uint32_t Handle = 0x2A;
// The zero register sits one past the last writable register, R254. A run of destinations that
// reaches it ends there: four results from R253 leave two registers written.
constexpr std::uint32_t RZ = 255;

// Fields the full-register texture forms share.
GuestWordEncoder Texture(Quelmar::Graphics::Shader::Decoders::InstEmitter form, std::uint32_t dim,
                         std::uint32_t mask, std::uint32_t rd = 8)
{
    // Coordinates start at R0 and the extra operands at R4, which is why expected sources name
    // R0-R3 and R4-R7. The default destination R8 stays clear of both runs.
    return Encode(form).Rd(rd).Ra(0).Rb(4).Bits(28, 3, dim).Bits(31, 4, mask);
}

GuestWordEncoder Tex(std::uint32_t dim, std::uint32_t lod, std::uint32_t mask = 0xF, std::uint32_t rd = 8)
{
    // The level mode is three bits wide: 1 is level zero, 2 and 6 are a bias, 3 and 7 a level from
    // a register, and 0, 4 and 5 leave the level implicit. Callers add bit 50 for a depth compare
    // and bit 54 for an offset.
    return Texture(&InstEmit::Tex, dim, mask, rd).Bits(36, 13, Handle).Bits(55, 3, lod);
}

GuestWordEncoder Tld(std::uint32_t dim, bool lod, std::uint32_t mask = 0xF)
{
    // One bit replaces the mode of Tex: set takes the level from R4, clear means level zero.
    // Callers add bit 35 for an offset and bit 50 for multisampling.
    return Texture(&InstEmit::Tld, dim, mask).Bits(36, 13, Handle).Bit(55, lod);
}

GuestWordEncoder Tld4(std::uint32_t dim, std::uint32_t offsetMode, std::uint32_t component,
                      std::uint32_t mask = 0xF)
{
    // Offset mode 0 has no offset, 1 has one and 2 has four. The gathered component ends up as a
    // constant last source, except in a depth compare, whose sources carry no component.
    return Texture(&InstEmit::Tld4, dim, mask)
        .Bits(36, 13, Handle)
        .Bits(54, 2, offsetMode)
        .Bits(56, 2, component);
}

GuestWordEncoder Txd(std::uint32_t dim, std::uint32_t mask = 0xF)
{
    return Texture(&InstEmit::Txd, dim, mask).Bits(36, 13, Handle);
}

GuestWordEncoder Txq(std::uint32_t query, std::uint32_t mask, std::uint32_t rd = 8)
{
    // A query has no dimension field, so the bound form takes its type from the accessor. R0
    // supplies the level to read, and query 1 is the size while 2 is the sample type.
    return Encode(&InstEmit::Txq).Rd(rd).Ra(0).Bits(22, 6, query).Bits(31, 4, mask).Bits(36, 13, Handle);
}

Strings Registers(std::uint32_t first, std::uint32_t count)
{
    Strings names;
    for (std::uint32_t i = 0; i < count; i++)
    {
        names.push_back("R" + std::to_string(first + i));
    }
    return names;
}

// Builds the text the IR printer gives for a signed field extract. Tex and Tld offsets are 4-bit
// fields packed back to back, at 0 and 4, while Tld4 uses 6-bit fields at 8-bit steps.
std::string Bfe(const std::string& value, int offset, int bits)
{
    return "BitfieldExtractS32(" + value + ", " + std::to_string(offset) + ", " + std::to_string(bits) + ")";
}

struct SampleCase
{
    // The cases fill these members by position, so one that changes Mask or Dests must also spell
    // out AccessorType before them. The defaults describe a plain four-component result in R8-R11.
    const char* Name;
    std::uint64_t Word;
    S Type;
    F Flags;
    Strings Sources;
    // The type the fake accessor gives for Handle. It decides whether a 1D Tld at level zero
    // becomes a buffer fetch or a 2D sample with padded coordinates.
    S AccessorType = S::Texture2D;
    std::uint32_t Mask = 0xF;
    Strings Dests = Registers(8, 4);
};

class TextureTest : public ::testing::Test
{
protected:
    EmitterHarness h_;

    std::vector<TextureShape> Shapes(std::uint64_t word) { return TextureShapes(h_.Emit({word})); }
};

// The source layout of every sampling form: which register feeds which
// source, with the flags and type that tell the back end how to read them.
TEST_F(TextureTest, SourceLayoutsOfTheSamplingForms)
{
    const std::string r5 = "R5";
    // Guest registers and operation sources are ordered differently. In the first case the Rb run
    // is R4 level, R5 packed offset, R6 depth reference, but the sources are coordinates,
    // reference, level, then offsets. A bias, unlike a level, comes after the offsets. A 1D
    // texture sampled as 2D gets a constant 0 as its second coordinate, and likewise as the second
    // half of each offset.
    const SampleCase cases[] = {
        {"Tex 2D level, depth compare, offset",
         Tex(2, 3, 0x1).Bit(50).Bit(54),
         S::Texture2D | S::Shadow,
         F::LodLevel | F::Offset,
         {"R0", "R1", "R6", "R4", Bfe(r5, 0, 4), Bfe(r5, 4, 4)},
         S::Texture2D,
         0x1,
         {"R8"}},
        {"Tex 2D array: the first Ra register is the index",
         Tex(3, 0),
         S::Texture2D | S::Array,
         F::None,
         {"R1", "R2", "R0"}},
        {"Tex 1D sampled as 2D", Tex(0, 0), S::Texture2D, F::None, {"R0", "0"}},
        {"Tex 1D array with offset and bias",
         Tex(1, 2).Bit(54),
         S::Texture2D | S::Array,
         F::Offset | F::LodBias,
         {"R1", "0", "R0", Bfe("R5", 0, 4), "0", "R4"}},
        {"Tex cube array at level zero",
         Tex(7, 1),
         S::TextureCube | S::Array,
         F::LodLevel,
         {"R1", "R2", "R3", "R0", "0"}},
        {"Tex 3D level from a register (mode 7)",
         Tex(4, 7),
         S::Texture3D,
         F::LodLevel,
         {"R0", "R1", "R2", "R4"}},
        {"Tex bias mode 6", Tex(2, 6), S::Texture2D, F::LodBias, {"R0", "R1", "R4"}},
        {"Tex lod modes 4 and 5 are implicit", Tex(2, 5), S::Texture2D, F::None, {"R0", "R1"}},
        {"TexB: the handle is the first Rb register",
         Texture(&InstEmit::TexB, 2, 0x4).Bit(36).Bits(37, 3, 3).Bit(50),
         S::Texture2D | S::Shadow,
         F::Bindless | F::LodLevel | F::Offset,
         {"R4", "R0", "R1", "R7", "R5", Bfe("R6", 0, 4), Bfe("R6", 4, 4)},
         S::Texture2D,
         0x4,
         {"R8"}},
        {"Tld 2D with a level", Tld(2, true), S::Texture2D, F::IntCoords | F::LodLevel, {"R0", "R1", "R4"}},
        {"Tld 2D at level zero", Tld(2, false), S::Texture2D, F::IntCoords | F::LodLevel, {"R0", "R1", "0"}},
        {"Tld 1D on a buffer", Tld(0, false), S::TextureBuffer, F::IntCoords, {"R0"}, S::TextureBuffer},
        {"Tld 1D on a texture",
         Tld(0, false),
         S::Texture2D,
         F::IntCoords | F::LodLevel,
         {"R0", "0", "0"},
         S::Texture1D},
        {"Tld 1D with a level is never a buffer",
         Tld(0, true),
         S::Texture2D,
         F::IntCoords | F::LodLevel,
         {"R0", "0", "R4"},
         S::TextureBuffer},
        // The level register is read but not used; the sample index comes
        // before the offsets.
        {"Tld multisample with offsets",
         Tld(2, true).Bit(50).Bit(35),
         S::Texture2D | S::Multisample,
         F::IntCoords | F::Offset,
         {"R0", "R1", "R6", Bfe("R5", 0, 4), Bfe("R5", 4, 4)}},
        {"Tld multisample array",
         Tld(3, false).Bit(50),
         S::Texture2D | S::Array | S::Multisample,
         F::IntCoords,
         {"R1", "R2", "R0", "R4"}},
        {"TldB 1D is a buffer fetch",
         Texture(&InstEmit::TldB, 0, 0xF),
         S::TextureBuffer,
         F::IntCoords | F::Bindless,
         {"R4", "R0"},
         S::Texture2D},
        {"Tld4 2D with four offsets",
         Tld4(2, 2, 2),
         S::Texture2D,
         F::Gather | F::Offsets,
         {"R0", "R1", Bfe("R4", 0, 6), Bfe("R4", 8, 6), Bfe("R4", 16, 6), Bfe("R4", 24, 6), Bfe("R5", 0, 6),
          Bfe("R5", 8, 6), Bfe("R5", 16, 6), Bfe("R5", 24, 6), "2"}},
        // A 1D gather is a 2D one: each of its four offsets is (x, 0).
        {"Tld4 1D with four offsets",
         Tld4(0, 2, 1),
         S::Texture2D,
         F::Gather | F::Offsets,
         {"R0", "0", Bfe("R4", 0, 6), "0", Bfe("R4", 8, 6), "0", Bfe("R4", 16, 6), "0", Bfe("R4", 24, 6), "0",
          "1"}},
        // The depth reference (R5) follows the coordinates although its
        // register follows the offset register (R4).
        {"Tld4 depth compare with one offset",
         Tld4(2, 1, 0).Bit(50),
         S::Texture2D | S::Shadow,
         F::Gather | F::Offset,
         {"R0", "R1", "R5", Bfe("R4", 0, 6), Bfe("R4", 8, 6)}},
        {"Tld4 cube array, component a",
         Tld4(7, 0, 3),
         S::TextureCube | S::Array,
         F::Gather,
         {"R1", "R2", "R3", "R0", "3"}},
        {"Tld4B: handle from Rb",
         Texture(&InstEmit::Tld4B, 2, 0xF).Bits(36, 2, 1).Bits(38, 2, 1),
         S::Texture2D,
         F::Gather | F::Bindless | F::Offset,
         {"R4", "R0", "R1", Bfe("R5", 0, 6), Bfe("R5", 8, 6), "1"}},
        // The guest pairs each coordinate's derivatives (du/dx, du/dy,
        // dv/dx, dv/dy); the sample takes the x ones, then the y ones.
        {"Txd 2D", Txd(2), S::Texture2D, F::Derivatives, {"R0", "R1", "R4", "R6", "R5", "R7"}},
        {"Txd 2D array with offsets",
         Txd(3).Bit(35),
         S::Texture2D | S::Array,
         F::Derivatives | F::Offset,
         {"R0", "R1", "BitwiseAnd(R2, 65535)", "R4", "R6", "R5", "R7", Bfe("R2", 16, 4), Bfe("R2", 20, 4)}},
        {"TxdB 1D: the handle is the first Ra register",
         Texture(&InstEmit::TxdB, 0, 0xF).Bit(35),
         S::Texture2D,
         F::Derivatives | F::Bindless | F::Offset,
         {"R0", "R1", "0", "R4", "0", "R5", "0", Bfe("R2", 16, 4), "0"}},
    };
    for (const SampleCase& c : cases)
    {
        // Set anew for each case because the harness is shared. The two cases built from the same
        // word, Tld(0, false), differ in nothing but this answer.
        h_.Accessor.SamplerTypes[Handle] = c.AccessorType;
        // Comparing the whole list also proves that the word gave exactly one texture operation.
        // Its index holds the component mask.
        EXPECT_EQ(Shapes(c.Word), (std::vector<TextureShape>{
                                      {Instruction::TextureSample, c.Type, TextureFormat::Unknown, c.Flags,
                                       static_cast<std::int32_t>(c.Mask), c.Dests, c.Sources}}))
            << c.Name;
    }
}

TEST_F(TextureTest, DestinationsFollowTheMaskAndStopBeforeRZ)
{
    struct Case
    {
        std::uint32_t Mask;
        std::uint32_t Rd;
        Strings Dests;
    };
    // Selected components are packed, not placed by their number: mask 0x5 picks x and z, yet they
    // land in R8 and R9. Mask 0xF from R253 would need R253 to R256, so it stops after R254.
    const Case cases[] = {
        {0x5, 8, {"R8", "R9"}},
        {0x8, 8, {"R8"}},
        // The operation keeps the whole mask.
        {0xF, 253, {"R253", "R254"}},
        {0x6, 254, {"R254"}},
    };
    for (const Case& c : cases)
    {
        std::vector<TextureShape> shapes = Shapes(Tex(2, 0, c.Mask, c.Rd));
        // An assertion rather than an expectation, since shapes[0] is read straight after it and
        // an empty list would be indexed out of bounds.
        ASSERT_EQ(shapes.size(), 1u) << c.Rd;
        EXPECT_EQ(shapes[0].Index, static_cast<std::int32_t>(c.Mask));
        EXPECT_EQ(shapes[0].Dests, c.Dests) << c.Mask << " " << c.Rd;
    }
}

// A depth comparison has one result, copied to every requested component.
TEST_F(TextureTest, DepthComparisonsFillEveryComponent)
{
    // Mask 0xB requests three components. The operation is narrowed to mask 0x1 with its result in
    // R8, and the other two requested components become copies into R9 and R10. With no level or
    // offset register ahead of it, the reference is R4, and the last source is the constant for
    // level zero.
    std::vector<TextureShape> shapes = Shapes(Tex(3, 1, 0xB).Bit(50));
    EXPECT_EQ(shapes, (std::vector<TextureShape>{{Instruction::TextureSample,
                                                  S::Texture2D | S::Array | S::Shadow,
                                                  TextureFormat::Unknown,
                                                  F::LodLevel,
                                                  0x1,
                                                  {"R8"},
                                                  {"R1", "R2", "R0", "R4", "0"}}}));
    EXPECT_EQ(CopiesAfterTexture(h_.Operations()), (Strings{"R9 = R8", "R10 = R8"}));
}

// Results that would all be discarded emit nothing at all, not even the
// register reads.
TEST_F(TextureTest, NoResultMeansNoIr)
{
    // The dump of an empty program is the baseline, taken from the same harness so that whatever
    // surrounds an instruction is identical in both dumps.
    const std::string empty = [this]
    {
        h_.Emit({});
        return h_.Dump();
    }();
    // There are two ways to have no result: an empty mask, or RZ as the first destination. Txq(2,
    // 0x3) is a third, because the sample query delivers its count in z and this mask asks for x
    // and y.
    const std::uint64_t words[] = {
        Tex(2, 3, 0xF, RZ),
        Tex(2, 3, 0x0),
        Tld(2, true, 0x0),
        Tld4(2, 2, 0, 0x0),
        Txd(2, 0x0),
        Texture(&InstEmit::Tmml, 2, 0x0),
        Texture(&InstEmit::Tmml, 2, 0xF, RZ),
        Txq(1, 0x0),
        Txq(2, 0x3),
        Txq(1, 0xF, RZ),
    };
    for (std::uint64_t word : words)
    {
        h_.Emit({word});
        EXPECT_EQ(h_.Dump(), empty) << std::hex << word;
        EXPECT_TRUE(h_.Accessor.Notes.empty());
    }
}

TEST_F(TextureTest, BoundFormsAskForABindingBindlessFormsDoNot)
{
    // The accessor reports a plain 2D texture while the word asks for a 2D array, and the
    // descriptor recorded under the handle has to carry the type of the instruction.
    h_.Accessor.SamplerTypes[Handle] = S::Texture2D;
    const TextureOperation* bound = FirstTextureOperation(h_.Emit({Tex(3, 0)}));
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(h_.Accessor.CallsTo("CreateTextureBinding"), Strings{"CreateTextureBinding(1,false)"});
    EXPECT_EQ(bound->Binding, 1);
    const auto& textures = h_.Resources().Textures();
    ASSERT_EQ(textures.Count(), 1u);
    EXPECT_EQ(textures.begin()->Key.Handle, static_cast<std::int32_t>(Handle));
    EXPECT_EQ(textures.begin()->Value.Type, S::Texture2D | S::Array);

    // A second harness, so that the binding call and the texture descriptor left by the bound form
    // above cannot be counted against the bindless one.
    EmitterHarness bindless;
    bindless.Emit({Texture(&InstEmit::TexB, 2, 0xF)});
    std::vector<TextureShape> shapes = TextureShapes(bindless.Operations());
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_TRUE(bindless.Accessor.CallsTo("CreateTextureBinding").empty());
    EXPECT_TRUE(bindless.Resources().Textures().Empty());
}

// TMML: the two levels come back swapped, as fixed point with 8 fraction
// bits; z and w read 0 with a comment.
TEST_F(TextureTest, TmmlWritesFixedPointLevelsAndZeroes)
{
    h_.Emit({Texture(&InstEmit::Tmml, 3, 0xF).Bits(36, 13, Handle)});
    std::vector<TextureShape> shapes = TextureShapes(h_.Operations());
    const Strings sources = {"R1", "R2", "R0"};
    // The index tells which level an operation returns. The one for x comes first and has index 1,
    // the one for y has index 0; that is the swap.
    EXPECT_EQ(shapes, (std::vector<TextureShape>{
                          {Instruction::Lod,
                           S::Texture2D | S::Array,
                           TextureFormat::Unknown,
                           F::None,
                           1,
                           {"local"},
                           sources},
                          {Instruction::Lod,
                           S::Texture2D | S::Array,
                           TextureFormat::Unknown,
                           F::None,
                           0,
                           {"local"},
                           sources},
                      }));
    std::vector<std::string> written;
    std::vector<std::string> comments;
    for (const Operation* operation : h_.Operations())
    {
        // Comment nodes are sorted out first. Of the rest, just the copies into R8 and up count,
        // which are the instruction's results; the checks run left to right, so the destination is
        // looked at only once the operation is known to be a copy.
        if (const auto* comment = NodeCast<CommentNode>(operation))
        {
            comments.push_back(comment->Comment);
        }
        else if (operation->Inst == Instruction::Copy && operation->Dest()->Type == OperandType::Register &&
                 operation->Dest()->GetRegisterIndex() >= 8)
        {
            written.push_back(IrExpression(operation->Dest()) + " = " +
                              IrExpression(operation->GetSource(0)));
        }
    }
    // 1132462080 is the bit pattern of the float 256.0, or 2 to the 8th, so a level of 1.5 becomes
    // 384. The printed expression has no index in it, which is why x and y share one text and the
    // order of the levels is checked on the shapes above.
    const std::string level = "ConvertFP32ToS32(Multiply.FP32(Lod(R1, R2, R0), 1132462080))";
    EXPECT_EQ(written, (Strings{"R8 = " + level, "R9 = " + level, "R10 = 0", "R11 = 0"}));
    EXPECT_EQ(comments,
              (Strings{"Unsupported component z or w found", "Unsupported component z or w found"}));

    EmitterHarness bindless;
    // With y alone in the mask a single operation is left, with index 0. The handle from R4 leads
    // the sources and the missing second coordinate is 0.
    bindless.Emit({Texture(&InstEmit::TmmlB, 0, 0x2)});
    EXPECT_EQ(TextureShapes(bindless.Operations()), (std::vector<TextureShape>{{Instruction::Lod,
                                                                                S::Texture2D,
                                                                                TextureFormat::Unknown,
                                                                                F::Bindless,
                                                                                0,
                                                                                {"local"},
                                                                                {"R4", "R0", "0"}}}));
}

TEST_F(TextureTest, TxqQueries)
{
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        S AccessorType;
        std::vector<TextureShape> Expected;
        Strings Written;
    };
    using I = Instruction;
    const TextureFormat U = TextureFormat::Unknown;
    // Each requested component is a query of its own with the component number as its index. The
    // type is settled from the whole mask: at R253 only x and y find a register, yet both queries
    // are typed as arrays because the mask includes z. The bindless form turns a request for z
    // into a 3D texture instead, and its sources are the handle R0 and the level R1.
    const Case cases[] = {
        {"size of x and y",
         Txq(1, 0x3),
         S::Texture2D,
         {{I::TextureQuerySize, S::Texture2D, U, F::None, 0, {"local"}, {"R0"}},
          {I::TextureQuerySize, S::Texture2D, U, F::None, 1, {"local"}, {"R0"}}},
         {"R8", "R9"}},
        // Asking for the component past the coordinates reveals an array.
        {"layer count of a 2D texture",
         Txq(1, 0x4),
         S::Texture2D,
         {{I::TextureQuerySize, S::Texture2D | S::Array, U, F::None, 2, {"local"}, {"R0"}}},
         {"R8"}},
        {"levels of a 3D texture",
         Txq(1, 0x8),
         S::Texture3D,
         {{I::TextureQuerySize, S::Texture3D, U, F::None, 3, {"local"}, {"R0"}}},
         {"R8"}},
        {"size at the end of the file",
         Txq(1, 0xF, 253),
         S::Texture2D,
         {{I::TextureQuerySize, S::Texture2D | S::Array, U, F::None, 0, {"local"}, {"R0"}},
          {I::TextureQuerySize, S::Texture2D | S::Array, U, F::None, 1, {"local"}, {"R0"}}},
         {"R253", "R254"}},
        // x is skipped, the sample count lands in Rd + 1.
        {"sample count",
         Txq(2, 0x5),
         S::Texture2D | S::Multisample,
         {{I::TextureQuerySamples, S::Texture2D | S::Multisample, U, F::None, 0, {"local"}, {"R0"}}},
         {"R9"}},
        {"bindless size of z",
         Encode(&InstEmit::TxqB).Rd(8).Ra(0).Bits(22, 6, 1).Bits(31, 4, 0x4),
         S::Texture2D,
         {{I::TextureQuerySize, S::Texture3D, U, F::Bindless, 2, {"local"}, {"R0", "R1"}}},
         {"R8"}},
        {"bindless sample count",
         Encode(&InstEmit::TxqB).Rd(8).Ra(0).Bits(22, 6, 2).Bits(31, 4, 0x4),
         S::Texture2D,
         {{I::TextureQuerySamples,
           S::Texture2D | S::Multisample,
           U,
           F::Bindless,
           0,
           {"local"},
           {"R0", "R1"}}},
         {"R8"}},
    };
    for (const Case& c : cases)
    {
        h_.Accessor.SamplerTypes[Handle] = c.AccessorType;
        h_.Emit({c.Word});
        EXPECT_EQ(TextureShapes(h_.Operations()), c.Expected) << c.Name;
        Strings written;
        for (const Operation* operation : h_.Operations())
        {
            // The prefix test keeps the copies that deliver a query result and leaves out other
            // register copies, so the list shows where each component went.
            if (operation->Inst == Instruction::Copy && operation->Dest()->Type == OperandType::Register &&
                IrExpression(operation->GetSource(0)).starts_with("TextureQuery"))
            {
                written.push_back(IrExpression(operation->Dest()));
            }
        }
        EXPECT_EQ(written, c.Written) << c.Name;
    }
}

TEST_F(TextureTest, TxqUnsupportedQueriesAreNoted)
{
    // A query type the decoder has a name for is reported by that name, and one without a name by
    // its number, as with 3.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {16, "Invalid or unsupported query type \"TexSamplerFilter\"."},
        {5, "Invalid or unsupported query type \"TexHeaderSamplerPos\"."},
        {3, "Invalid or unsupported query type \"3\"."},
    };
    for (const auto& [query, note] : cases)
    {
        FakeGpuAccessor& accessor = h_.Accessor;
        // Emptied for each query, so the comparison below sees the notes of this word alone. All
        // four components are requested, yet a single note is expected.
        accessor.Notes.clear();
        h_.Emit({Txq(query, 0xF)});
        EXPECT_TRUE(TextureShapes(h_.Operations()).empty()) << query;
        EXPECT_EQ(accessor.Notes, Strings{note});
    }
}

} // namespace
