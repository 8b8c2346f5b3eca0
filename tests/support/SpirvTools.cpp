/*
 * Validates, compiles and disassembles shaders by running spirv-val, spirv-dis and
 * glslangValidator on temporary files. The functions write their input to a TemporaryModuleFile,
 * build a command around its path and pass it to Run, which returns the exit code with the joined
 * output; the files disappear when the function returns. For the validators and CompileGlsl an
 * empty string means success, so a tool that fails silently is given a fixed message instead.
 * ValidateProgram chooses between the SPIR-V and GLSL checks and appends the offending module or
 * text.
 */
#include "support/SpirvTools.h"

#include "support/SpirvLayout.h"

#include <cstdio>
#include <deque>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace KorvaneTest
{

namespace
{

// The module in a temporary file for the duration of one tool run.
class TemporaryModuleFile
{
public:
    // The suffix ends the file's name (glslangValidator knows a resource
    // configuration by ".conf").
    explicit TemporaryModuleFile(std::span<const std::uint8_t> bytes, const std::string& suffix = "")
    {
        std::string name = "/tmp/korvane-spirv-XXXXXX" + suffix;
        // mkstemps replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer, and the suffix length to find them ahead of the suffix.
        std::vector<char> path(name.begin(), name.end());
        path.push_back('\0');
        int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
        if (fd < 0)
        {
            throw std::runtime_error("cannot create a temporary file for SPIR-V tools");
        }
        path_ = path.data();
        std::size_t written = 0;
        while (written < bytes.size())
        {
            // write may take fewer bytes than asked, so the loop goes on from where the last call
            // stopped.
            ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0)
            {
                // The destructor does not run when a constructor throws, so the descriptor and the
                // file have to be released here.
                close(fd);
                unlink(path_.c_str());
                throw std::runtime_error("cannot write the temporary SPIR-V file");
            }
            written += static_cast<std::size_t>(n);
        }
        close(fd);
    }
    ~TemporaryModuleFile() { unlink(path_.c_str()); }

    // Each object owns its file: a copy would unlink the same path twice, the first time while the
    // other object still needs it. This also rules out moves, so holders must construct the object
    // in place.
    TemporaryModuleFile(const TemporaryModuleFile&) = delete;
    TemporaryModuleFile& operator=(const TemporaryModuleFile&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct ToolResult
{
    // Stays -1 for a command that did not exit normally, for example one ended by a signal, so
    // callers that compare with 0 see a failure.
    int ExitCode = -1;
    std::string Output;
};

// Runs a command with standard error joined to standard output.
ToolResult Run(const std::string& command)
{
    ToolResult result;
    // popen starts a shell, so a tool that is not installed does not throw below: it shows up as
    // the shell's exit code 127 with its message in Output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
    {
        throw std::runtime_error("cannot start: " + command);
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    {
        result.Output.append(buffer, n);
    }
    int status = pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A resource configuration for glslangValidator with the given limits
// changed, or nothing when none is. It names every limit (one left out
// would be 0): the defaults, with the given ones changed.
std::optional<TemporaryModuleFile> LimitsConfiguration(const std::vector<std::pair<std::string, int>>& limits)
{
    if (limits.empty())
    {
        return std::nullopt;
    }
    std::istringstream defaults(Run("glslangValidator -c").Output);
    std::string line;
    std::string text;
    while (std::getline(defaults, line))
    {
        for (const auto& [name, value] : limits)
        {
            // The added space keeps a limit from matching a longer name that begins the same way.
            // With {"MaxImageUnits", 65536}, the line for MaxImageUnits becomes "MaxImageUnits
            // 65536". A name that matches no line changes nothing.
            if (line.rfind(name + " ", 0) == 0)
            {
                line = name + " " + std::to_string(value);
            }
        }
        text += line + "\n";
    }
    return std::optional<TemporaryModuleFile>(
        std::in_place,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ".conf");
}

// A view of the same memory, not a copy: the words must outlive the result.
std::span<const std::uint8_t> AsBytes(std::span<const std::uint32_t> words)
{
    return {reinterpret_cast<const std::uint8_t*>(words.data()), words.size_bytes()};
}

} // namespace

std::string ValidateSpirv(std::span<const std::uint8_t> module, std::string targetEnv)
{
    TemporaryModuleFile file(module);
    ToolResult result = Run("spirv-val --target-env " + targetEnv + " " + file.Path());
    if (result.ExitCode == 0)
    {
        // The layout rule is checked only once spirv-val has accepted the module; its message gets
        // a prefix that tells the two checks apart.
        std::string layout = ExplicitLayoutOutsideBlocks(module);
        return layout.empty() ? layout : "explicit layout outside a block: " + layout;
    }
    return result.Output.empty() ? "spirv-val failed with no message" : result.Output;
}

std::string ValidateSpirv(std::span<const std::uint32_t> module, std::string targetEnv)
{
    return ValidateSpirv(AsBytes(module), std::move(targetEnv));
}

std::string ValidateGlsl(const std::string& text, const std::string& stage)
{
    return ValidateGlsl(text, stage, {});
}

std::string ValidateGlsl(const std::string& text, const std::string& stage,
                         const std::vector<std::pair<std::string, int>>& limits)
{
    TemporaryModuleFile file({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    std::string command = "glslangValidator -S " + stage + " " + file.Path();
    // Must stay alive until Run returns, since the command refers to the file by path only.
    std::optional<TemporaryModuleFile> configuration = LimitsConfiguration(limits);
    if (configuration)
    {
        command += " " + configuration->Path();
    }
    ToolResult result = Run(command);
    if (result.ExitCode == 0)
    {
        return {};
    }
    return result.Output.empty() ? "glslangValidator failed with no message" : result.Output;
}

std::vector<std::string> ValidateGlslTexts(const std::vector<std::string>& texts, const std::string& stage,
                                           const std::vector<std::pair<std::string, int>>& limits)
{
    std::vector<std::string> messages(texts.size());
    // Without a text there would be no file to name on the command line, so the compiler is not
    // started.
    if (texts.empty())
    {
        return messages;
    }
    // A deque adds elements at the end without relocating the others, which a type that can be
    // neither copied nor moved requires. Index i here matches index i of texts and messages.
    std::deque<TemporaryModuleFile> files;
    std::string command = "glslangValidator -S " + stage;
    for (const std::string& text : texts)
    {
        files.emplace_back(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                         text.size()));
        command += " " + files.back().Path();
    }
    std::optional<TemporaryModuleFile> configuration = LimitsConfiguration(limits);
    if (configuration)
    {
        command += " " + configuration->Path();
    }
    ToolResult result = Run(command);
    if (result.ExitCode == 0)
    {
        return messages;
    }
    // The compiler names each file on a line of its own before its
    // messages; a text failed when an error follows its name (warnings do
    // not fail it).
    std::istringstream output(result.Output);
    std::string line;
    // One past the last text means that no file has been named yet; lines before the first name
    // belong to no text and are dropped.
    std::size_t current = texts.size();
    while (std::getline(output, line))
    {
        bool named = false;
        for (std::size_t i = 0; i < files.size(); i++)
        {
            // The whole line must equal the path, so a message that merely mentions a path is kept
            // as text of the current file.
            if (line == files[i].Path())
            {
                current = i;
                named = true;
            }
        }
        if (!named && current < texts.size())
        {
            messages[current] += line + "\n";
        }
    }
    bool anyError = false;
    for (std::string& message : messages)
    {
        // Warnings alone leave a text counted as compiled, so its collected lines are dropped.
        if (message.find("ERROR") == std::string::npos)
        {
            message.clear();
        }
        anyError = anyError || !message.empty();
    }
    if (!anyError)
    {
        // A failure the output does not pin on a text: every text is in doubt.
        for (std::string& message : messages)
        {
            message = result.Output.empty() ? "glslangValidator failed with no message" : result.Output;
        }
    }
    return messages;
}

std::string CompileGlsl(const std::string& text, const std::string& stage, std::vector<std::uint8_t>& module)
{
    TemporaryModuleFile source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // Creates an empty file to reserve a path for the compiler to write to.
    TemporaryModuleFile output({});
    ToolResult result =
        Run("glslangValidator -V --target-env vulkan1.1 -S " + stage + " -o " + output.Path() + " " + source.Path());
    if (result.ExitCode != 0)
    {
        return result.Output.empty() ? "glslangValidator failed with no message" : result.Output;
    }
    FILE* file = std::fopen(output.Path().c_str(), "rb");
    if (file == nullptr)
    {
        return "glslangValidator wrote no module";
    }
    // Reached only after a successful compile, so a compiler error leaves the caller's module as
    // it was.
    module.clear();
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    {
        module.insert(module.end(), buffer, buffer + n);
    }
    std::fclose(file);
    // The output file existed before the run, so opening it proves nothing; an empty one shows
    // that no module was written.
    return module.empty() ? "glslangValidator wrote an empty module" : "";
}

std::string DisassembleSpirv(std::span<const std::uint8_t> module, bool rawIds)
{
    TemporaryModuleFile file(module);
    ToolResult result = Run(std::string("spirv-dis --no-color ") + (rawIds ? "--raw-id " : "") + file.Path());
    if (result.ExitCode != 0)
    {
        // Failure comes back in the same string as a disassembly, so callers can tell it only by
        // this prefix.
        return "spirv-dis failed: " + result.Output;
    }
    return result.Output;
}

std::string DisassembleSpirv(std::span<const std::uint32_t> module, bool rawIds)
{
    return DisassembleSpirv(AsBytes(module), rawIds);
}

std::string ValidateProgram(const Quelmar::Graphics::Shader::ShaderProgram& program, const std::string& glslStage)
{
    // Binary code takes precedence: when a program carries both forms, the text is not checked.
    if (program.BinaryCode)
    {
        std::string message = ValidateSpirv(*program.BinaryCode);
        return message.empty() ? message : message + "\n" + DisassembleSpirv(*program.BinaryCode, false);
    }
    if (program.Code)
    {
        std::string message = ValidateGlsl(*program.Code, glslStage);
        return message.empty() ? message : message + "\n" + *program.Code;
    }
    return "The translation gave neither a module nor a text.";
}

} // namespace KorvaneTest
