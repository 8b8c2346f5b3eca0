// The entry function of a rewritten task or mesh module: it runs the compute
// main function and moves what that left in shared memory into the mesh
// outputs or the task payload.
#include "korvane_qelto/MeshConversion.h"

#include "Quelmar.Common/Exception.h"

#include <algorithm>
#include <string>

namespace korvane_qelto
{

namespace
{

using Quelmar::Common::Exception;

constexpr std::uint32_t ScopeWorkgroup = 2;
// AcquireRelease | WorkgroupMemory.
constexpr std::uint32_t BarrierSemantics = 0x108;
// The number of UMin in the GLSL.std.450 extended instruction set, which is what UMin passes after
// the import id.
constexpr std::uint32_t GlslUMin = 38;
// The bit pattern of 1.0f, since OpConstant takes its value as raw words.
constexpr std::uint32_t FloatOne = 0x3f800000;

constexpr std::uint32_t BuiltInPosition = 0;
constexpr std::uint32_t BuiltInPointSize = 1;
// PrimitivePointIndicesEXT, PrimitiveLineIndicesEXT,
// PrimitiveTriangleIndicesEXT by indices per primitive.
constexpr std::uint32_t IndicesBuiltIn[] = {5294, 5295, 5296};
// OutputPoints, OutputLinesEXT, OutputTrianglesEXT.
constexpr std::uint32_t OutputMode[] = {27, 5269, 5298};
constexpr std::uint32_t ModeOutputVertices = 26;
constexpr std::uint32_t ModeOutputPrimitives = 5270;

// Attribute byte addresses of the mesh outputs.
constexpr std::int32_t PointSizeAddress = 0x6c;
// Four consecutive floats, x to w, so 0x78 is the z component.
constexpr std::int32_t PositionAddress = 0x70;
// From here on each location takes 16 bytes, four floats: 0x94 is location 1, component 1.
constexpr std::int32_t GenericAddress = 0x80;

bool IsPosition(std::int32_t address)
{
    return address >= PositionAddress && address < GenericAddress;
}

} // namespace

// Adds at the end of the function, so the order of the calls is the order of the generated code.
// Used directly for instructions without a result and for those whose result id had to be handed
// out earlier.
void MeshConversion::Append(std::uint32_t opcode, std::vector<std::uint32_t> operands)
{
    function_.push_back(Insn{opcode, std::move(operands)});
}

// For instructions that yield a value: the result type and a new result id go in front of the
// operands, as SPIR-V orders them. An Emit nested in the operands of another call is appended
// first, so a value is defined before it is used.
std::uint32_t MeshConversion::Emit(std::uint32_t opcode, std::uint32_t type, std::vector<std::uint32_t> operands)
{
    const std::uint32_t id = NewId();
    operands.insert(operands.begin(), {type, id});
    Append(opcode, std::move(operands));
    return id;
}

std::uint32_t MeshConversion::Label()
{
    const std::uint32_t id = NewId();
    Append(OpLabel, {id});
    return id;
}

std::uint32_t MeshConversion::Add(std::uint32_t a, std::uint32_t b)
{
    return Emit(OpIAdd, uint_, {a, b});
}

// Takes a word index, not a byte address; callers divide byte offsets by 4 first.
std::uint32_t MeshConversion::SharedWord(std::uint32_t index)
{
    const std::uint32_t pointer = Emit(OpAccessChain, sharedPointer_, {shared_, index});
    return Emit(OpLoad, uint_, {pointer});
}

// Execution and memory scope are both the workgroup: every invocation waits here, and
// shared-memory writes made before the barrier are visible to the others after it.
void MeshConversion::Barrier()
{
    const std::uint32_t scope = C(ScopeWorkgroup);
    const std::uint32_t semantics = C(BarrierSemantics);
    Append(OpControlBarrier, {scope, scope, semantics});
}

std::uint32_t MeshConversion::UMin(std::uint32_t a, std::uint32_t b)
{
    return Emit(OpExtInst, uint_, {import_, GlslUMin, a, b});
}

// Emits a structured `if (a < b)`, compared unsigned. Afterwards the current block is the merge
// block, so code appended next runs in either case. Ids made inside body do not dominate that
// block and must not be used after it.
void MeshConversion::If(std::uint32_t a, std::uint32_t b, const Body& body)
{
    const std::uint32_t condition = Emit(OpULessThan, bool_, {a, b});
    const std::uint32_t then = NewId();
    const std::uint32_t merge = NewId();
    Append(OpSelectionMerge, {merge, 0});
    Append(OpBranchConditional, {condition, then, merge});
    Append(OpLabel, {then});
    // The body may open blocks of its own, but it has to leave its last block without a
    // terminator, because the branch to merge is appended right behind it.
    body();
    Append(OpBranch, {merge});
    Append(OpLabel, {merge});
}

// Emits a loop in which each invocation clears the words start, start + T, start + 2T, ... below
// limit, T being threads_. With T = 32 and limit 100, invocation 5 clears words 5, 37 and 69 and
// stops at 101. Together the invocations clear every word once. `predecessor` must be the label of
// the block being written when this is called, as the phi names it as the way into the loop.
void MeshConversion::ZeroShared(std::uint32_t predecessor, std::uint32_t start, std::uint32_t limit)
{
    const std::uint32_t header = NewId();
    const std::uint32_t body = NewId();
    const std::uint32_t continueLabel = NewId();
    const std::uint32_t merge = NewId();
    // The phi in the header reads `next` before the continue block defines it, so both ids are
    // reserved up front and their instructions go through Append rather than Emit.
    const std::uint32_t counter = NewId();
    const std::uint32_t next = NewId();
    Append(OpBranch, {header});
    Append(OpLabel, {header});
    Append(OpPhi, {uint_, counter, start, predecessor, next, continueLabel});
    const std::uint32_t condition = Emit(OpULessThan, bool_, {counter, C(limit)});
    // The merge instruction has to stand directly before the header's branch.
    Append(OpLoopMerge, {merge, continueLabel, 0});
    Append(OpBranchConditional, {condition, body, merge});
    Append(OpLabel, {body});
    const std::uint32_t pointer = Emit(OpAccessChain, sharedPointer_, {shared_, counter});
    Append(OpStore, {pointer, C(0)});
    Append(OpBranch, {continueLabel});
    Append(OpLabel, {continueLabel});
    Append(OpIAdd, {uint_, next, counter, C(threads_)});
    Append(OpBranch, {header});
    Append(OpLabel, {merge});
}

void MeshConversion::Strided(std::uint32_t first, std::uint32_t count, bool guardFullRounds,
                             const std::function<std::uint32_t()>& bound,
                             const std::function<void(std::uint32_t)>& body)
{
    // Invocation i takes indices i, i + T, i + 2T, ... below count. Rounds
    // are worked out in 64 bits, so kT never wraps.
    const std::uint64_t threads = threads_;
    // The loop is unrolled here, at conversion time. With T = 32 and count = 100 it makes four
    // rounds, adding 0, 32, 64 and 96; a count of 0 makes none.
    for (std::uint64_t k = 0; k * threads < count; k++)
    {
        const std::uint32_t index = k == 0 ? first : Add(first, C(static_cast<std::uint32_t>(k * threads)));
        // A round is full when all T invocations have an index below count. In the example the
        // last round would reach 128, so only invocations 0 to 3 may run it, and the test on index
        // sees to that.
        if (guardFullRounds || (k + 1) * threads > count)
        {
            If(index, bound(), [&] { body(index); });
        }
        else
        {
            body(index);
        }
    }
}

// Payload word i and shared word PayloadOffset / 4 + i are the same guest word. A mesh module
// copies into shared memory before the program runs, a task module out of it afterwards.
void MeshConversion::CopyPayloadWord(std::uint32_t index, bool toShared)
{
    const std::uint32_t payload = Emit(OpAccessChain, payloadPointer_, {payload_, index});
    const std::uint32_t sharedIndex = Add(index, C(static_cast<std::uint32_t>(mesh_.PayloadOffset / 4)));
    const std::uint32_t shared = Emit(OpAccessChain, sharedPointer_, {shared_, sharedIndex});
    if (toShared)
    {
        Append(OpStore, {shared, Emit(OpLoad, uint_, {payload})});
    }
    else
    {
        Append(OpStore, {payload, Emit(OpLoad, uint_, {shared})});
    }
}

void MeshConversion::CopyPayload(std::uint32_t first, bool toShared)
{
    // Full rounds copy unguarded; only a last partial round checks the
    // index against the payload's end.
    Strided(
        first, payloadWords_, false, [&] { return C(payloadWords_); },
        [&](std::uint32_t index) { CopyPayloadWord(index, toShared); });
}

bool MeshConversion::IsOutput(std::int32_t address) const
{
    return std::find(mesh_.Outputs.begin(), mesh_.Outputs.end(), address) != mesh_.Outputs.end();
}

// Must cover exactly the components CopyVertex does not store, which is why both go by the
// addresses in mesh_.Outputs. Each component is listed there by its own byte address, so a vector
// may be written in part.
void MeshConversion::Defaults(std::uint32_t variable, std::int32_t baseAddress, std::uint32_t vertex)
{
    // Components the program never writes read as (0, 0, 0, 1).
    for (std::uint32_t c = 0; c < 4; c++)
    {
        if (IsOutput(baseAddress + 4 * static_cast<std::int32_t>(c)))
        {
            continue;
        }
        const std::uint32_t pointer = Emit(OpAccessChain, outputFloatPointer_, {variable, vertex, C(c)});
        Append(OpStore, {pointer, c == 3 ? one_ : zero_});
    }
}

// Declares one output array per vector, not per address, and fills the members CopyVertex and
// CopyIndices store through. It has to run before either of them, and after the limits are
// checked, since these become array lengths.
void MeshConversion::DeclareMeshOutputs()
{
    const std::uint32_t maxVertices = static_cast<std::uint32_t>(mesh_.MaxVertices);
    vec4_ = Ty(OpTypeVector, {float_, 4});
    outputFloatPointer_ = Ptr(Output, float_);
    // These are float constants, while the ones from C serve as uint operands, so they are
    // declared by hand.
    zero_ = NewId();
    one_ = NewId();
    declarations_.push_back(Insn{OpConstant, {float_, zero_, 0}});
    declarations_.push_back(Insn{OpConstant, {float_, one_, FloatOne}});
    // Per-vertex outputs are arrays with one element for each of maxVertices. A builtin or
    // location of -1 stands for none.
    auto variable = [&](std::uint32_t element, std::int64_t builtin, std::int64_t location) {
        const std::uint32_t array = Arr(element, maxVertices);
        return Var(Ptr(Output, array), Output, builtin, location);
    };
    for (std::int32_t address : mesh_.Outputs)
    {
        // 0 is never a valid SPIR-V id, so it marks a variable not declared yet; the other
        // addresses of the same position then add nothing.
        if (IsPosition(address) && position_ == 0)
        {
            position_ = variable(vec4_, BuiltInPosition, -1);
        }
        else if (address == PointSizeAddress && pointSize_ == 0)
        {
            pointSize_ = variable(float_, BuiltInPointSize, -1);
        }
        else if (address >= GenericAddress)
        {
            const std::int32_t location = (address - GenericAddress) / 16;
            auto known = std::find_if(locations_.begin(), locations_.end(),
                                      [&](const auto& entry) { return entry.first == location; });
            if (known == locations_.end())
            {
                locations_.emplace_back(location, variable(vec4_, -1, location));
            }
        }
    }
    const std::uint32_t k = static_cast<std::uint32_t>(mesh_.IndicesPerPrimitive());
    // SPIR-V vectors have at least two components, so point indices are plain uints.
    indexType_ = k == 1 ? uint_ : Ty(OpTypeVector, {uint_, k});
    const std::uint32_t array = Arr(indexType_, static_cast<std::uint32_t>(mesh_.MaxPrimitives));
    indices_ = Var(Ptr(Output, array), Output, IndicesBuiltIn[k - 1], -1);
    outputIndexPointer_ = Ptr(Output, indexType_);
}

// Copies one vertex from shared memory to the outputs, then fills in the components the program
// leaves out. The vertex index must be below MaxVertices, which the caller's guard ensures.
void MeshConversion::CopyVertex(std::uint32_t vertex)
{
    // Vertex v's entry e sits at word base + 32e, where groups of 32
    // vertices hold one block of 32 words per entry.
    const std::uint32_t entries = static_cast<std::uint32_t>(mesh_.Outputs.size());
    // For example, with 5 entries vertex 37 is lane 5 of group 1: its first word is 1 * 160 + 5 =
    // 165 past the vertex base, and its entry 3 lies 96 words further on.
    const std::uint32_t group = Emit(OpShiftRightLogical, uint_, {vertex, C(5)});
    const std::uint32_t lane = Emit(OpBitwiseAnd, uint_, {vertex, C(31)});
    const std::uint32_t groupWords = Emit(OpIMul, uint_, {group, C(32 * entries)});
    const std::uint32_t inGroup = Add(groupWords, lane);
    const std::uint32_t base = Add(inGroup, C(static_cast<std::uint32_t>(mesh_.VertexBase / 4)));
    for (std::uint32_t e = 0; e < entries; e++)
    {
        const std::int32_t address = mesh_.Outputs[e];
        std::uint32_t target = 0;
        std::int64_t component = -1;
        if (IsPosition(address))
        {
            target = position_;
            component = (address - PositionAddress) / 4;
        }
        else if (address == PointSizeAddress)
        {
            // Point size is a single float per vertex, so component stays at -1 and the access
            // chain ends at the vertex.
            target = pointSize_;
        }
        else if (address >= GenericAddress)
        {
            const std::int32_t location = (address - GenericAddress) / 16;
            // The lookup is dereferenced unchecked: DeclareMeshOutputs entered a location for
            // every generic address in the same list.
            target = std::find_if(locations_.begin(), locations_.end(), [&](const auto& entry) {
                         return entry.first == location;
                     })->second;
            component = ((address - GenericAddress) % 16) / 4;
        }
        else
        {
            // An address with no output variable is skipped, yet its block of 32 words still
            // counts, because the offset comes from e.
            continue;
        }
        const std::uint32_t word = SharedWord(Add(base, C(32 * e)));
        const std::uint32_t value = Emit(OpBitcast, float_, {word});
        const std::uint32_t pointer =
            component < 0 ? Emit(OpAccessChain, outputFloatPointer_, {target, vertex})
                          : Emit(OpAccessChain, outputFloatPointer_,
                                 {target, vertex, C(static_cast<std::uint32_t>(component))});
        Append(OpStore, {pointer, value});
    }
    if (position_ != 0)
    {
        Defaults(position_, PositionAddress, vertex);
    }
    for (const auto& [location, variable] : locations_)
    {
        Defaults(variable, GenericAddress + 16 * location, vertex);
    }
}

// Unpacks one primitive's indices, which are packed without padding and may straddle two words, so
// each byte gets its own load. For triangles with VertexBytes = 512, primitive 3 starts at byte 9
// + 512 + 4 = 525: word 131, byte 1, shift 8.
void MeshConversion::CopyIndices(std::uint32_t primitive)
{
    // One byte per index, from the byte after the primitive count.
    const std::uint32_t k = static_cast<std::uint32_t>(mesh_.IndicesPerPrimitive());
    const std::uint32_t first = Emit(OpIMul, uint_, {primitive, C(k)});
    const std::uint32_t base = Add(first, C(static_cast<std::uint32_t>(mesh_.VertexBytes) + 4));
    std::vector<std::uint32_t> indices;
    for (std::uint32_t j = 0; j < k; j++)
    {
        const std::uint32_t byteAddress = j == 0 ? base : Add(base, C(j));
        const std::uint32_t wordIndex = Emit(OpShiftRightLogical, uint_, {byteAddress, C(2)});
        const std::uint32_t word = SharedWord(wordIndex);
        const std::uint32_t byteInWord = Emit(OpBitwiseAnd, uint_, {byteAddress, C(3)});
        const std::uint32_t shift = Emit(OpIMul, uint_, {byteInWord, C(8)});
        const std::uint32_t shifted = Emit(OpShiftRightLogical, uint_, {word, shift});
        const std::uint32_t byte = Emit(OpBitwiseAnd, uint_, {shifted, C(255)});
        // An index past the declared vertices is clamped to the last one, so the primitive refers
        // only to vertices that exist.
        indices.push_back(UMin(byte, C(static_cast<std::uint32_t>(mesh_.MaxVertices - 1))));
    }
    const std::uint32_t value = k == 1 ? indices[0] : Emit(OpCompositeConstruct, indexType_, indices);
    const std::uint32_t pointer = Emit(OpAccessChain, outputIndexPointer_, {indices_, primitive});
    Append(OpStore, {pointer, value});
}

// Builds the whole entry function in order: prepare shared memory, barrier, call the compute main
// function, barrier, then hand the results on. Every invocation runs all of it, and tid_ decides
// which words, vertices and primitives are its share.
void MeshConversion::GenerateEntryFunction()
{
    const std::uint32_t function = NewId();
    Append(OpFunction, {void_, function, 0, voidFunction_});
    const std::uint32_t entry = Label();
    tid_ = Emit(OpLoad, uint_, {localIndex_});
    if (!task_)
    {
        // Everything below the payload starts as zero: counts and outputs
        // the program leaves alone read as 0.
        ZeroShared(entry, tid_, static_cast<std::uint32_t>(mesh_.PayloadOffset / 4));
        if (mesh_.Task)
        {
            // The payload starts where the cleared range ends, so the two do not overlap and need
            // no barrier between them.
            CopyPayload(tid_, true);
        }
    }
    else
    {
        // One invocation clears the workgroup count.
        If(tid_, C(1), [&] {
            const std::uint32_t index = C(static_cast<std::uint32_t>((mesh_.PayloadOffset + 4) / 4));
            const std::uint32_t pointer = Emit(OpAccessChain, sharedPointer_, {shared_, index});
            Append(OpStore, {pointer, C(0)});
        });
    }
    // No invocation may enter the program while another is still clearing or filling shared
    // memory, or it could read stale words or lose its own writes.
    Barrier();
    Emit(OpFunctionCall, void_, {inputEntry_});
    // The results are divided by index, not by who wrote them, so an invocation reads words stored
    // by others and has to wait for them all.
    Barrier();

    if (!task_)
    {
        // Checked before anything is sized by the limits: they become array lengths, and
        // CopyIndices clamps to MaxVertices - 1.
        if (mesh_.MaxVertices <= 0 || mesh_.MaxPrimitives <= 0)
        {
            throw Exception("mesh: no vertex or primitive limit");
        }
        if (mesh_.MaxVertices > MaxOutputCount || mesh_.MaxPrimitives > MaxOutputCount)
        {
            throw Exception("mesh: " + std::to_string(mesh_.MaxVertices) + " vertices and " +
                            std::to_string(mesh_.MaxPrimitives) + " primitives (at most " +
                            std::to_string(MaxOutputCount) + " of each)");
        }
        DeclareMeshOutputs();
        const std::uint32_t maxVertices = static_cast<std::uint32_t>(mesh_.MaxVertices);
        const std::uint32_t maxPrimitives = static_cast<std::uint32_t>(mesh_.MaxPrimitives);
        // The primitive count is the word right after the vertex data, and the index bytes follow
        // it. Clamping keeps it within the declared arrays.
        const std::uint32_t written = SharedWord(C(static_cast<std::uint32_t>(mesh_.VertexBytes / 4)));
        const std::uint32_t count = UMin(written, C(maxPrimitives));
        // The output sizes must be set before any output is written. Only the primitive count
        // comes from the program; the vertex count is always the declared maximum.
        Append(OpSetMeshOutputsEXT, {C(maxVertices), count});
        Strided(
            tid_, maxVertices, true, [&] { return C(maxVertices); },
            [&](std::uint32_t vertex) { CopyVertex(vertex); });
        // Here the bound is known only at run time, so even a full round may go past it and each
        // one needs its guard.
        Strided(
            tid_, maxPrimitives, true, [&] { return count; },
            [&](std::uint32_t primitive) { CopyIndices(primitive); });
        Append(OpReturn, {});

        const std::uint32_t k = static_cast<std::uint32_t>(mesh_.IndicesPerPrimitive());
        // The modes name the new function, since it is the module's entry point, and repeat the
        // limits the output arrays were declared with.
        executionModes_.push_back(Insn{OpExecutionMode, {function, ModeOutputVertices, maxVertices}});
        executionModes_.push_back(Insn{OpExecutionMode, {function, ModeOutputPrimitives, maxPrimitives}});
        executionModes_.push_back(Insn{OpExecutionMode, {function, OutputMode[k - 1]}});
    }
    else
    {
        const std::uint32_t written =
            SharedWord(C(static_cast<std::uint32_t>((mesh_.PayloadOffset + 4) / 4)));
        // Clamped to what one dimension may hold; the workgroups are launched as tasks x 1 x 1.
        const std::uint32_t tasks = UMin(written, C(MaxMeshWorkgroups));
        CopyPayload(tid_, false);
        const std::uint32_t one = C(1);
        // This instruction ends the block itself, so unlike the mesh branch no OpReturn follows,
        // and the payload has to be copied before it.
        Append(OpEmitMeshTasksEXT, {tasks, one, one, payload_});
    }
    Append(OpFunctionEnd, {});
}

} // namespace korvane_qelto
