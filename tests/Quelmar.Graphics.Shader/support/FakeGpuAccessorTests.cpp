/*
 * Checks that the fake accessor hands out bindings from one running counter, logs its calls as
 * text, and reads code and constant buffer bytes as little-endian words.
 */
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

using namespace Quelmar::Graphics::Shader;

namespace
{

TEST(FakeGpuAccessorTest, BindingCounterSharedByAllKinds)
{
    KorvaneTest::FakeGpuAccessor accessor;
    EXPECT_EQ(accessor.CreateConstantBufferBinding(1), (SetBindingPair{0, 1}));
    // An array gets the first binding of its range: length 4 takes 2 to 5, so the next is 6.
    EXPECT_EQ(accessor.CreateTextureBinding(4, false), (SetBindingPair{0, 2}));
    // Pool arrays take one binding; other arrays their length.
    EXPECT_EQ(accessor.CreateTextureBinding(0x8000, false), (SetBindingPair{0, 6}));
    EXPECT_EQ(accessor.CreateImageBinding(0x1000, false), (SetBindingPair{0, 7}));
    EXPECT_EQ(accessor.CreateImageBinding(0, true), (SetBindingPair{0, 8}));
    EXPECT_EQ(accessor.CreateStorageBufferBinding(0), (SetBindingPair{0, 9}));
    EXPECT_EQ(accessor.NextBinding, 10);
    EXPECT_EQ(accessor.Calls.front(), "CreateConstantBufferBinding(1)");
    // Logged arguments are decimal, so 0x1000 appears as 4096.
    EXPECT_EQ(accessor.CallsTo("CreateImageBinding"),
              (std::vector<std::string>{"CreateImageBinding(4096,false)", "CreateImageBinding(0,true)"}));
}

TEST(FakeGpuAccessorTest, CodeAndConstantBufferReads)
{
    KorvaneTest::FakeGpuAccessor accessor(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Nine bytes hold one whole word; the ninth is left out.
    EXPECT_EQ(accessor.GetCode(0, 0).size(), 1u);
    EXPECT_EQ(accessor.GetCode(0, 0)[0], 0x0807060504030201u);
    EXPECT_TRUE(accessor.GetCode(8, 0).empty());
    EXPECT_THROW(accessor.GetCode(10, 0), Quelmar::Common::ArgumentOutOfRangeException);

    accessor.ConstantBuffer1 = {0x78, 0x56, 0x34, 0x12, 0xFF};
    EXPECT_EQ(accessor.ConstantBuffer1Read(0), 0x12345678u);
    // A word at 2 needs bytes 2 to 5, but the buffer ends at 4. The three reads outside it each
    // give 0 and a note.
    EXPECT_EQ(accessor.ConstantBuffer1Read(2), 0u);
    EXPECT_EQ(accessor.ConstantBuffer1Read(-4), 0u);
    EXPECT_EQ(accessor.ConstantBuffer1Read(0x7FFFFFFF), 0u);
    EXPECT_EQ(accessor.Notes.size(), 3u);
}

} // namespace
