/*
 * Builds the operations that take the place of one shader input or output access, working on local
 * memory and the vertex info constant buffer. Everything emitted goes in front of the replaced
 * operation, in call order, and Finish then deletes that operation and hands back the node to go
 * on from. An access with constant indices is resolved to an offset during translation through the
 * reservations' IoOffsetMap; one indexed by a register becomes a chain of compares and selects
 * over the map's entries. Accesses with no offset are dropped, and their loads give 0.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/AsComputeBuilder.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include <string>
#include <utility>

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;

namespace
{

bool IsConstant(const IntermediateRepresentation::Operand* operand)
{
    return operand != nullptr && operand->Type == OperandType::Constant;
}

} // namespace

// Adding before the fixed anchor before_ keeps successive insertions in the order they were made.
// last_ follows the newest one because Finish returns it.
AsComputeBuilder::Node* AsComputeBuilder::Insert(Operation* operation)
{
    last_ = before_->List()->AddBefore(before_, operation);
    return last_;
}

AsComputeBuilder::Operand* AsComputeBuilder::Emit(Instruction inst, std::initializer_list<Operand*> sources,
                                                  Operand* dest)
{
    return Emit(inst, StorageKind::None, sources, dest);
}

// A null dest gets a fresh local, which is returned so that calls can be nested as sources.
// Passing the replaced operation's own dest puts the result where its readers already look.
AsComputeBuilder::Operand* AsComputeBuilder::Emit(Instruction inst, StorageKind kind,
                                                  std::initializer_list<Operand*> sources, Operand* dest)
{
    if (dest == nullptr)
    {
        dest = OperandHelper::Local();
    }
    Insert(NewOperation(inst, kind, dest, sources));
    return dest;
}

AsComputeBuilder::Node* AsComputeBuilder::Store(StorageKind kind, std::initializer_list<Operand*> sources)
{
    return Insert(NewOperation(Instruction::Store, kind, nullptr, sources));
}

AsComputeBuilder::Operand* AsComputeBuilder::LoadVertexInfo(std::int32_t member, std::int32_t index,
                                                            Operand* dest)
{
    return Emit(
        Instruction::Load, StorageKind::ConstantBuffer,
        {Const(resources_.Reservations().VertexInfoConstantBufferBinding()), Const(member), Const(index)},
        dest);
}

// Same load as the overload above with one more index level, for members that need an element
// before the final index.
AsComputeBuilder::Operand* AsComputeBuilder::LoadVertexInfo(std::int32_t member, std::int32_t element,
                                                            std::int32_t index, Operand* dest)
{
    return Emit(Instruction::Load, StorageKind::ConstantBuffer,
                {Const(resources_.Reservations().VertexInfoConstantBufferBinding()), Const(member),
                 Const(element), Const(index)},
                dest);
}

// A null index leaves the index source out entirely, addressing the memory by its id alone.
AsComputeBuilder::Operand* AsComputeBuilder::LoadLocal(std::int32_t id, Operand* index, Operand* dest)
{
    if (index == nullptr)
    {
        return Emit(Instruction::Load, StorageKind::LocalMemory, {Const(id)}, dest);
    }
    return Emit(Instruction::Load, StorageKind::LocalMemory, {Const(id), index}, dest);
}

AsComputeBuilder::Operand* AsComputeBuilder::LoadInput(IoVariable variable, std::int32_t component,
                                                       Operand* dest)
{
    return Emit(Instruction::Load, StorageKind::Input,
                {Const(static_cast<std::int32_t>(variable)), Const(component)}, dest);
}

AsComputeBuilder::Operand* AsComputeBuilder::Const(std::int32_t value)
{
    return OperandHelper::Const(value);
}

// Source 0 names the variable only when it is constant; an operation with no sources or a computed
// first source gives Invalid instead of a misread value.
AsComputeBuilder::IoVariable AsComputeBuilder::VariableOf(const Operation& operation)
{
    if (operation.SourcesCount() == 0 || !IsConstant(operation.GetSource(0)))
    {
        return IoVariable::Invalid;
    }
    return static_cast<IoVariable>(operation.GetSource(0)->Value);
}

// Looks up the offset of an access whose indices are all constant. On failure it returns false
// with offset at 0, which can also be a real offset, so the result has to be checked. A load
// {variable, location, component} has 3 sources and its component at 3 - 1 = 2; a store with a
// value appended has 4 and finds it at 4 - 2 = 2.
bool AsComputeBuilder::TryGetOffset(const ResourceManager& resources, const Operation& operation,
                                    StorageKind kind, std::int32_t& offset, std::int32_t locationSource)
{
    offset = 0;
    IoVariable variable = VariableOf(operation);
    std::int32_t count = operation.SourcesCount();
    // The component is the source just before a stored value.
    std::int32_t componentIndex = operation.Inst == Instruction::Store ? count - 2 : count - 1;

    std::int32_t location = 0;
    std::int32_t component = 0;
    if (variable == IoVariable::UserDefined)
    {
        // The component must come after the location. A store {variable, location, value} has 3
        // sources, which puts componentIndex at 1; with locationSource 1 it is rejected here
        // rather than using the location twice.
        if (count < 3 || componentIndex <= locationSource ||
            !IsConstant(operation.GetSource(locationSource)) ||
            !IsConstant(operation.GetSource(componentIndex)))
        {
            return false;
        }
        location = operation.GetSource(locationSource)->Value;
        component = operation.GetSource(componentIndex)->Value;
    }
    else if (ResourceReservations::IsVectorOrArrayVariable(variable))
    {
        // An index below 1 would take the variable itself, source 0, for the component.
        if (componentIndex < 1 || !IsConstant(operation.GetSource(componentIndex)))
        {
            return false;
        }
        component = operation.GetSource(componentIndex)->Value;
    }

    // Variables that are neither user-defined nor vectors or arrays are looked up with location 0
    // and component 0.
    const std::int32_t* found = resources.Reservations().IoOffsetMap().TryGetValue(
        StructuredIr::IoDefinition{kind, variable, location, component});
    if (found == nullptr)
    {
        return false;
    }
    offset = *found;
    return true;
}

// Succeeds only for a user-defined attribute with at least one index that is not constant. When
// both are constant it returns false, which leaves the access to TryGetOffset.
bool AsComputeBuilder::TryGetAttributeIndex(const Operation& operation, AttributeIndex& index,
                                            std::int32_t locationSource)
{
    if (VariableOf(operation) != IoVariable::UserDefined)
    {
        return false;
    }
    std::int32_t count = operation.SourcesCount();
    std::int32_t componentIndex = operation.Inst == Instruction::Store ? count - 2 : count - 1;
    if (componentIndex <= locationSource)
    {
        return false;
    }
    Operand* location = operation.GetSource(locationSource);
    Operand* component = operation.GetSource(componentIndex);
    if (location == nullptr || component == nullptr || (IsConstant(location) && IsConstant(component)))
    {
        return false;
    }
    index = {location, component};
    return true;
}

// Compares an index with one map entry, settling constant parts now and emitting a compare for
// each register part. With constant location 3 and a register component, entry (3, 2) emits
// "component == 2" as the test, while entry (4, 2) returns false. A true result with a null test
// means both parts were constant and equal.
bool AsComputeBuilder::MayName(const AttributeIndex& index, std::int32_t location, std::int32_t component,
                               Operand*& test)
{
    test = nullptr;
    const std::pair<Operand*, std::int32_t> parts[] = {{index.Location, location},
                                                       {index.Component, component}};
    for (const auto& [operand, value] : parts)
    {
        if (IsConstant(operand))
        {
            if (operand->Value != value)
            {
                return false;
            }
            continue;
        }
        Operand* equal = Emit(Instruction::CompareEqual, {operand, Const(value)});
        test = test == nullptr ? equal : Emit(Instruction::LogicalAnd, {test, equal});
    }
    return true;
}

// Folds the matching entries into nested selects, so the offset is picked at run time. If
// components 0 and 1 lie at offsets 4 and 5 and the register holds 1, the first select keeps 0 and
// the second gives 5. Without a match the offset stays 0, which may belong to another word, so
// callers must also test found. It is null when the function returns false.
bool AsComputeBuilder::SelectAttributeOffset(const AttributeIndex& index, StorageKind kind, Operand*& offset,
                                             Operand*& found)
{
    offset = Const(0);
    found = nullptr;
    for (const auto& entry : resources_.Reservations().IoOffsetMap())
    {
        const StructuredIr::IoDefinition& key = entry.Key;
        Operand* test = nullptr;
        if (key.StorageKind != kind || key.IoVariable != IoVariable::UserDefined ||
            !MayName(index, key.Location, key.Component, test) || test == nullptr)
        {
            continue;
        }
        offset = Emit(Instruction::ConditionalSelect, {test, Const(entry.Value), offset});
        found = found == nullptr ? test : Emit(Instruction::LogicalOr, {found, test});
    }
    return found != nullptr;
}

// The operation must be a Load or a Store: whatever is not a Load is treated as a store whose last
// source is the value.
void AsComputeBuilder::RewriteOutputAccess(IGpuAccessor& accessor, const Operation& operation,
                                           std::int32_t locationSource)
{
    std::int32_t offset = 0;
    AttributeIndex index;
    if (TryGetAttributeIndex(operation, index, locationSource))
    {
        // A register names the attribute: the word it names, when the
        // record has one; a load of any other reads 0, a store to it is
        // dropped (the word it falls on is written back unchanged).
        Operand* word = nullptr;
        Operand* found = nullptr;
        if (!SelectAttributeOffset(index, StorageKind::Output, word, found))
        {
            DropUnsupported(accessor, operation, false);
            return;
        }
        Operand* id = Const(resources_.LocalVertexDataMemoryId());
        // Both branches need the current word: a load returns it if found holds, and a store
        // writes it back if found does not.
        Operand* old = Emit(Instruction::Load, StorageKind::LocalMemory, {id, word});
        if (operation.Inst == Instruction::Load)
        {
            Emit(Instruction::ConditionalSelect, {found, old, Const(0)}, operation.Dest());
        }
        else
        {
            Operand* value = operation.GetSource(operation.SourcesCount() - 1);
            Store(StorageKind::LocalMemory,
                  {id, word, Emit(Instruction::ConditionalSelect, {found, value, old})});
        }
        return;
    }
    if (!TryGetOffset(resources_, operation, StorageKind::Output, offset, locationSource))
    {
        // A ClipDistance access without an offset is dropped without a log message.
        DropUnsupported(accessor, operation, false, VariableOf(operation) != IoVariable::ClipDistance);
        return;
    }
    Operand* id = Const(resources_.LocalVertexDataMemoryId());
    if (operation.Inst == Instruction::Load)
    {
        Emit(Instruction::Load, StorageKind::LocalMemory, {id, Const(offset)}, operation.Dest());
    }
    else
    {
        Store(StorageKind::LocalMemory,
              {id, Const(offset), operation.GetSource(operation.SourcesCount() - 1)});
    }
}

// Gives a dropped load's dest the value 0 so that its readers still have a definition; a dropped
// store emits nothing. The operation itself stays in the block until Finish.
void AsComputeBuilder::DropUnsupported(IGpuAccessor& accessor, const Operation& operation, bool input,
                                       bool note)
{
    if (note)
    {
        LogInvalid(accessor, operation, input);
    }
    if (operation.Inst == Instruction::Load && operation.Dest() != nullptr)
    {
        Emit(Instruction::Copy, {Const(0)}, operation.Dest());
    }
}

// Must be the last call, since it deletes the anchor that insertions rely on. The returned node
// lies before the deleted one, so a walk continuing from its Next does not visit the new
// operations again.
AsComputeBuilder::Node* AsComputeBuilder::Finish(Operation& operation)
{
    // Previous has to be read before the deletion below, while before_ is still linked into the
    // list.
    Node* next = last_ != nullptr ? last_ : before_->Previous();
    if (next == nullptr)
    {
        // Nothing went in and nothing comes before: keep a place to go on from.
        next = Insert(Common::New<IntermediateRepresentation::CommentNode>("dropped"));
    }
    Optimizations::Utils::DeleteNode(before_, &operation);
    return next;
}

void AsComputeBuilder::LogInvalid(IGpuAccessor& accessor, const Operation& operation, bool input)
{
    std::string name = Common::EnumToString(VariableOf(operation));
    accessor.Log(std::string(input ? "Invalid input \"" : "Invalid output \"") + name + "\".");
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
