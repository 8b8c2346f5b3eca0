#version 460
// warp_reduce: warp reductions: add, signed min and max, unsigned max, or, xor.
#extension GL_KHR_shader_subgroup_arithmetic : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) writeonly buffer Out { int out_[]; };

void main()
{
    int i = int(gl_LocalInvocationID.x);
    int v = a[i];
    uint u = uint(v);
    out_[6 * i + 0] = int(subgroupAdd(u));
    out_[6 * i + 1] = subgroupMin(v);
    out_[6 * i + 2] = subgroupMax(v);
    out_[6 * i + 3] = int(subgroupMax(u));
    out_[6 * i + 4] = int(subgroupOr(u));
    out_[6 * i + 5] = int(subgroupXor(u));
}
