/*
 * Makes inputs for the mesh tests in memory: a SPIR-V module put together one instruction at a
 * time, the header bytes of a mesh program and a filled mesh description. ComputeWords draws its
 * ids from one counter and appends instructions in the section order SPIR-V demands: capability,
 * extension, imports, memory model, entry point, decorations, types, function body. Ids are taken
 * before the instructions that define them, so decorations can refer forward. The module header
 * comes last, in Bytes, because its id bound is known once the last id has been taken.
 */
#include "MeshModules.h"

#include "korvane_qelto/MeshSpirv.h"

namespace KorvaneTest
{

namespace
{

// Holds the instructions without the module header, next to the id counter that later gives the
// header its bound.
class Words
{
public:
    void Add(std::uint32_t opcode, std::vector<std::uint32_t> operands)
    {
        // The high half counts the instruction's words including this one: Add(17, {1}) gives
        // 0x00020011.
        words_.push_back(static_cast<std::uint32_t>(operands.size() + 1) << 16 | opcode);
        words_.insert(words_.end(), operands.begin(), operands.end());
    }
    // A literal string takes a varying number of words, so it is spliced between the fixed
    // operands and Add counts the result.
    void AddNamed(std::uint32_t opcode, std::vector<std::uint32_t> before, const std::string& name,
                  const std::vector<std::uint32_t>& after = {})
    {
        std::vector<std::uint32_t> text = korvane_qelto::MeshSpirv::Str(name);
        before.insert(before.end(), text.begin(), text.end());
        before.insert(before.end(), after.begin(), after.end());
        Add(opcode, std::move(before));
    }
    std::uint32_t Id() { return next_++; }

    std::vector<std::uint8_t> Bytes(std::uint32_t version) const
    {
        // Magic number, version, generator, id bound, schema. Ids start at 1 because SPIR-V
        // forbids 0, so next_ is one above the highest id and is the bound.
        std::vector<std::uint32_t> all{0x07230203, version, 0, next_, 0};
        all.insert(all.end(), words_.begin(), words_.end());
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t word : all)
        {
            // Low byte first whatever the host's byte order: the magic number becomes 03 02 23 07.
            for (int shift = 0; shift < 32; shift += 8)
            {
                bytes.push_back(static_cast<std::uint8_t>(word >> shift));
            }
        }
        return bytes;
    }

private:
    std::vector<std::uint32_t> words_;
    std::uint32_t next_ = 1;
};

} // namespace

std::vector<std::uint8_t> ComputeWords(const ComputeShape& shape)
{
    Words w;
    // The import's id is taken even when the import is left out; SPIR-V allows gaps below the
    // bound.
    const std::uint32_t glsl = w.Id(), main = w.Id(), voidType = w.Id(), fn = w.Id(), uint = w.Id();
    const std::uint32_t c0 = w.Id(), c7 = w.Id(), runtime = w.Id(), block = w.Id(), blockPtr = w.Id();
    const std::uint32_t uintPtr = w.Id(), buffer = w.Id(), sharedUint = w.Id(), label = w.Id();
    std::vector<std::uint32_t> arrays, lengths, arrayPtrs, shared;
    for (std::size_t i = 0; i < shape.SharedArrays.size(); i++)
    {
        lengths.push_back(w.Id());
        arrays.push_back(w.Id());
        arrayPtrs.push_back(w.Id());
        shared.push_back(w.Id());
    }
    // Uniform (2) pairs with the BufferBlock decoration, StorageBuffer (12) with Block; the
    // decoration below must follow the same choice.
    const std::uint32_t storageClass = shape.BufferBlock ? 2 : 12;

    w.Add(17, {1}); // Shader
    if (shape.Extension)
    {
        w.AddNamed(10, {}, "SPV_KHR_storage_buffer_storage_class");
    }
    if (shape.GlslImport)
    {
        w.AddNamed(11, {glsl}, "GLSL.std.450");
    }
    w.Add(14, {0, 1}); // Logical GLSL450
    w.AddNamed(15, {shape.ExecutionModel, main}, "main");
    if (shape.ExecutionModel == 5)
    {
        w.Add(16, {main, 17, shape.LocalSize, 1, 1});
    }
    w.Add(71, {block, shape.BufferBlock ? 3u : 2u});
    w.Add(72, {block, 0, 35, 0});   // Offset 0
    w.Add(71, {runtime, 6, 4});     // ArrayStride 4
    w.Add(71, {buffer, 34, 0});     // DescriptorSet 0
    w.Add(71, {buffer, 33, 1});     // Binding 1
    w.Add(19, {voidType});
    w.Add(33, {fn, voidType});
    w.Add(21, {uint, 32, 0});
    w.Add(43, {uint, c0, 0});
    w.Add(43, {uint, c7, 7});
    for (std::size_t i = 0; i < shared.size(); i++)
    {
        // An array type names its length by the id of a constant, so the constant comes first.
        // Equal lengths still give separate constants and array types, hence distinct pointer
        // types.
        w.Add(43, {uint, lengths[i], shape.SharedArrays[i]});
        w.Add(28, {arrays[i], uint, lengths[i]});
        w.Add(32, {arrayPtrs[i], 4, arrays[i]});
        w.Add(59, {arrayPtrs[i], shared[i], 4});
    }
    w.Add(29, {runtime, uint});
    w.Add(30, {block, runtime});
    w.Add(32, {blockPtr, storageClass, block});
    w.Add(32, {uintPtr, storageClass, uint});
    w.Add(59, {blockPtr, buffer, storageClass});
    w.Add(32, {sharedUint, 4, uint});
    w.Add(54, {voidType, main, 0, fn});
    w.Add(248, {label});
    // Both chains reach element 0 of the runtime array through member 0 of the block, under
    // different result ids.
    for (int i = 0; i < 2; i++)
    {
        const std::uint32_t chain = w.Id();
        w.Add(65, {uintPtr, chain, buffer, c0, c0});
        w.Add(62, {chain, c7});
    }
    for (std::uint32_t variable : shared)
    {
        const std::uint32_t chain = w.Id();
        w.Add(65, {sharedUint, chain, variable, c0});
        w.Add(62, {chain, c7});
    }
    w.Add(253, {});
    w.Add(56, {});
    return w.Bytes(shape.Version);
}

// Sets one bit per address. Below 0x80 the bit lies in byte 53: 0x70 is bit 4. From 0x80 on, two
// attributes share a byte, the odd one in the high half: 0x98 is attribute 1, component 2, so byte
// 54, bit 6. Repeated addresses change nothing. Addresses start at 0x60; 0x5c would shift by -1.
std::vector<std::uint8_t> MeshHeader(const std::vector<std::int32_t>& outputs)
{
    std::vector<std::uint8_t> header(128, 0);
    for (std::int32_t address : outputs)
    {
        if (address < 0x80)
        {
            header[53] |= static_cast<std::uint8_t>(1 << ((address - 0x60) / 4));
        }
        else
        {
            const int attribute = (address - 0x80) / 16;
            const int component = (address - 0x80) % 16 / 4;
            header[static_cast<std::size_t>(54 + attribute / 2)] |=
                static_cast<std::uint8_t>(1 << (component + 4 * (attribute & 1)));
        }
    }
    return header;
}

// Values go through unchecked, so a test can also describe a mesh that is out of range.
korvane_qelto::AmpereLowering::MeshInfo MeshDescription(std::int32_t stage, std::int32_t threads,
                                                         std::int32_t maxVertices, std::int32_t maxPrimitives,
                                                         std::int32_t topology, std::int32_t payload, bool task)
{
    korvane_qelto::AmpereLowering::MeshInfo mesh;
    mesh.Stage = stage;
    mesh.Threads = threads;
    mesh.MaxVertices = maxVertices;
    mesh.MaxPrimitives = maxPrimitives;
    mesh.Topology = topology;
    mesh.Payload = payload;
    mesh.Task = task;
    return mesh;
}

} // namespace KorvaneTest
