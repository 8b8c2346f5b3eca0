/*
 * Checks the small public types of the shader library against fixed expectations: GLSL names and
 * component types chosen from enum values, error text for invalid values, hash and equality of key
 * types, buffer member offsets, and constructors with long argument lists. Most tests walk a table
 * whose rows pair an input with its expected output, and a trace or row number ties a failure to
 * its row. The tests share no mutable state and can run in any order. Helpers at namespace scope
 * build enum values by cast, add up member offsets and assemble a program description used by two
 * tests.
 */
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/AttributeType.h"
#include "Quelmar.Graphics.Shader/GpuGraphicsState.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/ShaderProgramInfo.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IoDefinition.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/TessPatchType.h"
#include "Quelmar.Graphics.Shader/TessSpacing.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Quelmar.Graphics.Shader/TextureUsageFlags.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/HostCapabilities.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationFlags.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using Quelmar::Common::ArgumentException;
using Quelmar::Common::EnumToString;
using Quelmar::Graphics::Shader::StructuredIr::IoDefinition;
using Quelmar::Graphics::Shader::StructuredIr::StructureField;
using Translation::AggregateType;
using IoVariable = Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
using StorageKind = Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;

namespace
{

// Builds values that no single named constant stands for, such as S(6) or S(-1), so that the error
// paths can be reached. The parameter is signed because a negative value is one of the inputs
// under test.
constexpr SamplerType S(std::int32_t value)
{
    return static_cast<SamplerType>(value);
}

// Every valid dimension with the flag mixes the generators meet.
struct SamplerNameCase
{
    SamplerType Type;
    // Counts the coordinates of the base shape. Array layers are left out, so a 1D array stays at
    // 1 and a cube array at 3.
    std::int32_t Dimensions;
    // The suffixes follow the shape in the order ms, a, s. Multisampled 2D with Array and Shadow
    // therefore reads "2dmsas".
    const char* ShortName;
    const char* SamplerName;
    // Unlike the sampler name, this one drops Shadow but keeps MS and Array: a 2D shadow array
    // gives "sampler2DArrayShadow" but "texture2DArray".
    const char* TextureName;
};

// The flags are combined with the shape by bitwise or, so their order within a row has no effect;
// the order of the suffixes in the expected names comes from the functions under test.
const SamplerNameCase SamplerNameCases[] = {
    {SamplerType::Texture1D, 1, "1d", "sampler1D", "texture1D"},
    {SamplerType::TextureBuffer, 1, "b", "samplerBuffer", "textureBuffer"},
    {SamplerType::Texture2D, 2, "2d", "sampler2D", "texture2D"},
    {SamplerType::Texture3D, 3, "3d", "sampler3D", "texture3D"},
    {SamplerType::TextureCube, 3, "cube", "samplerCube", "textureCube"},
    {SamplerType::Texture1D | SamplerType::Array, 1, "1da", "sampler1DArray", "texture1DArray"},
    {SamplerType::Texture2D | SamplerType::Shadow, 2, "2ds", "sampler2DShadow", "texture2D"},
    {SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow, 2, "2das", "sampler2DArrayShadow",
     "texture2DArray"},
    {SamplerType::Texture2D | SamplerType::Multisample | SamplerType::Array, 2, "2dmsa", "sampler2DMSArray",
     "texture2DMSArray"},
    {SamplerType::Texture2D | SamplerType::Multisample, 2, "2dms", "sampler2DMS", "texture2DMS"},
    {SamplerType::TextureCube | SamplerType::Array | SamplerType::Shadow, 3, "cubeas",
     "samplerCubeArrayShadow", "textureCubeArray"},
    {SamplerType::Texture2D | SamplerType::Multisample | SamplerType::Array | SamplerType::Shadow, 2,
     "2dmsas", "sampler2DMSArrayShadow", "texture2DMSArray"},
};

TEST(SamplerTypeExtensionsTest, NamesAndDimensions)
{
    for (const auto& c : SamplerNameCases)
    {
        // Adds the enum's text to a failure reported inside the loop, since the assertion line is
        // the same for all rows.
        SCOPED_TRACE(EnumToString(c.Type));
        EXPECT_EQ(SamplerTypeExtensions::GetDimensions(c.Type), c.Dimensions);
        EXPECT_EQ(SamplerTypeExtensions::GetShortTypeName(c.Type), c.ShortName);
        EXPECT_EQ(SamplerTypeExtensions::GetGlslSamplerTypeName(c.Type), c.SamplerName);
        EXPECT_EQ(SamplerTypeExtensions::GetGlslTextureTypeName(c.Type), c.TextureName);
    }
}

// A sampler without a shape is valid for this one name lookup, while the tests below expect
// GetDimensions, the texture name and the image name to reject None. A shared check for a missing
// shape would break these two results.
TEST(SamplerTypeExtensionsTest, SeparateSamplerNamesHaveNoDimension)
{
    EXPECT_EQ(SamplerTypeExtensions::GetGlslSamplerTypeName(SamplerType::None), "sampler");
    EXPECT_EQ(SamplerTypeExtensions::GetGlslSamplerTypeName(SamplerType::Shadow), "samplerShadow");
}

// The name is built as prefix, "image", shape and suffixes. S32 gives the prefix "i", U32 gives
// "u" and FP32 gives none, so a 2D array with S32 becomes "i" + "image" + "2D" + "Array".
TEST(SamplerTypeExtensionsTest, ImageNamesTakeTheComponentPrefix)
{
    struct Case
    {
        SamplerType Type;
        AggregateType Component;
        const char* Name;
    };
    const Case cases[] = {
        {SamplerType::Texture2D | SamplerType::Array, AggregateType::S32, "iimage2DArray"},
        {SamplerType::TextureBuffer, AggregateType::U32, "uimageBuffer"},
        {SamplerType::Texture3D, AggregateType::FP32, "image3D"},
        {SamplerType::Texture1D, AggregateType::FP32, "image1D"},
        {SamplerType::TextureCube | SamplerType::Array, AggregateType::U32, "uimageCubeArray"},
        {SamplerType::Texture2D | SamplerType::Multisample, AggregateType::S32, "iimage2DMS"},
        // Shadow has no image form; the flag is ignored.
        {SamplerType::Texture2D | SamplerType::Shadow, AggregateType::FP32, "image2D"},
        // Only the exact scalar types select a prefix.
        {SamplerType::Texture2D, AggregateType::S32 | AggregateType::Vector4, "image2D"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SamplerTypeExtensions::GetGlslImageTypeName(c.Type, c.Component), c.Name);
    }
}

// The message quotes the member name when the value is one, else its number.
TEST(SamplerTypeExtensionsTest, InvalidDimensionsFailWithTheValueQuoted)
{
    // Pairs a deferred call with the exact text it must fail with. A combination made up of known
    // members is quoted as a list of names: 6 reads "TextureBuffer, Texture3D", and 0x107 is the 7
    // of the "SamplerName 7" row with Array added. 9 and -1 are expected as plain numbers.
    struct Case
    {
        const char* Operation;
        // Wrapping the call delays it until the loop runs it inside the try block; called while
        // the table is being built, it would throw before any row was checked. The lambdas drop
        // the result, so functions with different signatures fit one type.
        std::function<void()> Call;
        const char* Message;
    };
    // The wording depends on the function as well as the value: the texture name lookup says
    // "Invalid texture type", while the other lookups here, the image name included, say "Invalid
    // sampler type".
    const Case cases[] = {
        {"Dimensions None", [] { SamplerTypeExtensions::GetDimensions(SamplerType::None); },
         "Invalid sampler type \"None\"."},
        {"Dimensions 6", [] { SamplerTypeExtensions::GetDimensions(S(6)); },
         "Invalid sampler type \"TextureBuffer, Texture3D\"."},
        {"Dimensions Mask", [] { SamplerTypeExtensions::GetDimensions(SamplerType::Mask); },
         "Invalid sampler type \"Mask\"."},
        {"ShortTypeName None|Array", [] { SamplerTypeExtensions::GetShortTypeName(SamplerType::Array); },
         "Invalid sampler type \"Array\"."},
        {"ShortTypeName 0x107", [] { SamplerTypeExtensions::GetShortTypeName(S(0x107)); },
         "Invalid sampler type \"TextureBuffer, TextureCube, Array\"."},
        {"SamplerName 7", [] { SamplerTypeExtensions::GetGlslSamplerTypeName(S(7)); },
         "Invalid sampler type \"TextureBuffer, TextureCube\"."},
        {"TextureName None", [] { SamplerTypeExtensions::GetGlslTextureTypeName(SamplerType::None); },
         "Invalid texture type \"None\"."},
        {"TextureName 9", [] { SamplerTypeExtensions::GetGlslTextureTypeName(S(9)); },
         "Invalid texture type \"9\"."},
        {"ImageName None",
         [] { SamplerTypeExtensions::GetGlslImageTypeName(SamplerType::None, AggregateType::S32); },
         "Invalid sampler type \"None\"."},
        {"ImageName -1", [] { SamplerTypeExtensions::GetGlslImageTypeName(S(-1), AggregateType::FP32); },
         "Invalid sampler type \"-1\"."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Operation);
        // A plain try block is used because the caught object is inspected afterwards. An
        // exception of another type is not caught here and leaves the loop, so later rows would
        // not run.
        try
        {
            c.Call();
            // Reached when the call returns normally. ADD_FAILURE records the failure without
            // leaving the test, so the remaining rows are still checked.
            ADD_FAILURE() << "no exception";
        }
        catch (const ArgumentException& e)
        {
            // Compares characters. EXPECT_EQ on two char pointers would compare their addresses
            // instead.
            EXPECT_STREQ(e.KindName(), "ArgumentException");
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

// Ties a format to its GLSL layout qualifier and to the scalar type a shader sees. Unorm and Snorm
// formats are listed as FP32 although they are stored as integers; the Uint and Sint formats map
// to U32 and S32.
struct FormatCase
{
    TextureFormat Format;
    const char* Glsl;
    AggregateType Component;
};

// Rows must stay in the order of the enum's numeric values, because the test compares a row's
// index with its Format. A new format goes in at its own value, and the expected count of 40
// changes with it.
const FormatCase FormatCases[] = {
    {TextureFormat::Unknown, "", AggregateType::FP32},
    {TextureFormat::R8Unorm, "r8", AggregateType::FP32},
    {TextureFormat::R8Snorm, "r8_snorm", AggregateType::FP32},
    {TextureFormat::R8Uint, "r8ui", AggregateType::U32},
    {TextureFormat::R8Sint, "r8i", AggregateType::S32},
    {TextureFormat::R16Float, "r16f", AggregateType::FP32},
    {TextureFormat::R16Unorm, "r16", AggregateType::FP32},
    {TextureFormat::R16Snorm, "r16_snorm", AggregateType::FP32},
    {TextureFormat::R16Uint, "r16ui", AggregateType::U32},
    {TextureFormat::R16Sint, "r16i", AggregateType::S32},
    {TextureFormat::R32Float, "r32f", AggregateType::FP32},
    {TextureFormat::R32Uint, "r32ui", AggregateType::U32},
    {TextureFormat::R32Sint, "r32i", AggregateType::S32},
    {TextureFormat::R8G8Unorm, "rg8", AggregateType::FP32},
    {TextureFormat::R8G8Snorm, "rg8_snorm", AggregateType::FP32},
    {TextureFormat::R8G8Uint, "rg8ui", AggregateType::U32},
    {TextureFormat::R8G8Sint, "rg8i", AggregateType::S32},
    {TextureFormat::R16G16Float, "rg16f", AggregateType::FP32},
    {TextureFormat::R16G16Unorm, "rg16", AggregateType::FP32},
    {TextureFormat::R16G16Snorm, "rg16_snorm", AggregateType::FP32},
    {TextureFormat::R16G16Uint, "rg16ui", AggregateType::U32},
    {TextureFormat::R16G16Sint, "rg16i", AggregateType::S32},
    {TextureFormat::R32G32Float, "rg32f", AggregateType::FP32},
    {TextureFormat::R32G32Uint, "rg32ui", AggregateType::U32},
    {TextureFormat::R32G32Sint, "rg32i", AggregateType::S32},
    {TextureFormat::R8G8B8A8Unorm, "rgba8", AggregateType::FP32},
    {TextureFormat::R8G8B8A8Snorm, "rgba8_snorm", AggregateType::FP32},
    {TextureFormat::R8G8B8A8Uint, "rgba8ui", AggregateType::U32},
    {TextureFormat::R8G8B8A8Sint, "rgba8i", AggregateType::S32},
    {TextureFormat::R16G16B16A16Float, "rgba16f", AggregateType::FP32},
    {TextureFormat::R16G16B16A16Unorm, "rgba16", AggregateType::FP32},
    {TextureFormat::R16G16B16A16Snorm, "rgba16_snorm", AggregateType::FP32},
    {TextureFormat::R16G16B16A16Uint, "rgba16ui", AggregateType::U32},
    {TextureFormat::R16G16B16A16Sint, "rgba16i", AggregateType::S32},
    {TextureFormat::R32G32B32A32Float, "rgba32f", AggregateType::FP32},
    {TextureFormat::R32G32B32A32Uint, "rgba32ui", AggregateType::U32},
    {TextureFormat::R32G32B32A32Sint, "rgba32i", AggregateType::S32},
    {TextureFormat::R10G10B10A2Unorm, "rgb10_a2", AggregateType::FP32},
    {TextureFormat::R10G10B10A2Uint, "rgb10_a2ui", AggregateType::U32},
    {TextureFormat::R11G11B10Float, "r11f_g11f_b10f", AggregateType::FP32},
};

TEST(TextureFormatExtensionsTest, QualifierAndComponentTypeOfEveryFormat)
{
    // Stops the test when the table has grown or shrunk, before the index comparison below reports
    // a long run of shifted rows.
    ASSERT_EQ(std::size(FormatCases), 40u);
    for (std::size_t i = 0; i < std::size(FormatCases); i++)
    {
        const auto& c = FormatCases[i];
        SCOPED_TRACE(EnumToString(c.Format));
        // Pins the numeric values as well as the names: Unknown must be 0, R8Unorm 1, and
        // R11G11B10Float, the last row, 39. Reordering the enum fails here even if the lookups
        // still agree.
        EXPECT_EQ(static_cast<std::size_t>(c.Format), i);
        EXPECT_EQ(TextureFormatExtensions::ToGlslFormat(c.Format), c.Glsl);
        EXPECT_EQ(TextureFormatExtensions::GetComponentType(c.Format), c.Component);
    }
}

TEST(TextureFormatExtensionsTest, ValuesOutsideTheEnumerationAreUnknownFloat)
{
    // 40 is the first value past the table, -1 lies just below it, and the other two are the ends
    // of the 32-bit range. A lookup that used the value as an index without checking both bounds
    // would read outside its data.
    for (std::int32_t value : {40, -1, INT32_MIN, INT32_MAX})
    {
        SCOPED_TRACE(value);
        auto format = static_cast<TextureFormat>(value);
        EXPECT_EQ(TextureFormatExtensions::ToGlslFormat(format), "");
        EXPECT_EQ(TextureFormatExtensions::GetComponentType(format), AggregateType::FP32);
    }
}

// Allows raw attribute values such as 5 or 0x3F, which the named constants do not offer directly.
// The parameter is 8 bits wide, so larger numbers would be cut to their low byte.
constexpr AttributeType A(std::uint8_t value)
{
    return static_cast<AttributeType>(value);
}

// The packing flags are expected to have no influence on the component type: Sint with Packed
// still gives S32, and Float with PackedRgb10A2Signed still gives FP32.
TEST(AttributeTypeExtensionsTest, AggregatesIgnoreThePacking)
{
    struct Case
    {
        AttributeType Type;
        // False in all rows, as this table holds no scaled types, and not read by the loop, which
        // passes both settings itself.
        bool Scaled;
        AggregateType Expected;
    };
    const Case cases[] = {
        {AttributeType::Float, false, AggregateType::FP32},
        {AttributeType::Sint, false, AggregateType::S32},
        {AttributeType::Uint, false, AggregateType::U32},
        {AttributeType::Sint | AttributeType::Packed, false, AggregateType::S32},
        {AttributeType::Float | AttributeType::PackedRgb10A2Signed, false, AggregateType::FP32},
        {AttributeType::Uint | AttributeType::AnyPacked, false, AggregateType::U32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(EnumToString(c.Type));
        EXPECT_EQ(AttributeTypeExtensions::GetAggregate(c.Type), c.Expected);
        // Asked with both settings, because host support for scaled formats may change the answer
        // for Sscaled and Uscaled but not for the types in this table.
        EXPECT_EQ(AttributeTypeExtensions::AsAggregate(c.Type, false), c.Expected);
        EXPECT_EQ(AttributeTypeExtensions::AsAggregate(c.Type, true), c.Expected);
    }
}

// With support the attribute arrives as a float. Without it the shader reads the raw integer, so
// the result keeps the signedness: Sscaled gives S32 and Uscaled gives U32, with or without
// packing.
TEST(AttributeTypeExtensionsTest, ScaledTypesReadAsFloatOnlyWhenSupported)
{
    struct Case
    {
        AttributeType Type;
        bool Supported;
        AggregateType Expected;
    };
    const Case cases[] = {
        {AttributeType::Sscaled, true, AggregateType::FP32},
        {AttributeType::Sscaled, false, AggregateType::S32},
        {AttributeType::Uscaled, true, AggregateType::FP32},
        {AttributeType::Uscaled, false, AggregateType::U32},
        {AttributeType::Uscaled | AttributeType::Packed, false, AggregateType::U32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(EnumToString(c.Type) + (c.Supported ? " supported" : " unsupported"));
        EXPECT_EQ(AttributeTypeExtensions::AsAggregate(c.Type, c.Supported), c.Expected);
    }
}

// GetAggregate has no support setting to choose by, so it rejects the scaled types that
// AsAggregate accepts. The packing bits do not affect which type is chosen, yet the message quotes
// the whole value, so 0x44 reads "Uscaled, Packed".
TEST(AttributeTypeExtensionsTest, InvalidTypesFailWithTheValueQuoted)
{
    struct Case
    {
        std::function<void()> Call;
        const char* Message;
    };
    // 5 combines the bits of Sint and Uscaled and is rejected even with scaled support on. 0x3F is
    // expected as the decimal number 63, not as hexadecimal or a list of names.
    const Case cases[] = {
        {[] { AttributeTypeExtensions::GetAggregate(AttributeType::Sscaled); },
         "Invalid attribute type \"Sscaled\"."},
        {[] { AttributeTypeExtensions::GetAggregate(AttributeType::Uscaled); },
         "Invalid attribute type \"Uscaled\"."},
        {[] { AttributeTypeExtensions::GetAggregate(A(0x44)); },
         "Invalid attribute type \"Uscaled, Packed\"."},
        {[] { AttributeTypeExtensions::AsAggregate(A(5), true); },
         "Invalid attribute type \"Sint, Uscaled\"."},
        {[] { AttributeTypeExtensions::AsAggregate(A(0x3F), false); }, "Invalid attribute type \"63\"."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Message);
        try
        {
            c.Call();
            ADD_FAILURE() << "no exception";
        }
        catch (const ArgumentException& e)
        {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST(TopologyExtensionsTest, InputTopologyStringsAndVertexCounts)
{
    struct Case
    {
        InputTopology Topology;
        const char* Glsl;
        std::int32_t Count;
        // Leaves out the neighbouring vertices that adjacency topologies add: 4 becomes 2 for
        // lines and 6 becomes 3 for triangles. The two counts are equal for the other topologies.
        std::int32_t CountNoAdjacency;
    };
    // The last two rows hold values after TrianglesAdjacency and expect the answers for points.
    // These lookups fall back and do not throw, unlike the sampler and attribute ones.
    const Case cases[] = {
        {InputTopology::Points, "points", 1, 1},
        {InputTopology::Lines, "lines", 2, 2},
        {InputTopology::LinesAdjacency, "lines_adjacency", 4, 2},
        {InputTopology::Triangles, "triangles", 3, 3},
        {InputTopology::TrianglesAdjacency, "triangles_adjacency", 6, 3},
        {static_cast<InputTopology>(5), "points", 1, 1},
        {static_cast<InputTopology>(0xFF), "points", 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(EnumToString(c.Topology));
        EXPECT_EQ(InputTopologyExtensions::GetGlslString(c.Topology), c.Glsl);
        EXPECT_EQ(InputTopologyExtensions::GetInputVertexCount(c.Topology), c.Count);
        EXPECT_EQ(InputTopologyExtensions::GetInputVertexCountNoAdjacency(c.Topology), c.CountNoAdjacency);
    }
}

TEST(TopologyExtensionsTest, OutputAndTessellationStringsFallBackForOtherValues)
{
    struct Case
    {
        // Held as std::string so that EXPECT_EQ compares text. The lookups run while the table is
        // being built, before the loop starts.
        std::string Actual;
        const char* Expected;
    };
    // The fallback differs by enum: output topology goes to "points", patch type to "triangles"
    // and spacing to "equal_spacing". For patch types that is not the first row, so a lookup that
    // fell back to Isolines would fail on 3 and -1.
    const Case cases[] = {
        {OutputTopologyExtensions::GetGlslString(OutputTopology::PointList), "points"},
        {OutputTopologyExtensions::GetGlslString(OutputTopology::LineStrip), "line_strip"},
        {OutputTopologyExtensions::GetGlslString(OutputTopology::TriangleStrip), "triangle_strip"},
        {OutputTopologyExtensions::GetGlslString(static_cast<OutputTopology>(0)), "points"},
        {OutputTopologyExtensions::GetGlslString(static_cast<OutputTopology>(2)), "points"},
        {TessPatchTypeExtensions::GetGlsl(TessPatchType::Isolines), "isolines"},
        {TessPatchTypeExtensions::GetGlsl(TessPatchType::Triangles), "triangles"},
        {TessPatchTypeExtensions::GetGlsl(TessPatchType::Quads), "quads"},
        {TessPatchTypeExtensions::GetGlsl(static_cast<TessPatchType>(3)), "triangles"},
        {TessPatchTypeExtensions::GetGlsl(static_cast<TessPatchType>(-1)), "triangles"},
        {TessSpacingExtensions::GetGlsl(TessSpacing::EqualSpacing), "equal_spacing"},
        {TessSpacingExtensions::GetGlsl(TessSpacing::FractionalEvenSpacing), "fractional_even_spacing"},
        {TessSpacingExtensions::GetGlsl(TessSpacing::FractionalOddSpacing), "fractional_odd_spacing"},
        {TessSpacingExtensions::GetGlsl(static_cast<TessSpacing>(3)), "equal_spacing"},
    };
    for (std::size_t i = 0; i < std::size(cases); i++)
    {
        // The rows carry no name of their own, so the index identifies the failing one, counted
        // from 0.
        EXPECT_EQ(cases[i].Actual, cases[i].Expected) << "case " << i;
    }
}

// Covers three forms: one member gives its name, a combination of flags gives the names joined by
// a comma and a space, and a value without a name gives its number. The error messages checked
// above depend on the same forms.
TEST(EnumNamesTest, TextFormsUsedInMessagesAndReports)
{
    EXPECT_EQ(EnumToString(ShaderStage::TessellationEvaluation), "TessellationEvaluation");
    EXPECT_EQ(EnumToString(ShaderStage::Count), "Count");
    EXPECT_EQ(EnumToString(static_cast<ShaderStage>(7)), "7");
    EXPECT_EQ(EnumToString(AttributeType::Sint | AttributeType::Packed), "Sint, Packed");
    EXPECT_EQ(EnumToString(TextureUsageFlags::ResScaleUnsupported | TextureUsageFlags::ImageStore),
              "ResScaleUnsupported, ImageStore");
    EXPECT_EQ(EnumToString(Translation::TranslationFlags::Compute | Translation::TranslationFlags::DebugMode),
              "Compute, DebugMode");
    EXPECT_EQ(EnumToString(Translation::FeatureFlags::Shuffle | Translation::FeatureFlags::VtgAsCompute),
              "Shuffle, VtgAsCompute");
    EXPECT_EQ(EnumToString(TessSpacing::FractionalOddSpacing), "FractionalOddSpacing");
    EXPECT_EQ(EnumToString(OutputTopology::TriangleStrip), "TriangleStrip");
}

TEST(SetBindingPairTest, TextHashAndEquality)
{
    struct Case
    {
        SetBindingPair Pair;
        const char* Text;
        // Equals SetIndex times -1521134295 plus Binding, kept to 32 bits. For {2, 5} the product
        // -3042268590 wraps to 1252698706, and adding 5 gives 1252698711. For {-1, -2} it is
        // 1521134295 - 2.
        std::int32_t Hash;
    };
    const Case cases[] = {
        {{0, 3}, "SetBindingPair { SetIndex = 0, Binding = 3 }", 3},
        {{1, 0}, "SetBindingPair { SetIndex = 1, Binding = 0 }", -1521134295},
        // 2 * -1521134295 wraps around on 32 bits.
        {{2, 5}, "SetBindingPair { SetIndex = 2, Binding = 5 }", 1252698711},
        {{-1, -2}, "SetBindingPair { SetIndex = -1, Binding = -2 }", 1521134293},
        {{INT32_MAX, INT32_MAX},
         "SetBindingPair { SetIndex = 2147483647, Binding = 2147483647 }",
         1521134294},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(c.Pair.ToString(), c.Text);
        EXPECT_EQ(c.Pair.GetHashCode(), c.Hash);
        // The cast to unsigned matters for negative hashes: -1521134295 must come out of std::hash
        // as 2773833001. Widening the signed value directly to a 64-bit size_t would fill the
        // upper half with ones and fail here.
        EXPECT_EQ(std::hash<SetBindingPair>()(c.Pair), static_cast<std::uint32_t>(c.Hash));
    }
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ((SetBindingPair{0, 1}), (SetBindingPair{0, 1}));
    EXPECT_NE((SetBindingPair{0, 1}), (SetBindingPair{1, 1}));
    EXPECT_NE((SetBindingPair{0, 1}), (SetBindingPair{0, 2}));
    // The same two numbers in swapped places must not compare equal, which a comparison that
    // ignores order would miss.
    EXPECT_NE((SetBindingPair{0, 1}), (SetBindingPair{1, 0}));
}

// The hash places the storage kind in bits 0 to 7, the variable from bit 8, the third value from
// bit 16 and the fourth from bit 24. For the first object that is 0x01, 0x25, 0x02 and 0x03,
// giving 0x03022501.
TEST(IoDefinitionTest, HashPacksTheFourFieldsAndEqualityComparesAll)
{
    IoDefinition a{StorageKind::Input, IoVariable::UserDefined, 2, 3};
    EXPECT_EQ(a.GetHashCode(), 0x03022501);
    // Components of 128 and more reach the sign bit; the shift wraps.
    IoDefinition high{StorageKind::Output, IoVariable::Position, 0, 0x80};
    EXPECT_EQ(high.GetHashCode(), static_cast<std::int32_t>(0x80001703u));
    // A third value above 16 bits loses its upper part: 0x12345 shifted by 16 keeps 0x23450000,
    // and its 0x23 lands in the byte of the fourth value. Different definitions can therefore
    // share a hash, so equality has to compare the fields themselves.
    IoDefinition wide{StorageKind::Output, IoVariable::Invalid, 0x12345, 0};
    EXPECT_EQ(wide.GetHashCode(), static_cast<std::int32_t>(0x23450003u));

    // An entry differs from the first object in exactly one field, so leaving any one field out of
    // the comparison makes one of these rows fail.
    const IoDefinition others[] = {
        {StorageKind::Output, IoVariable::UserDefined, 2, 3},
        {StorageKind::Input, IoVariable::Position, 2, 3},
        {StorageKind::Input, IoVariable::UserDefined, 1, 3},
        {StorageKind::Input, IoVariable::UserDefined, 2, 0},
    };
    std::unordered_set<IoDefinition> set{a};
    for (const auto& other : others)
    {
        EXPECT_NE(a, other);
        // insert reports true when no equal element was present, so the entries must also differ
        // from one another, not just from the first object.
        EXPECT_TRUE(set.insert(other).second);
    }
    // A separately built object with the same four values must be found as a duplicate. That needs
    // both an equal hash and a true comparison.
    EXPECT_FALSE(set.insert(IoDefinition{StorageKind::Input, IoVariable::UserDefined, 2, 3}).second);
}

// Sum of the members at 16 bytes per field and per array element: the
// layout the published offsets describe.
std::vector<std::int32_t> FieldOffsets(const std::vector<StructureField>& fields, std::int32_t fieldSize)
{
    // Receives one more entry than there are fields, because the total size is added at the end.
    // Lengths 1 and 8 at 16 bytes give 0, 16 and 144.
    std::vector<std::int32_t> offsets;
    std::int32_t offset = 0;
    for (const auto& field : fields)
    {
        offsets.push_back(offset);
        // A member that is not an array must carry a length of 1. With 0 the next member would get
        // the same offset.
        offset += fieldSize * field.ArrayLength;
    }
    offsets.push_back(offset);
    return offsets;
}

TEST(SupportBufferTest, MembersInOrder)
{
    // Order, names, types and lengths are all part of the comparison. The offsets in the next test
    // are summed from this list, so moving a member or changing a length shifts everything after
    // it.
    const std::vector<StructureField> expected = {
        {AggregateType::U32, "alpha_test", 1},
        {AggregateType::U32 | AggregateType::Array, "is_bgra", 8},
        {AggregateType::FP32 | AggregateType::Vector4, "viewport_inverse", 1},
        {AggregateType::FP32 | AggregateType::Vector4, "viewport_size", 1},
        {AggregateType::S32, "frag_scale_count", 1},
        {AggregateType::FP32 | AggregateType::Array, "render_scale", 73},
        {AggregateType::S32 | AggregateType::Vector4, "tfe_offset", 1},
        {AggregateType::S32, "tfe_vertex_count", 1},
        {AggregateType::FP32, "point_size", 1},
        {AggregateType::FP32 | AggregateType::Vector4, "pcss", 1},
        {AggregateType::FP32 | AggregateType::Vector4, "shadow_spread", 1},
    };
    auto type = SupportBuffer::GetStructureType();
    // Ends the test on a null result, since the lines below dereference it.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Fields, expected);
    // These constants are positions in the member list. Checking the name found there catches a
    // member inserted ahead of them without the constants being adjusted.
    EXPECT_EQ(type->Fields[SupportBuffer::ViewportInverseField].Name, "viewport_inverse");
    EXPECT_EQ(type->Fields[SupportBuffer::PointSizeField].Name, "point_size");
    EXPECT_EQ(type->Fields[SupportBuffer::ShadowSpreadField].Name, "shadow_spread");
}

TEST(SupportBufferTest, PublishedOffsetsMatchTheMembers)
{
    auto offsets = FieldOffsets(SupportBuffer::GetStructureType()->Fields, SupportBuffer::FieldSize);
    // Listed in member order and closed by RequiredSize, which lines up with the total that
    // FieldOffsets appends.
    const std::vector<std::int32_t> published = {
        SupportBuffer::AlphaTestOffset,
        SupportBuffer::IsBgraOffset,
        SupportBuffer::ViewportInverseOffset,
        SupportBuffer::ViewportSizeOffset,
        SupportBuffer::FragmentRenderScaleCountOffset,
        SupportBuffer::GraphicsRenderScaleOffset,
        SupportBuffer::TfeOffsetOffset,
        SupportBuffer::TfeVertexCountOffset,
        SupportBuffer::PointSizeOffset,
        SupportBuffer::PcssOffset,
        SupportBuffer::ShadowSpreadOffset,
        SupportBuffer::RequiredSize,
    };
    EXPECT_EQ(offsets, published);
    // The literal numbers keep the constants and the member list from drifting together unnoticed.
    // The render scales start at 192 and take 73 * 16 = 1168 bytes, so the next member starts at
    // 1360.
    EXPECT_EQ(published,
              (std::vector<std::int32_t>{0, 16, 144, 160, 176, 192, 1360, 1376, 1392, 1408, 1424, 1440}));
    // Lies one 16-byte element into render_scale, 192 + 16, and so is not the start of a member
    // and has no place in the list above.
    EXPECT_EQ(SupportBuffer::ComputeRenderScaleOffset, 208);
}

TEST(VertexInfoBufferTest, MembersAndOffsets)
{
    const std::vector<StructureField> expected = {
        {AggregateType::U32 | AggregateType::Vector4, "vertex_counts", 1},
        {AggregateType::U32 | AggregateType::Vector4, "geometry_counts", 1},
        {AggregateType::U32 | AggregateType::Vector4 | AggregateType::Array, "vertex_strides", 32},
        {AggregateType::U32 | AggregateType::Vector4 | AggregateType::Array, "vertex_offsets", 32},
    };
    auto type = VertexInfoBuffer::GetStructureType();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Fields, expected);
    // Two single vectors take 32 bytes and the arrays of 32 vectors take 512 bytes apiece. The
    // strides therefore start at 32, the offsets at 544, and the total is 1056.
    EXPECT_EQ(FieldOffsets(type->Fields, 16),
              (std::vector<std::int32_t>{
                  VertexInfoBuffer::VertexCountsOffset, VertexInfoBuffer::GeometryCountsOffset,
                  VertexInfoBuffer::VertexStridesOffset, VertexInfoBuffer::VertexOffsetsOffset,
                  VertexInfoBuffer::RequiredSize}));
    EXPECT_EQ(VertexInfoBuffer::RequiredSize, 1056);
    EXPECT_EQ(VertexInfoBuffer::VertexOffsetsOffset, 544);
}

// The constructors take long runs of booleans; set one at a time so a
// swapped pair shows.
TEST(GpuGraphicsStateTest, ConstructorKeepsEveryValueInItsPlace)
{
    using Member = bool GpuGraphicsState::*;
    // The order here must match the numbering of the b[] arguments in the constructor call below,
    // not merely contain the same members. Entry 7, for example, is the flag passed between the
    // two attribute arrays.
    const Member flags[] = {
        &GpuGraphicsState::EarlyFragmentTests,
        &GpuGraphicsState::TessellationClockwise,
        &GpuGraphicsState::AlphaToCoverageEnable,
        &GpuGraphicsState::AlphaToCoverageDitherEnable,
        &GpuGraphicsState::ViewportTransformDisable,
        &GpuGraphicsState::ReservedFlag0,
        &GpuGraphicsState::ReservedFlag1,
        &GpuGraphicsState::ReservedFlag2,
        &GpuGraphicsState::DualSourceBlendEnable,
        &GpuGraphicsState::FragCoordYFlip,
        &GpuGraphicsState::OriginUpperLeft,
        &GpuGraphicsState::HalvedPrimitiveId,
    };
    Quelmar::Common::Memory::Array32<AttributeType> attributes{};
    // The last slot of both arrays is set, so a constructor that copied too few elements would
    // fail the comparisons below.
    attributes[31] = AttributeType::Uint;
    Quelmar::Common::Memory::Array8<AttributeType> outputs{};
    outputs[7] = AttributeType::Sint;

    for (std::size_t on = 0; on < std::size(flags); on++)
    {
        // The size must equal the number of entries in flags, as b is indexed with the same
        // counter. A new flag needs a longer array, a new table entry and a new constructor
        // argument.
        std::array<bool, 12> b{};
        b[on] = true;
        GpuGraphicsState state(b[0], InputTopology::TrianglesAdjacency, b[1], TessPatchType::Quads,
                               TessSpacing::FractionalOddSpacing, b[2], b[3], b[4], b[5], b[6], 1.5f,
                               AlphaTestOp::GreaterOrEqual, 0.25f, attributes, b[7], outputs, b[8], b[9],
                               b[10], b[11]);
        for (std::size_t i = 0; i < std::size(flags); i++)
        {
            // Reads the member chosen by the pointer and expects true just for the flag that was
            // set. If arguments 2 and 3 were swapped, the round with on = 2 would fail twice:
            // member 2 reads false and member 3 reads true.
            EXPECT_EQ(state.*flags[i], i == on) << "set " << on << ", read " << i;
        }
        EXPECT_EQ(state.Topology, InputTopology::TrianglesAdjacency);
        EXPECT_EQ(state.TessellationPatchType, TessPatchType::Quads);
        EXPECT_EQ(state.TessellationSpacing, TessSpacing::FractionalOddSpacing);
        // 1.5 and 0.25 have exact binary forms, so plain equality is reliable, and as they differ,
        // an exchange of the two floats would show.
        EXPECT_EQ(state.ReservedScale, 1.5f);
        EXPECT_EQ(state.AlphaTestCompare, AlphaTestOp::GreaterOrEqual);
        EXPECT_EQ(state.AlphaTestReference, 0.25f);
        EXPECT_EQ(state.AttributeTypes, attributes);
        EXPECT_EQ(state.FragmentOutputTypes, outputs);
    }
}

TEST(HostCapabilitiesTest, ConstructorKeepsEveryValueInItsPlace)
{
    using Translation::HostCapabilities;
    using Member = bool HostCapabilities::*;
    // All the constructor's arguments are booleans, so the compiler accepts them in any order.
    // This table has to follow the parameter order, and its length has to match the 11 arguments
    // below.
    const Member fields[] = {
        &HostCapabilities::ReducedPrecision,
        &HostCapabilities::SupportsFragmentShaderInterlock,
        &HostCapabilities::SupportsFragmentShaderOrdering,
        &HostCapabilities::SupportsGeometryShaderPassthrough,
        &HostCapabilities::SupportsShaderBallot,
        &HostCapabilities::SupportsShaderBarrierDivergence,
        &HostCapabilities::SupportsShaderFloat64,
        &HostCapabilities::SupportsNonUniformIndexing,
        &HostCapabilities::SupportsTextureShadowLod,
        &HostCapabilities::SupportsViewportMask,
        &HostCapabilities::ZeroLocals,
    };
    for (std::size_t on = 0; on < std::size(fields); on++)
    {
        std::array<bool, 11> b{};
        b[on] = true;
        HostCapabilities caps(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10]);
        for (std::size_t i = 0; i < std::size(fields); i++)
        {
            // The message gives both indices, which together name an exchanged pair: "set 3, read
            // 4" means argument 3 ended up in member 4.
            EXPECT_EQ(caps.*fields[i], i == on) << "set " << on << ", read " << i;
        }
    }
}

// Takes both lists by value and moves them on, so a caller that moves its vectors in hands over
// their storage without a copy. The remaining arguments are fixed, with one storage buffer, no
// textures and distinct counts 3, 4 and 5, so that values in the wrong member are noticed.
ShaderProgramInfo MakeInfo(std::vector<BufferDescriptor> cBuffers, std::vector<TextureDescriptor> images)
{
    return ShaderProgramInfo(std::move(cBuffers), {BufferDescriptor{0, 7, 2, 0x21, 0x0403, 1}}, {},
                             std::move(images), ShaderStage::Fragment, 3, 4, 5, true, false, true, false,
                             0x81, 0x1234);
}

TEST(ShaderProgramInfoTest, ConstructorTakesOverTheListsInOrder)
{
    std::vector<BufferDescriptor> cBuffers = {BufferDescriptor{0, 1, 4, 0, 0, 0},
                                              BufferDescriptor{0, 2, 5, 0, 0, 0}};
    std::vector<TextureDescriptor> images = {TextureDescriptor{0, 3, SamplerType::Texture2D,
                                                               TextureFormat::R32Uint, 2, 0x48, 1, false,
                                                               TextureUsageFlags::ImageStore}};
    // The addresses are noted before the move, because afterwards the source vectors no longer own
    // the elements.
    const BufferDescriptor* cBufferData = cBuffers.data();
    const TextureDescriptor* imageData = images.data();
    // Copies made while the lists are still filled, to serve as the expected contents once the
    // originals have been moved from.
    const auto cBuffersCopy = cBuffers;
    const auto imagesCopy = images;

    ShaderProgramInfo info = MakeInfo(std::move(cBuffers), std::move(images));

    // Moving a vector passes on its buffer, so an unchanged address shows that neither MakeInfo
    // nor the constructor copied the list. Equal contents alone would not reveal a copy.
    EXPECT_EQ(info.CBuffers.data(), cBufferData);
    EXPECT_EQ(info.Images.data(), imageData);
    EXPECT_EQ(info.CBuffers, cBuffersCopy);
    EXPECT_EQ(info.Images, imagesCopy);
    EXPECT_EQ(info.SBuffers, (std::vector<BufferDescriptor>{BufferDescriptor{0, 7, 2, 0x21, 0x0403, 1}}));
    EXPECT_TRUE(info.Textures.empty());
    EXPECT_EQ(info.Stage, ShaderStage::Fragment);
    EXPECT_EQ(info.GeometryVerticesPerPrimitive, 3);
    EXPECT_EQ(info.GeometryMaxOutputVertices, 4);
    EXPECT_EQ(info.ThreadsPerInputPrimitive, 5);
    // The values alternate, so exchanging two neighbouring flags changes the array. Comparing all
    // four at once shows the whole pattern in one failure.
    EXPECT_EQ((std::array<bool, 4>{info.UsesFragCoord, info.UsesInstanceId, info.UsesDrawParameters,
                                   info.UsesRtLayer}),
              (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(info.ClipDistancesWritten, 0x81);
    EXPECT_EQ(info.FragmentOutputMap, 0x1234);
}

// The type of the third argument decides which member is filled: a string goes to Code and a byte
// vector to BinaryCode, while the other stays without a value.
TEST(ShaderProgramTest, HoldsEitherTextOrBinary)
{
    ShaderProgram text(MakeInfo({}, {}), Translation::TargetLanguage::Glsl, std::string("void main() {}"));
    // An optional without a value does not equal a plain one, so this checks both that the text is
    // present and that it is unchanged.
    EXPECT_EQ(text.Code, "void main() {}");
    EXPECT_FALSE(text.BinaryCode.has_value());
    EXPECT_EQ(text.Language, Translation::TargetLanguage::Glsl);

    ShaderProgram binary(MakeInfo({}, {}), Translation::TargetLanguage::Spirv,
                         std::vector<std::uint8_t>{0x03, 0x02, 0x23, 0x07});
    EXPECT_FALSE(binary.Code.has_value());
    EXPECT_EQ(binary.BinaryCode, (std::vector<std::uint8_t>{0x03, 0x02, 0x23, 0x07}));
    EXPECT_EQ(binary.Language, Translation::TargetLanguage::Spirv);
    // Shows that the description passed in is kept in the program, using the stage that MakeInfo
    // sets.
    EXPECT_EQ(binary.Info.Stage, ShaderStage::Fragment);
}

} // namespace
