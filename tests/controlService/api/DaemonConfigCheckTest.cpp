// Configurations from the vendor that would make the daemon run code or touch files outside its
// folder, in the spellings the daemon accepts, beside the plain ones that must still pass.
#include "api/DaemonConfigCheck.h"
#include "api/DaemonConfigReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string Plain = "client\ndev tun\nproto udp\nremote 127.0.0.1 1194\nnobind\n";

struct CheckCase {
    const char* name;
    std::string config;
    bool refused;
    std::string directive; // the name logged; checked when refused
    std::size_t line;      // checked when refused
};

class DaemonConfigCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DaemonConfigCheck, RefusesWhatWouldRunCodeOrNameAFileOutside)
{
    const CheckCase& c = GetParam();
    const auto refused = refusedDirective(c.config);
    ASSERT_EQ(refused.has_value(), c.refused) << (refused ? refused->name + " " + refused->reason : "allowed");
    if (refused) {
        EXPECT_EQ(refused->name, c.directive);
        EXPECT_EQ(refused->line, c.line);
    }
}

const std::string Key = "-----BEGIN OpenVPN Static key V1-----\n0123abcd\n-----END OpenVPN Static key V1-----\n";

INSTANTIATE_TEST_SUITE_P(
    Connect, DaemonConfigCheck,
    ::testing::Values(
        CheckCase { "PlainConfiguration", Plain + "auth-user-pass client.auth\nverb 3\n", false, "", 0 },
        CheckCase { "Up", Plain + "up /tmp/x.sh\n", true, "up", 6 },
        CheckCase { "Plugin", "plugin C:\\\\evil.dll\n" + Plain, true, "plugin", 1 },
        CheckCase { "DoubleDash", "--up x.bat\n", true, "up", 1 },
        CheckCase { "DashesAndCapitals", "---Route-Up x.bat\n", true, "-Route-Up", 1 },
        // The daemon reads names case-sensitively and would not start: refusing costs nothing.
        CheckCase { "Capitals", "UP x.bat\n", true, "UP", 1 },
        CheckCase { "QuotedName", "\"up\" x.bat\n", true, "up", 1 },
        CheckCase { "SingleQuotedName", "'down' 'x y.bat'\n", true, "down", 1 },
        CheckCase { "EscapedBlankInArgument", "tls-verify a\\ b\n", true, "tls-verify", 1 },
        CheckCase { "LeadingBlanks", "   \t  ipchange x.bat\n", true, "ipchange", 1 },
        CheckCase { "SetenvOpt", "setenv opt learn-address x.bat\n", true, "learn-address", 1 },
        CheckCase { "Management", "management 0.0.0.0 7505\n", true, "management", 1 },
        CheckCase { "Engine", "engine\n", true, "engine", 1 },
        CheckCase { "ProvidersAfterAComment", "# providers legacy\nproviders legacy default\n", true,
                    "providers", 2 },
        CheckCase { "WinSys", "win-sys C:\\\\Users\\\\x\n", true, "win-sys", 1 },
        CheckCase { "UpInsideAConnection", "<connection>\nremote 1.2.3.4 1194\nup x.bat\n</connection>\n", true,
                    "up", 3 },
        CheckCase { "InlineUpBlock", "<up>\nx.bat\n</up>\n", true, "up", 1 },
        CheckCase { "UpInsideKeyMaterialIsData", "<secret>\n" + Key + "up x.bat\n</secret>\n", false, "", 0 },
        CheckCase { "UpInsideCaIsData", "<ca>\nup x.bat\nplugin y.dll\n</ca>\nverb 3\n", false, "", 0 },
        CheckCase { "IndentedEndTagEndsTheBlock", "<ca>\ndata\n   </ca>\nup x.bat\n", true, "up", 4 },
        CheckCase { "UnendedBlockIsUnreadable", "<ca>\ndata\n", true, "", 1 },
        CheckCase { "HashComment", "# up x.bat\n;plugin y.dll\n  ; down z.bat\n", false, "", 0 },
        CheckCase { "CommentAfterAnArgument", "verb 3 # up x.bat\n", false, "", 0 },
        CheckCase { "HashInsideAWordIsNoComment", "dev tun#\nup x.bat\n", true, "up", 2 },
        CheckCase { "ScriptSecurity2", "script-security 2\n", true, "script-security", 1 },
        CheckCase { "ScriptSecurity3Quoted", "script-security \" 3\"\n", true, "script-security", 1 },
        CheckCase { "ScriptSecurity1", "script-security 1\n", false, "", 0 },
        CheckCase { "ScriptSecurity0", "script-security 0\n", false, "", 0 },
        CheckCase { "ScriptSecurityHuge", "script-security 99999999999\n", true, "script-security", 1 },
        CheckCase { "LogAbsolute", "log /abs/path\n", true, "log", 1 },
        CheckCase { "LogAppendDrive", "log-append C:\\\\Windows\\\\x.log\n", true, "log-append", 1 },
        CheckCase { "StatusUp", "status ..\\\\status.txt\n", true, "status", 1 },
        CheckCase { "WritepidDriveRelative", "writepid C:pid\n", true, "writepid", 1 },
        CheckCase { "StatusBare", "status status.txt 10\nlog-append daemon.log\n", false, "", 0 },
        CheckCase { "Config", "config other.ovpn\n", true, "config", 1 },
        CheckCase { "CdParent", "cd ..\n", true, "cd", 1 },
        CheckCase { "TmpDir", "tmp-dir C:\\\\Temp\n", true, "tmp-dir", 1 },
        CheckCase { "ReplayPersist", "replay-persist /x\n", true, "replay-persist", 1 },
        CheckCase { "TlsExportCert", "tls-export-cert C:\\\\certs\n", true, "tls-export-cert", 1 },
        CheckCase { "AuthUserPassBare", "auth-user-pass client.auth\n", false, "", 0 },
        CheckCase { "AuthUserPassAlone", "auth-user-pass\n", false, "", 0 },
        CheckCase { "AuthUserPassPath", "auth-user-pass C:\\\\x\n", true, "auth-user-pass", 1 },
        CheckCase { "AuthUserPassInline", "<auth-user-pass>\nuser\npass\n</auth-user-pass>\n", false, "", 0 },
        CheckCase { "HttpProxyAuto", "http-proxy proxy 8080 auto-nct\n", false, "", 0 },
        CheckCase { "HttpProxyAuthFileInAConnection",
                    "<connection>\nremote h 1\nhttp-proxy proxy 8080 C:\\\\creds.txt\n</connection>\n", true,
                    "http-proxy", 3 },
        CheckCase { "SocksProxyAuthFile", "socks-proxy proxy 1080 /creds\n", true, "socks-proxy", 1 },
        CheckCase { "SocksProxyWithoutFile", "socks-proxy proxy 1080\n", false, "", 0 },
        CheckCase { "CrLfLineEnds", "client\r\ndev tun\r\nup x.bat\r\n", true, "up", 3 },
        CheckCase { "CrLfPlain", "client\r\ndev tun\r\n# up x.bat\r\n", false, "", 0 },
        // A backslash at the end of a line joins no lines: the next is a directive of its own.
        CheckCase { "TrailingBackslash", "verb 3\\\nup x.bat\n", true, "up", 2 },
        CheckCase { "TrailingBackslashAfterABlank", "# note \\\nplugin x.dll\n", true, "plugin", 2 },
        CheckCase { "BadEscapeIsUnreadable", "verb \\3\n", true, "", 1 },
        CheckCase { "OpenQuoteIsUnreadable", "dev \"tun\n", true, "", 1 },
        CheckCase { "ByteOrderMark", "\xEF\xBB\xBFup x.bat\n", true, "up", 1 },
        // The daemon's line ends after 255 bytes, and the rest is a line of its own.
        CheckCase { "LongCommentHidesALine", "#" + std::string(254, 'x') + "up x.bat\n", true, "up", 2 },
        CheckCase { "NulEndsTheLine", std::string("verb 3\0 # \nup x.bat\n", 20), true, "up", 2 },
        CheckCase { "NoLineEndAtTheEnd", "verb 3\nplugin x.dll", true, "plugin", 2 }),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(DaemonConfigReader, ReadsWordsAsTheDaemonDoes)
{
    const DaemonConfigReading reading = readDaemonConfig(
        "remote \"a b\" 'c\\d' e\\\"f g\\\\h\n<ca>\nx\n</ca>\n<connection>\nremote h 1\n</connection>\n");
    ASSERT_TRUE(reading.readable);
    ASSERT_EQ(reading.directives.size(), 4u);
    EXPECT_EQ(reading.directives[0].words,
              (std::vector<std::string> { "remote", "a b", "c\\d", "e\"f", "g\\h" }));
    EXPECT_EQ(reading.directives[1].words, (std::vector<std::string> { "ca", "x\n" }));
    EXPECT_TRUE(reading.directives[1].inlineBlock);
    EXPECT_EQ(reading.directives[2].words[0], "connection");
    EXPECT_EQ(reading.directives[3].words, (std::vector<std::string> { "remote", "h", "1" }));
    EXPECT_EQ(reading.directives[3].line, 6u);
}

} // namespace
