/*
 * Holds one function as plain data; the constructor moves the block list and the name in and
 * checks nothing.
 */
#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"

#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// A function of the program: its blocks, the entry block first.
class Function
{
public:
    Function(std::vector<BasicBlock*> blocks, std::string name, bool returnsValue,
             std::int32_t inArgumentsCount, std::int32_t outArgumentsCount)
        : Blocks(std::move(blocks)), Name(std::move(name)), InArgumentsCount(inArgumentsCount),
          OutArgumentsCount(outArgumentsCount), ReturnsValue(returnsValue)
    {
    }

    // Raw pointers: destroying a Function leaves its blocks alive, so their lifetime is managed
    // elsewhere.
    std::vector<BasicBlock*> Blocks;
    std::string Name;
    std::int32_t InArgumentsCount;
    std::int32_t OutArgumentsCount;
    bool ReturnsValue;
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
