/*
 * Shows the message log: two coloured result lines for the last save and upload, the growing list
 * of entries, and the state of the log file. refresh re-reads everything from the MessageLog on
 * each call. It appends only entries past shown_up_to_, the number of the last entry already taken
 * in.
 */
#include "ui/log_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/window_layout.h"

namespace kx {

namespace {

constexpr int refresh_ms = 500;
// Past this many lines, setMaximumBlockCount drops the oldest from the view.
constexpr int lines_kept = 5000;

QString q(const std::string& text) { return QString::fromStdString(text); }

void show_result(QLabel* label, const char* job, const LastResult& result) {
    label->setText(last_result_text(job, result));
    label->setToolTip(label->text());
    // Grey means no result yet, green a success, red a failure.
    const char* colour = !result.known ? "#606060" : result.ok ? "#006000" : "#C00000";
    label->setStyleSheet(QString("QLabel { color: %1; font-weight: bold; }").arg(colour));
}

}  // namespace

QString last_result_text(const char* job, const LastResult& result) {
    if (!result.known) return QString::fromUtf8(job) + QString::fromUtf8("  まだありません");
    // Each field is zero-padded to two digits, as in MM-DD hh:mm:ss, before the OK or NG mark and
    // the trimmed text.
    const QString when =
        QString::asprintf("%02d-%02d %02d:%02d:%02d", result.time.month, result.time.day,
                          result.time.hour, result.time.minute, result.time.second);
    return QString::fromUtf8(job) + "  " + when + "  " + (result.ok ? "OK" : "NG") + "  " +
           q(result.text).trimmed();
}

LogWindow::LogWindow(const MessageLog& log, QWidget* parent) : QDialog(parent), log_(log) {
    setObjectName("log_window");
    setWindowTitle(QString::fromUtf8("メッセージ記録"));
    setModal(false);
    resize(760, 420);

    auto* layout = new QVBoxLayout(this);
    last_save_ = new QLabel(this);
    last_save_->setObjectName("last_save");
    last_upload_ = new QLabel(this);
    last_upload_->setObjectName("last_upload");
    file_ = new QLabel(this);
    file_->setObjectName("log_file");
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines_ = new QPlainTextEdit(this);
    lines_->setObjectName("log_lines");
    lines_->setReadOnly(true);
    lines_->setLineWrapMode(QPlainTextEdit::NoWrap);
    lines_->setMaximumBlockCount(lines_kept);
    layout->addWidget(last_save_);
    layout->addWidget(last_upload_);
    layout->addWidget(lines_, 1);
    layout->addWidget(file_);

    refresh_while_visible(this, refresh_ms, [this] { refresh(); });
}

void LogWindow::showEvent(QShowEvent* event) {
    // Refreshing before the base showEvent lets the window open with current content instead of
    // waiting for the next periodic refresh.
    refresh();
    QDialog::showEvent(event);
}

void LogWindow::refresh() {
    show_result(last_save_, "保存", log_.last_save());
    show_result(last_upload_, "送信", log_.last_upload());
    const std::string problem = log_.file_problem();
    const std::string path = log_.file_path().string();
    // A file problem takes precedence over the path; an empty path means the log has no file.
    file_->setText(!problem.empty() ? q(problem)
                   : path.empty() ? QString::fromUtf8("記録ファイルなし（この実行の間だけ保持）")
                                  : QString::fromUtf8("記録ファイル: ") + q(path));

    const std::vector<LogEntry> fresh = log_.entries_after(shown_up_to_);
    if (fresh.empty()) return;
    QScrollBar* bar = lines_->verticalScrollBar();
    // This is checked before appending, because appending raises the maximum.
    const bool at_end = bar->value() == bar->maximum();
    for (const LogEntry& entry : fresh) lines_->appendPlainText(q(log_line(entry)));
    // The next call asks only for entries after this number.
    shown_up_to_ = fresh.back().number;
    if (at_end) bar->setValue(bar->maximum());  // follow the newest unless the reader scrolled
}

QString LogWindow::last_save_text() const { return last_save_->text(); }
QString LogWindow::last_upload_text() const { return last_upload_->text(); }
QString LogWindow::shown_text() const { return lines_->toPlainText(); }

}  // namespace kx
