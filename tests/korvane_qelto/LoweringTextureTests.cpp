/*
 * Checks how sm86 texture and surface instructions become 64-bit guest words, and that the
 * descriptor indices in them match the accessor's slots. Most expected texture sequences share one
 * pattern: operands are copied into staging registers from R240 on, the texture word reads them
 * and writes from R248 on, and guarded moves carry the results to the guest's registers. The
 * helpers at the top build both sides of that comparison. Many rejection rows change one field of
 * an encoding that lowers and expect the matching message. The last test translates several
 * instructions as one program.
 */
#include "LoweringHandlerTables.h"

#include "korvane_qelto/DoduQeltoAccessor.h"

#include <gtest/gtest.h>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

using korvane_qelto::DoduQelto;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;

constexpr std::uint32_t P1 = 1;
// This is a word index, and an entry takes two words, so the next slot is 0x5c.
constexpr std::uint32_t Slot0 = 0x5a; // texture slot 0 of the accessor: byte 0x168

// A bound sm86 texture instruction guarded by P1: descriptor at word handle
// of bank 2, dimension code g, write mask, level-of-detail mode.
Sm86 Texture(std::uint32_t op, std::uint32_t g, std::uint32_t mask, std::uint32_t mode = 1,
             std::uint32_t handle = Slot0)
{
    // Ra and Rb start the two operand groups; Rd takes the first two results and Rc the next two,
    // with RZ in Rc meaning no second destination. Seven in bits 81 to 83 means that no residency
    // predicate is written. For samples and fetches, mode 1 is level zero, 2 a bias and 3 an
    // explicit level. Calls that a row appends replace these defaults.
    return Sm86(op)
        .Guard(P1)
        .Rd(4)
        .Ra(8)
        .Rb(12)
        .Rc(RZ)
        .Bits(40, 14, handle)
        .Bits(54, 5, 2)
        .Bits(61, 3, g)
        .Bits(72, 4, mask)
        .Bits(81, 3, 7)
        .Bits(87, 3, mode);
}

// The 64-bit texture word reading the staging registers R240 (and R244)
// into R248, guarded by P1.
GuestWordEncoder Staged(InstEmitter form, std::uint32_t rb, std::uint32_t dim, std::uint32_t mask)
{
    return Encode(form).Rd(248).Ra(240).Rb(rb).Bits(28, 3, dim).Bits(31, 4, mask).Guard(P1);
}

GuestWordEncoder Bound(InstEmitter form, std::uint32_t rb, std::uint32_t dim, std::uint32_t mask,
                       std::uint32_t index = Slot0)
{
    // The index field has thirteen bits, so descriptor word 0x2000 (8192) is the first that does
    // not fit. Bindless samples and fetches also need seven in bits 51 to 53, but their rows set
    // it themselves because Staged leaves it out.
    return Staged(form, rb, dim, mask).Bits(36, 13, index).Bits(51, 3, 7);
}

// Guarded result moves.
std::uint64_t Result(std::uint32_t d, std::uint32_t i)
{
    // The guard is essential: with P1 false the texture word leaves R248 and up untouched, and an
    // unguarded move would copy stale values over the guest's registers.
    return Mov(d, 248 + i, P1);
}

// F2F.F16.F32 of a result into R246/R247 and the packing ISCADD.
std::uint64_t Narrow(std::uint32_t d, std::uint32_t source)
{
    // This carries no guard because it writes only staging registers; Pack, which writes a guest
    // register, does.
    return Encode(&InstEmit::F2fR).Rd(d).Rb(source).Bits(8, 2, 1).Bits(10, 2, 2);
}
std::uint64_t Pack(std::uint32_t d)
{
    // Computes (R247 << 16) + R246, so the earlier component becomes the low half: 0x3c00 in R246
    // and 0x4000 in R247 give 0x40003c00.
    return Encode(&InstEmit::IscaddR).Rd(d).Ra(247).Rb(246).Bits(39, 5, 16).Guard(P1);
}

TEST(LoweringTextureTest, TexelFetchesQueriesGathersAndDerivatives)
{
    // Up to four values are split in half, the odd one going to the first group: x, y and a sample
    // index come from R8, R9 and R12. With five, the first group holds the coordinates alone, so
    // the 3D fetch finds level and offset in R12 and R13. The dimension field is twice the low two
    // bits of the code plus its top bit: 2D, code 1, gives 2 and 3D, code 2, gives 4. Derivatives
    // asked for with mask 0xf end with mask 3 because Rc is RZ.
    const std::vector<WordCase> rows = {
        {"2D fetch, level of detail zero: y from the second group",
         Texture(0xb66, 1, 0x3),
         {Mov(240, 8), Mov(241, 12), Bound(&InstEmit::Tld, RZ, 2, 0x3), Result(4, 0), Result(5, 1)}},
        {"3D fetch with level and offset: five values, the coordinates alone in the first group",
         Texture(0xb66, 2, 0x1, 3).Bit(76),
         {Mov(240, 8), Mov(241, 9), Mov(242, 10), Mov(244, 12), Mov(245, 13),
          Bound(&InstEmit::Tld, 244, 4, 0x1).Bit(35).Bit(55), Result(4, 0)}},
        {"multisample fetch: the sample index is an extra operand",
         Texture(0xb66, 1, 0x1).Bit(78).Bit(90),
         {Mov(240, 8), Mov(241, 9), Mov(244, 12), Bound(&InstEmit::Tld, 244, 2, 0x1).Bit(49).Bit(50),
          Result(4, 0)}},
        {"four results: two to the first destination, two to the second",
         Texture(0xb66, 0, 0xf).Rc(20).Rb(RZ),
         {Mov(240, 8), Bound(&InstEmit::Tld, RZ, 0, 0xf), Result(4, 0), Result(5, 1), Result(20, 2),
          Result(21, 3)}},
        {"coordinates based at RZ stay RZ",
         Texture(0xb66, 1, 0x1).Ra(RZ).Rb(RZ),
         {Mov(240, RZ), Mov(241, RZ), Bound(&InstEmit::Tld, RZ, 2, 0x1), Result(4, 0)}},
        {"size query", Texture(0xb6f, 0, 0x3).Bits(81, 3, 0).Bits(87, 3, 0),
         {Encode(&InstEmit::Txq).Rd(248).Ra(8).Bits(22, 6, 1).Bits(31, 4, 3).Bits(36, 13, Slot0).Guard(P1),
          Result(4, 0), Result(5, 1)}},
        {"derivatives without a second destination write components 0 and 1",
         Texture(0xb6c, 1, 0xf).Bits(81, 4, 0xf).Bits(87, 3, 0),
         {Mov(240, 8), Mov(241, 9), Mov(244, 12), Mov(245, 13), Mov(246, 14), Mov(247, 15),
          Bound(&InstEmit::Txd, 244, 2, 0x3), Result(4, 0), Result(5, 1)}},
        {"packed gather of three components: the third alone in the next register",
         Texture(0xb63, 1, 0x7, 0).Bit(79),
         {Mov(240, 8), Mov(241, 12), Bound(&InstEmit::Tld4, RZ, 2, 0x7), Narrow(246, 248), Narrow(247, 249),
          Pack(4), Narrow(246, 250), Mov32i(247, 0), Pack(5)}},
        {"gather with one offset and a depth reference, component 2",
         Texture(0xb63, 1, 0x1, 2).Bits(76, 2, 1).Bit(78),
         {Mov(240, 8), Mov(241, 9), Mov(244, 12), Mov(245, 13),
          Bound(&InstEmit::Tld4, 244, 2, 0x1).Bit(50).Bits(54, 2, 1).Bits(56, 2, 2), Result(4, 0)}},
    };
    ExpectLowersTo(rows);
}

TEST(LoweringTextureTest, SamplingAndLevelQueries)
{
    // A bindless handle leads the second staging group, ahead of bias and reference, whether it
    // comes from R12 or from UR2, which is R18 here (16 + 2). Arrays set the top bit of the
    // dimension code, so 5 becomes 2 * 1 + 1 = 3. With Rb at RZ the cube's coordinates are not
    // split. A group based at RZ repeats RZ, because adding 1 to register number 255 in an
    // eight-bit field would give 0 and read R0.
    const std::vector<WordCase> rows = {
        {"bound 2D sample: two values, one per group, Rb RZ",
         Texture(0xb60, 1, 0x3, 0),
         {Mov(240, 8), Mov(241, 12), Bound(&InstEmit::Tex, RZ, 2, 0x3), Result(4, 0), Result(5, 1)}},
        {"bound 2D sample with an explicit level",
         Texture(0xb60, 1, 0x1, 3),
         {Mov(240, 8), Mov(241, 9), Mov(244, 12), Bound(&InstEmit::Tex, 244, 2, 0x1).Bits(55, 3, 3),
          Result(4, 0)}},
        {"bindless 2D array with bias and reference: handle, bias, reference",
         Texture(0x361, 5, 0x1, 2).Bits(40, 14, 0).Bits(54, 5, 0).Bit(59).Bit(60).Bit(78),
         {Mov(240, 8), Mov(241, 9), Mov(242, 10), Mov(244, 12), Mov(245, 13), Mov(246, 14),
          Staged(&InstEmit::TexB, 244, 3, 0x1).Bits(37, 3, 2).Bit(50).Bits(51, 3, 7), Result(4, 0)}},
        {"bindless sample with the handle in UR2",
         Texture(0xf60, 1, 0x1, 0).Bits(40, 14, 2).Bits(54, 5, 0),
         // UR2 lives after R0-R15: operand groups count four registers.
         {Mov(240, 8), Mov(241, 12), Mov(244, 18), Staged(&InstEmit::TexB, 244, 2, 0x1).Bits(51, 3, 7),
          Result(4, 0)}},
        {"level query of a cube with Rb RZ: all three coordinates from Ra",
         Texture(0xb69, 3, 0x3, 0).Rb(RZ).Bits(81, 3, 0),
         {Mov(240, 8), Mov(241, 9), Mov(242, 10),
          Encode(&InstEmit::Tmml).Rd(248).Ra(240).Rb(RZ).Bits(28, 3, 6).Bits(31, 4, 3).Bits(36, 13, Slot0).Guard(P1),
          Result(4, 0), Result(5, 1)}},
        {"bindless 3D fetch: x, y from Ra, Ra + 1, z from Rb",
         Texture(0xf66, 2, 0x1).Bits(40, 14, 2).Bits(54, 5, 0).Bit(60).Bit(91),
         {Mov(240, 8), Mov(241, 9), Mov(242, 12), Mov(244, 18), Staged(&InstEmit::TldB, 244, 4, 0x1).Bits(51, 3, 7),
          Result(4, 0)}},
        {"bindless 3D fetch based at RZ: the second coordinate is RZ, not R0",
         Texture(0xf66, 2, 0x1).Ra(RZ).Bits(40, 14, 2).Bits(54, 5, 0).Bit(60).Bit(91),
         {Mov(240, RZ), Mov(241, RZ), Mov(242, 12), Mov(244, 18),
          Staged(&InstEmit::TldB, 244, 4, 0x1).Bits(51, 3, 7), Result(4, 0)}},
        {"bindless size query based at RZ",
         Sm86(0x370).Guard(P1).Rd(4).Ra(RZ).Bit(59).Bits(72, 4, 0x1),
         {Mov(240, RZ), Mov(241, RZ),
          Encode(&InstEmit::TxqB).Rd(248).Ra(240).Bits(22, 6, 1).Bits(31, 4, 1).Guard(P1), Result(4, 0)}},
    };
    ExpectLowersTo(rows);
}

// Instructions as the CUDA compiler emits them for sm_86 (texture objects in
// kernel parameters: bank 0, descriptor word 0x58), guarded by P1 here. The
// compiler splits up to four values in half between the two groups; with more,
// Ra holds the coordinates (an array index first) and Rb the rest. Which
// register holds what was read from the code computing them.
TEST(LoweringTextureTest, OperandGroupsOfCompiledKernels)
{
    // The literal words carry this index in bits 40 to 53: 0x40005808 holds 0x08 for Rb, 0x0058
    // for the index, bank 0 above it and dimension code 2 at the top.
    constexpr std::uint32_t Word = 0x58;
    // Appends the moves into R4 to R7, which suits rows with Rd at R4 and Rc at R6. The cube array
    // row writes only R5 and the register-handle row writes R8 to R11, so those two list their own
    // moves.
    const auto results = [](std::vector<std::uint64_t> words)
    {
        for (std::uint32_t i = 0; i < 4; ++i)
        {
            words.push_back(Result(4 + i, i));
        }
        return words;
    };
    // Read from its low end, 0x019e1f06 gives Rc as R6, mask 0xf, an offset (bit 76), no residency
    // predicate and mode 3, an explicit level. In 0x019e5f06 bit 78 adds the reference value. In a
    // bound sample the offset, level mode and reference become bit 54, bits 55 to 57 and bit 50;
    // the register-handle form puts the first two at bit 36 and bits 37 to 39 instead.
    const std::vector<WordCase> rows = {
        {"3D sample with a level and an offset: x, y, z in R4-R6; level R8, offset R9",
         Sm86(0x04047b60, 0x40005808, 0x019e1f06, 0x000f4200).Guard(P1),
         results({Mov(240, 4), Mov(241, 5), Mov(242, 6), Mov(244, 8), Mov(245, 9),
                  Bound(&InstEmit::Tex, 244, 4, 0xf, Word).Bit(54).Bits(55, 3, 3)})},
        {"2D sample with a level, an offset and a reference: x, y in R4, R5; the rest from R8",
         Sm86(0x04047b60, 0x20005808, 0x019e5f06, 0x000f4200).Guard(P1),
         results({Mov(240, 4), Mov(241, 5), Mov(244, 8), Mov(245, 9), Mov(246, 10),
                  Bound(&InstEmit::Tex, 244, 2, 0xf, Word).Bit(50).Bit(54).Bits(55, 3, 3)})},
        {"2D array sample with a level, an offset and a reference: index, x, y in R4-R6",
         Sm86(0x04047b60, 0xa0005808, 0x019e5f06, 0x000f4200).Guard(P1),
         results({Mov(240, 4), Mov(241, 5), Mov(242, 6), Mov(244, 8), Mov(245, 9), Mov(246, 10),
                  Bound(&InstEmit::Tex, 244, 3, 0xf, Word).Bit(50).Bit(54).Bits(55, 3, 3)})},
        {"cube array sample with a level: four coordinates in R4-R7, level R8",
         Sm86(0x04057b60, 0xe0005808, 0x019e01ff, 0x000f4200).Guard(P1),
         {Mov(240, 4), Mov(241, 5), Mov(242, 6), Mov(243, 7), Mov(244, 8),
          Bound(&InstEmit::Tex, 244, 7, 0x1, Word).Bits(55, 3, 3), Result(5, 0)}},
        {"2D array gather of green with an offset and a reference: index, x, y in R8-R10; R4, R5",
         Sm86(0x08047b63, 0xa0005804, 0x009e5f06, 0x000f4200).Guard(P1),
         results({Mov(240, 8), Mov(241, 9), Mov(242, 10), Mov(244, 4), Mov(245, 5),
                  Bound(&InstEmit::Tld4, 244, 3, 0xf, Word).Bit(50).Bits(54, 2, 1).Bits(56, 2, 1)})},
        {"register handle, 2D sample with a level, an offset and a reference: handle R8, then R9-R11",
         Sm86(0x04087361, 0x28000008, 0x019e5f0a, 0x004f4200).Guard(P1),
         {Mov(240, 4), Mov(241, 5), Mov(244, 8), Mov(245, 9), Mov(246, 10), Mov(247, 11),
          Staged(&InstEmit::TexB, 244, 2, 0xf).Bit(36).Bits(37, 3, 3).Bit(50).Bits(51, 3, 7), Result(8, 0),
          Result(9, 1), Result(10, 2), Result(11, 3)}},
    };
    ExpectLowersTo(rows);
}

TEST(LoweringTextureTest, RejectedTextureEncodings)
{
    // Messages about a bad bank or descriptor carry the values found, so the gather from bank 5
    // must report c[5] 0x1f and not a general mode error. Bindless forms need the bank cleared:
    // the uniform-handle sample fails merely because Texture's default bank 2 is still there.
    const std::vector<FailCase> rows = {
        {"fetch of dimension code 6", Texture(0xb66, 6, 0x1), "TLD mode"},
        {"fetch with mode 2", Texture(0xb66, 1, 0x1, 2), "TLD mode"},
        {"fetch writing nothing", Texture(0xb66, 1, 0), "TLD mode"},
        {"multisample 3D fetch", Texture(0xb66, 2, 0x1).Bit(78), "TLD mode"},
        {"fetch from bank 3", Texture(0xb66, 1, 0x1).Bits(54, 5, 3), "TLD descriptor bank 3"},
        {"size query with a dimension", Texture(0xb6f, 1, 0x1).Bits(81, 3, 0).Bits(87, 3, 0), "TXQ mode"},
        {"size query from bank 1", Texture(0xb6f, 0, 0x1).Bits(81, 3, 0).Bits(87, 3, 0).Bits(54, 5, 1),
         "TXQ descriptor bank 1"},
        {"gather of a 3D texture", Texture(0xb63, 2, 0x1, 0), "TLD4 mode"},
        {"gather from bank 5", Texture(0xb63, 1, 0x1, 0).Bits(54, 5, 5).Bits(40, 14, 0x1f),
         "TLD4 descriptor c[5] 0x1f"},
        {"derivatives of a cube", Texture(0xb6c, 3, 0x1).Bits(81, 4, 0xf).Bits(87, 3, 0), "TXD mode"},
        {"derivatives from bank 4", Texture(0xb6c, 1, 0x1).Bits(81, 4, 0xf).Bits(87, 3, 0).Bits(54, 5, 4),
         "TXD descriptor bank 4"},
        {"sample with mode 4", Texture(0xb60, 1, 0x1, 4), "TEX mode"},
        {"bound sample marked bindless", Texture(0xb60, 1, 0x1, 0).Bit(59), "TEX mode"},
        {"sample from bank 1", Texture(0xb60, 1, 0x1, 0).Bits(54, 5, 1), "TEX descriptor bank 1"},
        {"register-handle sample with a descriptor", Texture(0x361, 1, 0x1, 0).Bit(59), "TEX.B mode"},
        {"uniform-handle sample with a bank", Texture(0xf60, 1, 0x1, 0).Bits(40, 14, 2), "bindless TEX mode"},
        {"level query of an array", Texture(0xb69, 4, 0x1, 0).Bits(81, 3, 0), "TMML mode"},
        {"level query from bank 1", Texture(0xb69, 1, 0x1, 0).Bits(81, 3, 0).Bits(54, 5, 1), "TMML descriptor"},
        {"uniform-handle level query without bit 91", Texture(0xf69, 1, 0x1, 0).Bits(81, 3, 0).Bits(40, 19, 2),
         "bindless TMML mode"},
        {"register-handle level query with a descriptor", Texture(0x36a, 1, 0x1, 0).Bits(81, 3, 0).Bit(59),
         "TMML.B mode"},
        {"bindless fetch of a cube", Texture(0xf66, 3, 0x1).Bits(40, 14, 2).Bits(54, 5, 0).Bit(60).Bit(91),
         "bindless TLD mode"},
        {"bindless size query with mode bits", Sm86(0x370).Rd(4).Ra(8).Bit(59).Bits(72, 4, 1).Bit(80), "TXQ.B mode"},
    };
    ExpectFailsWith(rows);

    // Each row changes one field of an encoding that lowers.
    const auto sample = [] { return Texture(0xb60, 1, 0x1, 0); };
    const auto fetch = [] { return Texture(0xb66, 1, 0x1); };
    // Size queries are accepted with bits 81 to 83 and the mode at zero, so both defaults of
    // Texture are overwritten.
    const auto query = [] { return Texture(0xb6f, 0, 0x1).Bits(81, 3, 0).Bits(87, 3, 0); };
    const auto gather = [] { return Texture(0xb63, 1, 0x1, 0); };
    const auto derivatives = [] { return Texture(0xb6c, 1, 0x1).Bits(81, 4, 0xf).Bits(87, 3, 0); };
    const auto level = [] { return Texture(0xb69, 1, 0x1, 0).Bits(81, 3, 0); };
    // Rewrites the opcode and clears the 14-bit index and 5-bit bank in one call, hence nineteen
    // bits. The result lowers only once the caller adds bit 59.
    const auto registerLevel = [&level] { return level().Bits(0, 12, 0x36a).Bits(40, 19, 0); };
    // Nineteen bits from bit 40 put 2, for UR2, in the index and clear the bank. Bits 60 and 91
    // are both required in this form.
    const auto bindlessFetch = [] { return Texture(0xf66, 2, 0x1).Bits(40, 19, 2).Bit(60).Bit(91); };
    const auto bindlessQuery = [] { return Sm86(0x370).Rd(4).Ra(8).Bit(59).Bits(72, 4, 1); };
    // In these rows a Bits call with zero clears something the base has set, and Bit adds
    // something it lacks. The uniform-handle level query with 2 | (1u << 14) keeps UR2 in the
    // index and puts 1 in the bank just above it. A level or an offset is refused on a multisample
    // fetch, although an ordinary fetch accepts both.
    const std::vector<FailCase> fields = {
        {"sample of dimension code 6", sample().Bits(61, 3, 6), "TEX mode"},
        {"sample with bit 77", sample().Bit(77), "TEX mode"},
        // As compiled for a sample that also asks whether the texels are resident.
        {"sample writing a residency predicate", Sm86(0x04047b60, 0x30005806, 0x019001ff, 0x000f4200), "TEX mode"},
        {"sample with mode 5", sample().Bits(87, 3, 5), "TEX mode"},
        {"sample writing nothing", sample().Bits(72, 4, 0), "TEX mode"},
        {"sample of descriptor word 8192", sample().Bits(40, 14, 0x2000), "TEX descriptor offset"},
        {"register-handle sample without bit 59", sample().Bits(0, 12, 0x361).Bits(40, 19, 0), "TEX mode"},
        {"fetch with bit 77", fetch().Bit(77), "TLD mode"},
        {"fetch with bit 79", fetch().Bit(79), "TLD mode"},
        {"fetch with bit 59", fetch().Bit(59), "TLD mode"},
        {"fetch writing a residency predicate", fetch().Bits(81, 3, 0), "TLD mode"},
        {"multisample fetch with a level", fetch().Bit(78).Bits(87, 3, 3), "TLD mode"},
        {"multisample fetch with an offset", fetch().Bit(78).Bit(76), "TLD mode"},
        {"fetch of descriptor word 8192", fetch().Bits(40, 14, 0x2000), "TLD descriptor offset"},
        {"size query writing nothing", query().Bits(72, 4, 0), "TXQ mode"},
        {"size query with a level mode", query().Bits(87, 3, 1), "TXQ mode"},
        {"size query with bit 91", query().Bit(91), "TXQ mode"},
        {"size query of descriptor word 8192", query().Bits(40, 14, 0x2000), "TXQ mode"},
        {"gather with offset mode 3", gather().Bits(76, 2, 3), "TLD4 mode"},
        {"gather writing a residency predicate", gather().Bits(81, 3, 0), "TLD4 mode"},
        {"gather with bit 59", gather().Bit(59), "TLD4 mode"},
        {"gather writing nothing", gather().Bits(72, 4, 0), "TLD4 mode"},
        {"gather with bit 89", gather().Bit(89), "TLD4 mode"},
        {"gather of descriptor word 8192", gather().Bits(40, 14, 0x2000), "TLD4 descriptor c[2] 0x2000"},
        // As compiled for a sample with derivatives and an offset.
        {"derivatives with an offset", Sm86(0x04047b6c, 0x20005808, 0x001e1f06, 0x000f4200), "TXD mode"},
        {"derivatives writing a residency predicate", derivatives().Bits(81, 3, 0), "TXD mode"},
        {"derivatives with bit 84 clear", derivatives().Bits(84, 1, 0), "TXD mode"},
        {"derivatives with a level mode", derivatives().Bits(87, 3, 3), "TXD mode"},
        {"derivatives with bit 91", derivatives().Bit(91), "TXD mode"},
        {"derivatives with bit 59", derivatives().Bit(59), "TXD mode"},
        {"derivatives with bit 60", derivatives().Bit(60), "TXD mode"},
        {"derivatives writing nothing", derivatives().Bits(72, 4, 0), "TXD mode"},
        {"derivatives of descriptor word 8192", derivatives().Bits(40, 14, 0x2000), "TXD descriptor offset"},
        {"level query with a depth reference", level().Bit(78), "TMML mode"},
        {"level query with a level mode", level().Bits(87, 3, 1), "TMML mode"},
        {"level query writing nothing", level().Bits(72, 4, 0), "TMML mode"},
        {"bound level query marked bindless", level().Bit(59), "TMML mode"},
        {"level query of descriptor word 8192", level().Bits(40, 14, 0x2000), "TMML descriptor"},
        {"register-handle level query without bit 59", registerLevel(), "TMML mode"},
        {"register-handle level query with bit 91", registerLevel().Bit(59).Bit(91), "TMML.B mode"},
        {"uniform-handle level query with a bank",
         level().Bits(0, 12, 0xf69).Bits(40, 19, 2 | (1u << 14)).Bit(91), "bindless TMML mode"},
        {"bindless fetch without bit 91", bindlessFetch().Bits(91, 1, 0), "bindless TLD mode"},
        {"bindless fetch without bit 60", bindlessFetch().Bits(60, 1, 0), "bindless TLD mode"},
        {"bindless fetch with bit 59", bindlessFetch().Bit(59), "bindless TLD mode"},
        {"bindless fetch with an offset", bindlessFetch().Bit(76), "bindless TLD mode"},
        {"bindless fetch writing a residency predicate", bindlessFetch().Bits(81, 3, 0), "bindless TLD mode"},
        {"bindless fetch with a level", bindlessFetch().Bits(87, 3, 3), "bindless TLD mode"},
        {"bindless fetch writing nothing", bindlessFetch().Bits(72, 4, 0), "bindless TLD mode"},
        {"bindless fetch with a bank", bindlessFetch().Bits(54, 5, 2), "bindless TLD mode"},
        {"bindless size query with a dimension", bindlessQuery().Bits(61, 3, 1), "TXQ.B mode"},
        {"bindless size query without bit 59", bindlessQuery().Bits(59, 1, 0), "TXQ.B mode"},
        {"bindless size query writing nothing", bindlessQuery().Bits(72, 4, 0), "TXQ.B mode"},
        {"bindless size query with bit 91", bindlessQuery().Bit(91), "TXQ.B mode"},
        {"bindless size query with a second register", bindlessQuery().Rb(12), "TXQ.B mode"},
    };
    ExpectFailsWith(fields);
    // The encodings the rows change lower as they are.
    for (const Insn& base : {Insn(sample()), Insn(fetch()), Insn(query()), Insn(gather()), Insn(derivatives()),
                             Insn(level()), Insn(registerLevel().Bit(59)), Insn(bindlessFetch()),
                             Insn(bindlessQuery())})
    {
        // If a base stopped lowering, its rows could still fail with the expected mode message and
        // pass without testing the field they change; this check rules that out.
        EXPECT_FALSE(LowerWords(base).empty());
    }

    // Only spilled programs name registers that high.
    LowerOptions spilling;
    spilling.SpillBase = 0;
    // With Rb at RZ, all three coordinates come from Ra on, which would need registers 254, 255
    // and 256; 255 is RZ and 256 does not fit the eight-bit field.
    ExpectFailsWith(FailCase{"operand group running past R254", Texture(0xb66, 2, 0x1).Ra(254).Rb(RZ),
                             "register group R254 runs past R254"},
                    spilling);
}

// Compute texture and image handles get separate windows of the descriptor
// space, the ones the GPU accessor reads: texture entry k at byte 0x168 + 8k,
// image entry k at byte 0x120 + 8k. Texture entry 32 and image entry 0 thus
// land on different words, and each word leads the accessor back to its
// entry.
TEST(LoweringTextureTest, HandlesOfTheBindingTableMatchTheAccessorSlots)
{
    // The three numbers are the start byte, the texture count and the image count. Images follow
    // the textures, so entries 0 to 39 are textures and entries 40 and 41 are images.
    const std::array<std::int32_t, 3> table{0x30, 40, 2};
    LowerOptions options;
    // The options hold a pointer, so the array must outlive each lowering that uses it. The
    // lambdas below capture options by reference and therefore follow later changes of the table
    // and of IsCompute.
    options.HandleTable = &table;
    // Turns an entry number into the word an instruction names: entry 2 gives (0x30 + 16) / 4 =
    // 16.
    const auto handleWord = [](std::int64_t entry) { return static_cast<std::uint32_t>((0x30 + 8 * entry) / 4); };
    const auto fetchIndex = [&](std::uint32_t word)
    {
        // A 1D fetch lowers to a coordinate move, the fetch and a result move, so its index is
        // read from word 1, in the thirteen bits from bit 36.
        const std::vector<std::uint64_t> words = LowerWords(Texture(0xb66, 0, 0x1).Bits(40, 14, word), options);
        return static_cast<std::int32_t>((words.at(1) >> 36) & 0x1fff);
    };
    const auto storeIndex = [&](std::uint32_t word)
    {
        const std::vector<std::uint64_t> words =
            LowerWords(Sm86(0xb9b).Ra(2).Rb(4).Bits(40, 14, word).Bits(54, 5, 2).Bits(61, 3, 3).Bits(64, 32, 0x100100),
                       options);
        // A surface store has no staging moves, so the index is in the first word.
        return static_cast<std::int32_t>((words.at(0) >> 36) & 0x1fff);
    };
    for (const std::int32_t entry : {0, 2, 32, 39})
    {
        SCOPED_TRACE(entry);
        // Entry 0 should become descriptor word 0x5a and entry 32 word (0x168 + 256) / 4 = 0x9a.
        const std::int32_t index = fetchIndex(handleWord(entry));
        EXPECT_EQ(DoduQelto::Accessor::TexSlot(index, 2), entry);
        EXPECT_EQ(DoduQelto::Accessor::ImgSlot(index, 2), -1);
    }
    for (const std::int32_t entry : {0, 1})
    {
        SCOPED_TRACE(entry);
        // Image 0 is entry 40, at handle word (0x30 + 320) / 4 = 92, and should become descriptor
        // word 0x120 / 4 = 0x48.
        const std::int32_t index = storeIndex(handleWord(40 + entry));
        EXPECT_EQ(DoduQelto::Accessor::ImgSlot(index, 2), entry);
        EXPECT_NE(index, fetchIndex(handleWord(32)));
    }

    // Word 0x10 of the table (0x30, 4, 2) is texture entry 2.
    const std::array<std::int32_t, 3> small{0x30, 4, 2};
    options.HandleTable = &small;
    EXPECT_EQ(fetchIndex(0x10), Slot0 + 4);
    // The table starts at word 0x30 / 4 = 12 and has six entries of two words: textures at 12, 14,
    // 16 and 18, images at 20 and 22. So 11 lies before it, 13 inside an entry and 24 just after
    // the end.
    const std::vector<FailCase> rows = {
        {"a texture entry asked for as an image",
         Sm86(0xb97).Rd(4).Ra(2).Bits(40, 14, 0x10).Bits(54, 5, 2).Bits(64, 32, 0x1e0100),
         "handle word 16 is a texture entry"},
        {"an image entry asked for as a texture", Texture(0xb66, 0, 0x1).Bits(40, 14, 20),
         "handle word 20 is a image entry"},
        {"a word below the table", Texture(0xb66, 0, 0x1).Bits(40, 14, 0xb),
         "handle word 11 outside the binding table (start 0x30, 4 textures, 2 images)"},
        {"a word between two entries", Texture(0xb66, 0, 0x1).Bits(40, 14, 0xd),
         "handle word 13 outside the binding table (start 0x30, 4 textures, 2 images)"},
        {"a word past the table", Texture(0xb66, 0, 0x1).Bits(40, 14, 0x18),
         "handle word 24 outside the binding table (start 0x30, 4 textures, 2 images)"},
    };
    ExpectFailsWith(rows, options);

    // With the start at zero, entry n is at word 2n: texture 128 at 256 and image 9, which is
    // entry 209, at 418. Both lie inside the table and fail only on the slot limit. There are nine
    // image slots because the window from 0x120 ends where the textures begin at 0x168: 72 bytes
    // at eight each.
    const std::array<std::int32_t, 3> large{0, 200, 20};
    options.HandleTable = &large;
    ExpectFailsWith({{"texture entry 128", Texture(0xb66, 0, 0x1).Bits(40, 14, 256),
                      "texture entry 128 beyond the 128 texture slots"},
                     {"image entry 9",
                      Sm86(0xb97).Rd(4).Ra(2).Bits(40, 14, (200 + 9) * 2).Bits(54, 5, 2).Bits(64, 32, 0x1e0100),
                      "image entry 9 beyond the 9 image slots"}},
                    options);

    // A graphics program keeps the handle word, whatever the table.
    options.HandleTable = &small;
    options.IsCompute = false;
    EXPECT_EQ(fetchIndex(0x10), 0x10);
}

TEST(LoweringTextureTest, Surfaces)
{
    // The mode argument fills bits 64 to 95, so mask and operation arrive together: 0x1e0f00 has
    // mask 0xf in bits 72 to 75, and an operation shifted by 23 lands at bit 87. Word 0x48 is the
    // first image slot, byte 0x120.
    const auto surface = [](std::uint32_t op, std::uint32_t mode)
    { return Sm86(op).Guard(P1).Rd(4).Ra(2).Rb(8).Bits(40, 14, 0x48).Bits(54, 5, 2).Bits(64, 32, mode); };
    // Each instruction becomes a single word that reads its coordinates straight from R2. The data
    // register R8 moves to the Rd field for the store and the reduction, but stays in Rb for the
    // atomic, whose Rd takes the result. Unlike in texture words, the dimension code is copied
    // unchanged.
    const std::vector<WordCase> rows = {
        {"2D load of four components",
         surface(0xb97, 0x1e0f00).Bits(61, 3, 3),
         {Encode(&InstEmit::Suld).Rd(4).Ra(2).Bits(20, 4, 0xf).Bits(33, 3, 3).Bits(36, 13, 0x48).Guard(P1)}},
        {"store with the 0x10a000 mode, buffer",
         surface(0xb9b, 0x10a100).Bits(61, 3, 1),
         {Encode(&InstEmit::Sust).Rd(8).Ra(2).Bits(20, 4, 1).Bits(33, 3, 1).Bits(36, 13, 0x48).Guard(P1)}},
        {"reduction, operation 3",
         surface(0x59f, 0x10e000 | (3u << 23)).Bits(61, 3, 3),
         {Encode(&InstEmit::Sured).Rd(8).Ra(2).Bits(24, 3, 3).Bits(33, 3, 3).Bits(36, 13, 0x48).Guard(P1)}},
        {"atomic exchange with a result",
         surface(0x593, 0x1ee000 | (8u << 23)).Bits(61, 3, 5),
         {Encode(&InstEmit::Suatom).Rd(4).Ra(2).Rb(8).Bits(29, 4, 8).Bits(33, 3, 5).Bits(36, 13, 0x48).Guard(P1)}},
    };
    ExpectLowersTo(rows);
    // Word 0x2048 is 0x48 with bit 13 set, so dropping that bit would silently select the valid
    // word 0x48. Dimension code 5 is refused for the reduction although the atomic above accepts
    // it.
    const std::vector<FailCase> fails = {
        {"load writing no component", surface(0xb97, 0x1e0000), "surface access mode"},
        {"load in the store mode", surface(0xb97, 0x100100), "surface access mode"},
        {"dimension code 6", surface(0xb9b, 0x100100).Bits(61, 3, 6), "surface access mode"},
        {"reduction of a 3D surface", surface(0x59f, 0x10e000).Bits(61, 3, 5), "SURED mode"},
        {"atomic operation 9", surface(0x593, 0x1ee000 | (9u << 23)), "SUATOM mode"},
        {"atomic with bit 59", surface(0x593, 0x1ee000).Bit(59), "SUATOM mode"},
        // The 13-bit index field would drop the top bit of these words.
        {"load of descriptor word 8192", surface(0xb97, 0x1e0100).Bits(40, 14, 0x2048), "surface access mode"},
        {"reduction of descriptor word 8192", surface(0x59f, 0x10e000).Bits(61, 3, 3).Bits(40, 14, 0x2048),
         "SURED mode"},
        {"atomic on descriptor word 8192", surface(0x593, 0x1ee000).Bits(40, 14, 0x2048), "SUATOM mode"},
    };
    ExpectFailsWith(fails);

    // Bank 0 holds descriptors only in compute programs.
    const Sm86 bank0 = surface(0xb97, 0x1e0100).Bits(54, 5, 0);
    // The same instruction has to lower here and fail below with only IsCompute changed, which
    // pins the refusal to the program kind.
    EXPECT_EQ(LowerWords(bank0).size(), 1u);
    LowerOptions graphics;
    graphics.IsCompute = false;
    ExpectFailsWith(FailCase{"bank 0 in a graphics program", bank0, "surface access mode"}, graphics);
}

// Lowered texture sequences translate into modules the validator accepts.
TEST(LoweringTextureTest, LoweredTextureProgramsTranslate)
{
    // Guard(7) replaces P1 with the always-true predicate. The five instructions share the result
    // registers from R248 on, so each sequence must move its results out before the next one
    // starts. The sample asks for four components and so needs Rc as well as Rd, two results going
    // to each.
    const std::vector<Insn> program = {
        Texture(0xb66, 1, 0x3).Guard(7),
        Texture(0xb60, 1, 0xf, 0).Guard(7).Rd(16).Rc(20),
        Texture(0xb63, 1, 0x7, 0).Guard(7).Bit(79),
        Texture(0xb6f, 0, 0x3).Guard(7).Bits(81, 3, 0).Bits(87, 3, 0),
        Texture(0xb69, 1, 0x3, 0).Guard(7).Bits(81, 3, 0),
    };
    EXPECT_EQ(TranslateSm86("textures", program), "");
}

} // namespace
