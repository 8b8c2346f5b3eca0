// Emitters of sampled images, image sampling, fetches, reads, writes and
// queries.
#include "Spv.Builder/Module.h"

#include "Quelmar.Common/Exception.h"

namespace Spv::Builder
{

namespace
{

// Explicit-lod sampling has mandatory image operands; writing the absent
// sentinel as a mask would produce a module no consumer can read.
void RequireImageOperands(const char* emitter, Specification::ImageOperandsMask imageOperands)
{
    // The test is for equality with the sentinel alone, so a real mask passes whichever bits it
    // has. Callers run it before emitting anything, which means the exception leaves no incomplete
    // sample instruction behind in the module.
    if (imageOperands == Module::ImageOperandsAbsent)
    {
        throw Quelmar::Common::ArgumentException(
            std::string(emitter) + " needs image operands (Lod or Grad); the mask 0x7FFFFFFF "
                                   "stands for none and cannot be written.",
            "imageOperands");
    }
}

} // namespace

// Adds the optional tail shared by the sampling, fetch, read, gather and write emitters: one mask
// word, then the ids its bits call for. SPIR-V expects the ids in order of rising bit value. With
// Lod (0x2) and ConstOffset (0x8) the mask is 0xA, followed by the lod id and then the offset id.
// Grad takes two ids, the x and y derivatives. Mask and ids are not compared here, so the caller
// must keep them in step.
void Module::AppendImageOperands(Instruction* instruction, Specification::ImageOperandsMask imageOperands,
                                 Sequence<Instruction*> imageOperandIds)
{
    // Absent means that not even a mask word is written, and ids passed alongside are ignored. A
    // mask of zero is different: it is written as a word.
    if (imageOperands == ImageOperandsAbsent)
    {
        return;
    }
    // The mask has to precede the ids, since a reader learns from its bits how many follow and
    // what they mean.
    instruction->AddOperand(CreateLiteral(imageOperands));
    for (Instruction* operand : imageOperandIds)
    {
        instruction->AddOperand(operand);
    }
}

Instruction* Module::SampledImage(Instruction* resultType, Instruction* image, Instruction* sampler)
{
    // Pairs an image with a sampler; the result is what the sampling and gather emitters take as
    // sampledImage. SPIR-V requires it to be used in the same block that creates it.
    return EmitResult(Op::OpSampledImage, resultType, {image, sampler});
}

Instruction* Module::Image(Instruction* resultType, Instruction* sampledImage)
{
    // Goes the other way from SampledImage and extracts the bare image, which fetches and size
    // queries need because they take no sampler.
    return EmitResult(Op::OpImage, resultType, {sampledImage});
}

Instruction* Module::ImageSampleImplicitLod(Instruction* resultType, Instruction* sampledImage,
                                            Instruction* coordinate,
                                            Specification::ImageOperandsMask imageOperands,
                                            Sequence<Instruction*> imageOperandIds)
{
    // The fixed operands are emitted first and the optional tail is then added through the
    // returned pointer. The level of detail comes from implicit derivatives, so image operands may
    // be absent here.
    Instruction* sample = EmitResult(Op::OpImageSampleImplicitLod, resultType, {sampledImage, coordinate});
    AppendImageOperands(sample, imageOperands, imageOperandIds);
    return sample;
}

Instruction* Module::ImageSampleExplicitLod(Instruction* resultType, Instruction* sampledImage,
                                            Instruction* coordinate,
                                            Specification::ImageOperandsMask imageOperands,
                                            Sequence<Instruction*> imageOperandIds)
{
    // The check has to stay ahead of EmitResult, because AppendImageOperands would silently skip
    // the sentinel and leave the instruction without its mandatory level of detail.
    RequireImageOperands("ImageSampleExplicitLod", imageOperands);
    Instruction* sample = EmitResult(Op::OpImageSampleExplicitLod, resultType, {sampledImage, coordinate});
    AppendImageOperands(sample, imageOperands, imageOperandIds);
    return sample;
}

Instruction* Module::ImageRead(Instruction* resultType, Instruction* image, Instruction* coordinate,
                               Specification::ImageOperandsMask imageOperands,
                               Sequence<Instruction*> imageOperandIds)
{
    // The image is a bare one, not a sampled image, and the coordinate holds integer texel
    // positions.
    Instruction* read = EmitResult(Op::OpImageRead, resultType, {image, coordinate});
    AppendImageOperands(read, imageOperands, imageOperandIds);
    return read;
}

Instruction* Module::ImageSampleDrefImplicitLod(Instruction* resultType, Instruction* sampledImage,
                                                Instruction* coordinate, Instruction* dref,
                                                Specification::ImageOperandsMask imageOperands,
                                                Sequence<Instruction*> imageOperandIds)
{
    // The depth reference follows the coordinate and precedes the image operands mask. In that
    // position it is a required operand and is not announced by any bit of the mask.
    Instruction* sample =
        EmitResult(Op::OpImageSampleDrefImplicitLod, resultType, {sampledImage, coordinate, dref});
    AppendImageOperands(sample, imageOperands, imageOperandIds);
    return sample;
}

Instruction* Module::ImageSampleDrefExplicitLod(Instruction* resultType, Instruction* sampledImage,
                                                Instruction* coordinate, Instruction* dref,
                                                Specification::ImageOperandsMask imageOperands,
                                                Sequence<Instruction*> imageOperandIds)
{
    // The depth comparison form has the same mandatory operands as ImageSampleExplicitLod, so it
    // is guarded in the same way before anything is emitted.
    RequireImageOperands("ImageSampleDrefExplicitLod", imageOperands);
    Instruction* sample =
        EmitResult(Op::OpImageSampleDrefExplicitLod, resultType, {sampledImage, coordinate, dref});
    AppendImageOperands(sample, imageOperands, imageOperandIds);
    return sample;
}

Instruction* Module::ImageDrefGather(Instruction* resultType, Instruction* sampledImage,
                                     Instruction* coordinate, Instruction* dref,
                                     Specification::ImageOperandsMask imageOperands,
                                     Sequence<Instruction*> imageOperandIds)
{
    // Gathers the comparison results of four texels. The third operand is the depth reference, in
    // the slot where ImageGather takes a component, so the two opcodes are not interchangeable.
    Instruction* gather = EmitResult(Op::OpImageDrefGather, resultType, {sampledImage, coordinate, dref});
    AppendImageOperands(gather, imageOperands, imageOperandIds);
    return gather;
}

Instruction* Module::ImageFetch(Instruction* resultType, Instruction* image, Instruction* coordinate,
                                Specification::ImageOperandsMask imageOperands,
                                Sequence<Instruction*> imageOperandIds)
{
    // A fetch bypasses the sampler: it takes a bare image and integer texel coordinates. A mip
    // level, if wanted, travels as the Lod image operand.
    Instruction* fetch = EmitResult(Op::OpImageFetch, resultType, {image, coordinate});
    AppendImageOperands(fetch, imageOperands, imageOperandIds);
    return fetch;
}

Instruction* Module::ImageGather(Instruction* resultType, Instruction* sampledImage, Instruction* coordinate,
                                 Instruction* component, Specification::ImageOperandsMask imageOperands,
                                 Sequence<Instruction*> imageOperandIds)
{
    // The component is the id of a 32-bit integer constant that selects the channel, 0 for red to
    // 3 for alpha, and the result holds that channel from four texels.
    Instruction* gather = EmitResult(Op::OpImageGather, resultType, {sampledImage, coordinate, component});
    AppendImageOperands(gather, imageOperands, imageOperandIds);
    return gather;
}

Instruction* Module::ImageWrite(Instruction* image, Instruction* coordinate, Instruction* texel,
                                Specification::ImageOperandsMask imageOperands,
                                Sequence<Instruction*> imageOperandIds)
{
    // A write yields no value, so it goes through EmitNoResult and has no result type. The texel
    // is a required operand and comes before the optional mask.
    Instruction* write = EmitNoResult(Op::OpImageWrite, {image, coordinate, texel});
    AppendImageOperands(write, imageOperands, imageOperandIds);
    return write;
}

Instruction* Module::ImageQuerySizeLod(Instruction* resultType, Instruction* image,
                                       Instruction* levelOfDetail)
{
    // The level is an ordinary id operand here, not an image operand, so no mask is written.
    // ImageQuerySize is the form for images without selectable levels, such as multisampled or
    // storage images.
    return EmitResult(Op::OpImageQuerySizeLod, resultType, {image, levelOfDetail});
}

Instruction* Module::ImageQueryLod(Instruction* resultType, Instruction* sampledImage,
                                   Instruction* coordinate)
{
    // Needs the sampled image rather than the bare one, since the sampler's settings affect the
    // level. The result has two components: the mip level that would be accessed and the computed
    // level of detail.
    return EmitResult(Op::OpImageQueryLod, resultType, {sampledImage, coordinate});
}

Instruction* Module::ImageQuerySize(Instruction* resultType, Instruction* image)
{
    return EmitResult(Op::OpImageQuerySize, resultType, {image});
}

Instruction* Module::ImageQueryLevels(Instruction* resultType, Instruction* image)
{
    return EmitResult(Op::OpImageQueryLevels, resultType, {image});
}

Instruction* Module::ImageQuerySamples(Instruction* resultType, Instruction* image)
{
    // Applies to multisampled images, whereas ImageQueryLevels is for images with mip levels.
    return EmitResult(Op::OpImageQuerySamples, resultType, {image});
}

} // namespace Spv::Builder
