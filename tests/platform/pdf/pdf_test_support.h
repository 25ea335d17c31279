#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::test {

// Writes a PDF from the bodies of its objects (object n is bodies[n - 1]; object 1 must be the
// catalog) with a correct cross-reference table: fixtures whose every byte the test decides.
std::string BuildPdf(const std::vector<std::string>& bodies);

// Three pages with a line of Helvetica each, every page drawn its own way:
//   1: A4 portrait, its media box inherited from the page tree, a light blue background, "First"
//      with its baseline at (72, 770);
//   2: A4 with /Rotate 90, "Second" at (72, 770);
//   3: media box [0 0 600 800], crop box [100 150 400 650], "Third" at (120, 600).
std::string ThreePagePdf();

// One A4 page and a form whose signature field holds a signature dictionary (that does not
// verify): a document that counts as signed.
std::string SignedLookingPdf();

struct TWord {
  std::string Text;
  double XMin = 0, YMin = 0, XMax = 0, YMax = 0; // points from the top-left of the page shown
};

struct TTextPage {
  double Width = 0, Height = 0; // points
  std::vector<TWord> Words;
  // The first word equal to text; a word with an empty Text when there is none.
  TWord Find(std::string_view text) const;
};

// pdftotext -bbox of one page of file.
TTextPage TextBoxes(const std::filesystem::path& file, int page);

// How often text occurs in output.
int CountOccurrences(std::string_view output, std::string_view text);

} // namespace scrivana::test
