#include "pipeline/Gpstrace.h"

#include "platform/DebugOutput.h"

namespace melvane {

GPSTrace::GPSTrace(TraceSettingStore *store) : Store(store) {}

GPSTrace::~GPSTrace() { SaveSetting(); }

void GPSTrace::DebugOutputSink(std::string_view text) { OutputDebugString(std::string(text)); }

void GPSTrace::SilentSink(std::string_view) {}

bool GPSTrace::IsOn() const { return Sink == &DebugOutputSink; }

void GPSTrace::LoadSetting(const std::string &key) {
    KeyPath = key;
    if (KeyPath.empty()) return;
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

}  // namespace melvane
