#pragma once

#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace KorvaneTest
{

// Runs guest instructions through the real front end for emitter tests:
// the words become a compute program (scheduling words inserted, EXIT
// appended unless asked not to), which is decoded and emitted; the main
// function's IR can then be dumped or interpreted.
//
//   EmitterHarness h;
//   h.Emit({Encode(&InstEmit::IaddR).Rd(0).Ra(1).Rb(2)});
//   h.Interpreter.SetGpr(1, 5); h.Interpreter.SetGpr(2, 7);
//   h.Run();
//   EXPECT_EQ(h.Interpreter.Gpr(0), 12u);
class EmitterHarness
{
public:
    EmitterHarness();
    ~EmitterHarness();

    FakeGpuAccessor Accessor;
    Quelmar::Graphics::Shader::Translation::TranslationFlags Flags =
        Quelmar::Graphics::Shader::Translation::TranslationFlags::Compute;
    Quelmar::Graphics::Shader::Translation::TargetLanguage Target =
        Quelmar::Graphics::Shader::Translation::TargetLanguage::Spirv;
    IrInterpreter Interpreter;

    // The EXIT word the harness appends.
    static std::uint64_t ExitWord();
    // Lays instruction words out in 32-byte groups behind zero scheduling words.
    static std::vector<std::uint64_t> Layout(std::span<const std::uint64_t> instructions);

    // Decodes and emits; returns the main function's operations.
    const std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Operation*>& Emit(
        std::span<const std::uint64_t> instructions, bool appendExit = true);
    const std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Operation*>& Emit(
        std::initializer_list<std::uint64_t> instructions, bool appendExit = true)
    {
        return Emit(std::span<const std::uint64_t>(instructions.begin(), instructions.size()), appendExit);
    }

    // Interprets the main function (or function `index`) as a flat list.
    void Run(std::size_t index = 0);

    // IR text of the main function (or function `index`), one node a line.
    std::string Dump(std::size_t index = 0) const;

    const std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Operation*>& Operations(
        std::size_t index = 0) const;

    Quelmar::Graphics::Shader::Translation::TranslatorContext& Context() { return *context_; }
    Quelmar::Graphics::Shader::Translation::ResourceManager& Resources() { return *resources_; }

private:
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::TranslatorContext> context_;
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::ResourceManager> resources_;
    std::unique_ptr<Quelmar::Common::ArenaScope> scope_;
    std::vector<Quelmar::Graphics::Shader::Translation::Translator::FunctionCode> codes_;
};

} // namespace KorvaneTest
