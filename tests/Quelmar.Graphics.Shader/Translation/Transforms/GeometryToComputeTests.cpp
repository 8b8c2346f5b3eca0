#include "AsComputeTestFixture.h"

#include "Quelmar.Graphics.Shader/Translation/Transforms/GeometryToCompute.h"

#include <string>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Graphics::Shader::Translation::FeatureFlags;
using Quelmar::Graphics::Shader::Translation::TargetLanguage;
using Quelmar::Graphics::Shader::Translation::Transforms::GeometryToCompute;
using Member = VertexInfoBuffer;

constexpr std::uint32_t Restart = 0xFFFFFFFF;
// What a buffer word holds before the program runs.
constexpr std::uint32_t Untouched = 0xDEADBEEF;

class GeometryToComputeTest : public KorvaneTest::AsComputeTest
{
protected:
    void SetUp() override { MakeGeometry(1, OutputTopology::TriangleStrip, 3); }

    void MakeGeometry(std::int32_t threads, OutputTopology topology, std::int32_t maxVertices)
    {
        Program program;
        program.Stage = ShaderStage::Geometry;
        program.Threads = threads;
        program.Topology = topology;
        program.MaxVertices = maxVertices;
        Make(program);
        block_.Operations.Clear();
    }

    // Primitive x of instance y and geometry invocation z, with `count`
    // vertex records per instance; the buffers start out as Untouched and
    // the counters at 0, as the prologue leaves them.
    void Start(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t count)
    {
        interpreter_.SetMemoryWord(StorageKind::LocalMemory,
                                   resources_->LocalGeometryOutputVertexCountMemoryId(), 0, 0);
        interpreter_.SetMemoryWord(StorageKind::LocalMemory,
                                   resources_->LocalGeometryOutputIndexCountMemoryId(), 0, 0);
        SetGlobalId(x, y, z);
        SetVertexInfo(Member::VertexCountsField, 0, 0, count);
        std::vector<std::uint32_t> untouched(4096, Untouched);
        interpreter_.SetMemoryWords(StorageKind::StorageBuffer,
                                    Reservations().GeometryIndexOutputStorageBufferBinding(), untouched);
        interpreter_.SetMemoryWords(StorageKind::StorageBuffer,
                                    Reservations().GeometryVertexOutputStorageBufferBinding(), untouched);
    }

    std::uint32_t IndexEntry(std::uint64_t entry) const
    {
        return interpreter_.MemoryWord(StorageKind::StorageBuffer,
                                       Reservations().GeometryIndexOutputStorageBufferBinding(), entry);
    }
    std::uint32_t VertexWord(std::uint64_t word) const
    {
        return interpreter_.MemoryWord(StorageKind::StorageBuffer,
                                       Reservations().GeometryVertexOutputStorageBufferBinding(), word);
    }
    // The first `count` index entries from `first` on.
    std::vector<std::uint32_t> IndexEntries(std::uint64_t first, std::uint64_t count) const
    {
        std::vector<std::uint32_t> entries;
        for (std::uint64_t i = 0; i < count; i++)
        {
            entries.push_back(IndexEntry(first + i));
        }
        return entries;
    }

    void StorePosition(std::int32_t component, std::int32_t value)
    {
        StoreOutput(IoVariable::Position, {Const(component)}, Const(value));
    }
};

TEST_F(GeometryToComputeTest, InvocationAndPrimitiveIdsComeFromTheInvocationId)
{
    Operand* invocation = Load(StorageKind::Input, IoVariable::InvocationId, {});
    Operand* primitive = Load(StorageKind::Input, IoVariable::PrimitiveId, {});
    RunPasses();
    for (Operation* operation : IoAccesses())
    {
        EXPECT_EQ(operation->GetSource(0)->Value, static_cast<std::int32_t>(IoVariable::GlobalId));
    }
    Start(5, 2, 1, 10);
    Interpret();
    EXPECT_EQ(interpreter_.Value32(invocation), 1u);
    EXPECT_EQ(interpreter_.Value32(primitive), 25u) << "y x vertex count + x";
}

// An input of vertex v reads word (y x vertex count + remap[v]) x input
// record size + the input's offset of the vertex-output buffer. Vertex
// indexes beyond the input primitive are clamped to its last vertex.
TEST_F(GeometryToComputeTest, InputsReadTheVertexStageRecords)
{
    struct Case
    {
        IoVariable Variable;
        std::int32_t Location;
        std::int32_t Component;
        std::int32_t Vertex; // -1: the index is a value computed at run time (9)
        std::uint32_t RemapEntry;
    };
    const Case cases[] = {
        {IoVariable::UserDefined, 1, 2, 2, 2}, {IoVariable::Position, 0, 0, 0, 0},
        {IoVariable::Position, 0, 3, 1, 1},    {IoVariable::PointSize, 0, 0, 1, 1},
        {IoVariable::UserDefined, 0, 1, 7, 2}, {IoVariable::Position, 0, 1, -1, 2},
    };
    const std::uint32_t remap[] = {11, 4, 6};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(c.Variable) + " vertex " + std::to_string(c.Vertex));
        MakeGeometry(1, OutputTopology::TriangleStrip, 3);
        Operand* vertex = Const(c.Vertex);
        if (c.Vertex < 0)
        {
            vertex = OperandHelper::Local();
            block_.Operations.AddLast(NewOperation(Instruction::Copy, vertex, {Const(9)}));
        }
        Operand* value =
            c.Variable == IoVariable::UserDefined
                ? Load(StorageKind::Input, c.Variable, {Const(c.Location), vertex, Const(c.Component)})
            : c.Variable == IoVariable::Position
                ? Load(StorageKind::Input, c.Variable, {vertex, Const(c.Component)})
                : Load(StorageKind::Input, c.Variable, {vertex});
        RunPasses();
        EXPECT_TRUE(IoAccesses().size() == 1u) << "only the read of GlobalId.y stays";

        Start(0, 3, 0, 20);
        interpreter_.SetMemoryWords(StorageKind::LocalMemory, resources_->LocalTopologyRemapMemoryId(),
                                    remap);
        std::vector<std::uint32_t> records(20 * 4 * 133);
        for (std::size_t i = 0; i < records.size(); i++)
        {
            records[i] = static_cast<std::uint32_t>(i);
        }
        interpreter_.SetMemoryWords(StorageKind::StorageBuffer,
                                    Reservations().VertexOutputStorageBufferBinding(), records);
        Interpret();
        std::uint32_t word = (3 * 20 + remap[c.RemapEntry]) * 133 +
                             static_cast<std::uint32_t>(InputOffset(c.Variable, c.Location, c.Component));
        EXPECT_EQ(interpreter_.Value32(value), word);
    }
    EXPECT_EQ(Reservations().InputSizePerInvocation(), 133);
}

// A register may name the location or the component of the attribute read
// (the indexed attribute forms): the read takes the word of the record
// they name, and 0 when the record has no such word. Once a register
// indexes the inputs, they are one array per vertex and every user input
// read names the vertex first, then the location and the component.
TEST_F(GeometryToComputeTest, InputsNamedByARegisterReadTheWordTheyName)
{
    struct Case
    {
        std::int32_t Location;
        std::int32_t Component;
        bool RuntimeLocation;
        bool RuntimeComponent;
        bool VertexFirst;
    };
    const Case cases[] = {
        {1, 2, true, true, false},  {5, 3, true, false, false}, {0, 1, false, true, false},
        {31, 0, true, true, false}, {40, 0, true, true, false}, {1, 2, true, true, true},
        {6, 3, true, false, true},  {2, 1, false, false, true},
    };
    const std::uint32_t remap[] = {11, 4, 6};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("location " + std::to_string(c.Location) + " component " + std::to_string(c.Component) +
                     (c.VertexFirst ? " vertex first" : ""));
        MakeGeometry(1, OutputTopology::TriangleStrip, 3);
        definitions_->InputAttributesIndexed = c.VertexFirst;
        Operand* location = c.RuntimeLocation ? Runtime(c.Location) : Const(c.Location);
        Operand* component = c.RuntimeComponent ? Runtime(c.Component) : Const(c.Component);
        Operand* value =
            c.VertexFirst
                ? Load(StorageKind::Input, IoVariable::UserDefined, {Const(1), location, component})
                : Load(StorageKind::Input, IoVariable::UserDefined, {location, Const(1), component});
        RunPasses();
        EXPECT_EQ(IoAccesses().size(), 1u) << "only the read of GlobalId.y stays";
        EXPECT_TRUE(accessor_.Notes.empty());

        Start(0, 3, 0, 20);
        interpreter_.SetMemoryWords(StorageKind::LocalMemory, resources_->LocalTopologyRemapMemoryId(),
                                    remap);
        std::vector<std::uint32_t> records(20 * 4 * 133);
        for (std::size_t i = 0; i < records.size(); i++)
        {
            records[i] = static_cast<std::uint32_t>(i) + 1;
        }
        interpreter_.SetMemoryWords(StorageKind::StorageBuffer,
                                    Reservations().VertexOutputStorageBufferBinding(), records);
        Interpret();
        std::uint32_t expected = 0;
        if (c.Location < 32)
        {
            expected =
                (3 * 20 + remap[1]) * 133 +
                static_cast<std::uint32_t>(InputOffset(IoVariable::UserDefined, c.Location, c.Component)) + 1;
        }
        EXPECT_EQ(interpreter_.Value32(value), expected);
    }
}

// V = 4, T = 1, line strips (S = 6): primitive P's first vertex takes slot
// 4P, written into index entry 6P, its record at words 4P x record size on;
// the second vertex follows, and the primitive end writes the restart index
// into entry 6P + 2.
TEST_F(GeometryToComputeTest, EmittedVerticesAndPrimitiveEndsFillTheInvocationsRanges)
{
    MakeGeometry(1, OutputTopology::LineStrip, 4);
    const std::int32_t size = Reservations().OutputSizePerInvocation();
    for (std::int32_t c = 0; c < 4; c++)
    {
        StorePosition(c, 10 + c);
    }
    Append(Instruction::EmitVertex);
    StorePosition(0, 20);
    Append(Instruction::EmitVertex);
    Append(Instruction::EndPrimitive);
    RunPasses();
    for (Operation* operation : Operations())
    {
        EXPECT_NE(operation->Inst, Instruction::EmitVertex);
        EXPECT_NE(operation->Inst, Instruction::EndPrimitive);
    }

    // P = 1 x 5 + 2 = 7.
    Start(2, 1, 0, 5);
    Interpret();
    EXPECT_EQ(IndexEntries(42, 4), (std::vector<std::uint32_t>{28, 29, Restart, Untouched}));
    EXPECT_EQ(IndexEntry(41), Untouched);
    for (std::int32_t c = 0; c < 4; c++)
    {
        EXPECT_EQ(VertexWord(28u * size + OutputOffset(IoVariable::Position, 0, c)), 10u + c);
    }
    EXPECT_EQ(VertexWord(29u * size + OutputOffset(IoVariable::Position, 0, 0)), 20u);
    EXPECT_EQ(VertexWord(28u * size - 1), Untouched);
    EXPECT_EQ(VertexWord(30u * size), Untouched);
}

// With T = 2, invocation z = 1 of primitive P starts its vertices at slot
// 8P + 4 and its index entries at 2SP + S. A header count of 0 invocations
// is taken as 1 instead of dividing by zero.
TEST_F(GeometryToComputeTest, GeometryInvocationsSplitThePrimitivesRanges)
{
    struct Case
    {
        std::int32_t Threads;
        std::uint32_t Z;
        std::uint32_t FirstSlot;
        std::uint32_t FirstEntry;
    };
    // P = 3, V = 4, line strips: S = 6.
    const Case cases[] = {
        {2, 1, 8 * 3 + 4, 2 * 6 * 3 + 6},
        {2, 0, 8 * 3, 2 * 6 * 3},
        {1, 0, 4 * 3, 6 * 3},
        {0, 0, 4 * 3, 6 * 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("T " + std::to_string(c.Threads) + " z " + std::to_string(c.Z));
        MakeGeometry(c.Threads, OutputTopology::LineStrip, 4);
        StorePosition(0, 77);
        Append(Instruction::EmitVertex);
        Append(Instruction::EmitVertex);
        RunPasses();
        Start(3, 0, c.Z, 9);
        Interpret();
        EXPECT_EQ(IndexEntries(c.FirstEntry, 3),
                  (std::vector<std::uint32_t>{c.FirstSlot, c.FirstSlot + 1, Untouched}));
        EXPECT_EQ(IndexEntry(c.FirstEntry - 1), Untouched);
        EXPECT_EQ(VertexWord(std::uint64_t{c.FirstSlot} * Reservations().OutputSizePerInvocation()), 77u);
    }
    EXPECT_EQ(GeometryToCompute::GetThreadsPerInputPrimitive(*definitions_), 1);
}

// The local record is not cleared between vertices: an output not written
// again is emitted with its old value.
TEST_F(GeometryToComputeTest, VerticesKeepOutputsNotWrittenAgain)
{
    const std::int32_t size = Reservations().OutputSizePerInvocation();
    StoreOutput(IoVariable::UserDefined, {Const(2), Const(1)}, Const(500));
    StorePosition(0, 1);
    Append(Instruction::EmitVertex);
    StorePosition(0, 2);
    Append(Instruction::EmitVertex);
    RunPasses();
    Start(0, 0, 0, 1);
    Interpret();
    std::uint32_t user = static_cast<std::uint32_t>(OutputOffset(IoVariable::UserDefined, 2, 1));
    EXPECT_EQ(VertexWord(0), 1u);
    EXPECT_EQ(VertexWord(user), 500u);
    EXPECT_EQ(VertexWord(static_cast<std::uint64_t>(size)), 2u);
    EXPECT_EQ(VertexWord(static_cast<std::uint64_t>(size) + user), 500u);
}

// More vertices than the maximum, or more entries than the index range
// holds, are dropped: nothing is written outside the invocation's ranges.
// The range's last entry is left for the restart that ends it, and a strip
// too short for a triangle is taken back at its end instead of being closed.
TEST_F(GeometryToComputeTest, EmitsBeyondTheRangesAreDropped)
{
    struct Case
    {
        std::string Name;
        std::vector<Instruction> Ops;
        std::vector<std::uint32_t> Entries; // the index range, S entries
        std::uint32_t LastPosition;         // position x of the last vertex slot
    };
    using I = Instruction;
    // V = 2, triangle strips: S = 2 + 0 = 2. The position x of each emitted
    // vertex is its emit number (1, 2, ...).
    const std::vector<Case> cases = {
        {"three vertices", {I::EmitVertex, I::EmitVertex, I::EmitVertex}, {2, Untouched}, 2},
        {"ends first",
         {I::EndPrimitive, I::EndPrimitive, I::EndPrimitive, I::EmitVertex},
         {2, Untouched},
         Untouched},
        {"end after a full range",
         {I::EmitVertex, I::EndPrimitive, I::EndPrimitive, I::EmitVertex},
         {3, Untouched},
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MakeGeometry(1, OutputTopology::TriangleStrip, 2);
        ASSERT_EQ(definitions_->GetGeometryOutputIndexBufferStridePerInstance(), 2);
        std::int32_t emitted = 0;
        for (Instruction inst : c.Ops)
        {
            if (inst == I::EmitVertex)
            {
                StorePosition(0, ++emitted);
            }
            Append(inst);
        }
        RunPasses();
        // Primitive 1: vertex slots 2 and 3, index entries 2 and 3.
        Start(1, 0, 0, 4);
        Interpret();
        EXPECT_EQ(IndexEntries(2, 2), c.Entries);
        EXPECT_EQ(IndexEntry(1), Untouched);
        EXPECT_EQ(IndexEntry(4), Untouched);
        const std::uint64_t size = static_cast<std::uint64_t>(Reservations().OutputSizePerInvocation());
        EXPECT_EQ(VertexWord(3 * size), c.LastPosition);
        EXPECT_EQ(VertexWord(4 * size), Untouched);
        EXPECT_EQ(VertexWord(2 * size - 1), Untouched);
    }
}

// The host draws the index ranges of all invocations as one list of strips
// with restarts, after the epilogue has filled the rest of each range with
// restarts. That draw must make exactly the primitives the program makes in
// each invocation: no primitive joining the end of one range to the start of
// the next, and none lost because short or empty strips used up the range.
TEST_F(GeometryToComputeTest, TheDrawnIndexListMakesTheProgramsPrimitives)
{
    struct Case
    {
        std::string Name;
        OutputTopology Topology;
        std::int32_t MaxVertices;
        std::string Ops; // e: EmitVertex, r: EndPrimitive
    };
    const std::vector<Case> cases = {
        {"triangle, then one vertex", OutputTopology::TriangleStrip, 4, "eeere"},
        {"line, then one vertex", OutputTopology::LineStrip, 3, "eere"},
        {"two vertices of a triangle", OutputTopology::TriangleStrip, 2, "ee"},
        {"ends before the triangle", OutputTopology::TriangleStrip, 3, "rreee"},
        {"single vertices, then a triangle", OutputTopology::TriangleStrip, 6, "ererereee"},
        {"two triangles", OutputTopology::TriangleStrip, 6, "eeereeer"},
        {"one strip of two triangles", OutputTopology::TriangleStrip, 4, "eeee"},
        {"more vertices than the maximum", OutputTopology::TriangleStrip, 3, "eeeee"},
        {"lines", OutputTopology::LineStrip, 4, "eereer"},
        {"short lines between", OutputTopology::LineStrip, 5, "ererereer"},
        {"points", OutputTopology::PointList, 2, "rerer"},
    };
    using Primitive = std::vector<std::uint32_t>;
    constexpr std::uint32_t Primitives = 3;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MakeGeometry(1, c.Topology, c.MaxVertices);
        const std::uint32_t needed = c.Topology == OutputTopology::TriangleStrip ? 3
                                     : c.Topology == OutputTopology::LineStrip   ? 2
                                                                                 : 1;
        for (char op : c.Ops)
        {
            Append(op == 'e' ? Instruction::EmitVertex : Instruction::EndPrimitive);
        }
        RunPasses();

        // What the program makes: strips of the vertices it emits, up to
        // the maximum, each strip ended by a primitive end or by the program.
        std::vector<Primitive> expected;
        auto addStrip = [&](const std::vector<std::uint32_t>& strip)
        {
            for (std::size_t i = 0; i + needed <= strip.size(); i++)
            {
                expected.emplace_back(strip.begin() + static_cast<std::ptrdiff_t>(i),
                                      strip.begin() + static_cast<std::ptrdiff_t>(i + needed));
            }
        };
        for (std::uint32_t p = 0; p < Primitives; p++)
        {
            std::vector<std::uint32_t> strip;
            std::uint32_t emitted = 0;
            for (char op : c.Ops)
            {
                if (op == 'r')
                {
                    addStrip(strip);
                    strip.clear();
                }
                else if (emitted < static_cast<std::uint32_t>(c.MaxVertices))
                {
                    strip.push_back(p * static_cast<std::uint32_t>(c.MaxVertices) + emitted++);
                }
            }
            addStrip(strip);
        }

        // What the host draws: each primitive's invocation, its range padded
        // as the epilogue pads it, then the whole list.
        const auto stride =
            static_cast<std::uint32_t>(definitions_->GetGeometryOutputIndexBufferStridePerInstance());
        Start(0, 0, 0, Primitives);
        for (std::uint32_t p = 0; p < Primitives; p++)
        {
            interpreter_.SetMemoryWord(StorageKind::LocalMemory,
                                       resources_->LocalGeometryOutputVertexCountMemoryId(), 0, 0);
            interpreter_.SetMemoryWord(StorageKind::LocalMemory,
                                       resources_->LocalGeometryOutputIndexCountMemoryId(), 0, 0);
            SetGlobalId(p, 0, 0);
            Interpret();
            std::uint32_t written = interpreter_.MemoryWord(
                StorageKind::LocalMemory, resources_->LocalGeometryOutputIndexCountMemoryId(), 0);
            ASSERT_LE(written, stride);
            for (std::uint32_t i = written; i < stride; i++)
            {
                interpreter_.SetMemoryWord(StorageKind::StorageBuffer,
                                           Reservations().GeometryIndexOutputStorageBufferBinding(),
                                           p * stride + i, Restart);
            }
        }
        std::vector<Primitive> drawn;
        std::vector<std::uint32_t> strip;
        for (std::uint32_t entry : IndexEntries(0, std::uint64_t{Primitives} * stride))
        {
            if (entry == Restart)
            {
                strip.clear();
                continue;
            }
            strip.push_back(entry);
            if (strip.size() >= needed)
            {
                drawn.emplace_back(strip.end() - needed, strip.end());
            }
        }
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(IndexEntry(std::uint64_t{Primitives} * stride), Untouched);
    }
}

// The inputs a compute program has itself stay; others read 0 with a note,
// and outputs without a word in the record are dropped with one.
TEST_F(GeometryToComputeTest, UnsupportedVariablesReadZeroWithANote)
{
    struct Case
    {
        IoVariable Variable;
        std::string Note; // empty: stays without a note
    };
    const Case cases[] = {
        {IoVariable::GlobalId, ""},
        {IoVariable::SubgroupLaneId, ""},
        {IoVariable::FrontFacing, "Invalid input \"FrontFacing\"."},
        {IoVariable::BaseVertex, "Invalid input \"BaseVertex\"."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(c.Variable));
        block_.Operations.Clear();
        accessor_.Notes.clear();
        Operand* value = Load(StorageKind::Input, c.Variable, {Const(0)});
        const std::vector<Operation*> before = Operations();
        RunPasses();
        EXPECT_EQ(accessor_.Notes,
                  c.Note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Note});
        if (c.Note.empty())
        {
            EXPECT_EQ(Operations(), before);
            continue;
        }
        EXPECT_TRUE(IoAccesses().empty());
        interpreter_.SetIoDefault(StorageKind::Input, c.Variable, 99);
        Interpret();
        EXPECT_EQ(interpreter_.Value32(value), 0u);
    }
    // The program writes user locations 0 and 2 only.
    block_.Operations.Clear();
    accessor_.Notes.clear();
    StoreOutput(IoVariable::UserDefined, {Const(1), Const(0)}, Const(1));
    RunPasses();
    EXPECT_TRUE(Operations().size() == 1u && Operations()[0]->Inst == Instruction::Comment)
        << "the store is gone; a comment keeps the walk's place";
    EXPECT_EQ(accessor_.Notes, std::vector<std::string>{"Invalid output \"UserDefined\"."});

    EXPECT_FALSE(GeometryToCompute::IsEnabled(accessor_, ShaderStage::Geometry, TargetLanguage::Spirv,
                                              FeatureFlags::RtLayer));
}

} // namespace
