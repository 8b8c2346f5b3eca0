#pragma once

#include "support/FakeGpuAccessor.h"

#include "Quelmar.Graphics.Shader/CodeGen/CodeGenParameters.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/HostCapabilities.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace KorvaneTest
{

// Hand-built structured programs for the SPIR-V generator: a program of one
// stage with an entry function whose body a test fills through the helpers,
// then generated, validated and disassembled.
//
//   SpirvTestHarness h(ShaderStage::Compute);
//   auto* x = h.Local(AggregateType::S32);
//   h.Add(h.Main(), h.Assign(x, h.Op(Instruction::Add, {h.Const(1), h.Const(2)})));
//   std::string text = h.GenerateValid();   // disassembly; fails the test when invalid
class SpirvTestHarness
{
public:
    using AggregateType = Quelmar::Graphics::Shader::Translation::AggregateType;
    using IrInstruction = Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
    using StorageKind = Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
    using IoVariable = Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
    using ShaderStage = Quelmar::Graphics::Shader::ShaderStage;
    using AstBlock = Quelmar::Graphics::Shader::StructuredIr::AstBlock;
    using AstBlockType = Quelmar::Graphics::Shader::StructuredIr::AstBlockType;
    using AstOperand = Quelmar::Graphics::Shader::StructuredIr::AstOperand;
    using AstOperation = Quelmar::Graphics::Shader::StructuredIr::AstOperation;
    using AstAssignment = Quelmar::Graphics::Shader::StructuredIr::AstAssignment;
    using IAstNode = Quelmar::Graphics::Shader::StructuredIr::IAstNode;
    using StructuredFunction = Quelmar::Graphics::Shader::StructuredIr::StructuredFunction;

    // A graphics stage gets the translator's default graphics state with
    // the overrides below applied when Generate runs.
    explicit SpirvTestHarness(ShaderStage stage);

    FakeGpuAccessor Accessor;
    Quelmar::Graphics::Shader::Translation::AttributeUsage AttributeUsage{Accessor};
    Quelmar::Graphics::Shader::StructuredIr::ShaderProperties Properties;
    Quelmar::Graphics::Shader::Translation::HostCapabilities HostCapabilities;
    Quelmar::Graphics::Shader::StructuredIr::StructuredProgramInfo Info;
    std::int32_t GraphicsApi = 1;

    // Definitions inputs (read by Generate).
    ShaderStage Stage;
    Quelmar::Graphics::Shader::GpuGraphicsState GraphicsState;
    bool GpPassthrough = false;
    bool InputAttributesIndexed = false;
    std::int32_t ThreadsPerInputPrimitive = 1;
    Quelmar::Graphics::Shader::OutputTopology OutputTopology =
        Quelmar::Graphics::Shader::OutputTopology::TriangleStrip;
    std::int32_t MaxOutputVertices = 3;
    std::int32_t LocalSize[3] = {1, 1, 1};
    // Transform-feedback output slots by attribute word; empty: off.
    using TransformFeedbackOutput = Quelmar::Graphics::Shader::Translation::ShaderDefinitions::TransformFeedbackOutput;
    std::vector<TransformFeedbackOutput> TransformFeedback;
    Quelmar::Common::Memory::Array32<Quelmar::Graphics::Shader::Translation::ImapPixelType> ImapTypes{};
    // Built by Generate from the inputs above (or set by a test beforehand).
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::ShaderDefinitions> Definitions;

    // The entry function's body; made on first use.
    AstBlock* Main();
    StructuredFunction* MainFunction();
    // Another function; its index is its position in Info.Functions.
    StructuredFunction* AddFunction(const std::string& name, AggregateType returnType,
                                    std::vector<AggregateType> in = {}, std::vector<AggregateType> out = {});

    // A local of the function (the entry function by default).
    AstOperand* Local(AggregateType type, StructuredFunction* function = nullptr);
    AstOperand* Const(std::int32_t value);
    AstOperand* ConstF(float value);
    AstOperand* Undefined();
    AstOperand* Argument(std::int32_t index, AggregateType type);
    AstOperation* Op(IrInstruction inst, std::initializer_list<IAstNode*> sources,
                     StorageKind storageKind = StorageKind::None);
    AstAssignment* Assign(AstOperand* destination, IAstNode* source);
    // A new block appended to `parent`.
    AstBlock* Block(AstBlock* parent, AstBlockType type, IAstNode* condition = nullptr);
    // Appends a statement.
    template <typename T> T* Add(AstBlock* parent, T* node)
    {
        parent->AddLast(node);
        return node;
    }
    // (Input|Output, variable, location, component) in IoDefinitions.
    void Io(StorageKind kind, IoVariable variable, std::int32_t location = 0, std::int32_t component = 0);

    Quelmar::Graphics::Shader::CodeGen::CodeGenParameters Parameters();
    std::vector<std::uint8_t> Generate();
    // Generates a program that must fail: the message of the generation
    // error, or "generation succeeded" when no error came.
    std::string GenerationError();
    // Generates, asserts validity (vulkan1.1) with a gtest failure naming
    // the validator's message, and returns the disassembly.
    std::string GenerateValid();

private:
    void EnsureDefinitions();
};

// Number of lines of `text` that contain `needle` (each line with its
// line feed, so "Offset 16\n" matches only at the end of a line).
int CountLines(const std::string& text, const std::string& needle);

inline bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// Whether the entry point has the execution mode, written as the
// disassembler does ("LocalSize 8 4 1").
bool HasExecutionMode(const std::string& text, const std::string& mode);

} // namespace KorvaneTest
