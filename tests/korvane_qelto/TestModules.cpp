#include "TestModules.h"

#include "korvane_qelto/DoduQelto.h"

#include "Quelmar.Common/Exception.h"
#include "Spv.Builder/Module.h"
#include "Spv.Builder/ModulePools.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_map>

namespace KorvaneTest
{

using namespace Quelmar::Graphics::Shader;
using Spv::Builder::Instruction;
using Spv::Builder::Module;
namespace Spec = Spv::Specification;

namespace
{

// Construction leaves the entry function and its first block open, so body instructions can follow
// at once. Finish must come last, and once, because it closes that block.
struct ModuleStart
{
    // Must stay declared before M, whose initializer uses it; members are initialized in
    // declaration order.
    Spv::Builder::ModulePools Pools;
    Module M{0x00010300, Pools};
    Instruction* Main = nullptr;

    ModuleStart()
    {
        M.AddCapability(Spec::Capability::Shader);
        M.SetMemoryModel(Spec::AddressingModel::Logical, Spec::MemoryModel::GLSL450);
        Instruction* voidType = M.TypeVoid();
        Main = M.Function(voidType, Spec::FunctionControlMask::MaskNone, M.TypeFunction(voidType));
        M.AddFunction(Main);
        M.AddLabel(M.Label());
    }

    // Registers a variable as a module global and places it in descriptor set 0, so callers choose
    // only the binding.
    Instruction* Bound(Instruction* variable, std::uint32_t binding)
    {
        M.AddGlobalVariable(variable);
        M.Decorate(variable, Spec::Decoration::DescriptorSet, 0u);
        M.Decorate(variable, Spec::Decoration::Binding, binding);
        return variable;
    }

    // The interface lists the entry point's Input and Output variables; the compute and fragment
    // builders leave their descriptor-bound variables out of it.
    std::vector<std::uint8_t> Finish(Spec::ExecutionModel model, std::vector<Instruction*> interface)
    {
        M.Return();
        M.FunctionEnd();
        M.AddEntryPoint(model, Main, "main", interface);
        // Compute needs a workgroup size and fragment needs an origin; a vertex entry point needs
        // neither mode.
        if (model == Spec::ExecutionModel::GLCompute)
        {
            M.AddExecutionMode(Main, Spec::ExecutionMode::LocalSize, {1u, 1u, 1u});
        }
        else if (model == Spec::ExecutionModel::Fragment)
        {
            M.AddExecutionMode(Main, Spec::ExecutionMode::OriginUpperLeft);
        }
        return M.Generate();
    }
};

} // namespace

std::vector<std::uint8_t> ComputeModule(std::uint32_t storageBinding)
{
    ModuleStart s;
    Instruction* u32 = s.M.TypeInt(32, 0);
    Instruction* array = s.M.TypeRuntimeArray(u32);
    // The stride matches the 4-byte size of a 32-bit element.
    s.M.Decorate(array, Spec::Decoration::ArrayStride, 4u);
    Instruction* block = s.M.TypeStruct(true, {array});
    s.M.Decorate(block, Spec::Decoration::Block);
    s.M.MemberDecorate(block, 0, Spec::Decoration::Offset, 0u);
    Instruction* buffer = s.Bound(s.M.Variable(s.M.TypePointer(Spec::StorageClass::StorageBuffer, block),
                                               Spec::StorageClass::StorageBuffer),
                                  storageBinding);
    Instruction* zero = s.M.Constant(u32, 0u);
    // The first zero selects struct member 0, the second selects element 0 of the runtime array,
    // so the store writes 7 to the start of the buffer.
    Instruction* element =
        s.M.AccessChain(s.M.TypePointer(Spec::StorageClass::StorageBuffer, u32), buffer, zero, zero);
    s.M.Store(element, s.M.Constant(u32, 7u));
    return s.Finish(Spec::ExecutionModel::GLCompute, {});
}

std::vector<std::uint8_t> VertexModule()
{
    ModuleStart s;
    Instruction* f32 = s.M.TypeFloat(32);
    Instruction* vec4 = s.M.TypeVector(f32, 4u);
    Instruction* position = s.M.Variable(s.M.TypePointer(Spec::StorageClass::Output, vec4), Spec::StorageClass::Output);
    s.M.AddGlobalVariable(position);
    s.M.Decorate(position, Spec::Decoration::BuiltIn, static_cast<std::uint32_t>(Spec::BuiltIn::Position));
    Instruction* half = s.M.Constant(f32, 0.5f);
    Instruction* one = s.M.Constant(f32, 1.0f);
    // Every vertex gets the same position, (0.5, 0.5, 0.5, 1.0).
    s.M.Store(position, s.M.ConstantComposite(vec4, {half, half, half, one}));
    return s.Finish(Spec::ExecutionModel::Vertex, {position});
}

std::vector<std::uint8_t> FragmentModule(std::uint32_t textureBinding)
{
    ModuleStart s;
    Instruction* f32 = s.M.TypeFloat(32);
    Instruction* vec2 = s.M.TypeVector(f32, 2u);
    Instruction* vec4 = s.M.TypeVector(f32, 4u);
    Instruction* image =
        s.M.TypeImage(f32, Spec::Dim::Dim2D, 0u, 0u, 0u, 1u, Spec::ImageFormat::Unknown);
    Instruction* sampled = s.M.TypeSampledImage(image);
    Instruction* texture = s.Bound(
        s.M.Variable(s.M.TypePointer(Spec::StorageClass::UniformConstant, sampled), Spec::StorageClass::UniformConstant),
        textureBinding);
    Instruction* color = s.M.Variable(s.M.TypePointer(Spec::StorageClass::Output, vec4), Spec::StorageClass::Output);
    s.M.AddGlobalVariable(color);
    s.M.Decorate(color, Spec::Decoration::Location, 0u);
    Instruction* half = s.M.Constant(f32, 0.5f);
    Instruction* loaded = s.M.Load(sampled, texture);
    // Samples at (0.5, 0.5), the middle of the texture, so the binding is really used by the
    // output.
    Instruction* value = s.M.ImageSampleImplicitLod(vec4, loaded, s.M.ConstantComposite(vec2, {half, half}));
    s.M.Store(color, value);
    return s.Finish(Spec::ExecutionModel::Fragment, {color});
}

// Emits one function per listed id, each with a single block holding its calls in the order given.
// A pair whose caller is not listed emits nothing, and a repeated pair emits its call again. No
// types or entry point are written, so the result suits code that walks instructions.
std::vector<std::uint8_t> CallGraphWords(const std::vector<std::uint32_t>& functions,
                                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& calls)
{
    // The fourth header word bounds the ids. Labels use 900 + function, so function ids must stay
    // below 100 to remain under 1000.
    std::vector<std::uint32_t> words = {0x07230203, 0x00010300, 0, 1000, 0};
    // The word count sits in the high 16 bits and the opcode in the low 16: op(5, 54) gives
    // 0x00050036.
    auto op = [](std::uint32_t count, std::uint32_t opcode) { return count << 16 | opcode; };
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> callees;
    for (const auto& [caller, callee] : calls)
    {
        callees[caller].push_back(callee);
    }
    for (std::uint32_t function : functions)
    {
        words.insert(words.end(), {op(5, 54), 1, function, 0, 2});
        words.insert(words.end(), {op(2, 248), 900 + function});
        for (std::uint32_t callee : callees[function])
        {
            words.insert(words.end(), {op(4, 57), 1, 500 + callee, callee});
        }
        words.insert(words.end(), {op(1, 253), op(1, 56)});
    }
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : words)
    {
        for (int i = 0; i < 4; i++)
        {
            // Lowest byte first, so 0x07230203 becomes 03 02 23 07.
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    return bytes;
}

ShaderProgram FakeShaderPass::operator()(IGpuAccessor& accessor, Translation::TranslationOptions options)
{
    // Recorded before anything can throw, so failed translations are counted too.
    Calls.push_back(options);
    if (Touch)
    {
        Touch(accessor, options);
    }
    ShaderProgramInfo info(CBuffers, SBuffers, Textures, Images, ShaderStage::Compute, 0, 0, 0, UsesFragCoord, false,
                           false, false, 0, FragmentOutputMap);
    if (options.TargetLanguage == Translation::TargetLanguage::Glsl)
    {
        if (Glsl.empty())
        {
            // What a GLSL generation that fails raises: a program addressing
            // memory GLSL cannot name.
            throw Quelmar::Common::InvalidOperationException("Invalid storage kind GlobalMemory.");
        }
        return ShaderProgram(std::move(info), options.TargetLanguage, Glsl);
    }
    // Any target other than GLSL lands here; without preset bytes the default compute module is
    // returned.
    return ShaderProgram(std::move(info), options.TargetLanguage, Spirv.empty() ? ComputeModule() : Spirv);
}

// Works only inside a running test, since the path is built from the current suite and test names.
// Removing the folder first keeps files from an earlier run out of this one.
std::filesystem::path FreshTestFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "korvane_qelto_tests" /
                                   info->test_suite_name() / info->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The output strings are read after Main returns, so an exception escaping Main reaches the test
// and no ProgramRun is produced.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    korvane_qelto::DoduQelto program(in, out, err);
    ProgramRun run;
    run.ExitCode = program.Main(arguments);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

} // namespace KorvaneTest
