// The relay's upload FastCGI service. nginx passes every request under
// /data/ to it, with the request body already in a file of the upload
// directory (CONTENT_FILE). The service accepts no uploads: it removes the
// body file when it lies in the upload directory and answers 403.
#pragma once

#include <string>

namespace qvvp {

// Removes the regular files left directly in `uploadDir` (bodies nginx
// kept while no service ran).
void RemoveLeftoverBodies(const std::string& uploadDir);

// Serves FastCGI connections on the listening socket `listener`, one at a
// time, until the process is ended. Runs inside `packageRoot`.
void ServeFastCgi(int listener, const std::string& packageRoot);

} // namespace qvvp
