// CHTTPServer: request lines and replies of the command interface.
#include "qvacore/Http.h"

#include "qvacore/HttpParse.h"

#include <wx/mstream.h>

#include <vector>

namespace QvaCore {

bool CHTTPServer::ReadCommand(wxString& method, wxString& target)
{
    std::string line;
    if (!ReadLine(line, kHttpMaxRequestLine))
        return false;
    HttpRequestLine request;
    if (!ParseRequestLine(line, request)) {
        m_lastError = "malformed request line";
        return false;
    }
    m_received.clear();
    m_bodyRemaining = 0;
    if (request.minorVersion == 0)
        m_closeAfterReply = true;
    method = wxString::FromUTF8(request.method.c_str());
    target = wxString::FromUTF8(request.target.c_str());
    return true;
}

bool CHTTPServer::Respond(int status, const wxString& text, wxInputStream* body)
{
    std::vector<char> content;
    if (body != nullptr) {
        char chunk[16384];
        while (!body->Eof()) {
            body->Read(chunk, sizeof chunk);
            size_t n = body->LastRead();
            if (n == 0)
                break;
            content.insert(content.end(), chunk, chunk + n);
        }
    }
    // A body nobody read leaves the next request's start unknown.
    if (m_bodyRemaining > 0)
        m_closeAfterReply = true;

    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + OneHeaderLine(text) + "\r\n";
    if (!m_identification.empty())
        head += "Server: " + OneHeaderLine(m_identification) + "\r\n";
    for (const auto& h : m_replyHeaders)
        head += OneHeaderLine(h.first) + ": " + OneHeaderLine(h.second) + "\r\n";
    head += "Content-Length: " + std::to_string(content.size()) + "\r\n";
    if (m_closeAfterReply)
        head += "Connection: close\r\n";
    head += "\r\n";
    // One write for head and body: two small ones would wait on the
    // peer's delayed acknowledgement.
    head.append(content.data(), content.size());
    return SendAll(head.data(), head.size());
}

} // namespace QvaCore
