/*
 * Checks how sm86 attribute, interpolation, special register and stage buffer instructions lower,
 * by comparing the emitted guest words with expected encodings or the failure text with an
 * expected message. Small builders fill in an instruction's usual fields, and the table rows then
 * change single fields to reach an edge case. Stage buffer cases also need a mesh or task layout,
 * which reaches the lowering through a pointer in LowerOptions; region offsets are turned into
 * shared memory offsets from that layout and held to the region's size.
 */
#include "LoweringHandlerTables.h"

#include <gtest/gtest.h>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

// ALD R0.. at address, n words, vertex register R6; AST of data, vertex
// register R0.
Sm86 AttributeLoad(std::uint32_t address, std::uint32_t words)
{
    // The two-bit length field holds the word count less one, so words must be 1 to 4. With four
    // words at 0x3f0 the field is 3 and the access ends at 0x3f0 + 16 = 0x400, the last end the
    // lowering accepts.
    return Sm86(0x321).Rd(0).Ra(RZ).Rb(6).Bits(40, 10, address).Bits(74, 2, words - 1);
}
Sm86 AttributeStore(std::uint32_t address, std::uint32_t words, std::uint32_t data)
{
    return Sm86(0x322).Ra(RZ).Rb(data).Rc(0).Bits(40, 10, address).Bits(74, 2, words - 1);
}

// ISBEWR [R1 + offset], R0 / ISBERD R3, [R1 + offset].
Sm86 StageWrite(std::uint32_t region, std::uint32_t offset, std::uint32_t address = 1)
{
    // The region fills bits 75-78, right below bit 79, which a write has set from the start. A
    // read starts without it, and a row adds it to read a task program's own payload.
    return Sm86(0x927).Ra(address).Rb(0).Bits(40, 24, offset).Bits(75, 4, region).Bit(79);
}
// Passing RZ as the address makes the access constant, which the workgroup index needs; the
// default R1 stands for an address known at run time.
Sm86 StageRead(std::uint32_t region, std::uint32_t offset, std::uint32_t address = 1)
{
    return Sm86(0x923).Rd(3).Ra(address).Bits(40, 24, offset).Bits(75, 4, region);
}

// Triangles: 0x200 bytes of vertex outputs, then the primitive count word
// and 3 * 64 index bytes, then a payload of 64 bytes.
AmpereLowering::MeshInfo MeshProgram()
{
    // The count word sits at 0x200 and the 192 index bytes at 0x204-0x2c3. The payload starts at
    // 0x2d0, the next multiple of 16 after 0x2c4, and ends before 0x310.
    AmpereLowering::MeshInfo mesh;
    mesh.Stage = 7;
    mesh.MaxPrimitives = 64;
    mesh.Payload = 64;
    mesh.VertexBase = 0;
    mesh.VertexBytes = 0x200;
    mesh.PayloadOffset = 0x2d0;
    mesh.Task = true;
    return mesh;
}

AmpereLowering::MeshInfo TaskProgram()
{
    AmpereLowering::MeshInfo task;
    task.Stage = 6;
    task.PayloadOffset = 0;
    task.Payload = 64;
    return task;
}

// The size is the raw field value and not a byte count: 4 stands for a word and 0 for a single
// byte.
GuestWordEncoder Sts(std::uint32_t data, std::uint32_t address, std::uint32_t offset, std::uint32_t size)
{
    return Encode(&InstEmit::Sts).Rd(data).Ra(address).Bits(20, 24, offset).Bits(48, 3, size);
}

// A load into RZ has no effect to keep, but a store of RZ must still write, so R248 and R249 are
// first set to 0 to give the two-word AST a register pair. One word at 0x5c is dropped, while two
// words from 0x5c also cover 0x60 and stay whole.
TEST(LoweringAttributesTest, AttributeLoadsAndStores)
{
    const std::vector<WordCase> rows = {
        {"four words ending at 1024",
         AttributeLoad(0x3f0, 4),
         {Encode(&InstEmit::Ald).Rd(0).Ra(RZ).Bits(20, 11, 0x3f0).Rc(6).Bits(47, 2, 3)}},
        {"output attribute, guarded",
         AttributeLoad(0x80, 1).Bit(79).Guard(2),
         {Encode(&InstEmit::Ald).Rd(0).Ra(RZ).Bits(20, 11, 0x80).Bit(32).Rc(6).Guard(2)}},
        {"load into RZ emits nothing", AttributeLoad(0x80, 2).Rd(RZ), {}},
        {"store of RZ stores zeros",
         AttributeStore(0x80, 2, RZ),
         {Mov32i(248, 0), Mov32i(249, 0),
          Encode(&InstEmit::Ast).Rd(248).Ra(RZ).Bits(20, 11, 0x80).Rc(0).Bits(47, 2, 1)}},
        {"store of one word to 0x5c emits nothing", AttributeStore(0x5c, 1, 4), {}},
        {"store of two words to 0x5c is kept",
         AttributeStore(0x5c, 2, 4),
         {Encode(&InstEmit::Ast).Rd(4).Ra(RZ).Bits(20, 11, 0x5c).Rc(0).Bits(47, 2, 1)}},
        {"ipa",
         Sm86(0x326).Rd(4).Rb(RZ).Rc(0x20).Bits(76, 2, 1).Bit(78).Bits(81, 3, 7),
         {Encode(&InstEmit::Ipa)
              .Rd(4)
              .Ra(RZ)
              .Rb(RZ)
              .Bits(30, 8, 0x20)
              .Bits(47, 3, 7)
              .Bits(52, 2, 1)
              .Bit(55)}},
    };
    ExpectLowersTo(rows);
}

// Reading 0x84 becomes a move of a fixed value, and the guard P1 moves along with it. CS2R with RZ
// as its source has to clear two registers, R4 and R5, because the instruction writes a pair.
TEST(LoweringAttributesTest, SpecialRegisters)
{
    const std::vector<WordCase> rows = {
        {"thread index",
         Sm86(0x919).Rd(4).Bits(72, 8, 0x21),
         {Encode(&InstEmit::S2r).Rd(4).Bits(20, 8, 0x21)}},
        {"0x84 is a constant", Sm86(0x919).Rd(4).Bits(72, 8, 0x84).Guard(1), {Mov32i(4, 0x10100, 1)}},
        {"into RZ emits nothing", Sm86(0x919).Rd(RZ).Bits(72, 8, 0x21), {}},
        {"uniform destination UR2 is R6 after R0-R3",
         Sm86(0x9c3).Rd(2).Bits(72, 8, 0x25),
         {Encode(&InstEmit::S2r).Rd(6).Bits(20, 8, 0x25)}},
        {"cs2r of RZ zeroes a pair", Sm86(0x805).Rd(4).Bits(72, 8, RZ).Bit(80), {Mov32i(4, 0), Mov32i(5, 0)}},
        {"r2ur",
         Sm86(0x3c2).Rd(1).Ra(3).Bits(81, 3, 7),
         {Encode(&InstEmit::MovR).Rd(5).Rb(3).Bits(39, 4, 15)}},
    };
    ExpectLowersTo(rows);
}

// The uniform destinations above land after the guest registers: the
// program names R0-R3, so UR0 is R4.
TEST(LoweringAttributesTest, UniformDestinationsFollowTheGuestRegisters)
{
    const Lowered lowered =
        LowerProgram({Sm86(0x919).Rd(3).Bits(72, 8, 0x21), Sm86(0x9c3).Rd(1).Bits(72, 8, 0x25)});
    // The R3 write makes R4 the first free register, so UR1 must come out as 4 + 1 = R5. This is
    // asserted first because the last check depends on it.
    ASSERT_EQ(lowered.FirstFree, 4);
    ASSERT_FALSE(lowered.Words.empty());
    EXPECT_EQ(lowered.Words.back(), Encode(&InstEmit::S2r).Rd(5).Bits(20, 8, 0x25).Word());
}

TEST(LoweringAttributesTest, StageBufferOfMeshAndTaskPrograms)
{
    AmpereLowering::MeshInfo mesh = MeshProgram();
    LowerOptions inMesh;
    // The options keep the address of mesh, so the later changes to Task and VertexBytes take
    // effect in inMesh without setting it again.
    inMesh.Mesh = &mesh;
    AmpereLowering::MeshInfo task = TaskProgram();
    LowerOptions inTask;
    inTask.Mesh = &task;

    ExpectLowersTo({"mesh vertex output", StageWrite(15, 0x10), {Sts(0, 1, 0x10, 4)}}, inMesh);
    // Region 0 counts from the end of the vertex outputs, count word included: 0x200 + 5 = 0x205.
    ExpectLowersTo({"mesh primitive index byte", StageWrite(0, 5), {Sts(0, 1, 0x205, 0)}}, inMesh);
    ExpectLowersTo({"mesh primitive count", StageWrite(1, 0, RZ), {Sts(0, RZ, 0x200, 4)}}, inMesh);
    ExpectLowersTo({"task payload write", StageWrite(7, 8), {Sts(0, 1, 8, 4)}}, inTask);
    // This read loads nothing from shared memory: region 15 at RZ + 0 becomes an S2R.
    ExpectLowersTo(
        {"workgroup index", StageRead(15, 0, RZ), {Encode(&InstEmit::S2r).Rd(3).Bits(20, 8, 0x25)}}, inMesh);
    ExpectLowersTo({"payload read in a mesh program fed by a task",
                    StageRead(7, 4),
                    {Encode(&InstEmit::Lds).Rd(3).Ra(1).Bits(20, 24, 0x2d4).Bits(48, 3, 4)}},
                   inMesh);
    ExpectLowersTo({"payload read of a task program",
                    StageRead(7, 4).Bit(79),
                    {Encode(&InstEmit::Lds).Rd(3).Ra(1).Bits(20, 24, 4).Bits(48, 3, 4)}},
                   inTask);

    ExpectFailsWith(
        {"vertex region in a task program", StageWrite(15, 0), "ISBEWR region 15 in a stage 6 program"},
        inTask);
    ExpectFailsWith(
        {"primitive count at a register", StageWrite(1, 0), "ISBEWR primitive count at a register address"},
        inMesh);
    ExpectFailsWith({"read of the vertex region", StageRead(15, 4), "ISBERD region 15 at a nonzero address"},
                    inMesh);
    mesh.Task = false;
    ExpectFailsWith({"payload read without a task", StageRead(7, 4), "ISBERD region 7 at a nonzero address"},
                    inMesh);

    // A layout from the job that the 24-bit offset cannot reach is refused
    // rather than written truncated.
    mesh.VertexBytes = 0x7fff80;
    // Offset 0x80 is inside the 0xc4 bytes of region 0, so the region check passes and the sum
    // 0x7fff80 + 0x80 = 0x800000 is what fails, one more than a signed 24-bit field can hold.
    ExpectFailsWith({"offset past the field", StageWrite(0, 0x80), "ISBEWR shared offset 0x800000"}, inMesh);
}

// Offsets are checked against the regions the mesh layout sized from the
// job: an access past one would land in the next region.
TEST(LoweringAttributesTest, StageBufferAccessesStayInsideTheirRegion)
{
    AmpereLowering::MeshInfo mesh = MeshProgram();
    mesh.Task = true;
    LowerOptions inMesh;
    inMesh.Mesh = &mesh;
    AmpereLowering::MeshInfo task = TaskProgram();
    LowerOptions inTask;
    inTask.Mesh = &task;

    // The last word of the vertex outputs, the last index byte (count word
    // plus 3 * 64 bytes), the last payload word.
    ExpectLowersTo({"last vertex word", StageWrite(15, 0x1fc), {Sts(0, 1, 0x1fc, 4)}}, inMesh);
    ExpectLowersTo({"last index byte", StageWrite(0, 0xc3), {Sts(0, 1, 0x2c3, 0)}}, inMesh);
    ExpectLowersTo({"last payload word written", StageWrite(7, 0x3c), {Sts(0, 1, 0x3c, 4)}}, inTask);
    ExpectLowersTo({"last payload word read",
                    StageRead(7, 0x3c).Bit(79),
                    {Encode(&InstEmit::Lds).Rd(3).Ra(1).Bits(20, 24, 0x3c).Bits(48, 3, 4)}},
                   inTask);
    ExpectLowersTo({"last payload word read by the mesh program",
                    StageRead(7, 0x3c),
                    {Encode(&InstEmit::Lds).Rd(3).Ra(1).Bits(20, 24, 0x30c).Bits(48, 3, 4)}},
                   inMesh);

    // A word access needs four bytes, so 0x1fd fails although it lies inside the region: 0x1fd + 4
    // = 0x201 exceeds 0x200. Likewise 0x3d + 4 = 0x41 exceeds the payload's 0x40.
    const std::vector<FailCase> meshRows = {
        {"vertex word straddling the end", StageWrite(15, 0x1fd),
         "ISBEWR region 15 offset 0x1fd past the region's 0x200 bytes"},
        {"vertex word after the end", StageWrite(15, 0x200),
         "ISBEWR region 15 offset 0x200 past the region's 0x200 bytes"},
        {"index byte after the end", StageWrite(0, 0xc4),
         "ISBEWR region 0 offset 0xc4 past the region's 0xc4 bytes"},
        {"payload read past the end", StageRead(7, 0x3d),
         "ISBERD region 7 offset 0x3d past the region's 0x40 bytes"},
    };
    ExpectFailsWith(meshRows, inMesh);
    const std::vector<FailCase> taskRows = {
        {"payload write past the end", StageWrite(7, 0x40),
         "ISBEWR region 7 offset 0x40 past the region's 0x40 bytes"},
        {"payload read past the end", StageRead(7, 0x40).Bit(79),
         "ISBERD region 7 offset 0x40 past the region's 0x40 bytes"},
    };
    ExpectFailsWith(taskRows, inTask);

    // A mesh program without outputs or primitives has no room but the
    // primitive count, which is always written at the end of the vertex
    // area.
    AmpereLowering::MeshInfo empty;
    empty.Stage = 7;
    LowerOptions inEmpty;
    inEmpty.Mesh = &empty;
    ExpectFailsWith({"vertex word without outputs", StageWrite(15, 0),
                     "ISBEWR region 15 offset 0x0 past the region's 0x0 bytes"},
                    inEmpty);
    // Region 0 still spans the four bytes of the count word with no primitives, so offset 4 is the
    // first one refused.
    ExpectFailsWith({"index byte without primitives", StageWrite(0, 4),
                     "ISBEWR region 0 offset 0x4 past the region's 0x4 bytes"},
                    inEmpty);
    ExpectLowersTo({"primitive count", StageWrite(1, 0, RZ), {Sts(0, RZ, 0, 4)}}, inEmpty);
}

TEST(LoweringAttributesTest, RejectsModesItCannotReproduce)
{
    // Four words at 0x3f4 would end at 0x404, past 0x400, and 0x82 is not a multiple of 4. The
    // last two rows fail because this table runs without a mesh layout in the options.
    const std::vector<FailCase> rows = {
        {"four words past 1024", AttributeLoad(0x3f4, 4), "indexed/patch attribute access"},
        {"unaligned", AttributeLoad(0x82, 1), "indexed/patch attribute access"},
        {"indexed", AttributeLoad(0x80, 1).Ra(3), "indexed/patch attribute access"},
        {"patch", AttributeLoad(0x80, 1).Bit(76), "indexed/patch attribute access"},
        {"output store", AttributeStore(0x80, 1, 4).Bit(79), "indexed/patch attribute access"},
        {"ipa with a multiplier", Sm86(0x326).Rd(4).Rb(3).Bits(81, 3, 7), "IPA mode"},
        {"ipa mode 2", Sm86(0x326).Rd(4).Rb(RZ).Bits(76, 2, 2).Bits(81, 3, 7), "IPA mode"},
        {"s2r extra bits", Sm86(0x919).Rd(4).Bits(72, 8, 0x21).Bit(80), "special register mode"},
        {"cs2r of a clock", Sm86(0x805).Rd(4).Bits(72, 8, 0x50).Bit(80), "CS2R special register"},
        {"r2ur mode", Sm86(0x3c2).Rd(1).Ra(3), "R2UR mode"},
        {"isbewr outside", StageWrite(15, 0), "ISBEWR outside a task or mesh program"},
        {"isberd outside", StageRead(15, 0), "ISBERD outside a task or mesh program"},
    };
    ExpectFailsWith(rows);
}

} // namespace
