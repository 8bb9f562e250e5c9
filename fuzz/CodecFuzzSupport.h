// Opens the definition tables the build made, read-only, once per fuzzing process; and the
// first steps of the decoder targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "database/Dbmanager.h"
#include "msgconvert/IOMessage.h"
#include "platform/DbTables.h"

namespace melvane::fuzz {

inline void OpenDefinitions() {
    static DbSession session;
    static std::unique_ptr<TDBmanagerForm> form;
    if (form) return;
    session.Open(MELVANE_TABLES, true);
    form = std::make_unique<TDBmanagerForm>(session);
    if (!form->InitializeTables()) {
        std::fprintf(stderr, "cannot open the definition tables %s\n", MELVANE_TABLES);
        std::abort();
    }
}

// The input as a frame of its own size, so that any read past it is caught, with its check
// put right by fix; then decoded into a cleared record. The decoder's result.
template <typename Decoder, typename Fix>
int DecodeFrame(Decoder &decoder, const std::uint8_t *data, std::size_t size, IOMessage &record, Fix fix) {
    std::vector<std::uint8_t> frame(data, data + size);
    fix(frame);
    ClearMessage(record);
    return decoder.Convert(frame.data(), frame.size(), &record);
}

}  // namespace melvane::fuzz
