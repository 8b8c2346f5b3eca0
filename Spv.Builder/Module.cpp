/*
 * Collects the instructions of one SPIR-V module in per-section lists and writes them out once as
 * a binary. Records come from the pools, receive their ids as they are added, and are serialised
 * by Generate through WriteSections in the section order SPIR-V prescribes. Types and constants
 * are deduplicated by key, while function code keeps the order of the calls. Constructing a module
 * makes its literal pool the current one of the thread, and Generate or the destructor gives that
 * up. Generate also rewinds the pools, so records must not be used afterwards.
 */
#include "Spv.Builder/Module.h"

#include "Spv.Builder/BinaryWriter.h"
#include "Spv.Builder/ModulePools.h"

#include "Quelmar.Common/Exception.h"

#include <algorithm>
#include <iterator>

namespace Spv::Builder
{

namespace
{

constexpr std::uint32_t MagicNumber = 0x07230203;
constexpr std::uint32_t GeneratorMagicNumber = 0;

// Scratch of Generate, kept per thread so writing a module does not
// allocate the merged declaration list again.
thread_local std::vector<Instruction*> declarationScratch;
thread_local std::vector<Instruction*> constantScratch;

// Packs the first word of an instruction: word count in the high half, opcode in the low half.
// OpCapability (17) with 2 words gives 0x00020011. The count must already fit 16 bits, because
// higher bits would be shifted out.
std::uint32_t FirstWord(Specification::Op opcode, std::uint32_t wordCount)
{
    return wordCount << 16 | (static_cast<std::uint32_t>(opcode) & 0xFFFF);
}

} // namespace

Module::Module(std::uint32_t version, GeneratorPool<Instruction>* instructionPool,
               GeneratorPool<LiteralInteger>* integerPool, GeneratorPool<LiteralString>* stringPool)
    : instructionPool_(instructionPool), integerPool_(integerPool), stringPool_(stringPool), version_(version)
{
    // Each missing pool is taken from an owned set, while pools the caller did pass stay in use,
    // so the two kinds can be mixed.
    if (!instructionPool_ || !integerPool_ || !stringPool_)
    {
        ownedPools_ = std::make_unique<ModulePools>();
        instructionPool_ = instructionPool_ ? instructionPool_ : &ownedPools_->Instructions;
        integerPool_ = integerPool_ ? integerPool_ : &ownedPools_->Integers;
        stringPool_ = stringPool_ ? stringPool_ : &ownedPools_->Strings;
    }
    // This replaces whatever pool was current, so with two modules alive on one thread
    // LiteralInteger::Create draws from the one constructed last.
    LiteralInteger::SetCurrentIntegerPool(integerPool_);
}

Module::Module(std::uint32_t version, ModulePools& pools)
    : Module(version, &pools.Instructions, &pools.Integers, &pools.Strings)
{
}

Module::~Module()
{
    // A module dropped before it was written must not leave its (possibly
    // owned) pool as the thread's current one.
    if (LiteralInteger::CurrentIntegerPool() == integerPool_)
    {
        LiteralInteger::SetCurrentIntegerPool(nullptr);
    }
}

std::uint32_t Module::GetNewId()
{
    // bound_ is the next free id and thus stays above every id handed out, which is what the
    // header's id bound requires.
    if (bound_ >= MaxIdBound)
    {
        throw Quelmar::Common::InvalidOperationException(
            "The module needs more ids than the 4194302 a SPIR-V module can hold.");
    }
    return bound_++;
}

Instruction* Module::NewInstruction(Op opcode, std::uint32_t id, Instruction* resultType)
{
    Instruction* instruction = instructionPool_->Allocate();
    instruction->Set(opcode, id, resultType);
    return instruction;
}

LiteralInteger* Module::CreateLiteral(const Literal& value)
{
    LiteralInteger* literal = integerPool_->Allocate();
    literal->Set(value);
    return literal;
}

LiteralString* Module::CreateString(std::string_view text)
{
    LiteralString* literal = stringPool_->Allocate();
    literal->Set(text);
    return literal;
}

void Module::AddCapability(Specification::Capability capability)
{
    capabilities_.push_back(capability);
}

void Module::AddExtension(std::string_view name)
{
    extensions_.emplace_back(name);
}

// Importing the same set again returns the first record, so all users share one id. The id is
// taken only for a new import.
Instruction* Module::AddExtInstImport(std::string_view name)
{
    DeterministicStringKey key(name);
    if (Instruction** found = extInstImports_.TryGetValue(key))
    {
        return *found;
    }
    Instruction* import = NewInstruction(Op::OpExtInstImport);
    import->AddOperand(CreateString(name));
    import->Id = GetNewId();
    extInstImports_.TryAdd(key, import);
    return import;
}

void Module::SetMemoryModel(Specification::AddressingModel addressingModel,
                            Specification::MemoryModel memoryModel)
{
    addressingModel_ = addressingModel;
    memoryModel_ = memoryModel;
}

// The operand order is fixed by SPIR-V: execution model, function, name, then the interface
// variables. The function and variables may still lack ids here, but need them by the time
// Generate runs.
void Module::AddEntryPoint(Specification::ExecutionModel executionModel, Instruction* function,
                           std::string_view name, Sequence<Instruction*> interfaces)
{
    Instruction* entryPoint = NewInstruction(Op::OpEntryPoint);
    entryPoint->AddOperand(CreateLiteral(executionModel));
    entryPoint->AddOperand(function);
    entryPoint->AddOperand(CreateString(name));
    for (Instruction* variable : interfaces)
    {
        entryPoint->AddOperand(variable);
    }
    entryPoints_.push_back(entryPoint);
}

void Module::AddExecutionMode(Instruction* function, Specification::ExecutionMode mode,
                              Sequence<Literal> parameters)
{
    Instruction* executionMode = NewInstruction(Op::OpExecutionMode);
    executionMode->AddOperand(function);
    executionMode->AddOperand(CreateLiteral(mode));
    for (const Literal& parameter : parameters)
    {
        executionMode->AddOperand(CreateLiteral(parameter));
    }
    executionModes_.push_back(executionMode);
}

// Gives a type its id, reusing that of an earlier declaration with a matching key. The operands
// must be complete before the call, since the lookup depends on them.
void Module::AddTypeDeclaration(Instruction* type, bool forceIdAllocation)
{
    TypeDeclarationKey key(type);
    if (!forceIdAllocation)
    {
        if (Instruction** existing = typeDeclarations_.TryGetValue(key))
        {
            // The duplicate record is not listed and so never written as a declaration. It stays
            // usable as an operand or result type because references are written as ids, and both
            // records now carry the same one.
            type->Id = (*existing)->Id;
            return;
        }
    }
    // With forceIdAllocation the lookup is skipped, so the type gets its own id and its own
    // declaration even when a matching one exists.
    type->Id = GetNewId();
    typeDeclarations_.Set(key, type);
    typeDeclarationsList_.push_back(type);
}

// Works like AddTypeDeclaration without the forced case. New constants are kept only in the map,
// from which WriteSections gathers them.
void Module::AddConstant(Instruction* constant)
{
    ConstantKey key(constant);
    if (Instruction** existing = constants_.TryGetValue(key))
    {
        constant->Id = (*existing)->Id;
        return;
    }
    constant->Id = GetNewId();
    constants_.TryAdd(key, constant);
}

void Module::AddGlobalVariable(Instruction* variable)
{
    // The limit is tested before an id is taken, so a refused variable uses none up.
    if (globalVariables_.size() >= MaxGlobalVariables)
    {
        throw Quelmar::Common::InvalidOperationException(
            "The module needs more global variables than the 65535 a SPIR-V module can hold.");
    }
    variable->Id = GetNewId();
    globalVariables_.push_back(variable);
}

void Module::AddLocalVariable(Instruction* variable)
{
    if (localVariableCount_ >= MaxLocalVariables)
    {
        throw Quelmar::Common::InvalidOperationException(
            "The module needs more local variables than the 524287 a SPIR-V module can hold.");
    }
    localVariableCount_++;
    variable->Id = GetNewId();
    // The variable lands at the current end of the function code, so the caller must add it where
    // SPIR-V allows it, at the start of the function's first block.
    functionDefinitions_.push_back(variable);
}

// A label gets its id only when it is placed. A forward branch can still name it earlier, as
// operand ids are read at writing time.
void Module::AddLabel(Instruction* label)
{
    label->Id = GetNewId();
    functionDefinitions_.push_back(label);
}

// No id is assigned here, unlike for labels and variables; the function must have one before the
// module is written if an entry point refers to it.
void Module::AddFunction(Instruction* function)
{
    functionDefinitions_.push_back(function);
}

Instruction* Module::ExtInst(Instruction* resultType, Instruction* set, const Literal& instruction,
                             Sequence<Instruction*> parameters)
{
    // The id is taken before the operands are added and the record is placed after them. A null
    // parameter therefore throws with nothing placed, although the id is spent.
    Instruction* extInst = NewInstruction(Op::OpExtInst, GetNewId(), resultType);
    extInst->AddOperand(set);
    extInst->AddOperand(CreateLiteral(instruction));
    for (Instruction* parameter : parameters)
    {
        extInst->AddOperand(parameter);
    }
    functionDefinitions_.push_back(extInst);
    return extInst;
}

// Pools passed in by the caller are rewound as well, which lets the next module reuse their
// records.
void Module::ReleasePools()
{
    instructionPool_->Clear();
    integerPool_->Clear();
    stringPool_->Clear();
    // Another module may have become current on this thread meanwhile; its pool must be left
    // registered.
    if (LiteralInteger::CurrentIntegerPool() == integerPool_)
    {
        LiteralInteger::SetCurrentIntegerPool(nullptr);
    }
}

void Module::WriteSections(BinaryWriter& writer)
{
    for (Specification::Capability capability : capabilities_)
    {
        writer.WriteUInt32(FirstWord(Op::OpCapability, 2));
        writer.WriteUInt32(static_cast<std::uint32_t>(capability));
    }
    for (const std::string& extension : extensions_)
    {
        // One word for the opcode plus the padded name: 10 characters give 1 + (10 / 4 + 1) = 4
        // words. The sum is 64 bits wide so that adding the one cannot wrap before the limit is
        // tested.
        std::uint64_t words =
            1 + std::uint64_t{LiteralString::WordCountOf(LiteralString::EncodedLength(extension))};
        if (words > Instruction::MaxWordCount)
        {
            throw Quelmar::Common::InvalidOperationException(
                "Extension name too long for one SPIR-V instruction.");
        }
        writer.WriteUInt32(FirstWord(Op::OpExtension, static_cast<std::uint32_t>(words)));
        LiteralString::WriteText(writer, extension);
    }
    for (const auto& import : extInstImports_)
    {
        import.Value->Write(writer);
    }
    writer.WriteUInt32(FirstWord(Op::OpMemoryModel, 3));
    writer.WriteUInt32(static_cast<std::uint32_t>(addressingModel_));
    writer.WriteUInt32(static_cast<std::uint32_t>(memoryModel_));

    for (const std::vector<Instruction*>* section :
         {&entryPoints_, &executionModes_, &debugNames_, &annotations_})
    {
        for (const Instruction* instruction : *section)
        {
            instruction->Write(writer);
        }
    }

    // Types, global variables and constants form one block in the order
    // their ids were handed out, so everything follows what it refers to.
    // Each list gets its ids as records are added, so it is in id order
    // already and the three are merged; a list out of order (ids set by
    // hand) sends the block through a sort.
    auto byId = [](const Instruction* a, const Instruction* b) { return a->Id < b->Id; };
    std::vector<Instruction*>& constants = constantScratch;
    constants.clear();
    for (const auto& constant : constants_)
    {
        constants.push_back(constant.Value);
    }
    const std::vector<Instruction*>* lists[] = {&typeDeclarationsList_, &globalVariables_, &constants};
    std::vector<Instruction*>& declarations = declarationScratch;
    declarations.clear();
    declarations.resize(typeDeclarationsList_.size() + globalVariables_.size() + constants.size());
    bool inOrder = true;
    for (const std::vector<Instruction*>* list : lists)
    {
        // For constants this also checks the map's iteration order, so the merge does not have to
        // rely on it.
        inOrder = inOrder && std::is_sorted(list->begin(), list->end(), byId);
    }
    if (inOrder)
    {
        std::size_t next[std::size(lists)] = {};
        for (Instruction*& declaration : declarations)
        {
            // The value one past the last list means that no list has been picked yet. As there
            // are as many slots as records, some list still has one for every slot. With types 1
            // and 4, global 3 and constants 2 and 5, the picks are type 1, constant 2, global 3,
            // type 4, constant 5.
            std::size_t pick = std::size(lists);
            for (std::size_t l = 0; l < std::size(lists); l++)
            {
                if (next[l] < lists[l]->size() &&
                    (pick == std::size(lists) || byId((*lists[l])[next[l]], (*lists[pick])[next[pick]])))
                {
                    pick = l;
                }
            }
            declaration = (*lists[pick])[next[pick]++];
        }
    }
    else
    {
        auto out = declarations.begin();
        for (const std::vector<Instruction*>* list : lists)
        {
            out = std::copy(list->begin(), list->end(), out);
        }
        std::sort(declarations.begin(), declarations.end(), byId);
    }
    for (const Instruction* declaration : declarations)
    {
        declaration->Write(writer);
    }
    // The scratch lists outlive the module, so they must not keep pointers to records about to be
    // rewound. Clearing keeps their capacity for the next module on this thread.
    declarations.clear();
    constants.clear();

    for (const std::vector<Instruction*>* section : {&functionDeclarations_, &functionDefinitions_})
    {
        for (const Instruction* instruction : *section)
        {
            instruction->Write(writer);
        }
    }
}

std::vector<std::uint8_t> Module::Generate()
{
    if (written_)
    {
        throw Quelmar::Common::InvalidOperationException("The module was already written.");
    }
    // Set before writing starts, so a failed attempt also uses the module up: its pools are
    // rewound and its lists point at released records.
    written_ = true;

    // Rewind the pools and release the thread's literal pool however the
    // writing ends, so no pointer into this module's records stays current.
    struct PoolRelease
    {
        Module* Owner;
        ~PoolRelease() { Owner->ReleasePools(); }
    } release{this};

    BinaryWriter writer(InitialStreamCapacity(functionDefinitions_.size()));
    writer.WriteUInt32(MagicNumber);
    writer.WriteUInt32(version_);
    writer.WriteUInt32(GeneratorMagicNumber);
    // The bound goes out ahead of the body, so every id must have been handed out by now;
    // WriteSections takes no new ones.
    writer.WriteUInt32(bound_);
    writer.WriteUInt32(0);
    WriteSections(writer);
    return writer.TakeBytes();
}

} // namespace Spv::Builder

namespace Spv::Builder
{

// Appends a value-producing instruction to the function code and returns it, so the caller can
// pass it on as an operand of later ones. Ids follow call order.
Instruction* Module::EmitResult(Op opcode, Instruction* resultType, std::initializer_list<IOperand*> operands)
{
    Instruction* instruction = NewInstruction(opcode, GetNewId(), resultType);
    for (IOperand* operand : operands)
    {
        instruction->AddOperand(operand);
    }
    functionDefinitions_.push_back(instruction);
    return instruction;
}

// For instructions such as stores and branches that yield no value: the id stays InvalidId, so
// using the returned record as an operand makes writing fail.
Instruction* Module::EmitNoResult(Op opcode, std::initializer_list<IOperand*> operands)
{
    Instruction* instruction = NewInstruction(opcode);
    for (IOperand* operand : operands)
    {
        instruction->AddOperand(operand);
    }
    functionDefinitions_.push_back(instruction);
    return instruction;
}

} // namespace Spv::Builder
