#include "gui/MainFormView.h"

#include <QAbstractNativeEventFilter>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlatformSurfaceEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <numeric>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define MELVANE_WATCH_XCB 1
#endif

#include "platform/DebugOutput.h"
#include "app/RinexOutputRows.h"

namespace melvane::gui {

namespace {
constexpr int FixedRows = 2;  // source and destination
}

// Under X another program can destroy the window itself (a window closed by force, a window
// manager that dies): the client hears of it only as its window's DestroyNotify, with no close
// event. The window the filter watches is the one Qt made for the view and still holds.
class DestroyedWindowWatch final : public QAbstractNativeEventFilter {
public:
    explicit DestroyedWindowWatch(std::function<void()> destroyed) : Destroyed(std::move(destroyed)) {}
    // The native window to watch; 0 for none.
    WId Watched = 0;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
#ifdef MELVANE_WATCH_XCB
        if (Watched == 0 || type != "xcb_generic_event_t") return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
        if (static_cast<const xcb_destroy_notify_event_t *>(message)->window != Watched) return false;
        Watched = 0;
        Destroyed();
#else
        static_cast<void>(type);
        static_cast<void>(message);
#endif
        return false;
    }

private:
    std::function<void()> Destroyed;
};

MainFormView::MainFormView(TMainForm &form, std::function<void()> changed) : Form(form), Changed(std::move(changed)) {
    setObjectName(QStringLiteral("MainForm"));
    auto *outer = new QVBoxLayout(this);

    RowGrid = new QGridLayout;
    RowGrid->setColumnStretch(1, 1);
    outer->addLayout(RowGrid);
    TMainForm &f = Form;
    // The file rows: source, destination, then the optional rows in the order of their places
    // on the form, the compression file's last; each control is named after its prefix
    // (OpenLabel, OpenEdit, OpenBtn).
    Rows.push_back(AddRow(f.OpenLabel, f.OpenEdit, f.OpenBtn, "Open", &TMainForm::OpenBtnClick));
    std::vector<RinexOutputRow> outputs(RinexOutputRows.begin(), RinexOutputRows.end());
    std::stable_sort(outputs.begin(), outputs.end(),
                     [](const RinexOutputRow &a, const RinexOutputRow &b) { return a.LabelTop < b.LabelTop; });
    for (const RinexOutputRow &row : outputs)
        Rows.push_back(AddRow(f.*row.Label, f.*row.Edit, f.*row.Button, row.Name, nullptr));
    Rows.push_back(AddRow(f.HatanakaCmpLabel, f.HatanakaCmpEdit, f.HatanakaCmpBtn, "HatanakaCmp", nullptr));
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        RowGrid->addWidget(Rows[i].LabelWidget, static_cast<int>(i), 0);
        RowGrid->addWidget(Rows[i].EditWidget, static_cast<int>(i), 1);
        RowGrid->addWidget(Rows[i].ButtonWidget, static_cast<int>(i), 2);
    }
    RowOrder.resize(Rows.size() - FixedRows);
    std::iota(RowOrder.begin(), RowOrder.end(), FixedRows);

    // What the source field and the three checked output fields do on Enter and on leaving.
    QLineEdit *open = Rows[0].EditWidget;
    QObject::connect(open, &QLineEdit::returnPressed, this, [this] {
        Form.OpenEditKeyDown(EnterKey);
        Changed();
    });
    OnFocusOut(*open, [this, alive = Alive] {
        if (!*alive) return;
        Form.ValidateInputFile();
        Changed();
    });
    for (TEdit *edit : {&f.SaveAsEdit, &f.EphemEdit, &f.GloEphemEdit}) {
        OnFocusOut(*WidgetOf(edit), [this, edit, alive = Alive] {
            if (!*alive) return;
            Form.SaveAsEditExit(edit);
            Changed();
        });
    }

    // The output selection panel.
    auto *panel = new QHBoxLayout;
    outer->addLayout(panel);
    ConvertToRadio = new RadioGroupBox(f.ConvertToRadio, this);
    ConvertToRadio->setObjectName(QStringLiteral("ConvertToRadio"));
    ConvertToRadio->OnClick = [this](int item) {
        Form.ConvertToRadio.ItemIndex = item;
        Form.ConvertToRadioClick();
        Changed();
    };
    Widgets[&f.ConvertToRadio] = ConvertToRadio;
    panel->addWidget(ConvertToRadio);

    const auto comboGroup = [this, panel](TComboBox &combo, const char *groupName, const char *comboName,
                                          void (TMainForm::*change)(), QComboBox *&widget) {
        auto *group = new QGroupBox(this);
        group->setObjectName(QString::fromLatin1(groupName));
        auto *layout = new QVBoxLayout(group);
        widget = new QComboBox(group);
        widget->setObjectName(QString::fromLatin1(comboName));
        layout->addWidget(widget);
        layout->addStretch();
        QObject::connect(widget, &QComboBox::activated, this, [this, &combo, change](int item) {
            if (item == combo.ItemIndex || item < 0 || item >= static_cast<int>(combo.Items.size())) return;
            combo.Select(item);
            (Form.*change)();
            Changed();
        });
        Widgets[&combo] = widget;
        panel->addWidget(group);
        return group;
    };
    GroupBox1 =
        comboGroup(f.cbRinexVersion, "GroupBox1", "cbRinexVersion", &TMainForm::cbRinexVersionChange, RinexVersion);
    GroupBox2 = comboGroup(f.cbHatanakaOptions, "GroupBox2", "cbHatanakaOptions", &TMainForm::cbHatanakaOptionsChange,
                           HatanakaOptions);
    GroupBox3 = new QGroupBox(this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto *headers = new QVBoxLayout(GroupBox3);
    headers->addWidget(AddButton(f.NavBtn, "NavBtn", &TMainForm::NavBtnClick));
    headers->addWidget(AddButton(f.ObsBtn, "ObsBtn", &TMainForm::ObsBtnClick));
    panel->addWidget(GroupBox3);
    panel->addStretch();

    // The filters and the range-log and SBAS choices.
    auto *options = new QGridLayout;
    outer->addLayout(options);
    options->addWidget(AddCheckBox(f.SelectedCBox, "SelectedCBox", &TMainForm::SelectedCBoxClick), 0, 0);
    options->addWidget(AddButton(f.SelectedBtn, "SelectedBtn", &TMainForm::SelectedBtnClick), 0, 1);
    options->addWidget(AddCheckBox(f.CompressCBox, "CompressCBox", nullptr), 0, 3);
    options->addWidget(AddCheckBox(f.TimeCBox, "TimeCBox", &TMainForm::TimeCBoxClick), 1, 0);
    options->addWidget(AddButton(f.TimeBtn, "TimeBtn", &TMainForm::TimeBtnClick), 1, 1);
    options->addWidget(AddCheckBox(f.ExpandCBox, "ExpandCBox", nullptr), 1, 3);
    options->addWidget(AddCheckBox(f.SBASBroadCBox, "SBASBroadCBox", &TMainForm::SBASBroadCBoxClick), 2, 3);
    options->setColumnMinimumWidth(2, 24);
    options->setColumnStretch(4, 1);

    auto *buttons = new QHBoxLayout;
    outer->addLayout(buttons);
    QPushButton *about = AddButton(f.AboutBtn, "AboutBtn", &TMainForm::AboutBtnClick);
    about->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    about->setToolTip(QStringLiteral("About"));
    about->setAccessibleName(QStringLiteral("About"));
    buttons->addWidget(about);
    buttons->addWidget(AddButton(f.btnHelp, "btnHelp", &TMainForm::HelpBtnClick));
    buttons->addStretch();
    QPushButton *convert = AddButton(f.ConvertBtn, "ConvertBtn", nullptr);
    QObject::connect(convert, &QPushButton::clicked, this, [this] {
        Form.ConvertBtnClick();
        Changed();
    });
    buttons->addWidget(convert);
    buttons->addWidget(AddButton(f.ExitBtn, "ExitBtn", &TMainForm::ExitBtnClick));

    Sync();
    FitToRows();

    // A window destroyed by another program is closed as the user closes it: a run is
    // interrupted, and the program ends instead of going on without a window.
    DestroyWatch = std::make_unique<DestroyedWindowWatch>([this] {
        OutputDebugString("<MainFormView> The window was destroyed by another program");
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    });
    if (testAttribute(Qt::WA_WState_Created)) DestroyWatch->Watched = internalWinId();
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installNativeEventFilter(DestroyWatch.get());
}

MainFormView::~MainFormView() {
    // The focus leaves the fields as they go: that is no user leaving them.
    *Alive = false;
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(DestroyWatch.get());
}

MainFormView::RowWidgets MainFormView::AddRow(TLabel &label, TEdit &edit, TButton &button, const char *prefix,
                                              void (TMainForm::*click)()) {
    const std::string name(prefix);
    auto *labelWidget = new QLabel(this);
    labelWidget->setObjectName(QString::fromStdString(name + "Label"));
    auto *editWidget = new QLineEdit(this);
    editWidget->setObjectName(QString::fromStdString(name + "Edit"));
    editWidget->setMinimumWidth(340);
    labelWidget->setBuddy(editWidget);
    BindTyping(*editWidget, edit);
    QPushButton *buttonWidget = AddButton(button, (name + "Btn").c_str(), click);
    if (click == nullptr) {
        QObject::connect(buttonWidget, &QPushButton::clicked, this, [this, &edit] {
            Form.SaveAsRow(edit);
            Changed();
        });
    }
    Widgets[&label] = labelWidget;
    Widgets[&edit] = editWidget;
    return {&label, &edit, &button, labelWidget, editWidget, buttonWidget};
}

QPushButton *MainFormView::AddButton(TButton &button, const char *name, void (TMainForm::*click)()) {
    QPushButton *widget = NewPushButton(name, this);
    if (click != nullptr) QObject::connect(widget, &QPushButton::clicked, this, [this, click] { Handle(click); });
    Widgets[&button] = widget;
    Buttons.emplace_back(widget, &button);
    return widget;
}

QCheckBox *MainFormView::AddCheckBox(TCheckBox &box, const char *name, void (TMainForm::*click)()) {
    auto *widget = new QCheckBox(this);
    widget->setObjectName(QString::fromLatin1(name));
    BindClicks(*widget, box, [this, click] {
        if (click != nullptr) (Form.*click)();
        Changed();
    });
    Widgets[&box] = widget;
    CheckBoxes.emplace_back(widget, &box);
    return widget;
}

void MainFormView::Handle(void (TMainForm::*handler)()) {
    (Form.*handler)();
    Changed();
}

QWidget *MainFormView::WidgetOf(const void *control) const {
    const auto found = Widgets.find(control);
    return found == Widgets.end() ? nullptr : found->second;
}

void MainFormView::PlaceRows() {
    // The optional rows keep the order of their places on the form.
    std::vector<std::size_t> order(Rows.size() - FixedRows);
    std::iota(order.begin(), order.end(), FixedRows);
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return Rows[a].Label->Top < Rows[b].Label->Top; });
    if (order == RowOrder) return;
    RowOrder = order;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const RowWidgets &row = Rows[order[i]];
        for (QWidget *widget : {static_cast<QWidget *>(row.LabelWidget), static_cast<QWidget *>(row.EditWidget),
                                static_cast<QWidget *>(row.ButtonWidget)})
            RowGrid->removeWidget(widget);
        const int at = static_cast<int>(i) + FixedRows;
        RowGrid->addWidget(row.LabelWidget, at, 0);
        RowGrid->addWidget(row.EditWidget, at, 1);
        RowGrid->addWidget(row.ButtonWidget, at, 2);
    }
    // The keyboard follows the rows as they are shown.
    QWidget *previous = Rows[1].ButtonWidget;
    for (const std::size_t index : order) {
        setTabOrder(previous, Rows[index].EditWidget);
        setTabOrder(Rows[index].EditWidget, Rows[index].ButtonWidget);
        previous = Rows[index].ButtonWidget;
    }
    setTabOrder(previous, ConvertToRadio->Button(0));
}

void MainFormView::Sync() {
    const QString caption = ToQ(Form.Caption);
    if (windowTitle() != caption) setWindowTitle(caption);
    // A run's start (or a long scan's) disables the control that started it, and Qt would
    // hand the focus to the next one, Exit, where one Enter ends the run and the program. The
    // window itself takes it first: no key does anything there, and it keeps it when the
    // window is clicked again.
    const bool running = Form.RunInProgress() || Form.ScanHoldsChoices();
    if (running && !RunShown) setFocus(Qt::OtherFocusReason);
    RunShown = running;
    for (const RowWidgets &row : Rows) {
        gui::Sync(*row.LabelWidget, *row.Label);
        gui::Sync(*row.EditWidget, *row.Edit);
    }
    for (const auto &[widget, button] : Buttons) gui::Sync(*widget, *button);
    for (const auto &[widget, box] : CheckBoxes) gui::Sync(*widget, *box);
    ConvertToRadio->Sync(Form.ConvertToRadio);
    gui::Sync(*GroupBox1, Form.GroupBox1);
    gui::Sync(*GroupBox2, Form.GroupBox2);
    gui::Sync(*GroupBox3, Form.GroupBox3);
    gui::Sync(*RinexVersion, Form.cbRinexVersion);
    gui::Sync(*HatanakaOptions, Form.cbHatanakaOptions);
    PlaceRows();
}

bool MainFormView::event(QEvent *event) {
    // Only the native window Qt made and has not destroyed itself is watched: the program's
    // own close and end destroy it too, and must not count as another program's doing.
    if (event->type() == QEvent::PlatformSurface && DestroyWatch) {
        const auto kind = static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType();
        // The widget learns its id only after this event: the window's is there already.
        const QWindow *window = windowHandle();
        DestroyWatch->Watched =
            kind == QPlatformSurfaceEvent::SurfaceCreated && window != nullptr ? window->winId() : 0;
    }
    const bool handled = QWidget::event(event);
    // Rows shown or hidden, captions changed: the layout asks again.
    if (event->type() == QEvent::LayoutRequest) FitToRows();
    return handled;
}

void MainFormView::FitToRows() {
    // As tall as the visible rows need, so that nothing stretches; as wide as they need until
    // the user chooses another width.
    const QSize hint = sizeHint();
    if (minimumHeight() != hint.height() || maximumHeight() != hint.height()) setFixedHeight(hint.height());
    if (FittedWidth == 0 || width() == FittedWidth) {
        FittedWidth = hint.width();
        if (width() != hint.width()) resize(hint.width(), height());
    }
}

void MainFormView::closeEvent(QCloseEvent *event) {
    // Not while an external tool runs: the close ends the tool, and the window closes as the
    // run ends, moments later.
    if (!Form.FormCloseQuery()) {
        event->ignore();
        return;
    }
    if (!Closing) {
        Closing = true;
        Form.FormClose();
        Changed();
    }
    event->accept();
}

}  // namespace melvane::gui
