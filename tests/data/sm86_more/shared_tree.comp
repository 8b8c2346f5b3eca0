#version 460
// shared_tree: blocks of 128: shared stores, a barrier, neighbour windows and a
// shared tree sum.
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) writeonly buffer Out { int out_[]; };

const int SharedBlock = 128;
shared int sh[SharedBlock];
shared int win[SharedBlock];

void main()
{
    int t = int(gl_LocalInvocationID.x), b = int(gl_WorkGroupID.x);
    sh[t] = a[b * SharedBlock + t] * 3 + t;
    barrier();
    win[t] = sh[(t + 1) % SharedBlock] - sh[(t + 127) % SharedBlock] + sh[SharedBlock - 1 - t];
    barrier();
    for (int stride = SharedBlock / 2; stride > 0; stride >>= 1)
    {
        if (t < stride)
            sh[t] += sh[t + stride];
        barrier();
    }
    out_[b * SharedBlock + t] = win[t] + sh[0] * (t & 1);
}
