// A file layer for SQLite in tests: the default layer wrapped so that a
// given number of the next writes fail as on a full disk
// (SQLITE_IOERR_WRITE). It becomes the default layer for every later open.
#pragma once

namespace dbtest {

// Installs the layer once per process.
void InstallWriteFailVfs();
// The next `count` writes to any file fail; later ones succeed again.
void FailNextWrites(int count);

} // namespace dbtest
