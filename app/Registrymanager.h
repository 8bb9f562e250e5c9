// The store of the RINEX header items: a form that is never shown, whose controls are
// the stored copies of the items the header dialogs edit and the RINEX writers read. It
// loads them from the settings when created, saves each one when it changes and all of
// them at exit, and keeps the last source file and the RINEX version of the last exit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Controls.h"
#include "platform/Settings.h"

namespace melvane {

class TMainForm;

inline constexpr const char *RegManagerBaseKey = "SOFTWARE\\Quarlen Inc.\\Fennick 4";
inline constexpr const char *LastSourceValue = "Melvane4File";
inline constexpr const char *RinexVersionValue = "RINEX";

// A text in the user's number format (decimal separator given) read as a number: blanks
// around it, an optional sign, digits with at most one separator, an optional exponent.
bool ReadUserFloat(std::string_view text, char decimalSeparator, double &value);

// Owner of one registry object of the current user.
class CRegistry {
public:
    CRegistry();
    // False also when the settings cannot be read or the key cannot be created.
    bool OpenKey(const std::string &path, bool mayCreate);
    // The value; when reading fails, the default is written under that name and returned.
    std::string ReadString(const std::string &name, const std::string &defaultText);
    bool WriteString(const std::string &name, const std::string &text);
    void CloseKey();
    void SetAccess(RegistryAccess access);

private:
    std::unique_ptr<TRegistry> Registry;
};

class TRegManager {
public:
    // Reads the last source file and the saved RINEX version (selecting it in the main
    // window's cbRinexVersion), then loads every item (FormCreate). decimalSeparator: the
    // user's decimal separator, with which the antenna deltas are shown.
    explicit TRegManager(TMainForm &mainForm, char decimalSeparator = '.');
    // Saves every item (FormDestroy), then the last source file and the RINEX version.
    ~TRegManager();
    TRegManager(const TRegManager &) = delete;
    TRegManager &operator=(const TRegManager &) = delete;

    TMainForm &MainForm;
    std::string Caption = "RegManager";
    // Deltas are shown with the user's separator and stored with ".".
    const char DecimalSeparator;

    TGroupBox RinexInfo, NavInfo, ObsInfo;
    TEdit CompanyName;
    TMemo NavComments;
    TEdit MarkerName, MarkerNum, Observer, Agency, RxNum, RxVer, AntNum, AntType;
    TMemo ObsComments;
    TEdit DeltaH, DeltaN, DeltaE;

    void FormCreate();
    void FormDestroy();
    void SaveLastSession();
    // The change event of every item: saves that item at once when its key exists.
    void ContentChange(const void *control);
    // Sets an item's text as an edit would, which raises its change event.
    void SetItem(TEdit &control, const std::string &text);
    void SetItem(TMemo &control, const std::string &text);

private:
    struct Item {
        std::string Group;  // subkey path below the base key
        std::string Name;   // value name: the control's own name
        TEdit *Edit;
        TMemo *Memo;
    };
    const Item *FindItem(const void *control) const;
    void LoadItem(TRegistry &registry, const Item &item);
    void SaveItem(TRegistry &registry, const Item &item);
    std::vector<Item> Items;
};

}  // namespace melvane
