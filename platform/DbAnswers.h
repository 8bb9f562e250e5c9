// The answers a run got from the definition tables, kept in a file beside them for the next
// run. A small conversion asks the same few questions every time, and answering them from
// SQLite (its schema read, the statements' compilation, the file's locks) cost more than the
// conversion itself. The tables stay the only source: the file names the state of the tables
// it was answered from, and is ignored as soon as they change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/DbTables.h"

namespace melvane {

class DbAnswers {
public:
    // The file that keeps the answers of tablesFile.
    static std::string FileFor(const std::string &tablesFile);
    // The key of one question: the statement's text and its parameters.
    static std::string Key(const std::string &sql, const std::vector<DbValue> &parameters);

    // Reads the answers kept for tables in the state named by fingerprint; false, holding
    // none, when there are none, they were answered from another state, or the file is damaged.
    bool Load(const std::string &file, const std::string &fingerprint);
    // The same from the text of such a file.
    bool Parse(std::string text, const std::string &fingerprint);
    // The text of a file holding entries (each a key and an answer, with their lengths) for
    // tables in the state fingerprint.
    static std::string FileText(const std::string &fingerprint, std::string_view entries);
    // The keys of the answers held.
    std::vector<std::string> Keys() const;
    // The answer kept for key: true with columns and rows set, false when there is none (or
    // it cannot be read back, and then every kept answer is dropped).
    bool Find(const std::string &key, std::vector<std::string> &columns, std::vector<std::vector<DbValue>> &rows);
    // Keeps an answer, until the file grows past what is worth keeping.
    void Record(const std::string &key, const std::vector<std::string> &columns,
                const std::vector<std::vector<DbValue>> &rows);
    // Forgets every answer; those recorded afterwards are for tables in the state fingerprint
    // (none are recorded when it is empty).
    void Restart(const std::string &fingerprint);
    // The state of the tables the answers are for; empty when none are kept.
    const std::string &Fingerprint() const { return Stamp; }
    // Whether answers were recorded since the file was read.
    bool Changed() const { return Recorded; }
    // Writes every answer to file, replacing it in one rename; false when it cannot be written.
    bool Save(const std::string &file) const;

    // The most a file may hold: beyond it the answers of a run start a new one.
    static constexpr std::size_t MostBytes = std::size_t{8} << 20;

private:
    void Clear();

    std::string Stamp;
    // The entries read from the file, then those recorded since, as the file holds them.
    std::string Entries;
    bool Recorded = false;
    // Where each entry's answer starts in Entries, and its length.
    struct Place {
        std::size_t Offset;
        std::size_t Length;
    };
    std::unordered_map<std::string, Place> Index;
};

}  // namespace melvane
