#include "model/model_registration.h"

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// The offscreen platform says on every dialog that it cannot raise windows or grab the keyboard;
// nothing else is dropped.
void DropPlatformChatter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text.startsWith(QStringLiteral("This plugin does not support")))
    return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

// The tests drive real widgets: a QApplication lives for the whole run, on the offscreen
// platform unless the environment picks another (the window test runs under Xvfb).
int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(DropPlatformChatter);
  QApplication application(argc, argv);
  scrivana::RegisterModelClasses();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
