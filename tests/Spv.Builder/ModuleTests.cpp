// Module-level behaviour: ids, section order, de-duplication, the written
// header, pool reuse and the failure paths of Generate.
#include "ShaderHarness.h"
#include "support/SpirvTools.h"

#include "Spv.Builder/Module.h"
#include "Spv.Builder/ModulePools.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{

using namespace Spv::Builder;
using KorvaneTest::ShaderHarness;
using KorvaneTest::SplitInstructions;
using KorvaneTest::ToWords;
using Op = Spv::Specification::Op;
namespace Spec = Spv::Specification;
using Stage = ShaderHarness::Stage;
using Words = std::vector<std::uint32_t>;

// The high half of the first word holds the word count, so it is masked off. The instruction must
// have at least one word.
std::uint32_t OpcodeOf(const Words& instruction)
{
    return instruction[0] & 0xFFFF;
}

// Instructions of the written module with the given opcode.
std::vector<Words> WithOpcode(const std::vector<std::uint8_t>& bytes, Op opcode)
{
    // Matches keep their order in the module, which the tests on declaration order rely on.
    std::vector<Words> found;
    for (const Words& instruction : SplitInstructions(ToWords(bytes)))
    {
        if (OpcodeOf(instruction) == static_cast<std::uint32_t>(opcode))
        {
            found.push_back(instruction);
        }
    }
    return found;
}

TEST(Module, EmptyModuleIsHeaderAndMemoryModel)
{
    ModulePools pools;
    Module module(0x00010300, pools);
    // Five header words come first: magic number, version, generator 0, bound 1 as no id was
    // taken, and schema 0. The memory model adds three words, 0x0003000E with both operands 0,
    // though none was set.
    EXPECT_EQ(ToWords(module.Generate()), (Words{0x07230203, 0x00010300, 0, 1, 0, 0x0003000E, 0, 0}));
}

// Types, constants and globals are kept apart in the module but may refer to each other. Writing
// them by id puts a declaration after the ones it was built from.
TEST(Module, DeclarationsAreWrittenInIdOrderAcrossCollections)
{
    ModulePools pools;
    Module module(0x00010300, pools);
    Instruction* u32 = module.TypeInt(32, 0);
    Instruction* five = module.Constant(u32, 5u);
    Instruction* variable =
        module.Variable(module.TypePointer(Spec::StorageClass::Private, u32), Spec::StorageClass::Private);
    // The pointer type took id 3, so the variable is 4 and the float 5.
    module.AddGlobalVariable(variable);
    Instruction* f32 = module.TypeFloat(32);
    EXPECT_EQ(u32->Id, 1u);
    EXPECT_EQ(five->Id, 2u);
    EXPECT_EQ(variable->Id, 4u);
    EXPECT_EQ(f32->Id, 5u);

    std::vector<Words> instructions = SplitInstructions(ToWords(module.Generate()));
    std::vector<std::uint32_t> order;
    for (const Words& instruction : instructions)
    {
        // Types have no result type, so their id is word 1. Constants and variables carry the type
        // id there and their own id in word 2.
        switch (static_cast<Op>(OpcodeOf(instruction)))
        {
        case Op::OpTypeInt:
        case Op::OpTypeFloat:
        case Op::OpTypePointer:
            order.push_back(instruction[1]);
            break;
        case Op::OpConstant:
        case Op::OpVariable:
            order.push_back(instruction[2]);
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(order, (Words{1, 2, 3, 4, 5}));
}

TEST(Module, DeclarationsWithIdsSwappedByHandAreStillWrittenInIdOrder)
{
    ShaderHarness h(Stage::Compute);
    Instruction* u32 = h.M.TypeInt(32, 0);
    Instruction* pointer = h.M.TypePointer(Spec::StorageClass::Private, u32);
    Instruction* first = h.M.Variable(pointer, Spec::StorageClass::Private);
    Instruction* second = h.M.Variable(pointer, Spec::StorageClass::Private);
    h.M.AddGlobalVariable(first);
    h.M.AddGlobalVariable(second);
    // The ids are saved before the swap. Afterwards first holds the high one and second the low
    // one, while the globals are still listed as first, second.
    const std::uint32_t low = first->Id;
    const std::uint32_t high = second->Id;
    ASSERT_LT(low, high);
    // The list of globals is now out of id order.
    std::swap(first->Id, second->Id);

    std::vector<std::uint8_t> bytes = h.Finish();
    EXPECT_EQ(KorvaneTest::ValidateSpirv(bytes), "");
    std::vector<std::uint32_t> ids;
    for (const Words& variable : WithOpcode(bytes, Op::OpVariable))
    {
        // Variables other than these two, should the harness declare some, are left out of the
        // comparison.
        if (variable[2] == low || variable[2] == high)
        {
            ids.push_back(variable[2]);
        }
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{low, high}));
}

TEST(Module, HeaderBoundIsNextId)
{
    ModulePools pools;
    Module module(0x00010300, pools);
    module.TypeVoid();
    module.TypeBool();
    Words words = ToWords(module.Generate());
    // Word 3 of the header is the bound. The two types took ids 1 and 2, so it is 3, one above the
    // largest id in use.
    EXPECT_EQ(words[3], 3u);
}

TEST(Module, TypesAreSharedUnlessForced)
{
    ShaderHarness h(Stage::Compute);
    Instruction* a = h.M.TypeInt(32, 1);
    Instruction* b = h.M.TypeInt(32, 1);
    // Sharing is by id, not by pointer: the second call returns a record of its own that carries
    // the id of the first. Compare ids, not addresses, to tell whether two types are the same.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Id, b->Id);

    Instruction* s1 = h.M.TypeStruct(false, {a, h.F32()});
    // The first argument forces a new declaration even though an equal struct exists. SPIR-V
    // allows repeated struct types, so the module can still be validated.
    Instruction* s2 = h.M.TypeStruct(true, {a, h.F32()});
    EXPECT_NE(s1->Id, s2->Id);
    // Later unforced declarations take the forced record's id.
    EXPECT_EQ(h.M.TypeStruct(false, {b, h.F32()})->Id, s2->Id);

    std::vector<std::uint8_t> bytes = h.Finish();
    EXPECT_EQ(KorvaneTest::ValidateSpirv(bytes), "");
    // The second, equal integer type must not be declared again, since SPIR-V forbids repeated
    // scalar types.
    ASSERT_EQ(WithOpcode(bytes, Op::OpTypeInt).size(), 1u);
    std::vector<Words> structs = WithOpcode(bytes, Op::OpTypeStruct);
    ASSERT_EQ(structs.size(), 2u);
    EXPECT_EQ(structs[0][1], s1->Id);
    EXPECT_EQ(structs[1][1], s2->Id);
}

// Forcing scalar types makes duplicates SPIR-V forbids, so this stays
// in memory: only the ids are checked.
TEST(Module, ForcedScalarTypesGetDistinctIdsAndShareConstants)
{
    ModulePools pools;
    Module module(0x00010300, pools);
    // The last argument forces a new declaration, so the two equal types get different ids.
    Instruction* s32a = module.TypeInt(32, 1, true);
    Instruction* s32b = module.TypeInt(32, 1, true);
    ASSERT_NE(s32a->Id, s32b->Id);
    EXPECT_EQ(module.TypeInt(32, 1)->Id, s32b->Id);
    // The unforced request above found an existing type and added no third declaration.
    EXPECT_EQ(module.TypeDeclarationsList().size(), 2u);
    // Constants are looked up by the content of their result type, not its id, so the two forced
    // types lead to one constant.
    EXPECT_EQ(module.Constant(s32a, 5)->Id, module.Constant(s32b, 5)->Id);
    EXPECT_EQ(module.ConstantCount(), 1u);
}

TEST(Module, ConstantsAreSharedByContentAndResultTypeContent)
{
    ShaderHarness h(Stage::Compute);
    Instruction* s32 = h.S32();
    Instruction* fiveSigned = h.M.Constant(s32, 5);
    EXPECT_EQ(h.M.Constant(h.S32(), 5)->Id, fiveSigned->Id);
    Instruction* fiveUnsigned = h.M.Constant(h.U32(), 5);
    EXPECT_NE(fiveUnsigned->Id, fiveSigned->Id);
    // Int32 and UInt32 literal 5 on the same type are two constants too.
    EXPECT_NE(h.M.Constant(s32, 5u)->Id, fiveSigned->Id);

    // Composites of two forced (distinct) but equal struct types are one.
    Instruction* pairA = h.M.TypeStruct(true, {s32});
    Instruction* pairB = h.M.TypeStruct(true, {s32});
    Instruction* compositeA = h.M.ConstantComposite(pairA, {fiveSigned});
    Instruction* compositeB = h.M.ConstantComposite(pairB, {fiveSigned});
    EXPECT_EQ(compositeA->Id, compositeB->Id);
    // The four are: 5 on the signed type, 5 on the unsigned type, the UInt32 literal 5 on the
    // signed type, and one composite. Only the first three are OpConstant.
    EXPECT_EQ(h.M.ConstantCount(), 4u);

    std::vector<std::uint8_t> bytes = h.Finish();
    EXPECT_EQ(WithOpcode(bytes, Op::OpConstant).size(), 3u);
    EXPECT_EQ(WithOpcode(bytes, Op::OpConstantComposite).size(), 1u);
    EXPECT_EQ(KorvaneTest::ValidateSpirv(bytes), "");
}

TEST(Module, GlslImportIsMadeOnFirstUseAndShared)
{
    ShaderHarness h(Stage::Compute);
    Instruction* f32 = h.F32();
    Instruction* one = h.F(1.0f);
    // The first GLSL call has to create the import before taking its own id, which is why the
    // import's id is the lower one.
    Instruction* first = h.M.GlslFAbs(f32, one);
    Instruction* second = h.M.GlslSqrt(f32, one);
    // Asking for the set by name returns the import already made. The operand checks below compare
    // pointers, so it must be the same record.
    Instruction* import = h.M.AddExtInstImport("GLSL.std.450");
    EXPECT_LT(import->Id, first->Id);
    // Adjacent ids show that the second call took no id for another import.
    EXPECT_EQ(second->Id, first->Id + 1);
    // The three operands are the import, the number of the GLSL instruction and the one argument.
    ASSERT_EQ(first->Operands.Count(), 3);
    EXPECT_EQ(first->Operands.AsSpan()[0], import);
    EXPECT_EQ(second->Operands.AsSpan()[0], import);

    std::vector<std::uint8_t> bytes = h.Finish();
    EXPECT_EQ(KorvaneTest::ValidateSpirv(bytes), "");
    std::vector<Words> imports = WithOpcode(bytes, Op::OpExtInstImport);
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0][1], import->Id);
}

// Unlike types and constants, these are not de-duplicated: a repeated call writes a repeated
// instruction.
TEST(Module, CapabilitiesAndExtensionsKeepDuplicatesInOrder)
{
    ModulePools pools;
    Module module(0x00010300, pools);
    module.AddCapability(Spec::Capability::Shader);
    module.AddCapability(Spec::Capability::Int64);
    module.AddCapability(Spec::Capability::Shader);
    module.AddExtension("SPV_KHR_a");
    module.AddExtension("SPV_KHR_a");
    std::vector<std::uint8_t> bytes = module.Generate();
    std::vector<Words> instructions = SplitInstructions(ToWords(bytes));
    ASSERT_GE(instructions.size(), 6u);
    EXPECT_EQ(instructions[0], (Words{0x00020011, 1}));
    EXPECT_EQ(instructions[1], (Words{0x00020011, 11}));
    EXPECT_EQ(instructions[2], (Words{0x00020011, 1}));
    // Nine characters and the zero take three words, "SPV_", "KHR_" and "a", each with its first
    // character in the lowest byte. With the first word that makes 4.
    EXPECT_EQ(instructions[3], (Words{0x0004000A, 0x5F565053, 0x5F52484B, 0x00000061}));
    EXPECT_EQ(instructions[4], instructions[3]);
    EXPECT_EQ(OpcodeOf(instructions[5]), static_cast<std::uint32_t>(Op::OpMemoryModel));
}

TEST(Module, BodyEmittersTakeIdsInCallOrder)
{
    ShaderHarness h(Stage::Compute);
    Instruction* u32 = h.U32();
    Instruction* one = h.U(1);
    Instruction* first = h.M.IAdd(u32, one, one);
    Instruction* second = h.M.IAdd(u32, first, one);
    // The operands already exist, so nothing is declared between the two calls and the ids are
    // consecutive.
    EXPECT_EQ(second->Id, first->Id + 1);
    const std::vector<Instruction*>& body = h.M.FunctionDefinitions();
    auto at = std::find(body.begin(), body.end(), first);
    // Both asserts must come before the dereference below, as the search may find nothing or end
    // on the last record.
    ASSERT_NE(at, body.end());
    ASSERT_NE(at + 1, body.end());
    EXPECT_EQ(*(at + 1), second);
    EXPECT_EQ(KorvaneTest::ValidateSpirv(h.Finish()), "");
}

TEST(Module, ImageOperandMaskIsWrittenOnlyWhenPresent)
{
    // Sampling with an implicit level of detail needs derivatives, which the fragment stage
    // provides. The compute stage used elsewhere would not do.
    ShaderHarness h(Stage::Fragment);
    Instruction* v4 = h.Vec(h.F32(), 4);
    Instruction* sampler = h.LoadCombined();
    Instruction* coordinate = h.Splat(h.Vec(h.F32(), 2), h.F(0.5f), 2);
    Instruction* plain = h.M.ImageSampleImplicitLod(v4, sampler, coordinate);
    Instruction* biased =
        h.M.ImageSampleImplicitLod(v4, sampler, coordinate, Spec::ImageOperandsMask::Bias, {h.F(1.0f)});
    Instruction* explicitLod =
        h.M.ImageSampleExplicitLod(v4, sampler, coordinate, Spec::ImageOperandsMask::Lod, {h.F(0.0f)});
    // First word, result type, id, sampler and coordinate make 5. A mask with its one operand adds
    // 2.
    EXPECT_EQ(plain->GetTotalWordCount(), 5);
    EXPECT_EQ(biased->GetTotalWordCount(), 7);
    EXPECT_EQ(explicitLod->GetTotalWordCount(), 7);
    // Word 5 is the mask, right after the coordinate, and 2 is the Lod bit. The operand belonging
    // to it follows.
    EXPECT_EQ(KorvaneTest::WordsOf(*explicitLod)[5], 2u);

    // The absent sentinel cannot stand for the mandatory operands; no id is
    // spent on the failed call.
    std::uint32_t bound = h.M.Bound();
    EXPECT_THROW(h.M.ImageSampleExplicitLod(v4, sampler, coordinate, Module::ImageOperandsAbsent, {}),
                 Quelmar::Common::ArgumentException);
    EXPECT_THROW(h.M.ImageSampleDrefExplicitLod(h.F32(), sampler, coordinate, h.F(0.5f),
                                                Module::ImageOperandsAbsent, {}),
                 Quelmar::Common::ArgumentException);
    // The arguments must be checked before an id is taken. Otherwise a refused call would leave a
    // gap and raise the bound.
    EXPECT_EQ(h.M.Bound(), bound);
    EXPECT_EQ(KorvaneTest::ValidateSpirv(h.Finish()), "");
}

// Word counts are read directly from the records and the module is never finished, so the two
// labels of the branch may stay unplaced.
TEST(Module, OptionalOperandsAreWrittenWhenGiven)
{
    ShaderHarness h(Stage::Compute);
    Instruction* u32 = h.U32();
    Instruction* pointer = h.BufferElement(0);
    Instruction* plainLoad = h.M.Load(u32, pointer);
    Instruction* alignedLoad = h.M.Load(u32, pointer, Spec::MemoryAccessMask::Aligned);
    // The alignment is appended by the caller after placement.
    alignedLoad->AddOperand(Literal(4u));
    Instruction* store = h.M.Store(pointer, plainLoad, Spec::MemoryAccessMask::Volatile);
    Instruction* branch = h.M.BranchConditional(h.True(), h.M.Label(), h.M.Label());
    EXPECT_EQ(plainLoad->GetTotalWordCount(), 4);
    // First word, type, id and pointer make 4 as in the plain load. The mask and the alignment
    // added afterwards make 6.
    EXPECT_EQ(alignedLoad->GetTotalWordCount(), 6);
    // A store has neither result type nor id: first word, pointer, value and mask.
    EXPECT_EQ(store->GetTotalWordCount(), 4);
    EXPECT_EQ(branch->GetTotalWordCount(), 4);

    Instruction* image = h.M.TypeImage(h.F32(), Spec::Dim::Dim2D, 0, 0, 0, 2, Spec::ImageFormat::R32f,
                                       Spec::AccessQualifier::ReadOnly);
    // Seven operands are mandatory, from the sampled type to the format. The access qualifier is
    // the optional eighth.
    EXPECT_EQ(image->Operands.Count(), 8);

    // The extra decoration operand is a literal for numbers, the record
    // itself for records.
    Instruction* literalExtra = h.M.Decorate(pointer, Spec::Decoration::Binding, 3);
    Instruction* recordExtra = h.M.Decorate(pointer, Spec::Decoration::Binding, h.U(3));
    // Index 2 is the extra operand, after the target and the decoration.
    EXPECT_EQ(literalExtra->Operands.AsSpan()[2]->Type(), OperandType::Number);
    ASSERT_EQ(recordExtra->Operands.AsSpan()[2]->Type(), OperandType::Instruction);
    // Ids are compared rather than pointers, because asking for the constant again may yield
    // another record with the same id.
    EXPECT_EQ(static_cast<const Instruction*>(recordExtra->Operands.AsSpan()[2])->Id, h.U(3)->Id);
}

TEST(Module, UnplacedLabelFailsGenerateAndReleasesPools)
{
    // The pools live outside the inner block, so they outlast the failed module and can be handed
    // to the next.
    ModulePools pools;
    {
        Module module(0x00010300, pools);
        module.AddCapability(Spec::Capability::Shader);
        Instruction* function = module.Function(module.TypeVoid(), Spec::FunctionControlMask::MaskNone,
                                                module.TypeFunction(module.TypeVoid()));
        module.AddFunction(function);
        module.AddLabel(module.Label());
        // This label is a new record that is never passed to AddLabel, so it has no id when the
        // branch is written. The label placed just before is a different one.
        module.Branch(module.Label());
        module.FunctionEnd();
        // An open module keeps its integer pool registered for the thread. This is the state that
        // the failure below has to undo.
        EXPECT_EQ(LiteralInteger::CurrentIntegerPool(), &pools.Integers);
        try
        {
            module.Generate();
            FAIL() << "no error";
        }
        catch (const Quelmar::Common::InvalidOperationException& e)
        {
            EXPECT_EQ(e.Message(), "Id wasn't bound to the module, please make sure to call AddLabel");
        }
        EXPECT_EQ(LiteralInteger::CurrentIntegerPool(), nullptr);
        // An index of -1 is the rewound state, in which the next allocation starts again at the
        // first object.
        EXPECT_EQ(pools.Instructions.ObjectIndex(), -1);
        EXPECT_EQ(pools.Integers.ObjectIndex(), -1);
        // Generate can run once only. The first call released the records even though it failed,
        // so a second must throw rather than read them.
        EXPECT_THROW(module.Generate(), Quelmar::Common::InvalidOperationException);
    }
    // The same pools serve the next module.
    Module next(0x00010300, pools);
    // Eight words is the size of an empty module, so nothing of the failed one has carried over.
    EXPECT_EQ(ToWords(next.Generate()).size(), 8u);
}

TEST(Module, VariableIdComesFromPlacement)
{
    ShaderHarness h(Stage::Compute);
    Instruction* pointerType = h.Ptr(Spec::StorageClass::Private, h.U32());
    // Creating a variable takes no id. Only AddGlobalVariable or AddLocalVariable binds it, and
    // operands hold the record, so earlier uses pick the id up when written.
    Instruction* global = h.M.Variable(pointerType, Spec::StorageClass::Private);
    // Used before it is placed: written with the id placement gives it.
    Instruction* store = h.M.Store(global, h.U(3));
    h.M.AddGlobalVariable(global);
    std::vector<std::uint8_t> bytes = h.Finish(store);
    // The harness keeps the written words of the watched store. Word 1 is its pointer operand,
    // straight after the first word.
    EXPECT_EQ(h.WatchedWords[1], global->Id);
    EXPECT_EQ(KorvaneTest::ValidateSpirv(bytes), "") << KorvaneTest::DisassembleSpirv(bytes);
}

TEST(Module, UnplacedVariableFailsWithVariableHint)
{
    ShaderHarness h(Stage::Compute);
    Instruction* pointerType = h.Ptr(Spec::StorageClass::Function, h.U32());
    // The store is placed but its variable is not, so the missing id is noticed only while the
    // module is being written.
    h.M.Store(h.M.Variable(pointerType, Spec::StorageClass::Function), h.U(3));
    try
    {
        h.Finish();
        FAIL() << "no error";
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_EQ(
            e.Message(),
            "Id wasn't bound to the module, please make sure to call AddLocalVariable or AddGlobalVariable");
    }
}

TEST(Module, OversizedInstructionFailsGenerate)
{
    ModulePools pools;
    Module module(0x00010300, pools);
    // 4 * 65535 characters need 65536 words with the terminating zero, already too many for a
    // 16-bit count before the first word and target are added.
    module.Name(module.TypeVoid(), std::string(4 * 0xFFFF, 'n'));
    EXPECT_THROW(module.Generate(), Quelmar::Common::InvalidOperationException);
    // Generate must unregister the pool on this failure path too.
    EXPECT_EQ(LiteralInteger::CurrentIntegerPool(), nullptr);
}

TEST(Module, StreamStartsWithRoomForBodyInstructions)
{
    EXPECT_EQ(Module::InitialStreamCapacity(1000), 33024u);
    ShaderHarness h(Stage::Compute);
    Instruction* u32 = h.U32();
    Instruction* one = h.U(1);
    // The limit counts body records already present, such as those the harness may have opened the
    // function with, so the loop tests the size instead of a fixed number of additions.
    while (h.M.FunctionDefinitions().size() < 998)
    {
        h.M.IAdd(u32, one, one);
    }
    // Return and FunctionEnd make 1000 body records.
    std::vector<std::uint8_t> bytes = h.Finish();
    EXPECT_EQ(h.M.FunctionDefinitions().size(), 1000u);
    // An unchanged capacity shows that the stream never had to grow and that its buffer was
    // returned as it is. An IAdd takes 5 words, 20 bytes, so about a thousand of them stay well
    // below 33024.
    EXPECT_EQ(bytes.capacity(), 33024u);
    EXPECT_EQ(KorvaneTest::ValidateSpirv(bytes), "");
}

TEST(Module, DroppedModuleReleasesItsLiteralPool)
{
    {
        // Built without pools from the caller and never generated, so only the destructor can
        // unregister the literal pool.
        Module module(0x00010300);
        EXPECT_NE(LiteralInteger::CurrentIntegerPool(), nullptr);
        module.TypeInt(32, 1);
    }
    EXPECT_EQ(LiteralInteger::CurrentIntegerPool(), nullptr);
}

// Builds the same small compute shader; the pools decide whether records
// are made or reused.
std::vector<std::uint8_t> BuildSample(ModulePools& pools)
{
    Module m(0x00010300, pools);
    m.AddCapability(Spec::Capability::Shader);
    m.SetMemoryModel(Spec::AddressingModel::Logical, Spec::MemoryModel::GLSL450);
    Instruction* u32 = m.TypeInt(32, 0);
    Instruction* main =
        m.Function(m.TypeVoid(), Spec::FunctionControlMask::MaskNone, m.TypeFunction(m.TypeVoid()));
    m.AddFunction(main);
    m.AddLabel(m.Label());
    Instruction* value = m.Constant(u32, 1u);
    // Each round adds an instruction and a constant, enough to push the record pool past its first
    // chunk. In round 1 the constant equals the starting value and is shared.
    for (std::uint32_t i = 0; i < 500; i++)
    {
        value = m.IAdd(u32, value, m.Constant(u32, i));
    }
    m.Return();
    m.FunctionEnd();
    // The entry point needs the function record, so it is added last. SPIR-V wants it ahead of the
    // declarations, and the module sorts it into its section when writing.
    m.AddEntryPoint(Spec::ExecutionModel::GLCompute, main, "main", {});
    m.AddExecutionMode(main, Spec::ExecutionMode::LocalSize, {8u, 4u, 1u});
    return m.Generate();
}

TEST(Module, PoolsAreReusedAcrossModules)
{
    ModulePools pools;
    std::vector<std::uint8_t> first = BuildSample(pools);
    std::size_t instructionChunks = pools.Instructions.ChunkCount();
    std::size_t integerChunks = pools.Integers.ChunkCount();
    // Makes sure that the sample outgrows one chunk. Otherwise the reuse checks below would say
    // nothing about later chunks.
    EXPECT_GT(instructionChunks, 1u);
    std::vector<std::uint8_t> second = BuildSample(pools);
    // Equal bytes show that no operand, id or type from the first run survived in the reused
    // records.
    EXPECT_EQ(second, first);
    // The second run needs as many records as the first, so a higher chunk count would mean that
    // the pools had not been rewound.
    EXPECT_EQ(pools.Instructions.ChunkCount(), instructionChunks);
    EXPECT_EQ(pools.Integers.ChunkCount(), integerChunks);
    EXPECT_EQ(KorvaneTest::ValidateSpirv(first), "");
}

TEST(Module, ThreadsBuildModulesIndependently)
{
    ModulePools reference;
    std::vector<std::uint8_t> expected = BuildSample(reference);
    // Sized before the threads start, so the references they capture stay valid. Each thread
    // writes its own element, and no lock is needed.
    std::vector<std::vector<std::uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
    {
        threads.emplace_back(
            [&result]
            {
                // Each thread needs its own pools, since they are not shared between modules being
                // built at the same time. The current literal pool is likewise kept per thread.
                ModulePools pools;
                // Rounds after the first run on reused records. Each overwrites the result, so the
                // last one is compared.
                for (int i = 0; i < 3; i++)
                {
                    result = BuildSample(pools);
                }
            });
    }
    for (std::thread& thread : threads)
    {
        // Joining comes before the results are read, so no thread is still writing to them.
        thread.join();
    }
    for (const auto& result : results)
    {
        EXPECT_EQ(result, expected);
    }
}

} // namespace
