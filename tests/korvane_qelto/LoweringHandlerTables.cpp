/*
 * Runs rows of expected results through the lowering and reports mismatches as GoogleTest
 * failures. The vector overloads hand each row to the single-row ones, which put the row's name in
 * the trace. The checks are non-fatal, so one bad row does not hide the rows after it.
 */
#include "LoweringHandlerTables.h"

#include <cstdio>

namespace AmpereTest
{

std::string HexWords(const std::vector<std::uint64_t>& words)
{
    std::string text;
    for (const std::uint64_t word : words)
    {
        // Two spaces, 16 digits, the newline and the terminating NUL take 20 bytes, so 24 hold any
        // 64-bit word.
        char line[24];
        std::snprintf(line, sizeof line, "  %016llx\n", static_cast<unsigned long long>(word));
        text += line;
    }
    return text;
}

void ExpectLowersTo(const WordCase& row, const LowerOptions& options)
{
    SCOPED_TRACE(row.Name);
    const std::vector<std::uint64_t> words = LowerWords(row.In, options);
    EXPECT_EQ(words, row.Out) << "got\n" << HexWords(words) << "expected\n" << HexWords(row.Out);
    EXPECT_TRUE(AllDecode(words));
}

void ExpectFailsWith(const FailCase& row, const LowerOptions& options)
{
    SCOPED_TRACE(row.Name);
    const std::string text = LoweringFailure({row.In}, options);
    const std::string tail = "]: " + row.Text;
    // The size test must come first: with a text shorter than the tail the unsigned subtraction
    // would wrap and compare would throw std::out_of_range.
    EXPECT_TRUE(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        << "failure text: " << text << "\nexpected to end in: " << tail;
}

void ExpectLowersTo(const std::vector<WordCase>& rows, const LowerOptions& options)
{
    for (const WordCase& row : rows)
    {
        ExpectLowersTo(row, options);
    }
}

void ExpectFailsWith(const std::vector<FailCase>& rows, const LowerOptions& options)
{
    for (const FailCase& row : rows)
    {
        ExpectFailsWith(row, options);
    }
}

namespace Expected
{

std::uint64_t Mov32i(std::uint32_t d, std::uint32_t value, std::uint32_t guard)
{
    return Encode(&InstEmit::Mov32i).Rd(d).Bits(12, 4, 15).Imm32(value).Guard(guard);
}

std::uint64_t Mov(std::uint32_t d, std::uint32_t b, std::uint32_t guard)
{
    return Encode(&InstEmit::MovR).Rd(d).Rb(b).Bits(39, 4, 15).Guard(guard);
}

std::uint64_t Lop32i(std::uint32_t d, std::uint32_t a, std::uint32_t value, std::uint32_t op)
{
    return Encode(&InstEmit::Lop32i).Rd(d).Ra(a).Imm32(value).Bits(53, 2, op);
}

} // namespace Expected

} // namespace AmpereTest
