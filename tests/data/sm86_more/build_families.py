#!/usr/bin/env python3
"""Rebuilds the kernels of families.cu, idioms.cu, workloads.cu, coverage.cu, reach.cu, families2.cu,
everyday.cu, graphics.cu and numeric.cu where CUDA is installed: each <kernel>.bin (the .text.<kernel>
section of the cubin), <kernel>.params.json (inputs, and the expected outputs computed by the host
build of the same source) and their entries of jobs.json. Usage:
build_families.py [cuda dir [source ...]] (every source by default).

KORVANE_NVCC_FLAGS (extra flags for the device compile, e.g. "-Xptxas -O1")
and KORVANE_SM86_OUT (a folder for the files in place of this one) build a
variant of the kernels for runs by hand; the tests read such a folder when
KORVANE_SM86_MORE_DIR names it.

A kernel's parameters are buffers (name, element, initial values, written)
or Values passed by value; both are laid out in constant bank 0 from 0x160
in their order, as CUDA lays them out, and the host build reads each from a
file of its name."""
import collections, json, os, random, re, shlex, struct, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.environ.get("KORVANE_SM86_OUT") or HERE
EXTRA_FLAGS = shlex.split(os.environ.get("KORVANE_NVCC_FLAGS", ""))
CUDA = sys.argv[1] if len(sys.argv) > 1 else "/usr/local/cuda"
NVCC = os.path.join(CUDA, "bin", "nvcc")
FORMATS = {"i8": "b", "u8": "B", "i16": "h", "u16": "H", "i32": "i", "u32": "I", "i64": "q", "u64": "Q",
           "f16": "e", "f32": "f", "f64": "d"}
# A parameter passed by value: its C type gives its element, size and
# alignment in constant bank 0. A __half2 is given as the 32-bit word of its
# two halves (low half first).
Value = collections.namedtuple("Value", "name type value")
VALUE_TYPES = {"int": ("i32", 4), "unsigned": ("u32", 4), "float": ("f32", 4), "double": ("f64", 8),
               "long long": ("i64", 8), "__half2": ("u32", 4)}
rng = random.Random(86)


def ints(n, lo, hi):
    return [rng.randint(lo, hi) for _ in range(n)]


def floats(n, lo, hi):
    return [struct.unpack("f", struct.pack("f", rng.uniform(lo, hi)))[0] for _ in range(n)]


def zeros(n):
    return [0] * n


def f32(v):
    """v rounded to single precision."""
    return struct.unpack("f", struct.pack("f", v))[0]


def halves(n, lo, hi):
    return [struct.unpack("e", struct.pack("e", rng.uniform(lo, hi)))[0] for _ in range(n)]


def half2_bits(lo, hi):
    return struct.unpack("<I", struct.pack("<2e", lo, hi))[0]


def divisors(n):
    out = []
    for v in ints(n, -100000, 100000):
        out.append(v if v not in (0, -1) else 3)
    out[:6] = [1, -2, 7, 65536, -65536, 2147483647]
    return out


# Particle: int id; float x, y; short tag; unsigned char flags[2] (16 bytes),
# given as 32-bit words.
def particles(n):
    words = []
    for i in range(n):
        x, y = floats(2, -8, 8)
        tag = rng.randint(-30000, 30000) & 0xffff
        flags = rng.randint(0, 0xffff)
        words += [rng.randint(-1000, 1000) & 0xffffffff, struct.unpack("I", struct.pack("f", x))[0],
                  struct.unpack("I", struct.pack("f", y))[0], tag | flags << 16]
    return words


NAN = float("nan")
INF = float("inf")
KERNELS = [
    ("int_divmod", "signed and unsigned division and remainder by per-thread divisors and by 7, -3, 1000, 10 and 16",
     64, 1, [("a", "i32", [-2147483648, 2147483647, -7, 7, 0, -1] + ints(58, -2**31 + 1, 2**31 - 1), False),
             ("b", "i32", divisors(64), False), ("out", "i32", zeros(640), True)], {}),
    ("int64_ops", "64-bit add, subtract, multiply, shifts by 0-63, signed and unsigned compare, widening multiply",
     64, 1, [("a", "i64", [-2**63, 2**63 - 1, 0, 1] + ints(60, -2**63, 2**63 - 1), False),
             ("b", "i64", [-1, 1, 0, 2**40] + ints(30, -2**63, 2**63 - 1) + ints(30, -2**20, 2**20), False),
             ("s", "i32", list(range(64)), False), ("out", "i64", zeros(640), True)], {}),
    ("int64_div", "64-bit unsigned division and signed remainder by per-thread divisors (0 and -1 guarded)",
     64, 1, [("a", "i64", [-2**63, 2**63 - 1, 0, 1, -7, 7] + ints(58, -2**63, 2**63 - 1), False),
             ("b", "i64", [-1, 1, 0, 2**40, 3, -3] + ints(29, -2**63, 2**63 - 1) + ints(29, -2**20, 2**20), False),
             ("out", "i64", zeros(128), True)], {}),
    ("byte_half", "signed and unsigned byte and half-word loads, byte and half-word stores",
     64, 1, [("sb", "i8", ints(64, -128, 127), False), ("ub", "u8", ints(64, 0, 255), False),
             ("sh", "i16", ints(64, -32768, 32767), False), ("uh", "u16", ints(64, 0, 65535), False),
             ("out", "i32", zeros(256), True), ("ob", "u8", zeros(128), True), ("oh", "i16", zeros(128), True)], {}),
    ("float_convert",
     "float to int rounding to nearest, toward zero, down and up, float to unsigned, int and unsigned to float "
     "(correctly rounded conversions: compared exactly)",
     64, 1, [("a", "f32", [0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 1e9, -1e9] + floats(56, -1e6, 1e6), False),
             ("n", "i32", [16777217, -16777217, 2147483647, -2147483648] + ints(60, -2**31, 2**31 - 1), False),
             ("out", "i32", zeros(384), True), ("fout", "f32", zeros(128), True)], {}),
    ("double_convert",
     "double to float, float to double with a double multiply-add, int to double and a double division "
     "(correctly rounded: compared exactly)",
     64, 1, [("a", "f32", floats(64, -1e6, 1e6), False),
             ("n", "i32", [2147483647, -2147483648] + ints(62, -2**31, 2**31 - 1), False),
             ("d", "f64", [0.1, 3.4e38, 1e-40, -2.5] + [rng.uniform(-1e10, 1e10) for _ in range(60)], False),
             ("fout", "f32", zeros(64), True), ("dout", "f64", zeros(128), True)], {}),
    ("float_funcs",
     "sqrt, rsqrt, fast exp, log, sin, cos, fminf and fmaxf with NaN, saturate, fast divide; x in [0.25, 64], y in "
     "[-3, 3] with NaNs (the fast approximations and rsqrt differ from the host's exact functions by a few units in "
     "the last place, and sin/cos near zero by an absolute error: compared with tolerance)",
     64, 1, [("a", "f32", floats(64, 0.25, 64), False),
             ("b", "f32", [NAN, -0.0, 0.0, 3.0] + floats(59, -3, 3) + [NAN], False),
             ("out", "f32", zeros(640), True)], {"out": {"abs": 2e-6, "rel": 4e-6}}),
    ("float_sincos",
     "accurate sinf and cosf of 3y, y in [-3, 3] and a few large values (the device's and the host's libraries may "
     "differ in the last place: compared with tolerance)",
     64, 1, [("b", "f32", [0.0, -0.0, 1e4, -3e5, 40000.5] + floats(59, -3, 3), False),
             ("out", "f32", zeros(128), True)], {"out": {"abs": 1e-6, "rel": 2e-7}}),
    ("bits_minmax", "min, max, abs, popc, clz, ffs, brev, byte_perm (fixed and per-thread selectors), umulhi, mulhi",
     64, 1, [("a", "i32", [0, -1, -2147483648, 2147483647, 1, 0x10000] + ints(58, -2**31, 2**31 - 1), False),
             ("b", "i32", [0, 1, -1, 0x80000000 - 2**32, 3, 0] + ints(58, -2**31, 2**31 - 1), False),
             ("out", "i32", zeros(768), True)], {}),
    ("loops", "capped Collatz-like loop with break, continue and nested branches; nested loops with break and continue",
     64, 1, [("a", "i32", [1, 2, 3, 27, 97, 871, 6171, 77031] + ints(56, 1, 2000000), False),
             ("out", "i32", zeros(192), True)], {}),
    ("local_struct", "a 24-entry local array indexed by run-time values; a 16-byte struct copied, changed and stored",
     64, 1, [("idx", "i32", ints(64, 0, 100000), False), ("in", "u32", particles(64), False),
             ("out", "i32", zeros(128), True), ("pout", "u32", zeros(256), True)], {}),
    ("pred_select", "if/else chains, nested selects and combined conditions on int and float inputs",
     64, 1, [("a", "i32", [0, 10, 11, -10, -11, 4, -4] + ints(57, -40, 40), False),
             ("f", "f32", [0.0, -1.0, 1.0, -0.0, -1.5, 2.0, NAN] + floats(57, -3, 3), False),
             ("out", "i32", zeros(192), True), ("fout", "f32", zeros(64), True)], {}),
    ("shared_tree", "blocks of 128: shared stores, __syncthreads, neighbour windows, a shared tree sum",
     128, 2, [("a", "i32", ints(256, -100000, 100000), False), ("out", "i32", zeros(256), True)], {}),
    ("atomics_global",
     "global atomics: add, min, max (signed and unsigned), and, or, xor, float add of whole numbers (exact in any "
     "order), exchange, compare-and-swap winners counted (which thread wins is not checked)",
     64, 2, [("a", "i32", ints(128, -2**31, 2**31 - 1), False),
             ("c", "i32", [0, 0, 2147483647, 2147483647, -2147483648, -2147483648], True),
             ("u", "u32", [0xffffffff, 0xffffffff, 0, 0, 0, 0, 0xffffffff, 0xffffffff, 0, 0, 0, 0], True),
             ("f", "f32", [0.0, 0.0], True), ("slots", "i32", ints(128, -1000, 1000), True), ("won", "i32", [0, 0], True),
             ("flag", "i32", zeros(8), True)], {}),
    ("atomics_shared",
     "shared atomics in a block of 128: add, min, max, and, or, xor, float add of halves (exact in any order), one "
     "compare-and-swap winner counted",
     128, 1, [("a", "i32", ints(128, -2**31, 2**31 - 1), False), ("out", "i32", zeros(16), True),
              ("fout", "f32", zeros(8), True)], {}),
    ("bits64", "64-bit popc, clz, ffs, brev; 24-bit products; halving adds (signed and unsigned, rounding up or not)",
     64, 1, [("a", "i64", [0, -1, -2**63, 1, 2**32] + ints(59, -2**63, 2**63 - 1), False),
             ("b", "i64", [0, -1, 2**63 - 1, 2**40, -3] + ints(59, -2**63, 2**63 - 1), False),
             ("out", "i64", zeros(512), True)], {}),
    ("mul64hi", "high 64 bits of 64 x 64-bit products, unsigned and signed",
     64, 1, [("a", "i64", [0, -1, -2**63, 2**63 - 1] + ints(60, -2**63, 2**63 - 1), False),
             ("b", "i64", [0, -1, -2**63, 2**63 - 1] + ints(60, -2**63, 2**63 - 1), False),
             ("out", "i64", zeros(128), True)], {}),
    ("shared_narrow", "a block of 128: bytes and half-words stored to shared memory, read back by other threads",
     128, 1, [("a", "i32", ints(128, -2**31, 2**31 - 1), False), ("out", "i32", zeros(256), True)], {}),
    ("float_round",
     "add, multiply and fused multiply-add rounding toward zero, down and up; fmaf, roundf, floorf, ceilf, truncf, "
     "copysignf, rintf (each correctly rounded: compared exactly)",
     64, 1, [("a", "f32", [0.5, -0.5, 2.5, -2.5, 1e-38, 3.0e38] + floats(58, -1000, 1000), False),
             ("b", "f32", [1e-8, -1e-8, 0.5, -1.5, -1e-38, 3.0e38] + floats(58, -1000, 1000), False),
             ("out", "f32", zeros(768), True)], {}),
    ("dot_bytes", "four- and two-way byte dot products with accumulators, sums of absolute differences",
     64, 1, [("a", "i32", [0, -1, 0x7f7f7f7f, -2**31] + ints(60, -2**31, 2**31 - 1), False),
             ("b", "i32", [0, -1, -0x7f7f7f80, 2**31 - 1] + ints(60, -2**31, 2**31 - 1), False),
             ("out", "i32", zeros(256), True)], {}),
    ("vector_mem", "float4 and int2 loads, int4 and int2 stores, bytes of a word changed one by one",
     64, 1, [("a", "f32", floats(256, -100, 100), False), ("b", "i32", ints(128, -2**31, 2**31 - 1), False),
             ("c", "u32", ints(64, 0, 2**32 - 1), False), ("fo", "f32", zeros(256), True),
             ("io", "i32", zeros(256), True), ("uo", "u32", zeros(128), True)], {}),
    ("grid2d", "blocks of 16 x 4 in a grid of 2 x 3: thread, block, block size and grid size in x and y",
     (16, 4, 1), (2, 3, 1), [("a", "i32", ints(384, -1000, 1000), False), ("out", "i32", zeros(768), True)], {}),
    ("scalar_float",
     "float parameters as constant-bank operands of additions, products, fused multiply-adds, minimum, maximum, "
     "compares giving a float, a mask or a predicate, and selects: a = 1.75, b = -2.5, z = -0.0 (signs of zero "
     "checked), q = NaN; per-thread values with NaN, infinities, zeros and a subnormal (correctly rounded: compared "
     "exactly; the fused multiply-adds in fused, compared last)",
     64, 1, [Value("a", "float", 1.75),
             ("xs", "f32", [NAN, -0.0, 0.0, INF, -INF, 1.75, -2.5, 3e38, f32(1e-40), 4.0, -4.0, 0.5, 1.0, -1.75, 2.5,
                            -3e38] + floats(48, -8, 8), False),
             ("ys", "f32", [1.0, NAN, -0.0, -INF, 3.0, 1.75, INF, 3e38, f32(-1e-40), 0.0, 5.0, -5.0, 0.5, 2.0, -2.5,
                            f32(1e-30)] + floats(48, -8, 8), False),
             Value("b", "float", -2.5), Value("z", "float", -0.0), Value("q", "float", NAN),
             ("out", "f32", zeros(1024), True), ("iout", "i32", zeros(512), True), ("fused", "f32", zeros(256), True)],
     {}),
    ("scalar_int",
     "int, unsigned and double parameters as constant-bank operands: sums, products, minimum, maximum, absolute "
     "value, logic, byte permutes, funnel shifts (s = 37, taken modulo 32), high products, selects, the halves of a "
     "double; per-thread shifts past 32",
     64, 1, [("xs", "i32", [-2**31, 2**31 - 1, 0, -1, 1, -123457, 123457] + ints(57, -2**31, 2**31 - 1), False),
             ("ys", "i32", [-1, 0, 31, 32, 33, 63, 64, -2**31, 2**31 - 1] + ints(27, 0, 100) +
              ints(28, -2**31, 2**31 - 1), False),
             Value("k", "int", -123457), Value("m", "unsigned", 0x9e3779b9), Value("s", "int", 37),
             Value("d", "double", -1.2345678901234567e300), ("out", "i32", zeros(1280), True)], {}),
    ("uniform_loops",
     "loops of n = 9 trips whose counter and the parameters k, m and s are computed on the uniform datapath and "
     "used as uniform operands of per-thread integer and float arithmetic, two blocks of 64 (the loops with fused "
     "multiply-adds in fused, compared last)",
     64, 2, [("xs", "i32", [0, -1, 2**31 - 1, -2**31] + ints(124, -100000, 100000), False), Value("n", "int", 9),
             Value("k", "int", -77), Value("m", "unsigned", 0x9e3779b9), Value("s", "int", 5),
             ("out", "i32", zeros(1024), True), ("fout", "f32", zeros(256), True), ("fused", "f32", zeros(384), True)],
     {}),
    ("uniform_wide",
     "64-bit products without addend on the uniform datapath: the loop counter times a signed and an unsigned literal",
     64, 1, [("xs", "i32", [0, -1, 2**31 - 1, -2**31] + ints(60, -2**31, 2**31 - 1), False), Value("n", "int", 9),
             ("out", "i64", zeros(128), True)], {}),
    ("param_convert",
     "float parameters (2.5, -0.5, NaN, infinity, -3e9, 5e9) converted to int and unsigned in each rounding (NaN "
     "gives 0, the rest saturate), rounded to integral values (signs of zero checked), square roots; floats packed "
     "into half pairs; int and unsigned parameters (INT_MIN, 2^24 + 1, 2^24 + 3, 0xffffffff) converted to float in "
     "each rounding, in ifout, compared last (correctly rounded: compared exactly, but rsqrtf and __log2f in aout "
     "with tolerance)",
     32, 1, [Value("p0", "float", 2.5), Value("p1", "float", -0.5), Value("p2", "float", NAN),
             Value("p3", "float", INF), Value("p4", "float", -3e9), Value("p5", "float", 5e9),
             Value("n0", "int", -2**31), Value("n1", "int", 2**24 + 1), Value("n2", "int", 2**24 + 3),
             Value("u0", "unsigned", 0xffffffff),
             ("xs", "f32", [NAN, -0.0, 65520.0, 65519.0, f32(1e-8), f32(3e-5), INF, -7.0] + floats(24, -100, 100),
              False),
             ("out", "i32", zeros(960), True), ("fout", "f32", zeros(960), True), ("aout", "f32", zeros(384), True),
             ("hout", "f16", zeros(192), True), ("ifout", "f32", zeros(256), True)],
     {"aout": {"abs": 0, "rel": 1e-6}}),
    ("half2_param",
     "half2 sums, products and fused multiply-adds with a __half2 parameter and with literal pairs in each position, "
     "minimum and maximum (NaN gives the other), compares of single halves, a float parameter packed with an index; "
     "inputs with NaN, infinities, -0.0, 65504 and subnormals (correctly rounded: compared exactly)",
     64, 1, [("hs", "f16", [NAN, 1.0, INF, -2.0, -INF, 0.5, -0.0, 65504.0, 6.103515625e-05, -3.0, 5.960464477539063e-08,
                            2.0, 1.0, NAN, -1.0, -0.0] + halves(112, -8, 8), False),
             Value("h", "__half2", half2_bits(0.333251953125, -2.0)), Value("a", "float", f32(3.14159)),
             ("out", "f16", zeros(1536), True), ("iout", "i32", zeros(128), True)], {}),
    ("uniform_int_operands",
     "loops kept rolled whose counter, the value u = j * 0x1234567 + k and the block index are uniform operands of "
     "a select, a shifted addition and a leading-zero count; a uniform shifted addition, uniform funnel shifts with "
     "a literal high word, a byte permute with a parameter selector (sign-replicating nibbles), sign extensions of "
     "bit fields; two blocks of 64, n = 9, k = -77",
     64, 2, [("xs", "i32", [0, -1, 3, 4, 2**31 - 1, -2**31, 5, -4] + ints(120, -2**31, 2**31 - 1), False),
             Value("n", "int", 9), Value("k", "int", -77), Value("sel", "unsigned", 0x12349c71),
             ("out", "i32", zeros(1152), True)], {}),
    ("uniform_float_operands",
     "loops kept rolled whose values 1 + j / 32 are uniform operands of a select, a product, the fast reciprocal "
     "and base-2 exponential (in approx, compared with tolerance) and a fused multiply-add's addend; u = j * "
     "0x1234567 + k converted rounding down (both in rounded, compared last) and added shifted; floats packed into "
     "half pairs with literals; n = 9, k = -77",
     64, 1, [("ys", "f32", [NAN, -0.0, 0.0, INF, -INF, 1.0, -1.0, 0.5] + floats(56, -4, 4), False),
             ("xs", "i32", ints(64, -2**31, 2**31 - 1), False), Value("n", "int", 9), Value("k", "int", -77),
             ("out", "f32", zeros(128), True), ("iout", "i32", zeros(64), True), ("hout", "f16", zeros(256), True),
             ("approx", "f32", zeros(128), True), ("rounded", "f32", zeros(128), True)],
     {"approx": {"abs": 0, "rel": 1e-6}}),
    ("param_table",
     "a table of eight ints passed by value (t0 to t7), read with the counter of a rolled loop, with the parameter "
     "n = 9 and with per-thread indices",
     64, 1, [Value("t%d" % l, "int", v) for l, v in enumerate([7, -3, 1000000, -2**31, 2**31 - 1, 0, 12345, -999])] +
     [("xs", "i32", ints(64, -2**31, 2**31 - 1), False), Value("n", "int", 9), ("out", "i32", zeros(128), True)], {}),
    ("cache_policy", "loads with an L2 eviction policy made from a per-thread fraction (the policy changes no result)",
     64, 1, [("xs", "i32", ints(64, -2**31, 2**31 - 1), False), ("fs", "f32", floats(64, 0.05, 1.0), False),
             ("out", "i32", zeros(64), True)], {}),
    ("shuffle_clamp",
     "shuffles with lane and clamp word in registers (index, down and butterfly modes, per-thread clamps and "
     "segment masks); matches of all lanes on 32-bit values (warp 0 equal, warp 1 one lane apart) and 64-bit values "
     "(warp 0 one lane apart in the high word, warp 1 equal)",
     64, 1, [("vs", "i32", ints(64, -1000, 1000) + [77] * 32 + [5] * 17 + [6] + [5] * 14, False),
             ("ls", "i32", ints(64, -2**31, 2**31 - 1), False),
             ("cs", "i32", [0x1f, 0, 0x181f, 0x1c07, 0x101f, 0x1f1f] + ints(58, 0, 2**31 - 1), False),
             ("ws", "i64", [2**40 + 3] * 9 + [2**41 + 3] + [2**40 + 3] * 22 + [-5] * 32, False),
             ("out", "i32", zeros(512), True)], {}),
    ("matrix_load",
     "ldmatrix of one, two and four 8x8 matrices of halves, plain and transposed, rows at scattered addresses; one "
     "warp",
     32, 1, [("hs", "u32", ints(128, 0, 2**32 - 1), False), ("out", "u32", zeros(416), True)], {}),
    ("shared_rounds",
     "n = 9 rounds of a rolled loop over shared memory: each thread stores into the round's row at a column of its "
     "own (a permutation), the block synchronises, each thread adds the entry its value selects",
     64, 1, [("xs", "i32", [c + 64 * rng.randint(0, 1000) for c in rng.sample(range(64), 64)] +
              ints(64, -2**31, 2**31 - 1), False), Value("n", "int", 9), ("out", "i32", zeros(64), True)], {}),
    ("match_any", "a match of any lanes: each lane's mask of the lanes holding its value (0 to 3)",
     64, 1, [("vs", "i32", ints(64, 0, 3), False), ("out", "i32", zeros(64), True)], {}),
    ("half2_uniform", "floats packed into half pairs with a uniform value 1 + j / 32 of a rolled loop, n = 9",
     64, 1, [("ys", "f32", floats(64, -4, 4), False), Value("n", "int", 9), ("out", "u32", zeros(64), True)], {}),
    ("mmio_access", "loads and stores of memory-mapped input and output",
     64, 1, [("xs", "i32", ints(64, -2**31, 2**31 - 1), False), ("out", "i32", zeros(64), True)], {}),
]
def magnitudes(n, low, high, digits="f"):
    """n values of random sign whose binary exponents are uniform in
    [low, high): every scale from the subnormals to the largest finite values
    is as likely; digits "f" rounds them to single precision."""
    out = []
    for _ in range(n):
        v = rng.choice((-1, 1)) * rng.uniform(1, 2) * 2.0 ** rng.randint(low, high - 1)
        out.append(f32(v) if digits == "f" else v)
    return out


FLT_MAX, FLT_MIN, FLT_TRUE_MIN = f32(3.4028234663852886e38), 2.0 ** -126, 2.0 ** -149
DBL_MAX, DBL_MIN, DBL_TRUE_MIN = 1.7976931348623157e308, 2.0 ** -1022, 2.0 ** -1074
# Operand pairs for division, reciprocals and square roots: zeros of both
# signs, subnormals (the smallest, the largest, in between), the ends of the
# normal range, infinities, NaN and quotients overflowing or falling into the
# subnormals.
DIVIDE_A = [0.0, -0.0, 1.0, -1.0, FLT_TRUE_MIN, -FLT_TRUE_MIN, f32(1e-40), f32(-3e-39), FLT_MIN - FLT_TRUE_MIN,
            FLT_MIN, FLT_MAX, -FLT_MAX, INF, -INF, NAN, 2.0 ** 126, 2.0 ** 127, f32(1e30), f32(1e-30), 3.0,
            f32(0.1), 16777216.0, f32(1e-40), FLT_MAX, 1.0, f32(5e-39), f32(7e-45), 2.0 ** 127 * 1.5, 0.0, INF,
            f32(-2.5e-38), 9.0]
DIVIDE_B = [0.0, 0.0, -0.0, f32(1e-40), FLT_TRUE_MIN, 3.0, f32(-1e-40), 2.0, FLT_MAX, f32(1e-38), f32(0.5),
            f32(1e-40), 2.0, INF, 1.0, f32(-1e-45), 2.0 ** 126, 2.0 ** -127, f32(1e30), f32(1e-30), 0.0, INF, f32(3e-39),
            f32(-0.25), 2.0 ** -126, 2.0 ** 127, FLT_MAX, f32(1e-38), NAN, -INF, -FLT_TRUE_MIN, 4.0]
DIVIDE64_A = [0.0, -0.0, 1.0, -1.0, DBL_TRUE_MIN, -DBL_TRUE_MIN, 1e-310, -3e-309, DBL_MIN - DBL_TRUE_MIN, DBL_MIN,
              DBL_MAX, -DBL_MAX, INF, -INF, NAN, 2.0 ** 1022, 2.0 ** 1023, 1e300, 1e-300, 3.0, 0.1, 2.0 ** 53,
              1e-310, DBL_MAX, 1.0, 5e-309, 7e-323, 2.0 ** 1023 * 1.5, 0.0, INF, -2.5e-308, 9.0]
DIVIDE64_B = [0.0, 0.0, -0.0, 1e-310, DBL_TRUE_MIN, 3.0, -1e-310, 2.0, DBL_MAX, 1e-307, 0.5, 1e-310, 2.0, INF, 1.0,
              -5e-324, 2.0 ** 1022, 2.0 ** -1023, 1e300, 1e-300, 0.0, INF, 3e-309, -0.25, DBL_MIN, 2.0 ** 1023,
              DBL_MAX, 1e-307, NAN, -INF, -DBL_TRUE_MIN, 4.0]
# Library arguments: specials, exp near its overflow and underflow limits,
# fmodf and remainderf with quotients of every size (and ties of
# remainderf), pow's special cases (negative bases with odd, even and
# fractional exponents, zeros, one, infinities).
LIBRARY_A = [0.0, -0.0, 1.0, -1.0, INF, -INF, NAN, FLT_TRUE_MIN, f32(-1e-40), FLT_MIN, FLT_MAX, 88.5, 89.0,
             -87.5, -103.0, -104.0, -150.0, 0.5, f32(1e30), f32(-1e30), 5.5, -5.5, 7.5, -2.0, -2.0, -0.0, 2.0,
             f32(1e-20), 3.0, f32(0.1), 10.0, -8.0]
LIBRARY_B = [1.0, 2.0, 0.0, -0.0, 3.0, 2.0, 2.0, INF, 0.5, 2.0, f32(1e-30), 1.0, 2.0, 3.0, -1.0, 1.0, 0.0, NAN, f32(7.0),
             f32(3.3), 2.0, -2.0, 2.0, 3.0, 0.5, -3.0, INF, -INF, f32(1e-45), f32(-1e-40), f32(0.25), f32(1.0 / 3.0)]
KERNELS += [
    ("float_divide",
     "float division, reciprocals and square roots (correctly rounded: bits compared exactly, signs of zero and "
     "subnormals included, every NaN made one) of zeros, subnormals, the ends of the normal range, infinities, NaN "
     "and random values of every binary exponent, whose quotients overflow or fall into the subnormals; rsqrtf in "
     "approx (2 units in the last place), compared last with 3",
     128, 1, [("a", "f32", DIVIDE_A + magnitudes(96, -149, 128), False),
              ("b", "f32", DIVIDE_B + magnitudes(96, -149, 128), False),
              ("out", "u32", zeros(1024), True), ("approx", "f32", zeros(256), True)],
     {"approx": {"abs": 0, "rel": 3 * 2.0 ** -23}}),
    ("double_divide",
     "double division, reciprocals and square roots on the operands of float_divide's kind in double precision "
     "(correctly rounded: words compared exactly); rsqrt in approx (1 unit in the last place), compared last with 2",
     64, 1, [("a", "f64", DIVIDE64_A + magnitudes(32, -1074, 1024, "d"), False),
             ("b", "f64", DIVIDE64_B + magnitudes(32, -1074, 1024, "d"), False),
             ("out", "u32", zeros(896), True), ("approx", "f64", zeros(128), True)],
     {"approx": {"abs": 0, "rel": 2 * 2.0 ** -52}}),
    ("float_library",
     "fmodf and remainderf (exact: bits compared), expf, logf and erff (2 units in the last place: near, compared "
     "with 3 and 3 subnormal steps) and powf (4: wide, compared with 5) over specials, subnormals, huge values and "
     "random values of every binary exponent up to 2^40",
     128, 1, [("a", "f32", LIBRARY_A + magnitudes(48, -149, 40) + floats(48, -90, 90), False),
              ("b", "f32", LIBRARY_B + magnitudes(48, -149, 40) + floats(48, -8, 8), False),
              ("out", "u32", zeros(512), True), ("near", "f32", zeros(512), True), ("wide", "f32", zeros(256), True)],
     {"near": {"abs": 3 * FLT_TRUE_MIN, "rel": 3 * 2.0 ** -23}, "wide": {"abs": 5 * FLT_TRUE_MIN, "rel": 5 * 2.0 ** -23}}),
    ("float_trig",
     "sinf and cosf (2 units in the last place: near, compared with 3) and tanf (4: wide, compared with 5) of zeros, "
     "subnormals, infinities, NaN, multiples of pi, and random arguments of every binary exponent up to 2^100 (1e30)",
     128, 1, [("a", "f32", [0.0, -0.0, FLT_TRUE_MIN, f32(-1e-40), INF, -INF, NAN, FLT_MAX, -FLT_MAX, f32(1e30),
                            f32(-1e30), f32(3.14159265), f32(1.5707963), f32(105414.35), f32(1e4), f32(-3e5),
                            f32(40000.5), 2.0 ** 100, 2.0 ** 64, 2.0 ** 24, f32(1e10), f32(123456789.0),
                            f32(-6.2831855), f32(0.5), f32(117435.99), f32(48039.81), f32(-2.0 ** 31), f32(1e-20),
                            f32(7.0e20), 1.0, f32(1e15), f32(-9.4e17)] + magnitudes(64, -20, 101) +
              floats(32, -10, 10), False),
              ("near", "f32", zeros(256), True), ("wide", "f32", zeros(128), True)],
     {"near": {"abs": 3 * FLT_TRUE_MIN, "rel": 3 * 2.0 ** -23}, "wide": {"abs": 5 * FLT_TRUE_MIN, "rel": 5 * 2.0 ** -23}}),
    ("double_library",
     "double exp and log (1 unit in the last place: near, compared with 2) and sin and pow (2: wide, compared with 3) "
     "on moderate arguments: x in [-20, 20] with zeros, infinities and NaN, y in (0, 1000] with zeros, a negative and "
     "a subnormal",
     64, 1, [("a", "f64", [0.0, -0.0, 1.0, -1.0, INF, -INF, NAN, 0.5, 3.141592653589793, 1e-300, -20.0, 20.0, 2.0,
                            -2.0, 3.0, 0.1] + [rng.uniform(-20, 20) for _ in range(48)], False),
             ("b", "f64", [1.0, 2.0, 0.0, -0.0, 0.5, 2.0, 1.0, NAN, INF, 1e-310, -3.0, 1.5, -2.0, 0.25, 10.0, 1e300] +
              [rng.uniform(1e-3, 1000) for _ in range(48)], False),
             ("near", "f64", zeros(128), True), ("wide", "f64", zeros(128), True)],
     {"near": {"abs": 0, "rel": 2 * 2.0 ** -52}, "wide": {"abs": 0, "rel": 3 * 2.0 ** -52}}),
    ("float_root",
     "float reciprocals and square roots alone (correctly rounded: bits compared exactly) of float_divide's operands "
     "and random values of every binary exponent; rsqrtf in approx, compared last with 3 units in the last place",
     128, 1, [("a", "f32", DIVIDE_A + magnitudes(96, -149, 128), False),
              ("b", "f32", DIVIDE_B + magnitudes(96, -149, 128), False),
              ("out", "u32", zeros(512), True), ("approx", "f32", zeros(256), True)],
     {"approx": {"abs": 0, "rel": 3 * 2.0 ** -23}}),
]
# idioms.cu: everyday idioms (switches, early exits, narrow types, range
# ends, rounding, division by constants, shared tiles, local structs,
# predicated stores).
INT_EDGES = [-2**31, 2**31 - 1, 0, -1, 1, -2**31 + 1, 2**31 - 2, 255, 256, -128, 127, 32767, -32768, 65535, 65536]
INT64_EDGES = [-2**63, 2**63 - 1, 0, -1, 1, -2**63 + 1, 2**32, -2**32, 2**31, -2**31 - 1, 2**31 - 1]
# Floats at the ends of the conversions: NaN, infinities, 2^31 and the floats
# beside it, -2^31 and the float below it, 2^32 and below, halves, -0.5 and
# -0.0, the smallest subnormals, 2^23 + 0.5's neighbours.
FLOAT_EDGES = [NAN, INF, -INF, 2.0 ** 31, f32(2147483520.0), f32(2147483904.0), -2.0 ** 31, f32(-2147483904.0),
               2.0 ** 32, f32(4294967040.0), f32(4294967808.0), 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, -0.0, 0.0,
               FLT_TRUE_MIN, -FLT_TRUE_MIN, f32(-0.99999994), f32(0.99999994), 8388607.5, 8388608.0, 8388609.0,
               f32(-8388607.5), 16777215.0, f32(1e10), f32(-1e10), FLT_MAX, -FLT_MAX, f32(-1.0), 1.0, f32(2.5e-39),
               f32(-3.5)]


def nonzero_divisors(n):
    """Divisors of either sign, never 0 or -1 (INT_MIN / -1 traps)."""
    return [v if v not in (0, -1) else 7 for v in ints(n, -2**31, 2**31 - 1)]


GRID_STRIDE = [("xs", "f32", floats(200, -100, 100), False), ("ys", "i32", ints(200, -1000, 1000), False),
               Value("n", "int", 150), ("out", "f32", zeros(200), True), ("iout", "i32", zeros(200), True)]
WIDE_SUMS = [("a", "u64", [0xffffffffffffffff, 0, 0x8000000000000000, 0xffffffff, 0x100000000] +
              ints(59, 0, 2**64 - 1), False),
             ("b", "u64", [0xffffffffffffffff, 0xffffffffffffffff, 0x8000000000000000, 0xffffffff, 64, 0] +
              ints(58, 0, 2**64 - 1), False),
             ("out", "u64", zeros(320), True)]
IDIOMS = [
    ("switch_case",
     "a switch over scattered case values with fall-through and a default; a 12-state machine over a dense switch",
     64, 1, [("a", "i32", [-100, 0, 7, 1000, 65536, 65537, 2147483647, -101, 6, 8, 999, 1001, -2**31, 65535] +
              [rng.choice([-100, 0, 7, 1000, 65536, 65537, 2147483647]) for _ in range(20)] +
              ints(30, -200, 1100), False),
             ("b", "i32", ints(64, -2**31, 2**31 - 1), False), ("out", "i32", zeros(128), True)], {}),
    ("loops_early",
     "nested loops left through a flag, continue, a do-while with a data-dependent exit, returns from a loop",
     64, 1, [("a", "i32", [0, -1, 5, -5, 13, 2**31 - 1, -2**31] + ints(57, -100000, 100000), False),
             ("b", "i32", [0, -1, -7, 31, 63, -2**31, 2**31 - 1] + ints(57, -100000, 100000), False),
             ("out", "i32", zeros(256), True)], {}),
    ("narrow_arith",
     "signed and unsigned char and short arithmetic, promotion in compares, narrow rotates, narrow values to "
     "float, clamps to a byte",
     64, 1, [("a", "i32", INT_EDGES + ints(49, -2**31, 2**31 - 1), False),
             ("b", "i32", [0, -1, 1, 255, -128, 127, 0x1ff, -32768, 32767, 0x10080, 3, -3, 0, 65535, 128] +
              ints(49, -2**31, 2**31 - 1), False),
             ("out", "i32", zeros(896), True)], {}),
    ("int_edges",
     "signed and unsigned compares, absolute values of INT_MIN, minimum, maximum, clamps and saturating sums at the "
     "ends of the range; 64-bit absolute value, minimum, maximum, rotates and shifts by variable amounts",
     64, 1, [("a", "i32", INT_EDGES + [-2**31] * 4 + ints(45, -2**31, 2**31 - 1), False),
             ("b", "i32", [0, 1, -1, 2**31 - 1, -2**31, 32, 63, 31, 33, 0, -2**31, 2**31 - 1, 64, -64, 1,
                           -2**31, 1, -1, 2**31 - 1] + ints(45, -2**31, 2**31 - 1), False),
             ("p", "i64", INT64_EDGES + ints(53, -2**63, 2**63 - 1), False),
             ("q", "i64", [0, -1, 2**63 - 1, -2**63, 1, 7] + ints(58, -2**63, 2**63 - 1), False),
             ("out", "i32", zeros(768), True), ("wout", "i64", zeros(512), True)], {}),
    ("bit_idioms",
     "byte swaps and permutes with fixed and computed selectors, clamping funnel shifts, bit reversal, counts, "
     "lowest and highest set bits, next power of two",
     64, 1, [("a", "u32", [0, 1, 2, 3, 0x80000000, 0x80000001, 0xffffffff, 0x7fffffff, 0x00ff00ff, 0x80808080] +
              ints(54, 0, 2**32 - 1), False),
             ("b", "u32", [0, 31, 32, 33, 63, 1, 0xffffffff, 0x80808080, 0x7f7f7f7f, 0x01ff01ff] +
              ints(54, 0, 2**32 - 1), False),
             ("out", "u32", zeros(704), True)], {}),
    ("simd_bytes", "SIMD byte and half-word sums, differences, absolute differences, maxima, minima, compares, "
     "averages and sums of absolute differences",
     64, 1, [("a", "u32", [0, 0xffffffff, 0x80808080, 0x7f7f7f7f, 0x00ff00ff, 0x01020304] + ints(58, 0, 2**32 - 1),
              False),
             ("b", "u32", [0xffffffff, 0, 0x7f7f7f7f, 0x80808080, 0xff00ff00, 0x04030201] + ints(58, 0, 2**32 - 1),
              False),
             ("out", "u32", zeros(320), True)], {}),
    ("float_int_edges",
     "floats to int and unsigned rounding to nearest, toward zero, down and up at the ends of the ranges (NaN, "
     "infinities, 2^31, 2^32, -2^31 and below, -0.5, subnormals); integers at the ends to float (bits compared)",
     64, 1, [("f", "f32", FLOAT_EDGES + floats(64 - len(FLOAT_EDGES), -3e9, 5e9), False),
             ("n", "i32", INT_EDGES + [16777217, -16777217, 2**31 - 64, 2**31 - 65, -2**31 + 127] +
              ints(44, -2**31, 2**31 - 1), False),
             ("out", "i32", zeros(768), True)], {}),
    ("float_sign_round",
     "rintf, truncf, floorf, ceilf, nearbyintf, copysignf, fabsf, fminf and fmaxf (zeros made one), ldexpf, "
     "frexpf, modff and float compares over NaN, infinities, signed zeros, halves and subnormals (bits compared, "
     "every NaN made one); roundf (an addition rounded toward zero) in rounded, compared last",
     64, 1, [("f", "f32", FLOAT_EDGES + magnitudes(64 - len(FLOAT_EDGES), -149, 128), False),
             ("g", "f32", [-0.0, 0.0, NAN, 1.0, -INF, INF, -0.0, 0.5, -2.5, NAN, FLT_TRUE_MIN, -FLT_TRUE_MIN,
                           f32(1e-40), FLT_MAX, f32(-3e-39), 2.0 ** -126, -1.0, 3.5, -0.0, 0.0] +
              magnitudes(44, -149, 128), False),
             ("n", "i32", [0, 1, -1, 127, -126, -149, -150, 128, 254, -254, 300, -300, 24, -24] +
              ints(50, -300, 300), False),
             ("out", "u32", zeros(1024), True), ("rounded", "u32", zeros(128), True)], {}),
    ("div_const",
     "division and remainder by constants (-8, 5, -5, 641, 3 and 6 unsigned, 2^31 + 1 unsigned, INT_MIN, "
     "1000000007), of narrow types, and by per-thread divisors of either sign",
     64, 1, [("a", "i32", INT_EDGES + [-7, 7, -8, 8, -9, 641, -641, -1282] + ints(41, -2**31, 2**31 - 1), False),
             ("b", "i32", [1, -2, 7, -7, 65536, -65536, 2**31 - 1, -2**31, 3, -3, 2, 5, 2**31 - 1, 1, -2] +
              nonzero_divisors(49), False),
             ("out", "i32", zeros(1024), True)], {}),
    ("div64_const", "64-bit signed division by 10 and -7 and unsigned remainder by 1000000007",
     64, 1, [("a", "i64", INT64_EDGES + ints(53, -2**63, 2**63 - 1), False), ("out", "i64", zeros(192), True)], {}),
    ("shared_banks",
     "an 8 x 8 shared tile padded to 9 columns, transposed; shared words at strides 2 and 33, bytes and 64-bit "
     "words of other threads",
     64, 1, [("a", "i32", ints(64, -2**20, 2**20), False), ("out", "i32", zeros(320), True)], {}),
    ("struct_sort",
     "12-byte records sorted by key in a local array (whole records moved at run-time indices), one passed by "
     "value to a function kept out of line; records given as words",
     64, 1, [("keys", "i32", ints(64, -2**31, 2**31 - 1), False), ("weights", "f32", floats(64, -100, 100), False),
             ("out", "u32", zeros(384), True), ("order", "i32", zeros(512), True)], {}),
    ("pred_store",
     "stores some threads skip, stores to permuted places, a guarded load, a store through either of two "
     "pointers, an early return before a store",
     64, 1, [("a", "i32", [0, 1, -1, 2, 3] + ints(59, -1000, 1000), False),
             ("b", "i32", [0, 63, 64, -1, 3] + ints(59, -20, 80), False),
             ("out", "i32", [-7 - k for k in range(384)], True)], {}),
    ("bitfield",
     "bit-fields of a packed word (3, 7 signed, 13, 8 signed and 1 bit) read, changed and written back; fields by "
     "shifts, sign-extended at run-time widths, inserted",
     64, 1, [("a", "u32", [0, 0xffffffff, 0x80000000, 0x7fffffff, 0x00000200, 0x0001fc00] + ints(58, 0, 2**32 - 1),
              False),
             ("b", "u32", [0xffffffff, 0, 0x7fffffff, 0x80000000, 0x55555555, 0xaaaaaaaa] + ints(58, 0, 2**32 - 1),
              False),
             ("out", "u32", zeros(512), True)], {}),
    ("byte_vectors",
     "RGBA bytes loaded and stored as uchar4, byte pairs as char2, computed with saturation, single bytes and "
     "short2 stores",
     64, 1, [("pixels", "u32", [0, 0xffffffff, 0x80808080, 0x01fe7f80] + ints(60, 0, 2**32 - 1), False),
             ("offsets", "u16", [0, 0xffff, 0x8080, 0x7f7f] + ints(60, 0, 0xffff), False),
             ("out", "u32", zeros(192), True), ("deltas", "u32", zeros(64), True)], {}),
    ("pointer_walk",
     "a walk along a list threaded through an index array (run-time length, cycles cut at 40 steps), loads at "
     "negative offsets from a base and 64-bit offsets with sign extension",
     64, 1, [("next", "i32", [-1, 0, 1, 2] + [rng.choice([-1] + list(range(64))) for _ in range(60)], False),
             ("values", "i32", ints(64, -2**20, 2**20), False), ("out", "i32", zeros(256), True)], {}),
    ("loop_counts",
     "loops of run-time trip counts: an unsigned count down to zero, a loop unrolled by four with its remainder, "
     "run-time strides, a bound growing as the loop runs",
     64, 1, [("a", "i32", [0, -1, 7, 5, -5] + ints(59, -2**31, 2**31 - 1), False),
             ("b", "i32", list(range(32)) + ints(32, 0, 1000), False), ("out", "i32", zeros(256), True)], {}),
    ("float_compare",
     "float compares in every ordered and unordered form over NaN, infinities, zeros of both signs and near "
     "values, as masks, and selects on them (bits compared, every NaN made one)",
     64, 1, [("f", "f32", FLOAT_EDGES[:20] + [1.0, f32(1.0001), 3.0, -0.0] + floats(40, -2, 2), False),
             ("g", "f32", [1.0, NAN, INF, -0.0, 0.0, NAN, -INF, 0.0, -0.0, 0.5, NAN, 1.5, -2.5, 0.0, INF, 2.0,
                           -0.5, 0.0, -0.0, 0.0, 1.0, 1.0, NAN, 0.0] + floats(40, -2, 2), False),
             ("out", "i32", zeros(192), True)], {}),
    ("float_wide",
     "floats to 64-bit signed and unsigned integers toward zero, and 64-bit integers to float",
     64, 1, [("f", "f32", [0.0, -0.0, 0.5, -0.5, 2.0 ** 31, 2.0 ** 32, 2.0 ** 40, -2.0 ** 40, f32(1e18), f32(-1e18),
                           f32(3e18), NAN, INF, -INF, f32(9.3e18), FLT_TRUE_MIN] + floats(48, -1e12, 1e12), False),
             ("out", "i64", zeros(192), True)], {}),
    ("grid_stride", "a grid-stride loop over n = 150 elements with two blocks of 32", 32, 2, GRID_STRIDE, {}),
    ("grid_stride_wide", "grid_stride with the loop index a 64-bit size_t", 32, 2, GRID_STRIDE, {}),
    ("restrict_loads", "grid_stride reading through const __restrict__ pointers", 32, 2, GRID_STRIDE, {}),
    ("block_votes",
     "__syncthreads_count, _and and _or over blocks of 64 (block 0 with a zero and all below 900, block 1 "
     "without) and a block fence",
     64, 2, [("a", "i32", ints(40, -1000, 899) + [0] + ints(23, -1000, 899) + ints(63, 1, 1000) + [950], False),
             ("out", "i32", zeros(128), True)], {}),
    ("wide_carry",
     "128-bit sums, differences and compares of 64-bit word pairs with carries and borrows by compares",
     64, 1, [("a", "u64", [0xffffffffffffffff, 0xffffffffffffffff, 0, 0, 0x8000000000000000, 1] +
              ints(122, 0, 2**64 - 1), False),
             ("b", "u64", [1, 0, 1, 0, 0x8000000000000000, 0xffffffffffffffff] + ints(122, 0, 2**64 - 1), False),
             ("out", "u64", zeros(384), True)], {}),
    ("wide_sums", "64-bit sums of three operands in each sign pattern and of eight", 64, 1, WIDE_SUMS, {}),
    ("wide128", "128-bit sums, differences, rotates by run-time amounts, arithmetic shifts and compares", 64, 1,
     WIDE_SUMS, {}),
    ("uniform_sums",
     "64-bit parameters passed by value (uniform registers) in three-operand sums and differences, alone and with "
     "per-thread values: p = q = -1 and r = 2^63 - 1 carry twice",
     64, 1, [("xs", "i64", [-1, 0, 2**63 - 1, -2**63, 2**32 - 1] + ints(59, -2**63, 2**63 - 1), False),
             Value("p", "long long", -1), Value("q", "long long", -1), Value("r", "long long", 2**63 - 1),
             ("out", "i64", zeros(256), True)], {}),
    ("argmax", "the largest of 16 values and its first index (ties, NaN, infinities), the smallest magnitude",
     64, 1, [("f", "f32", [NAN, 5.0, 5.0, -INF, INF, -0.0, 0.0, 5.0] + floats(120, -10, 10), False),
             ("out", "i32", zeros(64), True), ("fout", "f32", zeros(128), True)], {}),
    ("double_arith",
     "double sums, products, fused multiply-adds and compares of registers; double to int and float",
     64, 1, [("a", "f64", [0.0, -0.0, 1.5, -2.5, 3e9, -3e9, 1e300, 2147483646.5] +
              [rng.uniform(-1e6, 1e6) for _ in range(56)], False),
             ("b", "f64", [1.0, 0.0, 1.5, 7.0, -3e9, 0.1, 1e-300, 3.4e38] + [rng.uniform(-1e6, 1e6) for _ in range(56)],
              False),
             ("out", "f64", zeros(256), True), ("iout", "i32", zeros(128), True)], {}),
    ("warp_partial",
     "warp idioms on two warps: an inclusive scan by shuffles up, a sum by shuffles down, a ballot's count, prefix "
     "count and first lane, votes and a ballot among lanes 0-19 only, shuffles within segments of 8 and 16",
     64, 1, [("a", "i32", [1, 3, 5, 7] * 8 + ints(32, -1000, 1000), False), ("out", "i32", [-1] * 512, True)], {}),
]
def runs_of(n, lo, hi):
    """n values in runs of equal values of lengths 1 to 6."""
    out = []
    while len(out) < n:
        out += [rng.randint(lo, hi)] * rng.randint(1, 6)
    return out[:n]


def skewed_bytes(n):
    """Bytes crowding into a few bins of 16."""
    return [min(255, int(rng.expovariate(1 / 40))) if rng.random() < 0.7 else rng.randint(0, 255) for _ in range(n)]


def source_text(size):
    """Text for the tokenizer: numbers of either sign, identifiers, comments, runs of minus signs, punctuation."""
    pieces = []
    while sum(len(p) for p in pieces) < size:
        pieces.append(rng.choice([
            str(rng.randint(0, 99999)), "-" + str(rng.randint(0, 4000000000)), "--" + str(rng.randint(0, 9)),
            "".join(rng.choice("abcxyz_QZ09") for _ in range(rng.randint(1, 12))).lstrip("0123456789") or "id",
            "# " + "".join(rng.choice("ab 12-#") for _ in range(rng.randint(0, 20))) + "\n", "+", "(", ");",
            rng.choice([" ", "  ", "\n", "\t"])]))
        pieces.append(rng.choice([" ", "\n", ",", ""]))
    return list("".join(pieces)[:size].encode())


# Particles: a float3 position in the box and a float3 velocity each.
def particle_words(n):
    out = []
    for _ in range(n):
        out += floats(3, -3.9, 3.9) + floats(3, -5, 5)
    return out


def sparse_matrix(n):
    """A CSR matrix of n rows (0 to 12 entries each, some columns out of range) with its vectors."""
    rows, cols = [0], []
    for _ in range(n):
        count = rng.randint(0, 12)
        cols += [rng.choice([-1, 64, 1000]) if rng.random() < 0.05 else rng.randint(0, n - 1) for _ in range(count)]
        rows.append(len(cols))
    return [("rows", "i32", rows, False), ("cols", "i32", cols, False),
            ("vi", "i32", ints(len(cols), -2**31, 2**31 - 1), False), ("vf", "f32", floats(len(cols), -2, 2), False),
            ("xi", "i32", ints(n, -2**31, 2**31 - 1), False), ("xf", "f32", floats(n, -2, 2), False),
            ("yi", "i32", zeros(2 * n), True), ("yf", "f32", zeros(n), True)]


def words(n, base=None):
    """n strings of 16 bytes (the length, 0 to 15, then letters from a small alphabet); with base, each a few
    changes away from base's."""
    out = []
    for w in range(n):
        if base is None:
            letters = [rng.choice(b"abcd") for _ in range(15)]
            length = rng.randint(0, 15)
        else:
            letters = list(base[16 * w + 1:16 * w + 16])
            for _ in range(rng.randint(0, 4)):
                letters[rng.randint(0, 14)] = rng.choice(b"abcde")
            length = max(0, min(15, base[16 * w] + rng.randint(-3, 3)))
        out += [length] + letters
    return out


SPARSE = sparse_matrix(64)
WORDS_A = words(64)
WORDS_B = words(64, WORDS_A)


Q_EDGES = [0, 65536, -65536, 2147483647, -2147483648, 1, -1, 0x10000, 0x1ffff, 0x7fff0000]
WORKLOADS = [
    ("transpose_tiled",
     "a 40 x 24 matrix transposed through 16 x 17 shared tiles by blocks of 16 x 4 (four rows a thread) in a grid of "
     "3 x 2, partial tiles at the edges; scaled by 0.5 and each element's source index",
     (16, 4, 1), (3, 2, 1),
     [("in", "f32", floats(960, -1000, 1000), False), Value("width", "int", 40), Value("height", "int", 24),
      ("out", "f32", zeros(960), True), ("from", "i32", zeros(960), True)], {}),
    ("scan_blocks",
     "inclusive Hillis-Steele (double buffer) and exclusive Blelloch scans in shared memory over two blocks of 64, "
     "n = 100 (elements past n count 0 and keep their outputs), block totals",
     64, 2,
     [("in", "i32", [2147483647, 1, -2147483648, -1] + ints(124, -100000, 100000), False), Value("n", "int", 100),
      ("out", "i32", [-7] * 256, True), ("sums", "i32", zeros(4), True)], {}),
    ("stencil2d",
     "a 5-point Laplacian, the 3 x 3 range and a 1-2-1 blur (exact) of a 20 x 20 image by 8 x 8 blocks with a "
     "clamped halo in shared memory; a grid of 3 x 2 whose blocks step down by the grid's height",
     (8, 8, 1), (3, 2, 1),
     [("img", "i32", ints(400, 0, 65535), False), Value("width", "int", 20), Value("height", "int", 20),
      ("out", "i32", zeros(800), True), ("blur", "f32", zeros(400), True)], {}),
    ("bitonic_sort",
     "bitonic sort of 64 keys a block in shared memory (ties broken by index): small keys with many ties, and full "
     "range keys with INT_MIN and INT_MAX",
     64, 2,
     [("keys", "i32", ints(64, -20, 20) + [-2147483648, 2147483647, 0, -1] + ints(60, -2**31, 2**31 - 1), False),
      ("out", "i32", zeros(128), True), ("order", "i32", zeros(128), True)], {}),
    ("image_ops",
     "a 12 x 8 RGBA image a pixel a thread (threads past it leave): x and y by a run-time width, clamped neighbours, "
     "uchar4 loads and stores, an integer lerp, grey, saturating sum; smoothstep, lerp and saturation in floats "
     "(fpix, with tolerance) and their bytes (bytes, within 1)",
     64, 2,
     [("src", "u32", [0, 0xffffffff, 0x80808080, 0x01fe7f80] + ints(124, 0, 2**32 - 1), False),
      Value("width", "int", 12), Value("count", "int", 96), ("dst", "u32", zeros(256), True),
      ("fpix", "f32", zeros(512), True), ("bytes", "u8", zeros(512), True)],
     {"fpix": {"abs": 1e-6, "rel": 1e-5}, "bytes": {"abs": 1, "rel": 0}}),
    ("particles",
     "60 particles of float3 position and velocity: a pull toward the origin and a speed cap by rsqrtf, a step, "
     "bounces and clamps by fminf and fmaxf; distance (sqrtf) and largest speed component as a float2 (with "
     "tolerance)",
     64, 1,
     [("in", "f32", particle_words(64), False), Value("dt", "float", 0.05), Value("count", "int", 60),
      ("out", "f32", zeros(384), True), ("stats", "f32", zeros(128), True)],
     {"out": {"abs": 1e-5, "rel": 1e-5}, "stats": {"abs": 1e-5, "rel": 1e-5}}),
    ("histogram_private",
     "16-bin histograms of 1024 bytes without atomics: private bins in a local array indexed by value, merged "
     "through a padded shared table (sums and largest private counts), each thread's fullest bin",
     64, 1,
     [("data", "u8", skewed_bytes(1024), False), ("fullest", "i32", zeros(64), True),
      ("hist", "i32", zeros(32), True)], {}),
    ("matvec",
     "a 64 x 24 matrix times a vector staged in shared memory, a row a thread in two blocks of 32, the loop over "
     "the run-time column count unrolled by four: wrapping integers, and floats (yf, with tolerance)",
     32, 2,
     [("ai", "i32", ints(1536, -2**31, 2**31 - 1), False), ("af", "f32", floats(1536, -1, 1), False),
      ("xi", "i32", ints(32, -2**31, 2**31 - 1), False), ("xf", "f32", floats(32, -4, 4), False),
      Value("cols", "int", 24), ("yi", "i32", zeros(64), True), ("yf", "f32", zeros(64), True)],
     {"yf": {"abs": 1e-5, "rel": 1e-5}}),
    ("tokens",
     "a tokenizer state machine over 48-byte segments of a 1500-byte text: signed numbers (wrapping sum), "
     "identifiers (count, longest, hash), comments, final state",
     32, 1,
     [("text", "u8", source_text(1536), False), Value("len", "int", 1500), ("out", "i32", zeros(224), True)], {}),
    ("fixed_point",
     "Q16.16 products through 64-bit intermediates, saturating sums, a bitwise square root, a lerp, a rotation by "
     "polynomial sine and cosine, floats to and from Q16.16 (exact)",
     64, 1,
     [("a", "i32", Q_EDGES + ints(54, -2**31, 2**31 - 1), False),
      ("b", "i32", Q_EDGES[::-1] + ints(27, -2**31, 2**31 - 1) + ints(27, -2**20, 2**20), False),
      ("f", "f32", [0.5 / 65536, 1.5 / 65536, -2.5 / 65536, 32767.99, -32768.0, 40000.0, -1e9, 0.0] +
       floats(56, -200, 200), False),
      ("out", "i32", zeros(512), True), ("fout", "f32", zeros(128), True)], {}),
    ("warp_compact",
     "ballots among the lanes still active after threads past n = 58 leave (__activemask): positive values "
     "compacted to the front of each warp, their count, runs of equal values with their lengths, suffix sums by "
     "shuffles down",
     64, 1,
     [("a", "i32", runs_of(64, -3, 3), False), Value("n", "int", 58), ("compact", "i32", [-1] * 64, True),
      ("counts", "i32", [-1] * 2, True), ("runs", "i32", [-1] * 128, True), ("sums", "i32", [-1] * 64, True)], {}),
    ("block_reduce_mixed",
     "a block sum and maximum by shuffles within warps and shared memory across them, two blocks of 64, threads "
     "past n = 100 leaving after the barrier",
     64, 2,
     [("a", "i32", ints(128, -1000, 1000), False), Value("n", "int", 100), ("out", "i32", [-1] * 128, True),
      ("totals", "i32", zeros(4), True)], {}),
    ("softmax_rows",
     "softmax over four rows of 64, a block a row: the maximum and its first index (ties) by a tree in shared "
     "memory, expf of the differences, their sum by a second tree, the quotients (probs, with tolerance)",
     64, 4,
     [("x", "f32", floats(64, -20, 20) + [3.0] * 64 + floats(32, -1, 1) + [5.0, 5.0] + floats(30, -1, 1) +
       floats(64, -80, 80), False),
      ("probs", "f32", zeros(256), True), ("best", "i32", zeros(4), True)], {"probs": {"abs": 1e-7, "rel": 1e-5}}),
    ("crc_records",
     "CRC-32 of 16-byte records (uint4 loads) through a table the block builds in shared memory, a murmur "
     "finalizer, nibble counts in private bins; two blocks of 64",
     64, 2,
     [("records", "u32", [0] * 4 + [0xffffffff] * 4 + ints(504, 0, 2**32 - 1), False),
      ("out", "u32", zeros(384), True)], {}),
    ("nbody",
     "accelerations and potentials of 64 bodies (float4 position and mass, rsqrtf), positions staged in shared "
     "memory a tile of 32 at a time, two blocks of 32 (with tolerance)",
     32, 2,
     [("bodies", "f32", [v for _ in range(64) for v in floats(3, -10, 10) + floats(1, 0.5, 1)], False),
      ("accel", "f32", zeros(256), True)], {"accel": {"abs": 1e-4, "rel": 1e-5}}),
    ("warp_sort",
     "32 values sorted across each warp by a bitonic network of butterfly shuffles; an inclusive scan restarted "
     "at flagged lanes (ballot, __clz), each lane's segment number",
     64, 1,
     [("a", "i32", ints(32, -1000, 1000) + runs_of(32, -5, 5), False),
      ("flags", "i32", [rng.choice([0, 0, 0, 1]) for _ in range(64)], False),
      ("sorted", "i32", zeros(64), True), ("scan", "i32", zeros(64), True), ("segment", "i32", zeros(64), True)],
     {}),
    ("random_walk",
     "a PCG32 generator per thread (64-bit state times a 64-bit constant, xorshift, rotate), floats in [0, 1), a "
     "Monte Carlo count inside the unit circle, a bounded pick by a 64-bit product's high word, a walk to a bound",
     64, 1,
     [("seeds", "u64", [0, 0, 2**64 - 1, 2**64 - 1] + ints(124, 0, 2**64 - 1), False),
      ("bounds", "i32", [0, 1, -1, 2**31 - 1] + ints(60, -2**31, 2**31 - 1), False),
      ("state", "u64", zeros(64), True), ("out", "i32", zeros(256), True)], {}),
    ("rays",
     "rays against four spheres in a local array: the nearest hit (sqrtf), normals (rsqrtf), Lambert shading, a "
     "checkerboard floor by floorf; the hit index exact, the shading (shade) with tolerance",
     64, 1,
     [("dirs", "f32", [v for _ in range(64) for v in floats(2, -0.6, 0.6) + [1.0]], False),
      ("hit", "i32", zeros(64), True), ("shade", "f32", zeros(64), True)], {"shade": {"abs": 1e-5, "rel": 1e-5}}),
    ("spmv",
     "a 64 x 64 sparse matrix in CSR form (rows of 0 to 12 entries, some column indices out of range and skipped) "
     "times a vector, a row a thread: wrapping integer sums, the largest entry's column, float sums (yf, with "
     "tolerance)",
     64, 1, SPARSE, {"yf": {"abs": 1e-5, "rel": 1e-5}}),
    ("edit_distance",
     "Levenshtein distances of string pairs (lengths 0 to 15 in the first byte) by a table row in a local array, "
     "and the longest common prefix",
     64, 1, [("a", "u8", WORDS_A, False), ("b", "u8", WORDS_B, False), ("out", "i32", zeros(128), True)], {}),
    ("radix_block",
     "a stable radix sort of 64 keys a block by their low 8 bits, a bit a pass: a Hillis-Steele scan of the zeros in "
     "shared memory and a scatter; the keys and each key's final place; two blocks",
     64, 2,
     [("keys", "u32", ints(64, 0, 255) + [0xffffffff, 0, 0x100, 0xff] + ints(60, 0, 2**32 - 1), False),
      ("out", "u32", zeros(128), True), ("rank", "i32", zeros(128), True)], {}),
]

# Kernels over accepted instruction forms the others leave out. Words of the
# atomics come from a small pool beside random ones, so that the limits of
# the increments and decrements and the compare values meet them.
ATOMIC_POOL = [0, 1, 2, 3, 5, 0xfffffffe, 0xffffffff, 0x80000000, 0x7fffffff]


def pooled(n):
    return [rng.choice(ATOMIC_POOL) if rng.random() < 0.5 else rng.randint(0, 2**32 - 1) for _ in range(n)]


HALF_EDGES = [0.0, -0.0, INF, -INF, NAN, 65504.0, -65504.0, 2.0**-14, 2.0**-24, -3 * 2.0**-24, 1.0, -1.0, 0.5, 300.0,
              -255.0, 2.0**-10]
FLOAT_EDGES = [NAN, -0.0, 0.0, INF, -INF, f32(1e-40), f32(-1e-40), f32(1.4e-45), 0.5, -0.5, 1.5, 2.5, -2.5, 127.5,
               128.0, -128.5, -129.0, 255.5, 256.0, -1.0, 32767.5, 32768.0, -32768.5, -32769.0, 65535.5, 65536.0,
               1e10, -1e10, 3e38, f32(1.17549435e-38), f32(-1.1754942e-38), 7.0]
INT64_EDGES = [-2**63, 2**63 - 1, 0, -1, 1, 0x80000000, 0x7fffffff, 0xffffffff, 0x100000000, -0x100000000,
               -0x80000000, -0x80000001, 0x17fffffff, 0x180000000, 2**62, -2**62, 5, 6, 4, 0xffffffff00000000 - 2**64,
               0x12345678_80000000, 0x12345678_7fffffff, -0x12345678_80000000, 0x7fffffff_ffffffff - 1]
COVERAGE = [
    ("atomic_slots",
     "global atomics returning the old value on words of the thread's own (each operation, increments and "
     "decrements at their limits, compare-and-swaps that hit and miss), reductions with unused results, a fence and "
     "atomics of single threads on uniform addresses",
     64, 1, [("a", "u32", ATOMIC_POOL[:8] + pooled(56), False), ("ua", "u32", pooled(448), True),
             ("ub", "u32", pooled(384), True), ("old", "u32", zeros(768), True), ("r", "u32", pooled(64), True),
             ("f", "f32", [0.0, 0.5, -0.0, 1e9], True), ("g", "u32", [5, 0, 0x80000000, 7, 9], True)], {}),
    ("shared_slots",
     "shared atomics of each operation (signed and unsigned minimum and maximum, increments and decrements at their "
     "limits) returning the old value on words of the thread's own, a shared counter incremented by the threads with "
     "an odd input, a global compare-and-swap at a register pair's exact address",
     64, 1, [("a", "u32", ATOMIC_POOL[:8] + pooled(56), False), ("u", "u32", pooled(64 * 13), True),
             ("old", "u32", zeros(64 * 14), True), ("count", "u32", [12345], True), ("ca", "u32", pooled(32), True),
             ("cb", "u32", pooled(32), True)], {}),
    ("half_regs",
     "half pairs of registers added, subtracted, multiplied and fused-multiply-added over signed zeros, infinities, "
     "NaN, the largest half, subnormal halves and products underflowing to them, the fused multiply-add clamped at "
     "zero, their minimum and maximum (bits compared, every NaN made one)",
     64, 1, [("hs", "f16", HALF_EDGES + [HALF_EDGES[(7 * k) % 16] for k in range(16)] + halves(96, -300, 300), False),
             ("out", "u32", zeros(512), True)], {}),
    ("ptx_forms",
     "forms chosen through PTX: sums, products, minimum and maximum flushing subnormals, every float compare as a "
     "predicate, a mask and 1.0, rounding to integral values flushing subnormals, floats to 8- and 16-bit integers in "
     "each rounding (F2I of each width, F2IP) and 8- and 16-bit integers to floats; sqrt.approx and the half "
     "ex2.approx in approx, with tolerance; the flushing forms' results in flushed, compared last (the translation "
     "flushes no subnormal)",
     64, 1, [("xs", "f32", FLOAT_EDGES + FLOAT_EDGES[::-1] + floats(16, -300, 300), False),
             ("ys", "f32", FLOAT_EDGES[5:] + FLOAT_EDGES[:5] + FLOAT_EDGES + floats(16, -70000, 70000), False),
             ("ns", "i32", [0, -1, 2**31 - 1, -2**31, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, -129, -32769] +
              ints(52, -2**31, 2**31 - 1), False),
             ("out", "u32", zeros(2048), True), ("approx", "f32", zeros(128), True),
             ("flushed", "u32", zeros(512), True)],
     {"approx": {"abs": 1e-30, "rel": 2e-3}}),
    ("local_narrow",
     "local arrays of signed and unsigned bytes and half-words written and read at run-time indices",
     64, 1, [("a", "i32", [0, -1, 2**31 - 1, -2**31, 0x80, 0x8000] + ints(58, -2**31, 2**31 - 1), False),
             ("idx", "i32", ints(64, 0, 2**31 - 1), False), ("out", "i32", zeros(512), True)], {}),
    ("grid3d", "blocks of 4 x 2 x 2 in a grid of 2 x 1 x 2: thread and block indices, block and grid sizes in x, y, z",
     (4, 2, 2), (2, 1, 2), [("a", "i32", ints(64, -1000, 1000), False), ("out", "i32", zeros(512), True)], {}),
    ("warp_lanes",
     "lane index and lane masks; the active mask, votes, ballots and warp reductions (signed and unsigned minimum "
     "and maximum, or, xor, sum) over the lanes whose index is not a multiple of 3",
     64, 1, [("a", "i32", [0, -1, 2**31 - 1, -2**31] + ints(28, -2**31, 2**31 - 1) + [5] * 30 + [7, -7], False),
             ("out", "i32", zeros(1152), True)], {}),
    ("shift_edges",
     "32- and 64-bit shifts by amounts at and past 31, 32, 63 and 64 (clamping to the width), funnel shifts "
     "clamping and wrapping, bit-field extracts and inserts at literal positions",
     64, 1, [("xs", "u32", [0, 0xffffffff, 0x80000000, 0x7fffffff, 1, 0x12345678, 0x87654321, 0xdeadbeef] +
              ints(56, 0, 2**32 - 1), False),
             ("ns", "u32", [0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 255, 256, 257, 0x80000000, 0xffffffff, 0x11f,
                            0x120, 0x13f, 0x140, 16, 8, 24, 7, 40, 48, 56, 62, 30] + ints(20, 0, 70) +
              ints(16, 0, 2**32 - 1), False),
             ("out", "u32", zeros(1536), True)], {}),
    ("int64_compare",
     "64-bit compares in every order, signed and unsigned, of pairs with equal high words and low words of either "
     "sign, against literals; 64-bit minimum and maximum",
     64, 1, [("a", "i64", INT64_EDGES + [v ^ 0x80000000 for v in INT64_EDGES] + ints(16, -2**63, 2**63 - 1), False),
             ("b", "i64", INT64_EDGES[3:] + INT64_EDGES[:3] + INT64_EDGES + ints(16, -2**63, 2**63 - 1), False),
             ("out", "i64", zeros(512), True)], {}),
    ("uniform_abs",
     "absolute values of values computed on the uniform datapath in rolled loops (INT_MIN among them) as operands of "
     "per-thread arithmetic; two blocks of 64, n = 9, k = 2^30",
     64, 2, [("xs", "i32", [0, -1, 2**31 - 1, -2**31, 2**30, -2**30] + ints(122, -2**31, 2**31 - 1), False),
             Value("n", "int", 9), Value("k", "int", 2**30), ("out", "i32", zeros(512), True)], {}),
]

# Kernels over accepted forms that the ones above leave out. The buffers the
# kernels clear start non-zero, so that a store of zeros shows.
BIT_EDGES = [0, 0xffffffff, 0x80000000, 0x7fffffff, 1, 0xfffffffe, 0x40000000, 0xbfffffff, 0x10, 0xffff0000,
             0x0000ffff, 0x1f, 0x0f0f0f0f, 0xf0f0f0f0, 0x80000001, 0x00010000]
REACH = [
    ("wide_zero",
     "global 64- and 128-bit words cleared by every thread over buffers that start non-zero (STG of RZ), shared "
     "128- and 64-bit slots written, cleared by flagged threads and read back by others, a local array of 128-bit "
     "slots of which one is cleared",
     64, 1, [("a", "u32", BIT_EDGES + ints(48, 0, 2**32 - 1), False), ("q4", "u32", pooled(256), True),
             ("q2", "u64", ints(64, 1, 2**64 - 1), True), ("out", "u32", pooled(512), True),
             ("out2", "u64", ints(64, 1, 2**64 - 1), True)], {}),
    ("narrow_table",
     "a table passed by value of unsigned and signed bytes and half-words (t0 to t7, four to a word) and 64-bit "
     "words (w0 to w3), read at per-thread indices (LDC of each width) and at n = 6 (ULDC of each width)",
     64, 1, [Value("t%d" % l, "unsigned", v) for l, v in enumerate(
                 [0x80ff7f00, 0x01fe8102, 0x807f01ff, 0xc0017e80, 0xffff8000, 0x00017fff, 0x8000ffff, 0x7fff0001])] +
     [Value("w%d" % l, "long long", v) for l, v in enumerate([-2**63, 2**63 - 1, -1, 0x123456789abcdef])] +
     [("xs", "i32", ints(64, -2**31, 2**31 - 1), False), Value("n", "int", 6), ("out", "i64", zeros(512), True)],
     {}),
    ("bit_forms",
     "the most significant bit of signed values (as a position and a shift amount), of complements, populations "
     "of complements, zero- and sign-extensions of literal widths, float compares combined with a predicate by AND, "
     "OR and XOR (as 1.0 and as masks) over NaN, infinities and signed zeros; special functions of absolute and "
     "negated operands in approx, with tolerance",
     64, 1, [("xs", "u32", BIT_EDGES + ints(48, 0, 2**32 - 1), False),
             ("fs", "f32", FLOAT_EDGES + FLOAT_EDGES[::-1], False),
             ("gs", "f32", FLOAT_EDGES[7:] + FLOAT_EDGES[:7] + FLOAT_EDGES, False),
             ("out", "u32", zeros(1024), True), ("approx", "f32", zeros(256), True)],
     {"approx": {"abs": 1e-6, "rel": 1e-5}}),
    ("half_int_convert",
     "integers (INT_MIN, INT_MAX, 65504 to 65520 and beyond, negative) to halves, halves (signed zeros, "
     "infinities, NaN, ties) to 32- and 16-bit integers in several roundings; integers to floats and halves rounding "
     "toward zero and down in rounded, compared last (as bits)",
     64, 1, [("xs", "i32", [0, -1, 2**31 - 1, -2**31, 65504, 65519, 65520, 65535, 65536, -65520, 2049, 2051, 4097,
                            -4099, 0x7fff, -0x8000, 0x1000001, 0x1000003, -0x1000003, 0x7fffffc0] +
              ints(44, -2**31, 2**31 - 1), False),
             ("hs", "f16", HALF_EDGES + [2.5, -2.5, 0.5, -0.5, 1.5, -1.5, 65504.0, -65504.0, 32767.0, -32768.0,
                                        40000.0, -40000.0, 0.25, -0.75, 7.5, -7.5] + halves(32, -60000, 60000),
              False),
             ("out", "u32", zeros(384), True), ("rounded", "u32", zeros(256), True)], {}),
    ("param_wide",
     "a negative 64-bit parameter (big) shifted right by per-thread amounts 0 to 63, signed and unsigned, compared "
     "with per-thread 64-bit values in several orders, and a parameter mask tested beside a compare with m",
     64, 1, [("xs", "i32", [0, -1, 2**31 - 1, -2**31, 63, 64, 0xfff, -0x1000, 0x7fc0, -0x12346, -0x12345] +
              ints(53, -2**31, 2**31 - 1), False),
             Value("m", "int", 0x1000), Value("mask", "unsigned", 0x80000101), Value("big", "long long", -0x123456789a),
             ("out", "i64", zeros(256), True)], {}),
    ("wide_madd",
     "products of 32-bit values (INT_MIN, -1, INT_MAX, 0) plus 64-bit addends within 2^61, signed and unsigned, and "
     "the high words of such sums",
     64, 1, [("a", "i32", [-2**31, -2**31, -1, 2**31 - 1, 0, -2**31, 1, -1] + ints(56, -2**31, 2**31 - 1), False),
             ("b", "i32", [-2**31, 2**31 - 1, -1, 2**31 - 1, -5, 1, -1, 0] + ints(56, -2**31, 2**31 - 1), False),
             ("c", "i64", [0, -1, 2**61, -2**61, 0xffffffff, -0x100000000, 0x80000000, -0x80000000] +
              ints(56, -2**61, 2**61), False),
             ("out", "i64", zeros(256), True)], {}),
    ("int64_combine",
     "64-bit compares, signed and unsigned, of pairs with equal high words among them, combined with 32-bit "
     "compares by AND, OR and XOR",
     64, 1, [("a", "i64", INT64_EDGES + ints(40, -2**63, 2**63 - 1), False),
             ("b", "i64", INT64_EDGES[5:] + INT64_EDGES[:5] + ints(40, -2**63, 2**63 - 1), False),
             ("c", "i32", [0, 1, 4, -1, 3, -2**31, 2**31 - 1, 5] * 8, False), ("out", "i32", zeros(256), True)], {}),
    ("shuffle_flags",
     "shuffles up, down, butterfly and by lane register, over the warp and within segments of 8, each with the flag "
     "of whether its source lane was in range",
     64, 1, [("a", "i32", ints(64, -2**31, 2**31 - 1), False), ("out", "i32", zeros(640), True)], {}),
    ("local_wide",
     "local arrays of 128-bit records and 64-bit words filled, one slot of each cleared, and read at indices loaded "
     "from them (the loaded words overwrite the address register)",
     64, 1, [("a", "u32", BIT_EDGES + ints(48, 0, 2**32 - 1), False), ("out", "u32", pooled(256), True),
             ("out2", "u64", ints(64, 1, 2**64 - 1), True)], {}),
    ("lea_carry",
     "elements reached through a pointer chosen per thread at unsigned indices scaled by 4 and 8, added with a "
     "carry into the high word",
     64, 1, [("a", "i32", ints(256, -2**31, 2**31 - 1), False), ("b", "i32", ints(256, -2**31, 2**31 - 1), False),
             ("ks", "u32", [0, 1, 0xffffffff, 0xfc000000, 0xfc00003f] + ints(59, 0, 2**32 - 1), False),
             ("out", "i32", zeros(64), True)], {}),
]

# Families the kernels above reach only in part.
FAMILIES2 = [
    ("float_forms",
     "float operations with literal, negated and absolute operands and a parameter p = -0.75, minimum and maximum, "
     "floorf, ceilf, truncf, rintf, saturation and compares over NaN, infinities, signed zeros, subnormals and ties "
     "(bits compared, every NaN made one; zeros of minimum and maximum made one)",
     64, 1, [("xs", "f32", FLOAT_EDGES + floats(32, -8, 8), False),
             ("ys", "f32", FLOAT_EDGES[9:] + FLOAT_EDGES[:9] + floats(32, -8, 8), False),
             Value("p", "float", -0.75), ("out", "u32", zeros(1024), True)], {}),
    ("shared_atomics",
     "shared atomics with old values unused on eight counters three words apart, picked by thread: add, and, or, "
     "xor, minimum and maximum, signed and unsigned, one exchange",
     64, 1, [("a", "u32", BIT_EDGES + ints(48, 0, 2**32 - 1), False),
             ("b", "u32", BIT_EDGES[5:] + BIT_EDGES[:5] + ints(48, 0, 2**32 - 1), False),
             ("out", "u32", zeros(24), True)], {}),
    ("half_forms",
     "half pairs with literal operands, a pair k = (0.75, -3) passed by value, negated and absolute pairs, saturated "
     "sums, conversions to and from floats (every NaN half made one)",
     64, 1, [("hs", "f16", HALF_EDGES + HALF_EDGES[8:] + HALF_EDGES[:8] + halves(96, -300, 300), False),
             ("fs", "f32", FLOAT_EDGES + floats(32, -70000, 70000), False), Value("k", "__half2", half2_bits(0.75, -3.0)),
             ("out", "u32", zeros(768), True)], {}),
    ("select_logic",
     "integer and float compares combined by AND, OR, XOR and NOT, kept alive across a loop of loaded trip count, "
     "select chains, a local float array read and written at run-time indices",
     64, 1, [("as", "i32", [0, -1, 2**31 - 1, -2**31, 1, 5, 1000, 1001, 0x100, -0x100] + ints(54, -2**31, 2**31 - 1),
              False),
             ("fs", "f32", FLOAT_EDGES + floats(32, -2, 2), False), ("out", "i32", zeros(512), True)], {}),
    ("uniform_float",
     "floats made on the uniform datapath from a rolled loop's counter and k = 0x12345 (n = 9), operands of sums, "
     "products, compares, maxima and minima with per-thread values",
     64, 1, [("xs", "f32", FLOAT_EDGES + floats(32, -300, 300), False), Value("n", "int", 9),
             Value("k", "int", 0x12345), ("out", "u32", zeros(384), True)], {}),
    ("register_pressure",
     "240 floats loaded as float4 and kept in registers through a round of mixing in place: nearly all 255 "
     "registers, those past R236 moved to local memory by the lowering",
     64, 1, [("xs", "f32", floats(1024, -100, 100), False), ("out", "f32", zeros(64 * 240), True)], {}),
]

# Everyday compute code.
def fmix32(h):
    h ^= h >> 16
    h = (h * 0x85ebca6b) & 0xffffffff
    h ^= h >> 13
    h = (h * 0xc2b2ae35) & 0xffffffff
    return h ^ (h >> 16)


def hash_case(slots=128, taken=24, keys=48):
    """A table with some slots taken, keys whose linear probe paths cross no
    other key's (so where each lands does not depend on the threads' order),
    the keys with duplicates, and queries: keys, absent keys, taken values."""
    table = [0xffffffff] * slots
    for s in rng.sample(range(slots), taken):
        table[s] = rng.randint(0, 2**31)
    used, chosen = set(), []
    while len(chosen) < keys:
        k = rng.randint(0, 2**32 - 2)
        h, path = fmix32(k) & (slots - 1), []
        while table[h] != 0xffffffff:
            path.append(h)
            h = (h + 1) & (slots - 1)
        path.append(h)
        if k in table or k in chosen or used & set(path) or len(path) > 8:
            continue
        used |= set(path)
        chosen.append(k)
    inserted = chosen + [chosen[rng.randrange(keys)] for _ in range(64 - keys)]
    rng.shuffle(inserted)
    queries = chosen[:32] + [rng.randint(0, 2**32 - 2) for _ in range(24)] + \
        [v for v in table if v != 0xffffffff][:8]
    return table, inserted, queries


def record_words(n):
    """Rec: float x, y, z; int id; unsigned short kind; unsigned char flags;
    signed char delta; float w (24 bytes), as 32-bit words."""
    out = []
    for _ in range(n):
        x, y, z, w = floats(4, -100, 100)
        out += [struct.unpack("I", struct.pack("f", v))[0] for v in (x, y, z)]
        out += [rng.randint(-2**31, 2**31 - 1) & 0xffffffff,
                rng.randint(0, 0xffff) | rng.randint(0, 255) << 16 | rng.randint(0, 255) << 24,
                struct.unpack("I", struct.pack("f", w))[0]]
    return out


def string_pairs(n):
    """Zero-terminated strings over a small alphabet (shared prefixes, case
    differences, empty strings) and the offsets of n pairs of them."""
    pool = [b"", b"a", b"A", b"abc", b"abC", b"abcd", b"ABCD", b"hello", b"help", b"Hello", b"zz\xff", b"zz\x01"]
    for _ in range(20):
        pool.append(bytes(rng.choice(b"abcAB") for _ in range(rng.randint(1, 12))))
    text, starts = b"", []
    for s in pool:
        starts.append(len(text))
        text += s + b"\0"
    offsets = []
    for k in range(n):
        a = rng.randrange(len(pool))
        b = a if k % 5 == 0 else rng.randrange(len(pool))
        offsets += [starts[a], starts[b]]
    return list(text) + [0] * (-len(text) % 4), offsets


HASH_TABLE, HASH_KEYS, HASH_QUERIES = hash_case()
STR_TEXT, STR_OFFSETS = string_pairs(64)
SORTED = sorted(ints(100, -300, 300))
COLOURS = [NAN, INF, -INF, -0.0, 0.0, 1.0, -1.0, 2.0, 0.5 / 255, 1.5 / 255, 0.5, f32(1 - 2**-24), f32(0.5 / 31),
           f32(-0.5 / 127), 1e-40, -1e-40]
EVERYDAY = [
    ("digit_histogram",
     "a radix-sort pass over bits 4-7 by blocks of 64: digits counted with shared atomics, digit starts summed by "
     "threads 0-15, a stable scatter by the number of earlier keys with the same digit; each block's histogram",
     64, 2, [("keys", "u32", ints(64, 0, 255) + ints(64, 0, 2**32 - 1), False), Value("shift", "int", 4),
             ("out", "u32", zeros(128), True), ("rank", "i32", zeros(128), True),
             ("hist", "i32", zeros(32), True)], {}),
    ("conv3x3",
     "a 3 x 3 convolution with weights in sixteenths of an 11 x 7 image of whole numbers (exact), coordinates "
     "clamped at the edges, and a Sobel magnitude in integers; threads past the image leave",
     64, 2, [("img", "f32", [float(v) for v in ints(77, 0, 255)], False),
             ("weights", "f32", [v / 16 for v in ints(9, -8, 8)], False),
             Value("width", "int", 11), Value("height", "int", 7),
             ("out", "f32", [-1.0] * 80, True), ("edges", "i32", [-1] * 80, True)], {}),
    ("bilinear",
     "a bilinear resample of a 9 x 7 float image to 13 x 11, pixel centres mapped through scales passed by value, "
     "source coordinates clamped; the corner indices (exact) and the values (with tolerance)",
     64, 3, [("src", "f32", floats(63, 0, 100), False), Value("sw", "int", 9), Value("sh", "int", 7),
             Value("dw", "int", 13), Value("dh", "int", 11), Value("sx", "float", f32(9 / 13)),
             Value("sy", "float", f32(7 / 11)), ("dst", "f32", zeros(143), True), ("corner", "i32", zeros(143), True)],
     {"dst": {"abs": 1e-4, "rel": 1e-5}}),
    ("hash_table",
     "an open-addressing hash table of 128 slots in global memory (24 taken before the run): 64 keys (48 distinct) "
     "inserted by compare-and-swap with linear probing, then after a barrier 64 lookups (present, absent, taken "
     "values) walking to their key or an empty slot",
     64, 1, [("keys", "u32", HASH_KEYS, False), ("queries", "u32", HASH_QUERIES, False),
             ("table", "u32", HASH_TABLE, True), ("slot", "i32", zeros(64), True),
             ("found", "i32", zeros(128), True)], {}),
    ("hash_mix",
     "MurmurHash3 over 0-4 words and a 0-3 byte tail, an xxHash32 round and avalanche, rotates by data, the 64-bit "
     "MurmurHash3 finalizer and splitmix64",
     64, 1, [("words", "u32", BIT_EDGES + ints(240, 0, 2**32 - 1), False), ("bytes", "u8", ints(192, 0, 255), False),
             ("seeds", "u64", [0, 2**64 - 1, 1, 2**63] + ints(60, 0, 2**64 - 1), False),
             ("out", "u32", zeros(256), True), ("out64", "u64", zeros(128), True)], {}),
    ("accum64",
     "64-bit sums over 0-40 pairs gathered from two arrays: signed products and squares (wrapping), unsigned "
     "products, the least and largest product, the sum shifted right",
     64, 1, [("a", "i32", [-2**31, 2**31 - 1, -1, 0] + ints(252, -2**31, 2**31 - 1), False),
             ("b", "i32", [-2**31, -2**31, 2**31 - 1, 7] + ints(252, -2**31, 2**31 - 1), False),
             ("counts", "i32", [0, 1, 2, 40] + ints(60, 0, 40), False),
             ("out", "i64", zeros(256), True), ("uout", "u64", zeros(128), True)], {}),
    ("unorm_color",
     "float RGBA to unorm8 packed in a word and back, RGB565 and back, 10-10-10-2, snorm8 and back, over NaN, "
     "infinities, signed zeros, values out of range and at rounding ties (every result exact)",
     64, 1, [("in", "f32", [f32(v) for v in COLOURS] * 2 + floats(224, -0.25, 1.25), False),
             ("packed", "u32", zeros(256), True), ("fout", "f32", zeros(512), True)], {}),
    ("clamp_chain",
     "integer clamps in both orders with bounds that may cross, unsigned clamps, literal ranges, signs, and float "
     "clamps and saturation",
     64, 1, [("a", "i32", [-2**31, 2**31 - 1, 0, -1, 1, 255, -256, 1000] + ints(56, -2**31, 2**31 - 1), False),
             ("lo", "i32", [0, 0, -5, 5, 3, -2**31, 2**31 - 1, 10] + ints(56, -3000, 3000), False),
             ("hi", "i32", [-5, 100, 5, -5, 3, 2**31 - 1, -2**31, 10] + ints(56, -3000, 3000), False),
             ("f", "f32", [-0.5, 0.0, 1.5, -2.0, 0.75, 0.25, INF, 1.0] + floats(120, -3, 3), False),
             ("out", "i32", zeros(512), True), ("fout", "f32", zeros(256), True)], {}),
    ("div_runtime",
     "division and remainder by a signed divisor (-7) and an unsigned one (10) passed by value, by per-thread "
     "divisors from a table, a ceiling quotient and a divisor made from the data",
     64, 1, [("a", "i32", [-2**31, 2**31 - 1, -1, 0, 1, -7, 7, 10, -10, 9] + ints(54, -2**31, 2**31 - 1), False),
             ("table", "i32", [3, -5, 7, 1000, -65536, 13, 1, -2**31], False),
             Value("d", "int", -7), Value("ud", "unsigned", 10), ("out", "i32", zeros(512), True)], {}),
    ("soa_aos",
     "24-byte records (floats, an int, a short and two bytes) read whole and their fields combined; records built "
     "from arrays of fields at gathered indices and written whole",
     64, 1, [("aos", "u32", record_words(64), False), ("xs", "f32", floats(64, -100, 100), False),
             ("ys", "f32", floats(64, -100, 100), False), ("zs", "f32", floats(64, -100, 100), False),
             ("ids", "i32", ints(64, -2**31, 2**31 - 1), False), ("out", "u32", zeros(384), True),
             ("fout", "f32", zeros(192), True), ("iout", "i32", zeros(128), True)], {}),
    ("str_compare",
     "pairs of zero-terminated strings: the strcmp difference and common prefix, a case-insensitive compare, the "
     "length and a djb2 hash",
     64, 1, [("text", "u8", STR_TEXT, False), ("offsets", "i32", STR_OFFSETS, False),
             ("out", "i32", zeros(320), True)], {}),
    ("bit_tricks",
     "lowest set bit, clearing it, the next power of two, Morton interleaving and its inverse, Gray codes both "
     "ways, parity, bit scans, rotates by data; 64-bit population counts, scans, reversal and rotates",
     64, 1, [("a", "u32", BIT_EDGES + ints(48, 0, 2**32 - 1), False),
             ("w", "u64", [0, 2**64 - 1, 1, 2**63, 2**32, 2**32 - 1] + ints(58, 0, 2**64 - 1), False),
             ("out", "u32", zeros(640), True), ("out64", "u64", zeros(256), True)], {}),
    ("search_sorted",
     "binary searches in 100 sorted ints with duplicates: keys outside the range and absent keys leave early, the "
     "others get their first index and number of copies",
     64, 1, [("sorted", "i32", SORTED + ints(28, -2**31, 2**31 - 1), False), Value("n", "int", 100),
             ("keys", "i32", [SORTED[0], SORTED[-1], SORTED[0] - 1, SORTED[-1] + 1] + SORTED[::5] +
              ints(40, -320, 320), False), ("out", "i32", [-7] * 128, True)], {}),
    ("vec_tail",
     "a grid-stride loop of two blocks of 32 over 411 ints as int4 vectors with a scalar tail: a * -3 + b "
     "(wrapping), each thread's sum",
     32, 2, [("a", "i32", ints(416, -2**31, 2**31 - 1), False), ("b", "i32", ints(416, -2**31, 2**31 - 1), False),
             Value("count", "int", 411), Value("scale", "int", -3), ("out", "i32", [-1] * 416, True),
             ("sums", "i32", zeros(64), True)], {}),
    ("particle_step",
     "float4 particles: gravity, a move, reflection off the walls of a box with damping, respawn when life runs "
     "out (with tolerance)",
     64, 1, [("pos", "f32", floats(256, -1, 1), False), ("vel", "f32", floats(256, -60, 60), False),
             Value("dt", "float", f32(0.02)), ("opos", "f32", zeros(256), True), ("ovel", "f32", zeros(256), True)],
     {"opos": {"abs": 1e-5, "rel": 1e-5}, "ovel": {"abs": 1e-5, "rel": 1e-5}}),
    ("quantize_i8",
     "floats scaled by 40, rounded to nearest (ties included) and clamped to [-128, 127], stored as bytes and "
     "dequantized by 0.025; dot products with byte weights loaded as char4",
     64, 1, [("x", "f32", [NAN, INF, -INF, 0.0625, -0.0625, 0.1875, 3.2, -3.3, 1e-40, 0.0] + floats(246, -3, 3),
              False),
             ("weights", "i8", [-128, 127, -1, 0] + ints(252, -128, 127), False),
             Value("scale", "float", f32(0.025)), Value("inv", "float", 40.0), ("q", "i8", zeros(256), True),
             ("deq", "f32", zeros(256), True), ("dots", "i32", zeros(64), True)], {}),
]


def search_tree(n):
    """A binary search tree of n distinct keys inserted in random order, as
    int4 nodes (left, right, key, value), and its keys."""
    keys = rng.sample(range(-1000, 1000), n)
    nodes = [[-1, -1, k, rng.randint(-1000, 1000)] for k in keys]
    for j in range(1, n):
        at = 0
        while True:
            side = 0 if keys[j] < nodes[at][2] else 1
            if nodes[at][side] < 0:
                nodes[at][side] = j
                break
            at = nodes[at][side]
    return [v for node in nodes for v in node], keys


def key_ranges(keys, n):
    out = []
    for k in range(n):
        lo, hi = sorted(rng.sample(keys, 2)) if k % 3 else sorted(ints(2, -1100, 1100))
        if k % 7 == 0:
            lo, hi = hi, lo
        out += [lo, hi]
    return out


TREE_NODES, TREE_KEYS = search_tree(63)
EVERYDAY += [
    ("tree_walk",
     "range queries over a 63-node binary search tree by an explicit stack in a local array, each node tested by a "
     "function kept out of line: the sum of values in range, their count and deepest level; a descent to the lower "
     "bound's key (ranges empty, reversed and beyond the keys among them)",
     64, 1, [("nodes", "i32", TREE_NODES, False), ("ranges", "i32", key_ranges(TREE_KEYS, 64), False),
             ("out", "i32", zeros(256), True)], {}),
    ("int_intrinsics",
     "__mul24, __umul24, absolute differences plus an addend, __hadd, __rhadd, __uhadd, __urhadd, funnel shifts "
     "right by data (wrapping and clamping) over the ends of the range",
     64, 1, [("a", "i32", [-2**31, 2**31 - 1, -1, 0, 0x7fffff, -0x800000, 0xffffff, 2**31 - 1] +
              ints(56, -2**31, 2**31 - 1), False),
             ("b", "i32", [-2**31, 2**31 - 1, 2**31 - 1, -1, 0x7fffff, 0x800000, -0x1000000, -2**31] +
              ints(56, -2**31, 2**31 - 1), False), ("out", "i32", zeros(640), True)], {}),
    ("median9",
     "medians of nine by a min-max exchange network in integers and floats (ties, INT_MIN, INT_MAX, zeros "
     "and infinities among them), the centre's rank",
     64, 1, [("a", "i32", [-2**31, 2**31 - 1] + ints(62, -5, 5) + ints(64, -2**31, 2**31 - 1), False),
             ("f", "f32", [INF, -INF, 0.0, 1.0] + floats(60, -10, 10) + [float(v) for v in ints(64, -3, 3)], False),
             ("out", "i32", zeros(128), True), ("fout", "f32", zeros(64), True)], {}),
    ("welford",
     "Welford mean and variance over 37 rows of 60 columns, a thread a column (threads past them leave; with "
     "tolerance), the rows of the least and largest values and a count above the running mean",
     64, 1, [("data", "f32", floats(37 * 60, -50, 50), False), Value("rows", "int", 37), Value("cols", "int", 60),
             ("stats", "f32", [-1.0] * 128, True), ("where", "i32", [-1] * 192, True)],
     {"stats": {"abs": 1e-4, "rel": 1e-5}}),
]

SOURCES = {"families.cu": KERNELS, "idioms.cu": IDIOMS, "workloads.cu": WORKLOADS, "coverage.cu": COVERAGE,
           "reach.cu": REACH, "families2.cu": FAMILIES2,
           "everyday.cu": EVERYDAY}
# Results that depend on which thread wins.
UNCHECKED = {("atomics_global", "flag")}


# graphics.cu: float-heavy, graphics-style compute.
def srgb_table():
    table = [f32(c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4) for c in (v / 255.0 for v in range(256))]
    mids = [f32((table[k] + table[k + 1]) / 2) for k in range(255)] + [INF]
    return table, mids


SRGB_TABLE, SRGB_MIDS = srgb_table()


def vec4s(n, lo, hi, w=None):
    out = []
    for v in floats(4 * n, lo, hi):
        out.append(v)
    if w is not None:
        out[3::4] = [w] * n
    return out


def whole4(n, lo, hi):
    return [float(v) for v in ints(4 * n, lo, hi)]


def exposures(n):
    out = floats(4 * n, 0, 20)
    out[3::4] = floats(n, 0.1, 4)
    out[:8] = [0.0, 4.0, 100.0, 1.0, 1e-3, 1e-3, 1e-3, 2.0]
    return out


def ray_cases(n):
    origins = vec4s(n, -3, 3, 1.0)
    dirs = vec4s(n, -1, 1, 0.0)
    # Directions along axes (infinite reciprocals, either sign of zero),
    # origins on slab planes (0 * inf) and inside the box.
    dirs[:24] = [1, 0, 0, 0, -1, 0.0, -0.0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0.0, -0.0, 1, 0, 1, 1, 0, 0]
    origins[:24] = [-3, 0, 0, 1, 3, 0.5, 0.25, 1, 1, -3, 0, 1, 0.5, 1, 2, 1, -1, 2, -3, 1, -3, -3, 0.5, 1]
    origins[24:28] = [0, 0, 0, 1]
    return origins, dirs


def triangles():
    return [1, 1, 14, 3, 6, 15,     # counter-clockwise
            2, 2, 2, 14, 14, 8,     # clockwise: flipped
            0, 0, 16, 0, 0, 16,     # edges along the tile's border and its diagonal
            3, 3, 9, 9, 15, 15]     # degenerate: zero area


RAY_ORIGINS, RAY_DIRS = ray_cases(64)
TOL = {"abs": 1e-5, "rel": 1e-5}
GRAPHICS = [
    ("srgb",
     "sRGB bytes to linear values through a table, linear values back to bytes by a binary search over the "
     "table's midpoints (NaN, negatives, values past 1, entries and midpoints among them), the formula with a "
     "square-root approximation (with tolerance)",
     64, 1, [("bytes", "u8", [0, 255, 1, 254, 128, 10] + ints(58, 0, 255), False),
             ("table", "f32", SRGB_TABLE, False), ("mids", "f32", SRGB_MIDS, False),
             ("lin", "f32", [NAN, -1.0, 0.0, 1.0, 2.0, SRGB_TABLE[10], SRGB_MIDS[10], SRGB_MIDS[200], 0.0031308,
                             1e-30] + floats(54, 0, 1), False),
             ("out", "f32", zeros(64), True), ("back", "i32", zeros(64), True), ("approx", "f32", zeros(64), True)],
     {"approx": {"abs": 2e-6, "rel": 1e-5}}),
    ("tonemap",
     "Reinhard (with a white point) and the ACES fit of exposed HDR colours, saturated, fast quotients (with "
     "tolerance); the widest channel and the clipped ones",
     64, 1, [("hdr", "f32", exposures(64), False), ("ldr", "f32", zeros(256), True),
             ("info", "i32", zeros(64), True)], {"ldr": TOL}),
    ("sobel",
     "Sobel gradients of a 24 x 16 image of whole numbers with clamped coordinates (exact) and their magnitudes "
     "(with tolerance), threads past the image leaving",
     128, 4, [("img", "f32", [float(v) for v in ints(384, 0, 255)], False), ("grad", "f32", [-1.0] * 768, True),
              ("mag", "f32", [-1.0] * 512, True)], {"mag": TOL}),
    ("mandelbrot",
     "Mandelbrot and Julia escape loops of up to 200 and 150 iterations, each operation rounded on its own: "
     "divergent trip counts, a break and a return from inside the loops",
     64, 2, [("points", "f32", [0.0, 0.0, -2.0, 0.0, 0.25, 0.0, -0.75, 0.1, 0.3, 0.5, -1.0, 0.0] +
              [v for pair in zip(floats(122, -2.1, 0.9), floats(122, -1.2, 1.2)) for v in pair], False),
             ("counts", "i32", zeros(256), True), ("last", "f32", zeros(256), True)], {}),
    ("ray_box",
     "rays against a box by slabs (zero direction components of either sign, origins on slab planes: infinite "
     "and NaN distances) and against a sphere: hits and faces exact, distances with tolerance",
     64, 1, [("origins", "f32", RAY_ORIGINS, False), ("dirs", "f32", RAY_DIRS, False),
             ("hits", "i32", zeros(128), True), ("dist", "f32", zeros(128), True)], {"dist": TOL}),
    ("mat4",
     "4 x 4 matrices of whole numbers times vectors of whole numbers (exact), clip codes, the perspective "
     "divide and a viewport mapping (with tolerance, w of zero among them)",
     64, 1, [("m", "f32", [float(v) for v in ints(64, -5, 5)], False),
             ("v", "f32", [0.0, 0.0, 0.0, 0.0] + whole4(63, -20, 20), False), ("out", "f32", zeros(256), True),
             ("ndc", "f32", zeros(192), True), ("clip", "i32", zeros(64), True)], {"ndc": {"abs": 1e-3, "rel": 1e-5}}),
    ("quat",
     "quaternions normalised by rsqrtf (a zero one kept), vectors rotated by them and products of neighbours "
     "(with tolerance)",
     64, 1, [("q", "f32", [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0] + floats(248, -1, 1), False),
             ("v", "f32", vec4s(64, -10, 10, 0.0), False), ("nq", "f32", zeros(256), True),
             ("rv", "f32", zeros(512), True)], {"nq": TOL, "rv": {"abs": 1e-4, "rel": 1e-5}}),
    ("noise",
     "value noise of three octaves: lattice corners hashed in integers, floorf of negative and positive "
     "coordinates, smoothed fractions (with tolerance); the first octave's cell and hashes exact",
     64, 1, [("at", "f32", [0.0, 0.0, -1.0, -0.5, 3.0, -3.0, -0.0, 1e-7] + floats(120, -20, 20), False),
             ("value", "f32", zeros(64), True), ("cell", "i32", zeros(192), True)], {"value": TOL}),
    ("kmeans",
     "k-means assignment of points of whole numbers to the nearest of 8 centres (two the same, ties to the "
     "lower index) and the distances to the nearest and second nearest",
     64, 2, [("points", "f32", whole4(128, -10, 10), False),
             ("centres", "f32", [0, 0, 0, 0, 4, 4, 4, 0, -4, 4, 0, 0, 4, 4, 4, 0, 0, -6, 2, 0, 8, 0, -8, 0,
                                 -8, -8, 8, 0, 2, 0, 0, 0], False),
             ("assign", "i32", zeros(128), True), ("dist", "f32", zeros(256), True)], {}),
    ("newton",
     "cube roots by eight Newton steps from a guess built with frexpf and ldexpf, reciprocals by six steps "
     "(with tolerance); the exponents and signs exact",
     64, 1, [("a", "f32", [0.0, 1.0, -8.0, 27.0, 1e30, 1e-30, -1e-3, 0.125] + floats(56, -1000, 1000), False),
             ("root", "f32", zeros(128), True), ("info", "i32", zeros(64), True)],
     {"root": {"abs": 1e-30, "rel": 1e-5}}),
    ("bbox",
     "bounding boxes of four blocks of 64 points by tree reductions in shared memory with fminf and fmaxf over "
     "NaN coordinates (ignored), and each thread's count of NaN left in its slots",
     64, 4, [("points", "f32", [NAN if k % 13 == 5 else v for k, v in enumerate(floats(1024, -100, 100))], False),
             ("box", "f32", zeros(24), True), ("nans", "i32", [-1] * 256, True)], {}),
    ("raster",
     "four triangles over a 16 x 16 tile by edge functions of whole-number vertices: coverage with the top-left "
     "rule, winding and zero area (exact), barycentric weights (with tolerance)",
     256, 4, [("tris", "i32", triangles(), False), ("cover", "i32", zeros(1024), True),
              ("bary", "f32", zeros(2048), True)], {"bary": TOL}),
]
def unit_normals(n):
    out = []
    for _ in range(n):
        x, y, z = floats(3, -1, 1)
        r = (x * x + y * y + z * z) ** 0.5 or 1.0
        out += [f32(x / r), f32(y / r), f32(z / r), 0.0]
    # Axes of either sign.
    out[:24] = [1, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0]
    return out


def l1_normals(n):
    """Vectors of whole numbers whose absolute values sum to 64 (quotients
    by the sum exact however they are computed), axes of either sign first."""
    out = [64, 0, 0, 0, -64, 0, 0, 0, 0, 64, 0, 0, 0, -64, 0, 0, 0, 0, 64, 0, 0, 0, -64, 0]
    while len(out) < 4 * n:
        a = rng.randint(0, 64)
        b = rng.randint(0, 64 - a)
        out += [a * rng.choice((-1, 1)), b * rng.choice((-1, 1)), (64 - a - b) * rng.choice((-1, 1)), 0]
    return [float(v) for v in out]


def quarter_coords(n):
    return [v / 32.0 for v in ints(2 * n, -100, 100)]


GRAPHICS += [
    ("shade",
     "Blinn-Phong with __powf, a fresnel term, fog by __expf and __logf, a spherical mapping by atanf and acosf "
     "(with tolerance); the hemisphere each normal faces",
     64, 1, [("normals", "f32", unit_normals(64), False),
             ("lights", "f32", [v if k % 4 != 3 else abs(v) for k, v in enumerate(unit_normals(64)[::-1])], False),
             ("colour", "f32", zeros(512), True), ("side", "i32", zeros(64), True)],
     {"colour": {"abs": 1e-4, "rel": 1e-4}}),
    ("texaddr",
     "texture addressing over an 8 x 8 texture: coordinates wrapped, mirrored and clamped (negative and past "
     "the edge), nearest texels by __float2int_rd and exact bilinear blends in quarter steps",
     64, 1, [("uv", "f32", [0.0, 0.0, -0.0, 1.0, -1.0 / 32, 33.0 / 32] + quarter_coords(61), False),
             ("tex", "f32", [float(v) for v in ints(64, -64, 64)], False), ("texel", "i32", zeros(256), True),
             ("value", "f32", zeros(128), True)], {}),
    ("octa",
     "octahedral encoding of normals (axes of either sign among them) to snorm16 pairs, decoded and "
     "renormalised (with tolerance)",
     64, 1, [("normals", "f32", l1_normals(64), False), ("packed", "u32", zeros(64), True),
             ("decoded", "f32", zeros(256), True)], {"decoded": {"abs": 1e-4, "rel": 1e-4}}),
]
SOURCES["graphics.cu"] = GRAPHICS


# numeric.cu: numerical, scientific and integer/crypto compute.
import math


def icbrt(n):
    """The integer cube root of n (rounded down)."""
    x = int(round(n ** (1.0 / 3)))
    while x ** 3 > n:
        x -= 1
    while (x + 1) ** 3 <= n:
        x += 1
    return x


def first_primes(count):
    out, n = [], 2
    while len(out) < count:
        if all(n % p for p in out):
            out.append(n)
        n += 1
    return out


SHA256_K = [icbrt(p << 96) & 0xffffffff for p in first_primes(64)]
MD5_TABLE = [int(abs(math.sin(j + 1)) * 2 ** 32) & 0xffffffff for j in range(64)] + \
    [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21]


def aes_sbox():
    def mul(a, b):
        r = 0
        while b:
            if b & 1:
                r ^= a
            a = (a << 1) ^ (0x11b if a & 0x80 else 0)
            b >>= 1
        return r
    box = []
    for v in range(256):
        inv = next((x for x in range(1, 256) if mul(v, x) == 1), 0) if v else 0
        r = inv
        for k in range(1, 5):
            r ^= ((inv << k) | (inv >> (8 - k))) & 0xff
        box.append(r ^ 0x63)
    return box


def messages(n, longest):
    """n messages of up to longest bytes, 64 bytes a slot: "abc", the empty
    message and the longest first."""
    lens = [3, 0, longest, 1] + ints(n - 4, 0, longest)
    data = []
    for k, length in enumerate(lens):
        body = list(b"abc") if k == 0 else ints(length, 0, 255)
        data += body + [0] * (64 - len(body))
    return data, lens


def magnitudes_column(n):
    out = []
    for _ in range(n):
        kind = rng.randint(0, 3)
        if kind == 0:
            out.append(f32(rng.choice((-1, 1)) * rng.uniform(1e7, 1e8)))
        elif kind == 1:
            out.append(f32(rng.uniform(-1, 1)))
        elif kind == 2:
            out.append(f32(rng.uniform(0, 1e-4)))
        else:
            out.append(f32(rng.choice((1.0, -1.0, 0.1, 3.14159))))
    return out


def systems(n):
    a = ints(16 * n, -5, 5)
    a[0:16] = [0] * 16                                          # all zero
    a[16:32] = [1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 1, 2, 0, 1, 3]  # two equal rows
    a[32:48] = [0, 2, 1, 1, 3, 0, 1, 2, 1, 1, 0, 4, 2, 1, 5, 0]  # a swap at the first pivot
    a[48:64] = [5, 0, 0, 0, 0, 4, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2]  # diagonal
    return a


def base64_cases(n):
    import base64 as b64
    src, lens, text = [], [0, 1, 2, 3, 12, 11, 10] + ints(n - 7, 0, 12), []
    for length in lens:
        src += ints(length, 0, 255) + [0] * (16 - length)
    for k in range(n):
        raw = bytes(ints(12 if k % 4 else rng.randint(0, 11), 0, 255))
        chars = list(b64.b64encode(raw))[:16]
        if k % 5 == 3:
            chars[rng.randint(0, len(chars) - 1) if chars else 0:][:1] = [rng.choice(b"-* .\x80")]
        text += chars + [0x3d] * (16 - len(chars))
    return src, lens, text


def leb128(v):
    out = []
    while True:
        byte = v & 0x7f
        v >>= 7
        if v:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return out


def varint_stream(n):
    values = [0, 1, 127, 128, 2 ** 63, 2 ** 64 - 1, 300, 2 ** 32, 2 ** 35 + 7] + \
        [rng.getrandbits(rng.randint(1, 64)) for _ in range(4 * n)]
    stream, starts = [], []
    for k, v in enumerate(values):
        if k % 4 == 0:
            starts.append(len(stream))
        stream += leb128(v)
        if k == 20:
            stream += [0xff] * 11 + [0x01]    # longer than ten bytes
        if k == 40:
            stream += [0x80, 0x80, 0x00]      # padded zero
    starts = starts[:n - 4] + [len(stream) - 2, len(stream) - 1, len(stream) + 5, starts[5] + 1]
    return stream, starts


def atan_table():
    return [int(round(math.atan(2.0 ** -k) * 2 ** 29)) for k in range(24)]


def cordic_inputs(n):
    half_pi = int(math.pi / 2 * 2 ** 29)
    angles = [0, half_pi, -half_pi, 1, -1] + ints(n - 5, -half_pi, half_pi)
    vec = [1 << 27, 0, 1, 1 << 27, 1 << 27, -(1 << 27), 12345, -1] + \
        [v for _ in range(n - 4) for v in (rng.randint(1, 1 << 27), rng.randint(-(1 << 27), 1 << 27))]
    return angles, vec


def fft_signals():
    """Two signals of 64 complex values: an impulse followed by a real
    cosine, and random values."""
    first = [1.0, 0.0] + [0.0] * 62 + [v for k in range(32) for v in (math.cos(2 * math.pi * 5 * k / 64), 0.0)]
    return first + floats(128, -1, 1)


FFT_SIGNALS = fft_signals()
FFT_TWIDDLES = [f32(v) for k in range(32) for v in (math.cos(2 * math.pi * k / 64), -math.sin(2 * math.pi * k / 64))]
MSG256, LEN256 = messages(64, 55)
MSGMD5, LENMD5 = messages(64, 55)
B64_SRC, B64_LEN, B64_TEXT = base64_cases(64)
VARINT_STREAM, VARINT_STARTS = varint_stream(64)
CORDIC_ANGLES, CORDIC_VEC = cordic_inputs(64)
MODULI = [0, 1, 2, 3, 4, 561, 2047, 3215031751, 4294967291, 4294967295, 65537, 1000003] + \
    [rng.getrandbits(32) for _ in range(52)]
GCD_A = [0, 0, 12, 7, 2 ** 31, 0xffffffff, 1 << 20, 360] + [rng.randint(1, 1 << 16) * rng.choice((1, 2, 6, 30, 210)) for _ in range(56)]
GCD_B = [0, 5, 18, 7, 2 ** 30, 0xfffffffe, 3 << 18, 0x7fffffff] + [rng.randint(1, 1 << 16) * rng.choice((1, 3, 6, 35)) for _ in range(56)]
NUMERIC = [
    ("stencil7",
     "a 7-point Laplacian of a 16 x 8 x 6 volume of whole numbers (zero outside) by blocks of 8 x 8 marching along z, "
     "each slice staged with its halo in shared memory, and the count of neighbours above each centre",
     (8, 8, 1), (2, 1, 1),
     [("in", "f32", [float(v) for v in ints(768, 0, 12)], False), ("out", "f32", [-1.0] * 768, True),
      ("above", "i32", [-1] * 768, True)], {}),
    ("jacobi",
     "Jacobi sweeps for -u'' = f over 64 points a block between boundary values, a run-time count of sweeps between "
     "two buffers in shared memory, then the largest residual by a tree reduction (each operation rounded once: "
     "exact)",
     64, 2,
     [("u0", "f32", [v / 4.0 for v in ints(128, -40, 40)], False), ("ends", "f32", [1.0, -2.0, 0.0, 3.5], False),
      ("f", "f32", [v / 16.0 for v in ints(128, -64, 64)], False), Value("sweeps", "int", 25),
      ("u", "f32", zeros(128), True), ("worst", "f32", [-1.0, -1.0], True)], {}),
    ("fft64",
     "64-point complex FFTs by blocks of 32 threads: bit-reversed loads (__brev), six stages of butterflies with "
     "twiddles from a table, the power spectrum (with tolerance)",
     32, 2,
     [("in", "f32", FFT_SIGNALS, False), ("twiddle", "f32", FFT_TWIDDLES, False),
      ("out", "f32", zeros(256), True), ("power", "f32", zeros(128), True)],
     {"out": {"abs": 1e-4, "rel": 1e-4}, "power": {"abs": 1e-3, "rel": 1e-4}}),
    ("kahan",
     "plain, Kahan, Neumaier and pairwise sums of columns of 48 values of very different magnitudes (additions only: "
     "exact)",
     64, 1, [("in", "f32", magnitudes_column(48 * 64), False), ("out", "f32", zeros(256), True)], {}),
    ("gauss4",
     "4 x 4 integer systems: determinants by fraction-free elimination with row swaps (exact, the swaps counted; a "
     "zero, a repeated row, a swap at the first pivot), solutions by partial pivoting in floats with fast quotients "
     "(with tolerance)",
     64, 1, [("a", "i32", systems(64), False), ("rhs", "i32", ints(256, -10, 10), False),
             ("det", "i32", zeros(128), True), ("x", "f32", zeros(256), True)], {"x": {"abs": 1e-3, "rel": 1e-3}}),
    ("rk4",
     "RK4 steps of damped, driven oscillators (a run-time count of steps of a size passed by value, the drive's "
     "cosine by a rotation recurrence) and the largest energy (with tolerance)",
     64, 1, [("coeff", "f32", [v for _ in range(64) for v in (f32(rng.uniform(0.5, 4)), f32(rng.uniform(0, 0.5)),
                                                              f32(rng.uniform(-2, 2)), f32(rng.uniform(-2, 2)))], False),
             Value("dt", "float", f32(0.05)), Value("steps", "int", 40), ("out", "f32", zeros(256), True)],
     {"out": {"abs": 1e-4, "rel": 1e-4}}),
    ("reduce_int",
     "a block's sum, least and largest of four ints a thread, templated over the element, in dynamic shared memory "
     "sized at launch (three arrays), tree reductions",
     64, 2, [("in", "i32", [2147483647 - 2 * 10 ** 8, -2147483648 + 2 * 10 ** 8] + ints(510, -10 ** 6, 10 ** 6), False),
             ("out", "i32", zeros(6), True)], {}),
    ("reduce_float",
     "the same instantiated for floats: sums in the tree's order (exact), least and largest",
     64, 2, [("in", "f32", floats(512, -100, 100), False), ("out", "f32", zeros(6), True)], {}),
    ("sha256",
     "SHA-256 of a message of up to 55 bytes a thread (\"abc\", the empty one and one of 55 among them): padding, "
     "big-endian words, the schedule and 64 rounds with the constants from a buffer",
     64, 1, [("msg", "u8", MSG256, False), ("len", "i32", LEN256, False), ("k", "u32", SHA256_K, False),
             ("digest", "u32", zeros(512), True)], {}),
    ("md5",
     "MD5 of a message of up to 55 bytes a thread: little-endian words, a rolled loop of 64 steps choosing the "
     "function and word, the sine table and shift amounts from a buffer",
     64, 1, [("msg", "u8", MSGMD5, False), ("len", "i32", LENMD5, False), ("table", "u32", MD5_TABLE, False),
             ("digest", "u32", zeros(256), True)], {}),
    ("aes",
     "AES-128 of a block a thread (the standard's example first): the S-box staged into shared memory by the "
     "block, the key expansion, SubBytes through the shared byte table, ShiftRows, MixColumns by xtime",
     64, 1, [("sbox", "u8", aes_sbox(), False),
             ("keys", "u8", list(range(16)) + ints(1008, 0, 255), False),
             ("plain", "u8", [0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                              0xee, 0xff] + ints(1008, 0, 255), False),
             ("cipher", "u8", zeros(1024), True)], {}),
    ("base64",
     "base64 encoding of up to 12 bytes a thread with '=' padding, and decoding of 16-character texts, stopping at "
     "padding or at a character outside the alphabet (its position)",
     64, 1, [("src", "u8", B64_SRC, False), ("len", "i32", B64_LEN, False), ("text", "u8", B64_TEXT, False),
             ("enc", "u8", zeros(1024), True), ("dec", "u8", zeros(768), True), ("info", "i32", zeros(192), True)],
     {}),
    ("varint",
     "LEB128 varints: up to four a thread from its offset into a stream of run-time length, as 64-bit words and "
     "zigzag signed ones; a value past ten bytes, a padded zero and starts at and past the end",
     64, 1, [("stream", "u8", VARINT_STREAM, False), Value("length", "int", len(VARINT_STREAM) - 3),
             ("start", "i32", VARINT_STARTS, False), ("value", "u32", zeros(512), True),
             ("zigzag", "u32", zeros(512), True), ("status", "i32", zeros(128), True)], {}),
    ("bitpack",
     "32 fields of 3, 5 or 7 bits a thread, and of a width from 1 to 8 read from a buffer, packed across word "
     "bounds; fields read back at per-thread positions, unsigned and sign-extended, and a checksum of all",
     64, 1, [("vals", "u32", ints(2048, 0, 2 ** 32 - 1), False), ("widths", "i32", ints(64, 1, 8), False),
             ("picks", "i32", ints(64, 0, 1000), False), ("packed", "u32", zeros(1024), True),
             ("out", "i32", zeros(256), True)], {}),
    ("modexp",
     "Montgomery exponentiation for odd 32-bit moduli (64-bit products, the reduction's carry), the inverse by "
     "Newton steps, R^2 by doublings, and a Miller-Rabin test to bases 2, 3, 5 and 7 (561, 2047, 3215031751, "
     "4294967291 among the moduli)",
     64, 1, [("n", "u32", MODULI, False), ("base", "u32", [0, 1, 2 ** 32 - 1] + ints(61, 0, 2 ** 32 - 1), False),
             ("e", "u32", [0, 1, 2 ** 32 - 1] + ints(61, 0, 2 ** 32 - 1), False), ("out", "u32", zeros(256), True)],
     {}),
    ("gcd",
     "binary GCD with trailing zeros by __ffs, the least common multiple with an overflow flag, and modular "
     "inverses by the extended Euclidean algorithm (zeros, equal values and the ends of the range among them)",
     64, 1, [("a", "u32", GCD_A, False), ("b", "u32", GCD_B, False), ("out", "i32", zeros(256), True)], {}),
    ("cordic",
     "CORDIC in Q2.29 fixed point: cosines and sines in rotation mode (at 0 and at either end of [-pi/2, pi/2]), "
     "angles and scaled magnitudes in vectoring mode, 24 steps of arithmetic shifts",
     64, 1, [("angle", "i32", CORDIC_ANGLES, False), ("vec", "i32", CORDIC_VEC, False),
             ("atans", "i32", atan_table(), False), ("out", "i32", zeros(256), True)], {}),
]


def huffman_case(n):
    lengths = [2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8]    # an incomplete code
    counts = [0] * 16
    for length in lengths:
        counts[length] += 1
    order = sorted(range(16), key=lambda sym: (lengths[sym], sym))
    codes, code, prev = {}, 0, lengths[order[0]]
    for sym in order:
        code <<= lengths[sym] - prev
        prev = lengths[sym]
        codes[sym] = (code, lengths[sym])
        code += 1
    bits, starts = [], []
    for k in range(16 * n):
        if k % 16 == 0:
            starts.append(len(bits))
        code, length = codes[rng.choice(order[:12] + [0, 0, 1, 1, 2])]
        bits += [(code >> (length - 1 - j)) & 1 for j in range(length)]
    bits += [1] * 256
    bits += [0] * (-len(bits) % 8)
    stream = [int("".join(map(str, bits[k:k + 8])), 2) for k in range(0, len(bits), 8)]
    starts[-4:] = [starts[-4] + 1, len(bits) - 256, len(bits) - 300, 5]
    return stream, starts, counts, order


def lz_text(size):
    words = [b"the ", b"quick ", b"brown ", b"fox ", b"jumps ", b"over ", b"lazy ", b"dog ", b"aaaaaaaaaaaaaaaaaaaaaaa",
             b"abcabcabcabc", b"\x00\x01\x02"]
    out = b""
    while len(out) < size:
        out += rng.choice(words) if rng.random() < 0.8 else bytes([rng.randint(0, 255)])
    return list(out[:size])


def graphs(n):
    w = []
    for g in range(2):
        for r in range(n):
            for c in range(n):
                connected = g == 0 or (r < n // 2) == (c < n // 2)
                w.append(rng.randint(1, 20) if connected and rng.random() < 0.15 else -1)
    return w


def ntt_roots():
    p = 998244353
    w = pow(3, (p - 1) // 64, p)
    return [pow(w, k, p) for k in range(32)]


def tridiagonal(n):
    rows = []
    for _ in range(16 * n):
        a, c = f32(rng.uniform(-1, 1)), f32(rng.uniform(-1, 1))
        rows += [a, f32(abs(a) + abs(c) + rng.uniform(0.5, 3)) * rng.choice((-1, 1)), c, f32(rng.uniform(-10, 10))]
    return rows


HUFF_STREAM, HUFF_STARTS, HUFF_COUNTS, HUFF_SYMBOLS = huffman_case(64)
LZ_TEXT = lz_text(512)
NUMERIC += [
    ("philox",
     "Philox4x32-10 counters (32-bit high products by __umulhi), uniform floats from their top 24 bits, and normal "
     "pairs by Box-Muller with __logf, __sinf and __cosf (with tolerance)",
     64, 1, [("key", "u32", [0xA4093822, 0x299F31D0], False), ("bits", "u32", zeros(256), True),
             ("normal", "f32", zeros(256), True)], {"normal": {"abs": 2e-4, "rel": 1e-4}}),
    ("huffman",
     "canonical Huffman decoding of 16 symbols a thread, most significant bit first, by the counts of codes of each "
     "length and the symbols in code order; an incomplete code: starts off a code's boundary and in the padding "
     "of ones give codes past 15 bits (-1)",
     64, 1, [("stream", "u8", HUFF_STREAM, False), ("start", "i32", HUFF_STARTS, False),
             ("counts", "i32", HUFF_COUNTS, False), ("symbols", "i32", HUFF_SYMBOLS, False),
             ("out", "i32", [-7] * (17 * 64), True)], {}),
    ("lz77",
     "LZ77 match search over a 512-byte text of repeated words: the longest match of up to 18 bytes within the 64 "
     "bytes before each even position, the nearest of equal length, positions at and past a run-time length",
     64, 4, [("text", "u8", LZ_TEXT, False), Value("length", "int", 500), ("match", "i32", [-1] * 512, True)], {}),
    ("floyd",
     "Floyd-Warshall over two 32-node graphs (the second in two parts) in shared memory, a row a thread and a "
     "barrier for each intermediate node: distances, next hops, each row's reachable count",
     32, 2, [("w", "i32", graphs(32), False), ("dist", "i32", zeros(2048), True), ("next", "i32", zeros(2048), True),
             ("reach", "i32", zeros(64), True)], {}),
    ("ntt",
     "64-point number-theoretic transforms modulo 998244353 by blocks of 32 threads in shared memory: bit-reversed "
     "loads, Montgomery products by a table of roots, modular butterflies",
     32, 2, [("in", "u32", [0, 1, 998244352, 998244353, 2 ** 32 - 1] + ints(123, 0, 2 ** 32 - 1), False),
             ("roots", "u32", ntt_roots(), False), ("out", "u32", zeros(128), True)], {}),
    ("thomas",
     "tridiagonal systems of 16 unknowns a thread by the Thomas algorithm: a forward sweep into local arrays and "
     "back substitution, fast quotients (with tolerance)",
     64, 1, [("rows", "f32", tridiagonal(64), False), ("x", "f32", zeros(1024), True)],
     {"x": {"abs": 1e-4, "rel": 1e-4}}),
    ("checksums",
     "Adler-32 (remainders by 65521), Fletcher-16 (by 255) and a bitwise CRC-32C of segments of up to 48 bytes",
     64, 1, [("data", "u8", ints(48 * 64, 0, 255), False), ("len", "i32", [0, 1, 48, 47] + ints(60, 0, 48), False),
             ("out", "u32", zeros(192), True)], {}),
]


def float_words(values):
    return [struct.unpack("I", struct.pack("f", v))[0] for v in values]


CAS_SLOTS = [rng.getrandbits(32) for _ in range(64)]
NUMERIC += [
    ("cas_max",
     "compare-and-swap on each thread's own slot (half of the compare values match: old values and whether it "
     "took), float maxima by compare-and-swap loops over four values each, the attempts counted",
     64, 1, [("slots", "u32", CAS_SLOTS, True),
             ("compare", "u32", [v if k % 2 == 0 else v ^ (1 << (k % 32)) for k, v in enumerate(CAS_SLOTS)], False),
             ("fmax", "u32", float_words([-INF, 0.0, -0.0, 5.0] + floats(60, -10, 10)), True),
             ("vals", "f32", floats(256, -20, 20), False), ("info", "i32", zeros(128), True)], {}),
]
NUMERIC += [
    ("warp_tiles",
     "tiles of 4, 8 and 16 lanes within warps (sums by shuffles down, maxima by butterfly shuffles, the tile's "
     "bits of ballots and votes, ranks), a warp sum by __reduce_add_sync, and the halves of the warp shuffled "
     "and voted apart",
     64, 1, [("a", "i32", [0, 7, -1, 2147483647, -2147483648, 7, 7, 7] + ints(56, -50, 50), False),
             ("out", "i32", [-7] * 640, True)], {}),
]
NUMERIC += [
    ("stage_bins",
     "static and dynamic shared memory together: 32 bins in static shared memory counted by shared atomics, two "
     "floats a thread staged in dynamic shared memory after the static bytes and read back rotated",
     64, 2, [("in", "f32", [-1.0, 0.0, 31.0, 32.0, 1e9, NAN, 0.5, 30.999] + floats(248, -2, 34), False),
             ("bins", "u32", zeros(64), True), ("out", "f32", zeros(256), True)], {}),
]


def half_pairs(n):
    """Words of two finite halves of small magnitude, so that every product
    and sum stays finite."""
    out = []
    for _ in range(n):
        lo, hi = halves(2, -8, 8)
        out.append(half2_bits(lo, hi))
    return out


NUMERIC += [
    ("mixed_prec",
     "pairs of floats rounded to half pairs (to nearest with ties; overflow to infinity, subnormals) and widened "
     "back, half-pair sums and products, dot products of half pairs accumulated in floats (bits compared)",
     64, 1, [("x", "f32", [0.0, -0.0, 1.0, 65504.0, 65520.0, 1e6, -1e6, INF, -INF, 2.0 ** -24, 3 * 2.0 ** -25,
                           1.0 + 2.0 ** -11, 1.0 + 3 * 2.0 ** -11, 1.0 + 2.0 ** -8, f32(1.0 + 3 * 2.0 ** -9), 3e38,
                           -3.4e38, f32(1e-40)] + floats(46, -100, 100), False),
             ("pairs", "u32", half_pairs(512), False), ("bits", "u32", zeros(256), True),
             ("dots", "f32", zeros(128), True)], {}),
]
NUMERIC += [
    ("series",
     "functions kept out of line, one calling another: Chebyshev series by Clenshaw's recurrence (with tolerance), "
     "integer square roots by Newton steps and rounded integer norms, called from a loop of run-time trip count in "
     "divergent branches",
     64, 1, [("coeff", "f32", floats(32, -1, 1), False), ("terms", "i32", [0, 1, 2, 40] + ints(60, 0, 12), False),
             ("pts", "i32", [0, 0, 1, 1, 46340, 0, -46340, 46340] + ints(120, -30000, 30000), False),
             ("value", "f32", zeros(64), True), ("norms", "i32", zeros(192), True)],
     {"value": {"abs": 1e-4, "rel": 1e-4}}),
]
NUMERIC += [
    ("odd_blocks",
     "blocks of 6 x 4 x 2 threads (a warp and a half) in a grid of 3, places linear in x, y and z: a tree sum over "
     "counts that are no power of two, a prefix sum by one thread, each thread's share of its block's total "
     "(a zero total among them)",
     (6, 4, 2), (3, 1, 1), [("in", "i32", ints(48, -1000, 1000) + [0] * 24 + [5, -5] * 12 + ints(48, 0, 1000), False),
                            ("prefix", "i32", zeros(144), True), ("share", "i32", zeros(288), True)], {}),
]
SOURCES["numeric.cu"] = NUMERIC
# Kernels of numeric.cu whose shared memory is sized at launch: bytes past
# the static ones.
DYNAMIC_SHARED = {"reduce_int": 3 * 64 * 4, "reduce_float": 3 * 64 * 4, "stage_bins": 2 * 64 * 4}


def pack(elem, values):
    return struct.pack("<%d%s" % (len(values), FORMATS[elem]), *values)


def unpack(elem, data):
    return list(struct.unpack("<%d%s" % (len(data) // struct.calcsize(FORMATS[elem]), FORMATS[elem]), data))


def json_value(v):
    if isinstance(v, float) and v != v:
        return "NaN"
    if isinstance(v, float) and v in (float("inf"), float("-inf")):
        return "Infinity" if v > 0 else "-Infinity"
    return v


def elf_sections(elf):
    """The named sections of a 64-bit little-endian ELF file (a cubin)."""
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3a)
    headers = [struct.unpack_from("<IIQQQQIIQQ", elf, shoff + i * shentsize) for i in range(shnum)]
    names = headers[shstrndx]
    result = {}
    for h in headers:
        start = names[4] + h[0]
        label = elf[start:elf.index(b"\0", start)].decode()
        result[label] = elf[h[4]:h[4] + h[5]] if h[1] != 8 else b""
    return result


def main():
    sources = sys.argv[2:] or list(SOURCES)
    os.makedirs(OUT, exist_ok=True)
    jobs_path = os.path.join(OUT, "jobs.json")
    jobs = json.load(open(jobs_path)) if os.path.exists(jobs_path) else []
    for source in sources:
        # A rebuilt kernel's job keeps its place; new ones go last.
        for job in build(source, SOURCES[source]):
            keys = [j["key"] for j in jobs]
            if job["key"] in keys:
                jobs[keys.index(job["key"])] = job
            else:
                jobs.append(job)
    with open(jobs_path, "w") as f:
        f.write("[\n" + ",\n".join("  " + json.dumps(j) for j in jobs) + "\n]\n")


def build(source, kernels):
    """Compiles source, writes its kernels' files and returns their jobs."""
    work = tempfile.mkdtemp()
    stem = os.path.splitext(source)[0]
    cubin, host = os.path.join(work, stem + ".cubin"), os.path.join(work, stem)
    src = os.path.join(HERE, source)
    info = subprocess.run([NVCC, "-cubin", "-arch=sm_86", "-O3", "-Xptxas", "-v", *EXTRA_FLAGS, "-o", cubin, src],
                          check=True, capture_output=True, text=True).stderr
    subprocess.run([NVCC, "-O2", "-Xcompiler", "-frounding-math", "-o", host, src], check=True)
    sections = elf_sections(open(cubin, "rb").read())
    resources = {}
    for name, frame, smem in re.findall(
            r"Compiling entry function '(\w+)'.*?(\d+) bytes stack frame.*?Used \d+ registers(?:, used \d+ barriers)?"
            r"(?:, \d+ bytes cumulative stack size)?(?:, (\d+) bytes smem)?", info, re.S):
        resources[name] = (int(frame), int(smem or 0))
    jobs = []
    for name, description, block, grid, arguments, compare in kernels:
        block = list(block) if isinstance(block, tuple) else [block, 1, 1]
        grid = list(grid) if isinstance(grid, tuple) else [grid, 1, 1]
        open(os.path.join(OUT, name + ".bin"), "wb").write(sections[".text." + name])
        run = os.path.join(work, name)
        os.makedirs(run, exist_ok=True)
        # Each buffer, and each value parameter as one element, is a file
        # the host build reads.
        for param in arguments:
            if isinstance(param, Value):
                elem = VALUE_TYPES[param.type][0]
                open(os.path.join(run, param.name + ".bin"), "wb").write(pack(elem, [param.value]))
            else:
                open(os.path.join(run, param[0] + ".bin"), "wb").write(pack(param[1], param[2]))
        subprocess.run([host, name, run, str(block[0] * grid[0])], check=True)
        params, buffer_json, expected = [], {}, {}
        # Parameters follow each other from 0x160, each aligned to its size.
        offset = 0x160
        for param in arguments:
            if isinstance(param, Value):
                elem, size = VALUE_TYPES[param.type]
                offset = (offset + size - 1) // size * size
                params.append({"name": param.name, "type": param.type, "offset": offset,
                               "param_offset": offset - 0x160, "size": size, "kind": "value", "elem": elem,
                               "value": json_value(param.value)})
                offset += size
                continue
            bname, elem, values, written = param
            offset = (offset + 7) // 8 * 8
            params.append({"name": bname, "kind": "buffer", "offset": offset, "size": 8})
            offset += 8
            buffer_json[bname] = {"elem": elem, "width": 1, "count": len(values),
                                  "init": [json_value(v) for v in values],
                                  "bytes": len(pack(elem, values)), "written": written}
            if written:
                got = unpack(elem, open(os.path.join(run, bname + ".bin"), "rb").read())
                if (name, bname) in UNCHECKED:
                    got = [None] * len(got)
                expected[bname] = [json_value(v) for v in got]
        frame, smem = resources[name]
        out = {"kernel": name, "source": source, "description": description,
               "launch": {"block": block, "grid": grid, "dynamic_shared": 0},
               "resources": {"static_shared": smem, "frame_size": frame},
               "cbank0": {"size": offset, "param_base": 0x160}, "params": params, "buffers": buffer_json,
               "expected": expected,
               "compare": {b: compare.get(b, {"abs": 0, "rel": 0}) for b in expected}}
        with open(os.path.join(OUT, name + ".params.json"), "w") as f:
            json.dump(out, f, indent=1)
            f.write("\n")
        job = {"key": name, "code": name + ".bin", "sm86": True, "stage": "cs", "local": block,
               "shared": smem}
        if frame:
            job["local_mem"] = frame
        jobs.append(job)
    return jobs


# Dynamic shared memory: the launch gives its size, and the job's shared
# size covers it after the static bytes.
_build_static = build


def build(source, kernels):
    jobs = _build_static(source, kernels)
    for job in jobs:
        extra = DYNAMIC_SHARED.get(job["key"], 0)
        if extra:
            path = os.path.join(OUT, job["key"] + ".params.json")
            params = json.load(open(path))
            params["launch"]["dynamic_shared"] = extra
            with open(path, "w") as f:
                json.dump(params, f, indent=1)
                f.write("\n")
            job["shared"] += extra
    return jobs


if __name__ == "__main__":
    main()
