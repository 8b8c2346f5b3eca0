#pragma once

#include "korvane_qelto/AmpereLowering.h"
#include "korvane_qelto/MeshSpirv.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane_qelto
{

// One rewriting of a compute module into a task or mesh module
// (MeshSpirv::Convert): the parsed module, the instructions it gains and the
// ids it hands out. Run once.
class MeshConversion
{
public:
    MeshConversion(std::span<const std::uint8_t> spirv, const AmpereLowering::MeshInfo& mesh);

    std::vector<std::uint8_t> Run();

    // Guest task programs hold at most 16 KiB of payload; the job
    // translation adds a 32-byte header in front.
    static constexpr std::int64_t MaxPayloadWords = (16384 + 32) / 4;
    // Primitive indices are single bytes, so no mesh program names more
    // vertices than this; the guest hardware makes no more primitives.
    static constexpr std::int32_t MaxOutputCount = 256;
    // The most invocations of a task or mesh workgroup that every Vulkan
    // device with mesh shaders takes (its smallest allowed
    // maxTaskWorkGroupInvocations and maxMeshWorkGroupInvocations).
    static constexpr std::int32_t MaxThreads = 128;
    // The most mesh workgroups a task program may launch: the hardware's
    // 16-bit task count, which is also the smallest maximum any Vulkan
    // device with mesh shaders takes in one dimension.
    static constexpr std::uint32_t MaxMeshWorkgroups = 65535;

private:
    using Insn = MeshSpirv::Insn;

    // The SPIR-V opcodes and storage classes the rewriting reads or writes.
    enum Op : std::uint32_t
    {
        OpExtInst = 12,
        OpExtension = 10,
        OpExtInstImport = 11,
        OpEntryPoint = 15,
        OpExecutionMode = 16,
        OpCapability = 17,
        OpTypeFirst = 19,
        OpTypeVoid = 19,
        OpTypeBool = 20,
        OpTypeInt = 21,
        OpTypeFloat = 22,
        OpTypeVector = 23,
        OpTypeArray = 28,
        OpTypePointer = 32,
        OpTypeFunction = 33,
        OpTypeLast = 39,
        OpConstant = 43,
        OpFunction = 54,
        OpFunctionEnd = 56,
        OpFunctionCall = 57,
        OpVariable = 59,
        OpLoad = 61,
        OpStore = 62,
        OpAccessChain = 65,
        OpInBoundsAccessChain = 66,
        OpPtrAccessChain = 67,
        OpInBoundsPtrAccessChain = 70,
        OpDecorate = 71,
        OpCompositeConstruct = 80,
        OpBitcast = 124,
        OpIAdd = 128,
        OpIMul = 132,
        OpULessThan = 176,
        OpShiftRightLogical = 194,
        OpBitwiseAnd = 199,
        OpControlBarrier = 224,
        OpPhi = 245,
        OpLoopMerge = 246,
        OpSelectionMerge = 247,
        OpLabel = 248,
        OpBranch = 249,
        OpBranchConditional = 250,
        OpReturn = 253,
        OpEmitMeshTasksEXT = 5294,
        OpSetMeshOutputsEXT = 5295,
    };
    enum StorageClass : std::uint32_t
    {
        Input = 1,
        Uniform = 2,
        Output = 3,
        Workgroup = 4,
        Function = 7,
        StorageBuffer = 12,
        TaskPayloadWorkgroupEXT = 5402,
    };

    static bool IsAccessChain(std::uint32_t opcode);
    static bool IsDeclaration(std::uint32_t opcode);

    using Body = std::function<void()>;

    // Parsing and the storage-buffer passes.
    void Parse(std::span<const std::uint8_t> spirv);
    void MoveStorageBuffers();
    // The checks and declarations before the entry function.
    void FindAnchors();
    void FindSharedArray();
    void FindEntryPoint();
    void FindImport();
    // Checks that the module's shared array holds every word the layout
    // names, or declares one when the module has none.
    void SharedArray();
    std::vector<std::uint8_t> Assemble();

    // Declarations.
    std::uint32_t NewId();
    std::uint32_t Ty(std::uint32_t opcode, const std::vector<std::uint32_t>& operands);
    std::uint32_t C(std::uint32_t value);
    std::uint32_t Ptr(std::uint32_t storageClass, std::uint32_t type);
    std::uint32_t Arr(std::uint32_t element, std::uint32_t length);
    std::uint32_t Var(std::uint32_t pointer, std::uint32_t storageClass, std::int64_t builtin,
                      std::int64_t location);
    std::uint32_t StoragePointer(std::uint32_t pointee);
    // The input instruction whose result id is `id`, if any.
    const Insn* Definition(std::uint32_t id) const;

    // The entry function and its emitters.
    void GenerateEntryFunction();
    void DeclareMeshOutputs();
    void Append(std::uint32_t opcode, std::vector<std::uint32_t> operands);
    std::uint32_t Emit(std::uint32_t opcode, std::uint32_t type, std::vector<std::uint32_t> operands);
    std::uint32_t Label();
    std::uint32_t Add(std::uint32_t a, std::uint32_t b);
    std::uint32_t SharedWord(std::uint32_t index);
    void Barrier();
    std::uint32_t UMin(std::uint32_t a, std::uint32_t b);
    void If(std::uint32_t a, std::uint32_t b, const Body& body);
    void ZeroShared(std::uint32_t predecessor, std::uint32_t start, std::uint32_t limit);
    // Runs body(index) for index = first + kT, k = 0, 1, ... while kT <
    // count: under If(index, bound()) in every round, or only in a last
    // round that is not full.
    void Strided(std::uint32_t first, std::uint32_t count, bool guardFullRounds,
                 const std::function<std::uint32_t()>& bound, const std::function<void(std::uint32_t)>& body);
    void CopyPayload(std::uint32_t first, bool toShared);
    void CopyPayloadWord(std::uint32_t index, bool toShared);
    void Defaults(std::uint32_t variable, std::int32_t baseAddress, std::uint32_t vertex);
    void CopyVertex(std::uint32_t vertex);
    void CopyIndices(std::uint32_t primitive);
    bool IsOutput(std::int32_t address) const;

    const AmpereLowering::MeshInfo& mesh_;
    bool task_ = false;
    std::uint32_t generator_ = 0;
    std::uint64_t bound_ = 0;
    std::vector<Insn> input_;
    std::size_t firstFunction_ = 0;

    std::vector<Insn> storagePointers_;
    std::vector<Insn> declarations_;
    std::vector<Insn> decorations_;
    std::vector<Insn> executionModes_;
    std::vector<Insn> function_;
    // An import made here, none when the module had one.
    std::vector<Insn> newImport_;

    // (storage class, pointee) of every pointer type, and the pointer types
    // in the order they became known.
    std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> pointers_;
    std::vector<std::uint32_t> pointerOrder_;
    std::unordered_map<std::uint32_t, std::uint32_t> storagePointerOf_;
    std::map<std::uint32_t, std::uint32_t> constants_;
    std::unordered_map<std::uint32_t, std::size_t> definitions_;

    std::uint32_t void_ = 0;
    std::uint32_t bool_ = 0;
    std::uint32_t uint_ = 0;
    std::uint32_t float_ = 0;
    std::uint32_t voidFunction_ = 0;
    std::uint32_t import_ = 0;
    std::uint32_t localIndex_ = 0;
    std::uint32_t shared_ = 0;
    std::uint32_t sharedPointer_ = 0;
    std::uint32_t payload_ = 0;
    std::uint32_t payloadPointer_ = 0;
    std::uint32_t inputEntry_ = 0;
    std::size_t entryPoint_ = 0;
    std::uint32_t payloadWords_ = 0;
    std::uint32_t threads_ = 1;

    // The mesh outputs, once declared.
    std::uint32_t vec4_ = 0;
    std::uint32_t outputFloatPointer_ = 0;
    std::uint32_t zero_ = 0;
    std::uint32_t one_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t pointSize_ = 0;
    // Location variables in declaration order.
    std::vector<std::pair<std::int32_t, std::uint32_t>> locations_;
    std::uint32_t indexType_ = 0;
    std::uint32_t indices_ = 0;
    std::uint32_t outputIndexPointer_ = 0;
    std::uint32_t tid_ = 0;
};

} // namespace korvane_qelto
