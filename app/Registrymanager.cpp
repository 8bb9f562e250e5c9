/*
 * Keeps the main window's RINEX header fields and its last session's choices in the current user's
 * settings store, under RegManagerBaseKey. The constructor sets the field widths and builds the
 * Items table, which pairs each edit or memo with a group subkey and a value name. It then reads
 * the last source file and the RINEX version, and loads every item through FormCreate. The
 * destructor saves every item through FormDestroy, then the session values. A change made through
 * SetItem is written at once by ContentChange. The Delta values are stored with "." and shown with
 * the user's decimal separator.
 */
#include "app/Registrymanager.h"

#include <charconv>
#include <cstdlib>

#include "app/Main.h"
#include "platform/DebugOutput.h"

namespace melvane {

namespace {

std::string Replace(std::string text, char from, char to) {
    for (char &c : text)
        if (c == from) c = to;
    return text;
}

bool IsDelta(const std::string &name) { return name.find("Delta") != std::string::npos; }

std::string GroupKey(const std::string &group) { return std::string(RegManagerBaseKey) + "\\" + group; }

}  // namespace

// Accepts only a whole number written with the given separator: blanks are trimmed, then an
// optional sign, digits with at most one separator, and an optional exponent. For "  -1,5e2 " with
// ',' the text is rebuilt as "-1.5e2" and the value is -150. The rebuilt text uses "." so that
// from_chars reads it whatever the locale. On failure the value is left untouched.
bool ReadUserFloat(std::string_view text, char decimalSeparator, double &value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string number;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // A '+' is dropped because std::from_chars refuses a leading plus.
        if (text[i] == '-') number += '-';
        ++i;
    }
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) number += text[i];
    if (i < text.size() && text[i] == decimalSeparator) {
        number += '.';
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) number += text[i];
    }
    // digits counts both sides of the separator, so ",5" gives 0.5, while "," or "-" alone is
    // refused.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        number += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
        std::size_t exponent = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++exponent) number += text[i];
        // "1e" and "1e+" are refused rather than read as 1.
        if (exponent == 0) return false;
    }
    if (i != text.size()) return false;
    double parsed = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // An exponent beyond double's range, such as "1e999", makes from_chars report an error, and
    // the text is refused.
    if (result.ec != std::errc() || result.ptr != number.data() + number.size()) return false;
    value = parsed;
    return true;
}

// ---------------------------------------------------------------- CRegistry

CRegistry::CRegistry() : Registry(std::make_unique<TRegistry>(RegistryRoot::CurrentUser)) {}

bool CRegistry::OpenKey(const std::string &path, bool mayCreate) {
    try {
        return Registry->OpenKey(path, mayCreate);
    } catch (const SettingsError &error) {
        OutputDebugString(std::string("<CRegistry::OpenKey> ") + error.what());
        return false;
    }
}

// A value that cannot be read is written back as the default, so the next read finds it; that
// write's own failure only goes to the debug output.
std::string CRegistry::ReadString(const std::string &name, const std::string &defaultText) {
    try {
        return Registry->ReadString(name);
    } catch (const SettingsError &) {
        WriteString(name, defaultText);
        return defaultText;
    }
}

bool CRegistry::WriteString(const std::string &name, const std::string &text) {
    try {
        Registry->WriteString(name, text);
        return true;
    } catch (const SettingsError &error) {
        OutputDebugString(std::string("<CRegistry::WriteString> ") + error.what());
        return false;
    }
}

void CRegistry::CloseKey() { Registry->CloseKey(); }

void CRegistry::SetAccess(RegistryAccess access) { Registry->SetAccess(access); }

// ---------------------------------------------------------------- TRegManager

TRegManager::TRegManager(TMainForm &mainForm, char decimalSeparator)
    : MainForm(mainForm), DecimalSeparator(decimalSeparator) {
    RinexInfo.Caption = "RinexInfo";
    NavInfo.Caption = "NavHeaderInfo";
    ObsInfo.Caption = "ObsHeaderInfo";
    // Field widths: 60 for the marker name, 20 for each field in the list below, and 40 for the
    // agency.
    MarkerName.MaxLength = 60;
    for (TEdit *edit :
         {&CompanyName, &MarkerNum, &Observer, &RxNum, &RxVer, &AntNum, &AntType, &DeltaH, &DeltaN, &DeltaE})
        edit->MaxLength = 20;
    Agency.MaxLength = 40;
    // The Delta fields start at "0", so a store without them still leaves a number shown.
    DeltaH.Text = DeltaN.Text = DeltaE.Text = "0";

    // Groups are subkeys of RegManagerBaseKey. Each item has either an Edit or a Memo with the
    // other null, and LoadItem, SaveItem and FindItem choose the branch by this.
    const std::string rinex = "RinexInfo";
    const std::string nav = "RinexInfo\\NavInfo";
    const std::string obs = "RinexInfo\\ObsInfo";
    // clang-format off
    Items = {
        {rinex, "CompanyName", &CompanyName, nullptr}, {nav, "NavComments", nullptr, &NavComments},
        {obs, "MarkerName", &MarkerName, nullptr},     {obs, "MarkerNum", &MarkerNum, nullptr},
        {obs, "Observer", &Observer, nullptr},         {obs, "Agency", &Agency, nullptr},
        {obs, "RxNum", &RxNum, nullptr},               {obs, "RxVer", &RxVer, nullptr},
        {obs, "AntNum", &AntNum, nullptr},             {obs, "AntType", &AntType, nullptr},
        {obs, "ObsComments", nullptr, &ObsComments},   {obs, "DeltaH", &DeltaH, nullptr},
        {obs, "DeltaN", &DeltaN, nullptr},             {obs, "DeltaE", &DeltaE, nullptr},
    };
    // clang-format on

    MainForm.LastInputFile.clear();
    // Both are cleared first, so a missing key or a failed read leaves them empty rather than
    // stale.
    MainForm.SavedRinexVersion.clear();
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        if (registry.OpenKey(RegManagerBaseKey, false)) {
            MainForm.LastInputFile = registry.ReadString(LastSourceValue);
            MainForm.SavedRinexVersion = registry.ReadString(RinexVersionValue);
            // A saved text that names no version leaves the choice as it is.
            TComboBox &versions = MainForm.cbRinexVersion;
            // Only an exact text match selects an entry; when no entry matches, the selection
            // stays as it is.
            for (std::size_t i = 0; i < versions.Items.size(); ++i) {
                if (versions.Items[i] == MainForm.SavedRinexVersion) versions.Select(static_cast<int>(i));
            }
        }
    } catch (const SettingsError &error) {
        OutputDebugString(std::string("<TRegManager::TRegManager> ") + error.what());
    }
    FormCreate();
}

// FormDestroy catches its own errors, so the session values are still saved when saving an item
// fails.
TRegManager::~TRegManager() {
    FormDestroy();
    SaveLastSession();
}

void TRegManager::SaveLastSession() {
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        registry.OpenKey(RegManagerBaseKey, true);
        registry.WriteString(LastSourceValue, MainForm.LastInputFile);
        // The combo's current text is saved rather than SavedRinexVersion, so the version chosen
        // during this session is the one kept.
        registry.WriteString(RinexVersionValue, MainForm.cbRinexVersion.Text);
    } catch (const SettingsError &error) {
        OutputDebugString(std::string("<TRegManager::~TRegManager> ") + error.what());
    }
}

void TRegManager::LoadItem(TRegistry &registry, const Item &item) {
    // A missing value, or one of another type, is skipped and the control keeps its default.
    if (registry.GetDataType(item.Name) != SettingsType::String) return;
    std::string text = registry.ReadString(item.Name);
    if (item.Edit != nullptr) {
        // IsDelta matches any name containing "Delta"; with ',' a stored "1.25" is shown as
        // "1,25".
        if (IsDelta(item.Name) && DecimalSeparator != '.') text = Replace(text, '.', DecimalSeparator);
        item.Edit->Text = std::move(text);
    } else {
        item.Memo->Text = std::move(text);
    }
}

void TRegManager::SaveItem(TRegistry &registry, const Item &item) {
    if (item.Edit != nullptr) {
        std::string text = item.Edit->Text;
        // This is the reverse of LoadItem, so "1,25" is stored as "1.25" and the store holds one
        // format whatever the separator.
        if (IsDelta(item.Name) && DecimalSeparator != '.') text = Replace(text, DecimalSeparator, '.');
        registry.WriteString(item.Name, text);
    } else {
        registry.WriteString(item.Name, item.Memo->Text);
    }
}

void TRegManager::FormCreate() {
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        // Without the base key every item keeps its default.
        if (!registry.OpenKey(RegManagerBaseKey, false)) return;
        for (const Item &item : Items) {
            // The group key is opened with creation allowed, so loading makes any missing group
            // subkey, but it loads only what that key already holds.
            if (registry.OpenKey(GroupKey(item.Group), true)) LoadItem(registry, item);
        }
    } catch (const SettingsError &error) {
        OutputDebugString(std::string("<TRegManager::FormCreate> ") + error.what());
    }
}

void TRegManager::FormDestroy() {
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        registry.OpenKey(RegManagerBaseKey, true);
        for (const Item &item : Items) {
            if (registry.OpenKey(GroupKey(item.Group), true)) SaveItem(registry, item);
        }
    } catch (const SettingsError &error) {
        OutputDebugString(std::string("<TRegManager::FormDestroy> ") + error.what());
    }
}

const TRegManager::Item *TRegManager::FindItem(const void *control) const {
    for (const Item &item : Items)
        if (item.Edit == control || item.Memo == control) return &item;
    return nullptr;
}

void TRegManager::ContentChange(const void *control) {
    const Item *item = FindItem(control);
    if (item == nullptr) return;
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        // The group is not created here, so an edit made while its group is missing is written
        // only when FormDestroy runs.
        if (registry.OpenKey(GroupKey(item->Group), false)) SaveItem(registry, *item);
    } catch (const SettingsError &error) {
        OutputDebugString(std::string("<TRegManager::ContentChange> ") + error.what());
    }
}

void TRegManager::SetItem(TEdit &control, const std::string &text) {
    // Unchanged text neither touches the control nor writes to the store.
    if (control.Text == text) return;
    control.Text = text;
    ContentChange(&control);
}

void TRegManager::SetItem(TMemo &control, const std::string &text) {
    if (control.Text == text) return;
    control.Text = text;
    ContentChange(&control);
}

}  // namespace melvane
