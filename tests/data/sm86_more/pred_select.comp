#version 460
// pred_select: if/else chains, nested selects and combined conditions on int
// and float inputs.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) readonly buffer F { float f[]; };
layout(std430, binding = 2) writeonly buffer Out { int out_[]; };
layout(std430, binding = 3) writeonly buffer FOut { float fout[]; };

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int x = a[i];
    float y = f[i];
    int r = 0;
    if (x > 10)
        r = x - 10;
    else if (x < -10)
        r = -x;
    out_[3 * i + 0] = r;
    out_[3 * i + 1] = (x & 4) != 0 ? (y > 0.0 ? 1 : 2) : (y < -1.0 ? 3 : 4);
    out_[3 * i + 2] = int((x > 0 && y > 0.0) || (x < 0 && y < 0.0));
    fout[i] = x > 0 ? y * 2.0 : (x == 0 ? y : -y);
}
