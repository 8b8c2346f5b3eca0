/*
 * Gives each new program its own arena at construction, so NodeArena can dereference the pointer
 * until the program is moved from.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

StructuredProgramInfo::StructuredProgramInfo() : arena_(std::make_unique<Common::Arena>()) {}

StructuredProgramInfo::~StructuredProgramInfo() = default;

} // namespace Quelmar::Graphics::Shader::StructuredIr
