#version 460
// shfl_width: shuffles in segments of 8 and 16 lanes, and by per-lane sources and distances.
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) writeonly buffer Out { int out_[]; };

const uint WarpSize = 32u;

// The value of the lane srcLane of this lane's segment of width lanes.
int ShuffleIndex(int v, uint srcLane, uint width)
{
    uint lane = gl_SubgroupInvocationID;
    uint source = (lane & ~(width - 1u)) + (srcLane & (width - 1u));
    return subgroupShuffle(v, source);
}
// The value of the lane delta below, or this lane's own past the segment's start.
int ShuffleUp(int v, uint delta, uint width)
{
    uint lane = gl_SubgroupInvocationID;
    uint source = (lane & (width - 1u)) >= delta ? lane - delta : lane;
    return subgroupShuffle(v, source);
}
// The value of the lane delta above, or this lane's own past the segment's end.
int ShuffleDown(int v, uint delta, uint width)
{
    uint lane = gl_SubgroupInvocationID;
    uint source = (lane & (width - 1u)) + delta < width ? lane + delta : lane;
    return subgroupShuffle(v, source);
}
// The value of the lane whose index differs by mask; a lane past the end of
// this lane's segment gives this lane's own.
int ShuffleXor(int v, uint laneMask, uint width)
{
    uint lane = gl_SubgroupInvocationID;
    uint source = lane ^ laneMask;
    if (source >= (lane & ~(width - 1u)) + width)
        source = lane;
    return subgroupShuffle(v, source);
}

void main()
{
    int i = int(gl_LocalInvocationID.x);
    int v = a[i];
    out_[6 * i + 0] = ShuffleIndex(v, 3u, 8u);
    out_[6 * i + 1] = ShuffleUp(v, 2u, 16u);
    out_[6 * i + 2] = ShuffleDown(v, 3u, 8u);
    out_[6 * i + 3] = ShuffleXor(v, 5u, 16u);
    out_[6 * i + 4] = ShuffleIndex(v, uint(i * 3), WarpSize);
    out_[6 * i + 5] = ShuffleDown(v, uint(i & 7), WarpSize);
}
