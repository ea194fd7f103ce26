#pragma once
// The message log window: every status text and message box with its time, and at its head the
// last snapshot save and the last upload with their times, for reading a night in the morning.
#include <QDialog>
#include <cstdint>

#include "common/message_log.h"

class QLabel;
class QPlainTextEdit;

namespace kx {

class LogWindow : public QDialog {
    Q_OBJECT
  public:
    LogWindow(const MessageLog& log, QWidget* parent = nullptr);

    // Takes in what the log gained since the last look; a timer calls it while the window shows.
    void refresh();
    QString last_save_text() const;
    QString last_upload_text() const;
    QString shown_text() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    const MessageLog& log_;
    std::uint64_t shown_up_to_ = 0;
    QLabel* last_save_ = nullptr;
    QLabel* last_upload_ = nullptr;
    QLabel* file_ = nullptr;
    QPlainTextEdit* lines_ = nullptr;
};

// "保存 21:05:09 OK  保存しました: ..." or "保存 まだありません": a last result in one line.
QString last_result_text(const char* job, const LastResult& result);

}  // namespace kx
