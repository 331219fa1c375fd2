// How long a request to the vendor API may hold its caller: a reply that does not come within the
// request's bound is given up, one that comes in time is taken.
#include "SettingsLogFixture.h"

#include "api/WinHttpRequest.h"

#include "ComPtr.h"
#include "MockApi.h"

namespace {

const std::string SupportPath = "/v3/support";

} // namespace

class WinHttpRequestBound : public SettingsLogFixture {
protected:
    void SetUp() override
    {
        SettingsLogFixture::SetUp();
        ASSERT_TRUE(SUCCEEDED(com.result()));
        mock.reset();
    }

    std::wstring supportUrl() const
    {
        return L"https://localhost:" + std::to_wstring(mock.port()) + std::wstring(SupportPath.begin(), SupportPath.end());
    }

    const ComInit com { COINIT_APARTMENTTHREADED };
    MockApi mock;
};

TEST_F(WinHttpRequestBound, AReplyLaterThanTheBoundIsGivenUp)
{
    // Without the bound the reply would be taken after 20 s, as a success.
    mock.setReply(SupportPath, 200, "{}", 20000);
    WinHttpRequest request(nullptr, 2);
    ASSERT_TRUE(request.create());
    ASSERT_TRUE(request.openPost(supportUrl()));
    EXPECT_FALSE(request.send(L"a=1"));
    EXPECT_TRUE(logged("WinHttpRequest::send request given up: no reply within 2 seconds"));
    EXPECT_EQ(mock.requestsTo(SupportPath).size(), 1u);
}

TEST_F(WinHttpRequestBound, AReplyWithinTheBoundIsTaken)
{
    mock.setReply(SupportPath, 200, "{\"ok\":1}", 1500);
    WinHttpRequest request(nullptr, 5);
    ASSERT_TRUE(request.create());
    ASSERT_TRUE(request.openPost(supportUrl()));
    ASSERT_TRUE(request.send(L"a=1"));
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.responseText(), L"{\"ok\":1}");
    EXPECT_FALSE(logged("given up"));
}
