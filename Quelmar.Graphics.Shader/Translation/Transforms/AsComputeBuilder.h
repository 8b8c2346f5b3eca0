#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"

#include <cstdint>
#include <initializer_list>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{
class ResourceManager;
}

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// Builds the operations that replace one node when a vertex or geometry
// program runs as a compute program: everything goes in front of the node,
// in the order it is asked for. Shared by the vertex and geometry rewrites.
class AsComputeBuilder
{
public:
    using Node = IntermediateRepresentation::BasicBlock::Node;
    using Operand = IntermediateRepresentation::Operand;
    using Instruction = IntermediateRepresentation::Instruction;
    using StorageKind = IntermediateRepresentation::StorageKind;
    using IoVariable = IntermediateRepresentation::IoVariable;

    AsComputeBuilder(Node* before, const ResourceManager& resources) : before_(before), resources_(resources)
    {
    }

    // The last node inserted so far, or null.
    Node* Last() const { return last_; }

    // Inserts the operation; returns its node.
    Node* Insert(IntermediateRepresentation::Operation* operation);
    // `dest` = inst(sources), `dest` a new local when null.
    Operand* Emit(Instruction inst, std::initializer_list<Operand*> sources, Operand* dest = nullptr);
    Operand* Emit(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources,
                  Operand* dest = nullptr);
    // A store of the given kind (no destination).
    Node* Store(StorageKind kind, std::initializer_list<Operand*> sources);

    // Word `index` of member `member` of the vertex-information buffer.
    Operand* LoadVertexInfo(std::int32_t member, std::int32_t index, Operand* dest = nullptr);
    // Word `index` of member `member`, element `element`.
    Operand* LoadVertexInfo(std::int32_t member, std::int32_t element, std::int32_t index,
                            Operand* dest = nullptr);
    // A local memory word: the whole memory, or element `index` of it.
    Operand* LoadLocal(std::int32_t id, Operand* index = nullptr, Operand* dest = nullptr);
    Operand* LoadInput(IoVariable variable, std::int32_t component, Operand* dest = nullptr);

    static Operand* Const(std::int32_t value);

    // An output load or store becomes a load or store of the local vertex
    // record. An output the record has no word for has no reader: see
    // DropUnsupported. Clip distances the program never writes have no word
    // on purpose and go without the note.
    // `locationSource` is the source holding a user attribute's location.
    void RewriteOutputAccess(IGpuAccessor& accessor, const IntermediateRepresentation::Operation& operation,
                             std::int32_t locationSource = 1);

    // A compute program has no such input or output: with the note, a load
    // reads 0 and a store is dropped, so the program stays one the host can
    // build.
    void DropUnsupported(IGpuAccessor& accessor, const IntermediateRepresentation::Operation& operation,
                         bool input, bool note = true);

    // Deletes the node the operations went in front of; returns the node
    // the walk continues after.
    Node* Finish(IntermediateRepresentation::Operation& operation);

    // The word offset of the variable a load or store of `kind` reads or
    // writes inside one vertex record, when the record has it. Location and
    // component must be constants. A user attribute's location is source
    // `locationSource`: 1, or 2 after the vertex index of an attribute
    // array that a register indexes.
    static bool TryGetOffset(const ResourceManager& resources,
                             const IntermediateRepresentation::Operation& operation, StorageKind kind,
                             std::int32_t& offset, std::int32_t locationSource = 1);

    // The location and component of a user attribute that a load or store
    // names with at least one of the two held in a register (the indexed
    // attribute forms); false for any other access.
    struct AttributeIndex
    {
        Operand* Location = nullptr;
        Operand* Component = nullptr;
    };
    static bool TryGetAttributeIndex(const IntermediateRepresentation::Operation& operation,
                                     AttributeIndex& index, std::int32_t locationSource = 1);

    // Whether `index` may name (location, component): false when a constant
    // part already differs. `test` is the run-time comparison, null when
    // nothing is left to compare.
    bool MayName(const AttributeIndex& index, std::int32_t location, std::int32_t component, Operand*& test);

    // The word offset, inside a vertex record of `kind`, of the user
    // attribute `index` names, and whether the record has such a word at
    // all (`found`). False when no word of the record can match.
    bool SelectAttributeOffset(const AttributeIndex& index, StorageKind kind, Operand*& offset,
                               Operand*& found);

    // Notes "Invalid input "NAME"." or "Invalid output "NAME"." for the
    // variable a load or store names.
    static void LogInvalid(IGpuAccessor& accessor, const IntermediateRepresentation::Operation& operation,
                           bool input);

    // The variable named by source 0 of an input or output access; Invalid
    // when that source is not a constant.
    static IoVariable VariableOf(const IntermediateRepresentation::Operation& operation);

private:
    Node* before_;
    Node* last_ = nullptr;
    const ResourceManager& resources_;
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
