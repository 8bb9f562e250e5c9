// The progress window of a conversion: bar, names, totals, Cancel / OK / More, and the
// detail view with the counters by kind, the unknown bytes' Save As and the per-log table.
#pragma once

#include <QWidget>

#include <functional>

#include "app/progress.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace melvane::gui {

class ProgressFormView final : public QWidget {
public:
    ProgressFormView(TProgressForm &form, QWidget *owner, std::function<void()> changed);

    void Sync();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLineEdit *AddEdit(TEdit &edit, const char *name);
    // A run's start: the window at its own size, centred, the focus where Enter stops nothing.
    void StartRun();
    // Centred over the main window, wholly on the screen.
    void Place();
    // The names' columns as wide as the counters' row needs, shown or not.
    void KeepCountersWidth();

    TProgressForm &Form;
    std::function<void()> Changed;
    std::vector<std::pair<QLineEdit *, TEdit *>> Edits;
    // The form's show count this window last started a run for.
    int Shows = 0;
    QLineEdit *SourceEdit = nullptr;
    QGridLayout *Names = nullptr;
    QLineEdit *TotalReadEdit = nullptr;
    QLineEdit *TotalWrittenEdit = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QLabel *ProgressBarLabel = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *EphemLabel = nullptr;
    QPushButton *CancelBtn = nullptr;
    QPushButton *OKBtn = nullptr;
    QPushButton *ShowStatsBtn = nullptr;
    QPushButton *SaveAsButton = nullptr;
    QWidget *Details = nullptr;
    QTableWidget *LogSummaryStringGrid = nullptr;
};

}  // namespace melvane::gui
