// The main window: the source and output rows, the output selection panel, the filter
// boxes and the buttons, each widget bound to its control of TMainForm.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/Main.h"
#include "gui/Bind.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace melvane::gui {

class DestroyedWindowWatch;

class MainFormView final : public QWidget {
public:
    // changed: runs after every handler, so that all views show the new state.
    MainFormView(TMainForm &form, std::function<void()> changed);
    ~MainFormView() override;

    void Sync();
    // The widget of a control of the main window, or none.
    QWidget *WidgetOf(const void *control) const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct RowWidgets {
        TLabel *Label;
        TEdit *Edit;
        TButton *Button;
        QLabel *LabelWidget;
        QLineEdit *EditWidget;
        QPushButton *ButtonWidget;
    };
    // click: the button's handler; none for an output row, whose button is its Save As.
    RowWidgets AddRow(TLabel &label, TEdit &edit, TButton &button, const char *prefix, void (TMainForm::*click)());
    QPushButton *AddButton(TButton &button, const char *name, void (TMainForm::*click)());
    QCheckBox *AddCheckBox(TCheckBox &box, const char *name, void (TMainForm::*click)());
    void Handle(void (TMainForm::*handler)());
    void PlaceRows();
    void FitToRows();

    TMainForm &Form;
    std::function<void()> Changed;
    std::unordered_map<const void *, QWidget *> Widgets;
    std::vector<RowWidgets> Rows;  // source, destination, then the optional rows
    std::vector<std::size_t> RowOrder;
    QGridLayout *RowGrid = nullptr;
    RadioGroupBox *ConvertToRadio = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QComboBox *RinexVersion = nullptr;
    QComboBox *HatanakaOptions = nullptr;
    std::vector<std::pair<QPushButton *, TButton *>> Buttons;
    std::vector<std::pair<QCheckBox *, TCheckBox *>> CheckBoxes;
    bool Closing = false;
    // The run in progress when the view last showed the form.
    bool RunShown = false;
    // False once the view is being destroyed: its fields lose the focus as they go, and
    // their handlers must not reach the view any more.
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
    int FittedWidth = 0;  // the width the rows last asked for
    std::unique_ptr<DestroyedWindowWatch> DestroyWatch;
};

}  // namespace melvane::gui
