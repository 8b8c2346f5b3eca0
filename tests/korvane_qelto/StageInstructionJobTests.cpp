// Guest programs holding instructions their stage does not have (a vertex
// emission in a vertex program, a barrier outside compute and tessellation
// control, a kill outside a fragment program), header counts of zero or
// outputs written through a register index: the module and the GLSL text
// both stay valid. The programs were found by the
// translation fuzz target.

#include "CorpusExecutionSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using KorvaneTest::Execution::Translated;

TEST(StageInstructionJobTest, TheTextKeepsOnlyWhatItsStageHas)
{
    struct Case
    {
        const char* Program; // in tests/data/regressions
        const char* Job;     // a corpus job of the program's stage
        const char* GlslStage;
        const char* Absent; // what the text must not hold
    };
    const Case cases[] = {
        {"vs_emit_vertex.bin", "vs_basic_mvp", "vert", "EmitVertex"},
        {"vs_barrier.bin", "vs_basic_mvp", "vert", "barrier()"},
        // The kill becomes a return.
        {"vs_discard.bin", "vs_basic_mvp", "vert", "discard"},
        // Levels of detail need derivatives, which compute programs lack.
        {"cs_lod_query.bin", "cs_blur_row", "comp", "textureQueryLod"},
        // Device-wide instead of workgroup-wide.
        {"tes_group_barrier.bin", "tes_tri_displace", "tese", "groupMemoryBarrier"},
        // Barriers in a branch: GLSL takes them at the top of main only.
        {"tcs_branch_barrier.bin", "tcs_quad_passthrough", "tesc", "        barrier()"},
        // Headers asking for 0 output vertices and 0 invocations: 1.
        {"tcs_no_vertices.bin", "tcs_quad_passthrough", "tesc", "vertices = 0"},
        {"gs_no_invocations.bin", "gs_wireframe", "geom", "invocations = 0"},
        // Outputs written through a register index: a fragment program's
        // colour targets are still declared one per location, and a
        // tessellation control program's output array is per vertex.
        {"fs_indexed_outputs.bin", "fs_textured", "frag", "out vec4 out_attr[16]"},
        {"tcs_indexed_outputs.bin", "tcs_quad_passthrough", "tesc", "out vec4 out_attr[16]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Program);
        Translated translated;
        ASSERT_EQ(KorvaneTest::Execution::TranslateRegression(c.Program, c.Job, c.GlslStage, translated), "");
        EXPECT_EQ(translated.Glsl.find(c.Absent), std::string::npos);
    }
}

} // namespace
