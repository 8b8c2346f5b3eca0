// The rewriting of compute modules into task and mesh modules: the module
// it writes, its failures, and what the generated entry function moves
// where (run on the CPU by MeshFunctionRunner).
#include "MeshFunctionRunner.h"
#include "MeshModules.h"
#include "support/SpirvTools.h"

#include "Quelmar.Common/Exception.h"
#include "korvane_qelto/MeshSpirv.h"

#include <gtest/gtest.h>

#include <bit>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using korvane_qelto::AmpereLowering;
using korvane_qelto::MeshSpirv;
using namespace KorvaneTest;

// The bit patterns of 0.0f and 1.0f. The runner keeps memory as raw 32-bit words, so float outputs
// are compared as patterns and not as numbers.
constexpr std::uint32_t FloatZero = 0;
constexpr std::uint32_t FloatOne = 0x3f800000;

// A mesh description completed by the lowering's layout.
AmpereLowering::MeshInfo Mesh(std::int32_t threads, std::int32_t maxVertices, std::int32_t maxPrimitives,
                              std::int32_t topology, const std::vector<std::int32_t>& outputs, bool task = false,
                              std::int32_t payload = 0)
{
    // The leading 7 selects the mesh stage, as 6 does in Task(). The payload goes before the task
    // flag here but after it in this helper's parameters; int and bool convert into each other
    // silently, so a swap would still compile.
    AmpereLowering::MeshInfo mesh = MeshDescription(7, threads, maxVertices, maxPrimitives, topology, payload, task);
    const std::vector<std::uint8_t> header = MeshHeader(outputs);
    // The fixed-extent span needs 128 readable bytes behind it, so MeshHeader has to return at
    // least that many. The byte offsets and sizes that the tests divide by 4 are valid once Layout
    // has run.
    mesh.Layout(std::span<const std::uint8_t, 128>(header.data(), 128));
    return mesh;
}

AmpereLowering::MeshInfo Task(std::int32_t threads, std::int32_t payload)
{
    // A task emits no vertices or primitives, so both limits are 0 and its header is all zero
    // bytes. The tests vary the thread count and the payload size.
    AmpereLowering::MeshInfo mesh = MeshDescription(6, threads, 0, 0, 3, payload, false);
    const std::vector<std::uint8_t> header(128, 0);
    mesh.Layout(std::span<const std::uint8_t, 128>(header.data(), 128));
    return mesh;
}

// A compute module whose shared array is as long as the layout asks.
std::vector<std::uint8_t> ComputeFor(const AmpereLowering::MeshInfo& mesh, ComputeShape shape = {})
{
    // Rounds the byte count up to whole words: 12 bytes give 3 words, 13 give 4. This replaces a
    // SharedArrays set by the caller, so a test that needs another array length calls ComputeWords
    // directly.
    shape.SharedArrays = {static_cast<std::uint32_t>((mesh.SharedBytes + 3) / 4)};
    return ComputeWords(shape);
}

std::vector<std::uint8_t> Converted(const std::vector<std::uint8_t>& compute, const AmpereLowering::MeshInfo& mesh)
{
    // An empty string from the validator means a valid module. The check is an EXPECT, so the
    // caller still gets the module and its own checks add to the report.
    std::vector<std::uint8_t> module = MeshSpirv::Convert(compute, mesh);
    EXPECT_EQ(ValidateSpirv(module, "vulkan1.3"), "") << DisassembleSpirv(module);
    return module;
}

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t index)
{
    std::uint32_t word = 0;
    for (int b = 0; b < 4; b++)
    {
        // Byte b lands at bit 8 * b, so the bytes 03 02 23 07 read as 0x07230203. An index past
        // the end throws from at() instead of reading beyond the module.
        word |= static_cast<std::uint32_t>(bytes.at(index * 4 + static_cast<std::size_t>(b))) << (8 * b);
    }
    return word;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The next search starts one character after the last hit, so overlapping matches count too:
    // "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        count++;
    }
    return count;
}

// The disassembly lines holding `part`; a `part` ending in a line feed
// must end the line.
std::vector<std::string> Lines(const std::string& text, const std::string& part)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        // getline strips the line feed, so it is put back for the comparison. Asking for
        // "Workgroup\n" then finds variables, whose lines end in the storage class, and passes
        // over pointer types, whose lines go on with the pointee.
        if (part.ends_with('\n') ? (line + "\n").ends_with(part) : line.find(part) != std::string::npos)
        {
            lines.push_back(line);
        }
    }
    return lines;
}

// The result id ("%12") of the single line holding `part`.
std::string ResultOf(const std::string& text, const std::string& part)
{
    const std::vector<std::string> lines = Lines(text, part);
    EXPECT_EQ(lines.size(), 1u) << part << "\n" << text;
    // ASSERT cannot be used in a function that returns a value. A missing line is therefore
    // reported above, and "?" goes back so that the empty vector is not indexed. With several
    // lines the first one is used.
    if (lines.empty())
    {
        return "?";
    }
    const std::string& line = lines[0];
    // In "  %12 = OpTypeInt 32 0" the cut runs from the percent sign to the next space and gives
    // "%12", whatever the indentation.
    const std::size_t start = line.find('%');
    return line.substr(start, line.find(' ', start) - start);
}

std::string FailureOf(const std::vector<std::uint8_t>& module, const AmpereLowering::MeshInfo& mesh)
{
    // Kind and message are joined so that one comparison checks both. An empty result means that
    // the conversion succeeded; exceptions of other types are not caught here and fail the test.
    try
    {
        MeshSpirv::Convert(module, mesh);
    }
    catch (const Quelmar::Common::Exception& e)
    {
        return std::string(e.KindName()) + ": " + e.Message();
    }
    return "";
}

TEST(MeshConvertTest, StrPacksTextAsASpirvLiteral)
{
    // A literal ends in a zero byte and is padded to whole words. "main" fills one word, so a
    // further word of 0 holds its terminator; "abcde" spills its last letter into 0x65, whose
    // upper bytes already end the text.
    EXPECT_EQ(MeshSpirv::Str(""), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(MeshSpirv::Str("main"), (std::vector<std::uint32_t>{0x6e69616d, 0}));
    EXPECT_EQ(MeshSpirv::Str("GLSL.std.450"), (std::vector<std::uint32_t>{0x4c534c47, 0x6474732e, 0x3035342e, 0}));
    EXPECT_EQ(MeshSpirv::Str("abcde"), (std::vector<std::uint32_t>{0x64636261, 0x65}));
}

TEST(MeshConvertTest, GenericLocationsListEachWrittenLocationOnce)
{
    AmpereLowering::MeshInfo mesh;
    // Locations start at 0x80 and take 16 bytes each: 0x80 and 0x84 give 0, 0xa0 and 0xa4 give
    // (0xa0 - 0x80) / 16 = 2. The values below 0x80 give none. The order is mixed and both
    // locations occur twice, which the returned set has to absorb.
    mesh.Outputs = {0x60, 0x70, 0xa4, 0x80, 0x84, 0xa0, 0x6c};
    EXPECT_EQ(MeshSpirv::GenericLocations(mesh), (std::set<std::int32_t>{0, 2}));
}

TEST(MeshConvertTest, BadModulesAndDescriptionsFailWithClearTexts)
{
    const AmpereLowering::MeshInfo mesh = Mesh(32, 3, 1, 3, {0x70, 0x74});
    const std::vector<std::uint8_t> good = ComputeFor(mesh);
    std::vector<std::uint8_t> reversed = good;
    // Turned end for end, the first word is the magic number of the opposite byte order. The
    // conversion has to refuse such a module, not swap it back.
    std::swap(reversed[0], reversed[3]);
    std::swap(reversed[1], reversed[2]);
    std::vector<std::uint8_t> zeroCount = good;
    // The header takes five words, so the first instruction starts at byte 20. The opcode is its
    // low half, bytes 20 and 21, and the length its high half.
    zeroCount[22] = zeroCount[23] = 0; // the first instruction's word count
    std::vector<std::uint8_t> pastEnd = good;
    // The last instruction is a single word whose upper two bytes are the length, low byte first.
    // The byte at size() - 2 is that low byte, changed from 1 to 2.
    pastEnd[pastEnd.size() - 2] = 2; // OpFunctionEnd claims a second word
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0); // a partial word is ignored

    AmpereLowering::MeshInfo noVertices = Mesh(32, 0, 1, 3, {0x70});
    AmpereLowering::MeshInfo noPrimitives = Mesh(32, 3, 0, 3, {0x70});
    AmpereLowering::MeshInfo tooManyVertices = Mesh(32, 257, 1, 3, {0x70});
    // 3 bytes make 3 / 4 = 0 words and -64 bytes make -16, the sizes named in the expected texts.
    // 16384 + 36 = 16420 bytes make 4105 words, one above the limit of 4104.
    AmpereLowering::MeshInfo smallPayload = Task(32, 3);
    AmpereLowering::MeshInfo negativePayload = Task(32, -64);
    AmpereLowering::MeshInfo hugePayload = Task(32, 16384 + 36);
    AmpereLowering::MeshInfo taskedMesh = Mesh(32, 3, 1, 3, {0x70}, true, 0);
    AmpereLowering::MeshInfo wideMesh = Mesh(129, 3, 1, 3, {0x70});
    AmpereLowering::MeshInfo wideTask = Task(129, 64);
    // 128 threads must still be accepted. Together with the two descriptions of 129 threads above,
    // this pins the limit from both sides.
    AmpereLowering::MeshInfo widestMesh = Mesh(128, 3, 1, 3, {0x70});

    ComputeShape two;
    two.SharedArrays = {64, 64};
    ComputeShape vertex;
    vertex.ExecutionModel = 0;
    ComputeShape shortShared;
    // One word less than the layout needs in front of the payload, the smallest shortage that has
    // to be noticed.
    shortShared.SharedArrays = {static_cast<std::uint32_t>(mesh.PayloadOffset / 4 - 1)};

    struct Case
    {
        // The name is printed with a failed comparison, to tell which row it was. An empty Failure
        // means that the conversion must succeed.
        const char* Name;
        std::vector<std::uint8_t> Module;
        AmpereLowering::MeshInfo Mesh;
        std::string Failure;
    };
    // 19 bytes are one short of the five-word header. The negative payload takes the default
    // module, because ComputeFor casts the layout's size to an unsigned array length.
    const std::vector<Case> cases = {
        {"19 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 19), mesh,
         "Exception: mesh: not a SPIR-V module"},
        {"reversed magic", reversed, mesh, "Exception: mesh: not a SPIR-V module"},
        {"word count 0", zeroCount, mesh, "Exception: mesh: malformed SPIR-V"},
        {"instruction past the end", pastEnd, mesh, "Exception: mesh: malformed SPIR-V"},
        {"two shared arrays", ComputeWords(two), mesh,
         "Exception: mesh: 2 workgroup variables (one shared memory array expected)"},
        {"vertex entry point", ComputeWords(vertex), mesh,
         "Exception: mesh: the translator's entry point is not a compute one"},
        {"payload under a word", ComputeFor(smallPayload), smallPayload, "Exception: mesh: a task payload of size 0"},
        {"negative payload", ComputeWords(), negativePayload, "Exception: mesh: a task payload of size -16"},
        {"payload past 16 KiB", ComputeFor(hugePayload), hugePayload,
         "Exception: mesh: a task payload of 4105 words (at most 4104)"},
        {"payload-receiving mesh without payload", ComputeFor(taskedMesh), taskedMesh,
         "Exception: mesh: a task payload of size 0"},
        {"no vertex limit", ComputeFor(noVertices), noVertices, "Exception: mesh: no vertex or primitive limit"},
        {"no primitive limit", ComputeFor(noPrimitives), noPrimitives,
         "Exception: mesh: no vertex or primitive limit"},
        {"257 vertices", ComputeFor(tooManyVertices), tooManyVertices,
         "Exception: mesh: 257 vertices and 1 primitives (at most 256 of each)"},
        {"shared array shorter than the layout", ComputeWords(shortShared), mesh,
         "Exception: mesh: the shared memory array holds " + std::to_string(mesh.PayloadOffset / 4 - 1) +
             " words, the mesh layout needs " + std::to_string(mesh.PayloadOffset / 4)},
        {"129 threads", ComputeFor(wideMesh), wideMesh, "Exception: mesh: 129 threads per workgroup (at most 128)"},
        {"task of 129 threads", ComputeFor(wideTask), wideTask,
         "Exception: mesh: 129 threads per workgroup (at most 128)"},
        {"128 threads", ComputeFor(widestMesh), widestMesh, ""},
        {"trailing byte", trailing, mesh, ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FailureOf(c.Module, c.Mesh), c.Failure) << c.Name;
    }
}

TEST(MeshConvertTest, ModuleWithoutOneEntryPointFailsTheJob)
{
    // The entry point instruction of ComputeWords(), found and removed.
    std::vector<std::uint8_t> module = ComputeWords();
    // Instructions follow the five header words. The high half of an instruction's first word is
    // its length in words and the low half its opcode, so adding the length leads to the next one.
    // Opcode 15 is OpEntryPoint.
    for (std::size_t at = 5; at * 4 < module.size();)
    {
        const std::uint32_t first = Word(module, at);
        if ((first & 0xFFFF) == 15)
        {
            module.erase(module.begin() + static_cast<std::ptrdiff_t>(at * 4),
                         module.begin() + static_cast<std::ptrdiff_t>((at + (first >> 16)) * 4));
            // The loop has to stop here: after the erase, `first` no longer describes the
            // instruction that stands at `at`, and adding its length would land in the wrong
            // place.
            break;
        }
        at += first >> 16;
    }
    // This failure has an exception kind of its own, while the table in the test before expects
    // the plain Exception.
    EXPECT_EQ(FailureOf(module, Mesh(32, 3, 1, 3, {0x70})),
              "InvalidOperationException: mesh: 0 entry points (one expected)");
}

TEST(MeshConvertTest, HeaderIsVersion14WithTheGeneratorAndAGrownBound)
{
    const AmpereLowering::MeshInfo mesh = Mesh(32, 3, 1, 3, {0x70, 0x74});
    ComputeShape shape;
    // The input says version 1.0, so the 1.4 expected below has to come from the conversion and
    // cannot be carried over.
    shape.Version = 0x00010000;
    const std::vector<std::uint8_t> compute = ComputeFor(mesh, shape);
    const std::vector<std::uint8_t> module = Converted(compute, mesh);
    EXPECT_EQ(Word(module, 0), 0x07230203u);
    EXPECT_EQ(Word(module, 1), 0x00010400u);
    // The generator word is kept from the input. The bound has to rise, because it must lie above
    // every id in the module and the new function and variables take new ids.
    EXPECT_EQ(Word(module, 2), Word(compute, 2));
    EXPECT_GT(Word(module, 3), Word(compute, 3));
    EXPECT_EQ(Word(module, 4), 0u);
}

TEST(MeshConvertTest, BufferBlockStorageMovesToTheStorageBufferClass)
{
    const AmpereLowering::MeshInfo mesh = Mesh(32, 3, 1, 3, {0x70});
    const std::string text = DisassembleSpirv(Converted(ComputeFor(mesh), mesh));
    EXPECT_EQ(Count(text, "BufferBlock"), 0u) << text;
    // The leading space keeps "BufferBlock" from matching, so the one hit is a real Block
    // decoration.
    EXPECT_EQ(Lines(text, " Block").size(), 1u) << text;
    EXPECT_EQ(Count(text, "StorageBuffer\n"), 1u) << text; // the variable
    // Both chains into the buffer take one StorageBuffer pointer to uint.
    const std::string uint = ResultOf(text, "OpTypeInt 32 0");
    // The line feed closes the id. Without it, a uint type named "%5" would also match a pointer
    // to "%52" and ResultOf would see two lines.
    const std::string pointer = ResultOf(text, "OpTypePointer StorageBuffer " + uint + "\n");
    EXPECT_EQ(Count(text, "OpAccessChain " + pointer + " "), 2u) << text;
}

TEST(MeshConvertTest, GlslImportIsAddedOnceAndAfterEveryExtension)
{
    const AmpereLowering::MeshInfo mesh = Mesh(32, 3, 1, 3, {0x70});
    struct Case
    {
        bool Import;
        bool Extension;
    };
    // The four combinations cover an import to reuse and an import to add, both with and without
    // an extension already in the module. SPIR-V wants the extensions ahead of the imports, so the
    // new extension cannot simply go behind an import that is already there.
    for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}, Case{true, true}})
    {
        ComputeShape shape;
        shape.GlslImport = c.Import;
        shape.Extension = c.Extension;
        const std::string text = DisassembleSpirv(Converted(ComputeFor(mesh, shape), mesh));
        EXPECT_EQ(Count(text, "OpExtInstImport \"GLSL.std.450\""), 1u) << text;
        // Extensions first, then the import.
        EXPECT_LT(text.rfind("OpExtension"), text.find("OpExtInstImport")) << text;
        // The capability and the extension have to appear once, whether or not the input brings an
        // extension of its own.
        EXPECT_EQ(Count(text, "OpCapability MeshShadingEXT"), 1u);
        EXPECT_EQ(Count(text, "OpExtension \"SPV_EXT_mesh_shader\""), 1u);
    }
}

TEST(MeshConvertTest, EntryPointNamesTheNewFunctionItsModesAndEveryModuleVariable)
{
    const AmpereLowering::MeshInfo mesh = Mesh(32, 3, 1, 3, {0x70, 0x80});
    const std::string text = DisassembleSpirv(Converted(ComputeFor(mesh), mesh));
    const std::vector<std::string> entry = Lines(text, "OpEntryPoint MeshEXT ");
    ASSERT_EQ(entry.size(), 1u) << text;
    // The line is read as tokens between blanks: opcode, model, function id, quoted name, then the
    // interface ids up to the end. This works because the name "main" holds no blank.
    std::istringstream words(entry[0]);
    std::string opcode, model, function, name;
    words >> opcode >> model >> function >> name;
    EXPECT_EQ(name, "\"main\"");
    std::vector<std::string> interface;
    for (std::string id; words >> id;)
    {
        interface.push_back(id);
    }
    EXPECT_NE(text.find(function + " = OpFunction"), std::string::npos);
    EXPECT_NE(text.find("OpExecutionMode " + function + " LocalSize 32 1 1"), std::string::npos) << text;
    EXPECT_NE(text.find("OpExecutionMode " + function + " OutputVertices 3"), std::string::npos) << text;
    // The disassembler names the shared enumerants by their NV aliases.
    EXPECT_NE(text.find("OpExecutionMode " + function + " OutputPrimitives"), std::string::npos) << text;
    EXPECT_NE(text.find("OpExecutionMode " + function + " OutputTriangles"), std::string::npos) << text;
    // Shared array, storage buffer, the local index, position, location 0
    // and the indices: every variable outside functions, used or not.
    const std::vector<std::string> variables = Lines(text, "OpVariable");
    // From SPIR-V 1.4 on, the interface lists the module's variables of every storage class, not
    // just inputs and outputs. Both sizes are asserted first because the loop below uses one index
    // for the two lists.
    ASSERT_EQ(variables.size(), 6u) << text;
    ASSERT_EQ(interface.size(), 6u) << entry[0];
    for (std::size_t i = 0; i < variables.size(); i++)
    {
        // The interface has to follow the order of declaration. The match must begin at the line's
        // first percent sign, which makes the id the line's result; an id that is not in the line
        // gives npos and fails.
        EXPECT_EQ(variables[i].find(interface[i] + " = OpVariable"), variables[i].find('%')) << variables[i];
    }
}

TEST(MeshConvertTest, TopologyPicksTheIndexTypeBuiltInAndMode)
{
    struct Case
    {
        std::int32_t Topology;
        const char* BuiltIn;
        const char* Mode;
        const char* Element;
    };
    // A point takes a plain uint per primitive, a line a pair and a triangle a triple. Topology 9
    // is none of the three and has to fall back to triangles.
    const Case cases[] = {
        {1, "PrimitivePointIndicesEXT", "OutputPoints", "OpTypeArray %uint"},
        {2, "PrimitiveLineIndicesEXT", "OutputLines", "OpTypeArray %v2uint"},
        {3, "PrimitiveTriangleIndicesEXT", "OutputTriangles", "OpTypeArray %v3uint"},
        {9, "PrimitiveTriangleIndicesEXT", "OutputTriangles", "OpTypeArray %v3uint"},
    };
    for (const Case& c : cases)
    {
        const AmpereLowering::MeshInfo mesh = Mesh(32, 4, 2, c.Topology, {0x70, 0x74, 0x78, 0x7c});
        // With false the disassembly shows names such as %v2uint instead of numbers, and the
        // Element column relies on them.
        const std::string text = DisassembleSpirv(Converted(ComputeFor(mesh), mesh), false);
        EXPECT_NE(text.find(std::string("BuiltIn ") + c.BuiltIn), std::string::npos) << c.Topology;
        EXPECT_EQ(Count(text, std::string(" ") + c.Mode), 1u) << c.Topology;
        EXPECT_NE(text.find(c.Element), std::string::npos) << text;
    }
}

// Fills every shared word below the payload with 0x1000 + its index, as a
// program writing each word would.
void WriteIndexedWords(std::vector<std::uint32_t>& words, std::size_t end)
{
    // Distinct values make a wrong offset visible: 0x10a8 in an output points to word 168. The
    // second bound keeps the loop inside a shorter array.
    for (std::size_t i = 0; i < end && i < words.size(); i++)
    {
        words[i] = 0x1000 + static_cast<std::uint32_t>(i);
    }
}

TEST(MeshConvertTest, VerticesComeFromTheirGroupBlockAndLaneWithDefaultsForTheRest)
{
    // Position x and y, generic location 1 component 0, and a system value
    // that takes a block but is no output.
    const AmpereLowering::MeshInfo mesh = Mesh(32, 64, 1, 3, {0x60, 0x70, 0x74, 0x90});
    // The word offsets below depend on the place of each output in this list. With another order
    // the later checks would say nothing, so the test stops here.
    ASSERT_EQ(mesh.Outputs, (std::vector<std::int32_t>{0x60, 0x70, 0x74, 0x90}));
    const std::vector<std::uint8_t> module = Converted(ComputeFor(mesh), mesh);
    // The primitive count is the first word after the vertices. Writing stops in front of it, so
    // it stays at its cleared 0 and no indices come out.
    const std::size_t vertexWords = static_cast<std::size_t>(mesh.VertexBytes / 4);
    const MeshFunctionRunner::Result r =
        MeshFunctionRunner(module).Run(32, std::vector<std::uint32_t>(static_cast<std::size_t>(mesh.SharedBytes / 4)),
                                       {}, [&](std::vector<std::uint32_t>& w) { WriteIndexedWords(w, vertexWords); });
    // n = 4 entries: vertex 40 is group 1, lane 8, so entry e sits at word
    // 128 + 32e + 8; position x is entry 1.
    EXPECT_EQ(r.Outputs.at("Position").at({40, 0}), 0x1000u + 128 + 32 + 8);
    // Same vertex, later entries: y is entry 2, at word 128 + 64 + 8 = 200, and location 1 is
    // entry 3, at word 232. Vertex 5 lies in group 0, lane 5, so its x is at word 32 + 5 = 37.
    EXPECT_EQ(r.Outputs.at("Position").at({40, 1}), 0x1000u + 128 + 64 + 8);
    EXPECT_EQ(r.Outputs.at("Location1").at({40, 0}), 0x1000u + 128 + 96 + 8);
    EXPECT_EQ(r.Outputs.at("Position").at({5, 0}), 0x1000u + 32 + 5);
    for (std::uint32_t v = 0; v < 64; v++)
    {
        // Components without an entry read 0, except the fourth, which reads 1. This holds for the
        // position and for generic locations alike; location 1 has one component written, so three
        // of its four are defaults.
        EXPECT_EQ(r.Outputs.at("Position").at({v, 2}), FloatZero) << v;
        EXPECT_EQ(r.Outputs.at("Position").at({v, 3}), FloatOne) << v;
        EXPECT_EQ(r.Outputs.at("Location1").at({v, 1}), FloatZero) << v;
        EXPECT_EQ(r.Outputs.at("Location1").at({v, 2}), FloatZero) << v;
        EXPECT_EQ(r.Outputs.at("Location1").at({v, 3}), FloatOne) << v;
    }
    // 64 vertices of 4 components. With 32 invocations that is two vertices for each on average,
    // so one pass over the lanes is not enough.
    EXPECT_EQ(r.Outputs.at("Position").size(), 64u * 4);
    // The system value has no output; no primitive was counted.
    EXPECT_EQ(r.Outputs.size(), 2u);
    EXPECT_TRUE(r.Outputs.contains("Location1"));
}

TEST(MeshConvertTest, PrimitiveCountAndIndicesAreClamped)
{
    const AmpereLowering::MeshInfo mesh = Mesh(4, 6, 3, 3, {0x70});
    const std::vector<std::uint8_t> module = Converted(ComputeFor(mesh), mesh);
    const std::size_t countWord = static_cast<std::size_t>(mesh.VertexBytes / 4);
    struct Case
    {
        std::uint32_t Written;
        std::uint32_t Count;
    };
    // 1000 is above the limit of 3 primitives and has to come back as 3, while 2 and 0 are within
    // it and pass unchanged.
    for (const Case c : {Case{1000, 3}, Case{2, 2}, Case{0, 0}})
    {
        const MeshFunctionRunner::Result r = MeshFunctionRunner(module).Run(
            4, std::vector<std::uint32_t>(static_cast<std::size_t>(mesh.SharedBytes / 4)), {},
            [&](std::vector<std::uint32_t>& w) {
                w[countWord] = c.Written;
                // Indices of primitives 0-2: (0 1 2) (3 4 200) (5 255 1),
                // one byte each from the byte after the count.
                w[countWord + 1] = 0x03020100;
                // Low byte first, this word holds 4, 200, 5 and 255. Primitive 1 began with the 3
                // in the word before, and primitive 2 ends in the word after, so the read-out has
                // to cope with triples that cross word borders.
                w[countWord + 2] = 0xff05c804;
                w[countWord + 3] = 0x01;
            });
        ASSERT_TRUE(r.MeshOutputs.has_value());
        // The vertex count is the description's 6 in all three cases; the program has no word to
        // lower it.
        EXPECT_EQ(*r.MeshOutputs, (std::pair<std::uint32_t, std::uint32_t>{6, c.Count}));
        // With 6 vertices the last valid index is 5, so 200 and 255 both become 5 and the rest
        // stay as written.
        const std::vector<std::vector<std::uint32_t>> expected = {{0, 1, 2}, {3, 4, 5}, {5, 5, 1}};
        const auto indices = r.Outputs.find("Indices");
        for (std::uint32_t p = 0; p < 3; p++)
        {
            for (std::uint32_t j = 0; j < 3; j++)
            {
                // Primitives at or past the count must leave no trace. With a count of 0 even the
                // name Indices is missing, so end() is tested before the map is looked into.
                if (p < c.Count)
                {
                    ASSERT_NE(indices, r.Outputs.end());
                    EXPECT_EQ(indices->second.at({p, j}), expected[p][j]) << p << " " << j;
                }
                else
                {
                    EXPECT_TRUE(indices == r.Outputs.end() || !indices->second.contains({p, j})) << p;
                }
            }
        }
    }
}

TEST(MeshConvertTest, MeshProgramsStartFromClearedSharedMemoryAndTaskedOnesFromThePayload)
{
    const AmpereLowering::MeshInfo mesh = Mesh(32, 3, 1, 3, {0x70}, true, 72 * 4);
    const std::vector<std::uint8_t> module = Converted(ComputeFor(mesh), mesh);
    const std::size_t payloadAt = static_cast<std::size_t>(mesh.PayloadOffset / 4);
    std::vector<std::uint32_t> payload(72);
    for (std::uint32_t i = 0; i < payload.size(); i++)
    {
        payload[i] = 0x500 + i;
    }
    std::vector<std::uint32_t> seen;
    // Shared memory starts as 0xdead and ends exactly with the payload, so a word left uncleared
    // shows up and an access past the end fails in the runner. The callback runs between the two
    // barriers and keeps what a program would find at its start.
    MeshFunctionRunner(module).Run(32, std::vector<std::uint32_t>(payloadAt + 72, 0xdead), payload,
                                   [&](std::vector<std::uint32_t>& w) { seen = w; });
    ASSERT_EQ(seen.size(), payloadAt + 72);
    // The clear covers the words in front of the payload and has to stop there, or it could wipe
    // words that another invocation has already copied in.
    for (std::size_t i = 0; i < payloadAt; i++)
    {
        ASSERT_EQ(seen[i], 0u) << i;
    }
    for (std::size_t i = 0; i < 72; i++)
    {
        EXPECT_EQ(seen[payloadAt + i], 0x500 + i) << i;
    }
}

TEST(MeshConvertTest, TaskProgramsHandOnTheirPayloadAndWorkgroupCount)
{
    // P = 72 words and T = 32: three rounds, the last one guarded (the
    // runner fails on a word past the payload).
    struct Case
    {
        std::int32_t Threads;
        std::uint32_t Written;
        std::uint32_t Launched;
    };
    // 0 threads run as one invocation. 70000 is more than the 65535 workgroups that may be
    // launched and is cut to that number.
    const Case cases[] = {
        // More mesh workgroups than task threads is a normal fan-out.
        {32, 100, 100},
        {32, 0, 0},
        {0, 5, 5},
        {128, 70000, 65535},
    };
    for (const Case& c : cases)
    {
        const AmpereLowering::MeshInfo mesh = Task(c.Threads, 72 * 4);
        const std::vector<std::uint8_t> module = Converted(ComputeFor(mesh), mesh);
        std::vector<std::uint32_t> seenCount;
        const MeshFunctionRunner::Result r = MeshFunctionRunner(module).Run(
            static_cast<std::uint32_t>(std::max(c.Threads, 1)), std::vector<std::uint32_t>(72, 0xdead),
            std::vector<std::uint32_t>(72), [&](std::vector<std::uint32_t>& w) {
                // Word 1 holds the workgroup count. It is read before the loop below overwrites
                // it, so the check after the run sees what the generated code left there.
                seenCount.push_back(w[1]);
                for (std::uint32_t i = 0; i < 72; i++)
                {
                    w[i] = i == 1 ? c.Written : 0x700 + i;
                }
            });
        // Invocation 0 cleared the count word before the program ran.
        EXPECT_EQ(seenCount, (std::vector<std::uint32_t>{0}));
        ASSERT_TRUE(r.Tasks.has_value());
        // The count goes into the first dimension, and the other two are fixed at 1.
        EXPECT_EQ(*r.Tasks, (std::vector<std::uint32_t>{c.Launched, 1, 1})) << c.Written;
        for (std::uint32_t i = 0; i < 72; i++)
        {
            // The limit applies to the launch and not to the payload: in the last case word 1
            // still carries 70000 while 65535 workgroups are launched.
            EXPECT_EQ(r.Payload[i], i == 1 ? c.Written : 0x700 + i) << i;
        }
    }
}

TEST(MeshConvertTest, ProgramsThatNeverWriteTheirStageBufferGetAClearedArray)
{
    // The translation declares no shared memory for a program that never
    // writes its outputs or payload; the rewriting declares the array
    // itself, and the counts read as 0.
    ComputeShape none;
    none.SharedArrays = {};
    struct Case
    {
        const char* Name;
        AmpereLowering::MeshInfo Mesh;
    };
    const Case cases[] = {
        {"mesh", Mesh(32, 3, 1, 3, {0x70, 0x74})},
        {"payload-receiving mesh", Mesh(32, 3, 1, 3, {0x70}, true, 64)},
        {"task", Task(32, 64)},
    };
    for (const Case& c : cases)
    {
        const std::vector<std::uint8_t> module = Converted(ComputeWords(none), c.Mesh);
        const std::string text = DisassembleSpirv(module);
        ASSERT_EQ(Count(text, " Workgroup\n"), 1u) << c.Name << "\n" << text; // the variable
        const bool task = c.Mesh.Stage == 6;
        // A task's array is its payload alone, 64 / 4 = 16 words. A mesh's array reaches up to
        // PayloadOffset, with 16 more words behind it if it receives a payload. The runner fails
        // on an access past this size, so the number also tests the reach of the generated code.
        const std::size_t words = static_cast<std::size_t>(
            task ? c.Mesh.Payload / 4 : c.Mesh.PayloadOffset / 4 + (c.Mesh.Task ? c.Mesh.Payload / 4 : 0));
        // No program is passed, so nothing is written between the barriers. As memory starts as
        // 0xdead, the zero counts expected below can only come from the clear.
        const MeshFunctionRunner::Result r = MeshFunctionRunner(module).Run(
            32, std::vector<std::uint32_t>(words, 0xdead), std::vector<std::uint32_t>(task || c.Mesh.Task ? 16 : 0));
        if (task)
        {
            ASSERT_TRUE(r.Tasks.has_value()) << c.Name;
            EXPECT_EQ(*r.Tasks, (std::vector<std::uint32_t>{0, 1, 1})) << c.Name;
        }
        else
        {
            ASSERT_TRUE(r.MeshOutputs.has_value()) << c.Name;
            EXPECT_EQ(*r.MeshOutputs, (std::pair<std::uint32_t, std::uint32_t>{3, 0})) << c.Name;
        }
    }
}

TEST(MeshConvertTest, ZeroThreadsStrideAsOne)
{
    // A thread count of 0 must be treated as 1, since it sets the distance between entries, and 0
    // would put them all on the same word.
    const AmpereLowering::MeshInfo mesh = Mesh(0, 5, 2, 2, {0x70});
    const std::vector<std::uint8_t> module = Converted(ComputeFor(mesh), mesh);
    const MeshFunctionRunner::Result r = MeshFunctionRunner(module).Run(
        1, std::vector<std::uint32_t>(static_cast<std::size_t>(mesh.SharedBytes / 4), 0xdead), {},
        [&](std::vector<std::uint32_t>& w) {
            EXPECT_EQ(w[0], 0u); // cleared by the one invocation
            w[static_cast<std::size_t>(mesh.VertexBytes / 4)] = 2;
        });
    // 5 vertices of 4 components and 2 lines of 2 indices. A single invocation has to write them
    // all, one round after another.
    EXPECT_EQ(r.Outputs.at("Position").size(), 5u * 4);
    EXPECT_EQ(r.Outputs.at("Indices").size(), 2u * 2);
}

} // namespace
