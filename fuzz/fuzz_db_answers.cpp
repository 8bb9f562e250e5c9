// The answers kept beside the definition tables, read back from any bytes that pass the
// file's checksum, and the questions of their keys: no read outside them, no crash, whatever
// the counts say.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DbAnswers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace melvane;
    const std::string_view entries(reinterpret_cast<const char *>(data), size);
    DbAnswers answers;
    if (!answers.Parse(DbAnswers::FileText("state", entries), "state")) return 0;
    std::vector<std::string> columns;
    std::vector<std::vector<DbValue>> rows;
    std::string sql;
    std::vector<DbValue> parameters;
    for (const std::string &key : answers.Keys()) {
        DbAnswers::Question(key, sql, parameters);
        answers.Find(key, columns, rows);
    }
    return 0;
}
