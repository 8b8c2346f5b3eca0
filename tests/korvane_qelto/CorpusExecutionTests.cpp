// Translated corpus programs run on the CPU Vulkan driver and compute what
// the guest programs compute: 64-bit compute and fragment programs against
// their GLSL sources compiled for Vulkan, sm86 kernels against the CPU
// results of their parameters files. Each program has its expected outcome
// in Outcomes below; README.md beside this file shows the same table.

#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "VulkanPipelineHarness.h"

#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/ProgramFiles.h"

#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <fstream>
#include <regex>
#include <optional>
#include <set>
#include <span>
#include <sstream>

namespace
{

namespace fs = std::filesystem;
using namespace KorvaneTest::Execution;
using korvane_qelto::ProgramFiles;
using KorvaneTest::VulkanPipelineHarness;
using Resource = VulkanPipelineHarness::Resource;
using Json = nlohmann::json;

const std::string Matches = "matches";
// A guest warp has 32 lanes; the translation maps it onto one host
// subgroup, so warp-wide shuffles and votes need subgroups of 32 lanes or
// more.
const std::string NarrowSubgroups = "cannot run here: it exchanges values between the lanes of its 32-lane "
                                        "warp, and the driver's subgroups are narrower";

const std::string GlobalMemory = "not yet: reads and writes global memory, which is not yet converted to storage "
                                 "buffers (it reads 0 and drops stores)";

std::string Refused(const std::string& error)
{
    return "the translator refuses it: " + error;
}

struct Outcome
{
    std::string Program;
    // "compute", "fragment", or the folder of an sm86 kernel: "sm86" (the
    // public kernels), "sm86_more" (further kernels built here) or
    // "sm86_variants" (kernels of sm86_more built with other compiler options).
    std::string Kind;
    std::string Result;
};

// What each public program does here today.
const std::vector<Outcome>& Outcomes()
{
    static const std::vector<Outcome> outcomes = {
        {"cs_ballot_compact", "compute", Matches},
        {"cs_bit_ops", "compute", Matches},
        {"cs_blur_row", "compute", Matches},
        {"cs_const_table", "compute", Matches},
        {"cs_fp64_reduce", "compute", Matches},
        {"cs_histogram_shared", "compute", Matches},
        {"cs_image_formats", "compute", Matches},
        {"cs_local_array_sort", "compute", Matches},
        {"cs_matmul_tiled", "compute", Matches},
        {"cs_particle_update", "compute", Matches},
        {"cs_prefix_sum", "compute", Matches},
        {"fs_alpha_test", "fragment", Matches},
        // The CPU driver's cube level of detail, not the translation: see
        // CubeReflectMatchesItsSourceSampledAsTheGuestSamples.
        {"fs_cube_reflect", "fragment", "differs: colour target 0, float 1328: 0.114337415, expected 0.116362512"},
        {"fs_depth_write", "fragment", Matches},
        {"fs_derivatives", "fragment", Matches},
        {"fs_early_tests_counter", "fragment", Matches},
        {"fs_forward_lighting", "fragment", Matches},
        {"fs_fp64_mandelbrot", "fragment", Matches},
        {"fs_gbuffer_mrt", "fragment", Matches},
        {"fs_interp_modes", "fragment", Matches},
        {"fs_material_switch", "fragment", Matches},
        {"fs_shadow_pcf", "fragment", Matches},
        {"fs_ssbo_histogram", "fragment", Matches},
        {"fs_texture_ops", "fragment", Matches},
        {"fs_textured", "fragment", Matches},
        {"cs_fp64_reduce", "compute softfloat64", Matches},
        {"fs_fp64_mandelbrot", "fragment softfloat64", Matches},
        {"atomic_global", "sm86", Refused("LoweringException: sm86 instruction 23 (0x170) op 98e [0200098e 0000000f 0c10e186 0001e200]: RED mode")},
        {"bit_count", "sm86", Matches},
        {"block_reduce", "sm86", NarrowSubgroups},
        {"call_noinline", "sm86", Matches},
        {"compare_select", "sm86", Matches},
        {"convert_fi", "sm86", Matches},
        {"convert_width", "sm86", Matches},
        {"float_arith", "sm86", Matches},
        {"float_special", "sm86", Matches},
        {"funnel", "sm86", Matches},
        {"half2_arith", "sm86", Refused("LoweringException: sm86 instruction 6 (0x60) op 981 [02027981 00000004 0c1e9900 000ea800]: global access uniform mode")},
        {"half_convert", "sm86", Matches},
        {"histo_shared", "sm86", Refused("LoweringException: sm86 instruction 14 (0xe0) op 946 [00007946 00000000 03800000 000fe800]: opcode not lowered yet")},
        {"int_arith", "sm86", Matches},
        {"ldst_widths", "sm86", Matches},
        {"local_array", "sm86", Matches},
        {"logic_shift", "sm86", Matches},
        {"loop_sum", "sm86", Matches},
        {"matmul_tile", "sm86", Matches},
        {"minmax_abs", "sm86", Matches},
        {"predicated", "sm86", Matches},
        {"saxpy", "sm86", Matches},
        {"shared_reverse", "sm86", Matches},
        {"switch_jt", "sm86", Refused("LoweringException: sm86 instruction 26 (0x1a0) op 949 [06007949 fffffe50 0383ffff 000fea00]: BRX register loaded by op b82, not from c1")},
        {"tex_buffer_read", "sm86", Matches},
        {"vec_add", "sm86", Matches},
        {"warp_shuffle", "sm86", NarrowSubgroups},
        {"warp_vote", "sm86", NarrowSubgroups},
        {"wide_mul", "sm86", Matches},
        {"wmma_simple", "sm86", NarrowSubgroups},
        {"funnel_more", "sm86_more", Matches},
        {"imad_neg", "sm86_more", Matches},
        {"shfl_width", "sm86_more", NarrowSubgroups},
        {"warp_reduce", "sm86_more", NarrowSubgroups},
        {"wmma_half_acc", "sm86_more", NarrowSubgroups},
        {"int_divmod", "sm86_more", Matches},
        {"int64_ops", "sm86_more", Matches},
        {"int64_div", "sm86_more", Refused("LoweringException: sm86 instruction 82 (0x520) op 312 [00097312 00000002 00309000 000e3000]: opcode not lowered yet")},
        {"byte_half", "sm86_more", Matches},
        {"float_convert", "sm86_more", Matches},
        {"double_convert", "sm86_more", Refused("LoweringException: sm86 instruction 11 (0xb0) op 310 [00117310 00000006 00301000 004e2400]: opcode not lowered yet")},
        {"float_funcs", "sm86_more", Matches},
        {"float_sincos", "sm86_more", Refused("LoweringException: sm86 instruction 34 (0x220) op 981 [04027981 00000006 0c1e9900 000ea200]: global access uniform mode")},
        {"bits_minmax", "sm86_more", Matches},
        {"loops", "sm86_more", Matches},
        {"local_struct", "sm86_more", Matches},
        {"pred_select", "sm86_more", Matches},
        {"shared_tree", "sm86_more", Matches},
        {"atomics_global", "sm86_more", Refused("LoweringException: sm86 instruction 21 (0x150) op 98e [0400798e 0000000b 0c10e184 000fe200]: RED mode")},
        // Directed rounding of FADD, FMUL and FFMA is computed to nearest:
        // the emitter drops the rounding field (see README.md).
        {"float_round", "sm86_more", "differs: out, element 2: 0.5, expected 0.50000005960464478"},
        {"dot_bytes", "sm86_more", Refused("LoweringException: sm86 instruction 13 (0xd0) op a26 [030f7a26 00800000 000006ff 044fe400]: opcode not lowered yet")},
        {"vector_mem", "sm86_more", Matches},
        {"grid2d", "sm86_more", Matches},
        {"bits64", "sm86_more", Matches},
        {"mul64hi", "sm86_more", Refused("LoweringException: sm86 instruction 11 (0xb0) op 225 [060c7225 0000000b 07800002 000fc800]: IMAD.HI/WIDE mode")},
        {"shared_narrow", "sm86_more", Matches},
        {"atomics_shared", "sm86_more", Refused("LoweringException: sm86 instruction 38 (0x260) op 38d [0309738d 00004008 01800009 000e2400]: opcode not lowered yet")},
        // FFMA, in every form, becomes the Fma of GLSL.std.450, which the CPU
        // driver computes as a product and a sum rounded apart: element 30
        // of fused is fmaf(3e38, 0.75, 1.75), whose product lies halfway
        // between two floats.
        {"scalar_float", "sm86_more", "differs: fused, element 30: 2.2499999027112688e+38, expected 2.2500001055353648e+38"},
        {"scalar_int", "sm86_more", Matches},
        // The same for FFMA with a uniform register operand.
        {"uniform_loops", "sm86_more", "differs: fused, element 5: 3.0291895866394043, expected 3.0291893482208252"},
        // UIMAD.WIDE with URZ as its addend.
        {"uniform_wide", "sm86_more", Matches},
        // I2F and I2FP round to nearest whatever their rounding: ifout 3 is
        // __int2float_ru(2^24 + 1).
        {"param_convert", "sm86_more", "differs: ifout, element 3: 16777216, expected 16777218"},
        {"half2_param", "sm86_more", Matches},
        {"uniform_int_operands", "sm86_more", Matches},
        // I2F rounding down, like I2F and I2FP above, rounds to nearest; the
        // FFMA with a uniform addend beside it in rounded is computed unfused
        // (element 30).
        {"uniform_float_operands", "sm86_more", "differs: rounded, element 1: 284168608, expected 284168576"},
        {"param_table", "sm86_more", Matches},
        {"cache_policy", "sm86_more", Matches},
        // Both run on 32 interpreted lanes in Sm86WarpKernelTests.cpp.
        {"shuffle_clamp", "sm86_more", NarrowSubgroups},
        {"matrix_load", "sm86_more", NarrowSubgroups},
        {"shared_rounds", "sm86_more", Matches},
        // MATCH.ANY: only the match of all lanes is lowered.
        {"match_any", "sm86_more", Refused("LoweringException: sm86 instruction 9 (0x90) op 3a1 [020773a1 00000000 000e8000 004e2800]: MATCH mode")},
        // F2FP with a uniform register operand carries bit 91, which F2FP
        // rejects in every form.
        {"half2_uniform", "sm86_more", Refused("LoweringException: sm86 instruction 19 (0x130) op c3e [02067c3e 00000004 080000ff 020fe200]: F2FP mode")},
        // LDG and STG of memory-mapped locations (bit 80 of the mode).
        {"mmio_access", "sm86_more", Refused("LoweringException: sm86 instruction 6 (0x60) op 381 [04047381 00000000 001f8900 000ea200]: global access mode")},
        // sqrtf(FLT_MAX) gives -infinity (out element 33), and other roots
        // and reciprocals are one unit in the last place off. Their
        // correction FFMAs are computed unfused on this driver, which would
        // explain both (the unfused product overflows); a host with fused
        // FFMAs has not run them.
        {"float_root", "sm86_more", "differs: out, element 33: 4286578688, expected 1602224127"},
        // FCHK, which checks every precise quotient's operands.
        {"float_divide", "sm86_more", Refused("LoweringException: sm86 instruction 12 (0xc0) op 302 [03007302 00000000 00000000 008e6200]: opcode not lowered yet")},
        // MUFU.RCP64H, the double reciprocal's first approximation.
        {"double_divide", "sm86_more", Refused("LoweringException: sm86 instruction 12 (0xc0) op 308 [00037308 00000007 00001800 004e2200]: MUFU operation 6")},
        // DFMA with a literal operand.
        {"double_library", "sm86_more", Refused("LoweringException: sm86 instruction 17 (0x110) op 42b [0c02742b 43380000 00000002 004e2200]: opcode not lowered yet")},
        // The large-argument reduction's table read through a uniform
        // address (bit 91 of the mode), as in float_sincos.
        {"float_trig", "sm86_more", Refused("LoweringException: sm86 instruction 35 (0x230) op 981 [0c0b7981 00000006 0c1e9900 000ea200]: global access uniform mode")},
        // Idioms of everyday compute code.
        {"switch_case", "sm86_more", Matches},
        {"loops_early", "sm86_more", Matches},
        {"loop_counts", "sm86_more", Matches},
        {"pred_store", "sm86_more", Matches},
        {"grid_stride", "sm86_more", Matches},
        {"argmax", "sm86_more", Matches},
        {"narrow_arith", "sm86_more", Matches},
        {"int_edges", "sm86_more", Matches},
        {"bit_idioms", "sm86_more", Matches},
        {"bitfield", "sm86_more", Matches},
        {"div_const", "sm86_more", Matches},
        {"wide_carry", "sm86_more", Matches},
        {"wide_sums", "sm86_more", Matches},
        {"uniform_sums", "sm86_more", Matches},
        {"float_int_edges", "sm86_more", Matches},
        {"float_compare", "sm86_more", Matches},
        // roundf adds 0.5 rounding toward zero (FADD.RZ), computed to
        // nearest here, as in float_round.
        {"float_sign_round", "sm86_more", "differs: rounded, element 50: 1258291202, expected 1258291201"},
        {"shared_banks", "sm86_more", Matches},
        {"struct_sort", "sm86_more", Matches},
        {"byte_vectors", "sm86_more", Matches},
        {"pointer_walk", "sm86_more", Matches},
        {"warp_partial", "sm86_more", NarrowSubgroups},
        // __vadd4 and the other byte-wise SIMD intrinsics (VIADD and kin).
        {"simd_bytes", "sm86_more", Refused("LoweringException: sm86 instruction 36 (0x240) op 215 [06077215 00000005 000e00ff 0c0fe400]: opcode not lowered yet")},
        // IMAD.HI with an immediate and a carry-out.
        {"div64_const", "sm86_more", Refused("LoweringException: sm86 instruction 12 (0xc0) op 825 [04107825 b6db6db6 0780000c 000fc800]: IMAD.HI/WIDE mode")},
        // LOP3 writing a predicate.
        {"wide128", "sm86_more", Refused("LoweringException: sm86 instruction 79 (0x4f0) op 212 [0cff7212 0000000d 0104fcff 000fe400]: LOP3 predicate mode")},
        // DADD of registers.
        {"double_arith", "sm86_more", Refused("LoweringException: sm86 instruction 16 (0x100) op 42a [0400742a c1e00000 03f04000 004e2200]: opcode not lowered yet")},
        // Loads through the read-only path with a uniform address.
        {"restrict_loads", "sm86_more", Refused("LoweringException: sm86 instruction 13 (0xd0) op 981 [04047981 00000004 0c1e9900 0000a200]: global access uniform mode")},
        // IMAD.WIDE with a constant-bank operand.
        {"grid_stride_wide", "sm86_more", Refused("LoweringException: sm86 instruction 6 (0x60) op a25 [05027a25 00000000 078e0002 001fca00]: opcode not lowered yet")},
        // __syncthreads_count, _and and _or (BAR.RED).
        {"block_votes", "sm86_more", Refused("LoweringException: sm86 instruction 9 (0x90) op b1d [00007b1d 00000000 00014000 000fe200]: BAR mode")},
        // F2I and I2F of 64-bit integers.
        {"float_wide", "sm86_more", Refused("LoweringException: sm86 instruction 16 (0x100) op 311 [00088311 0000000c 0020d900 000e3000]: opcode not lowered yet")},
        // Kernels shaped like the compute work of real programs.
        {"transpose_tiled", "sm86_more", Matches},
        {"scan_blocks", "sm86_more", Matches},
        {"stencil2d", "sm86_more", Matches},
        {"bitonic_sort", "sm86_more", Matches},
        {"radix_block", "sm86_more", Matches},
        {"image_ops", "sm86_more", Matches},
        {"particles", "sm86_more", Matches},
        {"nbody", "sm86_more", Matches},
        {"rays", "sm86_more", Matches},
        {"random_walk", "sm86_more", Matches},
        {"histogram_private", "sm86_more", Matches},
        {"matvec", "sm86_more", Matches},
        {"spmv", "sm86_more", Matches},
        {"softmax_rows", "sm86_more", Matches},
        {"tokens", "sm86_more", Matches},
        {"fixed_point", "sm86_more", Matches},
        {"crc_records", "sm86_more", Matches},
        {"edit_distance", "sm86_more", Matches},
        {"warp_compact", "sm86_more", NarrowSubgroups},
        {"warp_sort", "sm86_more", NarrowSubgroups},
        {"block_reduce_mixed", "sm86_more", NarrowSubgroups},
        // Forms the lowering takes that no other kernel reaches.
        {"shared_slots", "sm86_more", Matches},
        {"half_regs", "sm86_more", Matches},
        {"uniform_abs", "sm86_more", Matches},
        // The translation flushes no subnormal: the .FTZ forms keep them.
        {"ptx_forms", "sm86_more", "differs: flushed, element 2: 71362, expected 0"},
        {"local_narrow", "sm86_more", Matches},
        {"grid3d", "sm86_more", Matches},
        {"warp_lanes", "sm86_more", NarrowSubgroups},
        {"shift_edges", "sm86_more", Matches},
        {"int64_compare", "sm86_more", Matches},
        // Global atomics at a register pair plus the memory descriptor.
        {"atomic_slots", "sm86_more", Refused("LoweringException: sm86 instruction 23 (0x170) op 9a8 [080d79a8 00000003 081ee1c4 004ea200]: ATOMG mode")},
        {"wide_zero", "sm86_more", Matches},
        {"narrow_table", "sm86_more", Matches},
        {"bit_forms", "sm86_more", Matches},
        // Integers to floats rounding down round to nearest, as above:
        // rounded 5 is __uint2float_rd(0xffffffff).
        {"half_int_convert", "sm86_more", "differs: rounded, element 5: 1333788672, expected 1333788671"},
        {"lea_carry", "sm86_more", Matches},
        {"param_wide", "sm86_more", Matches},
        {"wide_madd", "sm86_more", Matches},
        {"int64_combine", "sm86_more", Matches},
        {"local_wide", "sm86_more", Matches},
        // Runs on 32 interpreted lanes in Sm86WarpKernelTests.cpp.
        {"shuffle_flags", "sm86_more", NarrowSubgroups},
        // Families the other kernels reach only in part.
        {"float_forms", "sm86_more", Matches},
        {"shared_atomics", "sm86_more", Matches},
        {"half_forms", "sm86_more", Matches},
        {"select_logic", "sm86_more", Matches},
        {"uniform_float", "sm86_more", Matches},
        {"register_pressure", "sm86_more", Matches},
        // Everyday compute code.
        {"digit_histogram", "sm86_more", Matches},
        {"conv3x3", "sm86_more", Matches},
        {"bilinear", "sm86_more", Matches},
        {"hash_table", "sm86_more", Matches},
        {"hash_mix", "sm86_more", Matches},
        {"accum64", "sm86_more", Matches},
        {"unorm_color", "sm86_more", Matches},
        {"clamp_chain", "sm86_more", Matches},
        {"div_runtime", "sm86_more", Matches},
        {"soa_aos", "sm86_more", Matches},
        {"str_compare", "sm86_more", Matches},
        {"bit_tricks", "sm86_more", Matches},
        {"search_sorted", "sm86_more", Matches},
        {"vec_tail", "sm86_more", Matches},
        {"particle_step", "sm86_more", Matches},
        {"quantize_i8", "sm86_more", Matches},
        {"tree_walk", "sm86_more", Matches},
        {"int_intrinsics", "sm86_more", Matches},
        {"median9", "sm86_more", Matches},
        {"welford", "sm86_more", Matches},
        // Float-heavy, graphics-style compute.
        {"srgb", "sm86_more", Matches},
        {"tonemap", "sm86_more", Matches},
        {"sobel", "sm86_more", Matches},
        {"mandelbrot", "sm86_more", Matches},
        {"ray_box", "sm86_more", Matches},
        {"mat4", "sm86_more", Matches},
        {"quat", "sm86_more", Matches},
        {"noise", "sm86_more", Matches},
        {"kmeans", "sm86_more", Matches},
        {"newton", "sm86_more", Matches},
        {"bbox", "sm86_more", Matches},
        {"raster", "sm86_more", Matches},
        {"shade", "sm86_more", Matches},
        {"texaddr", "sm86_more", Matches},
        {"octa", "sm86_more", Matches},
        // Numerical, scientific and integer/crypto compute.
        {"stencil7", "sm86_more", Matches},
        {"jacobi", "sm86_more", Matches},
        {"fft64", "sm86_more", Matches},
        {"kahan", "sm86_more", Matches},
        {"gauss4", "sm86_more", Matches},
        {"rk4", "sm86_more", Matches},
        {"reduce_int", "sm86_more", Matches},
        {"reduce_float", "sm86_more", Matches},
        {"stage_bins", "sm86_more", Matches},
        {"odd_blocks", "sm86_more", Matches},
        {"sha256", "sm86_more", Matches},
        {"md5", "sm86_more", Matches},
        {"aes", "sm86_more", Matches},
        {"base64", "sm86_more", Matches},
        {"varint", "sm86_more", Matches},
        {"bitpack", "sm86_more", Matches},
        {"modexp", "sm86_more", Matches},
        {"gcd", "sm86_more", Matches},
        {"cordic", "sm86_more", Matches},
        {"mixed_prec", "sm86_more", Matches},
        {"series", "sm86_more", Matches},
        {"philox", "sm86_more", Matches},
        {"huffman", "sm86_more", Matches},
        {"lz77", "sm86_more", Matches},
        {"floyd", "sm86_more", Matches},
        {"ntt", "sm86_more", Matches},
        {"thomas", "sm86_more", Matches},
        {"checksums", "sm86_more", Matches},
        {"cas_max", "sm86_more", Matches},
        {"warp_tiles", "sm86_more", NarrowSubgroups},
        // The same kernels built with other compiler options (README.md of
        // sm86_variants): other instruction sequences, the same outcomes.
        {"bit_forms_ptxas_o0", "sm86_variants", Matches},
        {"bitonic_sort_ptxas_o0", "sm86_variants", Matches},
        {"float_sign_round_ptxas_o0", "sm86_variants", "differs: rounded, element 50: 1258291202, expected 1258291201"},
        {"half2_uniform_ptxas_o0", "sm86_variants", Matches},
        {"int64_combine_ptxas_o0", "sm86_variants", Matches},
        {"loops_ptxas_o0", "sm86_variants", Matches},
        {"particles_ptxas_o0", "sm86_variants", Matches},
        {"pred_select_ptxas_o0", "sm86_variants", Matches},
        {"radix_block_ptxas_o0", "sm86_variants", Matches},
        {"wide_carry_ptxas_o0", "sm86_variants", Matches},
        {"half2_param_ptxas_o1", "sm86_variants", Matches},
        {"int64_compare_ptxas_o1", "sm86_variants", Matches},
        {"narrow_table_ptxas_o1", "sm86_variants", Matches},
        {"param_wide_ptxas_o1", "sm86_variants", Matches},
        {"uniform_sums_ptxas_o1", "sm86_variants", Matches},
        {"wide_carry_ptxas_o1", "sm86_variants", Matches},
        {"crc_records_maxreg24", "sm86_variants", Matches},
        // Threads whose second string is empty get one more than the
        // distance: the CPU driver's fault. The program, interpreted at every
        // step of the translation, gives the distance, and so does the
        // module by SPIR-V's rules. A value computed in a loop from a private
        // array at a run-time index, and read after the loop, comes out one
        // iteration late for an invocation that leaves the loop before others
        // of its SIMD group; glslang's own module of a 20-line GLSL loop does
        // the same on this driver.
        {"edit_distance_maxreg24", "sm86_variants", "differs: out, element 12: 3, expected 2"},
        {"int64_compare_maxreg24", "sm86_variants", Matches},
        {"ptx_forms_maxreg24", "sm86_variants", "differs: flushed, element 2: 71362, expected 0"},
        {"spmv_maxreg24", "sm86_variants", Matches},
        {"int64_compare_maxreg32", "sm86_variants", Matches},
        {"argmax_fast_math", "sm86_variants", Matches},
        {"bit_forms_fast_math", "sm86_variants", Matches},
        {"float_compare_fast_math", "sm86_variants", Matches},
        {"float_forms_fast_math", "sm86_variants", Matches},
        {"float_int_edges_fast_math", "sm86_variants", Matches},
        {"float_round_fast_math", "sm86_variants", "differs: out, element 2: 0.5, expected 0.50000005960464478"},
        {"image_ops_fast_math", "sm86_variants", Matches},
        {"param_convert_fast_math", "sm86_variants", "differs: ifout, element 3: 16777216, expected 16777218"},
        {"particles_fast_math", "sm86_variants", Matches},
        {"rays_fast_math", "sm86_variants", Matches},
        {"scalar_float_fast_math", "sm86_variants", "differs: fused, element 30: 2.2499999027112688e+38, expected 2.2500001055353648e+38"},
        {"select_logic_fast_math", "sm86_variants", Matches},
        {"uniform_loops_fast_math", "sm86_variants", "differs: fused, element 5: 3.0291895866394043, expected 3.0291893482208252"},
    };
    return outcomes;
}

std::string Source(const std::string& name)
{
    for (const char* extension : {".comp", ".frag"})
    {
        fs::path path = fs::path(KORVANE_TEST_DATA_DIR) / "maxwell" / (name + extension);
        if (fs::exists(path))
        {
            return ProgramFiles::ReadAllText(path.string());
        }
    }
    throw std::runtime_error("no GLSL source for " + name);
}

// The source with every resource kind in a binding range of its own, since
// GLSL's uniform blocks, samplers, images and buffers each count from 0 but
// share one descriptor set in Vulkan.
std::string SeparateBindings(const std::string& source)
{
    std::istringstream lines(source);
    std::string line, text;
    static const std::regex binding(R"(binding\s*=\s*(\d+))");
    while (std::getline(lines, line))
    {
        std::smatch match;
        if (std::regex_search(line, match, binding))
        {
            std::uint32_t shift = line.find(" buffer ") != std::string::npos  ? BufferBase
                                  : line.find("{") != std::string::npos        ? UniformBlockBase
                                  : line.find("image") != std::string::npos    ? ImageBase
                                                                               : 0;
            line = match.prefix().str() + "binding = " + std::to_string(std::stoi(match[1]) + shift) +
                   match.suffix().str();
        }
        text += line + "\n";
    }
    return text;
}

// The start of constant buffer 0 the guest compiler gives each stage; the
// texture handles count in words from there.
std::uint32_t HandleBase(const std::string& kind)
{
    return kind == "fragment" ? FragmentHandleBase : 0x0a0 / 4;
}

// The translation quantises the depth reference of a shadow array texture
// to 16 bits, clamped to [0, 1], as the guest's driver does; fs_shadow_pcf's
// source edited to do the same.
const std::pair<std::string, std::string> QuantisedArrayReference = {
    "cc.z - bias", "floor(clamp(cc.z - bias, 0.0, 1.0) * 65535.0 + 0.5) * uintBitsToFloat(0x37800080u)"};

// The driver takes an array layer of 2^31 or more (float(vLayer) of a
// large vLayer) as layer 0, not as the last one; the guest converts the
// layer to a 16-bit integer first, so the translation reads the last. The
// source clamped to its last layer, which changes nothing where the driver
// clamps as it should.
const std::pair<std::string, std::string> LastLayerClamped = {"vec3(vUv, float(vLayer))",
                                                               "vec3(vUv, min(float(vLayer), 3.0))"};

// normalize() as the guest computes it: the product with the reciprocal
// root of fused sums of squares.
const std::string GuestNormalize = "vec3 GuestNormalize(vec3 v)\n{\n"
                                   "    precise float l = fma(v.z, v.z, fma(v.y, v.y, v.x * v.x));\n"
                                   "    precise vec3 n = v * inversesqrt(abs(l));\n    return n;\n}\n";
// cross() as the guest computes it.
const std::string GuestCross = "vec3 GuestCross(vec3 a, vec3 b)\n{\n"
                               "    precise vec3 c = fma(a.yzx, b.zxy, -(a.zxy * b.yzx));\n    return c;\n}\n";
// A tangent frame's product as the guest computes it.
const std::string GuestFrameProduct = "GuestNormalize(fma(N, vec3(tn.z), fma(B, vec3(tn.y), T * tn.x)))";

// fs_forward_lighting as its guest program computes it, where explored
// inputs reach:
// - a NaN shadow coordinate (a shadow matrix with infinities) samples at 0,
//   as the translation samples every NaN coordinate, where the driver's
//   filter weights would be NaN;
// - the fog as x + (y - x) * a, which is 0 where the colour is large enough
//   to absorb the fog colour, not the fog colour;
// - exp as exp2 of a product with log2(e) taken after the product with the
//   exposure, whose denormal result the driver flushes (its own compiler
//   folds the source's constants first);
// - the tangent frame with the guest's products, sums and reciprocal
//   roots: a tangent nearly along the normal cancels to a frame whose last
//   bits move the lighting by a few parts in ten thousand;
// - the shadow sample in every invocation of a quad, predicated off where
//   the coordinates leave the shadow map: its level comes from the
//   differences of the quad's coordinate registers, which hold |y| and x
//   there, where the source returns early and leaves the level undefined;
// - the distance to a light as the root of a fused sum of squares, the
//   direction as a product with its reciprocal root and the attenuation's
//   quotient as a product with a reciprocal: 1 - d^2 / r^2 cancels near the
//   light's radius to an attenuation whose last bits move the colour by
//   about 1e-5.
const std::vector<std::pair<std::string, std::string>> LightingAsTheGuestComputes = {
    {"return texture(shadowTex, vec3(sp.xy * 0.5 + 0.5,",
     "vec2 sc = sp.xy * 0.5 + 0.5;\n    return texture(shadowTex, vec3(mix(sc, vec2(0.0), isnan(sc)),"},
    {"mix(color, fogColor.rgb, clamp(fog, 0.0, 1.0))", "color + (fogColor.rgb - color) * clamp(fog, 0.0, 1.0)"},
    {"    color = vec3(1.0) - exp(-color * exposure);",
     "    precise vec3 scaled = color * -exposure;\n    precise vec3 power = scaled * 1.44269502;\n"
     "    color = vec3(1.0) - exp2(power);"},
    {"    vec3 N = normalize(vNormal);\n    vec3 T = normalize(vTangent - N * dot(N, vTangent));\n"
     "    vec3 B = cross(N, T);\n    vec3 n = normalize(mat3(T, B, N) * tn);",
     "    precise vec3 N = GuestNormalize(vNormal);\n"
     "    precise float nt = fma(N.z, vTangent.z, fma(N.y, vTangent.y, N.x * vTangent.x));\n"
     "    precise vec3 T = GuestNormalize(vTangent - N * nt);\n"
     "    precise vec3 B = GuestCross(N, T);\n"
     "    precise vec3 n = " + GuestFrameProduct + ";"},
    {"float shadowFactor", GuestNormalize + GuestCross + "float shadowFactor"},
    {"    if (any(greaterThan(abs(sp.xy), vec2(1.0))))\n        return 1.0;\n    vec2 sc = sp.xy * 0.5 + 0.5;\n"
     "    return texture(shadowTex, vec3(mix(sc, vec2(0.0), isnan(sc)), sp.z * 0.5 + 0.5 - 0.002));",
     "    bool outside = any(greaterThan(abs(sp.xy), vec2(1.0)));\n"
     "    vec2 sc = outside ? vec2(abs(sp.y), sp.x) : sp.xy * 0.5 + 0.5;\n"
     "    float lit = texture(shadowTex, vec3(mix(sc, vec2(0.0), isnan(sc)), sp.z * 0.5 + 0.5 - 0.002));\n"
     "    return outside ? 1.0 : lit;"},
    {"        vec3 toL = L.posRadius.xyz - vWorld;\n        float dist = length(toL);\n"
     "        if (L.type != 0 && dist > L.posRadius.w)\n            continue;\n"
     "        vec3 l = L.type == 0 ? -L.dirCos.xyz : toL / dist;\n"
     "        float atten = L.type == 0 ? 1.0 : clamp(1.0 - (dist * dist) / (L.posRadius.w * L.posRadius.w), 0.0, 1.0);",
     "        precise vec3 toL = L.posRadius.xyz - vWorld;\n"
     "        precise float squared = fma(toL.z, toL.z, fma(toL.y, toL.y, toL.x * toL.x));\n"
     "        precise float dist = sqrt(squared);\n"
     "        if (L.type != 0 && dist > L.posRadius.w)\n            continue;\n"
     "        precise vec3 l = L.type == 0 ? -L.dirCos.xyz : toL * inversesqrt(squared);\n"
     "        precise float atten =\n"
     "            L.type == 0 ? 1.0 : clamp(1.0 - dist * dist * (1.0 / (L.posRadius.w * L.posRadius.w)), 0.0, 1.0);"},
};

// fs_gbuffer_mrt's normal as its guest program computes it: each vector
// normalised as a product with a reciprocal root of fused sums, the frame's
// product as fused sums, the octahedral division as a product with a
// reciprocal. The source's normal is a few units in the last place away,
// which packUnorm2x16 turns into one step wherever the scaled value lies
// near a half.
const std::vector<std::pair<std::string, std::string>> GbufferNormalAsTheGuestComputes = {
    {"    vec3 n = normalize(mat3(normalize(vTangent), normalize(vBitangent), normalize(vNormal)) * tn);",
     "    precise vec3 T = GuestNormalize(vTangent), B = GuestNormalize(vBitangent), N = GuestNormalize(vNormal);\n"
     "    precise vec3 n = " + GuestFrameProduct + ";"},
    {"    n /= abs(n.x) + abs(n.y) + abs(n.z);", "    precise float r = 1.0 / (abs(n.x) + abs(n.y) + abs(n.z));\n    n *= r;"},
    {"vec2 octWrap", GuestNormalize + "vec2 octWrap"},
};

// fs_shadow_pcf's shadow coordinates as its guest program computes them:
// the matrix products as fused sums from the x column on, the division by
// w as a product with the reciprocal, the average of the nine samples as a
// product with 1/9 and the final mix as one fused sum. Linear filtering
// turns a unit in the last place of a coordinate into a change of the
// weights eight times larger, more than the comparison allows.
const std::vector<std::pair<std::string, std::string>> ShadowCoordinatesAsTheGuestComputes = {
    {"    vec4 lp = lightMatrix * vec4(vWorld, 1.0);\n    vec3 sc = lp.xyz / lp.w * 0.5 + 0.5;",
     "    precise vec4 lp = GuestTransform(lightMatrix, vWorld);\n    precise vec3 sc = lp.xyz * (1.0 / lp.w) * 0.5 + 0.5;"},
    {"    lit /= 9.0;", "    lit *= 1.0 / 9.0;"},
    {"    vec4 cp = cascadeMatrix[cascade] * vec4(vWorld, 1.0);\n    vec3 cc = cp.xyz / cp.w * 0.5 + 0.5;",
     "    precise vec4 cp = GuestTransform(cascadeMatrix[cascade], vWorld);\n"
     "    precise vec3 cc = cp.xyz * (1.0 / cp.w) * 0.5 + 0.5;"},
    {"mix(0.2, 1.0, min(lit, far))", "fma(min(lit, far), 0.8, 0.2)"},
    {"void main() {", "vec4 GuestTransform(mat4 m, vec3 p)\n{\n"
                     "    precise vec4 r = fma(vec4(p.z), m[2], fma(vec4(p.y), m[1], p.x * m[0])) + m[3];\n"
                     "    return r;\n}\nvoid main() {"},
};

std::vector<std::pair<std::string, std::string>>
WithQuantisedArrayReference(std::vector<std::pair<std::string, std::string>> edits)
{
    edits.push_back(QuantisedArrayReference);
    return edits;
}

// fs_derivatives' bump as its guest program computes it: the normal and
// the bumped normal normalised as products with reciprocal roots, cross
// products and dot products as fused sums, the blend with the line colour
// as x + (y - x) * a. The cross products of derivatives cancel, so the
// source's own order lands a few tens of units in the last place away.
const std::vector<std::pair<std::string, std::string>> BumpAsTheGuestComputes = {
    {"    vec3 n = normalize(vNormal);\n    vec3 r1 = cross(dpdy, n), r2 = cross(n, dpdx);\n"
     "    float det = dot(dpdx, r1);\n    vec3 grad = sign(det) * (dhdx * r1 + dhdy * r2);\n"
     "    vec3 bumped = normalize(abs(det) * n - grad);",
     "    precise vec3 n = GuestNormalize(vNormal);\n    precise vec3 r1 = GuestCross(dpdy, n), r2 = GuestCross(n, dpdx);\n"
     "    precise float det = fma(dpdx.z, r1.z, fma(dpdx.y, r1.y, dpdx.x * r1.x));\n"
     "    precise vec3 grad = sign(det) * fma(vec3(dhdy), r2, dhdx * r1);\n"
     "    precise vec3 bumped = GuestNormalize(fma(vec3(abs(det)), n, -grad));"},
    {"abs(fract(g - 0.5) - 0.5) / w", "abs(fract(g - 0.5) - 0.5) * (1.0 / w)"},
    {"mix(base, lineColor.rgb, grid * lineColor.a)", "base + (lineColor.rgb - base) * (grid * lineColor.a)"},
    {"void main() {", GuestNormalize + GuestCross + "void main() {"},
};

Setup SetupOf(const std::string& name)
{
    Setup setup;
    using Of = Limit::Of;
    using Kind = Limit::Kind;
    if (name == "cs_ballot_compact")
    {
        // outCount, where the kept items go.
        setup.Limits = {{Of::StorageBlock, 1, Kind::Integer, 0, 900}};
    }
    else if (name == "cs_local_array_sort")
    {
        // The first key of each invocation's 16 picks one of them.
        setup.Limits = {{Of::StorageBlock, 0, Kind::Float, -1.0e9, 1.0e9, 0, 64, 0}};
    }
    else if (name == "cs_matmul_tiled")
    {
        // M, N and K within the 4096 floats of each matrix buffer.
        setup.Limits = {{Of::UniformBlock, 0, Kind::Integer, 0, 64, 0, 4, 3}};
    }
    else if (name == "cs_particle_update")
    {
        // deadCount, where the dead list goes on.
        setup.Limits = {{Of::StorageBlock, 1, Kind::Integer, 0, 3000}};
    }
    else if (name == "fs_depth_write")
    {
        // A NaN depth, which a depth target takes as it likes: from an
        // infinite vRadius or a NaN in proj.
        setup.InputRanges = {{2, {-1000.0f, 1000.0f}}};
        setup.Limits = {{Of::UniformBlock, 0, Kind::Float, -1.0e6, 1.0e6, 0, 4, 16}};
    }
    else if (name == "fs_shadow_pcf")
    {
        // The matrices, splits and bias: a texture coordinate that is not
        // finite samples what the driver likes (its filter weights are
        // NaN). vWorld within a few units: products of large positions
        // cancel to shadow coordinates whose last bits (which the guest's
        // order of FFMAs decides) flip the depth comparisons.
        setup.Limits = {{Of::UniformBlock, 0, Kind::Float, -100.0, 100.0, 0, 4, 85}};
        setup.InputRanges = {{0, {-4.0f, 4.0f}}};
        setup.SourceEdits = WithQuantisedArrayReference(ShadowCoordinatesAsTheGuestComputes);
    }
    else if (name == "fs_texture_ops")
    {
        // vUv picks texels (its product with the size is converted to an
        // integer); vProj's w divides the projected coordinates.
        setup.InputRanges = {{0, {0.0f, 0.999f}}, {3, {0.5f, 2.0f}}};
        setup.SourceEdits = {LastLayerClamped};
    }
    else if (name == "fs_forward_lighting")
    {
        for (std::int32_t light = 0; light < 16; ++light)
        {
            setup.Integers.push_back({64 * light + 48, light % 3});
            setup.Integers.push_back({64 * light + 52, light % 2});
        }
        setup.Integers.push_back({1024, 5});
        setup.SourceEdits = LightingAsTheGuestComputes;
    }
    else if (name == "fs_fp64_mandelbrot")
    {
        setup.Doubles = {{0, -0.6}, {8, 0.1}, {16, 2.5 / 32}};
        setup.Integers = {{24, 40}};
        setup.Floats = {{32, 32.0f}, {36, 32.0f}};
        setup.Limits = {{Of::UniformBlock, 0, Kind::Integer, -2, 64, 24}};
    }
    else if (name == "fs_material_switch")
    {
        setup.Integers = {{132, 0}};
        // time, whose sine the guest reduces with its own steps: their
        // error grows with the angle.
        setup.Limits = {{Of::UniformBlock, 0, Kind::Float, -16.0, 16.0, 128}};
    }
    else if (name == "fs_derivatives")
    {
        setup.SourceEdits = BumpAsTheGuestComputes;
    }
    else if (name == "fs_gbuffer_mrt")
    {
        setup.Integers = {{16, 7}};
        setup.SourceEdits = GbufferNormalAsTheGuestComputes;
    }
    else if (name == "cs_blur_row")
    {
        setup.Integers = {{144, 4}};
        setup.Width = 200;
        setup.Height = 3;
        setup.Groups[0] = 2;
        setup.Groups[1] = 3;
    }
    else if (name == "cs_fp64_reduce")
    {
        // count samples of the 2048 in the buffer, fewer than the two groups'
        // invocations run over in one pass, and a shift to subtract.
        setup.Integers = {{0, 1500}};
        setup.Doubles = {{8, 0.375}};
        setup.Limits = {{Of::UniformBlock, 0, Kind::Integer, 0, 2048}};
        setup.Groups[0] = 2;
    }
    else if (name == "cs_image_formats")
    {
        setup.Width = 20;
        setup.Height = 12;
        setup.Depth = 4;
        setup.Groups[0] = 3;
        setup.Groups[1] = 2;
        // colorImg is read at a neighbour that another invocation may have
        // written already; volumeImg gets several invocations' stores at one
        // texel (p modulo its 8 x 8 size).
        setup.Unordered = {1, 4};
        // depthImg: its value times the volume's depth is a slice.
        setup.Limits = {{Of::Image, 0, Kind::Float, 0.0, 1.0, 0, 4, 0}};
    }
    return setup;
}

// Float results may differ in the last bits: the guest compiler contracts
// multiplies and adds into fused operations and computes reciprocals, square
// roots and transcendentals with its own instruction sequences (a reciprocal
// and a multiply for a division, exp2 of a product of log2 for pow), while
// the reference module leaves those choices to the driver's compiler. Each
// such step costs an ulp or two, and lighting chains a few dozen of them
// into values near 1, some through linear filtering: floats pass within 16
// ulps or 2^-20 of the reference. Every other bit (integer and normalized
// targets and images, depth) must be equal.
constexpr std::uint32_t FloatUlps = 16;
constexpr float FloatAbsolute = 1.0f / (1 << 20);

// `components` of every four floats are compared: a target's components
// beyond the output's type are not defined.
std::string CompareFloats(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> translated,
                          const std::string& what, std::size_t components = 4)
{
    if (reference.size() != translated.size())
    {
        return what + ": " + std::to_string(translated.size()) + " bytes, expected " + std::to_string(reference.size());
    }
    for (std::size_t offset = 0; offset + 4 <= reference.size(); offset += 4)
    {
        if ((offset / 4) % 4 >= components)
        {
            continue;
        }
        float a, b;
        std::memcpy(&a, reference.data() + offset, 4);
        std::memcpy(&b, translated.data() + offset, 4);
        if (!CloseFloats(a, b, FloatUlps) && !(std::fabs(a - b) <= FloatAbsolute))
        {
            std::ostringstream text;
            text.precision(9);
            text << what << ", float " << offset / 4 << ": " << b << ", expected " << a;
            return text.str();
        }
    }
    return "";
}

// Doubles computed in single precision (on a host without doubles) against
// the double reference: within the float rule, relative to the larger value.
std::string CompareDoublesAsFloats(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> translated,
                                   const std::string& what)
{
    if (reference.size() != translated.size())
    {
        return what + ": " + std::to_string(translated.size()) + " bytes, expected " + std::to_string(reference.size());
    }
    constexpr double FloatEpsilon = 1.0 / (1 << 23);
    for (std::size_t offset = 0; offset + 8 <= reference.size(); offset += 8)
    {
        double a, b;
        std::memcpy(&a, reference.data() + offset, 8);
        std::memcpy(&b, translated.data() + offset, 8);
        const double difference = std::fabs(a - b);
        if (a != b && !(std::isnan(a) && std::isnan(b)) && !(difference <= FloatAbsolute) &&
            !(difference <= FloatUlps * FloatEpsilon * std::max(std::fabs(a), std::fabs(b))))
        {
            std::ostringstream text;
            text.precision(9);
            text << what << ", double " << offset / 8 << ": " << b << ", expected " << a;
            return text.str();
        }
    }
    return "";
}

// The storage block of the source at `binding` holds doubles.
bool HoldsDoubles(const std::string& source, std::uint32_t binding)
{
    static const std::regex storage(R"(binding\s*=\s*(\d+)\s*\)[^{;]*buffer\s+\w+\s*\{([^}]*)\})");
    for (auto match = std::sregex_iterator(source.begin(), source.end(), storage); match != std::sregex_iterator();
         ++match)
    {
        if (std::stoul((*match)[1]) == binding && HoldsDoubleMembers((*match)[2]))
        {
            return true;
        }
    }
    return false;
}

std::string CompareBytes(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> translated,
                         const std::string& what)
{
    if (reference.size() != translated.size())
    {
        return what + ": " + std::to_string(translated.size()) + " bytes, expected " + std::to_string(reference.size());
    }
    for (std::size_t offset = 0; offset < reference.size(); ++offset)
    {
        if (reference[offset] != translated[offset])
        {
            return what + ", byte " + std::to_string(offset) + ": " + std::to_string(translated[offset]) +
                   ", expected " + std::to_string(reference[offset]);
        }
    }
    return "";
}


// How a fragment program is drawn: its colour targets (the components of
// each that its output defines) and its two vertex stages (for the source
// and for the translation), from the source's declarations.
struct Draw
{
    std::vector<VkFormat> Targets;
    std::vector<std::size_t> Components;
    std::vector<std::uint8_t> TypedVertex;
    std::vector<std::uint8_t> UntypedVertex;
    std::string Failure; // a vertex stage that does not compile
};

// `seed`: the vertex stages' values (0: the fixed ones), within `ranges`.
Draw DrawOf(const std::string& source, std::uint32_t seed = 0,
            const std::map<int, std::pair<float, float>>& ranges = {})
{
    Draw draw;
    std::vector<Declaration> inputs;
    for (const Declaration& declaration : Declarations(source))
    {
        if (declaration.Qualifiers.find("in") != std::string::npos && declaration.Number >= 0 &&
            declaration.Qualifiers.find("uniform") == std::string::npos)
        {
            inputs.push_back(declaration);
        }
        else if (declaration.Qualifiers.find("out") != std::string::npos && declaration.Number >= 0)
        {
            draw.Targets.resize(std::max<std::size_t>(draw.Targets.size(), declaration.Number + 1),
                                VK_FORMAT_R32G32B32A32_SFLOAT);
            draw.Components.resize(draw.Targets.size(), 4);
            const char last = declaration.Type.back();
            draw.Components[declaration.Number] = last >= '2' && last <= '4' ? last - '0' : 1;
            if (declaration.Type.starts_with("u"))
            {
                draw.Targets[declaration.Number] = VK_FORMAT_R32G32B32A32_UINT;
            }
        }
    }
    const VertexStages stages = VertexStagesFor(inputs, seed, ranges);
    if (std::string error = KorvaneTest::CompileGlsl(stages.Typed, "vert", draw.TypedVertex); !error.empty())
    {
        draw.Failure = "the vertex stage does not compile: " + error + stages.Typed;
    }
    else if (std::string error = KorvaneTest::CompileGlsl(stages.Untyped, "vert", draw.UntypedVertex); !error.empty())
    {
        draw.Failure = "the vertex stage does not compile: " + error + stages.Untyped;
    }
    return draw;
}

// Why a translation cannot run at all (refused, invalid, or reaching
// global memory the host cannot bind); none when it can.
std::optional<std::string> WhyItCannotRun(const Translated& translated)
{
    if (!translated.Error.empty())
    {
        return Refused(translated.Error);
    }
    if (std::string invalid = KorvaneTest::ValidateSpirv(translated.Spirv); !invalid.empty())
    {
        return "the module is invalid: " + invalid;
    }
    if (UsesUnconvertedGlobalMemory(translated.Report))
    {
        return GlobalMemory;
    }
    return std::nullopt;
}

// The element of tests/data/<folder>/jobs.json with this key (null if none).
Json JobOf(const std::string& folder, const std::string& key)
{
    for (const Json& entry :
         Json::parse(ProgramFiles::ReadAllText((DataFolder(folder) / "jobs.json").string())))
    {
        if (entry.at("key") == key)
        {
            return entry;
        }
    }
    return Json();
}

// The kinds of programs translated for a host without doubles, which then
// compute in single precision: "compute softfloat64" and so on.
const std::string SoftFloat64 = " softfloat64";

// How a 64-bit program of an outcome kind is translated: its stage
// ("compute" or "fragment"), whether it computes doubles in single
// precision, and the members its job gets for that.
struct MaxwellJob
{
    std::string Stage;
    bool Soft = false;
    Json Extra;
};

MaxwellJob MaxwellJobOf(const Outcome& program)
{
    MaxwellJob job;
    job.Soft = program.Kind.ends_with(SoftFloat64);
    job.Stage = program.Kind.substr(0, program.Kind.size() - (job.Soft ? SoftFloat64.size() : 0));
    if (job.Soft)
    {
        job.Extra = Json{{"softfloat64", true}};
    }
    return job;
}

// The resources of a 64-bit program's source and translation, with the
// constant buffer 1 of its job and, for a compute program, its workgroup
// size.
Bound BindMaxwell(const Outcome& program, const std::string& stage, const std::string& source, const Json& report,
                  const Inputs& inputs = {})
{
    const Json job = JobOf("maxwell", program.Program);
    std::uint32_t localSize[3] = {1, 1, 1};
    if (job.contains("local"))
    {
        for (std::size_t axis = 0; axis < 3; ++axis)
        {
            localSize[axis] = job.at("local").at(axis).get<std::uint32_t>();
        }
    }
    const std::string c1 = job.is_object() ? job.value("c1", std::string()) : std::string();
    return Bind(program.Program, SetupOf(program.Program), source, report, c1, HandleBase(stage),
                stage == "compute" ? localSize : nullptr, inputs);
}

// A 64-bit program translated and its source compiled, ready to run on
// any input set.
struct MaxwellProgram
{
    Outcome Program;
    MaxwellJob Job;
    std::string Source;
    Translated Translation;
    std::vector<std::uint8_t> Reference;
};

// "" when the program translated, its module can run and its source
// compiled; else why it cannot run. `glsl`: the translation's GLSL text too.
std::string Prepare(const Outcome& program, const std::string& source, MaxwellProgram& prepared, bool glsl = false)
{
    prepared.Program = program;
    prepared.Job = MaxwellJobOf(program);
    prepared.Source = source;
    prepared.Translation = TranslateJob("maxwell", program.Program, prepared.Job.Extra, glsl);
    if (std::optional<std::string> cannot = WhyItCannotRun(prepared.Translation))
    {
        return *cannot;
    }
    const std::string stage = prepared.Job.Stage == "fragment" ? "frag" : "comp";
    if (std::string error = KorvaneTest::CompileGlsl(SeparateBindings(source), stage, prepared.Reference);
        !error.empty())
    {
        return "the source does not compile: " + error;
    }
    return "";
}

// One input set of a prepared program bound and drawn: both runs, the
// reference and the translated module (`module`: the translation's, unless
// another module of the same translation is given).
struct InputSet
{
    std::string Failure;
    Bound Resources;
    Draw Drawn; // fragment programs
    VulkanPipelineHarness::Results Expected, Got;
};

// Binds the input set `seed` (0: the fixed one) without running it.
InputSet BindInputSet(const MaxwellProgram& prepared, std::uint32_t seed)
{
    InputSet set;
    set.Resources = BindMaxwell(prepared.Program, prepared.Job.Stage, prepared.Source, prepared.Translation.Report,
                                {seed, prepared.Job.Soft});
    if (!set.Resources.Failure.empty())
    {
        set.Failure = set.Resources.Failure;
        return set;
    }
    if (prepared.Job.Stage == "fragment")
    {
        set.Drawn = DrawOf(prepared.Source, seed, SetupOf(prepared.Program.Program).InputRanges);
        set.Failure = set.Drawn.Failure;
    }
    return set;
}

// A run of a translated module (of the prepared program's translation) on
// a bound input set.
VulkanPipelineHarness::Results RunTranslated(VulkanPipelineHarness& harness, const MaxwellProgram& prepared,
                                             const InputSet& set, std::span<const std::uint8_t> module)
{
    if (prepared.Job.Stage == "fragment")
    {
        return harness.RunDraw(set.Drawn.UntypedVertex, module, set.Resources.Translated, set.Drawn.Targets, 32, 6);
    }
    return harness.RunCompute(module, set.Resources.Translated, SetupOf(prepared.Program.Program).Groups);
}

// Runs the input set `seed` both ways; "" when both ran, else what failed.
std::string RunInputSet(VulkanPipelineHarness& harness, const MaxwellProgram& prepared, std::uint32_t seed,
                        InputSet& set)
{
    set = BindInputSet(prepared, seed);
    if (!set.Failure.empty())
    {
        return set.Failure;
    }
    set.Expected = prepared.Job.Stage == "fragment"
                       ? harness.RunDraw(set.Drawn.TypedVertex, prepared.Reference, set.Resources.Reference,
                                         set.Drawn.Targets, 32, 6)
                       : harness.RunCompute(prepared.Reference, set.Resources.Reference,
                                            SetupOf(prepared.Program.Program).Groups);
    set.Got = RunTranslated(harness, prepared, set, prepared.Translation.Spirv);
    if (!set.Expected.Failure.empty())
    {
        return "the reference does not run: " + set.Expected.Failure;
    }
    if (!set.Got.Failure.empty())
    {
        return "the translated module does not run: " + set.Got.Failure;
    }
    return "";
}

// A float colour target as the guest's fragment program leaves it: each
// component NaN written as 0 and clamped to [-1e30, 1e30], which the
// source's own outputs are not.
std::vector<std::uint8_t> AsGuestColours(std::vector<std::uint8_t> target)
{
    constexpr float Limit = 1.0e30f;
    for (std::size_t offset = 0; offset + 4 <= target.size(); offset += 4)
    {
        float value;
        std::memcpy(&value, target.data() + offset, 4);
        value = std::isnan(value) ? 0.0f : std::clamp(value, -Limit, Limit);
        std::memcpy(target.data() + offset, &value, 4);
    }
    return target;
}

// What the translated run of an input set left that its source's run did
// not: colour targets and float resources by the float rule (doubles
// computed in single precision by theirs), the rest bit for bit; "" when
// they agree.
std::string SourceDifference(const MaxwellProgram& prepared, const InputSet& set)
{
    const VulkanPipelineHarness::Results& expected = set.Expected;
    const VulkanPipelineHarness::Results& got = set.Got;
    const std::vector<std::size_t>& components = set.Drawn.Components;
    for (std::size_t target = 0; target < expected.Targets.size(); ++target)
    {
        const std::string what = "colour target " + std::to_string(target);
        const bool floats = target < set.Drawn.Targets.size() && set.Drawn.Targets[target] == VK_FORMAT_R32G32B32A32_SFLOAT;
        std::string difference = CompareFloats(floats ? AsGuestColours(expected.Targets[target]) : expected.Targets[target],
                                               got.Targets[target], what,
                                               target < components.size() ? components[target] : 4);
        if (!difference.empty())
        {
            return difference;
        }
    }
    if (std::string difference = CompareBytes(expected.Depth, got.Depth, "depth"); !difference.empty())
    {
        return difference;
    }
    const Bound& bound = set.Resources;
    for (auto [referenceIndex, translatedIndex] : bound.Written)
    {
        const Resource& resource = bound.Reference[referenceIndex];
        const bool isBuffer = resource.Type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        const std::uint32_t sourceBinding = resource.Number - (isBuffer ? BufferBase : ImageBase);
        if (!isBuffer && SetupOf(prepared.Program.Program).Unordered.contains(sourceBinding))
        {
            continue;
        }
        const std::string what =
            std::string(isBuffer ? "buffer" : "image") + " binding " + std::to_string(sourceBinding) + " of the source";
        const bool floats = resource.Format == VK_FORMAT_R32_SFLOAT;
        std::string difference =
            prepared.Job.Soft && isBuffer && HoldsDoubles(prepared.Source, sourceBinding)
                ? CompareDoublesAsFloats(expected.Resources[referenceIndex], got.Resources[translatedIndex], what)
            : floats ? CompareFloats(expected.Resources[referenceIndex], got.Resources[translatedIndex], what)
                     : CompareBytes(expected.Resources[referenceIndex], got.Resources[translatedIndex], what);
        if (!difference.empty())
        {
            return difference;
        }
    }
    return "";
}

// Runs one 64-bit program both ways on its input set `seed` (0: the fixed
// one), the reference compiled from `source`; "matches" or what differed.
std::string RunMaxwellAgainst(VulkanPipelineHarness& harness, const Outcome& program, const std::string& source,
                              std::uint32_t seed = 0)
{
    MaxwellProgram prepared;
    if (std::string cannot = Prepare(program, source, prepared); !cannot.empty())
    {
        return cannot;
    }
    InputSet set;
    if (std::string failure = RunInputSet(harness, prepared, seed, set); !failure.empty())
    {
        return failure;
    }
    if (std::string difference = SourceDifference(prepared, set); !difference.empty())
    {
        return "differs: " + difference;
    }
    return Matches;
}

std::string RunMaxwell(VulkanPipelineHarness& harness, const Outcome& program)
{
    return RunMaxwellAgainst(harness, program, Source(program.Program));
}

// A run's outcome, or the failure of the harness itself as one.
std::string Guarded(std::string (*run)(VulkanPipelineHarness&, const Outcome&), VulkanPipelineHarness& harness,
                    const Outcome& program)
{
    try
    {
        return run(harness, program);
    }
    catch (const std::exception& failure)
    {
        return std::string("the harness failed: ") + failure.what();
    }
}

void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << outcome.Program;
}

class CorpusExecutionTest : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<Outcome>>
{
};

TEST_P(CorpusExecutionTest, ComputesWhatTheGuestComputes)
{
    const Outcome& program = GetParam();
    EXPECT_EQ(Guarded(RunMaxwell, *harness_, program), program.Result);
}

// The CPU driver's level of detail for a cube map changes with the length
// of the direction, which it should not: the face coordinates are the same.
// fs_cube_reflect's compiler divides the refraction direction by its
// largest component before sampling (a zero direction stays zero), and with
// that one change the source computes exactly what the translation does.
TEST_F(CorpusExecutionTest, CubeReflectMatchesItsSourceSampledAsTheGuestSamples)
{
    const auto program = std::find_if(Outcomes().begin(), Outcomes().end(),
                                      [](const Outcome& o) { return o.Program == "fs_cube_reflect"; });
    ASSERT_NE(program, Outcomes().end());
    EXPECT_NE(program->Result, Matches);

    std::string source = Source(program->Program);
    const std::string sample = "texture(envMap, t)";
    const std::string main = "void main() {";
    ASSERT_NE(source.find(sample), std::string::npos);
    ASSERT_NE(source.find(main), std::string::npos);
    source.replace(source.find(sample), sample.size(), "texture(envMap, OnTheCube(t))");
    source.insert(source.find(main), "vec3 OnTheCube(vec3 v)\n"
                                     "{\n"
                                     "    float m = max(max(abs(v.x), abs(v.y)), abs(v.z));\n"
                                     "    return m == 0.0 ? v : v * (1.0 / m);\n"
                                     "}\n");
    std::string outcome;
    try
    {
        outcome = RunMaxwellAgainst(*harness_, *program, source);
    }
    catch (const std::exception& failure)
    {
        outcome = std::string("the harness failed: ") + failure.what();
    }
    EXPECT_EQ(outcome, Matches);
}

std::vector<Outcome> OfKind(const std::string& kind)
{
    std::vector<Outcome> list;
    for (const Outcome& outcome : Outcomes())
    {
        if (outcome.Kind == kind)
        {
            list.push_back(outcome);
        }
    }
    return list;
}

std::string NameOf(const ::testing::TestParamInfo<Outcome>& info)
{
    return info.param.Program;
}

// Whether a module exchanges values between invocations of a subgroup
// (any OpGroupNonUniform* instruction).
bool UsesSubgroupOperations(std::span<const std::uint8_t> spirv)
{
    constexpr std::uint32_t FirstGroupNonUniform = 333, LastGroupNonUniform = 366;
    for (std::size_t at = 5 * 4; at + 4 <= spirv.size();)
    {
        std::uint32_t word = 0;
        std::memcpy(&word, spirv.data() + at, 4);
        const std::uint32_t opcode = word & 0xffff, count = word >> 16;
        if (opcode >= FirstGroupNonUniform && opcode <= LastGroupNonUniform)
        {
            return true;
        }
        if (count == 0)
        {
            break;
        }
        at += std::size_t{count} * 4;
    }
    return false;
}

// How an sm86 kernel is translated and run here: its parameters file, its
// job, the members the job gets for this host, the texture parameters; and,
// once translated, its resources, its grid and the storage buffers
// (parameter name, resource index) it is expected to write.
struct Sm86Launch
{
    Json Params;
    Json Job;
    Json Patch = Json::object();
    bool Addresses = false; // the host has buffer device addresses
    std::map<std::uint32_t, std::string> TextureAt; // parameter offset -> name
    std::uint32_t TableStart = 0;
    std::vector<Resource> Resources;
    std::uint32_t Groups[3] = {1, 1, 1};
    std::vector<std::pair<std::string, std::size_t>> Outputs;
    std::string Failure; // why the kernel cannot run; empty when it can
};

// The launch of a kernel before it is translated: what its job asks for.
Sm86Launch Sm86JobOf(const VulkanPipelineHarness& harness, const Outcome& program)
{
    Sm86Launch launch;
    launch.Params = Json::parse(
        ProgramFiles::ReadAllText((DataFolder(program.Kind) / (program.Program + ".params.json")).string()));
    launch.Job = JobOf(program.Kind, program.Program);
    const Json& params = launch.Params;
    // A host with buffer device addresses says so: global memory that no
    // storage buffer was found for then goes through the device address
    // table.
    launch.Addresses = harness.SupportsDeviceAddresses();
    if (launch.Addresses)
    {
        launch.Patch["bda"] = true;
    }
    // Texture objects are parameters: the host's binding table starts at
    // the first one, so entry s is the parameter 8s bytes further on, which
    // the lowering gives texture slot s; the job names each slot's type.
    std::map<std::uint32_t, std::string>& textureAt = launch.TextureAt;
    for (const Json& param : params.at("params"))
    {
        if (param.at("kind") == "surface")
        {
            launch.Failure = "not yet: surface objects of the parameters have no binding to follow";
            return launch;
        }
        if (param.at("kind") == "texture")
        {
            textureAt[param.at("offset").get<std::uint32_t>()] = param.at("name").get<std::string>();
        }
    }
    launch.TableStart = textureAt.empty() ? 0 : textureAt.begin()->first;
    for (const auto& [offset, name] : textureAt)
    {
        const Json& texture = params.at("textures").at(name);
        if (texture.at("type") != "buffer" || texture.at("format") != "r32f" || (offset - launch.TableStart) % 8 != 0)
        {
            launch.Failure = "not yet: the harness binds r32f buffer textures only";
            return launch;
        }
        launch.Patch["tex"][std::to_string((offset - launch.TableStart) / 8)] = "buffer";
    }
    if (!textureAt.empty())
    {
        launch.Patch["nvn2_table"] = {launch.TableStart, (textureAt.rbegin()->first - launch.TableStart) / 8 + 1, 0};
    }
    return launch;
}

// The rest of the launch, for the kernel's translation.
void LaunchOf(Sm86Launch& launch, const VulkanPipelineHarness& harness, const Translated& translated)
{
    if (harness.SubgroupSize() < 32 && UsesSubgroupOperations(translated.Spirv))
    {
        launch.Failure = NarrowSubgroups;
        return;
    }
    const Json& params = launch.Params;
    const Json& job = launch.Job;
    std::vector<Resource>& resources = launch.Resources;
    std::size_t bankResource = 0;
    Resource support;
    support.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    support.Bytes = SupportBufferBytes(32);
    resources.push_back(support);
    for (const Json& entry : translated.Report.at("cbufs"))
    {
        Resource buffer;
        buffer.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        buffer.Number = entry.at("binding").get<std::uint32_t>();
        buffer.Bytes.assign(65536, 0);
        if (entry.at("slot") == 0)
        {
            bankResource = resources.size();
            std::vector<std::uint8_t> bank = CudaConstantBank0(params, job.value("local_mem", 0u));
            std::copy(bank.begin(), bank.end(), buffer.Bytes.begin());
        }
        else if (entry.at("slot") == 1 && job.contains("c1"))
        {
            const std::string hex = job.at("c1").get<std::string>();
            for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
            {
                buffer.Bytes[index / 2] = static_cast<std::uint8_t>(std::stoi(hex.substr(index, 2), nullptr, 16));
            }
        }
        else
        {
            launch.Failure = "reads constant buffer " + entry.at("slot").dump() + ", which CUDA does not fill";
            return;
        }
        resources.push_back(buffer);
    }
    // Each pointer parameter n points to guest address (n + 1) << 24 and
    // has one buffer: the report's storage buffers for its constant buffer 0
    // location view it, and the device address table maps its address onto
    // it.
    std::map<std::string, std::size_t> bufferOf; // parameter name -> resource
    std::vector<std::pair<std::string, std::size_t>>& outputs = launch.Outputs;
    std::uint32_t nextBinding = 0;
    for (const char* kind : {"cbufs", "sbufs"})
    {
        for (const Json& entry : translated.Report.at(kind))
        {
            nextBinding = std::max(nextBinding, entry.at("binding").get<std::uint32_t>() + 1);
        }
    }
    std::uint64_t nextAddress = 0;
    auto bufferFor = [&](const Json& param, std::uint32_t binding)
    {
        const std::string name = param.at("name").get<std::string>();
        Resource storage;
        storage.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        storage.Number = binding;
        if (const auto known = bufferOf.find(name); known != bufferOf.end())
        {
            storage.SameAs = static_cast<int>(known->second);
            resources.push_back(storage);
            return;
        }
        const Json& buffer = params.at("buffers").at(name);
        storage.Bytes = ElementBytes(buffer.at("init"), buffer.at("elem").get<std::string>());
        storage.Bytes.resize(buffer.at("bytes").get<std::size_t>(), 0);
        nextAddress += std::uint64_t{1} << 24;
        storage.GuestAddress = launch.Addresses ? nextAddress : 0;
        bufferOf[name] = resources.size();
        if (params.at("expected").contains(name))
        {
            outputs.push_back({name, resources.size()});
        }
        resources.push_back(storage);
    };
    bool table = false;
    for (const Json& entry : translated.Report.at("sbufs"))
    {
        if (entry.contains("table"))
        {
            Resource addressTable;
            addressTable.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            addressTable.Number = entry.at("binding").get<std::uint32_t>();
            addressTable.AddressTable = true;
            resources.push_back(addressTable);
            table = true;
            continue;
        }
        const Json* pointer = nullptr;
        for (const Json& param : params.at("params"))
        {
            if (param.at("kind") == "buffer" && entry.at("cb_slot") == 0 && !entry.contains("ptr") &&
                param.at("offset").get<std::uint32_t>() == 4 * entry.at("cb_offset").get<std::uint32_t>())
            {
                pointer = &param;
            }
        }
        if (pointer == nullptr)
        {
            launch.Failure = "a storage buffer of the report is no pointer parameter: " + entry.dump();
            return;
        }
        bufferFor(*pointer, entry.at("binding").get<std::uint32_t>());
    }
    // Buffers reached through the table alone still need memory of their
    // own, bound where the module does not look.
    for (const Json& param : params.at("params"))
    {
        if (table && param.at("kind") == "buffer" && !bufferOf.contains(param.at("name").get<std::string>()))
        {
            bufferFor(param, nextBinding++);
        }
    }
    if (launch.Addresses && bankResource != 0)
    {
        std::vector<std::uint8_t>& bank = resources.at(bankResource).Bytes;
        for (const Json& param : params.at("params"))
        {
            if (param.at("kind") == "buffer" && bufferOf.contains(param.at("name").get<std::string>()))
            {
                const std::uint64_t address = resources[bufferOf.at(param.at("name").get<std::string>())].GuestAddress;
                std::memcpy(bank.data() + param.at("offset").get<std::size_t>(), &address, 8);
            }
        }
    }
    for (const Json& entry : translated.Report.at("textures"))
    {
        const std::int32_t slot = korvane_qelto::DoduQelto::Accessor::TexSlot(entry.at("handle").get<std::int32_t>(),
                                                                            entry.at("cbuf_slot").get<std::int32_t>());
        const auto texture =
            launch.TextureAt.find(launch.TableStart + 8 * static_cast<std::uint32_t>(std::max(slot, 0)));
        if (slot < 0 || texture == launch.TextureAt.end())
        {
            launch.Failure = "a texture of the report is no texture parameter: " + entry.dump();
            return;
        }
        Resource texels;
        texels.Type = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
        texels.Number = entry.at("binding").get<std::uint32_t>();
        texels.Format = VK_FORMAT_R32_SFLOAT;
        texels.Bytes = ElementBytes(params.at("textures").at(texture->second).at("data"), "f32");
        resources.push_back(texels);
    }
    const Json& grid = params.at("launch").at("grid");
    for (std::size_t axis = 0; axis < 3; ++axis)
    {
        launch.Groups[axis] = grid[axis].get<std::uint32_t>();
    }
    if (outputs.size() != params.at("expected").size())
    {
        launch.Failure = "not every written buffer has a storage buffer in the report";
    }
}

// Runs one sm86 kernel with its parameters file; "matches" or what differed.
std::string RunSm86(VulkanPipelineHarness& harness, const Outcome& program)
{
    Sm86Launch launch = Sm86JobOf(harness, program);
    if (!launch.Failure.empty())
    {
        return launch.Failure;
    }
    const Translated translated = TranslateJob(program.Kind, program.Program, launch.Patch);
    if (std::optional<std::string> cannot = WhyItCannotRun(translated))
    {
        return *cannot;
    }
    LaunchOf(launch, harness, translated);
    if (!launch.Failure.empty())
    {
        return launch.Failure;
    }
    const Json& params = launch.Params;
    const VulkanPipelineHarness::Results got = harness.RunCompute(translated.Spirv, launch.Resources, launch.Groups);
    if (!got.Failure.empty())
    {
        return "the translated module does not run: " + got.Failure;
    }
    for (const auto& [name, index] : launch.Outputs)
    {
        const Json& compare = params.at("compare").at(name);
        std::string difference =
            CompareElements(got.Resources[index], params.at("expected").at(name),
                            params.at("buffers").at(name).at("elem").get<std::string>(),
                            compare.at("abs").get<double>(), compare.at("rel").get<double>());
        if (!difference.empty())
        {
            return "differs: " + name + ", " + difference;
        }
    }
    return Matches;
}

class Sm86ExecutionTest : public CorpusExecutionTest
{
};

TEST_P(Sm86ExecutionTest, ComputesWhatTheKernelComputes)
{
    const Outcome& program = GetParam();
    if (const std::string absent = AbsentFromFolder(program.Kind, program.Program); !absent.empty())
    {
        GTEST_SKIP() << absent;
    }
    EXPECT_EQ(Guarded(RunSm86, *harness_, program), program.Result);
}

// The GLSL text of a compute program, compiled for Vulkan, computes what the
// module of the same job computes: the two run with the same resources and
// every written buffer and image must hold the same bits.
struct GlslRun
{
    std::string Skipped; // why neither can run; empty when they ran
    std::string Result;  // Same, or what differed
};
const std::string Same = "same";

// What the GLSL generator raises for global memory of any width
// (GlobalMemory, GlobalMemoryU8, ...), which GLSL text has no form for: the
// module reaches it through the device address table.
const std::string NoGlslGlobalMemory = "InvalidOperationException: Invalid storage kind GlobalMemory";

// Whether a module reaches global memory through the device address table.
bool UsesDeviceAddressTable(const Json& report)
{
    for (const Json& entry : report.at("sbufs"))
    {
        if (entry.contains("table"))
        {
            return true;
        }
    }
    return false;
}

// A translation with its GLSL text. A job that fails only when it asks for
// GLSL text is the GLSL generator's failure, never a reason to skip; except
// that a module using the device address table has no GLSL text to compare.
GlslRun TranslateWithGlsl(const std::string& folder, const Outcome& program, const Json& extra,
                          Translated& translated)
{
    translated = TranslateJob(folder, program.Program, extra, true);
    if (!translated.Error.empty())
    {
        const Translated alone = TranslateJob(folder, program.Program, extra);
        if (alone.Error.empty() && translated.Error.starts_with(NoGlslGlobalMemory) &&
            UsesDeviceAddressTable(alone.Report))
        {
            return {"cannot run as GLSL: the module reaches global memory through device addresses, which GLSL "
                    "text has no form for",
                    ""};
        }
        if (alone.Error.empty())
        {
            return {"", "the GLSL pass fails: " + translated.Error};
        }
    }
    if (std::optional<std::string> cannot = WhyItCannotRun(translated))
    {
        return {*cannot, ""};
    }
    return {};
}

// The first difference between two runs: colour targets, depth, then the
// written resources (by index, with their names); empty when they agree.
std::string FirstDifference(const VulkanPipelineHarness::Results& expected, const VulkanPipelineHarness::Results& got,
                            const std::vector<std::pair<std::size_t, std::string>>& written)
{
    for (std::size_t target = 0; target < expected.Targets.size(); ++target)
    {
        if (std::string difference = CompareBytes(expected.Targets[target], got.Targets[target],
                                                  "colour target " + std::to_string(target));
            !difference.empty())
        {
            return difference;
        }
    }
    if (std::string difference = CompareBytes(expected.Depth, got.Depth, "depth"); !difference.empty())
    {
        return difference;
    }
    for (const auto& [index, what] : written)
    {
        if (std::string difference = CompareBytes(expected.Resources[index], got.Resources[index], what);
            !difference.empty())
        {
            return difference;
        }
    }
    return "";
}

// Both runs of one program (`run` dispatches or draws a module of the
// stage); `written` names the resources (by index) to compare. The module
// runs twice: a module whose results vary from run to run (it reads what
// the order of its invocations decides) has no results to compare.
using ModuleRun = std::function<VulkanPipelineHarness::Results(const std::vector<std::uint8_t>& module)>;
GlslRun RunBoth(const Translated& translated, const std::string& stage, const ModuleRun& run,
                const std::vector<std::pair<std::size_t, std::string>>& written)
{
    std::vector<std::uint8_t> module;
    if (std::string error = KorvaneTest::CompileGlsl(translated.Glsl, stage, module); !error.empty())
    {
        return {"", "the GLSL text does not compile: " + error};
    }
    const VulkanPipelineHarness::Results fromSpirv = run(translated.Spirv);
    if (!fromSpirv.Failure.empty())
    {
        return {"", "the module does not run: " + fromSpirv.Failure};
    }
    const VulkanPipelineHarness::Results again = run(translated.Spirv);
    if (std::string difference = FirstDifference(fromSpirv, again, written); !difference.empty())
    {
        return {"the module's results vary from run to run: " + difference, ""};
    }
    const VulkanPipelineHarness::Results fromGlsl = run(module);
    if (!fromGlsl.Failure.empty())
    {
        return {"", "the GLSL text does not run: " + fromGlsl.Failure};
    }
    if (std::string difference = FirstDifference(fromSpirv, fromGlsl, written); !difference.empty())
    {
        return {"", "differs: " + difference};
    }
    return {"", Same};
}

// The written resources of a bound 64-bit program that a GLSL text's run
// is compared on (by index into the translation's list), with their names:
// all but the images whose contents depend on the order of invocations.
std::vector<std::pair<std::size_t, std::string>> WrittenByTranslation(const Bound& bound, const Setup& setup)
{
    std::vector<std::pair<std::size_t, std::string>> written;
    for (auto [referenceIndex, translatedIndex] : bound.Written)
    {
        const Resource& resource = bound.Translated[translatedIndex];
        const bool isBuffer = resource.Type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        const std::uint32_t sourceBinding = bound.Reference[referenceIndex].Number - (isBuffer ? BufferBase : ImageBase);
        if (!isBuffer && setup.Unordered.contains(sourceBinding))
        {
            continue;
        }
        written.push_back({translatedIndex, std::string(isBuffer ? "buffer" : "image") + " binding " +
                                                std::to_string(resource.Number)});
    }
    return written;
}

GlslRun RunGlslMaxwell(VulkanPipelineHarness& harness, const Outcome& program)
{
    MaxwellProgram prepared{program, MaxwellJobOf(program), Source(program.Program), {}, {}};
    if (GlslRun run = TranslateWithGlsl("maxwell", program, prepared.Job.Extra, prepared.Translation);
        !run.Skipped.empty() || !run.Result.empty())
    {
        return run;
    }
    const InputSet set = BindInputSet(prepared, 0);
    if (!set.Failure.empty())
    {
        return {set.Failure, ""};
    }
    return RunBoth(prepared.Translation, prepared.Job.Stage == "fragment" ? "frag" : "comp",
                   [&](const std::vector<std::uint8_t>& module) { return RunTranslated(harness, prepared, set, module); },
                   WrittenByTranslation(set.Resources, SetupOf(program.Program)));
}

GlslRun RunGlslSm86(VulkanPipelineHarness& harness, const Outcome& program)
{
    if (const std::string absent = AbsentFromFolder(program.Kind, program.Program); !absent.empty())
    {
        return {absent, ""};
    }
    Sm86Launch launch = Sm86JobOf(harness, program);
    if (!launch.Failure.empty())
    {
        return {launch.Failure, ""};
    }
    Translated translated;
    if (GlslRun run = TranslateWithGlsl(program.Kind, program, launch.Patch, translated);
        !run.Skipped.empty() || !run.Result.empty())
    {
        return run;
    }
    LaunchOf(launch, harness, translated);
    if (!launch.Failure.empty())
    {
        return {launch.Failure, ""};
    }
    std::vector<std::pair<std::size_t, std::string>> written;
    for (const auto& [name, index] : launch.Outputs)
    {
        written.push_back({index, name});
    }
    return RunBoth(translated, "comp",
                   [&](const std::vector<std::uint8_t>& module)
                   { return harness.RunCompute(module, launch.Resources, launch.Groups); },
                   written);
}

class GlslExecutionTest : public CorpusExecutionTest
{
};

// Where a program's GLSL text computes other than its module, for causes
// outside the translation, what it shows. softmax_rows: expf ends in two
// fma()s kept in precise variables, whose results glslang leaves without
// NoContraction; the CPU driver then merges them into one and loses the
// second one's correction term. rk4: the same, its Runge-Kutta steps
// chaining fma()s.
const std::map<std::string, std::string>& GlslDifferences()
{
    static const std::map<std::string, std::string> differences = {
        {"softmax_rows", "differs: probs, byte 0: 112, expected 111"},
        {"rk4", "differs: out, byte 32: 213, expected 208"},
    };
    return differences;
}

TEST_P(GlslExecutionTest, GlslTextComputesWhatTheModuleComputes)
{
    const Outcome& program = GetParam();
    GlslRun run;
    try
    {
        run = program.Kind.starts_with("sm86") ? RunGlslSm86(*harness_, program) : RunGlslMaxwell(*harness_, program);
    }
    catch (const std::exception& failure)
    {
        run.Result = std::string("the harness failed: ") + failure.what();
    }
    if (!run.Skipped.empty())
    {
        GTEST_SKIP() << run.Skipped;
    }
    const auto known = GlslDifferences().find(program.Program);
    EXPECT_EQ(run.Result, known == GlslDifferences().end() ? Same : known->second);
}

std::vector<Outcome> OfKinds(std::initializer_list<const char*> kinds)
{
    std::vector<Outcome> list;
    for (const char* kind : kinds)
    {
        for (const Outcome& program : OfKind(kind))
        {
            list.push_back(program);
        }
    }
    return list;
}

// A number from the environment, or `otherwise`.
std::uint32_t FromEnvironment(const char* name, std::uint32_t otherwise)
{
    const char* text = std::getenv(name);
    return text == nullptr ? otherwise : static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

// What an explored input set of a prepared program shows: "" when the
// translation computes what its source computes and its GLSL text (when
// `glsl` holds the text compiled) what its module computes.
std::string ExploreInputSet(VulkanPipelineHarness& harness, const MaxwellProgram& prepared,
                            const std::vector<std::uint8_t>& glsl, std::uint32_t seed)
{
    InputSet set;
    if (std::string failure = RunInputSet(harness, prepared, seed, set); !failure.empty())
    {
        return failure;
    }
    if (std::string difference = SourceDifference(prepared, set); !difference.empty())
    {
        return "the module differs from the source: " + difference;
    }
    if (glsl.empty())
    {
        return "";
    }
    const auto written = WrittenByTranslation(set.Resources, SetupOf(prepared.Program.Program));
    const VulkanPipelineHarness::Results text = RunTranslated(harness, prepared, set, glsl);
    if (!text.Failure.empty())
    {
        return "the GLSL text does not run: " + text.Failure;
    }
    if (std::string difference = FirstDifference(set.Got, text, written); !difference.empty())
    {
        // A module whose results vary from run to run has none to compare.
        const VulkanPipelineHarness::Results again = RunTranslated(harness, prepared, set, prepared.Translation.Spirv);
        return FirstDifference(set.Got, again, written).empty() ? "the GLSL text differs from the module: " + difference
                                                                : "";
    }
    return "";
}

// The 64-bit programs that match their sources on their fixed inputs, on
// explored input sets: each translation against its source (with the
// edits of its setup) and its GLSL text against its module. KORVANE_CORPUS_INPUT_SETS input sets (default
// one) from KORVANE_CORPUS_FIRST_SET (default 1); KORVANE_CORPUS_PROGRAMS,
// a comma-separated list, picks programs.
TEST_F(CorpusExecutionTest, ExploredInputSets)
{
    const std::uint32_t first = FromEnvironment("KORVANE_CORPUS_FIRST_SET", 1);
    const std::uint32_t sets = FromEnvironment("KORVANE_CORPUS_INPUT_SETS", 1);
    const char* only = std::getenv("KORVANE_CORPUS_PROGRAMS");
    for (const Outcome& program : OfKinds({"compute", "fragment", "compute softfloat64", "fragment softfloat64"}))
    {
        if (program.Result != Matches ||
            (only != nullptr && ("," + std::string(only) + ",").find("," + program.Program + ",") == std::string::npos))
        {
            continue;
        }
        SCOPED_TRACE(program.Program + " (" + program.Kind + ")");
        MaxwellProgram prepared;
        const std::string source = Edited(Source(program.Program), SetupOf(program.Program).SourceEdits);
        ASSERT_NE(source, "");
        ASSERT_EQ(Prepare(program, source, prepared), "");
        std::vector<std::uint8_t> glsl;
        Translated withText;
        const GlslRun text = TranslateWithGlsl("maxwell", program, prepared.Job.Extra, withText);
        if (text.Skipped.empty() && text.Result.empty())
        {
            ASSERT_EQ(withText.Spirv, prepared.Translation.Spirv);
            ASSERT_EQ(KorvaneTest::CompileGlsl(withText.Glsl, prepared.Job.Stage == "fragment" ? "frag" : "comp", glsl),
                      "");
        }
        std::uint32_t differing = 0;
        for (std::uint32_t seed = first; seed < first + sets; ++seed)
        {
            std::string outcome;
            try
            {
                outcome = ExploreInputSet(*harness_, prepared, glsl, seed);
            }
            catch (const std::exception& failure)
            {
                outcome = std::string("the harness failed: ") + failure.what();
            }
            if (!outcome.empty() && ++differing <= 4)
            {
                ADD_FAILURE() << program.Program << " (" << program.Kind << "), input set " << seed << ": " << outcome;
            }
        }
        if (differing > 4)
        {
            ADD_FAILURE() << program.Program << " (" << program.Kind << "): " << differing << " input sets of " << sets
                          << " differ";
        }
    }
}

// Explored input sets that differed once, each with what explained it:
// a fault of this harness or of the translation, mended (no edits), or the
// guest program
// computing otherwise than its source, which the source edited to compute
// as the guest does shows (each edit replaces the first text by the second).
struct FoundInputSet
{
    const char* Program;
    const char* Kind;
    std::uint32_t Seed;
    std::vector<std::pair<std::string, std::string>> Edits;
};

void PrintTo(const FoundInputSet& found, std::ostream* out)
{
    *out << found.Program << " (" << found.Kind << "), input set " << found.Seed;
}

class FoundInputSetTest : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<FoundInputSet>>
{
};

TEST_P(FoundInputSetTest, MatchesItsSource)
{
    const FoundInputSet& found = GetParam();
    const std::string source = Edited(Source(found.Program), found.Edits);
    ASSERT_NE(source, "");
    std::string outcome;
    try
    {
        outcome = RunMaxwellAgainst(*harness_, {found.Program, found.Kind, Matches}, source, found.Seed);
    }
    catch (const std::exception& failure)
    {
        outcome = std::string("the harness failed: ") + failure.what();
    }
    EXPECT_EQ(outcome, Matches);
}

const std::string MainStart = "void main() {";

const FoundInputSet FoundInputSets[] = {
    // Doubles computed in single precision: equal infinities once counted
    // as differing (their difference is NaN).
    {"cs_fp64_reduce", "compute softfloat64", 1, {}},
    // A NaN colour: the guest's fragment program writes 0 for it.
    {"fs_interp_modes", "fragment", 1, {}},
    // The guest divides by a count with the high word of the reciprocal of
    // its high word (MUFU.RCP64H and a DMUL, no refinement), and takes the
    // square root as the product with the high word of the reciprocal root
    // (MUFU.RSQ64H): an error of up to 2^-20 that 512 samples, a power of
    // two, never showed.
    {"cs_fp64_reduce",
     "compute",
     13,
     {{"double mean = t.x / max(n, 1.0lf);",
       "double r = HighWord(1.0lf / HighWord(max(n, 1.0lf)));\n        double mean = t.x * r;"},
      {"sqrt(max(t.y / max(n, 1.0lf) - mean * mean, 0.0lf))", "GuestSqrt(max(t.y * r - mean * mean, 0.0lf))"},
      {MainStart, "double HighWord(double x) { return packDouble2x32(uvec2(0u, unpackDouble2x32(x).y)); }\n"
                  "double GuestSqrt(double v) { return v == 0.0lf ? 0.0lf : v * HighWord(inversesqrt(HighWord(v))); }\n" +
                      MainStart}}},
    // The guest computes z and w of the projection alone, x term first,
    // divides z by w as a product with the reciprocal (MUFU.RCP and FMUL)
    // and scales and offsets in a saturating FFMA: one unit in the last
    // place apart in the depth target, which is compared bit for bit.
    {"fs_depth_write",
     "fragment",
     9,
     {{"vec4 clip = proj * vec4(hit, 1.0);\n    gl_FragDepth = clip.z / clip.w * 0.5 + 0.5;",
       "float cz = fma(hit.z, proj[2].z, fma(hit.y, proj[1].z, hit.x * proj[0].z)) + proj[3].z;\n"
       "    float cw = fma(hit.z, proj[2].w, fma(hit.y, proj[1].w, hit.x * proj[0].w)) + proj[3].w;\n"
       "    gl_FragDepth = clamp(fma(cz * (1.0 / cw), 0.5, 0.5), 0.0, 1.0);"}}},
    // The depth reference of a shadow array texture, out of [0, 1] here:
    // quantised and clamped by the translation, not by the source.
    {"fs_shadow_pcf", "fragment", 1, {QuantisedArrayReference}},
    {"fs_shadow_pcf", "fragment", 3, {QuantisedArrayReference}},
    // The guest divides the force by the mass as a product with the
    // reciprocal (MUFU.RCP and FMUL), which overflows where the quotient
    // is just below the largest float.
    {"cs_particle_update",
     "compute",
     4,
     {{"force / max(p.velMass.w, 1e-3)", "force * (1.0 / max(p.velMass.w, 1e-3))"}}},
    // TXD's derivatives were taken as du/dx, dv/dx, du/dy, dv/dy; the guest
    // pairs them by coordinate (du/dx, du/dy, dv/dx, dv/dy), so an uneven
    // gradient sampled another level.
    {"fs_texture_ops", "fragment", 10, {}},
    {"fs_texture_ops", "fragment", 20, {LastLayerClamped}},
    {"fs_forward_lighting", "fragment", 6, {LightingAsTheGuestComputes[0]}},
    {"fs_forward_lighting", "fragment", 4, {LightingAsTheGuestComputes[1]}},
    {"fs_forward_lighting", "fragment", 12, {LightingAsTheGuestComputes[2]}},
    {"fs_forward_lighting", "fragment", 36, {LightingAsTheGuestComputes[3], LightingAsTheGuestComputes[4]}},
    // The shadow coordinates of one invocation of a quad leave the map: the
    // source returns early, the guest samples with the registers it holds
    // (the fog as the guest blends it: a colour that absorbs it too).
    {"fs_forward_lighting",
     "fragment",
     77,
     {LightingAsTheGuestComputes[0], LightingAsTheGuestComputes[1], LightingAsTheGuestComputes[5]}},
    {"fs_forward_lighting",
     "fragment",
     52,
     {LightingAsTheGuestComputes[0], LightingAsTheGuestComputes[1], LightingAsTheGuestComputes[5]}},
    // 1 - d^2 / r^2 near a light's radius: the guest's distance, direction
    // and reciprocal.
    {"fs_forward_lighting",
     "fragment",
     20,
     {LightingAsTheGuestComputes[3], LightingAsTheGuestComputes[4], LightingAsTheGuestComputes[6]}},
    {"fs_forward_lighting",
     "fragment",
     48,
     {LightingAsTheGuestComputes[0], LightingAsTheGuestComputes[1], LightingAsTheGuestComputes[6]}},
    // Both, a quad leaving the shadow map and an attenuation near 0, where
    // the tangent frame's last bits count too.
    {"fs_forward_lighting", "fragment", 97, LightingAsTheGuestComputes},
    {"fs_gbuffer_mrt", "fragment", 3, GbufferNormalAsTheGuestComputes},
    {"fs_shadow_pcf", "fragment", 4, WithQuantisedArrayReference(ShadowCoordinatesAsTheGuestComputes)},
    {"fs_derivatives", "fragment", 6, BumpAsTheGuestComputes},
};

std::string FoundName(const ::testing::TestParamInfo<FoundInputSet>& info)
{
    const std::string kind = info.param.Kind;
    return std::string(info.param.Program) + (kind.ends_with(SoftFloat64) ? "_softfloat64" : "") + "_" +
           std::to_string(info.param.Seed);
}

INSTANTIATE_TEST_SUITE_P(Explored, FoundInputSetTest, ::testing::ValuesIn(FoundInputSets), FoundName);

// The table in README.md is the outcome list; KORVANE_WRITE_EXECUTION_TABLE
// set in the environment rewrites it.
TEST(CorpusExecutionTable, ReadmeShowsEveryOutcome)
{
    const fs::path readme = fs::path(KORVANE_TEST_DATA_DIR).parent_path() / "korvane_qelto" / "README.md";
    std::map<std::string, std::pair<int, int>> counts;
    std::string table = "| program | kind | outcome |\n|---|---|---|\n";
    for (const Outcome& outcome : Outcomes())
    {
        table += "| " + outcome.Program + " | " + outcome.Kind + " | " + outcome.Result + " |\n";
        auto& [matching, all] = counts[outcome.Kind];
        matching += outcome.Result == Matches ? 1 : 0;
        ++all;
    }
    std::string summary;
    for (const auto& [kind, count] : counts)
    {
        summary += "- " + kind + ": " + std::to_string(count.first) + " of " + std::to_string(count.second) +
                   " match\n";
    }
    const std::string begin = "<!-- outcomes -->\n", end = "<!-- end of outcomes -->\n";
    std::string text = ProgramFiles::ReadAllText(readme.string());
    const std::size_t from = text.find(begin), to = text.find(end);
    ASSERT_NE(from, std::string::npos) << readme;
    ASSERT_NE(to, std::string::npos) << readme;
    const std::string current = text.substr(from + begin.size(), to - from - begin.size());
    const std::string wanted = summary + "\n" + table;
    if (current != wanted && std::getenv("KORVANE_WRITE_EXECUTION_TABLE") != nullptr)
    {
        text.replace(from + begin.size(), to - from - begin.size(), wanted);
        std::ofstream(readme, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(current, wanted) << "README.md is out of date: run with KORVANE_WRITE_EXECUTION_TABLE=1";
}

INSTANTIATE_TEST_SUITE_P(Kernel, Sm86ExecutionTest, ::testing::ValuesIn(OfKind("sm86")), NameOf);
// The kernels of the second folder: a suite of their own, so that a name
// may be used in both folders.
INSTANTIATE_TEST_SUITE_P(More, Sm86ExecutionTest, ::testing::ValuesIn(OfKind("sm86_more")), NameOf);
// Kernels of sm86_more built with other compiler options.
INSTANTIATE_TEST_SUITE_P(Variant, Sm86ExecutionTest, ::testing::ValuesIn(OfKind("sm86_variants")), NameOf);
INSTANTIATE_TEST_SUITE_P(Compute, CorpusExecutionTest, ::testing::ValuesIn(OfKind("compute")), NameOf);
INSTANTIATE_TEST_SUITE_P(Fragment, CorpusExecutionTest, ::testing::ValuesIn(OfKind("fragment")), NameOf);
INSTANTIATE_TEST_SUITE_P(ComputeSoftFloat64, CorpusExecutionTest, ::testing::ValuesIn(OfKind("compute softfloat64")),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(FragmentSoftFloat64, CorpusExecutionTest,
                         ::testing::ValuesIn(OfKind("fragment softfloat64")), NameOf);
INSTANTIATE_TEST_SUITE_P(Glsl, GlslExecutionTest, ::testing::ValuesIn(OfKinds({"compute", "fragment", "sm86", "sm86_more"})),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(GlslVariant, GlslExecutionTest, ::testing::ValuesIn(OfKind("sm86_variants")), NameOf);
// The same programs translated without doubles: a second suite, as their
// names are those of the programs above.
INSTANTIATE_TEST_SUITE_P(GlslSoftFloat64, GlslExecutionTest,
                         ::testing::ValuesIn(OfKinds({"compute softfloat64", "fragment softfloat64"})), NameOf);

} // namespace

namespace
{

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

TEST(CudaConstantBankTest, LaunchValuesAndParametersWhereTheKernelReadsThem)
{
    const Json params = Json::parse(ProgramFiles::ReadAllText(
        (fs::path(KORVANE_TEST_DATA_DIR) / "sm86" / "saxpy.params.json").string()));
    const std::vector<std::uint8_t> bank = CudaConstantBank0(params, 0x400);
    EXPECT_EQ(Word(bank, 0x0), 64u);  // blockDim
    EXPECT_EQ(Word(bank, 0x4), 1u);
    EXPECT_EQ(Word(bank, 0xc), 2u);   // gridDim
    EXPECT_EQ(Word(bank, 0x14), 1u);
    EXPECT_EQ(Word(bank, 0x28), 0x400u); // stack top
    EXPECT_EQ(Word(bank, 0x160), std::bit_cast<std::uint32_t>(2.5f)); // alpha
    EXPECT_EQ(Word(bank, 0x168), 0u); // x: a pointer, bound as a storage buffer
    EXPECT_EQ(Word(bank, 0x178), 100u); // n
}

TEST(CudaConstantBankTest, ElementsRoundTripAndCompareWithTolerances)
{
    struct Case
    {
        const char* Elem;
        Json Values;
        Json Expected;
        double Absolute, Relative;
        std::string Difference;
    };
    const Case cases[] = {
        {"f32", {1.5, -2.0}, {1.5, -2.0}, 0, 0, ""},
        {"f32", {1.5, 2.0}, {1.5, 2.5}, 0.25, 0, "element 1: 2, expected 2.5"},
        {"f32", {1.0, 2.0}, {1.0, 2.0000001}, 0, 1e-6, ""},
        {"f32", {"NaN", "-Infinity"}, {"NaN", "-Infinity"}, 0, 0, ""},
        {"f16", {0.5, -3.0}, {0.5, -3.0}, 0, 0, ""},
        {"bf16", {1.5}, {1.5}, 0, 0, ""},
        {"i8", {-3, 5}, {-3, 6}, 0, 0, "element 1: 5, expected 6"},
        {"u64", {1, 2}, {nullptr, 2}, 0, 0, ""}, // null: not checked
        // 64-bit integers exactly, past the 53 bits of a double.
        {"u64", {9223372036854775809ull}, {9223372036854775808ull}, 0, 0,
         "element 0: 9223372036854775809, expected 9223372036854775808"},
        {"i64", {-4611686018427387905ll}, {-4611686018427387904ll}, 0, 0,
         "element 0: -4611686018427387905, expected -4611686018427387904"},
        {"u64", {18446744073709551615ull}, {18446744073709551615ull}, 0, 0, ""},
        {"u8", {200, 7}, {201, 7}, 1, 0, ""},
        {"i32", {7}, {7, 8}, 0, 0, "only 4 bytes"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.Elem + (" " + test.Values.dump()));
        const std::vector<std::uint8_t> bytes = ElementBytes(test.Values, test.Elem);
        EXPECT_EQ(CompareElements(bytes, test.Expected, test.Elem, test.Absolute, test.Relative), test.Difference);
    }
}

TEST(CorpusExecutionCompareTest, FloatsWithinUnitsInTheLastPlace)
{
    const float one = 1.0f;
    const float sixteenAbove = std::bit_cast<float>(std::bit_cast<std::uint32_t>(one) + 16);
    EXPECT_TRUE(CloseFloats(one, sixteenAbove, 16));
    EXPECT_FALSE(CloseFloats(one, std::nextafter(sixteenAbove, 2.0f), 16));
    EXPECT_TRUE(CloseFloats(0.0f, -0.0f, 0));
    EXPECT_TRUE(CloseFloats(std::nanf(""), std::nanf(""), 0));
    EXPECT_FALSE(CloseFloats(std::nanf(""), 1.0f, 16));
    // Across zero: the smallest denormals on both sides are two apart.
    EXPECT_TRUE(CloseFloats(std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), 2));
    EXPECT_FALSE(CloseFloats(std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), 1));
}

// The vertex stages of a fragment program: both compile, and an integer
// input reaches the translated side as the same bits in a float vector.
TEST(CorpusExecutionVertexTest, TypedAndUntypedStagesCompile)
{
    const std::vector<Declaration> inputs = Declarations("layout(location = 0) in vec2 uv;\n"
                                                         "layout(location = 1) flat in ivec2 ids;\n"
                                                         "layout(location = 2) noperspective in float depth;\n");
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[1].Qualifiers, "flat in ");
    EXPECT_EQ(inputs[1].Type, "ivec2");
    const VertexStages stages = VertexStagesFor(inputs);
    std::vector<std::uint8_t> module;
    EXPECT_EQ(KorvaneTest::CompileGlsl(stages.Typed, "vert", module), "") << stages.Typed;
    EXPECT_EQ(KorvaneTest::ValidateSpirv(module), "");
    EXPECT_EQ(KorvaneTest::CompileGlsl(stages.Untyped, "vert", module), "") << stages.Untyped;
    EXPECT_EQ(KorvaneTest::ValidateSpirv(module), "");
    EXPECT_NE(stages.Untyped.find("layout(location = 1) flat out vec4 v1;"), std::string::npos);
    EXPECT_NE(stages.Untyped.find("intBitsToFloat(ivec4("), std::string::npos);
}

} // namespace
