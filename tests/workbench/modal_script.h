#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace scrivana::workbench::test {

// Drives the modal dialogs a call opens, one step per dialog in the order they are expected, as
// a person at the screen would. Each step waits for a visible modal widget of its type. A dialog
// that is not the expected one, or no dialog within the timeout, fails the script and the
// dialog is rejected, so a test never hangs on a modal loop.
class TModalScript : public QObject {
public:
  explicit TModalScript(int timeoutMs = 10000);
  ~TModalScript() override;

  template <class T> TModalScript& Expect(std::function<void(T*)> action) {
    FSteps.push_back({T::staticMetaObject.className(), [action](QWidget* widget) {
                        if (T* typed = qobject_cast<T*>(widget))
                          action(typed);
                      }});
    return *this;
  }

  // Whether every step ran; the failures seen so far, empty when none.
  bool Done() const { return FSteps.empty(); }
  const std::vector<std::string>& Failures() const { return FFailures; }

private:
  struct TStep {
    const char* TypeName;
    std::function<void(QWidget*)> Action;
  };
  void Poll();

  std::deque<TStep> FSteps;
  std::vector<std::string> FFailures;
  QTimer FTimer;
  QPointer<QWidget> FLastHandled;
  int FTimeoutMs;
  int FWaitedMs = 0;
};

// Types text into the widget and presses Enter.
void TypeAndEnter(QWidget* widget, const QString& text);

} // namespace scrivana::workbench::test
