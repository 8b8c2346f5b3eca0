#include "Quelmar.Graphics.Shader/Translation/Transforms/AsComputeBuilder.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include <string>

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

AsComputeBuilder::Operand* AsComputeBuilder::LoadVertexInfo(std::int32_t member, std::int32_t element,
                                                            std::int32_t index, Operand* dest)
{
    return Emit(Instruction::Load, StorageKind::ConstantBuffer,
                {Const(resources_.Reservations().VertexInfoConstantBufferBinding()), Const(member),
                 Const(element), Const(index)},
                dest);
}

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

AsComputeBuilder::IoVariable AsComputeBuilder::VariableOf(const Operation& operation)
{
    if (operation.SourcesCount() == 0 || !IsConstant(operation.GetSource(0)))
    {
        return IoVariable::Invalid;
    }
    return static_cast<IoVariable>(operation.GetSource(0)->Value);
}

bool AsComputeBuilder::TryGetOffset(const ResourceManager& resources, const Operation& operation,
                                    StorageKind kind, std::int32_t& offset)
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
        if (count < 3 || componentIndex < 2 || !IsConstant(operation.GetSource(1)) ||
            !IsConstant(operation.GetSource(componentIndex)))
        {
            return false;
        }
        location = operation.GetSource(1)->Value;
        component = operation.GetSource(componentIndex)->Value;
    }
    else if (ResourceReservations::IsVectorOrArrayVariable(variable))
    {
        if (componentIndex < 1 || !IsConstant(operation.GetSource(componentIndex)))
        {
            return false;
        }
        component = operation.GetSource(componentIndex)->Value;
    }

    const std::int32_t* found = resources.Reservations().IoOffsetMap().TryGetValue(
        StructuredIr::IoDefinition{kind, variable, location, component});
    if (found == nullptr)
    {
        return false;
    }
    offset = *found;
    return true;
}

void AsComputeBuilder::RewriteOutputAccess(IGpuAccessor& accessor, const Operation& operation)
{
    std::int32_t offset = 0;
    if (!TryGetOffset(resources_, operation, StorageKind::Output, offset))
    {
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

AsComputeBuilder::Node* AsComputeBuilder::Finish(Operation& operation)
{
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
