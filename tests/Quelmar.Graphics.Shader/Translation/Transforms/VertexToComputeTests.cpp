/*
 * Checks the pass that lets a vertex program run as compute, where inputs come from buffers and
 * local memory and outputs go to a record in local memory. A test builds loads and stores in the
 * fixture's block, runs the passes, seeds the state that the rewritten code reads and then
 * interprets it. IoAccesses() shows which input and output operations are left, and
 * accessor_.Notes holds the messages given on the way. Make has to come before the block is built,
 * as it sets up the program that the passes work for.
 */
#include "AsComputeTestFixture.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/VertexToCompute.h"

#include <bit>
#include <string>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Graphics::Shader::Translation::FeatureFlags;
using Quelmar::Graphics::Shader::Translation::TargetLanguage;
using Quelmar::Graphics::Shader::Translation::Transforms::VertexToCompute;
using Member = VertexInfoBuffer;

// The bit pattern of 1.0f, since the interpreter's values are compared as raw 32-bit words.
constexpr std::uint32_t One = 0x3F800000;

class VertexToComputeTest : public KorvaneTest::AsComputeTest
{
protected:
    // Gives each test the default program. Tests that depend on an attribute type or on another
    // stage call Make again with their own.
    void SetUp() override { Make(Program{}); }

    // This invocation's vertex-rate and instance-rate indexes, as the
    // prologue leaves them.
    void SetIndexes(std::uint32_t vertexRate, std::uint32_t instanceRate)
    {
        interpreter_.SetMemoryWord(StorageKind::LocalMemory, resources_->LocalVertexIndexVertexRateMemoryId(),
                                   0, vertexRate);
        interpreter_.SetMemoryWord(StorageKind::LocalMemory,
                                   resources_->LocalVertexIndexInstanceRateMemoryId(), 0, instanceRate);
    }
};

TEST_F(VertexToComputeTest, BuiltInInputsComeFromTheInvocationAndTheVertexInformation)
{
    struct Case
    {
        IoVariable Variable;
        std::uint32_t Expected;
    };
    // Base vertex 100 and index-buffer value 7, so the prologue left the
    // vertex-rate index 107; base instance 40, instance y 3. The vertex
    // index counts the base vertex once, as the instance index counts the
    // base instance once.
    const Case cases[] = {
        {IoVariable::BaseVertex, 100},  {IoVariable::BaseInstance, 40}, {IoVariable::VertexId, 107},
        {IoVariable::VertexIndex, 107}, {IoVariable::InstanceId, 3},    {IoVariable::InstanceIndex, 43},
    };
    std::vector<Operand*> values;
    for (const Case& c : cases)
    {
        // All the loads go into one block and are rewritten together. values keeps the order of
        // cases, so the same index pairs a result with its expected number below.
        values.push_back(Load(StorageKind::Input, c.Variable, {}));
    }
    RunPasses();
    EXPECT_EQ(IoAccesses().size(), 2u) << "only the reads of GlobalId.y stay";
    for (Operation* operation : IoAccesses())
    {
        EXPECT_EQ(operation->GetSource(0)->Value, static_cast<std::int32_t>(IoVariable::GlobalId));
    }

    // The counts entry holds the base vertex in component 2 and the base instance in component 3.
    SetVertexInfo(Member::VertexCountsField, 0, 2, 100);
    SetVertexInfo(Member::VertexCountsField, 0, 3, 40);
    SetIndexes(107, 43);
    // The y component is the instance number, 3. Adding the base instance 40 gives the 43 expected
    // for InstanceIndex.
    SetGlobalId(7, 3, 0);
    Interpret();
    for (std::size_t i = 0; i < values.size(); i++)
    {
        EXPECT_EQ(interpreter_.Value32(values[i]), cases[i].Expected)
            << Quelmar::Common::EnumToString(cases[i].Variable);
    }
    // All six variables have a compute equivalent, so none of them may leave a message.
    EXPECT_TRUE(accessor_.Notes.empty());
}

TEST_F(VertexToComputeTest, VertexIdAndVertexIndexBecomeTheSameIr)
{
    // Each run builds new operations, which cannot be compared directly, so the text of their
    // execution traces is compared instead.
    std::vector<std::string> traces;
    for (IoVariable variable : {IoVariable::VertexId, IoVariable::VertexIndex})
    {
        block_.Operations.Clear();
        Load(StorageKind::Input, variable, {});
        RunPasses();
        interpreter_.TraceEnabled = true;
        Interpret();
        traces.push_back(interpreter_.TraceText());
    }
    EXPECT_EQ(traces[0], traces[1]);
    // Two empty traces would also be equal, so this makes sure that something was recorded.
    EXPECT_NE(traces[0], "");
}

// Each component of a plain attribute is its own buffer-texture element:
// first element + vertex x stride + component, of the vertex-rate or the
// instance-rate index; a component the attribute lacks reads 0, a missing w
// reads 1.0.
TEST_F(VertexToComputeTest, PlainAttributeComponentsFetchTheirOwnElements)
{
    // Component 0 has no missing row. Its place in the stride entry holds the stride itself, so
    // only components 1 to 3 have a word that says whether they are present.
    struct Case
    {
        std::int32_t Component;
        bool PerInstance;
        bool Present;
    };
    const Case cases[] = {
        {0, false, true}, {1, false, true},  {2, false, true}, {2, false, false},
        {3, false, true}, {3, false, false}, {2, true, true},  {3, true, false},
    };
    constexpr std::int32_t location = 3;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("component " + std::to_string(c.Component) + (c.PerInstance ? " per instance" : "") +
                     (c.Present ? "" : " missing"));
        block_.Operations.Clear();
        Operand* value =
            Load(StorageKind::Input, IoVariable::UserDefined, {Const(location), Const(c.Component)});
        RunPasses();
        EXPECT_TRUE(IoAccesses().empty());

        // Component 0 of the offset entry is the attribute's first element, and a nonzero
        // component 1 selects the instance-rate index. In the stride entry, component 0 is the
        // stride in elements.
        SetVertexInfo(Member::VertexOffsetsField, location, 0, 1000);
        SetVertexInfo(Member::VertexOffsetsField, location, 1, c.PerInstance ? 1 : 0);
        SetVertexInfo(Member::VertexStridesField, location, 0, 4);
        // For component 0 this write would replace the stride set just above with a presence flag.
        if (c.Component > 0)
        {
            SetVertexInfo(Member::VertexStridesField, location, c.Component, c.Present ? 1 : 0);
        }
        // The two indexes differ, so using the wrong rate shows in the element: component 2 is at
        // 1000 + 7 * 4 + 2 = 1030 per vertex, but at 1000 + 9 * 4 + 2 = 1038 per instance.
        SetIndexes(7, 9);
        std::vector<KorvaneTest::IrInterpreter::TextureCall> calls;
        interpreter_.TextureResult = [&](const KorvaneTest::IrInterpreter::TextureCall& call, std::int32_t)
        {
            calls.push_back(call);
            // The texel is computed from the coordinate, so the loaded value proves which element
            // it came from: element 1030 returns 10305.
            return call.Sources.at(0) * 10 + 5;
        };
        Interpret();

        // The rows with a missing component fetch once too. Whether the component is present is
        // known only at run time, and the default is chosen after the fetch.
        ASSERT_EQ(calls.size(), 1u);
        const auto& call = calls[0];
        EXPECT_EQ(call.Set, 2);
        // Each location has a buffer texture of its own, bound at the base binding plus the
        // location.
        EXPECT_EQ(call.Binding, Reservations().VertexBufferTextureBaseBinding() + location);
        EXPECT_EQ(call.Type, SamplerType::TextureBuffer);
        EXPECT_EQ(call.Flags, TextureFlags::IntCoords);
        // The fetch always selects the first component, because the wanted one is already part of
        // the element number.
        EXPECT_EQ(call.Index, 1);
        std::uint64_t element = 1000 + (c.PerInstance ? 9 : 7) * 4 + static_cast<std::uint64_t>(c.Component);
        EXPECT_EQ(call.Sources.at(0), element);
        std::uint32_t expected = static_cast<std::uint32_t>(element * 10 + 5);
        if (!c.Present && c.Component > 0)
        {
            expected = c.Component == 3 ? One : 0;
        }
        EXPECT_EQ(interpreter_.Value32(value), expected);
    }
}

// A packed attribute is one texel whose component the fetch selects; the
// signed RGB10A2 form sign-extends 10 bits (2 for w) and, read as float,
// normalises as signed normalized formats do: divided by 511 (by 1 for w)
// and clamped at -1. Read as Sint it keeps the plain signed value.
TEST_F(VertexToComputeTest, PackedAttributesSelectAndNormaliseTheirComponents)
{
    struct Case
    {
        AttributeType Type;
        std::int32_t Component;
        std::uint32_t Texel;
        std::uint32_t Expected;
    };
    const std::uint32_t minusOneOver511 = std::bit_cast<std::uint32_t>(-1.0f / 511.0f);
    const std::uint32_t minusOne = std::bit_cast<std::uint32_t>(-1.0f);
    const AttributeType snorm =
        AttributeType::Float | AttributeType::Packed | AttributeType::PackedRgb10A2Signed;
    const AttributeType sint =
        AttributeType::Sint | AttributeType::Packed | AttributeType::PackedRgb10A2Signed;
    // Sign extension from 10 bits turns 0x200 into -512, and -512 / 511 is just below -1, which is
    // why the clamp is needed. 0x3FF becomes -1 and gives -1 / 511. For w, 0x2 is -2 in two bits
    // and clamps as well.
    const Case cases[] = {
        {snorm, 0, 0x1FF, One},             // largest positive code
        {snorm, 1, 0x200, minusOne},        // most negative code clamps at -1
        {snorm, 2, 0x3FF, minusOneOver511}, // -1 of 511
        {snorm, 0, 0xFFFFFC00u | 0x0FF, std::bit_cast<std::uint32_t>(255.0f / 511.0f)}, // high bits ignored
        {snorm, 3, 0x1, One},                                                           // 2-bit w: +1
        {snorm, 3, 0x2, minusOne}, // 2-bit w: -2 clamps at -1
        {snorm, 3, 0x3, minusOne}, // 2-bit w: -1
        {sint, 0, 0x200, static_cast<std::uint32_t>(-512)},
        {sint, 3, 0x2, static_cast<std::uint32_t>(-2)},
        {AttributeType::Float | AttributeType::Packed, 2, 0xABCD, 0xABCD}, // unsigned packed: as fetched
    };
    constexpr std::int32_t location = 5;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(static_cast<int>(c.Type)) + " component " +
                     std::to_string(c.Component) + " texel " + std::to_string(c.Texel));
        // The attribute type is part of the program's state and decides which code the pass emits,
        // so each row makes its own program before it builds the load.
        Program program;
        program.State.AttributeTypes[location] = c.Type;
        Make(program);
        block_.Operations.Clear();
        Operand* value =
            Load(StorageKind::Input, IoVariable::UserDefined, {Const(location), Const(c.Component)});
        RunPasses();

        // Vertex 3 with first element 20 and stride 2 gives 20 + 3 * 2 = 26. The component is not
        // added, unlike for a plain attribute.
        SetVertexInfo(Member::VertexOffsetsField, location, 0, 20);
        SetVertexInfo(Member::VertexStridesField, location, 0, 2);
        SetIndexes(3, 0);
        std::vector<KorvaneTest::IrInterpreter::TextureCall> calls;
        interpreter_.TextureResult = [&](const KorvaneTest::IrInterpreter::TextureCall& call, std::int32_t)
        {
            calls.push_back(call);
            return std::uint64_t{c.Texel};
        };
        Interpret();

        ASSERT_EQ(calls.size(), 1u);
        // The component is selected by a mask with one bit set: component 2 gives 4 and w gives 8.
        EXPECT_EQ(calls[0].Index, 1 << c.Component);
        EXPECT_EQ(calls[0].Sources.at(0), 26u) << "the whole attribute is one element";
        EXPECT_EQ(interpreter_.Value32(value), c.Expected);
    }
}

TEST_F(VertexToComputeTest, OutputsLiveInTheLocalVertexRecord)
{
    struct Case
    {
        IoVariable Variable;
        std::int32_t Location;
        std::int32_t Component;
    };
    const Case cases[] = {
        {IoVariable::Position, 0, 1},
        {IoVariable::PointSize, 0, 0},
        {IoVariable::UserDefined, 2, 3},
    };
    // Each output is stored and then loaded within the same block. The memory word checks where
    // the store went, and the loaded value checks that the load goes to the same word.
    std::vector<Operand*> readBack;
    std::int32_t value = 50;
    for (const Case& c : cases)
    {
        // The lists are named variables so that their backing arrays live until both calls below
        // have used them. A filled list written inside the conditional would lose its array at the
        // end of that statement.
        std::initializer_list<Operand*> positionIndexes = {Const(c.Component)};
        std::initializer_list<Operand*> userIndexes = {Const(c.Location), Const(c.Component)};
        const auto& indexes = c.Variable == IoVariable::UserDefined ? userIndexes
                              : c.Variable == IoVariable::Position  ? positionIndexes
                                                                    : std::initializer_list<Operand*>{};
        // The values 50, 51 and 52 differ, so two outputs sharing a word would be noticed.
        StoreOutput(c.Variable, indexes, Const(value++));
        readBack.push_back(Load(StorageKind::Output, c.Variable, indexes));
    }
    RunPasses();
    EXPECT_TRUE(IoAccesses().empty());
    Interpret();

    value = 50;
    for (std::size_t i = 0; i < std::size(cases); i++)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(Quelmar::Common::EnumToString(c.Variable));
        std::int32_t offset = OutputOffset(c.Variable, c.Location, c.Component);
        EXPECT_EQ(interpreter_.MemoryWord(StorageKind::LocalMemory, resources_->LocalVertexDataMemoryId(),
                                          static_cast<std::uint64_t>(offset)),
                  static_cast<std::uint32_t>(value));
        EXPECT_EQ(interpreter_.Value32(readBack[i]), static_cast<std::uint32_t>(value));
        value++;
    }
    // Position component 1 is the record's second word.
    EXPECT_EQ(OutputOffset(IoVariable::Position, 0, 1), 1);
}

// A register may name the location or the component of an output (the
// indexed attribute forms): the store and the load reach the record word
// they name. The program writes locations 0 and 2 only: a store to
// another changes no word, and a load of it reads 0.
TEST_F(VertexToComputeTest, OutputsNamedByARegisterReachTheWordTheyName)
{
    struct Case
    {
        std::int32_t Location;
        std::int32_t Component;
        bool RuntimeLocation;
        bool RuntimeComponent;
    };
    // The rows mix a constant with a register in both positions as well as registers for both. The
    // row with location 1 names an output that the program does not write.
    const Case cases[] = {
        {2, 3, true, true}, {0, 1, true, false}, {2, 0, false, true}, {1, 2, true, true}, {2, 1, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("location " + std::to_string(c.Location) + " component " + std::to_string(c.Component));
        block_.Operations.Clear();
        accessor_.Notes.clear();
        // Runtime gives an operand whose number the pass cannot see, so the rewritten code has to
        // find the word while it runs.
        Operand* location = c.RuntimeLocation ? Runtime(c.Location) : Const(c.Location);
        Operand* component = c.RuntimeComponent ? Runtime(c.Component) : Const(c.Component);
        StoreOutput(IoVariable::UserDefined, {location, component}, Const(1234));
        Operand* readBack = Load(StorageKind::Output, IoVariable::UserDefined, {location, component});
        RunPasses();
        EXPECT_TRUE(IoAccesses().empty());
        // Location 1 leaves no note here, because the pass cannot tell which location the register
        // will name. A constant location 1 does leave one.
        EXPECT_TRUE(accessor_.Notes.empty());

        const std::int32_t size = Reservations().OutputSizePerInvocation();
        // Each word starts as its own index plus one, so a stray store shows up in any word. No
        // word is 0, so the 0 expected for an unwritten location cannot have come from the record.
        for (std::int32_t word = 0; word < size; word++)
        {
            interpreter_.SetMemoryWord(StorageKind::LocalMemory, resources_->LocalVertexDataMemoryId(),
                                       static_cast<std::uint64_t>(word),
                                       static_cast<std::uint32_t>(word) + 1);
        }
        Interpret();
        const bool written = c.Location != 1;
        // -1 matches no word, so for the unwritten location the loop expects the whole record to
        // be unchanged.
        const std::int32_t target =
            written ? OutputOffset(IoVariable::UserDefined, c.Location, c.Component) : -1;
        for (std::int32_t word = 0; word < size; word++)
        {
            EXPECT_EQ(interpreter_.MemoryWord(StorageKind::LocalMemory, resources_->LocalVertexDataMemoryId(),
                                              static_cast<std::uint64_t>(word)),
                      word == target ? 1234u : static_cast<std::uint32_t>(word) + 1)
                << "word " << word;
        }
        EXPECT_EQ(interpreter_.Value32(readBack), written ? 1234u : 0u);
    }
}

// A compute program has no such inputs or outputs: loads read 0 and
// stores are dropped, with a note; the initialisation of clip distances the
// program never writes is dropped without one.
TEST_F(VertexToComputeTest, UnsupportedVariablesReadZeroWithANote)
{
    struct Case
    {
        StorageKind Kind;
        IoVariable Variable;
        std::vector<std::int32_t> Indexes;
        bool Store;
        std::string Note; // empty: no note
    };
    const std::vector<Case> cases = {
        {StorageKind::Input, IoVariable::FrontFacing, {}, false, "Invalid input \"FrontFacing\"."},
        {StorageKind::Input, IoVariable::PointCoord, {0}, false, "Invalid input \"PointCoord\"."},
        // The program writes user locations 0 and 2 only.
        {StorageKind::Output, IoVariable::UserDefined, {1, 0}, false, "Invalid output \"UserDefined\"."},
        {StorageKind::Output, IoVariable::UserDefined, {1, 0}, true, "Invalid output \"UserDefined\"."},
        {StorageKind::Output,
         IoVariable::FragmentOutputDepth,
         {},
         false,
         "Invalid output \"FragmentOutputDepth\"."},
        {StorageKind::Output, IoVariable::ClipDistance, {5}, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(c.Variable) + (c.Store ? " store" : " load"));
        block_.Operations.Clear();
        accessor_.Notes.clear();
        std::vector<Operand*> indexes;
        for (std::int32_t index : c.Indexes)
        {
            indexes.push_back(Const(index));
        }
        Operand* value = nullptr;
        // The sources are the variable's id, then the indexes, and for a store the value comes
        // last. The operations are built by hand because the number of indexes differs from row to
        // row.
        std::vector<Operand*> sources{Const(static_cast<std::int32_t>(c.Variable))};
        sources.insert(sources.end(), indexes.begin(), indexes.end());
        if (c.Store)
        {
            sources.push_back(Const(1234));
            block_.Operations.AddLast(
                Quelmar::Common::New<Operation>(Instruction::Store, c.Kind, nullptr, OperandList(sources)));
        }
        else
        {
            value = OperandHelper::Local();
            block_.Operations.AddLast(
                Quelmar::Common::New<Operation>(Instruction::Load, c.Kind, value, OperandList(sources)));
        }
        RunPasses();
        EXPECT_TRUE(IoAccesses().empty());
        // The whole list is compared, so a second message would fail the row as well as a missing
        // one.
        EXPECT_EQ(accessor_.Notes,
                  c.Note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Note});

        // A load that still read the variable would give 99, so the 0 below shows that it was
        // replaced by a constant.
        interpreter_.SetIoDefault(c.Kind, c.Variable, 99);
        Interpret();
        if (value != nullptr)
        {
            EXPECT_EQ(interpreter_.Value32(value), 0u);
        }
        // A dropped store must not land on another output's word either, so 1234 may not appear
        // anywhere in the record.
        for (std::int32_t word = 0; word < Reservations().OutputSizePerInvocation(); word++)
        {
            EXPECT_NE(interpreter_.MemoryWord(StorageKind::LocalMemory, resources_->LocalVertexDataMemoryId(),
                                              static_cast<std::uint64_t>(word)),
                      1234u);
        }
    }
}

TEST_F(VertexToComputeTest, OtherStagesAndNormalTranslationsAreLeftAlone)
{
    // Enabling goes by the VtgAsCompute flag and not by the stage, so the pass is enabled for a
    // fragment program too. It then has to leave that program unchanged itself, which the second
    // row below checks.
    EXPECT_TRUE(VertexToCompute::IsEnabled(accessor_, ShaderStage::Fragment, TargetLanguage::Glsl,
                                           FeatureFlags::VtgAsCompute | FeatureFlags::Store));
    EXPECT_FALSE(VertexToCompute::IsEnabled(accessor_, ShaderStage::Vertex, TargetLanguage::Spirv,
                                            FeatureFlags::Store | FeatureFlags::SharedMemory));

    struct Case
    {
        ShaderStage Stage;
        FeatureFlags Features;
    };
    // The first row has the right stage without the flag, the second the flag with another stage.
    const Case cases[] = {
        {ShaderStage::Vertex, FeatureFlags::None},
        {ShaderStage::Fragment, FeatureFlags::VtgAsCompute},
    };
    for (const Case& c : cases)
    {
        Program program;
        program.Stage = c.Stage;
        Make(program);
        features_ = c.Features;
        block_.Operations.Clear();
        Load(StorageKind::Input, IoVariable::VertexId, {});
        Load(StorageKind::Input, IoVariable::UserDefined, {Const(0), Const(1)});
        StoreOutput(IoVariable::Position, {Const(0)}, Const(1));
        const std::vector<Operation*> before = Operations();
        RunPasses();
        // The lists hold pointers, so equality means that the same operations are still there in
        // the same order, with none added, removed or replaced.
        EXPECT_EQ(Operations(), before);
    }
    EXPECT_TRUE(accessor_.Notes.empty());
}

} // namespace
