// The signed index of an update source: what the reader accepts, the
// entries it refuses, and the signature check.
#include "UdlIndex.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kDigest(64, 'a');

std::string Index(const std::string& body)
{
    return "qvudl-index 1\ncomponent 22 2211 1 1 1 1 9.5.123\n" + body;
}

TEST(index, reads_components_and_files)
{
    const std::string text = Index("file 5 " + kDigest + " bin/a.so\nfile 0 " + kDigest + " b+c.txt\n") +
                             "component 0 0 -1 -1 -1 -1 2.0\n";
    qvudl::Index index;
    ASSERT_EQ(qvudl::IndexError::None, qvudl::ParseIndex(text.data(), text.size(), index));
    ASSERT_EQ(2u, index.components.size());
    EXPECT_EQ("c22t2211/9.5.123", index.components[0].Folder());
    ASSERT_EQ(2u, index.components[0].files.size());
    EXPECT_EQ("bin/a.so", index.components[0].files[0].path);
    EXPECT_EQ(5u, index.components[0].files[0].size);
    EXPECT_EQ(0xaa, index.components[0].files[0].sha256[31]);
    EXPECT_EQ(-1, index.components[1].platform);
    EXPECT_TRUE(index.components[1].files.empty());
}

TEST(index, refuses_bad_entries)
{
    struct Case {
        const char* name;
        std::string text;
        qvudl::IndexError error;
    } cases[] = {
        {"empty", "", qvudl::IndexError::Format},
        {"no header", "component 1 2 3 4 5 6 1.0\n", qvudl::IndexError::Format},
        {"other version", "qvudl-index 2\n", qvudl::IndexError::Format},
        {"no final newline", Index("file 1 " + kDigest + " a"), qvudl::IndexError::Format},
        {"file before a component", "qvudl-index 1\nfile 1 " + kDigest + " a\n", qvudl::IndexError::Format},
        {"short digest", Index("file 1 abc a\n"), qvudl::IndexError::Format},
        {"upper-case digest", Index("file 1 " + std::string(64, 'A') + " a\n"), qvudl::IndexError::Format},
        {"size not a number", Index("file 1x " + kDigest + " a\n"), qvudl::IndexError::Format},
        {"size too large", Index("file 9999999999999 " + kDigest + " a\n"), qvudl::IndexError::Format},
        {"double blank", Index("file  1 " + kDigest + " a\n"), qvudl::IndexError::Format},
        {"unknown record", Index("link a b\n"), qvudl::IndexError::Format},
        {"class out of range", "qvudl-index 1\ncomponent 99999999999 1 1 1 1 1 1.0\n", qvudl::IndexError::Format},
        {"dot-dot", Index("file 1 " + kDigest + " ../etc/passwd\n"), qvudl::IndexError::Path},
        {"inner dot-dot", Index("file 1 " + kDigest + " a/../../b\n"), qvudl::IndexError::Path},
        {"absolute", Index("file 1 " + kDigest + " /etc/passwd\n"), qvudl::IndexError::Path},
        {"empty component", Index("file 1 " + kDigest + " a//b\n"), qvudl::IndexError::Path},
        {"trailing slash", Index("file 1 " + kDigest + " a/\n"), qvudl::IndexError::Path},
        {"backslash", Index("file 1 " + kDigest + " a\\b\n"), qvudl::IndexError::Path},
        {"same file twice", Index("file 1 " + kDigest + " a\nfile 1 " + kDigest + " a\n"), qvudl::IndexError::Path},
        {"file is a folder", Index("file 1 " + kDigest + " a\nfile 1 " + kDigest + " a/b\n"),
         qvudl::IndexError::Path},
        {"version dot-dot", "qvudl-index 1\ncomponent 1 1 1 1 1 1 ..\n", qvudl::IndexError::Path},
        {"version with slash", "qvudl-index 1\ncomponent 1 1 1 1 1 1 1/2\n", qvudl::IndexError::Path},
    };
    for (const Case& c : cases) {
        qvudl::Index index;
        EXPECT_EQ(c.error, qvudl::ParseIndex(c.text.data(), c.text.size(), index)) << c.name;
        EXPECT_TRUE(index.components.empty() || c.error == qvudl::IndexError::None) << c.name;
    }
    std::string huge(qvudl::kMaxIndexBytes + 1, '\n');
    qvudl::Index index;
    EXPECT_EQ(qvudl::IndexError::Limits, qvudl::ParseIndex(huge.data(), huge.size(), index));
}

TEST(index, signature_covers_every_byte)
{
    qva::test::UdlRepo signer(::testing::TempDir() + "/udl-index-sig");
    const std::string text = Index("file 1 " + kDigest + " a\n");
    signer.PublishIndexText(text);
    const std::string sig = qva::test::ReadFile(signer.Root() + "/index.sig");
    const std::string key = signer.PublicKeyPem();
    EXPECT_TRUE(qvudl::VerifySignature(text, sig, key));

    std::string flipped = text;
    flipped[20] ^= 0x01;
    EXPECT_FALSE(qvudl::VerifySignature(flipped, sig, key)) << "a bit flip";
    EXPECT_FALSE(qvudl::VerifySignature(text.substr(0, text.size() - 1), sig, key)) << "truncated";
    EXPECT_FALSE(qvudl::VerifySignature(text, sig.substr(0, 63), key)) << "short signature";
    qva::test::UdlRepo other(::testing::TempDir() + "/udl-index-other");
    EXPECT_FALSE(qvudl::VerifySignature(text, sig, other.PublicKeyPem())) << "another key";
    EXPECT_FALSE(qvudl::VerifySignature(text, sig, "")) << "no key";
}

} // namespace
