// Shared agent helpers: Tokenize and the delete-on-destroy file streams.
#pragma once

#include <wx/string.h>
#include <wx/wfstream.h>

namespace ZRAgent {

// Appends to `container` the tokens of `text` between any characters of
// `delimiters`; runs of delimiters and leading or trailing ones yield no
// empty tokens. The container is not emptied first.
template <typename Container>
void Tokenize(Container& container, const wxString& text, const wxString& delimiters)
{
    size_t pos = 0;
    const size_t len = text.length();
    while (pos < len) {
        size_t start = text.find_first_not_of(delimiters, pos);
        if (start == wxString::npos)
            return;
        size_t end = text.find_first_of(delimiters, start);
        if (end == wxString::npos) {
            container.push_back(text.substr(start));
            return;
        }
        container.push_back(text.substr(start, end - start));
        pos = end + 1;
    }
}

// A file output stream that removes its file when destroyed, when the file
// was opened (created or truncated) by its constructor.
class CDeleteOnDestroyFileOutputStream : public wxFileOutputStream
{
public:
    explicit CDeleteOnDestroyFileOutputStream(const wxString& path);
    ~CDeleteOnDestroyFileOutputStream() override;

private:
    bool m_delete;
    wxString m_path;
};

// The input stream with the same rule; KeepFile cancels the removal (a
// reply that did not reach its peer keeps the file for another try).
class CDeleteOnDestroyFileInputStream : public wxFileInputStream
{
public:
    explicit CDeleteOnDestroyFileInputStream(const wxString& path);
    ~CDeleteOnDestroyFileInputStream() override;
    void KeepFile() { m_delete = false; }

private:
    bool m_delete;
    wxString m_path;
};

} // namespace ZRAgent
