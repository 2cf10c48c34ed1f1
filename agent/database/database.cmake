# The SQLite layer of the agent: wxSQLite3 as the wrapper, SQLCipher as the
# engine under it.
#
# Debian's wxSQLite3 is built without a codec and links the system SQLite;
# SQLCipher exports every sqlite3_* function that wxSQLite3 calls, plus the
# keying calls (sqlite3_key, sqlite3_rekey). SQLCipher MUST come first on the
# link line: the dynamic linker then binds every sqlite3_* call of wxSQLite3
# (and ours) to SQLCipher, and the system SQLite that wxSQLite3 drags in is
# never reached. Linked the other way round, keyed opens silently write plain
# files. Keep that order in this one target and link only through it.
find_package(OpenSSL REQUIRED)

find_library(QVA_SQLCIPHER_LIB NAMES sqlcipher REQUIRED)
find_library(QVA_WXSQLITE3_LIB NAMES wxsqlite3-3.2 wxsqlite3 REQUIRED)
find_path(QVA_SQLCIPHER_INCLUDE NAMES sqlcipher/sqlite3.h REQUIRED)

if(NOT TARGET qva_sqlite)
  add_library(qva_sqlite INTERFACE)
  target_include_directories(qva_sqlite INTERFACE ${QVA_SQLCIPHER_INCLUDE})
  target_compile_definitions(qva_sqlite INTERFACE SQLITE_HAS_CODEC=1)
  # Order matters: SQLCipher before wxSQLite3 (see above).
  target_link_libraries(qva_sqlite INTERFACE ${QVA_SQLCIPHER_LIB} ${QVA_WXSQLITE3_LIB} OpenSSL::Crypto)
  # wxWidgets base, as the platform library sets it up.
  target_link_libraries(qva_sqlite INTERFACE qva_wxbase)
endif()
