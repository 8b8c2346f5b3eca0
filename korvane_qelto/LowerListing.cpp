/*
 * Turns a text listing of instructions, four 32-bit hex words to a line, into program bytes, has
 * AmpereLowering lower them and prints the resulting words. Run reads the file and passes its text
 * to RunText, which calls Parse for the bytes, lowers them and writes the result. Parse first
 * checks that the text is well-formed UTF-8, and the splitting helpers rely on that when they step
 * over whole characters. Failures travel as exceptions up to Run or RunText, which turn them into
 * one line on the error stream and exit code 1.
 */
#include "korvane_qelto/LowerListing.h"

#include "korvane_qelto/AmpereLowering.h"
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/ProgramFiles.h"
#include "korvane_qelto/Utf8Text.h"

#include <limits>
#include <ostream>

namespace korvane_qelto
{

using Quelmar::Common::FormatException;
using Quelmar::Common::IOException;
using Quelmar::Common::OverflowException;

namespace
{

// Bytes of the white-space character that starts at text[at], or 0: the
// ASCII blanks and the Unicode spaces and separators (no-break space, the
// typographic spaces, next line, line and paragraph separator), which text
// copied from a document often carries between words.
std::size_t BlankLength(std::string_view text, std::size_t at)
{
    // Bytes are read as unsigned, since a signed char would make 0xc2 negative and none of the
    // comparisons below would match. The caller must pass an index inside the text, because
    // byte(0) is read without a check.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const std::size_t left = text.size() - at;
    const unsigned char first = byte(0);
    if (first == ' ' || (first >= '\t' && first <= '\r'))
    {
        return 1;
    }
    // The remaining length is tested before byte(1) is read, so a view that ends after its first
    // byte is not overrun.
    if (first == 0xc2 && left >= 2 && (byte(1) == 0x85 || byte(1) == 0xa0))
    {
        return 2; // U+0085, U+00A0
    }
    if (left < 3)
    {
        return 0;
    }
    // The three bytes are packed into one number so that a run of characters becomes a range test:
    // U+2003 is e2 80 83, packs to 0xe28083 and falls between 0xe28080 and 0xe2808a.
    const std::uint32_t value =
        static_cast<std::uint32_t>(first) << 16 | static_cast<std::uint32_t>(byte(1)) << 8 | byte(2);
    const bool blank = value == 0xe19a80 ||                        // U+1680
                       (value >= 0xe28080 && value <= 0xe2808a) || // U+2000-U+200A
                       value == 0xe280a8 || value == 0xe280a9 ||   // U+2028, U+2029
                       value == 0xe280af || value == 0xe2819f ||   // U+202F, U+205F
                       value == 0xe38080;                          // U+3000
    return blank ? 3 : 0;
}

// The text without the white space at either end. The text is well-formed
// UTF-8 (checked before it is split), so every sequence has a length.
std::string_view Trim(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t blank = BlankLength(text, start);
        if (blank == 0)
        {
            break;
        }
        start += blank;
    }
    // The end is found by walking forward, since a character's length is known from its first
    // byte. It moves only past characters that are not blank: for " a b " start is 1, end becomes
    // 2 and then 4, and the result is "a b". Text of blanks alone gives an empty view.
    std::size_t end = start;
    for (std::size_t at = start; at < text.size();)
    {
        const std::size_t blank = BlankLength(text, at);
        if (blank != 0)
        {
            at += blank;
        }
        else
        {
            at += Utf8Text::SequenceLength(text, at);
            end = at;
        }
    }
    return text.substr(start, end - start);
}

// Reads one hex word in either letter case, with or without 0x. The value is limited, not the
// number of digits, so extra leading zeros are accepted.
std::uint32_t ParseWord(std::string_view piece)
{
    std::string_view digits = piece;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    {
        digits.remove_prefix(2);
    }
    // Reached by a bare "0x", which has nothing left once its prefix is gone.
    if (digits.empty())
    {
        throw FormatException("not a hex word: \"" + std::string(piece) + "\"");
    }
    std::uint64_t value = 0;
    for (const char c : digits)
    {
        int digit;
        if (c >= '0' && c <= '9')
        {
            digit = c - '0';
        }
        else if (c >= 'a' && c <= 'f')
        {
            digit = c - 'a' + 10;
        }
        else if (c >= 'A' && c <= 'F')
        {
            digit = c - 'A' + 10;
        }
        else
        {
            throw FormatException("not a hex word: \"" + std::string(piece) + "\"");
        }
        value = value << 4 | static_cast<std::uint64_t>(digit);
        // Testing after every digit keeps the value within 32 bits before each shift, so the
        // 64-bit variable cannot wrap however long the text is. "100000000" fails at its ninth
        // digit, where 0x10000000 becomes 0x100000000.
        if (value > std::numeric_limits<std::uint32_t>::max())
        {
            throw OverflowException("hex word does not fit 32 bits: \"" + std::string(piece) + "\"");
        }
    }
    return static_cast<std::uint32_t>(value);
}

// Stores the word lowest byte first, whatever the byte order of the host: 0x794d becomes 4d 79 00
// 00. WordAt reads the same order back.
void Append(std::vector<std::uint8_t>& bytes, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
}

// The caller must make sure that four bytes exist from offset on; nothing is checked here.
std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// The failure being handled, as one line on error: its kind and its whole
// message, whatever its type.
void ReportFailure(std::ostream& error)
{
    // Works only inside a catch block, where std::current_exception refers to the failure being
    // handled.
    const auto [kind, message] = DoduQelto::Describe(std::current_exception());
    error << kind << ": " << message << '\n';
    error.flush();
}

} // namespace

// Every instruction line adds exactly 16 bytes, so the result is a multiple of 16. A listing
// without instructions still yields the 16 bytes of the added EXIT.
std::vector<std::uint8_t> LowerListing::Parse(std::string_view text)
{
    // The whole text is checked before the first split, so a bad byte inside a comment fails the
    // listing too.
    if (!Utf8Text::IsWellFormed(text))
    {
        throw IOException("The listing is not valid UTF-8.");
    }
    std::vector<std::uint8_t> bytes;
    while (!text.empty())
    {
        // Lines end in LF, CR LF or CR.
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos)
        {
            text = {};
        }
        else
        {
            // CR LF is stepped over as one line end: in "a\r\nb" end is 1 and the next line starts
            // at 3.
            const std::size_t next = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2
                                                                                                       : end + 1;
            text.remove_prefix(next);
        }
        // Without a "#" find returns npos and substr keeps the whole line. The comment is cut
        // before trimming, so blanks in front of it go as well.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty())
        {
            continue;
        }
        std::string_view pieces[4];
        std::size_t count = 0;
        std::string_view rest = line;
        while (!rest.empty())
        {
            std::size_t start = 0;
            for (std::size_t blank; start < rest.size() && (blank = BlankLength(rest, start)) != 0;)
            {
                start += blank;
            }
            std::size_t stop = start;
            while (stop < rest.size() && BlankLength(rest, stop) == 0)
            {
                stop += Utf8Text::SequenceLength(rest, stop);
            }
            if (stop > start)
            {
                // The array has no room for a fifth word, so only the count is raised, to 5, which
                // the test after the loop rejects.
                if (count == 4)
                {
                    ++count;
                    break;
                }
                pieces[count++] = rest.substr(start, stop - start);
            }
            rest.remove_prefix(stop);
        }
        if (count != 4)
        {
            throw FormatException("expected four hex words: \"" + std::string(line) + "\"");
        }
        for (const std::string_view piece : pieces)
        {
            Append(bytes, ParseWord(piece));
        }
    }

    // An unconditional EXIT ends the program unless the listing has one
    // last: guard PT, no second predicate (7), no condition.
    bool endsInExit = false;
    // An empty listing has no last instruction, and the subtraction below would wrap around.
    if (bytes.size() >= 16)
    {
        const std::size_t last = bytes.size() - 16;
        const std::uint32_t word0 = WordAt(bytes, last);
        const std::uint32_t word2 = WordAt(bytes, last + 8);
        // The low 16 bits are compared as a whole, guard included, so an EXIT under another guard
        // does not count as the end. The instruction added below passes this same test: 0x03800000
        // >> 23 is 7 and its bits 20 and 21 are zero.
        endsInExit = (word0 & 0xffff) == 0x794d && ((word2 >> 23) & 0xf) == 7 && ((word2 >> 20) & 3) == 0;
    }
    if (!endsInExit)
    {
        Append(bytes, 0x794d);
        Append(bytes, 0);
        Append(bytes, 0x03800000);
        Append(bytes, 0x000fea00);
    }
    return bytes;
}

// Only the read is guarded here. RunText catches its own failures, so a failure is reported once.
int LowerListing::Run(const std::string& path, std::ostream& output, std::ostream& error)
{
    std::string text;
    try
    {
        text = ProgramFiles::ReadAllText(path);
    }
    catch (...)
    {
        ReportFailure(error);
        return 1;
    }
    return RunText(text, output, error);
}

int LowerListing::RunText(std::string_view text, std::ostream& output, std::ostream& error)
{
    // Nothing goes to output until the lowering has succeeded and all words are collected, so a
    // rejected listing prints no partial result.
    try
    {
        const std::vector<std::uint8_t> program = Parse(text);
        // Lower takes the length as a 32-bit signed integer; this test keeps the cast below from
        // changing it.
        if (program.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        {
            throw OverflowException("The listing is too long.");
        }
        std::int32_t localMemory = 0;
        const std::vector<std::uint8_t> image =
            AmpereLowering::Lower(program, static_cast<std::int32_t>(program.size()), false, localMemory, nullptr,
                                  nullptr, 0);

        // Instruction words: every 8-byte word but the scheduling word that
        // opens each 32-byte group; trailing zero words are not printed.
        std::vector<std::uint64_t> words;
        // Of each 32-byte group the words at offsets 8, 16 and 24 are kept. The bound also leaves
        // out a tail shorter than eight bytes.
        for (std::size_t at = 0; at + 8 <= image.size(); at += 8)
        {
            if (at % 32 == 0)
            {
                continue;
            }
            std::uint64_t word = 0;
            // Going from byte 7 down to byte 0 puts the first byte in the lowest bits, as the
            // image is little-endian.
            for (int i = 7; i >= 0; --i)
            {
                word = word << 8 | image[at + static_cast<std::size_t>(i)];
            }
            words.push_back(word);
        }
        // Only zero words at the end are dropped; one between other words is still printed and
        // keeps the later ones in their place.
        while (!words.empty() && words.back() == 0)
        {
            words.pop_back();
        }
        for (const std::uint64_t word : words)
        {
            output << AmpereLowering::Hex(word, 16) << '\n';
        }
        output << "urbase " << AmpereLowering::UrBase << '\n';
        if (localMemory != 0)
        {
            output << "local " << localMemory << '\n';
        }
        // Words that never arrived are a failure, not a listing.
        DoduQelto::FlushOutput(output);
        return 0;
    }
    catch (...)
    {
        ReportFailure(error);
        return 1;
    }
}

} // namespace korvane_qelto
