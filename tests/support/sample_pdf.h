#pragma once

#include <string>

namespace scrivana::test {

// A PDF of A4 pages written byte by byte (Helvetica, one cross-reference table), each with a
// mid-grey band from 103 to 191 mm below the top edge, where stamps show their transparency, and
// the line "Page N of the letter" near the top.
std::string LetterPdf(int pages);

} // namespace scrivana::test
