#version 460
// grid2d: blocks of 16 x 4 in a grid of 2 x 3: thread, block, block size and
// grid size in x and y.
layout(local_size_x = 16, local_size_y = 4) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) writeonly buffer Out { int out_[]; };

void main()
{
    int tx = int(gl_LocalInvocationID.x), ty = int(gl_LocalInvocationID.y);
    int bx = int(gl_WorkGroupID.x), by = int(gl_WorkGroupID.y);
    int bdx = int(gl_WorkGroupSize.x), bdy = int(gl_WorkGroupSize.y);
    int gdx = int(gl_NumWorkGroups.x), gdy = int(gl_NumWorkGroups.y);
    int x = bx * bdx + tx, y = by * bdy + ty, w = gdx * bdx;
    int at = y * w + x;
    out_[2 * at + 0] = a[at] * (tx + 1) + ty * 1000 + bx * 100000 + by * 1000000;
    out_[2 * at + 1] = (gdy * bdy - 1 - y) * w + (w - 1 - x) + bdx * bdy;
}
