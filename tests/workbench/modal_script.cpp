#include "modal_script.h"

#include <QTest>

namespace scrivana::workbench::test {

namespace {
constexpr int PollMs = 20;
}

TModalScript::TModalScript(int timeoutMs) : FTimeoutMs(timeoutMs) {
  FTimer.setInterval(PollMs);
  connect(&FTimer, &QTimer::timeout, this, &TModalScript::Poll);
  FTimer.start();
}

TModalScript::~TModalScript() {
  FTimer.stop();
}

void TModalScript::Poll() {
  if (FSteps.empty()) {
    FTimer.stop();
    return;
  }
  QWidget* modal = QApplication::activeModalWidget();
  // A dialog that was just handled may still be on screen while it closes; once it is gone it
  // may be shown again for a later step.
  if (FLastHandled && (modal != FLastHandled || !FLastHandled->isVisible()))
    FLastHandled = nullptr;
  if (modal == nullptr || !modal->isVisible() || modal == FLastHandled) {
    FWaitedMs += PollMs;
    if (FWaitedMs > FTimeoutMs) {
      FFailures.push_back(std::string("no ") + FSteps.front().TypeName + " appeared");
      FSteps.clear();
      if (modal != nullptr)
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    }
    return;
  }
  FWaitedMs = 0;
  TStep step = std::move(FSteps.front());
  FSteps.pop_front();
  if (!modal->inherits(step.TypeName)) {
    FFailures.push_back(std::string("expected ") + step.TypeName + ", got " +
                        modal->metaObject()->className() + " \"" +
                        modal->windowTitle().toStdString() + "\"");
    FSteps.clear();
    QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    return;
  }
  FLastHandled = modal;
  step.Action(modal);
}

void TypeAndEnter(QWidget* widget, const QString& text) {
  QTest::keyClicks(widget, text);
  QTest::keyClick(widget, Qt::Key_Return);
}

} // namespace scrivana::workbench::test
