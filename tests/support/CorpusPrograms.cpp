/*
 * Feeds the Maxwell shader corpus to tests and checks what the decoder makes of it. A static table
 * gives each program's name, stage and constant buffer 1 as hex text; binaries are read from the
 * test data directory on request. DecodeCorpusProgram copies a program's constant buffer into the
 * fake GPU accessor and then hands that accessor to the translator. DumpBlocks and
 * CheckBlockInvariants work on a decoded program instead: one renders its control flow graph as
 * text, the other reports the first structural rule it breaks.
 */
#include "CorpusPrograms.h"

#include "Quelmar.Common/Exception.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedFunction.h"
#include "Quelmar.Graphics.Shader/Decoders/PushOpInfo.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

using Quelmar::Graphics::Shader::ShaderStage;
using Quelmar::Graphics::Shader::Translation::ImapPixelType;
using Quelmar::Graphics::Shader::Translation::ShaderDefinitions;

namespace KorvaneTest
{

namespace
{

// The stage and constant buffer 1 of each program, from the corpus jobs file.
const CorpusProgram MaxwellPrograms[] = {
    {"vs_basic_mvp", ShaderStage::Vertex, ""},
    {"vs_clip_pointsize", ShaderStage::Vertex, ""},
    {"vs_fp64_transform", ShaderStage::Vertex, ""},
    {"vs_heightmap", ShaderStage::Vertex, ""},
    {"vs_instanced_ssbo", ShaderStage::Vertex, ""},
    {"vs_layer_viewport", ShaderStage::Vertex, ""},
    {"vs_skinning", ShaderStage::Vertex, ""},
    {"tcs_isoline", ShaderStage::TessellationControl, ""},
    {"tcs_quad_passthrough", ShaderStage::TessellationControl, ""},
    {"tcs_tri_edge_lod", ShaderStage::TessellationControl, ""},
    {"tes_isoline_curve", ShaderStage::TessellationEvaluation, ""},
    {"tes_quad_bezier", ShaderStage::TessellationEvaluation, ""},
    {"tes_tri_displace", ShaderStage::TessellationEvaluation, ""},
    {"gs_cube_layers", ShaderStage::Geometry, ""},
    {"gs_normal_lines", ShaderStage::Geometry, ""},
    {"gs_point_sprite", ShaderStage::Geometry, ""},
    {"gs_wireframe", ShaderStage::Geometry, ""},
    {"fs_alpha_test", ShaderStage::Fragment, ""},
    {"fs_cube_reflect", ShaderStage::Fragment, ""},
    {"fs_depth_write", ShaderStage::Fragment, ""},
    {"fs_derivatives", ShaderStage::Fragment, "00000000000000000000000000000000"},
    {"fs_early_tests_counter", ShaderStage::Fragment, ""},
    {"fs_forward_lighting", ShaderStage::Fragment, ""},
    {"fs_fp64_mandelbrot", ShaderStage::Fragment, ""},
    {"fs_gbuffer_mrt", ShaderStage::Fragment, ""},
    {"fs_interp_modes", ShaderStage::Fragment, ""},
    {"fs_material_switch", ShaderStage::Fragment, ""},
    {"fs_shadow_pcf", ShaderStage::Fragment, ""},
    {"fs_ssbo_histogram", ShaderStage::Fragment, ""},
    {"fs_texture_ops", ShaderStage::Fragment, "00000000000000000000000000000000"},
    {"fs_textured", ShaderStage::Fragment, ""},
    {"cs_ballot_compact", ShaderStage::Compute, ""},
    {"cs_bit_ops", ShaderStage::Compute, ""},
    {"cs_blur_row", ShaderStage::Compute, ""},
    {"cs_const_table", ShaderStage::Compute,
     "cdcccc3dcdcc4c3e9a99993e0000803f6666663fcdcccc3dcdcccc3d0000803f"
     "cdcccc3d6666663fcdcc4c3e0000803fcdcc4c3e9a99993e6666663f0000803f"
     "0000803f0000803f0000803f0000803f00000000000000000000000000000000"
     "6410b71d000000000000000000000000c8206e3b000000000000000000000000"
     "ac30d9260000000000000000000000009041dc76000000000000000000000000"
     "f4516b6b0000000000000000000000005861b24d000000000000000000000000"
     "3c7105500000000000000000000000002083b8ed000000000000000000000000"
     "44930ff0000000000000000000000000e8a3d6d6000000000000000000000000"
     "8cb361cb000000000000000000000000b0c2649b000000000000000000000000"
     "d4d2d38600000000000000000000000078e20aa0000000000000000000000000"
     "1cf2bdbd000000000000000000000000"},
    {"cs_fp64_reduce", ShaderStage::Compute, ""},
    {"cs_histogram_shared", ShaderStage::Compute, ""},
    {"cs_image_formats", ShaderStage::Compute, ""},
    {"cs_local_array_sort", ShaderStage::Compute, ""},
    {"cs_matmul_tiled", ShaderStage::Compute, ""},
    {"cs_particle_update", ShaderStage::Compute, ""},
    {"cs_prefix_sum", ShaderStage::Compute, ""},
};

// Accepts lowercase digits only: 'c' gives 99 - 97 + 10 = 12, while an uppercase 'C' throws like
// any other stray character.
std::uint8_t HexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f')
    {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    throw Quelmar::Common::FormatException("Bad hex digit in corpus data.");
}

} // namespace

// The span views a static table, so it stays valid for the whole run and callers may keep
// references to its entries.
std::span<const CorpusProgram> MaxwellCorpus()
{
    return MaxwellPrograms;
}

// Overwrites the accessor's constant buffer 1, so one accessor can serve several programs in turn.
// The binary is not loaded here; LoadBinary is a separate step for the caller.
std::unique_ptr<Quelmar::Graphics::Shader::Translation::TranslatorContext>
DecodeCorpusProgram(const CorpusProgram& program, FakeGpuAccessor& accessor,
                    Quelmar::Graphics::Shader::Translation::TargetLanguage language, std::int32_t graphicsApi)
{
    using namespace Quelmar::Graphics::Shader::Translation;
    // Must come before DecodeShader, which receives the accessor: set later, a read during
    // decoding would see the previous program's bytes.
    accessor.ConstantBuffer1 = program.ConstantBuffer1();
    // Every stage decodes in debug mode; compute adds its own flag on top rather than replacing
    // this one.
    TranslationFlags flags = TranslationFlags::DebugMode;
    if (program.Stage == ShaderStage::Compute)
    {
        flags |= TranslationFlags::Compute;
    }
    return Translator::DecodeShader(0, accessor, TranslationOptions{language, graphicsApi, flags});
}

// The suffix carries its own dot: "vs_skinning" with ".bin" ends in "/maxwell/vs_skinning.bin".
std::string CorpusProgram::DataPath(const std::string& suffix) const
{
    return std::string(KORVANE_TEST_DATA_DIR) + "/maxwell/" + std::string(Name) + suffix;
}

std::vector<std::uint8_t> CorpusProgram::LoadBinary() const
{
    // Binary mode keeps the platform from translating line endings, which would corrupt the
    // instruction bytes.
    std::ifstream file(DataPath(".bin"), std::ios::binary);
    if (!file)
    {
        throw Quelmar::Common::FileNotFoundException("Missing corpus program " + std::string(Name) + ".");
    }
    // Stream buffer iterators copy raw characters; formatted extraction would skip bytes that
    // happen to equal whitespace.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Turns each pair of hex digits into one byte, high digit first, in text order. For example "cd"
// becomes 12 << 4 | 13 = 205. A bad digit throws from HexDigit.
std::vector<std::uint8_t> CorpusProgram::ConstantBuffer1() const
{
    std::vector<std::uint8_t> bytes;
    // Testing i + 1 against the size keeps the second digit in range, and avoids the unsigned
    // wraparound that size() - 1 would have on empty text. An unpaired last digit is ignored.
    for (std::size_t i = 0; i + 1 < C1Hex.size(); i += 2)
    {
        bytes.push_back(static_cast<std::uint8_t>(HexDigit(C1Hex[i]) << 4 | HexDigit(C1Hex[i + 1])));
    }
    return bytes;
}

std::uint64_t CorpusProgram::CodeStart() const
{
    return CodeStart(Stage);
}

// Depends on the stage alone, so tests that have no corpus entry can use it too; the member
// overload forwards its own stage here.
std::uint64_t CorpusProgram::CodeStart(ShaderStage stage)
{
    return stage == ShaderStage::Compute ? 0 : 80;
}

// Builds fixed definitions from the stage alone, without looking at a program. Compute uses the
// shorter constructor; all other stages share one set of arguments on top of the fake accessor's
// default graphics state.
ShaderDefinitions MakeDefinitions(ShaderStage stage)
{
    if (stage == ShaderStage::Compute)
    {
        return ShaderDefinitions(stage, 64, 1, 1);
    }
    return ShaderDefinitions(stage, FakeGpuAccessor::DefaultGraphicsState(), false, 1,
                             Quelmar::Graphics::Shader::OutputTopology::TriangleStrip, 3,
                             Quelmar::Common::Memory::Array32<ImapPixelType>{}, 0xF, false, false, true);
}

// Writes one line per function and one indented line per block, in the order the program holds
// them. A block could read "  0x50..0x70 [names] -> 0x70 <- 0x40 push 0x58=>0x80,0x90". Parts with
// nothing to show are left out, apart from the brackets around the instruction names.
std::string DumpBlocks(const Quelmar::Graphics::Shader::Decoders::DecodedProgram& program)
{
    using namespace Quelmar::Graphics::Shader::Decoders;
    // Formats in a stream of its own, because std::hex is sticky and would otherwise also change
    // how the push ids written to the main stream come out.
    const auto hex = [](std::uint64_t value)
    {
        std::ostringstream text;
        text << "0x" << std::hex << value;
        return text.str();
    };
    std::ostringstream out;
    for (const DecodedFunction* function : program)
    {
        out << "function " << hex(function->Address);
        if (!function->Callers.Empty())
        {
            out << " callers";
            for (const DecodedFunction* caller : function->Callers)
            {
                out << ' ' << hex(caller->Address);
            }
        }
        out << '\n';
        for (const Block* block : function->Blocks())
        {
            out << "  " << hex(block->Address) << ".." << hex(block->EndAddress) << " [";
            for (std::size_t i = 0; i < block->Ops.size(); i++)
            {
                out << (i ? " " : "") << Quelmar::Common::EnumToString(block->Ops[i].Name);
            }
            out << ']';
            // Prints nothing for an empty list, so a block without successors has no arrow at all.
            const auto list = [&](const char* label, const std::vector<Block*>& blocks)
            {
                if (!blocks.empty())
                {
                    out << ' ' << label;
                    for (const Block* other : blocks)
                    {
                        out << ' ' << hex(other->Address);
                    }
                }
            };
            list("->", block->Successors);
            list("<-", block->Predecessors);
            for (const PushOpInfo* pushOp : block->PushOps)
            {
                out << " push " << hex(pushOp->Op.Address) << "=>";
                // Empty for the first consumer and a comma afterwards, so the list neither starts
                // nor ends with a comma.
                const char* separator = "";
                for (const auto& consumer : pushOp->Consumers)
                {
                    out << separator << hex(consumer.Key->Address);
                    separator = ",";
                }
            }
            if (!block->SyncTargets.Empty())
            {
                out << " sync";
                for (const auto& entry : block->SyncTargets)
                {
                    // Each entry shows its key in hex, then the id of the push it belongs to.
                    out << ' ' << hex(entry.Key) << ':' << entry.Value.PushOpId;
                }
            }
            out << '\n';
        }
    }
    return out.str();
}

// Returns an empty string when every rule holds, otherwise a message for the first violation met.
// Messages give addresses in decimal while DumpBlocks uses hex, so block 80 here is 0x50 there.
std::string CheckBlockInvariants(const Quelmar::Graphics::Shader::Decoders::DecodedProgram& program)
{
    using namespace Quelmar::Graphics::Shader::Decoders;
    const auto where = [](const DecodedFunction* function, const Block* block)
    {
        return "function " + std::to_string(function->Address) + ", block " + std::to_string(block->Address) +
               ": ";
    };
    for (const DecodedFunction* function : program)
    {
        const auto blocks = function->Blocks();
        if (blocks.empty())
        {
            return "function " + std::to_string(function->Address) + " has no blocks";
        }
        for (std::size_t i = 0; i < blocks.size(); i++)
        {
            const Block* block = blocks[i];
            // Equal addresses pass, but such a block can hold no instructions, since the address
            // check below would reject any.
            if (block->EndAddress < block->Address)
            {
                return where(function, block) + "ends before it starts";
            }
            // Together with the check above, this forces the list into ascending address order.
            // Gaps are allowed: a block ending at 112 may be followed by one at 112 or 120, but
            // not at 104. The last block has no neighbour to compare with.
            if (i + 1 < blocks.size() && block->EndAddress > blocks[i + 1]->Address)
            {
                return where(function, block) + "overlaps the next block";
            }
            for (std::size_t k = 0; k < block->Ops.size(); k++)
            {
                const std::uint64_t address = block->Ops[k].Address;
                // The end address is exclusive and addresses must strictly increase, so a repeated
                // instruction fails as well. The k > 0 test guards the look back at the previous
                // instruction.
                if (address < block->Address || address >= block->EndAddress ||
                    (k > 0 && address <= block->Ops[k - 1].Address))
                {
                    return where(function, block) + "instruction at " + std::to_string(address) +
                           " out of place";
                }
            }
            for (const Block* successor : block->Successors)
            {
                // Compares pointers, not addresses: a different block object with the same address
                // still counts as outside.
                if (std::find(blocks.begin(), blocks.end(), successor) == blocks.end())
                {
                    return where(function, block) + "successor outside the function";
                }
                // Counts rather than mere presence, because a block may list the same successor
                // twice; the successor must then list that block twice as a predecessor.
                const auto out = std::count(block->Successors.begin(), block->Successors.end(), successor);
                const auto in =
                    std::count(successor->Predecessors.begin(), successor->Predecessors.end(), block);
                if (out != in)
                {
                    return where(function, block) + "edge to " + std::to_string(successor->Address) +
                           " listed " + std::to_string(out) + " times as successor, " + std::to_string(in) +
                           " times as predecessor";
                }
            }
            // The successor pass cannot see a predecessor entry whose block has no edge back, so
            // the reverse direction is tested too. Presence is enough here, as the counts are
            // compared when the predecessor's own successors are visited.
            for (const Block* predecessor : block->Predecessors)
            {
                if (std::find(predecessor->Successors.begin(), predecessor->Successors.end(), block) ==
                    predecessor->Successors.end())
                {
                    return where(function, block) + "predecessor " + std::to_string(predecessor->Address) +
                           " does not list it";
                }
            }
        }
    }
    return "";
}

} // namespace KorvaneTest
