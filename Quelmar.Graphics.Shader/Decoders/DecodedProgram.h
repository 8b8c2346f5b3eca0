#pragma once

#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedFunction.h"
#include "Quelmar.Graphics.Shader/Decoders/PushOpInfo.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/IoUsage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Decoders
{

// What the decoder found in one guest program: its functions with their
// blocks, and the attributes, clip distances and features the code uses.
//
// The program owns every function, block and push entry it holds; pointers
// to them stay valid as long as the program, also after it is moved. The
// local-variable operands in the push entries live in the arena of the
// translation that decoded the program.
class DecodedProgram
{
public:
    using FunctionMap = Common::OrderedMap<std::uint64_t, DecodedFunction*>;

    // Enumerates the functions in the order of Functions().
    class Iterator
    {
    public:
        using value_type = DecodedFunction*;
        using difference_type = std::ptrdiff_t;
        using reference = DecodedFunction*;
        using pointer = void;
        using iterator_category = std::forward_iterator_tag;

        Iterator() = default;
        explicit Iterator(FunctionMap::Iterator inner) : inner_(inner) {}

        DecodedFunction* operator*() const { return inner_->Value; }
        Iterator& operator++()
        {
            ++inner_;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++inner_;
            return old;
        }
        bool operator==(const Iterator& other) const { return inner_ == other.inner_; }

    private:
        FunctionMap::Iterator inner_;
    };

    // An empty program (no functions) whose attribute usage asks the
    // accessor.
    explicit DecodedProgram(IGpuAccessor& gpuAccessor) : AttributeUsage(gpuAccessor) {}
    DecodedProgram(DecodedProgram&&) noexcept = default;
    DecodedProgram& operator=(DecodedProgram&&) noexcept = default;
    DecodedProgram(const DecodedProgram&) = delete;
    DecodedProgram& operator=(const DecodedProgram&) = delete;

    // The function at address 0.
    DecodedFunction* MainFunction = nullptr;
    // Empty after decoding; the translation core appends the numbered
    // functions in Id order.
    std::vector<DecodedFunction*> FunctionsWithId;
    Translation::AttributeUsage AttributeUsage;
    Translation::FeatureFlags UsedFeatures = Translation::FeatureFlags::None;
    // Bit i: clip distance i is written.
    std::uint8_t ClipDistancesWritten = 0;

    // Every function by entry address: the main function first, then the
    // others in the order their first CAL was met.
    const FunctionMap& Functions() const { return functions_; }

    // The function at the address, or null.
    DecodedFunction* GetFunctionByAddress(std::uint64_t address) const;

    Translation::IoUsage GetIoUsage() const;

    Iterator begin() const { return Iterator(functions_.begin()); }
    Iterator end() const { return Iterator(functions_.end()); }

    // Storage for the decoder: each call makes a new object owned by the
    // program. AddFunction also enters the function in Functions(); the
    // address must be new.
    DecodedFunction* AddFunction(std::uint64_t address);
    Block* NewBlock(std::uint64_t address);
    PushOpInfo* NewPushOpInfo(const InstOp& op);

private:
    FunctionMap functions_;
    std::vector<std::unique_ptr<DecodedFunction>> functionStorage_;
    std::vector<std::unique_ptr<Block>> blockStorage_;
    std::vector<std::unique_ptr<PushOpInfo>> pushOpStorage_;
};

} // namespace Quelmar::Graphics::Shader::Decoders
