#!/usr/bin/env python3
"""Rebuilds the kernels of families.cu where CUDA is installed: each
<kernel>.bin (the .text.<kernel> section of the cubin), <kernel>.params.json
(inputs, and the expected outputs computed by the host build of the same
source) and their entries of jobs.json. Usage: build_families.py [cuda dir].

A kernel's parameters are buffers (name, element, initial values, written)
or Values passed by value; both are laid out in constant bank 0 from 0x160
in their order, as CUDA lays them out, and the host build reads each from a
file of its name."""
import collections, json, os, random, re, struct, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CUDA = sys.argv[1] if len(sys.argv) > 1 else "/usr/local/cuda"
NVCC = os.path.join(CUDA, "bin", "nvcc")
SOURCE = "families.cu"
FORMATS = {"i8": "b", "u8": "B", "i16": "h", "u16": "H", "i32": "i", "u32": "I", "i64": "q", "u64": "Q",
           "f16": "e", "f32": "f", "f64": "d"}
# A parameter passed by value: its C type gives its element, size and
# alignment in constant bank 0. A __half2 is given as the 32-bit word of its
# two halves (low half first).
Value = collections.namedtuple("Value", "name type value")
VALUE_TYPES = {"int": ("i32", 4), "unsigned": ("u32", 4), "float": ("f32", 4), "double": ("f64", 8),
               "__half2": ("u32", 4)}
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
# Results that depend on which thread wins.
UNCHECKED = {("atomics_global", "flag")}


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
    work = tempfile.mkdtemp()
    cubin, host = os.path.join(work, "families.cubin"), os.path.join(work, "families")
    src = os.path.join(HERE, SOURCE)
    info = subprocess.run([NVCC, "-cubin", "-arch=sm_86", "-O3", "-Xptxas", "-v", "-o", cubin, src], check=True,
                          capture_output=True, text=True).stderr
    subprocess.run([NVCC, "-O2", "-Xcompiler", "-frounding-math", "-o", host, src], check=True)
    sections = elf_sections(open(cubin, "rb").read())
    resources = {}
    for name, frame, smem in re.findall(
            r"Compiling entry function '(\w+)'.*?(\d+) bytes stack frame.*?Used \d+ registers(?:, used \d+ barriers)?"
            r"(?:, (\d+) bytes smem)?", info, re.S):
        resources[name] = (int(frame), int(smem or 0))
    jobs_path = os.path.join(HERE, "jobs.json")
    jobs = json.load(open(jobs_path)) if os.path.exists(jobs_path) else []
    jobs = [j for j in jobs if j["key"] not in {k[0] for k in KERNELS}]
    for name, description, block, grid, arguments, compare in KERNELS:
        block = list(block) if isinstance(block, tuple) else [block, 1, 1]
        grid = list(grid) if isinstance(grid, tuple) else [grid, 1, 1]
        open(os.path.join(HERE, name + ".bin"), "wb").write(sections[".text." + name])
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
        out = {"kernel": name, "source": SOURCE, "description": description,
               "launch": {"block": block, "grid": grid, "dynamic_shared": 0},
               "resources": {"static_shared": smem, "frame_size": frame},
               "cbank0": {"size": offset, "param_base": 0x160}, "params": params, "buffers": buffer_json,
               "expected": expected,
               "compare": {b: compare.get(b, {"abs": 0, "rel": 0}) for b in expected}}
        with open(os.path.join(HERE, name + ".params.json"), "w") as f:
            json.dump(out, f, indent=1)
            f.write("\n")
        job = {"key": name, "code": name + ".bin", "sm86": True, "stage": "cs", "local": block,
               "shared": smem}
        if frame:
            job["local_mem"] = frame
        jobs.append(job)
    with open(jobs_path, "w") as f:
        f.write("[\n" + ",\n".join("  " + json.dumps(j) for j in jobs) + "\n]\n")


if __name__ == "__main__":
    main()
