// The control server's first check of every request, over real HTTP on loopback: what a web
// page's browser sends is refused before any handler runs, local programs and the product's
// extension are served, and no reply can be taken for a page of the server's own origin.
#include "HttpServerFixture.h"

#include "http/HttpReplies.h"

#include <vector>

using Calls = std::vector<std::string>;

namespace {

const char* const RefusedOrigins[] = {
    "https://evil.example",
    "null",
    "http://127.0.0.1.evil.example",
    "http://127.0.0.1:8080",
    "http://localhost:18443",
    "https://localhost.evil.example",
    "https://evil.example/localhost",
};

class RefusedOriginTest : public HttpServerFixture, public ::testing::WithParamInterface<const char*> {};

// "Origin: ..." as a request header line.
std::string originHeader(const std::string& origin)
{
    return "Origin: " + origin + "\r\n";
}

bool hasHeader(const HttpReply& reply, const std::string& line)
{
    return reply.headers.find(line + "\r\n") != std::string::npos;
}

} // namespace

TEST_P(RefusedOriginTest, IsForbiddenBeforeAnyHandlerRuns)
{
    const std::string origin = GetParam();
    const size_t errorsBefore = countLinesBeginning("[ERROR]:");
    const HttpReply reply = post("vpn/disconnect", "", originHeader(origin));
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.reason, "Forbidden");
    EXPECT_EQ(reply.body, "Forbidden");
    EXPECT_EQ(calls(), Calls {});
    EXPECT_EQ(countLines("LocalHttpServer: VPN disconnect from server requested"), 0u);
    // A plain line, which leaves logging as it was: anyone may send such a request.
    EXPECT_EQ(countLinesBeginning("LocalHttpServer: refused a request from 127.0.0.1:"), 1u);
    EXPECT_NE(logText().find(" with origin " + origin + "\r\n"), std::string::npos) << logText();
    EXPECT_EQ(countLinesBeginning("[ERROR]:"), errorsBefore);
    // The server goes on serving.
    EXPECT_EQ(post("TYTUT").body, HttpBody::Ping);
}

INSTANTIATE_TEST_SUITE_P(Origins, RefusedOriginTest, ::testing::ValuesIn(RefusedOrigins));

TEST_F(HttpServerFixture, RefusesWhateverTheVerbAndTheUrl)
{
    for (const char* method : { "GET", "POST", "OPTIONS" }) {
        for (const char* target : { "/vpn/disconnect", "/vpn/disconnect?now", "/TYTUT/" }) {
            const HttpReply reply = send(method, target, "", originHeader("https://evil.example"));
            EXPECT_EQ(reply.status, 403) << method << " " << target;
        }
    }
    EXPECT_EQ(countLines("Got a POST request " + std::string("http://127.0.0.1:") + std::to_string(port)
                         + "/vpn/disconnect"),
              0u);
    EXPECT_EQ(calls(), Calls {});
}

TEST_F(HttpServerFixture, ServesLocalProgramsTheExtensionAndTheVendorsPages)
{
    const std::vector<std::string> headers = {
        "",
        originHeader("chrome-extension://abcdefghijklmnopabcdefghijklmnop"),
        originHeader("moz-extension://0b6e1b25-9b8c-4f3e-8d1a-2f6c3c1b7e11"),
        // The test build's API host is localhost.
        originHeader("https://localhost:18443"),
    };
    for (const std::string& header : headers) {
        const HttpReply reply = post("vpn/disconnect", "", header);
        EXPECT_EQ(reply.status, 200) << header;
        EXPECT_EQ(reply.body, HttpBody::Disconnecting) << header;
    }
    EXPECT_EQ(calls(), Calls(headers.size(), "setRequiredState(false)"));
}

TEST_F(HttpServerFixture, OneRefusedOriginAmongSeveralRefusesTheRequest)
{
    const HttpReply reply =
        post("vpn/disconnect", "", originHeader("moz-extension://abc") + originHeader("https://evil.example"));
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(calls(), Calls {});
}

TEST_F(HttpServerFixture, AnOriginThatCarriesControlCharactersIsLoggedEscaped)
{
    // The driver itself refuses most control characters in a header; a tab comes through.
    const HttpReply reply = post("vpn/disconnect", "", originHeader("https://evil.example\tx"));
    EXPECT_EQ(reply.status, 403);
    EXPECT_NE(logText().find(" with origin https://evil.example\\x09x\r\n"), std::string::npos) << logText();
}

TEST_F(HttpServerFixture, EveryReplyIsNeitherSniffedNorRenderedAsAPage)
{
    const std::vector<HttpReply> replies = {
        post("TYTUT"),
        post("user/set", "user=<b>x</b>"),
        post("vpn/disconnect", "", originHeader("null")),
        send("GET", "/TYTUT"),
        post("vpn/get/state/"),
    };
    for (const HttpReply& reply : replies) {
        EXPECT_TRUE(hasHeader(reply, "X-Content-Type-Options: nosniff")) << reply.status << "\n" << reply.headers;
        EXPECT_TRUE(hasHeader(reply, "Content-Security-Policy: default-src 'none'; sandbox"))
            << reply.status << "\n" << reply.headers;
        EXPECT_TRUE(hasHeader(reply, "Content-Type: text/html")) << reply.status << "\n" << reply.headers;
    }
}

TEST_F(HttpServerFixture, UserSetTakesOnlyASid)
{
    EXPECT_EQ(post("user/set", "user=S-1-5-21-7").status, 200);
    for (const char* text : { "<script>alert(1)</script>", "S-1-5-21-7<img src=x>", "S-1-5-", "s-1-5-21", "S-1--5",
                              "..\\..\\x", "S-1-5-21-7%0d%0a" }) {
        const HttpReply reply = post("user/set", std::string("user=") + text);
        EXPECT_EQ(reply.status, 400) << text;
        EXPECT_EQ(reply.reason, "Bad request") << text;
        EXPECT_EQ(reply.body, HttpBody::UserNotASid) << text;
        EXPECT_EQ(post("user/get").body, "S-1-5-21-7") << text;
    }
    // No user at all stays a choice, as over the pipe.
    EXPECT_EQ(post("user/set", "user=").status, 200);
    EXPECT_EQ(post("user/get").body, "");
}
