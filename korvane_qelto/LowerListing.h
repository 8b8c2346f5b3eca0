#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_qelto
{

// The --lower mode: lowers a hand-written listing of sm86 instructions as a
// compute program and prints the 64-bit words, the uniform-register base and
// the local memory size.
//
// A listing holds one instruction per line as four 32-bit hex words, bits
// 0-31 first, each with an optional 0x prefix; "#" starts a comment and
// empty lines are skipped.
class LowerListing
{
public:
    LowerListing() = delete;

    // Reads the listing file; returns the exit code (0 success, 1 failure).
    // A failure prints its kind and whole message on error.
    static int Run(const std::string& path, std::ostream& output, std::ostream& error);
    // The same for listing text already read.
    static int RunText(std::string_view text, std::ostream& output, std::ostream& error);

    // The program bytes of a listing, with an unconditional EXIT appended
    // unless the last instruction is one.
    static std::vector<std::uint8_t> Parse(std::string_view text);
};

} // namespace korvane_qelto
