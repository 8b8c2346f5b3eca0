/*
 * Builds small structured shader programs node by node and runs them through the SPIR-V generator.
 * The node helpers allocate from the arena in Info, so callers never delete what they get back.
 * Generate fills in whatever a test left out, the definitions and an entry function, and then
 * hands Info to the generator. GenerateValid adds disassembly and validation, while
 * GenerationError turns a failed generation into its message. The two free functions at the end
 * search the disassembled text.
 */
#include "SpirvTestHarness.h"

#include "support/SpirvTools.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvGenerator.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandType.h"

#include <gtest/gtest.h>

#include <bit>
#include <sstream>

namespace KorvaneTest
{

using namespace Quelmar::Graphics::Shader;
using IntermediateRepresentation::OperandType;

SpirvTestHarness::SpirvTestHarness(ShaderStage stage)
    : Stage(stage), GraphicsState(FakeGpuAccessor::DefaultGraphicsState())
{
}

StructuredIr::StructuredFunction* SpirvTestHarness::MainFunction()
{
    // Whichever function comes first is taken as the entry function, so a test that adds its own
    // functions must call Main() or MainFunction() before AddFunction.
    if (Info.Functions.empty())
    {
        AddFunction("main", AggregateType::Void);
    }
    return Info.Functions[0];
}

StructuredIr::AstBlock* SpirvTestHarness::Main()
{
    return MainFunction()->MainBlock;
}

StructuredIr::StructuredFunction* SpirvTestHarness::AddFunction(const std::string& name,
                                                                AggregateType returnType,
                                                                std::vector<AggregateType> in,
                                                                std::vector<AggregateType> out)
{
    auto* block = Info.NodeArena().New<AstBlock>(AstBlockType::Main, nullptr);
    auto* function =
        Info.NodeArena().New<StructuredFunction>(block, name, returnType, std::move(in), std::move(out));
    Info.Functions.push_back(function);
    return function;
}

StructuredIr::AstOperand* SpirvTestHarness::Local(AggregateType type, StructuredFunction* function)
{
    // Each local has the value 0, so two locals differ only as nodes; reuse the returned pointer
    // to name the same variable.
    auto* operand = Info.NodeArena().New<AstOperand>(OperandType::LocalVariable, 0);
    operand->VarType = type;
    (function ? function : MainFunction())->Locals.Add(operand);
    return operand;
}

StructuredIr::AstOperand* SpirvTestHarness::Const(std::int32_t value)
{
    return Info.NodeArena().New<AstOperand>(OperandType::Constant, value);
}

StructuredIr::AstOperand* SpirvTestHarness::ConstF(float value)
{
    // The operand stores only an integer, so the float travels as its bit pattern: 0.5f becomes
    // 0x3F000000.
    return Const(std::bit_cast<std::int32_t>(value));
}

StructuredIr::AstOperand* SpirvTestHarness::Undefined()
{
    return Info.NodeArena().New<AstOperand>(OperandType::Undefined, 0);
}

StructuredIr::AstOperand* SpirvTestHarness::Argument(std::int32_t index, AggregateType type)
{
    auto* operand = Info.NodeArena().New<AstOperand>(OperandType::Argument, index);
    operand->VarType = type;
    return operand;
}

StructuredIr::AstOperation* SpirvTestHarness::Op(IrInstruction inst, std::initializer_list<IAstNode*> sources,
                                                 StorageKind storageKind)
{
    return Info.NodeArena().New<AstOperation>(inst, storageKind, false, sources);
}

StructuredIr::AstAssignment* SpirvTestHarness::Assign(AstOperand* destination, IAstNode* source)
{
    return Info.NodeArena().New<AstAssignment>(destination, source);
}

StructuredIr::AstBlock* SpirvTestHarness::Block(AstBlock* parent, AstBlockType type, IAstNode* condition)
{
    auto* block = Info.NodeArena().New<AstBlock>(type, condition);
    // The block joins its parent at once, still empty, so statements added to the parent later
    // come after it.
    parent->AddLast(block);
    return block;
}

void SpirvTestHarness::Io(StorageKind kind, IoVariable variable, std::int32_t location,
                          std::int32_t component)
{
    Info.IoDefinitions.Add(StructuredIr::IoDefinition{kind, variable, location, component});
}

void SpirvTestHarness::EnsureDefinitions()
{
    // Definitions made earlier are kept untouched. Changing the stage, local size or other inputs
    // after the first generation therefore has no effect.
    if (Definitions)
    {
        return;
    }
    if (Stage == ShaderStage::Compute)
    {
        Definitions =
            std::make_unique<Translation::ShaderDefinitions>(Stage, LocalSize[0], LocalSize[1], LocalSize[2]);
    }
    else
    {
        Definitions = std::make_unique<Translation::ShaderDefinitions>(
            Stage, GraphicsState, GpPassthrough, ThreadsPerInputPrimitive, OutputTopology, MaxOutputVertices,
            ImapTypes, 0xF, false, false, false, TransformFeedback);
    }
    Definitions->InputAttributesIndexed = InputAttributesIndexed;
}

CodeGen::CodeGenParameters SpirvTestHarness::Parameters()
{
    // Both calls must come before the return: Definitions is dereferenced there, and the program
    // needs at least one function.
    EnsureDefinitions();
    MainFunction();
    return CodeGen::CodeGenParameters{AttributeUsage,   *Definitions, Properties,
                                      HostCapabilities, Accessor,     GraphicsApi};
}

std::vector<std::uint8_t> SpirvTestHarness::Generate()
{
    CodeGen::CodeGenParameters parameters = Parameters();
    return CodeGen::Spirv::SpirvGenerator::Generate(Info, parameters);
}

std::string SpirvTestHarness::GenerationError()
{
    // Only this exception type becomes text; any other escapes and fails the test.
    try
    {
        Generate();
    }
    catch (const Quelmar::Common::InvalidOperationException& error)
    {
        return error.Message();
    }
    return "generation succeeded";
}

std::string SpirvTestHarness::GenerateValid()
{
    std::vector<std::uint8_t> module = Generate();
    // Disassembled before validating, so that a failure can print the module. The expectation does
    // not stop the test, and the text is still returned.
    std::string text = DisassembleSpirv(module, false);
    std::string error = ValidateSpirv(module);
    EXPECT_EQ(error, "") << text;
    return text;
}

int CountLines(const std::string& text, const std::string& needle)
{
    std::istringstream stream(text);
    std::string line;
    int count = 0;
    while (std::getline(stream, line))
    {
        // getline drops the line feed, so it is put back for needles that end in one. A line
        // counts once, however often it holds the needle.
        line += '\n';
        if (line.find(needle) != std::string::npos)
        {
            count++;
        }
    }
    return count;
}

bool HasExecutionMode(const std::string& text, const std::string& mode)
{
    std::istringstream stream(text);
    std::string line;
    // The mode has to end the line after a space, so "LocalSize 8 4 1" does not match a line
    // ending in "LocalSize 8 4 16".
    std::string suffix = " " + mode;
    while (std::getline(stream, line))
    {
        // The size test keeps the unsigned subtraction from wrapping on lines shorter than the
        // suffix.
        if (line.find("OpExecutionMode ") != std::string::npos && line.size() >= suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        {
            return true;
        }
    }
    return false;
}

} // namespace KorvaneTest
