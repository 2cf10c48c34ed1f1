// The relay web server's configuration text: the whole text for one case,
// the listen and access lines for the modes, IP versions and ini addresses,
// and Debian's nginx accepting what is written.
#include "RelayCertificate.h"
#include "RelayWebConfig.h"

#include "process.h"
#include "tempdir.h"
#include "testnginx.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using qva::test::ReadFile;
using qva::test::TempDir;

ZRAgent::WebServerConfigInputs Inputs(const std::string& w)
{
    ZRAgent::WebServerConfigInputs in;
    in.errorLog = w + "/relay/logs/error.log";
    in.pidFile = w + "/relay/nginx.pid";
    in.certFile = w + "/relay/qv_relay.pem";
    in.keyFile = w + "/relay/qv_relay.key";
    in.packageRoot = w + "/relay/udl/";
    in.uploadDir = w + "/relay/udl/upload/";
    return in;
}

TEST(RelayWebConfig, WholeTextOpenOnIpv4)
{
    const wxString text = ZRAgent::BuildWebServerConfig(Inputs("C:\\W"), 0);
    EXPECT_EQ("daemon                off;\n"
              "worker_processes      1;\n"
              "error_log            \"C:/W/relay/logs/error.log\";\n"
              "pid                  \"C:/W/relay/nginx.pid\";\n"
              "events { worker_connections 1024; }\n"
              "http {\n"
              " server_tokens       off;\n"
              " default_type        application/octet-stream;\n"
              " keepalive_timeout   60;\n"
              " access_log          off;\n"
              " log_not_found       off;\n"
              " ssl_certificate          \"C:/W/relay/qv_relay.pem\";\n"
              " ssl_certificate_key      \"C:/W/relay/qv_relay.key\";\n"
              " server {\n"
              "  listen             4122 ssl;\n"
              "  root               \"C:/W/relay/udl/\";\n"
              "  location / {\n"
              "    allow              all;\n"
              "  }\n"
              "  location /data/ {\n"
              "    client_body_in_file_only      on;\n"
              "    client_body_temp_path         \"C:/W/relay/udl/upload/\";\n"
              "    client_max_body_size          1000m;\n"
              "    client_body_timeout           300;\n"
              "    fastcgi_pass                  localhost:4123;\n"
              "    fastcgi_param URI             $uri;\n"
              "    fastcgi_param REQUEST_METHOD  $request_method;\n"
              "    fastcgi_param CONTENT_LENGTH  $content_length;\n"
              "    fastcgi_param CONTENT_FILE    $request_body_file;\n"
              "    fastcgi_param CONTENT_ROOT    $document_root;\n"
              "  }\n"
              "  location /upload/ {\n"
              "    internal;\n"
              "  }\n"
              " }\n"
              "}\n",
              text.ToStdString());
}

TEST(RelayWebConfig, ListenAndAccessLines)
{
    const std::string L = "  listen             ";
    const std::string open = "  location / {\n    allow              all;\n  }\n";
    const std::string local = "  location / {\n    allow              127.0.0.1;\n    allow              ::1;\n"
                              "    deny               all;\n  }\n";
    struct Case
    {
        int mode, version;
        const char *v4, *v6;
        std::string listen, access;
    } cases[] = {
        {0, 4, "", "", L + "8000 ssl;\n", open},
        {2, 4, "192.0.2.7", "", L + "192.0.2.7:8000 ssl;\n", local},
        {2, 6, "", "", L + "[::]:8000 ssl;\n", local},
        {0, 6, "", "[2001:db8::1]", L + "[2001:db8::1]:8000 ssl;\n", open},
        {0, 6, "", "2001:db8::1", L + "[2001:db8::1]:8000 ssl;\n", open},
        {0, 10, "127.0.0.1", "", L + "[::]:8000 ipv6only=on ssl;\n" + L + "127.0.0.1:8000 ssl;\n", open},
        {1, 10, "", "[::1]", L + "[::1]:8000 ipv6only=on ssl;\n" + L + "8000 ssl;\n", local},
        // Texts that are not address literals cannot add directives.
        {0, 4, "1.2.3.4:1 ssl; include /etc/passwd; #", "", L + "8000 ssl;\n", open},
        {0, 6, "", "[::1]; include /x; #", L + "[::]:8000 ssl;\n", open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " version " << c.version << " v4 " << c.v4 << " v6 "
                                        << c.v6);
        ZRAgent::WebServerConfigInputs in = Inputs("/w");
        in.relayPort = 8000;
        in.listenIpVersion = c.version;
        in.ipv4Address = c.v4;
        in.ipv6Address = c.v6;
        const std::string text = ZRAgent::BuildWebServerConfig(in, c.mode).ToStdString();
        EXPECT_NE(std::string::npos, text.find(" server {\n" + c.listen + "  root ")) << text;
        EXPECT_NE(std::string::npos, text.find(c.access)) << text;
        EXPECT_NE(std::string::npos, text.find("localhost:8001;")) << text;
        EXPECT_EQ(std::string::npos, text.find("include")) << text;
    }
}

TEST(RelayWebConfig, WrittenThroughTheTemporaryFileAndAcceptedByNginx)
{
    TempDir dir;
    const std::string w = dir.path();
    for (const char* d : {"/relay", "/relay/logs", "/relay/udl", "/relay/udl/upload"})
        mkdir((w + d).c_str(), 0700);
    const std::string conf = w + "/relay/nginx.conf", tmp = w + "/relay/nginx.tmp";
    qva::test::WriteFile(conf, "old");
    EXPECT_FALSE(ZRAgent::WriteWebServerConfig(conf, w + "/missing/nginx.tmp", "new"));
    EXPECT_EQ("old", ReadFile(conf));

    ZRAgent::WebServerConfigInputs in = Inputs(w);
    in.relayPort = static_cast<uint16_t>(qva::test::HeldLoopbackPort());
    in.ipv4Address = "127.0.0.1";
    for (int mode : {0, 2}) {
        const wxString text = ZRAgent::BuildWebServerConfig(in, mode);
        ASSERT_TRUE(ZRAgent::WriteWebServerConfig(conf, tmp, text));
        EXPECT_EQ(text.ToStdString(), ReadFile(conf));
        EXPECT_NE(0, access(tmp.c_str(), F_OK));
        struct stat st{};
        stat(conf.c_str(), &st);
        EXPECT_EQ(0600u, st.st_mode & 0777);
    }
    if (access(qva::test::kNginxProgram, X_OK) != 0)
        GTEST_SKIP() << "needs Debian's nginx (scripts/install-deps.sh)";
    ASSERT_TRUE(ZRAgent::MakeRelayCertificate(in.certFile, in.keyFile));
    std::string out;
    EXPECT_EQ(0, qva::test::RunCommand(std::string(qva::test::kNginxProgram) + " -t -p '" + w + "/relay/' -c '" +
                                           conf + "' 2>&1",
                                       out))
        << out;
}

} // namespace
