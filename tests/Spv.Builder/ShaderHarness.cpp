/*
 * Assembles a small SPIR-V module around the code a test emits, then turns the result back into
 * words the test can inspect. The constructor leaves main's entry block open, and the helpers add
 * types, resources and loads to the shared module M. CloseMain ends the function, and Finish
 * closes it if needed, adds the entry point and generates the bytes. ToWords and SplitInstructions
 * then cut those bytes into instructions, while WordsOf gives the words of a single record.
 */
#include "ShaderHarness.h"

#include "Spv.Builder/BinaryWriter.h"

#include <stdexcept>

namespace KorvaneTest
{

using Spv::Builder::Instruction;
namespace Spec = Spv::Specification;

ShaderHarness::ShaderHarness(Stage stage) : M(0x00010300, Pools), stage_(stage)
{
    M.AddCapability(Spec::Capability::Shader);
    if (stage == Stage::Geometry)
    {
        M.AddCapability(Spec::Capability::Geometry);
    }
    M.SetMemoryModel(Spec::AddressingModel::Logical, Spec::MemoryModel::GLSL450);
    MainFunction = M.Function(Void(), Spec::FunctionControlMask::MaskNone, M.TypeFunction(Void()));
    M.AddFunction(MainFunction);
    // This label opens the entry block, so whatever the test emits next lands in main.
    M.AddLabel(M.Label());
}

Instruction* ShaderHarness::U64()
{
    // 64-bit integers need their own capability, declared on request so that shaders without them
    // don't carry it.
    M.AddCapability(Spec::Capability::Int64);
    return M.TypeInt(64, 0);
}

Instruction* ShaderHarness::F64()
{
    M.AddCapability(Spec::Capability::Float64);
    return M.TypeFloat(64);
}

Instruction* ShaderHarness::Splat(Instruction* vectorType, Instruction* constant, std::uint32_t count)
{
    // The count must equal the component count of vectorType, as in Splat(Vec(F32(), 4), F(1), 4).
    std::vector<Instruction*> parts(count, constant);
    return M.ConstantComposite(vectorType, parts);
}

Instruction* ShaderHarness::Resource(StorageClass storageClass, Instruction* type)
{
    Instruction* variable = M.Variable(Ptr(storageClass, type), storageClass);
    M.AddGlobalVariable(variable);
    M.Decorate(variable, Spec::Decoration::DescriptorSet, 0);
    // Buffer() draws from the same counter, so resources in set 0 never share a binding: the first
    // made gets 0, the next 1.
    M.Decorate(variable, Spec::Decoration::Binding, nextBinding_++);
    return variable;
}

ShaderHarness::StorageBuffer& ShaderHarness::Buffer()
{
    // Built on first use; later calls return the same record, so the block is decorated once and
    // takes a single binding.
    if (!buffer_)
    {
        auto buffer = std::make_unique<StorageBuffer>();
        buffer->ArrayType = M.TypeRuntimeArray(U32());
        // Elements are 4-byte uints packed without gaps, so element i starts at byte 4 * i.
        buffer->StrideDecoration = M.Decorate(buffer->ArrayType, Spec::Decoration::ArrayStride, 4);
        buffer->BlockType = M.TypeStruct(true, {buffer->ArrayType});
        buffer->BlockDecoration = M.Decorate(buffer->BlockType, Spec::Decoration::Block);
        buffer->OffsetDecoration = M.MemberDecorate(buffer->BlockType, 0, Spec::Decoration::Offset, 0);
        buffer->MemberName = M.MemberName(buffer->BlockType, 0, "values");
        buffer->Variable =
            M.Variable(Ptr(StorageClass::StorageBuffer, buffer->BlockType), StorageClass::StorageBuffer);
        M.AddGlobalVariable(buffer->Variable);
        buffer->SetDecoration = M.Decorate(buffer->Variable, Spec::Decoration::DescriptorSet, 0);
        M.Decorate(buffer->Variable, Spec::Decoration::Binding, nextBinding_++);
        buffer_ = std::move(buffer);
    }
    return *buffer_;
}

Instruction* ShaderHarness::BufferElement(std::uint32_t index)
{
    Instruction* variable = Buffer().Variable;
    // The first index picks the struct's only member and the second the array element: index 3
    // points at byte 12.
    return M.AccessChain(Ptr(StorageClass::StorageBuffer, U32()), variable, U(0), U(index));
}

Instruction* ShaderHarness::SharedU32()
{
    if (!shared_)
    {
        shared_ = M.Variable(Ptr(StorageClass::Workgroup, U32()), StorageClass::Workgroup);
        M.AddGlobalVariable(shared_);
    }
    return shared_;
}

Instruction* ShaderHarness::Image2D(std::uint32_t sampled, Spec::ImageFormat format, std::uint32_t depth,
                                    std::uint32_t multisampled, Instruction* component)
{
    // A null component means float; the constant 0u makes the image non-arrayed.
    return M.TypeImage(component ? component : F32(), Spec::Dim::Dim2D, depth, 0u, multisampled, sampled,
                       format);
}

Instruction* ShaderHarness::LoadCombined(bool depth)
{
    Instruction* type = M.TypeSampledImage(Image2D(1, Spec::ImageFormat::Unknown, depth ? 1 : 0));
    // Each call declares a new variable with its own binding, even for the same type.
    return M.Load(type, Resource(StorageClass::UniformConstant, type));
}

Instruction* ShaderHarness::LoadImage(Instruction* imageType)
{
    return M.Load(imageType, Resource(StorageClass::UniformConstant, imageType));
}

Instruction* ShaderHarness::LoadSampler()
{
    Instruction* type = M.TypeSampler();
    return M.Load(type, Resource(StorageClass::UniformConstant, type));
}

Instruction* ShaderHarness::CloseMain(bool terminated)
{
    if (mainClosed_)
    {
        throw std::logic_error("main is already closed");
    }
    // A block must end in exactly one terminator, so pass true when the test has already emitted
    // its own.
    if (!terminated)
    {
        M.Return();
    }
    Instruction* end = M.FunctionEnd();
    mainClosed_ = true;
    return end;
}

std::vector<std::uint8_t> ShaderHarness::Finish(const Instruction* watch)
{
    if (!mainClosed_)
    {
        // This path adds an OpReturn, so a test that terminated the block itself must call
        // CloseMain(true) before Finish.
        CloseMain();
    }
    // Interface is read here, so the test must fill it before calling Finish.
    switch (stage_)
    {
    case Stage::Compute:
        M.AddEntryPoint(Spec::ExecutionModel::GLCompute, MainFunction, "main", Interface);
        M.AddExecutionMode(MainFunction, Spec::ExecutionMode::LocalSize, {1u, 1u, 1u});
        break;
    case Stage::Fragment:
        M.AddEntryPoint(Spec::ExecutionModel::Fragment, MainFunction, "main", Interface);
        M.AddExecutionMode(MainFunction, Spec::ExecutionMode::OriginUpperLeft);
        break;
    case Stage::Geometry:
        M.AddEntryPoint(Spec::ExecutionModel::Geometry, MainFunction, "main", Interface);
        M.AddExecutionMode(MainFunction, Spec::ExecutionMode::InputPoints);
        M.AddExecutionMode(MainFunction, Spec::ExecutionMode::Invocations, {1u});
        M.AddExecutionMode(MainFunction, Spec::ExecutionMode::OutputPoints);
        M.AddExecutionMode(MainFunction, Spec::ExecutionMode::OutputVertices, {1u});
        break;
    }
    if (watch)
    {
        WatchedWords = WordsOf(*watch);
    }
    return M.Generate();
}

std::vector<std::uint32_t> ToWords(std::span<const std::uint8_t> bytes)
{
    // Rounds down, so 10 bytes give 2 words and the last 2 bytes are ignored.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); i++)
    {
        // Widening before the shift keeps a high top byte out of int's sign bit. Bytes 03 02 23 07
        // become 0x07230203 on any host.
        words[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                   static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                   static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    }
    return words;
}

std::vector<std::vector<std::uint32_t>> SplitInstructions(std::span<const std::uint32_t> words)
{
    std::vector<std::vector<std::uint32_t>> instructions;
    std::size_t at = 5;
    while (at < words.size())
    {
        // The high half of an instruction's first word is its length, that word included:
        // 0x00020011 is 2 words long with opcode 17.
        std::size_t count = words[at] >> 16;
        // A zero length would keep the loop in place forever, and a length past the end would copy
        // beyond the words: at 8 with count 4 of 10 words throws.
        if (count == 0 || at + count > words.size())
        {
            throw std::runtime_error("malformed instruction stream at word " + std::to_string(at));
        }
        instructions.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(at),
                                  words.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
    }
    return instructions;
}

std::vector<std::uint32_t> WordsOf(const Instruction& instruction)
{
    // A fresh writer holds this record alone, with no module header, so the result can be compared
    // directly with an entry from SplitInstructions.
    Spv::Builder::BinaryWriter writer;
    instruction.Write(writer);
    return ToWords(writer.Bytes());
}

} // namespace KorvaneTest
