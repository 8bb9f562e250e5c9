// Opens the definition tables the build made, read-only, once per fuzzing process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "database/Dbmanager.h"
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

}  // namespace melvane::fuzz
