// Lexer programs and assembled code written into an image and read back
// through the driver's reader, which checks every instruction's type and
// argument (jump and call targets, pool strings, side-table indices).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "asm_util.h"
#include "qvc_harness.h"

namespace {

// Runs the assembly steps on the filled state and writes the image.
std::string WriteImage(struct qvc_parse *p)
{
    p->state = QVC_ST_TOP;
    p->agent_port = qvc_xstrdup("4118");
    testing::internal::CaptureStderr();
    qvc_assemble_steps(p);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p->errors, 0) << err;
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    EXPECT_EQ(qvx_write_filters(p, f), 0);
    fclose(f);
    std::string bytes(buf, len);
    free(buf);
    return bytes;
}

TEST(asm_image, types_and_code_read_back)
{
    qvcasm::State s;
    s.st.state = QVC_ST_CONTEXT;
    ASSERT_EQ(qvcasm::ReadCode(&s.st, "<code>table_find t0 \"x\" t1\n"
                                      "<for map=\"t1\" i=\"t2\" v=\"r3\"><if> eq r3 1 <then/> <break/>"
                                      " <else/> <continue/> </if></for> add r1 1</code>"),
              0);
    std::string err;
    ASSERT_EQ(qvcasm::ReadTypes(
                  &s.st,
                  "<types><type name=\"p:hdr\"><le/><int2 max=\"99\"/><ret/></type>"
                  "<type name=\"p:msg\">"
                  "<tokbuf><tok pat=\" \"/><tokcmp pat=\"get\"/><plug plug=\"http:method\"/></tokbuf>"
                  "<string pat=\"GET \"/><istr pat=\"Host:\"/><regex pat=\"a+b\"/><munch pat=\"^ab\"/>"
                  "<dstring reg=\"c1\"/><bytescan byte=\"58\"/><dbg dbg=\"at\"/>"
                  "<choice><case val=\"1\"><p:hdr/></case><case default=\"1\"><struct name=\"p:hdr\"/></case></choice>"
                  "<while><t/><do/><limit len=\"8\"><try><hex/><catch/><break/></try></limit></while>"
                  "<loop><byte/><rep/></loop>"
                  "<if><f/><then/><exec>modinsert p:hdr 0</exec><else/><skip levels=\"1\"/></if>"
                  "load r3 1\n<onerror handler=\"p:hdr\"/>"
                  "</type></types>",
                  &err),
              0)
        << err;
    qvctest::Image im = qvctest::Load(WriteImage(&s.st));
    ASSERT_EQ(im.rc, QVX_READ_OK);
    ASSERT_EQ(im.fs32(QVX_FS_NLEX), s.st.lex.n);
    ASSERT_EQ(im.fs32(QVX_FS_NINSN), s.st.insn.n);
    EXPECT_EQ(memcmp(im.fs_ptr(QVX_FS_LEX), s.st.lex.v, (size_t)s.st.lex.n * QVX_LI_SIZE), 0);
    EXPECT_EQ(memcmp(im.fs_ptr(QVX_FS_INSN), s.st.insn.v, (size_t)s.st.insn.n * QVX_INSN_SIZE), 0);
    EXPECT_EQ(im.fs32(QVX_FS_NHORSP), 2u); // dstring searches with a run-time record
}

} // namespace
