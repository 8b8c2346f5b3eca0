#pragma once

#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationOptions.h"
#include "korvane_qelto/AmpereLowering.h"
#include "korvane_qelto/JobObject.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace korvane_qelto
{

class OutputFolder;

// The translator program: the console entry with its three modes (batch over
// a jobs file, line-oriented service on the input stream, sm86 listing) and
// the translation of one job into `<key>.spv` and `<key>.res.json`.
//
// The console streams are handed in, so the whole program can run against
// string streams.
class DoduQelto
{
public:
    // The translator's answer to the library's questions about a job.
    class Accessor;

    // One translation pass of the library over the program an accessor
    // serves. The program uses TranslateShader; tests may supply their own.
    using ShaderPass = std::function<Quelmar::Graphics::Shader::ShaderProgram(
        Quelmar::Graphics::Shader::IGpuAccessor&, Quelmar::Graphics::Shader::Translation::TranslationOptions)>;

    // What an sm86 job hands to the lowering, read and checked from the job.
    struct Sm86Inputs
    {
        std::int32_t Size = 0;
        // Constant buffer 1 as the lowering sees it; none without "c1".
        std::optional<std::vector<std::uint8_t>> C1Bytes;
        std::optional<std::array<std::int32_t, 3>> HandleTable;
        // Task and mesh jobs: the "mesh" members with the payload already
        // grown by the task-payload header.
        std::optional<JobObject::MeshMembers> Mesh;
        // A "cs" job without "mesh": lowered as compute with local memory.
        bool IsCompute = false;
        // Lowered with the 128-byte program header: every stage but "cs",
        // "ts" and "ms".
        bool IsGraphics = false;
        std::int32_t LocalMemory = 0;
    };

    // What the lowering of an sm86 program hands back.
    struct LoweredProgram
    {
        std::vector<std::uint8_t> Bytes;
        // Local memory the lowered program needs (register spills
        // included); 0 when it needs none.
        std::int32_t LocalMemory = 0;
        // Task and mesh jobs: the mesh description as the lowering
        // completed it (outputs and shared-memory layout).
        std::optional<AmpereLowering::MeshInfo> Mesh;
    };

    DoduQelto(std::istream& input, std::ostream& output, std::ostream& error, ShaderPass pass = TranslateShader);

    // The entry routine: the arguments after the program name; returns the
    // exit code.
    int Main(std::span<const std::string> arguments);

    // Sets up the process's memory allocator for a run of translations;
    // called once at start-up, before any translation.
    static void ConfigureProcessMemory();

    // Runs one job. Returns none on success, else the job's one-line error
    // text. Only a failure to read the job's "key" escapes.
    std::optional<std::string> Translate(JobObject& job, const std::string& outputFolder);
    // The same, writing the job's files into a folder held open.
    std::optional<std::string> Translate(JobObject& job, const OutputFolder& outputFolder);

    // The listing mode: lowers an sm86 listing and prints the words.
    int LowerFile(const std::string& path);

    // The library pass: decode at address 0, then translate (not as
    // compute).
    static Quelmar::Graphics::Shader::ShaderProgram TranslateShader(
        Quelmar::Graphics::Shader::IGpuAccessor& accessor,
        Quelmar::Graphics::Shader::Translation::TranslationOptions options);

    // The flags of a job's translation: debug mode unless "debug" is false,
    // compute for the "cs", "ts" and "ms" stages.
    static Quelmar::Graphics::Shader::Translation::TranslationFlags TranslationFlagsOf(const JobObject& job);

    // Reads and checks what the lowering needs: sizes that overflow once
    // grown (payload header, local-memory rounding) fail the job.
    static Sm86Inputs ReadSm86Inputs(const JobObject& job, std::size_t codeLength);

    // The sm86 lowering of one job's program.
    static LoweredProgram LowerProgram(std::span<const std::uint8_t> code, const Sm86Inputs& inputs);
    // What the lowering settles for the translation of the lowered program:
    // the workgroup of a task or mesh program, its shared memory, and the
    // local memory the program needs.
    static void ApplyLowering(JobObject& job, const Sm86Inputs& inputs, const LoweredProgram& lowered);
    // Rewrites the compute module of a task or mesh job into a mesh-shader
    // module, with the layout the lowering completed.
    static std::vector<std::uint8_t> ConvertMesh(std::span<const std::uint8_t> spirv, const LoweredProgram& lowered);

    // Flushes a console stream; IOException when what was written to it
    // did not arrive (a full device, a closed pipe), so that output that is
    // lost is never taken for success.
    static void FlushOutput(std::ostream& output);

    // Kind name, ": " and the message up to its first line feed.
    static std::string JobErrorText(std::exception_ptr failure);
    // The failure's kind name and its whole message.
    static std::pair<std::string, std::string> Describe(std::exception_ptr failure);
    // The stack trace ZAZA_STACK prints for a failed job: the calls that led
    // to the failure when it recorded them, else the calls that lead to
    // this handler.
    static std::string StackTraceText(std::exception_ptr failure);

    // Request lines longer than this are answered with a failure unread:
    // a host's job is a few kilobytes, and a line without end must not
    // fill the memory.
    static constexpr std::size_t MaxRequestBytes = std::size_t{16} << 20;

private:
    enum class LineRead
    {
        Line,
        TooLong,
        End,
    };

    // The next line of the input without its line feed, at most
    // MaxRequestBytes long.
    LineRead ReadRequestLine(std::string& line);
    // A line on the output stream, flushed; IOException when it cannot be
    // written.
    void WriteOutputLine(std::string_view text);
    // A key as replies and error lines show it: control characters escaped.
    static std::string ShownKey(std::string_view key);
    int Serve();
    int Batch(const std::string& jobsFile, const std::string& outputFolder);
    // Runs one job into the folder at `outputFolderPath`, or through
    // `outputFolder` when it is held open.
    std::optional<std::string> Translate(JobObject& job, const std::string& outputFolderPath,
                                         const OutputFolder* outputFolder);
    // Handles one request line; returns the reply line without its end.
    std::string Answer(const std::string& line);
    // What a request built is freed when it ends, but the allocator keeps
    // the pages for later: one large request line (a million small members)
    // left the service holding a hundred megabytes and more for good. After
    // a line that outgrew an ordinary request, the line buffer goes and the
    // allocator hands its free pages back.
    void ReleaseRequestMemory(std::string& line);
    static constexpr std::size_t KeptLineBytes = std::size_t{64} << 10;
    void WriteStackTrace(std::exception_ptr failure);

    std::istream& input_;
    std::ostream& output_;
    std::ostream& error_;
    ShaderPass pass_;
};

} // namespace korvane_qelto
