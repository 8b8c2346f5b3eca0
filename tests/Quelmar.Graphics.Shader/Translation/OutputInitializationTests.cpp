/*
 * Checks the start values that translation stores to a shader's outputs ahead of the program's own
 * code. InitCases pairs small guest programs with the exact output words expected, and Program
 * wraps each in a header for its stage. An Emission emits such a program with the initialisation
 * on or off; InitializationOf takes the difference of the two as the operations under test, which
 * are then interpreted or compared as text. Other tests run the full translation to SPIR-V, pin
 * the form of the tessellation control stores and check that a called function gets no
 * initialisation.
 */
#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/Instructions/GuestProgramWords.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationFlags.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using KorvaneTest::EmitterHarness;
using KorvaneTest::Encode;
using KorvaneTest::FakeGpuAccessor;
using KorvaneTest::GuestWordEncoder;
using KorvaneTest::IrInterpreter;
using Quelmar::Graphics::Shader::Decoders::InstName;

namespace
{

constexpr std::uint64_t One = 0x3F800000; // 1.0f
constexpr std::uint32_t InvocationId = 2;

// AST of `components` words from attribute byte `offset`; a register in Ra
// makes the store indexed.
GuestWordEncoder Ast(std::uint32_t offset, std::uint32_t components = 1, std::uint32_t ra = 255)
{
    // The component count is encoded minus one, so it must be 1 to 4, and the offset must fit in
    // 11 bits. In the cases below user location n starts at byte 0x80 + 16 * n: 0xDC is 0x5C past
    // 0x80, 5 * 16 + 12, so location 5, component 3.
    return Encode(InstName::Ast).Ra(ra).Bits(20, 11, offset).Bits(47, 2, components - 1);
}

// A guest program with the outputs its initialisation must leave. Expected has to be complete and
// free of duplicates: the test compares the whole set of written outputs and also the number of
// stores with it.
struct InitCase
{
    // For the entries of InitCases this becomes part of the gtest name, so it must be unique there
    // and hold only letters, digits and underscores.
    const char* Name;
    ShaderStage Stage;
    // Guest instructions behind the header (EXIT is appended).
    std::vector<std::uint64_t> Code;
    bool DualSourceBlend = false;
    // What the initialisation leaves in the outputs: (variable, indexes) -> bits.
    std::vector<std::pair<std::pair<IoVariable, std::vector<std::uint32_t>>, std::uint64_t>> Expected;
};

void PrintTo(const InitCase& c, std::ostream* os)
{
    *os << c.Name;
}

using ExpectedList = decltype(InitCase::Expected);

// Appends `head` followed by component 0 to 3, with zero in the first three and `w` in the last.
// Head {5} with the default w gives {5,0}, {5,1} and {5,2} as 0 and {5,3} as 0x3F800000.
void AddVec4(ExpectedList& list, IoVariable variable, std::vector<std::uint32_t> head, std::uint32_t w = One)
{
    for (std::uint32_t c = 0; c < 4; c++)
    {
        std::vector<std::uint32_t> indexes = head;
        indexes.push_back(c);
        list.push_back({{variable, indexes}, c == 3 ? w : 0});
    }
}

ExpectedList Position()
{
    ExpectedList list;
    AddVec4(list, IoVariable::Position, {});
    return list;
}

// A graphics program: the 80-byte header, then the code in 32-byte groups.
std::vector<std::uint64_t> Program(ShaderStage stage, const std::vector<std::uint64_t>& code)
{
    std::uint32_t header[20] = {};
    header[0] = static_cast<std::uint32_t>(stage) << 10;
    // Tessellation control: four threads (output vertices) per patch.
    header[2] = 4u << 24;
    // Geometry: triangle strips of at most three vertices.
    header[3] = static_cast<std::uint32_t>(OutputTopology::TriangleStrip) << 24;
    header[4] = 3;
    // Fragment: colour targets 0 and 1 written.
    header[18] = stage == ShaderStage::Fragment ? 0xFF : 0;
    return KorvaneTest::GuestProgramWords::GraphicsProgram(header, code);
}

std::vector<InitCase> InitCases()
{
    std::vector<InitCase> cases;

    ExpectedList dualSource;
    // Passing 0 for w expects colour 1 to be cleared in full, fourth component included.
    AddVec4(dualSource, IoVariable::FragmentOutputColor, {1}, 0);
    cases.push_back(
        {"FragmentWithDualSourceBlendClearsColourOne", ShaderStage::Fragment, {}, true, dualSource});
    cases.push_back({"FragmentWithoutDualSourceBlendWritesNothing", ShaderStage::Fragment, {}, false, {}});
    // A fragment program's user outputs are never initialised.
    cases.push_back(
        {"FragmentIgnoresAttributeStores", ShaderStage::Fragment, {Ast(0x80, 4)}, true, dualSource});

    cases.push_back({"VertexPositionOnly", ShaderStage::Vertex, {}, false, Position()});

    // List order does not matter, as the test sorts the entries into a map. This one ends with 4
    // position, 8 clip distance and 2 * 4 user entries, so 20 stores are expected.
    ExpectedList clipped = Position();
    for (std::uint32_t i = 0; i < 8; i++)
    {
        clipped.push_back({{IoVariable::ClipDistance, {i}}, 0});
    }
    AddVec4(clipped, IoVariable::UserDefined, {1});
    AddVec4(clipped, IoVariable::UserDefined, {5});
    // Clip distance 3 written: all eight are cleared.
    cases.push_back({"VertexClipDistancesAndUserOutputs",
                     ShaderStage::Vertex,
                     {Ast(0x2CC), Ast(0x90, 4), Ast(0xDC)},
                     false,
                     clipped});

    // The register in an indexed store can select any location, so all 16 are expected: 64 entries
    // beside the 4 of the position.
    ExpectedList indexed = Position();
    for (std::uint32_t location = 0; location < 16; location++)
    {
        for (std::uint32_t c = 0; c < 4; c++)
        {
            // Element 4 * location + c of the one output array.
            indexed.push_back({{IoVariable::UserDefined, {location, c}}, c == 3 ? One : 0});
        }
    }
    cases.push_back(
        {"VertexIndexedOutputsFillTheWholeArray", ShaderStage::Vertex, {Ast(0, 1, 1)}, false, indexed});

    // Location first, then the output vertex taken from the invocation id, then the component.
    // 0xB8 is 3 * 16 + 8 past 0x80, so it stores only component 2 of location 3, yet the whole
    // vec4 gets start values.
    ExpectedList tcs;
    AddVec4(tcs, IoVariable::UserDefined, {0, InvocationId});
    AddVec4(tcs, IoVariable::UserDefined, {3, InvocationId});
    cases.push_back({"TessellationControlAddressesLocationInvocationComponent",
                     ShaderStage::TessellationControl,
                     {Ast(0x80, 4), Ast(0xB8)},
                     false,
                     tcs});

    // An indexed store moves the vertex to the front, so {2, 5, 3} is the fourth component of
    // location 5 for vertex 2.
    ExpectedList tcsIndexed;
    for (std::uint32_t location = 0; location < 16; location++)
    {
        for (std::uint32_t c = 0; c < 4; c++)
        {
            tcsIndexed.push_back({{IoVariable::UserDefined, {InvocationId, location, c}}, c == 3 ? One : 0});
        }
    }
    cases.push_back({"TessellationControlIndexedOutputs",
                     ShaderStage::TessellationControl,
                     {Ast(0, 1, 1)},
                     false,
                     tcsIndexed});

    ExpectedList tes;
    AddVec4(tes, IoVariable::UserDefined, {2});
    cases.push_back(
        {"TessellationEvaluationUserOutput", ShaderStage::TessellationEvaluation, {Ast(0xA4)}, false, tes});
    cases.push_back(
        {"TessellationEvaluationWithoutOutputs", ShaderStage::TessellationEvaluation, {}, false, {}});

    // 0x80 is location 0, and 0x27C is 31 * 16 + 12 past it, so location 31, component 3. Unlike
    // in a vertex program, no position is expected.
    ExpectedList geometry;
    AddVec4(geometry, IoVariable::UserDefined, {0});
    AddVec4(geometry, IoVariable::UserDefined, {31});
    cases.push_back({"GeometryUserOutputs", ShaderStage::Geometry, {Ast(0x80), Ast(0x27C)}, false, geometry});
    return cases;
}

// One emission of a case's program, with or without the output
// initialisation, kept alive with its arena for inspection.
class Emission
{
public:
    Emission(const InitCase& c, bool initializeOutputs)
    {
        // Code and blend state have to be in the accessor before decoding and emission ask for
        // them.
        accessor_.SetCodeWords(Program(c.Stage, c.Code));
        accessor_.GraphicsState.DualSourceBlendEnable = c.DualSourceBlend;
        context_ = Translator::DecodeShader(
            0, accessor_, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
        // Opened before the resource manager is created and the code is emitted, so that both run
        // with this context's arena in scope.
        scope_ = std::make_unique<Quelmar::Common::ArenaScope>(context_->Arena());
        resources_ = context_->CreateResourceManager(false);
        Codes = Translator::EmitShader(*context_, *resources_, context_->Program, false, initializeOutputs);
    }

    ~Emission()
    {
        // Codes is declared first and would be destroyed last, after the context that owns the
        // arena, so its operation pointers are dropped here, before the scope closes.
        Codes.clear();
        scope_.reset();
    }

    // The operations in front of the first block's label.
    std::vector<Operation*> Prologue() const
    {
        std::vector<Operation*> prologue;
        for (Operation* operation : Codes.at(0).Code)
        {
            if (operation->Inst == Instruction::MarkLabel)
            {
                break;
            }
            prologue.push_back(operation);
        }
        return prologue;
    }

    std::vector<Translator::FunctionCode> Codes;

private:
    FakeGpuAccessor accessor_;
    std::unique_ptr<TranslatorContext> context_;
    std::unique_ptr<Quelmar::Common::ArenaScope> scope_;
    std::unique_ptr<ResourceManager> resources_;
};

// One IrDump serves the whole span, so an operand shared by several operations keeps one name.
// Each call starts a new one, so two emissions with different operand objects can be compared as
// text.
std::string Dump(std::span<Operation* const> operations)
{
    KorvaneTest::IrDump dump;
    std::string text;
    for (const Operation* operation : operations)
    {
        text += dump.Node(operation) + "\n";
    }
    return text;
}

// "Variable[i,j]=bits", one per entry, in key order.
std::vector<std::string> Describe(const std::map<IrInterpreter::IoKey, std::uint64_t>& values)
{
    // The comma goes before each index but the first, so UserDefined with indexes {1, 3} and 1.0f
    // reads "UserDefined[1,3]=3F800000".
    std::vector<std::string> lines;
    for (const auto& [key, value] : values)
    {
        std::string line = Quelmar::Common::EnumToString(key.Variable) + "[";
        for (std::size_t i = 0; i < key.Indexes.size(); i++)
        {
            line += (i ? "," : "") + std::to_string(key.Indexes[i]);
        }
        char bits[16];
        std::snprintf(bits, sizeof bits, "%llX", static_cast<unsigned long long>(value));
        lines.push_back(line + "]=" + bits);
    }
    return lines;
}

// The initialisation is what emitting with it adds between the start of the
// main function (EmitStart) and its first block.
std::vector<Operation*> InitializationOf(const Emission& with, const Emission& without)
{
    // Relies on both emissions beginning alike: if the shorter prologue has n operations, the
    // first n of the longer one must dump the same, and the rest is the result.
    std::vector<Operation*> start = without.Prologue();
    std::vector<Operation*> prologue = with.Prologue();
    EXPECT_GE(prologue.size(), start.size());
    if (prologue.size() < start.size())
    {
        return {};
    }
    EXPECT_EQ(Dump(std::span(prologue).first(start.size())), Dump(start)) << "the start comes first";
    return {prologue.begin() + static_cast<std::ptrdiff_t>(start.size()), prologue.end()};
}

class OutputInitializationTest : public ::testing::TestWithParam<InitCase>
{
};

TEST_P(OutputInitializationTest, StoresTheStartValues)
{
    const InitCase& c = GetParam();
    // Both emissions stay alive to the end of the test, because `initialization` only holds
    // pointers to the first one's operations.
    Emission with(c, true);
    Emission without(c, false);
    std::vector<Operation*> initialization = InitializationOf(with, without);
    std::string text = Dump(initialization);

    IrInterpreter interpreter;
    interpreter.SetInput(IoVariable::InvocationId, {}, InvocationId);
    interpreter.RunOperations(initialization);
    std::map<IrInterpreter::IoKey, std::uint64_t> outputs;
    for (const auto& [key, value] : interpreter.IoValues())
    {
        // The interpreter's values also include the invocation id set above, which is not an
        // output.
        if (key.Kind != StorageKind::Input)
        {
            outputs[key] = value;
        }
    }
    std::map<IrInterpreter::IoKey, std::uint64_t> expected;
    for (const auto& [address, value] : c.Expected)
    {
        expected[IrInterpreter::IoKey{StorageKind::Output, address.first, address.second}] = value;
    }
    EXPECT_EQ(Describe(outputs), Describe(expected)) << text;
    // One store per expected value, each written once; loads only of the
    // invocation id.
    std::size_t stores = 0;
    for (const Operation* operation : initialization)
    {
        if (operation->Inst == Instruction::Store)
        {
            stores++;
        }
        else
        {
            EXPECT_EQ(operation->Inst, Instruction::Load) << text;
            EXPECT_EQ(c.Stage, ShaderStage::TessellationControl) << text;
        }
    }
    // A map cannot show an output that was written twice. Since the distinct outputs have been
    // compared already, an equal count rules that out: the position-only case must have exactly 4
    // stores.
    EXPECT_EQ(stores, c.Expected.size()) << text;

    // Nothing else changes: the rest of the main function and every other
    // function are the same either way.
    ASSERT_EQ(with.Codes.size(), without.Codes.size());
    std::span<Operation* const> mainWith(with.Codes[0].Code);
    std::span<Operation* const> mainWithout(without.Codes[0].Code);
    ASSERT_EQ(mainWith.size(), mainWithout.size() + initialization.size());
    // Each side skips its own prologue, as the two differ in length by the initialisation. From
    // the first label on they must match.
    EXPECT_EQ(Dump(mainWith.subspan(with.Prologue().size())),
              Dump(mainWithout.subspan(without.Prologue().size())));
    for (std::size_t i = 1; i < with.Codes.size(); i++)
    {
        EXPECT_EQ(Dump(with.Codes[i].Code), Dump(without.Codes[i].Code)) << "function " << i;
    }
}

TEST_P(OutputInitializationTest, TranslatesToAValidModule)
{
    const InitCase& c = GetParam();
    FakeGpuAccessor accessor;
    accessor.SetCodeWords(Program(c.Stage, c.Code));
    accessor.GraphicsState.DualSourceBlendEnable = c.DualSourceBlend;
    // Runs the full translation, so the initialisation also goes through the later steps and the
    // SPIR-V back end. An empty text from ValidateSpirv means a valid module.
    auto context = Translator::DecodeShader(
        0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    ShaderProgram program = context->Translate(false);
    ASSERT_TRUE(program.BinaryCode.has_value());
    EXPECT_EQ(KorvaneTest::ValidateSpirv(*program.BinaryCode), "")
        << KorvaneTest::DisassembleSpirv(*program.BinaryCode, false);
}

INSTANTIATE_TEST_SUITE_P(Stages, OutputInitializationTest, ::testing::ValuesIn(InitCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// The exact form of a tessellation-control program's stores: the
// invocation id is loaded for each one; a per-location output takes
// (location, vertex, component), the indexed array (vertex, location,
// component).
TEST(OutputInitializationTest, TessellationControlStoreForms)
{
    const std::string load =
        "%0 = Load.Input " + std::to_string(static_cast<int>(IoVariable::InvocationId)) + "\n";
    const std::string store =
        "Store.Output " + std::to_string(static_cast<int>(IoVariable::UserDefined)) + ", ";
    // 0x94 is location 1, component 1, but the first store goes to component 0 because the whole
    // vec4 is initialised. The last 0 in each line is the value stored; the operands before it are
    // the indexes.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {Ast(0x94), load + store + "1, %0, 0, 0\n"},
        {Ast(0, 1, 1), load + store + "%0, 0, 0, 0\n"},
    };
    for (const auto& [word, first] : cases)
    {
        InitCase c{"", ShaderStage::TessellationControl, {word}, false, {}};
        Emission with(c, true);
        Emission without(c, false);
        std::string text = Dump(InitializationOf(with, without));
        EXPECT_EQ(text.substr(0, first.size()), first) << text;
    }
}

// A called function starts with its own code: only the main function
// initialises the outputs.
TEST(OutputInitializationTest, OnlyTheMainFunctionInitialises)
{
    using namespace KorvaneTest::GuestProgramWords;
    // Main is the call and EXIT at 0 and 1; the function at 2 stores location 0. Main must
    // initialise that output although only its callee writes it, hence 4 stores for the position
    // and 4 for location 0.
    InitCase c{"",
               ShaderStage::Vertex,
               {Cal(0, 2), Exit(), Ast(0x80), Encode(&Instructions::InstEmit::Ret)},
               false,
               {}};
    Emission with(c, true);
    Emission without(c, false);
    ASSERT_EQ(with.Codes.size(), 2u);
    EXPECT_EQ(InitializationOf(with, without).size(), 8u) << "position and location 0";
    EXPECT_EQ(Dump(with.Codes[1].Code), Dump(without.Codes[1].Code));
}

} // namespace
