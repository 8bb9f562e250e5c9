// The "Set Time Window" dialog over TTimeForm.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QVBoxLayout>

#include "gui/DialogViews.h"

namespace melvane::gui {

namespace {

// The bar of the window's start or of its stop. Unlike Qt's scroll bar it takes the focus from
// the keyboard, shows it with a frame, and moves with the arrow keys, later to the right (Qt's
// goes the other way). The page keys keep Qt's way (Page Down later, Page Up earlier), as do
// Home and End.
class TimeBar final : public QScrollBar {
public:
    // StrongFocus lets both Tab and a click give the bar the focus, which is what makes the key
    // handling and the focus frame below reachable at all.
    explicit TimeBar(QWidget *parent) : QScrollBar(Qt::Horizontal, parent) { setFocusPolicy(Qt::StrongFocus); }

protected:
    void keyPressEvent(QKeyEvent *event) override {
        // Accepting the arrow keys keeps them from reaching the dialog; every other key, the page
        // keys, Home and End among them, falls through to Qt's own handling.
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            triggerAction(event->key() == Qt::Key_Right ? SliderSingleStepAdd : SliderSingleStepSub);
            event->accept();
            return;
        }
        QScrollBar::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *event) override {
        // The frame is drawn after Qt has painted the bar, so it lies on top; initFrom takes the
        // bar's whole rectangle, so the frame outlines the entire bar.
        QScrollBar::paintEvent(event);
        if (!hasFocus()) return;
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
};

}  // namespace

TimeFormView::TimeFormView(TTimeForm &form, QWidget *parent)
    : FormDialog(form.Caption, parent, [&form] { form.FormShow(); }), Form(form) {
    setObjectName(QStringLiteral("TimeForm"));
    auto *layout = new QVBoxLayout(this);
    TTimeForm &f = Form;
    // Each handler runs on the form first and Sync follows, so the widgets show whatever the
    // handler changed, including fields other than the one clicked.
    const auto changed = [this](void (TTimeForm::*handler)()) {
        (Form.*handler)();
        Sync();
    };

    DisplayTimeRadio = new RadioGroupBox(f.DisplayTimeRadio, this);
    DisplayTimeRadio->setObjectName(QStringLiteral("DisplayTimeRadio"));
    DisplayTimeRadio->OnClick = [this, changed](int item) {
        // The new choice is stored on the form before its handler runs, so the handler reads the
        // item just clicked.
        Form.DisplayTimeRadio.ItemIndex = item;
        changed(&TTimeForm::DisplayTimeRadioClick);
    };
    layout->addWidget(DisplayTimeRadio);

    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // The label goes in column 0 and the edit spans columns 1 and 2 of the same row; row moves on
    // only after the edit is placed, so the start fields take row 0 and the stop fields row 1.
    const auto edit = [&](TLabel &label, const char *labelName, TEdit &field, const char *name) {
        grid->addWidget(AddLabel(label, labelName), row, 0);
        QLineEdit *widget = AddEdit(field, name);
        grid->addWidget(widget, row++, 1, 1, 2);
        return widget;
    };
    edit(f.StartTimeLabel, "StartTimeLabel", f.StartTimeEdit, "StartTimeEdit");
    edit(f.StopTimeLabel, "StopTimeLabel", f.StopTimeEdit, "StopTimeEdit");
    const auto slider = [&](TLabel &label, const char *labelName, const char *name,
                            void (TTimeForm::*onScroll)(std::int64_t), const TScrollBar &state) {
        QLabel *caption = AddLabel(label, labelName);
        grid->addWidget(caption, row, 0);
        auto *widget = new TimeBar(this);
        widget->setObjectName(QString::fromLatin1(name));
        caption->setBuddy(widget);
        // The bar's value is taken as an offset from the form's minimum: with state.Min at 1000, a
        // value of 5 reaches the handler as 1005. The state is held by reference, so the form's
        // scroll bar must outlive this widget.
        QObject::connect(widget, &QScrollBar::valueChanged, this, [this, onScroll, &state](int value) {
            (Form.*onScroll)(state.Min + value);
            Sync();
        });
        grid->addWidget(widget, row++, 1, 1, 2);
        return widget;
    };
    StartTimeSlider = slider(f.StartSliderLabel, "StartSliderLabel", "StartTimeSlider",
                             &TTimeForm::StartTimeSliderScroll, f.StartTimeSlider);
    StopTimeSlider = slider(f.StopSliderLabel, "StopSliderLabel", "StopTimeSlider", &TTimeForm::StopTimeSliderScroll,
                            f.StopTimeSlider);

    QLabel *scrollBy = AddLabel(f.ScrollByLabel, "ScrollByLabel");
    grid->addWidget(scrollBy, row, 0);
    ScrollByCombo = new QComboBox(this);
    ScrollByCombo->setObjectName(QStringLiteral("ScrollByCombo"));
    scrollBy->setBuddy(ScrollByCombo);
    ScrollByCombo->setEditable(true);
    QObject::connect(ScrollByCombo, &QComboBox::currentTextChanged, this, [this, changed](const QString &text) {
        TComboBox &combo = Form.ScrollByCombo;
        combo.Text = FromQ(text);
        // A typed text that matches no item leaves ItemIndex at -1; the loop does not stop at a
        // match, so if two items hold the same text the later index wins.
        combo.ItemIndex = -1;
        for (std::size_t i = 0; i < combo.Items.size(); ++i)
            if (combo.Items[i] == combo.Text) combo.ItemIndex = static_cast<int>(i);
        changed(&TTimeForm::ScrollByComboChange);
    });
    grid->addWidget(ScrollByCombo, row, 1);
    grid->addWidget(AddLabel(f.ScrollByUnitsLabel, "ScrollByUnitsLabel"), row++, 2);

    QLabel *periodLabel = AddLabel(f.SamplePeriodLabel, "SamplePeriodLabel");
    grid->addWidget(periodLabel, row, 0);
    QLineEdit *period = AddEdit(f.SamplePeriodEdit, "SamplePeriodEdit");
    // The window's length follows the sliders; it can be read and copied, not typed.
    period->setReadOnly(true);
    periodLabel->setBuddy(period);
    grid->addWidget(period, row, 1);
    grid->addWidget(AddLabel(f.SamplePeriodUnitsLabel, "SamplePeriodUnitsLabel"), row++, 2);

    // The check boxes stand in column 0 in place of a label, with their edit and its units beside
    // them, one row each.
    grid->addWidget(AddCheckBox(f.RateCBox, "RateCBox", [changed] { changed(&TTimeForm::RateCBoxClick); }), row, 0);
    grid->addWidget(AddEdit(f.RateEdit, "RateEdit"), row, 1);
    grid->addWidget(AddLabel(f.RateUnitsLbl, "RateUnitsLbl"), row++, 2);
    grid->addWidget(AddCheckBox(f.cbUTCOffset, "cbUTCOffset", [changed] { changed(&TTimeForm::cbUTCOffsetClick); }),
                    row, 0);
    grid->addWidget(AddEdit(f.edUTCOffset, "edUTCOffset"), row, 1);
    grid->addWidget(AddLabel(f.laUTCOffsetSec, "laUTCOffsetSec"), row++, 2);

    SatelliteTimeRadio = new RadioGroupBox(f.SatelliteTimeRadio, this);
    SatelliteTimeRadio->setObjectName(QStringLiteral("SatelliteTimeRadio"));
    SatelliteTimeRadio->OnClick = [this, changed](int item) {
        Form.SatelliteTimeRadio.ItemIndex = item;
        changed(&TTimeForm::SatelliteTimeRadioClick);
    };
    auto *satellite = new QHBoxLayout;
    satellite->addWidget(SatelliteTimeRadio, 1);
    satellite->addWidget(AddEdit(f.eGPSTimeOffset, "eGPSTimeOffset"), 0, Qt::AlignBottom);
    layout->addLayout(satellite);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    // OK and Cancel close the dialog only when the form's handler returns true; otherwise the
    // dialog stays open with its values as they are.
    QPushButton *ok = AddButton(f.OKBtn, "OKBtn", [this] {
        if (Form.OKBtnClick()) accept();
    });
    // As the default button, OK answers Enter from anywhere in the dialog.
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(AddButton(f.CancelBtn, "CancelBtn", [this] {
        if (Form.CancelBtnClick()) reject();
    }));
    buttons->addWidget(AddButton(f.HelpBtn, "HelpBtn", nullptr));
    layout->addLayout(buttons);

    // Every label of this dialog is bold.
    for (QLabel *label : findChildren<QLabel *>()) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    // One Sync before the dialog is first shown, so every widget starts from the form's current
    // state.
    Sync();
}

void TimeFormView::Sync() {
    // The base class syncs the controls it made; the radio groups, time bars and combo box are
    // made in this view, so they are synced here.
    FormDialog::Sync();
    DisplayTimeRadio->Sync(Form.DisplayTimeRadio);
    SatelliteTimeRadio->Sync(Form.SatelliteTimeRadio);
    gui::Sync(*StartTimeSlider, Form.StartTimeSlider);
    gui::Sync(*StopTimeSlider, Form.StopTimeSlider);
    gui::Sync(*ScrollByCombo, Form.ScrollByCombo);
}

}  // namespace melvane::gui
