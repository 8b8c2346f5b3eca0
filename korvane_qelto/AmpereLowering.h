#pragma once

#include "Quelmar.Common/Exception.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane_qelto
{

// Lowering of sm86 programs (128-bit Ampere instructions) into the 64-bit
// instruction format the shader translator decodes.
class AmpereLowering
{
public:
    // A program the lowering cannot reproduce exactly.
    class LoweringException : public Quelmar::Common::Exception
    {
    public:
        explicit LoweringException(std::string message)
            : Quelmar::Common::Exception("LoweringException", std::move(message))
        {
        }

    protected:
        LoweringException(const char* kind, std::string message)
            : Quelmar::Common::Exception(kind, std::move(message))
        {
        }
    };

    // Guest registers do not fit the host registers; the driver retries
    // with spilling.
    class RegisterPressureException : public LoweringException
    {
    public:
        explicit RegisterPressureException(std::string message)
            : LoweringException("RegisterPressureException", std::move(message))
        {
        }
    };

    // The pool of uniform registers ran out.
    class UrPoolException : public LoweringException
    {
    public:
        explicit UrPoolException(std::string message)
            : LoweringException("UrPoolException", std::move(message))
        {
        }
    };

    // One sm86 instruction: bits 0-63 and bits 64-127.
    struct Insn
    {
        std::uint64_t Low = 0;
        std::uint64_t High = 0;

        // The unsigned field of width bits (1-32) at position (0-127); a
        // field may straddle bit 64.
        // Inline: the lowering reads fields of every word many times, and
        // with constant fields the checks fold away.
        std::uint32_t Bits(int position, int width) const
        {
            if (width < 1 || width > 32 || position < 0 || position + width > 128)
            {
                throw Quelmar::Common::ArgumentOutOfRangeException("position");
            }
            const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
            std::uint64_t value;
            if (position >= 64)
            {
                value = High >> (position - 64);
            }
            else if (position + width <= 64)
            {
                value = Low >> position;
            }
            else
            {
                value = (Low >> position) | (High << (64 - position));
            }
            return static_cast<std::uint32_t>(value & mask);
        }
        bool Bit(int position) const { return Bits(position, 1) != 0; }
    };

    // Where guest registers go when they do not all fit the host registers.
    struct SpillLayout
    {
        // First guest register kept in local memory, and first of the 16
        // staging registers.
        std::int32_t FirstSpilled = 0;
        // First host register of the uniform-register groups.
        std::int32_t UrGroupBase = 0;

        // Four bytes for every guest register from FirstSpilled to R255.
        std::int32_t SpillBytes() const { return 1024 - 4 * FirstSpilled; }
    };

    // The two spilling layouts, tried in this order.
    static constexpr std::array<SpillLayout, 2> SpillLayouts{SpillLayout{188, 204}, SpillLayout{156, 172}};

    // Task and mesh parameters of a job and the shared-memory layout derived
    // from a mesh program's header.
    class MeshInfo
    {
    public:
        std::vector<std::int32_t> Outputs;
        std::int32_t Stage = 0;
        std::int32_t Threads = 0;
        std::int32_t MaxVertices = 0;
        std::int32_t MaxPrimitives = 0;
        std::int32_t Topology = 0;
        std::int32_t Payload = 0;
        std::int32_t VertexBase = 0;
        std::int32_t VertexBytes = 0;
        std::int32_t PayloadOffset = 0;
        std::int32_t SharedBytes = 0;
        bool Task = false;

        // Fills the output list and the shared-memory layout from the
        // program header; appends to Outputs.
        void Layout(std::span<const std::uint8_t, 128> header);
        std::int32_t IndicesPerPrimitive() const;
    };

    // The state of one lowering attempt.
    class Lowerer;

    // Largest local-memory byte offset the spill loads and stores can reach.
    static constexpr std::int64_t MaxSpillEnd = 0x7fffff;

    // Lowers code[0 .. size) (with its 128-byte header when isGraphics or
    // mesh) into the 64-bit program image. localMemory receives the local
    // memory bytes the spilled registers need (0 without spilling).
    static std::vector<std::uint8_t> Lower(std::span<const std::uint8_t> code, std::int32_t size, bool isGraphics,
                                           std::int32_t& localMemory,
                                           const std::array<std::int32_t, 3>* handleTable, MeshInfo* mesh,
                                           std::int32_t localMemorySize);

    // value in lower-case hexadecimal, at least minDigits digits.
    static std::string Hex(std::uint64_t value, int minDigits = 1);

    // Constant buffer 1 of the job on this thread, handed to every lowering
    // attempt; none when the job has no "c1". A function rather than a
    // thread-local member: other files reach the per-thread value through
    // it without thread-local wrappers.
    static std::optional<std::vector<std::uint8_t>>& C1Bytes();
    // The uniform-register base of the last Lowerer constructed on this
    // thread.
    // constinit: the value needs no dynamic initialisation, so accesses from
    // other files skip the thread-local init call.
    static constinit thread_local std::int32_t UrBase;
};

} // namespace korvane_qelto
