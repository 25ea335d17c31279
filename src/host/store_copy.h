#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace scrivana {

struct TStoreCopyOptions {
  std::filesystem::path ApplicationFolder; // holds the file stores and scrivanalink.cfg
  std::string DatabaseURL;                 // the target: a libpq connection string or URI
};

// Copies the file stores of an application folder (service stopped) into an empty PostgreSQL
// database, step by step:
//   records   every table of scrivana.json with its IDs (spent pairing passes are the devices'
//             own members), each table's ID sequence continuing after the highest ID the file
//             store gave, the change counter at least as high as the file store's
//   audit     the audit trail store scrivana.audit.json, the same way
//   files     uploads, signed PDFs and publications stay in the application folder's folders
// Both stores go in one transaction, which locks the tables, refuses a database that already
// holds records of them (nothing written then) and reads every record back before its commit.
// The schema is made first when absent. The password is DatabasePasswordFile's when the folder's
// configuration names one, else the URL's own or libpq's password file; it is never printed.
//
// The source folder is never written: the store files are read from a private copy of them. A
// folder whose stores a running service holds open (their locks, store_file_lock.h) is refused.
// Prints one line per table and one for the files on `out`; a failure is one line on `err`.
// Answers the exit status: 0 when copied, 1 when not.
int CopyStore(const TStoreCopyOptions& options, std::ostream& out, std::ostream& err);

} // namespace scrivana
