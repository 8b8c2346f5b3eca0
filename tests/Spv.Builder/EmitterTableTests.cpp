// Every emitter, each inside a small valid shader: the module must pass
// spirv-val (Vulkan 1.1), and the disassembler must read the emitted
// instruction with the expected opcode and number of operands.
#include "ShaderHarness.h"
#include "support/SpirvTools.h"

#include "Spv.Builder/OpcodeNames.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <sstream>

namespace
{

using KorvaneTest::ShaderHarness;
using Spv::Builder::Instruction;
using Spv::Builder::Module;
using Stage = ShaderHarness::Stage;
using SC = Spv::Specification::StorageClass;
namespace Spec = Spv::Specification;
using Build = std::function<Instruction*(ShaderHarness&)>;

// One row of the table. The parameterized test runs Make in a fresh harness and compares the
// result with Opcode and Operands; the coverage test reads only Opcode.
struct EmitterCase
{
    // Label for failure messages and test names. Overloads are told apart by their parameter
    // lists, of which the test name keeps only letters and digits.
    const char* Emitter;
    Stage ShaderStage;
    // Full name with the "Op" prefix, compared both with the name of the returned record and with
    // the disassembled text.
    const char* Opcode;
    // Operand tokens after the opcode in the disassembly: the result type,
    // then one per operand (a mask, a string or a wide literal is one).
    int Operands;
    // Emits the instruction together with whatever it needs to be valid, and returns the
    // instruction to be checked. A null result fails the test.
    Build Make;
};

std::ostream& operator<<(std::ostream& os, const EmitterCase& c)
{
    // GoogleTest finds this operator through the argument's namespace and prints the emitter's
    // name for a parameter instead of its raw bytes.
    return os << c.Emitter;
}

// Scope and semantics ids as Vulkan expects them.
Instruction* Subgroup(ShaderHarness& h)
{
    // SPIR-V takes a scope as the id of an integer constant, not as a literal, so these helpers
    // return constant instructions.
    return h.U(static_cast<std::uint32_t>(Spec::Scope::Subgroup));
}
Instruction* Workgroup(ShaderHarness& h)
{
    return h.U(static_cast<std::uint32_t>(Spec::Scope::Workgroup));
}
Instruction* Relaxed(ShaderHarness& h)
{
    // Zero semantics ask for no ordering beyond the atomic operation itself.
    return h.U(0);
}
Instruction* AcquireReleaseWorkgroup(ShaderHarness& h)
{
    // Ordering alone is not enough for a barrier in Vulkan: the semantics must also name a storage
    // class the ordering applies to, so both bits are combined into one constant.
    return h.U(static_cast<std::uint32_t>(Spec::MemorySemanticsMask::AcquireRelease |
                                          Spec::MemorySemanticsMask::WorkgroupMemory));
}

Instruction* IVec2(ShaderHarness& h)
{
    // Integer coordinates for the cases that address a texel directly: reads, writes, fetches and
    // texel pointers.
    return h.Splat(h.Vec(h.S32(), 2), h.S(0), 2);
}
Instruction* FVec2(ShaderHarness& h)
{
    // Floating-point coordinates for the sampling cases. It also serves as the two-component
    // operand of GlslPackHalf2x16.
    return h.Splat(h.Vec(h.F32(), 2), h.F(0.5f), 2);
}
Instruction* UVec4(ShaderHarness& h)
{
    return h.Splat(h.Vec(h.U32(), 4), h.U(1), 4);
}

// Case makers for the uniform shapes.
EmitterCase Unary(const char* emitter, const char* opcode,
                  Instruction* (Module::*emit)(Instruction*, Instruction*),
                  std::function<Instruction*(ShaderHarness&)> type,
                  std::function<Instruction*(ShaderHarness&)> value, Stage stage = Stage::Compute)
{
    // The count of 2 is the result type and the value. The lambda captures by copy because it runs
    // long after this function has returned. C++ does not fix whether type or value is called
    // first, so neither may depend on the other having run.
    return {emitter, stage, opcode, 2, [=](ShaderHarness& h) { return (h.M.*emit)(type(h), value(h)); }};
}

EmitterCase Binary(const char* emitter, const char* opcode,
                   Instruction* (Module::*emit)(Instruction*, Instruction*, Instruction*),
                   std::function<Instruction*(ShaderHarness&)> type,
                   std::function<Instruction*(ShaderHarness&)> value)
{
    // The value builder runs twice, so both operands hold the same constant. The count of 3 is the
    // result type plus those two. The stage is fixed to compute, so an instruction that needs
    // another stage cannot use this maker.
    return {emitter, Stage::Compute, opcode, 3,
            [=](ShaderHarness& h) { return (h.M.*emit)(type(h), value(h), value(h)); }};
}

EmitterCase Atomic(const char* emitter, const char* opcode,
                   Instruction* (Module::*emit)(Instruction*, Instruction*, Instruction*, Instruction*,
                                                Instruction*))
{
    // The five tokens are result type, pointer, scope, semantics and value.
    return {emitter, Stage::Compute, opcode, 5, [=](ShaderHarness& h) {
                // The signed minimum and maximum also run on an unsigned integer here: the opcode
                // selects the signed comparison, not the type.
                return (h.M.*emit)(h.U32(), h.SharedU32(), Workgroup(h), Relaxed(h), h.U(1));
            }};
}

// GLSL.std.450 cases: result type, import, instruction, operands.
EmitterCase Glsl1(const char* emitter, Instruction* (Module::*emit)(Instruction*, Instruction*),
                  std::function<Instruction*(ShaderHarness&)> type,
                  std::function<Instruction*(ShaderHarness&)> value)
{
    // An extended instruction carries two extra tokens, the id of the imported set and the name of
    // the instruction in it. With the result type and one value that makes 4.
    return {emitter, Stage::Compute, "OpExtInst", 4,
            [=](ShaderHarness& h) { return (h.M.*emit)(type(h), value(h)); }};
}

EmitterCase Glsl2(const char* emitter, Instruction* (Module::*emit)(Instruction*, Instruction*, Instruction*),
                  std::function<Instruction*(ShaderHarness&)> type,
                  std::function<Instruction*(ShaderHarness&)> value)
{
    // One operand more than Glsl1, hence 5 tokens. As in Binary, both operands come from the same
    // builder.
    return {emitter, Stage::Compute, "OpExtInst", 5,
            [=](ShaderHarness& h) { return (h.M.*emit)(type(h), value(h), value(h)); }};
}

EmitterCase Glsl3(const char* emitter,
                  Instruction* (Module::*emit)(Instruction*, Instruction*, Instruction*, Instruction*),
                  std::function<Instruction*(ShaderHarness&)> type,
                  std::function<Instruction*(ShaderHarness&)> value)
{
    // Result type, set, instruction name and three values make 6. For the clamps the lower and
    // upper bound are equal, so the lower never exceeds the upper.
    return {emitter, Stage::Compute, "OpExtInst", 6,
            [=](ShaderHarness& h) { return (h.M.*emit)(type(h), value(h), value(h), value(h)); }};
}

// Types and constants belong to one module, and each test has its own, so the table stores
// functions that fetch them from the harness and not the instructions themselves.
auto U32 = [](ShaderHarness& h) { return h.U32(); };
auto S32 = [](ShaderHarness& h) { return h.S32(); };
auto F32 = [](ShaderHarness& h) { return h.F32(); };
auto BoolT = [](ShaderHarness& h) { return h.Bool(); };
auto UOne = [](ShaderHarness& h) { return h.U(1); };
// Yields -3, which gives the signed cases a negative operand.
auto SOne = [](ShaderHarness& h) { return h.S(-3); };
// Yields 1.5, a value with a fraction, for the floating-point cases.
auto FOne = [](ShaderHarness& h) { return h.F(1.5f); };
auto TrueC = [](ShaderHarness& h) { return h.True(); };

// A callee after main: `returnType` function with the given parameter types,
// called once from main with `arguments`. Returns the callee.
struct Callee
{
    // Only opened when CallFromMain returns. The caller still has to emit its parameters, a label,
    // a terminator and the function end, in that order.
    Instruction* Function;
    // The call inside main, which the FunctionCall case returns for checking.
    Instruction* Call;
};
// Leaves the module positioned inside the callee, so whatever the case emits next becomes part of
// that function. The parameters emitted there must match parameterTypes in number and type, or the
// function disagrees with its declared type.
Callee CallFromMain(ShaderHarness& h, Instruction* returnType, std::vector<Instruction*> parameterTypes,
                    std::vector<Instruction*> arguments)
{
    Instruction* type = h.M.TypeFunction(returnType, parameterTypes);
    // Created now so that the call has an id to refer to, but added to the module only after main
    // is closed. SPIR-V allows a call to a function that is defined later.
    Instruction* callee = h.M.Function(returnType, Spec::FunctionControlMask::MaskNone, type);
    // Must be emitted before CloseMain, because the call belongs in main's open block.
    Instruction* call = h.M.FunctionCall(returnType, callee, arguments);
    h.CloseMain();
    h.M.AddFunction(callee);
    return {callee, call};
}

// An if/else diamond in main: returns (selection merge, conditional branch,
// phi at the merge block).
struct Diamond
{
    // Must directly precede Branch in the module: a merge instruction is the last but one of its
    // block.
    Instruction* Merge;
    Instruction* Branch;
    Instruction* Phi;
    // The unconditional jump that ends the else block. The Branch case uses it as its sample.
    Instruction* ElseBranch;
};
// One shape serves four rows of the table: Phi, SelectionMerge, Branch and BranchConditional. Each
// call builds the whole diamond and the row picks one part. On return the merge block is still
// open, so main can be continued or closed from there.
Diamond MakeDiamond(ShaderHarness& h)
{
    // The labels are created before they are placed, since the merge and the branch name blocks
    // that come later in the module.
    Instruction* thenLabel = h.M.Label();
    Instruction* elseLabel = h.M.Label();
    Instruction* mergeLabel = h.M.Label();
    Diamond d{};
    d.Merge = h.M.SelectionMerge(mergeLabel, Spec::SelectionControlMask::MaskNone);
    // The weights 3 and 1 are optional literals. With the condition and the two labels they give
    // the five operands the BranchConditional row expects.
    d.Branch = h.M.BranchConditional(h.True(), thenLabel, elseLabel, {3u, 1u});
    h.M.AddLabel(thenLabel);
    h.M.Branch(mergeLabel);
    h.M.AddLabel(elseLabel);
    d.ElseBranch = h.M.Branch(mergeLabel);
    h.M.AddLabel(mergeLabel);
    // A phi must come before other kinds of instructions in its block, so it follows the label at
    // once. It takes pairs of a value and the block it arrives from: 1 from the then side, 2 from
    // the else side. The result type and four ids make 5 operands.
    d.Phi = h.M.Phi(h.U32(), {h.U(1), thenLabel, h.U(2), elseLabel});
    return d;
}

// A loop in main: header (loop merge), body, continue block, merge.
Instruction* MakeLoop(ShaderHarness& h)
{
    // As in the diamond, the labels exist before they are placed, because the header already names
    // the merge and continue blocks.
    Instruction* header = h.M.Label();
    Instruction* body = h.M.Label();
    Instruction* continueTarget = h.M.Label();
    Instruction* merge = h.M.Label();
    // Ends the block that was open and starts the header as a block of its own. The back edge
    // needs a target, and a function's first block may not be one.
    h.M.Branch(header);
    h.M.AddLabel(header);
    // Has to stand in the header right before its terminator. Its three operands are the merge
    // block, the continue block and the control mask.
    Instruction* loopMerge = h.M.LoopMerge(merge, continueTarget, Spec::LoopControlMask::MaskNone);
    h.M.Branch(body);
    h.M.AddLabel(body);
    // Needs no selection merge, because both targets are exits that the loop has already declared:
    // leave through merge, or go on to the continue block.
    h.M.BranchConditional(h.True(), merge, continueTarget);
    h.M.AddLabel(continueTarget);
    // The back edge. Structured control flow lets only the continue part of a loop jump back to
    // its header.
    h.M.Branch(header);
    // Opened last and left open, so that main still has a block to end in.
    h.M.AddLabel(merge);
    return loopMerge;
}

// Local array<array<vec2 float, 2>, 2> for three-index access chains.
Instruction* LocalNestedArray(ShaderHarness& h)
{
    // The array length is passed as a constant instruction, since SPIR-V refers to it by id.
    Instruction* inner = h.M.TypeArray(h.Vec(h.F32(), 2), h.U(2));
    Instruction* outer = h.M.TypeArray(inner, h.U(2));
    // The first index picks an inner array, the second a vector and the third a float, so two
    // indexes yield a pointer to a vec2 and three a pointer to a float.
    Instruction* variable = h.M.Variable(h.Ptr(SC::Function, outer), SC::Function);
    // Creating the variable and placing it are separate steps: SPIR-V wants function variables at
    // the start of the function's first block, ahead of other code.
    h.M.AddLocalVariable(variable);
    return variable;
}

Instruction* StorageImageR32f(ShaderHarness& h)
{
    // The 2 declares an image that is used without a sampler, as reads and writes need. The R32f
    // format matches the float component type.
    return h.Image2D(2, Spec::ImageFormat::R32f);
}

Instruction* UniformImage(ShaderHarness& h)
{
    // The 1 declares an image meant for sampling. Such an image may leave its format unknown.
    return h.Image2D(1, Spec::ImageFormat::Unknown);
}

Instruction* AddImageQuery(ShaderHarness& h)
{
    // The size, level and sample queries are valid only in a module that declares this capability.
    h.M.AddCapability(Spec::Capability::ImageQuery);
    // The callers ignore the result. It names no emitted instruction, so this helper cannot serve
    // as a Make function on its own.
    return nullptr;
}

// Joins three groups in a fixed order: the rows written out first, the comparisons made from a
// compact table, then the remaining rows. Both the parameterized suite and the coverage test call
// it. A row's position becomes part of its test name, so inserting one renames the tests after it.
std::vector<EmitterCase> AllCases()
{
    std::vector<EmitterCase> cases = {
        // Debug names and annotations.
        {"Name", Stage::Compute, "OpName", 2,
         [](ShaderHarness& h) { return h.M.Name(h.MainFunction, "main"); }},
        {"MemberName", Stage::Compute, "OpMemberName", 3,
         [](ShaderHarness& h) { return h.Buffer().MemberName; }},
        {"Decorate(target, decoration)", Stage::Compute, "OpDecorate", 2,
         [](ShaderHarness& h) { return h.Buffer().BlockDecoration; }},
        {"Decorate(target, decoration, operand)", Stage::Compute, "OpDecorate", 3,
         [](ShaderHarness& h) { return h.Buffer().SetDecoration; }},
        {"MemberDecorate(type, member, decoration)", Stage::Compute, "OpMemberDecorate", 3,
         [](ShaderHarness& h)
         { return h.M.MemberDecorate(h.Buffer().BlockType, 0, Spec::Decoration::NonWritable); }},
        {"MemberDecorate(type, member, decoration, operand)", Stage::Compute, "OpMemberDecorate", 4,
         [](ShaderHarness& h) { return h.Buffer().OffsetDecoration; }},

        // Types.
        {"TypeVoid", Stage::Compute, "OpTypeVoid", 0, [](ShaderHarness& h) { return h.M.TypeVoid(); }},
        {"TypeBool", Stage::Compute, "OpTypeBool", 0, [](ShaderHarness& h) { return h.M.TypeBool(); }},
        {"TypeSampler", Stage::Compute, "OpTypeSampler", 0,
         [](ShaderHarness& h)
         {
             // Puts the sampler type to use in the module first. SPIR-V forbids a second
             // declaration of the same non-aggregate type, so the validator would reject the
             // module if the next call declared it again.
             h.LoadSampler();
             return h.M.TypeSampler();
         }},
        {"TypeInt", Stage::Compute, "OpTypeInt", 2, [](ShaderHarness& h) { return h.M.TypeInt(32, 1); }},
        {"TypeFloat", Stage::Compute, "OpTypeFloat", 1, [](ShaderHarness& h) { return h.M.TypeFloat(32); }},
        {"TypeVector", Stage::Compute, "OpTypeVector", 2,
         [](ShaderHarness& h) { return h.M.TypeVector(h.F32(), 4); }},
        {"TypeImage", Stage::Compute, "OpTypeImage", 7,
         [](ShaderHarness& h)
         {
             // Type declarations have no result type, so the seven tokens are the arguments
             // themselves: component type, dimension, depth, arrayed, multisampled, sampled and
             // format.
             Instruction* type =
                 h.M.TypeImage(h.F32(), Spec::Dim::Dim2D, 0, 0, 0, 1, Spec::ImageFormat::Unknown);
             // Loads an image of the new type, so the declaration is also used by code in main.
             h.LoadImage(type);
             return type;
         }},
        {"TypeSampledImage", Stage::Compute, "OpTypeSampledImage", 1,
         [](ShaderHarness& h)
         {
             // Same approach as for the sampler type: the combined type is in use before it is
             // requested again, and a duplicate declaration would fail validation.
             h.LoadCombined();
             return h.M.TypeSampledImage(UniformImage(h));
         }},
        {"TypeArray", Stage::Compute, "OpTypeArray", 2,
         [](ShaderHarness& h) { return h.M.TypeArray(h.U32(), h.U(4)); }},
        {"TypeRuntimeArray", Stage::Compute, "OpTypeRuntimeArray", 1,
         [](ShaderHarness& h) { return h.Buffer().ArrayType; }},
        {"TypeStruct", Stage::Compute, "OpTypeStruct", 2,
         [](ShaderHarness& h) {
             // The two operands are the member types. Members carry no offsets here, as the struct
             // is not placed in a buffer.
             return h.M.TypeStruct(false, {h.U32(), h.F32()});
         }},
        {"TypePointer", Stage::Compute, "OpTypePointer", 2,
         [](ShaderHarness& h) { return h.M.TypePointer(SC::Function, h.U32()); }},
        {"TypeFunction", Stage::Compute, "OpTypeFunction", 3,
         [](ShaderHarness& h) {
             // The return type counts as an operand, so two parameters make three.
             return h.M.TypeFunction(h.U32(), {h.U32(), h.F32()});
         }},

        // Constants.
        {"Constant", Stage::Compute, "OpConstant", 2,
         [](ShaderHarness& h) { return h.M.Constant(h.F32(), 2.5f); }},
        {"ConstantComposite", Stage::Compute, "OpConstantComposite", 3,
         [](ShaderHarness& h) {
             // The result type and two constituents give 3. The constituents must themselves be
             // constants, and as many as the vector has components.
             return h.M.ConstantComposite(h.Vec(h.U32(), 2), {h.U(1), h.U(2)});
         }},
        {"ConstantTrue", Stage::Compute, "OpConstantTrue", 1,
         [](ShaderHarness& h) { return h.M.ConstantTrue(h.Bool()); }},
        {"ConstantFalse", Stage::Compute, "OpConstantFalse", 1,
         [](ShaderHarness& h) { return h.M.ConstantFalse(h.Bool()); }},
        {"ConstantNull", Stage::Compute, "OpConstantNull", 1,
         [](ShaderHarness& h) { return h.M.ConstantNull(h.Vec(h.F32(), 4)); }},

        // Functions, labels, variables.
        {"Function", Stage::Compute, "OpFunction", 3, [](ShaderHarness& h) { return h.MainFunction; }},
        {"Label", Stage::Compute, "OpLabel", 0,
         [](ShaderHarness& h)
         {
             // Label only creates the instruction. The open block must end with a terminator
             // before AddLabel may start the next one, hence the branch in between.
             Instruction* label = h.M.Label();
             h.M.Branch(label);
             h.M.AddLabel(label);
             return label;
         }},
        {"Variable", Stage::Compute, "OpVariable", 3,
         [](ShaderHarness& h)
         {
             // The initializer 7 is the third operand, after the pointer type and the storage
             // class. For a function variable it must be a constant.
             Instruction* variable = h.M.Variable(h.Ptr(SC::Function, h.U32()), SC::Function, h.U(7));
             h.M.AddLocalVariable(variable);
             return variable;
         }},
        {"FunctionParameter", Stage::Compute, "OpFunctionParameter", 1,
         [](ShaderHarness& h)
         {
             // The parameter can only stand directly after a function instruction, so a callee is
             // opened first. The returned pair is not needed here.
             CallFromMain(h, h.Void(), {h.U32()}, {h.U(1)});
             Instruction* parameter = h.M.FunctionParameter(h.U32());
             // A function with a body needs at least one block with a terminator. Without these
             // three lines the module would be invalid, although the parameter itself is already
             // emitted.
             h.M.AddLabel(h.M.Label());
             h.M.Return();
             h.M.FunctionEnd();
             return parameter;
         }},
        {"FunctionCall", Stage::Compute, "OpFunctionCall", 3,
         [](ShaderHarness& h)
         {
             // The call has three operands: result type, callee and the single argument.
             Callee callee = CallFromMain(h, h.Void(), {h.U32()}, {h.U(1)});
             // Its result is unused, but the callee's type declares one unsigned parameter, and
             // the body must list it.
             h.M.FunctionParameter(h.U32());
             h.M.AddLabel(h.M.Label());
             h.M.Return();
             h.M.FunctionEnd();
             return callee.Call;
         }},
        {"Phi", Stage::Compute, "OpPhi", 5, [](ShaderHarness& h) { return MakeDiamond(h).Phi; }},

        // Memory.
        {"Load", Stage::Compute, "OpLoad", 2,
         [](ShaderHarness& h) { return h.M.Load(h.U32(), h.BufferElement(0)); }},
        {"AccessChain(base, index)", Stage::Compute, "OpAccessChain", 3,
         [](ShaderHarness& h) {
             // One index stops at member 0 of the block, the runtime array, so the result type
             // points to the array and not to an element.
             return h.M.AccessChain(h.Ptr(SC::StorageBuffer, h.Buffer().ArrayType), h.Buffer().Variable,
                                    h.U(0));
         }},
        {"AccessChain(base, index, index)", Stage::Compute, "OpAccessChain", 4,
         [](ShaderHarness& h)
         { return h.M.AccessChain(h.Ptr(SC::StorageBuffer, h.U32()), h.Buffer().Variable, h.U(0), h.U(3)); }},
        {"AccessChain(base, index, index, index)", Stage::Compute, "OpAccessChain", 5,
         [](ShaderHarness& h)
         {
             // A local variable gives enough nesting for three indexes.
             Instruction* array = LocalNestedArray(h);
             // Selects the second inner array, its first vector and that vector's second
             // component, so the result points to a float. Result type, base and three indexes
             // make 5.
             return h.M.AccessChain(h.Ptr(SC::Function, h.F32()), array, h.U(1), h.U(0), h.U(1));
         }},
        {"AccessChain(base, indexes)", Stage::Compute, "OpAccessChain", 4,
         [](ShaderHarness& h)
         {
             Instruction* array = LocalNestedArray(h);
             // Takes the indexes as a list. It stops one level earlier than the case above, so the
             // result points to a vec2, and the count is 4.
             return h.M.AccessChain(h.Ptr(SC::Function, h.Vec(h.F32(), 2)), array, {h.U(1), h.U(0)});
         }},
        {"ImageTexelPointer", Stage::Compute, "OpImageTexelPointer", 4,
         [](ShaderHarness& h)
         {
             // The component type must agree with the pointer made below: an unsigned image with
             // an unsigned format yields a pointer to an unsigned integer.
             Instruction* type = h.Image2D(2, Spec::ImageFormat::R32ui, 0, 0, h.U32());
             // The instruction takes a pointer to the image, so the variable is passed without
             // being loaded.
             Instruction* image = h.Resource(SC::UniformConstant, type);
             // The final operand is the sample number, which must be 0 for an image that is not
             // multisampled.
             return h.M.ImageTexelPointer(h.Ptr(SC::Image, h.U32()), image, IVec2(h), h.U(0));
         }},
        Atomic("AtomicExchange", "OpAtomicExchange", &Module::AtomicExchange),
        Atomic("AtomicIAdd", "OpAtomicIAdd", &Module::AtomicIAdd),
        Atomic("AtomicSMin", "OpAtomicSMin", &Module::AtomicSMin),
        Atomic("AtomicUMin", "OpAtomicUMin", &Module::AtomicUMin),
        Atomic("AtomicSMax", "OpAtomicSMax", &Module::AtomicSMax),
        Atomic("AtomicUMax", "OpAtomicUMax", &Module::AtomicUMax),
        Atomic("AtomicAnd", "OpAtomicAnd", &Module::AtomicAnd),
        Atomic("AtomicOr", "OpAtomicOr", &Module::AtomicOr),
        Atomic("AtomicXor", "OpAtomicXor", &Module::AtomicXor),
        {"AtomicIIncrement", Stage::Compute, "OpAtomicIIncrement", 4,
         [](ShaderHarness& h)
         { return h.M.AtomicIIncrement(h.U32(), h.SharedU32(), Workgroup(h), Relaxed(h)); }},
        {"AtomicIDecrement", Stage::Compute, "OpAtomicIDecrement", 4,
         [](ShaderHarness& h)
         { return h.M.AtomicIDecrement(h.U32(), h.SharedU32(), Workgroup(h), Relaxed(h)); }},
        {"AtomicCompareExchange", Stage::Compute, "OpAtomicCompareExchange", 7,
         [](ShaderHarness& h)
         {
             // Takes two semantics, one for a match and one for a mismatch. The 1 is the new value
             // and the 0 the value compared with. Seven tokens: type, pointer, scope, two
             // semantics, value, comparator.
             return h.M.AtomicCompareExchange(h.U32(), h.SharedU32(), Workgroup(h), Relaxed(h), Relaxed(h),
                                              h.U(1), h.U(0));
         }},

        // Images.
        {"SampledImage", Stage::Compute, "OpSampledImage", 3,
         [](ShaderHarness& h)
         {
             // Image and sampler are loaded separately here, because combining them is what the
             // case tests.
             Instruction* image = h.LoadImage(UniformImage(h));
             Instruction* sampler = h.LoadSampler();
             // The combined type must be built from the same image type as the loaded image, so
             // both come from UniformImage.
             return h.M.SampledImage(h.M.TypeSampledImage(UniformImage(h)), image, sampler);
         }},
        {"Image", Stage::Compute, "OpImage", 2,
         [](ShaderHarness& h) { return h.M.Image(UniformImage(h), h.LoadCombined()); }},
        {"ImageSampleImplicitLod", Stage::Fragment, "OpImageSampleImplicitLod", 3,
         [](ShaderHarness& h)
         { return h.M.ImageSampleImplicitLod(h.Vec(h.F32(), 4), h.LoadCombined(), FVec2(h)); }},
        {"ImageSampleExplicitLod", Stage::Compute, "OpImageSampleExplicitLod", 5,
         [](ShaderHarness& h)
         {
             // The level is stated, so no derivatives are needed and the compute stage will do,
             // whereas the implicit form runs in a fragment shader. Five tokens: type, sampled
             // image, coordinates, mask and level.
             return h.M.ImageSampleExplicitLod(h.Vec(h.F32(), 4), h.LoadCombined(), FVec2(h),
                                               Spec::ImageOperandsMask::Lod, {h.F(0.0f)});
         }},
        {"ImageRead", Stage::Compute, "OpImageRead", 4,
         [](ShaderHarness& h)
         {
             // The expected count of 4 includes the mask: an empty one is still written and shows
             // up as a token after type, image and coordinates.
             return h.M.ImageRead(h.Vec(h.F32(), 4), h.LoadImage(StorageImageR32f(h)), IVec2(h),
                                  Spec::ImageOperandsMask::MaskNone);
         }},
        {"ImageSampleDrefImplicitLod", Stage::Fragment, "OpImageSampleDrefImplicitLod", 4,
         [](ShaderHarness& h)
         { return h.M.ImageSampleDrefImplicitLod(h.F32(), h.LoadCombined(true), FVec2(h), h.F(0.5f)); }},
        {"ImageSampleDrefExplicitLod", Stage::Compute, "OpImageSampleDrefExplicitLod", 6,
         [](ShaderHarness& h)
         {
             // One more than the plain explicit sample, because the reference depth 0.5 follows
             // the coordinates. The result is a single float, not a vector.
             return h.M.ImageSampleDrefExplicitLod(h.F32(), h.LoadCombined(true), FVec2(h), h.F(0.5f),
                                                   Spec::ImageOperandsMask::Lod, {h.F(0.0f)});
         }},
        {"ImageDrefGather", Stage::Compute, "OpImageDrefGather", 4,
         [](ShaderHarness& h)
         { return h.M.ImageDrefGather(h.Vec(h.F32(), 4), h.LoadCombined(true), FVec2(h), h.F(0.5f)); }},
        {"ImageFetch", Stage::Compute, "OpImageFetch", 5,
         [](ShaderHarness& h)
         {
             // A fetch names its level with an integer, unlike sampling, which takes a float. The
             // image is passed without a sampler.
             return h.M.ImageFetch(h.Vec(h.F32(), 4), h.LoadImage(UniformImage(h)), IVec2(h),
                                   Spec::ImageOperandsMask::Lod, {h.S(0)});
         }},
        {"ImageGather", Stage::Compute, "OpImageGather", 4,
         [](ShaderHarness& h)
         { return h.M.ImageGather(h.Vec(h.F32(), 4), h.LoadCombined(), FVec2(h), h.S(1)); }},
        {"ImageQuerySizeLod", Stage::Compute, "OpImageQuerySizeLod", 3,
         [](ShaderHarness& h)
         {
             AddImageQuery(h);
             // Asks for the size at level 0, which requires an image declared for sampling. Two
             // dimensions without layers give a two-component result.
             return h.M.ImageQuerySizeLod(h.Vec(h.S32(), 2), h.LoadImage(UniformImage(h)), h.S(0));
         }},
        {"ImageQueryLod", Stage::Fragment, "OpImageQueryLod", 3,
         [](ShaderHarness& h)
         {
             AddImageQuery(h);
             // Reports the level that sampling would choose. That depends on derivatives, so the
             // case runs in a fragment shader and needs the combined image.
             return h.M.ImageQueryLod(h.Vec(h.F32(), 2), h.LoadCombined(), FVec2(h));
         }},
        {"ImageQuerySize", Stage::Compute, "OpImageQuerySize", 2,
         [](ShaderHarness& h)
         {
             AddImageQuery(h);
             // Has no level operand, so it takes the storage image instead of the one declared for
             // sampling.
             return h.M.ImageQuerySize(h.Vec(h.S32(), 2), h.LoadImage(StorageImageR32f(h)));
         }},
        {"ImageQueryLevels", Stage::Compute, "OpImageQueryLevels", 2,
         [](ShaderHarness& h)
         {
             AddImageQuery(h);
             // Returns one integer and, like the size query with a level, needs an image declared
             // for sampling.
             return h.M.ImageQueryLevels(h.S32(), h.LoadImage(UniformImage(h)));
         }},
        {"ImageQuerySamples", Stage::Compute, "OpImageQuerySamples", 2,
         [](ShaderHarness& h)
         {
             AddImageQuery(h);
             // Only a multisampled image has a sample count to query, so this case builds its own
             // image type with a trailing 1 in place of using UniformImage.
             return h.M.ImageQuerySamples(h.S32(),
                                          h.LoadImage(h.Image2D(1, Spec::ImageFormat::Unknown, 0, 1)));
         }},
        {"ImageWrite", Stage::Compute, "OpImageWrite", 4,
         [](ShaderHarness& h)
         {
             // A full four-component texel is written, although the R32f format keeps only the
             // first component.
             Instruction* texel = h.Splat(h.Vec(h.F32(), 4), h.F(1.0f), 4);
             // Without a result type, the four tokens are image, coordinates, texel and the empty
             // mask.
             return h.M.ImageWrite(h.LoadImage(StorageImageR32f(h)), IVec2(h), texel,
                                   Spec::ImageOperandsMask::MaskNone);
         }},

        // Conversions.
        Unary("ConvertFToU", "OpConvertFToU", &Module::ConvertFToU, U32, FOne),
        Unary("ConvertFToS", "OpConvertFToS", &Module::ConvertFToS, S32, FOne),
        Unary("ConvertSToF", "OpConvertSToF", &Module::ConvertSToF, F32, SOne),
        Unary("ConvertUToF", "OpConvertUToF", &Module::ConvertUToF, F32, UOne),
        Unary(
            "UConvert", "OpUConvert", &Module::UConvert, [](ShaderHarness& h) { return h.U64(); }, UOne),
        Unary(
            "FConvert", "OpFConvert", &Module::FConvert, [](ShaderHarness& h) { return h.F64(); }, FOne),
        {"ConvertUToPtr", Stage::Compute, "OpConvertUToPtr", 2,
         [](ShaderHarness& h)
         {
             // Extension, capability and addressing model belong together: physical pointers are
             // valid only in a module that declares them all.
             h.M.AddExtension("SPV_KHR_physical_storage_buffer");
             h.M.AddCapability(Spec::Capability::PhysicalStorageBufferAddresses);
             // Selects the 64-bit physical addressing model, which the storage class of the
             // pointer below depends on.
             h.M.SetMemoryModel(Spec::AddressingModel::PhysicalStorageBuffer64, Spec::MemoryModel::GLSL450);
             // Physical addresses are 64 bits wide, so the 32-bit constant is widened first. The
             // pointer is not dereferenced, so the value 64 need not be a real address.
             Instruction* address = h.M.UConvert(h.U64(), h.U(64));
             return h.M.ConvertUToPtr(h.Ptr(SC::PhysicalStorageBuffer, h.U32()), address);
         }},
        Unary("Bitcast", "OpBitcast", &Module::Bitcast, F32, UOne),

        // Composites.
        {"VectorExtractDynamic", Stage::Compute, "OpVectorExtractDynamic", 3,
         [](ShaderHarness& h) { return h.M.VectorExtractDynamic(h.U32(), UVec4(h), h.U(2)); }},
        {"VectorShuffle", Stage::Compute, "OpVectorShuffle", 5,
         [](ShaderHarness& h) { return h.M.VectorShuffle(h.Vec(h.U32(), 2), UVec4(h), UVec4(h), {0u, 5u}); }},
        {"CompositeConstruct", Stage::Compute, "OpCompositeConstruct", 3,
         [](ShaderHarness& h) { return h.M.CompositeConstruct(h.Vec(h.U32(), 2), {h.U(1), h.U(2)}); }},
        {"CompositeExtract", Stage::Compute, "OpCompositeExtract", 3,
         [](ShaderHarness& h) { return h.M.CompositeExtract(h.U32(), UVec4(h), {3u}); }},

        // One operand.
        Unary("SNegate", "OpSNegate", &Module::SNegate, S32, SOne),
        Unary("FNegate", "OpFNegate", &Module::FNegate, F32, FOne),
        Unary("Not", "OpNot", &Module::Not, U32, UOne),
        Unary("BitReverse", "OpBitReverse", &Module::BitReverse, U32, UOne),
        Unary("BitCount", "OpBitCount", &Module::BitCount, U32, UOne),
        Unary("IsNan", "OpIsNan", &Module::IsNan, BoolT, FOne),
        Unary("LogicalNot", "OpLogicalNot", &Module::LogicalNot, BoolT, TrueC),
        Unary("DPdx", "OpDPdx", &Module::DPdx, F32, FOne, Stage::Fragment),
        Unary("DPdy", "OpDPdy", &Module::DPdy, F32, FOne, Stage::Fragment),

        // Two operands.
        Binary("IAdd", "OpIAdd", &Module::IAdd, U32, UOne),
        Binary("FAdd", "OpFAdd", &Module::FAdd, F32, FOne),
        Binary("ISub", "OpISub", &Module::ISub, U32, UOne),
        Binary("FSub", "OpFSub", &Module::FSub, F32, FOne),
        Binary("IMul", "OpIMul", &Module::IMul, U32, UOne),
        Binary("FMul", "OpFMul", &Module::FMul, F32, FOne),
        Binary("SDiv", "OpSDiv", &Module::SDiv, S32, SOne),
        Binary("FDiv", "OpFDiv", &Module::FDiv, F32, FOne),
        Binary("FMod", "OpFMod", &Module::FMod, F32, FOne),
        Binary(
            "UMulExtended", "OpUMulExtended", &Module::UMulExtended,
            [](ShaderHarness& h) {
                // The full product of two 32-bit values takes 64 bits, returned as a struct of the
                // low and the high word. Both members must have the operands' type.
                return h.M.TypeStruct(false, {h.U32(), h.U32()});
            },
            UOne),
        Binary(
            "SMulExtended", "OpSMulExtended", &Module::SMulExtended,
            [](ShaderHarness& h) {
                // The signed form follows the same rule, so its members are signed like its
                // operands.
                return h.M.TypeStruct(false, {h.S32(), h.S32()});
            },
            SOne),
        Binary("ShiftRightLogical", "OpShiftRightLogical", &Module::ShiftRightLogical, U32, UOne),
        Binary("ShiftRightArithmetic", "OpShiftRightArithmetic", &Module::ShiftRightArithmetic, S32, SOne),
        Binary("ShiftLeftLogical", "OpShiftLeftLogical", &Module::ShiftLeftLogical, U32, UOne),
        Binary("BitwiseOr", "OpBitwiseOr", &Module::BitwiseOr, U32, UOne),
        Binary("BitwiseXor", "OpBitwiseXor", &Module::BitwiseXor, U32, UOne),
        Binary("BitwiseAnd", "OpBitwiseAnd", &Module::BitwiseAnd, U32, UOne),
        Binary("LogicalNotEqual", "OpLogicalNotEqual", &Module::LogicalNotEqual, BoolT, TrueC),
        Binary("LogicalOr", "OpLogicalOr", &Module::LogicalOr, BoolT, TrueC),
        Binary("LogicalAnd", "OpLogicalAnd", &Module::LogicalAnd, BoolT, TrueC),
    };

    // Comparisons: bool result.
    struct Compare
    {
        // Compare holds only what differs between the comparison rows. Result type, stage and
        // operand count are the same for the whole group and come from Binary.
        const char* Emitter;
        const char* Opcode;
        // Has the signature Binary expects, so it can be passed on unchanged.
        Instruction* (Module::*Emit)(Instruction*, Instruction*, Instruction*);
        // Builds the operands. Its type has to suit the opcode: integers for the integer
        // comparisons, floats for the ordered ones.
        std::function<Instruction*(ShaderHarness&)> Value;
    };
    // Signed comparisons use the negative constant and unsigned ones the unsigned constant. Both
    // sides are equal, which is enough here: the module is validated and disassembled, not run.
    const Compare compares[] = {
        {"IEqual", "OpIEqual", &Module::IEqual, UOne},
        {"INotEqual", "OpINotEqual", &Module::INotEqual, UOne},
        {"UGreaterThan", "OpUGreaterThan", &Module::UGreaterThan, UOne},
        {"SGreaterThan", "OpSGreaterThan", &Module::SGreaterThan, SOne},
        {"UGreaterThanEqual", "OpUGreaterThanEqual", &Module::UGreaterThanEqual, UOne},
        {"SGreaterThanEqual", "OpSGreaterThanEqual", &Module::SGreaterThanEqual, SOne},
        {"ULessThan", "OpULessThan", &Module::ULessThan, UOne},
        {"SLessThan", "OpSLessThan", &Module::SLessThan, SOne},
        {"ULessThanEqual", "OpULessThanEqual", &Module::ULessThanEqual, UOne},
        {"SLessThanEqual", "OpSLessThanEqual", &Module::SLessThanEqual, SOne},
        {"FOrdEqual", "OpFOrdEqual", &Module::FOrdEqual, FOne},
        {"FOrdNotEqual", "OpFOrdNotEqual", &Module::FOrdNotEqual, FOne},
        {"FOrdLessThan", "OpFOrdLessThan", &Module::FOrdLessThan, FOne},
        {"FOrdGreaterThan", "OpFOrdGreaterThan", &Module::FOrdGreaterThan, FOne},
        {"FOrdLessThanEqual", "OpFOrdLessThanEqual", &Module::FOrdLessThanEqual, FOne},
        {"FOrdGreaterThanEqual", "OpFOrdGreaterThanEqual", &Module::FOrdGreaterThanEqual, FOne},
    };
    for (const Compare& c : compares)
    {
        // Copies the function pointers and the value builder into the row, so nothing in it refers
        // to the local table after AllCases returns.
        cases.push_back(Binary(c.Emitter, c.Opcode, c.Emit, BoolT, c.Value));
    }

    // The rows that follow the comparisons. They form a vector of their own because the loop above
    // has already appended to the first one.
    std::vector<EmitterCase> more = {
        {"Select", Stage::Compute, "OpSelect", 4,
         [](ShaderHarness& h) { return h.M.Select(h.U32(), h.True(), h.U(1), h.U(2)); }},
        {"BitFieldSExtract", Stage::Compute, "OpBitFieldSExtract", 4,
         [](ShaderHarness& h) { return h.M.BitFieldSExtract(h.S32(), h.S(-5), h.U(1), h.U(2)); }},
        {"BitFieldUExtract", Stage::Compute, "OpBitFieldUExtract", 4,
         [](ShaderHarness& h) { return h.M.BitFieldUExtract(h.U32(), h.U(5), h.U(1), h.U(2)); }},
        {"BitFieldInsert", Stage::Compute, "OpBitFieldInsert", 5,
         [](ShaderHarness& h) { return h.M.BitFieldInsert(h.U32(), h.U(5), h.U(1), h.U(1), h.U(2)); }},

        // Subgroup operations.
        {"GroupNonUniformAll", Stage::Compute, "OpGroupNonUniformAll", 3,
         [](ShaderHarness& h)
         {
             // Subgroup instructions are split over several capabilities. Each row adds just the
             // one its instruction needs, and the vote capability covers all, any and all-equal.
             h.M.AddCapability(Spec::Capability::GroupNonUniformVote);
             // Three tokens: the result type, the scope id and the condition.
             return h.M.GroupNonUniformAll(h.Bool(), Subgroup(h), h.True());
         }},
        {"GroupNonUniformAny", Stage::Compute, "OpGroupNonUniformAny", 3,
         [](ShaderHarness& h)
         {
             h.M.AddCapability(Spec::Capability::GroupNonUniformVote);
             return h.M.GroupNonUniformAny(h.Bool(), Subgroup(h), h.True());
         }},
        {"GroupNonUniformBallot", Stage::Compute, "OpGroupNonUniformBallot", 3,
         [](ShaderHarness& h)
         {
             h.M.AddCapability(Spec::Capability::GroupNonUniformBallot);
             // A ballot returns four 32-bit words with one bit per lane, so the result type is a
             // vector of four whatever the subgroup size.
             return h.M.GroupNonUniformBallot(h.Vec(h.U32(), 4), Subgroup(h), h.True());
         }},
        {"GroupNonUniformAllEqual", Stage::Compute, "OpGroupNonUniformAllEqual", 3,
         [](ShaderHarness& h)
         {
             h.M.AddCapability(Spec::Capability::GroupNonUniformVote);
             // Unlike the other two votes it compares a value between lanes, so it takes an
             // integer here, but the result is still a boolean.
             return h.M.GroupNonUniformAllEqual(h.Bool(), Subgroup(h), h.U(1));
         }},
        {"GroupNonUniformShuffle", Stage::Compute, "OpGroupNonUniformShuffle", 4,
         [](ShaderHarness& h)
         {
             h.M.AddCapability(Spec::Capability::GroupNonUniformShuffle);
             // The last operand is the lane to read from. With type, scope and value it makes 4.
             return h.M.GroupNonUniformShuffle(h.U32(), Subgroup(h), h.U(1), h.U(0));
         }},
        {"GroupNonUniformShuffleXor", Stage::Compute, "OpGroupNonUniformShuffleXor", 4,
         [](ShaderHarness& h)
         {
             // The exclusive-or form shares its capability with the plain shuffle, while the up
             // and down forms below need the relative one.
             h.M.AddCapability(Spec::Capability::GroupNonUniformShuffle);
             return h.M.GroupNonUniformShuffleXor(h.U32(), Subgroup(h), h.U(1), h.U(1));
         }},
        {"GroupNonUniformShuffleUp", Stage::Compute, "OpGroupNonUniformShuffleUp", 4,
         [](ShaderHarness& h)
         {
             h.M.AddCapability(Spec::Capability::GroupNonUniformShuffleRelative);
             // The last operand is a distance between lanes here, not a lane number.
             return h.M.GroupNonUniformShuffleUp(h.U32(), Subgroup(h), h.U(1), h.U(1));
         }},
        {"GroupNonUniformShuffleDown", Stage::Compute, "OpGroupNonUniformShuffleDown", 4,
         [](ShaderHarness& h)
         {
             h.M.AddCapability(Spec::Capability::GroupNonUniformShuffleRelative);
             // Reads in the opposite direction to ShuffleUp under the same capability and with the
             // same operand layout.
             return h.M.GroupNonUniformShuffleDown(h.U32(), Subgroup(h), h.U(1), h.U(1));
         }},

        // Without a result.
        {"Store", Stage::Compute, "OpStore", 2,
         [](ShaderHarness& h) { return h.M.Store(h.BufferElement(1), h.U(9)); }},
        {"LoopMerge", Stage::Compute, "OpLoopMerge", 3, [](ShaderHarness& h) { return MakeLoop(h); }},
        {"SelectionMerge", Stage::Compute, "OpSelectionMerge", 2,
         [](ShaderHarness& h) { return MakeDiamond(h).Merge; }},
        {"Branch", Stage::Compute, "OpBranch", 1, [](ShaderHarness& h) { return MakeDiamond(h).ElseBranch; }},
        {"BranchConditional", Stage::Compute, "OpBranchConditional", 5,
         [](ShaderHarness& h) { return MakeDiamond(h).Branch; }},
        {"ReturnValue", Stage::Compute, "OpReturnValue", 1,
         [](ShaderHarness& h)
         {
             // The entry point returns nothing, so a value can only be returned from another
             // function. This callee has no parameters, and its body may start with the label at
             // once.
             CallFromMain(h, h.U32(), {}, {});
             h.M.AddLabel(h.M.Label());
             // Terminates the block, so only the function end may follow.
             Instruction* returnValue = h.M.ReturnValue(h.U(1));
             // Needed before returning the record, since the callee would otherwise stay open in
             // the module.
             h.M.FunctionEnd();
             return returnValue;
         }},
        {"ControlBarrier", Stage::Compute, "OpControlBarrier", 3,
         [](ShaderHarness& h)
         { return h.M.ControlBarrier(Workgroup(h), Workgroup(h), AcquireReleaseWorkgroup(h)); }},
        {"MemoryBarrier", Stage::Compute, "OpMemoryBarrier", 2,
         [](ShaderHarness& h) { return h.M.MemoryBarrier(Workgroup(h), AcquireReleaseWorkgroup(h)); }},
        {"Return", Stage::Compute, "OpReturn", 0,
         [](ShaderHarness& h)
         {
             // Emits main's terminator itself, as that is the instruction under test.
             Instruction* ret = h.M.Return();
             // The block is already terminated and a second terminator would be invalid. That is
             // why true is passed here, while the cases that leave main's block open pass nothing.
             h.CloseMain(true);
             return ret;
         }},
        {"Kill", Stage::Fragment, "OpKill", 0,
         [](ShaderHarness& h)
         {
             // Exists only in fragment shaders. It ends the block just as a return does, so main
             // is closed in the same way.
             Instruction* kill = h.M.Kill();
             h.CloseMain(true);
             return kill;
         }},
        {"FunctionEnd", Stage::Compute, "OpFunctionEnd", 0, [](ShaderHarness& h) { return h.CloseMain(); }},
        {"EmitVertex", Stage::Geometry, "OpEmitVertex", 0, [](ShaderHarness& h) { return h.M.EmitVertex(); }},
        {"EndPrimitive", Stage::Geometry, "OpEndPrimitive", 0,
         [](ShaderHarness& h) { return h.M.EndPrimitive(); }},
        {"BeginInvocationInterlockEXT", Stage::Fragment, "OpBeginInvocationInterlockEXT", 0,
         [](ShaderHarness& h)
         {
             // The interlock needs three declarations besides the instructions: a capability, an
             // extension and an execution mode on the entry point. Capability and mode must name
             // the same kind, here the pixel interlock.
             h.M.AddCapability(Spec::Capability::FragmentShaderPixelInterlockEXT);
             h.M.AddExtension("SPV_EXT_fragment_shader_interlock");
             h.M.AddExecutionMode(h.MainFunction, Spec::ExecutionMode::PixelInterlockOrderedEXT);
             Instruction* begin = h.M.BeginInvocationInterlockEXT();
             // Closes the section that was just opened, so that begin and end form a pair in main.
             // The record returned is still the begin.
             h.M.EndInvocationInterlockEXT();
             return begin;
         }},
        {"EndInvocationInterlockEXT", Stage::Fragment, "OpEndInvocationInterlockEXT", 0,
         [](ShaderHarness& h)
         {
             h.M.AddCapability(Spec::Capability::FragmentShaderPixelInterlockEXT);
             h.M.AddExtension("SPV_EXT_fragment_shader_interlock");
             h.M.AddExecutionMode(h.MainFunction, Spec::ExecutionMode::PixelInterlockOrderedEXT);
             // The mirror of the case above: the begin is only there to complete the pair, and the
             // end is what gets checked.
             h.M.BeginInvocationInterlockEXT();
             return h.M.EndInvocationInterlockEXT();
         }},

        // GLSL.std.450.
        Glsl1("GlslRoundEven", &Module::GlslRoundEven, F32, FOne),
        Glsl1("GlslTrunc", &Module::GlslTrunc, F32, FOne),
        Glsl1("GlslFAbs", &Module::GlslFAbs, F32, FOne),
        Glsl1("GlslSAbs", &Module::GlslSAbs, S32, SOne),
        Glsl1("GlslFloor", &Module::GlslFloor, F32, FOne),
        Glsl1("GlslCeil", &Module::GlslCeil, F32, FOne),
        Glsl1("GlslSin", &Module::GlslSin, F32, FOne),
        Glsl1("GlslCos", &Module::GlslCos, F32, FOne),
        Glsl1("GlslExp2", &Module::GlslExp2, F32, FOne),
        Glsl1("GlslLog2", &Module::GlslLog2, F32, FOne),
        Glsl1("GlslSqrt", &Module::GlslSqrt, F32, FOne),
        Glsl1("GlslInverseSqrt", &Module::GlslInverseSqrt, F32, FOne),
        Glsl1("GlslPackHalf2x16", &Module::GlslPackHalf2x16, U32, FVec2),
        Glsl1(
            "GlslPackDouble2x32", &Module::GlslPackDouble2x32, [](ShaderHarness& h) { return h.F64(); },
            [](ShaderHarness& h) { return h.Splat(h.Vec(h.U32(), 2), h.U(1), 2); }),
        Glsl1(
            "GlslUnpackHalf2x16", &Module::GlslUnpackHalf2x16,
            [](ShaderHarness& h) { return h.Vec(h.F32(), 2); }, UOne),
        Glsl1(
            "GlslUnpackDouble2x32", &Module::GlslUnpackDouble2x32,
            [](ShaderHarness& h) { return h.Vec(h.U32(), 2); },
            [](ShaderHarness& h) { return h.M.Constant(h.F64(), 1.0); }),
        Glsl1("GlslFindILsb", &Module::GlslFindILsb, U32, UOne),
        Glsl1("GlslFindSMsb", &Module::GlslFindSMsb, S32, SOne),
        Glsl1("GlslFindUMsb", &Module::GlslFindUMsb, U32, UOne),
        Glsl2("GlslUMin", &Module::GlslUMin, U32, UOne),
        Glsl2("GlslSMin", &Module::GlslSMin, S32, SOne),
        Glsl2("GlslFMax", &Module::GlslFMax, F32, FOne),
        Glsl2("GlslUMax", &Module::GlslUMax, U32, UOne),
        Glsl2("GlslSMax", &Module::GlslSMax, S32, SOne),
        Glsl2("GlslNMin", &Module::GlslNMin, F32, FOne),
        Glsl2("GlslNMax", &Module::GlslNMax, F32, FOne),
        Glsl3("GlslFClamp", &Module::GlslFClamp, F32, FOne),
        Glsl3("GlslUClamp", &Module::GlslUClamp, U32, UOne),
        Glsl3("GlslSClamp", &Module::GlslSClamp, S32, SOne),
        Glsl3("GlslFma", &Module::GlslFma, F32, FOne),
        Glsl3("GlslNClamp", &Module::GlslNClamp, F32, FOne),
    };
    // Appending keeps the earlier indexes, and with them the earlier test names, unchanged.
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

// The disassembled instruction lines (header comments dropped), one per
// instruction in module order.
std::vector<std::string> InstructionLines(const std::string& text)
{
    // Line n of this list is compared with instruction n of the binary, so nothing but
    // instructions may enter it.
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
    {
        std::size_t start = line.find_first_not_of(' ');
        // The blank-line test comes first: for a line of spaces start is npos, and line[start]
        // must not be evaluated.
        if (start == std::string::npos || line[start] == ';')
        {
            continue;
        }
        // Drops the indentation that the disassembler uses to align opcodes.
        lines.push_back(line.substr(start));
    }
    return lines;
}

// Opcode name and operand tokens of one disassembled line; "%5 = " is
// skipped.
std::pair<std::string, std::vector<std::string>> ParseLine(const std::string& line)
{
    // Splits at white space, so a quoted string counts as one token only while it contains no
    // space. The name "main" in the table meets this.
    std::istringstream stream(line);
    std::vector<std::string> tokens;
    for (std::string token; stream >> token;)
    {
        tokens.push_back(token);
    }
    // In "%5 = OpLoad %uint %7" the second token is "=", so the opcode is at index 2. In "OpStore
    // %7 %9" it is at index 0. The size test protects one-word lines such as "OpReturn".
    std::size_t opcodeAt = tokens.size() > 1 && tokens[1] == "=" ? 2 : 0;
    if (opcodeAt >= tokens.size())
    {
        // Reached for an empty line, or one that ends after "=". The empty opcode then fails the
        // caller's comparison.
        return {};
    }
    // Everything after the opcode counts. The OpLoad example gives "%uint" and "%7", so 2
    // operands, the number in the Load row. The check above keeps the start of the range within
    // the vector.
    return {tokens[opcodeAt], std::vector<std::string>(
                                  tokens.begin() + static_cast<std::ptrdiff_t>(opcodeAt) + 1, tokens.end())};
}

// Holds no state of its own. Each table row becomes one test with its own harness.
class EmitterTable : public testing::TestWithParam<EmitterCase>
{
};

// Checks a row in three steps: the returned record has the right opcode, the finished module
// passes the validator, and the disassembled line for that record shows the same opcode and
// operand count. The last step works on the binary, so it also catches operands that are lost or
// added when the module is written.
TEST_P(EmitterTable, EmitsValidInstructionWithExpectedOperands)
{
    const EmitterCase& c = GetParam();
    // A new harness for each row keeps capabilities, extensions and types of one case from making
    // another one valid.
    ShaderHarness h(c.ShaderStage);
    Instruction* record = c.Make(h);
    // Stops the test here, because the next line dereferences the record.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Spv::Builder::OpcodeNames::GetName(record->Opcode), c.Opcode);

    // Finish receives the record so that the harness can keep its encoded words. WatchedWords is
    // read further down and is meaningful only after this call.
    std::vector<std::uint8_t> bytes = h.Finish(record);
    // Made before validation so that a validation failure can print the whole module.
    std::string dis = KorvaneTest::DisassembleSpirv(bytes);
    // An empty string means that the validator had nothing to report. Any other text appears in
    // the failure together with the disassembly.
    EXPECT_EQ(KorvaneTest::ValidateSpirv(bytes), "") << dis;

    // The record's own words locate it in the module; the disassembler's
    // line at that position must read the same instruction.
    std::vector<std::uint32_t> words = KorvaneTest::ToWords(bytes);
    // One word list per instruction, in module order, so an index here can be used for the
    // disassembled lines as well.
    std::vector<std::vector<std::uint32_t>> instructions = KorvaneTest::SplitInstructions(words);
    std::size_t index = 0;
    // Compares complete instructions and stops at the first match. Instructions such as
    // OpFunctionEnd can occur several times with identical words, but then their text is identical
    // too, so the first is as good as any.
    while (index < instructions.size() && instructions[index] != h.WatchedWords)
    {
        index++;
    }
    // Has to stop the test: with no match, index equals the size and would be out of range below.
    ASSERT_LT(index, instructions.size()) << "emitted instruction not found in the module\n" << dis;
    std::vector<std::string> lines = InstructionLines(dis);
    // Equal counts are what justify using one index for both lists. With one line too many or too
    // few, the text could belong to a different instruction.
    ASSERT_EQ(lines.size(), instructions.size()) << dis;
    auto [opcode, operands] = ParseLine(lines[index]);
    EXPECT_EQ(opcode, c.Opcode) << lines[index];
    // The cast avoids comparing a signed with an unsigned number. The offending line is printed on
    // failure.
    EXPECT_EQ(static_cast<int>(operands.size()), c.Operands) << lines[index];
}

INSTANTIATE_TEST_SUITE_P(AllEmitters, EmitterTable, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<EmitterCase>& info)
                         {
                             // GoogleTest accepts only letters, digits and underscores in test
                             // names, so spaces, commas and parentheses are dropped.
                             // "AccessChain(base, index)" becomes "AccessChainbaseindex".
                             std::string name;
                             for (const char* p = info.param.Emitter; *p; p++)
                             {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char may hold.
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                 {
                                     name += *p;
                                 }
                             }
                             // The index keeps names unique, as GoogleTest requires, even if two
                             // labels reduce to the same letters.
                             return name + "_" + std::to_string(info.index);
                         });

// Every opcode an emitter can make is exercised by the table, so a new
// emitter without a case shows up here.
TEST(EmitterTableCoverage, EveryEmittedOpcodeHasACase)
{
    // A set, because many rows share an opcode. Coverage is counted by opcode: the GLSL rows
    // together add just "OpExtInst", and the four AccessChain rows add one entry.
    std::set<std::string> covered;
    for (const EmitterCase& c : AllCases())
    {
        covered.insert(c.Opcode);
    }
    // Written by the module itself, not by an emitter.
    const std::set<std::string> moduleLevel = {"OpNop",          "OpCapability", "OpExtension",
                                               "OpMemoryModel",  "OpEntryPoint", "OpExecutionMode",
                                               "OpExtInstImport"};
// Turns each entry of the opcode list into a string and a comma: IAdd gives "OpIAdd", with the
// prefix joined by the concatenation of adjacent literals. The macro is undefined again right
// after its one use.
#define OPCODE_NAME(name) "Op" #name,
    // Expands the opcode list at compile time, so a new opcode enters this check without any
    // change here. The comma after the last entry is allowed in an initializer list.
    const char* const emitted[] = {SPV_BUILDER_OPCODES(OPCODE_NAME)};
#undef OPCODE_NAME
    for (const char* name : emitted)
    {
        // Opcodes in this set need no row, since the module writes them itself.
        if (!moduleLevel.contains(name))
        {
            // A non-fatal check, so one run reports every opcode that lacks a row, each by name.
            EXPECT_TRUE(covered.contains(name)) << name;
        }
    }
}

} // namespace
