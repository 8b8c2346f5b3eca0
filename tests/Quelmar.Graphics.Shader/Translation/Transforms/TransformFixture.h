/*
 * Holds the state for a shader transform test: a test fills one block with operations, runs passes
 * over it, then inspects the operations or interprets the result. The passes and the interpreter
 * meet in the shared block and function list, so operations go in first, passes run next and
 * interpretation comes last. Slot 0 of the function list stays null until interpretation fills it.
 */
#pragma once

#include "support/FakeGpuAccessor.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TransformPasses.h"

#include <gtest/gtest.h>

#include <vector>

namespace KorvaneTest
{

// One function of one block (id 0) with a helper-function manager behind
// it, for running transform passes and interpreting their result.
class TransformFixture : public ::testing::Test
{
protected:
    using BasicBlock = Quelmar::Graphics::Shader::IntermediateRepresentation::BasicBlock;
    using Function = Quelmar::Graphics::Shader::IntermediateRepresentation::Function;
    using Operation = Quelmar::Graphics::Shader::IntermediateRepresentation::Operation;
    using FeatureFlags = Quelmar::Graphics::Shader::Translation::FeatureFlags;
    using ShaderStage = Quelmar::Graphics::Shader::ShaderStage;
    using TargetLanguage = Quelmar::Graphics::Shader::Translation::TargetLanguage;

    Quelmar::Common::Arena arena_;
    // Declared right after arena_ and before the other members, so it is constructed before them
    // and destroyed after them, but still ahead of the arena it refers to.
    Quelmar::Common::ArenaScope scope_{arena_};
    FakeGpuAccessor accessor_;
    BasicBlock block_;
    // Braces give one null element, not an empty list; the slot keeps index 0 for the main
    // function, so a helper appended first lands at index 1.
    std::vector<Function*> functions_{nullptr};
    FeatureFlags features_ = FeatureFlags::None;
    ShaderStage stage_ = ShaderStage::Compute;
    TargetLanguage language_ = TargetLanguage::Spirv;

    Quelmar::Graphics::Shader::Translation::HelperFunctionManager& Helpers()
    {
        // Built on first use with the stage_ of that moment; a test that needs another stage sets
        // it before the first Run, Context or Helpers call.
        if (!helpers_)
        {
            helpers_ = std::make_unique<Quelmar::Graphics::Shader::Translation::HelperFunctionManager>(
                functions_, stage_);
        }
        return *helpers_;
    }

    Quelmar::Graphics::Shader::Translation::TransformContext Context()
    {
        Quelmar::Graphics::Shader::Translation::TransformContext context;
        context.HelperFunctionManager = &Helpers();
        // The span and the pointers here refer to fixture members, so a context must not outlive
        // the fixture.
        context.Blocks = std::span<BasicBlock* const>(&blockPointer_, 1);
        context.GpuAccessor = &accessor_;
        context.TargetLanguage = language_;
        context.Stage = stage_;
        context.UsedFeatures = &features_;
        return context;
    }

    template <typename Pass> void Run()
    {
        // A fresh context per pass picks up changes to language_, while features_ and the helper
        // manager carry over from one run to the next.
        auto context = Context();
        Quelmar::Graphics::Shader::Translation::Transforms::TransformPasses::RunPass<Pass>(context);
    }

    Operation* Add(Operation* operation)
    {
        block_.Operations.AddLast(operation);
        return operation;
    }

    std::vector<Operation*> Operations() const
    {
        // The list is a snapshot in block order; call again after a further pass to see its
        // changes.
        std::vector<Operation*> list;
        for (auto* node : block_.Operations)
        {
            list.push_back(Quelmar::Graphics::Shader::IntermediateRepresentation::NodeCast<Operation>(node));
        }
        return list;
    }

    // Runs the block as function 0, with the helper functions the passes
    // added behind it.
    void Interpret(IrInterpreter& interpreter)
    {
        functions_[0] =
            Quelmar::Common::New<Function>(std::vector<BasicBlock*>{&block_}, "main", false, 0, 0);
        interpreter.RunFunctions(functions_, 0);
    }

private:
    // Gives the one-element span in Context an address that outlasts the call; a local pointer
    // there would dangle.
    BasicBlock* blockPointer_ = &block_;
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::HelperFunctionManager> helpers_;
};

} // namespace KorvaneTest
