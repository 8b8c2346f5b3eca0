/*
 * Rewrites a compute SPIR-V module as a task or mesh shader module of SPIR-V 1.4. The constructor
 * splits the binary into instructions; Run edits these in place and gathers new types, constants,
 * variables and decorations in separate lists. GenerateEntryFunction supplies the new entry
 * function, and Assemble merges everything in the section order SPIR-V demands. The order of steps
 * in Run matters: the basic types come before the helpers that use them, and the payload size
 * before the shared array is checked. Run works once per object, since it replaces the compute
 * entry point it looks for.
 */
#include "korvane_qelto/MeshConversion.h"

#include "Quelmar.Common/Exception.h"

#include <algorithm>
#include <limits>
#include <string>

namespace korvane_qelto
{

namespace
{

using Quelmar::Common::Exception;

constexpr std::uint32_t Magic = 0x07230203;
constexpr std::uint32_t Version14 = 0x00010400;
constexpr std::size_t HeaderWords = 5;

// These numbers are compared with and written to the module as they are, so they must equal the
// values of the SPIR-V standard.
constexpr std::uint32_t DecorationBlock = 2;
constexpr std::uint32_t DecorationBufferBlock = 3;
constexpr std::uint32_t DecorationBuiltIn = 11;
constexpr std::uint32_t DecorationLocation = 30;
constexpr std::uint32_t BuiltInLocalInvocationIndex = 29;
constexpr std::uint32_t GLCompute = 5;
constexpr std::uint32_t TaskEXT = 5364;
constexpr std::uint32_t MeshEXT = 5365;
constexpr std::uint32_t CapabilityMeshShadingEXT = 5283;
// A job with this stage becomes a task shader; every other stage value is handled as a mesh
// shader.
constexpr std::int32_t TaskStage = 6;

Exception Malformed()
{
    return Exception("mesh: malformed SPIR-V");
}

} // namespace

// All four opcodes carry the result type, the result id and the base pointer as operands 0, 1 and
// 2, which MoveStorageBuffers relies on.
bool MeshConversion::IsAccessChain(std::uint32_t opcode)
{
    return opcode == OpAccessChain || opcode == OpInBoundsAccessChain || opcode == OpPtrAccessChain ||
           opcode == OpInBoundsPtrAccessChain;
}

// Marks where the section of types, constants and variables begins. Other constant opcodes are not
// listed, which does no harm to finding the first declaration: a constant needs its type declared
// before it.
bool MeshConversion::IsDeclaration(std::uint32_t opcode)
{
    return (opcode >= OpTypeFirst && opcode <= OpTypeLast) || opcode == OpConstant || opcode == OpVariable;
}

MeshConversion::MeshConversion(std::span<const std::uint8_t> spirv, const AmpereLowering::MeshInfo& mesh)
    : mesh_(mesh), task_(mesh.Stage == TaskStage)
{
    Parse(spirv);
    // Raised to at least 1, so that a negative count cannot turn into a huge unsigned one. Run
    // tests the upper limit.
    threads_ = static_cast<std::uint32_t>(std::max(mesh.Threads, 1));
}

void MeshConversion::Parse(std::span<const std::uint8_t> spirv)
{
    // Bytes after the last whole word are ignored.
    const std::size_t wordCount = spirv.size() / 4;
    auto word = [&](std::size_t index) {
        const std::size_t at = index * 4;
        return static_cast<std::uint32_t>(spirv[at]) | static_cast<std::uint32_t>(spirv[at + 1]) << 8 |
               static_cast<std::uint32_t>(spirv[at + 2]) << 16 | static_cast<std::uint32_t>(spirv[at + 3]) << 24;
    };
    // The size is tested first because word(0) reads four bytes without a check. Words are read
    // lowest byte first, so a module in the other byte order fails the magic test.
    if (spirv.size() < HeaderWords * 4 || word(0) != Magic)
    {
        throw Exception("mesh: not a SPIR-V module");
    }
    generator_ = word(2);
    bound_ = word(3);
    for (std::size_t at = HeaderWords; at < wordCount;)
    {
        const std::uint32_t first = word(at);
        // The upper half of the first word is the instruction's length including that word, the
        // lower half its opcode: 0x0004003B is an OpVariable of four words, which leaves three
        // operands.
        const std::size_t count = first >> 16;
        // A length of zero would never advance the loop, and one beyond the end would read past
        // the module. The subtraction cannot wrap, as the loop runs only while at is below
        // wordCount.
        if (count == 0 || count > wordCount - at)
        {
            throw Malformed();
        }
        Insn insn;
        insn.Opcode = first & 0xFFFF;
        insn.Operands.reserve(count - 1);
        for (std::size_t i = 1; i < count; i++)
        {
            insn.Operands.push_back(word(at + i));
        }
        input_.push_back(std::move(insn));
        at += count;
    }
}

void MeshConversion::MoveStorageBuffers()
{
    // Storage buffers declared as BufferBlock structs behind Uniform
    // pointers become Block structs behind StorageBuffer pointers, the only
    // form SPIR-V 1.4 keeps.
    std::unordered_map<std::uint32_t, bool> structs;
    for (Insn& insn : input_)
    {
        // Only structs marked BufferBlock are noted. A uniform buffer's struct is already a Block,
        // so its pointers keep the Uniform class.
        if (insn.Opcode == OpDecorate && insn.At(1) == DecorationBufferBlock)
        {
            structs[insn.At(0)] = true;
            insn.At(1) = DecorationBlock;
        }
    }
    std::unordered_map<std::uint32_t, bool> moved;
    for (Insn& insn : input_)
    {
        if (insn.Opcode != OpTypePointer)
        {
            continue;
        }
        // The pointer type is changed under its own id, so whatever names that id follows without
        // an edit. The class is recorded in pointers_ after the change, and pointerOrder_ keeps
        // module order for the search in StoragePointer.
        if (insn.At(1) == Uniform && structs.contains(insn.At(2)))
        {
            insn.At(1) = StorageBuffer;
            moved[insn.At(0)] = true;
        }
        if (pointers_.try_emplace(insn.At(0), insn.At(1), insn.At(2)).second)
        {
            pointerOrder_.push_back(insn.At(0));
        }
    }
    // From here on moved holds variables and chain results as well as pointer types; ids are
    // unique in a module, so they cannot clash. One pass in module order also reaches a chain
    // built on an earlier chain, because that one's result is already in the map.
    for (Insn& insn : input_)
    {
        if (insn.Opcode == OpVariable && moved.contains(insn.At(0)))
        {
            // The class named by a variable must equal the class of its pointer type, which has
            // just changed.
            insn.At(2) = StorageBuffer;
            moved[insn.At(1)] = true;
        }
        else if (IsAccessChain(insn.Opcode) && moved.contains(insn.At(2)))
        {
            auto pointer = pointers_.find(insn.At(0));
            if (pointer == pointers_.end())
            {
                throw Quelmar::Common::FormatException("mesh: the access chain %" + std::to_string(insn.At(1)) +
                                                       " has no pointer type");
            }
            // A chain's result type must have the class of its base. A chain that yields a Uniform
            // pointer to a uint gets a StorageBuffer pointer to uint instead; the old type stays,
            // since chains into real uniform buffers may still use it.
            if (pointer->second.first != StorageBuffer)
            {
                insn.At(0) = StoragePointer(pointer->second.second);
            }
            moved[insn.At(1)] = true;
        }
    }
}

void MeshConversion::FindAnchors()
{
    // The places new instructions go: a module without a capability, a type
    // or a function is no compute module.
    auto first = [&](auto&& matches) {
        return std::find_if(input_.begin(), input_.end(), [&](const Insn& insn) { return matches(insn.Opcode); });
    };
    auto function = first([](std::uint32_t op) { return op == OpFunction; });
    if (function == input_.end() || first([](std::uint32_t op) { return op == OpCapability; }) == input_.end() ||
        first(IsDeclaration) == input_.end())
    {
        throw Malformed();
    }
    // This is also where Assemble writes the new types and variables, behind all declarations of
    // the input.
    firstFunction_ = static_cast<std::size_t>(function - input_.begin());
    // The recorded indices hold only as long as input_ keeps its length and order; new
    // instructions therefore belong in the other lists, not in input_.
    for (std::size_t i = 0; i < input_.size(); i++)
    {
        const Insn& insn = input_[i];
        // Result ids of declarations: types carry it first, the others
        // after their result type.
        if (insn.Opcode >= OpTypeFirst && insn.Opcode <= OpTypeLast && !insn.Operands.empty())
        {
            definitions_.try_emplace(insn.Operands[0], i);
        }
        else if ((insn.Opcode == OpConstant || insn.Opcode == OpVariable) && insn.Operands.size() >= 2)
        {
            definitions_.try_emplace(insn.Operands[1], i);
        }
    }
}

void MeshConversion::FindSharedArray()
{
    std::size_t count = 0;
    for (const Insn& insn : input_)
    {
        if (insn.Opcode == OpVariable && insn.At(2) == Workgroup)
        {
            shared_ = insn.At(1);
            count++;
        }
    }
    // None is no error: a program that never writes its stage buffer
    // leaves the translation without shared memory, and the array is
    // declared once the layout's size is known (SharedArray).
    if (count > 1)
    {
        throw Exception("mesh: " + std::to_string(count) + " workgroup variables (one shared memory array expected)");
    }
    // Points to a single word of the array, not to the array itself. It needs uint_, so the basic
    // types must exist before this call.
    sharedPointer_ = Ptr(Workgroup, uint_);
}

void MeshConversion::FindEntryPoint()
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < input_.size(); i++)
    {
        if (input_[i].Opcode == OpEntryPoint)
        {
            entryPoint_ = i;
            count++;
        }
    }
    // Run overwrites one entry point instruction, so a second one would be left behind as a
    // compute entry.
    if (count != 1)
    {
        throw Quelmar::Common::InvalidOperationException("mesh: " + std::to_string(count) +
                                                         " entry points (one expected)");
    }
    if (input_[entryPoint_].At(0) != GLCompute)
    {
        throw Exception("mesh: the translator's entry point is not a compute one");
    }
    // The id of the translated program's function. Run needs it to tell which execution modes to
    // hand to the new entry function.
    inputEntry_ = input_[entryPoint_].At(1);
}

void MeshConversion::FindImport()
{
    const std::vector<std::uint32_t> name = MeshSpirv::Str("GLSL.std.450");
    for (const Insn& insn : input_)
    {
        // Operand 0 is the import's id and the rest its name, packed four bytes to a word and
        // closed by a null: the 12 characters here take four words, so a match has five operands.
        if (insn.Opcode == OpExtInstImport && insn.Operands.size() == name.size() + 1 &&
            std::equal(name.begin(), name.end(), insn.Operands.begin() + 1))
        {
            import_ = insn.Operands[0];
            return;
        }
    }
    // The new import waits in its own list, because its place in the module depends on where the
    // input's extensions end.
    import_ = NewId();
    std::vector<std::uint32_t> operands{import_};
    operands.insert(operands.end(), name.begin(), name.end());
    newImport_.push_back(Insn{OpExtInstImport, std::move(operands)});
}

// Knows only the types, OpConstant constants and variables of the input. It gives null for any
// other id, including those of declarations added by the conversion.
const MeshSpirv::Insn* MeshConversion::Definition(std::uint32_t id) const
{
    auto found = definitions_.find(id);
    return found == definitions_.end() ? nullptr : &input_[found->second];
}

void MeshConversion::SharedArray()
{
    // Every word the entry function reads or writes must lie inside the
    // array; a shorter one would let it run past the workgroup's memory.
    std::int64_t needed = 0;
    // A task program needs the larger of its payload and the words up to the one at byte
    // PayloadOffset + 4: with an offset of 256 that word has index 65, so 66 words. A mesh program
    // needs the words before the offset, plus the payload if a task stage feeds it: 1024 / 4 + 16
    // = 272 for a payload of 16 words. The 64-bit sum cannot overflow near the 32-bit limit.
    if (task_)
    {
        needed = std::max<std::int64_t>(payloadWords_, (std::int64_t{mesh_.PayloadOffset} + 4) / 4 + 1);
    }
    else
    {
        needed = std::int64_t{mesh_.PayloadOffset} / 4 + (mesh_.Task ? payloadWords_ : 0);
    }
    if (shared_ == 0)
    {
        // The program's counts read as the 0 the entry function clears
        // them to: no primitives, no mesh workgroups.
        const std::uint32_t array = Arr(uint_, static_cast<std::uint32_t>(std::max<std::int64_t>(needed, 1)));
        shared_ = Var(Ptr(Workgroup, array), Workgroup, -1, -1);
        return;
    }
    // The length is found by following ids from the variable to its pointer type, the array type
    // and the length constant. Words stays -1 when a link is missing or of another kind, such as a
    // length that is a specialization constant, and the message then says that the number is
    // unknown.
    std::int64_t words = -1;
    const Insn* variable = Definition(shared_);
    const Insn* pointer = variable == nullptr ? nullptr : Definition(variable->At(0));
    const Insn* array = pointer != nullptr && pointer->Opcode == OpTypePointer ? Definition(pointer->At(2)) : nullptr;
    if (array != nullptr && array->Opcode == OpTypeArray)
    {
        const Insn* length = Definition(array->At(2));
        if (length != nullptr && length->Opcode == OpConstant)
        {
            words = length->At(2);
        }
    }
    if (words < needed)
    {
        throw Exception("mesh: the shared memory array holds " + (words < 0 ? std::string("no known number of") : std::to_string(words)) +
                        " words, the mesh layout needs " + std::to_string(needed));
    }
}

// The old bound becomes the new id and the bound moves up by one, so the bound written by Assemble
// is above every id given out. The largest 32-bit value is refused because the raised bound must
// still fit its header word.
std::uint32_t MeshConversion::NewId()
{
    if (bound_ >= std::numeric_limits<std::uint32_t>::max())
    {
        throw Exception("mesh: the module's id bound leaves no room for new ids");
    }
    return static_cast<std::uint32_t>(bound_++);
}

// Looks for an equal declaration before adding one: SPIR-V forbids two ids for the same scalar,
// void or function type. Asking for OpTypeInt with {32, 0} thus returns the module's own unsigned
// int if it has one.
std::uint32_t MeshConversion::Ty(std::uint32_t opcode, const std::vector<std::uint32_t>& operands)
{
    auto same = [&](const Insn& insn) {
        // Operand 0 of a type is its id, so the wanted operands are compared from operand 1 on.
        return insn.Opcode == opcode && insn.Operands.size() == operands.size() + 1 && insn.Operands[0] != 0 &&
               std::equal(operands.begin(), operands.end(), insn.Operands.begin() + 1);
    };
    for (const std::vector<Insn>* list : {&input_, &storagePointers_, &declarations_})
    {
        auto found = std::find_if(list->begin(), list->end(), same);
        if (found != list->end())
        {
            return found->Operands[0];
        }
    }
    const std::uint32_t id = NewId();
    std::vector<std::uint32_t> all{id};
    all.insert(all.end(), operands.begin(), operands.end());
    declarations_.push_back(Insn{opcode, std::move(all)});
    return id;
}

// Gives one id per unsigned value, kept in constants_. The input's own constants are not searched;
// a second constant of equal value is allowed, unlike a second equal scalar type. Needs uint_ to
// be set.
std::uint32_t MeshConversion::C(std::uint32_t value)
{
    auto found = constants_.find(value);
    if (found != constants_.end())
    {
        return found->second;
    }
    const std::uint32_t id = NewId();
    constants_.emplace(value, id);
    declarations_.push_back(Insn{OpConstant, {uint_, id, value}});
    return id;
}

// Adds a new type at every call, which SPIR-V permits for pointers. Callers that need the same
// pointer type again keep the id, as sharedPointer_ and payloadPointer_ do.
std::uint32_t MeshConversion::Ptr(std::uint32_t storageClass, std::uint32_t type)
{
    const std::uint32_t id = NewId();
    declarations_.push_back(Insn{OpTypePointer, {id, storageClass, type}});
    return id;
}

std::uint32_t MeshConversion::Arr(std::uint32_t element, std::uint32_t length)
{
    const std::uint32_t id = NewId();
    // The length constant is created before the array type is pushed, so that it stands ahead of
    // it in declarations_; an id must be declared before a type uses it.
    const std::uint32_t lengthId = C(length);
    declarations_.push_back(Insn{OpTypeArray, {id, element, lengthId}});
    return id;
}

// A negative builtin or location means no such decoration; the 64-bit type leaves room for -1
// beside every 32-bit value. Decorations go to a list of their own, as they must stand before the
// first type in the module.
std::uint32_t MeshConversion::Var(std::uint32_t pointer, std::uint32_t storageClass, std::int64_t builtin,
                                  std::int64_t location)
{
    const std::uint32_t id = NewId();
    declarations_.push_back(Insn{OpVariable, {pointer, id, storageClass}});
    if (builtin >= 0)
    {
        decorations_.push_back(Insn{OpDecorate, {id, DecorationBuiltIn, static_cast<std::uint32_t>(builtin)}});
    }
    if (location >= 0)
    {
        decorations_.push_back(Insn{OpDecorate, {id, DecorationLocation, static_cast<std::uint32_t>(location)}});
    }
    return id;
}

// Finds a StorageBuffer pointer type to the given type: first among earlier answers, then among
// the module's pointers in their order, and only then by adding one. The module's pointers must be
// recorded by then, which the second pass of MoveStorageBuffers does.
std::uint32_t MeshConversion::StoragePointer(std::uint32_t pointee)
{
    auto cached = storagePointerOf_.find(pointee);
    if (cached != storagePointerOf_.end())
    {
        return cached->second;
    }
    auto known = std::find_if(pointerOrder_.begin(), pointerOrder_.end(), [&](std::uint32_t id) {
        return pointers_.at(id) == std::pair<std::uint32_t, std::uint32_t>{StorageBuffer, pointee};
    });
    std::uint32_t id = 0;
    if (known != pointerOrder_.end())
    {
        id = *known;
    }
    else
    {
        id = NewId();
        storagePointers_.push_back(Insn{OpTypePointer, {id, StorageBuffer, pointee}});
        pointers_.emplace(id, std::pair<std::uint32_t, std::uint32_t>{StorageBuffer, pointee});
        pointerOrder_.push_back(id);
    }
    storagePointerOf_.emplace(pointee, id);
    return id;
}

std::vector<std::uint8_t> MeshConversion::Run()
{
    MoveStorageBuffers();
    FindAnchors();
    // These ids come first because the steps below build on them: the function type needs void_,
    // and pointers, arrays and constants need uint_.
    void_ = Ty(OpTypeVoid, {});
    bool_ = Ty(OpTypeBool, {});
    uint_ = Ty(OpTypeInt, {32, 0});
    float_ = Ty(OpTypeFloat, {32});
    voidFunction_ = Ty(OpTypeFunction, {void_});
    FindSharedArray();
    FindEntryPoint();
    FindImport();
    localIndex_ = Var(Ptr(Input, uint_), Input, BuiltInLocalInvocationIndex, -1);

    // Rounded toward zero; a negative payload must not become an array
    // length.
    const std::int32_t words = mesh_.Payload / 4;
    if (task_ || mesh_.Task)
    {
        // A payload under four bytes also ends here, as 3 / 4 gives 0 words.
        if (words <= 0)
        {
            throw Exception("mesh: a task payload of size " + std::to_string(words));
        }
        if (words > MaxPayloadWords)
        {
            throw Exception("mesh: a task payload of " + std::to_string(words) + " words (at most " +
                            std::to_string(MaxPayloadWords) + ")");
        }
        payloadWords_ = static_cast<std::uint32_t>(words);
        // The payload variable is declared for a task shader and for a mesh shader that a task
        // stage feeds, with the same length on both sides when both jobs give the same payload
        // size. The second pointer type is for access to single words.
        const std::uint32_t array = Arr(uint_, payloadWords_);
        payload_ = Var(Ptr(TaskPayloadWorkgroupEXT, array), TaskPayloadWorkgroupEXT, -1, -1);
        payloadPointer_ = Ptr(TaskPayloadWorkgroupEXT, uint_);
    }

    if (mesh_.Threads > MaxThreads)
    {
        throw Exception("mesh: " + std::to_string(mesh_.Threads) + " threads per workgroup (at most " +
                        std::to_string(MaxThreads) + ")");
    }

    // Has to follow the payload step, since the size it demands counts payloadWords_.
    SharedArray();
    GenerateEntryFunction();
    // The function's own list must begin with its OpFunction, whose operand 1 is the function id.
    const std::uint32_t function = function_.front().Operands[1];
    // Execution modes may name only an entry point, and the input's function is about to stop
    // being one.
    for (Insn& insn : input_)
    {
        if (insn.Opcode == OpExecutionMode && insn.At(0) == inputEntry_)
        {
            insn.At(0) = function;
        }
    }

    // The entry point: every module-level variable is part of a SPIR-V 1.4
    // interface.
    std::vector<std::uint32_t> entry{task_ ? TaskEXT : MeshEXT, function};
    const std::vector<std::uint32_t> name = MeshSpirv::Str("main");
    entry.insert(entry.end(), name.begin(), name.end());
    // Ends at the first function, so variables local to a function body stay out of the interface.
    // The new variables are in declarations_ and are added by the next loop.
    for (std::size_t i = 0; i < firstFunction_; i++)
    {
        if (input_[i].Opcode == OpVariable && input_[i].At(2) != Function)
        {
            entry.push_back(input_[i].At(1));
        }
    }
    for (const Insn& insn : declarations_)
    {
        if (insn.Opcode == OpVariable)
        {
            entry.push_back(insn.Operands[1]);
        }
    }
    // Only the operands are replaced; the instruction keeps its place, on which Assemble's search
    // for the last mode depends.
    input_[entryPoint_].Operands = std::move(entry);
    return Assemble();
}

std::vector<std::uint8_t> MeshConversion::Assemble()
{
    // Gives the index of the last match, or the size of input_ when there is none. Capability and
    // entry point are certain to exist after FindAnchors and FindEntryPoint, so only the extension
    // needs that case handled.
    auto lastOf = [&](auto&& matches) {
        std::size_t last = input_.size();
        for (std::size_t i = 0; i < input_.size(); i++)
        {
            if (matches(input_[i].Opcode))
            {
                last = i;
            }
        }
        return last;
    };
    const std::size_t lastCapability = lastOf([](std::uint32_t op) { return op == OpCapability; });
    const std::size_t lastExtension = lastOf([](std::uint32_t op) { return op == OpExtension; });
    const std::size_t lastMode = lastOf([](std::uint32_t op) { return op == OpEntryPoint || op == OpExecutionMode; });
    std::size_t firstDeclaration = 0;
    // Ends without a bounds test because FindAnchors has refused a module without a declaration.
    while (!IsDeclaration(input_[firstDeclaration].Opcode))
    {
        firstDeclaration++;
    }
    // Every OpExtension must precede every OpExtInstImport: a new import
    // goes after the module's last extension when that comes later than
    // the extension added here.
    const std::size_t importAfter =
        lastExtension == input_.size() ? lastCapability : std::max(lastCapability, lastExtension);
    const std::vector<std::uint32_t> extension = MeshSpirv::Str("SPV_EXT_mesh_shader");

    // The bound is final here, since no id is created while the module is written.
    std::vector<std::uint32_t> words{Magic, Version14, generator_, static_cast<std::uint32_t>(bound_), 0};
    auto write = [&](const Insn& insn) {
        // The reverse of Parse: three operands give a length of 4, so an OpVariable starts with
        // 0x0004003B.
        words.push_back(static_cast<std::uint32_t>(insn.Operands.size() + 1) << 16 | insn.Opcode);
        words.insert(words.end(), insn.Operands.begin(), insn.Operands.end());
    };
    auto writeAll = [&](const std::vector<Insn>& list) {
        for (const Insn& insn : list)
        {
            write(insn);
        }
    };
    for (std::size_t i = 0; i < input_.size(); i++)
    {
        if (i == firstDeclaration)
        {
            writeAll(decorations_);
        }
        // At this point all of the input's types are out, so the new declarations may refer to
        // them. New storage pointers are first used by access chains inside functions, which all
        // come later.
        if (i == firstFunction_)
        {
            writeAll(storagePointers_);
            writeAll(declarations_);
        }
        write(input_[i]);
        // This test must stay ahead of the one for the import. In a module without extensions both
        // match at the same index, and the added OpExtension has to be written before the new
        // OpExtInstImport.
        if (i == lastCapability)
        {
            write(Insn{OpCapability, {CapabilityMeshShadingEXT}});
            write(Insn{OpExtension, extension});
        }
        if (i == importAfter)
        {
            writeAll(newImport_);
        }
        if (i == lastMode)
        {
            writeAll(executionModes_);
        }
    }
    // The new entry function goes behind all functions of the input, where it can use every id
    // declared before it.
    writeAll(function_);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    for (std::uint32_t word : words)
    {
        // Bytes go out lowest first, the order in which Parse reads them.
        for (int shift = 0; shift < 32; shift += 8)
        {
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    return bytes;
}

} // namespace korvane_qelto
