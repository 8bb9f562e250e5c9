// The modal dialogs of the main window, each bound to its headless form: the time
// window, the log selection, the RINEX header dialogs, About, the overwrite prompt and the
// week rollover dialog. Showing one runs its form's show handler; its buttons run the
// form's handlers; it closes only when its form lets it.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "app/About.h"
#include "app/Fileoverwrite.h"
#include "app/Logselect.h"
#include "app/Nav.h"
#include "app/Obs.h"
#include "app/Weekrollover.h"
#include "app/time.h"
#include "gui/Bind.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTableWidget;

namespace melvane::gui {

// What every dialog view shares: its bound edits, buttons and labels, synced together.
class FormDialog : public QDialog {
public:
    // caption: the form's caption, shown as the window's title. formShow: the form's show
    // handler, run (and the dialog synced) each time the dialog is shown.
    FormDialog(const std::string &caption, QWidget *parent, std::function<void()> formShow = {});
    virtual void Sync();

protected:
    void showEvent(QShowEvent *event) override;
    // parent: the widget the label lies in, the dialog itself when none.
    QLabel *AddLabel(TLabel &label, const char *name, QWidget *parent = nullptr);
    QLabel *AddText(const char *text);
    QLineEdit *AddEdit(TEdit &edit, const char *name);
    QPushButton *AddButton(TButton &button, const char *name, std::function<void()> click);
    QCheckBox *AddCheckBox(TCheckBox &box, const char *name, std::function<void()> click);
    QPlainTextEdit *AddMemo(TMemo &memo, const char *name);
    void FocusLater(QWidget *widget);

    std::vector<std::pair<QLabel *, TLabel *>> Labels;
    std::vector<std::pair<QLineEdit *, TEdit *>> Edits;
    std::vector<std::pair<QPushButton *, TButton *>> Buttons;
    std::vector<std::pair<QCheckBox *, TCheckBox *>> CheckBoxes;
    std::vector<std::pair<QPlainTextEdit *, TMemo *>> Memos;

private:
    const std::string &Caption;
    std::function<void()> FormShow;
};

class TimeFormView final : public FormDialog {
public:
    TimeFormView(TTimeForm &form, QWidget *parent);
    void Sync() override;

private:
    TTimeForm &Form;
    RadioGroupBox *DisplayTimeRadio = nullptr;
    RadioGroupBox *SatelliteTimeRadio = nullptr;
    QScrollBar *StartTimeSlider = nullptr;
    QScrollBar *StopTimeSlider = nullptr;
    QComboBox *ScrollByCombo = nullptr;
};

class LogSelectFormView final : public FormDialog {
public:
    LogSelectFormView(TLogSelectForm &form, QWidget *parent);
    void Sync() override;
    // Toggles the mark of the cell, as a click on it does.
    void SelectCell(int column, int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Each title over its columns as the grid shows them now, scrolled or not.
    void PlaceTitles();

    TLogSelectForm &Form;
    QTableWidget *StringGrid1 = nullptr;
    // The band above the grid, and in it the grid's visible width, which cuts off the part of
    // a title scrolled out of sight.
    QWidget *TitleBand = nullptr;
    QWidget *TitleClip = nullptr;
    struct Title {
        QLabel *Label;
        int FirstColumn, LastColumn;
    };
    std::vector<Title> Titles;
};

class ObsFormView final : public FormDialog {
public:
    ObsFormView(TObsForm &form, QWidget *parent);
    void done(int result) override;

private:
    void FocusActiveControl();
    TObsForm &Form;
};

class NavFormView final : public FormDialog {
public:
    NavFormView(TNavForm &form, QWidget *parent);
    void done(int result) override;

private:
    TNavForm &Form;
};

class AboutBoxView final : public FormDialog {
public:
    AboutBoxView(TAboutBox &form, QWidget *parent);

private:
    TAboutBox &Form;
};

class FileOverWrittenView final : public FormDialog {
public:
    FileOverWrittenView(TFileOverWritten &form, QWidget *parent);
    // Shows the prompt modally for the form's caller.
    void ShowModal();

private:
    // The question's field no taller than the screen leaves it beside the prompt's other parts.
    void FitToScreen(QPlainTextEdit &memo);
    TFileOverWritten &Form;
};

class WeekRolloverFormView final : public FormDialog {
public:
    WeekRolloverFormView(TWeekRolloverForm &form, QWidget *parent);

private:
    TWeekRolloverForm &Form;
};

}  // namespace melvane::gui
