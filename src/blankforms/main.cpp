// Prints our FP17 layouts blank as the base PDFs of the printed-form kinds and writes their
// coordinates files: FP17BlankForms <output folder> <layout.rtm>... writes <name>.pdf and
// <name>.json into the folder for each layout <name>.rtm. The build runs it; `make run` copies
// the files into the demo application's templates folder.
#include "blankforms/blank_form.h"
#include "platform/fs/atomic_file.h"
#include "reports/report_template_format.h"

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: FP17BlankForms <output folder> <layout.rtm>...\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (int i = 2; i < argc; ++i) {
      const std::filesystem::path layout = argv[i];
      const scrivana::TBlankForm form =
          scrivana::MakeBlankForm(scrivana::reports::TReportTemplateFormat::ReadFile(layout));
      const std::string name = layout.stem().string();
      scrivana::fs::WriteFileAtomically(folder / (name + ".pdf"), form.Pdf);
      scrivana::fs::WriteFileAtomically(folder / (name + ".json"), form.Coordinates);
    }
  } catch (const std::exception& error) {
    std::cerr << "FP17BlankForms: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
