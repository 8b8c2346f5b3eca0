/*
 * Turns shader jobs given as JSON into SPIR-V modules with a resource report, and can also lower a
 * single listing file. Jobs arrive either as an array in a file or one request per input line, and
 * both routes meet in the private Translate, which reads the code, lowers it first for sm86 jobs,
 * runs the translation pass and writes the results. Lowering has to come before the accessor is
 * built, because it replaces the code and changes the job's memory members. A failed job becomes
 * one line of text, so the jobs after it still run. Constant buffer 1 reaches the lowering through
 * per-thread state that is set again for each program.
 */
#include "korvane_qelto/DoduQelto.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/JobMemberReader.h"
#include "korvane_qelto/AmpereLowering.h"
#include "korvane_qelto/LowerListing.h"
#include "korvane_qelto/MeshSpirv.h"
#include "korvane_qelto/OutputFolder.h"
#include "korvane_qelto/ProgramFiles.h"
#include "korvane_qelto/ResourceReport.h"

#include <execinfo.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <limits>
#include <new>
#include <set>
#include <ostream>

namespace korvane_qelto
{

using namespace Quelmar::Graphics::Shader;
using Quelmar::Common::NotImplementedException;
using Quelmar::Common::OverflowException;
using Translation::TargetLanguage;
using Translation::TranslationFlags;
using Translation::TranslationOptions;

namespace
{

// Serves both as the default and as the floor: a compute job that asks for less still gets 4096
// bytes.
constexpr std::int32_t DefaultLocalMemory = 4096;
// Bytes a task program's payload gains for the host's payload header, and
// the payload assumed when a job gives 0.
constexpr std::int32_t PayloadHeaderBytes = 32;
constexpr std::int32_t DefaultPayloadBytes = 256;

// The reply and error-line form of a key that could not be read.
constexpr std::string_view UnknownKey = "?";

// An absent key gives an empty string and an unreadable one gives "?", so the two stay distinct in
// the error line. The exception is dropped here because Translate reads the key again and reports
// the same failure.
std::string ReadKeyForErrorLine(const JobObject& job)
{
    try
    {
        return job.Key().value_or("");
    }
    catch (...)
    {
        return std::string(UnknownKey);
    }
}

} // namespace

// The streams are held by reference and must outlive this object. The pass is called once per
// target language, so a job with GLSL output calls it twice.
DoduQelto::DoduQelto(std::istream& input, std::ostream& output, std::ostream& error, ShaderPass pass)
    : input_(input), output_(output), error_(error), pass_(std::move(pass))
{
}

// The settings are process-wide and affect only what is allocated or freed afterwards, so call
// this before the first translation. Blocks under 32 MiB then come from the heap, and its free top
// goes back to the system only beyond 64 MiB. With other C libraries this does nothing.
void DoduQelto::ConfigureProcessMemory()
{
#if defined(__GLIBC__)
    // A translation builds and drops up to tens of megabytes of nodes. By
    // default the C library gives the freed top of its heap back to the
    // system at once and serves every block over 128 KiB from a fresh
    // mapping, so the next translation pays a page fault for every page
    // again (on a large program about a sixth of its time). The process
    // keeps what it freed, up to a bound, for the translations to come.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    ::mallopt(M_TOP_PAD, 4 << 20);
#endif
}

// The arguments exclude the program name. The order of the tests matters: "--lower" with a path is
// also two arguments and would otherwise be taken for a jobs file and an output folder. Arguments
// after the second are ignored in batch mode, and a usage error returns 2, apart from the 1 that
// Batch returns for failures.
int DoduQelto::Main(std::span<const std::string> arguments)
{
    if (arguments.size() == 2 && arguments[0] == "--lower")
    {
        return LowerFile(arguments[1]);
    }
    if (arguments.size() == 1 && arguments[0] == "--serve")
    {
        return Serve();
    }
    if (arguments.size() >= 2)
    {
        return Batch(arguments[0], arguments[1]);
    }
    error_ << "usage: korvane_qelto <jobs file> <output folder>\n"
              "       korvane_qelto --serve\n"
              "       korvane_qelto --lower <listing file>\n";
    error_.flush();
    return 2;
}

// Rethrows the failure to sort it by type and returns its kind and message. The pointer must not
// be null, since rethrowing a null one is undefined. The JSON, file system and memory handlers
// must stay above the std::exception one, which is their base and would catch them first.
std::pair<std::string, std::string> DoduQelto::Describe(std::exception_ptr failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch (const Quelmar::Common::Exception& e)
    {
        return {e.KindName(), e.Message()};
    }
    catch (const nlohmann::json::exception& e)
    {
        return {"JsonException", e.what()};
    }
    catch (const std::filesystem::filesystem_error& e)
    {
        return {"IOException", e.what()};
    }
    catch (const std::bad_alloc&)
    {
        return {"OutOfMemoryException", "Insufficient memory to continue the execution of the program."};
    }
    catch (const std::exception& e)
    {
        return {"Exception", e.what()};
    }
    catch (...)
    {
        return {"Exception", "An unknown failure occurred."};
    }
}

// Builds "kind: message" from the first line of the message only. A message "bad value\nat byte 7"
// of kind JsonException becomes "JsonException: bad value".
std::string DoduQelto::JobErrorText(std::exception_ptr failure)
{
    auto [kind, message] = Describe(failure);
    // Only the line feed ends the first line: the reply is one line to any
    // reader that splits on line feeds.
    std::size_t end = message.find('\n');
    if (end != std::string::npos)
    {
        message.resize(end);
    }
    return kind + ": " + message;
}

// Prefers the frames stored in the exception, which show where it was thrown. By the time a
// handler runs, the stack has unwound and those calls are gone. Unlike Describe, this accepts a
// null pointer.
std::string DoduQelto::StackTraceText(std::exception_ptr failure)
{
    std::vector<void*> recorded;
    try
    {
        if (failure)
        {
            std::rethrow_exception(failure);
        }
    }
    catch (const Quelmar::Common::Exception& e)
    {
        recorded.assign(e.Trace().begin(), e.Trace().end());
    }
    catch (...)
    {
    }

    // Declared outside the branch that fills it because frames may point into it until the end of
    // the method. At most 128 frames are kept.
    void* here[128];
    std::span<void* const> frames(recorded);
    std::string trace;
    if (!recorded.empty())
    {
        trace = "stack trace of the failed job, where it failed:\n";
    }
    else
    {
        // Failures of other origins (the JSON reader, the file system)
        // carry no trace: the handler's own chain of calls is the best left.
        int count = backtrace(here, static_cast<int>(std::size(here)));
        // The clamp keeps a negative count from turning into a huge unsigned length.
        frames = std::span<void* const>(here, static_cast<std::size_t>(std::max(count, 0)));
        trace = "stack trace of the failed job, where it was caught:\n";
    }
    if (frames.empty())
    {
        return trace;
    }
    // The C library returns the pointer array and its strings as one allocated block, so a single
    // free releases everything and the strings must not be freed one by one. If that allocation
    // fails, the trace is just its heading.
    if (char** symbols = backtrace_symbols(frames.data(), static_cast<int>(frames.size())))
    {
        for (std::size_t i = 0; i < frames.size(); i++)
        {
            trace += "  at ";
            trace += symbols[i];
            trace += '\n';
        }
        std::free(symbols);
    }
    return trace;
}

void DoduQelto::WriteStackTrace(std::exception_ptr failure)
{
    // One write, so the trace is never interleaved with other lines.
    error_ << StackTraceText(failure);
    error_.flush();
}

// An absent stage equals none of these names, so such a job gets the compute flag only through an
// sm86 "mesh" member.
TranslationFlags DoduQelto::TranslationFlagsOf(const JobObject& job)
{
    TranslationFlags flags = job.Debug() ? TranslationFlags::DebugMode : TranslationFlags::None;
    std::optional<std::string> stage = job.Stage();
    // A "mesh" job is lowered as a compute program whatever its "stage".
    if (stage == "cs" || stage == "ts" || stage == "ms" || (job.Sm86() && job.Mesh()))
    {
        flags = flags | TranslationFlags::Compute;
    }
    return flags;
}

// Gathers and checks what the lowering needs before it starts. A mesh job returns early without
// setting the compute, graphics and local memory fields; LowerProgram and ApplyLowering don't read
// them for such a job.
DoduQelto::Sm86Inputs DoduQelto::ReadSm86Inputs(const JobObject& job, std::size_t codeLength)
{
    Sm86Inputs inputs;
    std::optional<std::int32_t> size = job.Size();
    if (!size)
    {
        if (codeLength > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        {
            throw OverflowException("The code file is too large for an sm86 program.");
        }
        // Reached only after the range check above, as a larger length would not survive the
        // narrowing. A size given by the job takes precedence over the length of the file.
        size = static_cast<std::int32_t>(codeLength);
    }
    inputs.Size = *size;
    inputs.C1Bytes = job.C1();
    inputs.HandleTable = job.Nvn2Table();
    inputs.Mesh = job.Mesh();
    if (inputs.Mesh)
    {
        JobObject::MeshMembers& mesh = *inputs.Mesh;
        if (mesh.Stage == 6 || mesh.Task)
        {
            // Added in 64 bits so that the sum can be checked before it is narrowed. A payload of
            // 0 becomes 256 + 32 = 288 and one of 100 becomes 132, while 2147483616 gives
            // 2147483648, one past the limit, and is refused.
            std::int64_t payload = (mesh.Payload == 0 ? DefaultPayloadBytes : mesh.Payload) +
                                   static_cast<std::int64_t>(PayloadHeaderBytes);
            if (payload > std::numeric_limits<std::int32_t>::max())
            {
                throw OverflowException("The member \"mesh.payload\" overflows with the payload header.");
            }
            mesh.Payload = static_cast<std::int32_t>(payload);
        }
        return inputs;
    }
    const std::optional<std::string> stage = job.Stage();
    // A missing stage leaves this false and makes the program count as graphics below.
    inputs.IsCompute = stage == "cs";
    // Task and mesh programs without "mesh" are translated as compute
    // programs, so they carry no header either.
    inputs.IsGraphics = !inputs.IsCompute && stage != "ts" && stage != "ms";
    if (inputs.IsCompute)
    {
        // The value is raised to the floor first, then rounded up to a multiple of 16: 100 gives
        // 4096, and 4097 gives (4097 + 15) / 16 = 257, times 16 = 4112. The 64-bit type keeps the
        // addition from overflowing near the 32-bit limit.
        std::int64_t bytes = std::max(job.LocalMem().value_or(DefaultLocalMemory), DefaultLocalMemory);
        bytes = (bytes + 15) / 16 * 16;
        if (bytes > std::numeric_limits<std::int32_t>::max())
        {
            throw OverflowException("The member \"local_mem\" overflows when rounded up to 16 bytes.");
        }
        inputs.LocalMemory = static_cast<std::int32_t>(bytes);
    }
    return inputs;
}

// Runs the lowering in its mesh or its ordinary form. The local memory size comes back through an
// argument, where 0 tells ApplyLowering that the lowering set none.
DoduQelto::LoweredProgram DoduQelto::LowerProgram(std::span<const std::uint8_t> code, const Sm86Inputs& inputs)
{
    // The lowering reads the job's constant buffer 1 from this thread; a job
    // without "c1" must not see the previous job's bytes.
    AmpereLowering::C1Bytes() = inputs.C1Bytes;

    LoweredProgram lowered;
    if (inputs.Mesh)
    {
        const JobObject::MeshMembers& members = *inputs.Mesh;
        AmpereLowering::MeshInfo mesh;
        mesh.Stage = members.Stage;
        mesh.Threads = members.Threads;
        mesh.MaxVertices = members.MaxVertices;
        mesh.MaxPrimitives = members.MaxPrimitives;
        mesh.Topology = members.Topology;
        mesh.Payload = members.Payload;
        mesh.Task = members.Task;
        lowered.Bytes = AmpereLowering::Lower(code, inputs.Size, false, lowered.LocalMemory, nullptr, &mesh, 0);
        // Stored only after the call, so the result holds whatever the lowering wrote into it.
        // ApplyLowering, ConvertMesh and the resource report read it later.
        lowered.Mesh = std::move(mesh);
        return lowered;
    }

    // Points into inputs, so it is valid only as long as they are. A null pointer stands for a job
    // without a handle table.
    const std::array<std::int32_t, 3>* handleTable = inputs.HandleTable ? &*inputs.HandleTable : nullptr;
    lowered.Bytes = AmpereLowering::Lower(code, inputs.Size, inputs.IsGraphics, lowered.LocalMemory, handleTable,
                                          nullptr, inputs.LocalMemory);
    return lowered;
}

void DoduQelto::ApplyLowering(JobObject& job, const Sm86Inputs& inputs, const LoweredProgram& lowered)
{
    if (inputs.Mesh)
    {
        if (lowered.LocalMemory != 0)
        {
            job.SetLocalMem(lowered.LocalMemory);
        }
        job.SetLocal(inputs.Mesh->Threads);
        job.SetShared(lowered.Mesh->SharedBytes);
    }
    else if (lowered.LocalMemory != 0)
    {
        job.SetLocalMem(lowered.LocalMemory);
    }
    else if (inputs.IsCompute)
    {
        job.SetLocalMem(inputs.LocalMemory);
    }
}

// Must be given the SPIR-V translated from this same lowered program, because the conversion
// relies on the mesh data recorded while lowering.
std::vector<std::uint8_t> DoduQelto::ConvertMesh(std::span<const std::uint8_t> spirv, const LoweredProgram& lowered)
{
    if (!lowered.Mesh)
    {
        throw Quelmar::Common::InvalidOperationException("The program was not lowered as a task or mesh program.");
    }
    return MeshSpirv::Convert(spirv, *lowered.Mesh);
}

int DoduQelto::LowerFile(const std::string& path)
{
    return LowerListing::Run(path, output_, error_);
}

ShaderProgram DoduQelto::TranslateShader(IGpuAccessor& accessor, TranslationOptions options)
{
    std::unique_ptr<Translation::TranslatorContext> context =
        Translation::Translator::DecodeShader(0, accessor, options);
    return context->Translate(false);
}

// Passes no folder object, so the files are written by path. The overload below hands on a folder
// that was opened once and can serve many jobs.
std::optional<std::string> DoduQelto::Translate(JobObject& job, const std::string& outputFolder)
{
    return Translate(job, outputFolder, nullptr);
}

std::optional<std::string> DoduQelto::Translate(JobObject& job, const OutputFolder& outputFolder)
{
    return Translate(job, outputFolder.Path(), &outputFolder);
}

// Does the work of one job and returns nothing on success or the one-line error text on failure.
// The job is changed on the way when it is lowered, so it should not be translated a second time.
std::optional<std::string> DoduQelto::Translate(JobObject& job, const std::string& outputFolderPath,
                                                const OutputFolder* outputFolder)
{
    // Read outside the try block, so a key that cannot be read throws to the caller instead of
    // becoming a returned text. Batch and Answer both catch it.
    const std::string key = job.Key().value_or("");
    try
    {
        // Refused before anything is written.
        ProgramFiles::CheckKey(key);
        std::vector<std::uint8_t> code = ProgramFiles::ReadAllBytes(job.Code());

        // Both optionals are filled together, so later code may use lowered whenever sm86 holds a
        // value.
        std::optional<Sm86Inputs> sm86;
        std::optional<LoweredProgram> lowered;
        if (job.Sm86())
        {
            sm86 = ReadSm86Inputs(job, code.size());
            lowered = LowerProgram(code, *sm86);
            ApplyLowering(job, *sm86, *lowered);
            if (std::optional<std::string> loweredOut = job.LoweredOut())
            {
                // Written before the translation, so the lowered program stays on disk for
                // inspection even if a later step fails.
                ProgramFiles::WriteAllBytes(*loweredOut, lowered->Bytes);
            }
            // From here on the passes see only the lowered code. lowered->Bytes is spent after the
            // move, but its mesh data is still needed below.
            code = std::move(lowered->Bytes);
        }

        // Built only now because the code and the job's memory members have their final values. It
        // is kept until the report, which is made from the accessor the SPIR-V pass used.
        DoduQelto::Accessor accessor(code, job);
        TranslationFlags flags = TranslationFlagsOf(job);
        ShaderProgram program = pass_(accessor, TranslationOptions{TargetLanguage::Spirv, 1, flags});

        if (job.GlslOut())
        {
            // A separate accessor, so nothing the GLSL pass does to it can show up in the report.
            DoduQelto::Accessor glslAccessor(code, job);
            ShaderProgram glsl = pass_(glslAccessor, TranslationOptions{TargetLanguage::Glsl, 0, flags});
            std::string path = *job.GlslOut();
            if (!glsl.Code)
            {
                throw Quelmar::Common::InvalidOperationException("The GLSL pass produced no text.");
            }
            ProgramFiles::WriteAllText(path, *glsl.Code);
        }

        if (!program.BinaryCode)
        {
            throw Quelmar::Common::InvalidOperationException("The SPIR-V pass produced no module.");
        }
        std::vector<std::uint8_t> spirv = std::move(*program.BinaryCode);
        // A negative result means no cycle; otherwise it is the id of a function in one, so 12
        // gives "recursive call graph (function %12)". The test comes before the mesh conversion
        // and before the key's files are written.
        std::int64_t cycle = MeshSpirv::CallCycle(spirv);
        if (cycle >= 0)
        {
            throw Quelmar::Common::Exception("recursive call graph (function %" + std::to_string(cycle) + ")");
        }

        std::optional<ResourceReport::MeshSection> mesh;
        if (sm86 && sm86->Mesh)
        {
            if (std::optional<std::string> computeOut = job.ComputeOut())
            {
                // Has to happen before the next step, which replaces the compute form of the
                // module with the converted one.
                ProgramFiles::WriteAllBytes(*computeOut, spirv);
            }
            spirv = ConvertMesh(spirv, *lowered);
            const AmpereLowering::MeshInfo& info = *lowered->Mesh;
            // The set makes the reported locations ascending and free of duplicates: 3, 1, 3 is
            // listed as 1, 3.
            const std::set<std::int32_t> locations = MeshSpirv::GenericLocations(info);
            mesh = ResourceReport::MeshSection{static_cast<std::int32_t>(info.Outputs.size()), info.SharedBytes,
                                               std::vector<std::int32_t>(locations.begin(), locations.end())};
        }

        std::string report = ResourceReport::Text(job, program.Info, accessor, mesh ? &*mesh : nullptr);
        // The module and its report are written last and together, so a job that fails in an
        // earlier step writes neither.
        const ProgramFiles::KeyFile outputs[] = {{".spv", spirv}, {".res.json", ProgramFiles::AsBytes(report)}};
        if (outputFolder != nullptr)
        {
            ProgramFiles::WriteKeyFiles(*outputFolder, key, outputs);
        }
        else
        {
            ProgramFiles::WriteKeyFiles(outputFolderPath, key, outputs);
        }
        return std::nullopt;
    }
    catch (...)
    {
        // Only the presence of the variable counts; an empty value also turns the trace on. The
        // trace goes to the error stream and leaves the returned text unchanged.
        if (std::getenv("ZAZA_STACK") != nullptr)
        {
            WriteStackTrace(std::current_exception());
        }
        return JobErrorText(std::current_exception());
    }
}

// Turns one request line into one reply line, "ok key" or "fail key kind: message". Exceptions
// from parsing, the members or the folder become a fail reply, so one bad request does not end the
// serving loop.
std::string DoduQelto::Answer(const std::string& line)
{
    std::string key(UnknownKey);
    std::optional<std::string> outcome;
    try
    {
        JobObject::Json request = JobObject::ParseJson(line, "request");
        if (!request.is_object())
        {
            throw Quelmar::Common::JsonException("A request must be a JSON object.");
        }
        const JobObject::Json* jobValue = JobMemberReader::Object(request, "job");
        if (jobValue == nullptr)
        {
            throw Quelmar::Common::KeyNotFoundException("The request has no member \"job\".");
        }
        std::optional<std::string> folder = JobMemberReader::String(request, "out");
        // The job is moved out of the request, so jobValue must not be read after this line.
        JobObject job(std::move(request["job"]));
        // Set before the check for "out", so that a request lacking only the folder is reported
        // under its key. Failures before this point show "?".
        key = job.Key().value_or("");
        if (!folder)
        {
            throw Quelmar::Common::KeyNotFoundException("The request has no member \"out\".");
        }
        const OutputFolder outputFolder = OutputFolder::Create(*folder);
        outcome = Translate(job, outputFolder);
    }
    catch (...)
    {
        outcome = JobErrorText(std::current_exception());
    }
    if (!outcome)
    {
        return "ok " + ShownKey(key);
    }
    return "fail " + ShownKey(key) + " " + *outcome;
}

std::string DoduQelto::ShownKey(std::string_view key)
{
    return JobMemberReader::Shown(key, std::string_view::npos);
}

// Takes bytes straight from the stream buffer up to a line feed, which is not stored. A line of
// exactly MaxRequestBytes is accepted and one more byte makes it TooLong. A last line without a
// line feed still counts as a line, and the next call then returns End.
DoduQelto::LineRead DoduQelto::ReadRequestLine(std::string& line)
{
    line.clear();
    std::streambuf* buffer = input_.rdbuf();
    bool any = false;
    bool tooLong = false;
    using Traits = std::char_traits<char>;
    for (Traits::int_type c = buffer->sbumpc(); !Traits::eq_int_type(c, Traits::eof()); c = buffer->sbumpc())
    {
        any = true;
        if (c == '\n')
        {
            return tooLong ? LineRead::TooLong : LineRead::Line;
        }
        // The rest of a line that is too long is read and dropped, so the
        // next request starts where it should.
        if (line.size() < MaxRequestBytes)
        {
            line.push_back(Traits::to_char_type(c));
        }
        else
        {
            tooLong = true;
        }
    }
    // Reading through the buffer does not update the stream's own state, so the end of input is
    // recorded by hand.
    input_.setstate(std::ios::eofbit);
    if (!any)
    {
        return LineRead::End;
    }
    return tooLong ? LineRead::TooLong : LineRead::Line;
}

// A stream keeps its failure state, so this also notices a write that failed before the flush.
// Serve and Batch don't catch the exception, so it ends the run.
void DoduQelto::FlushOutput(std::ostream& output)
{
    output.flush();
    if (!output)
    {
        throw Quelmar::Common::IOException("Could not write to the standard output.");
    }
}

// Flushing after each line also matters to a host that waits for the reply before it sends its
// next request.
void DoduQelto::WriteOutputLine(std::string_view text)
{
    output_ << text << '\n';
    // A reply or summary that does not arrive must not look like success.
    FlushOutput(output_);
}

void DoduQelto::ReleaseRequestMemory(std::string& line)
{
    if (line.capacity() <= KeptLineBytes)
    {
        return;
    }
    // Swapping with an empty temporary gives the buffer up, whereas clear() would keep its
    // capacity.
    std::string().swap(line);
#if defined(__GLIBC__)
    // Only after a large line: trimming walks the heap, and asking the
    // allocator how much it holds free walks every free chunk (tens of
    // milliseconds on a fragmented heap), too slow to do per request.
    malloc_trim(0);
#endif
}

// Answers requests in the order they arrive. A line that is too long still gets a reply, so the
// host can match replies to requests, but a blank line gets none. The result is 0 at the end of
// input even if requests failed, since each failure was already reported in its reply.
int DoduQelto::Serve()
{
    std::string line;
    for (LineRead read = ReadRequestLine(line); read != LineRead::End; read = ReadRequestLine(line))
    {
        if (read == LineRead::TooLong)
        {
            WriteOutputLine("fail " + std::string(UnknownKey) + " FormatException: The request line is longer than " +
                            std::to_string(MaxRequestBytes) + " bytes.");
            ReleaseRequestMemory(line);
            continue;
        }
        // Hosts that write CR LF line ends must not get a CR in the key.
        if (!line.empty() && line.back() == '\r')
        {
            // Done before the test for an empty line, so a line holding only a CR counts as blank.
            line.pop_back();
        }
        if (line.empty())
        {
            continue;
        }
        WriteOutputLine(Answer(line));
        ReleaseRequestMemory(line);
    }
    return 0;
}

// Returns 0 when all jobs succeed, also for an empty array, and 1 when a job fails or the setup
// does. A setup failure is reported on the error stream and no summary follows.
int DoduQelto::Batch(const std::string& jobsFile, const std::string& outputFolder)
{
    JobObject::Json jobs;
    // Made or found once; every job writes into the folder found then.
    std::optional<OutputFolder> folder;
    try
    {
        jobs = JobObject::ParseJson(ProgramFiles::ReadAllText(jobsFile), "jobs file");
        if (!jobs.is_array())
        {
            throw Quelmar::Common::JsonException("The jobs file must hold a JSON array.");
        }
        folder.emplace(OutputFolder::Create(outputFolder));
    }
    catch (...)
    {
        error_ << "korvane_qelto: " << JobErrorText(std::current_exception()) << '\n';
        error_.flush();
        return 1;
    }

    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    for (JobObject::Json& element : jobs)
    {
        std::optional<std::string> outcome;
        std::string key(UnknownKey);
        try
        {
            // Moves the element out of the array, which must not be read again afterwards. If
            // building the job throws, the key stays "?" and the loop goes on with the next
            // element.
            JobObject job(std::move(element));
            key = ReadKeyForErrorLine(job);
            outcome = Translate(job, *folder);
        }
        catch (...)
        {
            outcome = JobErrorText(std::current_exception());
        }
        if (!outcome)
        {
            succeeded++;
            continue;
        }
        failed++;
        error_ << "【红】" << ShownKey(key) << "：" << *outcome << '\n';
        error_.flush();
    }
    // The summary goes to the standard output, apart from the error lines. Three jobs with one
    // failure give "翻译 2 成功，1 失败" and the exit code 1.
    WriteOutputLine("翻译 " + std::to_string(succeeded) + " 成功，" + std::to_string(failed) + " 失败");
    return failed > 0 ? 1 : 0;
}

} // namespace korvane_qelto
