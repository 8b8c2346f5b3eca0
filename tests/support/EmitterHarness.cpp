/*
 * Takes guest instruction words through decoding and emission and keeps the resulting operations
 * for tests. Emit lays the words out in the accessor, decodes them into a context, builds a
 * resource manager from that context and stores the emitted code. Operations reads this stored
 * code, and both Dump and Run go through it, so Emit has to be called first. Each Emit replaces
 * the context, resources and code of the previous one.
 */
#include "support/EmitterHarness.h"

#include "support/IrDump.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Operation;

namespace KorvaneTest
{

EmitterHarness::EmitterHarness() = default;

EmitterHarness::~EmitterHarness()
{
    // The scope must end before the arena it names goes with the context.
    scope_.reset();
}

std::uint64_t EmitterHarness::ExitWord()
{
    return Encode(&Instructions::InstEmit::Exit).Ccc(15);
}

std::vector<std::uint64_t> EmitterHarness::Layout(std::span<const std::uint64_t> instructions)
{
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < instructions.size(); i++)
    {
        // Four instructions a b c d become 0 a b c 0 d, and the loop below pads that with two
        // zeros to eight words.
        if (i % 3 == 0)
        {
            words.push_back(0); // scheduling word
        }
        words.push_back(instructions[i]);
    }
    while (words.size() % 4 != 0)
    {
        words.push_back(0);
    }
    return words;
}

const std::vector<Operation*>& EmitterHarness::Emit(std::span<const std::uint64_t> instructions, bool appendExit)
{
    std::vector<std::uint64_t> program(instructions.begin(), instructions.end());
    if (appendExit)
    {
        program.push_back(ExitWord());
    }
    Accessor.SetCodeWords(Layout(program));

    // The old scope and resources go first, because the assignment to context_ destroys the
    // context they were made from.
    scope_.reset();
    resources_.reset();
    // Target and Flags are read here, so a test has to set them before calling Emit.
    context_ = Translator::DecodeShader(0, Accessor, TranslationOptions{Target, 1, Flags});
    scope_ = std::make_unique<Quelmar::Common::ArenaScope>(context_->Arena());
    resources_ = context_->CreateResourceManager(false);
    // The memories, as the translation declares them before emitting.
    FeatureFlags used = context_->Program.UsedFeatures;
    resources_->SetCurrentLocalMemory(context_->LocalMemorySize, HasFlag(used, FeatureFlags::LocalMemory));
    if (context_->Definitions.Stage == ShaderStage::Compute)
    {
        resources_->SetCurrentSharedMemory(Accessor.QueryComputeSharedMemorySize(),
                                           HasFlag(used, FeatureFlags::SharedMemory));
    }
    codes_ = Translator::EmitShader(*context_, *resources_, context_->Program, false, true);
    return Operations(0);
}

const std::vector<Operation*>& EmitterHarness::Operations(std::size_t index) const
{
    // at() throws std::out_of_range for an index past the emitted functions, which includes any
    // index before the first Emit.
    return codes_.at(index).Code;
}

void EmitterHarness::Run(std::size_t index)
{
    Interpreter.BindConstantBuffers(*resources_);
    Interpreter.RunOperations(Operations(index));
}

std::string EmitterHarness::Dump(std::size_t index) const
{
    IrDump dump;
    std::string text;
    for (const Operation* operation : Operations(index))
    {
        text += dump.Node(operation) + "\n";
    }
    return text;
}

} // namespace KorvaneTest
