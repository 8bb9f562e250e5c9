// The framer's diagnostic switch: texts go to the debugger output when the stored
// "Trace" value is non-zero, and nowhere otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace melvane {

// Where the trace switch is kept between runs. The settings store proper plugs in here;
// without one the trace stays silent and nothing is saved.
class TraceSettingStore {
public:
    virtual ~TraceSettingStore() = default;
    // The value, or nothing when the key or the value is missing.
    virtual std::optional<std::uint32_t> ReadDword(const std::string &keyPath, const std::string &valueName) = 0;
    // Creates the key when missing.
    virtual void WriteDword(const std::string &keyPath, const std::string &valueName, std::uint32_t value) = 0;
};

// The trace switch kept in the settings files, under the current user's root.
class RegistryTraceSettingStore final : public TraceSettingStore {
public:
    std::optional<std::uint32_t> ReadDword(const std::string &keyPath, const std::string &valueName) override;
    void WriteDword(const std::string &keyPath, const std::string &valueName, std::uint32_t value) override;
};

class GPSTrace {
public:
    using TraceSink = void (*)(std::string_view text);

    // The store is not owned and must outlive the trace (the destructor saves to it).
    explicit GPSTrace(TraceSettingStore *store = nullptr);
    ~GPSTrace();
    GPSTrace(const GPSTrace &) = delete;
    GPSTrace &operator=(const GPSTrace &) = delete;

    void LoadSetting(const std::string &key);
    void SaveSetting();
    void operator()(std::string_view text) const { Sink(text); }

    bool IsOn() const;
    const std::string &GetKeyPath() const { return KeyPath; }

    static void DebugOutputSink(std::string_view text);
    static void SilentSink(std::string_view text);

private:
    TraceSink Sink = &SilentSink;
    std::string KeyPath;
    std::string ValueName = "Trace";
    TraceSettingStore *Store;
};

}  // namespace melvane
