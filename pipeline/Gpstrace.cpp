/*
 * Turns the framer's trace on or off from a stored value, sending text to debugger output or
 * nowhere, and saves the switch back when the trace is destroyed. LoadSetting must run first:
 * until it records a non-empty key, saving does nothing. The registry store reports read failures
 * as a missing value and drops failed writes.
 */
#include "pipeline/Gpstrace.h"

#include "platform/DebugOutput.h"
#include "platform/Settings.h"

namespace melvane {

GPSTrace::GPSTrace(TraceSettingStore *store) : Store(store) {}

GPSTrace::~GPSTrace() { SaveSetting(); }

void GPSTrace::DebugOutputSink(std::string_view text) { OutputDebugString(std::string(text)); }

void GPSTrace::SilentSink(std::string_view) {}

bool GPSTrace::IsOn() const { return Sink == &DebugOutputSink; }

void GPSTrace::LoadSetting(const std::string &key) {
    KeyPath = key;
    // An empty key leaves the sink as it was, so a trace already on stays on.
    if (KeyPath.empty()) return;
    // Silent first, so a missing, zero or unreadable value turns the trace off.
    Sink = &SilentSink;
    if (Store == nullptr) return;
    // A broken settings store must never stop the framer; the trace just stays silent.
    try {
        const auto value = Store->ReadDword(KeyPath, ValueName);
        if (value && *value != 0) Sink = &DebugOutputSink;
    } catch (...) {
    }
}

void GPSTrace::SaveSetting() {
    if (KeyPath.empty() || Store == nullptr) return;
    try {
        Store->WriteDword(KeyPath, ValueName, IsOn() ? 1u : 0u);
    } catch (...) {
    }
}

std::optional<std::uint32_t> RegistryTraceSettingStore::ReadDword(const std::string &keyPath,
                                                                  const std::string &valueName) {
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        // A value of another type counts as missing.
        if (!registry.OpenKey(keyPath, false) || registry.GetDataType(valueName) != SettingsType::Integer)
            return std::nullopt;
        return static_cast<std::uint32_t>(registry.ReadInteger(valueName));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void RegistryTraceSettingStore::WriteDword(const std::string &keyPath, const std::string &valueName,
                                           std::uint32_t value) {
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        if (registry.OpenKey(keyPath, true)) registry.WriteInteger(valueName, static_cast<std::int32_t>(value));
    } catch (const std::exception &) {
        // An unsaved switch only means the trace starts silent next time.
    }
}

}  // namespace melvane
