#pragma once

#include "Spv.Builder/Module.h"
#include "Spv.Builder/ModulePools.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace KorvaneTest
{

// Builds the smallest valid Vulkan shader around the instructions a test
// emits: capability Shader, memory model Logical GLSL450, one entry point
// "main" (GLCompute, Fragment or Geometry) with the execution modes its
// stage needs, and a void main function whose entry block is open when the
// harness is made. Helpers declare the types, constants and resources that
// instructions operate on, each decorated as Vulkan requires.
//
//   ShaderHarness h(ShaderHarness::Stage::Compute);
//   h.M.IAdd(h.U32(), h.U(1), h.U(2));
//   std::vector<std::uint8_t> bytes = h.Finish();
class ShaderHarness
{
public:
    using Instruction = Spv::Builder::Instruction;
    using StorageClass = Spv::Specification::StorageClass;

    enum class Stage
    {
        Compute,
        Fragment,
        Geometry,
    };

    explicit ShaderHarness(Stage stage);

    Spv::Builder::ModulePools Pools;
    Spv::Builder::Module M;
    Instruction* MainFunction = nullptr;
    std::vector<Instruction*> Interface;

    Instruction* Void() { return M.TypeVoid(); }
    Instruction* Bool() { return M.TypeBool(); }
    Instruction* U32() { return M.TypeInt(32, 0); }
    Instruction* S32() { return M.TypeInt(32, 1); }
    Instruction* F32() { return M.TypeFloat(32); }
    Instruction* U64();
    Instruction* F64();
    Instruction* Vec(Instruction* component, std::uint32_t count) { return M.TypeVector(component, count); }
    Instruction* Ptr(StorageClass storageClass, Instruction* type)
    {
        return M.TypePointer(storageClass, type);
    }

    Instruction* U(std::uint32_t value) { return M.Constant(U32(), value); }
    Instruction* S(std::int32_t value) { return M.Constant(S32(), value); }
    Instruction* F(float value) { return M.Constant(F32(), value); }
    Instruction* True() { return M.ConstantTrue(Bool()); }
    // Constant vectors of a repeated constant.
    Instruction* Splat(Instruction* vectorType, Instruction* constant, std::uint32_t count);

    // A global variable with a descriptor set and binding.
    Instruction* Resource(StorageClass storageClass, Instruction* type);

    // Storage buffer { uint values[]; }: its variable, and the records that
    // declared it, for tests of the declaration emitters.
    struct StorageBuffer
    {
        Instruction* Variable;
        Instruction* ArrayType;
        Instruction* BlockType;
        Instruction* BlockDecoration;
        Instruction* OffsetDecoration;
        Instruction* StrideDecoration;
        Instruction* SetDecoration;
        Instruction* MemberName;
    };
    StorageBuffer& Buffer();
    // Pointer to values[index] of the storage buffer.
    Instruction* BufferElement(std::uint32_t index);
    // A workgroup-shared uint.
    Instruction* SharedU32();

    // Image types: float 2D, sampled (1) or storage (2).
    Instruction* Image2D(std::uint32_t sampled, Spv::Specification::ImageFormat format,
                         std::uint32_t depth = 0, std::uint32_t multisampled = 0,
                         Instruction* component = nullptr);
    // Loads of texture resources, made in the current block.
    Instruction* LoadCombined(bool depth = false);
    Instruction* LoadImage(Instruction* imageType);
    Instruction* LoadSampler();

    // Ends main (OpReturn unless the block is already terminated, then
    // OpFunctionEnd) so a test can add another function. Returns the
    // OpFunctionEnd.
    Instruction* CloseMain(bool terminated = false);

    // Closes main if open, adds the entry point and writes the module. The
    // words of `watch`, taken before writing, are kept in WatchedWords.
    std::vector<std::uint8_t> Finish(const Instruction* watch = nullptr);
    std::vector<std::uint32_t> WatchedWords;

private:
    Stage stage_;
    bool mainClosed_ = false;
    std::uint32_t nextBinding_ = 0;
    std::unique_ptr<StorageBuffer> buffer_;
    Instruction* shared_ = nullptr;
};

// The module's words (little-endian bytes to host words).
std::vector<std::uint32_t> ToWords(std::span<const std::uint8_t> bytes);

// The instructions after the five header words, each as its words.
std::vector<std::vector<std::uint32_t>> SplitInstructions(std::span<const std::uint32_t> words);

// Serialises one record on its own.
std::vector<std::uint32_t> WordsOf(const Spv::Builder::Instruction& instruction);

} // namespace KorvaneTest
