// Payload filters through qvc: the filter records, their order per
// connection type, the event records and index, variables, log bands and
// URI options, read back from the compiled image; and the errors of the
// payload rule language.
#include "qvc_harness.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvctest;

namespace {

const std::string kHead = "<SystemSetting name='agentPort' value='4118'/>\n"
                          "<conType ctype='10' tcp='1' port='80' name='web'>\n"
                          " <event name='hit'/><event name='spare'/><event name='late'/>\n"
                          " <var name='http:a' scope='connection'/><var name='http:b' scope='connection'/>\n"
                          " <var name='http:g' scope='global'/>\n"
                          "</conType>\n"
                          "<conType ctype='20' udp='1' port='53' name='dns'/>\n"
                          "<context id='5' name='ctx'/>\n";

Built Build(Dir &d, const std::string &body)
{
    return CompileAndLoad(d, Doc(kHead + body));
}

uint8_t *Pf(Image &im, uint32_t i)
{
    EXPECT_LT(i, im.fs32(QVX_FS_NPF));
    return im.fs_ptr(QVX_FS_PF) + (size_t)i * QVX_PF_SIZE;
}

uint32_t SetWord(Image &im, size_t vec, uint32_t set)
{
    return qvx_get_u32(im.fs_ptr(vec), 4 * (size_t)set);
}

// Filters of two connection types, read interleaved, come out grouped by
// type in sequence order; a filter with no rule is dropped and the next
// filter of its type takes its sequence number.
TEST(payload, filter_records_and_their_order)
{
    Dir d;
    Built b = Build(d, "<filter ctype='10' id='1' name='a'><rule event='hit'/></filter>\n"
                       "<payloadfilter ctype='20' id='2' name='b'><rule event='hit'/></payloadfilter>\n"
                       "<filter ctype='10' id='3' name='empty'></filter>\n"
                       "<PayloadFilter ctype='10' id='4' name='c'><rule event='hit'/></PayloadFilter>\n");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    ASSERT_EQ(b.im.fs32(QVX_FS_NPF), 4u); // entry 0 and three filters
    struct
    {
        uint32_t id, ctype, seq;
    } want[] = {{1, 1, 0}, {4, 1, 1}, {2, 2, 0}};
    for (uint32_t i = 0; i < 3; i++) {
        uint8_t *p = Pf(b.im, i + 1);
        EXPECT_EQ(qvx_get_u32(p, QVX_PF_ID), want[i].id) << i;
        EXPECT_EQ(qvx_get_u16(p, QVX_PF_CTYPE), want[i].ctype) << i;
        EXPECT_EQ(qvx_get_u16(p, QVX_PF_SEQ), want[i].seq) << i;
    }
    EXPECT_EQ(SetWord(b.im, QVX_FS_SET_FIRSTPF, 1), 1u);
    EXPECT_EQ(SetWord(b.im, QVX_FS_SET_NPF, 1), 2u);
    EXPECT_EQ(SetWord(b.im, QVX_FS_SET_FIRSTPF, 2), 3u);
    EXPECT_EQ(SetWord(b.im, QVX_FS_SET_NPF, 2), 1u);
    // The event records name the filters by their sequence numbers.
    uint8_t *ev = b.im.fs_ptr(QVX_FS_EVRULES);
    ASSERT_EQ(b.im.fs32(QVX_FS_NEVRULES), 4u);
    EXPECT_EQ(qvx_get_u16(ev + 1 * QVX_RR_SIZE, QVX_RR_PFIDX), 0u); // filter b (type 2)
    EXPECT_EQ(ev[1 * QVX_RR_SIZE + QVX_RR_SETID], 2u);
    EXPECT_EQ(qvx_get_u16(ev + 2 * QVX_RR_SIZE, QVX_RR_PFIDX), 1u); // filter c, where "empty" was
}

// Every attribute of the filter element, and the defaults.
TEST(payload, filter_attributes)
{
    Dir d;
    std::string hours(168, '0');
    hours[30] = '1';
    Built b = Build(
        d, "<filter ctype='10' id='1' name='plain'><rule event='hit'/></filter>\n"
           "<filter ctype='10' id='77' name='full' init='3' interfaces='0x5' log='drop,data,modify,passive,debug'"
           " time='!08:30,17:45' day='1,5' date='02-10,11-30' yr='!24,26' schedbits='" +
               hours +
               "'"
               " log_first_pdu='1' log_first_pdu_time_interval='60' ruleContextId='5'><rule event='hit'/></filter>\n"
               "<filter ctype='10' id='78' name='off' log='disable,passive' context='ctx'"
               " schedbits='" +
               std::string(168, '1') + "'><rule event='hit'/></filter>\n");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    uint8_t *plain = Pf(b.im, 1), *full = Pf(b.im, 2), *off = Pf(b.im, 3);
    EXPECT_EQ(qvx_get_u16(plain, QVX_PF_INIT), 1u);
    EXPECT_EQ(qvx_get_u32(plain, QVX_PF_IFMASK), 0xffffffffu);
    EXPECT_EQ(plain[QVX_PF_FLAGS], 0u);
    for (size_t f : {QVX_PF_START_HOUR, QVX_PF_START_YEAR, QVX_PF_START_MDAY, QVX_PF_START_MON, QVX_PF_START_WDAY})
        EXPECT_EQ(qvx_get_u16(plain, f), QVX_SCHED_UNSET) << f;
    EXPECT_EQ(qvx_get_u32(plain, QVX_PF_CONTEXT), 0u);

    EXPECT_EQ(qvx_get_u32(full, QVX_PF_ID), 77u);
    EXPECT_EQ(qvx_get_u16(full, QVX_PF_INIT), 3u);
    EXPECT_EQ(qvx_get_u32(full, QVX_PF_IFMASK), 5u);
    EXPECT_EQ(full[QVX_PF_FLAGS],
              QVX_PFF_LOGDROPS | QVX_PFF_DATA | QVX_PFF_LOGEDITS | QVX_PFF_PASSIVE | QVX_PFF_SCHEDBITS);
    EXPECT_EQ(full[QVX_PF_FLAGS2], QVX_PFF2_DEBUG | QVX_PFF2_DATAIVL);
    EXPECT_EQ(full[QVX_PF_SCHEDBITS + 3], 0x40u); // hour 30
    struct
    {
        size_t off;
        uint16_t v;
    } fields[] = {{QVX_PF_START_HOUR, 8},
                  {QVX_PF_START_MIN, 30},
                  {QVX_PF_END_HOUR, 17},
                  {QVX_PF_END_MIN, 45},
                  {QVX_PF_START_WDAY, 1},
                  {QVX_PF_END_WDAY, 5},
                  {QVX_PF_START_MON, 1},
                  {QVX_PF_START_MDAY, 10},
                  {QVX_PF_END_MON, 10},
                  {QVX_PF_END_MDAY, 30},
                  {QVX_PF_START_YEAR, 24},
                  {QVX_PF_END_YEAR, 26},
                  {QVX_PF_NEG, QVX_PFNEG_TIME | QVX_PFNEG_YEAR}};
    for (const auto &f : fields)
        EXPECT_EQ(qvx_get_u16(full, f.off), f.v) << f.off;
    EXPECT_EQ(qvx_get_u32(full, QVX_PF_DATAIVL), 60u);
    EXPECT_EQ(qvx_get_u32(full, QVX_PF_CONTEXT), 1u);
    // The filter's edit strings start after what the pool held before it.
    EXPECT_LE(qvx_get_u32(plain, QVX_PF_STRBASE), qvx_get_u32(full, QVX_PF_STRBASE));
    EXPECT_GT(qvx_get_u32(full, QVX_PF_STRBASE), 1u);

    // Every hour on is no schedule; disable goes with passive.
    EXPECT_EQ(off[QVX_PF_FLAGS], QVX_PFF_NOLOG | QVX_PFF_PASSIVE);
    EXPECT_EQ(qvx_get_u32(off, QVX_PF_CONTEXT), 1u);
}

// Event records sorted by event number, each name's index pointing at its
// first record, a closing record last; an event never used is a note.
TEST(payload, event_index)
{
    Dir d;
    Built b =
        Build(d, "<filter ctype='10' id='1' name='a'><rule event='late'/><rule event='hit'/></filter>\n"
                 "<filter ctype='10' id='2' name='b'><rule event='hit' state='4' cmask='3' ctest='1'/></filter>\n");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    EXPECT_NE(b.r.err.find("note: event \"spare\" defined but never used"), std::string::npos) << b.r.err;
    ASSERT_EQ(b.im.fs32(QVX_FS_NEVNAMES), 3u);
    ASSERT_EQ(b.im.fs32(QVX_FS_NEVRULES), 4u);
    uint8_t *ev = b.im.fs_ptr(QVX_FS_EVRULES), *idx = b.im.fs_ptr(QVX_FS_EVIDX);
    uint32_t nums[] = {0, 0, 2, 3};
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(qvx_get_u32(ev + i * QVX_RR_SIZE, QVX_RR_SIGNAL), nums[i]) << i;
    // Within one event, the order of the rules' code.
    EXPECT_LT(qvx_get_u32(ev, QVX_RR_INSN), qvx_get_u32(ev + QVX_RR_SIZE, QVX_RR_INSN));
    EXPECT_EQ(ev[QVX_RR_SIZE + QVX_RR_R0REQ], 4u);
    EXPECT_EQ(ev[QVX_RR_SIZE + QVX_RR_CREG], 0x13u);
    EXPECT_EQ(ev[QVX_RR_R0REQ], QVX_R0_ANY);
    uint32_t first[] = {0, 2, 2}; // "spare" points at the record after it
    for (uint32_t n = 0; n < 3; n++)
        EXPECT_EQ(qvx_get_u32(idx, 4 * n), first[n]) << n;
}

// Connection and filter variables are words of their filter set, global
// ones are counted for the document; log bands and URI options go to the
// filter set.
TEST(payload, variables_bands_and_uri_options)
{
    Dir d;
    Built b =
        Build(d, "<filter ctype='10' id='1' name='a'>\n"
                 " <var name='x' scope='filter'/><var name='y' scope='local'/>\n"
                 " <log_options band='uri' drop='0' data='1'/><log_options band='#0' drop='1'/>\n"
                 " <urioptions raw_disallowed='00 0d0a' query_disallowed='7f' latin1_uri='1' nocheck_traversal='3'"
                 "  max_pathdepth='12' max_pathlen='0x200'/>\n"
                 " <filter_options packet_reset='1' message_reset='true' debug_mode='1'/>\n"
                 " <rule event='hit'/>\n"
                 "</filter>\n"
                 "<conType ctype='30' tcp='1' port='8080'><var name='p:q' scope='connection'/>"
                 "<var name='p:g2' scope='global'/></conType>\n");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    EXPECT_EQ(SetWord(b.im, QVX_FS_SET_NWORDS, 1), 4u); // http:a, http:b, x, y
    EXPECT_EQ(SetWord(b.im, QVX_FS_SET_NWORDS, 2), 0u);
    EXPECT_EQ(SetWord(b.im, QVX_FS_SET_NWORDS, 3), 1u);
    EXPECT_EQ(b.im.fs32(QVX_FS_NGVARS), 2u);
    EXPECT_EQ(b.im.fs32(QVX_FS_ERRCLASS + 4 * 5), 2u); // 3 by default: drop off, data on
    EXPECT_EQ(b.im.fs32(QVX_FS_ERRCLASS + 0), 1u);
    EXPECT_EQ(b.im.fs32(QVX_FS_ERRCLASS + 4 * 2), 7u);
    uint8_t *u = b.im.fs_ptr(QVX_FS_OPTDATA);
    EXPECT_EQ(u[QVX_URI_RAW_DISALLOWED + 0], 0x01u);    // 00
    EXPECT_EQ(u[QVX_URI_RAW_DISALLOWED + 1], 0x24u);    // 0a, 0d
    EXPECT_EQ(u[QVX_URI_QUERY_DISALLOWED + 15], 0x80u); // 7f
    EXPECT_EQ(u[QVX_URI_URI_DISALLOWED + 15], 0u);
    EXPECT_EQ(qvx_get_u16(u, QVX_URI_MAX_PATHDEPTH), 12u);
    EXPECT_EQ(qvx_get_u16(u, QVX_URI_MAX_PATHLEN), 512u);
    EXPECT_EQ(u[QVX_URI_FLAGS], QVX_URIF_RAW_GIVEN | QVX_URIF_LATIN1_URI | QVX_URIF_NOCHECK_TRAVERSAL);
    uint8_t *p = Pf(b.im, 1);
    EXPECT_EQ(p[QVX_PF_FLAGS], QVX_PFF_CHUNKRESET | QVX_PFF_R11RESET);
    EXPECT_EQ(p[QVX_PF_FLAGS2], QVX_PFF2_DEBUG);
}

// Pattern rules compile into a filter that stays; a tag pragma holds to
// the end of the next filter.
TEST(payload, pattern_rules_and_pragmas_compile)
{
    Dir d;
    Built b = Build(d, "#pragma declare_tag(4, \"mine\")\n#pragma use_tag(\"MINE\")\n"
                       "<filter ctype='10' id='1' name='a'><rule pat='abc\\dxyz' dist='2,40'/><uri pat='GET'/>"
                       "<bwd pat='\\d\\d200' offset='0,3'/></filter>\n"
                       "<filter ctype='10' id='2' name='b'><rule pat='x' tag='mine' case='1'/></filter>\n");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    EXPECT_EQ(b.im.fs32(QVX_FS_NPF), 3u);
    EXPECT_EQ(b.r.err.find("error"), std::string::npos) << b.r.err;
}

TEST(payload, errors)
{
    const std::string f = "<filter ctype='10' id='1' name='f'>";
    const std::string r = "<rule event='hit'/>";
    struct Case
    {
        std::string body;
        const char *msg;
    } cases[] = {
        {"<filter ctype='99' id='1' name='f'>" + r + "</filter>", "filter using contype which has not been defined"},
        {"<filter ctype='10' time='8:30'>" + r + "</filter>", "expected time attribute time hh:mm,hh:mm"},
        {"<filter ctype='10' time='24:00,25:00'>" + r + "</filter>", "expected time attribute time hh:mm,hh:mm"},
        {"<filter ctype='10' day='1'>" + r + "</filter>", "expected day attribute day dd,dd"},
        {"<filter ctype='10' date='13-01,12-01'>" + r + "</filter>", "expected date attribute day mm-dd,mm-dd"},
        {"<filter ctype='10' yr='x'>" + r + "</filter>", "expected yr attribute yy,yy"},
        {"<filter ctype='10' interfaces='0'>" + r + "</filter>", "filter defined for 0 interfaces"},
        {"<filter ctype='10' log='drop,loud'>" + r + "</filter>", "unrecognised log option"},
        {"<filter ctype='10' log='disable,drop'>" + r + "</filter>", "can't specify disabled with other log options"},
        {"<filter ctype='10' ruleContextId='9'>" + r + "</filter>", "undefined context 9"},
        {"<filter ctype='10' context='nope'>" + r + "</filter>", "undefined context nope"},
        {"<filter ctype='10' colour='red'>" + r + "</filter>", "unrecognised attribute"},
        {"<filter ctype='10' schedbits='0101'>" + r + "</filter>", "bitmap attribute too short"},
        {"<filter ctype='10' init='70000'>" + r + "</filter>", "init value 70000 out of range 0-65535"},
        {"<filter ctype='10' state='256'>" + r + "</filter>", "state value 256 out of range 0-255"},
        {"<filter ctype='10' cmask='16'>" + r + "</filter>", "cmask value 16 out of range 0-15"},
        {f + "<rule pat='x' event='hit'/></filter>", "pattern cannot be specified for event rule"},
        {f + "<rule event='nope'/></filter>", "event name 'nope' not defined"},
        {f + "<rule pat='x' color='1'/></filter>", "unrecognised attribute"},
        {f + "<rule pat='x' gap='\\q' dist='1,4'/></filter>", "invalid gap class"},
        {f + "<rule pat='x' gap='\\d'/></filter>", "must specify (max)distance constraint with gap"},
        {f + "<rule pat='\\d\\w'/></filter>", "invalid pattern: has only char class content and no fixed string part"},
        {f + "<rule pat='x' dist='1,70000'/></filter>", "dist value 70000 out of range 0-65535"},
        {f + "<rule pat='abc' distmax='65534'/></filter>", "distance 65537 beyond 65535 with the pattern length"},
        {f + "<rule pat='x' tag='16'/></filter>", "tag out of range"},
        {f + "<rule pat='x' tag='nosuch'/></filter>", "invalid tag name"},
        {f + "<counter pat='x'/></filter>", "filter=\"f\" rule=1: counter without rule"},
        {f + "<log_options band='#9' drop='1'/>" + r + "</filter>", "invalid log band"},
        {f + "<log_options drop='1'/>" + r + "</filter>", "no log band specified"},
        {f + "<log_options band='sys' loud='1'/>" + r + "</filter>", "unrecognised log option"},
        {f + "<urioptions raw_disallowed='0g'/>" + r + "</filter>", "invalid hex char list"},
        {f + "<urioptions max_pathlen='65536'/>" + r + "</filter>", "max_pathlen value 65536 out of range 0-65535"},
        {f + "<bogus/>" + r + "</filter>", "unexpected element"},
        {f + "<rule event='hit'>" + std::string(70000, 'x') + "</rule></filter>", "code line longer than 65536 bytes"},
        {f + "<rule pat='x'><rule pat='y'/></rule></filter>", "unexpected element"},
        {f + "<var name='v'/>" + r + "</filter>", "scope=filter|local must be specified for variable 'v'"},
        {f + "<var name='a:v' scope='filter'/>" + r + "</filter>",
         "filter scoped variable 'a:v' does not have prefix:name form"},
        {f + "<var name='v' scope='global'/>" + r + "</filter>", "global variable 'v' must be defined in conType"},
        {f + "<var name='v' scope='filter'/><var name='v' scope='local'/>" + r + "</filter>",
         "duplicate var definition v"},
        {f + "<var scope='filter'/>" + r + "</filter>", "missing <name> for var"},
        {"<context id='6' name='c2'><var name='v' scope='global'/></context>",
         "variable name v only global scope allowed in sub/context"},
        {"<context id='6' name='c2'><var name='c:v'/></context>", "scope=global must be specified for variable c:v"},
        {"<context id='6' name='c2'><log_options band='uri'/></context>", "unrecognised element log_options"},
        {"<context id='6' name='c2'><rule event='hit'/></context>", "unrecognised element rule"},
        {"<conType ctype='40' tcp='1' port='9'><var name='v' scope='connection'/></conType>",
         "variable name v is not of form prefix:name"},
        {"<conType ctype='40' tcp='1' port='9'><var name='a:v'/></conType>",
         "scope=connection|global must be specified for variable a:v"},
        {"<conType ctype='40' tcp='1' port='9'><var name='http:g' scope='global'/></conType>",
         "variable http:g is not globally unique"},
        {"<conType ctype='40' tcp='1' port='9'><var name='a:v' scope='connection'/><var name='a:v' "
         "scope='connection'/></conType>",
         "duplicate var definition a:v"},
        {"<conType ctype='40' tcp='1' port='9'><var name='http:a' scope='connection'/></conType>",
         "duplicate var definition http:a"},
        {"<conType ctype='40' tcp='1' port='9'><fwd></fwd></conType>", "empty fwd init code"},
        {"<conType ctype='40' tcp='1' port='9'><bwd/></conType>", "empty bwd init code"},
        {"<conType ctype='40' tcp='1' port='9'><sub/></conType>", "missing <name> for sub"},
        {"<conType ctype='40' tcp='1' port='9'><sub name='s'/><sub name='s'/></conType>", "duplicate sub definition"},
        {"<conType ctype='40' tcp='1' port='9'><event name='hit'/></conType>", "duplicate event definition hit"},
        {"<conType ctype='40' tcp='1' port='9'><rule/></conType>", "unrecognised element"},
        {"#pragma declare_tag(3 \"x\")\n", "syntax error in declare_tag pragma"},
        {"#pragma declare_tag(17, \"x\")\n", "invalid tag value"},
        {"#pragma declare_tag(2, \"a\")\n#pragma declare_tag(2, \"b\")\n", "tag name already defined"},
        {"#pragma declare_tag(2, \"" + std::string(33, 'n') + "\")\n", "syntax error in declare_tag pragma"},
        {"#pragma use_tag(mine)\n", "syntax error in use_tag pragma"},
        {"#pragma use_tag(\"nosuch\")\n", "invalid tag name"},
        {"#pragma tag 3\n", "syntax error in tag pragma"},
        {"#pragma tag(16)\n", "tag out of range"},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, c.body + "\n");
        EXPECT_EQ(b.r.rc, 1) << c.body;
        EXPECT_NE(b.r.err.find(c.msg), std::string::npos) << c.body << "\n" << b.r.err;
        EXPECT_FALSE(d.exists("doc.bin")) << c.body;
    }
}

} // namespace
