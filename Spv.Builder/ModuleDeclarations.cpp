// Emitters of debug names, annotations, types, constants, functions, labels
// and variables.
#include "Spv.Builder/Module.h"

namespace Spv::Builder
{

// Builds declarations by creating an instruction, appending its operands in the order SPIR-V
// fixes, and handing it to the module. Types end in AddTypeDeclaration and constants in
// AddConstant, while names collect in debugNames_ and decorations in annotations_. Functions,
// labels and variables are returned without being put in a list here, so placing them is left to
// the caller. Declarations with a fixed operand list share two helpers; those with optional or
// repeated operands run the same steps themselves.
Instruction* Module::DeclareType(Op opcode, std::initializer_list<IOperand*> operands, bool forceIdAllocation)
{
    Instruction* type = NewInstruction(opcode);
    for (IOperand* operand : operands)
    {
        type->AddOperand(operand);
    }
    // Registration comes after the loop so that AddTypeDeclaration receives the type with its full
    // operand list. An operand added later would change a type that is already registered.
    AddTypeDeclaration(type, forceIdAllocation);
    return type;
}

Instruction* Module::DeclareConstant(Op opcode, Instruction* resultType,
                                     std::initializer_list<IOperand*> operands)
{
    // The constant starts with InvalidId, so no id is chosen here; contrast Function, which takes
    // a new one at once. The result type is given at creation and is not part of the operand list.
    Instruction* constant = NewInstruction(opcode, Instruction::InvalidId, resultType);
    for (IOperand* operand : operands)
    {
        constant->AddOperand(operand);
    }
    AddConstant(constant);
    return constant;
}

Instruction* Module::Name(Instruction* target, std::string_view name)
{
    Instruction* instruction = NewInstruction(Op::OpName);
    instruction->AddOperand(target);
    instruction->AddOperand(CreateString(name));
    // Names are kept apart from code because SPIR-V places debug instructions ahead of
    // annotations, types and functions. They carry no semantics, so a name can be changed without
    // altering what the module computes.
    debugNames_.push_back(instruction);
    return instruction;
}

Instruction* Module::MemberName(Instruction* type, const Literal& member, std::string_view name)
{
    Instruction* instruction = NewInstruction(Op::OpMemberName);
    instruction->AddOperand(type);
    // The member is a literal index counted from zero in the order given to TypeStruct, not the id
    // of the member's type.
    instruction->AddOperand(CreateLiteral(member));
    instruction->AddOperand(CreateString(name));
    debugNames_.push_back(instruction);
    return instruction;
}

Instruction* Module::Decorate(Instruction* target, Specification::Decoration decoration)
{
    Instruction* instruction = NewInstruction(Op::OpDecorate);
    instruction->AddOperand(target);
    instruction->AddOperand(CreateLiteral(decoration));
    annotations_.push_back(instruction);
    return instruction;
}

Instruction* Module::Decorate(Instruction* target, Specification::Decoration decoration,
                              const OperandArg& parameter)
{
    // The shorter overload has already stored the instruction in annotations_, so the parameter is
    // added to that same object and must not be pushed again. A Location decoration with value 3
    // ends up as target, Location, 3.
    Instruction* instruction = Decorate(target, decoration);
    // A parameter is either an existing operand record, which is used as it is, or a plain value,
    // which is first wrapped as a literal.
    instruction->AddOperand(parameter.IsRecord() ? parameter.Operand() : CreateLiteral(parameter.Value()));
    return instruction;
}

Instruction* Module::MemberDecorate(Instruction* type, const Literal& member,
                                    Specification::Decoration decoration)
{
    Instruction* instruction = NewInstruction(Op::OpMemberDecorate);
    instruction->AddOperand(type);
    instruction->AddOperand(CreateLiteral(member));
    instruction->AddOperand(CreateLiteral(decoration));
    annotations_.push_back(instruction);
    return instruction;
}

Instruction* Module::MemberDecorate(Instruction* type, const Literal& member,
                                    Specification::Decoration decoration, const OperandArg& parameter)
{
    // Works like the parameterised Decorate: the base overload stores the instruction, then one
    // operand is appended. Member 1 with Offset 16 yields type, 1, Offset, 16.
    Instruction* instruction = MemberDecorate(type, member, decoration);
    instruction->AddOperand(parameter.IsRecord() ? parameter.Operand() : CreateLiteral(parameter.Value()));
    return instruction;
}

Instruction* Module::TypeVoid(bool forceIdAllocation)
{
    return DeclareType(Op::OpTypeVoid, {}, forceIdAllocation);
}

Instruction* Module::TypeBool(bool forceIdAllocation)
{
    return DeclareType(Op::OpTypeBool, {}, forceIdAllocation);
}

Instruction* Module::TypeSampler(bool forceIdAllocation)
{
    return DeclareType(Op::OpTypeSampler, {}, forceIdAllocation);
}

Instruction* Module::TypeInt(const Literal& width, const Literal& signedness, bool forceIdAllocation)
{
    // Width is in bits and signedness is 0 or 1, so 32 and 0 describe an unsigned 32-bit integer.
    return DeclareType(Op::OpTypeInt, {CreateLiteral(width), CreateLiteral(signedness)}, forceIdAllocation);
}

Instruction* Module::TypeFloat(const Literal& width, bool forceIdAllocation)
{
    return DeclareType(Op::OpTypeFloat, {CreateLiteral(width)}, forceIdAllocation);
}

Instruction* Module::TypeVector(Instruction* componentType, const Literal& componentCount,
                                bool forceIdAllocation)
{
    return DeclareType(Op::OpTypeVector, {componentType, CreateLiteral(componentCount)}, forceIdAllocation);
}

Instruction* Module::TypeImage(Instruction* sampledType, Specification::Dim dim, const Literal& depth,
                               const Literal& arrayed, const Literal& multisampled, const Literal& sampled,
                               Specification::ImageFormat imageFormat,
                               std::optional<Specification::AccessQualifier> accessQualifier,
                               bool forceIdAllocation)
{
    Instruction* type = NewInstruction(Op::OpTypeImage);
    type->AddOperand(sampledType);
    type->AddOperand(CreateLiteral(dim));
    type->AddOperand(CreateLiteral(depth));
    type->AddOperand(CreateLiteral(arrayed));
    type->AddOperand(CreateLiteral(multisampled));
    type->AddOperand(CreateLiteral(sampled));
    type->AddOperand(CreateLiteral(imageFormat));
    // The access qualifier is the last operand and may be left out entirely. Absence has to
    // shorten the instruction, as writing some default would declare a different image type.
    if (accessQualifier)
    {
        type->AddOperand(CreateLiteral(*accessQualifier));
    }
    AddTypeDeclaration(type, forceIdAllocation);
    return type;
}

Instruction* Module::TypeSampledImage(Instruction* imageType, bool forceIdAllocation)
{
    return DeclareType(Op::OpTypeSampledImage, {imageType}, forceIdAllocation);
}

// The length is the id of a constant instruction, unlike the component count of TypeVector, which
// is a literal. That constant therefore has to be declared before the array type that uses it.
Instruction* Module::TypeArray(Instruction* elementType, Instruction* length, bool forceIdAllocation)
{
    return DeclareType(Op::OpTypeArray, {elementType, length}, forceIdAllocation);
}

Instruction* Module::TypeRuntimeArray(Instruction* elementType, bool forceIdAllocation)
{
    return DeclareType(Op::OpTypeRuntimeArray, {elementType}, forceIdAllocation);
}

Instruction* Module::TypeStruct(bool forceIdAllocation, Sequence<Instruction*> memberTypes)
{
    Instruction* type = NewInstruction(Op::OpTypeStruct);
    // Member order fixes the indices that MemberName and MemberDecorate refer to, so reordering
    // the sequence shifts names and offsets to other members. An empty sequence gives a struct
    // without members.
    for (Instruction* member : memberTypes)
    {
        type->AddOperand(member);
    }
    AddTypeDeclaration(type, forceIdAllocation);
    return type;
}

Instruction* Module::TypePointer(Specification::StorageClass storageClass, Instruction* type,
                                 bool forceIdAllocation)
{
    return DeclareType(Op::OpTypePointer, {CreateLiteral(storageClass), type}, forceIdAllocation);
}

Instruction* Module::TypeFunction(Instruction* returnType, Sequence<Instruction*> parameterTypes,
                                  bool forceIdAllocation)
{
    Instruction* type = NewInstruction(Op::OpTypeFunction);
    // The return type must be the first operand, because readers take whatever follows as
    // parameters. A function without parameters therefore has just this one operand.
    type->AddOperand(returnType);
    for (Instruction* parameter : parameterTypes)
    {
        type->AddOperand(parameter);
    }
    AddTypeDeclaration(type, forceIdAllocation);
    return type;
}

Instruction* Module::Constant(Instruction* resultType, const Literal& value)
{
    // The literal has to match the width and kind of resultType, since the type alone tells a
    // reader how to interpret its bits.
    return DeclareConstant(Op::OpConstant, resultType, {CreateLiteral(value)});
}

Instruction* Module::ConstantComposite(Instruction* resultType, Sequence<Instruction*> constituents)
{
    Instruction* constant = NewInstruction(Op::OpConstantComposite, Instruction::InvalidId, resultType);
    // Constituents are positional: for a three-component vector they are x, y and z, each given as
    // the id of a constant.
    for (Instruction* constituent : constituents)
    {
        constant->AddOperand(constituent);
    }
    AddConstant(constant);
    return constant;
}

Instruction* Module::ConstantTrue(Instruction* resultType)
{
    // The opcode itself carries the value, so the operand list is empty; the same holds for
    // ConstantFalse and ConstantNull.
    return DeclareConstant(Op::OpConstantTrue, resultType, {});
}

Instruction* Module::ConstantFalse(Instruction* resultType)
{
    return DeclareConstant(Op::OpConstantFalse, resultType, {});
}

Instruction* Module::ConstantNull(Instruction* resultType)
{
    return DeclareConstant(Op::OpConstantNull, resultType, {});
}

Instruction* Module::Function(Instruction* resultType, Specification::FunctionControlMask functionControl,
                              Instruction* functionType)
{
    // A function takes its id immediately. Its result type is the return type and has to agree
    // with the one inside functionType, which is passed separately as the last operand.
    Instruction* function = NewInstruction(Op::OpFunction, GetNewId(), resultType);
    function->AddOperand(CreateLiteral(functionControl));
    function->AddOperand(functionType);
    return function;
}

Instruction* Module::Label()
{
    // The label is created but not emitted, so it can serve as a branch or merge target before its
    // block is placed.
    return NewInstruction(Op::OpLabel);
}

Instruction* Module::Variable(Instruction* resultType, Specification::StorageClass storageClass,
                              Instruction* initializer)
{
    Instruction* variable = NewInstruction(Op::OpVariable, Instruction::InvalidId, resultType);
    variable->AddOperand(CreateLiteral(storageClass));
    // A null initializer means the operand is omitted, leaving the storage class alone. The
    // storage class must also equal the one in the pointer type passed as resultType.
    if (initializer)
    {
        variable->AddOperand(initializer);
    }
    return variable;
}

} // namespace Spv::Builder
