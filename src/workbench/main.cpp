#include "model/model_registration.h"
#include "workbench/template_desginer.h"

#include <QApplication>

// Registers the model classes, then builds the designer; if FormCreate fails, the program ends
// with code 0 without showing a window.
int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  scrivana::RegisterModelClasses();
  scrivana::workbench::TTemplateDesginer window;
  if (!window.FormCreate())
    return 0;
  window.show();
  return application.exec();
}
