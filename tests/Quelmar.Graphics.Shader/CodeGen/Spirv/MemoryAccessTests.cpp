/*
 * Builds small shaders that load, store and run atomics on the different storage kinds, then
 * checks the generated SPIR-V in two ways. The table from MemoryCases is matched against the
 * disassembly text. The device-address, narrow-access and index-guard tests read the binary into a
 * GeneratedModule and evaluate its arithmetic with made-up memory contents, so they check the
 * addresses, indexes and masks themselves. A test first declares its resources on the harness,
 * then puts operations into the main block, and generates last. The closing tests expect
 * generation to throw.
 */
#include "GeneratedModule.h"
#include "ResourceFixtures.h"
#include "SpirvTestHarness.h"

#include "support/SpirvTools.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/MemoryDefinition.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using SK = SpirvTestHarness::StorageKind;
using IoVariable = SpirvTestHarness::IoVariable;
using Op = GeneratedModule::Op;
using Quelmar::Graphics::Shader::ShaderStage;
using Quelmar::Graphics::Shader::StructuredIr::MemoryDefinition;

// The table is declared at this binding, and global-memory operations pass the same number as
// their first source. The two must agree, since that source names the buffer the walk reads.
constexpr std::int32_t TableBinding = 3;

// Unqualified calls in this namespace find this function before any of the same name in
// KorvaneTest, because a using-directive makes those names visible only as if they stood in the
// enclosing global namespace.
bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

struct MemoryCase
{
    // Also becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    ShaderStage Stage;
    // Runs when the test runs, long after MemoryCases has returned. The stored lambdas therefore
    // capture by value; a reference to a local of MemoryCases would dangle.
    std::function<void(SpirvTestHarness&)> Build;
    // Disassembly fragments the module must show, and how often (0: at
    // least once).
    std::vector<std::pair<std::string, int>> Expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would dump
// the bytes of the struct.
void PrintTo(const MemoryCase& c, std::ostream* os)
{
    *os << c.Name;
}

// result local = operation
void Keep(SpirvTestHarness& h, AggregateType type, SpirvTestHarness::AstOperation* operation)
{
    // Each call makes a new local, so several results in one shader do not overwrite each other.
    // The assignment is the statement that puts the operation into the main block.
    h.Add(h.Main(), h.Assign(h.Local(type), operation));
}

// For operations such as Store that yield no value and stand as a statement on their own.
void Statement(SpirvTestHarness& h, SpirvTestHarness::AstOperation* operation)
{
    h.Add(h.Main(), operation);
}

// Operations name this memory by id 0 in their first source. The 64 words make 63 the last valid
// index, which the index guard test relies on.
void WithSharedMemory(SpirvTestHarness& h)
{
    h.Properties.AddSharedMemory(
        MemoryDefinition{"shared_mem", AggregateType::U32 | AggregateType::Array, 64});
}

// With 16 words the last valid index is 15; the index guard test depends on that number.
void WithLocalMemory(SpirvTestHarness& h)
{
    h.Properties.AddLocalMemory(MemoryDefinition{"local_mem", AggregateType::U32 | AggregateType::Array, 16});
}

void WithDeviceAddressTable(SpirvTestHarness& h)
{
    // The table is an ordinary storage buffer to the module. The use of device addresses is a
    // separate property, so both are set together here.
    ResourceFixtures::AddStorageBuffer(h, TableBinding, "device_address_table");
    h.Properties.SetUsesDeviceAddress(true);
}

// Loads, stores and atomics of every storage kind produce valid modules with
// the access the kind needs.
std::vector<MemoryCase> MemoryCases()
{
    std::vector<MemoryCase> cases;
    // Adds one storage buffer case for an atomic. The sources are binding 1, member 0, word 7 and
    // value 5, and the opcode must appear exactly once, so an atomic emitted twice fails as well
    // as one that is left out.
    auto atomic = [&](const char* name, I inst, const char* opcode)
    {
        cases.push_back(
            {name,
             ShaderStage::Compute,
             [inst](SpirvTestHarness& h)
             {
                 ResourceFixtures::AddStorageBuffer(h, 1);
                 Keep(h, AggregateType::U32,
                      h.Op(inst, {h.Const(1), h.Const(0), h.Const(7), h.Const(5)}, SK::StorageBuffer));
             },
             {{opcode, 1}}});
    };
    atomic("StorageAtomicAdd", I::AtomicAdd, "OpAtomicIAdd");
    atomic("StorageAtomicAnd", I::AtomicAnd, "OpAtomicAnd");
    // The buffer holds uint words either way, so the signedness has to come from the IR opcode. It
    // matters for a word such as 0xFFFFFFFF, which is -1 and the smaller value for SMin but the
    // largest one for UMin.
    atomic("StorageAtomicMinS32", I::AtomicMinS32, "OpAtomicSMin");
    atomic("StorageAtomicMinU32", I::AtomicMinU32, "OpAtomicUMin");
    atomic("StorageAtomicMaxS32", I::AtomicMaxS32, "OpAtomicSMax");
    atomic("StorageAtomicMaxU32", I::AtomicMaxU32, "OpAtomicUMax");
    atomic("StorageAtomicOr", I::AtomicOr, "OpAtomicOr");
    atomic("StorageAtomicSwap", I::AtomicSwap, "OpAtomicExchange");
    atomic("StorageAtomicXor", I::AtomicXor, "OpAtomicXor");

    // The binding picks the variable and does not appear in the chain. The other sources follow in
    // order: member 0, vector 5, component 2. The result is a float because the buffer's elements
    // are float vectors.
    cases.push_back(
        {"ConstantBufferLoad",
         ShaderStage::Compute,
         [](SpirvTestHarness& h)
         {
             ResourceFixtures::AddConstantBuffer(h, 1, "cb1");
             Keep(h, AggregateType::FP32,
                  h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(5), h.Const(2)}, SK::ConstantBuffer));
         },
         {{"OpAccessChain %_ptr_Uniform_float %cb1 %int_0 %int_5 %int_2", 1}}});
    // The array holds single words, so there is one index after the member instead of the vector
    // and component of a constant buffer. The last source, 42, is the value to store.
    cases.push_back({"StorageBufferStore",
                     ShaderStage::Compute,
                     [](SpirvTestHarness& h)
                     {
                         ResourceFixtures::AddStorageBuffer(h, 1);
                         Statement(h, h.Op(I::Store, {h.Const(1), h.Const(0), h.Const(9), h.Const(42)},
                                           SK::StorageBuffer));
                     },
                     {{"OpAccessChain %_ptr_Uniform_uint %s_buf %int_0 %int_9", 1}, {"OpStore", 1}}});
    // After the address come the comparator 10 and the new value 11. OpAtomicCompareExchange takes
    // them the other way round, value first, so a generator must not copy the sources straight
    // across.
    cases.push_back({"StorageBufferCompareAndSwap",
                     ShaderStage::Compute,
                     [](SpirvTestHarness& h)
                     {
                         ResourceFixtures::AddStorageBuffer(h, 1);
                         Keep(h, AggregateType::U32,
                              h.Op(I::AtomicCompareAndSwap,
                                   {h.Const(1), h.Const(0), h.Const(3), h.Const(10), h.Const(11)},
                                   SK::StorageBuffer));
                     },
                     {{"OpAccessChain %_ptr_Uniform_uint %s_buf %int_0 %int_3", 1},
                      {"OpAtomicCompareExchange %uint", 1}}});
    // Local memory has no member source: the id is followed by the word index and, for a store,
    // the value. Two chains are expected because each access builds its own.
    cases.push_back(
        {"LocalMemoryStoreAndLoad",
         ShaderStage::Compute,
         [](SpirvTestHarness& h)
         {
             WithLocalMemory(h);
             Statement(h, h.Op(I::Store, {h.Const(0), h.Const(2), h.Const(9)}, SK::LocalMemory));
             Keep(h, AggregateType::U32, h.Op(I::Load, {h.Const(0), h.Const(2)}, SK::LocalMemory));
         },
         {{"OpAccessChain %_ptr_Private_uint", 2}}});
    cases.push_back(
        {"SharedMemoryAtomics",
         ShaderStage::Compute,
         [](SpirvTestHarness& h)
         {
             WithSharedMemory(h);
             Keep(h, AggregateType::U32,
                  h.Op(I::AtomicAdd, {h.Const(0), h.Const(4), h.Const(1)}, SK::SharedMemory));
             // (id, index, comparator, value): one index.
             Keep(h, AggregateType::U32,
                  h.Op(I::AtomicCompareAndSwap, {h.Const(0), h.Const(5), h.Const(1), h.Const(2)},
                       SK::SharedMemory));
             // The third access to the memory, hence three chains in all but just one
             // compare-exchange.
             Keep(h, AggregateType::U32, h.Op(I::Load, {h.Const(0), h.Const(6)}, SK::SharedMemory));
         },
         {{"OpAccessChain %_ptr_Workgroup_uint", 3}, {"OpAtomicCompareExchange", 1}}});
    // This memory is a single word, not an array, so the load has no index source. The count -1
    // demands that no access chain exists: the load reads the variable itself.
    cases.push_back({"SharedMemoryWithoutIndexIsTheVariable",
                     ShaderStage::Compute,
                     [](SpirvTestHarness& h)
                     {
                         h.Properties.AddSharedMemory(MemoryDefinition{"shared_word", AggregateType::U32, 0});
                         Keep(h, AggregateType::U32, h.Op(I::Load, {h.Const(0)}, SK::SharedMemory));
                     },
                     {{"OpAccessChain", -1}, {"OpLoad %uint", 1}}});
    // For a user-defined variable the sources are the variable number, the location 1 and the
    // component 2. The location matches the one given to Io and selects the variable.
    cases.push_back(
        {"FragmentUserInput",
         ShaderStage::Fragment,
         [](SpirvTestHarness& h)
         {
             h.Io(SK::Input, IoVariable::UserDefined, 1);
             Keep(h, AggregateType::FP32,
                  h.Op(I::Load, {h.Const(static_cast<int>(IoVariable::UserDefined)), h.Const(1), h.Const(2)},
                       SK::Input));
         },
         {{"OpAccessChain %_ptr_Input_float", 1}}});
    // A built-in has no location source, so the component comes directly after the variable
    // number; component 1 is y.
    cases.push_back({"FragmentCoordinateComponent",
                     ShaderStage::Fragment,
                     [](SpirvTestHarness& h)
                     {
                         h.Io(SK::Input, IoVariable::FragmentCoord);
                         Keep(h, AggregateType::FP32,
                              h.Op(I::Load,
                                   {h.Const(static_cast<int>(IoVariable::FragmentCoord)), h.Const(1)},
                                   SK::Input));
                     },
                     {{"OpAccessChain %_ptr_Input_float %gl_FragCoord %int_1", 1}}});
    // A scalar built-in needs neither location nor component, so the load reads the variable with
    // no chain, as a bool.
    cases.push_back({"FrontFacingIsBool",
                     ShaderStage::Fragment,
                     [](SpirvTestHarness& h)
                     {
                         h.Io(SK::Input, IoVariable::FrontFacing);
                         Keep(h, AggregateType::Bool,
                              h.Op(I::Load, {h.Const(static_cast<int>(IoVariable::FrontFacing))}, SK::Input));
                     },
                     {{"OpLoad %bool %gl_FrontFacing", 1}}});
    // Location 0, component 3 and then the value: the store writes only the alpha of the first
    // colour output.
    cases.push_back({"FragmentColourOutput",
                     ShaderStage::Fragment,
                     [](SpirvTestHarness& h)
                     {
                         h.Io(SK::Output, IoVariable::FragmentOutputColor, 0);
                         Statement(h, h.Op(I::Store,
                                           {h.Const(static_cast<int>(IoVariable::FragmentOutputColor)),
                                            h.Const(0), h.Const(3), h.ConstF(1.0f)},
                                           SK::Output));
                     },
                     {{"OpAccessChain %_ptr_Output_float", 1}}});
    // The source names only component 2. The generator has to add the block member in front of it,
    // 0 for Position, which gives the index pair 0, 2 in the chain.
    cases.push_back(
        {"VertexPositionGoesThroughThePerVertexBlock",
         ShaderStage::Vertex,
         [](SpirvTestHarness& h)
         {
             h.Io(SK::Output, IoVariable::Position);
             Statement(h, h.Op(I::Store,
                               {h.Const(static_cast<int>(IoVariable::Position)), h.Const(2), h.ConstF(0.5f)},
                               SK::Output));
         },
         {{"OpAccessChain %_ptr_Output_float", 1}, {"%int_0 %int_2", 1}}});
    // PointSize is a scalar, so the value follows the variable number directly; the chain leads to
    // a member of the per-vertex block, not to a variable of its own.
    cases.push_back({"VertexPointSizeIsMemberOne",
                     ShaderStage::Vertex,
                     [](SpirvTestHarness& h)
                     {
                         h.Io(SK::Output, IoVariable::PointSize);
                         Statement(h, h.Op(I::Store,
                                           {h.Const(static_cast<int>(IoVariable::PointSize)), h.ConstF(2.0f)},
                                           SK::Output));
                     },
                     {{"OpAccessChain %_ptr_Output_float", 1}, {"OpVariable %_ptr_Output_gl_PerVertex", 1}}});
    // The sources give vertex 2 and component 3. Member 0 goes between them, because gl_in is an
    // array of blocks: first the vertex, then the member, then the component.
    cases.push_back({"GeometryInputPositionIndexesTheVertexFirst",
                     ShaderStage::Geometry,
                     [](SpirvTestHarness& h)
                     {
                         h.Io(SK::Input, IoVariable::Position);
                         Keep(h, AggregateType::FP32,
                              h.Op(I::Load,
                                   {h.Const(static_cast<int>(IoVariable::Position)), h.Const(2), h.Const(3)},
                                   SK::Input));
                     },
                     {{"OpAccessChain %_ptr_Input_float %gl_in %int_2 %int_0 %int_3", 1}}});

    // Tessellation: per-patch variables (not arrayed, decorated Patch), and
    // the per-invocation outputs of a control shader, arrayed by vertex.
    auto io = [](IoVariable variable) { return static_cast<int>(variable); };
    // A patch has one set of levels, so the index 2 picks a level and no vertex index comes before
    // it.
    cases.push_back({"ControlPerPatchLevelStore",
                     ShaderStage::TessellationControl,
                     [io](SpirvTestHarness& h)
                     {
                         h.Io(SK::OutputPerPatch, IoVariable::TessellationLevelOuter);
                         Statement(h, h.Op(I::Store,
                                           {h.Const(io(IoVariable::TessellationLevelOuter)), h.Const(2),
                                            h.ConstF(4.0f)},
                                           SK::OutputPerPatch));
                     },
                     {{"OpAccessChain %_ptr_Output_float %gl_TessLevelOuter %int_2", 1},
                      {"OpDecorate %gl_TessLevelOuter Patch", 1}}});
    cases.push_back({"ControlPerPatchUserStoreAndLoad",
                     ShaderStage::TessellationControl,
                     [io](SpirvTestHarness& h)
                     {
                         h.Io(SK::OutputPerPatch, IoVariable::UserDefined, 3);
                         Statement(h, h.Op(I::Store,
                                           {h.Const(io(IoVariable::UserDefined)), h.Const(3), h.Const(1),
                                            h.ConstF(0.5f)},
                                           SK::OutputPerPatch));
                         // The load uses the variable the store used: two chains, but one Patch
                         // decoration and one location.
                         Keep(h, AggregateType::FP32,
                              h.Op(I::Load, {h.Const(io(IoVariable::UserDefined)), h.Const(3), h.Const(1)},
                                   SK::OutputPerPatch));
                     },
                     // Per-patch locations follow the 16 per-vertex ones.
                     {{"OpAccessChain %_ptr_Output_float", 2}, {" Patch\n", 1}, {" Location 19\n", 1}}});
    cases.push_back({"EvaluationPerPatchLevelLoad",
                     ShaderStage::TessellationEvaluation,
                     [io](SpirvTestHarness& h)
                     {
                         h.Io(SK::InputPerPatch, IoVariable::TessellationLevelInner);
                         Keep(h, AggregateType::FP32,
                              h.Op(I::Load, {h.Const(io(IoVariable::TessellationLevelInner)), h.Const(1)},
                                   SK::InputPerPatch));
                     },
                     {{"OpAccessChain %_ptr_Input_float %gl_TessLevelInner %int_1", 1},
                      {"OpDecorate %gl_TessLevelInner Patch", 1}}});
    cases.push_back({"EvaluationPerPatchUserLoad",
                     ShaderStage::TessellationEvaluation,
                     [io](SpirvTestHarness& h)
                     {
                         h.Io(SK::InputPerPatch, IoVariable::UserDefined, 0);
                         Keep(h, AggregateType::FP32,
                              h.Op(I::Load, {h.Const(io(IoVariable::UserDefined)), h.Const(0), h.Const(2)},
                                   SK::InputPerPatch));
                     },
                     {{"OpAccessChain %_ptr_Input_float", 1}, {" Patch\n", 1}, {" Location 16\n", 1}}});
    // gl_out[gl_InvocationID].gl_Position.w = 1.0: the vertex index, then
    // the block member, then the component.
    cases.push_back({"ControlPerVertexOutputPosition",
                     ShaderStage::TessellationControl,
                     [io](SpirvTestHarness& h)
                     {
                         // Becomes the length of the per-vertex output array, seen as uint_4 in
                         // the expected variable type.
                         h.ThreadsPerInputPrimitive = 4;
                         h.Io(SK::Input, IoVariable::InvocationId);
                         h.Io(SK::Output, IoVariable::Position);
                         auto* vertex = h.Local(AggregateType::S32);
                         h.Add(h.Main(), h.Assign(vertex, h.Op(I::Load, {h.Const(io(IoVariable::InvocationId))},
                                                              SK::Input)));
                         Statement(h, h.Op(I::Store,
                                           {h.Const(io(IoVariable::Position)), vertex, h.Const(3),
                                            h.ConstF(1.0f)},
                                           SK::Output));
                         // Only Position was declared with Io, yet PointSize can be stored, since
                         // both are members of one block. Vertex 1 and member 1 give the second
                         // expected pair. The line breaks in the fragments pin them to the end of
                         // the chain.
                         Statement(h, h.Op(I::Store,
                                           {h.Const(io(IoVariable::PointSize)), h.Const(1), h.ConstF(2.0f)},
                                           SK::Output));
                     },
                     {{"OpAccessChain %_ptr_Output_float", 2},
                      {"%int_0 %int_3\n", 1},
                      {"%int_1 %int_1\n", 1},
                      {"OpVariable %_ptr_Output__arr_gl_PerVertex_0_uint_4 Output", 1}}});
    cases.push_back({"ControlPerVertexUserOutput",
                     ShaderStage::TessellationControl,
                     [io](SpirvTestHarness& h)
                     {
                         h.ThreadsPerInputPrimitive = 4;
                         h.Io(SK::Output, IoVariable::UserDefined, 2);
                         // The sources are location 2, vertex 3, component 1 and the value. The
                         // location selects the variable, so the chain keeps only the vertex and
                         // the component.
                         Statement(h, h.Op(I::Store,
                                           {h.Const(io(IoVariable::UserDefined)), h.Const(2), h.Const(3),
                                            h.Const(1), h.ConstF(0.25f)},
                                           SK::Output));
                         Keep(h, AggregateType::FP32,
                              h.Op(I::Load,
                                   {h.Const(io(IoVariable::UserDefined)), h.Const(2), h.Const(3), h.Const(1)},
                                   SK::Output));
                     },
                     {{"OpAccessChain %_ptr_Output_float", 2}, {" %int_3 %int_1\n", 2}, {"_arr_v4float_uint_4", 0}}});
    // The per-vertex and the per-patch user output 2 once took location 2
    // both: the validator refuses the entry point.
    cases.push_back({"ControlPerVertexAndPerPatchUserOutputsOfOneIndex",
                     ShaderStage::TessellationControl,
                     [io](SpirvTestHarness& h)
                     {
                         h.ThreadsPerInputPrimitive = 4;
                         h.Io(SK::Output, IoVariable::UserDefined, 2);
                         // Patch output 2 gets location 16 + 2 = 18, away from the per-vertex
                         // output at location 2.
                         h.Io(SK::OutputPerPatch, IoVariable::UserDefined, 2);
                         Statement(h, h.Op(I::Store,
                                           {h.Const(io(IoVariable::UserDefined)), h.Const(2), h.Const(3),
                                            h.Const(1), h.ConstF(0.25f)},
                                           SK::Output));
                         Statement(h, h.Op(I::Store,
                                           {h.Const(io(IoVariable::UserDefined)), h.Const(2), h.Const(1),
                                            h.ConstF(0.5f)},
                                           SK::OutputPerPatch));
                     },
                     {{" Location 2\n", 1}, {" Location 18\n", 1}}});
    cases.push_back({"ControlInputPositionIndexesTheVertexFirst",
                     ShaderStage::TessellationControl,
                     [io](SpirvTestHarness& h)
                     {
                         h.Io(SK::Input, IoVariable::Position);
                         Keep(h, AggregateType::FP32,
                              h.Op(I::Load, {h.Const(io(IoVariable::Position)), h.Const(2), h.Const(1)},
                                   SK::Input));
                     },
                     {{"OpAccessChain %_ptr_Input_float %gl_in %int_2 %int_0 %int_1", 1}}});
    // The vertex index 2 follows the location 1 in the sources and leads the chain. The input
    // array has 32 elements, the usual limit of vertices in a patch, whatever the real patch size
    // is.
    cases.push_back({"EvaluationUserInputPerVertex",
                     ShaderStage::TessellationEvaluation,
                     [io](SpirvTestHarness& h)
                     {
                         h.Io(SK::Input, IoVariable::UserDefined, 1);
                         Keep(h, AggregateType::FP32,
                              h.Op(I::Load,
                                   {h.Const(io(IoVariable::UserDefined)), h.Const(1), h.Const(2), h.Const(0)},
                                   SK::Input));
                     },
                     {{"OpAccessChain %_ptr_Input_float", 1}, {" %int_2 %int_0\n", 1}, {"_arr_v4float_uint_32", 0}}});
    // An evaluation shader writes a single vertex. The source after the variable is therefore
    // already the component 1, and the chain holds just member 0 and that component.
    cases.push_back({"EvaluationOutputPositionIsNotArrayed",
                     ShaderStage::TessellationEvaluation,
                     [io](SpirvTestHarness& h)
                     {
                         h.Io(SK::Output, IoVariable::Position);
                         h.Io(SK::Input, IoVariable::TessellationCoord);
                         auto* u = h.Local(AggregateType::FP32);
                         h.Add(h.Main(),
                               h.Assign(u, h.Op(I::Load, {h.Const(io(IoVariable::TessellationCoord)), h.Const(0)},
                                                SK::Input)));
                         Statement(h, h.Op(I::Store, {h.Const(io(IoVariable::Position)), h.Const(1), u},
                                           SK::Output));
                     },
                     {{"OpAccessChain %_ptr_Output_float", 1},
                      {" %int_0 %int_1\n", 1},
                      {"OpAccessChain %_ptr_Input_float %gl_TessCoord %int_0", 1}}});

    // Guest global memory through the device address table.
    auto global = [&](const char* name, std::function<void(SpirvTestHarness&)> build,
                      std::vector<std::pair<std::string, int>> expected)
    {
        // build is captured by value because the case outlives this call. The table is declared
        // first, so each build only has to add its accesses.
        cases.push_back({name, ShaderStage::Compute,
                         [build](SpirvTestHarness& h)
                         {
                             WithDeviceAddressTable(h);
                             build(h);
                         },
                         expected});
    };
    // The address arrives as two 32-bit halves, low 0x1000 and high 0. The walk makes two
    // pointers, but the load reads through one of them, so a single aligned access is expected
    // beside two conversions.
    global("GlobalLoad32",
           [](SpirvTestHarness& h)
           {
               Keep(h, AggregateType::U32,
                    h.Op(I::Load, {h.Const(TableBinding), h.Const(0x1000), h.Const(0)}, SK::GlobalMemory));
           },
           {{"OpLoad %uint %", 0}, {"Aligned 4", 1}, {"OpConvertUToPtr", 2}});
    // A guest page may be mapped to two host places, so a store goes through both pointers and two
    // aligned accesses are expected.
    global("GlobalStore32WritesBothPointers",
           [](SpirvTestHarness& h)
           {
               Statement(h, h.Op(I::Store, {h.Const(TableBinding), h.Const(0x1000), h.Const(0), h.Const(7)},
                                 SK::GlobalMemory));
           },
           {{"Aligned 4", 2}});
    for (SK kind : {SK::GlobalMemoryS8, SK::GlobalMemoryU8, SK::GlobalMemoryS16, SK::GlobalMemoryU16})
    {
        // The word is loaded whole and aligned even for the odd address 0x1003, then the part is
        // cut out of it. Signed kinds need exactly one signed extract, while for unsigned kinds
        // (-1) it must not appear.
        bool isSigned = kind == SK::GlobalMemoryS8 || kind == SK::GlobalMemoryS16;
        global(isSigned ? (kind == SK::GlobalMemoryS8 ? "GlobalLoadS8" : "GlobalLoadS16")
                        : (kind == SK::GlobalMemoryU8 ? "GlobalLoadU8" : "GlobalLoadU16"),
               [kind, isSigned](SpirvTestHarness& h)
               {
                   Keep(h, isSigned ? AggregateType::S32 : AggregateType::U32,
                        h.Op(I::Load, {h.Const(TableBinding), h.Const(0x1003), h.Const(0)}, kind));
               },
               {{"Aligned 4", 1}, {"OpBitFieldSExtract", isSigned ? 1 : -1}});
    }
    // A part of a word is written by clearing its bits with an atomic and, then setting them with
    // an atomic or, once for each pointer. A plain load and store of the whole word could lose a
    // neighbouring byte written by another invocation in between, so no aligned access may appear.
    for (SK kind : {SK::GlobalMemoryU8, SK::GlobalMemoryS16})
    {
        global(kind == SK::GlobalMemoryU8 ? "GlobalStore8" : "GlobalStore16",
               [kind](SpirvTestHarness& h) {
                   Statement(h,
                             h.Op(I::Store,
                                  {h.Const(TableBinding), h.Const(0x1003), h.Const(0), h.Const(0x55)}, kind));
               },
               {{"OpAtomicAnd", 2}, {"OpAtomicOr", 2}, {"Aligned", -1}});
    }
    // The atomic runs on both places to keep them alike; the operation still yields one value for
    // the local.
    global("GlobalAtomicAppliesToBothPointers",
           [](SpirvTestHarness& h)
           {
               Keep(h, AggregateType::U32,
                    h.Op(I::AtomicAdd, {h.Const(TableBinding), h.Const(0x1000), h.Const(0), h.Const(1)},
                         SK::GlobalMemory));
           },
           {{"OpAtomicIAdd", 2}});
    global("GlobalCompareAndSwapAppliesToBothPointers",
           [](SpirvTestHarness& h)
           {
               Keep(h, AggregateType::U32,
                    h.Op(I::AtomicCompareAndSwap,
                         {h.Const(TableBinding), h.Const(0x1000), h.Const(0), h.Const(1), h.Const(2)},
                         SK::GlobalMemory));
           },
           {{"OpAtomicCompareExchange", 2}});
    return cases;
}

class MemoryAccessCases : public testing::TestWithParam<MemoryCase>
{
};

TEST_P(MemoryAccessCases, ProduceValidModulesWithTheAccess)
{
    const MemoryCase& c = GetParam();
    SpirvTestHarness h(c.Stage);
    c.Build(h);
    std::string text = h.GenerateValid();
    for (const auto& [needle, count] : c.Expected)
    {
        // The sign of the count picks the check: 0 asks for at least one occurrence, a negative
        // count for none, and a positive count for exactly that many.
        if (count == 0)
        {
            EXPECT_TRUE(Contains(text, needle)) << needle << "\n" << text;
        }
        else if (count < 0)
        {
            EXPECT_FALSE(Contains(text, needle)) << needle << "\n" << text;
        }
        else
        {
            EXPECT_EQ(CountLines(text, needle), count) << needle << "\n" << text;
        }
    }
}

// GoogleTest rejects duplicate names within a suite, so each case added to the table needs a name
// of its own.
INSTANTIATE_TEST_SUITE_P(Kinds, MemoryAccessCases, testing::ValuesIn(MemoryCases()),
                         [](const testing::TestParamInfo<MemoryCase>& info)
                         { return std::string(info.param.Name); });

// A device address table for the run-time walk, word by word (absent words
// read 0), and guest memory for the loads made through the pointers.
struct DeviceAddressTable
{
    std::map<std::uint64_t, std::uint32_t> Words;
    std::map<std::uint64_t, std::uint32_t> Memory;

    // Word index of the first record, which word 2 hands to the walk. Page tables start at word
    // 65552 and take 4096 words each, so tables 0 to 56 end at word 299023, just below it. A
    // higher table number would run into the records.
    static constexpr std::uint32_t RecordsStart = 300000;

    DeviceAddressTable()
    {
        // Words 0 and 1 hold the first sink, word 2 the start of the records, words 3 and 4 the
        // second sink. These positions must match the ones the generated walk reads.
        SetWide(0, 0xDEAD0000'00000000ull); // unmapped sink
        Words[2] = RecordsStart;
        SetWide(3, 0xBEEF0000'00000000ull); // second sink
    }

    void SetWide(std::uint64_t word, std::uint64_t value)
    {
        // The cast drops the high half, so the low word comes first: 0xDEAD0000'00000000 at word 0
        // gives 0 in word 0 and 0xDEAD0000 in word 1.
        Words[word] = static_cast<std::uint32_t>(value);
        Words[word + 1] = static_cast<std::uint32_t>(value >> 32);
    }

    // Maps the 4 KB page of a guest address through page table `table` and
    // record `record` to host offsets.
    void Map(std::uint64_t guestAddress, std::uint32_t table, std::uint32_t record, std::uint64_t first,
             std::uint64_t second)
    {
        // Bits 24 to 39 choose a 16 MB region and bits 12 to 23 a page in it. For 0x12'3456'789C
        // the region is 0x1234 and the page 0x567, leaving 0x89C as the offset in the page.
        std::uint32_t region = static_cast<std::uint32_t>(guestAddress >> 24) & 0xFFFF;
        std::uint32_t page = static_cast<std::uint32_t>(guestAddress >> 12) & 0xFFF;
        // The directory starts at word 16 with one word for each of the 65536 regions, which is
        // why the page tables begin at 16 + 65536 = 65552. Absent words lead to table 0 and record
        // 0, so a mapping should use higher numbers, or unmapped pages would reach it too.
        Words[16 + region] = table;
        Words[65552ull + table * 4096ull + page] = record;
        // A record is four words, two offsets of 64 bits each. Record 3 takes words 300012 to
        // 300015, with the second offset from 300014. The tests expect the offset to be added to
        // the full guest address, so it is the host address minus the guest one.
        SetWide(RecordsStart + record * 4ull, first);
        SetWide(RecordsStart + record * 4ull + 2, second);
    }
};

// The two pointers a device-address store of `value` to (low, high) goes
// through, computed by running the generated walk over the table.
struct WalkResult
{
    std::uint64_t First = 0;
    std::uint64_t Second = 0;
};

// Generates a store to the address, checks that the module is valid, and evaluates its code with
// the table answering the loads. A store is used because it needs both pointers. If they cannot be
// computed, the test is marked as failed and zeros are returned, since a function with a return
// value cannot use the ASSERT macros.
WalkResult Walk(const DeviceAddressTable& table, std::uint32_t low, std::uint32_t high)
{
    SpirvTestHarness h(ShaderStage::Compute);
    WithDeviceAddressTable(h);
    Statement(h, h.Op(I::Store,
                      {h.Const(TableBinding), h.Const(static_cast<std::int32_t>(low)),
                       h.Const(static_cast<std::int32_t>(high)), h.Const(1)},
                      SK::GlobalMemory));
    std::vector<std::uint8_t> bytes = h.Generate();
    EXPECT_EQ(ValidateSpirv(bytes), "");
    GeneratedModule module(bytes);
    // The variable id is ignored: the table is the one buffer the module loads from here. The
    // index is then the word number, and a word that was not set reads as 0.
    auto values = module.Evaluate(
        [&](std::uint32_t, std::uint64_t index)
        {
            auto found = table.Words.find(index);
            return found == table.Words.end() ? 0u : found->second;
        });
    // In module order, so the first conversion is taken as the first pointer and the second as the
    // second.
    std::vector<const GeneratedModule::Instruction*> pointers = module.All(Op::OpConvertUToPtr);
    EXPECT_EQ(pointers.size(), 2u);
    WalkResult result;
    // An id without a known value is left out of the map, and operator[] would quietly insert 0
    // for it, so presence is checked first.
    if (pointers.size() == 2 && values.count(pointers[0]->Id) && values.count(pointers[1]->Id))
    {
        result.First = values[pointers[0]->Id];
        result.Second = values[pointers[1]->Id];
    }
    else
    {
        ADD_FAILURE() << "the walk did not evaluate to two pointers";
    }
    return result;
}

TEST(DeviceAddressWalk, MappedPageAddsTheRecordToTheAlignedAddress)
{
    DeviceAddressTable table;
    // Both offsets are the same, which counts as no second mapping: the second pointer is expected
    // in the sink and not at the same host place twice.
    table.Map(0x12'3456'789Cull, 5, 3, 0x7000'0000'0000ull, 0x7000'0000'0000ull);
    // The low half ends in 0x9F instead of 0x9C, so the results also show that the two lowest
    // address bits are dropped.
    WalkResult walk = Walk(table, 0x3456'789F, 0x12);
    EXPECT_EQ(walk.First, 0x12'3456'789Cull + 0x7000'0000'0000ull);
    // Without a second mapping the second pointer is the second sink plus
    // the aligned offset inside the page.
    EXPECT_EQ(walk.Second, 0xBEEF0000'00000000ull + 0x89C);
}

TEST(DeviceAddressWalk, SecondMappingGetsItsOwnPointer)
{
    DeviceAddressTable table;
    // Two different offsets in one record: each pointer is the same guest address plus its own
    // offset.
    table.Map(0x12'3456'789Cull, 5, 3, 0x1000, 0x2000);
    WalkResult walk = Walk(table, 0x3456'789C, 0x12);
    EXPECT_EQ(walk.First, 0x12'3456'789Cull + 0x1000);
    EXPECT_EQ(walk.Second, 0x12'3456'789Cull + 0x2000);
}

TEST(DeviceAddressWalk, UnmappedPageGoesToTheSinks)
{
    DeviceAddressTable table;
    WalkResult walk = Walk(table, 0x3456'789C, 0x12);
    // Only the offset in the page, 0x789C & 0xFFF = 0x89C, is added to a sink. Any unmapped
    // address thus lands within 4 KB of the sink.
    EXPECT_EQ(walk.First, 0xDEAD0000'00000000ull + 0x89C);
    EXPECT_EQ(walk.Second, 0xBEEF0000'00000000ull + 0x89C);
}

TEST(DeviceAddressWalk, AddressBeyondFortyBitsGoesToTheSinksNotRegionZero)
{
    // Region 0 maps the page with the same low bits; an address whose high
    // word is 256 or more must not reach it.
    DeviceAddressTable table;
    table.Map(0x0'0056'789Cull, 1, 2, 0x5000'0000ull, 0x6000'0000ull);
    // 0x100 is the first high word past 40 bits. The address shifted right by 24 is then 0x10000:
    // cut to 16 bits it would become region 0, and uncut it would read word 65552, the first entry
    // of page table 0. The walk has to test the range before it uses the region.
    for (std::uint32_t high : {0x100u, 0x1234u, 0xFFFFFFFFu})
    {
        WalkResult walk = Walk(table, 0x0056'789C, high);
        EXPECT_EQ(walk.First, 0xDEAD0000'00000000ull + 0x89C) << high;
        EXPECT_EQ(walk.Second, 0xBEEF0000'00000000ull + 0x89C) << high;
    }
    // The same low word under the limit is mapped.
    WalkResult inside = Walk(table, 0x0056'789C, 0);
    // This proves that the mapping works, so the sinks above come from the high word and not from
    // an empty table.
    EXPECT_EQ(inside.First, 0x0056'789Cull + 0x5000'0000ull);
}

// Local and shared memory words come from guest addresses, which may be any
// value: a word index past the memory (or a negative one) goes to its last
// word instead of past the array, for loads, stores and atomics alike, and
// whether the index is known when the module is made or only when it runs.
TEST(MemoryIndexGuard, WordIndexesStayInsideTheMemory)
{
    struct GuardCase
    {
        SK Kind;
        I Inst;
        // A run-time index is loaded by the shader, so the guard must be in the code; a constant
        // one may be settled while generating.
        bool RunTime;
        std::int32_t Index;
        // The word that must be reached. Read as unsigned, -1 is 0xFFFFFFFF and so lies past the
        // end like 16 does: both give 15 in local memory. Indexes in range, such as 3, 15 and 40,
        // come through unchanged.
        std::uint32_t Expected;
    };
    // Local memory has 16 words, shared memory 64.
    const GuardCase cases[] = {
        {SK::LocalMemory, I::Load, true, 3, 3},
        {SK::LocalMemory, I::Load, true, 15, 15},
        {SK::LocalMemory, I::Load, true, 16, 15},
        {SK::LocalMemory, I::Store, true, 0x4000, 15},
        {SK::LocalMemory, I::Store, true, -1, 15},
        {SK::LocalMemory, I::Load, false, 100, 15},
        {SK::LocalMemory, I::Store, false, -4, 15},
        {SK::LocalMemory, I::Load, false, 7, 7},
        {SK::SharedMemory, I::Load, true, 64, 63},
        {SK::SharedMemory, I::Store, true, 1000, 63},
        {SK::SharedMemory, I::AtomicAdd, true, 0x7FFFFFFF, 63},
        {SK::SharedMemory, I::AtomicCompareAndSwap, true, 65, 63},
        {SK::SharedMemory, I::AtomicAdd, false, 64, 63},
        {SK::SharedMemory, I::Load, true, 40, 40},
    };
    for (const GuardCase& c : cases)
    {
        // Every row runs the same checks, so the trace is what tells which row failed.
        SCOPED_TRACE(Quelmar::Common::EnumToString(c.Kind) + " " + Quelmar::Common::EnumToString(c.Inst) +
                     (c.RunTime ? " run-time " : " constant ") + std::to_string(c.Index));
        SpirvTestHarness h(ShaderStage::Compute);
        // Declared for constant rows too, although only run-time rows load from it; the search for
        // the chain below therefore has to tell the buffer from the memory.
        ResourceFixtures::AddStorageBuffer(h, 1);
        if (c.Kind == SK::LocalMemory)
        {
            WithLocalMemory(h);
        }
        else
        {
            WithSharedMemory(h);
        }
        // A run-time index is read from word 0 of the storage buffer.
        Quelmar::Graphics::Shader::StructuredIr::IAstNode* index =
            c.RunTime ? static_cast<Quelmar::Graphics::Shader::StructuredIr::IAstNode*>(
                            h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(0)}, SK::StorageBuffer))
                      : h.Const(c.Index);
        // The source lists differ by opcode, but the memory id 0 and the index lead each of them,
        // so the guard has the index in the same place.
        if (c.Inst == I::Store)
        {
            Statement(h, h.Op(I::Store, {h.Const(0), index, h.Const(9)}, c.Kind));
        }
        else if (c.Inst == I::AtomicCompareAndSwap)
        {
            Keep(h, AggregateType::U32, h.Op(c.Inst, {h.Const(0), index, h.Const(1), h.Const(2)}, c.Kind));
        }
        else if (c.Inst == I::AtomicAdd)
        {
            Keep(h, AggregateType::U32, h.Op(c.Inst, {h.Const(0), index, h.Const(1)}, c.Kind));
        }
        else
        {
            Keep(h, AggregateType::U32, h.Op(I::Load, {h.Const(0), index}, c.Kind));
        }
        std::vector<std::uint8_t> bytes = h.Generate();
        ASSERT_EQ(ValidateSpirv(bytes), "");
        GeneratedModule module(bytes);
        // Every load answers with the row's index, which is how a run-time row gets its value. For
        // constant rows the answer has no effect on the index.
        auto values = module.Evaluate([&](std::uint32_t, std::uint64_t)
                                      { return static_cast<std::uint32_t>(c.Index); });
        // The memory's access chain: the one whose base is not the buffer.
        const std::uint32_t memoryClass = static_cast<std::uint32_t>(
            c.Kind == SK::LocalMemory ? Spv::Specification::StorageClass::Private
                                      : Spv::Specification::StorageClass::Workgroup);
        int chains = 0;
        for (const GeneratedModule::Instruction* chain : module.All(Op::OpAccessChain))
        {
            // Operand 0 of a chain is its base variable, and operand 0 of the variable's
            // OpVariable is its storage class. The buffer is in class Uniform, so only chains into
            // the tested memory remain.
            if (module.Def(chain->Operands[0]).Operands[0] != memoryClass)
            {
                continue;
            }
            chains++;
            // The base and a single index, since the memory is a plain array without a block
            // around it.
            ASSERT_EQ(chain->Operands.size(), 2u);
            // Stops here when the index could not be evaluated, because the lookup below would
            // insert a 0 instead.
            ASSERT_TRUE(values.count(chain->Operands[1]));
            EXPECT_EQ(values[chain->Operands[1]], c.Expected);
        }
        // Without this count a module in which no chain matched would pass, as the loop would
        // check nothing.
        EXPECT_EQ(chains, 1);
    }
}

// Narrow accesses: the part of the aligned word at the address's offset.
struct NarrowCase
{
    SK Kind;
    std::uint32_t Low;
    // The full 32-bit result. Signed kinds repeat the top bit of the part: byte 3 of 0xAABBCCDD is
    // 0xAA, which gives 0xFFFFFFAA for S8 and 0x000000AA for U8.
    std::uint32_t Expected;
};

TEST(DeviceAddressNarrowAccess, LoadsExtractThePartAtTheByteOffset)
{
    // Bytes count from the low end of the word, so offset 0 is 0xDD and offset 3 is 0xAA. A 16-bit
    // access ignores the lowest address bit: 0x1002 and 0x1003 both give 0xAABB.
    const NarrowCase cases[] = {
        {SK::GlobalMemoryU8, 0x1000, 0xDD},        {SK::GlobalMemoryU8, 0x1003, 0xAA},
        {SK::GlobalMemoryS8, 0x1003, 0xFFFFFFAA},  {SK::GlobalMemoryS8, 0x1001, 0xFFFFFFCC},
        {SK::GlobalMemoryU16, 0x1002, 0xAABB},     {SK::GlobalMemoryU16, 0x1003, 0xAABB},
        {SK::GlobalMemoryS16, 0x1000, 0xFFFFCCDD}, {SK::GlobalMemoryS16, 0x1002, 0xFFFFAABB},
    };
    for (const NarrowCase& c : cases)
    {
        SpirvTestHarness h(ShaderStage::Compute);
        WithDeviceAddressTable(h);
        bool isSigned = c.Kind == SK::GlobalMemoryS8 || c.Kind == SK::GlobalMemoryS16;
        auto* result = h.Local(isSigned ? AggregateType::S32 : AggregateType::U32);
        h.Add(h.Main(), h.Assign(result, h.Op(I::Load,
                                              {h.Const(TableBinding),
                                               h.Const(static_cast<std::int32_t>(c.Low)), h.Const(0)},
                                              c.Kind)));
        std::vector<std::uint8_t> bytes = h.Generate();
        ASSERT_EQ(ValidateSpirv(bytes), "");
        GeneratedModule module(bytes);
        // Every page unmapped: the first pointer is the sink plus the
        // aligned page offset, where the word 0xAABBCCDD lies.
        auto values = module.Evaluate(
            [&](std::uint32_t variable, std::uint64_t index) -> std::uint32_t
            {
                // Not 0 means a load from the table. Only word 1, the high half of the first sink,
                // is set, which puts the sink at 0x1'00000000; the other words read 0 and leave
                // every page unmapped.
                if (variable != 0)
                {
                    return index == 1 ? 0x1u : 0u;
                }
                // The load through the pointer. Only the exact aligned address yields the word:
                // for 0x1003 the offset is 0x003 & 0xFFC = 0. With any other address the result
                // would be 0 and the comparison below would fail.
                return index == (0x1'00000000ull + (c.Low & 0xFFC)) ? 0xAABBCCDDu : 0u;
            });
        // Operand 0 of OpStore is the pointer and operand 1 the value. The assignment to the local
        // is the store looked for, so its value is the extracted part.
        const GeneratedModule::Instruction& store = module.First(Op::OpStore);
        ASSERT_TRUE(values.count(store.Operands[1])) << Quelmar::Common::EnumToString(c.Kind);
        // The evaluator keeps 64-bit values, and only the low 32 bits belong to the result.
        EXPECT_EQ(static_cast<std::uint32_t>(values[store.Operands[1]]), c.Expected)
            << Quelmar::Common::EnumToString(c.Kind) << " at " << c.Low;
    }
}

TEST(DeviceAddressNarrowAccess, StoresClearAndSetThePartAtTheByteOffset)
{
    // lo & 3 = 3: a 16-bit store uses byte offset 2, an 8-bit store byte 3.
    struct StoreCase
    {
        SK Kind;
        // The mask for the atomic and: ones keep a bit, zeros clear it. A 16-bit part at byte 2
        // clears the upper half, an 8-bit part at byte 3 the top byte.
        std::uint32_t Clear;
        // The value moved to its place for the atomic or. Of 0x12345678 a 16-bit store keeps
        // 0x5678, shifted by 16 to 0x56780000, and an 8-bit store keeps 0x78, shifted by 24. The
        // sign of the kind makes no difference to a store.
        std::uint32_t Bits;
    };
    for (const StoreCase& c : {StoreCase{SK::GlobalMemoryU16, 0x0000FFFFu, 0x56780000u},
                               StoreCase{SK::GlobalMemoryS16, 0x0000FFFFu, 0x56780000u},
                               StoreCase{SK::GlobalMemoryU8, 0x00FFFFFFu, 0x78000000u}})
    {
        SpirvTestHarness h(ShaderStage::Compute);
        WithDeviceAddressTable(h);
        Statement(h, h.Op(I::Store, {h.Const(TableBinding), h.Const(0x2003), h.Const(0), h.Const(0x12345678)},
                          c.Kind));
        std::vector<std::uint8_t> bytes = h.Generate();
        ASSERT_EQ(ValidateSpirv(bytes), "");
        GeneratedModule module(bytes);
        // The masks depend on the address and the value alone, so a table full of zeros is enough.
        auto values = module.Evaluate([](std::uint32_t, std::uint64_t) { return 0u; });
        std::vector<const GeneratedModule::Instruction*> ands = module.All(Op::OpAtomicAnd);
        std::vector<const GeneratedModule::Instruction*> ors = module.All(Op::OpAtomicOr);
        ASSERT_EQ(ands.size(), 2u);
        ASSERT_EQ(ors.size(), 2u);
        for (int i = 0; i < 2; i++)
        {
            // Behind the result id an atomic holds the pointer, the scope, the memory semantics
            // and then the value, hence operand 3.
            EXPECT_EQ(values[ands[i]->Operands[3]], c.Clear);
            EXPECT_EQ(values[ors[i]->Operands[3]], c.Bits);
        }
        // Both pointers are written: the first, then the second.
        EXPECT_NE(ands[0]->Operands[0], ands[1]->Operands[0]);
    }
}

// Generation errors: the whole module fails with the fixed message.
void ExpectGenerationError(SpirvTestHarness& h, const std::string& message)
{
    try
    {
        // Catches the common base class below, so the message decides and not the exact type. An
        // exception from outside that hierarchy passes through and fails the test on its own.
        h.Generate();
        ADD_FAILURE() << "generation succeeded, expected: " << message;
    }
    catch (const Quelmar::Common::Exception& error)
    {
        EXPECT_EQ(error.Message(), message);
    }
}

TEST(MemoryAccessErrors, NonConstantHeadsAreRejected)
{
    {
        SpirvTestHarness h(ShaderStage::Compute);
        ResourceFixtures::AddConstantBuffer(h, 1, "cb1");
        // The binding decides which declared variable the chain starts from, and that is settled
        // while generating, so a value read from a local cannot serve.
        auto* binding = h.Local(AggregateType::S32);
        Keep(h, AggregateType::FP32,
             h.Op(I::Load, {binding, h.Const(0), h.Const(0), h.Const(0)}, SK::ConstantBuffer));
        ExpectGenerationError(h,
                              "First input of Load with ConstantBuffer storage must be a constant operand.");
    }
    {
        SpirvTestHarness h(ShaderStage::Compute);
        ResourceFixtures::AddStorageBuffer(h, 1);
        // The member chooses a field of a struct. SPIR-V demands a constant for such an index,
        // because the type of the result depends on it.
        auto* member = h.Local(AggregateType::S32);
        Statement(h, h.Op(I::Store, {h.Const(1), member, h.Const(0), h.Const(0)}, SK::StorageBuffer));
        ExpectGenerationError(h,
                              "Second input of Store with StorageBuffer storage must be a constant operand.");
    }
}

TEST(MemoryAccessErrors, KindsWithoutPointerFormAreRejected)
{
    {
        SpirvTestHarness h(ShaderStage::Compute);
        // The error names only the storage kind, as no operation can get a pointer into this one
        // here.
        Keep(h, AggregateType::U32, h.Op(I::Load, {h.Const(0), h.Const(0)}, SK::SharedMemory8));
        ExpectGenerationError(h, "Invalid storage kind SharedMemory8.");
    }
    {
        SpirvTestHarness h(ShaderStage::Compute);
        WithDeviceAddressTable(h);
        // Narrow global kinds do allow loads and stores, which work on the word around the part.
        // An atomic would need a pointer to the part itself, so it is refused even though the
        // table is declared.
        Keep(h, AggregateType::U32,
             h.Op(I::AtomicAdd, {h.Const(TableBinding), h.Const(0), h.Const(0), h.Const(1)},
                  SK::GlobalMemoryU8));
        ExpectGenerationError(h, "Invalid storage kind GlobalMemoryU8.");
    }
}

TEST(MemoryAccessErrors, MissingDeclarationsAndMembersFail)
{
    {
        SpirvTestHarness h(ShaderStage::Compute);
        // No constant buffer is declared at binding 4, so the lookup by binding fails with the key
        // error.
        Keep(h, AggregateType::FP32,
             h.Op(I::Load, {h.Const(4), h.Const(0), h.Const(0), h.Const(0)}, SK::ConstantBuffer));
        EXPECT_THROW(h.Generate(), Quelmar::Common::KeyNotFoundException);
    }
    {
        SpirvTestHarness h(ShaderStage::Compute);
        ResourceFixtures::AddConstantBuffer(h, 1, "cb1");
        // Binding 1 exists this time, but its block has no member 1, so the failure is an index
        // error and not a key error.
        Keep(h, AggregateType::FP32,
             h.Op(I::Load, {h.Const(1), h.Const(1), h.Const(0), h.Const(0)}, SK::ConstantBuffer));
        EXPECT_THROW(h.Generate(), Quelmar::Common::IndexOutOfRangeException);
    }
}

} // namespace
