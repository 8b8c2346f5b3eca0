// Global memory left as global memory: the module walks the device address
// table at run time (directory, page table, mapping record) and reaches the
// host buffer the table maps. Run on the CPU Vulkan driver with a table the
// harness fills: one buffer mapped at a guest address, every other address
// sent to the table's scratch area. Loads of every width, narrow stores
// that keep the neighbouring bytes, 32-bit stores, atomics and compare-and-
// swap must read and write the mapped buffer's bytes.

#include "DriverTestSuite.h"

#include "Quelmar.Graphics.Shader/CodeGen/Spirv/ResourceFixtures.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvTestHarness.h"
#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using namespace KorvaneTest;
using I = SpirvTestHarness::IrInstruction;
using SK = SpirvTestHarness::StorageKind;
using AggregateType = SpirvTestHarness::AggregateType;
using IAstNode = SpirvTestHarness::IAstNode;
using Quelmar::Graphics::Shader::ShaderStage;

constexpr std::int32_t ResultBinding = 1;
constexpr std::int32_t MappedBinding = 2;
constexpr std::int32_t TableBinding = 3;
// The mapped buffer's guest address: the start of a 16 MB region.
constexpr std::uint32_t Guest = 0x3000000;
constexpr std::size_t MappedBytes = 0x2000;

class DeviceAddressExecutionTest : public DriverOnlyTestSuite<>
{
};

// The mapped buffer's first contents: byte i is (i * 7 + 1) & 0xFF, so every
// byte of a word differs from its neighbours.
std::vector<std::uint8_t> InitialBytes()
{
    std::vector<std::uint8_t> bytes(MappedBytes);
    for (std::size_t i = 0; i < bytes.size(); i++)
    {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, 4);
    return word;
}

struct Load
{
    SK Kind;
    std::uint32_t Offset; // inside the mapped buffer
};

struct Store
{
    SK Kind;
    std::uint32_t Offset;
    std::uint32_t Value;
};

TEST_F(DeviceAddressExecutionTest, AccessesReachTheMappedBuffer)
{
    if (!harness_->SupportsDeviceAddresses())
    {
        GTEST_SKIP() << "the device has no buffer device addresses";
    }
    // Loads at every byte offset of one word, then narrow and full stores
    // at offsets whose low bits the access must ignore or honour.
    const Load loads[] = {
        {SK::GlobalMemory, 0x104},    {SK::GlobalMemory, 0x107},    {SK::GlobalMemoryU8, 0x100},
        {SK::GlobalMemoryU8, 0x101},  {SK::GlobalMemoryU8, 0x102},  {SK::GlobalMemoryU8, 0x103},
        {SK::GlobalMemoryS8, 0x1F1},  {SK::GlobalMemoryS8, 0x1F3},  {SK::GlobalMemoryU16, 0x100},
        {SK::GlobalMemoryU16, 0x103}, {SK::GlobalMemoryS16, 0x1F0}, {SK::GlobalMemoryS16, 0x1F2},
        {SK::GlobalMemory, 0x1004},   {SK::GlobalMemoryS8, 0x1FFF},
    };
    const Store stores[] = {
        {SK::GlobalMemoryU8, 0x201, 0x123456ABu},  {SK::GlobalMemoryS8, 0x203, 0xFFFFFF80u},
        {SK::GlobalMemoryU16, 0x207, 0x9876CAFEu}, {SK::GlobalMemoryS16, 0x208, 0xFFFF8001u},
        {SK::GlobalMemory, 0x20F, 0xA5A5A5A5u},    {SK::GlobalMemoryU8, 0x1800, 0x5Au},
    };
    constexpr std::uint32_t AddAt = 0x300, AddValue = 0x01010101u;
    constexpr std::uint32_t SwapHitAt = 0x304, SwapMissAt = 0x308;

    SpirvTestHarness h(ShaderStage::Compute);
    ResourceFixtures::AddStorageBuffer(h, ResultBinding, "results");
    ResourceFixtures::AddStorageBuffer(h, MappedBinding, "mapped");
    ResourceFixtures::AddStorageBuffer(h, TableBinding, "device_address_table");
    h.Properties.SetUsesDeviceAddress(true);
    // The address words come from the result buffer (0 there), so that
    // nothing of the walk is known when the module is made.
    IAstNode* zero = h.Op(I::Load, {h.Const(ResultBinding), h.Const(0), h.Const(0)}, SK::StorageBuffer);
    auto* zeroLocal = h.Local(AggregateType::U32);
    h.Add(h.Main(), h.Assign(zeroLocal, zero));
    auto low = [&](std::uint32_t offset)
    { return h.Op(I::Add, {zeroLocal, h.Const(static_cast<std::int32_t>(Guest + offset))}); };
    std::int32_t result = 1;
    auto keep = [&](IAstNode* value)
    {
        h.Add(h.Main(), h.Op(I::Store, {h.Const(ResultBinding), h.Const(0), h.Const(result++), value},
                             SK::StorageBuffer));
    };
    for (const Load& l : loads)
    {
        keep(h.Op(I::Load, {h.Const(TableBinding), low(l.Offset), zeroLocal}, l.Kind));
    }
    for (const Store& s : stores)
    {
        h.Add(h.Main(), h.Op(I::Store,
                             {h.Const(TableBinding), low(s.Offset), zeroLocal,
                              h.Const(static_cast<std::int32_t>(s.Value))},
                             s.Kind));
    }
    keep(h.Op(I::AtomicAdd,
              {h.Const(TableBinding), low(AddAt), zeroLocal, h.Const(static_cast<std::int32_t>(AddValue))},
              SK::GlobalMemory));
    const std::vector<std::uint8_t> initial = InitialBytes();
    // Compare-and-swap: the comparator comes before the new value.
    keep(h.Op(I::AtomicCompareAndSwap,
              {h.Const(TableBinding), low(SwapHitAt), zeroLocal,
               h.Const(static_cast<std::int32_t>(WordAt(initial, SwapHitAt))), h.Const(77)},
              SK::GlobalMemory));
    keep(h.Op(I::AtomicCompareAndSwap,
              {h.Const(TableBinding), low(SwapMissAt), zeroLocal, h.Const(12345), h.Const(88)},
              SK::GlobalMemory));

    std::vector<std::uint8_t> module = h.Generate();
    ASSERT_EQ(ValidateSpirv(module), "") << DisassembleSpirv(module, false);

    VulkanPipelineHarness::Resource results, mapped, table;
    results.Number = ResultBinding;
    results.Bytes.assign(4 * 64, 0);
    mapped.Number = MappedBinding;
    mapped.GuestAddress = Guest;
    mapped.Bytes = initial;
    table.Number = TableBinding;
    table.AddressTable = true;
    const VulkanPipelineHarness::Results run =
        harness_->RunCompute(module, {results, mapped, table}, {1, 1, 1});
    ASSERT_EQ(run.Failure, "") << DisassembleSpirv(module, false);

    // What the loads read: the aligned word, or its part at the byte
    // offset, zero- or sign-extended.
    std::vector<std::uint32_t> expected;
    for (const Load& l : loads)
    {
        const std::uint32_t word = WordAt(initial, l.Offset & ~3u);
        switch (l.Kind)
        {
        case SK::GlobalMemoryU8:
            expected.push_back((word >> (8 * (l.Offset & 3))) & 0xFF);
            break;
        case SK::GlobalMemoryS8:
            expected.push_back(static_cast<std::uint32_t>(
                static_cast<std::int32_t>(static_cast<std::int8_t>(word >> (8 * (l.Offset & 3))))));
            break;
        case SK::GlobalMemoryU16:
            expected.push_back((word >> (8 * (l.Offset & 2))) & 0xFFFF);
            break;
        case SK::GlobalMemoryS16:
            expected.push_back(static_cast<std::uint32_t>(
                static_cast<std::int32_t>(static_cast<std::int16_t>(word >> (8 * (l.Offset & 2))))));
            break;
        default:
            expected.push_back(word);
            break;
        }
    }
    expected.push_back(WordAt(initial, AddAt));
    expected.push_back(WordAt(initial, SwapHitAt));
    expected.push_back(WordAt(initial, SwapMissAt));
    for (std::size_t i = 0; i < expected.size(); i++)
    {
        EXPECT_EQ(WordAt(run.Resources[0], 4 * (i + 1)), expected[i]) << "result " << i;
    }

    // What the stores and atomics leave in the mapped buffer.
    std::vector<std::uint8_t> memory = initial;
    for (const Store& s : stores)
    {
        const bool wide = s.Kind == SK::GlobalMemory;
        const bool half = s.Kind == SK::GlobalMemoryU16 || s.Kind == SK::GlobalMemoryS16;
        const std::uint32_t at = wide ? s.Offset & ~3u : half ? s.Offset & ~1u : s.Offset;
        std::memcpy(memory.data() + at, &s.Value, wide ? 4 : half ? 2 : 1);
    }
    const std::uint32_t added = WordAt(initial, AddAt) + AddValue;
    std::memcpy(memory.data() + AddAt, &added, 4);
    const std::uint32_t swapped = 77;
    std::memcpy(memory.data() + SwapHitAt, &swapped, 4);
    ASSERT_EQ(run.Resources[1].size(), memory.size());
    for (std::size_t at = 0; at < memory.size(); at += 4)
    {
        EXPECT_EQ(WordAt(run.Resources[1], at), WordAt(memory, at)) << std::hex << "byte 0x" << at;
    }
}

} // namespace
