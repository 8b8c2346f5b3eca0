/*
 * Builds a small block of IR, runs the vertex and geometry to compute rewrites on it and
 * interprets the result. A test calls Make first, because RunPasses and the offset lookups use the
 * objects it creates. It then appends operations through the helpers, calls RunPasses, and either
 * inspects the operations left in the block or sets the interpreter's inputs and calls Interpret.
 * The helpers all work on the same block, resource manager and interpreter.
 */
#pragma once

#include "support/FakeGpuAccessor.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/GeometryToCompute.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TransformPasses.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/VertexToCompute.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace KorvaneTest
{

// One block of IR of a vertex or geometry program run as compute, the
// translation objects the rewrites read, and an interpreter with the
// vertex-information buffer bound, to run the block after the rewrites.
class AsComputeTest : public ::testing::Test
{
protected:
    using Operand = Quelmar::Graphics::Shader::IntermediateRepresentation::Operand;
    using Operation = Quelmar::Graphics::Shader::IntermediateRepresentation::Operation;
    using Instruction = Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
    using StorageKind = Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
    using IoVariable = Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
    using ShaderStage = Quelmar::Graphics::Shader::ShaderStage;
    using OutputTopology = Quelmar::Graphics::Shader::OutputTopology;
    using IoUsage = Quelmar::Graphics::Shader::Translation::IoUsage;

    // What Make needs to set up the translation. A test changes just the fields it is about; the
    // defaults give a vertex program.
    struct Program
    {
        ShaderStage Stage = ShaderStage::Vertex;
        Quelmar::Graphics::Shader::GpuGraphicsState State = FakeGpuAccessor::DefaultGraphicsState();
        std::int32_t Threads = 1;
        OutputTopology Topology = OutputTopology::TriangleStrip;
        std::int32_t MaxVertices = 3;
        // What the program writes: user locations 0 and 2 unless set.
        IoUsage Usage{Quelmar::Graphics::Shader::Translation::FeatureFlags::None, 0, 0b101};
    };

    // Members are built in this order and destroyed in reverse, so the arena is there before the
    // block and outlives everything declared after it.
    Quelmar::Common::Arena arena_;
    // Keeps the arena current for the fixture's whole life, so the operands and operations a test
    // creates stay valid until the test ends.
    Quelmar::Common::ArenaScope scope_{arena_};
    FakeGpuAccessor accessor_;
    Quelmar::Graphics::Shader::IntermediateRepresentation::BasicBlock block_;
    // RunPasses hands out the address of this field, so flags the passes add remain here for a
    // test to read.
    Quelmar::Graphics::Shader::Translation::FeatureFlags features_ =
        Quelmar::Graphics::Shader::Translation::FeatureFlags::VtgAsCompute;
    // Null until Make runs, like the resource manager below.
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::ShaderDefinitions> definitions_;
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::ResourceManager> resources_;
    IrInterpreter interpreter_;

    void Make(const Program& program)
    {
        definitions_ = std::make_unique<Quelmar::Graphics::Shader::Translation::ShaderDefinitions>(
            program.Stage, program.State, false, program.Threads, program.Topology, program.MaxVertices,
            Quelmar::Common::Memory::Array32<Quelmar::Graphics::Shader::Translation::ImapPixelType>{}, 0,
            false, false, true);
        // Inputs: what a vertex stage writes when nothing narrows it.
        Quelmar::Graphics::Shader::Translation::ResourceReservations reservations(
            accessor_, IoUsage{Quelmar::Graphics::Shader::Translation::FeatureFlags::None, 0, 0xFFFFFFFFu},
            program.Usage);
        // The manager takes over the reservations; from here on they are reached through
        // Reservations().
        resources_ = std::make_unique<Quelmar::Graphics::Shader::Translation::ResourceManager>(
            program.Stage, accessor_, std::move(reservations));
        // The topology passed is the input one from the graphics state, not `program.Topology`,
        // which is the output topology.
        resources_->SetVertexAsComputeLocalMemories(program.Stage, program.State.Topology);
        interpreter_.SetUniformBlock(VertexInfo(),
                                     Quelmar::Graphics::Shader::VertexInfoBuffer::GetStructureType());
    }

    const Quelmar::Graphics::Shader::Translation::ResourceReservations& Reservations() const
    {
        return resources_->Reservations();
    }
    // Make binds the uniform block under this number and SetVertexInfo writes through it. The
    // rewritten code must load from the same binding to see those values.
    std::int32_t VertexInfo() const { return 1; }

    static Operand* Const(std::int32_t value)
    {
        return Quelmar::Graphics::Shader::IntermediateRepresentation::OperandHelper::Const(value);
    }

    // Appends a load of an input or output; returns its destination.
    Operand* Load(StorageKind kind, IoVariable variable, std::initializer_list<Operand*> indexes)
    {
        // The variable goes first as a constant, then its indexes. A user-defined input with
        // indexes 3 and 1 thus gets three sources and names component 1 of location 3.
        std::vector<Operand*> sources{Const(static_cast<std::int32_t>(variable))};
        sources.insert(sources.end(), indexes);
        Operand* dest = Quelmar::Graphics::Shader::IntermediateRepresentation::OperandHelper::Local();
        block_.Operations.AddLast(Quelmar::Common::New<Operation>(
            Instruction::Load, kind, dest,
            Quelmar::Graphics::Shader::IntermediateRepresentation::OperandList(sources)));
        return dest;
    }

    // A store has no destination, so the value goes in as the last source, after however many
    // indexes there are.
    void StoreOutput(IoVariable variable, std::initializer_list<Operand*> indexes, Operand* value)
    {
        std::vector<Operand*> sources{Const(static_cast<std::int32_t>(variable))};
        sources.insert(sources.end(), indexes);
        sources.push_back(value);
        block_.Operations.AddLast(Quelmar::Common::New<Operation>(
            Instruction::Store, StorageKind::Output, nullptr,
            Quelmar::Graphics::Shader::IntermediateRepresentation::OperandList(sources)));
    }

    // A value known only when the block runs: a local copied from `value`.
    Operand* Runtime(std::int32_t value)
    {
        // Handing out the local instead of the constant makes the rewrites meet an operand whose
        // value they can't read directly, as with an attribute index held in a register.
        Operand* local = Quelmar::Graphics::Shader::IntermediateRepresentation::OperandHelper::Local();
        block_.Operations.AddLast(Quelmar::Graphics::Shader::IntermediateRepresentation::NewOperation(
            Instruction::Copy, local, {Const(value)}));
        return local;
    }

    // For instructions that take no operands and give no result.
    void Append(Instruction inst)
    {
        block_.Operations.AddLast(
            Quelmar::Graphics::Shader::IntermediateRepresentation::NewOperation(inst, nullptr, {}));
    }

    // Changes the block in place, so call it once everything the program does has been appended.
    // Both passes run for either stage, with the stage passed in the context.
    void RunPasses()
    {
        Quelmar::Graphics::Shader::Translation::TransformContext context;
        // The span covers one pointer and refers to the member itself, so it stays valid while the
        // passes run.
        context.Blocks = std::span<Quelmar::Graphics::Shader::IntermediateRepresentation::BasicBlock* const>(
            &blockPointer_, 1);
        context.Definitions = definitions_.get();
        context.ResourceManager = resources_.get();
        context.GpuAccessor = &accessor_;
        context.Stage = definitions_->Stage;
        context.UsedFeatures = &features_;
        using Quelmar::Graphics::Shader::Translation::Transforms::TransformPasses;
        TransformPasses::RunPass<Quelmar::Graphics::Shader::Translation::Transforms::VertexToCompute>(context);
        TransformPasses::RunPass<Quelmar::Graphics::Shader::Translation::Transforms::GeometryToCompute>(context);
    }

    // The list is a snapshot in block order: operations added to the block later are not in it, so
    // fetch it again after RunPasses.
    std::vector<Operation*> Operations() const
    {
        std::vector<Operation*> list;
        for (auto* node : block_.Operations)
        {
            list.push_back(Quelmar::Graphics::Shader::IntermediateRepresentation::NodeCast<Operation>(node));
        }
        return list;
    }

    // Operations still reading or writing inputs or outputs.
    std::vector<Operation*> IoAccesses() const
    {
        std::vector<Operation*> list;
        for (Operation* operation : Operations())
        {
            // Goes by storage kind alone, so a load of a compute input such as GlobalId is listed
            // as well.
            if (operation->StorageKind == StorageKind::Input || operation->StorageKind == StorageKind::Output)
            {
                list.push_back(operation);
            }
        }
        return list;
    }

    // Takes the block as it is now. Set the global id, vertex information and other inputs
    // beforehand.
    void Interpret() { interpreter_.RunOperations(Operations()); }

    // Each component is an input of its own, indexed 0 to 2.
    void SetGlobalId(std::uint32_t x, std::uint32_t y, std::uint32_t z)
    {
        interpreter_.SetInput(IoVariable::GlobalId, {0}, x);
        interpreter_.SetInput(IoVariable::GlobalId, {1}, y);
        interpreter_.SetInput(IoVariable::GlobalId, {2}, z);
    }

    // Word `word` of a member of the vertex-information buffer; element
    // `element` for the per-attribute members.
    void SetVertexInfo(std::int32_t member, std::int32_t element, std::int32_t word, std::uint32_t value)
    {
        using Quelmar::Graphics::Shader::VertexInfoBuffer;
        // `member` indexes this table, so it must be 0 to 3, and the order of the entries gives it
        // its meaning.
        static constexpr std::int32_t offsets[] = {
            VertexInfoBuffer::VertexCountsOffset, VertexInfoBuffer::GeometryCountsOffset,
            VertexInfoBuffer::VertexStridesOffset, VertexInfoBuffer::VertexOffsetsOffset};
        // Elements are 16 bytes, four words each: member 2, element 3, word 1 lands 48 + 4 = 52
        // bytes after VertexStridesOffset. For the two count members, `element` is 0.
        interpreter_.SetUniformWord(VertexInfo(), offsets[member] + 16 * element + 4 * word, value);
    }

    // The offset comes from the layout Make reserved, so ask for outputs that `Usage` covers: with
    // the default mask 0b101, user location 2 but not 1.
    std::int32_t OutputOffset(IoVariable variable, std::int32_t location, std::int32_t component) const
    {
        return Reservations().IoOffsetMap().At(Quelmar::Graphics::Shader::StructuredIr::IoDefinition{
            StorageKind::Output, variable, location, component});
    }
    // Input offsets follow the all-ones mask in Make and do not depend on `Program::Usage`.
    std::int32_t InputOffset(IoVariable variable, std::int32_t location, std::int32_t component) const
    {
        return Reservations().IoOffsetMap().At(Quelmar::Graphics::Shader::StructuredIr::IoDefinition{
            StorageKind::Input, variable, location, component});
    }

private:
    // The pass context wants a span of block pointers, so the block's address needs a place of its
    // own that lasts as long as the block.
    Quelmar::Graphics::Shader::IntermediateRepresentation::BasicBlock* blockPointer_ = &block_;
};

} // namespace KorvaneTest
