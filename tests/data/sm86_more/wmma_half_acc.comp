#version 460
// wmma_half_acc: one warp computes D = A*B + C, 16x16x16 with half accumulators;
// A column-major, B, C and D row-major.
#extension GL_NV_cooperative_matrix : require
#extension GL_KHR_memory_scope_semantics : require
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_16bit_storage : require
layout(local_size_x = 32) in;
layout(std430, binding = 0) readonly buffer A { float16_t a[]; };
layout(std430, binding = 1) readonly buffer B { float16_t b[]; };
layout(std430, binding = 2) readonly buffer C { float16_t c[]; };
layout(std430, binding = 3) writeonly buffer D { float16_t d[]; };

void main()
{
    fcoopmatNV<16, gl_ScopeSubgroup, 16, 16> fa;
    fcoopmatNV<16, gl_ScopeSubgroup, 16, 16> fb;
    fcoopmatNV<16, gl_ScopeSubgroup, 16, 16> fc;
    coopMatLoadNV(fa, a, 0, 16, true);
    coopMatLoadNV(fb, b, 0, 16, false);
    coopMatLoadNV(fc, c, 0, 16, false);
    fc = coopMatMulAddNV(fa, fb, fc);
    coopMatStoreNV(fc, d, 0, 16, false);
}
