/*
 * Builds a shader translation around a fake GPU accessor, lets instruction emitters append
 * operations to it, and hands those operations to an interpreter. The public fields are inputs to
 * a setup that happens once, inside the first Emit, so a later change to an option does not
 * rebuild the definitions. Run takes the input/output layout from the same definitions the
 * emitters saw, then interprets what has been emitted so far. Results are read from Interpreter,
 * and messages from the translation are read from Accessor.
 */
#pragma once

#include "support/FakeGpuAccessor.h"
#include "support/IrInterpreter.h"
#include "support/IrInterpreterAttributes.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Memory/InlineArray.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/ImapPixelType.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KorvaneTest
{

// Runs attribute emitters in a translation of any stage, with the
// definitions, attribute usage and options a test sets, and interprets what
// they built with the stage's input/output layout:
//
//   AttributeEmission e(ShaderStage::Geometry);
//   e.Emit(&InstEmit::Ald, Encode(&InstEmit::Ald).Rd(0).Bits(20, 11, 0x70));
//   e.Interpreter.SetInput(IoVariable::Position, {vertex, 0}, bits);
//   e.Run();
class AttributeEmission
{
public:
    explicit AttributeEmission(Quelmar::Graphics::Shader::ShaderStage stage) : Stage(stage) {}

    ~AttributeEmission()
    {
        // The context goes first, then the arena scope, and translation_, which owns the arena,
        // last, so nothing outlives what it was built on.
        context_.reset();
        scope_.reset();
    }

    // Set before the first Emit.
    Quelmar::Graphics::Shader::ShaderStage Stage;
    // Supplies GraphicsState to the definitions and collects Notes. Declared before translation_,
    // it is destroyed after it.
    FakeGpuAccessor Accessor;
    std::int32_t GraphicsApi = 1;
    bool SupportsScaledVertexFormats = true;
    bool AsCompute = false;
    bool InputsIndexed = false;
    bool OutputsIndexed = false;
    std::int32_t ThreadsPerInputPrimitive = 4;
    Quelmar::Common::Memory::Array32<Quelmar::Graphics::Shader::Translation::ImapPixelType> Imap{};
    // Bit mask by location. Begin copies it into both the direct and the used input masks.
    std::uint32_t DirectInputs = 0;
    std::uint32_t UsedOutputs = 0;

    IrInterpreter Interpreter;

    // Runs one emitter on one instruction word, after those emitted before.
    void Emit(Quelmar::Graphics::Shader::Decoders::InstEmitter emitter, std::uint64_t word)
    {
        // Setup waits until here so that a test can fill in the fields after construction.
        if (!context_)
        {
            Begin();
        }
        context_->CurrentOp.RawOpCode = word;
        emitter(*context_);
    }

    void Run()
    {
        // Needs at least one Emit before it, since translation_ and context_ are null until then.
        IrInterpreterAttributes::For(translation_->Definitions).Install(Interpreter);
        Interpreter.RunOperations(context_->Operations());
    }

    Quelmar::Graphics::Shader::Translation::EmitterContext& Context() { return *context_; }
    const std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Operation*>& Operations() const
    {
        return context_->Operations();
    }

private:
    // Turns the public fields into a translation, in dependency order: definitions, program,
    // translator context, arena scope, emitter context.
    void Begin()
    {
        using namespace Quelmar::Graphics::Shader;
        Translation::ShaderDefinitions definitions(Stage, Accessor.GraphicsState, false,
                                                   ThreadsPerInputPrimitive, OutputTopology::TriangleStrip, 3,
                                                   Imap, 0xF, false, false, SupportsScaledVertexFormats);
        definitions.InputAttributesIndexed = InputsIndexed;
        definitions.OutputAttributesIndexed = OutputsIndexed;
        Decoders::DecodedProgram program(Accessor);
        // The usage masks must be in place before program is moved into the translator context
        // below.
        program.AttributeUsage.DirectInputAttributes = DirectInputs;
        program.AttributeUsage.UsedInputAttributes = DirectInputs;
        program.AttributeUsage.UsedOutputAttributes = UsedOutputs;
        translation_ = std::make_unique<Translation::TranslatorContext>(
            std::make_unique<Quelmar::Common::Arena>(), definitions, Accessor, 0, 0, 0, std::move(program),
            Translation::TranslationOptions{Translation::TargetLanguage::Spirv, GraphicsApi,
                                            Translation::TranslationFlags::None});
        // The scope refers to the arena owned by translation_, so it can be opened once that
        // exists, and before an emitter runs.
        scope_ = std::make_unique<Quelmar::Common::ArenaScope>(translation_->Arena());
        context_ = std::make_unique<Translation::EmitterContext>();
        context_->TranslatorContext = translation_.get();
        context_->AsCompute = AsCompute;
    }

    std::unique_ptr<Quelmar::Graphics::Shader::Translation::TranslatorContext> translation_;
    std::unique_ptr<Quelmar::Common::ArenaScope> scope_;
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::EmitterContext> context_;
};

} // namespace KorvaneTest
