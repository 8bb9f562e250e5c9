#include "gui/ProgressFormView.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gui/Bind.h"

namespace melvane::gui {

namespace {

// buddy: the field that the label's letter moves to.
QLabel *NewLabel(const char *text, QWidget *parent, QWidget *buddy = nullptr) {
    auto *label = new QLabel(QString::fromLatin1(text), parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

ProgressFormView::ProgressFormView(TProgressForm &form, QWidget *owner, std::function<void()> changed)
    // A dialog of the main window: the window manager keeps it above that window (a plain
    // window would go behind it at the first click there).
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint),
      Form(form),
      Changed(std::move(changed)) {
    setObjectName(QStringLiteral("ProgressForm"));
    auto *outer = new QVBoxLayout(this);

    auto *bar = new QHBoxLayout;
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBarLabel = new QLabel(this);
    ProgressBarLabel->setObjectName(QStringLiteral("ProgressBarLabel"));
    bar->addWidget(ProgressBar1, 1);
    bar->addWidget(ProgressBarLabel);
    outer->addLayout(bar);

    auto *names = new QGridLayout;
    Names = names;
    names->setColumnStretch(1, 1);
    SourceEdit = AddEdit(Form.OpenEdit, "OpenEdit");
    names->addWidget(NewLabel("So&urce File:", this, SourceEdit), 0, 0);
    names->addWidget(SourceEdit, 0, 1, 1, 3);
    QLineEdit *destination = AddEdit(Form.SaveAsEdit, "SaveAsEdit");
    names->addWidget(NewLabel("&Destination File:", this, destination), 1, 0);
    names->addWidget(destination, 1, 1, 1, 3);
    EphemLabel = new QLabel(this);
    EphemLabel->setObjectName(QStringLiteral("EphemLabel"));
    names->addWidget(EphemLabel, 2, 0);
    QLineEdit *observation = AddEdit(Form.EphemEdit, "EphemEdit");
    EphemLabel->setBuddy(observation);
    names->addWidget(observation, 2, 1, 1, 3);
    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label5 = new QLabel(this);
    Label5->setObjectName(QStringLiteral("Label5"));
    names->addWidget(Label4, 3, 0);
    QLineEdit *read = TotalReadEdit = AddEdit(Form.TotalReadEdit, "TotalReadEdit");
    Label4->setBuddy(read);
    names->addWidget(read, 3, 1);
    names->addWidget(Label5, 3, 2);
    QLineEdit *written = TotalWrittenEdit = AddEdit(Form.TotalWrittenEdit, "TotalWrittenEdit");
    Label5->setBuddy(written);
    names->addWidget(written, 3, 3);
    outer->addLayout(names);

    auto *buttons = new QHBoxLayout;
    const auto button = [this, buttons](const char *name, void (TProgressForm::*click)()) {
        QPushButton *widget = NewPushButton(name, this);
        QObject::connect(widget, &QPushButton::clicked, this, [this, click] {
            (Form.*click)();
            Changed();
        });
        buttons->addWidget(widget);
        return widget;
    };
    buttons->addStretch();
    CancelBtn = button("CancelBtn", &TProgressForm::CancelBtnClick);
    // Cancel answers the Esc key (a button's own shortcut is its caption's mnemonic).
    QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, CancelBtn, [this] {
        if (CancelBtn->isVisible() && CancelBtn->isEnabled()) CancelBtn->click();
    });
    OKBtn = button("OKBtn", &TProgressForm::OKBtnClick);
    ShowStatsBtn = button("ShowStatsBtn", &TProgressForm::ShowStatsBtnClick);
    outer->addLayout(buttons);

    // The detail view.
    Details = new QWidget(this);
    Details->setObjectName(QStringLiteral("Details"));
    auto *details = new QVBoxLayout(Details);
    details->setContentsMargins(0, 0, 0, 0);
    auto *counts = new QGridLayout;
    counts->addWidget(NewLabel("Logs Read:", Details), 0, 1);
    counts->addWidget(NewLabel("Logs Written:", Details), 0, 2);
    // A row's label in front of it, leading to its first count, which it gives back.
    const auto labelled = [this, counts](const char *text, int row, QLineEdit *first) {
        counts->addWidget(NewLabel(text, Details, first), row, 0);
        return first;
    };
    counts->addWidget(labelled("&ASCII", 1, AddEdit(Form.ASCIIReadEdit, "ASCIIReadEdit")), 1, 1);
    counts->addWidget(AddEdit(Form.ASCIIWrittenEdit, "ASCIIWrittenEdit"), 1, 2);
    counts->addWidget(labelled("&Binary", 2, AddEdit(Form.BinaryReadEdit, "BinaryReadEdit")), 2, 1);
    counts->addWidget(AddEdit(Form.BinaryWrittenEdit, "BinaryWrittenEdit"), 2, 2);
    counts->addWidget(labelled("R&inex", 3, AddEdit(Form.RinexOut, "RinexOut")), 3, 2);
    counts->addWidget(labelled("Unknown Lo&gs:", 4, AddEdit(Form.ConvertErrorEdit, "ConvertErrorEdit")), 4, 1);
    counts->addWidget(labelled("CRC &Errors:", 5, AddEdit(Form.CRCReadEdit, "CRCReadEdit")), 5, 1);
    counts->addWidget(labelled("Unknown B&ytes:", 6, AddEdit(Form.UnknownBytesEdit, "UnknownBytesEdit")), 6, 1);
    SaveAsButton = NewPushButton("SaveAsButton", Details);
    QObject::connect(SaveAsButton, &QPushButton::clicked, this, [this] {
        Form.SaveAsButtonClick();
        Changed();
    });
    counts->addWidget(SaveAsButton, 6, 2);
    details->addLayout(counts);
    details->addWidget(NewLabel("Log Summary", Details));
    LogSummaryStringGrid = new QTableWidget(Details);
    LogSummaryStringGrid->setObjectName(QStringLiteral("LogSummaryStringGrid"));
    LogSummaryStringGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogSummaryStringGrid->verticalHeader()->hide();
    LogSummaryStringGrid->verticalHeader()->setDefaultSectionSize(18);
    LogSummaryStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LogSummaryStringGrid->setMinimumHeight(200);
    details->addWidget(LogSummaryStringGrid);
    outer->addWidget(Details);

    // Every field here only shows what the run did.
    for (QLineEdit *edit : findChildren<QLineEdit *>()) edit->setReadOnly(true);
    Sync();
}

QLineEdit *ProgressFormView::AddEdit(TEdit &edit, const char *name) {
    auto *widget = new QLineEdit(this);
    widget->setObjectName(QString::fromLatin1(name));
    Edits.emplace_back(widget, &edit);
    return widget;
}

void ProgressFormView::Sync() {
    const QString caption = ToQ(Form.Caption);
    if (windowTitle() != caption) setWindowTitle(caption);
    gui::Sync(*ProgressBar1, Form.ProgressBar1);
    gui::Sync(*ProgressBarLabel, Form.ProgressBarLabel);
    gui::Sync(*Label4, Form.Label4);
    gui::Sync(*Label5, Form.Label5);
    gui::Sync(*EphemLabel, Form.EphemLabel);
    for (const auto &[widget, edit] : Edits) gui::Sync(*widget, *edit);
    gui::Sync(*CancelBtn, Form.CancelBtn);
    gui::Sync(*OKBtn, Form.OKBtn);
    // OK is the default button once the run has ended. A button that Enter presses when it
    // has the focus would lose that as the focus leaves it: the default one is no such button.
    if (OKBtn->isDefault() != Form.OKBtn.Default || OKBtn->autoDefault() == Form.OKBtn.Default) {
        OKBtn->setAutoDefault(!Form.OKBtn.Default);
        OKBtn->setDefault(Form.OKBtn.Default);
    }
    gui::Sync(*ShowStatsBtn, Form.ShowStatsBtn);
    gui::Sync(*SaveAsButton, Form.SaveAsButton);

    // The header row is the table's header; the rest are its rows.
    const TStringGrid &grid = Form.LogSummaryStringGrid;
    QStringList headers;
    for (int column = 0; column < grid.GetColCount(); ++column) headers << ToQ(grid.Cell(column, 0));
    if (LogSummaryStringGrid->columnCount() != grid.GetColCount())
        LogSummaryStringGrid->setColumnCount(grid.GetColCount());
    LogSummaryStringGrid->setHorizontalHeaderLabels(headers);
    gui::Sync(*LogSummaryStringGrid, grid, 1);
    for (int column = 0; column < grid.GetColCount(); ++column) {
        const int width = Form.LogSummaryColWidths[static_cast<std::size_t>(column)];
        if (LogSummaryStringGrid->columnWidth(column) < width) LogSummaryStringGrid->setColumnWidth(column, width);
    }

    // The window's height tells its view: the details show only at the detail height.
    const bool details = Form.Height >= ProgressHeightDetails;
    if (Details->isHidden() == details) {
        Details->setVisible(details);
        adjustSize();
        // Grown downwards, the details may reach past the screen's bottom.
        if (isVisible()) KeepOnScreen(*this);
    }
    if (Form.Visible && Shows != Form.Shows) {
        Shows = Form.Shows;
        StartRun();
    } else if (Form.Visible && isHidden()) {
        show();
        raise();
    } else if (!Form.Visible && !isHidden()) {
        hide();
    }
}

void ProgressFormView::StartRun() {
    // The window is reused from run to run: what the last run left (a width grown for a long
    // line, a place, the focus on OK or Cancel) is not this run's. The focus goes to the source's
    // name, where Enter stops nothing; on a button Enter would press it. The window takes the
    // keyboard, also when the last run's window was still open: keys meant for the run reach it,
    // not the main window.
    KeepCountersWidth();
    if (layout() != nullptr) layout()->activate();
    adjustSize();
    if (isHidden())
        show();
    else
        Place();
    raise();
    activateWindow();
    SourceEdit->setFocus(Qt::OtherFocusReason);
}

void ProgressFormView::KeepCountersWidth() {
    // The counters' row sets a conversion's width; a decompression hides it, and its columns
    // keep their widths all the same, so that its window is as wide and shows as much of the
    // names.
    const QWidget *columns[] = {Label4, TotalReadEdit, Label5, TotalWrittenEdit};
    for (int column = 0; column < 4; ++column) {
        const int width = columns[column]->sizeHint().width();
        if (Names->columnMinimumWidth(column) != width) Names->setColumnMinimumWidth(column, width);
    }
}

void ProgressFormView::Place() {
    // Over the main window, as the dialogs open, and wholly on the screen; in the middle of the
    // screen when the main window is not shown.
    if (layout() != nullptr) layout()->activate();
    if (QWidget *owner = ShownOwner(parentWidget()))
        CentreOver(*this, *owner);
    else
        CentreOnScreen(*this);
}

void ProgressFormView::showEvent(QShowEvent *event) {
    if (!event->spontaneous()) Place();
    QWidget::showEvent(event);
}

void ProgressFormView::keyPressEvent(QKeyEvent *event) {
    // Enter that no control took presses the default button, as in a dialog.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && OKBtn->isDefault() &&
        OKBtn->isVisible() && OKBtn->isEnabled()) {
        OKBtn->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProgressFormView::closeEvent(QCloseEvent *event) {
    if (Form.FormCloseQuery())
        event->accept();
    else
        event->ignore();
    Changed();
}

}  // namespace melvane::gui
