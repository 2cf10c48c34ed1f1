#include "asm_util.h"

#include <expat.h>

namespace qvcasm {

std::ostream &operator<<(std::ostream &os, const Insn &i)
{
    return os << "{op " << i.op << ", flags 0x" << std::hex << i.flags << std::dec << ", " << i.op1 << ", " << i.op2
              << "}";
}

Insn At(struct qvc_parse *p, uint32_t i)
{
    const auto *in = static_cast<const struct qvx_insn *>(qvc_vec_at(&p->insn, i));
    return Insn{in->qi_op, in->qi_flags, in->qi_op1, in->qi_op2};
}

std::string PoolText(const struct qvc_parse *p, uint32_t off)
{
    if (off >= p->pool_len)
        return "<outside the pool>";
    return std::string(p->pool + off + 1, (unsigned char)p->pool[off]);
}

std::string Quoted(const std::string &line)
{
    size_t a = line.find('"'), b = line.find('"', a + 1);
    return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

void DefineType(struct qvc_parse *p, const char *name)
{
    const char *atts[] = {"name", name, nullptr};
    enum qvc_state was = p->state;
    p->state = QVC_ST_CONTYPE;
    qvc_typedef_open(p, atts);
    qvc_typedef_end(p, "type");
    p->state = was;
}

namespace {

struct Reader
{
    struct qvc_parse *p;
    bool types;
    int depth = 0;
    std::string text;

    void flush()
    {
        if (text.empty())
            return;
        if (!types)
            qvc_asm_text(p, text.data(), (int)text.size());
        else if (p->state == QVC_ST_TYPEDEF)
            qvc_lexb_text(p, text.data(), (int)text.size());
        text.clear();
    }
};

void Start(void *ud, const XML_Char *name, const XML_Char **atts)
{
    auto *r = static_cast<Reader *>(ud);
    r->flush();
    if (r->depth++ == 0)
        return;
    if (!r->types) {
        if (!qvc_asm_struct_start(r->p, name, atts))
            ADD_FAILURE() << "not a structured element: " << name;
    } else if (r->p->state == QVC_ST_CONTYPE && strcmp(name, "type") == 0) {
        qvc_typedef_open(r->p, atts);
    } else if (r->p->state == QVC_ST_TYPEDEF) {
        parseTypedef(r->p, name, atts);
    }
}

void End(void *ud, const XML_Char *name)
{
    auto *r = static_cast<Reader *>(ud);
    r->flush();
    if (--r->depth == 0) {
        if (!r->types)
            qvc_asm_block_close(r->p);
        return;
    }
    if (!r->types)
        (void)qvc_asm_struct_end(r->p, name);
    else if (r->p->state == QVC_ST_TYPEDEF)
        qvc_typedef_end(r->p, name);
}

void Text(void *ud, const XML_Char *s, int len)
{
    static_cast<Reader *>(ud)->text.append(s, (size_t)len);
}

int Read(struct qvc_parse *p, const std::string &xml, bool types, std::string *err)
{
    Reader r{p, types, 0, std::string()};
    XML_Parser x = XML_ParserCreate(nullptr);
    XML_SetUserData(x, &r);
    XML_SetElementHandler(x, Start, End);
    XML_SetCharacterDataHandler(x, Text);
    if (types)
        p->state = QVC_ST_CONTYPE;
    testing::internal::CaptureStderr();
    EXPECT_EQ(XML_Parse(x, xml.data(), (int)xml.size(), 1), XML_STATUS_OK) << xml;
    if (types)
        qvc_lexer_fixups(p);
    else
        qvc_qvx_fixups(p);
    std::string msgs = testing::internal::GetCapturedStderr();
    if (err != nullptr)
        *err = msgs;
    XML_ParserFree(x);
    return p->errors;
}

} // namespace

int ReadCode(struct qvc_parse *p, const std::string &xml, std::string *err)
{
    return Read(p, xml, false, err);
}

int ReadTypes(struct qvc_parse *p, const std::string &xml, std::string *err)
{
    return Read(p, xml, true, err);
}

std::ostream &operator<<(std::ostream &os, const Lex &l)
{
#define QVC_T_LEXNAME(id, name, num)                                                                                   \
    case num: return os << name << " " << l.arg;
    switch (l.type) {
        QVX_LEX_TYPE_LIST(QVC_T_LEXNAME)
    default: return os << "type " << l.type << " " << l.arg;
    }
#undef QVC_T_LEXNAME
}

std::vector<Lex> LexProgram(const struct qvc_parse *p, uint32_t from)
{
    std::vector<Lex> v;
    for (uint32_t i = from; i < p->lex.n; i++) {
        const auto *li = static_cast<const uint8_t *>(qvc_vec_at(&p->lex, i));
        v.push_back(Lex{qvx_get_u32(li, QVX_LI_TYPE), qvx_get_u32(li, QVX_LI_ARG)});
    }
    return v;
}

} // namespace qvcasm
