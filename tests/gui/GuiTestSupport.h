// The program's forms and their views for a Qt test, in private settings, data and scratch
// folders; modal dialogs answered from a timer; message boxes captured; windows grabbed
// into the screenshot folder the test run names; command-line runs of the built program.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ProgramForms.h"
#include "gui/QtPlatform.h"
#include "gui/Views.h"
#include "pipeline/ParseThread.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"
#include "tests/gui/KeepsItsWords.h"

namespace melvane::test {

struct Message {
    std::string Text;
    std::string Caption;
    MessageIcon Icon;
};

// A check box or radio button reacts to clicks on its mark and caption, not on the rest
// of its width.
inline void ClickMark(QAbstractButton *button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// The names of a window's push buttons in the order they were pressed.
class PressedButtons {
public:
    explicit PressedButtons(QWidget &window) {
        for (QPushButton *button : window.findChildren<QPushButton *>())
            Connections.push_back(QObject::connect(button, &QPushButton::clicked, button,
                                                   [this, button] { Names << button->objectName(); }));
    }
    ~PressedButtons() {
        for (const QMetaObject::Connection &connection : Connections) QObject::disconnect(connection);
    }
    PressedButtons(const PressedButtons &) = delete;
    PressedButtons &operator=(const PressedButtons &) = delete;
    QStringList Names;

private:
    std::vector<QMetaObject::Connection> Connections;
};

// The underlined letters of a window, walked in each of its states: every button, check box
// and radio button, every label that names a field and every group title that is the only
// name of its control has one, and no two controls shown together share one. A control may go
// without only when every letter of its caption is taken by another control in some state
// where it shows (it cannot have one of its own then). Labels naming no control carry none,
// since Qt would show their '&'.
class LetterCheck {
public:
    // The window as it shows now; state names it in the failures.
    void Walk(QWidget &window, const QString &state) {
        const QList<QWidget *> shown = Shown(window);
        std::vector<std::pair<QWidget *, QString>> named;  // controls that need a letter, and their captions
        std::map<QChar, QStringList> letters;
        const auto note = [&](QWidget *widget, const QString &caption) {
            const QChar letter = Letter(caption);
            if (!letter.isNull()) letters[letter] << Describe(widget, caption);
            return !letter.isNull();
        };
        for (QWidget *widget : shown) {
            if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                if (!note(button, button->text())) named.emplace_back(button, button->text());
            } else if (auto *label = qobject_cast<QLabel *>(widget)) {
                if (label->buddy() != nullptr) {
                    if (!note(label, label->text())) named.emplace_back(label, label->text());
                } else {
                    if (!Letter(label->text()).isNull())
                        Problems << state + ": " + Describe(label, label->text()) + " has a letter but no field";
                    if (QWidget *field = FieldBeside(*label, shown))
                        Problems << state + ": " + Describe(label, label->text()) + " names " + Describe(field, {}) +
                                        " but does not lead to it";
                }
            } else if (auto *group = qobject_cast<QGroupBox *>(widget)) {
                if (!note(group, group->title()) && HoldsAControlWithoutAName(*group, shown))
                    named.emplace_back(group, group->title());
            }
        }
        for (const auto &[letter, owners] : letters)
            if (owners.size() > 1)
                Problems << state + ": " + owners.join(QStringLiteral(" and ")) + " share one letter";
        for (const auto &[widget, caption] : named) {
            QString free;
            for (const QChar c : Visible(caption))
                if (c.isLetterOrNumber() && letters.count(c.toUpper()) == 0 && !free.contains(c.toUpper()))
                    free += c.toUpper();
            if (free.isEmpty())
                Excused.insert(widget);
            else
                Missing[widget] = state + ": " + Describe(widget, caption) + " has no letter (" + free + " free)";
        }
    }
    // After every state: what went wrong, empty when nothing did.
    QStringList Failures() const {
        QStringList failures = Problems;
        for (const auto &[widget, text] : Missing)
            if (Excused.count(widget) == 0) failures << text;
        return failures;
    }

    // The caption's underlined letter, upper case, or none.
    static QChar Letter(const QString &caption) {
        const QKeySequence sequence = QKeySequence::mnemonic(caption);
        if (sequence.isEmpty()) return {};
        const int key = sequence[0].key();
        return key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde ? QChar(key).toUpper() : QChar();
    }
    // The caption as shown.
    static QString Visible(QString caption) {
        caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        caption.remove(QLatin1Char('&'));
        caption.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        return caption;
    }

private:
    static QList<QWidget *> Shown(QWidget &window) {
        QList<QWidget *> shown;
        for (QWidget *widget : window.findChildren<QWidget *>())
            if (widget->isVisibleTo(&window) && widget->window() == &window && !InsideAField(widget)) shown << widget;
        return shown;
    }
    static bool IsField(const QWidget *widget) {
        return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget) ||
               qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
               qobject_cast<const QAbstractScrollArea *>(widget);
    }
    // The parts of a field (a list's scroll bars, a combo box's line edit) are the field.
    static bool InsideAField(const QWidget *widget) {
        for (const QWidget *parent = widget->parentWidget(); parent != nullptr && !parent->isWindow();
             parent = parent->parentWidget())
            if (IsField(parent)) return true;
        return false;
    }
    static bool TakesTab(const QWidget *widget) {
        return widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
    }
    // The field that stands first to the right of a label on its row, when no other control
    // comes between: the label names it.
    static QWidget *FieldBeside(const QLabel &label, const QList<QWidget *> &shown) {
        if (label.text().isEmpty()) return nullptr;  // a picture
        const QRect at(label.mapTo(label.window(), QPoint(0, 0)), label.size());
        QWidget *nearest = nullptr;
        int nearestLeft = 0;
        for (QWidget *widget : shown) {
            if (widget == &label ||
                !(IsField(widget) || qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)))
                continue;
            const QRect other(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
            if (other.left() < at.right() || other.center().y() < at.top() || other.center().y() > at.bottom())
                continue;
            if (nearest == nullptr || other.left() < nearestLeft) {
                nearest = widget;
                nearestLeft = other.left();
            }
        }
        return nearest != nullptr && IsField(nearest) && TakesTab(nearest) ? nearest : nullptr;
    }
    // A control in the group that the keyboard reaches and that has no letter or label of its
    // own: the group's title is its name.
    static bool HoldsAControlWithoutAName(const QGroupBox &group, const QList<QWidget *> &shown) {
        for (QWidget *widget : shown) {
            if (!group.isAncestorOf(widget) || !TakesTab(widget) || qobject_cast<QAbstractButton *>(widget) ||
                qobject_cast<QGroupBox *>(widget))
                continue;
            bool labelled = false;
            for (QWidget *other : shown)
                if (auto *label = qobject_cast<QLabel *>(other); label && label->buddy() == widget) labelled = true;
            if (!labelled) return true;
        }
        return false;
    }
    static QString Describe(const QWidget *widget, const QString &caption) {
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                            : widget->objectName();
        return caption.isEmpty() ? name : name + " \"" + caption + "\"";
    }

    QStringList Problems;
    std::map<QWidget *, QString> Missing;
    std::set<QWidget *> Excused;
};

// One program: its folders, its forms (as melvane4 creates them) and their views.
class ProgramUnderTest {
public:
    explicit ProgramUnderTest(std::vector<std::string> args = {}) : Root(MakeTempFolder()) {
        for (const char *folder : {"/config", "/data", "/tmp", "/work"})
            std::filesystem::create_directories(Root + folder);
        if (const char *tmp = std::getenv("TMPDIR")) SavedTmpDir = tmp;
        // qputenv, never a bare setenv, in window tests: the test library's watchdog thread reads
        // the environment under Qt's lock, and a setenv that moves the environment under it crashes.
        qputenv("MELVANE_CONFIG_DIR", (Root + "/config").c_str());
        qputenv("MELVANE_DATA_DIR", (Root + "/data").c_str());
        qputenv("MELVANE_SHARE_DIR", MELVANE_SHARE_DIR_BUILD);
        qputenv("TMPDIR", (Root + "/tmp").c_str());
        MainLoop::Instance().BindToCurrentThread();
        gui::SetNativeFileDialogs(false);
        Create(std::move(args));
    }
    ~ProgramUnderTest() {
        Destroy();
        if (SavedTmpDir.empty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", SavedTmpDir.c_str());
        RemoveFolder(Root);
    }
    ProgramUnderTest(const ProgramUnderTest &) = delete;
    ProgramUnderTest &operator=(const ProgramUnderTest &) = delete;

    // The program ends (its forms save what they keep) and starts again in the same folders.
    void Restart(std::vector<std::string> args = {}) {
        Destroy();
        Create(std::move(args));
    }

    TMainForm &Main() { return *Forms->MainForm; }
    QWidget &Window() { return Views->MainWindow(); }
    template <class Widget = QWidget>
    Widget *Find(QWidget &in, const char *name) {
        return in.findChild<Widget *>(QString::fromLatin1(name));
    }
    template <class Widget = QWidget>
    Widget *Find(const char *name) {
        return Find<Widget>(Window(), name);
    }
    void Click(QWidget &in, const char *name) {
        auto *button = Find<QAbstractButton>(in, name);
        QVERIFY2(button != nullptr, name);
        // What the forms changed reaches the widgets at the window's next pass over its events,
        // which may come after the run's end is seen.
        QVERIFY2(QTest::qWaitFor([button] { return button->isVisible() && button->isEnabled(); }, 10000), name);
        if (button->isCheckable())
            ClickMark(button);
        else
            QTest::mouseClick(button, Qt::LeftButton);
    }
    void Click(const char *name) { Click(Window(), name); }

    std::string Root;
    std::unique_ptr<ApplicationForms> Forms;
    std::unique_ptr<gui::Views> Views;
    std::vector<Message> Messages;

private:
    void Create(std::vector<std::string> args) {
        Forms = CreateProgramForms(CommandLineArgs(std::move(args)));
        Views = std::make_unique<gui::Views>(*Forms);
        // Message boxes are recorded instead of shown; a test that wants the real dialog
        // installs gui::InstallMessageBoxes again.
        SetMessageBoxHandler([this](const std::string &text, const std::string &caption, MessageIcon icon) {
            Messages.push_back({text, caption, icon});
        });
    }
    void Destroy() {
        if (!Forms) return;
        TMainForm &main = *Forms->MainForm;
        if (main.ParseThread) main.ParseThread->WaitFor();
        Views.reset();
        SetMessageBoxHandler(nullptr);
        Forms.reset();
    }

    std::string SavedTmpDir;
};

// Runs action on the next modal window as soon as it is shown (a dialog's exec() blocks
// the caller), then closes nothing itself: the action answers the window.
inline void WhenModal(std::function<void(QWidget &)> action) {
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        action(*modal);
        // An action that stopped early (a failed check) must not leave the caller waiting.
        if (modal->isVisible()) modal->hide();
    });
    timer->start();
}

// Checks that a message box lies on the free area of its screen, its OK button too; state
// names the moment in a failure.
inline void CheckBoxOnScreen(const QMessageBox &box, const char *state) {
    const QRect area = box.screen()->availableGeometry();
    const QAbstractButton *ok = box.button(QMessageBox::Ok);
    QVERIFY2(ok != nullptr && ok->isVisible(), state);
    const QRect frame = box.frameGeometry();
    const QRect button(ok->mapToGlobal(QPoint(0, 0)), ok->size());
    const QString where = QStringLiteral("%1: box %2,%3 %4x%5, OK at %6,%7, free area %8x%9")
                              .arg(QString::fromLatin1(state))
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height())
                              .arg(button.x())
                              .arg(button.y())
                              .arg(area.width())
                              .arg(area.height());
    QVERIFY2(area.contains(frame), qPrintable(where));
    QVERIFY2(area.contains(button), qPrintable(where));
}

// Clicks a box's Show Details… and checks the box, its details open, still lies on the screen.
inline void OpenDetailsOnScreen(QMessageBox &box) {
    QAbstractButton *details = nullptr;
    for (QAbstractButton *button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole) details = button;
    QVERIFY(details != nullptr);
    QTest::mouseClick(details, Qt::LeftButton);
    auto *edit = box.findChild<QTextEdit *>();
    QVERIFY(edit != nullptr);
    QTRY_VERIFY(edit->isVisible());
    CheckBoxOnScreen(box, "with its details");
}

// What a message box says: the whole of its text, which its details hold where it shows a part.
inline QString WholeText(const QMessageBox &box) {
    return box.detailedText().isEmpty() ? box.text() : box.detailedText();
}

// Checks each line a message box shows: in one row of the label that shows it, nothing cut at
// its edge, and a line of whole or one that says it was shortened ("\u2026").
inline void CheckShownLines(const QMessageBox &box, const QStringList &whole) {
    const QLabel *label = nullptr;
    for (const QLabel *candidate : box.findChildren<QLabel *>())
        if (candidate->text() == box.text()) label = candidate;
    QVERIFY(label != nullptr);
    const QFontMetrics metrics(label->font());
    for (const QString &line : box.text().split(QLatin1Char('\n'))) {
        QVERIFY2(metrics.horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line.left(100)));
        QVERIFY2(whole.contains(line) || line.contains(QChar(0x2026)), qPrintable(line.left(100)));
    }
}

// Runs action on the next modal window, a message box, as soon as it is shown and found on the
// free area of its screen, OK included.
inline void WhenMessageBoxOnScreen(std::function<void(QMessageBox &)> action) {
    WhenModal([action](QWidget &modal) {
        auto *box = qobject_cast<QMessageBox *>(&modal);
        QVERIFY(box != nullptr);
        CheckBoxOnScreen(*box, "as it opens");
        if (!QTest::currentTestFailed()) action(*box);
    });
}

// The folder the test run names for the windows' pictures (MELVANE_SCREENSHOT_DIR).
inline void Grab(QWidget &widget, const char *name) {
    const char *folder = std::getenv("MELVANE_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    const QString path =
        QString::fromLocal8Bit(folder) + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    QVERIFY2(widget.grab().save(path), qPrintable(path));
}

// The screen with the windows given where they lie on it, the last on top, for the pictures of
// where windows open: each drawn at its place, its frame (title bar included) a band around it.
inline void GrabScreen(const std::vector<QWidget *> &windows, const char *name) {
    const char *folder = std::getenv("MELVANE_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    const QScreen *screen = QGuiApplication::primaryScreen();
    QPixmap picture(screen->geometry().size());
    picture.fill(QColor(0x3c, 0x50, 0x64));
    QPainter painter(&picture);
    for (QWidget *window : windows) {
        if (window == nullptr || !window->isVisible()) continue;
        const QRect frame = window->frameGeometry().translated(-screen->geometry().topLeft());
        painter.fillRect(frame, QColor(0x20, 0x20, 0x30));
        painter.setPen(Qt::white);
        painter.drawText(frame.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, window->windowTitle());
        painter.drawPixmap(window->geometry().topLeft() - screen->geometry().topLeft(), window->grab());
    }
    painter.end();
    QDir().mkpath(QString::fromLocal8Bit(folder));
    const QString path =
        QString::fromLocal8Bit(folder) + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    QVERIFY2(picture.save(path), qPrintable(path));
}

// melvane4 run from the command line in folder cwd with the program's private folders.
inline int RunCommandLine(const std::string &root, const QStringList &args, const std::string &cwd) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MELVANE_CONFIG_DIR"), QString::fromStdString(root + "/config-cli"));
    environment.insert(QStringLiteral("MELVANE_DATA_DIR"), QString::fromStdString(root + "/data-cli"));
    environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(root + "/tmp"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(cwd));
    process.start(QStringLiteral(MELVANE4_BINARY), args);
    if (!process.waitForFinished(120000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A real capture copied into folder, or empty when the captures are absent.
inline std::string CopyCapture(const char *name, const std::string &folder) {
    const std::string fixtures = FixturesFolder();
    const std::filesystem::path source = std::filesystem::path(fixtures) / name;
    if (fixtures.empty() || !std::filesystem::exists(source)) return {};
    const std::string copy = folder + "/" + name;
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return copy;
}

}  // namespace melvane::test
