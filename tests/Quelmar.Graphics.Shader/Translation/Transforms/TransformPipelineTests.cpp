/*
 * Takes encoded guest programs through the translator and checks the result for SPIR-V and GLSL.
 * One test translates a whole program and validates the module, another interprets the translated
 * IR and compares shared memory word by word. The last one stops at the IR, inserts helper calls
 * by hand and then runs structuring and code generation itself. In that test the order matters:
 * the helpers are requested and called before the functions are structured, since the generators
 * work from the structured form.
 */
#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/IrInterpreter.h"
#include "support/SpirvTools.h"

#include "../../CodeGen/Glsl/GlslTestHarness.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/CodeGen/CodeGenParameters.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/GlslGenerator.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvGenerator.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgram.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Instructions::InstEmit;
using KorvaneTest::Encode;

// A compute program that stores bytes and half-words to shared memory,
// takes signed atomic extremes there and shuffles across the warp in the
// four modes, with the clamp in a register and as the full-warp constant.
std::vector<std::uint64_t> Program()
{
    std::vector<std::uint64_t> code;
    // The offset is a signed byte offset from register 1, and the size is a code: 0 stores a byte,
    // 3 a signed half-word and 4 a whole word.
    auto sharedStore = [](std::uint32_t value, std::int32_t offset, std::uint32_t size)
    { return Encode(&InstEmit::Sts).Rd(value).Ra(1).SignedBits(20, 24, offset).Bits(48, 3, size); };
    code.push_back(sharedStore(2, 1, 0)); // U8
    code.push_back(sharedStore(2, 6, 3)); // S16
    for (std::uint32_t op : {1u, 2u})     // Min, Max
    {
        code.push_back(Encode(&InstEmit::Atoms).Rd(3).Ra(1).Rb(2).Bits(28, 2, 1).Bits(52, 4, op));
        // Storing the register that the atomic wrote gives its result a use. The minimum goes to
        // offset 20 and the maximum to 24, just below the shuffle results that start at 32.
        code.push_back(sharedStore(3, 16 + 4 * static_cast<std::int32_t>(op), 4));
    }
    // Each mode takes two words, the register form at 32 + 8 * mode and the constant form 4 bytes
    // after it. The last store is therefore at offset 60.
    std::int32_t slot = 32;
    for (std::uint32_t mode = 0; mode < 4; mode++)
    {
        // This form takes the source lane from register 1 and the clamp from register 5, so the
        // clamp is unknown to the translator.
        code.push_back(Encode(&InstEmit::Shfl).Rd(4).Ra(0).Rb(1).Rc(5).Bits(30, 2, mode).Bits(48, 3, 1));
        code.push_back(sharedStore(4, slot, 4));
        // Here the source lane 3 and the clamp 0x1F are encoded in the instruction, and bits 28
        // and 29 mark them as immediates. A constant full-warp clamp is what lets a plain shuffle
        // on a 32-lane host do without a helper.
        code.push_back(Encode(&InstEmit::Shfl)
                           .Rd(6)
                           .Ra(0)
                           .Bit(28)
                           .Bits(20, 5, 3)
                           .Bit(29)
                           .Bits(34, 13, 0x1F)
                           .Bits(30, 2, mode));
        code.push_back(sharedStore(6, slot + 4, 4));
        slot += 8;
    }
    // The exit has to be in the list before Layout arranges the instructions into the words that
    // the accessor serves as code.
    code.push_back(KorvaneTest::EmitterHarness::ExitWord());
    return KorvaneTest::EmitterHarness::Layout(code);
}

// Translated modules call the helpers and pass both validators, on hosts
// whose subgroup is the warp and on wider ones.
TEST(TransformPipelineTest, HelperCallsTranslateForBothTargets)
{
    // 32 lanes match the guest's warp, while on 64 lanes one host subgroup is wider than it. The
    // two widths lead to different code for the plain shuffle with a constant clamp.
    for (std::int32_t width : {32, 64})
    {
        for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            SCOPED_TRACE(Quelmar::Common::EnumToString(language) + " on " + std::to_string(width) + " lanes");
            KorvaneTest::FakeGpuAccessor accessor;
            accessor.SubgroupSize = width;
            accessor.SharedMemorySize = 256;
            accessor.SetCodeWords(Program());
            auto context = Translator::DecodeShader(
                0, accessor,
                TranslationOptions{language, language == TargetLanguage::Spirv ? 1 : 0,
                                   TranslationFlags::Compute});
            ShaderProgram program = context->Translate(false);
            if (language == TargetLanguage::Spirv)
            {
                // A SPIR-V translation returns its module in BinaryCode and a GLSL one its text in
                // Code. The assertion stops the test before an empty optional is dereferenced.
                ASSERT_TRUE(program.BinaryCode.has_value());
                // The validators return their messages as text, so an empty string means the
                // module was accepted. On failure the disassembly is printed with it.
                EXPECT_EQ(KorvaneTest::ValidateSpirv(*program.BinaryCode), "")
                    << KorvaneTest::DisassembleSpirv(*program.BinaryCode, false);
                const std::string text = KorvaneTest::DisassembleSpirv(*program.BinaryCode);
                // This asks only that some function is called. Which helpers are used is checked
                // on the GLSL text below, where their names can be searched for.
                EXPECT_NE(text.find("OpFunctionCall"), std::string::npos);
            }
            else
            {
                ASSERT_TRUE(program.Code.has_value());
                EXPECT_EQ(KorvaneTest::ValidateGlsl(*program.Code, "comp"), "") << *program.Code;
                // GLSL has no signed atomics on the shared words: helpers.
                EXPECT_NE(program.Code->find("SharedAtomicMax_"), std::string::npos);
                EXPECT_NE(program.Code->find("SharedStore8_"), std::string::npos);
            }
        }
    }
}

// Through the whole pipeline (SSA, optimisation, the passes), narrow
// stores and signed atomics on shared memory compute what the guest's do,
// now as calls of their helpers.
TEST(TransformPipelineTest, SharedMemoryHelpersComputeTheGuestResults)
{
    auto mov = [](std::uint32_t rd, std::uint32_t value)
    { return Encode(&InstEmit::Mov32i).Rd(rd).Imm32(value); };
    auto sts = [](std::uint32_t value, std::int32_t offset, std::uint32_t size)
    { return Encode(&InstEmit::Sts).Rd(value).Ra(1).SignedBits(20, 24, offset).Bits(48, 3, size); };
    // The offset of an atomic counts words, while that of a store counts bytes. With 4 in register
    // 1, an atomic offset of 3 is byte 4 + 12 = 16, which is word 4, the same place as a store
    // offset of 12.
    auto atoms = [](std::uint32_t rd, std::uint32_t rb, std::int32_t words, std::uint32_t op)
    {
        return Encode(&InstEmit::Atoms)
            .Rd(rd)
            .Ra(1)
            .Rb(rb)
            .Bits(28, 2, 1)
            .SignedBits(30, 22, words)
            .Bits(52, 4, op);
    };
    // Register 1 holds 4, so every store lands 4 bytes above its encoded offset: 1 is byte 5, 6 is
    // byte 10 and 12 is byte 16. Registers 5 and 6 receive what the atomics found in memory, and
    // the last two stores put them at bytes 24 and 28, words 6 and 7, where the test can read
    // them.
    std::vector<std::uint64_t> code = {
        mov(1, 4),         mov(2, 0x1234ABCD), mov(3, 0xFFFFFFF7),
        sts(2, 1, 0),      // U8 at byte 5
        sts(2, 6, 2),      // U16 at byte 10
        sts(3, 12, 4),     // word 4 = -9
        sts(2, 16, 4),     // word 5
        atoms(5, 2, 3, 2), // max on word 4
        atoms(6, 3, 4, 1), // min on word 5
        sts(5, 20, 4),     sts(6, 24, 4),      KorvaneTest::EmitterHarness::ExitWord(),
    };
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SharedMemorySize = 64;
    accessor.SetCodeWords(KorvaneTest::EmitterHarness::Layout(code));
    auto context = Translator::DecodeShader(
        0, accessor, TranslationOptions{TargetLanguage::Glsl, 0, TranslationFlags::Compute});
    // Stops at the IR, before any target code exists, so that the interpreter can run the
    // functions.
    TranslatedIr ir = context->TranslateToIr(false);
    Quelmar::Common::ArenaScope scope(context->Arena());
    // Two store helpers and the two atomic ones.
    ASSERT_EQ(ir.Functions.size(), 5u);

    KorvaneTest::IrInterpreter interpreter;
    // Starts in function 0, the main program. The whole list is passed because its calls name the
    // helpers by their index.
    interpreter.RunFunctions(ir.Functions, 0);
    // Byte 5 is the second byte of word 1, so 0xCD appears there as 0x0000CD00. Bytes 10 and 11
    // are the upper half of word 2, giving 0xABCD0000. Word 4 held -9, and the signed maximum
    // replaced it with 0x1234ABCD. Word 5 went the other way in the minimum. Words 6 and 7 hold
    // the two old values. Words 0 and 3 are never written and stay 0, which shows that the narrow
    // stores touched nothing around them.
    const std::uint32_t expected[] = {0,          0x0000CD00, 0xABCD0000, 0,
                                      0x1234ABCD, 0xFFFFFFF7, 0xFFFFFFF7, 0x1234ABCD};
    for (std::uint32_t w = 0; w < 8; w++)
    {
        EXPECT_EQ(interpreter.MemoryWord(IntermediateRepresentation::StorageKind::SharedMemory, 0, w),
                  expected[w])
            << "word " << w;
    }
}

// Every helper, called from a program of each stage that may ask for it,
// gives a module both validators accept.
TEST(TransformPipelineTest, EveryHelperGivesValidCode)
{
    using IntermediateRepresentation::Instruction;
    using IntermediateRepresentation::NewOperation;
    using IntermediateRepresentation::OperandHelper;
    for (ShaderStage stage : {ShaderStage::Compute, ShaderStage::Vertex, ShaderStage::Fragment})
    {
        for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            SCOPED_TRACE(Quelmar::Common::EnumToString(stage) + " " +
                         Quelmar::Common::EnumToString(language));
            KorvaneTest::FakeGpuAccessor accessor;
            accessor.SharedMemorySize = 64;
            // Compute programs store to shared memory, so it is declared.
            std::vector<std::uint64_t> code;
            if (stage == ShaderStage::Compute)
            {
                code.push_back(Encode(&InstEmit::Sts).Rd(2).Ra(1).Bits(48, 3, 4));
            }
            accessor.SetCodeWords(KorvaneTest::StageProgramWords(stage, code));
            // The same number goes into the translation options here and into the code generation
            // parameters below, so both steps work for one target.
            const std::int32_t api = language == TargetLanguage::Spirv ? 1 : 0;
            auto context = Translator::DecodeShader(0, accessor,
                                                    TranslationOptions{language, api,
                                                                       stage == ShaderStage::Compute
                                                                           ? TranslationFlags::Compute
                                                                           : TranslationFlags::None});
            TranslatedIr ir = context->TranslateToIr(false);
            // Opened on the arena of the context that made the IR, before the first operation is
            // created below.
            Quelmar::Common::ArenaScope scope(context->Arena());
            // The manager works on the function list that is structured later, so all helpers must
            // be requested before that step for their bodies to be in the module.
            HelperFunctionManager helpers(ir.Functions, stage);

            // Calls go in front of the main function's last operation.
            auto* block = ir.Functions[0]->Blocks.back();
            // Builds a call whose first source is the helper's id, followed by the arguments. A
            // helper that returns a value gets a fresh local as destination, one that returns
            // nothing gets a null destination.
            auto call =
                [&](std::int32_t id, std::vector<IntermediateRepresentation::Operand*> arguments, bool value)
            {
                arguments.insert(arguments.begin(), OperandHelper::Const(id));
                auto* operation = Quelmar::Common::New<IntermediateRepresentation::Operation>(
                    Instruction::Call, value ? OperandHelper::Local() : nullptr,
                    IntermediateRepresentation::OperandList(arguments.data(), arguments.size()));
                // Inserting before the last operation keeps the one that ends the block at its
                // end. Successive calls still run in the order in which they are made here,
                // because each goes after the one before it.
                block->Operations.AddBefore(block->Operations.Last(), operation);
            };
            auto c = [](std::int32_t value) { return OperandHelper::Const(value); };
            // The double is passed as two words, low then high: 0 and 0x3FF00000 make 1.0.
            call(helpers.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat),
                 {c(0), c(0x3FF00000)}, true);
            // The other way round, 0x3F800000 is the float 1.0. Two words have to come back, so
            // they are returned through the two local arguments and the call has no destination.
            call(helpers.GetOrCreateFunctionId(HelperFunctionName::ConvertFloatToDouble),
                 {c(0x3F800000), OperandHelper::Local(), OperandHelper::Local()}, false);
            std::vector<IntermediateRepresentation::Operand*> fetch{c(7), c(1)};
            // The fetch helper takes one more argument in a fragment program than in the other
            // stages, so the list has to match the stage for the call to be valid.
            if (stage == ShaderStage::Fragment)
            {
                fetch.push_back(c(1));
            }
            call(helpers.GetOrCreateFunctionId(HelperFunctionName::TexelFetchScale), fetch, true);
            call(helpers.GetOrCreateFunctionId(HelperFunctionName::TextureSizeUnscale), {c(64), c(0)}, true);
            for (HelperFunctionName name : {HelperFunctionName::Shuffle, HelperFunctionName::ShuffleDown,
                                            HelperFunctionName::ShuffleUp, HelperFunctionName::ShuffleXor})
            {
                // The arguments follow the layout of a rewritten shuffle: value, source lane, mask
                // and a local that receives the in-range flag.
                call(helpers.GetOrCreateShuffleFunctionId(name, 64),
                     {c(5), c(1), c(0x1F), OperandHelper::Local()}, true);
            }
            // These helpers access shared memory, which only the compute program declares through
            // its store. In the other stages there would be nothing for them to refer to.
            if (stage == ShaderStage::Compute)
            {
                for (HelperFunctionName name :
                     {HelperFunctionName::SharedAtomicMaxS32, HelperFunctionName::SharedAtomicMinS32})
                {
                    // An atomic helper returns the old value and so needs a destination. The store
                    // helpers below return nothing.
                    call(helpers.GetOrCreateFunctionId(name, 0), {c(1), c(-3)}, true);
                }
                for (HelperFunctionName name :
                     {HelperFunctionName::SharedStore8, HelperFunctionName::SharedStore16})
                {
                    call(helpers.GetOrCreateFunctionId(name, 0), {c(2), c(0x55)}, false);
                }
            }

            ShaderDefinitions definitions = context->GetDefinitions(false);
            // Runs after the last call is inserted, because the generators read the structured
            // program and would not see an operation added to the IR later.
            StructuredIr::StructuredProgramInfo structured =
                StructuredIr::StructuredProgram::MakeStructuredProgram(
                    ir.Functions, context->Program.AttributeUsage, definitions, *ir.ResourceManager, language,
                    false);
            // The flags are positional, so their order must follow the constructor's parameters.
            const HostCapabilities capabilities(false, true, false, true, true, true, true, false, true, true,
                                                false);
            const CodeGen::CodeGenParameters parameters{context->Program.AttributeUsage,
                                                        definitions,
                                                        ir.ResourceManager->Properties(),
                                                        capabilities,
                                                        accessor,
                                                        api};
            if (language == TargetLanguage::Spirv)
            {
                std::vector<std::uint8_t> module =
                    CodeGen::Spirv::SpirvGenerator::Generate(structured, parameters);
                EXPECT_EQ(KorvaneTest::ValidateSpirv(module), "")
                    << KorvaneTest::DisassembleSpirv(module, false);
            }
            else
            {
                std::string text = CodeGen::Glsl::GlslGenerator::Generate(structured, parameters);
                // The GLSL validator has to be told the stage, since the text alone does not name
                // it. The SPIR-V module carries its stage in its entry point.
                EXPECT_EQ(KorvaneTest::ValidateGlsl(text, KorvaneTest::GlslStageName(stage)), "") << text;
            }
        }
    }
}

} // namespace
