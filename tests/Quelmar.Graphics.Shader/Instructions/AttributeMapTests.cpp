/*
 * Checks the shader attribute map against reference tables written out as literal rows of byte
 * offsets, variables, types and stage masks. RowOf turns an offset into its row, and the expected
 * result of a lookup or load follows from that row. The first two tests sweep the offset space
 * with it: one compares the map entries directly, the other emits loads through an
 * AttributeEmission and inspects the notes and operations left behind. The remaining tests use
 * fixed cases for note texts, transform feedback locations and type helpers. A change to the
 * attribute layout has to be made in the rows too, or the sweeps fail.
 */
#include "Quelmar.Graphics.Shader/Instructions/AttributeEmission.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Instructions/AttributeMap.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using Quelmar::Graphics::Shader::Instructions::AttributeMap;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
using Quelmar::Graphics::Shader::Translation::AggregateType;

namespace
{

// Stage bits of the reference tables.
constexpr std::uint8_t VS = 0x02, TCS = 0x04, TES = 0x08, GS = 0x10, FS = 0x20;
// The two groups differ only at their ends: this one is 0x1E and leaves out the fragment stage,
// while Later is 0x3C and leaves out the vertex stage.
constexpr std::uint8_t Pipeline = VS | TCS | TES | GS;
constexpr std::uint8_t Later = TCS | TES | GS | FS;

// An AggregateType joins a shape flag and an element type in one value, so a scalar is the element
// type alone.
constexpr AggregateType Vec2 = AggregateType::Vector2 | AggregateType::FP32;
constexpr AggregateType Vec4 = AggregateType::Vector4 | AggregateType::FP32;

// One row of the attribute space: `components` words from `base`.
struct Row
{
    // Byte offset of the first component; the row covers Base up to, but not including, Base + 4 *
    // Components.
    std::int32_t Base;
    std::int32_t Components;
    IoVariable Variable;
    // For user attributes this is the type of one location, not of the whole row: 128 components
    // of Vec4 make 32 locations.
    AggregateType Type;
    // Stages that may load the variable as an input; 0 means that none may.
    std::uint8_t Readers;
    // Stages that may write the variable, which also decides whether an output load or a transform
    // feedback lookup finds it.
    std::uint8_t Writers;
};

const std::vector<Row>& MainRows()
{
    // The rows must not overlap, since RowOf returns the first match. Gaps between them are
    // deliberate: the sweeps expect offsets there to be absent from the map.
    static const std::vector<Row> rows = {
        {0x060, 1, IoVariable::PrimitiveId, AggregateType::S32, Later, GS},
        {0x064, 1, IoVariable::Layer, AggregateType::S32, FS, Pipeline},
        {0x068, 1, IoVariable::ViewportIndex, AggregateType::S32, FS, Pipeline},
        {0x06C, 1, IoVariable::PointSize, AggregateType::FP32, 0, Pipeline},
        {0x070, 4, IoVariable::Position, Vec4, Later, Pipeline},
        {0x080, 128, IoVariable::UserDefined, Vec4, VS | Later, Pipeline},
        {0x280, 4, IoVariable::FrontColorDiffuse, Vec4, Later, Pipeline},
        {0x290, 4, IoVariable::FrontColorSpecular, Vec4, Later, Pipeline},
        {0x2A0, 4, IoVariable::BackColorDiffuse, Vec4, Later, Pipeline},
        {0x2B0, 4, IoVariable::BackColorSpecular, Vec4, Later, Pipeline},
        {0x2C0, 8, IoVariable::ClipDistance, AggregateType::Array | AggregateType::FP32, Later, Pipeline},
        {0x2E0, 2, IoVariable::PointCoord, Vec2, FS, 0},
        {0x2E8, 1, IoVariable::FogCoord, AggregateType::FP32, Later, Pipeline},
        {0x2F0, 2, IoVariable::TessellationCoord, Vec2, TES, 0},
        {0x2F8, 1, IoVariable::InstanceId, AggregateType::S32, VS, 0},
        {0x2FC, 1, IoVariable::VertexId, AggregateType::S32, VS, 0},
        {0x300, 4, IoVariable::TextureCoord, Vec4, Later, Pipeline},
        {0x3A0, 1, IoVariable::ViewportMask, AggregateType::Array | AggregateType::S32, FS, Pipeline},
        {0x3FC, 1, IoVariable::FrontFacing, AggregateType::Bool, FS, 0},
    };
    return rows;
}

const std::vector<Row>& PerPatchRows()
{
    // Per-patch offsets are a separate space starting at 0, so 0x010 here has nothing to do with
    // the main rows. The components add up to 4 + 2 + 122 = 128, which fills 0x000 to 0x1FF
    // without a gap.
    static const std::vector<Row> rows = {
        {0x000, 4, IoVariable::TessellationLevelOuter, Vec4, TES, TCS},
        {0x010, 2, IoVariable::TessellationLevelInner, Vec2, TES, TCS},
        // 31 vectors asked for, cut at 0x200.
        {0x018, 122, IoVariable::UserDefined, Vec4, TES, TCS},
    };
    return rows;
}

// Finds the row whose byte range contains the offset, or nothing for a gap. Alignment is not
// checked: 0x071 yields the Position row, so callers must rule out offsets that are not multiples
// of 4.
std::optional<Row> RowOf(const std::vector<Row>& rows, std::int32_t offset)
{
    for (const Row& row : rows)
    {
        if (offset >= row.Base && offset < row.Base + 4 * row.Components)
        {
            return row;
        }
    }
    return std::nullopt;
}

TEST(AttributeMapTest, TablesHoldEveryComponentOfTheirRowsAndNothingElse)
{
    // The sizes are the sums of the Components columns. They also catch entries outside the range
    // swept below, which the loop would never look up.
    EXPECT_EQ(AttributeMap::GetMap().size(), 173u);
    EXPECT_EQ(AttributeMap::GetPerPatchMap().size(), 128u);

    for (bool perPatch : {false, true})
    {
        const AttributeMap::Map& map = perPatch ? AttributeMap::GetPerPatchMap() : AttributeMap::GetMap();
        const std::vector<Row>& rows = perPatch ? PerPatchRows() : MainRows();
        // The sweep goes byte by byte and beyond the last row, so a key at an unaligned or too
        // high offset is noticed as well.
        for (std::int32_t offset = 0; offset < 0x800; offset++)
        {
            std::optional<Row> row = offset % 4 == 0 ? RowOf(rows, offset) : std::nullopt;
            auto it = map.find(offset);
            SCOPED_TRACE(std::to_string(offset) + (perPatch ? " per patch" : ""));
            // This has to be an ASSERT: it ends the test on a mismatch, so past the check for a
            // missing row the iterator is known to be valid.
            ASSERT_EQ(it != map.end(), row.has_value());
            if (!row)
            {
                continue;
            }
            const AttributeMap::AttributeEntry& entry = it->second;
            // Each component's entry points back to the start of the whole variable, not of its
            // own vector: offset 0x09C has base 0x080, although it lies in the second user vector.
            EXPECT_EQ(entry.BaseOffset, row->Base);
            EXPECT_EQ(entry.Type, row->Type);
            EXPECT_EQ(entry.IoVariable, row->Variable);
            EXPECT_EQ(static_cast<std::uint8_t>(entry.InputMask), row->Readers);
            EXPECT_EQ(static_cast<std::uint8_t>(entry.OutputMask), row->Writers);
        }
    }
}

// Every stage, every offset of the main space, both directions: a load of
// the row's variable where the stage may access it, else the note and 0.
TEST(AttributeMapTest, StagesReachExactlyTheVariablesTheirMasksAllow)
{
    for (ShaderStage stage :
         {ShaderStage::Vertex, ShaderStage::TessellationControl, ShaderStage::TessellationEvaluation,
          ShaderStage::Geometry, ShaderStage::Fragment})
    {
        for (bool isOutput : {false, true})
        {
            AttributeEmission e(stage);
            // The callback is empty, so the operations inspected later come from the attribute
            // calls made directly on the context.
            e.Emit([](Quelmar::Graphics::Shader::Translation::EmitterContext&) {}, 0);
            for (std::int32_t offset = 0; offset < 0x400; offset += 4)
            {
                SCOPED_TRACE(Quelmar::Common::EnumToString(stage) + (isOutput ? " output " : " input ") +
                             std::to_string(offset));
                // One emission serves all offsets of a stage and direction, so earlier notes must
                // go or the count and emptiness checks below would see them. Operations do pile
                // up, which is why the load is taken from the back.
                e.Accessor.Notes.clear();
                auto* result =
                    AttributeMap::GenerateAttributeLoad(e.Context(), nullptr, offset, isOutput, false);
                std::optional<Row> row = RowOf(MainRows(), offset);
                // The mask bit is 1 shifted by the stage's enum value, so the reference constants
                // hold only while the enum keeps its numbering.
                auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(stage));
                if (!row)
                {
                    EXPECT_EQ(result->Type, OperandType::Constant);
                    EXPECT_EQ(e.Accessor.Notes,
                              std::vector<std::string>{"Attribute offset 0x" +
                                                       AttributeMap::OffsetText(offset) + " is not valid."});
                    continue;
                }
                // For example, offset 0x070 as a vertex input tests 0x3C & 0x02, which is 0, so a
                // note is expected; as a vertex output it tests 0x1E & 0x02 and the load goes
                // through.
                if (((isOutput ? row->Writers : row->Readers) & bit) == 0)
                {
                    EXPECT_EQ(result->Type, OperandType::Constant);
                    EXPECT_EQ(result->Value, 0);
                    ASSERT_EQ(e.Accessor.Notes.size(), 1u);
                    // The closing parenthesis ends the variable name, which sets this note apart
                    // from the one for an unmapped offset.
                    EXPECT_NE(e.Accessor.Notes[0].find(") is not valid for stage " +
                                                       Quelmar::Common::EnumToString(stage) + "."),
                              std::string::npos);
                    continue;
                }
                EXPECT_TRUE(e.Accessor.Notes.empty());
                const auto* load = e.Operations().back();
                ASSERT_EQ(load->Inst, Instruction::Load);
                // The map itself keeps Position for 0x070; the switch to FragmentCoord happens
                // while the load is generated. Only inputs get here for the fragment stage, as no
                // row lists it as a writer.
                IoVariable expected = row->Variable == IoVariable::Position && stage == ShaderStage::Fragment
                                          ? IoVariable::FragmentCoord
                                          : row->Variable;
                EXPECT_EQ(static_cast<IoVariable>(load->GetSource(0)->Value), expected);
            }
        }
    }
}

// Pins the exact texts, in call order, for a variable the stage may not read and for offsets
// outside the main and per-patch spaces. 0x3A4 is just past the single viewport mask word, and
// 0x200 just past the per-patch rows.
TEST(AttributeMapTest, NotesNameTheOffsetVariableAndStage)
{
    AttributeEmission e(ShaderStage::Vertex);
    e.Emit([](Quelmar::Graphics::Shader::Translation::EmitterContext&) {}, 0);
    AttributeMap::GenerateAttributeLoad(e.Context(), nullptr, 0x70, false, false);
    AttributeMap::GenerateAttributeStore(e.Context(), 0x3A4, false, nullptr);
    AttributeMap::GenerateAttributeLoad(e.Context(), nullptr, 0x200, false, true);
    EXPECT_EQ(e.Accessor.Notes, (std::vector<std::string>{
                                    "Attribute offset 0x70 (Position) is not valid for stage Vertex.",
                                    "Attribute offset 0x3A4 is not valid.",
                                    "Attribute offset 0x200 is not valid.",
                                }));
    EXPECT_TRUE(e.Operations().empty()) << "nothing is loaded or stored after a note";
}

// GetIoVariable looks at what a stage writes: an offset that is unmapped, or not writable by that
// stage, gives Invalid. The location is the vector index within the user attributes, so 0x27C
// gives (0x27C - 0x080) / 16 = 31, and it is 0 for anything else.
TEST(AttributeMapTest, TransformFeedbackVariablesAndLocations)
{
    struct Case
    {
        ShaderStage Stage;
        std::int32_t Offset;
        bool OutputsIndexed;
        IoVariable Variable;
        std::int32_t Location;
    };
    const Case cases[] = {
        {ShaderStage::Vertex, 0x080, false, IoVariable::UserDefined, 0},
        {ShaderStage::Vertex, 0x09C, false, IoVariable::UserDefined, 1},
        {ShaderStage::Geometry, 0x27C, false, IoVariable::UserDefined, 31},
        // One indexed array: no location of its own.
        {ShaderStage::Vertex, 0x09C, true, IoVariable::UserDefined, 0},
        {ShaderStage::Vertex, 0x074, false, IoVariable::Position, 0},
        {ShaderStage::Vertex, 0x2C8, false, IoVariable::ClipDistance, 0},
        {ShaderStage::Geometry, 0x060, false, IoVariable::PrimitiveId, 0},
        {ShaderStage::Vertex, 0x060, false, IoVariable::Invalid, 0},
        {ShaderStage::Fragment, 0x070, false, IoVariable::Invalid, 0},
        {ShaderStage::Vertex, 0x2F8, false, IoVariable::Invalid, 0},
        {ShaderStage::Vertex, 0x310, false, IoVariable::Invalid, 0},
    };
    for (const Case& c : cases)
    {
        Quelmar::Graphics::Shader::Translation::ShaderDefinitions definitions(
            c.Stage, FakeGpuAccessor::DefaultGraphicsState(), false, 1, OutputTopology::PointList, 1, {}, 0,
            false, false, true);
        definitions.OutputAttributesIndexed = c.OutputsIndexed;
        // Starts at a value no case expects, which proves that the call sets the location even
        // when it returns Invalid.
        std::int32_t location = -1;
        EXPECT_EQ(AttributeMap::GetIoVariable(definitions, c.Offset, location), c.Variable) << c.Offset;
        EXPECT_EQ(location, c.Location) << c.Offset;
    }
}

TEST(AttributeMapTest, ElementCountsAndPerVertexInputs)
{
    EXPECT_EQ(AttributeMap::GetElementCount(AggregateType::FP32), 1);
    // The Array flag does not add to the count: it is the number of vector components in one
    // element, whatever the array's length.
    EXPECT_EQ(AttributeMap::GetElementCount(AggregateType::Array | AggregateType::S32), 1);
    EXPECT_EQ(AttributeMap::GetElementCount(Vec2), 2);
    EXPECT_EQ(AttributeMap::GetElementCount(AggregateType::Vector3 | AggregateType::U32), 3);
    EXPECT_EQ(AttributeMap::GetElementCount(Vec4 | AggregateType::Array), 4);

    for (ShaderStage stage :
         {ShaderStage::Compute, ShaderStage::Vertex, ShaderStage::TessellationControl,
          ShaderStage::TessellationEvaluation, ShaderStage::Geometry, ShaderStage::Fragment})
    {
        bool perVertex = stage == ShaderStage::TessellationControl ||
                         stage == ShaderStage::TessellationEvaluation || stage == ShaderStage::Geometry;
        // Only inputs of these three stages are indexed by vertex; with the second argument true
        // the answer is false even for tessellation control.
        EXPECT_EQ(AttributeMap::HasPrimitiveVertex(stage, false), perVertex);
        EXPECT_FALSE(AttributeMap::HasPrimitiveVertex(stage, true));
    }
}

} // namespace
