// The "Select Logs to Convert" dialog over TLogSelectForm.
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/DialogViews.h"

namespace melvane::gui {

namespace {
// The least width kept for the description column in the grid's minimum size; when the dialog is
// narrower than that, the horizontal scroll bar brings the columns back.
constexpr int MinimumDescriptionWidth = 100;
}

LogSelectFormView::LogSelectFormView(TLogSelectForm &form, QWidget *parent)
    : FormDialog(form.Caption, parent, [&form] { form.FormShow(); }), Form(form) {
    setObjectName(QStringLiteral("LogSelectForm"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(this);

    // The titles stand over their pairs of columns and scroll sideways with them, as a header
    // of the grid would; placed by PlaceTitles.
    const auto &widths = Form.ColWidths;
    TitleBand = new QWidget(this);
    TitleBand->setObjectName(QStringLiteral("Titles"));
    TitleClip = new QWidget(TitleBand);
    // Each title spans a first and a last column: the ASCII and binary titles each cover their
    // mark and name columns, and the description title covers only its own column. PlaceTitles
    // reads these pairs.
    Titles = {
        {AddLabel(Form.AsciiTitle, "AsciiTitle", TitleClip), LogSelectAsciiMark, LogSelectAsciiName},
        {AddLabel(Form.BinaryTitle, "BinaryTitle", TitleClip), LogSelectBinaryMark, LogSelectBinaryName},
        {AddLabel(Form.DescriptionTitle, "DescriptionTitle", TitleClip), LogSelectDescription, LogSelectDescription}};
    // The band is exactly one line of the first title's font high.
    TitleBand->setFixedHeight(Titles.front().Label->fontMetrics().height());
    TitleBand->installEventFilter(this);
    layout->addWidget(TitleBand);

    StringGrid1 = new QTableWidget(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setDefaultSectionSize(18);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionMode(QAbstractItemView::NoSelection);
    StringGrid1->setColumnCount(static_cast<int>(widths.size()));
    // The mark columns are narrower than the style's least width.
    StringGrid1->horizontalHeader()->setMinimumSectionSize(*std::min_element(widths.begin(), widths.end()));
    for (std::size_t column = 0; column < widths.size(); ++column)
        StringGrid1->setColumnWidth(static_cast<int>(column), widths[column]);
    // The descriptions take what is left of the width, elided when longer (their whole text is
    // the cell's tip); a click on one never scrolls the marks out of sight, and when the
    // dialog is too narrow a scroll bar brings them back.
    StringGrid1->horizontalHeader()->setStretchLastSection(true);
    StringGrid1->setWordWrap(false);
    StringGrid1->setTextElideMode(Qt::ElideRight);
    StringGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The vertical scroll bar is always on, so its width and the frame on both sides count in
    // every width worked out from the columns.
    const int frames = StringGrid1->verticalScrollBar()->sizeHint().width() + 2 * StringGrid1->frameWidth();
    // Columns 0 to 3 are the two marks and the two names. With widths 20, 60, 20 and 60 the sum is
    // 160, so the grid's least width is 260 plus the frames.
    const int marksAndNames = widths[0] + widths[1] + widths[2] + widths[3];
    StringGrid1->setMinimumSize(marksAndNames + MinimumDescriptionWidth + frames, 360);
    QFont bold = StringGrid1->font();
    bold.setBold(true);
    StringGrid1->setFont(bold);
    // The grid's cells are painted in the palette's button colour instead of the usual base
    // colour.
    QPalette face = StringGrid1->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    StringGrid1->setPalette(face);
    QObject::connect(StringGrid1, &QTableWidget::cellClicked, this,
                     [this](int row, int column) { SelectCell(column, row); });
    StringGrid1->installEventFilter(this);
    // The filter is on the grid for keys and on its viewport for resizes and mouse presses;
    // eventFilter tells them apart by the watched object.
    StringGrid1->viewport()->installEventFilter(this);
    QObject::connect(StringGrid1->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceTitles(); });
    QObject::connect(StringGrid1->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { PlaceTitles(); });
    layout->addWidget(StringGrid1, 1);

    auto *buttons = new QHBoxLayout;
    // Each selection button calls its handler on the form, then Sync, so the grid shows the marks
    // the handler changed.
    const auto button = [this, buttons](TButton &state, const char *name, void (TLogSelectForm::*click)()) {
        buttons->addWidget(AddButton(state, name, [this, click] {
            (Form.*click)();
            Sync();
        }));
    };
    button(Form.ASCIIBtn, "ASCIIBtn", &TLogSelectForm::ASCIIBtnClick);
    button(Form.BinaryBtn, "BinaryBtn", &TLogSelectForm::BinaryBtnClick);
    button(Form.InvertBtn, "InvertBtn", &TLogSelectForm::InvertBtnClick);
    button(Form.ClearBtn, "ClearBtn", &TLogSelectForm::ClearBtnClick);
    buttons->addStretch();
    QPushButton *ok = AddButton(Form.OKBtn, "OKBtn", [this] {
        // The dialog closes only when OKBtnClick returns true; otherwise it stays open.
        if (Form.OKBtnClick()) accept();
    });
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(AddButton(Form.HelpBtn, "HelpBtn", nullptr));
    layout->addLayout(buttons);
    Sync();
    // Every column whole at first.
    const QMargins margins = layout->contentsMargins();
    // The width is the larger of the layout's hint and all five columns plus the frames and the
    // layout margins, so the description column starts at its full width from the form.
    resize(std::max(sizeHint().width(), marksAndNames + widths[4] + frames + margins.left() + margins.right()),
           sizeHint().height());
}

void LogSelectFormView::SelectCell(int column, int row) {
    // The view is refreshed only when the form reports that the cell's mark changed.
    if (Form.StringGrid1SelectCell(column, row)) Sync();
}

void LogSelectFormView::PlaceTitles() {
    const QWidget &viewport = *StringGrid1->viewport();
    const int height = TitleBand->height();
    // The band and the viewport are not parent and child, so the viewport's origin is mapped
    // through the dialog. The clip then starts at the viewport's x and is as wide as the viewport,
    // and the labels can use viewport coordinates directly.
    TitleClip->setGeometry(TitleBand->mapFrom(this, viewport.mapTo(this, QPoint(0, 0))).x(), 0, viewport.width(),
                           height);
    for (const Title &title : Titles) {
        // columnViewportPosition already allows for the sideways scroll. For example, with columns
        // of 20 and 80 scrolled by 10, the title spans -10 to 90, and the clip hides its first 10
        // pixels.
        const int left = StringGrid1->columnViewportPosition(title.FirstColumn);
        const int right =
            StringGrid1->columnViewportPosition(title.LastColumn) + StringGrid1->columnWidth(title.LastColumn);
        title.Label->setGeometry(left, 0, right - left, height);
    }
}

bool LogSelectFormView::eventFilter(QObject *watched, QEvent *event) {
    // The grid's visible width or the band changed: the titles follow.
    if ((watched == StringGrid1->viewport() || watched == TitleBand) && event->type() == QEvent::Resize) PlaceTitles();
    // The keyboard's click: Space toggles the mark of the current cell.
    if (watched == StringGrid1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
        SelectCell(StringGrid1->currentColumn(), StringGrid1->currentRow());
        // The Space key is consumed here so that the table does not also handle it.
        return true;
    }
    // A description cannot be chosen: a click on one changes nothing, not even the view's place.
    if (watched == StringGrid1->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            // Press, double click and release are all swallowed on the description column, so
            // neither cellClicked nor the table's scroll to the clicked cell happens.
            if (StringGrid1->columnAt(static_cast<QMouseEvent *>(event)->position().toPoint().x()) ==
                LogSelectDescription)
                return true;
            break;
        default: break;
        }
    }
    return FormDialog::eventFilter(watched, event);
}

void LogSelectFormView::Sync() {
    FormDialog::Sync();
    gui::Sync(*StringGrid1, Form.StringGrid1, 0);
    for (int row = 0; row < StringGrid1->rowCount(); ++row) {
        for (const int column : {LogSelectAsciiMark, LogSelectBinaryMark})
            if (QTableWidgetItem *item = StringGrid1->item(row, column)) item->setTextAlignment(Qt::AlignCenter);
        // The tip is rewritten only when it differs, so a description that is elided in its cell
        // still shows in full on hover.
        if (QTableWidgetItem *item = StringGrid1->item(row, LogSelectDescription);
            item && item->toolTip() != item->text())
            item->setToolTip(item->text());
    }
}

}  // namespace melvane::gui
