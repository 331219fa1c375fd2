// Reading a request's body and sending the one response of each request.
#include "LocalHttpServer.h"

#include "FormFields.h"
#include "HttpReplies.h"
#include "RequestBody.h"

#include "Handles.h"
#include "LoggedText.h"
#include "Logger.h"
#include "StringHelpers.h"
#include "WindowsError.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr char ContentType[] = "text/html";

// The body of one request on the queue, read with waits that the deadline bounds.
class QueueBodySource : public BodyChunkSource {
public:
    // The event is manual-reset and starts unsignaled. One event serves every read of this body,
    // so a source that cannot make one throws before any read.
    QueueBodySource(HANDLE queue, HTTP_REQUEST_ID requestId)
        : queue(queue)
        , requestId(requestId)
        , event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!event)
            throw WindowsError("CreateEvent failed", GetLastError());
    }

    ULONG read(void* buffer, ULONG size, ULONG& read, DWORD timeoutMs) override
    {
        read = 0;
        OVERLAPPED overlapped {};
        overlapped.hEvent = event.get();
        // Each completed read leaves the event signaled, so it is reset here; otherwise the wait
        // below would return at once.
        ResetEvent(event.get());
        const ULONG result = HttpReceiveRequestEntityBody(queue, requestId, 0, buffer, size, nullptr, &overlapped);
        // A call that fails at once, such as ERROR_HANDLE_EOF when nothing of the body is left, is
        // returned as it stands with `read` still 0.
        if (result != NO_ERROR && result != ERROR_IO_PENDING)
            return result;
        DWORD bytes = 0;
        if (WaitForSingleObject(event.get(), timeoutMs) != WAIT_OBJECT_0) {
            // The API writes into the buffer until the read has ended: wait for the cancel to take.
            CancelIoEx(queue, &overlapped);
            GetOverlappedResult(queue, &overlapped, &bytes, TRUE);
            // Bytes that arrived before the cancel took effect are still counted, so the caller's
            // total stays true.
            read = bytes;
            return WAIT_TIMEOUT;
        }
        // The event is signaled, so this does not wait; an end of body or another failure of the
        // read comes back through GetLastError.
        const ULONG ended = GetOverlappedResult(queue, &overlapped, &bytes, FALSE) ? NO_ERROR : GetLastError();
        read = bytes;
        return ended;
    }

private:
    // Not owned: the server's queue, which must stay open while this source reads.
    HANDLE queue;
    HTTP_REQUEST_ID requestId;
    UniqueHandle event;
};

} // namespace

LocalHttpServer::RequestRefused::RequestRefused(USHORT status, const char* reason, const char* body)
    : status(status)
    , reason(reason)
    , body(body)
{
}

// The body text also serves as the message, so logging the exception shows what the client is
// sent.
const char* LocalHttpServer::RequestRefused::what() const noexcept
{
    return body;
}

void LocalHttpServer::sendResponse(HttpRequest* request, USHORT status, const char* reason, const void* body,
                                   ULONG length)
{
    HTTP_RESPONSE response {};
    response.StatusCode = status;
    response.pReason = reason;
    response.ReasonLength = static_cast<USHORT>(std::strlen(reason));
    HTTP_KNOWN_HEADER& contentType = response.Headers.KnownHeaders[HttpHeaderContentType];
    contentType.pRawValue = ContentType;
    // The size less the terminator: 10 for "text/html" gives its 9 characters.
    contentType.RawValueLength = sizeof ContentType - 1;
    // Every reply is plain data to a browser, never a page or a script of this origin.
    HTTP_UNKNOWN_HEADER headers[] = {
        { static_cast<USHORT>(std::strlen(HttpReplyHeader::ContentTypeOptionsName)),
          static_cast<USHORT>(std::strlen(HttpReplyHeader::ContentTypeOptions)),
          HttpReplyHeader::ContentTypeOptionsName, HttpReplyHeader::ContentTypeOptions },
        { static_cast<USHORT>(std::strlen(HttpReplyHeader::ContentSecurityPolicyName)),
          static_cast<USHORT>(std::strlen(HttpReplyHeader::ContentSecurityPolicy)),
          HttpReplyHeader::ContentSecurityPolicyName, HttpReplyHeader::ContentSecurityPolicy },
    };
    // Two headers. The array lives on this stack frame, which outlasts the send below, since the
    // send is made without an OVERLAPPED.
    response.Headers.UnknownHeaderCount = static_cast<USHORT>(sizeof headers / sizeof headers[0]);
    response.Headers.pUnknownHeaders = headers;
    HTTP_DATA_CHUNK chunk {};
    // A null or empty body sends no entity chunk, so the reply carries only the status and the
    // headers.
    if (body != nullptr && length != 0) {
        chunk.DataChunkType = HttpDataChunkFromMemory;
        chunk.FromMemory.pBuffer = const_cast<void*>(body);
        chunk.FromMemory.BufferLength = length;
        response.EntityChunkCount = 1;
        response.pEntityChunks = &chunk;
    }
    HTTP_CACHE_POLICY cachePolicy { HttpCachePolicyNocache, 0 };
    ULONG sent = 0;
    // A failed send is only logged, and no caller is told of it.
    const ULONG result = HttpSendHttpResponse(requestQueue.get(), request->RequestId, 0, &response, &cachePolicy,
                                              &sent, nullptr, 0, nullptr, nullptr);
    if (result != NO_ERROR)
        Logger::instance().write("HttpSendHttpResponse failed", result);
}

void LocalHttpServer::sendText(HttpRequest* request, USHORT status, const char* reason, const char* text)
{
    // A null text is sent as an empty body.
    sendResponse(request, status, reason, text, text == nullptr ? 0 : static_cast<ULONG>(std::strlen(text)));
}

void LocalHttpServer::sendResult(HttpRequest* request, const RemoteServerResponse& result)
{
    const std::string body = toNarrowString(result.message);
    // The message goes as narrow text, and the status code is cast to the 16 bits the API takes.
    sendResponse(request, static_cast<USHORT>(result.code), result.statusText, body.data(),
                 static_cast<ULONG>(body.size()));
}

std::string LocalHttpServer::getPostBody(HttpRequest* request)
{
    // Without this flag the queue holds no more body for the request, and the result is empty
    // without a read.
    if ((request->Flags & HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS) == 0)
        return std::string();
    const HTTP_KNOWN_HEADER& length = request->Headers.KnownHeaders[HttpHeaderContentLength];
    QueueBodySource source(requestQueue.get(), request->RequestId);
    // A missing or malformed Content-Length gives none, and the body is then checked only against
    // the size cap and the deadline.
    RequestBody body = readRequestBody(source, contentLengthOf(length.pRawValue, length.RawValueLength),
                                       MaxRequestBodyBytes, RequestBodyDeadlineMs);
    // A handler sees a whole body or none: the loop answers the others.
    switch (body.outcome) {
    case RequestBody::Outcome::Complete:
        return std::move(body.bytes);
    case RequestBody::Outcome::TooLarge:
        throw RequestRefused(400, HttpReason::BadRequest, HttpBody::BodyTooLarge);
    case RequestBody::Outcome::TimedOut:
        throw RequestRefused(408, HttpReason::RequestTimeout, HttpBody::BodyTimedOut);
    case RequestBody::Outcome::Incomplete:
        break;
    }
    // Only the log uses this: the announced length as it was sent, or a note that there was none.
    const std::string declared = length.pRawValue == nullptr ? std::string("no Content-Length")
                                                             : std::string(length.pRawValue, length.RawValueLength);
    LOG_ERROR << "LocalHttpServer::getPostBody" << "the body ended after" << body.bytes.size() << "bytes of"
              << loggedText(declared) << "; error" << body.error;
    throw RequestRefused(400, HttpReason::BadRequest, HttpBody::BodyIncomplete);
}

std::optional<std::vector<std::string>> LocalHttpServer::requiredFields(HttpRequest* request, const std::string& body,
                                                                        const std::vector<const char*>& names,
                                                                        const char* missingText, const char* handler)
{
    std::vector<std::string> values;
    // The first field whose lookup throws std::runtime_error ends the loop, and any values found
    // before it are dropped.
    try {
        for (const char* name : names)
            values.push_back(getParam(body, name, false));
    } catch (const std::runtime_error& error) {
        // The client is answered before the log line is written, so a handler that gets no result
        // only has to return.
        sendText(request, 400, HttpReason::BadRequest, missingText);
        LOG_ERROR << handler << error;
        return std::nullopt;
    }
    return values;
}
